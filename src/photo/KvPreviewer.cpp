/*
 * Loads an image file and builds a shrunk 24-bit preview, optionally turned by a quarter turn,
 * that fits a panel less two pixels on each side and is centred in it. CreatePreview runs
 * LoadImage, which reads the file and sets the scale, the preview size and the placement rectangle
 * FImage; MakePreview then averages the source pixels into the preview cells. Angle and panel size
 * must be set before CreatePreview, because LoadImage reads both. Errors go to ErrorCode and
 * OnError.
 */
#include "photo/KvPreviewer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/vrxImageParser.h"
#include "foundation/vrxRound.h"

TKvPreviewer::TKvPreviewer() : FBitmap(std::make_unique<TBMPMem>()), FPreview(std::make_unique<TBMPMem>()) {}

TKvPreviewer::~TKvPreviewer() { FOnError = nullptr; }

void TKvPreviewer::SetAngle(int32_t aValue) {
  // Only quarter turns are meaningful; anything else would address cells
  // outside the preview.
  const int32_t a = ((aValue % 360) + 360) % 360;
  // Brings the value into 0 to 359, then rounds down to a quarter turn; -100 becomes 260, then
  // 180.
  FAngle = a / 90 * 90;
}

void TKvPreviewer::SetPanelSize(int32_t aClientWidth, int32_t aClientHeight) {
  // Negative sizes become 0, which gives a non-positive scale and an empty preview.
  FPanelWidth = std::max(0, aClientWidth);
  FPanelHeight = std::max(0, aClientHeight);
}

void TKvPreviewer::DoError(int32_t aCode) {
  FErrorCode = aCode;
  if (FOnError)
    FOnError(aCode);
}

void TKvPreviewer::CreatePreview() {
  DoError(0);
  if (!LoadImage())
    return;
  MakePreview();
}

bool TKvPreviewer::LoadImage() {
  FBitmap = std::make_unique<TBMPMem>();
  bool ok = false;
  try {
    TImageParser parser;
    parser.SetImage(FBitmap.get());
    ok = parser.OpenImage(FFileName);
    parser.SetImage(nullptr);
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    DoError(KV_ERR_PREVIEW_NOT_LOADED);
    return false;
  }
  const int32_t width = FBitmap->Width(), height = FBitmap->Height();
  if (width <= 0 || height <= 0) {
    DoError(KV_ERR_PREVIEW_EMPTY);
    return false;
  }
  // A quarter turn swaps the sides before fitting: a 4000 by 3000 image at 90 degrees in a 604 by
  // 804 panel gets scale min(600/3000, 800/4000) = 0.2, a 600 by 800 preview, and Left and Top of
  // 2.
  const bool turned = FAngle == 90 || FAngle == 270;
  const double w = turned ? height : width;
  const double h = turned ? width : height;
  FScale = std::min((FPanelWidth - 4) / w, (FPanelHeight - 4) / h);
  // A panel narrower than its border leaves no room: an empty preview.
  int32_t pw = 0, ph = 0;
  // !(FScale > 0) also catches NaN; an empty preview still counts as loaded and reports no error.
  if (!(FScale > 0) || !TryRound32(w * FScale, pw) || !TryRound32(h * FScale, ph)) {
    FScale = 0;
    pw = ph = 0;
  }
  FPreview = std::make_unique<TBMPMem>();
  if (pw > 0 && ph > 0)
    FPreview->CreateBMP({}, pw, ph, 0, 24);
  FImage.Width = pw;
  FImage.Height = ph;
  FImage.Left = FPanelWidth / 2 - pw / 2;
  FImage.Top = FPanelHeight / 2 - ph / 2;
  return true;
}

void TKvPreviewer::MakePreview() {
  const int32_t pw = FPreview->Width(), ph = FPreview->Height();
  if (pw <= 0 || ph <= 0)
    return;
  try {
    const int32_t width = FBitmap->Width(), height = FBitmap->Height();
    const bool turned = FAngle == 90 || FAngle == 270;
    const double w = turned ? height : width;
    const double h = turned ? width : height;
    // The scale is recomputed from the rounded preview size; p and q advance by it for each source
    // row and column, so floor gives the unturned cell.
    const double s = std::min(ph / h, pw / w);
    const size_t cells = size_t(pw) * size_t(ph);
    // 64-bit sums: a tiny panel may gather a whole photograph into one cell.
    std::vector<uint64_t> sb(cells, 0), sg(cells, 0), sr(cells, 0), cnt(cells, 0);
    const int32_t wMax = pw - 1, hMax = ph - 1;
    const int32_t bpp = FBitmap->ColorSize();
    double p = 0;
    for (int32_t y = 0; y < height; ++y, p += s) {
      const uint8_t *src = FBitmap->GetScanLine(y);
      if (!src)
        continue;
      const int32_t fy = int32_t(std::floor(p));
      double q = 0;
      for (int32_t x = 0; x < width; ++x, q += s, src += bpp) {
        const int32_t fx = int32_t(std::floor(q));
        int32_t col, row;
        switch (FAngle) {
        // At 90 degrees a source row becomes a column counted from the right, and a source column
        // becomes a row.
        case 90: col = wMax - fy; row = fx; break;
        case 180: col = wMax - fx; row = hMax - fy; break;
        case 270: col = fy; row = hMax - fx; break;
        default: col = fx; row = fy; break;
        }
        // Running positions may drift past the last cell by rounding.
        col = std::clamp(col, 0, wMax);
        row = std::clamp(row, 0, hMax);
        const size_t i = size_t(row) * size_t(pw) + size_t(col);
        // Grey rasters are previewed as equal blue, green and red.
        const uint8_t b = src[0];
        const uint8_t g = bpp >= 3 ? src[1] : src[0];
        const uint8_t r = bpp >= 3 ? src[2] : src[0];
        sb[i] += b;
        sg[i] += g;
        sr[i] += r;
        ++cnt[i];
      }
    }
    for (int32_t row = 0; row < ph; ++row) {
      uint8_t *dst = FPreview->GetScanLine(row);
      for (int32_t col = 0; col < pw; ++col, dst += 3) {
        const size_t i = size_t(row) * size_t(pw) + size_t(col);
        const uint64_t n = cnt[i];
        // Each channel is the average of its cell's pixels, rounded half to even; a cell no pixel
        // reached stays black.
        dst[0] = n ? uint8_t(RoundHalfEven(double(sb[i]) / double(n))) : 0;
        dst[1] = n ? uint8_t(RoundHalfEven(double(sg[i]) / double(n))) : 0;
        dst[2] = n ? uint8_t(RoundHalfEven(double(sr[i]) / double(n))) : 0;
      }
    }
  } catch (...) {
  }
}

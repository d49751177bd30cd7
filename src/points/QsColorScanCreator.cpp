#include "points/QsColorScanCreator.h"

#include <cmath>

TQsColorScanCreator::TQsColorScanCreator() {
  FColorer.SetOnProcStart([this](int32_t aCode) { DoProcStart(aCode); });
  FColorer.SetOnProcChange([this](int32_t aPos) { DoProcChange(aPos); });
}

TQsColorScanCreator::~TQsColorScanCreator() = default;

void TQsColorScanCreator::StopProc() {
  TQsPhotoMerge::StopProc();
  FColorer.StopProc();
}

void TQsColorScanCreator::SetPause(bool aValue) {
  TQsPhotoMerge::SetPause(aValue);
  FColorer.SetPause(aValue);
}

bool TQsColorScanCreator::MaySee(int32_t i, const RPoint3DDbl *aCorners) const {
  // All corners in front: the hull is in front and projects inside the
  // hull of the corners' pixels, so a border line that has every corner's
  // pixel beyond it has every point's pixel beyond it (one pixel of
  // rounding spare).
  const TRect &b = GetImageBorder(i);
  bool left = true, right = true, top = true, bottom = true;
  for (int k = 0; k < 8; ++k) {
    const RPoint3DDbl q = WorldToPhoto(aCorners[k]);
    RPixel px;
    if (!IsPointInFront(i, q.X, q.Y, q.Z) || !GetImagePoint(i, q.X, q.Y, q.Z, px))
      return true;
    left = left && px.X < b.Left - 1;
    right = right && px.X > b.Right + 1;
    top = top && px.Y < b.Top - 1;
    bottom = bottom && px.Y > b.Bottom + 1;
  }
  return !(left || right || top || bottom);
}

void TQsColorScanCreator::Sight(const RPoint3DDbl &aPoint, const uint8_t *aActive, RPhotoSight *aSights) const {
  const RPoint3DDbl q = WorldToPhoto(aPoint);
  const int32_t n = OrientElementCount();
  for (int32_t i = 0; i < n; ++i) {
    RPhotoSight &s = aSights[i];
    s = RPhotoSight{};
    if (!aActive[i] || !IsPointInFront(i, q.X, q.Y, q.Z))
      continue;
    RPixel px;
    if (!GetImagePoint(i, q.X, q.Y, q.Z, px))
      continue;
    if (!InBorder(i, px)) {
      s.Scale = -1;
      continue;
    }
    const RPoint3DDbl c = ProjectionCentre(i);
    const double dx = aPoint.X - c.X, dy = aPoint.Y - c.Y, dz = aPoint.Z - c.Z;
    const double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!(dist > 0))
      continue;
    const RPixel &centre = GetImageCenter(i);
    s.Scale = GetFocusM(i) / dist;
    s.CentreDist = double(px.X - centre.X) * (px.X - centre.X) + double(centre.Y - px.Y) * (centre.Y - px.Y);
    s.X = px.X;
    s.Y = px.Y;
  }
}

void TQsColorScanCreator::Run() {
  try {
    FPhotoCount = 0;
    InitPhotoData();
    if (ErrorCode() == 0)
      ReadPhotoData();
    if (ErrorCode() == 0)
      FPhotoCount = OrientElementCount();
    if (ErrorCode() == 0 && (!FProcessor || OrientElementCount() == 0))
      DoError(kErrMergeImage);
    if (ErrorCode() == 0) {
      CalculateRays();
      // Reading, choosing, one step per photograph (at most), colouring.
      SetProcFactor(1.0 / (3.0 + OrientElementCount()));
      RScanColorerPhotos photos;
      photos.Count = OrientElementCount();
      photos.Sight = [this](const RPoint3DDbl &p, const uint8_t *a, RPhotoSight *s) { Sight(p, a, s); };
      photos.MaySee = [this](int32_t i, const RPoint3DDbl *c) { return MaySee(i, c); };
      photos.Load = [this](int32_t i) { return PhotoImage(i); };
      const std::filesystem::path dir = TempDir().empty() ? std::filesystem::temp_directory_path() : TempDir();
      const int32_t code = FColorer.Run(*FProcessor, FViewScanNumber, dir, photos, UseScanChannel());
      if (code != 0)
        DoError(code);
    }
  } catch (...) {
    DoError(kErrMergeImage);
  }
  ClearPhotoData();
  Fire(FOnHistoryActionEnd);
}

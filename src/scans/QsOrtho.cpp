/*
 * Builds and frees the two cell rasters of an ortho or loft, and converts between world points and
 * raster positions. CreateOrtho takes its geometry from a header and asks OnCheckMem whether the
 * rasters stay in memory or go to mapped files in TempDir named with UniqueTempStamp. DumpOrtho
 * later moves memory rasters into files, and Clear deletes the files with the rasters. TakeRasters
 * swaps in a finished raster pair from another ortho. GeoToOrtho and OrthoToGeo read
 * FFileAccuracyFactor, FMatrix and FRange, which CreateOrtho or TakeRasters set. Errors go to
 * FErrorCode and OnError.
 */
#include "scans/QsOrtho.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <climits>
#include <ctime>
#include <exception>
#include <system_error>

#include "platform/Locale.h"
#include "platform/System.h"
#include "scans/ScanPointsCatalog.h"

int64_t DefaultRasterMemoryBudget() {
  const int64_t physical = platform::PhysicalMemoryBytes();
  // PhysicalMemoryBytes answering INT64_MAX is taken as an unknown size; otherwise the budget is
  // half, so 16,000,000,000 bytes of memory give 8,000,000,000.
  return physical == INT64_MAX ? 1000000000 : physical / 2;
}

namespace {

// Days since 1899-12-30 in local time, as the program's time stamps count.
double NowDateTime() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&t, &local);
  // Unix-epoch seconds are shifted by the current local offset from UTC, then turned into days;
  // 25569 is the day number of 1970-01-01 counted from 1899-12-30, so that local midnight gives
  // exactly 25569.0.
  const double seconds = duration<double>(now.time_since_epoch()).count() + double(local.tm_gmtoff);
  return 25569.0 + seconds / 86400.0;
}

void RemoveFile(const std::filesystem::path &aPath) {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing; the file is then left where it
  // is.
  std::filesystem::remove(aPath, ec);
}

} // namespace

std::string UniqueTempStamp() {
  // One counter for every caller in the process, atomic so two threads never draw the same number;
  // the first stamp ends in _1.
  static std::atomic<uint64_t> counter{0};
  // The day number's decimal separator is replaced, so the stamp holds no locale-dependent '.' or
  // ','.
  return ReplaceDecimalSeparator(platform::FloatToStrGeneral(NowDateTime()), '_') + "_" +
         std::to_string(++counter);
}

// ---------------------------------------------------------------- TQsOrtho

TQsOrtho::TQsOrtho() = default;

TQsOrtho::~TQsOrtho() {
  FOnError = nullptr;
  Clear();
}

// The code is stored before the event fires, so a listener reading ErrorCode() sees the new value.
void TQsOrtho::DoError(int32_t aErrorCode) {
  FErrorCode = aErrorCode;
  Fire(FOnError, aErrorCode);
}

void TQsOrtho::Clear() {
  // Both rasters are treated alike, and a missing one is skipped, so Clear may run on an empty
  // ortho or twice in a row.
  for (std::unique_ptr<TArray> *raster : {&FValueI, &FValueZ}) {
    if (!*raster)
      continue;
    // A memory raster only carries a name; a file of that name is not ours.
    const bool hasFile = !(*raster)->MemArray();
    // The name is read before reset, because the raster object that holds it is destroyed there.
    const std::filesystem::path name = (*raster)->FileName();
    raster->reset(); // unmaps before the file goes
    if (hasFile && !name.empty())
      RemoveFile(name);
  }
  // Reset without firing OnError, so a later ErrorCode check sees only new failures.
  FErrorCode = 0;
}

void TQsOrtho::TakeRasters(TQsOrtho &aSource) {
  // Without this check, Clear would delete the very rasters about to be taken.
  if (&aSource == this)
    return;
  // Old rasters and their files go first; after the moves aSource's pointers are null, so its own
  // Clear later deletes nothing.
  Clear();
  FValueI = std::move(aSource.FValueI);
  FValueZ = std::move(aSource.FValueZ);
  // Only the geometry moves; name, version, temp folder, modified flag and events stay this
  // ortho's own.
  FRange = aSource.FRange;
  FScale = aSource.FScale;
  FFA = aSource.FFA;
  FFileAccuracyFactor = aSource.FFileAccuracyFactor;
  FScanerPos = aSource.FScanerPos;
  FMatrix = aSource.FMatrix;
}

void TQsOrtho::CreateOrtho(const RQsOrthoHeader &aOrthoInfo, bool /*aActualOrtho*/) {
  try {
    // Geometry is stored before Clear and the checks, so it stays set even when raster creation
    // fails below.
    FRange = aOrthoInfo.Range;
    FScale = aOrthoInfo.Scale;
    FFA = aOrthoInfo.FileAccuracy;
    FScanerPos = aOrthoInfo.ScanerPos;
    // FileAccuracy 1000 and Scale 10 give 100, the factor that both conversions apply to projected
    // world coordinates.
    FFileAccuracyFactor = double(FFA) / double(FScale);
    // Clear also sets the error code to 0, so this call's result starts clean.
    Clear();
    // Raster dimensions are int32_t, so larger header sizes are refused as 2001.
    if (aOrthoInfo.Width > uint32_t(INT32_MAX) || aOrthoInfo.Height > uint32_t(INT32_MAX)) {
      DoError(cErrCreate);
      return;
    }
    const int32_t width = int32_t(aOrthoInfo.Width);
    const int32_t height = int32_t(aOrthoInfo.Height);
    // memOrtho starts true, so the rasters stay in memory unless OnCheckMem sets it to false.
    bool memOrtho = true;
    Fire(FOnCheckMem, width, height, memOrtho);
    // Two raster files that the disk or the address space cannot hold are
    // refused before either is made: a merge of files far apart can ask
    // for terabytes.
    int64_t fileBytes = 0;
    // width*4 times height*2 is 8 bytes per cell for the two 4-byte rasters: 10,000 by 10,000
    // cells ask 800,000,000 bytes, compared with what TempDir can map.
    if (!memOrtho && (__builtin_mul_overflow(int64_t(width) * 4, int64_t(height) * 2, &fileBytes) ||
                      fileBytes > platform::MappableBytes(FTempDir))) {
      DoError(cErrCreate);
      return;
    }

    // Both names carry one stamp; a name already on disk (another process
    // with the same clock) is passed over.
    std::filesystem::path nameI, nameZ;
    // Memory rasters take the first stamp: for them the names are only labels, which DumpOrtho
    // later uses as file names.
    for (;;) {
      const std::string stamp = UniqueTempStamp();
      nameI = FTempDir / ("~OrthoI_" + stamp + ".tmp");
      nameZ = FTempDir / ("~OrthoZ_" + stamp + ".tmp");
      std::error_code ec1, ec2;
      if (memOrtho || (!std::filesystem::exists(nameI, ec1) && !std::filesystem::exists(nameZ, ec2)))
        break;
    }
    // Huge pages apply only to memory rasters; file rasters are TArrayHardLine.
    auto makeRaster = [this, memOrtho]() -> std::unique_ptr<TArray> {
      if (memOrtho) {
        auto a = std::make_unique<TArrayMem>();
        a->SetHugePages(FHugePages);
        return a;
      }
      return std::make_unique<TArrayHardLine>();
    };
    FValueI = makeRaster();
    FValueZ = makeRaster();
    // Memory rasters are made as a pair in one call; file rasters are made one at a time, so a
    // failure of ValueI is reported before the file of ValueZ exists.
    if (memOrtho)
      TArrayMem::CreatePair(static_cast<TArrayMem &>(*FValueI), nameI, static_cast<TArrayMem &>(*FValueZ), nameZ,
                            width, height, 4);
    else
      FValueI->CreateArray(nameI, width, height, 4);
    if (FValueI->ErrorCode() != 0) {
      DoError(cErrCreate);
      return;
    }
    if (!memOrtho)
      FValueZ->CreateArray(nameZ, width, height, 4);
    // For a memory pair, this also reports the error that CreatePair left on ValueZ.
    if (FValueZ->ErrorCode() != 0) {
      DoError(cErrCreate);
      return;
    }
    // Matrix is set only after both rasters exist, so after a failure it keeps its old value while
    // Range, Scale and the rest are already new.
    FMatrix = aOrthoInfo.Matrix;
    Fire(FOnChangeRange);
  } catch (const std::exception &) {
    // Exceptions raised while the rasters are made also end as error 2001.
    DoError(cErrCreate);
  }
}

void TQsOrtho::DumpOrtho() {
  // Only memory rasters move; file rasters or an ortho without rasters are left as they are.
  if (!FValueI || !FValueI->MemArray() || !FValueZ)
    return;
  try {
    const int32_t width = FValueI->Width();
    const int32_t height = FValueI->Height();
    // The new file rasters wait here until both succeed, so the members are replaced together or
    // not at all.
    std::unique_ptr<TArray> files[2];
    TArray *sources[2] = {FValueI.get(), FValueZ.get()};
    for (int i = 0; i < 2; ++i) {
      const std::filesystem::path name = sources[i]->FileName();
      // Each raster writes its cells to the file of its own name, the one CreateOrtho chose in
      // TempDir.
      sources[i]->WriteToFile(name);
      bool ok = sources[i]->ErrorCode() == 0;
      if (ok) {
        auto hard = std::make_unique<TArrayHardLine>();
        // The written file is reopened as a mapped raster of the same size with 4-byte cells.
        hard->OpenHardArray(name, width, height, 4);
        ok = hard->ErrorCode() == 0;
        files[i] = std::move(hard);
      }
      if (!ok) {
        // Keep the rasters in memory; nothing of them may be lost.
        for (int j = 0; j <= i; ++j) {
          // Each file made so far, the failing one included, loses its mapping and is then
          // deleted; FValueI and FValueZ still hold the memory rasters.
          files[j].reset();
          RemoveFile(sources[j]->FileName());
        }
        DoError(cErrCreate);
        return;
      }
    }
    // Replacing the members frees the memory rasters.
    FValueI = std::move(files[0]);
    FValueZ = std::move(files[1]);
  } catch (const std::exception &) {
    DoError(cErrCreate);
  }
}

bool TQsOrtho::EquivalentOrtho(const RQsOrthoHeader &aOrthoHeader) const {
  // Sizes are compared as int64_t, so a header size above INT32_MAX never equals a signed raster
  // width; version, scanner position and matrix are not compared.
  return int64_t(Width()) == int64_t(aOrthoHeader.Width) && int64_t(Height()) == int64_t(aOrthoHeader.Height) &&
         FScale == aOrthoHeader.Scale && FFA == aOrthoHeader.FileAccuracy &&
         FRange.Left == aOrthoHeader.Range.Left && FRange.Top == aOrthoHeader.Range.Top &&
         FRange.Right == aOrthoHeader.Range.Right && FRange.Bottom == aOrthoHeader.Range.Bottom;
}

// The world point enters as (X, Z, Y): the projection plane's matrix comes
// from the views, whose second axis is the world's height.
RPoint3DDbl TQsOrtho::GeoToOrtho(const RPoint3DDbl &aPoint) const {
  const double f = FFileAccuracyFactor;
  const TQsViewerTransformMatrix &m = FMatrix;
  // With an identity matrix and f = 100, the point X 2.5, Y 0.4, Z 1.0 gives u 250, v 100 and w
  // 40.
  const double u = f * (aPoint.X * m[0] + aPoint.Z * m[3] + aPoint.Y * m[6]);
  const double v = f * (aPoint.X * m[1] + aPoint.Z * m[4] + aPoint.Y * m[7]);
  const double w = f * (aPoint.X * m[2] + aPoint.Z * m[5] + aPoint.Y * m[8]);
  // Row numbers grow downward from Top, hence Top - v: with Range Left 200 and Top 300 the example
  // above becomes column 50, row 200 and depth code 4000.
  return RPoint3DDbl{u - FRange.Left, FRange.Top - v, 100.0 * w};
}

RPoint3DDbl TQsOrtho::OrthoToGeo(double aX, double aY, double aZ) const {
  const double f = FFileAccuracyFactor;
  const TQsViewerTransformMatrix &m = FMatrix;
  // The transposed matrix is applied, which undoes GeoToOrtho when the matrix is orthonormal; Y
  // and Z swap back on output. Column 50, depth 4000 and row 200 give back X 2.5, Y 0.4, Z 1.0.
  const double a = (FRange.Left + aX) / f;
  const double b = (FRange.Top - aZ) / f;
  const double c = aY / (100.0 * f);
  return RPoint3DDbl{a * m[0] + b * m[1] + c * m[2], a * m[6] + b * m[7] + c * m[8], a * m[3] + b * m[4] + c * m[5]};
}

// ValueI's size stands for both rasters, which CreateOrtho makes equal.
int32_t TQsOrtho::Width() const { return FValueI ? FValueI->Width() : 0; }

int32_t TQsOrtho::Height() const { return FValueI ? FValueI->Height() : 0; }

RQsOrthoHeader TQsOrtho::Info() const {
  RQsOrthoHeader h;
  h.Version = FVersion;
  h.Width = uint32_t(Width());
  h.Height = uint32_t(Height());
  h.Scale = FScale;
  h.FileAccuracy = FFA;
  h.Range = FRange;
  h.ScanerPos = FScanerPos;
  h.Matrix = FMatrix;
  return h;
}

void TQsOrtho::SetModified(bool aValue) {
  // Only a real change fires, so repeated SetModified(false) calls stay silent.
  if (FModified == aValue)
    return;
  FModified = aValue;
  Fire(FOnChangeName);
}

void TQsOrtho::SetName(const std::string &aValue) {
  // The event fires even when the name is unchanged.
  FName = aValue;
  Fire(FOnChangeName);
}

// ---------------------------------------------------------------- TQsLoft

RPoint3DDbl TQsLoft::GeoToOrtho(const RPoint3DDbl &aPoint) const {
  // The offset from the scanner is taken without any transform; the way back in OrthoToGeo applies
  // the scan's matrix.
  const RPoint3DDbl v{aPoint.X - FScanerPos.X, aPoint.Y - FScanerPos.Y, aPoint.Z - FScanerPos.Z};
  return VectorToSpherical(v, FScale);
}

RPoint3DDbl TQsLoft::OrthoToGeo(double aX, double aY, double aZ) const {
  const double halfPi = std::numbers::pi / 2;
  // Column and row are angles times Scale, measured from the pole: column and row of Scale·π/2
  // each give alpha 0 and beta 0, so distance 5 lands at the scanner position plus (5, 0, 0).
  const double alpha = halfPi - aX / FScale;
  const double beta = halfPi - aY / FScale;
  const RPoint3DDbl p{std::cos(alpha) * std::cos(beta) * aZ + FScanerPos.X,
                      std::sin(alpha) * std::cos(beta) * aZ + FScanerPos.Y, std::sin(beta) * aZ + FScanerPos.Z};
  // Without a scan, or when the scan's matrix is off, the point stays in the scan's own
  // coordinates.
  if (!FPointsCatalog || !FPointsCatalog->UseMatrix())
    return p;
  const TTransformMatrix &m = FPointsCatalog->TransformMatrix();
  // The matrix is read as three rows of four, with the fourth entry of each row added as a
  // translation.
  return RPoint3DDbl{m[0] * p.X + m[1] * p.Y + m[2] * p.Z + m[3], m[4] * p.X + m[5] * p.Y + m[6] * p.Z + m[7],
                     m[8] * p.X + m[9] * p.Y + m[10] * p.Z + m[11]};
}

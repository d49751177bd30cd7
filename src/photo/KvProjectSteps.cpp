// Steps of an image project, the re-encoding of its rasters into another
// file format, the writing of a step's data and the exports.
#include <cmath>
#include <cstring>
#include <filesystem>

#include "foundation/vrxLeastSquares.h"
#include "foundation/vrxProgress.h"
#include "foundation/vrxRound.h"
#include "photo/KvProject.h"
#include "photo/KvText.h"
#include "platform/MessagePump.h"

namespace {

bool Exists(const std::string &aName) {
  std::error_code ec;
  return std::filesystem::is_regular_file(aName, ec);
}

// Fixed, six decimals, right-aligned in at least six characters.
std::string Column(double aValue) {
  std::string s = kv::FormatFixed(aValue, 6);
  return s.size() < 6 ? std::string(6 - s.size(), ' ') + s : s;
}

std::string SafeName(std::string aText) {
  for (char &c : aText)
    if (static_cast<unsigned char>(c) < 32 || c == '/' || c == '\\')
      c = '_';
  size_t p;
  while ((p = aText.find("..")) != std::string::npos)
    aText.replace(p, 2, "__");
  if (aText.empty() || aText[0] == '.')
    aText.insert(0, "_");
  return aText;
}

} // namespace

// Inverts the platform helper's result; every caller here treats false as a stop by the user and
// reports code 1.
bool TKvProject::WaitWhilePaused() { return !::WaitWhilePaused(FPause, FStopProc); }

// A negative step is ignored; the new step, the maximum step and the file names are set before the
// header is written and OnChange fires.
void TKvProject::SetStep(int32_t aValue) {
  if (aValue < 0)
    return;
  // Example: step 3 of a maximum of 5, going to 2, gives branching with keep = 3, so the files of
  // steps 4 and 5 are deleted and the maximum becomes 3. From the last step (step 5 of 5) nothing
  // is branched, so every later step stays available.
  const bool branching = aValue < FMaxStep && FMaxStep != FStep;
  const int32_t keep = std::max(aValue, FStep);
  FStep = aValue;
  if (aValue > FMaxStep)
    FMaxStep = aValue;
  SetStepFileNames();
  if (branching) {
    DeleteStepFiles(keep + 1, FMaxStep, FWriteFormat);
    FMaxStep = keep;
  }
  WriteHeader();
  DoChange();
}

// Removes the per-step object, raster and elements files of steps aFirst to aLast in aFormat; when
// aFirst > aLast nothing is removed.
void TKvProject::DeleteStepFiles(int32_t aFirst, int32_t aLast, TImageWriteFormat aFormat) {
  const std::string &p = FProjectPath;
  for (int32_t n = aFirst; n <= aLast; ++n) {
    const std::string s = std::to_string(n);
    for (const std::string &f :
         {p + "Objects/Defines" + s + ".dat", p + "Objects/Delta" + s + ".dat", p + "Objects/LinesX" + s + ".dat",
          p + "Objects/LinesY" + s + ".dat", p + "Objects/TRegions" + s + ".dat", StepImageName(n, aFormat),
          p + "Calibr/Elements" + s + ".val"})
      kv::RemoveFileIfExists(f);
  }
}

void TKvProject::SetWriteFormat(TImageWriteFormat aValue) {
  // The same format: re-encoding would write each raster onto itself and
  // then delete it.
  if (aValue == FWriteFormat)
    return;
  DoProcStart(KV_PROC_WRITE_FORMAT);
  DoError(0);
  const std::string oldExt = ExtentionWriteFormat(FWriteFormat);
  const std::string newExt = ExtentionWriteFormat(aValue);
  TKvImage raster;
  TKvImageParser parser;
  parser.SetKvImage(&raster);
  // A read or write fault shows in the parser's code, and a user stop shows in the project's code;
  // either one ends the re-encoding.
  auto failed = [&] { return parser.KvErrorCode() != 0 || FErrorCode != 0; };
  // Only when the current step's raster exists in the old format are files converted; otherwise
  // only the format and the names change.
  if (Exists(StepImageName(FStep, FWriteFormat))) {
    const std::string oldPreview = FProjectPath + "Image/Preview" + oldExt;
    // If the preview cannot be read, the step loop is skipped and the failure ends as 12034.
    parser.ReadImage(oldPreview);
    if (parser.KvErrorCode() == 0)
      parser.WriteImage(FProjectPath + "Image/Preview" + newExt);
    raster.Clear();
    // Steps up to the current one, and the later steps kept for going back:
    // they all take the new format's names from now on.
    std::vector<int32_t> steps;
    // Example: step 2, maximum 4, and only step 4 of the later steps on disk gives the steps {0,
    // 1, 2, 4}. Step 0 is always listed, so the list is never empty.
    for (int32_t i = 0; i <= FMaxStep; ++i)
      if (i <= FStep || Exists(StepImageName(i, FWriteFormat)))
        steps.push_back(i);
    // Each step takes two progress halves, one after reading and one after writing. With 4 steps
    // each half is 12.5, and the bar reaches 100 after the last write.
    const double increment = 100.0 / (2.0 * steps.size());
    double position = 0;
    FPause = false;
    FStopProc = false;
    if (parser.KvErrorCode() == 0)
      for (int32_t i : steps) {
        parser.ReadImage(StepImageName(i, FWriteFormat));
        if (!WaitWhilePaused())
          DoError(1);
        position += increment;
        DoProcChange(Round32(position));
        if (!failed())
          parser.WriteImage(StepImageName(i, aValue));
        raster.Clear();
        if (failed())
          break;
        position += increment;
        DoProcChange(Round32(position));
      }
    // The old preview and rasters are deleted only after every step was written, so a failure
    // leaves them in place.
    if (!failed()) {
      kv::RemoveFileIfExists(oldPreview);
      for (int32_t i : steps)
        kv::RemoveFileIfExists(StepImageName(i, FWriteFormat));
    }
  }
  // The format and the step file names switch only on success. A user stop keeps code 1, and only
  // a parser fault becomes 12034.
  if (!failed()) {
    FWriteFormat = aValue;
    SetStepFileNames();
  } else if (parser.KvErrorCode() != 0) {
    DoError(KV_ERR_PRJ_REENCODE);
  }
}

// Writes the raster with the JPEG quality from the options, then the defines, deltas, lines,
// regions and elements in that order. Each part is written only while FErrorCode is 0, so the
// first failure skips all later parts.
void TKvProject::WriteStepData() {
  TKvImageParser parser;
  parser.SetKvImage(FImage.get());
  parser.SetJPEGQuality(FPrjSettings->Options().JPEGQuality);
  parser.WriteImage(FImageFileName);
  // A step whose raster was not written is not saved.
  if (parser.KvErrorCode() != 0)
    DoError(parser.KvErrorCode());
  if (FErrorCode == 0)
    FDefinePoints->WriteDefines();
  if (FErrorCode == 0)
    FDeltaPoints->WriteDefines();
  if (FErrorCode == 0)
    FLinesX->WriteObjects();
  if (FErrorCode == 0)
    FLinesY->WriteObjects();
  if (FErrorCode == 0)
    FTransformRegions->WriteObjects();
  if (FErrorCode == 0)
    FOrientationElements->WriteElements();
}

int32_t TKvProject::ExportGeoPoints(const std::string &aFilename, int32_t *aSkipped) {
  const std::filesystem::path target(aFilename);
  // Example: "pts.txt" also produces "pts_разности.txt" beside it.
  const std::filesystem::path diffs =
      target.parent_path() / (target.stem().string() + "_разности" + target.extension().string());
  const TOrientationElements &e = *FOrientationElements;
  // A resolution of 0 or less counts as 1 so that the divisions stay finite.
  const double r = FImage->Resolution() > 0 ? FImage->Resolution() : 1.0;
  // The centre of a 1001-pixel-wide picture is column 500.
  const double cx = (FImage->Width() - 1) / 2.0, cy = (FImage->Height() - 1) / 2.0;
  const double f = e.Focus() / r, xo = e.Xo() / r, yo = e.Yo() / r;
  // In a left-handed system the Y of the projection centre and of the base point are negated,
  // while the written Y stays the base point's own.
  const bool left = FBasePoints->SystemOrientation() == TCoordinateSystemOrientation::csoLeft;
  const double ys = left ? -e.Ys() : e.Ys();
  TDirectingCosinuses dc;
  dc.Calculate(e.Alpha(), e.Omega(), e.Kappa());
  std::vector<std::string> lines, diffLines;
  int32_t skipped = 0;
  for (int32_t i = 0; i < FDefinePoints->Count(); ++i) {
    const RDefinePoint d = FDefinePoints->GetDefine(i);
    const int32_t bi = FBasePoints->GetIndex(d.ID);
    if (bi < 0) {
      ++skipped;
      continue;
    }
    const RBasePoint b = FBasePoints->GetPoint(bi);
    // The ray of the measured point in object space, rotations included,
    // cut with the plane of constant Y through its base point.
    const double v[3] = {(d.Xi - cx) / r - xo, f, (cy - d.Yi) / r - yo};
    const double u[3] = {dc.GetA(0) * v[0] + dc.GetA(1) * v[1] + dc.GetA(2) * v[2],
                         dc.GetB(0) * v[0] + dc.GetB(1) * v[1] + dc.GetB(2) * v[2],
                         dc.GetC(0) * v[0] + dc.GetC(1) * v[1] + dc.GetC(2) * v[2]};
    const double by = left ? -b.Y : b.Y;
    if (std::fabs(u[1]) < 1e-15) {
      ++skipped;
      continue;
    }
    // k stretches the ray to the base point's Y plane. Example: ys = 0, by = 10 and u[1] = 2 give
    // k = 5.
    const double k = (by - ys) / u[1];
    const double X = e.Xs() + k * u[0];
    const double Z = e.Zs() + k * u[2];
    const double Y = b.Y;
    lines.push_back(b.Name + "\t" + Column(X) + "\t" + Column(Y) + "\t" + Column(Z));
    // The differences are base minus computed; the Y difference is always 0 because Y is taken
    // from the base point.
    diffLines.push_back(b.Name + "\t" + Column(b.X - X) + "\t" + Column(b.Y - Y) + "\t" + Column(b.Z - Z));
  }
  if (aSkipped)
    *aSkipped = skipped;
  // If either file fails, the export returns 0, while aSkipped has already been set.
  if (!kv::WriteAnsiLines(aFilename, lines) || !kv::WriteAnsiLines(diffs.string(), diffLines)) {
    DoError(KV_ERR_POINTS_IMPORT_EXPORT);
    return 0;
  }
  return static_cast<int32_t>(lines.size());
}

std::string TKvProject::ExportMatrixFileName(const std::string &aMatrixFolder) const {
  // Example: model "A" and focus "50" give "A 50.psm".
  return AddBackslash(aMatrixFolder) + SafeName(FCameraInfo->CameraModel() + " " + FCameraInfo->CameraFocus()) + ".psm";
}

void TKvProject::ExportMatrix(const std::string &aMatrixFolder) {
  DoError(0);
  DoProcChange(0);
  FPause = false;
  FStopProc = false;
  bool created = false;
  std::string targetName;
  try {
    // Only non-zero codes are passed on, so a part reporting 0 cannot clear an earlier error.
    auto report = [this](int32_t aCode) {
      if (aCode != 0)
        DoError(aCode);
    };
    TPolinomShiftMatrix source, target;
    source.SetOnError(report);
    target.SetOnError(report);
    source.SetFileName(FMatrixFileName);
    targetName = ExportMatrixFileName(aMatrixFolder);
    target.SetFileName(targetName);
    source.OpenMatrix();
    if (FErrorCode == 0) {
      target.CreateMatrix(source.OldWidth(), source.OldHeight(), source.PolinomMask(), source.ScaleFactor());
      // Records that the target file was made here, which decides the removal at the end.
      created = FErrorCode == 0;
    }
    if (FErrorCode == 0) {
      target.SetNewWidth(source.NewWidth());
      target.SetNewHeight(source.NewHeight());
    }
    double position = 0;
    // Copies one row of Width 32-bit cells per pass and advances the progress by 100 / Height. A
    // missing scan line ends the copy without an error code.
    for (int32_t row = 0; FErrorCode == 0 && row < source.Height(); ++row) {
      const int32_t *from = source.GetScanLine(row);
      int32_t *to = target.GetScanLine(row);
      if (!from || !to)
        break;
      std::memcpy(to, from, static_cast<size_t>(source.Width()) * 4);
      position += 100.0 / source.Height();
      DoProcChange(Round32(position));
      if (!WaitWhilePaused()) {
        DoError(1);
        break;
      }
    }
    // Both matrices are closed after a failed copy or a stop as well; any exception inside becomes
    // 12036.
    source.CloseMatrix();
    target.CloseMatrix();
  } catch (...) {
    DoError(KV_ERR_PRJ_MATRIX_EXPORT);
  }
  // Only a file this export made is removed; one that was there stays.
  if (FErrorCode != 0 && created)
    kv::RemoveFileIfExists(targetName);
}

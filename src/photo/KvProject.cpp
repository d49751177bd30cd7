/*
 * Keeps one image project in a folder: a fixed-layout binary header, a set of per-part files whose
 * names come from the project path and the current step, and a lock file. CreateProject reads a
 * photograph, rotates it and writes a preview, then writes every part's initial file. OpenProject
 * reads the header and then each part in turn, reporting progress stages. All stages share
 * FErrorCode: each one runs only while it is 0, and the parts' error events feed it through
 * DoError. The header must be read, or created, before SetFileNames, because the step file names
 * depend on its step and image format.
 */
#include "photo/KvProject.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "foundation/vrxRound.h"
#include "photo/KvText.h"
#include "platform/FileMapping.h"
#include "platform/System.h"

namespace {

// Header offsets of "Project.prj".
constexpr size_t kOffVersion = 4;
constexpr size_t kOffSubVersion = 8;
// The project name's 256-byte field covers offsets 12 to 267, so the 8-byte date starts at 268.
// After it come four 4-byte integers (format, step, maximum step, resolution) up to offset 291.
constexpr size_t kOffProjectName = 12;
constexpr size_t kOffCreateDateTime = 268;
constexpr size_t kOffWriteFormat = 276;
constexpr size_t kOffStep = 280;
constexpr size_t kOffMaxStep = 284;
constexpr size_t kOffImageResolution = 288;
constexpr size_t kOffImageName = 292;
constexpr size_t kShortStringSize = 256;
// The image name's 256-byte field starting at 292 ends the header exactly, so the header size is
// 548 bytes.
static_assert(kOffImageName + kShortStringSize == KV_PROJECT_HEADER_SIZE);

// Writes the double's IEEE bits least significant byte first, one byte at a time, so the on-disk
// layout does not depend on the host's byte order.
void PutDouble(uint8_t *aAt, double aValue) {
  uint64_t bits = 0;
  std::memcpy(&bits, &aValue, 8);
  for (int i = 0; i < 8; ++i)
    aAt[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Inverse of PutDouble: rebuilds the 64 bits from little-endian bytes before reinterpreting them
// as a double.
double GetDouble(const uint8_t *aAt) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i)
    bits |= uint64_t(aAt[i]) << (8 * i);
  double v = 0;
  std::memcpy(&v, &bits, 8);
  return v;
}

// A length byte, then up to 255 CP1251 characters; the rest of the field is 0.
void PutShortString(uint8_t *aAt, const std::string &aUtf8) {
  // Truncation happens after conversion because the length byte can hold at most 255. A
  // 300-character name therefore stores 255 bytes with length byte 255.
  std::string a = kv::Utf8ToAnsi(aUtf8);
  if (a.size() > kShortStringSize - 1)
    a.resize(kShortStringSize - 1);
  std::memset(aAt, 0, kShortStringSize);
  aAt[0] = static_cast<uint8_t>(a.size());
  std::memcpy(aAt + 1, a.data(), a.size());
}

// The length byte is at most 255, so the view never reaches past the 256-byte field.
std::string GetShortString(const uint8_t *aAt) {
  return kv::AnsiToUtf8(std::string_view(reinterpret_cast<const char *>(aAt + 1), aAt[0]));
}

bool FileExists(const std::string &aName) {
  std::error_code ec;
  // Any filesystem error counts as absent. A directory with the same name also counts as absent.
  return std::filesystem::is_regular_file(aName, ec);
}

} // namespace

// The format's integer value indexes the table. Values other than 0, 1 and 2 make at() throw
// std::out_of_range.
const std::string &ExtentionWriteFormat(TImageWriteFormat aFormat) {
  static const std::array<std::string, 3> ext{".bmp", ".jpg", ".tif"};
  return ext.at(static_cast<size_t>(aFormat));
}

const std::string &CaptionWriteFormat(TImageWriteFormat aFormat) {
  static const std::array<std::string, 3> caption{"BMP", "JPEG", "TIFF"};
  return caption.at(static_cast<size_t>(aFormat));
}

// ------------------------------------------------------------- TKvImageParser

TKvImageParser::TKvImageParser() = default;

void TKvImageParser::DoKvError(int32_t aCode) {
  FKvErrorCode = aCode;
  Fire(FOnKvError, aCode);
}

void TKvImageParser::ReadImage(const std::string &aFileName) {
  // Without a target image there is nothing to read into, so this reports a read error.
  if (!FKvImage) {
    DoKvError(KV_ERR_IMAGE_READ);
    return;
  }
  try {
    // The parser's own bitmap pointer is aimed at the image's bitmap only for the call and is
    // reset on every path afterwards, so the parser keeps no pointer to it.
    SetImage(&FKvImage->BitMap());
    const bool ok = OpenImage(aFileName);
    SetImage(nullptr);
    if (!ok) {
      // KV_ERR_IMAGE_NOT_READ is reported only if no Kv code has been recorded already.
      if (FKvErrorCode == 0)
        DoKvError(KV_ERR_IMAGE_NOT_READ);
      return;
    }
    // The image keeps its size apart from its bitmap, so the decoded size is copied across.
    // ReleaseImage relies on this copy to keep the size after the pixels are dropped.
    FKvImage->SetWidth(FKvImage->BitMap().Width());
    FKvImage->SetHeight(FKvImage->BitMap().Height());
  } catch (...) {
    SetImage(nullptr);
    DoKvError(KV_ERR_IMAGE_READ);
  }
}

void TKvImageParser::WriteImage(const std::string &aFileName) {
  if (!FKvImage) {
    DoKvError(KV_ERR_IMAGE_WRITE);
    return;
  }
  try {
    SetImage(&FKvImage->BitMap());
    SaveImage(aFileName);
    SetImage(nullptr);
    // Success is judged by the base parser's error code after SaveImage.
    if (ErrorCode() != 0)
      DoKvError(KV_ERR_IMAGE_WRITE);
  } catch (...) {
    SetImage(nullptr);
    DoKvError(KV_ERR_IMAGE_WRITE);
  }
}

// ------------------------------------------------------------------ TKvProject

TKvProject::TKvProject()
    : FDefaultConfigFileName(kv::ProgramFolder() + "Config/Default.cfg"),
      FPrjSettings(std::make_unique<TKvPrjSettings>()), FBasePoints(std::make_unique<TBasePoints>()),
      FDefinePoints(std::make_unique<TDefinePoints>()), FAutoDefinePoints(std::make_unique<TDefinePoints>()),
      FDeltaPoints(std::make_unique<TDefinePoints>()), FOrientationElements(std::make_unique<TOrientationElements>()),
      FElementsInfo(std::make_unique<TOrientationElementsInfo>()), FPolinomKeeper(std::make_unique<TPolinomKeeper>()),
      FImage(std::make_unique<TKvImage>()), FLinesX(std::make_unique<TKvGraphObjectKeeper>()),
      FLinesY(std::make_unique<TKvGraphObjectKeeper>()), FTransformRegions(std::make_unique<TKvGraphObjectKeeper>()),
      FStandardMark(std::make_unique<TKvGraphObjectKeeper>()),
      FStandardMarkCenter(std::make_unique<TKvGraphObjectKeeper>()),
      FFindPointsSelection(std::make_unique<TFindPointsSelection>()), FHistory(std::make_unique<TKvHistory>()),
      FCameraInfo(std::make_unique<TKvCameraInfo>()) {
  // A part's failure becomes the project's; a part starting an operation
  // (reporting 0) does not clear a failure the project already holds.
  auto report = [this](int32_t aCode) {
    // Only a nonzero code is passed on; parts report 0 when they start an operation.
    if (aCode != 0)
      DoError(aCode);
  };
  FPrjSettings->SetOnError(report);
  FDefinePoints->SetOnError(report);
  FAutoDefinePoints->SetOnError(report);
  FDeltaPoints->SetOnError(report);
  FBasePoints->SetOnError(report);
  FLinesX->SetOnError(report);
  FLinesY->SetOnError(report);
  FTransformRegions->SetOnError(report);
  FPolinomKeeper->SetOnError(report);
  FOrientationElements->SetOnError(report);
  FElementsInfo->SetOnError(report);
  FHistory->SetOnError(report);
  FCameraInfo->SetOnError(report);

  // Each header is the heading line the part writes into its own file.
  FAutoDefinePoints->SetFileHeader("* Kelvadrin Base Points Auto Measure File*");
  FDefinePoints->SetFileHeader("* Kelvadrin Base Points Measure File*");
  FDeltaPoints->SetFileHeader("* Kelvadrin Correction Vectors File*");
  FLinesX->SetFileHeader("* Kelvadrin LinesX File *");
  FLinesY->SetFileHeader("* Kelvadrin LinesY File *");
  FTransformRegions->SetFileHeader("* Kelvadrin Transformation Regions File *");

  // Every define refers to a base point ID, so clearing the base points also empties all three
  // define sets.
  FBasePoints->SetOnClearing([this] {
    FAutoDefinePoints->Clear();
    FDefinePoints->Clear();
    FDeltaPoints->Clear();
  });
  // GetDefineNumber gives a negative number when the ID is absent, so each set loses the point's
  // define only where it has one.
  FBasePoints->SetOnDeletingPoint([this](int32_t aID) {
    for (TDefinePoints *d : {FAutoDefinePoints.get(), FDefinePoints.get(), FDeltaPoints.get()}) {
      const int32_t n = d->GetDefineNumber(aID);
      if (n >= 0)
        d->DeleteDefine(n);
    }
  });
  // A point measured by hand drops its automatic measurement, so an ID is never defined in both
  // sets.
  FDefinePoints->SetOnDefining([this](int32_t aID) {
    const int32_t n = FAutoDefinePoints->GetDefineNumber(aID);
    if (n >= 0)
      FAutoDefinePoints->DeleteDefine(n);
  });
  FFindPointsSelection->SetBasePoints(FBasePoints.get());
  FFindPointsSelection->SetDefinePoints(FDefinePoints.get());
  // The elements info file is rewritten before listeners hear of the change.
  FOrientationElements->SetOnChange([this] {
    SaveElementsInfo();
    Fire(FOnChangeElements);
  });
  FElementsInfo->SetElements(FOrientationElements.get());
  FElementsInfo->SetImage(FImage.get());
  FElementsInfo->SetBasePoints(FBasePoints.get());
  // An assign event is handled by doing nothing.
  FPolinomKeeper->SetOnAssign([](int32_t) {});
}

TKvProject::~TKvProject() {
  // CloseProject releases the lock file; the handlers are then cleared so no part calls back into
  // this project while its members are being destroyed.
  CloseProject();
  FOnError = nullptr;
  FOnChange = nullptr;
  FOnChangeElements = nullptr;
  FOrientationElements->SetOnChange(nullptr);
  FBasePoints->SetOnClearing(nullptr);
  FBasePoints->SetOnDeletingPoint(nullptr);
}

void TKvProject::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

// ------------------------------------------------------------- header, names

bool TKvProject::AccessHeader(THeaderAccess aAccess) {
  // Create makes a new header-sized file, Read maps an existing one read-only, and Write maps an
  // existing one read-write. Read and Write on a missing file report KV_ERR_PRJ_MISSING.
  const std::string name = HeaderFileName();
  if (aAccess != THeaderAccess::Create && !FileExists(name)) {
    DoError(KV_ERR_PRJ_MISSING);
    return false;
  }
  platform::TMappedFile file;
  const bool opened = aAccess == THeaderAccess::Create
                          ? file.Create(name, KV_PROJECT_HEADER_SIZE)
                          : file.Open(name, aAccess == THeaderAccess::Read ? platform::TFileAccess::ReadOnly
                                                                           : platform::TFileAccess::ReadWrite);
  // A header shorter than its layout is not mapped: reading past a file's
  // end would be a fault, not an error code.
  platform::TMappedView view;
  if (opened && file.Size() >= KV_PROJECT_HEADER_SIZE)
    view = file.Map(0, KV_PROJECT_HEADER_SIZE, aAccess != THeaderAccess::Read);
  if (!view.Valid()) {
    DoError(aAccess == THeaderAccess::Create ? KV_ERR_PRJ_CREATE : KV_ERR_PRJ_OPEN);
    return false;
  }
  uint8_t *h = view.Data();
  if (aAccess == THeaderAccess::Read) {
    if (std::memcmp(h, "KVPF", 4) != 0) {
      DoError(KV_ERR_PRJ_MAGIC);
      return false;
    }
    // Every step has its entry in the history: a step count beyond what a
    // history holds is a damaged header, not a project to open.
    const int32_t step = std::max(0, kv::GetLE32(h + kOffStep));
    const int32_t maxStep = std::max(step, kv::GetLE32(h + kOffMaxStep));
    if (maxStep >= KV_HISTORY_MAX_ENTRIES) {
      DoError(KV_ERR_PRJ_OPEN);
      return false;
    }
    FVersion = kv::GetLE32(h + kOffVersion);
    FSubVersion = kv::GetLE32(h + kOffSubVersion);
    FProjectName = GetShortString(h + kOffProjectName);
    FCreateDateTime = GetDouble(h + kOffCreateDateTime);
    const int32_t format = kv::GetLE32(h + kOffWriteFormat);
    // An unknown format value falls back to BMP instead of failing the open.
    FWriteFormat = format >= 0 && format <= 2 ? static_cast<TImageWriteFormat>(format) : TImageWriteFormat::iwfBMP;
    FStep = step;
    FMaxStep = maxStep;
    FImageResolution = kv::GetLE32(h + kOffImageResolution);
    FImageName = GetShortString(h + kOffImageName);
    return true;
  }
  // Write and Create store every field from the members, and Flush pushes the mapped bytes to the
  // file.
  std::memcpy(h, "KVPF", 4);
  kv::PutLE32(h + kOffVersion, FVersion);
  kv::PutLE32(h + kOffSubVersion, FSubVersion);
  PutShortString(h + kOffProjectName, FProjectName);
  PutDouble(h + kOffCreateDateTime, FCreateDateTime);
  kv::PutLE32(h + kOffWriteFormat, static_cast<int32_t>(FWriteFormat));
  kv::PutLE32(h + kOffStep, FStep);
  kv::PutLE32(h + kOffMaxStep, FMaxStep);
  kv::PutLE32(h + kOffImageResolution, FImageResolution);
  PutShortString(h + kOffImageName, FImageName);
  if (!view.Flush()) {
    DoError(KV_ERR_PRJ_OPEN);
    return false;
  }
  return true;
}

void TKvProject::ReadProjectHeader() {
  DoError(0);
  if (!AccessHeader(THeaderAccess::Read))
    return;
  // File names are set before the version check, so they are ready even when a version mismatch is
  // reported.
  SetFileNames();
  if (FVersion != CurrentVersion)
    DoError(KV_ERR_PRJ_VERSION);
}

void TKvProject::WriteHeader() {
  DoError(0);
  AccessHeader(THeaderAccess::Write);
}

void TKvProject::CreateProjectFile() {
  // The new file is mapped at full size, and its header is filled with whatever the members hold
  // at that moment. CreateProject rewrites it once the real fields are set.
  if (!AccessHeader(THeaderAccess::Create)) {
    DoError(KV_ERR_PRJ_CREATE);
    return;
  }
  SetCurrentVersion();
  WriteHeader();
  SetFileNames();
}

void TKvProject::SetCurrentVersion() {
  FVersion = CurrentVersion;
  FSubVersion = CurrentSubVersion;
}

void TKvProject::SetFileNames() {
  // Names are built by plain concatenation, so FProjectPath needs its trailing separator. For
  // example, "/p/" gives "/p/Project.dis".
  const std::string &p = FProjectPath;
  FInfoFileName = p + "Project.dis";
  FLogFileName = p + "Project.log";
  FMatrixFileName = p + "Calibr/Matrix.psm";
  FBasePointsFileName = p + "Objects/Points.dat";
  FBasePoints->SetFileName(FBasePointsFileName);
  FCameraInfo->SetFileName(p + "Calibr/CameraInfo.cmi");
  FAutoDefinePoints->SetFileName(p + "Objects/AutoDefines.dat");
  FPrjSettings->SetFileName(p + "Config/Project.cfg");
  FHistory->SetFileName(p + "Config/History.hlf");
  FPolinomKeeper->SetFileName(p + "Calibr/Distortion.pol");
  FElementsInfo->SetFileName(ElementsInfoFileName());
  SetStepFileNames();
}

std::string TKvProject::StepImageName(int32_t aStep, TImageWriteFormat aFormat) const {
  // For example, step 2 in JPEG format gives the path followed by "Image/Image2.jpg".
  return FProjectPath + "Image/Image" + std::to_string(aStep) + ExtentionWriteFormat(aFormat);
}

void TKvProject::SetStepFileNames() {
  const std::string &p = FProjectPath;
  const std::string n = std::to_string(FStep);
  // One preview per project, but each step has its own defines, deltas, lines, regions, elements
  // and raster.
  FPreviewFileName = p + "Image/Preview" + ExtentionWriteFormat(FWriteFormat);
  FDefinePoints->SetFileName(p + "Objects/Defines" + n + ".dat");
  FDeltaPoints->SetFileName(p + "Objects/Delta" + n + ".dat");
  FLinesX->SetFileName(p + "Objects/LinesX" + n + ".dat");
  FLinesY->SetFileName(p + "Objects/LinesY" + n + ".dat");
  FTransformRegions->SetFileName(p + "Objects/TRegions" + n + ".dat");
  FOrientationElements->SetFileName(p + "Calibr/Elements" + n + ".val");
  FImageFileName = StepImageName(FStep, FWriteFormat);
  FHistory->SetProjectStep(FStep);
}

void TKvProject::SetProjectName(const std::string &aValue) {
  // The name is cut to 255 so it fits the header field. Each of these setters rewrites the header
  // at once and then fires the change event.
  FProjectName = kv::CutAnsi(aValue, kShortStringSize - 1);
  WriteHeader();
  DoChange();
}

void TKvProject::SetCreateDateTime(double aValue) {
  FCreateDateTime = aValue;
  WriteHeader();
  DoChange();
}

void TKvProject::SetMaxStep(int32_t aValue) {
  FMaxStep = aValue;
  WriteHeader();
  DoChange();
}

void TKvProject::SetImageResolution(int32_t aValue) {
  FImageResolution = aValue;
  WriteHeader();
  DoChange();
}

void TKvProject::SetImageName(const std::string &aValue) {
  FImageName = kv::CutAnsi(aValue, kShortStringSize - 1);
  WriteHeader();
  DoChange();
}

// ------------------------------------------------------------------ creating

void TKvProject::CreateProject(const std::string &aProjectName, TImageWriteFormat aWriteFormat,
                               const std::string &aImageFileName, const TKvCamera &aCamera, int32_t aRotateAngle,
                               TCoordinateSystemOrientation aSystemOrientation) {
  DoError(0);
  // Each stage below runs only if every earlier one left FErrorCode at 0.
  DoProcStart(KV_PROC_IMAGE);
  // A project object may have held another project: nothing of it carries over.
  FHistory->SetCount(0);
  FDescription.clear();
  {
    TKvImageParser parser;
    parser.SetKvImage(FImage.get());
    parser.SetOnKvError([this](int32_t aCode) { DoError(aCode); });
    parser.ReadImage(aImageFileName);
    // A camera with a zero width or height skips the check. Otherwise the photograph's size must
    // equal the camera's frame size before any rotation.
    if (FErrorCode == 0 && aCamera.ImageWidth() != 0 && aCamera.ImageHeight() != 0 &&
        (FImage->Width() != aCamera.ImageWidth() || FImage->Height() != aCamera.ImageHeight()))
      DoError(KV_ERR_PRJ_SIZE);
  }
  if (FErrorCode == 0 && aRotateAngle != 0 && aRotateAngle != 90 && aRotateAngle != 180 && aRotateAngle != 270)
    DoError(KV_ERR_PRJ_PREPARE);
  // The project's folder is made only for a photograph that passed: a
  // refused one leaves nothing behind.
  if (FErrorCode == 0) {
    std::error_code ec;
    std::filesystem::create_directories(FProjectPath, ec);
    if (ec)
      DoError(KV_ERR_PRJ_CREATE);
  }
  if (FErrorCode == 0)
    CreateProjectFile();
  if (FErrorCode == 0) {
    try {
      // CreateProjectFile wrote the header with the previous fields. These lines set the real
      // fields and write the header again.
      FProjectName = kv::CutAnsi(aProjectName, kShortStringSize - 1);
      FCreateDateTime = NowDateTime();
      FStep = 0;
      FMaxStep = 0;
      FWriteFormat = aWriteFormat;
      FImageResolution = DefaultImageResolution;
      FImage->SetResolution(DefaultImageResolution);
      FImageName = kv::CutAnsi(std::filesystem::path(aImageFileName).filename().string(), kShortStringSize - 1);
      WriteHeader();
      // SetFileNames ran inside CreateProjectFile with the old step and format, so the step names
      // are rebuilt for step 0 and the chosen format.
      SetStepFileNames();
      // Any header-write failure is reported again as a creation failure.
      if (FErrorCode != 0)
        DoError(KV_ERR_PRJ_CREATE);
    } catch (...) {
      DoError(KV_ERR_PRJ_CREATE);
      return;
    }
  }
  if (FErrorCode == 0) {
    try {
      // Without an error_code argument, create_directories throws on failure, and the catch below
      // turns that into a creation error.
      for (const char *sub : {"Calibr", "Config", "Image", "Objects"})
        std::filesystem::create_directories(FProjectPath + sub);
      PrepareImage(aRotateAngle);
    } catch (...) {
      DoError(KV_ERR_PRJ_CREATE);
      return;
    }
  }
  if (FErrorCode == 0) {
    FCameraInfo->ReadCameraInfo(aImageFileName);
    FCameraInfo->SetCameraCalibr(aCamera.CameraName());
    FCameraInfo->SetImageWidth(FImage->Width());
    FCameraInfo->SetImageHeight(FImage->Height());
    FCameraInfo->SetImageResolution(FImageResolution);
    FCameraInfo->WriteInfo();
  }
  // The lock is taken before the remaining part files are written.
  if (FErrorCode == 0)
    Lock();
  if (FErrorCode == 0 && !SaveDescription())
    DoError(KV_ERR_PRJ_CREATE);
  if (FErrorCode == 0) {
    FAutoDefinePoints->WriteDefines();
    FDefinePoints->WriteDefines();
    FDeltaPoints->WriteDefines();
  }
  if (FErrorCode == 0) {
    FBasePoints->SetSystemOrientation(aSystemOrientation);
    FBasePoints->WritePoints();
  }
  if (FErrorCode == 0) {
    FLinesX->WriteObjects();
    FLinesY->WriteObjects();
    FTransformRegions->WriteObjects();
  }
  if (FErrorCode == 0) {
    // Options come from the program's Default.cfg. If it cannot be read, the project keeps the
    // options it already holds, and that failure does not stop creation, since this temporary
    // object has no error handler.
    TKvPrjSettings defaults;
    defaults.SetFileName(FDefaultConfigFileName);
    defaults.ReadSettings();
    if (defaults.ErrorCode() == 0)
      FPrjSettings->SetOptions(defaults.Options());
    FPrjSettings->WriteSettings();
  }
  if (FErrorCode == 0) {
    TOrientationElements &e = *FOrientationElements;
    e.Clear();
    e.SetFocus(aCamera.Focus());
    // The principal point turns with the raster. For example, Xo 1.5 and Yo -0.5 rotated by 90
    // become Xo -0.5 and Yo -1.5.
    switch (aRotateAngle) {
    case 0:
      e.SetXo(aCamera.Xo());
      e.SetYo(aCamera.Yo());
      break;
    case 90:
      e.SetXo(aCamera.Yo());
      e.SetYo(-aCamera.Xo());
      break;
    case 180:
      e.SetXo(-aCamera.Xo());
      e.SetYo(-aCamera.Yo());
      break;
    case 270:
      e.SetXo(-aCamera.Yo());
      e.SetYo(aCamera.Xo());
      break;
    default:
      break;
    }
    e.WriteElements();
  }
  if (FErrorCode == 0) {
    FPolinomKeeper->Clear();
    FPolinomKeeper->WritePolinoms();
  }
  if (FErrorCode == 0) {
    FHistory->AddAction(TKvAction::kvaOpenImage);
    FHistory->WriteHistory();
  }
  // Runs after success and after failure alike: the pixels are dropped and the width and height
  // are kept.
  ReleaseImage();
}

void TKvProject::PrepareImage(int32_t aRotateAngle) {
  DoProcStart(KV_PROC_PREPARE_IMAGE);
  try {
    TBMP &src = FImage->BitMap();
    const int32_t w = src.Width(), h = src.Height();
    const int32_t bpp = src.ColorSize();
    // Only 8-bit grey and 24- or 32-bit BGR(A) rows can be packed. The fourth byte of 32-bit
    // pixels is ignored.
    if (w <= 0 || h <= 0 || (bpp != 1 && bpp != 3 && bpp != 4)) {
      DoError(KV_ERR_PRJ_PREPARE);
      return;
    }
    // Packed red + 256 green + 65536 blue, row by row.
    std::vector<uint32_t> colours(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t *row = src.GetScanLine(y);
      if (!row) {
        DoError(KV_ERR_PRJ_PREPARE);
        return;
      }
      uint32_t *out = colours.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t *px = row + static_cast<size_t>(x) * static_cast<size_t>(bpp);
        out[x] =
            bpp == 1 ? uint32_t(px[0]) * 0x010101u : uint32_t(px[2]) | (uint32_t(px[1]) << 8) | (uint32_t(px[0]) << 16);
      }
    }
    const bool turned = aRotateAngle == 90 || aRotateAngle == 270;
    // Quarter turns of 90 and 270 swap width and height.
    const int32_t rw = turned ? h : w, rh = turned ? w : h;
    TBMPMem rotated;
    rotated.CreateBMP("", rw, rh, src.Resolution(), 24);
    // The preview fits 171 by 128. For a 3000 by 2000 raster, s is 0.057, giving 172 by 115 cells.
    // The extra 1 is needed because Round32(s*x) reaches Round32(s*rw) for the last columns.
    const double s = std::min(171.0 / rw, 128.0 / rh);
    const int32_t pw = Round32(rw * s) + 1, ph = Round32(rh * s) + 1;
    std::vector<uint64_t> sums(static_cast<size_t>(pw) * static_cast<size_t>(ph) * 3, 0);
    std::vector<uint32_t> counts(static_cast<size_t>(pw) * static_cast<size_t>(ph), 0);
    double position = 0;
    for (int32_t y = 0; y < rh; ++y) {
      uint8_t *row = rotated.GetScanLine(y);
      const int32_t cy = Round32(s * y);
      for (int32_t x = 0; x < rw; ++x) {
        int32_t sx = x, sy = y;
        switch (aRotateAngle) {
        case 90:
          // Maps each destination pixel back to its source. At 90, clockwise, destination (h-1, 0)
          // takes source (0, 0), the top-left corner.
          sx = y;
          sy = h - 1 - x;
          break;
        case 180:
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;
        case 270:
          sx = w - 1 - y;
          sy = x;
          break;
        default:
          break;
        }
        const uint32_t c = colours[static_cast<size_t>(sy) * static_cast<size_t>(w) + static_cast<size_t>(sx)];
        const uint8_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
        row[3 * x] = b;
        row[3 * x + 1] = g;
        row[3 * x + 2] = r;
        // Each raster pixel is added to the preview cell at its rounded scaled position, and
        // counts keeps the number added so the average can be taken below.
        const size_t cell = static_cast<size_t>(cy) * static_cast<size_t>(pw) + static_cast<size_t>(Round32(s * x));
        sums[3 * cell] += b;
        sums[3 * cell + 1] += g;
        sums[3 * cell + 2] += r;
        ++counts[cell];
      }
      // Progress rises by 100/rh per row and is rounded for the event.
      position += 100.0 / rh;
      DoProcChange(Round32(position));
    }
    TBMPMem preview;
    preview.CreateBMP("", pw, ph, src.Resolution(), 24);
    for (int32_t y = 0; y < ph; ++y) {
      uint8_t *row = preview.GetScanLine(y);
      for (int32_t x = 0; x < pw; ++x) {
        const size_t cell = static_cast<size_t>(y) * static_cast<size_t>(pw) + static_cast<size_t>(x);
        for (int k = 0; k < 3; ++k)
          row[3 * x + k] = counts[cell] ? static_cast<uint8_t>(Round32(double(sums[3 * cell + k]) / counts[cell])) : 0;
      }
    }
    DoProcChange(100);
    TImageParser writer;
    writer.SetImage(&preview);
    // The raster is saved only after the preview saved. FImage takes the rotated bitmap only when
    // both saves succeeded, and otherwise keeps the unrotated one.
    writer.SaveImage(FPreviewFileName);
    if (writer.ErrorCode() == 0) {
      writer.SetImage(&rotated);
      writer.SaveImage(FImageFileName);
    }
    writer.SetImage(nullptr);
    if (writer.ErrorCode() != 0) {
      DoError(KV_ERR_PRJ_PREPARE);
      return;
    }
    FImage->AssignBitMap(rotated);
  } catch (...) {
    DoError(KV_ERR_PRJ_PREPARE);
  }
}

// ------------------------------------------------------------------- opening

void TKvProject::LoadDescription() {
  std::vector<std::string> lines;
  // An unreadable description file gives an empty description, not an error.
  if (kv::ReadAnsiLines(FInfoFileName, lines))
    FDescription = std::move(lines);
  else
    FDescription.clear();
}

bool TKvProject::SaveDescription() { return kv::WriteAnsiLines(FInfoFileName, FDescription); }

void TKvProject::OpenProject(bool aReadImage) {
  try {
    DoProcStart(KV_PROC_HEADER);
    ReadProjectHeader();
    if (FErrorCode == 0) {
      DoProcStart(KV_PROC_HISTORY);
      // Listeners are detached while the history is resized and read, so they hear nothing of a
      // partly loaded history. The saved handler is then put back.
      TEvent saved = FHistory->OnChange();
      FHistory->SetOnChange(nullptr);
      FHistory->SetCount(FMaxStep + 1);
      FHistory->ReadHistory();
      FHistory->SetOnChange(std::move(saved));
    }
    if (FErrorCode == 0) {
      // The image resolution comes from the header, not from the raster file.
      FImage->SetResolution(FImageResolution);
      DoProcStart(KV_PROC_SETTINGS);
      FPrjSettings->ReadSettings();
    }
    if (FErrorCode == 0) {
      DoProcStart(KV_PROC_DESCRIPTION);
      LoadDescription();
      DoProcStart(KV_PROC_BASE_POINTS);
      FBasePoints->ReadPoints();
    }
    // Step data is read after the base points, so CheckDefines can drop defines whose points are
    // gone.
    if (FErrorCode == 0)
      ReadStepData(aReadImage);
    if (FErrorCode == 0) {
      DoProcStart(KV_PROC_AUTO_DEFINES);
      FAutoDefinePoints->ReadDefines();
    }
    if (FErrorCode == 0) {
      DoProcStart(KV_PROC_POLINOMS);
      FPolinomKeeper->ReadPolinoms();
    }
    if (FErrorCode == 0) {
      DoProcStart(KV_PROC_CAMERA);
      // A missing camera info file is rebuilt from the step-0 raster before it is read.
      if (!FileExists(FCameraInfo->FileName()))
        RestoreCameraInfo();
      if (FErrorCode == 0) {
        FCameraInfo->ReadInfo();
        FCameraInfo->SetImageResolution(FImage->Resolution());
      }
    }
    if (FErrorCode == 0) {
      DoProcStart(KV_PROC_LOCK);
      // Locking is the last stage, so a project held by another holder fails to open only after
      // everything else has loaded.
      Lock();
    }
    if (FErrorCode == 0)
      DoChangeStep();
  } catch (...) {
    DoError(KV_ERR_PRJ_OPEN);
  }
}

// Reads the header, description, image size and camera info. It reads no points, objects or
// raster, and it takes no lock.
void TKvProject::OpenProjectInfoOnly() {
  try {
    DoProcStart(KV_PROC_HEADER);
    ReadProjectHeader();
    if (FErrorCode == 0) {
      FImage->SetResolution(FImageResolution);
      DoProcStart(KV_PROC_DESCRIPTION);
      LoadDescription();
      ReadImageInfo();
    }
    if (FErrorCode == 0) {
      DoProcStart(KV_PROC_CAMERA);
      if (!FileExists(FCameraInfo->FileName()))
        RestoreCameraInfo();
      if (FErrorCode == 0) {
        FCameraInfo->ReadInfo();
        FCameraInfo->SetImageResolution(FImage->Resolution());
      }
    }
    if (FErrorCode == 0) {
      DoProcStart(KV_PROC_LOCK);
      CloseProjectHeader();
      DoChangeStep();
    }
  } catch (...) {
    DoError(KV_ERR_PRJ_OPEN);
  }
}

void TKvProject::ReadStepData(bool aReadImage) {
  DoProcStart(KV_PROC_IMAGE);
  if (aReadImage)
    ReadImageFile();
  else
    ReadImageInfo();
  if (FErrorCode == 0) {
    DoProcStart(KV_PROC_DEFINES);
    FDefinePoints->ReadDefines();
  }
  if (FErrorCode == 0) {
    DoProcStart(KV_PROC_DELTA);
    FDeltaPoints->ReadDefines();
  }
  if (FErrorCode == 0)
    CheckDefines();
  if (FErrorCode == 0) {
    DoProcStart(KV_PROC_LINES_X);
    FLinesX->ReadObjects();
  }
  if (FErrorCode == 0) {
    DoProcStart(KV_PROC_LINES_Y);
    FLinesY->ReadObjects();
  }
  if (FErrorCode == 0) {
    DoProcStart(KV_PROC_REGIONS);
    FTransformRegions->ReadObjects();
  }
  if (FErrorCode == 0) {
    DoProcStart(KV_PROC_ELEMENTS);
    FOrientationElements->ReadElements();
  }
}

void TKvProject::ReadImageFile() {
  TKvImageParser parser;
  parser.SetKvImage(FImage.get());
  parser.ReadImage(FImageFileName);
  // A step raster that is not there is no empty raster to measure on.
  if (parser.KvErrorCode() != 0)
    DoError(parser.KvErrorCode());
}

void TKvProject::ReadImageInfo() {
  // The size is taken from the orientation elements filled by the info read.
  FElementsInfo->ReadInfo();
  FImage->SetWidth(FOrientationElements->ImageWidth());
  FImage->SetHeight(FOrientationElements->ImageHeight());
  // An info file without the picture's size would have the orientation
  // count image coordinates from the picture's corner.
  RestoreImageSize();
}

void TKvProject::ReleaseImage() {
  const int32_t w = FImage->Width(), h = FImage->Height();
  FImage->Clear();
  FImage->SetWidth(w);
  FImage->SetHeight(h);
}

// Returns true without reading anything when the size is already known. Otherwise the whole raster
// is decoded into a throwaway image only to learn its size, and FImage stays unchanged on failure.
bool TKvProject::RestoreImageSize() {
  if (FImage->Width() > 0 && FImage->Height() > 0)
    return true;
  try {
    TKvImage probe;
    TKvImageParser parser;
    parser.SetKvImage(&probe);
    parser.ReadImage(FImageFileName);
    if (parser.KvErrorCode() != 0 || probe.Width() <= 0 || probe.Height() <= 0)
      return false;
    FImage->SetWidth(probe.Width());
    FImage->SetHeight(probe.Height());
    return true;
  } catch (...) {
    return false;
  }
}

void TKvProject::CheckDefines() {
  try {
    // Iterating from the end keeps the indices still to be visited valid after a delete. A set is
    // rewritten only when something was removed.
    for (TDefinePoints *d : {FDefinePoints.get(), FAutoDefinePoints.get(), FDeltaPoints.get()}) {
      bool changed = false;
      for (int32_t i = d->Count() - 1; i >= 0; --i)
        if (FBasePoints->GetIndex(d->GetDefine(i).ID) < 0) {
          d->DeleteDefine(i);
          changed = true;
        }
      if (changed)
        d->WriteDefines();
    }
    bool changed = false;
    // An automatic measurement of a point that is also measured by hand is dropped.
    for (int32_t i = FAutoDefinePoints->Count() - 1; i >= 0; --i)
      if (FDefinePoints->Defined(FAutoDefinePoints->GetDefine(i).ID)) {
        FAutoDefinePoints->DeleteDefine(i);
        changed = true;
      }
    if (changed)
      FAutoDefinePoints->WriteDefines();
    changed = false;
    // A correction vector is kept only for a point measured by hand.
    for (int32_t i = FDeltaPoints->Count() - 1; i >= 0; --i)
      if (!FDefinePoints->Defined(FDeltaPoints->GetDefine(i).ID)) {
        FDeltaPoints->DeleteDefine(i);
        changed = true;
      }
    if (changed)
      FDeltaPoints->WriteDefines();
  } catch (...) {
  }
}

void TKvProject::RestoreCameraInfo() {
  TKvCameraInfo info;
  info.SetFileName(FCameraInfo->FileName());
  int32_t w = 0, h = 0;
  // All three formats are tried, and a later readable one overrides an earlier one, so the last
  // readable raster wins.
  for (TImageWriteFormat f : {TImageWriteFormat::iwfBMP, TImageWriteFormat::iwfJPG, TImageWriteFormat::iwfTIFF}) {
    const std::string name = StepImageName(0, f);
    if (!FileExists(name))
      continue;
    TKvImage probe;
    TKvImageParser parser;
    parser.SetKvImage(&probe);
    parser.ReadImage(name);
    if (parser.KvErrorCode() == 0 && probe.Width() > 0 && probe.Height() > 0) {
      w = probe.Width();
      h = probe.Height();
    }
  }
  // With no readable step-0 raster there is no size to restore, and opening fails.
  if (w <= 0 || h <= 0) {
    DoError(KV_ERR_PRJ_OPEN);
    return;
  }
  info.SetImageWidth(w);
  info.SetImageHeight(h);
  info.WriteInfo();
  if (info.ErrorCode() != 0)
    DoError(info.ErrorCode());
}

void TKvProject::SaveElementsInfo() {
  // The size is restored first, so the info never records a zero-sized image when only the raster
  // knows the size.
  RestoreImageSize();
  FElementsInfo->SetImage(FImage.get());
  FElementsInfo->SetElements(FOrientationElements.get());
  FElementsInfo->WriteInfo();
}

void TKvProject::CloseProject() {
  FAutoDefinePoints->Clear();
  FDefinePoints->Clear();
  FDeltaPoints->Clear();
  // Clearing the base points also fires OnClearing, which clears the define sets again; this has
  // no further effect.
  FBasePoints->Clear();
  FOrientationElements->SetEnabled(false);
  FImage->Clear();
  FLinesX->Clear();
  FLinesY->Clear();
  FTransformRegions->Clear();
  Unlock();
}

void TKvProject::StopProc() {
  FPause = false;
  // Clears the pause along with raising the stop flag.
  FStopProc = true;
}

// ---------------------------------------------------------------------- lock

void TKvProject::Lock() {
  // Another holder's lock (in this process or another) refuses this one; the
  // file is rewritten only once the lock is ours.
  const int fd = ::open(FLogFileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    DoError(KV_ERR_PRJ_OPEN);
    return;
  }
  // LOCK_NB makes a held lock fail at once instead of waiting.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    DoError(KV_ERR_PRJ_OPEN);
    return;
  }
  std::string name = platform::ComputerName();
  if (name.empty())
    name = "Noname";
  // The holder's name is capped at 255 bytes, then CRLF is appended.
  if (name.size() > 255)
    name.resize(255);
  name += "\r\n";
  // Old content is cut first, and pwrite is repeated until every byte is written, since one call
  // may write only part.
  bool ok = ::ftruncate(fd, 0) == 0;
  size_t done = 0;
  while (ok && done < name.size()) {
    const ssize_t n = ::pwrite(fd, name.data() + done, name.size() - done, static_cast<off_t>(done));
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  if (!ok) {
    ::close(fd);
    DoError(KV_ERR_PRJ_OPEN);
    return;
  }
  // The object keeps a single lock descriptor, and any earlier one is closed only after the new
  // lock is held.
  if (FLockFd >= 0)
    ::close(FLockFd);
  FLockFd = fd;
}

void TKvProject::Unlock() {
  if (FLockFd < 0)
    return;
  // The holder's name is wiped before closing. Closing the descriptor releases the flock.
  if (::ftruncate(FLockFd, 0) != 0) {
    // Nothing reads the holder's name back; an unlock does not fail on it.
  }
  ::close(FLockFd);
  FLockFd = -1;
}

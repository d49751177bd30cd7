#include "points/QsCubeDumper.h"

#include <filesystem>

TQsCubeDumper::TQsCubeDumper() = default;

TQsCubeDumper::~TQsCubeDumper() { Close(); }

void TQsCubeDumper::SetError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TQsCubeDumper::InitFile() {
  const int64_t end = FOffSet + 4 * int64_t(FCountPoints);
  if (FView.Valid() && FMappedName == FFileName && FOffSet >= 0 && end <= int64_t(FView.Size()))
    return;
  Close();
  platform::TMappedFile f;
  if (FFileName.empty() || !f.Open(FFileName, platform::TFileAccess::ReadWrite)) {
    SetError(kErrDumpOpen);
    return;
  }
  // The mapping keeps the file; the descriptor is not needed afterwards.
  FView = f.MapAll(true);
  if (!FView.Valid())
    SetError(kErrDumpOpen);
  else
    FMappedName = FFileName;
}

uint32_t *TQsCubeDumper::InitData() {
  // The whole file is mapped, so a place is a position inside it; anything
  // past the file's end would be SIGBUS, so it is refused here.
  const int64_t bytes = 4 * int64_t(FCountPoints);
  if (!FView.Valid() || FOffSet < 0 || (FOffSet & 3) != 0 || FOffSet > int64_t(FView.Size()) ||
      bytes > int64_t(FView.Size()) - FOffSet || bytes == 0) {
    SetError(kErrDumpData);
    return nullptr;
  }
  return reinterpret_cast<uint32_t *>(FView.Data() + FOffSet);
}

void TQsCubeDumper::Close() {
  FView.Release();
  FMappedName.clear();
}

#pragma once
// The dump file of one scan of one undo action, written straight from the
// point visitor: the history makes and lengthens the file and says where the
// next cube's colour words go (OffSet, CountPoints); the visitor asks for the
// place (InitData) and closes it when the cube is done.
#include <cstdint>
#include <string>

#include "foundation/vrxSystem.h"
#include "platform/FileMapping.h"

inline constexpr int32_t kErrDumpOpen = 30451;
inline constexpr int32_t kErrDumpData = 30452;

class TQsCubeDumper {
public:
  TQsCubeDumper();
  ~TQsCubeDumper();
  TQsCubeDumper(const TQsCubeDumper &) = delete;
  TQsCubeDumper &operator=(const TQsCubeDumper &) = delete;

  // Maps the whole existing file FileName read-write (30451 when it is
  // missing or cannot be opened or mapped). A mapping of the same file that
  // already covers the next place is kept: unmapping for every cube cost more
  // than writing its colours.
  void InitFile();
  // The first of CountPoints 32-bit slots at OffSet, or null (30452) when
  // they do not lie inside the mapped file.
  uint32_t *InitData();
  // Releases the mapping.
  void Close();

  const std::string &FileName() const { return FFileName; }
  void SetFileName(const std::string &v) { FFileName = v; }
  uint32_t CountPoints() const { return FCountPoints; }
  void SetCountPoints(uint32_t v) { FCountPoints = v; }
  int64_t OffSet() const { return FOffSet; }
  void SetOffSet(int64_t v) { FOffSet = v; }
  bool WriteData() const { return FWriteData; }
  void SetWriteData(bool v) { FWriteData = v; }
  int32_t ErrorCode() const { return FErrorCode; }
  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }

private:
  void SetError(int32_t aCode);

  std::string FFileName;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  platform::TMappedView FView;
  std::string FMappedName;
  uint32_t FCountPoints = 0;
  int64_t FOffSet = 0;
  bool FWriteData = false;
};

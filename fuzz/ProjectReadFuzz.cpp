// libFuzzer target for reading project files (".qip"): the strict project
// reader and the INI reader on the same bytes.
//
// Build and run by hand: "bash scripts/fuzz fuzz_ProjectRead 300" (see the
// script; the seeds in fuzz/seeds/ProjectRead are saved and hand-written
// projects).
//
// Input: the file's bytes. A file that reads must list each scan with its
// stored path and name its last line when it has no [MARKS] section.
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/IniFile.h"
#include "points/QsProjectFile.h"

namespace {

std::string TempPath() {
  return (std::filesystem::temp_directory_path() / ("cvx_fuzz_" + std::to_string(getpid()) + ".qip")).string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *aData, size_t aSize) {
  static const std::string path = TempPath();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0)
    return 0;
  const bool written = aSize == 0 || ::write(fd, aData, aSize) == ssize_t(aSize);
  ::close(fd);
  if (!written)
    return 0;
  RQsProjectFile project;
  std::string fault;
  if (QsReadProjectFile(path, project, fault)) {
    if (project.Scans.size() != project.Stored.size() || (!project.HasMarks && project.Note.empty()))
      std::abort();
  } else if (fault.empty()) {
    std::abort();
  }
  const platform::TIniFile ini(path);
  for (const std::string &section : ini.ReadSections())
    for (const std::string &key : ini.ReadSection(section))
      (void)ini.ReadInteger(section, key, 0);
  return 0;
}

/*
 * Writes an ortho, or moves an existing ortho file, into a newly made handover folder under the
 * application temporary folder, then starts a second program on that file and passes it the
 * folder's lock descriptor. Both handover functions remove the folder on any failure, and the
 * file-moving one also moves the file back. Folder names join the time, the process id and a
 * counter, and up to 16 names are tried. CheckOrthoFile validates only the header against the file
 * size.
 */
#include "scans/QsOrthoHandover.h"

#include <unistd.h>

#include <atomic>
#include <ctime>
#include <string>

#include "foundation/QsKernelSettings.h"
#include "platform/System.h"
#include "scans/QsOrthoFile.h"

namespace fs = std::filesystem;

namespace {

// A name the start-up clean-up takes for an instance folder once unmarked.
fs::path HandoverFolderName(const fs::path &aTempDirApplication) {
  // The counter keeps names apart when one process makes several folders within the same second.
  static std::atomic<uint32_t> counter{0};
  return aTempDirApplication / ("Qs_" + std::to_string(int64_t(std::time(nullptr))) + "_" +
                                std::to_string(int64_t(::getpid())) + std::to_string(counter++));
}

// The file's name: the ortho's own, without characters a file name cannot hold.
std::string HandoverFileName(const std::string &aName) {
  // Each '/' or NUL becomes '_': "a/b" gives "a_b.qpo", while an empty name, "." or ".." gives
  // "Noname.qpo".
  std::string name;
  for (char c : aName)
    name += (c == '/' || c == '\0') ? '_' : c;
  if (name.empty() || name == "." || name == "..")
    name = "Noname";
  return name + ".qpo";
}

} // namespace

fs::path ApplicationTempFolderOf(const fs::path &aInstanceFolder) {
  // With a trailing separator the filename is empty: "/tmp/App/Qs_1/" first becomes
  // "/tmp/App/Qs_1", and its parent "/tmp/App" is returned.
  const fs::path folder = aInstanceFolder.has_filename() ? aInstanceFolder : aInstanceFolder.parent_path();
  return folder.parent_path();
}

int32_t OpenOrthoInNewWindow(TQsOrtho &aOrtho, const fs::path &aTempDirApplication, const fs::path &aProgram) {
  TQsInstanceFolder folder;
  bool made = false;
  // A Create that fails gets a fresh name on the next attempt.
  for (int attempt = 0; attempt < 16 && !made; ++attempt)
    made = folder.Create(HandoverFolderName(aTempDirApplication));
  if (!made)
    return TQsOrthoParser::cErrCreateFile;
  const fs::path file = folder.Folder() / HandoverFileName(aOrtho.Name());
  TQsOrthoHandler handler;
  handler.SetTempPath(folder.Folder());
  handler.SetFileName(file);
  handler.SetOrtho(&aOrtho);
  handler.WriteOrtho();
  int32_t code = handler.ErrorCode();
  // The lock descriptor is listed so the started program inherits it.
  if (code == 0 && !platform::StartProgram(aProgram, {file.string()}, {folder.LockFd()}))
    code = kErrStartNewWindow;
  if (code != 0)
    folder.Remove();
  // On success the mark passes to the started program with its copy of the
  // descriptor; this program's copy closes with the folder object.
  return code;
}

int32_t OpenOrthoFileInNewWindow(const fs::path &aFile, const fs::path &aTempDirApplication, const fs::path &aProgram) {
  TQsInstanceFolder folder;
  bool made = false;
  for (int attempt = 0; attempt < 16 && !made; ++attempt)
    made = folder.Create(HandoverFolderName(aTempDirApplication));
  if (!made)
    return TQsOrthoParser::cErrCreateFile;
  const fs::path file = folder.Folder() / aFile.filename();
  if (!platform::MoveFileReplacing(aFile, file)) {
    folder.Remove();
    return TQsOrthoParser::cErrCreateFile;
  }
  if (!platform::StartProgram(aProgram, {file.string()}, {folder.LockFd()})) {
    platform::MoveFileReplacing(file, aFile);
    folder.Remove();
    return kErrStartNewWindow;
  }
  return 0;
}

int32_t CheckOrthoFile(const fs::path &aFileName) {
  TQsOrthoParser parser;
  parser.SetFileName(aFileName);
  // Each later step runs only while the code is 0, so the first failure's code is returned.
  parser.OpenOrthoFile(platform::TFileAccess::ReadOnly);
  if (parser.ErrorCode() == 0)
    parser.InitHeader();
  if (parser.ErrorCode() == 0)
    parser.ReadOrthoHeader();
  const int32_t code = parser.ErrorCode();
  parser.CloseOrthoFile();
  return code;
}

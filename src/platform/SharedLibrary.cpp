#include "platform/SharedLibrary.h"

#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {
std::mutex gDirLock;
std::filesystem::path gDir;
std::map<std::string, std::string> gLastError; // by design name, under gDirLock

void NoteLoad(const std::string &aDesignName, const std::string &aError) {
  std::lock_guard<std::mutex> lock(gDirLock);
  gLastError[aDesignName] = aError;
}
} // namespace

std::string LastLoadError(const std::string &aDesignName) {
  std::lock_guard<std::mutex> lock(gDirLock);
  const auto it = gLastError.find(aDesignName);
  return it == gLastError.end() ? std::string() : it->second;
}

std::string SharedLibraryFileName(const std::string &aDesignName) {
  std::string base = aDesignName;
  auto endsWith = [&](const char *aSuffix) {
    const std::string s(aSuffix);
    if (base.size() < s.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
      char c = base[base.size() - s.size() + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != s[i]) return false;
    }
    return true;
  };
  if (endsWith(".dll")) base.resize(base.size() - 4);
  if (!endsWith(".so") && base.find(".so.") == std::string::npos) base += ".so";
  if (base.rfind("lib", 0) != 0) base = "lib" + base;
  return base;
}

void SetLibraryDir(const std::filesystem::path &aDir) {
  std::lock_guard<std::mutex> lock(gDirLock);
  gDir = aDir;
}

std::filesystem::path ProgramDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

TSharedLibrary::~TSharedLibrary() { Unload(); }

TSharedLibrary::TSharedLibrary(TSharedLibrary &&aOther) noexcept
    : FHandle(aOther.FHandle), FError(std::move(aOther.FError)), FPath(std::move(aOther.FPath)) {
  aOther.FHandle = nullptr;
}

TSharedLibrary &TSharedLibrary::operator=(TSharedLibrary &&aOther) noexcept {
  if (this != &aOther) {
    Unload();
    FHandle = aOther.FHandle;
    FError = std::move(aOther.FError);
    FPath = std::move(aOther.FPath);
    aOther.FHandle = nullptr;
  }
  return *this;
}

bool TSharedLibrary::Load(const std::string &aDesignName) {
  Unload();
  FError.clear();
  const std::string file = SharedLibraryFileName(aDesignName);
  // Only a plain file name is looked up: a name with a folder in it would let a
  // setting or a file pick any code to run.
  if (file.find('/') != std::string::npos) {
    FError = "library name must not contain a folder: " + aDesignName;
    NoteLoad(aDesignName, FError);
    return false;
  }
  std::vector<std::filesystem::path> dirs;
  bool overridden = false;
  {
    std::lock_guard<std::mutex> lock(gDirLock);
    if (!gDir.empty()) {
      dirs.push_back(gDir);
      overridden = true;
    }
  }
  if (const char *env = std::getenv("CVX_LIBRARY_DIR"); env && *env) dirs.emplace_back(env);
  if (auto p = ProgramDir(); !p.empty()) dirs.push_back(p);
  std::error_code ec;
  bool found = false; // a file of that name exists but did not load
  for (const auto &d : dirs) {
    auto candidate = d / file;
    if (!std::filesystem::is_regular_file(candidate, ec)) continue;
    found = true;
    if (void *h = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      FHandle = h;
      FPath = candidate;
      NoteLoad(aDesignName, {});
      return true;
    }
    if (const char *e = dlerror()) FError = e;
  }
  // With a folder set for the run only folders are looked in: a bare name
  // would also match a library of that name already loaded from elsewhere.
  if (!overridden) {
    if (void *h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      FHandle = h;
      FPath = file;
      NoteLoad(aDesignName, {});
      return true;
    }
    const char *e = dlerror();
    // The loader's text says no more than "No such file" when the name is
    // nowhere: say where it was looked for instead.
    if (e && (found || std::string(e).find("No such file") == std::string::npos)) FError = e;
  }
  if (!found && FError.empty()) {
    std::string where;
    for (size_t i = 0; i < dirs.size(); ++i)
      where += (i == 0 ? "" : ", ") + dirs[i].string();
    FError = file + " was not found in " + (where.empty() ? std::string("no folder") : where) +
             (overridden ? "" : " nor on the system's library path");
  }
  if (FError.empty()) FError = "cannot load " + file;
  NoteLoad(aDesignName, FError);
  return false;
}

void TSharedLibrary::Unload() {
  if (FHandle) dlclose(FHandle);
  FHandle = nullptr;
  FPath.clear();
}

void *TSharedLibrary::Symbol(const char *aName) const {
  if (!FHandle || !aName) return nullptr;
  return dlsym(FHandle, aName);
}

} // namespace platform

#pragma once
// Outside libraries loaded by name at run time, as the photo-cloud and feature
// workers do for every operation. A design name such as "Nimbus32.dll" maps to
// the shared object "libNimbus32.so". It is looked for, in order, in the folder
// set by SetLibraryDir (tests), in $CVX_LIBRARY_DIR, beside the running
// program, then, when no folder was set, through the system's own search.
#include <filesystem>
#include <string>

namespace platform {

class TSharedLibrary {
public:
  TSharedLibrary() = default;
  ~TSharedLibrary();
  TSharedLibrary(const TSharedLibrary &) = delete;
  TSharedLibrary &operator=(const TSharedLibrary &) = delete;
  TSharedLibrary(TSharedLibrary &&aOther) noexcept;
  TSharedLibrary &operator=(TSharedLibrary &&aOther) noexcept;

  // False (and the reason in Error()) when no library of that name loads.
  bool Load(const std::string &aDesignName);
  void Unload();
  bool Loaded() const { return FHandle != nullptr; }
  // nullptr when the library exports no such name.
  void *Symbol(const char *aName) const;
  template <typename F> F Function(const char *aName) const {
    return reinterpret_cast<F>(Symbol(aName));
  }
  const std::string &Error() const { return FError; }
  const std::filesystem::path &Path() const { return FPath; }

private:
  void *FHandle = nullptr;
  std::string FError;
  std::filesystem::path FPath;
};

// "Nimbus32.dll" -> "libNimbus32.so"; a name without ".dll" only gets the
// prefix and ".so" where missing.
std::string SharedLibraryFileName(const std::string &aDesignName);
// Overrides where libraries are looked for first (empty: no override).
void SetLibraryDir(const std::filesystem::path &aDir);
// The folder of the running program, empty when it cannot be read.
std::filesystem::path ProgramDir();
// Why the last Load of aDesignName (in any thread) failed: the loader's own
// words, or where the file was looked for when it was found nowhere. Empty
// after a load that succeeded, or before any.
std::string LastLoadError(const std::string &aDesignName);

} // namespace platform

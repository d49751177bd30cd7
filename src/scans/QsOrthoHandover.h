#pragma once
// Handing an ortho to a second program: the ortho is written to a folder of
// its own in the application temporary folder, and the second program is
// started with that file as its only argument. The folder is marked in use
// like an instance folder, and the started program inherits the mark, so
// the file stays while that program runs: neither the exit of this program
// nor the start-up clean-up of any other removes it. Once the second program
// has ended, the next start-up clean-up removes the folder.
//
// Also the check of an ortho file named on the command line before the
// program opens it.
#include <cstdint>
#include <filesystem>

#include "scans/QsOrtho.h"

// The started program could not be run.
inline constexpr int32_t kErrStartNewWindow = 2011;

// The application temporary folder that holds the instance folder
// aInstanceFolder (a module settings' TempDir(), with or without its
// trailing separator).
std::filesystem::path ApplicationTempFolderOf(const std::filesystem::path &aInstanceFolder);

// Writes aOrtho into a new handover folder in aTempDirApplication and starts
// aProgram with the written file. 0 on success; the ortho file writer's code
// (2005, 2006, 2010), 2006 when no folder could be made, or
// kErrStartNewWindow; nothing is left behind after a failure.
int32_t OpenOrthoInNewWindow(TQsOrtho &aOrtho, const std::filesystem::path &aTempDirApplication,
                             const std::filesystem::path &aProgram);

// The same for an ortho file already written (aFile): it moves into a new
// handover folder of aTempDirApplication and aProgram starts with it there.
// 0 on success; 2006 when no folder could be made or the file not moved,
// kErrStartNewWindow when the program could not be run; after a failure the
// file is where it was.
int32_t OpenOrthoFileInNewWindow(const std::filesystem::path &aFile, const std::filesystem::path &aTempDirApplication,
                                 const std::filesystem::path &aProgram);

// 0 when aFileName is an ortho file whose header describes the rows the file
// holds; otherwise the reader's code (2007 not an ortho file or a header no
// ortho file can have, 2008 not opened, 2009 too short). Nothing is
// allocated for the raster.
int32_t CheckOrthoFile(const std::filesystem::path &aFileName);

#pragma once
// The project file (".qip") as text: INI sections "SCANS" (the scans' paths
// relative to the project's folder) and "MARKS" with one "MARKi" section per
// control mark. What the reader refuses, the writer must not write.
#include <cstdint>
#include <string>
#include <vector>

// What a project file holds, read whole: the scans' absolute paths in the
// file's order and the geodetic marks.
struct RQsProjectMark {
  int32_t ID = -1;
  bool UseMark = true;
  double X = 0, Y = 0, Z = 0;
};
struct RQsProjectFile {
  std::vector<std::string> Scans;
  // Each scan's path as the file holds it, in the same order.
  std::vector<std::string> Stored;
  std::vector<RQsProjectMark> Marks;
  // Whether the file has a "MARKS" section. The program always writes one,
  // so a file without it was written by hand, or cut short before it.
  bool HasMarks = false;
  // For the user once the project is open (empty when there is nothing to
  // check): the file's last line has no line end, so its value may have
  // been cut; the file has no "MARKS" section, so if it was cut short
  // there, its control marks are missing.
  std::string Note;
};

// Reads the project file aFileName whole. A file that is not one (empty,
// binary, a count that is no whole number or disagrees with what is listed,
// a mark's ID or coordinate that is no number, a mark without one of its
// coordinates) or that shows it was cut short (a section's name as its last
// line, a last line that does not parse) gives false and, in aFault, the line and what
// is wrong with it. A "SCANS" or "MARKS" section without "Count" counts
// none; a section whose name a blank or comment line follows was not cut
// right after it. A file without "MARKS" opens without marks, named in
// Note. UTF-8 with or without a byte-order mark, UTF-16 with one, and LF,
// CRLF or CR line ends are read alike; a last line without its line end is
// read as whole and named in Note.
bool QsReadProjectFile(const std::string &aFileName, RQsProjectFile &aProject, std::string &aFault);

// Whether the project file could hold aPath (an absolute scan path) as it
// is: empty when it can, else why not (a name that is not UTF-8 text would
// make the file one the reader refuses).
std::string QsProjectPathFault(const std::string &aPath);

// The folder of the project file aFileName, absolute, with a trailing "/".
std::string QsProjectFolder(const std::string &aFileName);

// A path as the project file stores it: relative to aFolder (given with a
// trailing "/"), "..\" per level up, "\" between names. A path with a "\"
// inside a name is stored as it is, with "/" between names and "./" in
// front where it does not begin with "../".
std::string QsProjectRelativePath(const std::string &aFolder, const std::string &aPath);
// The absolute path of a stored one. One that begins with "./", "../" or
// "/" is read as it stands ("\" belongs to a name); in any other, as in the
// files the Windows program wrote, "\" and "/" both separate names.
std::string QsProjectAbsolutePath(const std::string &aFolder, const std::string &aStored);
// Whether a stored path is one only Windows resolves: it begins with a drive
// letter ("C:\...", "D:/...") or with "\\" (a share, "\\server\share\...").
// Read here, it names a file in the project's folder that is rarely there;
// a save writes it back as it was read while that file is not found, so
// that the project still names the file where Windows finds it.
bool QsProjectWindowsOnlyPath(const std::string &aStored);


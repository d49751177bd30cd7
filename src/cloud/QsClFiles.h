#pragma once
// Small text-file helpers of the photo cloud's work folder.
#include <filesystem>
#include <string>
#include <vector>

// The work folder "Cloud" of instance folder aTempDir (made as "Cloud"; an
// existing "cloud" is taken as it is).
std::filesystem::path QsCloudFolder(const std::string &aTempDir);
// Writes aText under a temporary name and moves it over aPath; false when
// either step fails.
bool QsWriteTextFile(const std::string &aPath, const std::string &aText);
bool QsReadTextFile(const std::string &aPath, std::string &aText);
// Lines ended by LF or CR LF, CRs removed.
std::vector<std::string> QsSplitLines(const std::string &aText);
std::vector<std::string> QsSplitBlanks(const std::string &aLine);
std::string QsTrim(const std::string &aText);
std::string QsTrimLineEnd(const std::string &aText);
// A decimal number written with "." or ",".
bool QsParseDouble(const std::string &aText, double &aValue);

#pragma once
// The CAD program on this platform: a drawing session kept by this program
// and shown in the user's own CAD program. Each new drawing is a folder
// "DrawingN" in the session folder holding "DrawingN.dxf"; every change
// rewrites that file, and when the client lets the drawing go it is opened
// with the configured CAD command (the drawing's path as the last argument;
// no shell is involved). Without a usable CAD command there is no CAD
// program: starting one fails as it does where none is installed.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drawing/CadConnection.h"

namespace cad {

// The default command: the desktop's handler for DXF files.
constexpr const char *kDefaultCadCommand = "xdg-open";

struct TCadStandInSettings {
  // Folder of the drawing sessions (created when needed): the kernel gives
  // one in the instance folder; empty: a folder of the user's own in the
  // system temporary folder.
  std::string Folder;
  // The program and its arguments, separated by blanks; "..." quotes an
  // argument with blanks. Empty: kDefaultCadCommand.
  std::string Command;
  // Where drawings go when no CAD program can show them, so the work
  // outlives the run (a folder no clean-up touches). Empty: without a CAD
  // program there is no drawing session at all.
  std::string KeptFolder;
};

void SetCadStandInSettings(const TCadStandInSettings &aSettings);
TCadStandInSettings CadStandInSettings();
// The folder for kept drawings of this user: $CVX_DRAWINGS_DIR, else
// "Corvanexis Drawings" in the documents folder ($XDG_DOCUMENTS_DIR, else
// ~/Documents when it exists, else the home folder). Empty without a home.
std::string DefaultKeptDrawingsFolder();
// Told of every drawing file kept because no CAD program could show it.
void SetOnCadDrawingKept(std::function<void(const std::string &)> aHandler);

// Splits a command line into its words ("..." groups blanks).
std::vector<std::string> SplitCommand(const std::string &aCommand);
// Whether the command names a program that can run here (for the default
// command: and the desktop names a handler for DXF drawings).
bool CadCommandAvailable(const std::string &aCommand);
// Waits for the CAD programs started so far to end (tests; the programs a
// user's session starts are never waited for).
void WaitForCadPrograms();

// Reads the pixel size of a BMP, JPEG or TIFF file from its header. False
// when the file is missing, of another kind or unreadable.
bool ReadImagePixelSize(const std::string &aFileName, int32_t &aWidth, int32_t &aHeight);

// The stand-in server. One application runs per server; it answers every
// program identifier and offers every interface asked for.
class TCadStandInServer : public ICadServer {
public:
  std::shared_ptr<ICadApplication> GetActiveObject(const std::string &aProgID) override;
  std::shared_ptr<ICadApplication> CreateObject(const std::string &aProgID) override;
  bool NeedsStartupWait() const override { return false; }

private:
  std::shared_ptr<ICadApplication> FApplication;
};

// What a stand-in drawing holds, for tests and for the user's report.
struct TCadDrawingInfo {
  std::string FileName;
  int32_t ImportedEntities = 0;
  // Entities of imported files that the drawing cannot take (blocks,
  // images, dimensions ... of the other drawing).
  int32_t SkippedEntities = 0;
  // No CAD program shows the drawing: it stays in the kept-drawings folder,
  // so what it refers to must outlive the run beside it.
  bool Kept = false;
};
// The info of a stand-in drawing; false for a document of another server.
bool CadDrawingInfo(const ICadDocument &aDocument, TCadDrawingInfo &aInfo);

} // namespace cad

namespace cad {
// The user closes a stand-in drawing: its BeginClose event reaches the
// connected sinks. False for a document of another server.
bool CloseCadDrawing(ICadDocument &aDocument);
} // namespace cad

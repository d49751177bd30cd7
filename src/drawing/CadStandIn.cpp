/*
 * A CAD server that works without a running CAD program. It hands out one TStandInApplication,
 * which gives each new drawing its own folder and DXF file. When the client releases a drawing,
 * the application either opens it with a configured command or reports it as kept through the
 * kept-drawing handler. A TStandInDocument holds its layers, its points and images, and the entity
 * text of imported files in memory. Every change rewrites the whole file through Save, and the
 * image setters and PlaceRaster take the change back when that save fails. Import reads another
 * DXF with TGroupReader and keeps only entities that stand on their own, dropping their handles
 * and owners so that Save can number them anew. One mutex guards the settings, the kept-drawing
 * handler and the list of started programs.
 */
#include "drawing/CadStandIn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "drawing/DWTypes.h"
#include "foundation/vrxBMP.h"
#include "platform/Jpeg.h"
#include "platform/System.h"

// Handed to posix_spawnp so that started programs get this process's environment.
extern char **environ;

namespace cad {

namespace fs = std::filesystem;

namespace {

// Guards gSettings, gChildren and gOnDrawingKept. ReapChildren, Run, the settings accessors and
// the kept-drawing functions each take it for a short span only.
std::mutex gMutex;
TCadStandInSettings gSettings;
// Programs started without waiting for them (Show opens drawings this way). They are waited for
// later by ReapChildren, so that ended ones do not linger as zombies.
std::vector<pid_t> gChildren;

// Upper-cases byte by byte. It is used for case-blind comparisons of layer names, image keys,
// header variables and file extensions; for example "walls" and "WALLS" compare equal.
std::string Upper(std::string aText) {
  for (char &c : aText)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return aText;
}

// Any byte below 32 counts, tab, CR and LF included. A line break inside a name or value would
// split a DXF group pair in two, so such text is refused wherever it would reach the file.
bool HasControlChars(const std::string &aText) {
  return std::any_of(aText.begin(), aText.end(), [](char c) { return static_cast<unsigned char>(c) < 32; });
}

// The path of a program as the shell would find it; empty when none.
std::string FindProgram(const std::string &aName) {
  // An empty name finds nothing.
  if (aName.empty())
    return {};
  // A name that contains a slash is used as a path, as a shell would use it, with no PATH search.
  // It counts only when it is executable and not a folder.
  if (aName.find('/') != std::string::npos)
    return access(aName.c_str(), X_OK) == 0 && !fs::is_directory(aName) ? aName : std::string();
  // When PATH is unset, the search falls back to "/usr/bin:/bin".
  const char *path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry stands for the current folder, as the shell reads it.
    fs::path p = fs::path(dir.empty() ? "." : dir) / aName;
    if (access(p.c_str(), X_OK) == 0 && !fs::is_directory(p))
      return p.string();
  }
  return {};
}

// With aBlock false, only pids whose waitpid returns 0 (still running) stay listed. With aBlock
// true, each call blocks until that child ends, so the list ends up empty. A pid that waitpid
// refuses (-1) is dropped as well.
void ReapChildren(bool aBlock) {
  std::lock_guard lock(gMutex);
  std::vector<pid_t> left;
  for (pid_t pid : gChildren) {
    int status = 0;
    pid_t r = waitpid(pid, &status, aBlock ? 0 : WNOHANG);
    if (r == 0)
      left.push_back(pid);
  }
  gChildren = std::move(left);
}

// Runs a program with arguments (no shell); with aOutput its standard output
// is collected and the call waits for the end.
bool Run(const std::vector<std::string> &aArgs, std::string *aOutput) {
  // argv points into the strings of aArgs, which stay alive for the whole spawn. The const_cast
  // only fits posix_spawn's signature; the array is not written to.
  std::vector<char *> argv;
  for (const std::string &a : aArgs)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  // When output is collected, the child's stdout becomes the pipe's write end. Both original pipe
  // ends are closed in the child, and its stderr goes to /dev/null.
  if (aOutput) {
    if (pipe(fds) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return false;
    }
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  // posix_spawnp searches PATH for argv[0]. rc is an error number returned directly, not set in
  // errno.
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (aOutput) {
    // The parent's own write end must be closed before reading. Otherwise read would never see end
    // of file, because the pipe would still have a writer.
    close(fds[1]);
    if (rc == 0) {
      char buf[512];
      ssize_t n;
      // The child's output is read to end of file before waitpid. A child whose output fills the
      // pipe would otherwise block, and the wait would never return.
      while ((n = read(fds[0], buf, sizeof buf)) > 0)
        aOutput->append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (rc == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      // The run counts as a success only with a normal exit and status 0. A command killed by a
      // signal returns false.
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return false;
  }
  // Without aOutput the call returns as soon as the child is started. The pid is kept for
  // ReapChildren.
  if (rc != 0)
    return false;
  std::lock_guard lock(gMutex);
  gChildren.push_back(pid);
  return true;
}

// Trims spaces, tabs, CR and LF at both ends. Text made only of these gives an empty string.
std::string Trim(const std::string &aText) {
  size_t b = aText.find_first_not_of(" \t\r\n");
  if (b == std::string::npos)
    return {};
  size_t e = aText.find_last_not_of(" \t\r\n");
  return aText.substr(b, e - b + 1);
}

// ---------------------------------------------------------------- DXF groups

// The entities of one imported file, kept as text: each record is an
// entity (or a vertex or end marker of an old-style polyline) whose type and
// groups are in Text, without its handle and owner, which the drawing gives
// it when written.
struct TRawRecord {
  // Offsets into TRawImport::Text. The type offset and length are 32-bit, which is why Import
  // refuses files whose collected text grows past 0xFFFFFFF0 bytes. The body holds the kept
  // groups, already written as "code CRLF value CRLF".
  uint32_t TypeOffset = 0, TypeLength = 0;
  uint64_t BodyOffset = 0, BodyLength = 0;
  bool Child = false;  // owned by the polyline before it
};
// Shared by pointer with the document item that holds it, so Save can write it again after every
// change without copying it.
struct TRawImport {
  std::string Text;
  std::vector<TRawRecord> Records;
};

// Reads group pairs of a text DXF file one at a time.
class TGroupReader {
public:
  // The 1 MiB buffer is set before the first read, while the stream has done no input, so that
  // pubsetbuf takes effect.
  explicit TGroupReader(const std::string &aFileName) : FIn(aFileName, std::ios::binary) {
    FBuffer.resize(1 << 20);
    FIn.rdbuf()->pubsetbuf(FBuffer.data(), static_cast<std::streamsize>(FBuffer.size()));
  }
  bool Open() const { return static_cast<bool>(FIn); }
  // The next pair; false at the end or when the code line is no number.
  bool Next(int32_t &aCode, std::string &aValue) {
    // The code line is read into the member FCode, which reuses one allocation across the calls.
    if (!Line(FCode))
      return false;
    std::string_view c = FCode;
    // DXF writers pad group codes with spaces, as in "  0", so blanks and tabs on both sides are
    // dropped before the number is parsed.
    while (!c.empty() && (c.front() == ' ' || c.front() == '\t'))
      c.remove_prefix(1);
    while (!c.empty() && (c.back() == ' ' || c.back() == '\t'))
      c.remove_suffix(1);
    // The whole trimmed text must parse. Both "10a" and an empty line set Failed. A clean end of
    // file returns false with Failed still false, which lets Import tell a damaged file from a
    // short one.
    auto res = std::from_chars(c.data(), c.data() + c.size(), aCode);
    if (c.empty() || res.ec != std::errc() || res.ptr != c.data() + c.size())
      return Fail();
    // A code line with no value line after it means the file was cut short.
    if (!Line(aValue))
      return Fail();
    // Values of codes 0, 2 and 8 are trimmed, so that "SECTION " still matches and layer names
    // carry no padding. All other values are kept exactly as read.
    if (aCode == 0 || aCode == 2 || aCode == 8)
      aValue = Trim(aValue);
    return true;
  }
  bool Failed() const { return FFailed; }

private:
  bool Line(std::string &aLine) {
    if (!std::getline(FIn, aLine))
      return false;
    // The file is opened in binary mode, so the CR of CRLF line ends is removed here.
    if (!aLine.empty() && aLine.back() == '\r')
      aLine.pop_back();
    return true;
  }
  bool Fail() {
    FFailed = true;
    return false;
  }
  std::vector<char> FBuffer;
  std::ifstream FIn;
  std::string FCode;
  bool FFailed = false;
};

// Entity kinds that stand on their own and so can move into another drawing.
const std::set<std::string> &PortableEntities() {
  // Only entities of these types are copied on import. Any other type, INSERT or DIMENSION for
  // example, is counted as skipped.
  static const std::set<std::string> kinds = {"POINT", "LINE",   "LWPOLYLINE", "POLYLINE", "CIRCLE",
                                              "ARC",   "ELLIPSE", "SPLINE",    "TEXT",     "MTEXT",
                                              "SOLID", "3DFACE",  "XLINE",     "RAY"};
  return kinds;
}

// Whether a group of an imported entity stays: handles, owners, reactors,
// references to objects of the other drawing and extended data do not.
bool KeepGroup(int32_t aCode) {
  // Examples: 5 (handle), 330 (owner), 102 and 1001 (extended data) are dropped, while 8 (layer),
  // 10 (x) and 40 (size) are kept. Save writes new handles and owners for the kept groups.
  return aCode != 5 && aCode != 105 && !(aCode >= 320 && aCode <= 369) && !(aCode >= 390 && aCode <= 399) &&
         !(aCode >= 480 && aCode <= 481) && aCode < 1000 && aCode != 102;
}

// ---------------------------------------------------------------- objects

class TStandInDocument;

// FDoc lets SetActiveLayer refuse a layer of another drawing. The document owns its layers through
// FLayers.
class TStandInLayer : public ICadLayer {
public:
  TStandInLayer(TStandInDocument *aDoc, std::string aName) : FDoc(aDoc), FName(std::move(aName)) {}
  std::string Name() const override { return FName; }
  bool Lock() const override { return FLock; }
  // Like every setter of these objects, SetLock rewrites the whole drawing file at once.
  void SetLock(bool aValue) override;

  TStandInDocument *FDoc;
  std::string FName;
  bool FLock = false;
};

enum class TKind { Point, Image };

// ICadEntity is a virtual base here and in ICadRaster, so TStandInRaster, which derives from both,
// has a single ICadEntity base.
class TStandInEntity : public virtual ICadEntity {
public:
  explicit TStandInEntity(TStandInDocument *aDoc, TKind aKind) : FDoc(aDoc), FKind(aKind) {}
  void Delete() override;
  bool Visible() const override { return FVisible; }
  void SetVisible(bool aValue) override;
  void SetHighlight(bool) override {}
  void SetColor(int32_t aValue) override;

  TStandInDocument *FDoc;
  TKind FKind;
  // A deleted entity stays in FEntities. Save gives it no handle and writes nothing for it, and a
  // second Delete throws.
  bool FDeleted = false;
  bool FVisible = true;
  int32_t FColor = 256; // by layer
  // Copied from the active layer when the entity is made. It does not follow later renames or
  // changes of the active layer.
  std::string FLayer = "0";
  TCadPoint FPoint;
};

class TStandInRaster : public TStandInEntity, public ICadRaster {
public:
  explicit TStandInRaster(TStandInDocument *aDoc) : TStandInEntity(aDoc, TKind::Image) {}
  void Delete() override { TStandInEntity::Delete(); }
  bool Visible() const override { return TStandInEntity::Visible(); }
  void SetVisible(bool aValue) override { TStandInEntity::SetVisible(aValue); }
  void SetHighlight(bool aValue) override { TStandInEntity::SetHighlight(aValue); }
  void SetColor(int32_t aValue) override { TStandInEntity::SetColor(aValue); }
  // Pixel counts, returned as doubles as the interface asks.
  double Width() const override { return FPixelWidth; }
  double Height() const override { return FPixelHeight; }
  double ImageWidth() const override { return FImageWidth; }
  void SetImageWidth(double aValue) override;
  double ImageHeight() const override { return FImageHeight; }
  void SetImageHeight(double aValue) override;
  std::string Name() const override { return FName; }
  void SetName(const std::string &aValue) override;
  std::string ImageFile() const override { return FFile; }

  std::string FFile;
  // The drawing names the image by its file name alone: a kept drawing's
  // copy beside it, found wherever the drawing's folder goes.
  bool FBesideDrawing = false;
  std::string FName;
  // FPixelWidth and FPixelHeight come from the file when the image is placed. FImageWidth and
  // FImageHeight are in drawing units, and Save writes the ratio of the two as the size of one
  // pixel.
  int32_t FPixelWidth = 0;
  int32_t FPixelHeight = 0;
  double FImageWidth = 0.0;
  double FImageHeight = 0.0;
};

class TStandInApplication;

class TStandInDocument : public ICadDocument {
public:
  // The constructor writes nothing. AddDocument saves the new, empty drawing right after making
  // it.
  TStandInDocument(TStandInApplication *aApp, fs::path aFile) : FApp(aApp), FFile(std::move(aFile)) {
    FLayers.push_back(std::make_shared<TStandInLayer>(this, "0"));
    FActive = FLayers.front();
  }

  void Import(const std::string &aFileName, const TCadPoint &aInsertPoint, double aScale) override;
  bool ActiveSpaceIsModel() const override { return true; }
  std::shared_ptr<ICadRaster> AddRaster(bool aModelSpace, const std::string &aFileName,
                                        const TCadPoint &aInsertPoint, double aScale, double aRotation) override;
  std::shared_ptr<ICadRaster> AddSizedRaster(const std::string &aFileName, const TCadPoint &aInsertPoint,
                                             double aWidth, double aHeight, const std::string &aName) override;
  std::shared_ptr<ICadEntity> AddPoint(const TCadPoint &aPoint) override;
  // No point can be picked here, so any caller of GetPoint has to handle cadNotSupported.
  TCadPoint GetPoint(const std::string &) override {
    throw ECadError(cadNotSupported, "Points cannot be picked in the drawing from here");
  }
  int32_t LayerCount() const override { return static_cast<int32_t>(FLayers.size()); }
  // Indices run from 0 to LayerCount()-1; anything else throws rather than reading outside
  // FLayers.
  std::shared_ptr<ICadLayer> Layer(int32_t aIndex) const override {
    if (aIndex < 0 || aIndex >= LayerCount())
      throw ECadError(cadBadArgument, "No such layer");
    return FLayers[static_cast<size_t>(aIndex)];
  }
  std::shared_ptr<ICadLayer> AddLayer(const std::string &aName) override;
  std::shared_ptr<ICadLayer> ActiveLayer() const override { return FActive; }
  void SetActiveLayer(const std::shared_ptr<ICadLayer> &aLayer) override;
  void SendCommand(const std::string &) override {
    throw ECadError(cadNotSupported, "The drawing takes no commands");
  }
  void Activate() override {}
  // Cookies count up from 1, so 0 is never handed out. Sinks are held as plain pointers, so a sink
  // must be unadvised before it is destroyed.
  uint32_t Advise(const std::string &, ICadDocumentEventSink *aSink) override {
    FSinks[++FCookie] = aSink;
    return FCookie;
  }
  void Unadvise(uint32_t aCookie) override { FSinks.erase(aCookie); }
  void Release() override;

  // Rewrites the drawing file; throws ECadError on failure.
  void Save();
  // Saves with a change made; a save that fails takes the change back with
  // aUndo, so the drawing in memory stays the one on disk.
  template <class F> void SaveOrUndo(F &&aUndo) {
    // Example: SetImageWidth sets 2.0 over 1.0, and Save throws. The undo puts 1.0 back, and the
    // same exception goes on to the caller.
    try {
      Save();
    } catch (...) {
      aUndo();
      throw;
    }
  }
  // Places an image of aPixelW x aPixelH pixels aWidth x aHeight units
  // large under aName, with one save; on failure nothing of it stays.
  std::shared_ptr<ICadRaster> PlaceRaster(const std::string &aFileName, const TCadPoint &aInsertPoint,
                                          int32_t aPixelW, int32_t aPixelH, double aWidth, double aHeight,
                                          const std::string &aName);
  // A copy of aImage in the drawing's folder (the image itself when it is
  // there already); throws when it cannot be made.
  fs::path KeepBeside(const fs::path &aImage);
  std::shared_ptr<TStandInLayer> FindLayer(const std::string &aName, bool aCreate);
  // FSinks is copied before dispatching, so a sink that calls Unadvise inside its callback does
  // not break the loop. Every sink gets the same dispatch identifier.
  void BeginClose() {
    auto sinks = FSinks;
    for (auto &[cookie, sink] : sinks)
      sink->DispatchEvent(33);
  }

  TStandInApplication *FApp;
  fs::path FFile;
  std::vector<std::shared_ptr<TStandInLayer>> FLayers;
  std::shared_ptr<TStandInLayer> FActive;
  // The drawing's entities in the order they came: one the client added,
  // or all entities of one imported file.
  struct TItem {
    std::shared_ptr<TStandInEntity> Entity;
    std::shared_ptr<TRawImport> Import;
  };
  std::vector<TItem> FEntities;
  std::map<uint32_t, ICadDocumentEventSink *> FSinks;
  uint32_t FCookie = 0;
  // Running totals over all imports into this drawing, reported by CadDrawingInfo.
  int32_t FImported = 0;
  int32_t FSkipped = 0;
  // Set when Release shows the drawing and cleared by every Save that succeeds, so a drawing is
  // shown once per change.
  bool FShownSinceChange = false;
};

void NotifyDrawingKept(const fs::path &aFile);

class TStandInApplication : public ICadApplication {
public:
  TStandInApplication(fs::path aFolder, std::string aCommand, bool aCanShow)
      : FFolder(std::move(aFolder)), FCommand(std::move(aCommand)), FCanShow(aCanShow) {}
  bool SupportsInterface(const std::string &) const override { return true; }
  int32_t DocumentCount() const override { return static_cast<int32_t>(FDocuments.size()); }
  // The template argument of AddDocument is not used; every new drawing starts with the fixed
  // content that Save writes.
  std::string TemplateFolder() const override { return (FFolder / "Support").string(); }
  std::shared_ptr<ICadDocument> AddDocument(const std::string &) override {
    std::error_code ec;
    fs::path dir;
    std::string name;
    // A folder of its own for each new drawing; a name in use is skipped.
    for (int n = 1;; ++n) {
      name = "Drawing" + std::to_string(n);
      dir = FFolder / name;
      if (fs::create_directories(dir, ec) && !ec)
        break;
      if (ec || n > 100000)
        throw ECadError(cadWriteFailed, "The drawing folder cannot be made: " + dir.string());
    }
    // The DXF file takes its folder's name, for example Drawing2/Drawing2.dxf.
    auto doc = std::make_shared<TStandInDocument>(this, dir / (name + ".dxf"));
    // The first Save comes before the drawing is listed. If it throws, the drawing is not added to
    // FDocuments.
    doc->Save();
    FDocuments.push_back(doc);
    return doc;
  }
  // The drawing made last counts as the active one.
  std::shared_ptr<ICadDocument> ActiveDocument() override {
    if (FDocuments.empty())
      throw ECadError(cadBadArgument, "No drawing is open");
    return FDocuments.back();
  }
  void SetVisible(bool aValue) override { FVisible = aValue; }
  void Update() override {}

  // Opens the drawing in the CAD program.
  void Show(const fs::path &aFile) {
    // Without a usable CAD program, the drawing is only announced as kept, whatever FVisible says.
    if (!FCanShow) {
      NotifyDrawingKept(aFile);
      return;
    }
    // FVisible stays false until SetVisible(true), so a hidden application opens nothing.
    if (!FVisible)
      return;
    // The command is split into words without a shell, and the drawing's path is added as the last
    // argument.
    std::vector<std::string> args = SplitCommand(FCommand);
    if (args.empty())
      return;
    args.push_back(aFile.string());
    // Programs that have ended meanwhile are reaped first, so that gChildren does not grow with
    // each drawing shown.
    ReapChildren(false);
    Run(args, nullptr);
  }

  fs::path FFolder;
  std::string FCommand;
  bool FCanShow = true; // a CAD program opens the drawings; else they are only kept
  bool FVisible = false;
  std::vector<std::shared_ptr<TStandInDocument>> FDocuments;
};

void TStandInLayer::SetLock(bool aValue) {
  FLock = aValue;
  FDoc->Save();
}

// Deleting an entity only marks it; the rewritten file no longer holds it.
void TStandInEntity::Delete() {
  if (FDeleted)
    throw ECadError(cadBadArgument, "The object was erased");
  FDeleted = true;
  FDoc->Save();
}

void TStandInEntity::SetVisible(bool aValue) {
  FVisible = aValue;
  FDoc->Save();
}

void TStandInEntity::SetColor(int32_t aValue) {
  // Indexes from 0 to 256 are taken. 256 (by layer) is the default, and Save leaves it out of the
  // file.
  if (aValue < 0 || aValue > 256)
    throw ECadError(cadBadArgument, "No such colour");
  FColor = aValue;
  FDoc->Save();
}

void TStandInRaster::SetImageWidth(double aValue) {
  // !(aValue > 0) also rejects NaN, which compares false with everything, and isfinite rejects
  // infinity.
  if (!(aValue > 0) || !std::isfinite(aValue))
    throw ECadError(cadBadArgument, "An image needs a positive width");
  const auto old = FImageWidth;
  FImageWidth = aValue;
  // The undo lambda captures old by reference. SaveOrUndo calls it before returning, so the
  // reference is still valid then.
  FDoc->SaveOrUndo([&] { FImageWidth = old; });
}

void TStandInRaster::SetImageHeight(double aValue) {
  if (!(aValue > 0) || !std::isfinite(aValue))
    throw ECadError(cadBadArgument, "An image needs a positive height");
  const auto old = FImageHeight;
  FImageHeight = aValue;
  FDoc->SaveOrUndo([&] { FImageHeight = old; });
}

void TStandInRaster::SetName(const std::string &aValue) {
  // Image names become keys of the image dictionary, so empty names and names with control bytes
  // are refused.
  if (aValue.empty() || HasControlChars(aValue))
    throw ECadError(cadBadArgument, "Not a name for an image");
  const auto old = FName;
  FName = aValue;
  FDoc->SaveOrUndo([&] { FName = old; });
}

// The search is case-blind: "walls" finds a layer "WALLS". A new layer keeps the spelling it was
// given and is added after the others.
std::shared_ptr<TStandInLayer> TStandInDocument::FindLayer(const std::string &aName, bool aCreate) {
  for (auto &l : FLayers)
    if (Upper(l->FName) == Upper(aName))
      return l;
  if (!aCreate)
    return nullptr;
  FLayers.push_back(std::make_shared<TStandInLayer>(this, aName));
  return FLayers.back();
}

// Naming a layer that exists in any letter case returns that layer and adds no second one; the
// file is still rewritten.
std::shared_ptr<ICadLayer> TStandInDocument::AddLayer(const std::string &aName) {
  if (!DXFLayerNameValid(aName))
    throw ECadError(cadBadArgument, "Not a layer name: " + aName);
  auto l = FindLayer(aName, true);
  Save();
  return l;
}

void TStandInDocument::SetActiveLayer(const std::shared_ptr<ICadLayer> &aLayer) {
  // A null layer, or a layer of another implementation, makes the cast return null and is refused.
  auto l = std::dynamic_pointer_cast<TStandInLayer>(aLayer);
  if (!l || l->FDoc != this)
    throw ECadError(cadBadArgument, "The layer is not of this drawing");
  FActive = l;
  Save();
}

void TStandInDocument::Import(const std::string &aFileName, const TCadPoint &aInsertPoint, double aScale) {
  // Only placement at the origin with scale 1 is supported. The collected text is written back
  // unchanged, so it cannot be moved or scaled.
  if (aInsertPoint.X != 0.0 || aInsertPoint.Y != 0.0 || aInsertPoint.Z != 0.0 || aScale != 1.0)
    throw ECadError(cadNotSupported, "Drawings are imported at the origin with scale 1");
  TGroupReader in(aFileName);
  if (!in.Open())
    throw ECadError(cadBadFile, "The drawing cannot be read: " + aFileName);
  const auto bad = [&] { return ECadError(cadBadFile, "Not a DXF drawing: " + aFileName); };
  // Everything is read before the drawing changes, so a bad file leaves it
  // as it was.
  auto import = std::make_shared<TRawImport>();
  std::set<std::string> layers;
  int32_t code = 0, skipped = 0, entities = 0;
  std::string value;
  // A DXF file must begin with a 0 group that opens a SECTION.
  if (!in.Next(code, value) || code != 0 || value != "SECTION")
    throw bad();
  // In SectionName the next group must be a 2 group that names the section. Outside, only a new
  // SECTION or EOF may follow. InSection scans header variables, and InEntities collects the
  // entities.
  enum { Outside, SectionName, InSection, InEntities } state = SectionName;
  bool sawEntities = false, ended = false, pending = false;
  bool keep = false, inPolyline = false;
  int depth = 0;
  // Texts come in the file's code page: UTF-8 from release 2007 on, before
  // that the header's $DWGCODEPAGE. This drawing is written in UTF-8.
  std::string variable, release, charset;
  bool declared = false;
  // Pure ASCII text is left alone. Other text counts as UTF-8 when the release is AC1021 or later
  // (compared as strings, so "AC1018" is older), when the code page says UTF-8, or when no code
  // page was declared and recoding the text from UTF-8 leaves it unchanged. Any other text is
  // recoded into UTF-8 from the declared code page, or from kDXFCharset when there is none, and
  // bytes that do not convert become '?'.
  auto toUtf8 = [&](std::string &aValue) {
    if (std::all_of(aValue.begin(), aValue.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      return;
    const bool utf8 = release >= "AC1021" || charset == "UTF-8" ||
                      (!declared && DXFRecode(aValue, "UTF-8", "UTF-8", '\0') == aValue);
    // Without a code page of its own a text that is no UTF-8 is taken in
    // this program's.
    aValue = DXFRecode(aValue, "UTF-8", utf8 ? "UTF-8" : (charset.empty() ? kDXFCharset : charset.c_str()), '?');
  };
  TRawRecord record;
  // Ends the pending record: its body is whatever text was added since BodyOffset. Records of
  // dropped entities are never pushed.
  auto close = [&] {
    if (pending && keep) {
      record.BodyLength = import->Text.size() - record.BodyOffset;
      import->Records.push_back(record);
    }
    pending = false;
  };
  while (in.Next(code, value)) {
    if (state == SectionName) {
      if (code != 2)
        throw bad();
      state = value == "ENTITIES" ? InEntities : InSection;
      sawEntities = sawEntities || state == InEntities;
      continue;
    }
    // ended is true only when EOF comes outside any section. An EOF inside a section leaves it
    // false, and the file is refused below.
    if (code == 0 && value == "EOF") {
      ended = state == Outside;
      break;
    }
    if (state == Outside) {
      if (code != 0 || value != "SECTION")
        throw bad();
      state = SectionName;
      continue;
    }
    if (state == InSection) {
      if (code == 0) {
        // Variables are read in the header only, which has no 0 groups.
        variable.clear();
        if (value == "ENDSEC")
          state = Outside;
      } else if (code == 9)
        variable = Upper(Trim(value));
      else if (variable == "$ACADVER" && code == 1)
        release = Upper(Trim(value));
      else if (variable == "$DWGCODEPAGE" && code == 3) {
        // A declared code page counts even when DXFCharset maps it to an empty name; toUtf8 then
        // falls back to kDXFCharset.
        charset = DXFCharset(Trim(value));
        declared = true;
      }
      continue;
    }
    // Entities: each starts with a 0 group.
    if (code == 0) {
      // A 0 group starts the next entity, so the one before it is finished first.
      close();
      if (value == "ENDSEC") {
        state = Outside;
        continue;
      }
      depth = 0;
      // VERTEX and SEQEND are kept only inside a kept POLYLINE, and SEQEND ends it. POLYLINE,
      // VERTEX, VERTEX, SEQEND gives four records: one entity and three children.
      const bool child = value == "VERTEX" || value == "SEQEND";
      if (child) {
        keep = inPolyline;
        if (value == "SEQEND")
          inPolyline = false;
      } else {
        // An LWPOLYLINE is a single entity with no VERTEX records, so it does not open a polyline.
        keep = PortableEntities().count(value) > 0;
        inPolyline = keep && value == "POLYLINE";
      }
      if (keep) {
        // Only records that are not children add to the imported count.
        entities += !child;
        record = {};
        record.Child = child;
        record.TypeOffset = static_cast<uint32_t>(import->Text.size());
        import->Text += value;
        record.TypeLength = static_cast<uint32_t>(value.size());
        record.BodyOffset = import->Text.size();
        // Import stops with cadBadFile once the collected text passes 0xFFFFFFF0 bytes, because
        // type offsets are kept in 32 bits.
        if (import->Text.size() > 0xFFFFFFF0u)
          throw ECadError(cadBadFile, "The drawing is too large to import: " + aFileName);
        pending = true;
      } else {
        // Dropped entities are counted, stray VERTEX and SEQEND records among them.
        ++skipped;
        pending = false;
      }
      continue;
    }
    // The groups of a dropped entity are passed over.
    if (!pending)
      continue;
    if (code == 102) {
      // A 102 group opens with "{NAME" and closes with "}". Everything between them, such as
      // reactor lists, is left out, because depth stays above 0 until the brace closes.
      depth += value.starts_with("{") ? 1 : (value == "}" ? -1 : 0);
      continue;
    }
    if (depth != 0 || !KeepGroup(code) || code == 330)
      continue;
    // A control byte inside a value would break the pair layout when the value is written out, so
    // the whole file is refused.
    if (HasControlChars(value))
      throw bad();
    toUtf8(value);
    // A layer name this drawing cannot hold is cleaned, not copied.
    if (code == 8) {
      // DXFLayerName turns the name into one this drawing can hold, and the cleaned name is
      // remembered so that layer can be created.
      value = DXFLayerName(value);
      layers.insert(value);
    }
    import->Text += std::to_string(code);
    import->Text += "\r\n";
    import->Text += value;
    import->Text += "\r\n";
  }
  // A file is refused when the reader failed, when EOF was missing or fell inside a section, or
  // when the file has no ENTITIES section.
  if (in.Failed() || !ended || !sawEntities)
    throw bad();
  // The layers of the entities, cleaned as above; the layer of an entity
  // without one is "0".
  for (const std::string &l : layers)
    if (!l.empty())
      FindLayer(l, true);
  // An import that kept no entity adds no item, but its counts still add up and the drawing is
  // still saved.
  if (!import->Records.empty())
    FEntities.push_back({nullptr, import});
  FImported += entities;
  FSkipped += skipped;
  Save();
}

// fs::equivalent compares the real folders, so a link to the drawing's folder also counts as that
// folder. If the check fails with an error, it reports false and the image is copied.
fs::path TStandInDocument::KeepBeside(const fs::path &aImage) {
  const fs::path dir = FFile.parent_path();
  std::error_code ec;
  if (fs::equivalent(aImage.parent_path(), dir, ec))
    return aImage;
  // A name another image of the drawing has is not taken over.
  fs::path copy = dir / aImage.filename();
  // A name already taken in the folder gets a number: photo.jpg becomes photo_2.jpg, then
  // photo_3.jpg.
  for (int n = 2; fs::exists(copy, ec); ++n)
    copy = dir / (aImage.stem().string() + "_" + std::to_string(n) + aImage.extension().string());
  platform::TReplacingFile out;
  if (!out.Create(copy) || !fs::copy_file(aImage, out.Path(), fs::copy_options::overwrite_existing, ec) ||
      !out.Commit()) {
    // The errno of the replacing file comes first, then the copy's error code, and EIO when
    // neither is set.
    const int cause = out.Errno() ? out.Errno() : ec.value();
    throw ECadError(cadWriteFailed, "The image cannot be kept beside the drawing: " +
                                        platform::DescribeSaveFailure(cause ? cause : EIO, copy));
  }
  return copy;
}

namespace {

// The pixel size of an image the drawing is to show; throws when it
// cannot be read.
void ImagePixels(const std::string &aFileName, int32_t &aWidth, int32_t &aHeight) {
  // The file name goes into the drawing, so a name with control bytes is refused before the image
  // is read.
  if (HasControlChars(aFileName))
    throw ECadError(cadBadArgument, "Not a file name: " + aFileName);
  if (!ReadImagePixelSize(aFileName, aWidth, aHeight))
    throw ECadError(cadBadFile, "The image cannot be read: " + aFileName);
}

} // namespace

std::shared_ptr<ICadRaster> TStandInDocument::AddRaster(bool, const std::string &aFileName,
                                                        const TCadPoint &aInsertPoint, double aScale,
                                                        double aRotation) {
  // The size in drawing units is the pixel count times the scale: 640 x 480 pixels at 0.01 give
  // 6.4 x 4.8.
  if (aRotation != 0.0 || !(aScale > 0) || !std::isfinite(aScale))
    throw ECadError(cadNotSupported, "Images are placed unrotated with a positive scale");
  int32_t w = 0, h = 0;
  ImagePixels(aFileName, w, h);
  return PlaceRaster(aFileName, aInsertPoint, w, h, w * aScale, h * aScale, std::string());
}

std::shared_ptr<ICadRaster> TStandInDocument::AddSizedRaster(const std::string &aFileName,
                                                             const TCadPoint &aInsertPoint, double aWidth,
                                                             double aHeight, const std::string &aName) {
  int32_t w = 0, h = 0;
  ImagePixels(aFileName, w, h);
  // With both sizes 0 the image becomes one unit wide and keeps its shape: 640 x 480 gives 1 x
  // 0.75.
  if (aWidth == 0.0 && aHeight == 0.0) {
    aWidth = 1.0;
    aHeight = double(h) / double(w);
  }
  // A zero size paired with a nonzero one is refused, as are negative, NaN and infinite sizes.
  if (!(aWidth > 0) || !std::isfinite(aWidth) || !(aHeight > 0) || !std::isfinite(aHeight))
    throw ECadError(cadBadArgument, "An image needs a positive width and height");
  if (!aName.empty() && HasControlChars(aName))
    throw ECadError(cadBadArgument, "Not a name for an image");
  return PlaceRaster(aFileName, aInsertPoint, w, h, aWidth, aHeight, aName);
}

std::shared_ptr<ICadRaster> TStandInDocument::PlaceRaster(const std::string &aFileName,
                                                          const TCadPoint &aInsertPoint, int32_t aPixelW,
                                                          int32_t aPixelH, double aWidth, double aHeight,
                                                          const std::string &aName) {
  auto r = std::make_shared<TStandInRaster>(this);
  std::error_code ec;
  // The image is named by an absolute, normalised path. If the absolute path cannot be worked out,
  // the given text is used as it stands.
  fs::path abs = fs::absolute(aFileName, ec);
  r->FFile = ec ? aFileName : abs.lexically_normal().string();
  // A kept drawing outlives the run, and the image it was given may lie in
  // the run's temporary folder: a copy goes beside the drawing.
  fs::path copy;
  // copy is set only when KeepBeside made a new file, so an undo removes that copy and never an
  // image that already lay in the folder.
  if (!FApp->FCanShow) {
    const fs::path beside = KeepBeside(r->FFile);
    if (beside != fs::path(r->FFile))
      copy = beside;
    r->FFile = beside.string();
    r->FBesideDrawing = true;
  }
  // The image gets the given name or, failing that, the file's stem, and "image" when the stem is
  // empty.
  r->FName = aName.empty() ? fs::path(aFileName).stem().string() : aName;
  if (r->FName.empty())
    r->FName = "image";
  r->FPixelWidth = aPixelW;
  r->FPixelHeight = aPixelH;
  r->FImageWidth = aWidth;
  r->FImageHeight = aHeight;
  r->FPoint = aInsertPoint;
  // The image goes on the layer that is active at the time it is placed.
  r->FLayer = FActive->FName;
  FEntities.push_back({r, nullptr});
  // If the save fails, the undo removes the item and the copied file, so nothing of the failed
  // placement stays.
  SaveOrUndo([&] {
    FEntities.pop_back();
    if (!copy.empty())
      fs::remove(copy, ec);
  });
  return r;
}

std::shared_ptr<ICadEntity> TStandInDocument::AddPoint(const TCadPoint &aPoint) {
  // Coordinates that are NaN or infinite are refused before anything is added.
  if (!std::isfinite(aPoint.X) || !std::isfinite(aPoint.Y) || !std::isfinite(aPoint.Z))
    throw ECadError(cadBadArgument, "Not a point");
  auto p = std::make_shared<TStandInEntity>(this, TKind::Point);
  p->FPoint = aPoint;
  p->FLayer = FActive->FName;
  FEntities.push_back({p, nullptr});
  Save();
  return p;
}

void TStandInDocument::Release() {
  // A drawing that holds nothing (its only command failed) is neither
  // opened nor announced as kept.
  if (!FShownSinceChange && !FEntities.empty()) {
    // The drawing is shown once, and not again until a later Save clears the flag.
    FShownSinceChange = true;
    FApp->Show(FFile);
  }
}

// ---------------------------------------------------------------- writing

// Group pairs written to a file through a buffer; Ok() tells whether every
// write went through.
class TOut {
public:
  // The reserve leaves room past kChunk, so the pair that crosses the threshold rarely needs a
  // reallocation before Spill writes it out.
  explicit TOut(std::FILE *aFile) : FFile(aFile) { FText.reserve(kChunk + 4096); }
  void Pair(int32_t aCode, std::string_view aValue) {
    FText += std::to_string(aCode);
    FText += "\r\n";
    FText += aValue;
    FText += "\r\n";
    Spill();
  }
  void Num(int32_t aCode, double aValue) { Pair(aCode, DXFNumber(aValue)); }
  void Int(int32_t aCode, int64_t aValue) { Pair(aCode, std::to_string(aValue)); }
  void Handle(int32_t aCode, uint32_t aHandle) { Pair(aCode, DXFHandle(aHandle)); }
  void Raw(std::string_view aText) {
    FText += aText;
    Spill();
  }
  bool Finish() {
    Spill(true);
    return FOk;
  }
  // The errno of the first write that failed (0: none failed).
  int Errno() const { return FErrno; }

private:
  static constexpr size_t kChunk = 1 << 20;
  // Text is written once 1 MiB has built up, or when Finish asks for everything. After the first
  // failure nothing more is written, but the buffer is still cleared, so memory stays bounded.
  void Spill(bool aAll = false) {
    if (FText.size() < kChunk && !aAll)
      return;
    if (FOk && FFile && std::fwrite(FText.data(), 1, FText.size(), FFile) != FText.size()) {
      FOk = false;
      FErrno = errno;
    }
    // A null file, when the open failed, leaves FOk false. Save still builds all its text and then
    // reports the failure.
    FOk = FOk && FFile;
    FText.clear();
  }
  std::FILE *FFile;
  std::string FText;
  bool FOk = true;
  int FErrno = 0;
};

// Handles of the fixed part of a drawing; the rest are given out from kFirstFree.
enum : uint32_t {
  // Fixed handles for the tables, blocks and dictionaries, all below kFirstFree. Save numbers
  // layers, entities and image objects from 0x100 upward, so they never clash with these.
  hBlockRecords = 1, hLayers = 2, hStyles = 3, hLTypes = 5, hViews = 6, hUcs = 7, hVPorts = 8,
  hAppIds = 9, hDimStyles = 0xA, hRoot = 0xC, hGroups = 0xD, hImages = 0xE, hAppAcad = 0x12,
  hByBlock = 0x14, hByLayer = 0x15, hContinuous = 0x16, hStandard = 0x11, hDimStandard = 0x27,
  hVPortActive = 0x29, hPaperRecord = 0x1E, hModelRecord = 0x1F, hModelBlock = 0x20, hModelEnd = 0x21,
  hPaperBlock = 0x1A, hPaperEnd = 0x1B, kFirstFree = 0x100
};

void TableHead(TOut &o, const char *aName, uint32_t aHandle, int64_t aCount) {
  o.Pair(0, "TABLE");
  o.Pair(2, aName);
  o.Handle(5, aHandle);
  o.Handle(330, 0);
  o.Pair(100, "AcDbSymbolTable");
  o.Int(70, aCount);
}

// Symbol table records take their handle under code 5. The DIMSTYLE record passes 105 instead.
void RecordHead(TOut &o, const char *aType, uint32_t aHandle, uint32_t aOwner, const char *aClass,
                const std::string &aName, int32_t aFlags, int32_t aHandleCode = 5) {
  o.Pair(0, aType);
  o.Handle(aHandleCode, aHandle);
  o.Handle(330, aOwner);
  o.Pair(100, "AcDbSymbolTableRecord");
  o.Pair(100, aClass);
  o.Pair(2, aName);
  o.Int(70, aFlags);
}

void TStandInDocument::Save() {
  // Numbering pass. Layers come first, then each item in order: one handle per import record, and
  // one per entity left undeleted. An image takes two more, for its definition and its reactor.
  // Two layers, an import of three records and one image give 0x100–0x101, 0x102–0x104 and
  // 0x105–0x107, and $HANDSEED 0x108.
  uint32_t next = kFirstFree;
  std::vector<uint32_t> layerHandles;
  for (size_t k = 0; k < FLayers.size(); ++k)
    layerHandles.push_back(next++);
  struct TImageHandles {
    uint32_t Entity, Def, Reactor;
  };
  std::map<const TStandInEntity *, TImageHandles> images;
  std::map<const TStandInEntity *, uint32_t> handles;
  std::vector<uint32_t> importFirst;
  for (auto &item : FEntities) {
    if (item.Import) {
      importFirst.push_back(next);
      next += static_cast<uint32_t>(item.Import->Records.size());
      continue;
    }
    const auto &e = item.Entity;
    if (e->FDeleted)
      continue;
    handles[e.get()] = next++;
    if (e->FKind == TKind::Image)
      images[e.get()] = {handles[e.get()], next++, next++};
  }

  // Written beside and moved over, so the CAD program never reads half a file.
  platform::TReplacingFile out;
  // A failed open does not return early. The sections are still built against a null file, and the
  // failure is reported at the end with openCause.
  std::FILE *f = out.Create(FFile) ? std::fopen(out.Path().c_str(), "wb") : nullptr;
  const int openCause = f ? 0 : (out.Errno() ? out.Errno() : errno);
  TOut o(f);
  o.Pair(0, "SECTION");
  o.Pair(2, "HEADER");
  o.Pair(9, "$ACADVER");
  o.Pair(1, "AC1021");
  o.Pair(9, "$DWGCODEPAGE");
  o.Pair(3, "ANSI_1251");
  o.Pair(9, "$HANDSEED");
  // $HANDSEED is the first handle after all those used in the file.
  o.Handle(5, next);
  o.Pair(9, "$CLAYER");
  // $CLAYER names the active layer.
  o.Pair(8, FActive->FName);
  o.Pair(0, "ENDSEC");

  o.Pair(0, "SECTION");
  o.Pair(2, "CLASSES");
  struct {
    const char *Name, *Class;
    int32_t Flags, Entity;
  } classes[] = {{"IMAGEDEF", "AcDbRasterImageDef", 0, 0},
                 {"IMAGEDEF_REACTOR", "AcDbRasterImageDefReactor", 1, 0},
                 {"IMAGE", "AcDbRasterImage", 2175, 1}};
  for (auto &c : classes) {
    o.Pair(0, "CLASS");
    o.Pair(1, c.Name);
    o.Pair(2, c.Class);
    o.Pair(3, "ISM");
    o.Int(90, c.Flags);
    // The instance count of each class is the number of images in the drawing.
    o.Int(91, static_cast<int64_t>(images.size()));
    o.Int(280, 0);
    o.Int(281, c.Entity);
  }
  o.Pair(0, "ENDSEC");

  o.Pair(0, "SECTION");
  o.Pair(2, "TABLES");
  TableHead(o, "VPORT", hVPorts, 1);
  RecordHead(o, "VPORT", hVPortActive, hVPorts, "AcDbViewportTableRecord", "*Active", 0);
  for (auto [c, v] : {std::pair{10, 0.0}, {20, 0.0}, {11, 1.0}, {21, 1.0}, {12, 0.0}, {22, 0.0}, {40, 100.0},
                      {41, 1.5}})
    o.Num(c, v);
  o.Pair(0, "ENDTAB");
  TableHead(o, "LTYPE", hLTypes, 3);
  for (auto [h, n] : {std::pair{hByBlock, "ByBlock"}, {hByLayer, "ByLayer"}, {hContinuous, "Continuous"}}) {
    RecordHead(o, "LTYPE", h, hLTypes, "AcDbLinetypeTableRecord", n, 0);
    o.Pair(3, h == hContinuous ? "Solid line" : "");
    o.Int(72, 65);
    o.Int(73, 0);
    o.Num(40, 0.0);
  }
  o.Pair(0, "ENDTAB");
  TableHead(o, "LAYER", hLayers, static_cast<int64_t>(FLayers.size()));
  for (size_t k = 0; k < FLayers.size(); ++k) {
    // Flag 4 marks a locked layer.
    RecordHead(o, "LAYER", layerHandles[k], hLayers, "AcDbLayerTableRecord", FLayers[k]->FName,
               FLayers[k]->FLock ? 4 : 0);
    o.Int(62, 7);
    o.Pair(6, "Continuous");
    o.Int(370, -3);
  }
  o.Pair(0, "ENDTAB");
  TableHead(o, "STYLE", hStyles, 1);
  RecordHead(o, "STYLE", hStandard, hStyles, "AcDbTextStyleTableRecord", "Standard", 0);
  o.Num(40, 0.0);
  o.Num(41, 1.0);
  o.Num(50, 0.0);
  o.Int(71, 0);
  o.Num(42, 2.5);
  o.Pair(3, "txt");
  o.Pair(4, "");
  o.Pair(0, "ENDTAB");
  TableHead(o, "VIEW", hViews, 0);
  o.Pair(0, "ENDTAB");
  TableHead(o, "UCS", hUcs, 0);
  o.Pair(0, "ENDTAB");
  TableHead(o, "APPID", hAppIds, 1);
  RecordHead(o, "APPID", hAppAcad, hAppIds, "AcDbRegAppTableRecord", "ACAD", 0);
  o.Pair(0, "ENDTAB");
  TableHead(o, "DIMSTYLE", hDimStyles, 1);
  o.Pair(100, "AcDbDimStyleTable");
  RecordHead(o, "DIMSTYLE", hDimStandard, hDimStyles, "AcDbDimStyleTableRecord", "Standard", 0, 105);
  o.Pair(0, "ENDTAB");
  TableHead(o, "BLOCK_RECORD", hBlockRecords, 2);
  RecordHead(o, "BLOCK_RECORD", hModelRecord, hBlockRecords, "AcDbBlockTableRecord", "*Model_Space", 0);
  RecordHead(o, "BLOCK_RECORD", hPaperRecord, hBlockRecords, "AcDbBlockTableRecord", "*Paper_Space", 0);
  o.Pair(0, "ENDTAB");
  o.Pair(0, "ENDSEC");

  o.Pair(0, "SECTION");
  o.Pair(2, "BLOCKS");
  // Model space and paper space each get a BLOCK and ENDBLK pair; the paper-space pair also
  // carries 67 = 1.
  for (auto [b, e, r, n] : {std::tuple{hModelBlock, hModelEnd, hModelRecord, "*Model_Space"},
                            {hPaperBlock, hPaperEnd, hPaperRecord, "*Paper_Space"}}) {
    o.Pair(0, "BLOCK");
    o.Handle(5, b);
    o.Handle(330, r);
    o.Pair(100, "AcDbEntity");
    if (r == hPaperRecord)
      o.Int(67, 1);
    o.Pair(8, "0");
    o.Pair(100, "AcDbBlockBegin");
    o.Pair(2, n);
    o.Int(70, 0);
    for (int c : {10, 20, 30})
      o.Num(c, 0.0);
    o.Pair(3, n);
    o.Pair(1, "");
    o.Pair(0, "ENDBLK");
    o.Handle(5, e);
    o.Handle(330, r);
    o.Pair(100, "AcDbEntity");
    if (r == hPaperRecord)
      o.Int(67, 1);
    o.Pair(8, "0");
    o.Pair(100, "AcDbBlockEnd");
  }
  o.Pair(0, "ENDSEC");

  o.Pair(0, "SECTION");
  o.Pair(2, "ENTITIES");
  size_t importIndex = 0;
  // The entities are written in the same order as the numbering pass, so importIndex and handles
  // give back the same handles. Deleted entities are skipped in both passes.
  for (auto &item : FEntities) {
    if (item.Import) {
      const TRawImport &raw = *item.Import;
      uint32_t h = importFirst[importIndex++];
      uint32_t owner = hModelRecord, parent = 0;
      for (const TRawRecord &rec : raw.Records) {
        const std::string_view text(raw.Text);
        o.Pair(0, text.substr(rec.TypeOffset, rec.TypeLength));
        o.Handle(5, h);
        // Top-level records are owned by the model-space block record. A VERTEX or SEQEND is owned
        // by the last top-level record before it in the same import, which is its POLYLINE.
        o.Handle(330, rec.Child && parent ? parent : owner);
        if (!rec.Child)
          parent = h;
        // The body is written byte for byte as it was collected on import.
        o.Raw(text.substr(rec.BodyOffset, rec.BodyLength));
        ++h;
      }
      continue;
    }
    const auto &e = item.Entity;
    if (e->FDeleted)
      continue;
    const uint32_t h = handles[e.get()];
    o.Pair(0, e->FKind == TKind::Point ? "POINT" : "IMAGE");
    o.Handle(5, h);
    o.Handle(330, hModelRecord);
    o.Pair(100, "AcDbEntity");
    o.Pair(8, e->FLayer);
    // Invisible entities get 60 = 1, and a colour other than by layer is written as 62.
    if (!e->FVisible)
      o.Int(60, 1);
    if (e->FColor != 256)
      o.Int(62, e->FColor);
    if (e->FKind == TKind::Point) {
      o.Pair(100, "AcDbPoint");
      o.Num(10, e->FPoint.X);
      o.Num(20, e->FPoint.Y);
      o.Num(30, e->FPoint.Z);
      continue;
    }
    auto *r = static_cast<const TStandInRaster *>(e.get());
    const TImageHandles &ih = images[e.get()];
    o.Pair(100, "AcDbRasterImage");
    o.Int(90, 0);
    o.Num(10, r->FPoint.X);
    o.Num(20, r->FPoint.Y);
    o.Num(30, r->FPoint.Z);
    // The U and V vectors hold the size of one pixel in drawing units, along the axes: 1 unit over
    // 640 pixels gives 0.0015625.
    o.Num(11, r->FImageWidth / r->FPixelWidth);
    o.Num(21, 0.0);
    o.Num(31, 0.0);
    o.Num(12, 0.0);
    o.Num(22, r->FImageHeight / r->FPixelHeight);
    o.Num(32, 0.0);
    o.Num(13, r->FPixelWidth);
    o.Num(23, r->FPixelHeight);
    // The image points to its definition through 340 and to its reactor through 360.
    o.Handle(340, ih.Def);
    o.Int(70, 7);
    o.Int(280, 0);
    o.Int(281, 50);
    o.Int(282, 50);
    o.Int(283, 0);
    o.Handle(360, ih.Reactor);
    o.Int(71, 1);
    o.Int(91, 2);
    // The clip boundary has two corners, from (-0.5, -0.5) to (pixels - 0.5), so it spans the
    // whole image.
    o.Num(14, -0.5);
    o.Num(24, -0.5);
    o.Num(14, r->FPixelWidth - 0.5);
    o.Num(24, r->FPixelHeight - 0.5);
  }
  o.Pair(0, "ENDSEC");

  o.Pair(0, "SECTION");
  o.Pair(2, "OBJECTS");
  // The root dictionary lists the group dictionary and the image dictionary. The image
  // dictionary's entries follow below.
  o.Pair(0, "DICTIONARY");
  o.Handle(5, hRoot);
  o.Handle(330, 0);
  o.Pair(100, "AcDbDictionary");
  o.Int(281, 1);
  o.Pair(3, "ACAD_GROUP");
  o.Handle(350, hGroups);
  o.Pair(3, "ACAD_IMAGE_DICT");
  o.Handle(350, hImages);
  o.Pair(0, "DICTIONARY");
  o.Handle(5, hGroups);
  o.Handle(330, hRoot);
  o.Pair(100, "AcDbDictionary");
  o.Int(281, 1);
  o.Pair(0, "DICTIONARY");
  o.Handle(5, hImages);
  o.Handle(330, hRoot);
  o.Pair(100, "AcDbDictionary");
  o.Int(281, 1);
  // Image names are keys of the image dictionary and so unique.
  std::set<std::string> names;
  std::map<const TStandInEntity *, std::string> keys;
  for (auto &[e, ih] : images) {
    auto *r = static_cast<const TStandInRaster *>(e);
    std::string key = r->FName;
    // Keys are compared case-blind. With two images named "Site" and "site", one keeps its name
    // and the other gets "_2" added, and any further clash gets "_3" added to the original name.
    for (int n = 2; !names.insert(Upper(key)).second; ++n)
      key = r->FName + "_" + std::to_string(n);
    keys[e] = key;
  }
  // The dictionary entries follow the order of FEntities; each entry points to the image's
  // definition.
  for (auto &item : FEntities)
    if (item.Entity && images.count(item.Entity.get())) {
      o.Pair(3, keys[item.Entity.get()]);
      o.Handle(350, images[item.Entity.get()].Def);
    }
  for (auto &item : FEntities) {
    if (!item.Entity || !images.count(item.Entity.get()))
      continue;
    auto *r = static_cast<const TStandInRaster *>(item.Entity.get());
    const TImageHandles &ih = images[item.Entity.get()];
    o.Pair(0, "IMAGEDEF");
    o.Handle(5, ih.Def);
    o.Pair(102, "{ACAD_REACTORS");
    o.Handle(330, hImages);
    o.Handle(330, ih.Reactor);
    o.Pair(102, "}");
    o.Handle(330, hImages);
    o.Pair(100, "AcDbRasterImageDef");
    o.Int(90, 0);
    // An image kept beside the drawing is named by its file name alone, so the drawing still finds
    // it after its folder moves. Any other image keeps its absolute path.
    o.Pair(1, r->FBesideDrawing ? fs::path(r->FFile).filename().string() : r->FFile);
    o.Num(10, r->FPixelWidth);
    o.Num(20, r->FPixelHeight);
    o.Num(11, 1.0);
    o.Num(21, 1.0);
    o.Int(280, 1);
    o.Int(281, 0);
    // Each reactor is owned by its image entity and points back to it.
    o.Pair(0, "IMAGEDEF_REACTOR");
    o.Handle(5, ih.Reactor);
    o.Handle(330, ih.Entity);
    o.Pair(100, "AcDbRasterImageDefReactor");
    o.Int(90, 2);
    o.Handle(330, ih.Entity);
  }
  o.Pair(0, "ENDSEC");
  o.Pair(0, "EOF");

  // The cause is the open failure or the first write's errno. A failed fclose counts only when
  // every write went through. The file is committed, and so moved over FFile, only when every step
  // before it worked.
  bool ok = o.Finish();
  int cause = f ? o.Errno() : openCause;
  if (f && std::fclose(f) != 0 && ok) {
    ok = false;
    cause = errno;
  }
  if (ok && !out.Commit()) {
    ok = false;
    cause = out.Errno();
  }
  if (!ok)
    throw ECadError(cadWriteFailed, "The drawing cannot be saved: " + platform::DescribeSaveFailure(cause ? cause : EIO, FFile));
  // Cleared so that the next Release shows the changed drawing.
  FShownSinceChange = false;
}

std::shared_ptr<ICadServer> &InstalledServer() {
  // Stays null until CadServer creates the default server or SetCadServer installs one.
  static std::shared_ptr<ICadServer> server;
  return server;
}

} // namespace

namespace {

std::function<void(const std::string &)> gOnDrawingKept;

// The handler is copied under the lock and called outside it. It may therefore call
// SetOnCadDrawingKept without deadlocking on the mutex, which is not recursive.
void NotifyDrawingKept(const fs::path &aFile) {
  std::function<void(const std::string &)> handler;
  {
    std::lock_guard lock(gMutex);
    handler = gOnDrawingKept;
  }
  if (handler)
    handler(aFile.string());
}

} // namespace

void SetOnCadDrawingKept(std::function<void(const std::string &)> aHandler) {
  std::lock_guard lock(gMutex);
  gOnDrawingKept = std::move(aHandler);
}

std::string DefaultKeptDrawingsFolder() {
  // CVX_DRAWINGS_DIR is returned as it is. Otherwise a fixed subfolder is placed in
  // XDG_DOCUMENTS_DIR, else in HOME/Documents when that exists, else in HOME. With none of these
  // set, the result is empty.
  if (const char *own = std::getenv("CVX_DRAWINGS_DIR"); own && *own)
    return own;
  fs::path documents;
  if (const char *xdg = std::getenv("XDG_DOCUMENTS_DIR"); xdg && *xdg) {
    documents = xdg;
  } else if (const char *home = std::getenv("HOME"); home && *home) {
    std::error_code ec;
    documents = fs::is_directory(fs::path(home) / "Documents", ec) ? fs::path(home) / "Documents" : fs::path(home);
  }
  return documents.empty() ? std::string() : (documents / "Corvanexis Drawings").string();
}

void SetCadStandInSettings(const TCadStandInSettings &aSettings) {
  std::lock_guard lock(gMutex);
  // Settings are copied in under the lock. CreateObject reads its own copy, so later changes
  // affect only an application created afterwards.
  gSettings = aSettings;
}

TCadStandInSettings CadStandInSettings() {
  std::lock_guard lock(gMutex);
  return gSettings;
}

// Quotes switch quoting on and off and are dropped, and there are no escapes. `"/opt/my cad/cad"
// -x ""` gives "/opt/my cad/cad", "-x" and an empty word; ab"c d"e gives one word, "abc de". An
// unclosed quote runs to the end.
std::vector<std::string> SplitCommand(const std::string &aCommand) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (char c : aCommand) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any)
        words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any)
    words.push_back(word);
  return words;
}

bool CadCommandAvailable(const std::string &aCommand) {
  // An empty command stands for the default one. The first word must name a program that can be
  // found.
  std::vector<std::string> words = SplitCommand(aCommand.empty() ? kDefaultCadCommand : aCommand);
  if (words.empty() || FindProgram(words[0]).empty())
    return false;
  // The default command on its own works only if xdg-mime names a default program for one of three
  // DXF MIME types. Any other command is taken once its program is found.
  if (words.size() == 1 && words[0] == kDefaultCadCommand) {
    // The desktop opens DXF drawings only when it names a program for them.
    if (FindProgram("xdg-mime").empty())
      return false;
    for (const char *type : {"image/vnd.dxf", "image/x-dxf", "application/dxf"}) {
      std::string out;
      if (Run({"xdg-mime", "query", "default", type}, &out) && !Trim(out).empty())
        return true;
    }
    return false;
  }
  return true;
}

// Blocks until every program started by Show has ended.
void WaitForCadPrograms() { ReapChildren(true); }

bool ReadImagePixelSize(const std::string &aFileName, int32_t &aWidth, int32_t &aHeight) {
  std::error_code ec;
  if (!fs::is_regular_file(aFileName, ec))
    return false;
  // The format goes by the extension in any letter case. Other extensions leave the size at 0, and
  // the call returns false.
  const std::string ext = Upper(fs::path(aFileName).extension().string());
  int32_t w = 0, h = 0;
  if (ext == ".BMP") {
    TBMPMem bmp;
    bmp.OpenBMPHeader(aFileName);
    if (bmp.ErrorCode() != 0)
      return false;
    w = bmp.Width();
    h = bmp.Height();
  } else if (ext == ".JPG" || ext == ".JPEG") {
    // The header callback records the size and returns false, and the buffer callback hands out no
    // memory.
    platform::DecodeJpeg(
        aFileName,
        [&](int32_t aW, int32_t aH, platform::TJpegPixels) {
          w = aW;
          h = aH;
          return false;
        },
        [](int32_t) -> uint8_t * { return nullptr; });
  } else if (ext == ".TIF" || ext == ".TIFF") {
    // libtiff's error and warning handlers are silenced while the file is probed and restored
    // afterwards.
    TIFFErrorHandler old = TIFFSetErrorHandler(nullptr);
    TIFFErrorHandler oldWarn = TIFFSetWarningHandler(nullptr);
    if (TIFF *t = TIFFOpen(aFileName.c_str(), "r")) {
      uint32_t tw = 0, th = 0;
      if (TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &tw) == 1 && TIFFGetField(t, TIFFTAG_IMAGELENGTH, &th) == 1 &&
          tw <= 0x7FFFFFFF && th <= 0x7FFFFFFF) {
        w = static_cast<int32_t>(tw);
        h = static_cast<int32_t>(th);
      }
      TIFFClose(t);
    }
    TIFFSetErrorHandler(old);
    TIFFSetWarningHandler(oldWarn);
  }
  // A zero size means failure. aWidth and aHeight are changed only on success.
  if (w <= 0 || h <= 0)
    return false;
  aWidth = w;
  aHeight = h;
  return true;
}

// Returns null until CreateObject has made the application.
std::shared_ptr<ICadApplication> TCadStandInServer::GetActiveObject(const std::string &) { return FApplication; }

std::shared_ptr<ICadApplication> TCadStandInServer::CreateObject(const std::string &) {
  // One application per server: later calls return the same one, whatever the settings say by
  // then.
  if (FApplication)
    return FApplication;
  TCadStandInSettings s = CadStandInSettings();
  const std::string command = s.Command.empty() ? kDefaultCadCommand : s.Command;
  const bool canShow = CadCommandAvailable(command);
  // With no program to show drawings and no folder to keep them in, there is no server at all.
  if (!canShow && s.KeptFolder.empty())
    throw ECadError(cadNoServer, "No CAD program: " + command);
  // Without a configured folder the drawings go to a folder of this user's
  // own, never to one that other users of the machine can reach. Drawings no
  // CAD program can show go where they outlive the run.
  fs::path folder = !canShow         ? fs::path(s.KeptFolder)
                    : s.Folder.empty() ? platform::PrivateUserTempDir(platform::TempPath(), "CorvanexisCAD")
                                       : fs::path(s.Folder);
  // The folder may be empty, for example when the temporary folder cannot be made, so it is
  // checked and created here and must turn out to be a folder.
  if (folder.empty())
    throw ECadError(cadNoServer, "No folder for drawings");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!fs::is_directory(folder, ec))
    throw ECadError(cadNoServer, "No folder for drawings: " + folder.string());
  FApplication = std::make_shared<TStandInApplication>(folder, command, canShow);
  return FApplication;
}

bool CadDrawingInfo(const ICadDocument &aDocument, TCadDrawingInfo &aInfo) {
  // Drawings of any other implementation give false and leave aInfo untouched.
  auto *d = dynamic_cast<const TStandInDocument *>(&aDocument);
  if (!d)
    return false;
  aInfo.FileName = d->FFile.string();
  aInfo.ImportedEntities = d->FImported;
  aInfo.SkippedEntities = d->FSkipped;
  aInfo.Kept = !d->FApp->FCanShow;
  return true;
}

bool CloseCadDrawing(ICadDocument &aDocument) {
  // The sinks only hear of the close; the drawing stays listed in the application's FDocuments.
  auto *d = dynamic_cast<TStandInDocument *>(&aDocument);
  if (!d)
    return false;
  d->BeginClose();
  return true;
}

ICadServer &CadServer() {
  auto &s = InstalledServer();
  // The default server is made on first use, and again after SetCadServer(nullptr).
  if (!s)
    s = std::make_shared<TCadStandInServer>();
  return *s;
}

void SetCadServer(std::shared_ptr<ICadServer> aServer) { InstalledServer() = std::move(aServer); }

} // namespace cad

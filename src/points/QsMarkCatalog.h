#pragma once
// The marks (survey targets) of one scan, or of the geodetic catalogue, with
// the scan's registration block and the transform registration stores here.
// Saved beside the scan as a ".qpm" text file: one line per mark,
// "ID<tab>X<tab>Y<tab>Z", coordinates with six decimals in the scan's own
// coordinates.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/vrx3DTypes.h"
#include "foundation/vrxSystem.h"

class TScanPointsCatalog;

struct RQsMark3D {
  double X = 0.0;
  double Y = 0.0;
  double Z = 0.0;
  int32_t ID = 0;     // -1: not numbered
  int32_t Weight = 0; // 1 for every mark made here
  bool UseMark = false; // False keeps the mark out of registration
  // The mark's identity in its catalog, kept through re-fits, moves and
  // renumbering (and by copies of the record): what the catalog knows of the
  // mark's IDs (the one its file holds, the user's own, a registration's) is
  // kept under it. 0 until a catalog takes the mark and gives it one.
  uint64_t Key = 0;
};
using PQsMark3D = RQsMark3D *;

// Fired with the catalog's CatalogID.
using TQsMarkCatalogEvent = std::function<void(double CatalogID)>;

inline constexpr int32_t kErrMarkCatalogRead = 30151;
inline constexpr int32_t kErrMarkCatalogWrite = 30152;
// The mark file's folder takes no new file, so the write would go into the
// file itself, which a crash during it leaves half old, half new: nothing
// was written, and the user decides first (SetSaveInPlaceAllowed).
inline constexpr int32_t kErrMarkAskSaveInPlace = 30157;

class TQsMarkCatalog {
public:
  // CatalogID is the creation time; BlockID -1; empty.
  TQsMarkCatalog();
  ~TQsMarkCatalog();
  TQsMarkCatalog(const TQsMarkCatalog &) = delete;
  TQsMarkCatalog &operator=(const TQsMarkCatalog &) = delete;

  // BlockID -1, no marks, no active mark, not modified (each with its events).
  void Clear();
  // Appends the record and makes it active.
  void AddMark(const RQsMark3D &aMark);
  // Appends an unnumbered, used mark of weight 1 at aMark.
  void AddMark(const RPoint3DDbl &aMark);
  void AppendMarks(const TQsMarkCatalog &aMarkCatalog);
  // An index out of range is ignored.
  void DeleteMark(int32_t aNumber);
  // Of marks at exactly the same position the first stays.
  void DeleteDoubles();
  // Two marks closer than 0.05.
  bool DoublesPresens() const;
  void ClearID();
  void ClearUseMark();
  void ClearTransformMatrix();
  void ImportTransformMatrix(const TTransformMatrix &aMatrix);
  // Rows 0 to 2 of the 4 x 4 matrix (16 doubles, row by row) applied to every mark.
  void TransformMarks(const double *aMatrix);

  int32_t GetLastID() const;
  int32_t LastID() const { return GetLastID(); }
  // An index out of range throws std::out_of_range.
  PQsMark3D GetMark(int32_t aNumber);
  PQsMark3D Mark(int32_t aNumber) { return GetMark(aNumber); }
  PQsMark3D GetMarkPos(int32_t aNumber) { return GetMark(aNumber); }
  PQsMark3D MarkPos(int32_t aNumber) { return GetMark(aNumber); }
  // Index of the first mark with that ID, -1 when none.
  int32_t GetMarkNumber(int32_t aID) const;
  int32_t MarkNumber(int32_t aID) const { return GetMarkNumber(aID); }
  // A copy, moved by the scan's transform when the scan uses one.
  RQsMark3D GetMarkTransform(int32_t aNumber) const;
  RQsMark3D MarkTransform(int32_t aNumber) const { return GetMarkTransform(aNumber); }

  // A position in the frame the grid shows the marks in (moved by the
  // scan's transform when the scan uses one) taken back into the scan's own
  // coordinates, where the catalog keeps its marks. False, with aShown
  // unchanged, when the transform has no inverse.
  bool OwnPosition(const RPoint3DDbl &aShown, RPoint3DDbl &aOwn) const;

  // The marks are about to be replaced as a whole (an import, a read, all
  // deleted): a catalog in a block fires OnLeavingBlock while they are still
  // here, so that whoever keeps the block can take out what they gave its
  // targets; then it is in no block.
  void LeaveBlock();
  // Reads FileName; a missing file gives an empty catalog without error.
  // A catalog in a block leaves it first (LeaveBlock).
  void ReadFromFile();
  // Takes the marks of aSource (an import, read into a catalog of its own)
  // in place of the catalog's, as ReadFromFile takes its file's, but keeps
  // FileName and what that file was known to hold: the marks are unsaved
  // until written there, and the imported file is never written by this
  // catalog. A catalog in a block leaves it first (LeaveBlock).
  void ImportMarks(const TQsMarkCatalog &aSource);
  void WriteToFile();
  // Whether the marks of FileName differ from the catalog's as the file
  // would hold them (IDs, coordinates to six decimals): line ends, padding
  // or blank lines alone are no difference. A missing file holds no marks;
  // a file that cannot be read whole differs.
  bool DiffersFromFile() const;
  // The marks FileName holds: its lines with text, read or not (0 for a
  // missing file).
  int32_t FileMarkCount() const;
  // The marks have a place on disk: a file of their own, or beside their
  // scan's. A clipboard scan gives them none until its save names one.
  bool HasFile() const;
  // What SaveChecked did.
  enum class TSaveResult : int32_t { srUnchanged, srWritten, srKept, srFailed };
  // The one way a scan's marks reach its file. A catalog not modified, or
  // whose marks equal the file's, is not written. A file that changed on
  // disk since the catalog read or wrote it (or, never read, holds
  // anything) is replaced only when aReplaceChanged (none: never) agrees,
  // for it holds marks the catalog does not; else one read only up to a
  // damaged line is written only when aWritePartly (none: never) agrees. A
  // failed write leaves ErrorCode and the file as it was. Marks with no
  // place (HasFile) are kept, never written. Written and
  // unchanged catalogs are no longer modified.
  // With aKeepFileIDs the marks are written with the IDs their file holds
  // (or the user gave them) where a registration only renumbered them
  // (MarksWithFileIDs); the catalog keeps the registration's IDs, which
  // then stay unsaved. Catalogs that differ from the file only by those IDs
  // are not written then (srUnchanged).
  // A file whose folder takes no new file is written in place only when
  // aWriteInPlace agrees (then for as long as the catalog keeps its file
  // name); a No keeps the marks (srKept); without aWriteInPlace the write
  // fails, with the reason in WriteFault.
  TSaveResult SaveChecked(const std::function<bool()> &aWritePartly = {},
                          const std::function<bool()> &aReplaceChanged = {}, bool aKeepFileIDs = false,
                          const std::function<bool()> &aWriteInPlace = {});
  // Whether a write may go into the file itself where its folder takes no
  // new file (WriteToFile stops with kErrMarkAskSaveInPlace otherwise).
  bool SaveInPlaceAllowed() const { return FSaveInPlaceAllowed; }
  void SetSaveInPlaceAllowed(bool aValue) { FSaveInPlaceAllowed = aValue; }
  // The last SaveChecked kept the marks because the user would not have the
  // file written in place.
  bool InPlaceDeclined() const { return FInPlaceDeclined; }
  // The file holds something and is not as the catalog last read or wrote
  // it (a catalog that has done neither: holds something at all).
  bool FileChangedOnDisk() const;
  // The catalog has read or written its file (under its present name).
  bool FileRead() const { return FFileState.Known; }
  // The last ReadFromFile stopped before the end of its file: the file holds
  // marks the catalog does not, and writing it would lose them. Cleared by a
  // whole read and by a write.
  bool ReadPartly() const { return FReadPartly; }
  // Text, or a DXF drawing when the extension is ".dxf" in any case. A
  // registered scan's marks go out in the registered frame, except to a mark
  // file's name (IsMarkFileName), which holds the scan's own coordinates.
  void ExportToFile(const std::string &aFileName);
  // A ".qpm" name, in any case: a mark file, which holds its scan's own
  // coordinates wherever a registration put the scan. An import reads it so
  // and an export writes it so, and the two agree.
  static bool IsMarkFileName(const std::string &aFileName);

  int32_t Count() const { return static_cast<int32_t>(FMarkCatalog.size()); }
  void SetCount(int32_t aValue);
  PQsMark3D ActiveMark();
  int32_t ActiveNumber() const { return FActiveNumber; }
  void SetActiveNumber(int32_t aValue);
  double BlockID() const { return FBlockID; }
  void SetBlockID(double aValue);
  int32_t SequenceNum() const { return FSequenceNum; }
  void SetSequenceNum(int32_t aValue) { FSequenceNum = aValue; }
  // Unsaved work: the marks (their order, IDs and positions) are not those
  // the file held when the catalog last read or wrote it, or the catalog was
  // marked modified since. Use flags and weights are not stored, so they
  // make no difference.
  bool Modified() const;
  // False takes back only the mark: marks that differ from the file's stay
  // modified.
  void SetModified(bool aValue) { FModified = aValue; }
  // A registration has numbered the marks as they are now: its renumbering
  // is told apart from the user's own edits (Changes). After
  // NoteIDsBeforeRegistration only the IDs the command changed (and those a
  // registration gave before) count as the registration's; without it,
  // every mark's. Each mark is known by its Key, so a mark the command moved
  // (a search's re-fit) is still the one it numbered. Fires a change when
  // the registration's IDs differ from those noted before.
  void NoteRegistrationIDs();
  // How the marks differ from those their file held when last read or
  // written (under the present name or the one before it). IDsReplaced: some
  // mark carries the ID a registration gave it instead of its own. Edited:
  // anything else (a mark added, removed, moved as the file would show it,
  // renumbered otherwise, the order changed).
  struct RChanges {
    bool IDsReplaced = false;
    bool Edited = false;
  };
  RChanges Changes() const { return CompareWithFile(false); }
  // Before a registration numbers the marks: the IDs they carry now are the
  // user's (a file's, a typed one), noted so that they can be given back.
  // IDs a registration gave them before are not the user's and are not noted.
  void NoteIDsBeforeRegistration();
  // The marks as they are, each that a registration renumbered carrying its
  // own ID again: the one it had before the registration, which is the ID
  // its file holds unless the user typed another. Other marks keep their IDs.
  std::vector<RQsMark3D> MarksWithFileIDs() const;
  // How many marks carry a registration's ID in place of their own.
  int32_t ReplacedIDCount() const;
  // Mark aNumber, just placed, carries the number a registration gave a
  // mark deleted since in place of its own (the grid shows the
  // registration's numbers): it is that mark placed again, and takes the ID
  // the deleted one had as its own, written where the file keeps its IDs.
  // Nothing changes while another mark carries that number. The ID taken;
  // -1 when none.
  int32_t PlaceAgain(int32_t aNumber);
  // The marks take the IDs MarksWithFileIDs gives them, dropping the
  // registration's numbering; how many changed.
  int32_t TakeFileIDs();
  // The marks are the file's, only a registration numbered them otherwise:
  // not writing them keeps the file's IDs and loses no edit.
  bool OnlyIDsReplaced() const {
    const RChanges c = CompareWithFile(true);
    return c.IDsReplaced && !c.Edited;
  }
  // The marks now are those their store holds: for a catalog kept in another
  // file than its own (the geodetic catalogue in the project), once that
  // file is read or written. Its own file's state is left as it was.
  void HoldMarksAsSaved();
  double CatalogID() const { return FCatalogID; }
  int32_t ErrorCode() const { return FErrorCode; }
  // Why the last failed write of the file could not be made, for the user
  // (a folder that takes no new file); empty when its code says all.
  const std::string &WriteFault() const { return FWriteFault; }
  // The line (from 1) at which the last ReadFromFile stopped; 0 when it
  // read to the end or failed before the first line.
  int32_t ErrorLine() const { return FErrorLine; }
  // The lines holding text from ErrorLine to the end of the file: what
  // writing a partly read catalog would lose.
  int32_t UnreadLines() const { return FUnreadLines; }
  const std::string &FileName() const { return FFileName; }
  // Another file: what the catalog read or wrote was not that one, so the
  // marks are unsaved there. Which IDs a registration gave stays known, and
  // the marks the old file held stay what Changes compares with.
  void SetFileName(const std::string &aValue);
  TScanPointsCatalog *PointsCatalog() const { return FPointsCatalog; }
  void SetPointsCatalog(TScanPointsCatalog *aValue) { FPointsCatalog = aValue; }
  const TTransformMatrix &TransformMatrix() const { return FTransMatrix; }

  void SetOnChange(TQsMarkCatalogEvent aEvent) { FOnChange = std::move(aEvent); }
  void SetOnChangingActive(TQsMarkCatalogEvent aEvent) { FOnChangingActive = std::move(aEvent); }
  void SetOnChangeActive(TQsMarkCatalogEvent aEvent) { FOnChangeActive = std::move(aEvent); }
  void SetOnChangeBlockID(TEvent aEvent) { FOnChangeBlockID = std::move(aEvent); }
  void SetOnChangeInReg(TEvent aEvent) { FOnChangeInReg = std::move(aEvent); }
  void SetOnLeavingBlock(TQsMarkCatalogEvent aEvent) { FOnLeavingBlock = std::move(aEvent); }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  const TQsMarkCatalogEvent &OnChange() const { return FOnChange; }
  const TQsMarkCatalogEvent &OnChangingActive() const { return FOnChangingActive; }
  const TQsMarkCatalogEvent &OnChangeActive() const { return FOnChangeActive; }
  const TEvent &OnChangeBlockID() const { return FOnChangeBlockID; }
  const TEvent &OnChangeInReg() const { return FOnChangeInReg; }
  const TQsMarkCatalogEvent &OnLeavingBlock() const { return FOnLeavingBlock; }
  const TErrorEvent &OnError() const { return FOnError; }

private:
  // A file's state as it was read or written: its bytes' length and hash.
  struct RFileState {
    bool Known = false; // read or written under the present name
    bool Exists = false;
    uint64_t Size = 0;
    uint64_t Hash = 0;
  };
  static RFileState FileStateOf(const std::string &aFileName);
  static RFileState TextState(const std::string &aText);
  // The marks now are those the file holds, in the state given.
  void HoldAsSaved(const RFileState &aState);
  // The file holds aMarks, the catalog's marks with their own IDs: the
  // registration's numbering stays told apart.
  void HoldFileIDsAsSaved(const std::vector<RQsMark3D> &aMarks, const RFileState &aState);
  // The IDs a registration gave mark aMark in place of its own; null when
  // it carries no such ID.
  struct RGivenID {
    int32_t Own = -1;
    int32_t Given = -1;
    bool operator==(const RGivenID &) const = default;
  };
  const RGivenID *ReplacedID(const RQsMark3D &aMark) const;
  // The ID aMark is the user's: its own where a registration replaced it.
  int32_t OwnID(const RQsMark3D &aMark) const;
  // The marks' IDs are their own now (saved, read): no registration's.
  void DropGivenIDs();
  // Marks from aFrom on get a key none other of the catalog has.
  void GiveKeys(size_t aFrom);
  bool DiffersFromFile(const std::vector<RQsMark3D> &aMarks) const;
  void WriteMarks(const std::vector<RQsMark3D> &aMarks, bool aFileIDs);

  // Changes; aUntilEdited stops at the first edit found.
  RChanges CompareWithFile(bool aUntilEdited) const;
  void Change();
  void SetError(int32_t aCode);
  RPoint3DDbl ExportPosition(const RQsMark3D &aMark) const;
  // aMarks as WriteToFile writes them.
  static std::string FileText(const std::vector<RQsMark3D> &aMarks);

  std::vector<RQsMark3D> FMarkCatalog;
  int32_t FActiveNumber = -1;
  TQsMarkCatalogEvent FOnChangeActive;
  TQsMarkCatalogEvent FOnChangingActive;
  TQsMarkCatalogEvent FOnChange;
  double FCatalogID = 0.0;
  int32_t FSequenceNum = 0;
  bool FModified = false;
  TEvent FOnChangeInReg;
  TTransformMatrix FTransMatrix;
  std::string FFileName;
  double FBlockID = -1.0;
  TEvent FOnChangeBlockID;
  TQsMarkCatalogEvent FOnLeavingBlock;
  TScanPointsCatalog *FPointsCatalog = nullptr;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  std::string FWriteFault;
  int32_t FErrorLine = 0;
  int32_t FUnreadLines = 0;
  bool FReadPartly = false;
  bool FSaveInPlaceAllowed = false;
  bool FInPlaceDeclined = false;
  // The marks as the file held them when last read or written; after a
  // rename, as the file before held them (FHeldHere false).
  std::vector<RQsMark3D> FHeldMarks;
  bool FHeldHere = true;
  // By mark key: the IDs a registration gave in place of the marks' own.
  std::unordered_map<uint64_t, RGivenID> FGivenIDs;
  // By a registration's number: the own ID of the mark deleted while it
  // carried that number, until its place is taken or the numbering changes.
  std::unordered_map<int32_t, int32_t> FGoneGivenIDs;
  // By mark key, before the command that may renumber the marks: the ID
  // each carried and its own, until NoteRegistrationIDs tells what the
  // command renumbered.
  struct RBeforeID {
    int32_t ID = -1;
    int32_t Own = -1;
  };
  std::unordered_map<uint64_t, RBeforeID> FBeforeCommand;
  bool FBeforeNoted = false;
  RFileState FFileState;
};

// A mark's coordinate as the catalog file writes it: six decimals, "." as
// separator, right-aligned in at least six characters.
std::string MarkCoordText(double aValue);

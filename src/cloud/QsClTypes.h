#pragma once
// The photo cloud: per photo a feature catalog (features, camera pose,
// texture) kept in step with the photo catalogue; the key files, key list and
// image lists written for the cloud library and the poses read back; the
// driver that runs the three stages (features and matches, sparse cloud,
// dense cloud) one worker at a time; and the module's facade.
//
// Error codes besides the workers' own: 100001 the camera poses cannot be
// read, 100002 a key file or the key list cannot be written, 100005 the image
// lists cannot be written, 100006 the dense result's list of point files
// cannot be read.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cloud/CThreadWrapper.h"
#include "cloud/SRDThreadWrapper.h"
#include "cloud/QsITypes.h"
#include "foundation/vrx3DTypes.h"
#include "foundation/vrxSystem.h"

class TQsPointsCatalogConverter;

inline constexpr int32_t kProcFindFeatures = 100001;
inline constexpr int32_t kProcSaveKeys = 100003;
inline constexpr int32_t kErrPoseRead = 100001;
inline constexpr int32_t kErrKeyWrite = 100002;
inline constexpr int32_t kErrImageListWrite = 100005;
inline constexpr int32_t kErrScanListRead = 100006;

// Makes (or remakes) the texture of a photo file in the views' shared GL
// context; aTexture holds the old name (0 for none) and receives the new one.
using TTextureLoader = std::function<void(const std::string &aFileName, uint32_t &aTexture)>;
// Frees a texture name of that context.
using TTextureRelease = std::function<void(uint32_t aTexture)>;

// A placed photograph's camera as the sparse stage adjusted it: the focal
// length in pixels and the radial distortion the pose list gives (0 where it
// gives none), the principal point's offset from the photograph's middle in
// pixels (x right, y down; 0, 0 unless the sparse stage freed it for a crop
// off the centre).
struct RClCamera {
  double Focal = 0, K1 = 0, K2 = 0;
  double PrincipalX = 0, PrincipalY = 0;
};

class TQsClFeatureCatalog {
public:
  TQsClFeatureCatalog() = default;

  void Clear() { FFeatures.clear(); }
  void AddFeature(const RPicPointRec &aFeature) { FFeatures.push_back(aFeature); }
  const RPicPointRec *GetFeature(int32_t aNumber) const { return &FFeatures.at(size_t(aNumber)); }
  int32_t Count() const { return int32_t(FFeatures.size()); }
  void ApplyMatrix(const TTransformMatrix &aTransformMatrix);
  // Forgets the pose (the photo is no longer placed).
  void ClearMatrix() {
    FUseMatrix = false;
    FCamera = RClCamera{};
  }
  // A point of the camera frame taken into the cloud's frame.
  RPoint3DDbl GetPointTransform(const RPoint3DDbl &aPoint) const;
  RPoint3DDbl CameraPoint() const;
  RPoint3DDbl CameraRay() const;
  // Makes the photo's texture through aLoader.
  void LoadTex(const TTextureLoader &aLoader);

  const std::string &FileName() const { return FFileName; }
  void SetFileName(const std::string &v) { FFileName = v; }
  bool Saved() const { return FSaved; }
  void SetSaved(bool v) { FSaved = v; }
  uint32_t Texture() const { return FTexture; }
  void SetTexture(uint32_t v) { FTexture = v; }
  bool UseMatrix() const { return FUseMatrix; }
  const TTransformMatrix *TransformMatrix() const { return &FTransformMatrix; }
  const RClCamera &Camera() const { return FCamera; }
  void SetCamera(const RClCamera &v) { FCamera = v; }
  // The photograph's size in pixels (0 while unknown): a principal point
  // must lie within it.
  int32_t PhotoWidth() const { return FPhotoWidth; }
  int32_t PhotoHeight() const { return FPhotoHeight; }
  void SetPhotoSize(int32_t aWidth, int32_t aHeight) {
    FPhotoWidth = aWidth;
    FPhotoHeight = aHeight;
  }
  // The principal point's offset from the middle as a share of the
  // photograph's width and height (x right, y down); 0, 0 while the size is
  // unknown.
  void PrincipalShare(double &aX, double &aY) const;
  // The key file's name this catalog was last written under.
  const std::string &KeyName() const { return FKeyName; }
  void SetKeyName(const std::string &v) { FKeyName = v; }

private:
  std::vector<RPicPointRec> FFeatures;
  TTransformMatrix FTransformMatrix;
  RClCamera FCamera;
  int32_t FPhotoWidth = 0;
  int32_t FPhotoHeight = 0;
  std::string FFileName;
  bool FUseMatrix = false;
  uint32_t FTexture = 0;
  bool FSaved = false;
  std::string FKeyName;
};

class TQsCLFeatureCatalogKeeper {
public:
  TQsCLFeatureCatalogKeeper() = default;
  ~TQsCLFeatureCatalogKeeper() { Clear(); }
  TQsCLFeatureCatalogKeeper(const TQsCLFeatureCatalogKeeper &) = delete;
  TQsCLFeatureCatalogKeeper &operator=(const TQsCLFeatureCatalogKeeper &) = delete;

  void Clear();
  void AddFeatureCatalog();
  void DeleteFeatureCatalog(int32_t aNumber);
  TQsClFeatureCatalog *GetFeatureCatalog(int32_t aNumber) const { return FCatalogs.at(size_t(aNumber)).get(); }
  int32_t GetCatalogNumberByFileName(const std::string &aFileName) const;
  // Key files of the catalogs that have features, and the key list naming
  // them; false (after error 100002) when one could not be written.
  bool SaveFeaturesToFiles();
  // The poses of "list.rd.txt": every catalog gets the pose the file gives
  // it or none, as the file is one run's whole result. False (after error
  // 100001) when the file cannot be read; every pose is then cleared.
  // Each posed catalog also gets its camera: the pose block's focal length
  // and distortion, and its principal point from the file the sparse stage
  // writes beside the bundle file where it freed one (else the middle).
  bool ReadTransFormMatrix();
  // Why the last ReadTransFormMatrix took every principal point at the
  // middle although the sparse stage's principal points file was there
  // (cannot be read, malformed, of another run); empty otherwise.
  const std::string &PrincipalPointsNote() const { return FPrincipalPointsNote; }
  void LoadTextures();
  // Forgets every pose and its texture; fires OnTextureChange when one went.
  void ClearPoses();
  // Catalogs that have a pose.
  int32_t PosedCount() const;
  // The key file name of catalog aNumber: its photo's name, made unique among
  // the catalogs before it (photos of equal names in different folders).
  std::string KeyFileName(int32_t aNumber) const;

  int32_t ActiveNumber() const { return FActiveNumber; }
  void SetActiveNumber(int32_t v) { FActiveNumber = v; }
  TQsClFeatureCatalog *ActiveCatalog() const { return GetFeatureCatalog(FActiveNumber); }
  int32_t Count() const { return int32_t(FCatalogs.size()); }
  int32_t ErrorCode() const { return FErrorCode; }
  const std::string &TempDir() const { return FTempDir; }
  void SetTempDir(const std::string &v) { FTempDir = v; }
  void SetTextureLoader(TTextureLoader aLoader) { FTextureLoader = std::move(aLoader); }
  void SetTextureRelease(TTextureRelease aRelease) { FTextureRelease = std::move(aRelease); }
  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }
  void SetOnProcStart(TProcStartEvent e) { FOnProcStart = std::move(e); }
  void SetOnTextureChange(TEvent e) { FOnTextureChange = std::move(e); }

private:
  void DoError(int32_t aCode);
  void Release(TQsClFeatureCatalog &aCatalog);
  bool WriteKeyFile(TQsClFeatureCatalog &aCatalog, const std::string &aPath);
  // Gives each pose block's catalog (-1: none) its camera with the principal
  // point of the sparse stage's file, or the middle.
  void ApplyCameras(std::vector<std::pair<int32_t, RClCamera>> &aCameras);

  std::vector<std::unique_ptr<TQsClFeatureCatalog>> FCatalogs;
  std::string FTempDir;
  std::string FPrincipalPointsNote;
  int32_t FActiveNumber = 0;
  int32_t FErrorCode = 0;
  TErrorEvent FOnError;
  TProcChangeEvent FOnProcChange;
  TProcStartEvent FOnProcStart;
  TEvent FOnTextureChange;
  TTextureLoader FTextureLoader;
  TTextureRelease FTextureRelease;
};

// Writes a key file's text (Lowe's keypoint format, CR LF lines).
std::string QsKeyFileText(const TQsClFeatureCatalog &aCatalog);
// The focal length as the sparse image list writes it: rounded to 10
// significant digits, then 5 decimals ("3521.12346").
std::string QsFocusText(double aFocus);

enum class TCloudStep : int { cs_None = 0, cs_KeysMatched = 1, cs_SparseMade = 2, cs_DenseMade = 3 };

class TQsCloud {
public:
  TQsCloud();
  ~TQsCloud();
  TQsCloud(const TQsCloud &) = delete;
  TQsCloud &operator=(const TQsCloud &) = delete;

  void Clear();
  // Forgets the last stage's error and stop so the next stage reports only
  // its own outcome.
  void BeginStage();
  // Each step says whether it did its work: false after a stop, a failure
  // (reported through OnError) or, for the extraction, when no photo has
  // features.
  //
  // Features of every photo that has none. A failure that every photo would
  // meet alike (the library is missing, lacks an export, or the machine is
  // not supported) ends it at the first photo, reported once.
  bool FindSIFTFeatures();
  bool SaveFeaturesToFile();
  bool MatchKeys();
  // The image lists name only the photos that have features.
  bool SaveImagesToFiles();
  bool MakeSparseCloud();
  bool BundleToPMVS();
  bool RadialUndistort();
  // The poses of the sparse result; when they cannot be read the photos lose
  // their poses and the pipeline steps back to before the sparse cloud.
  bool ReadPoses();
  bool ClusterDenseCloud();
  // True when the library made the cloud; then a stop that arrived too late
  // to end it is forgotten, and the cloud can be converted.
  bool NoClusterDenseCloud();
  void LoadTextures();
  bool ConvertBinToQPF();
  // Around the sparse stage: a stage that does not complete but made a new
  // adjustment, or changed or removed the earlier result's files, leaves no
  // poses of either run, and the pipeline steps back to before the sparse
  // cloud (what followed the adjustment may be half made). One that failed
  // before touching them (a missing program, say) keeps the earlier result.
  void BeginSparse();
  void EndSparse(bool aComplete);
  void ImageCatalogDelete(int32_t aNumber);
  // The extraction wrapper's result: the features of photo aImage.
  void FeaturesFound(bool aResult, const std::string &aImage, const TPicPointArray &aPoints);
  // Waits (handling messages) until no worker of an earlier step runs.
  void WaitForWorkers();

  // Photos of the catalogue that have no features (their extraction failed
  // or found none), and their file names without folder.
  int32_t FeaturelessCount() const;
  std::vector<std::string> FeaturelessNames() const;
  // Photos without features that the last extraction never searched, as it
  // was stopped before them (or during their search); file names without folder.
  std::vector<std::string> NotSearchedNames() const;
  bool PhotoHasFeatures(int32_t aNumber) const;
  // True when the user asked to stop since the stage began.
  bool StopRequested() const { return FStopRequested; }
  // The key matching's table is on disk. A matching that was stopped or
  // failed removes the earlier one, and the sparse cloud cannot run without it.
  bool HasMatchTable() const;

  TQsIImageCatalog *ImageCatalog() const { return FImageCatalog; }
  void SetImageCatalog(TQsIImageCatalog *v) { FImageCatalog = v; }
  TQsPointsCatalogConverter *Converter() const { return FConverter.get(); }
  TQsCLFeatureCatalogKeeper *FeatureCatalogs() const { return FFeatureCatalogs.get(); }
  TCloudThreadWrapper *CloudThreadWrapper() const { return FCloudThreadWrapper.get(); }
  TSRDThreadWrapper *SRDThreadWrapper() const { return FSRDThreadWrapper.get(); }
  const std::string &TempDir() const { return FTempDir; }
  void SetTempDir(const std::string &v);
  const std::string &ConvertResultDir() const { return FConvertResultDir; }
  void SetConvertResultDir(const std::string &v) { FConvertResultDir = v; }
  bool Pause() const { return FPause; }
  void SetPause(bool v) { FPause = v; }
  bool SIFTThreadEnd() const { return FSIFTThreadEnd; }
  void SetSIFTThreadEnd(bool v) { FSIFTThreadEnd = v; }
  bool SCThreadEnd() const { return FSCThreadEnd; }
  TCloudStep CloudStep() const { return FCloudStep; }
  int32_t ErrorCode() const { return FErrorCode; }
  void SetDllWnd(const RCloudWindow *v) { FDllWnd = v; }
  const RCloudWindow *DllWnd() const { return FDllWnd; }
  bool StopProc() const { return FStopProc; }
  void SetStopProc(bool v);

  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnChange(TEvent e) { FOnChange = std::move(e); }
  void SetOnChangeActive(TEvent e) { FOnChangeActive = std::move(e); }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }
  void SetOnProcStart(TProcStartEvent e) { FOnProcStart = std::move(e); }
  void SetOnSparseCloudChange(TEvent e) { FOnSparseCloudChange = std::move(e); }
  void SetOnDenseCloudChange(TEvent e) { FOnDenseCloudChange = std::move(e); }
  void SetOnSIFTChange(TEvent e) { FOnSIFTChange = std::move(e); }
  void SetOnTextureChange(TEvent e) { FOnTextureChange = std::move(e); }

private:
  void DoError(int32_t aCode);
  void ProcChange(int32_t aPos);
  void ProcStart(int32_t aCode);
  void Advance(TCloudStep aStep);
  // Back to keys matched: the sparse result is gone.
  void ForgetSparse();
  // Starts one library worker with aStart and waits for its end.
  bool RunCloudStep(const std::function<void()> &aStart);

  TQsIImageCatalog *FImageCatalog = nullptr;
  std::unique_ptr<TQsPointsCatalogConverter> FConverter;
  std::unique_ptr<TQsCLFeatureCatalogKeeper> FFeatureCatalogs;
  std::unique_ptr<TCloudThreadWrapper> FCloudThreadWrapper;
  std::unique_ptr<TSRDThreadWrapper> FSRDThreadWrapper;
  TEvent FOnChange;
  TEvent FOnChangeActive;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  bool FSIFTThreadEnd = true;
  bool FSCThreadEnd = true;
  bool FPause = false;
  bool FStopProc = false;
  bool FStopRequested = false;
  std::set<std::string> FNotReached; // paths of the photos a stopped extraction never searched
  bool FDenseMade = false; // the last dense operation made its cloud
  int32_t FStepError = 0; // an error (other than a stop) of the step now running
  std::string FSparseStamp; // the sparse result's files when the stage began
  bool FSparseMade = false; // the adjustment made a new result in this stage
  std::string FTempDir;
  std::string FConvertResultDir;
  const RCloudWindow *FDllWnd = nullptr;
  TCloudStep FCloudStep = TCloudStep::cs_None;
  TProcChangeEvent FOnProcChange;
  TProcStartEvent FOnProcStart;
  TEvent FOnSparseCloudChange;
  TEvent FOnDenseCloudChange;
  TEvent FOnSIFTChange;
  TEvent FOnTextureChange;
};

class TQsClInterface {
public:
  explicit TQsClInterface(TQsClSettings *aSettings);
  ~TQsClInterface();
  TQsClInterface(const TQsClInterface &) = delete;
  TQsClInterface &operator=(const TQsClInterface &) = delete;

  TQsCloud *Cloud() const { return FCloud.get(); }
  TQsClSettings *Settings() const { return FSettings; }
  void SetSettings(TQsClSettings *v) { FSettings = v; }
  int32_t ErrorCode() const { return FErrorCode; }
  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }
  void SetOnProcStart(TProcStartEvent e) { FOnProcStart = std::move(e); }
  void SetOnSparseCloudChange(TEvent e) { FOnSparseCloudChange = std::move(e); }
  void SetOnDenseCloudChange(TEvent e) { FOnDenseCloudChange = std::move(e); }
  void SetOnSIFTChange(TEvent e) { FOnSIFTChange = std::move(e); }
  void SetOnTextureChange(TEvent e) { FOnTextureChange = std::move(e); }

private:
  std::unique_ptr<TQsCloud> FCloud;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  TQsClSettings *FSettings = nullptr;
  TProcChangeEvent FOnProcChange;
  TProcStartEvent FOnProcStart;
  TEvent FOnSparseCloudChange;
  TEvent FOnDenseCloudChange;
  TEvent FOnSIFTChange;
  TEvent FOnTextureChange;
};

// The program-wide photo-cloud facade (set by the kernel).
extern TQsClInterface *QsClInterface;

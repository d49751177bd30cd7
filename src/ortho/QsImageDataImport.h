#pragma once
// An image-data package from an outside photogrammetry run: a camera XML
// file (sensors with size and focal length, and the sensor of every
// photograph) and a tab-separated text file (".kvb") with the projection
// centre and rotation matrix of every photograph, three lines each. Both are
// read for a given list of photograph files; the results are the camera and
// the exterior orientation of every listed photograph.
//
// Also the guarded deletion of one project folder of a projects folder.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "photo/KvCamera.h"

// Exterior orientation of a photograph: centre and angles in degrees.
struct REVO {
  double Xs = 0, Ys = 0, Zs = 0;
  double a = 0, w = 0, k = 0;
  // Any element not 0: the photograph is oriented.
  bool Oriented() const { return Xs != 0 || Ys != 0 || Zs != 0 || a != 0 || w != 0 || k != 0; }
};

// Results of reading one of the two files.
enum class TImageDataResult : int {
  idrOk,
  idrNoImages,      // the list of photographs is empty
  idrNoXML,         // the image data needs the camera data first
  idrFileError,     // the file cannot be read, or is not an XML document
  idrMissingImage,  // a listed photograph has no camera entry (see FailedName)
  idrBadValue       // a value cannot be read (see FailedLine)
};

// The angles of a rotation matrix given in the package's row order m1..m9:
// omega from -m9, kappa from m3 and m6, alpha from m7 and m8, each by atan2
// so that every quadrant survives; omega lies in [-90, 90]. At omega = +-90
// kappa is 0 and alpha takes the whole turn.
void PackageMatrixToAngles(const double aM[9], double &aAlpha, double &aOmega, double &aKappa);

class TImageDataPackage {
public:
  // Largest sensor id accepted from a camera file.
  static constexpr int32_t MaxSensorID = 4095;

  // The listed photographs (full paths); resets cameras and orientations.
  void SetImages(const std::vector<std::string> &aImages);
  const std::vector<std::string> &Images() const { return FImages; }

  TImageDataResult ReadCameraXML(const std::string &aFileName);
  TImageDataResult ReadImageData(const std::string &aFileName);

  // Every listed photograph has a camera (what the import needs).
  bool CamerasComplete() const;
  bool XMLRead() const { return FXMLRead; }
  // The camera of listed photograph aNumber, or none.
  TKvCamera *GetCamera(int32_t aNumber) const;
  REVO GetEVO(int32_t aNumber) const;
  // The photograph without camera data, or the 1-based line with an
  // unreadable value, of the last failed read.
  const std::string &FailedName() const { return FFailedName; }
  int32_t FailedLine() const { return FFailedLine; }
  // The first listed photograph without camera data, -1 none.
  int32_t StopNumber() const { return FStopNumber; }
  // Records of the image-data file whose photograph is not listed.
  int32_t SkippedRecords() const { return FSkippedRecords; }

private:
  void ClearCameras();
  // The listed photograph named aName (file name with extension, any case),
  // -1 none.
  int32_t FindImage(const std::string &aName) const;

  std::vector<std::string> FImages;
  std::vector<std::unique_ptr<TKvCamera>> FCameras;
  std::vector<int32_t> FImageID;
  std::vector<REVO> FEVO;
  int32_t FStopNumber = -1;
  bool FXMLRead = false;
  std::string FFailedName;
  int32_t FFailedLine = 0;
  int32_t FSkippedRecords = 0;
};

// Deletes the project folder aFolder with everything in it, but only when it
// lies directly inside the projects folder aPrjPath: an empty path, the root,
// the projects folder itself or anything outside it is refused (false).
bool DeleteProjectFolder(const std::string &aPrjPath, const std::string &aFolder);

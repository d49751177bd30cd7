#pragma once
// The CAD client: attaches to a running CAD program or starts one, opens a
// new drawing from the template or takes the open one, and imports DXF
// files, places raster images, adds and removes points and keeps two layers
// of its own ("SYS_images", "SYS_points"). It talks to the program through
// the CAD-connection layer (CadConnection.h), in one of 18 interface
// variants that it is told or finds out itself.
//
// Error codes: 2101 no CAD program could be attached (Connect); 2102 the CAD
// program refused a call after Connect (the drawing is left as it was).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drawing/CadConnection.h"
#include "foundation/vrxSystem.h"

constexpr int32_t ACAD_ERR_CONNECT = 2101;
constexpr int32_t ACAD_ERR_CALL = 2102;

// The interface variants; the ordinals are those of the "AutoCadVersion"
// setting.
enum class TAcadVersion : int {
  acvAuto, acv2007, acv2009,
  acv2011x32rus, acv2011x32eng, acv2011x64rus, acv2011x64eng,
  acv2013x32rus, acv2013x32eng, acv2013x64rus, acv2013x64eng,
  acv2014x32rus, acv2014x32eng, acv2014x64rus, acv2014x64eng,
  acv2015x32rus, acv2015x32eng, acv2015x64rus, acv2015x64eng
};
constexpr int32_t AcadVersionCount = 19;

struct RAcadVariant {
  TAcadVersion Version;
  const char *Name;      // the enumeration name, as the settings dialog lists it
  const char *ProgID;
  const char *AppIID;    // application interface (empty for acvAuto)
  const char *EventsIID; // document-events interface (empty for acvAuto)
  bool ExtraWait;        // waits a further second in Connect and AddRaster
};
const RAcadVariant &AcadVariant(TAcadVersion aVersion);
// The variants in the order automatic detection tries them (newest first).
const std::array<TAcadVersion, 18> &AcadAutoOrder();

// A point handed to the CAD program.
cad::TCadPoint MakeAcadPoint(double aX, double aY, double aZ);

class TAcadDocumentWrapper;
using TNotifyEvent = std::function<void(void *aSender)>;

// The document-event wrapper of one variant: connects to a drawing's event
// source for the variant's events interface and passes on BeginClose.
class TAcadDocumentWrapper : public cad::ICadDocumentEventSink {
public:
  static constexpr int32_t DispIdBeginClose = 33;
  explicit TAcadDocumentWrapper(TAcadVersion aVersion) : FVersion(aVersion) {}
  ~TAcadDocumentWrapper() override;
  TAcadDocumentWrapper(const TAcadDocumentWrapper &) = delete;
  TAcadDocumentWrapper &operator=(const TAcadDocumentWrapper &) = delete;

  // Drops an earlier connection, then connects to aDocument; throws
  // cad::ECadError when the drawing has no event source for the interface.
  void ConnectTo(std::shared_ptr<cad::ICadDocument> aDocument);
  void Disconnect();
  void DispatchEvent(int32_t aDispID) override;
  const std::string &EventsIID() const;
  TAcadVersion Version() const { return FVersion; }

  const TNotifyEvent &OnBeginClose() const { return FOnBeginClose; }
  void SetOnBeginClose(TNotifyEvent aEvent) { FOnBeginClose = std::move(aEvent); }

private:
  TAcadVersion FVersion;
  TNotifyEvent FOnBeginClose;
  std::shared_ptr<cad::ICadDocument> FIntf;
  uint32_t FCookie = 0;
};

// One wrapper class per variant, as the variants' interfaces differ.
template <TAcadVersion V> class TAcadDocumentT final : public TAcadDocumentWrapper {
public:
  TAcadDocumentT() : TAcadDocumentWrapper(V) {}
};
using TAcadDocument2007 = TAcadDocumentT<TAcadVersion::acv2007>;
using TAcadDocument2009 = TAcadDocumentT<TAcadVersion::acv2009>;
using TAcadDocument2011x32rus = TAcadDocumentT<TAcadVersion::acv2011x32rus>;
using TAcadDocument2011x32eng = TAcadDocumentT<TAcadVersion::acv2011x32eng>;
using TAcadDocument2011x64rus = TAcadDocumentT<TAcadVersion::acv2011x64rus>;
using TAcadDocument2011x64eng = TAcadDocumentT<TAcadVersion::acv2011x64eng>;
using TAcadDocument2013x32rus = TAcadDocumentT<TAcadVersion::acv2013x32rus>;
using TAcadDocument2013x32eng = TAcadDocumentT<TAcadVersion::acv2013x32eng>;
using TAcadDocument2013x64rus = TAcadDocumentT<TAcadVersion::acv2013x64rus>;
using TAcadDocument2013x64eng = TAcadDocumentT<TAcadVersion::acv2013x64eng>;
using TAcadDocument2014x32rus = TAcadDocumentT<TAcadVersion::acv2014x32rus>;
using TAcadDocument2014x32eng = TAcadDocumentT<TAcadVersion::acv2014x32eng>;
using TAcadDocument2014x64rus = TAcadDocumentT<TAcadVersion::acv2014x64rus>;
using TAcadDocument2014x64eng = TAcadDocumentT<TAcadVersion::acv2014x64eng>;
using TAcadDocument2015x32rus = TAcadDocumentT<TAcadVersion::acv2015x32rus>;
using TAcadDocument2015x32eng = TAcadDocumentT<TAcadVersion::acv2015x32eng>;
using TAcadDocument2015x64rus = TAcadDocumentT<TAcadVersion::acv2015x64rus>;
using TAcadDocument2015x64eng = TAcadDocumentT<TAcadVersion::acv2015x64eng>;
// The wrapper of a variant (null for acvAuto).
std::unique_ptr<TAcadDocumentWrapper> MakeAcadDocumentWrapper(TAcadVersion aVersion);

struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
};

class TAutoCAD {
public:
  TAutoCAD() = default;
  // Disconnects the event wrapper and lets the drawing go; the CAD program
  // and the drawing stay open.
  ~TAutoCAD();
  TAutoCAD(const TAutoCAD &) = delete;
  TAutoCAD &operator=(const TAutoCAD &) = delete;

  void Connect(bool aCreateNewDocument);
  void Import(const std::string &aFileName);
  std::shared_ptr<cad::ICadRaster> AddRaster(const std::string &aName, const cad::TCadPoint &aInsertPoint,
                                             double aImageWidth, double aImageHeight, bool UseFileName);
  std::shared_ptr<cad::ICadEntity> AddPoint(const cad::TCadPoint &aInsertPoint);
  void DeletePoint(std::shared_ptr<cad::ICadEntity> &aAcadPoint);
  void DeleteRaster(const std::shared_ptr<cad::ICadRaster> &aAcadRaster, bool aDeleteFile);
  cad::TCadPoint GetPoint(const cad::TCadPoint &aInsertPoint, const std::string &aPrompt);
  // Pixels; (0, 0) when not connected.
  TPoint GetRasterSize(const std::shared_ptr<cad::ICadRaster> &aAcadRaster);
  // False when not connected.
  bool GetRasterVisible(const std::shared_ptr<cad::ICadRaster> &aAcadRaster);
  void SetRasterVisible(const std::shared_ptr<cad::ICadRaster> &aAcadRaster, bool aValue);
  void PointVisible(const std::shared_ptr<cad::ICadEntity> &aAcadPoint, bool aVisible);
  void InitLayers();
  void ClearLayers();
  // Index outside the layer table: std::out_of_range, nothing changes.
  void LockLayer(int32_t aLayerNumber, bool aLock);
  void SaveCurrentLayer();
  void SetActiveLayer(int32_t aLayerNumber);
  void SendCommand(const std::string &aCommand);
  void Activate();
  void Update();

  TAcadVersion Version() const { return FVersion; }
  void SetVersion(TAcadVersion aValue) { FVersion = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  // The CAD program's words on the last refused call.
  const std::string &LastCadError() const { return FLastCadError; }
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  const TNotifyEvent &OnBeginClose() const { return FOnBeginClose; }
  void SetOnBeginClose(TNotifyEvent aEvent) { FOnBeginClose = std::move(aEvent); }
  // The connected drawing (null when not connected).
  const std::shared_ptr<cad::ICadDocument> &Document() const { return IAcadDoc; }
  const std::vector<std::shared_ptr<cad::ICadLayer>> &Layers() const { return FLayers; }

private:
  void DoError(int32_t aErrorCode);
  bool Connected() const { return FVersion != TAcadVersion::acvAuto && IAcadDoc; }
  bool Attach(TAcadVersion aVersion, const std::shared_ptr<cad::ICadApplication> &aApp, bool aCreateNewDocument);
  // Runs a call on the drawing; a refusal becomes 2102.
  template <typename TFn> bool Call(TFn &&aFn);

  TAcadVersion FVersion = TAcadVersion::acvAuto;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  TNotifyEvent FOnBeginClose;
  std::string FLastCadError;
  // The set of the variant in use: application, event wrapper, drawing,
  // layer table and remembered layer.
  std::shared_ptr<cad::ICadApplication> FAcadApp;
  std::unique_ptr<TAcadDocumentWrapper> FAcadDoc;
  std::shared_ptr<cad::ICadDocument> IAcadDoc;
  std::vector<std::shared_ptr<cad::ICadLayer>> FLayers;
  std::shared_ptr<cad::ICadLayer> FSaveLayer;
};

/*
 * Connects to a running or newly started CAD program through a COM-style server and wraps the
 * calls this program makes on its drawing: raster images, marker points, layers, commands and
 * imports. A per-version table gives each TAcadVersion its program ID, interface IDs and extra
 * start-up wait, and Connect tries either one version or, under acvAuto, every version in turn.
 * Attach ties the application, a drawing and a version-specific event wrapper together, and the
 * wrapper forwards the drawing's begin-close event to TAutoCAD. Every later drawing call runs
 * through Call, which does nothing while unconnected and turns a CAD failure into ACAD_ERR_CALL.
 */
#include "drawing/vrxAutoCAD.h"

#include <filesystem>
#include <stdexcept>

#include "foundation/vrxRound.h"

namespace {

constexpr const char *kIID2007 = "{8F17437C-2EFB-4FC4-8188-EEFA50FE7147}";
constexpr const char *kIID2009 = "{0E0ECCE4-E3A8-432B-8832-0F67B321ACFB}";
constexpr const char *kIID2011x32 = "{84F323FC-C179-4704-87E7-E3D576C2599E}";
constexpr const char *kIID2011x64 = "{2959C1CC-8577-4EDB-ADDC-6EBBAB147926}";
constexpr const char *kIID2013x32 = "{7558007D-8677-4FF1-BD48-B66281BD3DD7}";
constexpr const char *kIID2013x64 = "{070AA05D-DFC1-4E64-8379-432269B48B07}";
constexpr const char *kIID2015x32 = "{9FD28580-7461-4A57-AF4F-695AF5FDDA35}";
constexpr const char *kIID2015x64 = "{1C9CCE52-F48B-42CC-877B-F74905EC7DBC}";
constexpr const char *kEv2007 = "{C814C69D-A74B-494C-8EE6-23731B145CCB}";
constexpr const char *kEv2011 = "{9C85C44F-0615-4A20-B972-3ECA24269233}";
constexpr const char *kEv2013 = "{94228FB1-C8A5-4294-9A7B-3C4E8E23CBFD}";
constexpr const char *kEv2015 = "{59FD00E9-BAD5-41DA-A72B-FCB09B579F05}";

using V = TAcadVersion;
// AcadVariant indexes this table by the enumerator's value without checking the entry's own
// version field, so the rows must stay in enumerator order and number AcadVersionCount.
const RAcadVariant kVariants[AcadVersionCount] = {
    {V::acvAuto, "acvAuto", "AutoCAD.Application", "", "", false},
    {V::acv2007, "acv2007", "AutoCAD.Application.17", kIID2007, kEv2007, false},
    {V::acv2009, "acv2009", "AutoCAD.Application.17.2", kIID2009, kEv2007, false},
    {V::acv2011x32rus, "acv2011x32rus", "AutoCAD.Application.18.1", kIID2011x32, kEv2011, false},
    {V::acv2011x32eng, "acv2011x32eng", "AutoCAD.Application.18.1", kIID2011x32, kEv2011, false},
    {V::acv2011x64rus, "acv2011x64rus", "AutoCAD.Application.18.1", kIID2011x64, kEv2011, true},
    {V::acv2011x64eng, "acv2011x64eng", "AutoCAD.Application.18.1", kIID2011x64, kEv2011, true},
    {V::acv2013x32rus, "acv2013x32rus", "AutoCAD.Application.19", kIID2013x32, kEv2013, true},
    {V::acv2013x32eng, "acv2013x32eng", "AutoCAD.Application.19", kIID2013x32, kEv2013, true},
    {V::acv2013x64rus, "acv2013x64rus", "AutoCAD.Application.19", kIID2013x64, kEv2013, true},
    {V::acv2013x64eng, "acv2013x64eng", "AutoCAD.Application.19", kIID2013x64, kEv2013, true},
    {V::acv2014x32rus, "acv2014x32rus", "AutoCAD.Application.20", kIID2013x32, kEv2013, true},
    {V::acv2014x32eng, "acv2014x32eng", "AutoCAD.Application.20", kIID2013x32, kEv2013, true},
    {V::acv2014x64rus, "acv2014x64rus", "AutoCAD.Application.20", kIID2013x64, kEv2013, true},
    {V::acv2014x64eng, "acv2014x64eng", "AutoCAD.Application.20", kIID2013x64, kEv2013, true},
    {V::acv2015x32rus, "acv2015x32rus", "AutoCAD.Application.20", kIID2015x32, kEv2015, true},
    {V::acv2015x32eng, "acv2015x32eng", "AutoCAD.Application.20", kIID2015x32, kEv2015, true},
    {V::acv2015x64rus, "acv2015x64rus", "AutoCAD.Application.20", kIID2015x64, kEv2015, true},
    {V::acv2015x64eng, "acv2015x64eng", "AutoCAD.Application.20", kIID2015x64, kEv2015, true},
};

// Start-up waits apply only when the server reports NeedsStartupWait; the extra one also needs a
// version whose table entry sets its last flag.
constexpr int32_t kStartWaitMs = 2000;
constexpr int32_t kExtraWaitMs = 1000;

} // namespace

const RAcadVariant &AcadVariant(TAcadVersion aVersion) {
  int i = static_cast<int>(aVersion);
  if (i < 0 || i >= AcadVersionCount)
    throw std::out_of_range("TAcadVersion");
  return kVariants[i];
}

// Every version but acvAuto, in the order Connect tries them under acvAuto; the first that answers
// and attaches wins.
const std::array<TAcadVersion, 18> &AcadAutoOrder() {
  static const std::array<TAcadVersion, 18> order = {
      V::acv2015x64rus, V::acv2015x64eng, V::acv2015x32rus, V::acv2015x32eng, V::acv2014x64rus, V::acv2014x64eng,
      V::acv2014x32rus, V::acv2014x32eng, V::acv2013x64rus, V::acv2013x64eng, V::acv2013x32rus, V::acv2013x32eng,
      V::acv2011x64rus, V::acv2011x64eng, V::acv2011x32rus, V::acv2011x32eng, V::acv2009,      V::acv2007};
  return order;
}

cad::TCadPoint MakeAcadPoint(double aX, double aY, double aZ) { return {aX, aY, aZ}; }

// ---------------------------------------------------------------- wrappers

TAcadDocumentWrapper::~TAcadDocumentWrapper() {
  // An exception that escapes a destructor ends the program, so a failed unadvise is dropped here.
  try {
    Disconnect();
  } catch (const cad::ECadError &) {
  }
}

const std::string &TAcadDocumentWrapper::EventsIID() const {
  // Built once from the table so that a reference to a std::string can outlive the call; it is
  // indexed by FVersion and must list AcadVersionCount entries in table order.
  static const std::string iids[AcadVersionCount] = {
      kVariants[0].EventsIID,  kVariants[1].EventsIID,  kVariants[2].EventsIID,  kVariants[3].EventsIID,
      kVariants[4].EventsIID,  kVariants[5].EventsIID,  kVariants[6].EventsIID,  kVariants[7].EventsIID,
      kVariants[8].EventsIID,  kVariants[9].EventsIID,  kVariants[10].EventsIID, kVariants[11].EventsIID,
      kVariants[12].EventsIID, kVariants[13].EventsIID, kVariants[14].EventsIID, kVariants[15].EventsIID,
      kVariants[16].EventsIID, kVariants[17].EventsIID, kVariants[18].EventsIID};
  return iids[static_cast<int>(FVersion)];
}

void TAcadDocumentWrapper::ConnectTo(std::shared_ptr<cad::ICadDocument> aDocument) {
  // A wrapper never stays advised on two drawings; a null document leaves it disconnected.
  Disconnect();
  if (!aDocument)
    return;
  // If Advise throws, FIntf is still empty, so the wrapper counts as disconnected.
  FCookie = aDocument->Advise(EventsIID(), this);
  FIntf = std::move(aDocument);
}

void TAcadDocumentWrapper::Disconnect() {
  if (!FIntf)
    return;
  // FIntf is emptied before Unadvise, so if Unadvise throws, later calls and the destructor see no
  // connection and do not unadvise again.
  auto doc = std::move(FIntf);
  FIntf.reset();
  doc->Unadvise(FCookie);
  FCookie = 0;
}

void TAcadDocumentWrapper::DispatchEvent(int32_t aDispID) {
  // Only the begin-close event is forwarded, with the wrapper as sender; other dispatch IDs are
  // ignored.
  if (aDispID == DispIdBeginClose)
    Fire(FOnBeginClose, static_cast<void *>(this));
}

namespace {
// The comma fold compares aVersion with each listed version and creates the matching
// TAcadDocumentT; a version that is not listed, such as acvAuto, yields an empty pointer.
template <TAcadVersion... Vs> std::unique_ptr<TAcadDocumentWrapper> MakeWrapper(TAcadVersion aVersion) {
  std::unique_ptr<TAcadDocumentWrapper> w;
  ((aVersion == Vs ? (void)(w = std::make_unique<TAcadDocumentT<Vs>>()) : void()), ...);
  return w;
}
} // namespace

std::unique_ptr<TAcadDocumentWrapper> MakeAcadDocumentWrapper(TAcadVersion aVersion) {
  return MakeWrapper<V::acv2007, V::acv2009, V::acv2011x32rus, V::acv2011x32eng, V::acv2011x64rus,
                     V::acv2011x64eng, V::acv2013x32rus, V::acv2013x32eng, V::acv2013x64rus, V::acv2013x64eng,
                     V::acv2014x32rus, V::acv2014x32eng, V::acv2014x64rus, V::acv2014x64eng, V::acv2015x32rus,
                     V::acv2015x32eng, V::acv2015x64rus, V::acv2015x64eng>(aVersion);
}

// ---------------------------------------------------------------- client

TAutoCAD::~TAutoCAD() {
  // The wrapper is disconnected first so that its begin-close handler, which captures this object,
  // gets no further events.
  try {
    if (FAcadDoc)
      FAcadDoc->Disconnect();
    FAcadDoc.reset();
    if (IAcadDoc)
      IAcadDoc->Release();
  } catch (const cad::ECadError &) {
    // The drawing is the CAD program's; a failure to let it go changes nothing here.
  }
}

void TAutoCAD::DoError(int32_t aErrorCode) {
  FErrorCode = aErrorCode;
  Fire(FOnError, aErrorCode);
}

// Only cad::ECadError is caught; its message is kept in FLastCadError, and any other exception
// propagates to the caller.
template <typename TFn> bool TAutoCAD::Call(TFn &&aFn) {
  if (!Connected())
    return false;
  try {
    aFn();
    return true;
  } catch (const cad::ECadError &e) {
    FLastCadError = e.what();
    DoError(ACAD_ERR_CALL);
  }
  return false;
}

bool TAutoCAD::Attach(TAcadVersion aVersion, const std::shared_ptr<cad::ICadApplication> &aApp,
                      bool aCreateNewDocument) {
  auto wrapper = MakeAcadDocumentWrapper(aVersion);
  std::shared_ptr<cad::ICadDocument> doc;
  // For example, a template folder "C:\\X\\Support" gives "C:\\X\\Template/acadiso.dwt"; a folder
  // with no separator gives the relative "Template/acadiso.dwt".
  if (aApp->DocumentCount() == 0 || aCreateNewDocument) {
    std::string folder = aApp->TemplateFolder();
    std::string::size_type slash = folder.find_last_of("/\\");
    std::string base = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    doc = aApp->AddDocument(base + "Template/acadiso.dwt");
  } else {
    doc = aApp->ActiveDocument();
  }
  // Members are assigned only after a drawing is found, so a failed attach leaves the previous
  // connection state untouched.
  if (!doc)
    return false;
  aApp->SetVisible(true);
  wrapper->ConnectTo(doc);
  wrapper->SetOnBeginClose([this](void *aSender) { Fire(FOnBeginClose, aSender); });
  FAcadApp = aApp;
  FAcadDoc = std::move(wrapper);
  IAcadDoc = std::move(doc);
  return true;
}

void TAutoCAD::Connect(bool aCreateNewDocument) {
  // The error is reset at the start of each attempt, and OnError listeners also receive this 0.
  DoError(0);
  cad::ICadServer &server = cad::CadServer();
  const bool wait = server.NeedsStartupWait();
  // Prefers an instance that is already running, creates one otherwise, and turns any CAD failure
  // into an empty pointer.
  auto start = [&](const char *aProgID) {
    std::shared_ptr<cad::ICadApplication> app;
    try {
      app = server.GetActiveObject(aProgID);
      if (!app)
        app = server.CreateObject(aProgID);
    } catch (const cad::ECadError &) {
      app.reset();
    }
    return app;
  };
  if (FVersion == TAcadVersion::acvAuto) {
    auto app = start(AcadVariant(TAcadVersion::acvAuto).ProgID);
    if (wait)
      DelayMs(kStartWaitMs);
    // If no application started, the loop stops at once; a version that throws only records its
    // message, and the search goes on to the next one.
    for (TAcadVersion v : AcadAutoOrder()) {
      if (!app)
        break;
      try {
        if (app->SupportsInterface(AcadVariant(v).AppIID) && Attach(v, app, aCreateNewDocument)) {
          // The version found is kept, so EventsIID and AddRaster's extra wait use it later rather
          // than acvAuto.
          FVersion = v;
          return;
        }
      } catch (const cad::ECadError &e) {
        FLastCadError = e.what();
      }
    }
    DoError(ACAD_ERR_CONNECT);
    return;
  }
  const RAcadVariant &variant = AcadVariant(FVersion);
  auto app = start(variant.ProgID);
  try {
    if (wait)
      DelayMs(kStartWaitMs);
    // Each failure is raised as an ECadError, so that the single handler below records its message
    // and reports ACAD_ERR_CONNECT.
    if (!app || !app->SupportsInterface(variant.AppIID))
      throw cad::ECadError(cad::cadNoInterface, "No CAD program answers as " + std::string(variant.Name));
    if (wait && variant.ExtraWait)
      DelayMs(kExtraWaitMs);
    if (!Attach(FVersion, app, aCreateNewDocument))
      throw cad::ECadError(cad::cadNoInterface, "No drawing");
  } catch (const cad::ECadError &e) {
    FLastCadError = e.what();
    DoError(ACAD_ERR_CONNECT);
  }
}

void TAutoCAD::Import(const std::string &aFileName) {
  // Inserted at the origin at scale 1.
  Call([&] { IAcadDoc->Import(aFileName, MakeAcadPoint(0, 0, 0), 1.0); });
}

std::shared_ptr<cad::ICadRaster> TAutoCAD::AddRaster(const std::string &aName, const cad::TCadPoint &aInsertPoint,
                                                     double aImageWidth, double aImageHeight, bool UseFileName) {
  std::shared_ptr<cad::ICadRaster> raster;
  Call([&] {
    // Outside model space the raster is added through the plain call; the sized, named form is
    // used only in model space.
    if (!IAcadDoc->ActiveSpaceIsModel()) {
      raster = IAcadDoc->AddRaster(false, aName, aInsertPoint, 1.0, 0.0);
      return;
    }
    if (AcadVariant(FVersion).ExtraWait && cad::CadServer().NeedsStartupWait())
      DelayMs(kExtraWaitMs);
    // Placed, sized and named at once, so a drawing never holds the image
    // at one unit a pixel.
    raster = IAcadDoc->AddSizedRaster(aName, aInsertPoint, aImageWidth, aImageHeight,
                                      UseFileName ? std::filesystem::path(aName).stem().string() : std::string());
  });
  return raster;
}

std::shared_ptr<cad::ICadEntity> TAutoCAD::AddPoint(const cad::TCadPoint &aInsertPoint) {
  std::shared_ptr<cad::ICadEntity> point;
  // The result is assigned only after highlighting and colour 1 have both been set, so any failure
  // returns an empty pointer.
  Call([&] {
    auto p = IAcadDoc->AddPoint(aInsertPoint);
    p->SetHighlight(true);
    p->SetColor(1);
    point = p;
  });
  return point;
}

void TAutoCAD::DeletePoint(std::shared_ptr<cad::ICadEntity> &aAcadPoint) {
  if (aAcadPoint)
    Call([&] { aAcadPoint->Delete(); });
  // The caller's pointer is cleared even when unconnected or when the delete failed.
  aAcadPoint.reset();
}

void TAutoCAD::DeleteRaster(const std::shared_ptr<cad::ICadRaster> &aAcadRaster, bool aDeleteFile) {
  if (!aAcadRaster)
    return;
  Call([&] {
    // The file name is read while the raster still exists; if Delete throws, the file is kept.
    std::string file = aAcadRaster->ImageFile();
    aAcadRaster->Delete();
    if (aDeleteFile) {
      std::error_code ec;
      // The error_code overload keeps a missing or locked file from throwing; such a failure is
      // ignored.
      std::filesystem::remove(file, ec);
    }
  });
}

// The first parameter is not used; an unconnected or failed call returns a default-constructed
// point.
cad::TCadPoint TAutoCAD::GetPoint(const cad::TCadPoint &, const std::string &aPrompt) {
  cad::TCadPoint p;
  Call([&] { p = IAcadDoc->GetPoint(aPrompt); });
  return p;
}

TPoint TAutoCAD::GetRasterSize(const std::shared_ptr<cad::ICadRaster> &aAcadRaster) {
  TPoint size;
  if (aAcadRaster)
    Call([&] { size = {Round32(aAcadRaster->Width()), Round32(aAcadRaster->Height())}; });
  return size;
}

bool TAutoCAD::GetRasterVisible(const std::shared_ptr<cad::ICadRaster> &aAcadRaster) {
  bool visible = false;
  if (aAcadRaster)
    Call([&] { visible = aAcadRaster->Visible(); });
  return visible;
}

void TAutoCAD::SetRasterVisible(const std::shared_ptr<cad::ICadRaster> &aAcadRaster, bool aValue) {
  if (aAcadRaster)
    Call([&] { aAcadRaster->SetVisible(aValue); });
}

void TAutoCAD::PointVisible(const std::shared_ptr<cad::ICadEntity> &aAcadPoint, bool aVisible) {
  if (aAcadPoint)
    Call([&] { aAcadPoint->SetVisible(aVisible); });
}

void TAutoCAD::InitLayers() {
  // Slot 0 holds "SYS_images" and slot 1 holds "SYS_points"; names are matched exactly, and
  // missing layers are created.
  Call([&] {
    FLayers.resize(2);
    const int32_t count = IAcadDoc->LayerCount();
    for (int32_t i = 0; i < count; ++i) {
      auto layer = IAcadDoc->Layer(i);
      const std::string name = layer->Name();
      if (name == "SYS_images")
        FLayers[0] = layer;
      else if (name == "SYS_points")
        FLayers[1] = layer;
    }
    if (!FLayers[0])
      FLayers[0] = IAcadDoc->AddLayer("SYS_images");
    if (!FLayers[1])
      FLayers[1] = IAcadDoc->AddLayer("SYS_points");
  });
}

// Until InitLayers runs again, LockLayer and SetActiveLayer with an index throw std::out_of_range.
void TAutoCAD::ClearLayers() { FLayers.clear(); }

void TAutoCAD::LockLayer(int32_t aLayerNumber, bool aLock) {
  // The connection is checked before at(), so an unconnected call returns quietly, while a bad
  // index throws std::out_of_range outside Call.
  if (!Connected())
    return;
  auto layer = FLayers.at(static_cast<size_t>(aLayerNumber));
  Call([&] { layer->SetLock(aLock); });
}

void TAutoCAD::SaveCurrentLayer() {
  Call([&] { FSaveLayer = IAcadDoc->ActiveLayer(); });
}

void TAutoCAD::SetActiveLayer(int32_t aLayerNumber) {
  if (!Connected())
    return;
  // -1 selects the layer kept by SaveCurrentLayer; any other value indexes the layers from
  // InitLayers.
  auto layer = aLayerNumber == -1 ? FSaveLayer : FLayers.at(static_cast<size_t>(aLayerNumber));
  Call([&] { IAcadDoc->SetActiveLayer(layer); });
}

void TAutoCAD::SendCommand(const std::string &aCommand) {
  Call([&] { IAcadDoc->SendCommand(aCommand); });
}

void TAutoCAD::Activate() {
  Call([&] { IAcadDoc->Activate(); });
}

void TAutoCAD::Update() {
  // Acts on the application kept by Attach, not on the drawing.
  Call([&] { FAcadApp->Update(); });
}

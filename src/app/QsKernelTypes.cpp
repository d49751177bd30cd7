#include "app/QsKernelTypes.h"

#include "cloud/QsClTypes.h"
#include "cloud/QsITypes.h"

#include "app/QsKernelOrtho.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "drawing/CadStandIn.h"
#include "points/QsHistory.h"
#include "points/QsInterface.h"
#include "points/QsPointExporter.h"
#include "points/QsTools.h"
#include "registration/QsConvertMarkSearch.h"
#include "registration/QsLTypes.h"
#include "registration/QsMarkCreatorByOrtho.h"
#include "registration/QsRInterface.h"
#include "scans/QsCTypes.h"
#include "scans/QsConvertTypes.h"
#include "platform/System.h"
#include "scans/ScanPointsCatalogKeeper.h"

TQsKernel *QsKernel = nullptr;
TQsCInterface *QsCInterface = nullptr;
TQsOrthoInterface *QsOInterface = nullptr;

namespace {

// Two programs started in the same millisecond would pick one instance folder
// name, and a folder of an ended run may hold the name: a start whose folder
// cannot be made waits for the clock and names its folder anew.
constexpr int kInstanceFolderAttempts = 5;

} // namespace

// ---------------------------------------------------------------------------

std::string TApplicationInfo::VersionText() const {
  return std::to_string(FVersion) + "." + std::to_string(FSubVersion) + "." + std::to_string(FReleaseNumber) + "." +
         std::to_string(FBuildNumber);
}

std::string TApplicationInfo::YearsText() const {
  if (FYearStart == FYearEnd)
    return std::to_string(FYearStart);
  return std::to_string(FYearStart) + "-" + std::to_string(FYearEnd);
}

// ---------------------------------------------------------------------------

TQsKernel::TQsKernel() : FAppInfo(std::make_unique<TApplicationInfo>()) {
  FEnabled = false;
  FAppInfo->SetApplicationName("Corvanexis");
  FAppInfo->SetVersion(3);
  FAppInfo->SetSubVersion(2);
  FAppInfo->SetReleaseNumber(0);
  FAppInfo->SetBuildNumber(1);
  FAppInfo->SetYearStart(2008);
  FAppInfo->SetYearEnd(2017);
  FAppInfo->SetCreators("the Corvanexis development team");
  FAppInfo->SetInterfaceLanguage(TInterfaceLanguage::ilEnglish);

  FSettings = std::make_unique<TQsKernelSettings>();
  FSettings->SetApplicationName(FAppInfo->ApplicationName() + " " + std::to_string(FAppInfo->Version()) + "." +
                                std::to_string(FAppInfo->SubVersion()));
  FSettings->ReadSettings();
  if (!FSettings->TempDirMessage().empty())
    FStartMessages.push_back(FSettings->TempDirMessage());
  // A configured folder that is gone (a removed disk, a deleted folder):
  // this run and every module work in the default one instead, and it is the
  // one written back at shutdown.
  std::error_code ec;
  if (!std::filesystem::is_directory(FSettings->TempDirApplication(), ec)) {
    FSettings->SetDefaultTempDirApp();
    FSettings->HandTempDirToModules();
  }
  if (!CreateTempFolders() && !FInstanceFolder.Active())
    FStartMessages.push_back("No folder for temporary files could be made in \"" +
                             FSettings->TempDirApplication().string() +
                             "\": commands that need temporary files will fail in this run.");
}

TQsKernel::~TQsKernel() {
  FreeFacades();
  CloseTempFolder();
  FAppInfo.reset();
  FSettings.reset();
}

bool TQsKernel::CreateTempFolders() {
  std::error_code ec;
  if (!std::filesystem::is_directory(FSettings->TempDirApplication(), ec)) {
    FSettings->SetDefaultTempDirApp();
    FSettings->HandTempDirToModules();
  }
  for (int attempt = 0; !FInstanceFolder.Create(FSettings->TempDir()); ++attempt) {
    if (attempt + 1 >= kInstanceFolderAttempts)
      return false; // the modules then fail on their own temporary files
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    FSettings->SetTempDirApplication(FSettings->TempDirApplication());
    FSettings->HandTempDirToModules();
  }
  const std::filesystem::path cloud = FInstanceFolder.Folder() / "Cloud";
  std::filesystem::create_directory(cloud, ec);
  for (const char *sub : QsCloudFolders)
    std::filesystem::create_directory(cloud / sub, ec);
  // Drawings handed to the CAD program live with this run and go with it;
  // those no CAD program can show are kept where the clean-up never reaches.
  cad::SetCadStandInSettings({(FInstanceFolder.Folder() / "CAD").string(), cad::CadStandInSettings().Command,
                              cad::DefaultKeptDrawingsFolder()});
  return !ec;
}

void TQsKernel::CleanInstanceTempFolders() { CleanTempDirApplication(FSettings->TempDirApplication()); }

void TQsKernel::CloseTempFolder() {
  if (FInstanceFolder.Active())
    cad::SetCadStandInSettings({std::string(), cad::CadStandInSettings().Command, std::string()});
  FInstanceFolder.Remove();
}

void TQsKernel::DoStartAction(int32_t aCode) { Fire(FOnStartAction, aCode); }

void TQsKernel::InitApplication(uintptr_t aMainFormHandle) {
  DoStartAction(QsStartRunning);
  FAppHandle = aMainFormHandle;
  DoStartAction(QsStartDeletingTemp);
  CleanInstanceTempFolders();
  DoStartAction(QsStartInitialization);
}

void TQsKernel::StartApplication() {
  CreateFacades();
  WireFacades();
  FQsInterface->SetEnabled(true);
  FEnabled = true;
}

void TQsKernel::CreateFacades() {
  // Step 1: the points facade, its tools' target-centre fitter made by the
  // registration module.
  InstallPointsMarkCreator();
  FQsInterface = std::make_unique<TQsInterface>(FSettings->QsPSettings());
  QsInterface = FQsInterface.get();
  // Step 2: the ortho facade.
  FQsOInterface = CreateOrthoFacade(FSettings->QsOSettings());
  QsOInterface = FQsOInterface.get();
  // Step 3: the conversion facade, owning the real target search.
  InstallConvertMarkSearch();
  FQsCInterface = std::make_unique<TQsCInterface>(FSettings->QsCSettings());
  QsCInterface = FQsCInterface.get();
  // Step 4: the loft facade.
  FQsLInterface = std::make_unique<TQsLInterface>(FSettings->QsLSettings());
  QsLInterface = FQsLInterface.get();
  // Step 5: the registration facade.
  FQsRInterface = std::make_unique<TQsRInterface>(*FSettings->QsRSettings());
  QsRInterface = FQsRInterface.get();
  // Steps 6 and 7: the photo-catalogue facade into QsIInterface, the
  // photo-cloud facade into QsClInterface.
  CreateCloudFacades();
}

void TQsKernel::WireFacades() {
  // 1. The AutoCAD variant into the exporters.
  SetAcadVersion();
  // 2. Points facade's new-loft method := the loft facade's SetNewLoftMethod.
  FQsInterface->SetGetNewLoftMethod([l = FQsLInterface.get()](TQsLoft *&aLoft) { l->SetNewLoftMethod(aLoft); });
  // 3. Points facade's get-ortho and delete-ortho methods := the ortho facade's.
  WireOrthoMethods(*FQsInterface, *FQsOInterface);
  // 4. The points tools' target-centre fitter gets the conversion facade's mark filters.
  if (TQsMarkCreatorCustom *fitter = FQsInterface->Tools()->MarkCreator())
    static_cast<TQsMarkCreatorByOrtho *>(fitter)->SetMarkFilters(ConvertMarkFilters(*FQsCInterface));
  // 5. The points objects get the photo cloud's feature catalogs; 10. the
  //    photo cloud gets the photo catalogue and hears its deletions.
  WireCloudFacades();
  // 6. The loft filter's history events := LoftFilterHistoryActionAdd and the
  //    points facade's HistoryActionEnd.
  FQsLInterface->LoftFilter().SetOnHistoryActionAdd([this] { LoftFilterHistoryActionAdd(); });
  FQsLInterface->LoftFilter().SetOnHistoryActionEnd([p = FQsInterface.get()] { p->HistoryActionEnd(); });
  // 7. The loft facade's target-centre fitter gets the scan keeper and the mark filters.
  FQsLInterface->MarkCreator().SetMarkFilters(ConvertMarkFilters(*FQsCInterface));
  // 8. The loft facade gets the mark catalogs, the scan keeper and the points processor.
  FQsLInterface->SetMarksCatalogs(FQsInterface->MarksCatalogs());
  FQsLInterface->SetPointsCatalogs(FQsInterface->PointsCatalogs());
  FQsLInterface->SetScanPointsProcessor(FQsInterface->ScanPointsProcessor());
  // 9. The registration facade gets the mark filters, the mark catalogs, the
  //    geodetic catalog and the scan keeper.
  FQsRInterface->SetMarkFilters(ConvertMarkFilters(*FQsCInterface));
  FQsRInterface->SetMarksCatalogs(FQsInterface->MarksCatalogs());
  FQsRInterface->SetGeoCatalog(FQsInterface->GeoCatalog());
  FQsRInterface->SetPointsCatalogs(FQsInterface->PointsCatalogs());
  // 11. One format key pair in every holder: the points facade's scan keeper
  //     first, then the points tools' converter, the ortho facade's converter,
  //     the conversion facade's converter, its target search's scan keeper
  //     and the photo cloud's converter.
  FQsInterface->PointsCatalogs()->SecKey() = QsKernelSecKey;
  FQsInterface->Tools()->PointsCatalogConverter().SecKey() = FQsInterface->PointsCatalogs()->SecKey();
  FQsCInterface->Converter().SecKey() = QsKernelSecKey;
  FQsCInterface->FounderScans().SecKey() = QsKernelSecKey;
  // 12. No converter writes over the file of a scan open on the points page.
  const auto openScan = [keeper = FQsInterface->PointsCatalogs()](const std::string &aFileName) {
    return keeper->FileOfOpenScan(aFileName);
  };
  FQsInterface->Tools()->PointsCatalogConverter().SetOnCatalogOpen(openScan);
  FQsCInterface->Converter().SetOnCatalogOpen(openScan);
  SetOrthoCatalogOpenQuery(*FQsOInterface, openScan);
}

void TQsKernel::SetAcadVersion() {
  if (FQsInterface)
    FQsInterface->Tools()->PointExporter().SetAcadVersion(FSettings->AcadVersion());
  if (FQsOInterface)
    SetOrthoAcadVersion(*FQsOInterface, FSettings->AcadVersion());
}

void TQsKernel::LoftFilterHistoryActionAdd() {
  if (FQsInterface)
    FQsInterface->History()->AddAction(TQsHistoryActionCode::hacFilterPoints);
}

void TQsKernel::FreeFacades() {
  // Freed in order: points, ortho, conversion, loft, registration, photo
  // cloud, photo catalogue; a facade that was never made is skipped. The
  // registration facade goes first of all: freeing its blocks writes to mark
  // catalogs that the points facade owns.
  if (FQsRInterface) {
    QsRInterface = nullptr;
    FQsRInterface.reset();
  }
  // The loft workspace refers to the points facade's scans, mark catalogs
  // and visitor: it goes before them.
  if (FQsLInterface) {
    QsLInterface = nullptr;
    FQsLInterface.reset();
  }
  if (FQsInterface) {
    QsInterface = nullptr;
    FQsInterface.reset();
  }
  if (FQsOInterface) {
    QsOInterface = nullptr;
    FQsOInterface.reset();
  }
  if (FQsCInterface) {
    QsCInterface = nullptr;
    FQsCInterface.reset();
  }
  FreeCloudFacades();
}

bool StartInstanceWithFile(const std::filesystem::path &aFile) {
  const std::filesystem::path self = platform::SelfExecutablePath();
  return !self.empty() && platform::StartProgram(self, {aFile.string()});
}

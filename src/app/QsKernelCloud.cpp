// The kernel's part of the photo cloud: the photo catalogue and photo-cloud
// facades, their wiring to each other and to the points module's scene.
#include "app/QsKernelTypes.h"

#include "cloud/QsClTypes.h"
#include "cloud/QsITypes.h"
#include "points/QsInterface.h"
#include "points/QsObjectsTypes.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "scans/QsConvertTypes.h"

namespace {

// The camera frame of a posed photo: the apex behind the picture plane and
// the corners of a 4:3 picture.
constexpr RPoint3DDbl kApex{0, 0, -1};
constexpr RPoint3DDbl kCorners[4] = {{-0.4, -0.3, 0}, {-0.4, 0.3, 0}, {0.4, 0.3, 0}, {0.4, -0.3, 0}};

} // namespace

void TQsKernel::CreateCloudFacades() {
  FQsIInterface = std::make_unique<TQsIInterface>(FSettings->QsISettings());
  QsIInterface = FQsIInterface.get();
  FQsClInterface = std::make_unique<TQsClInterface>(FSettings->QsClSettings());
  QsClInterface = FQsClInterface.get();
  // The cloud works in this run's instance folder.
  FQsClInterface->Cloud()->SetTempDir(FInstanceFolder.Folder().string());
}

void TQsKernel::WireCloudFacades() {
  TQsCloud *cloud = FQsClInterface->Cloud();
  TQsCLFeatureCatalogKeeper *keeper = cloud->FeatureCatalogs();
  TQsObjectKeeper *objects = FQsInterface->Objects();
  objects->SetFeatureCatalogs(keeper);
  objects->SetPhotoCameras([keeper](std::vector<RQsPhotoCamera> &aCameras) {
    for (int32_t i = 0; i < keeper->Count(); ++i) {
      const TQsClFeatureCatalog &c = *keeper->GetFeatureCatalog(i);
      if (!c.UseMatrix())
        continue;
      RQsPhotoCamera k;
      k.Apex = c.GetPointTransform(kApex);
      // The picture lies so that the viewing direction meets it at the
      // photograph's principal point (its y runs up, the photograph's down).
      double sx, sy;
      c.PrincipalShare(sx, sy);
      for (int j = 0; j < 4; ++j) {
        RPoint3DDbl corner = kCorners[j];
        if (sx != 0 || sy != 0) {
          corner.X -= sx * (kCorners[2].X - kCorners[0].X);
          corner.Y += sy * (kCorners[2].Y - kCorners[0].Y);
        }
        k.Corners[j] = c.GetPointTransform(corner);
      }
      k.Texture = c.Texture();
      aCameras.push_back(k);
    }
  });
  cloud->SetImageCatalog(FQsIInterface->ImageCatalog());
  FQsIInterface->ImageCatalog()->SetOnDeleteCatalog([cloud](int32_t aNumber) { cloud->ImageCatalogDelete(aNumber); });
  cloud->Converter()->SecKey() = QsKernelSecKey;
  // Like every other converter, it does not write over the file of a scan
  // open on the points page: the scan would keep a file no longer on disk.
  cloud->Converter()->SetOnCatalogOpen([scans = FQsInterface->PointsCatalogs()](const std::string &aFileName) {
    return scans->FileOfOpenScan(aFileName);
  });
}

void TQsKernel::FreeCloudFacades() {
  if (FQsClInterface) {
    QsClInterface = nullptr;
    FQsClInterface.reset();
  }
  if (FQsIInterface) {
    QsIInterface = nullptr;
    FQsIInterface.reset();
  }
}

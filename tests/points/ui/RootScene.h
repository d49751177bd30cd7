#pragma once
// The point-cloud module root over scans written by the tests' catalog
// writer, with settings in a registry folder of the test's own and, when
// asked, the OpenGL views on a shown panel.
#include <cstdlib>
#include <memory>
#include <string>

#include "foundation/QsPSettings.h"
#include "points/QsInterface.h"
#include "points/ViewScene.h"
#include "points/view/QsInterfaceViews.h"
#include "points/view/QsViewer.h"
#include "scans/CatalogFixture.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "scans/ui/UiBoxes.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

namespace rootscene {

struct Root {
  cvxtest::TempDir dir, config;
  TQsPSettings settings;
  std::unique_ptr<TQsInterface> root;
  std::unique_ptr<TQsViewerPanel> panel;

  explicit Root(bool aViews = false) {
    cvxtest::UiApp();
    ::setenv("CVX_CONFIG_DIR", config.Path().c_str(), 1);
    settings.SetRegKey("\\SOFTWARE\\Vendrolux\\Corvanexis 3.2\\POINTS");
    settings.SetTempDir(dir.Path());
    settings.SetBufferCount(1000000);
    settings.SetViewScan(-1);
    if (aViews)
      InstallPointsViewerKeeper();
    else
      SetQsViewerKeeperMaker({});
    root = std::make_unique<TQsInterface>(&settings);
    if (aViews) {
      panel = std::make_unique<TQsViewerPanel>();
      panel->resize(320, 240);
      panel->show();
      for (int i = 0; i < 200 && !panel->isValid(); ++i)
        QCoreApplication::processEvents();
      TQsViewerKeeper &k = *root->ViewerKeeper();
      k.SetPanelGL(panel.get());
      k.CreateBuffer();
      k.InitStartdardViews();
    }
  }
  ~Root() {
    if (root && root->ViewerKeeper()) {
      root->ViewerKeeper()->Clear();
      root->ViewerKeeper()->SetPanelGL(nullptr);
    }
    root.reset();
    SetQsViewerKeeperMaker({});
    ::unsetenv("CVX_CONFIG_DIR");
  }
  TScanPointsCatalogKeeper &Scans() { return *root->PointsCatalogs(); }
  // Writes a scan file (not opened).
  std::string Write(const std::string &aName, const fixture::TScan &aScan) {
    fixture::WriteScan(dir / aName, aScan);
    return (dir / aName).string();
  }
  // Writes and opens a scan as the scans frame does.
  int Open(const std::string &aName, const fixture::TScan &aScan) {
    const int n = Scans().AddCatalog(Write(aName, aScan), true);
    Scans().Catalog(n)->Open(false);
    Scans().CalculateMaxMin();
    return n;
  }
};

} // namespace rootscene

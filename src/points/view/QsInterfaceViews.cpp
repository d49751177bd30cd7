/*
 * Registers a maker pair with the points module. Create builds a viewer keeper wired to the root's
 * error relay, objects, scan catalogs and settings, and gives the cube selector a way to read the
 * active view's GL state and panel size. Free deletes the keeper.
 */
#include "points/view/QsInterfaceViews.h"

#include "points/QsCubesSelector.h"
#include "points/QsInterface.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "points/view/QsViewer.h"

void InstallPointsViewerKeeper() {
  RQsViewerKeeperMaker maker;
  maker.Create = [](TQsInterface &aRoot) {
    auto *keeper = new TQsViewerKeeper();
    keeper->SetOnError([&aRoot](int32_t aCode) { aRoot.DoError(aCode); });
    keeper->SetOnProcChange([](int32_t) {}); // the views' progress is not shown
    keeper->SetObjects(aRoot.Objects());
    keeper->SetPointsCatalogs(aRoot.PointsCatalogs());
    keeper->SetSettings(aRoot.Settings());
    keeper->HistoViewer().SetPointsCatalogs(aRoot.PointsCatalogs());
    aRoot.ScanPointsProcessor()->CubesSelector().SetActiveViewState(
        [keeper](TQsGLState &aState, int32_t &aWidth, int32_t &aHeight) {
          return keeper->ActiveViewState(aState, aWidth, aHeight);
        });
    return keeper;
  };
  maker.Free = [](TQsViewerKeeper *aKeeper) { delete aKeeper; };
  SetQsViewerKeeperMaker(std::move(maker));
}

/*
 * Builds three grid scans with a cubes selector bound to the scene's catalogs and limit box, then
 * drives the Select Scans form through its buttons. The test checks what the list shows, how a
 * limit box narrows it after Refresh, and how Turn off and Turn on change each catalog's
 * visibility and fire the up-layer callback.
 */
#include "points/ui/SelectScansFrm.h"
#include "points/QsCubesSelector.h"
#include "points/ViewScene.h"

#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

#include "scans/ui/UiBoxes.h"

namespace {
struct Scans : viewscene::Scene {
  TQsCubesSelector selector;
  Scans() {
    Add("near.qpf", viewscene::GridScan(0, 0, 0, 8, 100));
    Add("far.qpf", viewscene::GridScan(10, 10, 0, 8, 200));
    Add("mid.qpf", viewscene::GridScan(1, 1, 0, 8, 300));
    selector.SetPointsCatalogs(&keeper);
    selector.SetLimitBox(objects.LimitBox());
  }
};
// Each row's text gets "+" if checked and "-" otherwise, in list order, e.g. "near+".
QStringList Listed(const TSelectScansForm &f) {
  QStringList out;
  for (int i = 0; i < f.chklstbxScans->count(); ++i)
    out << f.chklstbxScans->item(i)->text() + (f.chklstbxScans->item(i)->checkState() == Qt::Checked ? "+" : "-");
  return out;
}
} // namespace

TEST(SelectScansForm, ListsScansInRangeAndAppliesCheckMarks) {
  cvxtest::UiApp();
  Scans s;
  TSelectScansForm f(&s.keeper, &s.selector, nullptr);
  EXPECT_EQ(f.windowTitle(), "Select Scans");
  EXPECT_EQ(f.btnTurnOn->toolTip(), "Turn on");
  EXPECT_EQ(f.btnTurnOff->toolTip(), "Turn off");
  EXPECT_EQ(f.btnRefresh->toolTip(), "Refresh");
  EXPECT_EQ(Listed(f), (QStringList{"near+", "far+", "mid+"}));

  // A limit box around the first two metres keeps the far scan out of the list.
  s.objects.LimitBox()->SetRange(RBox3DDbl{-1, 2.5, -1, 2.5, -1, 3});
  s.objects.LimitBox()->SetVisible(true);
  f.show();
  cvxtest::ClickThroughWindow(f.btnRefresh);
  EXPECT_EQ(Listed(f), (QStringList{"near+", "mid+"}));
  cvxtest::SaveScreenshot(&f, "select_scans_form.png");

  int upLayers = 0;
  f.SetOnCreateUpLayer([&] { ++upLayers; });
  // After Refresh the list is near, mid, so row 1 is mid, which is catalog 2, not catalog 1.
  f.chklstbxScans->item(1)->setCheckState(Qt::Unchecked);
  cvxtest::ClickThroughWindow(f.btnTurnOff);
  EXPECT_EQ(upLayers, 1);
  EXPECT_TRUE(s.keeper.Catalog(0)->Visible());
  EXPECT_FALSE(s.keeper.Catalog(1)->Visible()); // not listed
  EXPECT_FALSE(s.keeper.Catalog(2)->Visible()); // unchecked

  // "Turn on" shows every scan, the unlisted one too.
  cvxtest::ClickThroughWindow(f.btnTurnOn);
  // Each button press fires the callback once, so two presses give 2.
  EXPECT_EQ(upLayers, 2);
  EXPECT_EQ(f.chklstbxScans->item(1)->checkState(), Qt::Checked);
  EXPECT_TRUE(s.keeper.Catalog(0)->Visible());
  EXPECT_TRUE(s.keeper.Catalog(1)->Visible());
  EXPECT_TRUE(s.keeper.Catalog(2)->Visible());
}

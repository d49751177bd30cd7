/*
 * Tests the points settings dialog against a TQsPSettings kept in a temporary config folder. The
 * form loads its fields from the settings when it is built, and tree items switch its pages. Edits
 * stay in the form until OK; OK stores them and writes them out, and a fresh settings object reads
 * them back. Invalid numbers keep the dialog open on the first page. Default and Escape leave the
 * stored values alone, but the page last shown is remembered.
 */
#include "points/ui/QsPSettingsFrm.h"
#include "foundation/QsPSettings.h"
#include "foundation/ui/vrxColorDialog.h"
#include "scans/ui/QsFileDialogs.h"
#include "scans/ui/UiBoxes.h"
#include "points/ui/UiClick.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

// Settings written into a registry of the test's own.
struct Registry {
  // Declared before the settings, so the folder exists before them and is removed after them.
  cvxtest::TempDir dir;
  TQsPSettings settings;
  Registry() {
    ::setenv("CVX_CONFIG_DIR", dir.Path().c_str(), 1);
    settings.SetRegKey("\\SOFTWARE\\Vendrolux\\Corvanexis 3.2\\POINTS");
  }
  // Unset so that a later test does not point at a folder that has already been deleted.
  ~Registry() { ::unsetenv("CVX_CONFIG_DIR"); }
};


} // namespace

TEST(PSettingsForm, LoadsEditsStoresAndWrites) {
  cvxtest::UiApp();
  Registry r;
  TQsPSettings &s = r.settings;
  s.SetPerspective(false);
  s.SetHistoryLimitSize(10);
  s.SetPointCloudSize(5000000);
  s.SetPathMergeScan("/old/path");
  TQsPSettingsForm f(&s);
  EXPECT_EQ(f.windowTitle(), "Settings");
  EXPECT_EQ(f.tvSettings->topLevelItemCount(), 3);
  EXPECT_EQ(f.tvSettings->topLevelItem(2)->text(0), "Paths Settings");
  EXPECT_EQ(f.cmbxView3D->currentText(), "Orthographic");
  EXPECT_EQ(f.edtHistorySize->text(), "10");
  EXPECT_EQ(f.edtPointCloudSize->text(), "5000000");
  EXPECT_EQ(f.SwatchColor(f.shpMeasuringMarkActiveColor), 0x0000FF);
  EXPECT_EQ(f.edtMergeProjectPath->text(), "/old/path");
  EXPECT_TRUE(f.edtMergeProjectPath->isReadOnly());
  f.show();
  cvxtest::SaveScreenshot(&f, "points_settings_general.png");

  // Index 1 is the perspective view: after OK, Perspective() reads true.
  f.cmbxView3D->setCurrentIndex(1);
  f.edtHistorySize->setText("0");
  f.chkbxTimerUpdate->setChecked(true);
  f.edtPointCloudSize->setText("10000000");
  f.chkbxSaveLimitBox->setChecked(true);
  // Stands in for the colour dialog. It checks the colour offered, 0x00FF00, returns 0x112233 as
  // the choice, and true accepts it.
  SetColorDialogHook([](TColor &c) {
    EXPECT_EQ(c, 0x00FF00);
    c = 0x112233;
    return true;
  });
  // The mark colours are on the objects page: the user opens it from the tree.
  cvxtest::ClickThroughWindow(f.tvSettings->viewport(),
                              f.tvSettings->visualItemRect(f.tvSettings->topLevelItem(1)).center());
  EXPECT_EQ(f.ActivePageIndex(), 1);
  cvxtest::PressWidget(f.shpMeasuringMarkScanColor);
  // Cleared at once, so a later press cannot reuse this answer.
  SetColorDialogHook(nullptr);
  EXPECT_EQ(f.SwatchColor(f.shpMeasuringMarkScanColor), 0x112233);
  // The path is on the third page: the user picks it in the tree first.
  QTreeWidgetItem *paths = f.tvSettings->topLevelItem(2);
  cvxtest::ClickThroughWindow(f.tvSettings->viewport(), f.tvSettings->visualItemRect(paths).center());
  ASSERT_EQ(f.ActivePageIndex(), 2);
  // Stands in for the folder picker. It receives the caption and the current path, and the
  // returned string becomes the new path.
  SetFolderChoiceHook([](const QString &aCaption, const QString &aFolder) {
    EXPECT_EQ(aCaption, "Select project catalog");
    EXPECT_EQ(aFolder, "/old/path");
    return QString("/new/path");
  });
  cvxtest::ClickThroughWindow(f.btnMergeProjectPath);
  SetFolderChoiceHook(nullptr);
  EXPECT_EQ(f.edtMergeProjectPath->text(), "/new/path");
  // Nothing is stored before OK.
  EXPECT_FALSE(s.Perspective());

  cvxtest::ClickThroughWindow(f.btnOk);
  EXPECT_EQ(f.result(), QDialog::Accepted);
  EXPECT_TRUE(s.Perspective());
  EXPECT_EQ(s.HistoryLimitSize(), 0);
  EXPECT_TRUE(s.TimerUpdate());
  EXPECT_EQ(s.PointCloudSize(), 10000000);
  EXPECT_EQ(s.MeasuringMarkScanColor(), 0x112233u);
  EXPECT_TRUE(s.SaveLimitBox());
  EXPECT_EQ(s.PathMergeScan(), "/new/path");

  // Written to the registry.
  EXPECT_EQ(s.ErrorCode(), 0);
  // A second object with the same key proves that OK wrote to storage, not only into s.
  TQsPSettings back;
  back.SetRegKey(s.RegKey());
  back.ReadSettings();
  EXPECT_EQ(back.ErrorCode(), 0);
  EXPECT_TRUE(back.Perspective());
  EXPECT_EQ(back.HistoryLimitSize(), 0);
  EXPECT_EQ(back.PointCloudSize(), 10000000);
  EXPECT_TRUE(back.SaveLimitBox());
  EXPECT_EQ(back.PathMergeScan(), "/new/path");
}

TEST(PSettingsForm, InvalidNumbersKeepTheDialogOpen) {
  cvxtest::UiApp();
  // History above 1000, fractional or negative is refused with focus on that field. A point cloud
  // outside 1 to 10,000,000 or not a number is refused without that focus.
  struct Case {
    const char *History, *Cloud, *Message;
    bool HistoryFocused;
  } cases[] = {
      {"1001", "100", "Invalid value!", true},
      {"1.5", "100", "Invalid value!", true},
      {"-1", "100", "Invalid value!", true},
      {"5", "0", "Value should be between 1 and 10 000 000!", false},
      {"5", "10000001", "Value should be between 1 and 10 000 000!", false},
      {"5", "abc", "Invalid value!", false},
  };
  for (const Case &c : cases) {
    // A new registry per case. Nothing is set here, so 10 and 5000000 below are the values the
    // settings start with.
    Registry r;
    // The dialog opens on the paths page, but a refusal must move it back to page 0, where the
    // fields are.
    r.settings.SetActivePage(2);
    TQsPSettingsForm f(&r.settings);
    f.show();
    // Without an active window, focusWidget() could not show which field took focus.
    QApplication::setActiveWindow(&f);
    f.edtHistorySize->setText(c.History);
    f.edtPointCloudSize->setText(c.Cloud);
    // Flips the view, so a store that should not happen would show as a changed Perspective().
    f.cmbxView3D->setCurrentIndex(1 - f.cmbxView3D->currentIndex());
    const bool perspective = r.settings.Perspective();
    QString text;
    cvxtest::AnswerBox(&text);
    cvxtest::ClickThroughWindow(f.btnOk);
    EXPECT_EQ(text, c.Message) << c.History << " " << c.Cloud;
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(f.ActivePageIndex(), 0);
    EXPECT_EQ(f.focusWidget() == f.edtHistorySize, c.HistoryFocused) << c.History << " " << c.Cloud;
    // Nothing stored.
    EXPECT_EQ(r.settings.Perspective(), perspective);
    EXPECT_EQ(r.settings.HistoryLimitSize(), 10);
    EXPECT_EQ(r.settings.PointCloudSize(), 5000000);
  }
}

TEST(PSettingsForm, DefaultsThenCancelKeepSettingsButRememberThePage) {
  cvxtest::UiApp();
  Registry r;
  TQsPSettings &s = r.settings;
  s.SetHistoryLimitSize(77);
  s.SetPerspective(false);
  s.SetMeasuringMarkGeoColor(0x010203);
  s.SetActivePage(1);
  TQsPSettingsForm f(&s);
  // Opened from the mark-size command: the objects page first.
  EXPECT_EQ(f.ActivePageIndex(), 1);
  EXPECT_EQ(f.tvSettings->currentItem(), f.tvSettings->topLevelItem(1));
  f.show();
  cvxtest::SaveScreenshot(&f, "points_settings_objects.png");
  // Default refills only the form: history 10, perspective, and geo colour 0xFFFF00.
  cvxtest::ClickThroughWindow(f.btnDefault);
  EXPECT_EQ(f.edtHistorySize->text(), "10");
  EXPECT_EQ(f.cmbxView3D->currentIndex(), 1);
  EXPECT_EQ(f.SwatchColor(f.shpMeasuringMarkGeoColor), 0xFFFF00);
  // A tree click moves the page and the remembered page.
  QTreeWidgetItem *paths = f.tvSettings->topLevelItem(2);
  // Emits the signal directly instead of clicking through the window.
  emit f.tvSettings->itemClicked(paths, 0);
  EXPECT_EQ(f.ActivePageIndex(), 2);
  // Escape rejects the dialog. The edited values stay unstored, yet ActivePage() still becomes 2.
  cvxtest::PressKey(&f, Qt::Key_Escape);
  EXPECT_EQ(f.result(), QDialog::Rejected);
  EXPECT_EQ(s.HistoryLimitSize(), 77);
  EXPECT_FALSE(s.Perspective());
  EXPECT_EQ(s.MeasuringMarkGeoColor(), 0x010203u);
  EXPECT_EQ(s.ActivePage(), 2);
}

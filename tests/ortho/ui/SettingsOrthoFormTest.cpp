// The ortho settings dialog driven through its widgets: what it shows, its
// edit rules, what OK stores and writes, and what Cancel keeps.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>

#include <cstdlib>
#include <vector>

#include "../../points/ui/UiClick.h"
#include "../../scans/ui/UiBoxes.h"
#include "foundation/QsOSettings.h"
#include "foundation/ui/vrxColorDialog.h"
#include "ortho/ui/OrthoDialogParts.h"
#include "ortho/ui/SettingsOrthoFrm.h"
#include "scans/ui/QsFileDialogs.h"
#include "support/TestSupport.h"
#include "../../foundation/ui/PressMark.h"

namespace {

const char *const kKey = "\\SOFTWARE\\Vendrolux\\Corvanexis 3.2\\ORTHO";

// Settings with values away from the defaults, in a registry of the test's own.
struct TRegistry {
  cvxtest::TempDir Dir;
  TQsOSettings Settings;
  TRegistry() {
    ::setenv("CVX_CONFIG_DIR", Dir.Path().c_str(), 1);
    Settings.SetRegKey(kKey);
    TQsOSettingsViewer &v = *Settings.SettingsViewer();
    v.SetMarkWidth(3);
    v.SetMarkColor(0x112233);
    v.SetRegionColor(0x445566);
    v.SetBackgroundColor(0x778899);
    v.SetPointActiveColor(0xAABBCC);
    v.SetPointPassiveColor(0xDDEEFF);
    TQsOSettingsGrid &g = *Settings.SettingsGrid();
    g.SetGridStep(2.5);
    g.SetGridColor(0x010203);
    g.SetGridSave(true);
    g.SetGridLabelSave(false);
    g.SetGridWeight(4);
    g.SetGridFontSize(12);
    Settings.SetSaveLogo(false);
    Settings.SetUnits(2);
    Settings.SetPathCameras("/data/cameras");
  }
  ~TRegistry() {
    ::unsetenv("CVX_CONFIG_DIR");
    SetColorDialogHook({});
    SetFolderChoiceHook({});
  }
};

// A left click on top-level item aIndex of aTree.
void ClickItem(QTreeWidget *aTree, int aIndex) {
  const QPointF at = aTree->visualItemRect(aTree->topLevelItem(aIndex)).center();
  QWidget *port = aTree->viewport();
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent e(type, at, port->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(port, &e);
  }
}

void TypeInto(QLineEdit *aBox, const QString &aText) {
  aBox->selectAll();
  cvxtest::TypeText(aBox, aText);
}

} // namespace

TEST(SettingsOrthoForm, ShowsTheSettingsAndItsEditRules) {
  cvxtest::UiApp();
  TRegistry r;
  TSettingsOrthoForm f(r.Settings);
  f.show();
  EXPECT_EQ(f.windowTitle(), "Settings");
  EXPECT_EQ(f.tvSettings->topLevelItem(0)->text(0), "Module ORTHO");
  EXPECT_EQ(f.tvSettings->topLevelItem(1)->text(0), "Paths settings");
  EXPECT_EQ(f.pgctrlSettings->currentIndex(), 0);
  EXPECT_EQ(f.trkbrMarkWidth->value(), 3);
  EXPECT_EQ(f.edtMarkWidth->text(), "3 pix");
  EXPECT_EQ(f.ShapeColor(f.shpMarkColor), 0x112233);
  EXPECT_EQ(f.ShapeColor(f.shpOrthoPointPassiveColor), 0xDDEEFF);
  EXPECT_EQ(f.cmbxGridStep->currentText(), "2.5");
  EXPECT_EQ(f.edtGridWeight->text(), "4");
  EXPECT_EQ(f.edtFontSize->text(), "12");
  EXPECT_FALSE(f.chkbxSaveLabel->isChecked());
  EXPECT_FALSE(f.chkbxSaveLogo->isChecked());
  EXPECT_EQ(f.cmbxUnits->currentText(), "Centimeters");
  EXPECT_EQ(f.edtCamerasPath->text(), "/data/cameras");
  cvxtest::SaveScreenshot(&f, "ortho_settings_form.png");

  // The mark width box: a width out of range or a word gives back the track
  // bar's width; a width in range moves it.
  const std::pair<const char *, const char *> widths[] = {
      {"7", "3 pix"}, {"wide", "3 pix"}, {"5 pix", "5 pix"}, {"2pix", "2 pix"}, {"0", "2 pix"}};
  for (const auto &[typed, shown] : widths) {
    TypeInto(f.edtMarkWidth, typed);
    emit f.edtMarkWidth->editingFinished();
    EXPECT_EQ(f.edtMarkWidth->text(), shown) << typed;
  }
  EXPECT_EQ(f.trkbrMarkWidth->value(), 2);

  // The line weight box: each keystroke is checked; "25" is out of range, so
  // the weight typed so far (2) comes back; a word is replaced and selected.
  TypeInto(f.edtGridWeight, "25");
  EXPECT_EQ(f.edtGridWeight->text(), "2");
  EXPECT_EQ(f.udbtnGridWeight->Position(), 2);
  TypeInto(f.edtGridWeight, "x");
  EXPECT_EQ(f.edtGridWeight->text(), "2");
  EXPECT_EQ(f.edtGridWeight->selectedText(), "2");
  TypeInto(f.edtFontSize, "100");
  EXPECT_EQ(f.udbtnFontSize->Position(), 100);
  cvxtest::ClickThroughWindow(f.udbtnFontSize->UpButton());
  EXPECT_EQ(f.edtFontSize->text(), "100");
  cvxtest::ClickThroughWindow(f.udbtnFontSize->DownButton());
  EXPECT_EQ(f.edtFontSize->text(), "99");

  // "Save grid in file" governs the labels, the weight and the font size.
  cvxtest::PressMark(f.chkbxSaveGrid);
  for (QWidget *w :
       std::vector<QWidget *>{f.chkbxSaveLabel, f.edtGridWeight, f.udbtnGridWeight, f.edtFontSize, f.udbtnFontSize})
    EXPECT_FALSE(w->isEnabled());
  EXPECT_TRUE(f.chkbxSaveLogo->isEnabled());
  cvxtest::PressMark(f.chkbxSaveGrid);
  EXPECT_TRUE(f.edtGridWeight->isEnabled());

  // A click in the tree shows the page and remembers it.
  ClickItem(f.tvSettings, 1);
  EXPECT_EQ(f.pgctrlSettings->currentIndex(), 1);
  EXPECT_EQ(r.Settings.ActivePage(), 1);
  cvxtest::SaveScreenshot(&f, "ortho_settings_form_paths.png");
}

// Each colour shape opens the colour dialog on its own colour and takes the
// chosen one; OK stores everything and writes it to the registry.
TEST(SettingsOrthoForm, OkStoresAndWrites) {
  cvxtest::UiApp();
  TRegistry r;
  TSettingsOrthoForm f(r.Settings);
  f.show();
  std::vector<TColor> opened;
  SetColorDialogHook([&opened](TColor &aColor) {
    opened.push_back(aColor);
    aColor = aColor ^ 0x00FFFFFF;
    return true;
  });
  QFrame *shapes[] = {
      f.shpMarkColor, f.shpRegionColor, f.shpBGColor, f.shpOrthoPointActiveColor, f.shpOrthoPointPassiveColor,
      f.shpGridColor};
  for (QFrame *s : shapes)
    cvxtest::PressWidget(s);
  EXPECT_EQ(opened, (std::vector<TColor>{0x112233, 0x445566, 0x778899, 0xAABBCC, 0xDDEEFF, 0x010203}));
  SetFolderChoiceHook([](const QString &, const QString &aFolder) {
    return aFolder == "/data/cameras" ? QString("/data/new") : QString();
  });
  ClickItem(f.tvSettings, 1); // the paths page
  cvxtest::ClickThroughWindow(f.btnCamerasPath);
  EXPECT_EQ(f.edtCamerasPath->text(), "/data/new");
  f.cmbxGridStep->setEditText("0,25");
  TypeInto(f.edtGridWeight, "7");
  ClickItem(f.tvSettings, 0); // back to the module page
  cvxtest::PressMark(f.chkbxSaveLogo);
  cvxtest::ClickThroughWindow(f.btnOk);
  EXPECT_EQ(f.result(), QDialog::Accepted);

  TQsOSettings read;
  read.SetRegKey(kKey);
  read.ReadSettings();
  for (const TQsOSettings *s : {&r.Settings, &read}) {
    const TQsOSettingsViewer &v = *s->SettingsViewer();
    EXPECT_EQ(v.MarkColor(), 0x112233u ^ 0xFFFFFFu);
    EXPECT_EQ(v.RegionColor(), 0x445566u ^ 0xFFFFFFu);
    EXPECT_EQ(v.BackgroundColor(), 0x778899u ^ 0xFFFFFFu);
    EXPECT_EQ(v.PointActiveColor(), 0xAABBCCu ^ 0xFFFFFFu);
    EXPECT_EQ(v.PointPassiveColor(), 0xDDEEFFu ^ 0xFFFFFFu);
    EXPECT_EQ(v.MarkWidth(), 3);
    const TQsOSettingsGrid &g = *s->SettingsGrid();
    EXPECT_EQ(g.GridColor(), 0x010203u ^ 0xFFFFFFu);
    EXPECT_DOUBLE_EQ(g.GridStep(), 0.25);
    EXPECT_EQ(g.GridWeight(), 7);
    EXPECT_EQ(g.GridFontSize(), 12);
    EXPECT_TRUE(s->SaveLogo());
    EXPECT_EQ(s->PathCameras(), "/data/new");
  }
}

// A grid step that is no positive number keeps the dialog open on the
// module page with the focus on the step, and stores nothing.
TEST(SettingsOrthoForm, RefusesAGridStepThatIsNoPositiveNumber) {
  cvxtest::UiApp();
  for (const char *step : {"fine", "0", "-1"}) {
    SCOPED_TRACE(step);
    TRegistry r;
    TSettingsOrthoForm f(r.Settings);
    f.show();
    f.cmbxGridStep->setEditText(step);
    cvxtest::PressMark(f.chkbxSaveLogo);
    f.ShowPage(1);
    QString text;
    cvxtest::AnswerBox(&text);
    cvxtest::ClickThroughWindow(f.btnOk);
    EXPECT_EQ(text, "Invalid value!");
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(f.pgctrlSettings->currentIndex(), 0);
    QWidget *focus = f.focusWidget();
    EXPECT_TRUE(focus == f.cmbxGridStep || f.cmbxGridStep->isAncestorOf(focus));
    EXPECT_DOUBLE_EQ(r.Settings.SettingsGrid()->GridStep(), 2.5);
    EXPECT_FALSE(r.Settings.SaveLogo());
  }
}

// "Default Settings" fills the controls with the defaults; Cancel then
// leaves every setting as it was, except a unit chosen meanwhile.
TEST(SettingsOrthoForm, DefaultsThenCancelKeepOnlyTheUnit) {
  cvxtest::UiApp();
  TRegistry r;
  {
    TSettingsOrthoForm f(r.Settings);
    f.show();
    cvxtest::ClickThroughWindow(f.btnDefault);
    EXPECT_EQ(f.edtMarkWidth->text(), "1 pix");
    EXPECT_EQ(f.ShapeColor(f.shpMarkColor), 0x0000FF);
    EXPECT_EQ(f.ShapeColor(f.shpRegionColor), 0xFF00FF);
    EXPECT_EQ(f.ShapeColor(f.shpBGColor), 0x000000);
    EXPECT_EQ(f.ShapeColor(f.shpOrthoPointActiveColor), 0x00FFFF);
    EXPECT_EQ(f.ShapeColor(f.shpOrthoPointPassiveColor), 0x00FF00);
    EXPECT_EQ(f.cmbxGridStep->currentText(), "1");
    EXPECT_EQ(f.edtGridWeight->text(), "1");
    EXPECT_EQ(f.edtFontSize->text(), "10");
    EXPECT_TRUE(f.chkbxSaveLabel->isChecked());
    EXPECT_TRUE(f.chkbxSaveLogo->isChecked());
    EXPECT_EQ(f.cmbxUnits->currentText(), "Meters");
    // Nothing was stored by the defaults, not even the unit.
    EXPECT_EQ(r.Settings.Units(), 2);
    cvxtest::ClickThroughWindow(f.btnCancel);
    EXPECT_EQ(f.result(), QDialog::Rejected);
  }
  EXPECT_EQ(r.Settings.SettingsViewer()->MarkWidth(), 3);
  EXPECT_EQ(r.Settings.SettingsViewer()->MarkColor(), 0x112233u);
  EXPECT_DOUBLE_EQ(r.Settings.SettingsGrid()->GridStep(), 2.5);
  EXPECT_FALSE(r.Settings.SaveLogo());
  EXPECT_EQ(r.Settings.Units(), 2);
  EXPECT_EQ(r.Settings.PathCameras(), "/data/cameras");

  TSettingsOrthoForm f(r.Settings);
  f.show();
  cvxtest::PressKey(f.cmbxUnits, Qt::Key_Down);
  EXPECT_EQ(r.Settings.Units(), 3);
  TypeInto(f.edtGridWeight, "9");
  cvxtest::ClickThroughWindow(f.btnCancel);
  EXPECT_EQ(r.Settings.Units(), 3);
  EXPECT_EQ(r.Settings.SettingsGrid()->GridWeight(), 4);
}

// A registry that cannot be written: OK says so, and the values still hold
// for this run.
TEST(SettingsOrthoForm, OkReportsARegistryThatCannotBeWritten) {
  cvxtest::UiApp();
  TRegistry r;
  cvxtest::WriteFileBytes(r.Dir.Path() / "file", "x");
  ::setenv("CVX_CONFIG_DIR", (r.Dir.Path() / "file" / "sub").c_str(), 1);
  TSettingsOrthoForm f(r.Settings);
  f.show();
  cvxtest::PressMark(f.chkbxSaveLogo);
  QString text;
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(f.btnOk);
  EXPECT_EQ(text, "Writing settings error!");
  EXPECT_EQ(f.result(), QDialog::Accepted);
  EXPECT_TRUE(r.Settings.SaveLogo());
}

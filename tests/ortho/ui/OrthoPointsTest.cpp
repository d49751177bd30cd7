// Point measuring on the ortho page as a user works it: the mode's panels,
// base points taken from the ortho by mouse and named, found by name, deleted
// with the key, and written to and read from their text files.
#include <QApplication>
#include <QButtonGroup>
#include <QLabel>
#include <QListWidget>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <fstream>

#include "../../foundation/ui/UiTestApp.h"
#include "../../scans/ui/UiBoxes.h"
#include "../OrthoFileBytes.h"
#include "foundation/QsOSettings.h"
#include "foundation/vrxBMP.h"
#include "ortho/QsPrjImageManager.h"
#include "ortho/QsOCatalog.h"
#include "ortho/QsOTypes.h"
#include "ortho/ui/QsOViewerTypes.h"
#include "ortho/ui/QsOrthoFrame.h"
#include "ortho/ui/QsOrthoFramePoints.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A page on a facade of its own with one open ortho whose right half has
// no points.
struct TPointsPage {
  cvxtest::TempDir Dir;
  TQsOSettings Settings;
  std::unique_ptr<TQsOrthoInterface> Facade;
  std::unique_ptr<QWidget> Window;
  TQsOrthoFrame *Frame = nullptr;
  TPointsPage() {
    cvxtest::UiApp();
    Settings.SetTempDir(Dir.Path());
    Facade = std::make_unique<TQsOrthoInterface>(&Settings);
    Window = std::make_unique<QWidget>();
    Window->resize(1000, 700);
    Frame = new TQsOrthoFrame(Window.get());
    Frame->resize(1000, 700);
    Frame->SetMainForm(Window.get());
    Frame->InitFrame(Facade.get());
    Window->show();
    fs::create_directories(Dir / "in");
    const fs::path file = Dir / "in" / "Site.qpo";
    cvxtest::WriteFileBytes(file, cvxtest::OrthoBytes(
                                      200, 40, 20, [](uint32_t i) { return (i % 40) < 20 ? 0x0A000000u | ((i % 40) * 12u) << 16 | (i / 40 * 12u) << 8 | 0x60u : 0u; },
                                      [](uint32_t i) { return int32_t(i % 40) * 10; }));
    QStringList files{QString::fromStdString(file.string())};
    Frame->OpenOrtho(files, false);
    QApplication::processEvents();
  }
  ~TPointsPage() {
    Frame->ReleaseInterface();
    Window.reset();
  }
  TOrthoPointsPanel &P() { return Frame->PointsPanel(); }
  TBasePoints &Points() { return Facade->BasePoints(); }
  void Mouse(QEvent::Type aType, Qt::MouseButton aButton, double aColumn, double aRow) {
    TQsOViewer *v = Frame->ActiveViewer();
    const QPoint p = v->ScreenPos(aColumn, aRow) + v->ImagePos();
    QMouseEvent e(aType, p, Frame->imgImage()->mapToGlobal(p), aButton,
                  aType == QEvent::MouseButtonRelease ? Qt::NoButton : aButton, Qt::NoModifier);
    QApplication::sendEvent(Frame->imgImage(), &e);
  }
  // A left click on a cell; the name box is answered with aName (empty: the
  // proposed one), its proposal kept in aProposed.
  void AddPoint(double aColumn, double aRow, const QString &aName, QString *aProposed = nullptr) {
    cvxtest::WhenOpen<TCustomDlgForm>([aName, aProposed](TCustomDlgForm *f) {
      auto *edit = f->findChild<QLineEdit *>(QStringLiteral("Edit"));
      if (aProposed)
        *aProposed = edit->text();
      if (!aName.isEmpty())
        edit->setText(aName);
      f->GetButton(0)->click();
    });
    Mouse(QEvent::MouseMove, Qt::NoButton, aColumn, aRow);
    Mouse(QEvent::MouseButtonPress, Qt::LeftButton, aColumn, aRow);
    Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, aColumn, aRow);
  }
  void Key(int aKey) {
    QKeyEvent e(QEvent::KeyPress, aKey, Qt::NoModifier);
    Frame->FrameKeyDown(&e);
  }
  QString Message() { return P().edtMessage->text(); }
};

} // namespace

TEST(OrthoPoints, TheModeShowsTheBasePointsAndTheCloseButtonLeavesIt) {
  TPointsPage page;
  EXPECT_FALSE(page.P().pnlKv->isVisible());
  EXPECT_FALSE(page.P().strgrdPoints->isEnabled()); // no base points yet
  page.Frame->acnSelectPoints();
  EXPECT_EQ(page.Frame->FormMode(), TOrthoFormMode::ofmSelectPoints);
  EXPECT_EQ(page.Frame->Command(), TOrthoCommand::ocAddPoint);
  // Without image projects only the base points can be worked on.
  EXPECT_TRUE(page.P().pnlKv->isVisible());
  EXPECT_TRUE(page.P().pnlPolintList->isVisible());
  EXPECT_TRUE(page.P().ctgpnlBasePoints->isVisible());
  EXPECT_FALSE(page.P().ctgpnlPrjImages->isVisible());
  EXPECT_FALSE(page.P().ctgpnlDefinePoints->isVisible());
  EXPECT_FALSE(page.P().pnlImageParent->isVisible());
  EXPECT_TRUE(page.Frame->Viewers().ShowPoints());

  page.P().btnCloseImages->click();
  EXPECT_EQ(page.Frame->FormMode(), TOrthoFormMode::ofmSelect);
  EXPECT_EQ(page.Frame->Command(), TOrthoCommand::ocSelect);
  EXPECT_FALSE(page.P().pnlKv->isVisible());
  EXPECT_FALSE(page.P().pnlPolintList->isVisible());
  EXPECT_FALSE(page.Frame->Viewers().ShowPoints());
}

TEST(OrthoPoints, PointsTakenFromTheOrthoAreNamedListedAndDeletedWithTheKey) {
  TPointsPage page;
  page.Frame->acnSelectPoints();
  QString proposed;
  page.AddPoint(5, 4, QString(), &proposed);
  EXPECT_EQ(proposed, QStringLiteral("Point0"));
  ASSERT_EQ(page.Points().Count(), 1);
  // The world point under the mark (where the click put it) is the ortho's own.
  const RPointDbl m = page.Frame->ActiveViewer()->Mark().Position();
  EXPECT_NEAR(m.X, 5, 0.5);
  RPoint3DDbl g;
  ASSERT_TRUE(page.Frame->ActiveViewer()->GetGeoCoordinate(m.X, m.Y, g));
  EXPECT_DOUBLE_EQ(page.Points().GetPoint(0).X, g.X);
  EXPECT_DOUBLE_EQ(page.Points().GetPoint(0).Z, g.Z);

  page.AddPoint(8, 4, QStringLiteral("Point7"));
  page.AddPoint(12, 9, QString(), &proposed);
  EXPECT_EQ(proposed, QStringLiteral("Point8"));
  ASSERT_EQ(page.Points().Count(), 3);
  QTableWidget *grid = page.P().strgrdPoints;
  EXPECT_TRUE(grid->isEnabled());
  ASSERT_EQ(grid->rowCount(), 3);
  EXPECT_EQ(grid->item(1, 1)->text(), QStringLiteral("Point7"));
  EXPECT_EQ(grid->item(0, 2)->text(), QString::number(g.X, 'f', 6));
  EXPECT_EQ(grid->currentRow(), 2); // the new point is the active one
  cvxtest::SaveScreenshot(page.Window.get(), "ortho_page_point_measuring.png");

  // A cell without points gives no world point: nothing is asked, nothing added.
  page.Mouse(QEvent::MouseMove, Qt::NoButton, 30, 5);
  page.Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, 30, 5);
  EXPECT_EQ(page.Points().Count(), 3);

  // Clicking a row makes its point active; Delete asks first.
  grid->setCurrentCell(0, 1);
  emit grid->cellClicked(0, 1);
  EXPECT_EQ(page.Points().ActiveNumber(), 0);
  QStringList texts;
  cvxtest::AnswerBoxes({1}, &texts); // No
  page.Key(Qt::Key_Delete);
  EXPECT_EQ(page.Points().Count(), 3);
  cvxtest::AnswerBoxes({0}, &texts); // Yes
  page.Key(Qt::Key_Delete);
  ASSERT_EQ(texts.size(), 2);
  EXPECT_TRUE(texts[0].contains(QStringLiteral("Delete base point Point0?"))) << texts[0].toStdString();
  ASSERT_EQ(page.Points().Count(), 2);
  EXPECT_EQ(grid->rowCount(), 2);
  EXPECT_EQ(page.Points().GetPoint(0).Name, "Point7");
}

TEST(OrthoPoints, FindingWalksThePointsOfOneNameAndReportsTheEnd) {
  TPointsPage page;
  page.Points().AddPoint("A", "", 1, 2, 3);
  page.Points().AddPoint("B", "", 4, 5, 6);
  page.Points().AddPoint("A", "", 7, 8, 9);
  page.Frame->acnSelectPoints();
  page.P().edtFindPoint->setText(QStringLiteral("A"));
  const struct {
    int active;
    const char *message;
  } steps[] = {{0, ""}, {2, ""}, {2, "End of catalog!"}, {0, ""}};
  for (const auto &s : steps) {
    page.P().btnFindPoint->click();
    EXPECT_EQ(page.Points().ActiveNumber(), s.active) << s.message;
    EXPECT_EQ(page.P().strgrdPoints->currentRow(), s.active);
    EXPECT_EQ(page.Message(), QString::fromLatin1(s.message));
  }
  page.P().edtFindPoint->setText(QStringLiteral("C"));
  page.P().btnFindPoint->click();
  EXPECT_EQ(page.Message(), QStringLiteral("Point  is not found!"));
  EXPECT_EQ(page.Points().ActiveNumber(), 0);
  EXPECT_EQ(page.P().edtFindPoint->selectedText(), QStringLiteral("C"));
}

TEST(OrthoPoints, BasePointFilesRoundTripAndACancelledSaveOnlyClearsModified) {
  TPointsPage page;
  page.Frame->acnSelectPoints();
  page.AddPoint(3, 3, QStringLiteral("North"));
  page.AddPoint(15, 10, QStringLiteral("South"));
  ASSERT_TRUE(page.Points().Modified());

  cvxtest::WhenOpen<QFileDialog>([](QFileDialog *d) { d->reject(); });
  page.P().btnSavePoints->click();
  EXPECT_FALSE(page.Points().Modified());
  EXPECT_FALSE(fs::exists(page.Dir / "catalog.txt"));

  const fs::path catalog = page.Dir / "catalog", byOrtho = page.Dir / "cells.txt";
  const QString target = QString::fromStdString(catalog.string());
  cvxtest::WhenOpen<QFileDialog>([target](QFileDialog *d) {
    d->selectFile(target);
    QMetaObject::invokeMethod(d, "accept");
  });
  page.P().btnSavePoints->click();
  ASSERT_TRUE(fs::exists(page.Dir / "catalog.txt")) << "the default extension is added";
  page.Frame->ExportBasePoints(byOrtho, true);
  ASSERT_TRUE(fs::exists(byOrtho));

  const RBasePoint south = page.Points().GetPoint(1);
  page.Points().Clear();
  page.Frame->ImportBasePoints(page.Dir / "catalog.txt", false);
  ASSERT_EQ(page.Points().Count(), 2);
  EXPECT_EQ(page.Points().GetPoint(1).Name, "South");
  EXPECT_NEAR(page.Points().GetPoint(1).Y, south.Y, 1e-6);
  EXPECT_EQ(page.Points().ActiveNumber(), 0);
  EXPECT_EQ(page.P().strgrdPoints->rowCount(), 2);

  // "Save" writes name, X, Y, Z, column and row; "Open" reads positions
  // (column, row) and names the points by their line.
  std::ifstream in(byOrtho);
  std::string line, name;
  std::getline(in, line);
  EXPECT_EQ(line, "COUNT=2\r"); // lines end as other programs of the field expect
  std::ofstream positions(page.Dir / "positions.txt");
  positions << "COUNT=2\r\n";
  for (double x, y, z, col, row; in >> name >> x >> y >> z >> col >> row;)
    positions << col << ' ' << row << "\r\n";
  positions.close();
  page.Frame->ImportBasePoints(page.Dir / "positions.txt", true);
  ASSERT_EQ(page.Points().Count(), 2);
  EXPECT_EQ(page.Points().GetPoint(1).Name, "Point2");
  EXPECT_NEAR(page.Points().GetPoint(1).X, south.X, 0.02);
  EXPECT_NEAR(page.Points().GetPoint(1).Y, south.Y, 0.02);

  // A file that is not a base-point file: the import error is shown.
  { std::ofstream(page.Dir / "bad.txt") << "COUNT=3\nx y\n"; }
  QString text;
  cvxtest::AnswerBox(&text);
  page.Frame->ImportBasePoints(page.Dir / "bad.txt", true);
  EXPECT_TRUE(text.contains(QStringLiteral("Import points error!"))) << text.toStdString();
}

namespace {

std::string PhotoBmp(const fs::path &aFile, int aW, int aH, uint8_t aShade) {
  fs::create_directories(aFile.parent_path());
  TBMPMem b;
  b.CreateBMP("", aW, aH, 0, 24);
  for (int y = 0; y < aH; ++y) {
    uint8_t *row = b.GetScanLine(y);
    for (int x = 0; x < 3 * aW; ++x)
      row[x] = static_cast<uint8_t>(aShade + x + 3 * y);
  }
  b.SaveBMPFile(aFile.string());
  return aFile.string();
}

// Two image projects beside the ortho, with three shared base points.
struct TPhotoPage : TPointsPage {
  TPhotoPage() {
    TQsPrjImageManager &m = Facade->ImageManager();
    m.SetPrjPath((Dir / "projects").string());
    fs::create_directories(Dir / "projects");
    TKvCamera camera;
    uint8_t shade = 20;
    for (const char *n : {"East", "West"}) {
      m.AddPrjImage(TImageWriteFormat::iwfBMP, n, PhotoBmp(Dir / "src" / (std::string(n) + ".bmp"), 120, 80, shade += 60),
                    camera, 0, TCoordinateSystemOrientation::csoRight);
      EXPECT_EQ(m.ErrorCode(), 0) << n;
      m.PrjImage(m.ImgCount() - 1).SetUseImage(true);
    }
    for (const char *n : {"P1", "P2", "P3"})
      Points().AddPoint(n, "", 1, 0.01, 5);
    m.SetActiveNumber(0);
    Frame->FillProjectImages(); // as after the image-project dialog
  }
  TKvProject &Project(int i) { return Facade->ImageManager().PrjImage(i).Project(); }
  // A left click on the photo view at a picture position.
  void PhotoClick(QPoint aAt) {
    TKvViewerPanel *panel = P().imgCenter;
    const QPoint at = aAt + panel->ImageOrigin();
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent e(t, at, panel->mapToGlobal(at), Qt::LeftButton,
                    t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(panel, &e);
    }
  }
};

} // namespace

TEST(OrthoPoints, MeasuringOnThePhotoStepsThroughProjectsAndKeepsTheirFiles) {
  TPhotoPage page;
  ASSERT_EQ(page.P().ProjectButtons->buttons().size(), 2);
  page.Frame->acnSelectPoints();
  EXPECT_TRUE(page.P().ctgpnlPrjImages->isVisible());
  EXPECT_TRUE(page.P().ctgpnlDefinePoints->isVisible());
  EXPECT_TRUE(page.P().pnlImageParent->isVisible());
  EXPECT_EQ(page.P().lblTitle->text(), QStringLiteral(" East"));
  EXPECT_TRUE(page.P().PhotoViewer->Enabled());
  EXPECT_EQ(page.Points().ActiveNumber(), 0);

  // The mark goes where the photo is clicked; Measure takes it for the active point.
  ASSERT_TRUE(page.P().btnDefinePoint->isEnabled());
  EXPECT_FALSE(page.P().btnRedefinePoint->isEnabled());
  const double scale = page.P().PhotoViewer->GetScale(TViewerImageConst::vicCenter);
  ASSERT_GT(scale, 0);
  page.PhotoClick(QPoint(int(30 * scale), int(20 * scale)));
  const RPointDbl mark = page.P().PhotoViewer->Mark().Position();
  EXPECT_NEAR(mark.X, 30, 1.0);
  EXPECT_NEAR(mark.Y, 20, 1.0);
  page.P().btnDefinePoint->click();
  TDefinePoints &east = page.Project(0).DefinePoints();
  ASSERT_EQ(east.Count(), 1);
  EXPECT_DOUBLE_EQ(east.GetDefine(0).Xi, mark.X);
  EXPECT_EQ(page.P().strgrdPointsDefine->item(0, 2)->text(), QStringLiteral("   +"));
  EXPECT_EQ(page.P().strgrdPointsDefine->item(1, 2)->text(), QStringLiteral("   -"));
  EXPECT_FALSE(page.P().btnDefinePoint->isEnabled());
  EXPECT_TRUE(page.P().btnRedefinePoint->isEnabled());
  // Move puts the measurement at the new mark.
  page.PhotoClick(QPoint(int(60 * scale), int(40 * scale)));
  page.P().btnRedefinePoint->click();
  EXPECT_NEAR(east.GetDefine(0).Xi, 60, 1.0);
  cvxtest::SaveScreenshot(page.Window.get(), "ortho_page_photo_measuring.png");

  // Back from the first project is the last; the first's measurement is on disk.
  page.P().btnPreview->click();
  EXPECT_EQ(page.Facade->ImageManager().ActiveNumber(), 1);
  EXPECT_EQ(page.P().lblTitle->text(), QStringLiteral(" West"));
  EXPECT_EQ(page.P().strgrdPointsDefine->item(0, 2)->text(), QStringLiteral("   -"));
  page.P().btnNext->click();
  EXPECT_EQ(page.Facade->ImageManager().ActiveNumber(), 0);
  ASSERT_EQ(page.Project(0).DefinePoints().Count(), 1);
  EXPECT_NEAR(page.Project(0).DefinePoints().GetDefine(0).Xi, 60, 1.0);

  // Delete measurement asks first; No keeps it.
  QStringList texts;
  cvxtest::AnswerBoxes({1}, &texts);
  page.P().btnUnDefinePoint->click();
  EXPECT_EQ(page.Project(0).DefinePoints().Count(), 1);
  cvxtest::AnswerBoxes({0}, &texts);
  page.P().btnUnDefinePoint->click();
  EXPECT_EQ(page.Project(0).DefinePoints().Count(), 0);
  ASSERT_EQ(texts.size(), 2);
  EXPECT_TRUE(texts[1].contains(QStringLiteral("Delete measurements of point?")));

  // Highlighting lists the projects used for colouring.
  page.Frame->acnHighlightImage();
  EXPECT_TRUE(page.P().ctgpnlHighlight->isVisible());
  EXPECT_FALSE(page.P().pnlImageParent->isVisible());
  EXPECT_EQ(page.P().lstbxHighlight->count(), 2);
  EXPECT_EQ(page.Frame->ActiveViewer()->HighlightImage(), 0);
  page.P().lstbxHighlight->setCurrentRow(1);
  EXPECT_EQ(page.Frame->ActiveViewer()->HighlightImage(), 1);
  page.P().btnCloseImages->click();
  EXPECT_EQ(page.Frame->ActiveViewer()->HighlightImage(), -1);
}

// Point measuring on the ortho page as a user works it: the mode's panels,
// base points taken from the ortho by mouse and named, found by name, deleted
// with the key, and written to and read from their text files.
#include <QApplication>
#include <QButtonGroup>
#include <QSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <random>

#include "../../foundation/ui/UiTestApp.h"
#include "../../scans/ui/UiBoxes.h"
#include "../../scans/ui/UiPress.h"
#include "../OrthoFileBytes.h"
#include "foundation/QsOSettings.h"
#include "foundation/vrxBMP.h"
#include "ortho/QsPrjImageManager.h"
#include "photo/KvCalculatorByPointsBatch.h"
#include "photo/ui/AccuracyFrm.h"
#include "photo/ui/CalculateEVOFrm.h"
#include "photo/ui/EnterValuesFrm.h"
#include "ortho/QsOCatalog.h"
#include "ortho/QsOTypes.h"
#include "ortho/ui/QsOViewerTypes.h"
#include "ortho/ui/QsOrthoFrame.h"
#include "ortho/ui/QsOrthoFramePoints.h"
#include "ortho/ui/ImageManagerFrm.h"
#include "support/FileSizeLimit.h"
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
      cvxtest::ClickThroughWindow(f->GetButton(0));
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

  cvxtest::ClickThroughWindow(page.P().btnCloseImages);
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

TEST(OrthoPoints, BasePointFilesRoundTripAndACancelledSaveOnlyClearsModified) {
  TPointsPage page;
  page.Frame->acnSelectPoints();
  page.AddPoint(3, 3, QStringLiteral("North"));
  page.AddPoint(15, 10, QStringLiteral("South"));
  ASSERT_TRUE(page.Points().Modified());

  cvxtest::WhenOpen<QFileDialog>([](QFileDialog *d) { d->reject(); });
  cvxtest::ClickThroughWindow(page.P().btnSavePoints);
  EXPECT_FALSE(page.Points().Modified());
  EXPECT_FALSE(fs::exists(page.Dir / "catalog.txt"));

  const fs::path catalog = page.Dir / "catalog", byOrtho = page.Dir / "cells.txt";
  const QString target = QString::fromStdString(catalog.string());
  cvxtest::WhenOpen<QFileDialog>([target](QFileDialog *d) {
    d->selectFile(target);
    QMetaObject::invokeMethod(d, "accept");
  });
  cvxtest::ClickThroughWindow(page.P().btnSavePoints);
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

  // A file that is not a base-point file: the import error is shown with
  // the line it stopped at, and the points stay as they were.
  { std::ofstream(page.Dir / "bad.txt") << "COUNT=3\nx y\n"; }
  QString text;
  cvxtest::AnswerBox(&text);
  page.Frame->ImportBasePoints(page.Dir / "bad.txt", true);
  EXPECT_TRUE(text.contains(QStringLiteral("Import points error!"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Line 2: x y"))) << text.toStdString();
  EXPECT_EQ(page.Points().Count(), 2);
  EXPECT_EQ(page.P().strgrdPoints->rowCount(), 2);
  // Opened through the catalog button: a catalog with a bad third line.
  { std::ofstream(page.Dir / "bad catalog.txt") << "A 1 2 3\r\nB 4 5 6\r\nC 7 eight 9\r\n"; }
  const QString badCatalog = QString::fromStdString((page.Dir / "bad catalog.txt").string());
  cvxtest::WhenOpen<QFileDialog>([badCatalog](QFileDialog *d) {
    d->selectFile(badCatalog);
    QMetaObject::invokeMethod(d, "accept");
  });
  text.clear();
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(page.P().btnOpenPoints);
  EXPECT_TRUE(text.contains(QStringLiteral("Line 3: C 7 eight 9"))) << text.toStdString();
  ASSERT_EQ(page.Points().Count(), 2);
  EXPECT_EQ(page.Points().GetPoint(1).Name, "Point2");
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

// The find field and its button belong to the measuring panel, which the
// page shows once there are image projects to measure on.
TEST(OrthoPoints, FindingWalksThePointsOfOneNameAndReportsTheEnd) {
  TPhotoPage page;
  page.Points().Clear();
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
    cvxtest::ClickThroughWindow(page.P().btnFindPoint);
    EXPECT_EQ(page.Points().ActiveNumber(), s.active) << s.message;
    EXPECT_EQ(page.P().strgrdPoints->currentRow(), s.active);
    EXPECT_EQ(page.Message(), QString::fromLatin1(s.message));
  }
  page.P().edtFindPoint->setText(QStringLiteral("C"));
  cvxtest::ClickThroughWindow(page.P().btnFindPoint);
  EXPECT_EQ(page.Message(), QStringLiteral("Point  is not found!"));
  EXPECT_EQ(page.Points().ActiveNumber(), 0);
  EXPECT_EQ(page.P().edtFindPoint->selectedText(), QStringLiteral("C"));
}

TEST(OrthoPoints, MeasuringOnThePhotoStepsThroughProjectsAndKeepsTheirFiles) {
  TPhotoPage page;
  ASSERT_EQ(page.P().ProjectButtons->buttons().size(), 2);
  page.Frame->acnSelectPoints();
  EXPECT_TRUE(page.P().ctgpnlPrjImages->isVisible());
  EXPECT_TRUE(page.P().ctgpnlDefinePoints->isVisible());
  EXPECT_TRUE(page.P().pnlImageParent->isVisible());
  EXPECT_EQ(page.P().lblTitle->text(), QStringLiteral(" East"));
  QApplication::processEvents();
  EXPECT_TRUE(page.P().ProjectButtons->button(0)->isVisible());
  EXPECT_TRUE(page.P().ProjectButtons->button(0)->isChecked());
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
  cvxtest::ClickThroughWindow(page.P().btnDefinePoint);
  TDefinePoints &east = page.Project(0).DefinePoints();
  ASSERT_EQ(east.Count(), 1);
  EXPECT_DOUBLE_EQ(east.GetDefine(0).Xi, mark.X);
  EXPECT_EQ(page.P().strgrdPointsDefine->item(0, 2)->text(), QStringLiteral("   +"));
  EXPECT_EQ(page.P().strgrdPointsDefine->item(1, 2)->text(), QStringLiteral("   -"));
  EXPECT_FALSE(page.P().btnDefinePoint->isEnabled());
  EXPECT_TRUE(page.P().btnRedefinePoint->isEnabled());
  // Move puts the measurement at the new mark.
  page.PhotoClick(QPoint(int(60 * scale), int(40 * scale)));
  cvxtest::ClickThroughWindow(page.P().btnRedefinePoint);
  EXPECT_NEAR(east.GetDefine(0).Xi, 60, 1.0);
  QApplication::processEvents();
  cvxtest::SaveScreenshot(page.Window.get(), "ortho_page_photo_measuring.png");

  // Enter in the find field finds the point; a second Enter measures it at the mark.
  // The page's window is the active one whatever the X server's focus.
  // On a busy X server the window can take a moment to become active.
  for (int i = 0; i < 500 && QApplication::focusWidget() != page.P().edtFindPoint; ++i) {
    page.Window->activateWindow();
    QApplication::setActiveWindow(page.Window.get());
    page.P().edtFindPoint->setFocus();
    QApplication::processEvents();
    if (QApplication::focusWidget() != page.P().edtFindPoint)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(QApplication::focusWidget(), page.P().edtFindPoint);
  page.P().edtFindPoint->setText(QStringLiteral("P3"));
  page.Key(Qt::Key_Return);
  EXPECT_EQ(page.Points().ActiveNumber(), 2);
  EXPECT_EQ(east.Count(), 1);
  page.Key(Qt::Key_Return);
  ASSERT_EQ(east.Count(), 2);
  EXPECT_EQ(east.GetDefine(1).ID, page.Points().GetPoint(2).ID);
  // Once measured, Enter, Enter finds it again and measures nothing more.
  page.Key(Qt::Key_Return);
  page.Key(Qt::Key_Return);
  EXPECT_EQ(east.Count(), 2);
  page.Points().SetActiveNumber(0);

  // Back from the first project is the last; the first's measurement is on disk.
  cvxtest::ClickThroughWindow(page.P().btnPreview);
  EXPECT_EQ(page.Facade->ImageManager().ActiveNumber(), 1);
  EXPECT_EQ(page.P().lblTitle->text(), QStringLiteral(" West"));
  EXPECT_EQ(page.P().strgrdPointsDefine->item(0, 2)->text(), QStringLiteral("   -"));
  cvxtest::ClickThroughWindow(page.P().btnNext);
  EXPECT_EQ(page.Facade->ImageManager().ActiveNumber(), 0);
  ASSERT_EQ(page.Project(0).DefinePoints().Count(), 2);
  EXPECT_NEAR(page.Project(0).DefinePoints().GetDefine(0).Xi, 60, 1.0);

  // Delete measurement asks first; No keeps it.
  QStringList texts;
  cvxtest::AnswerBoxes({1}, &texts);
  cvxtest::ClickThroughWindow(page.P().btnUnDefinePoint);
  EXPECT_EQ(page.Project(0).DefinePoints().Count(), 2);
  cvxtest::AnswerBoxes({0}, &texts);
  cvxtest::ClickThroughWindow(page.P().btnUnDefinePoint);
  EXPECT_EQ(page.Project(0).DefinePoints().Count(), 1);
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
  cvxtest::ClickThroughWindow(page.P().btnCloseImages);
  EXPECT_EQ(page.Frame->ActiveViewer()->HighlightImage(), -1);
}

// The common base points read from a file damaged at its third point are two:
// written over a project's own point file when measuring leaves the
// project, they would drop its other points without a word. The page asks;
// No keeps the project's file, Yes writes the two.
TEST(OrthoPoints, ADamagedCommonPointFileIsWrittenOverAProjectsPointsOnlyWhenTheUserAgrees) {
  TPhotoPage page;
  auto five = [](TBasePoints &aList) {
    for (int k = 0; k < 5; ++k)
      aList.AddPoint("S" + std::to_string(k + 1), "", 512000.5 + 3 * k, 6210000.25 - k, 88.5 + 0.25 * k);
  };
  TBasePoints own;
  five(own);
  own.SetFileName(page.Project(0).BasePointsFileName());
  own.WritePoints();
  const std::string ownBytes = cvxtest::ReadFileBytes(page.Project(0).BasePointsFileName());
  TBasePoints common;
  five(common);
  const fs::path commonFile = page.Dir / "projects" / kCommonBasePointsFile;
  common.SetFileName(commonFile.string());
  common.WritePoints();
  std::string bytes = cvxtest::ReadFileBytes(commonFile);
  const size_t third = bytes.find("\tS3\t");
  ASSERT_NE(third, std::string::npos);
  bytes.replace(third, 5, "\tS3");
  cvxtest::WriteFileBytes(commonFile, bytes);
  page.Points().SetFileName(commonFile.string());
  QStringList readTexts;
  cvxtest::PressBoxes({0}, &readTexts); // the page reports the damaged file
  page.Points().ReadPoints();
  EXPECT_EQ(readTexts.size(), 1);
  ASSERT_EQ(page.Points().Count(), 2);
  ASSERT_TRUE(page.Points().ReadPartly());

  page.Frame->acnSelectPoints();
  ASSERT_EQ(page.Facade->ImageManager().ActiveNumber(), 0);
  QStringList texts;
  cvxtest::PressBoxes({1}, &texts);
  cvxtest::ClickThroughWindow(page.P().btnNext);
  EXPECT_EQ(page.Facade->ImageManager().ActiveNumber(), 1);
  ASSERT_EQ(texts.size(), 1);
  EXPECT_TRUE(texts[0].contains("read from BasePoints.dat only up to a damaged line (2 points)")) << texts[0].toStdString();
  EXPECT_TRUE(texts[0].contains("project \"East\"")) << texts[0].toStdString();
  EXPECT_EQ(cvxtest::ReadFileBytes(page.Project(0).BasePointsFileName()), ownBytes);

  // Back to East and on again, this time with Yes: the file takes the two.
  texts.clear();
  cvxtest::PressBoxes({1, 0}, &texts);
  cvxtest::ClickThroughWindow(page.P().btnNext);
  cvxtest::ClickThroughWindow(page.P().btnNext);
  ASSERT_EQ(texts.size(), 2);
  TBasePoints back;
  back.SetFileName(page.Project(0).BasePointsFileName());
  back.ReadPoints();
  EXPECT_EQ(back.ErrorCode(), 0);
  EXPECT_EQ(back.Count(), 2);
  // The damaged common file itself is left as it is.
  EXPECT_EQ(cvxtest::ReadFileBytes(commonFile), bytes);
}

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// Pixel (column, row) of a world point seen by a terrestrial camera at
// (Xs, Ys, Zs) turned by alpha, omega, kappa, focus in pixels; the rotation
// written out from the collinearity formula, apart from the code's own.
QPointF ProjectPixel(const double e[6], double aFocus, int W, int H, double X, double Y, double Z) {
  const double sa = std::sin(e[3] * kDeg), ca = std::cos(e[3] * kDeg);
  const double sw = std::sin(e[4] * kDeg), cw = std::cos(e[4] * kDeg);
  const double sk = std::sin(e[5] * kDeg), ck = std::cos(e[5] * kDeg);
  const double m[3][3] = {{ca * ck - sa * sw * sk, sa * cw, -ca * sk - sa * sw * ck},
                          {-sa * ck - ca * sw * sk, ca * cw, sa * sk - ca * sw * ck},
                          {cw * sk, sw, cw * ck}};
  const double u[3] = {X - e[0], Y - e[1], Z - e[2]};
  double v[3];
  for (int c = 0; c < 3; ++c)
    v[c] = m[0][c] * u[0] + m[1][c] * u[1] + m[2][c] * u[2];
  return {aFocus * v[0] / v[1] + (W - 1) / 2.0, (H - 1) / 2.0 - aFocus * v[2] / v[1]};
}

} // namespace

TEST(OrthoPoints, OrientationFromThePageFindsThePoseThatTookThePhoto) {
  TPhotoPage page;
  TKvProject &prj = page.Project(0);
  const int W = 120, H = 80;
  const double truth[6] = {10, -30, 5, 8, -5, 3};
  const double focus = 90; // pixels
  // Control points spread in depth, all seen well inside the photograph.
  page.Points().Clear();
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> ux(0, 20), uy(0, 10), uz(-3, 12);
  std::vector<QPointF> pixels;
  while (page.Points().Count() < 8) {
    const double X = ux(rng), Y = uy(rng), Z = uz(rng);
    const QPointF px = ProjectPixel(truth, focus, W, H, X, Y, Z);
    if (px.x() < 8 || px.x() > W - 9 || px.y() < 8 || px.y() > H - 9)
      continue;
    page.Points().AddPoint("C" + std::to_string(page.Points().Count() + 1), "", X, Y, Z);
    pixels.push_back(px);
  }
  page.Frame->acnSelectPoints();
  ASSERT_TRUE(page.P().PhotoViewer->Enabled());
  ASSERT_EQ(prj.Image().Width(), W);
  // Each point measured where the user clicks it on the photograph.
  TKvViewer &v = *page.P().PhotoViewer;
  for (int i = 0; i < page.Points().Count(); ++i) {
    page.Points().SetActiveNumber(i);
    const double s = v.GetScale(TViewerImageConst::vicCenter);
    const RRectDbl r = v.ViewerParams().GetRect(TViewerImageConst::vicCenter);
    page.PhotoClick(QPoint(int(std::lround((pixels[size_t(i)].x() - r.Left) * s)),
                           int(std::lround((pixels[size_t(i)].y() - r.Top) * s))));
    cvxtest::ClickThroughWindow(page.P().btnDefinePoint);
  }
  ASSERT_EQ(prj.DefinePoints().Count(), 8);

  // Preparation from a start a metre and some degrees off; Run, Save, Accuracy.
  const double start[9] = {11, -31, 5.5, 10, -3, 1, focus, 0, 0};
  int accuracyRows = -1;
  double shown[9] = {};
  cvxtest::WhenOpen<TEnterValuesForm>([&](TEnterValuesForm *f) {
    QLineEdit *edits[9] = {f->edtXs, f->edtYs, f->edtZs, f->edta, f->edtw, f->edtk, f->edtF, f->edtXo, f->edtYo};
    for (int i = 0; i < 9; ++i)
      edits[i]->setText(QString::number(start[i]));
    cvxtest::WhenOpen<TCalculateEVOForm>([&](TCalculateEVOForm *c) {
      c->udbtnIterationCount->setValue(30);
      cvxtest::ClickThroughWindow(c->btnRun);
      for (int k = 0; c->Running() && k < 2000000; ++k)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
      cvxtest::ClickThroughWindow(c->btnSave);
      cvxtest::WhenOpen<TAccuracyForm>([&](TAccuracyForm *a) {
        accuracyRows = a->strgrdValues->rowCount();
        cvxtest::SaveScreenshot(a, "ortho_page_orientation_accuracy.png");
        cvxtest::ClickThroughWindow(a->btnOk);
      });
      cvxtest::ClickThroughWindow(c->btnAccuracy);
      cvxtest::SaveScreenshot(c, "ortho_page_orientation_calculation.png");
      cvxtest::ClickThroughWindow(c->btnCancel);
    });
    cvxtest::ClickThroughWindow(f->btnCalc);
    cvxtest::ClickThroughWindow(f->btnCancel);
  });
  cvxtest::ClickThroughWindow(page.P().btnEO);
  EXPECT_EQ(accuracyRows, 6);
  const TOrientationElements &el = prj.OrientationElements();
  for (int e = 0; e < 6; ++e)
    shown[e] = el.GetElement(e);
  // The clicks put each measurement within half a screen pixel of the truth.
  EXPECT_NEAR(shown[0], truth[0], 0.3);
  EXPECT_NEAR(shown[1], truth[1], 0.3);
  EXPECT_NEAR(shown[2], truth[2], 0.3);
  for (int e = 3; e < 6; ++e)
    EXPECT_NEAR(shown[e], truth[e], 0.5) << e;

  // The same measurements run straight through the model give the same pose.
  TKvCalculatorByPointsBatch direct;
  TBasePoints base;
  base.Assign(page.Points());
  direct.SetBasePoints(base);
  direct.SetDefinePoints(&prj.DefinePoints());
  direct.SetImage(&prj.Image());
  direct.Elements().SetElements(start[0], start[1], start[2], start[3], start[4], start[5], start[6], 0, 0);
  TElementsMask mask{};
  for (int p = 0; p < 6; ++p)
    mask[size_t(p)] = true;
  direct.SetElementsMask(mask);
  direct.Prepare();
  direct.Calculator().SetIterationCount(30);
  direct.Calculator().Run();
  for (int e = 0; e < 6; ++e)
    EXPECT_NEAR(shown[e], direct.Calculator().Elements().GetElement(e), 1e-6) << e;
}

// A measurement that finds no room on the disk is not dropped by leaving its
// project: the next project, a project's button, the highlighting, the image
// projects dialog and the orientation each show the write error and keep the
// project measured, its measurement in memory and its file as it was. With
// room again the same presses write the measurement and go on.
TEST(OrthoPoints, MeasurementsThatFindNoRoomKeepTheirProjectMeasured) {
  TPhotoPage page;
  page.Frame->acnSelectPoints();
  QApplication::processEvents();
  TKvProject &east = page.Project(0);
  page.Points().SetActiveNumber(0);
  cvxtest::ClickThroughWindow(page.P().btnDefinePoint);
  ASSERT_EQ(east.DefinePoints().Count(), 1);
  const fs::path defines = east.DefinePoints().FileName();
  ASSERT_FALSE(defines.empty());
  const bool existed = fs::exists(defines);
  const std::string before = existed ? cvxtest::ReadFileBytes(defines) : std::string();
  auto managerOpened = std::make_shared<bool>(false);
  cvxtest::WhenOpen<TImageManagerForm>([managerOpened](TImageManagerForm *f) {
    *managerOpened = true;
    f->reject();
  });

  // Leaving the project writes the measurements and then its base points,
  // each failing with its box; the orientation stops at the first.
  const struct {
    const char *Name;
    int Boxes;
    std::function<void()> Press;
  } doors[] = {
      {"next project", 2, [&] { cvxtest::ClickThroughWindow(page.P().btnNext); }},
      {"project button", 2, [&] { cvxtest::ClickThroughWindow(page.P().ProjectButtons->button(1)); }},
      {"highlighting", 2, [&] { page.Frame->acnHighlightImage(); }},
      {"image projects dialog", 2, [&] { page.Frame->acnImageManager(); }},
      {"orientation", 1, [&] { cvxtest::ClickThroughWindow(page.P().btnEO); }},
  };
  for (const auto &door : doors) {
    SCOPED_TRACE(door.Name);
    QStringList texts;
    {
      cvxtest::FileSizeLimit full(16);
      ASSERT_TRUE(full.Ok());
      cvxtest::PressBoxes(std::vector<int>(door.Boxes, 0), &texts);
      door.Press();
    }
    ASSERT_EQ(texts.size(), door.Boxes) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral("Writing measurements error!"))) << texts[0].toStdString();
    EXPECT_EQ(page.Facade->ImageManager().ActiveNumber(), 0);
    EXPECT_EQ(page.Frame->FormMode(), TOrthoFormMode::ofmSelectPoints);
    EXPECT_TRUE(page.P().ProjectButtons->button(0)->isChecked());
    EXPECT_TRUE(page.P().PhotoViewer->Enabled());
    EXPECT_EQ(east.DefinePoints().Count(), 1);
    EXPECT_EQ(fs::exists(defines), existed);
    if (existed) {
      EXPECT_EQ(cvxtest::ReadFileBytes(defines), before);
    }
  }
  EXPECT_FALSE(*managerOpened);

  // Room again: the next project takes over and the measurement is on disk.
  cvxtest::ClickThroughWindow(page.P().btnNext);
  EXPECT_EQ(page.Facade->ImageManager().ActiveNumber(), 1);
  TDefinePoints written;
  written.SetFileName(defines.string());
  written.ReadDefines();
  EXPECT_EQ(written.ErrorCode(), 0);
  EXPECT_EQ(written.Count(), 1);
  cvxtest::ClickThroughWindow(page.P().ProjectButtons->button(0));
  EXPECT_EQ(page.Facade->ImageManager().ActiveNumber(), 0);
  EXPECT_EQ(east.DefinePoints().Count(), 1);
  page.Frame->acnHighlightImage();
  EXPECT_EQ(page.Frame->FormMode(), TOrthoFormMode::ofmHighlight);
}

// A base point added while measuring reaches the common catalog when its
// project is left, with the ID its measurement holds: the next session reads
// it back, so no later point takes that ID over the measurement.
TEST(OrthoPoints, APointAddedWhileMeasuringReachesTheCommonCatalog) {
  TPhotoPage page;
  const fs::path commonFile = page.Dir / "projects" / kCommonBasePointsFile;
  page.Points().SetFileName(commonFile.string());
  page.Points().WritePoints();
  ASSERT_EQ(page.Points().ErrorCode(), 0);
  page.Frame->acnSelectPoints();
  QApplication::processEvents();
  page.Points().AddPoint("P4", "kerb", 512004.5, 6210002.25, 88.75);
  page.Points().SetActiveNumber(3);
  cvxtest::ClickThroughWindow(page.P().btnDefinePoint);
  ASSERT_EQ(page.Project(0).DefinePoints().Count(), 1);
  const int32_t id = page.Project(0).DefinePoints().GetDefine(0).ID;
  cvxtest::ClickThroughWindow(page.P().btnNext);
  ASSERT_EQ(page.Facade->ImageManager().ActiveNumber(), 1);

  TBasePoints next; // as the next session reads it
  next.SetFileName(commonFile.string());
  next.ReadPoints();
  EXPECT_EQ(next.ErrorCode(), 0);
  ASSERT_EQ(next.Count(), 4);
  const int32_t at = next.GetIndex(id);
  ASSERT_GE(at, 0);
  EXPECT_EQ(next.GetPoint(at).Name, "P4");
  EXPECT_DOUBLE_EQ(next.GetPoint(at).X, 512004.5);
  // The project's own file holds the same list.
  EXPECT_EQ(cvxtest::ReadFileBytes(page.Project(0).BasePointsFileName()), cvxtest::ReadFileBytes(commonFile));
}

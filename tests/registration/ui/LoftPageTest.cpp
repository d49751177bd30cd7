#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "../../points/PointsScene.h"
#include "../../scans/ui/UiPress.h"
#include "../RegistrationFixtures.h"
#include "../SyntheticTargets.h"
#include "foundation/QsOSettings.h"
#include "foundation/QsSettings.h"
#include "foundation/ui/UiTestApp.h"
#include "ortho/ui/QsOViewerTypes.h"
#include "points/QsMarkCatalog.h"
#include "points/QsMarkCatalogKeeper.h"
#include "registration/QsLTypes.h"
#include "registration/QsLoftBuilder.h"
#include "registration/ui/LoftFilterFrm.h"
#include "registration/ui/NewMarkFrm.h"
#include "registration/ui/QsLoftFrme.h"
#include "foundation/ui/ProcFrm.h"
#include "registration/ui/SelectMarkFrm.h"
#include "scans/ScanPointsCatalog.h"
#include "../../scans/ui/UiPress.h"
#include "support/TestSupport.h"
#include "../../foundation/ui/PressMark.h"

namespace {

// Acts on the next modal dialog once it is up (the page opens it and waits).
void OnNextDialog(std::function<void(QWidget *)> aAct) {
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [poll, aAct] {
    if (QWidget *w = QApplication::activeModalWidget()) {
      aAct(w);
      return;
    }
    QTimer::singleShot(20, *poll);
  };
  QTimer::singleShot(20, *poll);
}

QPushButton *ButtonByText(QWidget *w, const QString &aText) {
  for (QPushButton *b : w->findChildren<QPushButton *>())
    if (b->text() == aText)
      return b;
  return nullptr;
}

QPushButton *DefaultButton(QWidget *w) {
  for (QPushButton *b : w->findChildren<QPushButton *>())
    if (b->isDefault())
      return b;
  return nullptr;
}


void Mouse(QWidget *aWidget, QEvent::Type aType, const QPoint &aAt, Qt::MouseButton aButton) {
  QMouseEvent e(aType, QPointF(aAt), aWidget->mapToGlobal(QPointF(aAt)), aButton,
                aType == QEvent::MouseButtonRelease ? Qt::NoButton : aButton, Qt::NoModifier);
  QApplication::sendEvent(aWidget, &e);
}

RPoint3DDbl At(double aDistance, double aAzimuthDeg, double aHeight) {
  const double a = aAzimuthDeg * std::numbers::pi / 180;
  return RPoint3DDbl{aDistance * std::cos(a), aDistance * std::sin(a), aHeight};
}

double Dist(const RPoint3DDbl &a, const RPoint3DDbl &b) { return std::hypot(a.X - b.X, a.Y - b.Y, a.Z - b.Z); }

// A scan as a scanner takes it (scanner at its own origin): two targets on
// stands 3 m away and, around them, a cylindrical wall 4.5 m away sampled
// on the same angle grid, row by row in alternating directions; the rays
// that meet a target do not reach the wall.
struct TSite {
  std::vector<synth::TTarget> Targets;
  std::vector<pointstest::TPointIn> Points;
};

TSite ScanSite(double aStep, uint32_t aSeed) {
  TSite site;
  synth::TTarget zf;
  zf.Kind = synth::TKind::ZF;
  zf.Center = At(3, 45, 0.1);
  zf.Half = 0.1;
  zf.Yaw = 12;
  synth::TTarget pg = zf;
  pg.Kind = synth::TKind::PG;
  pg.Center = At(3.2, 60, -0.05);
  pg.Half = 0.05;
  site.Targets = {zf, pg};
  synth::TScanner s;
  s.Step = aStep;
  std::mt19937 rng(aSeed);
  synth::TPointCloud cloud;
  for (const synth::TTarget &t : site.Targets)
    synth::Scan(t, s, cloud, rng);
  for (size_t i = 0; i < cloud.Points.size(); ++i)
    site.Points.push_back({cloud.Points[i].X, cloud.Points[i].Y, cloud.Points[i].Z, cloud.Colors[i]});
  std::normal_distribution<double> noise(0, 0.001);
  std::uniform_int_distribution<int> grey(12000, 30000);
  const long h1 = std::lround(0.55 / aStep), h2 = std::lround(1.25 / aStep);
  const long v1 = std::lround(-0.15 / aStep), v2 = std::lround(0.15 / aStep);
  for (long v = v1; v <= v2; ++v)
    for (long k = h1; k <= h2; ++k) {
      const long hh = (v - v1) % 2 ? h2 - (k - h1) : k;
      const double h = hh * aStep, e = v * aStep;
      bool hidden = false;
      for (const synth::TTarget &t : site.Targets) {
        const double th = std::atan2(t.Center.Y, t.Center.X), tv = std::atan2(t.Center.Z, std::hypot(t.Center.X, t.Center.Y));
        const double span = 1.15 * t.Patch / std::hypot(t.Center.X, t.Center.Y, t.Center.Z);
        hidden |= std::fabs(h - th) < span && std::fabs(e - tv) < span;
      }
      if (hidden)
        continue;
      const double r = 4.5 / std::cos(e) + noise(rng);
      site.Points.push_back({r * std::cos(e) * std::cos(h), r * std::cos(e) * std::sin(h), r * std::sin(e),
                             uint32_t(grey(rng))});
    }
  return site;
}

struct TLoftPage {
  pointstest::TScene Scene;
  TQsLSettings LSettings;
  TQsSettings Global;
  TQsMarkCatalogKeeper Marks;
  std::unique_ptr<TQsLInterface> L;
  std::unique_ptr<TQsLoftFrame> Frame;

  TLoftPage() {
    cvxtest::UiApp();
    LSettings.SetTempDir(Scene.Dir.Path());
    LSettings.SetGlobalSettings(&Global);
    L = std::make_unique<TQsLInterface>(&LSettings);
    L->OrthoCatalog().SetTempDir(Scene.Dir.Path());
    L->SetMarksCatalogs(&Marks);
    L->SetPointsCatalogs(&Scene.Keeper);
    L->SetScanPointsProcessor(&Scene.Processor);
    L->MarkCreator().SetMarkFilters(&regtest::ShippedPatterns());
    L->LoftFilter().SetOnHistoryActionAdd([this] { Scene.History.AddAction(TQsHistoryActionCode::hacFilterPoints); });
    L->LoftFilter().SetOnHistoryActionEnd([this] { Scene.History.EndAction(); });
    QsLInterface = L.get();
    Frame = std::make_unique<TQsLoftFrame>();
    Frame->resize(1000, 760);
    Frame->show();
    Frame->InitFrame();
    QApplication::processEvents();
  }
  ~TLoftPage() {
    Frame.reset();
    QsLInterface = nullptr;
  }
  int32_t Open(const std::string &aName, const std::vector<pointstest::TPointIn> &aPoints) {
    const int32_t n = Scene.Open(aName, aPoints);
    Marks.AddCatalog();
    Marks.MarkCatalog(n)->SetPointsCatalog(Scene.Keeper.Catalog(n));
    return n;
  }
  // Where raster position (column, row) of the active loft is on the image.
  QPoint OnImage(const RPoint3DDbl &aCell) {
    TQsOViewer *v = Frame->ActiveView();
    return v->ImagePos() + v->ScreenPos(aCell.X, aCell.Y);
  }
  void ClickAt(const QPoint &p) {
    Mouse(Frame->imgImage, QEvent::MouseMove, p, Qt::NoButton);
    Mouse(Frame->imgImage, QEvent::MouseButtonPress, p, Qt::LeftButton);
    Mouse(Frame->imgImage, QEvent::MouseButtonRelease, p, Qt::LeftButton);
  }
};

// A registered scan: turned 30 degrees and moved to national-grid coordinates.
TTransformMatrix Registration() {
  TTransformMatrix m;
  const double a = std::numbers::pi / 6;
  m[0] = std::cos(a), m[1] = -std::sin(a), m[4] = std::sin(a), m[5] = std::cos(a), m[10] = 1, m[15] = 1;
  m[3] = 412345.678, m[7] = 6123456.789, m[11] = 152.5;
  return m;
}

TEST(LoftPageTest, LoftOfATransformedScanTakesMarksInTheScansOwnFrame) {
  TLoftPage page;
  const TSite site = ScanSite(0.0015, 3);
  const int32_t n = page.Open("Station 1", site.Points);
  TScanPointsCatalog &scan = page.Scene.Scan(n);
  scan.ApplyMatrix(Registration());
  ASSERT_TRUE(scan.UseMatrix());

  int32_t code = 77;
  page.Frame->CreateLoft(n, code);
  ASSERT_EQ(code, 0);
  ASSERT_EQ(page.Frame->tbctrlOrthos->count(), 1);
  EXPECT_EQ(page.Frame->tbctrlOrthos->tabText(0), "Station 1");
  TQsLoft &loft = *page.L->ActiveLoft();
  EXPECT_EQ(page.Frame->StatusPanel(1)->text(),
            QString("%1x%2x64bit").arg(loft.Width()).arg(loft.Height()));
  // Opening it again only makes it active; the caller's code stays.
  code = 77;
  page.Frame->CreateLoft(n, code);
  EXPECT_EQ(code, 77);
  EXPECT_EQ(page.L->OrthoCatalog().Count(), 1);

  // The measuring mark over the ZF target shows the registered point there.
  const synth::TTarget &zf = site.Targets[0];
  const QPoint target = page.OnImage(loft.GeoToOrtho(zf.Center));
  Mouse(page.Frame->imgImage, QEvent::MouseMove, target, Qt::NoButton);
  RPoint3DDbl seen;
  ASSERT_TRUE(page.Frame->GetMarkPoint3D(seen));
  EXPECT_LT(Dist(scan.UnTransformPoint(seen), zf.Center), 0.05);
  EXPECT_TRUE(page.Frame->StatusPanel(4)->text().startsWith("X:412"));

  // A click fits the target and asks for the ID in the select-mark dialog.
  page.Global.SetMarkType(TQsMarkType::smtZF);
  page.Global.SetMarkSizeCurrent(0.2);
  bool asked = false;
  OnNextDialog([&](QWidget *w) {
    auto *form = qobject_cast<TSelectMarkForm *>(w);
    asked = form != nullptr;
    if (!form) {
      w->close();
      return;
    }
    EXPECT_EQ(form->edtScan->text(), "Station 1");
    EXPECT_FALSE(form->edtX->text().isEmpty());
    form->edtMarkID->setText("12");
    cvxtest::SaveScreenshot(form, "select_mark_dialog.png");
    cvxtest::ClickThroughWindow(form->btnOk);
  });
  page.ClickAt(target);
  ASSERT_TRUE(asked);
  TQsMarkCatalog &marks = *page.Marks.MarkCatalog(n);
  ASSERT_EQ(marks.Count(), 1);
  const RQsMark3D m = *marks.GetMark(0);
  EXPECT_EQ(m.ID, 12);
  EXPECT_EQ(m.Weight, 1);
  EXPECT_TRUE(m.UseMark);
  // Stored in the scan's own frame, where the target stands.
  EXPECT_LT(Dist(RPoint3DDbl{m.X, m.Y, m.Z}, zf.Center), 0.003);

  // A click on the bare wall fits no target: no dialog, no mark, and the
  // status bar says why.
  const RPoint3DDbl wallOwn = At(4.5, 34, 0.2);
  const QPoint wall = page.OnImage(loft.GeoToOrtho(wallOwn));
  // Were a dialog to open, the guard closes it so that the test ends.
  auto opened = std::make_shared<bool>(false);
  auto guarding = std::make_shared<bool>(true);
  QTimer guard;
  QObject::connect(&guard, &QTimer::timeout, [opened, guarding] {
    if (QWidget *w = QApplication::activeModalWidget(); w && *guarding) {
      *opened = true;
      w->close();
    }
  });
  guard.start(20);
  page.ClickAt(wall);
  QApplication::processEvents();
  *guarding = false;
  guard.stop();
  EXPECT_FALSE(*opened);
  EXPECT_EQ(marks.Count(), 1);
  EXPECT_TRUE(page.Frame->StatusPanel(2)->text().startsWith("No target here")) << page.Frame->StatusPanel(2)->text().toStdString();
  cvxtest::SaveScreenshot(page.Frame.get(), "loft_click_without_target.png");

  // A named point on the wall: the ID typed; a name that is no number adds nothing.
  page.Global.SetMarkType(TQsMarkType::smtSpot);
  Mouse(page.Frame->imgImage, QEvent::MouseMove, wall, Qt::NoButton);
  ASSERT_TRUE(page.Frame->GetMarkPoint3D(seen));
  for (const char *typed : {"abc", "5"}) {
    OnNextDialog([typed](QWidget *w) {
      if (auto *e = w->findChild<QLineEdit *>())
        e->setText(typed);
      if (QPushButton *ok = DefaultButton(w))
        cvxtest::ClickThroughWindow(ok);
      else
        w->close();
    });
    page.ClickAt(wall);
  }
  ASSERT_EQ(marks.Count(), 2);
  const RQsMark3D spot = *marks.GetMark(1);
  EXPECT_EQ(spot.ID, 5);
  EXPECT_NEAR(std::hypot(spot.X, spot.Y), 4.5, 0.02);

  // The grid lists both, as registered, with their loft cells.
  ASSERT_EQ(page.Frame->strgrdPoints->rowCount(), 2);
  EXPECT_EQ(page.Frame->strgrdPoints->item(0, 1)->text(), "12");
  const RPoint3DDbl cell = loft.GeoToOrtho(RPoint3DDbl{m.X, m.Y, m.Z});
  EXPECT_EQ(page.Frame->strgrdPoints->item(0, 5)->text(), QString::number(cell.X, 'f', 3));
  page.Frame->strgrdPoints->selectAll();
  // Closer in, about the targets, for the picture.
  bool handled = false;
  for (int i = 0; i < 4; ++i)
    page.Frame->FrmMouseWheel(Qt::NoModifier, 120, page.Frame->imgImage->mapToGlobal(target), handled);
  EXPECT_TRUE(handled);
  page.Frame->Viewers().ActiveViewer()->FlushZoom();
  QApplication::processEvents();
  cvxtest::SaveScreenshot(page.Frame.get(), "planar_view_page.png");

  // Delete asks once for both and removes them.
  QString question;
  OnNextDialog([&](QWidget *w) {
    for (QLabel *l : w->findChildren<QLabel *>())
      if (l->text().startsWith("Delete"))
        question = l->text();
    if (QPushButton *yes = ButtonByText(w, "Yes"))
      cvxtest::ClickThroughWindow(yes);
    else
      w->close();
  });
  int key = Qt::Key_Delete;
  page.Frame->FrameKeyDown(key, Qt::NoModifier);
  EXPECT_EQ(question, "Delete few marks (2)?");
  EXPECT_EQ(marks.Count(), 0);
}

// A click on the centre of a 20 cm target 6 m away whose boundaries a beam
// four point spacings wide spreads over several points: the centre is fitted
// and the select-mark dialog offers it, to a millimetre.
TEST(LoftPageTest, AClickOnATargetUnderAWideBeamFitsItsCentre) {
  TLoftPage page;
  synth::TTarget t;
  t.Center = At(6, 140, -0.2);
  t.Half = 0.1;
  t.Patch = 0.13;
  t.Yaw = -15;
  t.Pitch = 5;
  t.Turn = 10;
  synth::TScanner s = synth::SurveyScanner(0.0004, 0.001);
  s.BeamDivergence = 4 * s.Step;
  synth::TPointCloud cloud;
  std::mt19937 rng(11);
  synth::Scan(t, s, cloud, rng);
  std::vector<pointstest::TPointIn> pts;
  for (size_t i = 0; i < cloud.Points.size(); ++i)
    pts.push_back({cloud.Points[i].X, cloud.Points[i].Y, cloud.Points[i].Z, cloud.Colors[i]});
  const int32_t n = page.Open("Wide beam", pts);
  int32_t code = 77;
  page.Frame->CreateLoft(n, code);
  ASSERT_EQ(code, 0);
  TQsLoft &loft = *page.L->ActiveLoft();
  page.Global.SetMarkType(TQsMarkType::smtZF);
  page.Global.SetMarkSizeCurrent(0.2);
  bool asked = false;
  OnNextDialog([&](QWidget *w) {
    auto *form = qobject_cast<TSelectMarkForm *>(w);
    asked = form != nullptr;
    if (!form) {
      w->close();
      return;
    }
    form->edtMarkID->setText("3");
    cvxtest::ClickThroughWindow(form->btnOk);
  });
  page.ClickAt(page.OnImage(loft.GeoToOrtho(t.Center)));
  EXPECT_TRUE(asked) << page.Frame->StatusPanel(2)->text().toStdString();
  TQsMarkCatalog &marks = *page.Marks.MarkCatalog(n);
  ASSERT_EQ(marks.Count(), 1);
  EXPECT_EQ(marks.GetMark(0)->ID, 3);
  EXPECT_LT(Dist(RPoint3DDbl{marks.GetMark(0)->X, marks.GetMark(0)->Y, marks.GetMark(0)->Z}, t.Center), 0.001);
}

// A scan at 0.05 mrad, whose own loft (119,199 x 59,600 cells) is more than
// a planar view's raster may hold: the view opens at the finest scale within
// the limit, and a click on the target fits its centre from the scan's
// points. (The limit here is smaller than the program's, the rule the same.)
TEST(LoftPageTest, AScanFinerThanAViewHoldsIsShownCoarserAndAClickFitsItsTarget) {
  TLoftPage page;
  synth::TTarget t;
  t.Center = At(6, 140, -0.2);
  t.Half = 0.1;
  t.Patch = 0.13;
  t.Yaw = -15;
  t.Turn = 10;
  synth::TScanner s = synth::SurveyScanner(0.00005, 0.001);
  s.BeamWaist = 0.003;
  s.BeamDivergence = 0.00025;
  synth::TPointCloud cloud;
  std::mt19937 rng(12);
  synth::Scan(t, s, cloud, rng);
  std::vector<pointstest::TPointIn> pts;
  for (size_t i = 0; i < cloud.Points.size(); ++i)
    pts.push_back({cloud.Points[i].X, cloud.Points[i].Y, cloud.Points[i].Z, cloud.Colors[i]});
  const int32_t n = page.Open("Fine", pts);
  ASSERT_EQ(page.Scene.Scan(n).LoftWidth(), 119200);
  const int64_t limit = int64_t(1) << 24;
  page.L->LoftCreator().SetMaxCells(limit);
  int32_t code = 77;
  page.Frame->CreateLoft(n, code);
  ASSERT_EQ(code, 0);
  TQsLoft &loft = *page.L->ActiveLoft();
  EXPECT_LE(int64_t(loft.Width()) * loft.Height(), limit);
  EXPECT_GT(int64_t(loft.Width() + 8) * (loft.Height() + 4), limit);
  page.Global.SetMarkType(TQsMarkType::smtZF);
  page.Global.SetMarkSizeCurrent(0.2);
  bool asked = false;
  OnNextDialog([&](QWidget *w) {
    auto *form = qobject_cast<TSelectMarkForm *>(w);
    asked = form != nullptr;
    if (!form) {
      w->close();
      return;
    }
    cvxtest::ClickThroughWindow(form->btnOk);
  });
  page.ClickAt(page.OnImage(loft.GeoToOrtho(t.Center)));
  EXPECT_TRUE(asked) << page.Frame->StatusPanel(2)->text().toStdString();
  TQsMarkCatalog &marks = *page.Marks.MarkCatalog(n);
  ASSERT_EQ(marks.Count(), 1);
  EXPECT_LT(Dist(RPoint3DDbl{marks.GetMark(0)->X, marks.GetMark(0)->Y, marks.GetMark(0)->Z}, t.Center), 0.001);
}

// A planar view that cannot be built says why instead of opening nothing.
TEST(LoftPageTest, APlanarViewThatCannotBeBuiltSaysWhy) {
  TLoftPage page;
  const int32_t none = page.Open("None", {{1, 1, 1, 5}});
  ASSERT_EQ(page.Scene.Scan(none).LoftWidth(), 0);
  QStringList texts;
  cvxtest::PressBoxes({0}, &texts);
  int32_t code = 0;
  page.Frame->CreateLoft(none, code);
  EXPECT_EQ(code, kErrLoftCreate);
  ASSERT_EQ(texts.size(), 1);
  EXPECT_TRUE(texts[0].startsWith("The planar view of scan \"None\" cannot be built: its catalog holds no loft width"))
      << texts[0].toStdString();
  EXPECT_EQ(page.L->OrthoCatalog().Count(), 0);
}

// The planar view's "Save" and "Save all" go through the one check: the
// damaged mark file (five marks, the third line broken, read as two) is
// asked about and kept byte for byte on No; no "Complete success!" follows.
// The ordinary case beside it, an intact catalogue edited, is written
// without a question; a write that fails in "Save all" is named.
TEST(LoftPageTest, SavesAskBeforeReplacingADamagedMarkFile) {
  TLoftPage page;
  const std::string damaged = "1\t0.500000\t0.500000\t0.500000\r\n"
                              "2\t1.500000\t1.500000\t1.500000\r\n"
                              "3\t2,5\t2,5\t2,5\r\n"
                              "4\t3.500000\t3.500000\t3.500000\r\n"
                              "5\t4.500000\t4.500000\t4.500000\r\n";
  const std::string whole = "7\t-1.000000\t2.000000\t0.250000\r\n";
  const char *names[] = {"Damaged", "Edited"};
  for (int i = 0; i < 2; ++i) {
    const int32_t n = page.Open(names[i], ScanSite(0.003, uint32_t(11 + i)).Points);
    const std::filesystem::path file = page.Scene.Dir / (std::string(names[i]) + ".qpm");
    cvxtest::WriteFileBytes(file, i == 0 ? damaged : whole);
    TQsMarkCatalog &m = *page.Marks.MarkCatalog(n);
    m.SetFileName(file.string());
    m.ReadFromFile();
    int32_t code = 0;
    page.Frame->CreateLoft(n, code);
    ASSERT_EQ(code, 0);
  }
  ASSERT_EQ(page.Marks.MarkCatalog(0)->Count(), 2);
  // Not changed in the program, neither file is written or asked about.
  QStringList texts;
  cvxtest::PressBoxes({1}, &texts);
  page.Frame->acnSaveAllMarkCatalogs();
  cvxtest::DropPendingAnswers();
  EXPECT_TRUE(texts.isEmpty()) << texts.join("|").toStdString();
  EXPECT_EQ(cvxtest::ReadFileBytes(page.Scene.Dir / "Damaged.qpm"), damaged);
  // The damaged scan's second mark gets ID 12 typed, the other a new mark.
  page.Marks.MarkCatalog(0)->GetMark(1)->ID = 12;
  page.Marks.MarkCatalog(1)->AddMark(RPoint3DDbl{0.5, 1.25, -0.75});
  ASSERT_EQ(page.L->OrthoCatalog().Count(), 2);
  QTabBar *tabs = page.Frame->tbctrlOrthos;
  cvxtest::ClickThroughWindow(tabs, tabs->tabRect(0).center());
  ASSERT_EQ(page.L->ActiveOrthoScanNumber(), 0);

  cvxtest::PressBoxes({1}, &texts);
  page.Frame->acnSaveMarkCatalog();
  ASSERT_EQ(texts.size(), 1);
  EXPECT_TRUE(texts[0].startsWith("The mark file Damaged.qpm of scan \"Damaged\" was read only up to its damaged "
                                  "line 3; the scan now holds 2 marks. Writing them replaces the file and loses its "
                                  "3 lines from line 3 on."))
      << texts[0].toStdString();
  EXPECT_EQ(cvxtest::ReadFileBytes(page.Scene.Dir / "Damaged.qpm"), damaged);

  // Save all: asked about the damaged file (No); the edited one written
  // without a question, and nothing said when all went well.
  texts.clear();
  cvxtest::PressBoxes({1}, &texts);
  page.Frame->acnSaveAllMarkCatalogs();
  EXPECT_EQ(texts.size(), 1);
  EXPECT_EQ(cvxtest::ReadFileBytes(page.Scene.Dir / "Damaged.qpm"), damaged);
  EXPECT_EQ(cvxtest::ReadFileBytes(page.Scene.Dir / "Edited.qpm"), whole + "-1\t0.500000\t1.250000\t-0.750000\r\n");

  // The edited scan alone: "Save" writes without a question.
  page.Marks.MarkCatalog(1)->AddMark(RPoint3DDbl{2, 2, 2});
  cvxtest::ClickThroughWindow(tabs, tabs->tabRect(1).center());
  ASSERT_EQ(page.L->ActiveOrthoScanNumber(), 1);
  texts.clear();
  cvxtest::PressBoxes({0}, &texts);
  page.Frame->acnSaveMarkCatalog();
  EXPECT_EQ(texts, QStringList{"Complete success!"});
  EXPECT_EQ(cvxtest::ReadFileBytes(page.Scene.Dir / "Edited.qpm"),
            whole + "-1\t0.500000\t1.250000\t-0.750000\r\n-1\t2.000000\t2.000000\t2.000000\r\n");

  // A write that fails in "Save all" is named, no longer passed over, with
  // its cause.
  std::filesystem::create_directory(page.Scene.Dir / "blocked.qpm");
  page.Marks.MarkCatalog(1)->SetFileName((page.Scene.Dir / "blocked.qpm").string());
  texts.clear();
  cvxtest::PressBoxes({1, 0}, &texts);
  page.Frame->acnSaveAllMarkCatalogs();
  ASSERT_EQ(texts.size(), 2);
  EXPECT_EQ(texts[1], QString::fromStdString("Writing file error!\nNot written: blocked.qpm (" +
                                             (page.Scene.Dir / "blocked.qpm").string() +
                                             " is a folder: save under another name.)"));
  EXPECT_EQ(cvxtest::ReadFileBytes(page.Scene.Dir / "Damaged.qpm"), damaged);
}

TEST(LoftPageTest, StatusBarScaleText) {
  const std::pair<double, const char *> cases[] = {{0.5, "50%"}, {1.5, "150%"}, {2.5, "250%"}, {0.12346, "12.35%"}};
  for (const auto &[scale, text] : cases)
    EXPECT_EQ(LoftScaleText(scale), text) << scale;
}

TEST(LoftPageTest, FilterDeletesWithTheShownMaskAsOneUndoStep) {
  TLoftPage page;
  TSite site = ScanSite(0.002, 5);
  // Stray returns in mid-air between the scanner and the wall.
  std::mt19937 rng(9);
  for (int i = 0; i < 40; ++i) {
    const double h = 0.6 + 0.015 * i, e = -0.1 + 0.004 * i;
    site.Points.push_back({1.7 * std::cos(e) * std::cos(h), 1.7 * std::cos(e) * std::sin(h), 1.7 * std::sin(e), 20000});
  }
  const int32_t n = page.Open("Station 2", site.Points);
  int32_t code = 0;
  page.Frame->CreateLoft(n, code);
  ASSERT_EQ(code, 0);
  const size_t before = page.Scene.Collect(n, {TPointProcessorOption::ppoParsePoints}).size();

  int masks = 0;
  page.L->SetOnProcStart([&](int32_t c) { masks += c == kProcLoftMask; });
  // "Show filter mask" at hardness 5 builds the mask and deletes nothing.
  OnNextDialog([](QWidget *w) {
    auto *f = qobject_cast<TLoftFilterForm *>(w);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->trkbrHardFactor->value(), TLoftFilterForm::cHardMax - 5);
    cvxtest::SaveScreenshot(f, "loft_filter_dialog.png");
    cvxtest::ClickThroughWindow(f->btnCreateMask);
  });
  page.Frame->acnLoftFilter();
  EXPECT_EQ(masks, 1);
  EXPECT_EQ(page.Scene.History.ActionCount(), 0);
  cvxtest::SaveScreenshot(page.Frame.get(), "planar_view_filter_mask.png");
  // OK at the same hardness deletes with that mask, without building it again.
  OnNextDialog([](QWidget *w) { cvxtest::ClickThroughWindow(qobject_cast<TLoftFilterForm *>(w)->btnOk); });
  page.Frame->acnLoftFilter();
  EXPECT_EQ(masks, 1);
  const size_t after = page.Scene.Collect(n, {TPointProcessorOption::ppoParsePoints}).size();
  EXPECT_GE(before - after, 40u);
  EXPECT_EQ(page.Frame->StatusPanel(2)->text(), QString("Deleted points: %1").arg(before - after));
  ASSERT_EQ(page.Scene.History.ActionCount(), 1);
  page.Scene.History.ApplyAction(0);
  EXPECT_EQ(page.Scene.Collect(n, {TPointProcessorOption::ppoParsePoints}).size(), before);
  // Another hardness builds the mask anew.
  OnNextDialog([](QWidget *w) {
    auto *f = qobject_cast<TLoftFilterForm *>(w);
    f->trkbrHardFactor->setValue(3);
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  page.Frame->acnLoftFilter();
  EXPECT_EQ(masks, 2);
}

// The filter's count of deleted points belongs to the scan it filtered: the
// tab of another scan does not show it, the filtered scan's tab shows it
// again. The progress window names the mask step in plain words.
TEST(LoftPageTest, TheFiltersCountStaysWithTheFilteredScansTab) {
  TLoftPage page;
  TSite site = ScanSite(0.002, 5);
  for (int i = 0; i < 40; ++i) {
    const double h = 0.6 + 0.015 * i, e = -0.1 + 0.004 * i;
    site.Points.push_back({1.7 * std::cos(e) * std::cos(h), 1.7 * std::cos(e) * std::sin(h), 1.7 * std::sin(e), 20000});
  }
  const int32_t other = page.Open("Station 1", ScanSite(0.003, 1).Points);
  const int32_t n = page.Open("Station 2", site.Points);
  int32_t code = 0;
  page.Frame->CreateLoft(other, code);
  ASSERT_EQ(code, 0);
  page.Frame->CreateLoft(n, code);
  ASSERT_EQ(code, 0);
  ASSERT_EQ(page.L->OrthoCatalog().Count(), 2);
  ASSERT_EQ(page.L->ActiveOrthoScanNumber(), n);
  QStringList steps;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (auto *l = ProcForm ? ProcForm->findChild<QLabel *>(QStringLiteral("lblProcName")) : nullptr)
      if (!l->text().isEmpty() && (steps.isEmpty() || steps.back() != l->text()))
        steps << l->text();
  });
  watch.start(1);
  OnNextDialog([](QWidget *w) { cvxtest::ClickThroughWindow(qobject_cast<TLoftFilterForm *>(w)->btnOk); });
  page.Frame->acnLoftFilter();
  watch.stop();
  EXPECT_TRUE(steps.contains("Creating filter mask...")) << steps.join(" | ").toStdString();
  const QString count = page.Frame->StatusPanel(2)->text();
  ASSERT_TRUE(count.startsWith("Deleted points: ")) << count.toStdString();
  QTabBar *tabs = page.Frame->tbctrlOrthos;
  const int otherTab = page.L->OrthoCatalog().ActiveNumber() == 1 ? 0 : 1;
  cvxtest::ClickThroughWindow(tabs, tabs->tabRect(otherTab).center());
  ASSERT_EQ(page.L->ActiveOrthoScanNumber(), other);
  EXPECT_EQ(page.Frame->StatusPanel(2)->text(), "");
  cvxtest::ClickThroughWindow(tabs, tabs->tabRect(1 - otherTab).center());
  ASSERT_EQ(page.L->ActiveOrthoScanNumber(), n);
  EXPECT_EQ(page.Frame->StatusPanel(2)->text(), count);
}

TEST(LoftPageTest, StepsReuseOneSlotAndStopAtScansWithoutLoftData) {
  TLoftPage page;
  const int32_t a = page.Open("A", ScanSite(0.003, 1).Points);
  const int32_t none = page.Open("None", {{1, 1, 1, 5}});
  const int32_t b = page.Open("B", ScanSite(0.003, 2).Points);
  int32_t code = 0;
  page.Frame->CreateLoft(a, code);
  ASSERT_EQ(code, 0);
  page.Frame->ChangeActiveLoft(none);
  EXPECT_EQ(page.L->OrthoCatalog().Count(), 1);
  EXPECT_EQ(page.L->ActiveLoft()->Width(), 0);
  EXPECT_EQ(page.L->ActiveOrthoScanNumber(), none);
  page.Frame->ChangeActiveLoft(page.L->ActiveOrthoScanNumber() + 1);
  EXPECT_EQ(page.L->OrthoCatalog().Count(), 1);
  EXPECT_EQ(page.L->ActiveOrthoScanNumber(), b);
  EXPECT_EQ(page.Frame->tbctrlOrthos->tabText(0), "B");
  EXPECT_EQ(page.Scene.Keeper.ActiveNumber(), b);
  page.Frame->CloseScan(b);
  EXPECT_EQ(page.Frame->tbctrlOrthos->count(), 0);
  EXPECT_FALSE(page.Frame->strgrdPoints->isEnabled());
}

TEST(LoftPageTest, MiddleDragPansTheViewAndEscEndsIt) {
  TLoftPage page;
  const int32_t n = page.Open("Pan", ScanSite(0.003, 6).Points);
  int32_t code = 0;
  page.Frame->CreateLoft(n, code);
  ASSERT_EQ(code, 0);
  TQsOViewer *v = page.Frame->ActiveView();
  ASSERT_NE(v, nullptr);
  // Closer in first, so the view can move.
  bool handled = false;
  const QPoint mid = page.Frame->imgImage->rect().center();
  for (int i = 0; i < 3; ++i)
    page.Frame->FrmMouseWheel(Qt::NoModifier, 120, page.Frame->imgImage->mapToGlobal(mid), handled);
  v->FlushZoom();
  EXPECT_EQ(page.Frame->StatusPanel(0)->text(), LoftScaleText(v->Scale()));
  const RPointDbl before = v->Center();
  Mouse(page.Frame->imgImage, QEvent::MouseButtonPress, mid, Qt::MiddleButton);
  EXPECT_EQ(page.Frame->Command(), TQsLoftFrame::cMove);
  Mouse(page.Frame->imgImage, QEvent::MouseMove, mid + QPoint(60, 0), Qt::MiddleButton);
  Mouse(page.Frame->imgImage, QEvent::MouseButtonRelease, mid + QPoint(60, 0), Qt::MiddleButton);
  EXPECT_EQ(page.Frame->Command(), TQsLoftFrame::cMeasure);
  EXPECT_LT(v->Center().X, before.X);
  // Esc while dragging ends the move; the measuring mark is back.
  Mouse(page.Frame->imgImage, QEvent::MouseButtonPress, mid, Qt::MiddleButton);
  int key = Qt::Key_Escape;
  page.Frame->FrameKeyDown(key, Qt::NoModifier);
  EXPECT_EQ(page.Frame->Command(), TQsLoftFrame::cMeasure);
}

TEST(MarkDialogsTest, NewMarkChecksTheIDAndSwitchesItsFields) {
  cvxtest::UiApp();
  TQsSettings global;
  TQsMarkCatalog catalog;
  catalog.AddMark(RPoint3DDbl{1, 2, 3});
  catalog.GetMark(0)->ID = 41;
  TNewMarkForm f(&global, &catalog);
  EXPECT_EQ(f.windowTitle(), "Mark Creation");
  EXPECT_EQ(f.edtMarkID->text(), "42");
  EXPECT_EQ(f.cmbxMarkType->count(), 3);
  EXPECT_TRUE(f.rdobtnSelectMark->isChecked());
  EXPECT_FALSE(f.edtMarkX->isEnabled());
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  cvxtest::PressMark(f.rdobtnSetCoords);
  const QString zero = QLocale().toString(0.0, 'f', 4);
  EXPECT_EQ(f.edtMarkX->text(), zero);
  f.edtMarkX->setText(QLocale().toString(12.5, 'f', 2));
  cvxtest::PressMark(f.rdobtnSelectMark);
  EXPECT_TRUE(f.edtMarkX->text().isEmpty());
  cvxtest::PressMark(f.rdobtnSetCoords);
  EXPECT_EQ(f.edtMarkX->text(), zero);
  cvxtest::SaveScreenshot(&f, "new_mark_dialog.png");
  // An ID such as 12a keeps the dialog open with the error message.
  f.edtMarkID->setText("12a");
  bool told = false;
  OnNextDialog([&](QWidget *w) {
    for (QLabel *l : w->findChildren<QLabel *>())
      told |= l->text() == "Invalid value!";
    w->close();
  });
  cvxtest::ClickThroughWindow(f.btnOk);
  EXPECT_TRUE(told);
  EXPECT_TRUE(f.isVisible());
  f.edtMarkID->setText("12");
  f.edtMarkY->setText(QLocale().toString(-3.25, 'f', 2));
  cvxtest::ClickThroughWindow(f.btnOk);
  EXPECT_EQ(f.result(), QDialog::Accepted);
  EXPECT_DOUBLE_EQ(f.Position().Y, -3.25);
}

TEST(MarkDialogsTest, SelectMarkMovesTheCentreByMouseAndKeys) {
  cvxtest::UiApp();
  synth::TTarget t;
  t.Center = At(5, 20, 0.2);
  t.Half = 0.1;
  synth::TScanner s;
  s.Step = 0.0006;
  synth::TPointCloud cloud;
  std::mt19937 rng(4);
  synth::Scan(t, s, cloud, rng);
  TQsMarkCreatorByOrtho fit;
  fit.SetMarkFilters(&regtest::ShippedPatterns());
  fit.SetPointsVisitor(
      [&cloud](int32_t, const RBox3DDbl &b, const TQsMarkPointSink &sink) {
        for (size_t i = 0; i < cloud.Points.size(); ++i)
          if (PointInBox(cloud.Points[i], b))
            sink(cloud.Points[i], cloud.Colors[i]);
        return true;
      },
      RPoint3DDbl{0, 0, 0});
  fit.SetMarkSize(0.2);
  fit.CreateOrthoMark(0, t.Center);
  ASSERT_EQ(fit.ErrorCode(), 0);
  TSelectMarkForm f;
  f.show();
  f.SetMarkCreator(&fit);
  QApplication::processEvents();
  EXPECT_EQ(f.windowTitle(), "Select Mark");
  EXPECT_EQ(f.MarkViewer().ViewerLines().Count(), 2);
  const QString x0 = f.edtX->text();
  const RPoint3DDbl c0 = fit.Mark3DPos();
  EXPECT_LT(Dist(c0, t.Center), 0.002);
  // Arrow keys move the centre only while the hidden list has the focus.
  f.btnOk->setFocus();
  cvxtest::PressKey(&f, Qt::Key_Right);
  EXPECT_EQ(f.edtX->text(), x0);
  f.chklstbxActive->setFocus();
  const QPoint p0 = f.MarkViewer().Mark().GetMarkScreenPos(TViewerImageConst::vicCenter);
  cvxtest::PressKey(&f, Qt::Key_Right);
  const QPoint p1 = f.MarkViewer().Mark().GetMarkScreenPos(TViewerImageConst::vicCenter);
  EXPECT_EQ(p1.x(), p0.x() + 1);
  EXPECT_EQ(p1.y(), p0.y());
  EXPECT_GT(Dist(fit.Mark3DPos(), c0), 0);
  // A click far off the target still moves the centre there; the fields follow.
  const QPoint corner = f.MarkViewer().ImagePos() + QPoint(2, 2);
  Mouse(f.imgMark, QEvent::MouseButtonPress, corner, Qt::LeftButton);
  Mouse(f.imgMark, QEvent::MouseButtonRelease, corner, Qt::LeftButton);
  EXPECT_EQ(f.focusWidget(), f.chklstbxActive);
  EXPECT_EQ(f.edtX->text(), QString::number(fit.Mark3DPos().X, 'f', 5));
  EXPECT_GT(Dist(fit.Mark3DPos(), c0), 0.02);
}

} // namespace

// The projection dialogs: the size estimate of the raster they will make,
// the automatic cell size, the ranges they accept, the pre-pass size check,
// and the cylinder dialog driving the roll creator.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest/QTest>

#include <cmath>
#include <numbers>

#include "../../foundation/ui/UiTestApp.h"
#include "../../foundation/ui/PressMark.h"
#include "../../foundation/ui/WindowClick.h"
#include "../../scans/ui/UiBoxes.h"
#include "points/QsMarkCatalog.h"
#include "points/QsOrthoRollCreator.h"
#include "points/ui/ProjectionFrm.h"
#include "points/ui/ProjectionRollFrm.h"
#include "points/ui/SelectProjectionFrm.h"
#include "points/ui/SectionsUi.h"
#include "platform/Locale.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

namespace {

RBox3DDbl Box(double x1, double x2, double y1, double y2, double z1, double z2) {
  RBox3DDbl b;
  b.X1 = x1;
  b.X2 = x2;
  b.Y1 = y1;
  b.Y2 = y2;
  b.Z1 = z1;
  b.Z2 = z2;
  return b;
}

// A plan view: the picture plane is world X and Y.
RProjectionSource PlanSource(const RBox3DDbl &aRange) {
  RProjectionSource s;
  s.ScanRange = aRange;
  s.GeoTransform = [](double x, double y, double z) { return RPoint3DDbl{x, z, y}; };
  s.Angles = RPoint3DDbl{90, 0, 0};
  return s;
}

void Settle() {
  for (int i = 0; i < 5; ++i)
    QApplication::processEvents();
}

QRect OnScreen(QWidget *aWidget) { return QRect(aWidget->mapToGlobal(QPoint(0, 0)), aWidget->size()); }

// The marks of a vault: a half cylinder of 2.5 m radius along X.
void VaultMarks(TQsMarkCatalog &aMarks) {
  const double pi = std::numbers::pi;
  int32_t id = 101;
  for (int k = 0; k < 8; ++k) {
    const double a = -0.3 + (pi + 0.6) * k / 7;
    RQsMark3D m;
    m.X = 0.05 * (k % 3);
    m.Y = 2.5 * std::cos(a) + (k == 3 ? 0.004 : 0.0);
    m.Z = 2.5 * std::sin(a);
    m.ID = id++;
    aMarks.AddMark(m);
  }
}

QString Digits(const QString &aText) {
  QString d;
  for (QChar c : aText)
    if (c.isDigit())
      d += c;
  return d;
}

} // namespace

TEST(ProjectionForms, SizeColoursAndAutomaticCellSize) {
  struct RCase {
    int64_t Bytes;
    TOrthoSizeColour Colour;
  };
  for (const RCase &c : {RCase{0, TOrthoSizeColour::oscGreen}, RCase{479999999, TOrthoSizeColour::oscGreen},
                         RCase{480000000, TOrthoSizeColour::oscYellow}, RCase{899999999, TOrthoSizeColour::oscYellow},
                         RCase{900000000, TOrthoSizeColour::oscRed}})
    EXPECT_EQ(OrthoSizeColour(c.Bytes), c.Colour) << c.Bytes;
  // 25 million cells: a 100 m square gives 20 mm cells, a huge area more
  // (the entry is free text), a tiny or flat one 1 mm, never 0.
  EXPECT_EQ(AutoCellSizeMm(100, 100), 20);
  EXPECT_GT(AutoCellSizeMm(2000, 1500), 20);
  EXPECT_EQ(AutoCellSizeMm(0.5, 0.5), 1);
  EXPECT_EQ(AutoCellSizeMm(10, 0), 1);
}

TEST(ProjectionForms, ThousandsTextOfWholeAndFractionalNumbers) {
  const char dec = platform::DecimalSeparator();
  struct Case {
    double Value;
    int Decimals;
    const char *Text; // with "," grouping and "." as the separator
  } cases[] = {
      {7501, 0, "7,501"},          {199346576, 0, "199,346,576"}, {999, 0, "999"},
      {0.4, 0, "0"},               {-1234, 0, "-1,234"},          {1234.5678, 3, "1,234.568"},
      {-0.0004, 3, "0.000"},       {12.5, 1, "12.5"},
  };
  for (const Case &c : cases) {
    QString want = QString::fromLatin1(c.Text);
    if (dec == ',')
      want.replace(',', ' ').replace('.', ',');
    EXPECT_EQ(FormatThousands(c.Value, c.Decimals), want) << c.Text;
  }
}

// The estimate counts what the raster really takes: a colour and a depth
// word per cell.
TEST(ProjectionForms, PlaneDialogEstimateRangesAndActualSize) {
  cvxtest::UiApp();
  TProjectionForm f(PlanSource(Box(412300, 412400, 5712300, 5712350, 100, 110)));
  f.show();
  EXPECT_EQ(f.windowTitle(), "Projection");
  EXPECT_EQ(f.cmbxRange->currentText(), "Scan");
  EXPECT_FALSE(f.cmbxRange->isEnabled());
  EXPECT_FALSE(f.chckbxIntensiveCorrection->isEnabled());
  EXPECT_FALSE(f.chkbxOpenInNewWindow->isEnabled()) << "no program to open the file";
  EXPECT_EQ(f.udbtnPolinomDegree->value(), 3);
  // 100 x 50 m: about 25 million cells at Round(1000 / sqrt(25e6 / 5000)) = 14 mm.
  EXPECT_EQ(f.cmbxScale->currentText(), "14");
  EXPECT_EQ(f.cmbxActualScale->currentText(), "14");
  const int64_t w = f.EstimateWidth(), h = f.EstimateHeight();
  EXPECT_EQ(w, std::llround(412400 / 0.014) - std::llround(412300 / 0.014) + 1);
  EXPECT_EQ(h, std::llround(5712350 / 0.014) - std::llround(5712300 / 0.014) + 1);
  EXPECT_EQ(Digits(f.lblPointCountVal->text()), QString::number(w * h));
  EXPECT_EQ(Digits(f.lblSizeMemVal->text()), QString::number(w * h * 8));
  EXPECT_EQ(Digits(f.lblSizeHDDVal->text()), QString::number(w * h * 8));
  // Whole numbers end without a separator; sizes say they are bytes.
  const QRegularExpression whole(QStringLiteral("^\\d{1,3}([ ,]\\d{3})*$"));
  for (QLabel *l : {f.lblWidthVal, f.lblHeightVal, f.lblPointCountVal})
    EXPECT_TRUE(whole.match(l->text()).hasMatch()) << l->text().toStdString();
  for (QLabel *l : {f.lblSizeMemVal, f.lblSizeHDDVal}) {
    EXPECT_TRUE(l->text().endsWith(" bytes")) << l->text().toStdString();
    EXPECT_TRUE(whole.match(l->text().chopped(6)).hasMatch()) << l->text().toStdString();
  }
  EXPECT_TRUE(f.btnCreate->isEnabled());
  cvxtest::SaveScreenshot(&f, "projection_form.png");

  // Flat in Z is a plan and accepted; flat in X is not.
  f.edtMaxZVal->setText("100");
  EXPECT_TRUE(f.btnCreate->isEnabled());
  f.edtMaxXVal->setText("412300");
  EXPECT_FALSE(f.btnCreate->isEnabled());
  EXPECT_EQ(f.lblWidthVal->text(), "-");
  // Extents of national-grid coordinates show the figures typed, not the
  // binary noise of their difference.
  f.edtMaxXVal->setText("412621.98");
  EXPECT_EQ(f.edtDX->text(), "321.98");
  f.edtMaxXVal->setText("412400");
  // A cell of no size or no number gives no estimate.
  for (const char *bad : {"0", "-2", "abc"}) {
    f.cmbxScale->setEditText(bad);
    EXPECT_FALSE(f.btnCreate->isEnabled()) << bad;
  }
  // A decimal comma is read; the actual entry follows the scale.
  f.chkbxUseActualSize->setChecked(true);
  f.cmbxActualScale->setEditText("50");
  f.cmbxScale->setEditText("20,5");
  EXPECT_TRUE(f.btnCreate->isEnabled());
  EXPECT_DOUBLE_EQ(f.Scale(), 20.5 / 1000);
  EXPECT_EQ(f.cmbxActualScale->currentText(), "20,5");
  // Cells so fine that the grid's cell numbers pass 32 bits: no estimate.
  f.cmbxScale->setEditText("0,5");
  EXPECT_FALSE(f.btnCreate->isEnabled());
  f.cmbxScale->setEditText("20,5");

  // A pre-pass finer than the ortho is refused, the dialog stays open.
  f.cmbxActualScale->setEditText("1");
  QString text;
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(f.btnCreate);
  EXPECT_TRUE(text.contains("Actual scale is less than real one!")) << text.toStdString();
  EXPECT_EQ(f.result(), QDialog::Rejected);
  f.cmbxActualScale->setEditText("x");
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(f.btnCreate);
  EXPECT_TRUE(text.contains("Invalid value!"));
  f.cmbxActualScale->setEditText("50");
  cvxtest::ClickThroughWindow(f.btnCreate);
  EXPECT_EQ(f.result(), QDialog::Accepted);
  EXPECT_DOUBLE_EQ(f.ActualScale(), 0.05);
}

TEST(ProjectionForms, RegionRangeAndLevellingChoice) {
  cvxtest::UiApp();
  RProjectionSource s = PlanSource(Box(0, 10, 0, 10, 0, 3));
  s.LimitBoxVisible = true;
  s.LimitBoxRange = Box(2, 4, 1, 3, 0, 1);
  s.LevellingAllowed = true;
  TProjectionForm f(s);
  EXPECT_EQ(f.cmbxRange->currentText(), "Region");
  EXPECT_EQ(f.edtMaxXVal->text(), "4");
  EXPECT_FALSE(f.udbtnPolinomDegree->isEnabled());
  f.chckbxIntensiveCorrection->setChecked(true);
  EXPECT_TRUE(f.udbtnPolinomDegree->isEnabled());
  f.cmbxRange->setCurrentIndex(0);
  EXPECT_EQ(f.edtMaxXVal->text(), "10");
  EXPECT_EQ(f.Range().X2, 10);
}

TEST(ProjectionForms, SelectionOffersTheCylinder) {
  cvxtest::UiApp();
  TSelectProjectionForm f;
  EXPECT_EQ(f.windowTitle(), "Select Projection Form");
  ASSERT_EQ(f.cmbxProjection->count(), 1);
  EXPECT_EQ(f.cmbxProjection->currentText(), "On cylinder");
  cvxtest::SaveScreenshot(&f, "select_projection_form.png");
}

// The cylinder dialog refits while the user edits; "By values:" keeps the
// last fitted chain until "Enter".
TEST(ProjectionForms, CylinderDialogDrivesTheRollCreator) {
  cvxtest::UiApp();
  TQsMarkCatalog marks;
  VaultMarks(marks);
  TQsOrthoRollCreatorExt c;
  c.SetMarkCatalog(&marks);
  c.AnalizePoints();
  c.CalculatePreParams();
  TProjectionRollForm f(PlanSource(Box(-1, 1, -2.6, 2.6, -0.8, 2.6)), &c, &marks);
  f.show();
  EXPECT_EQ(f.windowTitle(), "Projection on the cylinder");
  EXPECT_EQ(f.cmbxAxises->currentText(), "X");
  EXPECT_EQ(f.edtTolerance->text(), "0.01");
  EXPECT_TRUE(f.rdobtnByMarks->isChecked());
  EXPECT_FALSE(f.btnSetValues->isEnabled());
  EXPECT_EQ(f.edtCyrcleCount->text(), "1");
  ASSERT_EQ(f.strgrdDelta->rowCount(), 8);
  EXPECT_EQ(f.strgrdDelta->item(0, 1)->text(), "101");
  EXPECT_TRUE(f.lblMaxVal->text().startsWith("point: 104 residual: ")) << f.lblMaxVal->text().toStdString();
  EXPECT_TRUE(f.btnCreate->isEnabled());
  // Width from the roll length at the chosen cell size.
  const int32_t width = Digits(f.lblWidthVal->text()).toInt();
  EXPECT_EQ(width, int32_t(std::nearbyint(c.RollLength() / f.Scale())) + 1);
  cvxtest::SaveScreenshot(&f, "projection_roll_form.png");

  const double fitted = c.Cyrcle(0).Radius;
  cvxtest::PressMark(f.rdobtnByValues);
  EXPECT_TRUE(f.btnSetValues->isEnabled());
  EXPECT_EQ(c.Cyrcle(0).Radius, fitted);
  f.edtX->setText("0");
  f.edtY->setText("0");
  f.edtZ->setText("0");
  f.edtRadius->setText("r");
  QString text;
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(f.btnSetValues);
  EXPECT_TRUE(text.contains("Invalid value!"));
  EXPECT_EQ(c.Cyrcle(0).Radius, fitted);
  f.edtRadius->setText("2,4");
  cvxtest::ClickThroughWindow(f.btnSetValues);
  EXPECT_EQ(c.Cyrcle(0).Radius, 2.4);
  EXPECT_NEAR(c.DeltaValue(0), 0.1, 1e-9);
  // Back to the marks: the chain is fitted again.
  cvxtest::PressMark(f.rdobtnByMarks);
  EXPECT_NEAR(c.Cyrcle(0).Radius, fitted, 1e-12);
}

// A cell is a whole number of the scans' coordinate steps: the estimate is of
// the cell the creator will make, a cell finer than one step is refused with
// a note instead of failing the creation, and a rounded cell is named.
TEST(ProjectionForms, CellFollowsTheScansCoordinateStep) {
  cvxtest::UiApp();
  struct TCase {
    int32_t Accuracy;  // steps per metre
    const char *Typed; // mm
    double CellMm;     // 0: refused
    bool Note;
  };
  const TCase cases[] = {
      {10000, "0,03", 0, true}, {10000, "0,1", 0.1, false}, {10000, "0,26", 0.3, true},
      {1000, "0,3", 0, true},   {1000, "1", 1, false},      {1000, "2,6", 3, true},
      {0, "0,03", 0.03, false}, // accuracy not known: the cell as typed
  };
  // A small object either side of 0, as a close-range scan in its own frame.
  const RBox3DDbl range = Box(-0.17113, 0.12457, -0.13731, 0.12922, -0.74652, -0.56631);
  for (const TCase &c : cases) {
    RProjectionSource s = PlanSource(range);
    s.FileAccuracy = c.Accuracy;
    TProjectionForm f(s);
    f.cmbxScale->setEditText(c.Typed);
    const std::string at = std::to_string(c.Accuracy) + " " + c.Typed;
    EXPECT_EQ(f.btnCreate->isEnabled(), c.CellMm > 0) << at;
    EXPECT_EQ(f.lblCellNote->isVisibleTo(&f), c.Note) << at;
    if (c.CellMm == 0) {
      EXPECT_EQ(f.lblWidthVal->text(), "-") << at;
      EXPECT_TRUE(f.lblCellNote->text().contains("choose a cell of at least")) << at;
      continue;
    }
    const double cell = c.CellMm / 1000;
    EXPECT_EQ(f.EstimateWidth(), std::llround(0.12457 / cell) - std::llround(-0.17113 / cell) + 1) << at;
    EXPECT_EQ(f.EstimateHeight(), std::llround(0.12922 / cell) - std::llround(-0.13731 / cell) + 1) << at;
  }
}

// What an ortho takes against what the machine has: one the dialog shows
// red is asked about with its sizes and the free memory, one that neither
// memory nor the disk can hold is refused with its size; smaller ones pass.
TEST(ProjectionForms, OrthoSizeCheckAsksAboutRedAndRefusesWhatCannotBeMade) {
  const char dec = platform::DecimalSeparator();
  auto num = [dec](std::string aText) {
    for (char &c : aText)
      c = c == '.' ? dec : c;
    return aText;
  };
  struct RCase {
    int64_t W, H, PrePass, Memory, Disk;
    std::vector<std::string> Question, Refusal; // texts each must hold; empty: none
  } cases[] = {
      {1000, 1000, 0, 8000000000, 100000000000, {}, {}},
      {9000, 7000, 0, 8000000000, 100000000000, {}, {}}, // yellow: no question
      {32199, 24195, 0, 10000000000, 100000000000,
       {"32,199 x 24,195 cells", num("6.23 GB"), num("10.0 GB of memory is free."), "shown red", "Create it?"},
       {}},
      {32199, 24195, 0, 2000000000, 100000000000,
       {num("2.00 GB of memory is free"), "kept in files", num("100.0 GB on the disk")}, {}},
      {400000, 400000, 0, 16000000000, 200000000000, {},
       {"400,000 x 400,000 cells", num("1.28 TB"), "cannot be made", "larger cell size"}},
      // The pre-pass's cells count too.
      {10000, 10000, 5000000000, 16000000000, 20000000000, {}, {"cannot be made"}},
  };
  for (const RCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << " x " << c.H);
    const ROrthoSizeCheck r = CheckOrthoSize(c.W, c.H, c.PrePass, c.Memory, c.Disk);
    EXPECT_EQ(r.Question.empty(), c.Question.empty()) << r.Question;
    EXPECT_EQ(r.Refusal.empty(), c.Refusal.empty()) << r.Refusal;
    for (const std::string &t : c.Question)
      EXPECT_NE(r.Question.find(t), std::string::npos) << t << " in " << r.Question;
    for (const std::string &t : c.Refusal)
      EXPECT_NE(r.Refusal.find(t), std::string::npos) << t << " in " << r.Refusal;
  }
}

// The plane dialog over 322 x 242 m at 10 mm: 32,199 x 24,195 cells, shown
// red with what red means. Create asks first: No keeps the dialog open, Yes
// creates. With too little room, Create refuses with the size.
TEST(ProjectionForms, CreateAsksBeforeARedOrthoAndRefusesOneThatCannotBeMade) {
  cvxtest::UiApp();
  RProjectionSource s = PlanSource(Box(412300, 412621.98, 5712300, 5712541.94, 100, 110));
  s.MemoryFree = 10000000000;
  s.DiskFree = 100000000000;
  auto press = [](const QString &aCaption, QString *aText) {
    cvxtest::WhenOpen<TCustomDlgForm>([aCaption, aText](TCustomDlgForm *d) {
      *aText = cvxtest::BoxText(d);
      // An error box has one button.
      QPushButton *b = aCaption.isEmpty() ? d->GetButton(0) : cvxtest::Captioned(d, aCaption);
      ASSERT_NE(b, nullptr);
      cvxtest::ClickThroughWindow(b);
    });
  };
  {
    TProjectionForm f(s);
    f.show();
    f.cmbxScale->setEditText("10");
    EXPECT_EQ(f.EstimateWidth(), 32199);
    EXPECT_EQ(f.EstimateHeight(), 24195);
    EXPECT_EQ(f.lblSizeMemVal->property("sizeColour").toInt(), int(TOrthoSizeColour::oscRed));
    ASSERT_NE(f.lblSizeNote, nullptr);
    EXPECT_TRUE(f.lblSizeNote->isVisible());
    EXPECT_TRUE(f.lblSizeNote->text().startsWith("Red: 900,000,000 bytes or more")) << f.lblSizeNote->text().toStdString();
    // What the labels show, said truthfully and with units.
    QStringList captions;
    for (QLabel *l : f.findChildren<QLabel *>())
      captions << l->text();
    EXPECT_TRUE(captions.contains("Number of Cells:"));
    EXPECT_FALSE(captions.contains("Number of Points:"));
    EXPECT_TRUE(captions.contains("minX (m):"));
    cvxtest::SaveScreenshot(&f, "projection_form_red.png");
    QString text;
    press("No", &text);
    cvxtest::ClickThroughWindow(f.btnCreate);
    EXPECT_TRUE(text.contains("32,199 x 24,195 cells")) << text.toStdString();
    EXPECT_TRUE(text.contains("of memory is free")) << text.toStdString();
    EXPECT_NE(f.result(), QDialog::Accepted);
    EXPECT_TRUE(f.isVisible());
    press("Yes", &text);
    cvxtest::ClickThroughWindow(f.btnCreate);
    EXPECT_EQ(f.result(), QDialog::Accepted);
  }
  {
    s.MemoryFree = 1000000000;
    s.DiskFree = 3000000000;
    TProjectionForm f(s);
    f.show();
    f.cmbxScale->setEditText("10");
    QString text;
    press(QString(), &text);
    cvxtest::ClickThroughWindow(f.btnCreate);
    EXPECT_TRUE(text.contains("cannot be made")) << text.toStdString();
    EXPECT_NE(f.result(), QDialog::Accepted);
    // A green ortho goes without a question.
    f.cmbxScale->setEditText("50");
    EXPECT_FALSE(f.lblSizeNote->isVisible());
    cvxtest::ClickThroughWindow(f.btnCreate);
    EXPECT_EQ(f.result(), QDialog::Accepted);
  }
}

// The notes under the estimate have their room from the start: as the cell
// typed makes them appear and go, Create stays where the pointer is.
TEST(ProjectionForms, NotesDoNotMoveCreate) {
  cvxtest::UiApp();
  RProjectionSource s = PlanSource(Box(412300, 412621.98, 5712300, 5712541.94, 100, 110));
  s.FileAccuracy = 1000; // coordinates to 1 mm
  s.MemoryFree = 100000000000;
  s.DiskFree = 1000000000000;
  TProjectionForm f(s);
  f.cmbxScale->setEditText("50");
  f.show();
  Settle();
  ASSERT_FALSE(f.lblSizeNote->isVisible());
  ASSERT_FALSE(f.lblCellNote->isVisible());
  const QRect create = OnScreen(f.btnCreate);
  const QSize size = f.size();
  struct TCase {
    const char *Typed; // mm
    bool SizeNote, CellNote;
  } const cases[] = {
      {"10", true, false},   // red
      {"10.4", true, true},  // red, and the cell rounded to 10 mm
      {"0.4", false, true},  // finer than the scans' step: refused
      {"30", true, false},   // yellow
      {"50", false, false},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Typed);
    f.cmbxScale->setEditText(QString::fromLatin1(c.Typed).replace('.', QChar(platform::DecimalSeparator())));
    Settle();
    EXPECT_EQ(f.lblSizeNote->isVisible(), c.SizeNote);
    EXPECT_EQ(f.lblCellNote->isVisible(), c.CellNote);
    EXPECT_EQ(f.size(), size);
    EXPECT_EQ(OnScreen(f.btnCreate), create);
    // A shown note is whole within its label.
    for (QLabel *note : {f.lblSizeNote, f.lblCellNote}) {
      if (note->isVisible()) {
        EXPECT_GE(note->width(), note->fontMetrics().horizontalAdvance(note->text())) << note->text().toStdString();
        EXPECT_GE(note->height(), note->fontMetrics().height());
      }
    }
  }
  cvxtest::SaveScreenshot(&f, "projection_form_notes.png");
  // A press where Create was when the dialog opened makes the orthophoto.
  cvxtest::ClickThroughWindow(&f, f.mapFromGlobal(create.center()));
  Settle();
  EXPECT_EQ(f.result(), QDialog::Accepted);
}

// On a screen scaled by 2 (1600 x 1000 pixels, 800 x 500 units) the
// projection dialogs are taller than the screen: their boxes scroll and
// Create and Cancel stay on the screen, where the user presses them. The
// scale of a Qt application is fixed when it is made, so this runs only as
// the one test of its process (as ctest runs each case).
TEST(ProjectionFormsScaled, ButtonsStayOnAScreenScaledByTwo) {
  if (!QCoreApplication::instance() && testing::UnitTest::GetInstance()->test_to_run_count() == 1)
    qputenv("QT_SCALE_FACTOR", "2");
  cvxtest::UiApp();
  if (qApp->devicePixelRatio() != 2.0)
    GTEST_SKIP() << "the application was made before this test: it needs a process of its own";
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  auto fits = [&screen](QDialog &aForm, QPushButton *aCreate, QPushButton *aCancel, const QString &aShot) {
    aForm.show();
    Settle();
    EXPECT_TRUE(screen.contains(aForm.frameGeometry()))
        << aForm.width() << " x " << aForm.height() << " on a screen of " << screen.width() << " x " << screen.height();
    EXPECT_TRUE(screen.contains(OnScreen(aCreate)));
    EXPECT_TRUE(screen.contains(OnScreen(aCancel)));
    // The boxes scroll: the last of them can be brought onto the screen.
    auto *body = aForm.findChild<QScrollArea *>("DialogBody");
    ASSERT_NE(body, nullptr);
    EXPECT_GT(body->verticalScrollBar()->maximum(), 0);
    cvxtest::SaveScreenshot(&aForm, aShot);
  };
  {
    RProjectionSource s = PlanSource(Box(412300, 412621.98, 5712300, 5712541.94, 100, 110));
    s.FileAccuracy = 1000;
    TProjectionForm f(s);
    f.cmbxScale->setEditText("50");
    fits(f, f.btnCreate, f.btnCancel, "projection_form_scale2.png");
    auto *body = f.findChild<QScrollArea *>("DialogBody");
    ASSERT_NE(body, nullptr);
    // The red note takes no more room than was kept for it.
    const int boxes = body->widget()->height();
    const QRect create = OnScreen(f.btnCreate);
    f.cmbxScale->setEditText("10");
    Settle();
    EXPECT_TRUE(f.lblSizeNote->isVisible());
    EXPECT_EQ(body->widget()->height(), boxes);
    EXPECT_EQ(OnScreen(f.btnCreate), create);
    f.cmbxScale->setEditText("50");
    Settle();
    body->ensureWidgetVisible(f.chkbxOpenInNewWindow);
    Settle();
    EXPECT_TRUE(screen.contains(OnScreen(f.chkbxOpenInNewWindow)));
    EXPECT_TRUE(body->viewport()->rect().contains(
        QRect(f.chkbxOpenInNewWindow->mapTo(body->viewport(), QPoint(0, 0)), f.chkbxOpenInNewWindow->size())));
    cvxtest::ClickThroughWindow(f.btnCreate);
    Settle();
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.result(), QDialog::Accepted);
  }
  {
    TQsMarkCatalog marks;
    VaultMarks(marks);
    TQsOrthoRollCreatorExt c;
    c.SetMarkCatalog(&marks);
    c.AnalizePoints();
    c.CalculatePreParams();
    TProjectionRollForm f(PlanSource(Box(-1, 1, -2.6, 2.6, -0.8, 2.6)), &c, &marks);
    fits(f, f.btnCreate, f.btnCancel, "projection_roll_form_scale2.png");
    cvxtest::ClickThroughWindow(f.btnCancel);
    Settle();
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.result(), QDialog::Rejected);
  }
}

// A front view of a facade at a national grid's northing: its depths lie
// 5,712,310 m from the world origin, which an ortho's 32-bit depth codes
// hold only in cells of 266.1 mm or more. The dialog says so before Create
// and names the cell that fits; a plan of the same range is not concerned.
TEST(ProjectionForms, DepthsFarFromTheOriginNameTheFinestCell) {
  cvxtest::UiApp();
  const RBox3DDbl facade = Box(412300.25, 412310.25, 5712309.5, 5712310.0, 81.5, 84.5);
  RProjectionSource front = PlanSource(facade);
  front.GeoTransform = [](double x, double y, double z) { return RPoint3DDbl{x, y, z}; };
  front.FileAccuracy = 10000;
  RProjectionSource plan = PlanSource(facade);
  plan.FileAccuracy = 10000;
  struct TCase {
    bool Front;
    const char *Typed; // mm
    bool Refused;
  } const cases[] = {{true, "100", true}, {true, "266", true}, {true, "266.1", false}, {true, "300", false},
                     {false, "10", false}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::string(c.Front ? "front " : "plan ") + c.Typed);
    TProjectionForm f(c.Front ? front : plan);
    f.show();
    Settle();
    const QSize size = f.size();
    f.cmbxScale->setEditText(QString::fromLatin1(c.Typed).replace('.', QChar(platform::DecimalSeparator())));
    Settle();
    EXPECT_EQ(f.btnCreate->isEnabled(), !c.Refused);
    EXPECT_EQ(f.lblCellNote->isVisible(), c.Refused);
    if (!c.Refused)
      continue;
    const QString note = f.lblCellNote->text();
    EXPECT_TRUE(note.contains("Depths reach " + FormatThousands(5712310, 0) + " m from the world origin"))
        << note.toStdString();
    EXPECT_TRUE(note.contains(QString("266.1 mm or more").replace('.', QChar(platform::DecimalSeparator()))))
        << note.toStdString();
    EXPECT_TRUE(note.contains("local origin")) << note.toStdString();
    EXPECT_EQ(f.lblWidthVal->text(), "-");
    // The note fits its room: the dialog keeps its size.
    EXPECT_GE(f.lblCellNote->width(), f.lblCellNote->fontMetrics().horizontalAdvance(note));
    EXPECT_EQ(f.size(), size);
    cvxtest::SaveScreenshot(&f, "projection_form_depth_note.png");
  }
}

#include <QCheckBox>
#include <QElapsedTimer>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSlider>
#include <QLabel>
#include <QtTest/QTest>

#include <stdexcept>

#include "../RisingSections.h"
#include "../../foundation/ui/WindowClick.h"
#include "../../scans/ui/UiBoxes.h"
#include "PointsPage.h"
#include "../PointsScene.h"
#include "points/QsObjectsTypes.h"
#include "points/QsSectionsTypes.h"
#include "points/ui/CalculateVolumeFrm.h"
#include "points/ui/CorrectSectionsFrm.h"
#include "points/ui/CreateSectionsFrm.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "platform/Locale.h"

namespace {

T3DLine *Line(T3DObjectsKeeper &k, std::initializer_list<RPoint3DDbl> aPoints) {
  T3DLine *l = k.NewObject()->NewSection();
  for (const RPoint3DDbl &p : aPoints)
    l->AddVertex(p);
  return l;
}

} // namespace

// With the page's units in millimetres the step and precision are offered
// and typed in millimetres, say so, and reach the creator in metres.
TEST(CreateSectionsForm, StepAndPrecisionInThePagesUnits) {
  cvxtest::UiApp();
  TQsObjectKeeper objects;
  TScanPointsCatalogKeeper scans;
  struct TCase {
    int32_t Factor;
    const char *Unit, *FirstStep, *FirstPrecision, *Typed;
    double Step;
  } cases[] = {{1, "(m)", "0.1", "0.01", "2", 2.0}, {1000, "(mm)", "100", "10", "250", 0.25}};
  const QChar dec = QChar(platform::DecimalSeparator());
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Factor);
    TCreateSectionsForm f(&objects, &scans, nullptr, c.Factor);
    QStringList captions;
    for (QLabel *l : f.findChildren<QLabel *>())
      captions << l->text();
    EXPECT_TRUE(captions.contains(QStringLiteral("Step %1:").arg(c.Unit))) << captions.join("|").toStdString();
    EXPECT_TRUE(captions.contains(QStringLiteral("Precision %1:").arg(c.Unit)));
    EXPECT_EQ(f.StepCombo()->currentText(), QString(c.FirstStep).replace('.', dec));
    EXPECT_EQ(f.RoundingEdit()->text(), QString(c.FirstPrecision).replace('.', dec));
    f.show();
    f.StepCombo()->setEditText(c.Typed);
    cvxtest::ClickThroughWindow(f.OkButton());
    ASSERT_EQ(f.result(), QDialog::Accepted);
    EXPECT_DOUBLE_EQ(f.Step(), c.Step);
    EXPECT_DOUBLE_EQ(f.Rounding(), c.Step / 10);
  }
}

TEST(CreateSectionsForm, ChoicesPrecisionAndRange) {
  cvxtest::UiApp();
  TQsObjectKeeper objects;
  TScanPointsCatalogKeeper scans;
  {
    TCreateSectionsForm f(&objects, &scans);
    EXPECT_EQ(f.windowTitle(), "Create Sections");
    EXPECT_EQ(f.RegionCombo()->currentText(), "Scan");
    EXPECT_FALSE(f.RegionCombo()->isEnabled());
  }
  objects.LimitBox()->SetRange(RBox3DDbl{1, 4, 2, 5, 0, 3});
  objects.LimitBox()->SetVisible(true);
  TCreateSectionsForm f(&objects, &scans);
  EXPECT_EQ(f.RegionCombo()->currentText(), "Region");
  EXPECT_TRUE(f.LongitudinalBox()->isChecked());
  EXPECT_TRUE(f.DiametricalBox()->isChecked());
  EXPECT_EQ(f.StepCombo()->count(), 7);
  EXPECT_EQ(f.StepCombo()->currentText(), "0.1");
  EXPECT_EQ(f.RoundingEdit()->text(), "0.01");
  f.StepCombo()->setEditText("2");
  EXPECT_EQ(f.RoundingEdit()->text(), "0.2");
  f.show();
  cvxtest::SaveScreenshot(&f, "create_sections_form.png");
  // A step of 0.1 with a precision of 0.06 is too coarse; 0.05 passes.
  f.StepCombo()->setEditText("0,1");
  f.RoundingEdit()->setText("0.06");
  QString text;
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(f.OkButton());
  EXPECT_EQ(text, "Too big value!");
  EXPECT_TRUE(f.isVisible());
  f.RoundingEdit()->setText("x");
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(f.OkButton());
  EXPECT_EQ(text, "Invalid value!");
  f.RoundingEdit()->setText("0,05");
  cvxtest::ClickThroughWindow(f.OkButton());
  EXPECT_EQ(f.result(), QDialog::Accepted);
  EXPECT_DOUBLE_EQ(f.Step(), 0.1);
  EXPECT_DOUBLE_EQ(f.Rounding(), 0.05);
  EXPECT_EQ(f.Range().X2, 4);
  EXPECT_EQ(f.Range().Y1, 2);
  // The command hands the choices to the creator and runs it: with no scan
  // open the raster cannot be built.
  f.DiametricalBox()->setChecked(false);
  TQsSectionsCreator c;
  c.SetPointsCatalogs(&scans);
  c.SetSectionsLongitudinal(objects.SectionsLongitudinal());
  c.SetSectionsDiametrical(objects.SectionsDiametrical());
  RunCreateSections(f, c);
  EXPECT_DOUBLE_EQ(c.Step(), 0.1);
  EXPECT_DOUBLE_EQ(c.Rounding(), 0.05);
  EXPECT_TRUE(c.CreateLongitudinal());
  EXPECT_FALSE(c.CreateDiametrical());
  EXPECT_EQ(c.RegionRange().X1, 1);
  EXPECT_EQ(c.ErrorCode(), kErrSectionsRaster);
}

TEST(CorrectSectionsForm, SlidersCorrectAndCancelRestores) {
  cvxtest::UiApp();
  T3DObjectsKeeper lon, dia;
  Line(lon, {{0, 0, 0}, {0.1, 0, 0}, {0.2, 0, 5}, {0.3, 0, 5}, {0.4, 0, 0}, {0.5, 0, 0}});
  TQsSectionsCorrector c;
  c.SetSectionsLongitudinal(&lon);
  c.SetSectionsDiametrical(&dia);
  int redraws = 0;
  {
    TCorrectSectionsForm f(&c, [&] { ++redraws; });
    EXPECT_EQ(f.windowTitle(), "Correction of Sections");
    EXPECT_EQ(f.ShotCountBar()->value(), 1);
    EXPECT_EQ(f.ShotLengthBar()->value(), 10);
    f.show();
    f.ShotLengthBar()->setValue(1);
    f.ShotCountBar()->setValue(2);
    EXPECT_EQ(lon.GetObject(0)->GetSection(0)->CountVertexes(), 4);
    EXPECT_EQ(redraws, 2);
    cvxtest::SaveScreenshot(&f, "correct_sections_form.png");
    cvxtest::ClickThroughWindow(f.CancelButton());
    EXPECT_EQ(f.result(), QDialog::Rejected);
  }
  EXPECT_EQ(lon.GetObject(0)->GetSection(0)->CountVertexes(), 6);
  TCorrectSectionsForm f(&c, nullptr);
  f.show();
  f.ShotLengthBar()->setValue(1);
  f.ShotCountBar()->setValue(2);
  cvxtest::ClickThroughWindow(f.OkButton());
  EXPECT_EQ(f.result(), QDialog::Accepted);
  EXPECT_EQ(lon.GetObject(0)->GetSection(0)->CountVertexes(), 4);
}

TEST(CalculateVolumeForm, LevelDirectionAndResults) {
  cvxtest::UiApp();
  T3DObjectsKeeper lon, dia;
  for (double y : {0.0, 2.0, 4.0})
    Line(lon, {{0, y, 3}, {4, y, -1}});
  TQsVolumeCalculator v;
  v.SetSectionsLongitudinal(&lon);
  v.SetSectionsDiametrical(&dia);
  TCalculateVolumeForm f(&v);
  EXPECT_EQ(f.windowTitle(), "Volume Calculation");
  EXPECT_EQ(f.DirectionCombo()->currentText(), "Up");
  EXPECT_EQ(f.LevelEdit()->text(), "0");
  f.show();
  cvxtest::ClickThroughWindow(f.CalculateButton());
  EXPECT_EQ(f.LongEdit()->text(), "18.000");
  EXPECT_EQ(f.CrossEdit()->text(), "0.000");
  EXPECT_EQ(f.TotalEdit()->text(), "18.000");
  f.DirectionCombo()->setCurrentIndex(1);
  f.LevelEdit()->setText("-1000,5");
  cvxtest::ClickThroughWindow(f.CalculateButton());
  // Below -1000.5: nothing; the section lies above.
  EXPECT_EQ(f.LongEdit()->text(), "0.000");
  f.DirectionCombo()->setCurrentIndex(0);
  cvxtest::ClickThroughWindow(f.CalculateButton());
  // 2 x (S = 2 sections' worth of 4 x 1001.5 + ...): thousands are grouped.
  EXPECT_TRUE(f.LongEdit()->text().contains(',')) << f.LongEdit()->text().toStdString();
  cvxtest::SaveScreenshot(&f, "calculate_volume_form.png");
  f.LevelEdit()->setText("abc");
  QString text;
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(f.CalculateButton());
  EXPECT_EQ(text, "Invalid value!");
}

// Every way out of the correction but OK gives the sections back as they
// were: Cancel, Escape, the window's close box, and an exception out of a
// redraw, which leaves the dialog without a button pressed; OK keeps the
// correction.
TEST(CorrectSectionsForm, EveryWayButOkRestoresTheSections) {
  cvxtest::UiApp();
  enum class TWay { Cancel, Escape, CloseBox, Thrown, Ok };
  const struct {
    const char *Name;
    TWay Way;
    int32_t Vertexes;
  } cases[] = {{"Cancel", TWay::Cancel, 6},
               {"Escape", TWay::Escape, 6},
               {"close box", TWay::CloseBox, 6},
               {"an exception in a redraw", TWay::Thrown, 6},
               {"OK", TWay::Ok, 4}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.Name);
    T3DObjectsKeeper lon, dia;
    Line(lon, {{0, 0, 0}, {0.1, 0, 0}, {0.2, 0, 5}, {0.3, 0, 5}, {0.4, 0, 0}, {0.5, 0, 0}});
    TQsSectionsCorrector c;
    c.SetSectionsLongitudinal(&lon);
    c.SetSectionsDiametrical(&dia);
    {
      int redraws = 0;
      TCorrectSectionsForm f(&c, [&] {
        if (++redraws == 2 && k.Way == TWay::Thrown)
          throw std::runtime_error("the lines cannot be drawn");
      });
      f.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
      f.ShotLengthBar()->setValue(1);
      if (k.Way == TWay::Thrown)
        EXPECT_THROW(f.ShotCountBar()->setValue(2), std::runtime_error);
      else
        f.ShotCountBar()->setValue(2);
      ASSERT_EQ(lon.GetObject(0)->GetSection(0)->CountVertexes(), 4);
      switch (k.Way) {
      case TWay::Thrown:
        break; // the dialog is left as the command's stack unwinds
      case TWay::Cancel:
        cvxtest::ClickThroughWindow(f.CancelButton());
        break;
      case TWay::Escape:
        QTest::keyClick(f.windowHandle(), Qt::Key_Escape);
        break;
      case TWay::CloseBox:
        f.windowHandle()->close();
        break;
      case TWay::Ok:
        cvxtest::ClickThroughWindow(f.OkButton());
        break;
      }
      if (k.Way != TWay::Thrown)
        EXPECT_FALSE(f.isVisible());
    }
    EXPECT_EQ(lon.GetObject(0)->GetSection(0)->CountVertexes(), k.Vertexes);
  }
}

// Opening the correction copies every section: 200,001 of them show the
// progress window on the way. Cancel pressed there leaves the sections as
// they were and the dialog without copies, so nothing it does changes them;
// a copy the memory cannot hold is refused before it starts; an ordinary
// copy opens the dialog, whose Cancel gives the sections back.
TEST(CorrectSectionsForm, TheCopyShowsProgressTakesCancelAndMustFit) {
  cvxtest::UiApp();
  constexpr int64_t kCount = 200'001;
  T3DObjectsKeeper lon, dia;
  TQsSectionsSpan span;
  sectionsfixture::MakeRisingSections(kCount, lon, span);
  const T3DObject *first = nullptr, *last = nullptr;
  // The very objects the list held, with their vertices.
  auto asTheyWere = [&] {
    return lon.CountObjects() == kCount && dia.CountObjects() == 0 && lon.GetObject(0) == first &&
           lon.GetObject(int32_t(kCount - 1)) == last && first->GetSection(0)->CountVertexes() == 3 &&
           last->GetSection(0)->GetVertex(2).Z == 2.0;
  };
  TQsSectionsCorrector c;
  c.SetSectionsLongitudinal(&lon);
  c.SetSectionsDiametrical(&dia);
  enum class TWay { Cancel, NoMemory, Whole };
  const struct {
    const char *Name;
    TWay Way;
  } cases[] = {{"Cancel", TWay::Cancel}, {"no memory", TWay::NoMemory}, {"whole", TWay::Whole}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.Name);
    first = lon.GetObject(0);
    last = lon.GetObject(int32_t(kCount - 1));
    int reports = 0;
    bool windowSeen = false;
    c.SetOnProcChange([&](int32_t) {
      windowSeen = windowSeen || (ProcForm && ProcForm->isVisible());
      if (++reports == 2 && k.Way == TWay::Cancel && ProcForm)
        cvxtest::ClickThroughWindow(ProcForm->GetButton(TProcButton::pbtnCancel));
    });
    pagetest::TProgressEnd end;
    if (k.Way == TWay::Cancel)
      pagetest::AnswerProgressOk(&end);
    QString text;
    if (k.Way == TWay::NoMemory)
      cvxtest::AnswerBox(&text);
    // Weighed against a figure of its own, not what the machine has free:
    // exactly what the copy needs fits, a byte less does not.
    const int64_t need = c.CopyBytes() + c.DrawBytes();
    TCorrectSectionsForm f(&c, nullptr, nullptr, k.Way == TWay::NoMemory ? need - 1 : need);
    cvxtest::DropPendingAnswers();
    EXPECT_EQ(ProcForm, nullptr);
    EXPECT_TRUE(asTheyWere());
    switch (k.Way) {
    case TWay::Cancel:
      EXPECT_EQ(reports, 2);
      EXPECT_TRUE(windowSeen);
      EXPECT_EQ(end.StepText, "Canceled: the sections are as they were.");
      EXPECT_LT(end.Bar, 100);
      EXPECT_FALSE(f.Copied());
      break;
    case TWay::NoMemory:
      EXPECT_EQ(reports, 0);
      EXPECT_TRUE(text.startsWith("The correction works on a copy of the sections and redraws them, which needs "))
          << text.toStdString();
      EXPECT_FALSE(f.Copied());
      break;
    case TWay::Whole:
      EXPECT_GE(reports, 3);
      EXPECT_TRUE(windowSeen);
      EXPECT_TRUE(f.Copied());
      break;
    }
    // Without copies the sliders change nothing; with them the sections
    // are corrected, and the dialog's Cancel gives them back.
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.ShotLengthBar()->setValue(1);
    if (!f.Copied())
      EXPECT_TRUE(asTheyWere());
    cvxtest::ClickThroughWindow(f.CancelButton());
    EXPECT_EQ(lon.CountObjects(), kCount);
    EXPECT_EQ(lon.GetObject(int32_t(kCount - 1))->GetSection(0)->GetVertex(2).Z, 2.0);
  }
}

// The slice level is typed in the page's units and says so: 1000 mm is the
// level of 1 m.
TEST(CalculateVolumeForm, TheLevelIsInThePagesUnits) {
  cvxtest::UiApp();
  T3DObjectsKeeper lon, dia;
  for (double y : {0.0, 2.0, 4.0})
    Line(lon, {{0, y, 3}, {4, y, -1}});
  TQsVolumeCalculator v;
  v.SetSectionsLongitudinal(&lon);
  v.SetSectionsDiametrical(&dia);
  const struct {
    int32_t Factor;
    const char *Label, *Level;
  } cases[] = {{1, "Slice Level (m):", "1"}, {1000, "Slice Level (mm):", "1000"}};
  QStringList shown;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.Factor);
    TCalculateVolumeForm f(&v, nullptr, k.Factor);
    QStringList labels;
    for (QLabel *l : f.findChildren<QLabel *>())
      labels << l->text();
    EXPECT_TRUE(labels.contains(k.Label)) << labels.join("|").toStdString();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.LevelEdit()->setText(k.Level);
    cvxtest::ClickThroughWindow(f.CalculateButton());
    shown << f.LongEdit()->text();
  }
  // Above 1 m: 2 x 2 / 2 = 2 per section over 4 m of sections.
  EXPECT_EQ(shown, (QStringList{"8.000", "8.000"}));
}

namespace {

// Numbers written with "," for thousands and "." for decimals, in the
// locale's way (a separator stands between digits).
QString Loc(QString aText) {
  if (platform::DecimalSeparator() != ',')
    return aText;
  for (qsizetype i = 1; i + 1 < aText.size(); ++i)
    if (aText[i - 1].isDigit() && aText[i + 1].isDigit() && (aText[i] == ',' || aText[i] == '.'))
      aText[i] = aText[i] == ',' ? QChar(' ') : QChar(',');
  return aText;
}

} // namespace

// Before a run that makes more than some thousands of sections or cuts
// them from cells coarser than typed, the dialog asks, naming the region,
// the sections and the cells. No leaves it open and changes nothing; Yes
// goes on. An ordinary region goes on without a word.
TEST(CreateSectionsForm, AsksBeforeManySectionsOrCoarserCells) {
  cvxtest::UiApp();
  const struct {
    const char *Name;
    double Side;
    int32_t Factor;
    const char *Step, *Precision;
    QStringList Said; // empty: not asked
  } cases[] = {
      {"a 10 m box", 10, 1, "1", "0.1", {}},
      {"a 10 km box at 0.1 m",
       10000,
       1,
       "1",
       "0.1",
       {Loc("The region is 10,000.00 x 10,000.00 m."),
        Loc("A step of 1 m makes 20,002 sections (10,001 long, 10,001 cross)."),
        Loc("They are cut from cells of 1.000 m, not of the 0.1 m precision typed: a side of the region holds at "
            "most 10,000 cells.")}},
      {"the same in millimetres",
       10000,
       1000,
       "1000",
       "100",
       {Loc("The region is 10,000,000.00 x 10,000,000.00 mm."),
        Loc("A step of 1000 mm makes 20,002 sections"), Loc("cells of 1,000.010 mm, not of the 100 mm precision")}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.Name);
    TQsObjectKeeper objects;
    TScanPointsCatalogKeeper scans;
    objects.LimitBox()->SetRange(RBox3DDbl{0, k.Side, 0, k.Side, 0, 2});
    objects.LimitBox()->SetVisible(true);
    TCreateSectionsForm f(&objects, &scans, nullptr, k.Factor);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.StepCombo()->setEditText(k.Step);
    f.RoundingEdit()->setText(k.Precision);
    QString text;
    cvxtest::AnswerBox(&text, 1); // No
    cvxtest::ClickThroughWindow(f.OkButton());
    if (k.Said.isEmpty()) {
      EXPECT_EQ(text, "");
      EXPECT_EQ(f.result(), QDialog::Accepted);
      cvxtest::DropPendingAnswers();
      continue;
    }
    for (const QString &s : k.Said)
      EXPECT_TRUE(text.contains(s)) << text.toStdString() << "\n  lacks: " << s.toStdString();
    EXPECT_TRUE(text.endsWith("Create the sections?"));
    EXPECT_TRUE(f.isVisible());
    EXPECT_NE(f.result(), QDialog::Accepted);
    cvxtest::AnswerBox(&text, 0); // Yes
    cvxtest::ClickThroughWindow(f.OkButton());
    EXPECT_EQ(f.result(), QDialog::Accepted);
    EXPECT_EQ(f.Range().X2, k.Side);
  }
}

// A plan the memory cannot hold is refused before anything is made or
// asked, counting the sections' vertices, the raster and a correction's
// copy: a fine step on a dense scan, whose sections alone would pass; and
// two billion sections over 10 km against what the system has free. A
// coarse step on the same scan goes on.
TEST(CreateSectionsForm, RefusesWhatTheMemoryCannotHold) {
  cvxtest::UiApp();
  // A 10 m block of points 2.5 cm apart, as dense as the cells.
  std::vector<pointstest::TPointIn> pts;
  for (int i = 0; i <= 400; ++i)
    for (int j = 0; j <= 400; ++j)
      pts.push_back(pointstest::TPointIn{i * 0.025, j * 0.025, 0.1 * std::sin(i * 0.05), 30000});
  pointstest::TScene s;
  s.Open("dense", pts);
  const QChar dec = QChar(platform::DecimalSeparator());
  const int64_t kFree = 4 << 20;
  const struct {
    const char *Name;
    bool TenKilometres;
    int32_t Factor;
    const char *Step, *Precision;
    int64_t Free;
    QString Said; // the start of the refusal; empty: accepted
  } cases[] = {
      {"fine step, dense scan", false, 1, "0.05", "0.025", kFree,
       Loc("A step of 0.05 m makes 402 sections over this region, with up to ")},
      {"coarse step, dense scan", false, 1, "1", "0.1", kFree, ""},
      {"0.01 mm over 10 km", true, 1000, "0.01", "0.001", -1,
       Loc("A step of 0.01 mm makes 2,000,000,002 sections over this region, with up to ")},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.Name);
    TQsObjectKeeper objects;
    TScanPointsCatalogKeeper none;
    if (k.TenKilometres) {
      objects.LimitBox()->SetRange(RBox3DDbl{0, 10000, 0, 10000, 0, 2});
      objects.LimitBox()->SetVisible(true);
    }
    TCreateSectionsForm f(&objects, k.TenKilometres ? &none : &s.Keeper, nullptr, k.Factor, k.Free);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.StepCombo()->setEditText(QString(k.Step).replace('.', dec));
    f.RoundingEdit()->setText(QString(k.Precision).replace('.', dec));
    QStringList said;
    cvxtest::AnswerBoxes({0, 0}, &said);
    cvxtest::ClickThroughWindow(f.OkButton());
    cvxtest::DropPendingAnswers();
    if (k.Said.isEmpty()) {
      EXPECT_TRUE(said.isEmpty()) << said.join("|").toStdString();
      EXPECT_EQ(f.result(), QDialog::Accepted);
      continue;
    }
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0].startsWith(k.Said)) << said[0].toStdString();
    EXPECT_TRUE(said[0].contains(" vertices.\nWith the raster they are cut from, the lines the views draw and the "
                                 "copy \"Correct Sections\" makes of them, they can take up to "))
        << said[0].toStdString();
    EXPECT_TRUE(said[0].endsWith("Choose a larger step, a coarser precision or a smaller region."));
    EXPECT_TRUE(f.isVisible());
    EXPECT_NE(f.result(), QDialog::Accepted);
  }
  // The sections alone, as the memory was counted before: the fine step
  // would have passed.
  const TQsSectionsPlan fine = TQsSectionsCreator::Plan(s.Keeper.Range(), 0.05, 0.025, true, true);
  EXPECT_LT(fine.Count() * kSectionBytes, kFree / 10);
}

// A volume over 200,001 sections shows its progress window, gives its
// results (the time is printed), and Cancel pressed in that window on the
// way leaves no result standing and says so; the next Calculate runs.
TEST(CalculateVolumeForm, TwoHundredThousandSectionsShowProgressAndCancel) {
  cvxtest::UiApp();
  constexpr int64_t kCount = 200'001;
  T3DObjectsKeeper lon, dia;
  TQsSectionsSpan span;
  sectionsfixture::MakeRisingSections(kCount, lon, span);
  TQsVolumeCalculator v;
  v.SetSectionsLongitudinal(&lon);
  v.SetSectionsDiametrical(&dia);
  v.SetSpans(&span, nullptr);
  TCalculateVolumeForm f(&v);
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  bool windowSeen = false;
  v.SetOnProcChange([&](int32_t) { windowSeen = windowSeen || (ProcForm && ProcForm->isVisible()); });
  QElapsedTimer clock;
  clock.start();
  cvxtest::ClickThroughWindow(f.CalculateButton());
  std::printf("volume over %lld sections through the dialog: %.3f s\n", static_cast<long long>(kCount),
              clock.elapsed() / 1000.0);
  EXPECT_TRUE(windowSeen);
  EXPECT_EQ(ProcForm, nullptr);
  EXPECT_EQ(f.LongEdit()->text(), Loc("60,000.000"));
  EXPECT_EQ(f.TotalEdit()->text(), Loc("60,000.000"));

  int reports = 0;
  v.SetOnProcChange([&](int32_t) {
    if (++reports == 2 && ProcForm)
      cvxtest::ClickThroughWindow(ProcForm->GetButton(TProcButton::pbtnCancel));
  });
  pagetest::TProgressEnd end;
  pagetest::AnswerProgressOk(&end);
  f.LevelEdit()->setText("1.5");
  cvxtest::ClickThroughWindow(f.CalculateButton());
  EXPECT_EQ(reports, 2);
  EXPECT_EQ(v.ErrorCode(), kErrSectionsStopped);
  EXPECT_EQ(end.StepText, "Canceled: no volume was calculated.");
  EXPECT_LT(end.Bar, 100);
  EXPECT_EQ(ProcForm, nullptr);
  EXPECT_TRUE(f.isEnabled());
  for (QLineEdit *e : {f.LongEdit(), f.CrossEdit(), f.TotalEdit()})
    EXPECT_EQ(e->text(), "");
  v.SetOnProcChange(nullptr);
  cvxtest::ClickThroughWindow(f.CalculateButton());
  // Above 1.5: the triangle from y = 10,000 m to 20,000 m, 0.5 high, 2 m wide.
  EXPECT_EQ(f.LongEdit()->text(), Loc("5,000.000"));
}

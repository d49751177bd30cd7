#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "../../foundation/ui/WindowClick.h"
#include "../../scans/ui/UiBoxes.h"
#include "drawing/CadStandIn.h"
#include "foundation/QsPSettings.h"
#include "foundation/ui/ProcFrm.h"
#include "points/CadStandInSession.h"
#include "points/PointsScene.h"
#include "points/QsMarkCatalog.h"
#include "points/QsPointExporter.h"
#include "points/QsSectionTracer.h"
#include "points/ui/ExportParamsFrm.h"
#include "points/ui/ExportSettingsTxtFrm.h"
#include "points/ui/PointExportCommands.h"
#include "points/ui/QsPointsMessages.h"
#include "points/QsTypes.h"
#include "points/ui/SectionTracerFrm.h"
#include "scans/QsConvertTypes.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "support/SmallDisk.h"

using namespace pointstest;
namespace fs = std::filesystem;

namespace {

size_t LineCount(const fs::path &aFile) {
  std::istringstream in(cvxtest::ReadFileBytes(aFile));
  std::string l;
  size_t n = 0;
  while (std::getline(in, l))
    ++n;
  return n;
}

// The application exists before the page's widgets.
struct TUiFirst {
  TUiFirst() { cvxtest::UiApp(); }
};

struct TPage : TUiFirst, TScene {
  QWidget Main;
  RPointExportTools Tools_;
  TPage() {
    cvxtest::UiApp();
    Tools.PointExporter().SetTempDir(Dir.Path().string());
    Tools.SectionTracer().SetTempDir(Dir.Path().string());
    Tools_ = RPointExportTools{&Settings, &Tools, &Processor, &Objects, &Keeper};
    Settings.SetViewScan(-1);
    Settings.ExportSettings()->SetStep(1);
    Settings.ExportSettings()->SetAccuracy(3);
  }
};

} // namespace

TEST(ExportParamsForm, ModesValidationAndSettings) {
  cvxtest::UiApp();
  TQsExportSettings x;
  x.SetFormat(3);
  x.SetStep(2);
  x.SetAccuracy(5);
  x.SetResolution(20);
  x.SetUseResolution(false);
  x.SetAverage(false);
  TExportParamsForm f(&x);
  EXPECT_EQ(f.windowTitle(), "Export to TXT");
  EXPECT_EQ(f.StepEdit()->text(), "2");
  EXPECT_EQ(f.PrecisionEdit()->value(), 5);
  EXPECT_EQ(f.PrecisionEdit()->maximum(), 6);
  EXPECT_TRUE(f.SettingsButton()->isEnabled());
  EXPECT_TRUE(f.StepEdit()->isEnabled());
  EXPECT_FALSE(f.ResolutionCombo()->isEnabled());
  EXPECT_FALSE(f.AverageRadio()->isEnabled());
  EXPECT_TRUE(f.FirstRadio()->isChecked());
  f.show();
  cvxtest::SaveScreenshot(&f, "export_params_form.png");

  f.StepEdit()->setText("0");
  QString text;
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(f.OkButton());
  EXPECT_EQ(text, "Invalid value!");
  EXPECT_EQ(f.result(), QDialog::Rejected);
  f.StepEdit()->setText("3");

  f.UseResolutionBox()->setChecked(true);
  EXPECT_FALSE(f.StepEdit()->isEnabled());
  EXPECT_TRUE(f.ResolutionCombo()->isEnabled());
  EXPECT_TRUE(f.AverageRadio()->isEnabled());
  f.ResolutionCombo()->setEditText("1001");
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(f.OkButton());
  EXPECT_EQ(text, "Value should be between 2 and 1000!");
  f.ResolutionCombo()->setEditText("5 mm");
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(f.OkButton());
  EXPECT_EQ(text, "Invalid value!");
  f.ResolutionCombo()->setEditText("500");
  f.AverageRadio()->setChecked(true);
  cvxtest::ClickThroughWindow(f.OkButton());
  EXPECT_EQ(f.result(), QDialog::Accepted);
  EXPECT_EQ(x.Step(), 3);
  EXPECT_EQ(x.Accuracy(), 5);
  EXPECT_TRUE(x.UseResolution());
  EXPECT_EQ(x.Resolution(), 500);
  EXPECT_TRUE(x.Average());
}

TEST(ExportParamsForm, PointCatalogsHaveNoResolutionAndTextOptions) {
  cvxtest::UiApp();
  TQsExportSettings x;
  x.SetFormat(0);
  x.SetStep(1);
  x.SetUseResolution(true);
  TExportParamsForm f(&x);
  EXPECT_EQ(f.windowTitle(), "Export to QPF");
  EXPECT_FALSE(f.UseResolutionBox()->isEnabled());
  EXPECT_FALSE(f.UseResolutionBox()->isChecked());
  EXPECT_FALSE(f.SettingsButton()->isEnabled());

  x.SetTXTColored(false);
  x.SetTXTIntRange(1);
  TExportSettingsTxtForm t(&x);
  EXPECT_EQ(t.windowTitle(), "Export Properties");
  EXPECT_TRUE(t.IntensityRadio()->isChecked());
  EXPECT_EQ(t.RangeCombo()->currentText(), "0.0 - 1.0");
  t.ColorRadio()->setChecked(true);
  EXPECT_FALSE(t.RangeCombo()->isEnabled());
  t.show();
  cvxtest::ClickThroughWindow(t.OkButton());
  EXPECT_TRUE(x.TXTColored());
}

TEST(PointExportCommands, TextExportRunsUnderTheProgressWindow) {
  TPage p;
  p.Open("a", Block(0.1, 0.1, 0.1, 4, 4, 4, 0.25));
  const fs::path file = p.Dir / "out.txt";
  cvxtest::WhenOpen<TExportParamsForm>([](TExportParamsForm *f) {
    f->StepEdit()->setText("2");
    cvxtest::ClickThroughWindow(f->OkButton());
    cvxtest::AnswerProgress();
  });
  EXPECT_EQ(RunPointExport(p.Tools_, &p.Main, QString::fromStdString(file.string()), 4),
            TExportCommandResult::ecrDone);
  EXPECT_EQ(p.Settings.ExportSettings()->Format(), 3);
  EXPECT_EQ(LineCount(file), 32u);
  EXPECT_EQ(ProcForm, nullptr);
  EXPECT_TRUE(p.Main.isEnabled());
}

// The coordinates of DXF, PTS and TXT are written in the page's units, and
// the dialog says which; a catalog keeps metres and names none.
TEST(PointExportCommands, TheDialogNamesTheUnitOfTheCoordinates) {
  const struct {
    int32_t Factor, Filter;
    const char *Units, *FirstX;
  } cases[] = {{1000, 4, "Units: Millimeters", "100.000"}, {1, 4, "Units: Meters", "0.100"},
               {1000, 3, "Units: Millimeters", "100.000"}, {1, 1, nullptr, nullptr}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.Filter * 10000 + k.Factor);
    TPage p;
    p.Open("a", Block(0.1, 0.1, 0.1, 2, 2, 2, 0.25));
    p.Settings.SetViewerUnitsFactor(k.Factor);
    const fs::path file = p.Dir / (k.Filter == 1 ? "out.qpf" : k.Filter == 3 ? "out.pts" : "out.txt");
    QString units = "(none)";
    cvxtest::WhenOpen<TExportParamsForm>([&units](TExportParamsForm *f) {
      units = f->UnitsLabel() ? f->UnitsLabel()->text() : QString();
      cvxtest::ClickThroughWindow(f->OkButton());
      cvxtest::AnswerProgress();
    });
    EXPECT_EQ(RunPointExport(p.Tools_, &p.Main, QString::fromStdString(file.string()), k.Filter),
              TExportCommandResult::ecrDone);
    EXPECT_EQ(units, k.Units ? QString(k.Units) : QString());
    if (k.FirstX) {
      // X is 0.1 or 0.35 m.
      const std::string near = k.FirstX, far = k.Factor == 1000 ? "350.000" : "0.350";
      std::istringstream in(cvxtest::ReadFileBytes(file));
      std::string line;
      if (k.Filter == 3)
        std::getline(in, line); // the count
      int lines = 0;
      while (std::getline(in, line)) {
        const std::string x = line.substr(0, line.find(' '));
        EXPECT_TRUE(x == near || x == far) << line;
        ++lines;
      }
      EXPECT_EQ(lines, 8);
    }
  }
}

TEST(PointExportCommands, DxfExportAsksForTheCountAndNoLeavesNoFile) {
  TPage p;
  p.Open("a", Block(0.1, 0.1, 0.1, 3, 3, 3, 0.25));
  const fs::path file = p.Dir / "out.dxf";
  QString count;
  // Count? Yes. "Number of points ... Continue export?" No.
  auto answers = [&count](int aSecond) {
    cvxtest::WhenOpen<TExportParamsForm>([&count, aSecond](TExportParamsForm *f) {
      cvxtest::ClickThroughWindow(f->OkButton());
      cvxtest::WhenOpen<TCustomDlgForm>([&count, aSecond](TCustomDlgForm *b) {
        cvxtest::ClickThroughWindow(b->GetButton(0));
        cvxtest::WhenOpen<TCustomDlgForm>([&count, aSecond](TCustomDlgForm *c) {
          count = cvxtest::BoxText(c);
          cvxtest::ClickThroughWindow(c->GetButton(aSecond));
          if (aSecond == 0)
            cvxtest::AnswerProgress();
        });
      });
    });
  };
  answers(1);
  EXPECT_EQ(RunPointExport(p.Tools_, &p.Main, QString::fromStdString(file.string()), 2),
            TExportCommandResult::ecrCancelled);
  EXPECT_EQ(count, "Number of points on export is: 27!\nContinue export?");
  EXPECT_FALSE(fs::exists(file));
  answers(0);
  EXPECT_EQ(RunPointExport(p.Tools_, &p.Main, QString::fromStdString(file.string()), 2),
            TExportCommandResult::ecrDone);
  EXPECT_EQ(LineCount(file), 18u + 27u * 12u + 4u); // header with the code page, points, end
}

TEST(SectionTracerForm, RasterizeThenExportWithTheDialogsValues) {
  TPage p;
  std::vector<TPointIn> wall;
  for (int i = 0; i <= 200; ++i)
    wall.push_back({0.1 + i * 0.002, 0.2, 0.05, uint32_t(1000 + i)});
  p.Open("wall", wall);
  p.Objects.LimitBox()->SetRange(RBox3DDbl{0, 1, 0, 0.5, 0, 0.1});
  p.Objects.LimitBox()->SetVisible(true);
  p.Settings.SetViewerUnits(0);
  TSectionTracerForm f(&p.Settings, &p.Tools.SectionTracer(), &p.Main);
  EXPECT_EQ(f.windowTitle(), "Plan vectorization");
  // The dialog works in millimetres; the page's metres stay.
  EXPECT_EQ(f.UnitsCombo()->currentText(), "Millimeters");
  EXPECT_EQ(p.Settings.ViewerUnits(), 0);
  EXPECT_EQ(p.Settings.ViewerUnitsFactor(), 1);
  EXPECT_EQ(f.ResolutionEdit()->text(), "2");
  EXPECT_EQ(f.RegionSizeEdit()->text(), "50");
  EXPECT_EQ(f.PointsInArcEdit()->text(), "10");
  EXPECT_FALSE(f.ExportButton()->isEnabled());
  bool searchLabel = false;
  for (QLabel *l : f.findChildren<QLabel *>())
    searchLabel = searchLabel || l->text() == "Search area:";
  EXPECT_TRUE(searchLabel);
  f.show();
  cvxtest::SaveScreenshot(&f, "section_tracer_form.png");

  f.ResolutionEdit()->setText("2,0");
  f.NoiseResEdit()->setText("ten");
  cvxtest::ClickThroughWindow(f.RasterizeButton());
  EXPECT_EQ(f.ResultEdit()->text(), "OK");
  EXPECT_TRUE(f.ExportButton()->isEnabled());
  EXPECT_EQ(p.Tools.SectionTracer().RasterWidth(), 501);
  EXPECT_DOUBLE_EQ(p.Tools.SectionTracer().NoiseRes(), 0.01); // the old value
  EXPECT_EQ(ProcForm, nullptr);

  TCadStandInSession cad;
  f.MinDiameterEdit()->setText("80");
  cvxtest::ClickThroughWindow(f.ExportButton());
  EXPECT_EQ(p.Tools.SectionTracer().ErrorCode(), 0);
  EXPECT_DOUBLE_EQ(p.Tools.SectionTracer().MinRadius(), 40);
  EXPECT_DOUBLE_EQ(p.Tools.SectionTracer().RegionSize(), 0.05);
  EXPECT_EQ(f.ResultEdit()->text(), "1 lines, 0 short dropped");
  EXPECT_TRUE(fs::exists(p.Tools.SectionTracer().DXFFileName()));
  cvxtest::ClickThroughWindow(f.OkButton());
  EXPECT_EQ(p.Tools.SectionTracer().Raster(), nullptr);
  EXPECT_EQ(p.Settings.ViewerUnits(), 0);
  EXPECT_EQ(p.Settings.ViewerUnitsFactor(), 1);
}

TEST(PointExportCommands, CatalogExportGoesThroughTheConverter) {
  TPage p;
  const auto pts = Block(0.1, 0.1, 0.1, 4, 4, 4, 0.25);
  p.Open("a", pts);
  const fs::path file = p.Dir / "copy.qpf";
  cvxtest::WhenOpen<TExportParamsForm>([](TExportParamsForm *f) {
    EXPECT_FALSE(f->UseResolutionBox()->isEnabled());
    cvxtest::ClickThroughWindow(f->OkButton());
    cvxtest::AnswerProgress();
  });
  EXPECT_EQ(RunPointExport(p.Tools_, &p.Main, QString::fromStdString(file.string()), 1),
            TExportCommandResult::ecrDone);
  const int32_t n = p.Keeper.AddCatalog(file.string(), true);
  p.Scan(n).Open(false);
  EXPECT_EQ(p.Collect(n, {TPointProcessorOption::ppoParsePoints}).size(), pts.size());
}

// An export over the catalog an open clipboard scan was saved to asks
// first: No leaves that catalog, and the scan saved; Yes writes the export,
// and the scan is kept only in memory again. An export under another name
// asks nothing.
TEST(PointExportCommands, AnExportOverAClipboardScansCatalogAsksFirst) {
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "Yes" : "No");
    TPage p;
    p.Open("a", Block(0.1, 0.1, 0.1, 4, 4, 4, 0.25));
    const int32_t clip = p.OpenBuffer(Block(2.1, 0.1, 0.1, 3, 3, 3, 0.25));
    TQsProject project;
    project.SetPointsCatalog(&p.Keeper);
    p.Tools_.Project = &project;
    const fs::path saved = p.Dir / "clip.qpf", other = p.Dir / "other.qpf";
    cvxtest::WriteFileBytes(saved, "the clipboard scan's catalog");
    project.NoteClipboardSave(p.Scan(clip), saved.string(), QsClipboardDigest(p.Scan(clip)));
    ASSERT_EQ(project.ClipboardSavedAs(p.Scan(clip)), saved.string());

    QStringList texts;
    cvxtest::AnswerBoxes({yes ? 0 : 1}, &texts);
    if (yes)
      cvxtest::WhenOpen<TExportParamsForm>([](TExportParamsForm *f) {
        cvxtest::ClickThroughWindow(f->OkButton());
        cvxtest::AnswerProgress();
      });
    EXPECT_EQ(RunPointExport(p.Tools_, &p.Main, QString::fromStdString(saved.string()), 1),
              yes ? TExportCommandResult::ecrDone : TExportCommandResult::ecrCancelled);
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(texts[0], "The file\n" + QString::fromStdString(saved.string()) +
                            "\nholds the clipboard scan \"ScanBuffer1\" (27 points), saved there earlier. Written "
                            "over, that scan is kept only in memory again.\nWrite over it?");
    EXPECT_EQ(cvxtest::ReadFileBytes(saved) == "the clipboard scan's catalog", !yes);
    EXPECT_EQ(project.ClipboardSavedAs(p.Scan(clip)).empty(), yes);

    cvxtest::TUnexpectedBoxWatch watch;
    cvxtest::WhenOpen<TExportParamsForm>([](TExportParamsForm *f) {
      cvxtest::ClickThroughWindow(f->OkButton());
      cvxtest::AnswerProgress();
    });
    EXPECT_EQ(RunPointExport(p.Tools_, &p.Main, QString::fromStdString(other.string()), 1),
              TExportCommandResult::ecrDone);
    EXPECT_TRUE(fs::exists(other));
  }
}

// An export takes what is shown: with a limit box shown over half a scan
// its dialog says so and the file holds that half; without one, the whole
// scan and no such line. The same for a catalog and a text file.
TEST(PointExportCommands, ExportsUnderAShownLimitBoxSayItAndTakeWhatIsInside) {
  for (const int format : {1, 4})
    for (const bool box : {true, false}) {
      SCOPED_TRACE(std::to_string(format) + (box ? ", limit box shown" : ", no limit box"));
      TPage p;
      const auto pts = Block(0.1, 0.1, 0.1, 4, 4, 4, 0.25); // X 0.1 to 0.85
      p.Open("a", pts);
      if (box) {
        p.Objects.LimitBox()->SetRange(RBox3DDbl{0, 0.45, 0, 1, 0, 1});
        p.Objects.LimitBox()->SetVisible(true);
      }
      QString scope = "none";
      cvxtest::WhenOpen<TExportParamsForm>([&scope](TExportParamsForm *f) {
        scope = f->ScopeLabel() ? f->ScopeLabel()->text() : QString();
        cvxtest::ClickThroughWindow(f->OkButton());
        cvxtest::AnswerProgress();
      });
      const fs::path file = p.Dir / (format == 1 ? "copy.qpf" : "copy.txt");
      EXPECT_EQ(RunPointExport(p.Tools_, &p.Main, QString::fromStdString(file.string()), format),
                TExportCommandResult::ecrDone);
      EXPECT_EQ(scope, box ? "The limit box is shown: only the points inside it are taken." : "");
      size_t written = 0;
      if (format == 1) {
        const int32_t n = p.Keeper.AddCatalog(file.string(), true);
        ASSERT_GE(n, 0);
        p.Scan(n).Open(false);
        written = p.Collect(n, {TPointProcessorOption::ppoParsePoints, TPointProcessorOption::ppoIgnoreLimitBox}).size();
      } else {
        written = LineCount(file);
      }
      EXPECT_EQ(written, box ? pts.size() / 2 : pts.size());
    }
}

// A flat scan (copied from a floor of a 2-D survey, from a wall in a plane
// X = const) is exported whole, to a catalog and to a text file, with a limit
// box holding it on a face as without one; a limit box just beside it takes
// nothing.
TEST(PointExportCommands, AFlatScanIsExportedWholeAndABoxBesideItTakesNothing) {
  const struct {
    const char *Name;
    std::vector<TPointIn> Points;
    RBox3DDbl OnFace, Beside;
  } scans[] = {{"floor", Block(0.1, 0.1, 0.5, 4, 4, 1, 0.25), {0, 1, 0, 1, 0.5, 1}, {0, 1, 0, 1, 0.55, 1}},
               {"wall", Block(0.5, 0.1, 0.1, 1, 4, 4, 0.25), {0, 0.5, 0, 1, 0, 1}, {0.55, 1, 0, 1, 0, 1}}};
  enum { bNone, bOnFace, bBeside };
  for (const auto &sc : scans)
    for (const int format : {1, 4})
      for (const int box : {bNone, bOnFace, bBeside}) {
        SCOPED_TRACE(std::string(sc.Name) + " " + std::to_string(format) + " box " + std::to_string(box));
        TPage p;
        const RBox3DDbl range = p.Scan(p.OpenBuffer(sc.Points)).Range();
        ASSERT_TRUE(range.Z1 == range.Z2 || range.X1 == range.X2);
        if (box != bNone) {
          p.Objects.LimitBox()->SetRange(box == bOnFace ? sc.OnFace : sc.Beside);
          p.Objects.LimitBox()->SetVisible(true);
        }
        cvxtest::WhenOpen<TExportParamsForm>([](TExportParamsForm *f) {
          cvxtest::ClickThroughWindow(f->OkButton());
          cvxtest::AnswerProgress();
        });
        const fs::path file = p.Dir / (format == 1 ? "copy.qpf" : "copy.txt");
        // A catalog of no points is not written: that export fails and leaves no file.
        const bool none = box == bBeside && format == 1;
        EXPECT_EQ(RunPointExport(p.Tools_, &p.Main, QString::fromStdString(file.string()), format),
                  none ? TExportCommandResult::ecrFailed : TExportCommandResult::ecrDone);
        EXPECT_EQ(fs::exists(file), !none);
        size_t written = 0;
        if (format == 1 && fs::exists(file)) {
          const int32_t n = p.Keeper.AddCatalog(file.string(), true);
          ASSERT_GE(n, 0);
          p.Scan(n).Open(false);
          written = p.Collect(n, {TPointProcessorOption::ppoParsePoints, TPointProcessorOption::ppoIgnoreLimitBox}).size();
        } else if (fs::exists(file)) {
          written = LineCount(file);
        }
        EXPECT_EQ(written, box == bBeside ? 0 : sc.Points.size());
      }
}

// The end of an export to DXF, PTS or TXT says how many points it wrote. A
// scan whose every point was deleted ("Delete Points" over all of it) gives a
// file without a point, and the window says so in words rather than "Done!".
// A catalog cannot be written without a point: that export fails, writes no
// file and tells its cause, not a reading error.
TEST(PointExportCommands, TextExportsSayHowManyPointsTheyWrote) {
  const QString none = "Done, but no point was written: the exported scans hold no point to take (all removed, hidden "
                       "or outside the limit box). The file holds none.";
  const QString noCatalog = "No point was written: the exported scans hold no point to take (all removed, hidden or "
                            "outside the limit box). No catalog was written!";
  struct TCase {
    int Filter;
    const char *File;
    bool Removed;
    QString Said;
  };
  const TCase cases[] = {
      {4, "out.txt", false, "Done! 64 points written."}, {4, "out.txt", true, none},
      {3, "out.pts", false, "Done! 64 points written."}, {3, "out.pts", true, none},
      {2, "out.dxf", false, "Done! 64 points written."}, {2, "out.dxf", true, none},
      {1, "out.qpf", false, "Done! 64 points written."}, {1, "out.qpf", true, noCatalog},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::string(c.File) + (c.Removed ? ", every point deleted" : ""));
    TPage p;
    p.Open("a", Block(0.1, 0.1, 0.1, 4, 4, 4, 0.25));
    if (c.Removed) {
      p.View = FrontView(-1, 2, -1, 2, p.PanelWidth, p.PanelHeight);
      p.Polygon({{-1, 0, -1}, {2, 0, -1}, {2, 0, 2}, {-1, 0, 2}});
      p.Tools.Crop(-1);
      ASSERT_TRUE(p.Collect(0, {TPointProcessorOption::ppoParsePoints}).empty());
      p.Objects.SelectRegion()->SetVisible(false);
    }
    QString said;
    QTimer ok;
    QObject::connect(&ok, &QTimer::timeout, [&said] {
      if (ProcForm && ProcForm->GetButton(TProcButton::pbtnOk)->isEnabled()) {
        said = ProcForm->findChild<QLabel *>("lblProcName")->text();
        cvxtest::ClickThroughWindow(ProcForm->GetButton(TProcButton::pbtnOk));
      }
    });
    ok.start(5);
    cvxtest::WhenOpen<TExportParamsForm>([dxf = c.Filter == 2](TExportParamsForm *f) {
      cvxtest::ClickThroughWindow(f->OkButton());
      if (dxf) // "Calculate the number of points on export?" No
        cvxtest::WhenOpen<TCustomDlgForm>([](TCustomDlgForm *b) { cvxtest::ClickThroughWindow(b->GetButton(1)); });
    });
    std::vector<int32_t> shown; // what reaches the page
    p.Tools.SetOnError([&shown](int32_t aCode) {
      if (aCode)
        shown.push_back(aCode);
    });
    const fs::path file = p.Dir / c.File;
    const bool failed = c.Filter == 1 && c.Removed;
    EXPECT_EQ(RunPointExport(p.Tools_, &p.Main, QString::fromStdString(file.string()), c.Filter),
              failed ? TExportCommandResult::ecrFailed : TExportCommandResult::ecrDone);
    if (failed) {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(QsPointsErrorText(shown[0]), c.Said);
      EXPECT_TRUE(said.isEmpty()) << "a failed export ended on " << said.toStdString();
      EXPECT_FALSE(fs::exists(file));
      continue;
    }
    EXPECT_EQ(shown, std::vector<int32_t>{});
    EXPECT_EQ(said, c.Said);
    EXPECT_TRUE(fs::exists(file));
    if (c.Filter == 3)
      EXPECT_EQ(cvxtest::ReadFileBytes(file).substr(0, 3), c.Removed ? "0\r\n" : "64\r");
    if (c.Filter == 4)
      EXPECT_EQ(LineCount(file), c.Removed ? 0u : 64u);
  }
}

// A catalog holds coordinates below 1000 m: a scan registered across that
// limit exports only its near part, and the progress window says how many
// points were left out rather than ending on a bare "Done!". A scan within
// the limit (its own frame, either side of 0) reports nothing.
TEST(PointExportCommands, CatalogExportTellsThePointsItLeftOut) {
  struct TCase {
    const char *Name;
    double ShiftX;   // registration along X
    size_t Written;  // points in the new catalog
    QString Told;    // what the progress window shows
  };
  const TCase cases[] = {
      {"own frame", 0, 64, QString()},
      // X from 999.6 to 1000.35: two of the four columns lie beyond.
      {"registered across the limit", 1000, 32, "32 points beyond the 1000 m limit"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TPage p;
    p.Open("a", Block(-0.4, -0.6, -0.3, 4, 4, 4, 0.25));
    TTransformMatrix shift;
    const double rows[16] = {1, 0, 0, c.ShiftX, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::copy(rows, rows + 16, shift.M);
    if (c.ShiftX != 0)
      p.Scan(0).ApplyMatrix(shift);
    QString told;
    bool waited = false;
    QTimer ok;
    QObject::connect(&ok, &QTimer::timeout, [&] {
      if (ProcForm && ProcForm->GetButton(TProcButton::pbtnOk)->isEnabled()) {
        waited = true;
        if (ProcForm->Info()->isVisible())
          told = ProcForm->Info()->toPlainText();
        cvxtest::ClickThroughWindow(ProcForm->GetButton(TProcButton::pbtnOk));
      }
    });
    ok.start(5);
    cvxtest::WhenOpen<TExportParamsForm>([](TExportParamsForm *f) { cvxtest::ClickThroughWindow(f->OkButton()); });
    const fs::path file = p.Dir / "copy.qpf";
    EXPECT_EQ(RunPointExport(p.Tools_, &p.Main, QString::fromStdString(file.string()), 1),
              TExportCommandResult::ecrDone);
    EXPECT_TRUE(waited);
    EXPECT_EQ(told, c.Told);
    const int32_t n = p.Keeper.AddCatalog(file.string(), true);
    ASSERT_GE(n, 0);
    p.Scan(n).Open(false);
    EXPECT_EQ(p.Collect(n, {TPointProcessorOption::ppoParsePoints}).size(), c.Written);
  }
}

// An export into a catalog that fails says why and never ends on "Done!":
// every scan hidden (2024), a folder that cannot be written (2025), or the
// file of a scan that is open (2039, the scan's file stays as it is).
TEST(PointExportCommands, CatalogExportThatFailsSaysSoAndWritesNothing) {
  struct TCase {
    const char *Name;
    std::function<fs::path(TPage &)> Prepare; // the file to export to
    int32_t Code;
  };
  const TCase cases[] = {
      {"every scan hidden",
       [](TPage &p) {
         p.Scan(0).SetVisible(false);
         return p.Dir / "hidden.qpf";
       },
       2024},
      // A "folder" that is a file: nobody can write there, root included.
      {"a folder that cannot be written",
       [](TPage &p) {
         cvxtest::WriteFileBytes(p.Dir / "survey", "not a folder");
         return p.Dir / "survey" / "copy.qpf";
       },
       2025},
      {"the file of an open scan",
       [](TPage &p) {
         p.Tools.PointsCatalogConverter().SetOnCatalogOpen(
             [&p](const std::string &aName) { return p.Keeper.FileOfOpenScan(aName); });
         return fs::path(p.Scan(0).FileName());
       },
       2039},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TPage p;
    p.Open("a", Block(-0.4, 0.1, -0.3, 4, 4, 4, 0.25));
    const fs::path file = c.Prepare(p);
    const std::string before = fs::exists(file) ? cvxtest::ReadFileBytes(file) : std::string();
    bool waited = false;
    QTimer ok;
    QObject::connect(&ok, &QTimer::timeout, [&waited] {
      if (ProcForm && ProcForm->GetButton(TProcButton::pbtnOk)->isEnabled()) {
        waited = true;
        cvxtest::ClickThroughWindow(ProcForm->GetButton(TProcButton::pbtnOk));
      }
    });
    ok.start(5);
    cvxtest::WhenOpen<TExportParamsForm>([](TExportParamsForm *f) { cvxtest::ClickThroughWindow(f->OkButton()); });
    std::vector<int32_t> shown; // what reaches the page
    p.Tools.SetOnError([&shown](int32_t aCode) {
      if (aCode)
        shown.push_back(aCode);
    });
    EXPECT_EQ(RunPointExport(p.Tools_, &p.Main, QString::fromStdString(file.string()), 1),
              TExportCommandResult::ecrFailed);
    EXPECT_EQ(p.Tools.ErrorCode(), c.Code);
    EXPECT_EQ(shown, std::vector<int32_t>{c.Code});
    EXPECT_FALSE(waited) << "a failed export waited on \"Done!\"";
    EXPECT_EQ(ProcForm, nullptr);
    std::error_code ec;
    if (before.empty()) {
      EXPECT_FALSE(fs::exists(file, ec));
    } else {
      EXPECT_TRUE(cvxtest::ReadFileBytes(file) == before);
    }
  }
}

// With the file type "All Files" the name's extension gives the format; a
// name without one of the four is refused in words, and nothing is written.
// A name typed with one of the four extensions under another file type gets
// the format its extension names (never a catalog called .pts); any other
// name takes the file type chosen.
TEST(PointExportCommands, AllFilesTakesTheFormatFromTheName) {
  struct TCase {
    const char *Name;
    int Format;     // the export settings' format, -1 when refused
    int Filter = 5; // the file type chosen (1-based), 5 "All Files"
  };
  for (const TCase &c : {TCase{"plan.DXF", 1}, TCase{"plan.txt", 3}, TCase{"plan.pts", 2}, TCase{"plan.qpf", 0},
                         TCase{"plan.dwg", -1}, TCase{"plan", -1}, TCase{"plan.pts", 2, 1}, TCase{"plan.dxf", 1, 4},
                         TCase{"plan.qpf", 0, 3}, TCase{"plan.xyz", 3, 4}}) {
    SCOPED_TRACE(std::string(c.Name) + " under file type " + std::to_string(c.Filter));
    TPage p;
    p.Open("a", Block(-0.4, 0.1, -0.3, 3, 3, 3, 0.25));
    p.Settings.ExportSettings()->SetFormat(3);
    const fs::path file = p.Dir / c.Name;
    QString said;
    if (c.Format < 0) {
      cvxtest::WhenOpen<TCustomDlgForm>([&said](TCustomDlgForm *b) {
        said = cvxtest::BoxText(b);
        cvxtest::ClickThroughWindow(b->GetButton(0));
      });
    } else {
      cvxtest::WhenOpen<TExportParamsForm>([format = c.Format](TExportParamsForm *f) {
        cvxtest::ClickThroughWindow(f->OkButton());
        if (format == 1) // "Calculate the number of points?" No
          cvxtest::WhenOpen<TCustomDlgForm>([](TCustomDlgForm *b) {
            cvxtest::ClickThroughWindow(b->GetButton(1));
            cvxtest::AnswerProgress();
          });
        else
          cvxtest::AnswerProgress();
      });
    }
    const TExportCommandResult r =
        RunPointExport(p.Tools_, &p.Main, QString::fromStdString(file.string()), c.Filter);
    if (c.Format < 0) {
      EXPECT_EQ(r, TExportCommandResult::ecrCancelled);
      EXPECT_TRUE(said.contains("is unknown")) << said.toStdString();
      EXPECT_FALSE(fs::exists(file));
      EXPECT_EQ(p.Settings.ExportSettings()->Format(), 3);
    } else {
      EXPECT_EQ(r, TExportCommandResult::ecrDone);
      EXPECT_EQ(p.Settings.ExportSettings()->Format(), c.Format);
      EXPECT_TRUE(fs::exists(file));
      EXPECT_GT(fs::file_size(file), 0u);
      // What the file holds is the format it was given.
      const std::string text = fs::exists(file) ? cvxtest::ReadFileBytes(file) : std::string();
      const std::string first = text.substr(0, text.find('\r'));
      if (c.Format == 0) {
        const int32_t n = p.Keeper.AddCatalog(file.string(), true);
        ASSERT_GE(n, 0);
        p.Scan(n).Open(false);
        EXPECT_EQ(p.Collect(n, {TPointProcessorOption::ppoParsePoints}).size(), 27u);
      } else if (c.Format == 1) {
        EXPECT_EQ(first, "0");
        EXPECT_NE(text.find("POINT"), std::string::npos);
      } else if (c.Format == 2) {
        EXPECT_EQ(first, "27");
      } else {
        EXPECT_EQ(std::count(first.begin(), first.end(), ' '), 3) << first;
      }
    }
    EXPECT_EQ(ProcForm, nullptr);
  }
}

TEST(PointExportCommands, CopyToCadAndMarksToCad) {
  TPage p;
  TCadStandInSession cad;
  p.Open("a", Block(0.1, 0.1, 0.1, 2, 2, 2, 0.25));
  QString count;
  cvxtest::WhenOpen<TCustomDlgForm>([&count](TCustomDlgForm *b) {
    cvxtest::ClickThroughWindow(b->GetButton(0));
    cvxtest::WhenOpen<TCustomDlgForm>([&count](TCustomDlgForm *c) {
      count = cvxtest::BoxText(c);
      cvxtest::ClickThroughWindow(c->GetButton(0));
    });
  });
  EXPECT_EQ(RunCopyToAutoCAD(p.Tools_, &p.Main), TExportCommandResult::ecrDone);
  EXPECT_EQ(count, "Number of points on export is: 8!\nContinue export?");

  TQsMarkCatalog marks;
  marks.AddMark(RPoint3DDbl{1, 2, 3});
  marks.AddMark(RPoint3DDbl{4, 5, 6});
  QString text;
  cvxtest::AnswerBox(&text);
  EXPECT_EQ(RunExportMarkCatalogToACAD(p.Tools_, &p.Main, marks, QString::fromStdString((p.Dir / "m.dxf").string())),
            TExportCommandResult::ecrDone);
  EXPECT_EQ(text, "Complete success!");
  EXPECT_EQ(p.Settings.PathLastSaveMarkCatalog(), p.Dir.Path().string());

  // Two drawings: the eight points, then the two marks (each a point and its
  // label).
  std::vector<int> pointsPerDrawing;
  for (auto &f : fs::recursive_directory_iterator(cad.Folder / "CAD"))
    if (f.path().extension() == ".dxf") {
      const std::string d = cvxtest::ReadFileBytes(f.path());
      int n = 0;
      for (size_t at = d.find("\nPOINT\r"); at != std::string::npos; at = d.find("\nPOINT\r", at + 1))
        ++n;
      pointsPerDrawing.push_back(n);
    }
  std::sort(pointsPerDrawing.begin(), pointsPerDrawing.end());
  EXPECT_EQ(pointsPerDrawing, (std::vector<int>{2, 8}));
}

// A drawing export of marks whose file cannot be written names the file and
// the cause (a folder that is not there, a full disk) and sends nothing to
// the drawing program; the file an earlier export left stays.
TEST(PointExportCommands, MarksToCadNamesTheCauseOfAFailedWrite) {
  TPage p;
  TCadStandInSession cad;
  TQsMarkCatalog marks;
  for (int i = 0; i < 400; ++i)
    marks.AddMark(RPoint3DDbl{double(i), 2, 3});
  const fs::path missing = p.Dir / "missing" / "m.dxf";
  QString text;
  cvxtest::AnswerBox(&text);
  EXPECT_EQ(RunExportMarkCatalogToACAD(p.Tools_, &p.Main, marks, QString::fromStdString(missing.string())),
            TExportCommandResult::ecrFailed);
  EXPECT_EQ(text, QStringLiteral("Writing file error!\nNot written: %1\nThe folder %2 does not exist.")
                      .arg(QString::fromStdString(missing.string()),
                           QString::fromStdString(missing.parent_path().string())));
  const fs::path disk = p.Dir / "disk", full = disk / "m.dxf";
  fs::create_directories(disk);
  cvxtest::TSmallDiskHere small(disk, "1m");
  if (!small.Mounted())
    GTEST_SKIP() << "no small file system can be mounted here (needs root)";
  cvxtest::WriteFileBytes(full, "earlier");
  small.Fill();
  cvxtest::AnswerBox(&text);
  EXPECT_EQ(RunExportMarkCatalogToACAD(p.Tools_, &p.Main, marks, QString::fromStdString(full.string())),
            TExportCommandResult::ecrFailed);
  EXPECT_TRUE(text.startsWith(QStringLiteral("Writing file error!\nNot written: %1\nThe disk of %2 is full; ")
                                  .arg(QString::fromStdString(full.string()), QString::fromStdString(disk.string()))))
      << text.toStdString();
  EXPECT_EQ(cvxtest::ReadFileBytes(full), "earlier");
  EXPECT_FALSE(fs::exists(cad.Folder / "CAD")) << "a drawing was sent";
}

// "No" to counting the points skips the count, as in the export to DXF: the
// copy goes on to the drawing without the count's question.
TEST(PointExportCommands, CopyToCadWithoutCountingStillCopies) {
  TPage p;
  TCadStandInSession cad;
  p.Open("a", Block(0.1, 0.1, 0.1, 2, 2, 2, 0.25));
  QStringList boxes;
  cvxtest::WhenOpen<TCustomDlgForm>([&boxes](TCustomDlgForm *b) {
    boxes << cvxtest::BoxText(b);
    cvxtest::ClickThroughWindow(cvxtest::Captioned(b, "No"));
    // A second box (the count's question) would be answered with Cancel.
    cvxtest::WhenOpen<TCustomDlgForm>([&boxes](TCustomDlgForm *c) {
      boxes << cvxtest::BoxText(c);
      c->reject();
    });
  });
  EXPECT_EQ(RunCopyToAutoCAD(p.Tools_, &p.Main), TExportCommandResult::ecrDone);
  ASSERT_GE(boxes.size(), 1);
  EXPECT_EQ(boxes[0], "Calculate the number of points on export?");
  EXPECT_EQ(boxes.size(), 1) << boxes.join(" | ").toStdString();
  int drawings = 0, points = 0;
  for (auto &f : fs::recursive_directory_iterator(cad.Folder / "CAD"))
    if (f.path().extension() == ".dxf") {
      ++drawings;
      const std::string d = cvxtest::ReadFileBytes(f.path());
      for (size_t at = d.find("\nPOINT\r"); at != std::string::npos; at = d.find("\nPOINT\r", at + 1))
        ++points;
    }
  EXPECT_EQ(drawings, 1);
  EXPECT_EQ(points, 8);
}

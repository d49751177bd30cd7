// "Plan vectorization" run from the points page as the user runs it: the
// page's command opens the dialog over the page, "Rasterize" and "Export to
// AutoCAD" work under the real progress window, and the drawing lands in the
// CAD stand-in.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>

#include "../../drawing/DxfCheck.h"
#include "../../foundation/ui/WindowClick.h"
#include "../../scans/ui/UiBoxes.h"
#include "../CadStandInSession.h"
#include "../SliceScanner.h"
#include "PointsPage.h"
#include "points/QsObjectsTypes.h"
#include "points/QsSectionTracer.h"
#include "points/ui/SectionTracerFrm.h"

using namespace pagetest;
using namespace pointstest;
namespace fs = std::filesystem;

namespace {

const TSliceRoom kRoom;

void SliceTheRoom(TPage &p) {
  TQsLimitBox &box = *p.Root->Objects()->LimitBox();
  box.SetRange(RBox3DDbl{-0.05, 4.05, -0.05, 3.05, 1.0, 1.04});
  box.SetVisible(true);
}

// Runs the page's command; aDrive works the dialog once it is open and
// closes it.
void RunTracer(TPage &p, std::function<void(TSectionTracerForm *)> aDrive) {
  cvxtest::WhenOpen<TSectionTracerForm>(std::move(aDrive));
  p.Frame->PushAction([&p] { p.Frame->ActionSectionTracer(); });
  p.WaitIdle();
  EXPECT_EQ(cvxtest::OpenWindow<TSectionTracerForm>(), nullptr);
}

} // namespace

// Two registered scans of one room with a column between the scanners and
// a few stray points: the raster keeps both scans' walls, the strays are
// the only noise, and the drawing has the walls and the whole column.
// Cancel in the progress window then stops a second Rasterize, and the
// export waits for a raster again.
TEST(SectionTracerForm, OverlappingScansEndToEndThenCancel) {
  TPage p;
  auto north = ScanSlice(kRoom, {1.0, 0.9, 1.4, 0.0015, 0.002, 0.0015, 11}, 1.0, 1.04);
  auto south = ScanSlice(kRoom, {3.2, 2.3, 1.45, 0.0015, 0.002, 0.0015, 12}, 1.0, 1.04);
  for (auto [x, y] : {std::pair{0.6, 0.6}, {1.5, 2.4}, {2.0, 0.7}, {3.4, 0.8}})
    south.push_back({x, y, 1.02, 900});
  p.OpenScan("north", north);
  p.OpenScan("south", south);
  SliceTheRoom(p);
  TCadStandInSession cad;
  TQsSectionTracer &tracer = p.Root->Tools()->SectionTracer();

  QString rasterized, exported, cancelled;
  bool exportAfterRaster = false, exportAfterCancel = true, defaultAfterCancel = false;
  bool cancelling = false;
  const TProcChangeEvent shown = p.Root->OnProcChange();
  p.Root->SetOnProcChange([&](int32_t aPos) {
    if (shown)
      shown(aPos);
    // The user presses Cancel half way through.
    if (cancelling && aPos >= 50 && ProcForm) {
      cancelling = false;
      cvxtest::ClickThroughWindow(ProcForm->GetButton(TProcButton::pbtnCancel));
    }
  });
  RunTracer(p, [&](TSectionTracerForm *f) {
    EXPECT_FALSE(f->ExportButton()->isEnabled());
    cvxtest::ClickThroughWindow(f->RasterizeButton());
    rasterized = f->ResultEdit()->text();
    exportAfterRaster = f->ExportButton()->isEnabled();
    cvxtest::SaveScreenshot(f, "section_tracer_two_scans.png");
    cvxtest::ClickThroughWindow(f->ExportButton());
    exported = f->ResultEdit()->text();

    cancelling = true;
    cvxtest::ClickThroughWindow(f->RasterizeButton());
    cancelled = f->ResultEdit()->text();
    exportAfterCancel = f->ExportButton()->isEnabled();
    defaultAfterCancel = f->RasterizeButton()->isDefault();
    cvxtest::SaveScreenshot(f, "section_tracer_cancelled.png");
    cvxtest::PressKey(f, Qt::Key_Escape);
  });
  EXPECT_EQ(rasterized, "OK, 4 noise cells cleared");
  EXPECT_TRUE(exportAfterRaster);
  EXPECT_TRUE(exported.endsWith(" short dropped")) << exported.toStdString();
  EXPECT_EQ(cancelled, "Canceled!");
  EXPECT_FALSE(exportAfterCancel);
  EXPECT_TRUE(defaultAfterCancel);
  EXPECT_EQ(tracer.Raster(), nullptr);
  EXPECT_TRUE(p.Errors.empty()) << p.Errors.front();

  // The drawing: lines along all four walls and a closed outline of the
  // column, seen half from each scanner.
  auto r = dxfcheck::Read(tracer.DXFFileName());
  ASSERT_TRUE(r.Read) << r.Raw;
  EXPECT_EQ(r.Errors, 0) << r.Raw;
  int32_t nearColumn = 0;
  double west = 1e9, east = -1e9, south_ = 1e9, north_ = -1e9;
  bool left = false, right = false, below = false, above = false;
  for (auto &e : r.Entities)
    if (e.Type == "V") {
      const double x = e.Num(0) / 1000, y = e.Num(1) / 1000;
      west = std::min(west, x);
      east = std::max(east, x);
      south_ = std::min(south_, y);
      north_ = std::max(north_, y);
      const double d = std::hypot(x - kRoom.ColumnX, y - kRoom.ColumnY);
      if (std::fabs(d - kRoom.ColumnR) < 0.01) {
        ++nearColumn;
        left = left || x < kRoom.ColumnX - 0.1;
        right = right || x > kRoom.ColumnX + 0.1;
        below = below || y < kRoom.ColumnY - 0.1;
        above = above || y > kRoom.ColumnY + 0.1;
      }
    }
  EXPECT_NEAR(west, kRoom.X0, 0.02);
  EXPECT_NEAR(east, kRoom.X1, 0.02);
  EXPECT_NEAR(south_, kRoom.Y0, 0.02);
  EXPECT_NEAR(north_, kRoom.Y1, 0.02);
  EXPECT_GE(nearColumn, 4);
  EXPECT_TRUE(left && right && below && above);
}

// A slice of a colour-only scan: the user is told it holds no intensity
// points, nothing can be exported, and Escape closes the dialog.
TEST(SectionTracerForm, ColourOnlyScanIsToldAndCannotBeExported) {
  TPage p;
  TSliceScanner colour{1.0, 0.9, 1.4, 0.003, 0.004, 0.0015, 21, true};
  p.OpenScan("colour", ScanSlice(kRoom, colour, 1.0, 1.04));
  SliceTheRoom(p);
  QString result;
  bool exportEnabled = true;
  RunTracer(p, [&](TSectionTracerForm *f) {
    cvxtest::ClickThroughWindow(f->RasterizeButton());
    result = f->ResultEdit()->text();
    exportEnabled = f->ExportButton()->isEnabled();
    cvxtest::SaveScreenshot(f, "section_tracer_colour_only.png");
    cvxtest::PressKey(f, Qt::Key_Escape);
  });
  EXPECT_EQ(result, "The slice holds no intensity points!");
  EXPECT_FALSE(exportEnabled);
  EXPECT_EQ(p.Errors, (std::vector<int32_t>{kErrTracerNoIntensity}));
  EXPECT_EQ(p.Root->Tools()->SectionTracer().Raster(), nullptr);
}

// The limit box as the page leaves it after the scans open: hidden, its
// fields showing the scans' extent. The raster covers that extent, the same
// run as with a frame made from those fields, and the drawing has the walls.
TEST(SectionTracerForm, LimitBoxAsItOpensTracesTheScansExtent) {
  TPage p;
  p.OpenScan("north", ScanSlice(kRoom, {1.0, 0.9, 1.4, 0.0015, 0.002, 0.0015, 11}, 1.0, 1.04));
  TCadStandInSession cad;
  TQsSectionTracer &tracer = p.Root->Tools()->SectionTracer();
  const RBox3DDbl scans = p.Root->PointsCatalogs()->Range();
  ASSERT_FALSE(p.Root->Objects()->LimitBox()->Visible());
  // What the panel shows, in its units.
  const double units = p.Root->Settings()->ViewerUnitsFactor();
  EXPECT_NEAR(p.Frame->edtXMin->text().toDouble() / units, scans.X1, 1e-4);
  EXPECT_NEAR(p.Frame->edtYMax->text().toDouble() / units, scans.Y2, 1e-4);

  QString rasterized, exported;
  int32_t width = 0, height = 0;
  RunTracer(p, [&](TSectionTracerForm *f) {
    f->ResolutionEdit()->setText("10");
    cvxtest::ClickThroughWindow(f->RasterizeButton());
    rasterized = f->ResultEdit()->text();
    width = tracer.RasterWidth();
    height = tracer.RasterHeight();
    if (f->ExportButton()->isEnabled()) {
      cvxtest::ClickThroughWindow(f->ExportButton());
      exported = f->ResultEdit()->text();
    }
    cvxtest::PressKey(f, Qt::Key_Escape);
  });
  EXPECT_TRUE(rasterized.startsWith("OK")) << rasterized.toStdString();
  EXPECT_EQ(width, int32_t(std::nearbyint((scans.X2 - scans.X1) / 0.01)) + 1);
  EXPECT_EQ(height, int32_t(std::nearbyint((scans.Y2 - scans.Y1) / 0.01)) + 1);
  EXPECT_GT(width, 300);
  EXPECT_GT(height, 200);
  EXPECT_GT(tracer.WrittenPolylines(), 0) << exported.toStdString();
  EXPECT_TRUE(exported.endsWith(" short dropped")) << exported.toStdString();
}

// "Result:" tells what the last press did, and the progress window names
// each step of the run: a box too large is refused, a raster that would
// write gigabytes is asked for with its size (No starts nothing), a run
// goes through its named steps, and Cancel pressed through the window
// system while the tracer's dialog is open ends the run.
TEST(SectionTracerForm, ResultAndStepsTellEachRun) {
  TPage p;
  p.OpenScan("north", ScanSlice(kRoom, {1.0, 0.9, 1.4, 0.0015, 0.002, 0.0015, 11}, 1.0, 1.04));
  TQsSectionTracer &tracer = p.Root->Tools()->SectionTracer();
  TQsLimitBox &box = *p.Root->Objects()->LimitBox();
  box.SetVisible(true);
  const RBox3DDbl site{-345.2, 344.9, -201.7, 273.4, -1.0, 1.1};
  const RBox3DDbl hall{-20.0, 20.0, -10.0, 12.0, 1.0, 1.04};
  const RBox3DDbl room{-0.05, 4.05, -0.05, 3.05, 1.0, 1.04};

  QStringList steps;
  bool cancelling = false;
  const TProcChangeEvent shown = p.Root->OnProcChange();
  p.Root->SetOnProcChange([&](int32_t aPos) {
    if (shown)
      shown(aPos);
    if (!ProcForm)
      return;
    const QString step = ProcForm->findChild<QLabel *>("lblProcName")->text();
    if (steps.isEmpty() || steps.back() != step)
      steps << step;
    if (cancelling && step.startsWith("Thinning")) {
      cancelling = false;
      cvxtest::ClickThroughWindow(ProcForm->GetButton(TProcButton::pbtnCancel));
    }
  });
  QStringList results, boxes;
  RTracerRasterNeed hallNeed;
  RunTracer(p, [&](TSectionTracerForm *f) {
    auto rasterize = [&](const RBox3DDbl &aBox, const char *aResolution) {
      box.SetRange(aBox);
      f->ResolutionEdit()->setText(aResolution);
      cvxtest::ClickThroughWindow(f->RasterizeButton());
      results << f->ResultEdit()->text();
    };
    cvxtest::AnswerBoxes({0}, &boxes);
    rasterize(site, "2");
    tracer.SetResolution(0.001);
    box.SetRange(hall);
    hallNeed = tracer.RasterNeed();
    if (hallNeed.Fits) {
      cvxtest::AnswerBoxes({1}, &boxes); // No
      rasterize(hall, "1");
    }
    rasterize(room, "10");
    cvxtest::SaveScreenshot(f, "section_tracer_steps.png");
    cancelling = true;
    rasterize(room, "10");
    cvxtest::PressKey(f, Qt::Key_Escape);
  });
  if (!hallNeed.Fits)
    GTEST_SKIP() << "the temporary folder cannot hold the hall's raster: " << hallNeed.Refusal;
  ASSERT_EQ(results.size(), 4);
  EXPECT_EQ(results[0], "Refused: too large");
  EXPECT_EQ(results[1], "Not started: " + QString::fromStdString(hallNeed.DiskText) + " to write");
  EXPECT_TRUE(results[2].startsWith("OK")) << results[2].toStdString();
  EXPECT_EQ(results[3], "Canceled!");
  ASSERT_EQ(boxes.size(), 2);
  EXPECT_TRUE(boxes[0].contains("an image file holds at most")) << boxes[0].toStdString();
  EXPECT_TRUE(boxes[1].contains("will write " + QString::fromStdString(hallNeed.DiskText))) << boxes[1].toStdString();
  EXPECT_EQ(tracer.Raster(), nullptr);
  // Both runs went through the named steps; none was "Points export...".
  EXPECT_FALSE(steps.contains("Points export..."));
  for (const char *step : {"Noise filter...", "Thinning, pass 1: counting neighbours...",
                           "Thinning, pass 1: clearing cells...", "Thinning, pass 2: counting neighbours..."})
    EXPECT_TRUE(steps.contains(step)) << step << " in " << steps.join(" | ").toStdString();
}

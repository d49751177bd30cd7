// The point views under a real X server: drawings checked by their pixels
// against the camera's projection, picking on a drawn scan, and the keeper's
// one-drawing-at-a-time protocol.
#include "points/view/QsViewer.h"
#include "points/ViewScene.h"
#include "points/QsObjectsTypes.h"
#include "platform/MessagePump.h"
#include "support/FileOpens.h"
#include "support/ForeignWrite.h"
#include "support/LaterWrite.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>

namespace {

// A QApplication for the whole program (before any test; the camera test's
// lazily made GUI application then finds it), with shared GL contexts.
class QtEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    if (QCoreApplication::instance())
      return;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    static int argc = 1;
    static char arg0[] = "test_points_view";
    static char *argv[] = {arg0, nullptr};
    new QApplication(argc, argv);
  }
};
[[maybe_unused]] ::testing::Environment *const kQtEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

using viewscene::GridScan;

// Yellow points: no overlay has this colour.
constexpr uint32_t kYellow = 0x0AFFFF00u;

struct Page {
  viewscene::Scene sc;
  std::unique_ptr<TQsViewerPanel> panel;
  TQsViewerKeeper keeper;
  int drawEnds = 0, fullDraws = 0;
  Page(int w = 320, int h = 240) {
    sc.settings.SetScanPointSize(3);
    panel = std::make_unique<TQsViewerPanel>();
    panel->resize(w, h);
    panel->show();
    for (int i = 0; i < 200 && !panel->isValid(); ++i)
      QCoreApplication::processEvents();
    keeper.SetPanelGL(panel.get());
    keeper.SetSettings(&sc.settings);
    keeper.SetObjects(&sc.objects);
    keeper.SetPointsCatalogs(&sc.keeper);
    keeper.SetOnDrawEnd([this] { ++drawEnds; });
    keeper.SetOnDrawFull([this] { ++fullDraws; });
    keeper.CreateBuffer();
    keeper.InitStartdardViews();
  }
  ~Page() {
    keeper.Clear();
    keeper.SetPanelGL(nullptr);
  }
  // Fits the view and draws it fully; returns the picture.
  QImage Draw(TQsViewer &v) {
    for (int i = 0; i < keeper.Count(); ++i)
      keeper.GetViewer(i)->Selector()->Reset();
    v.FitScale();
    v.UpdateView();
    return panel->grabFramebuffer();
  }
};

bool Near(QRgb c, int r, int g, int b) {
  return std::abs(qRed(c) - r) < 40 && std::abs(qGreen(c) - g) < 40 && std::abs(qBlue(c) - b) < 40;
}

// The pixel of a world point under the view's camera.
bool PixelOf(const TQsViewer &v, const RPoint3DDbl &p, int &x, int &y) {
  RPoint3DDbl w;
  if (!GeoProject(p, v.ViewerParams()->GLState(), w))
    return false;
  x = int(std::floor(w.X));
  y = v.ViewerParams()->PanelHeight() - 1 - int(std::floor(w.Y));
  return x >= 0 && y >= 0 && x < v.ViewerParams()->PanelWidth() && y < v.ViewerParams()->PanelHeight();
}

void SaveShot(const QImage &aImage, const char *aName) {
  const QString dir = QCoreApplication::applicationDirPath() + "/screenshots";
  QDir().mkpath(dir);
  aImage.save(dir + "/" + aName);
}

TEST(PointViews, StandardViewsAndMode) {
  Page p;
  ASSERT_EQ(p.keeper.Count(), 7);
  EXPECT_EQ(p.keeper.ActiveNumber(), 0);
  EXPECT_EQ(p.keeper.GetViewer(0)->Name(), "Veiw 3D");
  EXPECT_EQ(p.keeper.GetViewer(1)->Name(), "Veiw \"XY\"");
  EXPECT_EQ(p.keeper.GetViewer(6)->Name(), "Veiw \"-YZ\"");
  EXPECT_EQ(p.keeper.GetViewer(4)->ViewerParams()->AY(), 180);
  EXPECT_EQ(p.keeper.GetViewer(3)->Style(), TQsViewerStyle::vs2D);

  int changes = 0, actives = 0;
  p.keeper.SetOnChange([&] { ++changes; });
  p.keeper.SetOnChangeActive([&] { ++actives; });
  p.keeper.SetMode(TQsViewerMode::qsvmSelectPoints);
  TQsViewer *added = p.keeper.AddViewer("mine");
  EXPECT_EQ(p.keeper.ActiveNumber(), 7);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(actives, 1);
  for (int i = 0; i < p.keeper.Count(); ++i)
    EXPECT_EQ(p.keeper.GetViewer(i)->Mode(), TQsViewerMode::qsvmSelectPoints) << i;
  EXPECT_EQ(added->Number(), 7);

  p.keeper.SetActiveNumber(3);
  p.keeper.DeleteViewer(3);
  EXPECT_EQ(p.keeper.ActiveNumber(), 2);
  p.keeper.SetActiveNumber(0);
  p.keeper.DeleteViewer(0);
  EXPECT_EQ(p.keeper.ActiveNumber(), -1);
  EXPECT_EQ(p.keeper.Count(), 6);
  EXPECT_EQ(p.keeper.GetViewer(0)->Number(), 1); // the others keep their numbers

  TQsGLState s;
  int32_t w, h;
  EXPECT_FALSE(p.keeper.ActiveViewState(s, w, h));
  p.keeper.SetActiveNumber(0);
  ASSERT_TRUE(p.keeper.ActiveViewState(s, w, h));
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
}

TEST(PointViews, PointsAppearWhereTheCameraProjectsThem) {
  Page p;
  p.sc.Add("a.qpf", GridScan(10, 20, 30, 6, kYellow));
  p.sc.objects.LimitBox()->SetRange({10.2, 11.8, 20.2, 21.8, 30.5, 31.5});
  p.sc.objects.LimitBox()->SetVisible(true);
  const TScanPointsCatalog &cat = *p.sc.keeper.Catalog(0);
  ASSERT_EQ(cat.PointCount(), 36u);
  for (int view = 0; view < 7; ++view)
    for (bool perspective : {false, true}) {
      if (perspective && view > 0)
        continue;
      TQsViewer &v = *p.keeper.GetViewer(view);
      p.keeper.SetActiveNumber(view);
      v.ViewerParams()->SetPerspective(perspective);
      const int endsBefore = p.drawEnds;
      const QImage img = p.Draw(v);
      ASSERT_EQ(img.width(), 320);
      EXPECT_EQ(p.drawEnds, endsBefore + 1);
      // The limit box keeps the inner 4 x 4 points (ShowPointsInRangeOnly
      // is on by default).
      EXPECT_EQ(v.PointsDrawn(), 16) << view;
      // Every point in the box is yellow where the camera projects it; in
      // the plan views no point outside the box is drawn.
      int seen = 0;
      for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i) {
          const RPoint3DDbl w{10 + (1 + 2 * i) / 6.0, 20 + (1 + 2 * j) / 6.0, 31};
          int x, y;
          if (!PixelOf(v, w, x, y))
            continue;
          const bool inBox = i >= 1 && i <= 4 && j >= 1 && j <= 4;
          if (!inBox) {
            if (view == 1 || view == 2) {
              EXPECT_FALSE(Near(img.pixel(x, y), 255, 255, 0)) << view << " point " << i << "," << j;
            }
            continue;
          }
          ++seen;
          EXPECT_TRUE(Near(img.pixel(x, y), 255, 255, 0))
              << "view " << view << (perspective ? " perspective" : "") << " point " << i << "," << j;
        }
      // Seen edge-on, the grid may collapse onto a line, but every view shows it.
      EXPECT_GT(seen, 0) << view;
      // The limit box is magenta where the camera puts its corners' midpoint
      // in the plan view.
      if (view == 1) {
        int x, y;
        ASSERT_TRUE(PixelOf(v, {11, 20.2, 31}, x, y));
        bool magenta = false;
        for (int dy = -1; dy <= 1; ++dy)
          magenta = magenta || Near(img.pixel(x, y + dy), 255, 0, 255);
        EXPECT_TRUE(magenta);
        SaveShot(img, "view_xy.png");
      }
      if (view == 0 && perspective)
        SaveShot(img, "view_3d_central_projection.png");
      if (view == 0 && !perspective) {
        SaveShot(img, "view_3d.png");
        // Axes from the view centre: red, green and blue lines are there.
        int red = 0;
        for (int y = 0; y < img.height(); ++y)
          for (int x = 0; x < img.width(); ++x)
            red += Near(img.pixel(x, y), 255, 0, 0);
        EXPECT_GT(red, 20);
      }
    }
}

TEST(PointViews, PickingReturnsTheDrawnPoint) {
  Page p;
  p.sc.Add("a.qpf", GridScan(100, 200, 5, 6, kYellow));
  for (int view : {1, 0}) {
    TQsViewer &v = *p.keeper.GetViewer(view);
    p.keeper.SetActiveNumber(view);
    if (view == 0) {
      v.ViewerParams()->SetPerspective(true);
      v.ViewerParams()->SetDefaults(270, 0, 0); // looking down on the grid
    }
    p.Draw(v);
    const RPoint3DDbl target{100 + 7 / 6.0, 200 + 5 / 6.0, 6};
    RPoint3DDbl w;
    ASSERT_TRUE(GeoProject(target, v.ViewerParams()->GLState(), w));
    // The 3 x 3 block read around the cursor has the cursor's pixel at its
    // lower left: put its middle on the point.
    const int mx = int(std::floor(w.X)) - 1, my = 240 - (int(std::floor(w.Y)) - 1);
    RPoint3DDbl got{0, 0, 0};
    ASSERT_TRUE(v.GetCursorPosition(mx, my, got, true)) << view;
    // Within a pixel of the drawn point (a pixel here is under 0.02 units)
    // and at its height within the depth buffer's resolution.
    EXPECT_NEAR(got.X, target.X, 0.05) << view;
    EXPECT_NEAR(got.Y, target.Y, 0.05) << view;
    EXPECT_NEAR(got.Z, target.Z, 0.05) << view;
    RPoint3DDbl bg{1, 2, 3};
    EXPECT_FALSE(v.GetCursorPosition(2, 2, bg, true)); // background in the corner
    EXPECT_EQ(bg.X, 1);
    EXPECT_FALSE(v.GetCursorPosition(-5, 400, bg, true)); // outside the window
  }
}

TEST(PointViews, ARequestDuringADrawingGivesOneMoreDrawingAndOneEnd) {
  Page p;
  p.sc.Add("a.qpf", GridScan(0, 0, 0, 200, kYellow, 1)); // 40,000 points, reports every 10,000
  TQsViewer &v0 = *p.keeper.GetViewer(0);
  p.keeper.SetActiveNumber(0);
  v0.FitScale();
  int reports = 0;
  bool asked = false;
  p.keeper.SetOnProcChange([&](int32_t aPercent) {
    if (aPercent > 0)
      ++reports;
    if (aPercent > 0 && !asked) {
      asked = true;
      p.keeper.GetViewer(3)->UpdateView(); // refused: stops the running drawing
    }
  });
  std::map<int, std::string> status;
  p.keeper.SetOnStatusText([&](int32_t aPanel, const std::string &aText) { status[aPanel] = aText; });
  for (int i = 0; i < p.keeper.Count(); ++i)
    p.keeper.GetViewer(i)->Selector()->Reset();
  v0.ViewerParams()->SetPerspective(true);
  v0.UpdateView();
  EXPECT_EQ(status[0], " Projection : Perspective");
  EXPECT_EQ(status[1], " Subsample: 1");
  EXPECT_EQ(status[2], " 40,000 (40,000)");
  EXPECT_TRUE(asked);
  EXPECT_EQ(p.drawEnds, 1);
  EXPECT_EQ(p.fullDraws, 2); // the stopped one and the redraw of the active view
  EXPECT_EQ(v0.PointsDrawn(), 40000);
  EXPECT_FALSE(p.keeper.DrawingViewer());
  // The refused view keeps the flags it asked for.
  EXPECT_TRUE(p.keeper.GetViewer(3)->DrawFlags().Contains(TQsViewerDrawFlag::vdfCalcVisibleFactor));

  // A stop halfway leaves an empty picture and an empty view buffer.
  p.keeper.SetOnProcChange([&](int32_t aPercent) {
    if (aPercent > 0)
      v0.StopDraw();
  });
  v0.UpdateView();
  EXPECT_EQ(p.drawEnds, 2);
  EXPECT_LT(v0.PointsDrawn(), 40000);
  EXPECT_TRUE(p.keeper.Buffers().View.Empty());
  const QImage img = p.panel->grabFramebuffer();
  int lit = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      lit += qGray(img.pixel(x, y)) > 10;
  EXPECT_EQ(lit, 0);
}

// A drawing that fails still ends as a drawing: its flag drops, the keeper
// is free and the end is reported, so whatever waits for it goes on. A part
// the memory cannot hold (the photo cameras' lines) is left out and the
// status bar counts it, the scan's points drawn all the same; another error,
// here one raised by an event handled between two reports, breaks the
// picture off and says so. The next ordinary drawing is whole and says
// nothing of it.
TEST(PointViews, ADrawingThatFailsStillEnds) {
  const struct {
    const char *Name;
    bool Cameras; // else the progress report fails
    std::function<void()> Fail;
    int64_t Points;
    const char *Said;
  } cases[] = {
      {"out of memory for the cameras' lines", true, [] { throw std::bad_alloc(); }, 40000,
       " 40,000 (40,000); 1 part not drawn: not enough memory"},
      {"an error in the cameras' lines", true, [] { throw std::runtime_error("no lines"); }, 0,
       " 40,000 (40,000); drawing broken off"},
      {"an error between two reports", false, [] { throw std::runtime_error("a handler failed"); }, 10000,
       " 40,000 (40,000); drawing broken off"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Page p;
    p.sc.Add("a.qpf", GridScan(0, 0, 0, 200, kYellow, 1)); // 40,000 points, reports every 10,000
    TQsViewer &v = *p.keeper.GetViewer(0);
    p.keeper.SetActiveNumber(0);
    std::map<int, std::string> status;
    p.keeper.SetOnStatusText([&](int32_t aPanel, const std::string &aText) { status[aPanel] = aText; });
    bool failing = true;
    if (c.Cameras)
      p.sc.objects.SetPhotoCameras([&](std::vector<RQsPhotoCamera> &) {
        if (failing)
          c.Fail();
      });
    else
      p.keeper.SetOnProcChange([&](int32_t aPercent) {
        if (failing && aPercent > 0)
          c.Fail();
      });
    p.Draw(v);
    EXPECT_FALSE(v.Drawing());
    EXPECT_FALSE(p.keeper.DrawingViewer());
    EXPECT_EQ(p.drawEnds, 1);
    EXPECT_EQ(v.PointsDrawn(), c.Points);
    EXPECT_EQ(status[2], c.Said);

    failing = false;
    p.Draw(v);
    EXPECT_EQ(p.drawEnds, 2);
    EXPECT_EQ(v.PointsDrawn(), 40000);
    EXPECT_EQ(v.SkippedBatches(), 0);
    EXPECT_FALSE(v.DrawBroken());
    EXPECT_EQ(status[2], " 40,000 (40,000)");
  }
}

TEST(PointViews, DeletingViewsDuringAndBetweenDrawings) {
  Page p;
  p.sc.Add("a.qpf", GridScan(0, 0, 0, 200, kYellow, 1));
  for (int i = 0; i < p.keeper.Count(); ++i)
    p.keeper.GetViewer(i)->Selector()->Reset();
  // Between drawings: view 2 goes, so the view that was 5 is now 4; a stop
  // must still reach the view that draws.
  p.keeper.DeleteViewer(2);
  TQsViewer &v = *p.keeper.GetViewer(4);
  EXPECT_EQ(v.Number(), 5);
  p.keeper.SetActiveNumber(4);
  v.FitScale();
  bool asked = false;
  p.keeper.SetOnProcChange([&](int32_t aPercent) {
    if (aPercent > 0 && !asked) {
      asked = true;
      p.keeper.GetViewer(0)->UpdateView();
    }
  });
  v.UpdateView();
  EXPECT_EQ(p.fullDraws, 2);
  EXPECT_EQ(p.drawEnds, 1);

  // During a drawing: the drawing view itself is deleted. It stops, the
  // drawing ends without touching freed memory, and there is no active view.
  asked = false;
  p.keeper.SetOnProcChange([&](int32_t aPercent) {
    if (aPercent > 0 && !asked) {
      asked = true;
      p.keeper.DeleteViewer(4);
    }
  });
  v.UpdateView();
  EXPECT_TRUE(asked);
  EXPECT_EQ(p.keeper.Count(), 5);
  EXPECT_EQ(p.keeper.ActiveNumber(), 3);
  EXPECT_FALSE(p.keeper.DrawingViewer());
  EXPECT_EQ(p.drawEnds, 2);
  for (int i = 0; i < 5; ++i)
    QCoreApplication::processEvents(); // frees the retired view
  p.keeper.SetOnProcChange(nullptr);
  p.keeper.ActiveViewer()->UpdateView();
  EXPECT_EQ(p.drawEnds, 3);
}

TEST(PointViews, EmptyScenesTinyWindowsAndNoBuffer) {
  {
    Page p(0, 0); // a panel never given a size: nothing drawn, protocol kept
    p.sc.Add("a.qpf", GridScan(0, 0, 0, 4, kYellow));
    TQsViewer &v = *p.keeper.GetViewer(0);
    v.ViewerParams()->SetPerspective(true); // distance 0 before any fit
    v.UpdateView();
    v.SetDrawFlags({});
    v.ProcessDraw();
    EXPECT_EQ(p.drawEnds, 2);
    RPoint3DDbl pt;
    EXPECT_FALSE(v.GetCursorPosition(0, 0, pt, true));
  }
  Page p;
  fixture::TScan empty = GridScan(0, 0, 0, 1, kYellow);
  empty.Cubes[0].Points.clear();
  empty.Up.clear();
  empty.PointCount = 0;
  p.sc.Add("empty.qpf", empty);
  TQsViewer &v = *p.keeper.GetViewer(0);
  p.Draw(v);
  EXPECT_EQ(v.PointsDrawn(), 0);
  EXPECT_EQ(p.drawEnds, 1);

  // No memory for the full buffer: BufferCount 0, drawings read the files.
  p.sc.settings.SetBufferCount(0xFFFFFFFFu);
  p.keeper.Buffers().Full.Release();
  TQsPointBuffer &full = p.keeper.Buffers().Full;
  if (!full.Allocate(int64_t(1) << 60))
    p.sc.settings.SetBufferCount(0);
  EXPECT_EQ(p.sc.settings.BufferCount(), 0u);
  p.sc.Add("b.qpf", GridScan(0, 0, 0, 4, kYellow));
  for (int i = 0; i < 2; ++i) {
    v.UpdateView();
    EXPECT_EQ(v.PointsDrawn(), 16);
    EXPECT_TRUE(v.ViewerParams()->MustUpdate()); // the next drawing reads again
  }
}

TEST(PointViews, OverviewWhileInteractingAndWithFullDrawOff) {
  Page p;
  p.sc.Add("a.qpf", GridScan(0, 0, 0, 8, kYellow));
  TQsViewer &v = *p.keeper.GetViewer(1);
  p.keeper.SetActiveNumber(1);
  v.FitScale();
  v.Zoom(0, 0, 1.0); // overview only
  EXPECT_EQ(v.PointsDrawn(), 16);
  p.sc.settings.SetFullDraw(false);
  v.UpdateView();
  EXPECT_EQ(v.PointsDrawn(), 16);
  p.sc.settings.SetFullDraw(true);
  v.Selector()->Reset();
  v.UpdateView();
  EXPECT_EQ(v.PointsDrawn(), 64);
  // A plain redraw with an unchanged camera comes from the full buffer.
  v.SetDrawFlags({});
  v.ProcessDraw();
  EXPECT_EQ(v.PointsDrawn(), 64);
  EXPECT_EQ(p.keeper.Buffers().Full.Length(), 64);
}

// An 8 x 8 scan shown in the plan view and drawn once, the status bar's
// panels kept.
struct TShownScan {
  Page Shown;
  std::filesystem::path File;
  TQsViewer *Viewer = nullptr;
  std::map<int, std::string> Status;
  TShownScan() {
    Shown.sc.Add("a.qpf", GridScan(0, 0, 0, 8, kYellow));
    Shown.sc.settings.SetViewScan(0);
    File = Shown.sc.dir / "a.qpf";
    Viewer = Shown.keeper.GetViewer(1);
    Shown.keeper.SetActiveNumber(1);
    Shown.keeper.SetOnStatusText([this](int32_t aPanel, const std::string &aText) { Status[aPanel] = aText; });
    Shown.Draw(*Viewer);
  }
};

// The views' redraws, a full drawing and the plan view's overview of the
// shown scan at every step as a drag or a wheel makes them, never open the
// scan's file: fifty of them over five seconds, no open and no read. A file
// another program only touched is drawn whole and the status bar says
// nothing of it; a save into it (a fresh header key) is named there from the
// first drawing a second after the last look, and its points are not read.
TEST(PointViews, RedrawsOpenNoScanFileAndATouchedOneIsStillDrawn) {
  using namespace std::chrono_literals;
  cvxtest::TLookClock clock;
  TShownScan shown;
  const std::filesystem::path &a = shown.File;
  TQsViewer &v = *shown.Viewer;
  std::map<int, std::string> &status = shown.Status;
  ASSERT_EQ(v.PointsDrawn(), 64);
  cvxtest::TFileOpens opens(a);
  ASSERT_TRUE(opens.Valid());
  auto redraw = [&] {
    v.Zoom(0, 0, 1.0); // the overview, as while the camera moves
    const int64_t overview = v.PointsDrawn();
    v.Selector()->Reset();
    v.UpdateView();
    return std::pair<int64_t, int64_t>{overview, v.PointsDrawn()};
  };
  int opened = 0, reads = 0;
  for (int i = 0; i < 50; ++i) {
    clock.Advance(100ms);
    EXPECT_EQ(redraw(), (std::pair<int64_t, int64_t>{16, 64})) << i;
    const cvxtest::TFileOpens::TCounts n = opens.Take();
    opened += n.Opens;
    reads += n.Reads;
  }
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(reads, 0);

  ASSERT_TRUE(cvxtest::LaterChangeTime(a));
  clock.Advance(TScanPointsCatalog::kForeignWriteLookInterval);
  EXPECT_EQ(redraw(), (std::pair<int64_t, int64_t>{16, 64})) << "touched";
  EXPECT_EQ(status[2].find("not read"), std::string::npos) << status[2];
  EXPECT_EQ(opens.Take().Opens, 1) << "the header read once";
  clock.Advance(TScanPointsCatalog::kForeignWriteLookInterval);
  EXPECT_EQ(redraw(), (std::pair<int64_t, int64_t>{16, 64})) << "touched";
  EXPECT_EQ(opens.Take().Opens, 0) << "the touch looked at already";

  ASSERT_TRUE(cvxtest::RenewHeaderKey(a));
  ASSERT_TRUE(cvxtest::LaterChangeTime(a, 10));
  opens.Take();
  clock.Advance(TScanPointsCatalog::kForeignWriteLookInterval);
  const std::pair<int64_t, int64_t> drawn = redraw();
  EXPECT_EQ(drawn.second, 0);
  EXPECT_NE(status[2].find("scan \"a.qpf\" not read: another program wrote its file"), std::string::npos)
      << status[2];
  EXPECT_EQ(opens.Take().Opens, 1);
}

// A file another program cut short under the shown scan is not read
// either, and the status bar names it without advising a save under
// another name, which could not take the scan's points.
TEST(PointViews, AFileCutShortIsNamedWithoutAdvisingASaveThatWouldFail) {
  cvxtest::TLookClock clock;
  TShownScan shown;
  const std::filesystem::path &a = shown.File;
  TQsViewer &v = *shown.Viewer;
  std::map<int, std::string> &status = shown.Status;
  ASSERT_EQ(v.PointsDrawn(), 64);
  ASSERT_EQ(::truncate(a.c_str(), std::filesystem::file_size(a) / 2), 0);
  clock.Advance(TScanPointsCatalog::kForeignWriteLookInterval);
  v.Selector()->Reset();
  v.UpdateView();
  EXPECT_EQ(v.PointsDrawn(), 0);
  EXPECT_NE(status[2].find("scan \"a.qpf\" not read: another program cut its file short (its edits cannot be "
                           "saved; open it again)"),
            std::string::npos)
      << status[2];
  EXPECT_EQ(status[2].find("another name"), std::string::npos) << status[2];
}

} // namespace

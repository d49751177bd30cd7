#include "ortho/QsOrthoColorCreator.h"

#include <gtest/gtest.h>

#include <functional>

#include <cmath>
#include <map>

#include "ortho/ColourScene.h"
#include "support/TestSupport.h"

using namespace colourscene;

namespace {

size_t FilesIn(const std::filesystem::path &aDir) {
  size_t n = 0;
  for (auto &e : std::filesystem::directory_iterator(aDir))
    n += e.is_regular_file() ? 1 : 0;
  return n;
}

struct SceneRun {
  cvxtest::TempDir dir;
  OrthoView view;
  TQsOrtho ortho;
  std::vector<Camera> cams;
  std::vector<std::string> folders;
  TQsOrthoColorCreator cc;
  std::vector<int32_t> procs;
  std::vector<std::pair<int32_t, int32_t>> reports;
  int32_t lastOverall = -1, maxOverall = -1;

  SceneRun() {
    std::filesystem::create_directories(dir / "tmp");
    ortho.SetTempDir(dir / "tmp");
    MakeOrtho(ortho, view);
    cc.SetTempDir(dir / "tmp");
    cc.SetOrtho(&ortho);
    cc.SetProjectFolders([this] { return folders; });
    cc.SetOnProcStart([this](int32_t c) { procs.push_back(c); });
    cc.SetOnProcChange([this](int32_t, int32_t all) {
      lastOverall = all;
      maxOverall = std::max(maxOverall, all);
    });
    cc.SetOnReport([this](int32_t a, int32_t r) { reports.push_back({a, r}); });
  }
  // A camera at local (x, y, z) looking at local (tx, ty, tz); aOffset shifts
  // the photograph's brightness; aMirror writes it as a left-handed project.
  void AddCamera(V3 aAt, V3 aTarget, int aOffset = 0, bool aMirror = false, int32_t W = 960, int32_t H = 840,
                 double f = 800) {
    const V3 o{X0, Y0, Z0};
    const Camera c(o + aAt, o + aTarget, f, W, H);
    cams.push_back(c);
    const std::string name = "prj" + std::to_string(cams.size());
    if (!aMirror) {
      folders.push_back(phototest::WriteProject(dir / name, c, phototest::Render(c, [&](V3 a, V3 u) {
                                                  return Shade(a, u, aOffset);
                                                }),
                                                true));
      return;
    }
    // The project's base system is the world with Y negated: its camera is
    // the mirror image, and it renders the mirrored world.
    auto mir = [](V3 p) { return V3{p.x, -p.y, p.z}; };
    const Camera m(mir(o + aAt), mir(o + aTarget), f, W, H);
    folders.push_back(phototest::WriteProject(
        dir / name, m, phototest::Render(m, [&](V3 a, V3 u) { return Shade(mir(a), mir(u), aOffset); }), true, 1));
  }
  // A camera as AddCamera's whose photograph is brightened where it shows
  // aSpot (local coordinates), as sunlight glancing into one lens off a
  // surface the other photographs show plainly.
  void AddCameraWithGlare(V3 aAt, V3 aTarget, const std::function<bool(V3)> &aSpot) {
    const V3 o{X0, Y0, Z0};
    const Camera c(o + aAt, o + aTarget, 800, 960, 840);
    cams.push_back(c);
    folders.push_back(phototest::WriteProject(dir / ("prj" + std::to_string(cams.size())), c,
                                              phototest::Render(c, [&](V3 a, V3 u) {
                                                double t;
                                                int obj;
                                                Hit(a, u, t, obj);
                                                RGB shade = Shade(a, u);
                                                if (obj != None && aSpot(a + t * u - o))
                                                  shade = {B8(shade.r + 90), B8(shade.g + 90), B8(shade.b + 90)};
                                                return shade;
                                              }),
                                              true));
  }
  uint32_t Cell(int32_t c, int32_t r) const {
    return reinterpret_cast<const uint32_t *>(ortho.ValueI()->GetScanLine(r))[c];
  }
  int Obj(int32_t c, int32_t r) const { return view.Object[size_t(r) * size_t(view.W) + size_t(c)]; }
  V3 Pt(int32_t c, int32_t r) const { return view.Point[size_t(r) * size_t(view.W) + size_t(c)]; }
  // Bit k: camera k sees the cell (independent ray cast).
  uint32_t SeenBy(int32_t c, int32_t r) const {
    uint32_t m = 0;
    if (Obj(c, r) == None)
      return 0;
    for (size_t k = 0; k < cams.size(); ++k)
      if (Sees(cams[k], Pt(c, r)))
        m |= 1u << k;
    return m;
  }
};

int MaxChannelDiff(uint32_t cell, RGB t) {
  return std::max({std::abs(int(cell & 0xFF) - t.r), std::abs(int((cell >> 8) & 0xFF) - t.g),
                   std::abs(int((cell >> 16) & 0xFF) - t.b)});
}

// A picture of the coloured ortho for a reviewer, when a screenshot folder
// is named.
void SavePicture(const SceneRun &s, const std::string &aName) {
  const char *dir = std::getenv("CVX_SCREENSHOT_DIR");
  if (!dir || !*dir)
    return;
  std::vector<uint8_t> bgr(size_t(s.view.W) * size_t(s.view.H) * 3);
  for (int32_t r = 0; r < s.view.H; ++r)
    for (int32_t c = 0; c < s.view.W; ++c) {
      const uint32_t v = s.Cell(c, r);
      uint8_t *p = &bgr[(size_t(r) * size_t(s.view.W) + size_t(c)) * 3];
      p[0] = uint8_t(v >> 16);
      p[1] = uint8_t(v >> 8);
      p[2] = uint8_t(v);
    }
  phototest::WriteBmp24(std::filesystem::path(dir) / aName, s.view.W, s.view.H, bgr);
}

double Grey(uint32_t c) { return 0.299 * (c & 0xFF) + 0.587 * ((c >> 8) & 0xFF) + 0.114 * ((c >> 16) & 0xFF); }

// Checks every cell whose neighbourhood (aRing cells each way: a few
// centimetres, as far as JPEG's chroma bleeds across edges in the
// photograph) agrees on object and on the cameras that see it: seen cells
// carry their texture within JPEG loss (no channel off by more than aTol,
// under 3 on average) and a photograph that sees them; unseen cells are
// emptied. Returns the number of cells hidden from camera aHiddenFrom by
// the box (yet inside its photograph) that were painted from another
// photograph.
int64_t CheckColours(const SceneRun &s, int aTol, int aHiddenFrom = -1, int aRing = 1) {
  int64_t interior = 0, hiddenPainted = 0, bad = 0, painted = 0;
  double sumDiff = 0;
  std::vector<uint32_t> seenBy(size_t(s.view.W) * size_t(s.view.H));
  for (int32_t r = 0; r < s.view.H; ++r)
    for (int32_t c = 0; c < s.view.W; ++c)
      seenBy[size_t(r) * size_t(s.view.W) + size_t(c)] = s.SeenBy(c, r);
  auto seenAt = [&](int32_t c, int32_t r) { return seenBy[size_t(r) * size_t(s.view.W) + size_t(c)]; };
  for (int32_t r = aRing; r + aRing < s.view.H; ++r)
    for (int32_t c = aRing; c + aRing < s.view.W; ++c) {
      const int obj = s.Obj(c, r);
      if (obj == None)
        continue;
      const uint32_t seen = seenAt(c, r);
      bool uniform = true;
      for (int dr = -aRing; dr <= aRing && uniform; ++dr)
        for (int dc = -aRing; dc <= aRing && uniform; ++dc)
          uniform = s.Obj(c + dc, r + dr) == obj && seenAt(c + dc, r + dr) == seen;
      if (!uniform)
        continue;
      ++interior;
      const uint32_t cell = s.Cell(c, r);
      if (seen == 0) {
        if (cell != 0 && ++bad < 10)
          ADD_FAILURE() << "unseen cell " << c << "," << r << " kept " << std::hex << cell;
        continue;
      }
      const int photo = int(cell >> 24) - 1;
      if (photo < 0 || !(seen & (1u << photo))) {
        if (++bad < 10)
          ADD_FAILURE() << "cell " << c << "," << r << " painted by " << photo << ", seen by mask " << seen;
        continue;
      }
      const RGB t = Texture(obj, s.Pt(c, r));
      sumDiff += MaxChannelDiff(cell, t);
      ++painted;
      if (MaxChannelDiff(cell, t) > aTol && ++bad < 10)
        ADD_FAILURE() << "cell " << c << "," << r << " colour " << std::hex << cell << " texture " << std::dec
                      << int(t.r) << "," << int(t.g) << "," << int(t.b);
      if (aHiddenFrom >= 0) {
        const Camera &h = s.cams[size_t(aHiddenFrom)];
        double px, py;
        if (!(seen & (1u << aHiddenFrom)) && h.Project(s.Pt(c, r), px, py) && px > 20 && px < h.W - 20 && py > 20 &&
            py < h.H - 20)
          ++hiddenPainted;
      }
    }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(interior, s.view.W * s.view.H / 3);
  EXPECT_GT(painted, interior / 2);
  EXPECT_LT(sumDiff / std::max<int64_t>(painted, 1), 3.0);
  return hiddenPainted;
}

} // namespace

// Two photographs from the left and right of the box: every cell either
// photograph sees gets its texture colour within JPEG loss, cells behind the
// box as seen from one camera take the other, and cells nobody sees go.
TEST(OrthoColorCreator, ColoursTheSceneFromThePhotographsThatSeeIt) {
  SceneRun s;
  s.AddCamera({1.5, -1.07, 8.57}, {1.5, 6, 1.5});
  s.AddCamera({6.5, -1.07, 8.57}, {6.5, 6, 1.5});
  s.cc.Run();
  ASSERT_EQ(s.cc.ErrorCode(), 0);
  SavePicture(s, "ortho_coloured_scene.bmp");
  const int64_t hidden = CheckColours(s, 14, 0);
  EXPECT_GT(hidden, 40); // the floor behind the box, seen only from the right
  EXPECT_EQ(s.lastOverall, 100);
  EXPECT_LE(s.maxOverall, 100);
  EXPECT_EQ(FilesIn(s.dir / "tmp"), 0u);
  ASSERT_FALSE(s.reports.empty());
  EXPECT_EQ(s.reports.front(), std::make_pair(kOccActionMerge, 0));
  EXPECT_EQ(s.reports.back(), std::make_pair(kOccActionMerge, 1));
  // Without the line of sight (photographs from the scanner) the hidden
  // floor behind the box is painted from whichever photo is chosen.
}

// A left-handed project sees the same world: colours as with right-handed
// projects, in every step (zones, choice, painting).
TEST(OrthoColorCreator, LeftHandedProjectsColourTheSameCells) {
  SceneRun s;
  s.AddCamera({1.5, -1.07, 8.57}, {1.5, 6, 1.5}, 0, true);
  s.AddCamera({6.5, -1.07, 8.57}, {6.5, 6, 1.5}, 0, true);
  s.cc.Run();
  ASSERT_EQ(s.cc.ErrorCode(), 0);
  EXPECT_GT(CheckColours(s, 14, 0), 40);
}

// A project never oriented (all six exterior elements 0, as a new project
// is written, or its focus 0) is refused naming it, the ortho as it was. An
// oriented one is used whatever its elements sum to (here its kappa makes
// the sum exactly 0).
TEST(OrthoColorCreator, AProjectNeverOrientedIsRefusedNamingIt) {
  const struct {
    const char *What;
    int Kind;
    int32_t Code;
  } cases[] = {{"all six elements 0, focus set", 0, kOccErrNotOriented},
               {"placed, focus 0", 1, kOccErrNotOriented},
               {"oriented, elements summing to 0", 2, 0}};
  for (const auto &c : cases) {
    SceneRun s;
    s.AddCamera({1.5, -1.07, 8.57}, {1.5, 6, 1.5});
    s.AddCamera({6.5, -1.07, 8.57}, {6.5, 6, 1.5});
    const Camera &k = s.cams[1];
    const std::filesystem::path oei = std::filesystem::path(s.folders[1]) / "Calibr" / "OEI.txt";
    const double sum = k.Centre.x + k.Centre.y + k.Centre.z + k.AlphaDeg + k.OmegaDeg;
    if (c.Kind == 0)
      phototest::WriteOEI(oei, k.W, k.H, 0, 0, 0, 0, 0, 0, k.Focus, 0, 0);
    else
      phototest::WriteOEI(oei, k.W, k.H, k.Centre.x, k.Centre.y, k.Centre.z, k.AlphaDeg, k.OmegaDeg,
                          c.Kind == 2 ? -sum : 0.0, c.Kind == 1 ? 0.0 : k.Focus, 0, 0);
    std::vector<uint32_t> before;
    for (int32_t r = 0; r < s.view.H; ++r)
      for (int32_t col = 0; col < s.view.W; ++col)
        before.push_back(s.Cell(col, r));
    s.cc.Run();
    EXPECT_EQ(s.cc.ErrorCode(), c.Code) << c.What;
    if (c.Code == 0)
      continue;
    EXPECT_EQ(s.cc.NotOrientedProject(), s.folders[1]) << c.What;
    size_t k2 = 0, changed = 0;
    for (int32_t r = 0; r < s.view.H; ++r)
      for (int32_t col = 0; col < s.view.W; ++col)
        changed += s.Cell(col, r) != before[k2++];
    EXPECT_EQ(changed, 0u) << c.What;
  }
}

// The right photograph is 24 grey levels brighter. Without smoothing the
// seam between the photographs shows that step; with it the mean difference
// across the seam is below 2 grey levels. Feathered, the seam cells mix.
TEST(OrthoColorCreator, ColourSmoothingRemovesABrightnessSeam) {
  auto seam = [](SceneRun &s) {
    double sum = 0;
    int64_t n = 0;
    for (int32_t r = 0; r < s.view.H; ++r)
      for (int32_t c = 0; c + 1 < s.view.W; ++c) {
        const uint32_t a = s.Cell(c, r), b = s.Cell(c + 1, r);
        if (a == 0 || b == 0 || (a >> 24) == (b >> 24) || s.Obj(c, r) != s.Obj(c + 1, r))
          continue;
        const RGB ta = Texture(s.Obj(c, r), s.Pt(c, r)), tb = Texture(s.Obj(c + 1, r), s.Pt(c + 1, r));
        const double tex = RGBToGray(ta.r, ta.g, ta.b) - double(RGBToGray(tb.r, tb.g, tb.b));
        // Oriented from the left photograph's side to the right one's, so
        // JPEG noise averages out and the step remains.
        const double step = Grey(a) - Grey(b) - tex;
        sum += (a >> 24) == 1 ? step : -step;
        ++n;
      }
    EXPECT_GT(n, 20);
    return n ? std::fabs(sum / n) : 0.0;
  };
  auto run = [&](bool aSmooth, bool aBlur) {
    SceneRun s;
    // The seam falls near x = 2.5, clear of the box and its shadows.
    s.AddCamera({1.0, -1.07, 8.57}, {1.0, 6, 1.5});
    s.AddCamera({4.0, -1.07, 8.57}, {4.0, 6, 1.5}, 24);
    s.cc.SetColorCorrection(aSmooth);
    s.cc.SetBlurBounds(aBlur);
    s.cc.SetBoundSize(aSmooth && aBlur ? 5 : 0);
    s.cc.SetGridStep(3);
    s.cc.SetPolinomDegree(3);
    s.cc.Run();
    EXPECT_EQ(s.cc.ErrorCode(), 0);
    EXPECT_EQ(s.lastOverall, 100);
    EXPECT_EQ(FilesIn(s.dir / "tmp"), 0u);
    if (aSmooth) {
      EXPECT_GT(s.cc.TiePointCount(), 100);
    }
    SavePicture(s, std::string("ortho_seam_") + (aSmooth ? "smoothed" : "raw") + (aBlur ? "_feathered" : "") + ".bmp");
    return seam(s);
  };
  const double raw = run(false, false);
  const double smoothed = run(true, false);
  const double feathered = run(true, true);
  EXPECT_GT(raw, 15.0);
  EXPECT_LT(smoothed, 2.0);
  EXPECT_LT(feathered, 2.0);
}

// Tie points where one photograph shows a glare the other does not are left
// out of the colour fit and counted for the report; photographs that differ
// only in exposure disagree only where they see past an edge differently.
TEST(OrthoColorCreator, TiePointsWhosePhotographsDisagreeAreLeftOutAndCounted) {
  auto spot = [](V3 p) { return p.x > 2.0 && p.x < 3.0 && p.z > 0.5 && p.z < 2.0; };
  auto run = [](SceneRun &s) {
    s.cc.SetColorCorrection(true);
    s.cc.SetGridStep(3);
    s.cc.Run();
    EXPECT_EQ(s.cc.ErrorCode(), 0);
  };
  SceneRun exposure;
  exposure.AddCamera({1.0, -1.07, 8.57}, {1.0, 6, 1.5});
  exposure.AddCamera({4.0, -1.07, 8.57}, {4.0, 6, 1.5}, 24);
  run(exposure);
  SceneRun glare;
  glare.AddCamera({1.0, -1.07, 8.57}, {1.0, 6, 1.5});
  glare.AddCameraWithGlare({4.0, -1.07, 8.57}, {4.0, 6, 1.5}, spot);
  run(glare);
  // Tie points lie every third cell; those in the glare are seen by both.
  int64_t spotTies = 0;
  for (int32_t r = 0; r < glare.view.H; r += 3)
    for (int32_t c = 0; c < glare.view.W; c += 3)
      if (glare.Obj(c, r) != None && spot(glare.Pt(c, r) - V3{X0, Y0, Z0}) && glare.SeenBy(c, r) == 3u)
        ++spotTies;
  std::printf("[ tie points ] exposure %d of %d left out; glare %d of %d left out, %lld in the glare\n",
              exposure.cc.DisagreeingTiePoints(), exposure.cc.TiePointCount(), glare.cc.DisagreeingTiePoints(),
              glare.cc.TiePointCount(), static_cast<long long>(spotTies));
  // An exposure step is no disagreement; the few left out lie where the
  // photographs see past the box's edges differently.
  EXPECT_LT(exposure.cc.DisagreeingTiePoints(), exposure.cc.TiePointCount() / 30);
  EXPECT_GT(spotTies, 20);
  const int32_t byGlare = glare.cc.DisagreeingTiePoints() - exposure.cc.DisagreeingTiePoints();
  EXPECT_GE(byGlare, spotTies * 7 / 10);
  EXPECT_LE(byGlare, spotTies * 12 / 10);
}

TEST(OrthoColorCreator, ProcessCountsMatchTheRun) {
  // 4 photographs: 30 processes with smoothing and feathering, 28 with
  // smoothing only, 27 with neither; a run from the scanner position n + 5
  // (+1, +3) and its overall percentage also ends at 100.
  struct Case {
    bool cc, blur, scanner;
    size_t processes;
  } cases[] = {{true, true, false, 30}, {true, false, false, 28}, {false, false, false, 27},
               {false, false, true, 9}, {true, true, true, 12}};
  SceneRun s;
  for (double x : {1.0, 3.0, 5.0, 7.0})
    s.AddCamera({x, -1.07, 8.57}, {x, 6, 1.5}, 0, false, 240, 210, 200);
  for (const Case &k : cases) {
    s.procs.clear();
    s.maxOverall = -1;
    MakeOrtho(s.ortho, s.view);
    s.cc.SetColorCorrection(k.cc);
    s.cc.SetBlurBounds(k.blur);
    s.cc.SetBoundSize(4);
    s.cc.SetGridStep(5);
    s.cc.SetPhotoFromScaner(k.scanner);
    s.cc.Run();
    EXPECT_EQ(s.cc.ErrorCode(), 0);
    EXPECT_EQ(s.procs.size(), k.processes) << k.cc << k.blur << k.scanner;
    EXPECT_EQ(s.lastOverall, 100) << k.cc << k.blur << k.scanner;
    EXPECT_EQ(s.maxOverall, 100);
  }
}

TEST(OrthoColorCreator, StopDuringTheZonesCleansUp) {
  SceneRun s;
  s.AddCamera({1.5, -1.07, 8.57}, {1.5, 6, 1.5}, 0, false, 240, 210, 200);
  s.AddCamera({6.5, -1.07, 8.57}, {6.5, 6, 1.5}, 0, false, 240, 210, 200);
  std::vector<uint32_t> before;
  for (int32_t r = 0; r < s.view.H; ++r)
    for (int32_t c = 0; c < s.view.W; ++c)
      before.push_back(s.Cell(c, r));
  s.cc.SetOnProcStart([&](int32_t c) {
    s.procs.push_back(c);
    if (c == kOccProcZonePass && s.cc.ImageProcessNumber() == 2)
      s.cc.StopProc();
  });
  s.cc.Run();
  EXPECT_EQ(s.cc.ErrorCode(), kErrStopped);
  EXPECT_EQ(std::count(s.procs.begin(), s.procs.end(), kOccProcFill), 0);
  EXPECT_EQ(FilesIn(s.dir / "tmp"), 0u);
  EXPECT_EQ(s.reports.back(), std::make_pair(kOccActionMerge, 1));
  size_t k = 0;
  for (int32_t r = 0; r < s.view.H; ++r)
    for (int32_t c = 0; c < s.view.W; ++c)
      ASSERT_EQ(s.Cell(c, r), before[k++]);
}

// Photographs that see nothing of the ortho: empty ranges (79 .. 20 on a
// 100-cell side, a strip 9 .. 20 on a 30-cell side), 30312, and the ortho
// keeps every cell instead of being emptied first. On the small side the
// run gets as far as choosing photographs, chooses none, and says so.
TEST(OrthoColorCreator, PhotographsOutsideTheOrthoLeaveItAsItWas) {
  for (int32_t side : {100, 30}) {
    cvxtest::TempDir d;
    TQsOrtho o;
    RQsOrthoHeader h;
    h.Width = h.Height = uint32_t(side);
    h.Scale = 100;
    h.FileAccuracy = 1000;
    h.Range = TRect{10000, 20000, 10000 + side - 1, 20000 - side + 1};
    h.Matrix = TQsViewerTransformMatrix{{1, 0, 0, 0, 0, -1, 0, 1, 0}};
    o.CreateOrtho(h, true);
    for (int32_t r = 0; r < side; ++r)
      for (int32_t c = 0; c < side; ++c) {
        reinterpret_cast<uint32_t *>(o.ValueI()->GetScanLine(r))[c] = 0x00505050;
        reinterpret_cast<uint32_t *>(o.ValueZ()->GetScanLine(r))[c] = 100000;
      }
    // A camera far away looking elsewhere.
    const Camera cam({0, 0, 0}, {0, -10, 0}, 300, 200, 150);
    std::vector<std::string> f{phototest::WriteProject(d / "p", cam, std::vector<uint8_t>(200 * 150 * 3, 90), true)};
    TQsOrthoColorCreator cc;
    cc.SetTempDir(d.Path());
    cc.SetOrtho(&o);
    cc.SetProjectFolders([&] { return f; });
    o.SetTempDir(d.Path());
    TRect range{};
    cc.SetOnStepDone([&](int32_t step) {
      if (step == kOccProcZones)
        range = cc.ImageRange(0);
    });
    cc.Run();
    // The strip of the small ortho has rows, yet the run colours nothing:
    // it says so as well, counting the cells no photograph sees.
    EXPECT_EQ(cc.ErrorCode(), kOccErrNotCovered);
    EXPECT_EQ(cc.UnseenCells(), side == 100 ? 0 : side * side);
    EXPECT_EQ(FilesIn(d.Path()), 0u); // the failed run left no temporary file

    if (side == 100) {
      EXPECT_EQ(range.Left, 79);
      EXPECT_EQ(range.Right, 20);
      EXPECT_EQ(range.Top, 79);
      EXPECT_EQ(range.Bottom, 20);
    } else {
      EXPECT_EQ(range.Left, 9);
      EXPECT_EQ(range.Right, 20);
    }
    // Either way the ortho keeps every cell: no "Done!" on an emptied one.
    for (int32_t r = 0; r < side; ++r)
      for (int32_t c = 0; c < side; ++c)
        ASSERT_EQ(reinterpret_cast<uint32_t *>(o.ValueI()->GetScanLine(r))[c], 0x00505050u) << side;
  }
}

TEST(OrthoColorCreator, PhotoChoice) {
  using C = RQsPhotoCandidate;
  struct Case {
    std::vector<C> cand;
    int32_t first, second;
  } cases[] = {
      {{{0, 1.30, 10, {}}, {1, 1.55, 900, {}}}, 1, 0},                // clearly larger scale wins
      {{{0, 1.55, 900, {}}, {1, 1.30, 10, {}}}, 0, 1},                // and keeps winning
      {{{0, 1.30, 300, {}}, {1, 1.45, 100, {}}}, 1, 0},               // within 0.2: nearer the centre
      {{{0, 1.30, 100, {}}, {1, 1.45, 300, {}}}, 0, 1},               //
      {{{0, 1.90, 900, {}}, {1, 1.50, 900, {}}, {2, 1.00, 1, {}}}, 0, 1}, // a much smaller scale never wins
      {{{3, 1.0, 5, {}}}, 3, -1},
      {{}, -1, -1},
  };
  for (const Case &k : cases) {
    int32_t a, b;
    TQsOrthoColorCreator::PickPhotos(k.cand, a, b);
    EXPECT_EQ(a, k.first);
    EXPECT_EQ(b, k.second);
  }
}

TEST(OrthoColorCreator, FeatherSpots) {
  const int32_t W = 120, H = 120;
  std::vector<uint8_t> px(size_t(W) * H * 4, 0);
  std::vector<uint8_t *> rows(H);
  for (int32_t r = 0; r < H; ++r)
    rows[size_t(r)] = &px[size_t(r) * W * 4];
  TQsOrthoColorCreator::FeatherMaskSpot(rows.data(), W, H, 60, 60, 50);
  EXPECT_EQ(rows[60][60 * 4 + 3], 100);
  EXPECT_EQ(rows[60][85 * 4 + 3], 50);
  EXPECT_EQ(rows[60][110 * 4 + 3], 0);
  // Near the edge: clipped, and the maximum of overlapping spots stays.
  TQsOrthoColorCreator::FeatherMaskSpot(rows.data(), W, H, 0, 60, 50);
  EXPECT_EQ(rows[60][0 * 4 + 3], 100);
  EXPECT_EQ(rows[60][60 * 4 + 3], 100);
  EXPECT_EQ(rows[60][25 * 4 + 3], 50); // 25 from both spots: 50 either way
}

// Line of sight over a flat ortho (depth 50 cells) with one raised cell.
TEST(OrthoColorCreator, LineOfSight) {
  cvxtest::TempDir d;
  TQsOrtho o;
  RQsOrthoHeader h;
  h.Width = 70;
  h.Height = 20;
  h.Scale = 100;
  h.FileAccuracy = 1000;
  h.Range = TRect{0, 100, 69, 81};
  h.Matrix = TQsViewerTransformMatrix{{1, 0, 0, 0, 0, -1, 0, 1, 0}};
  o.CreateOrtho(h, true);
  // Depth codes are signed: the same scene is tested in front of the
  // plane of depth 0, across it and behind it (a plan view's depth is -Z).
  double offset = 0;
  auto set = [&](int32_t c, int32_t r, double depth) {
    reinterpret_cast<uint32_t *>(o.ValueI()->GetScanLine(r))[c] = 0x00404040;
    reinterpret_cast<int32_t *>(o.ValueZ()->GetScanLine(r))[c] = int32_t(std::lround((depth + offset) * 100));
  };
  struct Case {
    int32_t cell, camera;     // columns on row 10
    double occluderDepth;     // at column 30, ray height there 40
    bool preview, visible;
  } cases[] = {
      {57, 3, 37.0, false, false}, // 3 below the ray: hidden
      {57, 3, 38.5, false, true},  // 1.5 below: within the tolerance
      {57, 3, 37.0, true, false},  // the same in preview, fine walk only
      {57, 3, 38.5, true, true},
      {3, 57, 37.0, false, false}, // walking the other way
      {3, 57, 37.0, true, false},
  };
  for (double shift : {0.0, -45.0, -120.0})
  for (const Case &k : cases) {
    offset = shift;
    for (int32_t r = 0; r < 20; ++r)
      for (int32_t c = 0; c < 70; ++c)
        set(c, r, 50);
    // The ray from the cell (depth 50) to the camera (depth 50 - 0.37 per
    // column) is at 40 in column 30 for both directions.
    const double slope = 10.0 / std::abs(30 - k.cell);
    const double camDepth = 50 - slope * std::abs(k.camera - k.cell);
    set(30, 10, k.occluderDepth);
    TQsOrthoColorCreator cc;
    cc.SetTempDir(d.Path());
    cc.SetOrtho(&o);
    cc.SetPreview(k.preview);
    cc.CalculateDepthMinima();
    if (!k.preview)
      cc.CreateSmallOrtho();
    cc.SetCameraCell(0, {k.camera, 10, int32_t(std::lround(camDepth + offset))});
    const int32_t cellDepth = int32_t(std::lround((50 + offset) * 100));
    const bool v = cc.IsCellVisible(0, k.cell, 10, cellDepth);
    EXPECT_EQ(v, k.visible) << k.cell << " " << k.occluderDepth << " " << k.preview << " offset " << offset;
    EXPECT_TRUE(cc.IsCellVisible(0, k.camera, 10, cellDepth)); // the camera's own cell
  }
  TQsOrthoColorCreator cc;
  cc.SetOrtho(&o);
  cc.CalculateDepthMinima();
  cc.CreateSmallOrtho();
  ASSERT_NE(cc.SmallOrtho(), nullptr);
  EXPECT_EQ(cc.SmallOrtho()->Width(), 8);
  EXPECT_EQ(cc.SmallOrtho()->Height(), 3);
}

TEST(OrthoColorCreator, ColourPolynomialTerms) {
  TQsColorPolinom p;
  p.SetDegree(2);
  EXPECT_EQ(p.ParamCount(), 10);
  p.SetDegree(11);
  EXPECT_EQ(p.ParamCount(), 199);
  p.SetDegree(3);
  EXPECT_EQ(p.ParamCount(), 19);
  // Degree 2 at x = 2, y = 3, s = 5: 1, x, y, s, x², xy, y², ys, s², sx.
  const double px[] = {1, 2, 4, {}}, py[] = {1, 3, 9, {}}, ps[] = {1, 5, 25, {}};
  double t[10];
  TQsColorPolinom::Terms(2, px, py, ps, t);
  const double want[10] = {1, 2, 3, 5, 4, 6, 9, 15, 25, 10};
  for (int k = 0; k < 10; ++k)
    EXPECT_DOUBLE_EQ(t[k], want[k]) << k;
  // Degree 1, a0 = 5, a3 = 10, channel 200 (s = 20): 205 whatever the pixel.
  const double a[4] = {5, 0, 0, 10};
  const double qx[] = {1, 7.5}, qy[] = {1, 0.3}, qs[] = {1, 20};
  EXPECT_DOUBLE_EQ(TQsColorPolinom::Evaluate(1, a, qx, qy, qs), 205);
  TCCPoints pts;
  for (int k = 0; k < 3; ++k)
    pts.AddPoint();
  EXPECT_EQ(pts.Count(), 3);
  EXPECT_EQ(pts.CountUsed(), 3);
  pts.Clear();
  EXPECT_EQ(pts.Count(), 0);
}

// Two equally exposed photographs of a small ortho (401 cells wide) agree
// in colour: smoothing at its defaults (degree 3, a tie point every 50
// cells, so a few dozen observations a photograph) must not make them
// worse. A polynomial fitted to too few observations swings far between and
// beyond them; the degree follows the observations and the correction is
// bounded by the differences observed.
TEST(OrthoColorCreator, SmoothingAtItsDefaultsKeepsAgreeingPhotographsAsTheyAre) {
  struct RResult {
    double Mean = 0;
    int Worst = 0;
    int64_t Cells = 0;
  };
  auto run = [](bool aSmooth) {
    SceneRun s;
    s.view.Scale = 20; // 50 cells a metre: 401 columns
    MakeOrtho(s.ortho, s.view);
    s.AddCamera({1.5, -1.07, 8.57}, {1.5, 6, 1.5});
    s.AddCamera({6.5, -1.07, 8.57}, {6.5, 6, 1.5});
    s.cc.SetColorCorrection(aSmooth);
    s.cc.SetBlurBounds(false);
    s.cc.SetBoundSize(0);
    s.cc.SetGridStep(50);
    s.cc.SetPolinomDegree(3);
    s.cc.Run();
    EXPECT_EQ(s.cc.ErrorCode(), 0);
    SavePicture(s, std::string("ortho_small_") + (aSmooth ? "smoothed" : "raw") + ".bmp");
    RResult res;
    double sum = 0;
    for (int32_t r = 1; r + 1 < s.view.H; ++r)
      for (int32_t c = 1; c + 1 < s.view.W; ++c) {
        const uint32_t cell = s.Cell(c, r);
        if (cell == 0 || (cell >> 24) == 0 || s.Obj(c, r) == None)
          continue;
        bool same = true;
        for (int d = -1; d <= 1 && same; ++d)
          same = s.Obj(c + d, r) == s.Obj(c, r) && s.Obj(c, r + d) == s.Obj(c, r);
        if (!same)
          continue;
        const int red = std::abs(int(cell & 0xFF) - Texture(s.Obj(c, r), s.Pt(c, r)).r);
        sum += red;
        res.Worst = std::max(res.Worst, red);
        ++res.Cells;
      }
    res.Mean = sum / std::max<int64_t>(res.Cells, 1);
    EXPECT_EQ(s.view.W, 401);
    if (aSmooth) {
      EXPECT_GT(s.cc.TiePointCount(), 20);
      EXPECT_LT(s.cc.TiePointCount(), 120);
    }
    return res;
  };
  const RResult raw = run(false), smoothed = run(true);
  std::printf("[ red error vs texture, 401 cells wide ] raw: mean %.2f worst %d; smoothed: mean %.2f worst %d "
              "(%lld cells)\n",
              raw.Mean, raw.Worst, smoothed.Mean, smoothed.Worst, (long long)smoothed.Cells);
  ASSERT_GT(raw.Cells, 50000);
  EXPECT_LT(raw.Mean, 2.0);
  EXPECT_LT(smoothed.Mean, raw.Mean + 0.3);
  EXPECT_LE(smoothed.Worst, raw.Worst + 8);
}

TEST(OrthoColorCreator, FitDegreeFollowsTheObservations) {
  // Degree 3 has 19 coefficients, 2 has 10, 1 has 4, 0 one.
  const struct {
    int32_t Obs, Asked, Fitted;
  } cases[] = {{95, 3, 3}, {94, 3, 2}, {50, 3, 2}, {49, 3, 1}, {20, 3, 1}, {19, 3, 0}, {0, 3, 0}, {10000, 11, 11},
               {10000, 1, 1}};
  for (const auto &c : cases)
    EXPECT_EQ(TQsOrthoColorCreator::FitDegree(c.Obs, c.Asked), c.Fitted) << c.Obs << " " << c.Asked;
}

// A stop or a failure at any step of a run leaves the ortho as it was (the
// run colours a copy); only a finished run hands the ortho its new colours.
TEST(OrthoColorCreator, AStopOrAFailureAtAnyStepLeavesTheOrthoAsItWas) {
  SceneRun s;
  s.AddCamera({1.5, -1.07, 8.57}, {1.5, 6, 1.5}, 0, false, 240, 210, 200);
  s.AddCamera({6.5, -1.07, 8.57}, {6.5, 6, 1.5}, 0, false, 240, 210, 200);
  auto cells = [&s] {
    std::vector<uint32_t> v;
    for (int32_t r = 0; r < s.view.H; ++r)
      for (int32_t c = 0; c < s.view.W; ++c)
        v.push_back(s.Cell(c, r));
    return v;
  };
  const std::vector<uint32_t> before = cells();
  s.cc.SetColorCorrection(true);
  s.cc.SetBlurBounds(true);
  s.cc.SetBoundSize(4);
  s.cc.SetGridStep(5);
  // Stopped as each step starts (painting and blending included): a step
  // that has already emptied unseen cells or painted some must not show.
  for (int32_t step : {kOccProcFill, kOccProcBoundMask, kOccProcPaint, kOccProcBlend}) {
    s.cc.SetOnProcChange([&](int32_t, int32_t) {
      if (s.procs.size() > 0 && s.procs.back() == step)
        s.cc.StopProc();
    });
    s.procs.clear();
    s.cc.Run();
    EXPECT_EQ(s.cc.ErrorCode(), kErrStopped) << step;
    EXPECT_EQ(cells(), before) << step;
    EXPECT_EQ(FilesIn(s.dir / "tmp"), 0u);
  }
  // A photograph whose file went missing fails the run in the same way.
  s.cc.SetOnProcChange(nullptr);
  std::filesystem::rename(s.folders[1] + "Image/Image0.jpg", s.folders[1] + "Image/gone.jpg");
  s.cc.Run();
  EXPECT_NE(s.cc.ErrorCode(), 0);
  EXPECT_EQ(cells(), before);
  std::filesystem::rename(s.folders[1] + "Image/gone.jpg", s.folders[1] + "Image/Image0.jpg");
  s.cc.Run();
  EXPECT_EQ(s.cc.ErrorCode(), 0);
  EXPECT_NE(cells(), before);
}

// A seam band beyond any ortho (2^31 - 1 once overflowed and looped for
// ever; 20,000 took gigabytes) is narrowed to the ortho's larger side, and
// colours the same cells as a run without feathering.
TEST(OrthoColorCreator, SeamBandIsBoundedAndColoursTheSameCells) {
  SceneRun s;
  s.AddCamera({1.5, -1.07, 8.57}, {1.5, 6, 1.5}, 0, false, 240, 210, 200);
  s.AddCamera({6.5, -1.07, 8.57}, {6.5, 6, 1.5}, 0, false, 240, 210, 200);
  s.cc.SetColorCorrection(true);
  s.cc.SetGridStep(5);
  s.cc.SetBlurBounds(false);
  s.cc.SetBoundSize(0);
  s.cc.Run();
  ASSERT_EQ(s.cc.ErrorCode(), 0);
  const int64_t unseenPlain = s.cc.UnseenCells();
  std::vector<bool> plain;
  for (int32_t r = 0; r < s.view.H; ++r)
    for (int32_t c = 0; c < s.view.W; ++c)
      plain.push_back(s.Cell(c, r) != 0);
  for (int32_t band : {4, INT32_MAX}) {
    MakeOrtho(s.ortho, s.view);
    s.cc.SetBlurBounds(true);
    s.cc.SetBoundSize(band);
    s.cc.Run();
    ASSERT_EQ(s.cc.ErrorCode(), 0) << band;
    EXPECT_EQ(s.cc.EffectiveBoundSize(), std::min(band, std::max(s.view.W, s.view.H)));
    EXPECT_EQ(s.cc.UnseenCells(), unseenPlain) << band;
    size_t k = 0, differ = 0;
    for (int32_t r = 0; r < s.view.H; ++r)
      for (int32_t c = 0; c < s.view.W; ++c)
        differ += plain[k++] != (s.Cell(c, r) != 0);
    EXPECT_EQ(differ, 0u) << band;
  }
}

// Seam blending with photographs of 1600 x 1200 pixels: the band along a
// photograph's frame (2 x "Boundary size" pixels) only ranks that
// photograph behind one that sees the cell clear of its band. Every cell a
// photograph sees keeps its colour, as without blending (the band once took
// them away: of 26,726 seen cells 23,989 were painted at 50, and 11,109 at
// 300, where the band covers all but the middle of each photograph).
TEST(OrthoColorCreator, BlurredBoundariesTakeNoSeenCellsColourAway) {
  // Without the box: its side faces, edge-on in the ortho, hide nothing
  // from the zones, and seam blending would spread that into this check.
  NoBox open;
  for (int32_t band : {0, 50, 300}) {
    SceneRun s;
    s.AddCamera({1.5, -1.07, 8.57}, {1.5, 6, 1.5}, 0, false, 1600, 1200, 1333);
    s.AddCamera({6.5, -1.07, 8.57}, {6.5, 6, 1.5}, 0, false, 1600, 1200, 1333);
    s.cc.SetColorCorrection(true);
    s.cc.SetBlurBounds(band > 0);
    s.cc.SetBoundSize(band);
    s.cc.Run();
    ASSERT_EQ(s.cc.ErrorCode(), 0) << band;
    SavePicture(s, "ortho_blur_bounds_" + std::to_string(band) + ".bmp");
    int64_t seen = 0, painted = 0;
    for (int32_t r = 0; r < s.view.H; ++r)
      for (int32_t c = 0; c < s.view.W; ++c)
        if (s.SeenBy(c, r) != 0) {
          ++seen;
          painted += s.Cell(c, r) != 0;
        }
    EXPECT_GT(seen, s.view.W * s.view.H / 2) << band;
    EXPECT_EQ(painted, seen) << band;
    CheckColours(s, 14);
  }
}

// Fine cells. A wall seen at a steep angle: neighbouring cells fall into
// one entry of the photograph's depth buffer and lie centimetres apart along
// its line of sight, yet the photograph sees every one of them (a fixed
// 1 cm allowance left stripes without colour). And the box with the floor
// behind it, seen from the front: what the box hides from one photograph
// stays that photograph's to refuse.
TEST(OrthoColorCreator, FineCellsTakeColourWhereTheyAreSeenAndOnlyThere) {
  struct Case {
    const char *name;
    int32_t scale;
    double x0, x1, u0, u1;
  };
  const double k = std::sqrt(0.5);
  const Case cases[] = {{"wall_1cm", 10, 0.5, 4.5, k * 10.5, k * 13}, {"wall_5mm", 5, 0.5, 4.5, k * 10.5, k * 13},
                        {"box_1cm", 10, 2.5, 6.5, k * 3.5, k * 7}, {"box_5mm", 5, 2.5, 6.5, k * 3.5, k * 7}};
  for (const Case &t : cases) {
    SceneRun s;
    s.view.Scale = t.scale;
    s.view.WinX0 = t.x0;
    s.view.WinX1 = t.x1;
    s.view.WinU0 = t.u0;
    s.view.WinU1 = t.u1;
    MakeOrtho(s.ortho, s.view);
    const bool wall = t.name[0] == 'w';
    if (wall) {
      s.AddCamera({-4, 6, 2}, {3, 10, 1.75}, 0, false, 1600, 1200, 1333);
    } else {
      s.AddCamera({1.5, -1.07, 8.57}, {1.5, 6, 1.5}, 0, false, 1600, 1200, 1333);
      s.AddCamera({6.5, -1.07, 8.57}, {6.5, 6, 1.5}, 0, false, 1600, 1200, 1333);
    }
    s.cc.Run();
    ASSERT_EQ(s.cc.ErrorCode(), 0) << t.name;
    SavePicture(s, std::string("ortho_fine_") + t.name + ".bmp");
    // Every cell a photograph sees, a ring of about 3 cm clear of any edge,
    // has its colour.
    const int64_t hidden = CheckColours(s, 14, wall ? -1 : 0, 30 / t.scale);
    if (!wall) {
      EXPECT_GT(hidden, 3000) << t.name;
    }
  }
}

// The floor cells at the foot of the back wall lie far from both cameras,
// foreshortened: two rows of them may share a depth-buffer entry, depending
// on where the scene lies against the cell grid. At the tests' usual origin
// they never did; at other coordinates (either side of 0) up to 9 cells that
// both photographs see were left empty.
TEST(OrthoColorCreator, FloorAtTheWallFootTakesColourWhereverTheSceneLies) {
  const double origins[][3] = {{1000, 2000, 100}, {-3.3, 2.2, -1.1}, {-731.37, 4518.52, -12.83}, {0, 0, 0}};
  for (const auto &o : origins) {
    SceneOrigin at(o[0], o[1], o[2]);
    SceneRun s;
    s.AddCamera({1.5, -1.07, 8.57}, {1.5, 6, 1.5});
    s.AddCamera({6.5, -1.07, 8.57}, {6.5, 6, 1.5});
    s.cc.Run();
    ASSERT_EQ(s.cc.ErrorCode(), 0) << o[0];
    int64_t foot = 0, empty = 0;
    for (int32_t r = 3; r < s.view.H; ++r)
      for (int32_t c = 0; c < s.view.W; ++c)
        if (s.Obj(c, r) == Floor && (s.Obj(c, r - 1) == Wall || s.Obj(c, r - 2) == Wall || s.Obj(c, r - 3) == Wall) &&
            s.SeenBy(c, r) == 3) {
          ++foot;
          empty += s.Cell(c, r) == 0;
        }
    EXPECT_GT(foot, 3 * s.view.W / 2) << o[0];
    EXPECT_EQ(empty, 0) << o[0];
    EXPECT_GT(CheckColours(s, 14, 0), 40) << o[0];
  }
}

// A plan of the floor with a thin wall standing on it, photographed from
// either side over the wall. The floor behind the wall, hidden from one
// photograph, takes its colour from the other one, never the wall's from
// the first: a wall one or a few cells thick must not vanish from the line
// of sight's coarse walk. Checked against a ray cast of every cell, with
// the line of sight's tolerance (2 cells) kept clear of either way.
TEST(OrthoColorCreator, FloorBehindAThinWallIsNotPaintedWithTheWall) {
  const struct {
    const char *What;
    int32_t Scale;
    double X0, X1, CameraZ;
  } cases[] = {{"wall one 5 cm cell thick", 50, 4.19, 4.21, 5.0}, {"wall 5 cm thick at 1 cm cells", 10, 4.0, 4.05, 3.0}};
  for (const auto &c : cases) {
    const double lo[3] = {c.X0, 1.0, 0}, hi[3] = {c.X1, 9.0, 1.2};
    BoxShape wall({lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]});
    SceneRun s;
    s.view.Right = {1, 0, 0};
    s.view.Up = {0, 1, 0};
    s.view.Dir = {0, 0, -1};
    s.view.Scale = c.Scale;
    s.view.WinX0 = 1, s.view.WinX1 = 7, s.view.WinU0 = 0.5, s.view.WinU1 = 9.5;
    MakeOrtho(s.ortho, s.view);
    s.AddCamera({0.5, 5, c.CameraZ}, {6, 5, 0}, 0, false, 1600, 1200, 1333);
    s.AddCamera({7.5, 5.5, c.CameraZ}, {2, 5.5, 0}, 0, false, 1600, 1200, 1333);
    s.cc.Run();
    ASSERT_EQ(s.cc.ErrorCode(), 0) << c.What;
    SavePicture(s, std::string("ortho_thin_wall_") + std::to_string(c.Scale) + ".bmp");
    // The photographs that may see a floor cell: anywhere in their frames,
    // with the wall lower and shorter by three cells; and those that surely
    // see it: clear of their frames' edges, with the wall higher and longer
    // by three cells.
    const double m = 3.0 * c.Scale / 1000;
    auto seenWith = [&](double aGrow, int aBorder, int32_t col, int32_t r) {
      BoxShape changed({lo[0], lo[1] - aGrow, lo[2]}, {hi[0], hi[1] + aGrow, hi[2] + aGrow});
      uint32_t mask = 0;
      for (size_t k = 0; k < s.cams.size(); ++k)
        if (Sees(s.cams[k], s.Pt(col, r), aBorder))
          mask |= 1u << k;
      return mask;
    };
    int64_t behind = 0, wrong = 0, seen = 0, unpainted = 0, offColour = 0;
    for (int32_t r = 0; r < s.view.H; ++r)
      for (int32_t col = 0; col < s.view.W; ++col) {
        if (s.Obj(col, r) != Floor)
          continue;
        const uint32_t cell = s.Cell(col, r), mayBeSeen = seenWith(-m, -2, col, r),
                       surelySeen = seenWith(m, 10, col, r);
        const int photo = int(cell >> 24) - 1;
        behind += mayBeSeen != 0 && mayBeSeen != 3;
        wrong += cell != 0 && (photo < 0 || !(mayBeSeen & (1u << photo)));
        // Clear of the wall's outline for every photograph.
        if (surelySeen != 0 && surelySeen == mayBeSeen) {
          ++seen;
          unpainted += cell == 0;
          offColour += cell != 0 && MaxChannelDiff(cell, Texture(Floor, s.Pt(col, r))) > 40;
        }
      }
    std::printf("[ %s ] floor cells hidden from one photograph %lld: painted from it %lld; floor cells seen clear of "
                "the wall's outline %lld: unpainted %lld, off colour %lld\n",
                c.What, (long long)behind, (long long)wrong, (long long)seen, (long long)unpainted,
                (long long)offColour);
    EXPECT_GT(behind, 2000) << c.What;
    EXPECT_EQ(wrong, 0) << c.What;
    EXPECT_GT(seen, 2000) << c.What;
    EXPECT_EQ(unpainted, 0) << c.What;
    EXPECT_EQ(offColour, 0) << c.What;
  }
}

// A pillar in front of the back wall, photographed from the left and the
// right by photographs that agree in colour. Smoothing has nothing to even
// out, so it leaves the pillar as it is: the tie points on its outline,
// where one photograph sees the pillar and the other the wall behind it,
// stay out of the fit. (A real exposure difference is still evened out:
// ColourSmoothingRemovesABrightnessSeam.)
TEST(OrthoColorCreator, SmoothingLeavesAnObjectBeforeAWallAsThePhotographsAgree) {
  BoxShape pillar({3.85, 9.5, 0}, {4.15, 9.8, 3.0});
  auto run = [](bool aSmooth, bool aBlur, int32_t aBand) {
    SceneRun s;
    s.AddCamera({1.5, -1.07, 8.57}, {1.5, 6, 1.5});
    s.AddCamera({6.5, -1.07, 8.57}, {6.5, 6, 1.5});
    s.cc.SetColorCorrection(aSmooth);
    s.cc.SetBlurBounds(aBlur);
    s.cc.SetBoundSize(aBand);
    s.cc.SetGridStep(3);
    s.cc.Run();
    EXPECT_EQ(s.cc.ErrorCode(), 0);
    std::vector<uint32_t> pillarCells;
    for (int32_t r = 0; r < s.view.H; ++r)
      for (int32_t c = 0; c < s.view.W; ++c)
        pillarCells.push_back(s.Obj(c, r) == Box ? s.Cell(c, r) : 0);
    return pillarCells;
  };
  const std::vector<uint32_t> raw = run(false, false, 0);
  const struct {
    const char *What;
    bool Blur;
    int32_t Band;
  } cases[] = {{"without seam blending", false, 0}, {"at the default seam blending", true, 50}};
  for (const auto &c : cases) {
    const std::vector<uint32_t> smoothed = run(true, c.Blur, c.Band);
    ASSERT_EQ(smoothed.size(), raw.size());
    std::vector<int> shift;
    for (size_t k = 0; k < raw.size(); ++k)
      if (raw[k] != 0 && smoothed[k] != 0)
        shift.push_back(std::max({std::abs(int(raw[k] & 0xFF) - int(smoothed[k] & 0xFF)),
                                  std::abs(int((raw[k] >> 8) & 0xFF) - int((smoothed[k] >> 8) & 0xFF)),
                                  std::abs(int((raw[k] >> 16) & 0xFF) - int((smoothed[k] >> 16) & 0xFF))}));
    ASSERT_GT(shift.size(), 100u) << c.What;
    std::nth_element(shift.begin(), shift.begin() + std::ptrdiff_t(shift.size() / 2), shift.end());
    const int median = shift[shift.size() / 2];
    std::printf("[ pillar, %s ] %zu cells, median shift %d levels\n", c.What, shift.size(), median);
    EXPECT_LE(median, 2) << c.What;
  }
}

// Seam blending evens out how two photographs render one surface; it must
// not carry a box's colour onto the floor where one photograph's line of
// sight grazes the box's edge: with the box in the scene, blending leaves no
// more cells far from the true colour than the same run without it.
TEST(OrthoColorCreator, SeamBlendingCarriesNoEdgeColourOntoTheSurfaceBeside) {
  auto farOff = [](bool aBlur) {
    SceneRun s;
    s.AddCamera({1.5, -1.07, 8.57}, {1.5, 6, 1.5}, 0, false, 1600, 1200, 1333);
    s.AddCamera({6.5, -1.07, 8.57}, {6.5, 6, 1.5}, 0, false, 1600, 1200, 1333);
    s.cc.SetColorCorrection(true);
    s.cc.SetBlurBounds(aBlur);
    s.cc.SetBoundSize(aBlur ? 50 : 0);
    s.cc.Run();
    EXPECT_EQ(s.cc.ErrorCode(), 0);
    int64_t far = 0, seen = 0;
    for (int32_t r = 0; r < s.view.H; ++r)
      for (int32_t c = 0; c < s.view.W; ++c) {
        if (s.Obj(c, r) == None || s.SeenBy(c, r) == 0 || s.Cell(c, r) == 0)
          continue;
        ++seen;
        far += MaxChannelDiff(s.Cell(c, r), Texture(s.Obj(c, r), s.Pt(c, r))) > 30;
      }
    std::printf("[ seam blending %s ] %lld of %lld cells more than 30 levels off\n", aBlur ? "on" : "off",
                static_cast<long long>(far), static_cast<long long>(seen));
    EXPECT_GT(seen, 10000);
    return far;
  };
  const int64_t plain = farOff(false);
  EXPECT_LE(farOff(true), plain);

  // Where the photographs render one surface alike but for exposure, the
  // seam is still blended.
  auto cells = [](bool aBlur) {
    SceneRun s;
    s.AddCamera({1.0, -1.07, 8.57}, {1.0, 6, 1.5});
    s.AddCamera({4.0, -1.07, 8.57}, {4.0, 6, 1.5}, 24);
    s.cc.SetColorCorrection(true);
    s.cc.SetGridStep(3);
    s.cc.SetBlurBounds(aBlur);
    s.cc.SetBoundSize(aBlur ? 5 : 0);
    s.cc.Run();
    EXPECT_EQ(s.cc.ErrorCode(), 0);
    std::vector<uint32_t> v;
    for (int32_t r = 0; r < s.view.H; ++r)
      for (int32_t c = 0; c < s.view.W; ++c)
        v.push_back(s.Cell(c, r));
    return v;
  };
  const std::vector<uint32_t> hard = cells(false), blended = cells(true);
  ASSERT_EQ(hard.size(), blended.size());
  int64_t changed = 0;
  for (size_t k = 0; k < hard.size(); ++k)
    changed += hard[k] != blended[k];
  std::printf("[ exposure seam ] %lld cells blended\n", static_cast<long long>(changed));
  EXPECT_GT(changed, 200);
}

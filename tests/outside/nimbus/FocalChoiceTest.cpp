// Which focal length the sparse stage keeps, and what it says, driven with
// the numbers mapper runs give on walls, rings and facades; and the scene's
// shape and the runs' shared residuals that the choice is made on.
#include <gtest/gtest.h>

#include "FocalBundles.h"
#include "outside/nimbus/NimbusFocal.h"
#include "outside/nimbus/NimbusFocalChoice.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using nimbus::TFocalChoice;
using nimbus::TFocalTake;

// One camera's runs: the refined focal length and its deviation; held, how
// many residual variances the shared views' squares grew by.
struct TCase {
  const char *What;
  double Given;                      // px
  int Width, Height;                 // of the photographs
  int ExifWidth, ExifHeight;         // the EXIF's size, scaled from; 0: not scaled
  double Refined, Sigma;             // px
  bool Plane;
  double Statistic;                  // of the held run
  double RefinedFit, HeldFit;        // mean errors, px
  bool HeldFewer;                    // the held run placed fewer photographs
  bool Tried;
  TFocalChoice Choice;
  TFocalTake Take;
  std::vector<std::string> Says, DoesNotSay;
  double Rise;                       // of the same views' squares, in standard errors of their changes
};

// The squares of the views' changes, summed, that make a rise of aRise
// over aViews views that many standard errors.
double Differences(double aRise, int64_t aViews, double aStandardErrors) {
  const double n = double(aViews);
  if (aStandardErrors <= 0)
    return n * aRise * aRise; // a spread that leaves any rise to chance
  const double spread = std::pow(aRise / aStandardErrors, 2) / n;
  return (n - 1) * spread + aRise * aRise / n;
}

nimbus::TFocalScene Scene(const TCase &c) {
  nimbus::TFocalScene s;
  s.PlaneSquareOn = c.Plane;
  s.Variance = 0.0052; // (0.072 px)^2: rendered photographs' features
  s.RefinedPlaced = 12;
  s.HeldPlaced = c.HeldFewer ? 11 : 12;
  s.HeldMapped = true;
  s.FreedMade = true;
  nimbus::TFocalCamera cam;
  cam.Given = c.Given;
  cam.Width = c.Width;
  cam.Height = c.Height;
  cam.ExifWidth = c.ExifWidth;
  cam.ExifHeight = c.ExifHeight;
  cam.Refined = {true, 12, c.Refined, -0.01, c.Sigma, c.RefinedFit};
  cam.Held = {true, c.HeldFewer ? 11 : 12, c.Given, 0.0, c.Sigma, c.HeldFit};
  cam.Freed = cam.Refined;
  cam.SharedViews = 36000;
  cam.RefinedSquares = 36000 * s.Variance;
  cam.HeldSquares = cam.RefinedSquares + c.Statistic * s.Variance;
  cam.DifferenceSquares = Differences(cam.HeldSquares - cam.RefinedSquares, cam.SharedViews, c.Rise);
  s.Cameras.push_back(cam);
  return s;
}

// Cropped with the camera's EXIF kept, the catalogue scales the EXIF's
// focal length as for a resized copy (a crop to 0.6 reads 0.6 of the true
// one); the photographs reject it far beyond chance (a mean error 0.6 %
// higher over 36,000 views is some 450 variances) whether the refined one is
// fixed or loose. A nominal focal length 3 % off on a wall that fixes its
// own to 0.7 % is some 4.3 deviations away: about 18 variances, rejected,
// where a flat 15 % rule on the mean error kept it. Each on two walls: 900 x
// 600 photographs of a true 760 px, and 800 x 600 ones of a true 650 px.
// A test of the views' changes between two mapper runs held the wall's 2 %
// long (1.71 standard errors) and refined its 2 % short (12.3), as the runs
// happened to place their points; judged on the same views, both are
// rejected alike.
const std::string kFlat = "the scene is a flat wall seen square on, which cannot fix the focal length or the principal "
                          "point: ";
const std::vector<TCase> kWalls = {
    {"wall 900 x 600 cropped to 0.6", 456, 540, 360, 900, 600, 730, 23, true, 449, 0.0643, 0.0647, false, true,
     TFocalChoice::Rejected, TFocalTake::Refined,
     {"focal length refined where the photographs reject the camera data's, though they fix it only loosely",
      "730 px \u00b123 px (the camera data gives 456 px, scaled from the EXIF's 900 x 600 pixels to the photographs' "
      "540 x 360 (right for a resized copy, not for a crop), to which they fit 0.62 % worse",
      kFlat + "the refined one was used, as the photographs reject the camera data's beyond chance, and the poses and "
              "depths are only as good as that focal length"},
     {"as the photographs fix it"}, 50.4},
    {"wall 900 x 600 cropped to 0.7", 532, 630, 420, 900, 600, 743, 32, true, 320, 0.0643, 0.0646, false, true,
     TFocalChoice::Rejected, TFocalTake::Refined,
     {"scaled from the EXIF's 900 x 600 pixels to the photographs' 630 x 420", kFlat}, {"as the photographs fix it"}, 53.6},
    {"wall 900 x 600 cropped to 0.9, the refined one fixed", 684, 810, 540, 900, 600, 752, 4.5, true, 228, 0.0643,
     0.0645, false, true, TFocalChoice::Rejected, TFocalTake::Refined,
     {"focal length refined where the photographs reject the camera data's: 752 px \u00b14.5 px", kFlat},
     {"as the photographs fix it", "loosely"}, 34.9},
    {"wall 800 x 600 cropped to 0.6", 390, 480, 360, 800, 600, 628, 19, true, 510, 0.0691, 0.0696, false, true,
     TFocalChoice::Rejected, TFocalTake::Refined,
     {"scaled from the EXIF's 800 x 600 pixels to the photographs' 480 x 360", kFlat}, {"as the photographs fix it"}, 48.0},
    {"wall 800 x 600 cropped to 0.9, the refined one fixed", 585, 720, 540, 800, 600, 646, 4.6, true, 190, 0.0691,
     0.0693, false, true, TFocalChoice::Rejected, TFocalTake::Refined, {kFlat}, {"as the photographs fix it"}, 30.0},
    {"wall 800 x 600 fixing 650 px to 0.7 %, EXIF 3 % long", 670, 800, 600, 0, 0, 650, 4.6, true, 18.5, 0.0691,
     0.0692, false, true, TFocalChoice::Rejected, TFocalTake::Refined,
     {"focal length refined where the photographs reject the camera data's: 650 px \u00b14.6 px (the camera data "
      "gives 670 px, to which they fit 0.026 % worse (rms error 0.0721 px against 0.0721 px over the same 36000 "
      "views), a rise of 18.5 residual variances, 14.6 standard errors of the views' changes; the held run, freed, "
      "found 650 px \u00b14.6 px: the two refinements agree)",
      kFlat},
     {"as the photographs fix it", "scaled"}, 14.6},
    {"wall 800 x 600 fixing 650 px to 0.7 %, EXIF 3 % short", 630, 800, 600, 0, 0, 650, 4.6, true, 17.2, 0.0691,
     0.0692, false, true, TFocalChoice::Rejected, TFocalTake::Refined, {kFlat}, {"as the photographs fix it"}, 14.1},
    {"wall 900 x 600 fixing 760 px to 0.7 %, EXIF 3 % long", 783, 900, 600, 0, 0, 760, 5.3, true, 19.4, 0.0643,
     0.0644, false, true, TFocalChoice::Rejected, TFocalTake::Refined, {kFlat}, {"as the photographs fix it"}, 12.0},
    {"wall 900 x 600 fixing 760 px to 0.7 %, EXIF 3 % short", 737, 900, 600, 0, 0, 760, 5.3, true, 18.0, 0.0643,
     0.0644, false, true, TFocalChoice::Rejected, TFocalTake::Refined, {kFlat}, {"as the photographs fix it"}, 11.5},
    // A 1200 x 800 wall fixing 1050 px to 0.46 %, its EXIF 2 % long or short:
    // the same views rise by 505 and 646 variances, run after run.
    {"wall 1200 x 800 fixing 1050 px to 0.46 %, EXIF 2 % long", 1071, 1200, 800, 0, 0, 1051, 4.8, true, 505, 0.228,
     0.229, false, true, TFocalChoice::Rejected, TFocalTake::Refined,
     {"refined where the photographs reject the camera data's: 1051 px \u00b14.8 px (the camera data gives 1071 px",
      kFlat + "the refined one was used"},
     {"as the photographs fix it"}, 11.2},
    {"wall 1200 x 800 fixing 1050 px to 0.46 %, EXIF 2 % short", 1029, 1200, 800, 0, 0, 1051, 4.8, true, 646, 0.228,
     0.23, false, true, TFocalChoice::Rejected, TFocalTake::Refined, {kFlat + "the refined one was used"},
     {"as the photographs fix it"}, 12.7},
};

// What holds now. A wall walked past at a few metres lets refining wander
// (15 % long, loosely fixed): a camera data's focal length 2 % or 5 % off
// is not rejected and is held. Cropped off the centre, the principal point
// held at the middle pulls a refined focal length some deviations away
// on a wall, and the exact camera data is tried: held where the test does
// not reject it, refined where it does and both refinements agree, said
// either way in the wall's words. Away from a wall, a converging ring fixes its focal length: one 4
// % off, hundreds of deviations away, is not tried; one a few deviations
// away (a principal point off the middle) is tried and held.
const std::vector<TCase> kNeighbours = {
    {"flat wall from 6 m, EXIF 2 % long", 689, 800, 600, 0, 0, 776, 61, true, 13.1, 0.071, 0.0711, false, true,
     TFocalChoice::HeldLoose, TFocalTake::Held,
     {"focal length held as the camera data gives it: 689 px (refining found 776 px \u00b161 px); the photographs fix "
      "it only loosely",
      kFlat + "the camera data's was used, as the photographs do not reject it"},
     {"as the photographs fix it"}, 1.8},
    {"flat wall from 6 m, EXIF 5 % long", 709, 800, 600, 0, 0, 776, 61, true, 3.5, 0.071, 0.0711, false, true,
     TFocalChoice::HeldLoose, TFocalTake::Held, {"held as the camera data gives it: 709 px", kFlat}, {}, 0.3},
    {"wall cropped off the centre, exact EXIF not rejected", 650, 784, 590, 0, 0, 834, 5.6, true, 6.0, 0.0691,
     0.0692, false, true, TFocalChoice::HeldNoBetter, TFocalTake::Held,
     {"held as the camera data gives it where the refined one fits the photographs no better: 650 px (refining found "
      "834 px \u00b15.6 px)",
      kFlat + "the camera data's was used"},
     {"as the photographs fix it"}, 1.1},
    {"wall cropped off the centre, exact EXIF rejected", 700, 772, 579, 0, 0, 710, 2.7, true, 89.6, 0.0691, 0.0699,
     false, true, TFocalChoice::Rejected, TFocalTake::Refined,
     {"refined where the photographs reject the camera data's: 710 px", kFlat + "the refined one was used"},
     {"as the photographs fix it"}, 5.3},
    {"converging ring, EXIF 4 % long", 624, 800, 600, 0, 0, 600.2, 0.24, false, 0, 0.08, 0.08, false, false,
     TFocalChoice::Refined, TFocalTake::Refined,
     {"focal length refined, as the photographs fix it: 600 px \u00b10.24 px (the camera data gives 624 px)"},
     {"flat wall"}, 0.0},
    {"converging ring, a principal point off the middle pulling 3 deviations", 600, 800, 600, 0, 0, 601.5, 0.5, false,
     7.0, 0.08, 0.0801, false, true, TFocalChoice::HeldNoBetter, TFocalTake::Held,
     {"held as the camera data gives it where the refined one fits the photographs no better: 600 px"}, {"flat wall"}, 2.0},
    {"converging ring, 3 deviations off and rejected", 600, 800, 600, 0, 0, 601.5, 0.5, false, 12.0, 0.08, 0.0802,
     false, true, TFocalChoice::Rejected, TFocalTake::Refined,
     {"refined where the photographs reject the camera data's: 602 px \u00b10.5 px"}, {"flat wall", "loosely"}, 4.0},
    {"resized copies with their original's EXIF", 468, 480, 360, 1920, 1440, 450.1, 0.3, false, 0, 0.08, 0.08, false,
     false, TFocalChoice::Refined, TFocalTake::Refined,
     {"focal length refined, as the photographs fix it: 450 px \u00b10.3 px (the camera data gives 468 px, scaled "
      "from the EXIF's 1920 x 1440 pixels to the photographs' 480 x 360"},
     {}, 0.0},
    {"the held run placed fewer photographs", 700, 800, 600, 0, 0, 760, 40, true, 0.5, 0.07, 0.07, true, true,
     TFocalChoice::Fewer, TFocalTake::Refined,
     {"refined where with the camera data's held fewer photographs were placed, though the photographs fix it only "
      "loosely",
      kFlat + "the refined one was used, as with the camera data's fewer photographs were placed"},
     {}, 0.2},
};

// The decision's words, printed for the record: each of aSays there, none of aDoesNotSay.
void ExpectText(const char *aWhat, const std::string &aText, const std::vector<std::string> &aSays,
                const std::vector<std::string> &aDoesNotSay) {
  std::printf("%s: %s\n", aWhat, aText.c_str());
  for (const auto &say : aSays)
    EXPECT_NE(aText.find(say), std::string::npos) << "missing: " << say << "\nin: " << aText;
  for (const auto &not_ : aDoesNotSay)
    EXPECT_EQ(aText.find(not_), std::string::npos) << "unwanted: " << not_ << "\nin: " << aText;
}

void Check(const TCase &c) {
  SCOPED_TRACE(c.What);
  const nimbus::TFocalScene s = Scene(c);
  const auto tried = nimbus::FocalTrials(s);
  ASSERT_EQ(tried.size(), 1u);
  EXPECT_EQ(bool(tried[0]), c.Tried);
  const auto d = nimbus::ChooseFocal(s, tried);
  EXPECT_EQ(int(d.Choice[0]), int(c.Choice));
  EXPECT_EQ(int(d.Take), int(c.Take));
  ExpectText(c.What, nimbus::FocalText(s, d), c.Says, c.DoesNotSay);
}

// A body's camera data held alone in our own adjustment is weighed on the
// same views as the model with every focal length free: it fits unless
// both measures find the rise beyond chance (several bodies held together
// by the chi-square of as many degrees of freedom), or the views' rms error
// rises beyond 2 % (a model gone astray moves a few views far, and their
// scatter hides it from the second measure), or a view was lost.
TEST(FocalChoice, ABodyHeldAloneFitsUnlessTheSameViewsRejectIt) {
  struct TCase {
    const char *Name;
    double Rise, Differences; // of the squares over 10000 views of 1000 px^2
    int64_t Shared;
    int Held;
    bool Fits;
  };
  const TCase cases[] = {
      {"within chance", 1, 1, 10000, 1, true},
      {"beyond chance by both measures", 30, 1, 10000, 1, false},
      {"a wall's structure: many variances, few standard errors", 30, 1000, 10000, 1, true},
      {"gone astray: a few views far off", 100, 100000, 10000, 1, false},
      {"a view lost", 0, 0, 9990, 1, false},
      {"two held: between the levels of one and two degrees", 1.2, 0.01, 10000, 2, true},
      {"one held: the same", 1.2, 0.01, 10000, 1, false},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    nimbus::TBodiesScene scene;
    scene.FreeMade = true;
    scene.Variance = 0.1;
    nimbus::TBodyTrial t;
    t.Tried = t.Made = true;
    t.FreeSquares = 1000;
    t.HeldSquares = 1000 + c.Rise;
    t.DifferenceSquares = c.Differences;
    t.SharedViews = c.Shared;
    t.Views = 10000;
    EXPECT_EQ(nimbus::TrialFits(scene, t, c.Held), c.Fits)
        << nimbus::TrialStatistic(scene, t) << " variances, " << nimbus::TrialPaired(t) << " standard errors";
    scene.Bodies = {t};
    EXPECT_EQ(nimbus::BodyFits(scene, 0), c.Held == 1 && c.Fits);
    t.Made = false;
    EXPECT_FALSE(nimbus::TrialFits(scene, t, c.Held));
  }
}

TEST(FocalChoice, WallsRejectACameraDataTheirPhotographsRejectBeyondChance) {
  for (const auto &c : kWalls)
    Check(c);
}

TEST(FocalChoice, WhatHoldsNowHolds) {
  for (const auto &c : kNeighbours)
    Check(c);
}

// The test counts the observations: the same rise of each view's square,
// with the same scatter, that a few hundred views leave to chance, tens of
// thousands reject. The rise must pass both measures, each over the same
// views fitted with the focal length held and free: in residual variances
// (a white-noise chi-square, which features far below a pixel exceed with
// any change: 13 on a wall that cannot tell) and in standard errors of the
// views' own changes. Where nothing can be compared, the refined focal
// length the run found stays.
TEST(FocalChoice, TheTestCountsTheViews) {
  for (const int views : {300, 36000}) {
    SCOPED_TRACE(views);
    nimbus::TFocalScene s = Scene(kWalls[5]); // 3 % long on a wall fixing 0.7 %
    auto &c = s.Cameras[0];
    // Each view's square 2 % higher on average, its change scattered by a
    // variance's worth.
    c.SharedViews = views;
    c.RefinedSquares = views * s.Variance;
    c.HeldSquares = 1.02 * c.RefinedSquares;
    c.DifferenceSquares = views * s.Variance * s.Variance * (1 + 0.02 * 0.02);
    std::printf("%d views: %.1f variances, %.2f standard errors\n", views, nimbus::RejectStatistic(s, 0),
                nimbus::PairedStatistic(s, 0));
    const auto d = nimbus::ChooseFocal(s, nimbus::FocalTrials(s));
    EXPECT_EQ(int(d.Choice[0]), int(views < 1000 ? TFocalChoice::HeldNoBetter : TFocalChoice::Rejected));
  }
  // Two runs alike but for a rise of two variances: no scatter, no rejection.
  nimbus::TFocalScene s = Scene(kWalls[5]);
  s.Cameras[0].HeldSquares = s.Cameras[0].RefinedSquares + 2 * s.Variance;
  s.Cameras[0].DifferenceSquares = 0;
  EXPECT_TRUE(std::isinf(nimbus::PairedStatistic(s, 0)));
  EXPECT_EQ(int(nimbus::ChooseFocal(s, nimbus::FocalTrials(s)).Choice[0]), int(TFocalChoice::HeldNoBetter));
  // Held fitting better than refined: never rejected.
  s.Cameras[0].HeldSquares = s.Cameras[0].RefinedSquares - 5 * s.Variance;
  s.Cameras[0].DifferenceSquares = 100 * s.Variance * s.Variance;
  EXPECT_LT(nimbus::PairedStatistic(s, 0), 0);
  EXPECT_EQ(int(nimbus::ChooseFocal(s, nimbus::FocalTrials(s)).Choice[0]), int(TFocalChoice::HeldNoBetter));
  s = Scene(kWalls[5]);
  s.Cameras[0].SharedViews = 0;
  EXPECT_EQ(int(nimbus::ChooseFocal(s, nimbus::FocalTrials(s)).Choice[0]), int(TFocalChoice::Rejected));
  s = Scene(kWalls[5]);
  s.Variance = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(int(nimbus::ChooseFocal(s, nimbus::FocalTrials(s)).Choice[0]), int(TFocalChoice::Rejected));
}

// A refined model is never taken over a held one that placed every
// photograph where it placed fewer, or where the photographs do not fix its
// focal length at all. A lens 10 px off the middle of 11 photographs of a
// wall, the camera data exact (520 px): refined, the focal length slides to
// 26 px \u00b11202 px and 10 are placed; that degenerate model fits the views
// 2.7 % better, far beyond chance, and is still not taken. Where the refined
// focal length is fixed but its run lost a photograph the held run placed,
// the held run's model is taken with its focal length refined, and where
// that is not fixed at all either, held. Beside them, a refined run that
// placed all keeps the test's verdict.
TEST(FocalChoice, ARefinedModelPlacingFewerOrNotFixedAtAllIsNotTakenOverAHeldOne) {
  const struct {
    const char *What;
    double Given, Refined, Sigma, Freed, FreedSigma, Statistic;
    int RefinedPlaced;
    TFocalChoice Choice;
    TFocalTake Take;
    std::string Says;
  } cases[] = {
      {"lens off the middle, the refined focal length degenerate", 520, 26, 1202, 515, 9, 2130, 10,
       TFocalChoice::HeldUnfixed, TFocalTake::Held,
       "focal length held as the camera data gives it: 520 px (refining found 26 px \u00b11202 px); the photographs "
       "fix it only loosely (beyond \u00b11 %), the refined one not at all"},
      {"the refined run lost a photograph, the camera data 2 % long", 1071, 1050, 5, 1049, 5, 18, 11,
       TFocalChoice::Rejected, TFocalTake::Freed,
       "focal length refined where the photographs reject the camera data's: 1049 px \u00b15 px (the camera data "
       "gives 1071 px, to which they fit 0.025 % worse (rms error 0.0721 px against 0.0721 px over the same 36000 "
       "views), a rise of 18 residual variances, 14.6 standard errors of the views' changes; the refined run found "
       "1050 px \u00b15 px: the two refinements confirm each other); refined, fewer "
       "photographs were placed (11 against 12), so those "
       "placed with the camera data's were kept and their focal length refined"},
      {"the refined run lost a photograph, freed the focal length not fixed at all", 1071, 1050, 5, 300, 400, 18, 11,
       TFocalChoice::HeldUnfixed, TFocalTake::Held,
       "held as the camera data gives it: 1071 px (refining found 300 px \u00b1400 px)"},
      {"the refined run placed all, the camera data 2 % long", 1071, 1050, 5, 1049, 5, 18, 12, TFocalChoice::Rejected,
       TFocalTake::Refined, "focal length refined where the photographs reject the camera data's: 1050 px"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.What);
    TCase c = kWalls[5];
    c.Given = k.Given;
    c.Refined = k.Refined;
    c.Sigma = k.Sigma;
    c.Statistic = k.Statistic;
    c.Plane = false;
    nimbus::TFocalScene s = Scene(c);
    s.RefinedPlaced = size_t(k.RefinedPlaced);
    s.Cameras[0].Refined.Photographs = k.RefinedPlaced;
    s.Cameras[0].Freed.Focal = k.Freed;
    s.Cameras[0].Freed.Sigma = k.FreedSigma;
    const auto tried = nimbus::FocalTrials(s);
    ASSERT_TRUE(tried[0]);
    const auto d = nimbus::ChooseFocal(s, tried);
    EXPECT_EQ(int(d.Choice[0]), int(k.Choice));
    EXPECT_EQ(int(d.Take), int(k.Take));
    const std::string text = nimbus::FocalText(s, d);
    std::printf("%s: %s\n", k.What, text.c_str());
    EXPECT_NE(text.find(k.Says), std::string::npos) << text;
  }
}

// The camera data rejected, the refined focal length is taken only where
// the held run, its focal length freed, found it too. A wall 12 x 4.6 m
// from 3.2 m whose lens centre lies 10 px right and 12 px up of the middle
// (720 x 540, exact 600 px): the test rejects 600 against the held run
// freed (812), and the refined run's 1475 px \u00b137 is a third model it never
// weighed: held. So are a second camera of a wall (exact 1010; refined 869,
// freed 738) and a 0.8 crop cut off the centre (624 px scaled from the EXIF;
// refined 195 \u00b151, freed 437). Beside them, where both find the same one
// (a 2 % long EXIF on a wall that fixes its own, a crop about the centre),
// the refined one stays; on a wall whose deviation is loose, two that
// are 3 % apart do not agree, though within their deviations, as they do
// away from a wall.
struct TApartCase {
  const char *Name;
  double Given;
  int Width, Height, ExifWidth, ExifHeight;
  double Refined, Sigma, Freed, FreedSigma;
  bool Plane;
  TFocalChoice Choice;
  TFocalTake Take;
  std::vector<std::string> Says;
};

class FocalChoiceApart : public ::testing::TestWithParam<TApartCase> {};

TEST_P(FocalChoiceApart, ARefinedFocalIsTakenOnlyWhereBothRefinementsFindIt) {
  const TApartCase &k = GetParam();
  // Rejected by both measures: some hundreds of variances, tens of standard errors.
  const TCase c{k.Name, k.Given, k.Width, k.Height, k.ExifWidth, k.ExifHeight, k.Refined, k.Sigma, k.Plane, 400,
                0.07, 0.0705, false, true, TFocalChoice::Rejected, TFocalTake::Refined, {}, {}, 40};
  nimbus::TFocalScene s = Scene(c);
  s.Cameras[0].Freed.Focal = k.Freed;
  s.Cameras[0].Freed.Sigma = k.FreedSigma;
  const auto tried = nimbus::FocalTrials(s);
  ASSERT_TRUE(tried[0]);
  const auto d = nimbus::ChooseFocal(s, tried);
  EXPECT_EQ(int(d.Choice[0]), int(k.Choice));
  EXPECT_EQ(int(d.Take), int(k.Take));
  EXPECT_EQ(bool(d.KeepGiven[0]), k.Choice == TFocalChoice::HeldApart);
  const std::string text = nimbus::FocalText(s, d);
  ExpectText(k.Name, text, k.Says, {});
  if (k.Plane) {
    EXPECT_EQ(text.find("the refined one was used") == std::string::npos, k.Choice == TFocalChoice::HeldApart) << text;
  }
}

const std::string kApart = "; the photographs reject it, but its two refinements disagree, so neither is taken, and "
                           "the poses are only as good as the camera data's focal length";

INSTANTIATE_TEST_SUITE_P(
    FocalChoice, FocalChoiceApart,
    ::testing::Values(
        TApartCase{"WallLensOffCentre", 600, 720, 540, 0, 0, 1475, 37, 812, 9, true, TFocalChoice::HeldApart,
                   TFocalTake::Held,
                   {"focal length held as the camera data gives it: 600 px (the refined run found 1475 px \u00b137 px, "
                    "the held run freed 812 px \u00b19 px: 663 px apart, more than 1 % of the refined one)" + kApart,
                    kFlat + "the camera data's was used, as the two refinements of it disagree"}},
        TApartCase{"WallSecondCamera", 1010, 720, 540, 0, 0, 869, 20, 738, 15, true, TFocalChoice::HeldApart,
                   TFocalTake::Held, {"held as the camera data gives it: 1010 px (the refined run found 869 px"}},
        TApartCase{"WallCropOffCentreExifKept", 624, 720, 480, 900, 600, 195, 51, 437, 30, true,
                   TFocalChoice::HeldApart, TFocalTake::Held,
                   {"held as the camera data gives it: 624 px, scaled from the EXIF's 900 x 600 pixels to the "
                    "photographs' 720 x 480 (right for a resized copy, not for a crop) (the refined run found 195 px "
                    "\u00b151 px, the held run freed 437 px \u00b130 px: 242 px apart, more than 1 % of the refined "
                    "one)" + kApart}},
        TApartCase{"WallFixingItsOwnExif2PercentLong", 1071, 1200, 800, 0, 0, 1051, 4.8, 1049, 4.8, true,
                   TFocalChoice::Rejected, TFocalTake::Refined,
                   {"refined where the photographs reject the camera data's: 1051 px \u00b14.8 px",
                    kFlat + "the refined one was used"}},
        TApartCase{"WallCropAboutTheCentre", 456, 540, 360, 900, 600, 730, 23, 728, 23, true, TFocalChoice::Rejected,
                   TFocalTake::Refined, {"refined where the photographs reject the camera data's, though they fix it "
                                         "only loosely (beyond \u00b11 %): 730 px \u00b123 px"}},
        TApartCase{"WallLoose3PercentApart", 456, 540, 360, 900, 600, 730, 23, 752, 23, true, TFocalChoice::HeldApart,
                   TFocalTake::Held,
                   {"(the refined run found 730 px \u00b123 px, the held run freed 752 px \u00b123 px: 22 px apart, "
                    "more than 1 % of the refined one)"}},
        TApartCase{"NoWallLoose3PercentApart", 456, 540, 360, 900, 600, 730, 23, 752, 23, false,
                   TFocalChoice::Rejected, TFocalTake::Refined, {"refined where the photographs reject"}},
        TApartCase{"NoWallFixedApart", 603, 800, 600, 0, 0, 601.5, 0.5, 605, 0.5, false, TFocalChoice::HeldApart,
                   TFocalTake::Held, {"held as the camera data gives it: 603 px (the refined run found 602 px"}}),
    [](const ::testing::TestParamInfo<TApartCase> &aInfo) { return std::string(aInfo.param.Name); });

// A 300-photograph wall walk whose points are too many for the judgement:
// 960 of 40,000 points (whole tracks) judged call the focal length loose
// (1.43 %), where 20,000 points judged whole fix it to 0.30 %. Scaled to
// all the observations, the thinned deviation fixes it no looser than half
// the data does; the camera data within it is not tried, and outside it it
// is tried and judged by the test, not held for being loose.
TEST(FocalChoice, AThinnedJudgementIsScaledToTheWholeData) {
  const double focal = 700;
  const double half = nimbus::WholeDataSigma(0.0030 * focal, 20000 * 5, 20000 * 5);
  const double thinned = nimbus::WholeDataSigma(0.0143 * focal, 960 * 9, 40000 * 5);
  std::printf("wall walk of 300: half the points judged whole \u00b1%.2f px; 960 of 40,000 judged, scaled \u00b1%.2f "
              "px (unscaled \u00b1%.2f px)\n",
              half, thinned, 0.0143 * focal);
  EXPECT_DOUBLE_EQ(half, 0.0030 * focal);
  EXPECT_LE(thinned, half);
  EXPECT_GT(thinned, 0.5 * half);
  EXPECT_TRUE(std::isnan(nimbus::WholeDataSigma(std::numeric_limits<double>::quiet_NaN(), 10, 100)));
  EXPECT_TRUE(std::isinf(nimbus::WholeDataSigma(std::numeric_limits<double>::infinity(), 10, 100)));
  for (const bool plane : {true, false}) {
    SCOPED_TRACE(plane);
    TCase c = kWalls[5];
    c.Given = focal;
    c.Refined = focal + 0.5 * thinned;
    c.Sigma = thinned;
    c.Plane = plane;
    nimbus::TFocalScene s = Scene(c);
    EXPECT_TRUE(s.Cameras[0].Refined.Fixed());
    EXPECT_FALSE(nimbus::FocalTrials(s)[0]);
    const auto d = nimbus::ChooseFocal(s, nimbus::FocalTrials(s));
    EXPECT_EQ(int(d.Choice[0]), int(TFocalChoice::Refined));
    const std::string text = nimbus::FocalText(s, d);
    EXPECT_EQ(text.find("loosely"), std::string::npos) << text;
    EXPECT_EQ(text.find("as the photographs fix it") == std::string::npos, plane) << text;
    // 3 % off: tried, and rejected by the test rather than held as loose.
    s.Cameras[0].Given = 1.03 * focal;
    ASSERT_TRUE(nimbus::FocalTrials(s)[0] || !plane);
  }
}

// On a bundle whose points are too many to judge whole (a ring of 400
// around 1,200 points, some kept with their whole tracks), the deviation
// scaled to all the observations is close to what 1,200 points give when
// 120 of them, judged whole, give a tenth of the information: no looser.
TEST(FocalChoice, AThinnedRingIsScaledToItsWholeData) {
  const auto few = nimbus::FocalDeviations(focalbundles::Ring(400, 120), std::vector<int>(400, 0), 1);
  const auto many = nimbus::FocalDeviations(focalbundles::Ring(400, 1200), std::vector<int>(400, 0), 1);
  ASSERT_LT(many.Observations, many.UsableObservations);
  EXPECT_EQ(few.Observations, few.UsableObservations);
  const double scaled = nimbus::WholeDataSigma(many.Sigma[0], many.Observations, many.UsableObservations);
  const double expected = few.Sigma[0] * std::sqrt(double(few.UsableObservations) / double(many.UsableObservations));
  std::printf("ring of 400: 120 points whole ±%.3f px; 1200 points, %lld of %lld views judged ±%.3f px, "
              "scaled ±%.3f px, expected about ±%.3f px\n",
              few.Sigma[0], (long long)many.Observations, (long long)many.UsableObservations, many.Sigma[0], scaled,
              expected);
  EXPECT_LT(scaled, many.Sigma[0]);
  EXPECT_LT(scaled, 1.25 * expected);
  EXPECT_GT(scaled, 0.6 * expected);
}

// Two cameras: a converging one that fixes its focal length, and three
// square-on photographs of a wall that do not; the camera data of the first
// is far off and not tried, the second's held. The held run with both kept
// is taken; where it lost photographs the refined one is taken, and where
// some are kept and some rejected a mixed run is asked for, and if it
// places fewer, every camera is refined and said so.
TEST(FocalChoice, TwoCamerasEachKeepTheirOwn) {
  nimbus::TFocalScene s;
  s.Variance = 0.006;
  s.RefinedPlaced = s.HeldPlaced = 15;
  s.HeldMapped = true;
  s.FreedMade = true;
  nimbus::TFocalCamera ring, wall;
  ring.Given = 618;
  ring.Width = wall.Width = 800;
  ring.Height = wall.Height = 600;
  ring.Refined = {true, 12, 600.1, 0, 0.3, 0.08};
  ring.Held = {true, 12, 600.1, 0, 0.3, 0.08};
  wall.Given = 773;
  wall.Refined = {true, 3, 820, 0, 90, 0.07};
  wall.Held = {true, 3, 773, 0, 90, 0.07};
  wall.Freed = wall.Refined;
  wall.SharedViews = 900;
  wall.RefinedSquares = 900 * s.Variance;
  wall.HeldSquares = wall.RefinedSquares + 19.4 * s.Variance; // beyond white noise, not beyond the views' scatter
  wall.DifferenceSquares = Differences(19.4 * s.Variance, 900, 2.2);
  s.Cameras = {ring, wall};
  const auto tried = nimbus::FocalTrials(s);
  EXPECT_EQ(tried, (std::vector<char>{0, 1}));
  auto d = nimbus::ChooseFocal(s, tried);
  EXPECT_EQ(int(d.Take), int(TFocalTake::Held));
  const std::string text = nimbus::FocalText(s, d);
  std::printf("two cameras: %s\n", text.c_str());
  EXPECT_NE(text.find("focal length refined where the photographs fix it: 600 px \u00b10.3 px (the camera data gives "
                      "618 px); held as the camera data gives it where they fix it only loosely (beyond \u00b11 %): "
                      "773 px (refining found 820 px \u00b190 px)"),
            std::string::npos)
      << text;
  s.HeldPlaced = 14; // the ring lost one with the wall's held
  d = nimbus::ChooseFocal(s, tried);
  EXPECT_EQ(int(d.Take), int(TFocalTake::Refined));
  EXPECT_EQ(int(d.Choice[1]), int(TFocalChoice::Fewer));

  // A third camera whose camera data the photographs reject: mixed.
  s.HeldPlaced = 15;
  nimbus::TFocalCamera third = wall;
  third.HeldSquares = third.RefinedSquares + 50 * s.Variance;
  third.DifferenceSquares = Differences(50 * s.Variance, 900, 6.0);
  s.Cameras.push_back(third);
  d = nimbus::ChooseFocal(s, nimbus::FocalTrials(s));
  EXPECT_EQ(int(d.Take), int(TFocalTake::Mixed));
  EXPECT_EQ(d.KeepGiven, (std::vector<char>{0, 1, 0}));
  nimbus::MixedFailed(s, d);
  EXPECT_EQ(int(d.Take), int(TFocalTake::Refined));
  EXPECT_EQ(int(d.Choice[1]), int(TFocalChoice::Fewer));
  EXPECT_EQ(int(d.Choice[2]), int(TFocalChoice::Rejected));

  // The held run placed nothing: refined, and said so.
  s.HeldMapped = false;
  d = nimbus::ChooseFocal(s, nimbus::FocalTrials(s));
  EXPECT_TRUE(d.HeldPlacedNone);
  EXPECT_EQ(int(d.Take), int(TFocalTake::Refined));
  EXPECT_NE(nimbus::FocalText(s, d).find("held as the camera data gives it, it let no photograph be placed"),
            std::string::npos);
}

// A mapper run that settled on wrong focal lengths fixes them tightly in
// its own bundle: one wall of three bodies (camera data 900, 614 and 1150
// px; the second's EXIF 4 % short of its 640) refined to 614 ±0.55, 197
// ±1.2 and 3038 ±17 px, hundreds of deviations away, the wall bent out of
// its plane. Beyond 10 % of the camera data's a refined focal length is
// tried however tightly it is fixed, and taken only where the test rejects
// the camera data's on the held run's views and both refinements agree:
// the two exact ones are not rejected, and the third's rejection finds 640
// px freed, not 197, so all are held. Its held run placing fewer of its
// photographs does not reject the camera data's either: the test decides,
// and the run that placed fewer is taken where it keeps the camera data's.
// Within 10 % (a ring whose EXIF is 4 % or 9 % long) the deviation still
// decides, and so does placing fewer.
// One camera of five photographs, the runs' numbers.
struct TFarCam {
  double Given, Refined, Sigma, Freed, FreedSigma;
  double Statistic, Rise; // of the held run's views; a rise in variances and standard errors
  int HeldPhotographs;    // of the refined run's 5
};

nimbus::TFocalScene FarScene(const std::vector<TFarCam> &aCams, bool aPlane = false) {
  nimbus::TFocalScene s;
  s.PlaneSquareOn = aPlane;
  s.Variance = 0.006;
  s.HeldMapped = s.FreedMade = true;
  for (const TFarCam &c : aCams) {
    nimbus::TFocalCamera cam;
    cam.Given = c.Given;
    cam.Width = 720;
    cam.Height = 540;
    cam.Refined = {true, 5, c.Refined, 0, c.Sigma, 0.08};
    cam.Held = {true, c.HeldPhotographs, c.Given, 0, c.Sigma, 0.08};
    cam.Freed = {true, c.HeldPhotographs, c.Freed, 0, c.FreedSigma, 0.08};
    cam.SharedViews = 3000;
    cam.RefinedSquares = 3000 * s.Variance;
    cam.HeldSquares = cam.RefinedSquares + c.Statistic * s.Variance;
    cam.DifferenceSquares = Differences(c.Statistic * s.Variance, 3000, c.Rise);
    s.Cameras.push_back(cam);
    s.RefinedPlaced += 5;
    s.HeldPlaced += size_t(c.HeldPhotographs);
  }
  return s;
}

TEST(FocalChoice, AFocalFarFromTheCameraDataIsTakenOnlyWhereTheTestRejectsTheCameraData) {
  using TCam = TFarCam;
  const struct {
    const char *What;
    std::vector<TCam> Cams;
    std::vector<char> Tried;
    std::vector<TFocalChoice> Choice;
    TFocalTake Take;
    bool FewerForFar;
    std::vector<std::string> Says, DoesNotSay;
  } cases[] = {
      {"three bodies, a run gone astray",
       {{900, 614, 0.55, 899.6, 1.9, 3.1, 0.6, 5}, {614.4, 197, 1.2, 639.8, 1.4, 420, 38, 5},
        {1150, 3038, 17, 1150.7, 4.2, 1.7, 0.4, 5}},
       {1, 1, 1},
       {TFocalChoice::HeldNoBetter, TFocalChoice::HeldApart, TFocalChoice::HeldNoBetter},
       TFocalTake::Held,
       false,
       {"held as the camera data gives it where the refined one fits the photographs no better: 900 px (refining "
        "found 614 px \u00b10.55 px), 1150 px (refining found 3038 px \u00b117 px)",
        "held as the camera data gives it where the photographs reject it but its two refinements disagree: 614 px "
        "(the refined run found 197 px \u00b11.2 px, the held run freed 640 px \u00b11.4 px: 443 px apart, more than "
        "3.29 times their joint deviation (\u00b11.8 px) and more than 10 % of their distance from the camera data's "
        "(25 px))"},
       {"as the photographs fix it", "focal length refined"}},
      {"a ring 11 % long, rejected, both refinements agreeing", {{667, 600, 0.24, 600.1, 0.25, 400, 40, 5}}, {1},
       {TFocalChoice::Rejected}, TFocalTake::Refined, false,
       {"refined where the photographs reject the camera data's: 600 px \u00b10.24 px (the camera data gives 667 px"},
       {"as the photographs fix it"}},
      {"a ring 9 % long", {{654, 600, 0.24, 600.1, 0.25, 400, 40, 5}}, {0}, {TFocalChoice::Refined},
       TFocalTake::Refined, false, {"refined, as the photographs fix it: 600 px \u00b10.24 px"}, {}},
      {"a ring refined 32 % short, its held run placing 4 of 5, not rejected", {{900, 614, 0.55, 899.6, 1.9, 3.1, 0.6, 4}},
       {1}, {TFocalChoice::HeldNoBetter}, TFocalTake::Held, true,
       {"held as the camera data gives it where the refined one fits the photographs no better: 900 px",
        "; the refined run placed 5 photographs, but with a focal length more than 10 % from the camera data's that "
        "the photographs do not confirm, so it was not taken"},
       {"fewer photographs were placed"}},
      {"a ring refined 32 % short, its held run placing 4 of 5, rejected", {{900, 614, 0.55, 614.2, 0.6, 400, 40, 4}}, {1},
       {TFocalChoice::Rejected}, TFocalTake::Refined, false,
       {"refined where the photographs reject the camera data's: 614 px"}, {"not confirm"}},
      {"a ring 4 % long, its held run placing 4 of 5", {{624, 600, 0.24, 600.1, 0.25, 3.1, 0.6, 4}}, {0},
       {TFocalChoice::Refined}, TFocalTake::Refined, false, {"refined, as the photographs fix it"}, {}},
      {"a ring 8 % long, loosely fixed, its held run placing 4 of 5", {{648, 600, 9, 600.1, 9, 3.1, 0.6, 4}}, {1},
       {TFocalChoice::Fewer}, TFocalTake::Refined, false,
       {"refined where with the camera data's held fewer photographs were placed"}, {"not confirm"}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.What);
    const nimbus::TFocalScene s = FarScene(k.Cams);
    const auto tried = nimbus::FocalTrials(s);
    EXPECT_EQ(tried, k.Tried);
    const auto d = nimbus::ChooseFocal(s, tried);
    for (size_t c = 0; c < k.Choice.size(); ++c)
      EXPECT_EQ(int(d.Choice[c]), int(k.Choice[c])) << c;
    EXPECT_EQ(int(d.Take), int(k.Take));
    EXPECT_EQ(d.FewerForFar, k.FewerForFar);
    ExpectText(k.What, nimbus::FocalText(s, d), k.Says, k.DoesNotSay);
  }
}

// Camera data 25 % to 40 % off on scenes whose perspective fixes the focal
// length (a ring, a yard walked round, a facade across its street): the
// refined run fixes the true one to a fraction of a pixel, and the held
// run's model, built with the camera data's, lets its freed one settle a
// little short of it, many deviations away. Off a wall the refined one is
// taken once the test rejects the camera data's and freeing moved towards
// it; anywhere, a freed one within a tenth of their distance from the
// camera data's only confirms it. With several bodies, a held run keeping
// one body's camera data is not taken where the test rejects every tried
// body's. Beside them: on a wall a freed one 2 % short of the refined does
// not confirm it, nor does one freed away from a refined run gone astray,
// and a second body on a wall whose refinements part is held as today.
TEST(FocalChoice, AFarFocalThePhotographsFixOffAWallIsTaken) {
  const TFarCam ring25Long{875, 700, 0.3, 702, 0.3, 900, 60, 5}, yard25Long{800, 640, 0.4, 655, 0.5, 900, 60, 5},
      yardCrop{512, 640, 0.5, 628, 0.5, 900, 60, 5}, facadeExact{700, 700.2, 0.6, 700.1, 0.6, 0, 0, 5},
      facadeShort{540, 900, 12, 780, 9, 900, 60, 5}, astray{614.4, 197, 1.2, 639.8, 1.4, 420, 38, 5};
  const struct {
    const char *What;
    std::vector<TFarCam> Cams;
    bool Plane;
    std::vector<TFocalChoice> Choice;
    TFocalTake Take;
    std::vector<std::string> Says, DoesNotSay;
  } cases[] = {
      {"a ring 25 % long, freed 2 px from the refined of 175", {ring25Long}, false, {TFocalChoice::Rejected},
       TFocalTake::Refined, {"refined where the photographs reject the camera data's: 700 px \u00b10.3 px"},
       {"disagree"}},
      {"the same on a wall", {ring25Long}, true, {TFocalChoice::Rejected}, TFocalTake::Refined,
       {kFlat + "the refined one was used"}, {"disagree"}},
      {"a yard 25 % long, freed 2 % short of the refined", {yard25Long}, false, {TFocalChoice::Rejected},
       TFocalTake::Refined, {"refined where the photographs reject the camera data's: 640 px"}, {"disagree"}},
      {"a yard cropped to 0.8, the EXIF kept", {yardCrop}, false, {TFocalChoice::Rejected}, TFocalTake::Refined,
       {"refined where the photographs reject the camera data's: 640 px"}, {"disagree"}},
      {"freed 2 % short on a wall", {yard25Long}, true, {TFocalChoice::HeldApart}, TFocalTake::Held,
       {"its two refinements disagree"}, {}},
      {"a run gone astray off a wall, freed away from it", {astray}, false, {TFocalChoice::HeldApart},
       TFocalTake::Held, {"the held run freed 640 px"}, {}},
      {"a facade, a second body 40 % short, loosely fixed", {facadeExact, facadeShort}, false,
       {TFocalChoice::Refined, TFocalChoice::Rejected}, TFocalTake::Refined,
       {"refined where the photographs reject the camera data's, though they fix it only loosely (beyond \u00b11 %): 900 "
        "px \u00b112 px", "the held run, freed, found 780 px \u00b19 px: the two refinements disagree, but every tried "
        "body's camera data is rejected, so none is held"}, {"held as the camera data gives it"}},
      {"two bodies on a wall, the second's refinements parting", {facadeExact, facadeShort}, true,
       {TFocalChoice::Refined, TFocalChoice::HeldApart}, TFocalTake::Held,
       {"held as the camera data gives it where the photographs reject it but its two refinements disagree: 540 px"},
       {}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.What);
    const nimbus::TFocalScene s = FarScene(k.Cams, k.Plane);
    const auto d = nimbus::ChooseFocal(s, nimbus::FocalTrials(s));
    ASSERT_EQ(d.Choice.size(), k.Choice.size());
    for (size_t c = 0; c < k.Choice.size(); ++c)
      EXPECT_EQ(int(d.Choice[c]), int(k.Choice[c])) << c;
    EXPECT_EQ(int(d.Take), int(k.Take));
    ExpectText(k.What, nimbus::FocalText(s, d), k.Says, k.DoesNotSay);
  }
}

// The words on each choice say "disagree" only where the two refinements
// disagree by the rule they state: apart by more than 3.29 times their
// joint deviation (on a wall, a loose refined one: more than 1 % of it),
// and, for a refined one fixed within 1 %, by more than a tenth of their
// distance from the camera data's. Where the test rejects the camera
// data's and the two agree, the words say they confirm each other (on a
// wall seen square on only that they agree: a principal point off the
// middle pulls both alike, the rendered wall's 600 px to 571 in each);
// where a far one is taken as freeing moved towards it, they say that. A camera
// whose held run's model was never freed has no second refinement to
// disagree with: it is held, and the words say nothing weighed the refined
// one. The choices one body and several: rejected and confirmed, close
// beside their distance from a camera data 25 % long (the rendered ring's
// 700 and 702 px, both within 0.3 % of the truth), freed towards a far one,
// apart on a wall, not weighed, not rejected, held alone with the other
// bodies free, and several bodies whose test rejects every tried one's.
TEST(FocalChoice, TheWordsSayDisagreeOnlyWhereTheRefinementsDisagree) {
  const TFarCam ring11Long{667, 600, 0.24, 600.1, 0.25, 400, 40, 5}, ring25Long{875, 700, 0.3, 702, 0.3, 900, 60, 5},
      yard25Long{800, 640, 0.4, 655, 0.5, 900, 60, 5}, nearApart{603, 601.5, 0.5, 605, 0.5, 400, 40, 5},
      looseApart{456, 730, 23, 752, 23, 400, 40, 5}, notRejected{667, 600, 0.24, 600.1, 0.25, 3.1, 0.6, 5},
      facadeExact{700, 700.2, 0.6, 700.1, 0.6, 0, 0, 5}, facadeShort{540, 900, 12, 780, 9, 900, 60, 5},
      yardExact{660, 660.3, 0.5, 660.3, 0.5, 0, 0, 5}, yardLong6{543, 514, 0.4, 514, 0.4, 0, 0, 5};
  const std::string confirm = "the two refinements confirm each other";
  const std::string neither = "; the photographs reject it, but its two refinements disagree, so neither is taken, and "
                              "the poses are only as good as the camera data's focal length";
  const struct {
    const char *What;
    std::vector<TFarCam> Cams;
    bool Plane, Freed, Alone; // a wall; the held run's model adjusted free; the last body fits held alone
    std::vector<TFocalChoice> Choice;
    bool Disagree, Confirm;
    std::vector<std::string> Says;
    bool MixedFewer = false; // the mixed run placed fewer photographs than the refined one
  } cases[] = {
      {"one body rejected, both refinements within their deviations", {ring11Long}, false, true, false,
       {TFocalChoice::Rejected}, false, true,
       {"refined where the photographs reject the camera data's: 600 px \u00b10.24 px (the camera data gives 667 px",
        "standard errors of the views' changes; the held run, freed, found 600 px \u00b10.25 px: " + confirm + ")"}},
      // 2 px apart, more than 3.29 x 0.42 px, but within a tenth of 173 px.
      {"one body rejected, both refinements close beside their distance from it", {ring25Long}, false, true, false,
       {TFocalChoice::Rejected}, false, true, {"the held run, freed, found 702 px \u00b10.3 px: " + confirm}},
      // On a wall a principal point off the middle pulls both alike: they only agree.
      {"the same on a wall", {ring25Long}, true, true, false, {TFocalChoice::Rejected}, false, false,
       {"found 702 px \u00b10.3 px: the two refinements agree)",
        kFlat + "the refined one was used, as the photographs reject the camera data's beyond chance"}},
      // 15 px apart, beyond a tenth of 145 px: off a wall taken as freeing moved towards it.
      {"one far body, freed towards it", {yard25Long}, false, true, false, {TFocalChoice::Rejected}, false, false,
       {"640 px \u00b10.4 px (the camera data gives 800 px", "; the held run, freed, moved from the camera data's "
                                                             "towards it, to 655 px \u00b10.5 px)"}},
      {"the same on a wall", {yard25Long}, true, true, false, {TFocalChoice::HeldApart}, true, false,
       {"focal length held as the camera data gives it: 800 px (the refined run found 640 px \u00b10.4 px, the held "
        "run freed 655 px \u00b10.5 px: 15 px apart, more than 3.29 times their joint deviation (\u00b10.64 px) and "
        "more than 10 % of their distance from the camera data's (145 px))" + neither,
        kFlat + "the camera data's was used, as the two refinements of it disagree"}},
      {"one body near its camera data, apart", {nearApart}, false, true, false, {TFocalChoice::HeldApart}, true, false,
       {"(the refined run found 602 px \u00b10.5 px, the held run freed 605 px \u00b10.5 px: 3.5 px apart, more than "
        "3.29 times their joint deviation (\u00b10.71 px) and more than 10 % of their distance from the camera data's "
        "(1.5 px))" + neither}},
      {"a loose one on a wall, 3 % apart", {looseApart}, true, true, false, {TFocalChoice::HeldApart}, true, false,
       {"the held run freed 752 px \u00b123 px: 22 px apart, more than 1 % of the refined one)" + neither}},
      {"one body, the held run's model not freed", {ring25Long}, false, false, false, {TFocalChoice::HeldUnweighed},
       false, false,
       {"focal length held as the camera data gives it: 875 px (the refined run found 700 px \u00b10.3 px); the held "
        "run's model was not adjusted with it held and free on the same views, so nothing weighed the refined one "
        "against it, and the poses are only as good as the camera data's focal length"}},
      {"the same on a wall", {ring25Long}, true, false, false, {TFocalChoice::HeldUnweighed}, false, false,
       {kFlat + "the camera data's was used, as nothing weighed the refined one against it"}},
      {"one body not rejected", {notRejected}, false, true, false, {TFocalChoice::HeldNoBetter}, false, false,
       {"held as the camera data gives it where the refined one fits the photographs no better: 667 px (refining "
        "found 600 px \u00b10.24 px)"}},
      {"two bodies, both rejected and confirmed", {ring11Long, ring25Long}, false, true, false,
       {TFocalChoice::Rejected, TFocalChoice::Rejected}, false, true,
       {"found 600 px \u00b10.25 px: " + confirm, "found 702 px \u00b10.3 px: " + confirm}},
      // 120 px apart, beyond 3.29 x 15 px; the refined one is loose.
      {"two bodies, the test rejecting every tried one's, one apart", {facadeExact, facadeShort}, false, true, false,
       {TFocalChoice::Refined, TFocalChoice::Rejected}, true, false,
       {"refined where the photographs reject the camera data's, though they fix it only loosely (beyond \u00b11 %): "
        "900 px \u00b112 px",
        "; the held run, freed, found 780 px \u00b19 px: the two refinements disagree, but every tried body's camera "
        "data is rejected, so none is held), so the poses may be off with it"}},
      {"two bodies on a wall, one apart", {facadeExact, facadeShort}, true, true, false,
       {TFocalChoice::Refined, TFocalChoice::HeldApart}, true, false,
       {"held as the camera data gives it where the photographs reject it but its two refinements disagree: 540 px "
        "(the refined run found 900 px \u00b112 px, the held run freed 780 px \u00b19 px: 120 px apart, more than 1 "
        "% of the refined one)",
        kFlat + "each camera's was chosen as said"}},
      // The second held apart beside the first rejected: the mixed run placed fewer, so both are refined.
      {"two bodies on a wall, the mixed run placing fewer", {ring11Long, nearApart}, true, true, false,
       {TFocalChoice::Rejected, TFocalChoice::Fewer}, true, false,
       {"found 600 px \u00b10.25 px: the two refinements agree)",
        "refined where with the camera data's held fewer photographs were placed: 602 px \u00b10.5 px (the camera "
        "data gives 603 px, with which fewer photographs were placed; the held run, freed, found 605 px \u00b10.5 px: "
        "the two refinements disagree, but the run holding the camera data's placed fewer photographs, so it was not "
        "taken, and the poses may be off with it)"},
       true},
      {"two bodies, one held alone", {yardLong6, yardExact}, false, true, true,
       {TFocalChoice::Refined, TFocalChoice::HeldAlone}, false, false,
       {"focal length refined where the photographs fix it: 514 px \u00b10.4 px (the camera data gives 543 px); held "
        "as the camera data gives it where, held alone with the other bodies' focal lengths free, it fits the "
        "photographs as well: 660 px (held alone, the other bodies' focal lengths free, it fits the same 5000 views "
        "0.5 residual variances, 0.3 standard errors of the views' changes, from where every one is free, at 660 "
        "px)"}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.What);
    nimbus::TFocalScene s = FarScene(k.Cams, k.Plane);
    if (!k.Freed) {
      s.FreedMade = false;
      s.Variance = std::numeric_limits<double>::quiet_NaN();
      for (auto &c : s.Cameras) {
        c.Freed = nimbus::TFocalFound{};
        c.RefinedSquares = c.HeldSquares = c.DifferenceSquares = 0;
        c.SharedViews = 0;
      }
    }
    auto d = nimbus::ChooseFocal(s, nimbus::FocalTrials(s));
    if (k.MixedFewer) {
      ASSERT_EQ(int(d.Take), int(TFocalTake::Mixed));
      nimbus::MixedFailed(s, d);
    }
    nimbus::TBodiesScene bodies;
    if (k.Alone) {
      // As the sparse stage marks a body JudgeBodies held alone.
      ASSERT_EQ(int(d.Take), int(TFocalTake::Refined));
      const size_t last = s.Cameras.size() - 1;
      bodies.FreeMade = true;
      bodies.Variance = 0.01;
      bodies.Bodies.assign(s.Cameras.size(), nimbus::TBodyTrial{});
      bodies.Held.assign(s.Cameras.size(), 0);
      bodies.Bodies[last] = {true, true, s.Cameras[last].Given, s.Cameras[last].Refined.Focal, 50, 50.005,
                             Differences(0.005, 5000, 0.3), 5000, 5000};
      ASSERT_TRUE(nimbus::BodyFits(bodies, last));
      bodies.Held[last] = 1;
      bodies.Taken = true;
      d.Take = TFocalTake::Bodies;
      d.Choice[last] = TFocalChoice::HeldAlone;
      d.KeepGiven[last] = 1;
    }
    ASSERT_EQ(d.Choice.size(), k.Choice.size());
    for (size_t c = 0; c < k.Choice.size(); ++c)
      EXPECT_EQ(int(d.Choice[c]), int(k.Choice[c])) << c;
    const std::string text = nimbus::FocalText(s, d, true, &bodies);
    ExpectText(k.What, text, k.Says, {});
    EXPECT_EQ(text.find("disagree") != std::string::npos, k.Disagree) << text;
    EXPECT_EQ(text.find("confirm each other") != std::string::npos, k.Confirm) << text;
    // Each pair said to disagree lies apart by the rule the words give.
    for (size_t c = 0; c < s.Cameras.size(); ++c) {
      if (d.Choice[c] == TFocalChoice::HeldApart || d.Refinements[c] == nimbus::TRefinements::Apart) {
        EXPECT_FALSE(nimbus::RefinementsAgree(s, c)) << c;
      } else if (d.Refinements[c] == nimbus::TRefinements::Agree) {
        EXPECT_TRUE(nimbus::RefinementsAgree(s, c)) << c;
      }
    }
    EXPECT_EQ(text.find("nan"), std::string::npos) << text;
  }
}

// A deep scene (a ring, a yard, a street: its points stand off their best
// plane by a fifth of the distance) fixes its focal length by its
// perspective: a far refined one that the photographs fix is taken without
// a run holding the camera data's, which was rejected there every time and
// took the longest of the runs. A wall's points lie within a hundredth
// (a run gone astray bends it but leaves it thin), a loosely fixed focal
// length says nothing of the run, and a scene not judged is no deep one:
// those are tried as before.
TEST(FocalChoice, AFarFocalADeepSceneFixesIsTakenWithoutTryingTheCameraData) {
  const TFarCam ring25Long{875, 700, 0.3, 702, 0.3, 900, 60, 5}, facadeExact{700, 700.2, 0.6, 700.1, 0.6, 0, 0, 5},
      facadeShortFixed{540, 900, 2.5, 880, 2.5, 900, 60, 5}, facadeShortLoose{540, 900, 12, 780, 9, 900, 60, 5};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char *What;
    std::vector<TFarCam> Cams;
    bool Plane;
    double Spread;
    std::vector<char> Tried;
    std::vector<std::string> Says, DoesNotSay;
  } cases[] = {
      {"a ring 25 % long", {ring25Long}, false, 0.2, {0},
       {"focal length refined, as the photographs fix it: 700 px \u00b10.3 px (the camera data gives 875 px)"},
       {"reject", "held", "disagree"}},
      {"the same ring just deep", {ring25Long}, false, 0.06, {0}, {"refined, as the photographs fix it: 700 px"}, {}},
      {"a wall bent by a run gone astray", {ring25Long}, false, 0.004, {1}, {}, {"as the photographs fix it"}},
      {"a wall seen square on", {ring25Long}, true, 0.2, {1}, {}, {"as the photographs fix it"}},
      {"a scene not judged", {ring25Long}, false, nan, {1}, {}, {"as the photographs fix it"}},
      {"a facade, a second body 40 % short fixed", {facadeExact, facadeShortFixed}, false, 0.2, {0, 0},
       {"focal length refined, as the photographs fix it: 700 px \u00b10.6 px (the camera data gives 700 px), 900 px "
        "\u00b12.5 px (the camera data gives 540 px)"},
       {"reject", "held"}},
      {"a facade, a second body 40 % short loosely fixed", {facadeExact, facadeShortLoose}, false, 0.2, {0, 1},
       {"refined where the photographs reject the camera data's, though they fix it only loosely"}, {}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.What);
    nimbus::TFocalScene s = FarScene(k.Cams, k.Plane);
    s.Spread = k.Spread;
    const auto tried = nimbus::FocalTrials(s);
    EXPECT_EQ(tried, k.Tried);
    if (std::none_of(tried.begin(), tried.end(), [](char t) { return t != 0; })) {
      // No held run: the scene holds the refined run's numbers alone.
      s.HeldMapped = s.FreedMade = false;
      s.HeldPlaced = 0;
      for (auto &c : s.Cameras)
        c.Held = c.Freed = nimbus::TFocalFound{};
    }
    const auto d = nimbus::ChooseFocal(s, tried);
    EXPECT_EQ(int(d.Take), int(TFocalTake::Refined));
    for (size_t c = 0; c < tried.size(); ++c)
      EXPECT_TRUE(tried[c] || d.Choice[c] == TFocalChoice::Refined) << c;
    ExpectText(k.What, nimbus::FocalText(s, d), k.Says, k.DoesNotSay);
  }
}

// Several bodies in a deep scene that all drifted far from their camera
// data on the same side: the rendered yard walked right round with two
// bodies, one EXIF 6 % long, refined both 13 % short and fixed each to half a
// pixel while its poses turned by 8 degrees. Their deviations cannot show a
// drift common to every body, so the words do not say the photographs fix
// it and say the poses may be off. One body whose camera data the refined
// run keeps, bodies drifted to opposite sides, a single body, a wall and a
// shallow scene keep their words.
TEST(FocalChoice, ADriftCommonToEveryBodyOfADeepSceneIsTold) {
  const TFarCam exact{512, 513, 0.36, 513, 0.36, 0, 0, 5}, short13{512, 445.4, 0.48, 445.4, 0.48, 0, 0, 5},
      long6Short18{700, 573.5, 0.62, 573.5, 0.62, 0, 0, 5}, short30Long43{462, 661, 0.47, 661, 0.47, 0, 0, 5};
  const std::string drift = "every body's lies more than 10 % from its camera data's, all on the same side: a drift "
                            "common to every body can bend a ring of poses, which their deviations do not show, so "
                            "the poses may be off with it";
  const struct {
    const char *What;
    std::vector<TFarCam> Cams;
    double Spread;
    bool Told;
    std::vector<std::string> Says;
  } cases[] = {
      {"a yard walked round, both bodies 13 % short", {short13, long6Short18}, 1.0, true,
       {"focal length refined: 445 px ±0.48 px (the camera data gives 512 px), 574 px ±0.62 px (the camera "
        "data gives 700 px); " + drift}},
      {"a ring just deep", {short13, long6Short18}, 0.06, true, {drift}},
      {"a yard, one body exact", {exact, short30Long43}, 1.0, false, {"661 px \u00b10.47 px (the camera data gives 462 px)"}},
      {"a yard, two bodies drifted apart", {short13, short30Long43}, 1.0, false, {"as the photographs fix it"}},
      {"a single body", {short13}, 1.0, false, {"refined, as the photographs fix it: 445 px"}},
      {"a wall bent by a run gone astray", {short13, long6Short18}, 0.004, false, {}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.What);
    nimbus::TFocalScene s = FarScene(k.Cams);
    s.Spread = k.Spread;
    EXPECT_EQ(nimbus::CommonDrift(s), k.Told);
    const auto tried = nimbus::FocalTrials(s);
    if (std::none_of(tried.begin(), tried.end(), [](char t) { return t != 0; })) {
      s.HeldMapped = s.FreedMade = false;
      s.HeldPlaced = 0;
      for (auto &c : s.Cameras)
        c.Held = c.Freed = nimbus::TFocalFound{};
    }
    const auto d = nimbus::ChooseFocal(s, tried);
    std::vector<std::string> doesNotSay = {"drift"};
    if (k.Told)
      doesNotSay = {"as the photographs fix it", "reject", "held"};
    ExpectText(k.What, nimbus::FocalText(s, d), k.Says, doesNotSay);
  }
  // Seen square on, a wall is told as a wall, whichever way its bodies drifted.
  nimbus::TFocalScene wall = FarScene({short13, long6Short18}, true);
  wall.Spread = 1.0;
  EXPECT_FALSE(nimbus::CommonDrift(wall));
}

// Photographs whose size differs from their EXIF's: the camera data's focal
// length, scaled as for a resized copy, is also read unscaled, as for a
// crop, and refined from there. The crop's reading is taken only where its
// model places more photographs, or as many with more than 10 % more
// feature observations, and fixes its focal length within 1 %; a second
// body read as it stands does not stop it. The figures of the rendered
// yard cropped to 0.8 (512 px read as 410: 934 points against 4123) and of
// resized copies, whose unscaled reading settles on the same model or
// places fewer.
TEST(FocalChoice, APhotographSizedOtherThanItsExifIsReadBothWays) {
  auto scene = [](double aFocal, double aSigma, bool aPlaced = true) {
    nimbus::TFocalScene s;
    nimbus::TFocalCamera cam;
    cam.Given = 512;
    cam.Unscaled = true;
    cam.Width = 512;
    cam.Height = 384;
    cam.Refined = {aPlaced, 10, aFocal, -0.01, aSigma, 0.3};
    s.Cameras.push_back(cam);
    s.RefinedPlaced = aPlaced ? 10 : 0;
    s.Spread = 0.3;
    return s;
  };
  using nimbus::TReadingModel;
  const TReadingModel none{};
  const struct {
    const char *What;
    nimbus::TFocalScene Crop;
    TReadingModel First, Cropped;
    bool Taken;
    std::vector<std::string> Says, DoesNotSay;
  } cases[] = {
      {"the yard cropped to 0.8", scene(512.9, 0.4), {true, 10, 3900}, {true, 10, 16800}, true,
       {"focal length refined, as the photographs fix it: 513 px \u00b10.4 px (the camera data gives 512 px, the "
        "EXIF's unscaled, as for a crop); the photographs' size differs from their EXIF's, which cannot tell a crop "
        "from a resized copy, so the focal length was also refined from the EXIF's unscaled (512 px), as for a crop: "
        "its model is the better one (10 photographs placed and 16800 feature observations in its points, against 10 "
        "and 3900 read as a resized copy), and it was taken"},
       {"held", "disagree", "scaled from"}},
      {"a resized copy, both readings settled alike", scene(450.2, 0.3), {true, 12, 20000}, {true, 12, 21900}, false,
       {"its model is no better (12 photographs placed and 21900 feature observations in its points, against 12 and "
        "20000 read as a resized copy), so the reading as a resized copy stands"},
       {"held", "disagree", "loosely"}},
      {"the crop's reading placing one more", scene(512.9, 0.4), {true, 11, 20000}, {true, 12, 20100}, true, {}, {}},
      {"the crop's reading placing one fewer with more points", scene(512.9, 0.4), {true, 12, 20000},
       {true, 11, 30000}, false, {}, {}},
      {"the crop's reading fixing its focal length loosely", scene(512.9, 6.2), {true, 10, 3900}, {true, 10, 16800},
       false, {"its focal length fixed only loosely (beyond \u00b11 %)), so the reading as a resized copy stands"},
       {}},
      {"the crop's reading placing nothing", scene(0, 0, false), {true, 12, 20000}, none, false,
       {"that placed no photograph, so the reading as a resized copy stands"}, {}},
      {"the first reading placing nothing", scene(512.9, 0.4), none, {true, 10, 16800}, true,
       {"refined: 513 px \u00b10.4 px (the camera data gives 512 px, the EXIF's unscaled, as for a crop); ",
        "as for a crop: read as a resized copy no photograph was placed, so its model was taken (10 photographs "
        "placed and 16800 feature observations in its points)"},
       {"loosely", "stands", "against"}},
      // Any model is better than none, and its words say how loosely it is fixed.
      {"the first reading placing nothing, the crop's fixing its focal length loosely", scene(512.9, 6.2), none,
       {true, 10, 16800}, true,
       {"refined: 513 px \u00b16.2 px (the camera data gives 512 px, the EXIF's unscaled, as for a crop); the "
        "photographs fix it only loosely (beyond \u00b11 %): the poses may be off with it",
        "so its model was taken"},
       {"as the photographs fix it"}},
      {"neither reading placing anything", scene(0, 0, false), none, none, false,
       {"as for a crop: that placed no photograph either"}, {"stands"}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.What);
    const bool taken = nimbus::CropReadingBetter(k.Crop, k.First, k.Cropped);
    EXPECT_EQ(taken, k.Taken);
    // Taken for want of a first model, the crop's focal length is said as
    // loose as it is, as where none could be held.
    const std::string text =
        (taken ? nimbus::FocalText(k.Crop, nimbus::ChooseFocal(k.Crop, {}), k.First.Mapped) + "; " : "") +
        nimbus::ReadingText(k.Crop, k.First, k.Cropped, taken);
    ExpectText(k.What, text, k.Says, k.DoesNotSay);
  }
  // A second body, its camera data not scaled, is not judged by the rule.
  nimbus::TFocalScene two = scene(512.9, 0.4);
  nimbus::TFocalCamera other;
  other.Given = 660;
  other.Width = 560;
  other.Height = 420;
  other.Refined = {true, 4, 700, -0.01, 30, 0.3};
  two.Cameras.push_back(other);
  EXPECT_TRUE(nimbus::CropReadingBetter(two, {true, 14, 5000}, {true, 14, 20000}));
  EXPECT_NE(nimbus::ReadingText(two, {true, 14, 5000}, {true, 14, 20000}, true).find("unscaled (512 px), as"),
            std::string::npos);
}

// The crop's reading is not made where it cannot change the choice: the
// first reading's model, its focal lengths refined, places every
// photograph and fixes the focal length, and either settled where the
// crop's would start, or keeps most of the features the matches offer. The
// figures of the rendered sets: a ring cropped to 0.8 (559.98 px ±0.22 for
// 560 unscaled), copies downscaled 4 times (450.23 ±0.14, 1872 unscaled,
// 17277 of 22363 features) and the yard cropped to 0.8, whose first model
// went astray (407.97 ±1.3, 512 unscaled, 3279 of 22016).
TEST(FocalChoice, TheCropsReadingIsMadeOnlyWhereItCanChangeTheChoice) {
  auto scene = [](double aUnscaled, double aFocal, double aSigma) {
    nimbus::TFocalScene s;
    nimbus::TFocalCamera cam;
    cam.Given = aUnscaled;
    cam.Unscaled = true;
    cam.Width = 640;
    cam.Height = 480;
    cam.Refined = {true, 10, aFocal, -0.01, aSigma, 0.3};
    s.Cameras.push_back(cam);
    return s;
  };
  auto first = [](size_t aPlaced, int64_t aObservations, int64_t aMatched, bool aRefined = true) {
    return nimbus::TFirstReading{{true, aPlaced, aObservations}, aRefined, 10, aMatched};
  };
  const struct {
    const char *What;
    nimbus::TFocalScene Scene;
    nimbus::TFirstReading First;
    bool Tried;
    std::string Says;
  } cases[] = {
      {"the ring cropped to 0.8, settled on the unscaled", scene(560, 559.98, 0.22), first(10, 16804, 21654), false,
       "refined, the focal length settled within 1 % of the EXIF's unscaled (560 px), as for a crop, so the "
       "photographs were not placed again from there"},
      {"copies downscaled 4 times", scene(1872, 450.23, 0.14), first(10, 17277, 22363), false,
       "read as a resized copy, the model places every photograph, fixes the focal length within 1 % and keeps "
       "17277 of the 22363 features the photographs' verified matches offer, as a model gone astray with a wrong "
       "focal length does not, so the photographs were not placed again from the EXIF's unscaled (1872 px), as for a "
       "crop"},
      {"the yard cropped to 0.8, gone astray", scene(512, 407.97, 1.32), first(10, 3279, 22016), true, ""},
      {"keeping under half the features", scene(1872, 450.23, 0.14), first(10, 11000, 22363), true, ""},
      {"one photograph not placed", scene(560, 559.98, 0.22), first(9, 16804, 21654), true, ""},
      {"the focal length fixed loosely", scene(560, 559.98, 6), first(10, 16804, 21654), true, ""},
      {"a focal length held in the model taken", scene(560, 559.98, 0.22), first(10, 16804, 21654, false), true, ""},
      {"no photograph placed", scene(560, 559.98, 0.22), nimbus::TFirstReading{{}, false, 10, 0}, true, ""},
      {"just over 1 % from the unscaled, keeping too few", scene(560, 554.3, 0.22), first(10, 5000, 21654), true, ""},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.What);
    EXPECT_EQ(nimbus::CropReadingTried(k.Scene, k.First), k.Tried);
    if (!k.Tried)
      ExpectText(k.What, nimbus::ReadingSkippedText(k.Scene, k.First), {k.Says}, {});
  }
}

// A run started short of the true focal length can settle short of it in a
// deep scene with its poses bent, and fix the wrong value tightly; started
// above, the same matches give the truth. The photographs are placed again
// from above where the refined run may have stopped short: a focal length
// not fixed at all, one beyond 10 % short of a camera data scaled from a
// larger EXIF, or one fixed beyond 10 % above the camera data's, risen
// from it. A run that came down from a camera data too long is itself a
// run from above. The figures of the yard walked right round in 24
// photographs (512 px), the half ring round a fountain (760 px) and of
// today's sets.
TEST(FocalChoice, APassFromAboveIsMadeWhereTheRefinedRunMayHaveStoppedShort) {
  auto scene = [](double aGiven, double aFocal, double aSigma, int aWidth = 640, int aHeight = 480,
                  int aExifWidth = 0, int aExifHeight = 0, double aSpread = 0.3) {
    nimbus::TFocalScene s;
    nimbus::TFocalCamera cam;
    cam.Given = aGiven;
    cam.Width = aWidth;
    cam.Height = aHeight;
    cam.ExifWidth = aExifWidth;
    cam.ExifHeight = aExifHeight;
    cam.Refined = {true, 24, aFocal, -0.01, aSigma, 0.3};
    s.Cameras.push_back(cam);
    s.Spread = aSpread;
    return s;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char *What;
    nimbus::TFocalScene Scene;
    bool Tried;
    double Start;
  } cases[] = {
      {"the walk, its EXIF 25 % short, settled where nothing fixes it", scene(384, 393, inf), true, 768},
      {"the walk cropped to 0.8 read as a copy, settled 17 % short, fixed", scene(409.6, 339, 0.49, 512, 384, 640, 480),
       true, 614.4},
      {"the walk, its EXIF 25 % long, come down to the truth", scene(640, 511, 0.3), false, 768},
      {"the ring, its EXIF 25 % short, refined up to the truth", scene(525, 700, 0.2, 800, 600), true, 960},
      {"the ring cropped to 0.8, refined up to the crop's reading", scene(448, 560, 0.22, 512, 384, 640, 480), true,
       614.4},
      {"the half ring, its EXIF 45 % short, risen to a value it fixes", scene(418, 600, 1.1, 800, 600), true, 960},
      {"risen just within 10 %", scene(418, 459, 1.1, 800, 600), false, 960},
      {"risen far, fixed only loosely", scene(418, 600, 9, 800, 600), false, 960},
      {"risen far, beyond the start from above", scene(418, 1000, 1.1, 800, 600), true, 960},
      {"risen far on a shallow scene", scene(418, 600, 1.1, 800, 600, 0, 0, 0.01), false, 960},
      {"the yard cropped to 0.8 at the scaled reading (the crop's reading is made)",
       scene(409.6, 408, 1.32, 512, 384, 640, 480), false, 614.4},
      {"a resized copy of a long lens, its longer reading the start", scene(1500, 1200, 0.5, 512, 384, 640, 480), true,
       1875},
      {"just within 10 % short of the scaled reading", scene(409.6, 370, 0.49, 512, 384, 640, 480), false, 614.4},
      {"a far EXIF refined short, not scaled", scene(640, 480, 0.4), false, 768},
      {"not fixed at all on a flat wall", scene(384, 393, inf, 640, 480, 0, 0, 0.004), false, 768},
      {"not fixed at all, already at the start", scene(384, 800, inf), false, 768},
      {"no camera data", scene(0, 393, inf), false, 768},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.What);
    EXPECT_EQ(nimbus::AboveRunTried(k.Scene), k.Tried);
    EXPECT_NEAR(nimbus::AboveStart(k.Scene.Cameras[0]), k.Start, 1e-9);
  }
  auto squareOn = scene(384, 393, inf);
  squareOn.PlaneSquareOn = true;
  EXPECT_FALSE(nimbus::AboveRunTried(squareOn));

  // Taken only where it places as many, fixes every focal length and fits
  // the same views better.
  auto fit = [](bool aFixed, size_t aPlaced, double aSquares) {
    nimbus::TAboveFit f;
    f.Mapped = true;
    f.AllFixed = aFixed;
    f.Placed = aPlaced;
    f.TakenPlaced = 24;
    f.Squares = aSquares;
    f.TakenSquares = 9000;
    f.SharedViews = 20000;
    return f;
  };
  EXPECT_TRUE(nimbus::AboveRunBetter(fit(true, 24, 1500)));
  EXPECT_FALSE(nimbus::AboveRunBetter(fit(true, 24, 9500)));
  EXPECT_FALSE(nimbus::AboveRunBetter(fit(false, 24, 1500)));
  EXPECT_FALSE(nimbus::AboveRunBetter(fit(true, 23, 1500)));
  auto none = fit(true, 24, 1500);
  none.SharedViews = 0;
  EXPECT_FALSE(nimbus::AboveRunBetter(none));
  none.Mapped = false;
  const auto walk = scene(384, 393, inf);
  ExpectText("taken", nimbus::AboveText(walk, fit(true, 24, 1500), true),
             {"so the photographs were placed again refining from above (768 px): its model fits the photographs "
              "better and was taken (rms error 0.274 px against 0.671 px over the same 20000 views, 24 photographs "
              "placed against 24)"},
             {});
  ExpectText("unmapped", nimbus::AboveText(walk, none, false),
             {"that gave no model (it placed no photograph, or its model could not be read), so the first model stands"},
             {});
  ExpectText("no better", nimbus::AboveText(walk, fit(true, 24, 9500), false),
             {"its model fits the photographs no better, so the first model stands"}, {});

  // The photographs fix a focal length only where both runs, started
  // apart, settle on it: every camera placed by either is placed by both,
  // the run from above fixes it, and they lie within 1 %.
  auto found = [](double aFocal, double aSigma) { return nimbus::TFocalFound{true, 16, aFocal, 0, aSigma, 0.3}; };
  auto runs = [&](std::vector<double> aFirst, std::vector<nimbus::TFocalFound> aAbove, bool aMapped = true) {
    nimbus::TAboveFit f = fit(true, 24, 1500);
    f.Mapped = aMapped;
    f.First = std::move(aFirst);
    f.Above = std::move(aAbove);
    return f;
  };
  const struct {
    const char *What;
    nimbus::TAboveFit Fit;
    bool Confirmed;
  } starts[] = {
      {"the same focal length", runs({761}, {found(760, 0.3)}), true},
      {"within 1 %", runs({761}, {found(768.5, 0.3)}), true},
      {"beyond 1 %", runs({761}, {found(769.5, 0.3)}), false},
      {"the half ring stopped short", runs({600}, {found(760, 0.3)}), false},
      {"the second body stopped short", runs({700, 874}, {found(700, 0.3), found(950, 0.4)}), false},
      {"two bodies the same", runs({700, 950}, {found(700.5, 0.3), found(949, 0.4)}), true},
      {"the run from above fixes it loosely", runs({761}, {found(760, 9)}), false},
      {"a body the run from above did not place", runs({700, 950}, {found(700, 0.3), {}}), false},
      {"a body the first run did not place", runs({700, 0}, {found(700, 0.3), found(950, 0.4)}), false},
      {"a camera neither placed", runs({761, 0}, {found(760, 0.3), {}}), true},
      {"the run from above placed nothing", runs({761}, {found(761, 0.3)}, false), false},
      {"nothing placed", runs({0}, {{}}), false},
  };
  for (const auto &k : starts) {
    SCOPED_TRACE(k.What);
    EXPECT_EQ(nimbus::StartsConfirm(k.Fit), k.Confirmed);
  }
  // The words: the doubt wherever the runs part, whichever model is taken.
  const auto ring = scene(418, 600, 1.1, 800, 600);
  const std::string doubt = "the photographs do not settle the focal length, and the poses may be off with it";
  const std::string why = "the focal length rose more than 10 % above it, where a run started short can stop short "
                          "and fix the wrong value with its poses bent, so the photographs were placed again "
                          "refining from above (960 px): ";
  ExpectText("confirmed, first kept", nimbus::AboveText(ring, runs({761}, {found(760, 0.3)}), false),
             {why + "the two runs, started apart, agree within 1 % (761 px from the camera data's against 760 px "
                    "from above), and the first model stands"},
             {doubt});
  ExpectText("apart, taken", nimbus::AboveText(ring, runs({600}, {found(760, 0.3)}), true),
             {why + "its model fits the photographs better and was taken", "; the two runs, started apart, settled "
              "apart (600 px from the camera data's against 760 px from above), so " + doubt},
             {"agree"});
  auto worse = runs({600}, {found(760, 0.3)});
  worse.Squares = 9500;
  ExpectText("apart, first kept", nimbus::AboveText(ring, worse, false),
             {"its model fits the photographs no better, so the first model stands", doubt}, {});
  auto loose = runs({600}, {found(760, 9)});
  loose.AllFixed = false;
  ExpectText("apart, loose", nimbus::AboveText(ring, loose, false),
             {"the photographs do not fix its focal length within 1 %, so the first model stands", doubt}, {});
  ExpectText("no second model", nimbus::AboveText(ring, runs({600}, {}, false), false),
             {"that gave no model", "no second run confirms its focal length, so " + doubt}, {});

  // Unconfirmed, the focal words do not say the photographs fix it.
  nimbus::TFocalDecision decision = nimbus::ChooseFocal(ring, {});
  ExpectText("one run", nimbus::FocalText(ring, decision), {"focal length refined, as the photographs fix it: 600 px"},
             {});
  decision.Unconfirmed = true;
  ExpectText("two runs apart", nimbus::FocalText(ring, decision), {"focal length refined: 600 px \u00b11.1 px"},
             {"as the photographs fix it"});
}

// A crop off the picture's centre moves the principal point: where the
// model's focal length shows a frame cut from a larger one, the principal
// points freed are taken where the photographs fix them beyond chance, off
// a wall seen square on, with the focal length still fixed, and where a
// crop of that frame can put them. The figures of the yard cropped to 0.9
// from its top left corner (576 x 432 of 640 x 480, 512 px read as 460.8):
// the frame's middle lies 32 px right of the crop's and 24 px below it.
TEST(FocalChoice, APrincipalPointIsFreedWhereACropOffTheCentreMovedIt) {
  auto camera = [](double aFocal, double aX, double aY) {
    nimbus::TCentreCamera c;
    c.Width = 576;
    c.Height = 432;
    c.Scaled = 460.8;
    c.Freed = {true, 10, aFocal, -0.01, 0.5, 0.3};
    c.X = aX;
    c.Y = aY;
    c.CentredSquares = 5000;
    c.FreedSquares = 3000;
    c.DifferenceSquares = 1000;
    c.SharedViews = 20000;
    return c;
  };
  auto scene = [](std::vector<nimbus::TCentreCamera> aCameras, bool aPlane = false) {
    nimbus::TCentreScene s;
    s.Cameras = std::move(aCameras);
    s.PlaneSquareOn = aPlane;
    s.Variance = 0.1;
    return s;
  };
  const nimbus::TCentreCamera corner = camera(512, 32.1, -23.8);
  nimbus::TCentreCamera withinChance = corner, pairedWithinChance = corner, loose = corner, otherBody = corner,
                        unplaced = corner;
  withinChance.CentredSquares = 3001.3; // 13 residual variances
  pairedWithinChance.DifferenceSquares = 1e6; // the views' changes scatter widely
  loose.Freed.Sigma = 6;
  otherBody.Scaled = 0; // of its EXIF's size
  unplaced.Freed.Placed = false;
  unplaced.X = 400;
  const struct {
    const char *What;
    nimbus::TCentreScene Scene;
    bool Freed;
  } cases[] = {
      {"the yard cropped to 0.9 from the corner", scene({corner}), true},
      {"from the other corner", scene({camera(512, -31.6, 24.4)}), true},
      {"a camera none of whose photographs was placed", scene({corner, unplaced}), true},
      {"on a flat wall seen square on", scene({corner}, true), false},
      {"freeing lowers the squares within chance", scene({withinChance}), false},
      {"by the views' own changes within chance", scene({pairedWithinChance}), false},
      {"the focal length loose once freed", scene({loose}), false},
      {"further off the middle than a crop of that frame puts it", scene({camera(512, 46, -10)}), false},
      {"a resized copy, whose frame is its own", scene({camera(461, 3, -2)}), false},
      {"a second body of its EXIF's size", scene({corner, otherBody}), false},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.What);
    EXPECT_EQ(nimbus::CentresFreed(k.Scene), k.Freed);
  }
  // Where a crop can put it: within the margin it cut off, and 2 % of the
  // frame for what the photographs leave open.
  EXPECT_TRUE(nimbus::CentreWithinFrame(camera(512, 44.7, -33.5)));
  EXPECT_FALSE(nimbus::CentreWithinFrame(camera(512, 44.9, 0)));
  EXPECT_FALSE(nimbus::CentreWithinFrame(camera(512, 0, -33.7)));
  EXPECT_TRUE(nimbus::CentreWithinFrame(camera(460.8, 11.5, 0)));
  EXPECT_FALSE(nimbus::CropOfLargerFrame(corner, 470));
  EXPECT_TRUE(nimbus::CropOfLargerFrame(corner, 470.1));
  ExpectText("the corner", nimbus::CentreText(scene({corner})),
             {"principal point refined, as a crop off the centre moves it, and with it the focal length, which takes "
              "the place of the one above, refined with the principal point at the picture's middle (x to the right, "
              "y up): 32.1, -23.8 px "
              "from the picture's middle, the focal length refined with it to 512 px \u00b10.5 px (held at the "
              "middle it fits the same 20000 views 20000 residual variances worse, 70.7 standard errors of the "
              "views' changes)"},
             {});
}

// A mixed run (one camera keeping the camera data's, another refined) that
// placed fewer photographs than the refined run gives way to the refined
// model, unless the camera kept its camera data's against a refined focal
// length beyond 10 % of it: then the mixed model stays, and where the mixed
// run placed none, the refined one is all there is.
TEST(FocalChoice, AMixedRunPlacingFewerStaysWhereItKeepsAFarCameraData) {
  for (const double given : {700.0, 900.0}) {
    SCOPED_TRACE(given);
    nimbus::TFocalScene s;
    s.Variance = 0.006;
    s.HeldMapped = s.FreedMade = true;
    s.RefinedPlaced = s.HeldPlaced = 10;
    nimbus::TFocalCamera kept, rejected;
    kept.Given = given;
    kept.Refined = {true, 5, 640, 0, 40, 0.08}; // loose: tried either way
    kept.Held = {true, 5, given, 0, 40, 0.08};
    kept.Freed = kept.Refined;
    kept.SharedViews = 3000;
    kept.RefinedSquares = kept.HeldSquares = 3000 * s.Variance;
    rejected = kept;
    rejected.Given = 560;
    rejected.Held.Focal = 560;
    rejected.Refined = rejected.Freed = {true, 5, 700, 0, 2, 0.08};
    rejected.HeldSquares = rejected.RefinedSquares + 400 * s.Variance;
    rejected.DifferenceSquares = Differences(400 * s.Variance, 3000, 40);
    s.Cameras = {kept, rejected};
    for (const bool mapped : {true, false}) {
      auto d = nimbus::ChooseFocal(s, nimbus::FocalTrials(s));
      ASSERT_EQ(int(d.Take), int(TFocalTake::Mixed));
      nimbus::MixedFailed(s, d, mapped);
      const bool far = given > 800;
      EXPECT_EQ(int(d.Take), int(far && mapped ? TFocalTake::Mixed : TFocalTake::Refined));
      EXPECT_EQ(d.FewerForFar, far && mapped);
      EXPECT_EQ(int(d.Choice[0]), int(far && mapped ? TFocalChoice::HeldLoose : TFocalChoice::Fewer));
    }
  }
}

// Without the constraint every focal length is refined as asked, loosely
// fixed ones said so; a wall is named a wall there too.
TEST(FocalChoice, UnconstrainedRefinesAndSaysHowLoosely) {
  for (const bool plane : {false, true}) {
    nimbus::TFocalScene s;
    s.PlaneSquareOn = plane;
    nimbus::TFocalCamera c;
    c.Refined = {true, 8, 640, 0, 40, 0.07};
    s.Cameras = {c};
    const std::string text = nimbus::FocalText(s, nimbus::ChooseFocal(s, {}), false);
    EXPECT_NE(text.find("focal length refined: 640 px \u00b140 px (the camera data gives none); the photographs fix it "
                        "only loosely"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("there is no camera data") != std::string::npos, plane) << text;
  }
}

// The scene's shape: walls walked along with the camera held about square
// on are planes seen square on, whatever their size and frame, and so is
// ground seen from high above; a wall standing out by a tenth of the
// distance, a wall seen from turned cameras, a ring around a cloud, and
// ground photographed standing (a road receding at a grazing angle, its
// focal length fixed by its perspective) are not. Only the ring is deep:
// every wall, even one standing out by a tenth of the distance or seen from
// turned cameras, and the ground lie within a twentieth of the distance.
TEST(FocalChoice, APlaneSeenSquareOnIsTold) {
  using focalbundles::WallWalk;
  const struct {
    const char *What;
    nimbus::TBundle Bundle;
    bool Plane;
    bool Deep; // beyond kFocalDeepSpread off its best plane
  } cases[] = {
      {"wall 4.5 m away, 900 x 600", WallWalk(12, 4.5, 0.36, 760, 900, 600, 0.03, 0.0), true, false},
      {"wall 3.5 m away, 800 x 600, 1 cm relief", WallWalk(10, 3.5, 0.33, 650, 800, 600, 0.05, 0.01), true, false},
      {"wall 2 m away, portrait 600 x 900", WallWalk(15, 2.0, 0.2, 900, 600, 900, 0.02, 0.0), true, false},
      {"wall standing out 0.4 m at 3.5 m", WallWalk(10, 3.5, 0.33, 650, 800, 600, 0.05, 0.4), false, false},
      {"wall from cameras turned 20 degrees", WallWalk(10, 3.5, 0.33, 650, 800, 600, 0.35, 0.0), false, false},
      {"ring around a cloud", focalbundles::Ring(24), false, true},
      {"road from 1.6 m, aimed 20 m ahead", focalbundles::GroundWalk(12, 6.0, 1.6, 20), false, false},
      {"road from 1.6 m, aimed 8 m ahead", focalbundles::GroundWalk(12, 6.0, 1.6, 8), false, false},
      {"ground from 30 m up, aimed 20 m ahead", focalbundles::GroundWalk(12, 6.0, 30, 20), true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_GT(c.Bundle.Points.size(), 100u);
    EXPECT_EQ(nimbus::PlaneSeenSquareOn(c.Bundle), c.Plane);
    EXPECT_EQ(nimbus::PlaneSpread(c.Bundle) > nimbus::kFocalDeepSpread, c.Deep);
  }
}

// A road photographed standing on it, walked across and aimed 15 m ahead,
// its camera data 4 % long: the ground recedes at a grazing angle, its
// perspective, seen from cameras a hand tilts and rolls a little, fixes the
// focal length to half a per cent, and the
// camera data's, tens of deviations away, is not tried: refined, as the
// photographs fix it, and no wall named. The same ground seen from 30 m up
// is a plane seen square on: the deviation is no guide there, and the camera
// data's is tried.
TEST(FocalChoice, GroundAtAGrazingAngleIsJudgedByItsDeviation) {
  for (const double height : {1.6, 30.0}) {
    SCOPED_TRACE(height);
    const nimbus::TBundle b = focalbundles::GroundWalk(12, 6.0, height, height < 10 ? 15 : 20);
    const auto dev = nimbus::FocalDeviations(b, std::vector<int>(b.Cameras.size(), 0), 1);
    nimbus::TFocalScene s;
    s.PlaneSquareOn = nimbus::PlaneSeenSquareOn(b);
    s.RefinedPlaced = b.Cameras.size();
    nimbus::TFocalCamera c;
    c.Given = 676;
    c.Width = 900;
    c.Height = 600;
    c.Refined = {true, int64_t(b.Cameras.size()), 650, 0, dev.Sigma[0], 0.3};
    s.Cameras = {c};
    std::printf("ground from %.1f m: \u00b1%.2f px, %s\n", height, dev.Sigma[0],
                s.PlaneSquareOn ? "a plane seen square on" : "not square on");
    EXPECT_EQ(s.PlaneSquareOn, height > 10);
    const auto tried = nimbus::FocalTrials(s);
    if (height > 10) {
      EXPECT_TRUE(tried[0]);
      continue;
    }
    EXPECT_LT(dev.Sigma[0], 0.006 * 650);
    EXPECT_FALSE(tried[0]);
    const std::string text = nimbus::FocalText(s, nimbus::ChooseFocal(s, tried));
    EXPECT_NE(text.find("focal length refined, as the photographs fix it: 650 px"), std::string::npos) << text;
    EXPECT_EQ(text.find("flat wall"), std::string::npos) << text;
  }
}

// Two fits of the same photographs compare on the views they share: the
// same bundle twice gives equal sums; a focal length held 3 % off raises
// them; a view only one bundle has counts in neither.
TEST(FocalChoice, SharedSquaresCompareTheSameViews) {
  const nimbus::TBundle a = focalbundles::WallWalk(10, 3.5, 0.33, 650, 800, 600, 0.05, 0.0);
  const std::vector<int> one(a.Cameras.size(), 0);
  const auto same = nimbus::SharedSquares(a, a, one, 1);
  int64_t views = 0;
  for (const auto &p : a.Points)
    views += int64_t(p.Views.size());
  EXPECT_EQ(same.Views[0], views);
  EXPECT_DOUBLE_EQ(same.First[0], same.Second[0]);
  EXPECT_EQ(same.Differences[0], 0.0);
  EXPECT_GT(same.First[0], 0.0);
  nimbus::TBundle b = a;
  for (auto &c : b.Cameras)
    c.Focal *= 1.03;
  b.Points.pop_back();
  const auto off = nimbus::SharedSquares(a, b, one, 1);
  EXPECT_EQ(off.Views[0], views - int64_t(a.Points.back().Views.size()));
  EXPECT_GT(off.Second[0], 10 * off.First[0]);
  EXPECT_GT(off.Differences[0], 0.0);
}

} // namespace

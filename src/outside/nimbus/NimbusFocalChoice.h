#pragma once
// Which focal length each camera of the sparse stage keeps, the refined one
// or the camera data's, and the words that say so: decided on the numbers
// the mapper runs gave (focal lengths, their deviations, residual sums over
// the views both runs share), without running anything; only JudgeBodies
// adjusts a model itself.
//
// The camera data's focal length is held unless the photographs reject it
// beyond chance. Held, the model has one unknown less per camera, and the
// squared residuals rise. The two fits are compared on the same
// observations: the held run's model adjusted once more with the focal
// lengths held and once with them free, each from the same points and
// poses, so the rise is the focal length's doing alone (two mapper runs
// place their points apart, and that would decide by chance). The rise
// rejects only where it is beyond chance by two measures: in residual
// variances (where residuals were white noise it would be a chi-square of
// one degree of freedom), and in standard errors of the views' own changes
// (features of rendered or sharp photographs leave residuals far below a
// pixel with structure of their own, which the first measure takes for
// evidence: a flat wall that cannot tell its focal length rises by some
// tens of variances).
#include "NimbusFocal.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace nimbus {

// A refined focal length is called fixed where its standard deviation
// (FocalDeviations, taken over the whole data) is within this share of it.
constexpr double kFocalFixedShare = 0.01;

// Away from a flat wall seen square on, the deviation is a good guide to
// how the photographs would take the camera data's focal length: beyond
// this many deviations the test below rejects it (its statistic is about
// the square of the distance in deviations), so it is tried only within
// it. Within, it is tried: a principal point off the picture's middle,
// held there, pulls the refined one some deviations away.
constexpr double kFocalCheckDeviations = 5;

// The photographs reject the camera data's focal length where holding it
// raises the squared residuals by more than this many residual variances:
// chi-square of one degree of freedom at 0.1 %.
constexpr double kFocalRejectStatistic = 10.83;
// The same level for the views' own scatter: the rise of the squares in
// standard errors of the mean change of a view's square (one-sided 0.1 %).
constexpr double kFocalRejectDeviations = 3.29;

// A refined focal length whose deviation is beyond this share of it is not
// fixed at all: three deviations reach down to none. A model with it is
// never taken over one holding the camera data's.
constexpr double kFocalUnfixedShare = 1.0 / 3;

// The program refines each focal length twice: in the refined run, and in
// the held run's model with its focal lengths freed. Where the camera
// data's is rejected, a refined one is taken only where the two agree
// within this many deviations of their difference (one-sided 0.1 %, as the
// test): where they part, the photographs do not fix it, and a principal
// point off the middle, held there, has pulled them (a wall's 600 px taken
// to 812 in one and 1475 in the other). On a flat wall seen square on
// whose refined focal length is loose, deviations that loose would let
// both pass however far apart: there they must agree within
// kFocalFixedShare of it.
constexpr double kFocalAgreeDeviations = 3.29;
// Two refinements of a fixed focal length also agree where they lie closer
// to each other than this share of their distance from the camera data's:
// each is fixed to a fraction of a pixel, but the held run's model was
// built with the camera data's, and its freed one settles a little short.
constexpr double kFocalCloseShare = 0.1;

// A refined focal length further than this share from the camera data's may
// be a run gone astray, however tightly its own bundle fixes it: a mapper run
// that settled on a wrong focal length fits the points it placed with it (a
// wall's 900 px taken to 614 ±0.55, its poses turned by degrees). With the
// constraint it is tried (unless the photographs fix it in a deep scene,
// kFocalDeepSpread), and taken only where the test on the same views
// rejects the camera data's and both refinements agree, or away from a
// wall, where the refined run fixes it and freeing moved towards it: not
// for a deviation alone, nor for the held run placing fewer of its
// photographs. Without the constraint (or when some photograph brings no
// focal length), one this far and fixed more loosely than kFocalFixedShare
// means the adjustment went astray: the result is refused.
constexpr double kFocalDriftLimit = 0.1;

// A scene whose points stand off their best plane by more than this share of
// the photographs' distance from it (PlaneSpread) is deep: its perspective
// fixes the focal length, so a far refined focal length the photographs fix
// is taken without placing them again with the camera data's held (that run
// and its adjustments took two to seven times the refined run's time, and
// rejected the camera data's every time). A fixed focal length is not a
// right one, though: a run started short of the truth can stop short and
// fix the wrong value tightly with its poses bent (AboveRunTried), so
// there the photographs are placed again from above.
constexpr double kFocalDeepSpread = 0.05;

// What one run found for a camera.
struct TFocalFound {
  bool Placed = false;
  int64_t Photographs = 0;
  double Focal = 0, K1 = 0;
  double Sigma = std::numeric_limits<double>::infinity(); // px, over the whole data; NaN: not judged
  double Fit = std::numeric_limits<double>::quiet_NaN();  // mean reprojection error, px
  bool Fixed() const { return Sigma <= kFocalFixedShare * Focal; }
  // Judged (not NaN), and either unjudgeable by the whole data or beyond kFocalUnfixedShare.
  bool Unfixed() const { return Placed && !std::isnan(Sigma) && !(Sigma <= kFocalUnfixedShare * std::abs(Focal)); }
};

// One camera of the database: its camera data and what the runs found.
struct TFocalCamera {
  double Given = 0;                  // the camera data's focal length, px; 0: none
  int Width = 0, Height = 0;         // of its photographs
  int ExifWidth = 0, ExifHeight = 0; // the EXIF's pixel size the camera data was scaled from; 0: not scaled
  bool Unscaled = false;             // Given is the EXIF's focal length unscaled: the photographs read as a crop
  // Freed: the held run's model adjusted with the focal lengths free.
  TFocalFound Refined, Held, Freed;
  // Squared residuals (px^2) of the held run's views, adjusted with the
  // focal length free and held, and their count.
  double RefinedSquares = 0, HeldSquares = 0;
  double DifferenceSquares = 0; // each view's change of its square, squared and summed
  int64_t SharedViews = 0;
};

struct TFocalScene {
  std::vector<TFocalCamera> Cameras;
  bool PlaneSquareOn = false; // PlaneSeenSquareOn
  double Spread = std::numeric_limits<double>::quiet_NaN(); // PlaneSpread of the refined run's points
  double Variance = std::numeric_limits<double>::quiet_NaN(); // of a residual with the focal lengths free, px^2
  size_t RefinedPlaced = 0, HeldPlaced = 0;                  // photographs placed by the runs
  bool HeldMapped = false;                                   // the held run placed photographs
  bool FreedMade = false;                                    // the held run's model was adjusted free
};

// The deviation of a focal length judged on aJudged of aUsable
// observations, as all of them fix it: information grows with the
// observations, so a thinned judgement alone would call it looser.
double WholeDataSigma(double aSigma, int64_t aJudged, int64_t aUsable);

// Per camera: whether the camera data's focal length is to be tried (a run
// holding it). Held values that lie many deviations from a fixed refined one
// are rejected by the deviation alone, except on a plane seen square on,
// where the deviation is no guide so far away, and beyond kFocalDriftLimit,
// unless the scene is deep (kFocalDeepSpread).
std::vector<char> FocalTrials(const TFocalScene &aScene);

// The test's statistic for a camera: how many residual variances holding
// the camera data's focal length adds to the squares of the same views.
double RejectStatistic(const TFocalScene &aScene, size_t aCamera);

// The rise of the same views' squares in standard errors, from the scatter
// of each view's change.
double PairedStatistic(const TFocalScene &aScene, size_t aCamera);

// Whether the camera's two refinements agree: the refined run's focal
// length and the held run's, freed (see kFocalAgreeDeviations). False where
// the held run's model was not freed or does not place the camera.
bool RefinementsAgree(const TFocalScene &aScene, size_t aCamera);

enum class TFocalChoice {
  None,          // no placed photograph
  Refined,       // refined; the camera data's was not tried (or there is none)
  Rejected,      // refined: the photographs reject the camera data's
  Fewer,         // refined: with the camera data's held, fewer photographs were placed
  HeldLoose,     // held: the photographs fix the refined one only loosely
  HeldNoBetter,  // held: the refined one fits the photographs no better
  HeldUnfixed,   // held: the photographs do not fix the refined one at all
  HeldApart,     // held: rejected, but the two refinements disagree (RefinementsAgree)
  HeldUnweighed, // held: the held run's model was not adjusted with it free, so nothing weighed the refined one
  HeldAlone      // held: held alone with the other bodies free, it fits the photographs as well (BodyFits)
};

// How a tried camera's two refinements (the refined run's, and the held
// run's freed) stand where the test rejects the camera data's: what the
// words give as the reason the refined one is taken or not.
enum class TRefinements {
  None,    // not weighed: not tried, not rejected, or no freed refinement
  Agree,   // they confirm each other (RefinementsAgree)
  Towards, // apart, but off a wall freeing moved towards a far refined one the refined run fixes
  Apart    // they disagree
};

// The model whose poses are written; Freed: the held run's, its focal
// lengths refined (the refined run placed fewer photographs); Bodies: our
// own adjustment of the refined run's model, the bodies of KeepGiven held
// (JudgeBodies).
enum class TFocalTake { Refined, Held, Mixed, Freed, Bodies };

struct TFocalDecision {
  std::vector<TFocalChoice> Choice;
  std::vector<char> Tried, KeepGiven;
  std::vector<TRefinements> Refinements;
  TFocalTake Take = TFocalTake::Refined;
  bool HeldPlacedNone = false; // tried, but held it let no photograph be placed
  // The model taken placed fewer photographs than the refined run: a camera
  // kept the camera data's against a refined focal length beyond
  // kFocalDriftLimit, which placing more does not confirm.
  bool FewerForFar = false;
  // Two mapper runs started apart settled apart (or the second placed
  // nothing): no refined focal length is said to be fixed by the
  // photographs (StartsConfirm).
  bool Unconfirmed = false;
};

// Whether the camera's refined focal length lies beyond kFocalDriftLimit
// from its camera data's.
bool FarFromGiven(const TFocalCamera &aCamera);

// After the refined run (and, where aTried names any camera, the held run
// whose results aScene holds): each camera's choice and the model to take.
// Mixed: the cameras of KeepGiven held, the others refined, in a run of
// their own. A camera whose camera data the test rejects keeps its
// refined focal length only where its two refinements agree
// (RefinementsAgree), or away from a wall where it is far, fixed, and freed
// towards it; otherwise the camera data's is held, unless, away from a
// wall, the test rejects every tried camera's of several. A refined model
// is never taken where it placed fewer photographs than the held run, or
// the photographs do not fix its focal length at all: then the held run's
// model, its focal lengths refined where they fix them, or held.
TFocalDecision ChooseFocal(const TFocalScene &aScene, const std::vector<char> &aTried);

// The mixed run placed fewer photographs than the refined one (aMapped: it
// placed any), or the held run did where every tried camera kept the camera
// data's: the refined model is taken after all, unless a camera kept the
// camera data's against a refined focal length beyond kFocalDriftLimit: the
// run that placed fewer is taken then (FewerForFar), where it placed any.
void MixedFailed(const TFocalScene &aScene, TFocalDecision &aDecision, bool aMapped = true);

// Several bodies in a deep scene whose refined focal lengths all lie beyond
// kFocalDriftLimit from their camera data's, all on the same side: a drift
// common to every body, which a ring of poses can take up by bending (a yard
// walked round with two bodies, one EXIF 6 % long: both refined 13 % short,
// each fixed to half a pixel, the poses turned by 8 degrees). Each body's
// own deviation cannot show it, and the held run cannot settle it, as it
// holds the wrong camera data with the right; nor did each body held alone
// (its model bent by tens of degrees). The words then say the poses may be
// off with it.
bool CommonDrift(const TFocalScene &aScene);

// Where the photographs' size differs from their EXIF's, the catalogue
// scaled the EXIF's focal length to them: right for a resized copy, 20 %
// short for a crop to 0.8, which keeps its camera's focal length, and the
// EXIF cannot tell which. Started that far off, the mapper can build a
// wrong model and fix the wrong focal length tightly in its own bundle (a
// yard cropped to 0.8: 408 px ±1.3 for 512, 934 points, a pose turned by
// 165 degrees), so the photographs are also placed refining from the other
// reading, the EXIF's unscaled. The two models hold different focal
// lengths and points, so the test on the same views cannot weigh them:
// they are weighed by what a wrong focal length costs any model, the
// photographs it places and the feature observations its points keep
// within the mapper's reprojection limit. The crop's reading is taken where
// its model places more photographs, or as many and keeps more than
// kReadingGain more observations (the yard: 4123 points against 934), and
// the photographs fix each of its refined focal lengths within
// kFocalFixedShare; otherwise the first reading's model stands. Two models
// that settled on the same focal length keep nearly the same observations.
// Where the first reading placed no photograph (refined nor held), the
// crop's is taken wherever it placed any, fixed or not.
constexpr double kReadingGain = 0.1;

// What a reading's model is weighed on.
struct TReadingModel {
  bool Mapped = false;
  size_t Placed = 0;
  int64_t Observations = 0; // of the feature points, over all its points
};

// The crop's reading adds a mapper run (on copies downscaled 4 times, the
// sparse stage 1.3 to 2.1 times as long) and is not made where it cannot
// change the choice: where the first reading's model, every focal length in
// it refined, places every photograph and fixes each scaled camera's focal
// length within kFocalFixedShare, and either
// - each lies within kFocalFixedShare of the EXIF's unscaled: the crop's
//   run would start where the first ended, and settle on the same model
//   (16824 observations against 16804 on a ring cropped to 0.8), or
// - its points keep at least kReadingKept of the features the verified
//   matches between its photographs offer: a model built with a wrong focal
//   length loses most of them (the yard cropped to 0.8 read as a resized
//   copy kept 3279 observations where the true focal length keeps 15778),
//   and the crop's would have to keep kReadingGain more.
constexpr double kReadingKept = 0.5;

// What the first reading's model is weighed on besides: how many
// photographs there are to place, and how many of their features take part
// in verified matches between the photographs it placed (no model's points
// can hold more).
struct TFirstReading {
  TReadingModel Model;
  bool AllRefined = false; // every focal length in the model was refined
  size_t Photographs = 0;
  int64_t Matched = 0;
};

// Whether the crop's reading is made; aCropScene: each scaled camera's
// Given unscaled, Refined what the first reading's model found.
bool CropReadingTried(const TFocalScene &aCropScene, const TFirstReading &aFirst);

// The words where it was not.
std::string ReadingSkippedText(const TFocalScene &aCropScene, const TFirstReading &aFirst);

// Whether the crop's reading (aCropScene: its refined run, each scaled
// camera's Given unscaled) gave the better model; aFirst: the model the
// first reading's choice took.
bool CropReadingBetter(const TFocalScene &aCropScene, const TReadingModel &aFirst, const TReadingModel &aCrop);

// The words on the two readings: which was taken and on what figures.
std::string ReadingText(const TFocalScene &aCropScene, const TReadingModel &aFirst, const TReadingModel &aCrop,
                        bool aCropTaken);

// A mapper run started short of the true focal length can settle short of it
// in a deep scene and bend its poses to fit (a yard walked right round in 24
// photographs, its EXIF 25 % short: 393 px for 512 that the photographs do
// not fix at all; cropped to 0.8 with the EXIF kept and read as a resized
// copy: 339 px, fixed to half a pixel, the poses turned by 37 degrees; a
// half ring of 16 photographs round a fountain, its EXIF 45 % short: about
// 600 px for 760, fixed to a pixel, the poses turned by 47 degrees), where
// started above it the same matches give the truth. So where the refined
// run's scene is deep and, for a camera whose camera data was used, its
// refined focal length is not fixed at all, lies beyond kFocalDriftLimit
// short of a camera data scaled from a larger EXIF (short of both readings,
// a resized copy's and a crop's), or rose from the camera data's to beyond
// kFocalDriftLimit above it (RoseFarFromCameraData), the photographs are
// placed once more, refining from above (AboveStart). A run that came down
// from a camera data too long (a walk started long) is itself a run from
// above, and is not placed again.
bool RoseFarFromCameraData(const TFocalCamera &aCamera);
bool AboveRunTried(const TFocalScene &aScene);

// Where that run starts a camera: kAboveStartShare of its photographs'
// longer side (a normal lens lies below it), or its camera data's longer
// reading where that is longer still.
constexpr double kAboveStartShare = 1.2;
double AboveStart(const TFocalCamera &aCamera);

// The run from above is taken where it places at least as many photographs
// as the model taken, the photographs fix every focal length in it within
// kFocalFixedShare, and it fits the feature observations both models hold
// better: a lower rms reprojection error over the same views.
struct TAboveFit {
  bool Mapped = false, AllFixed = false;
  size_t Placed = 0, TakenPlaced = 0;
  double Squares = 0, TakenSquares = 0; // over the same views, px^2
  int64_t SharedViews = 0;
  // Per camera, px (0: not placed): the focal length of the model the
  // first run gave (as taken before the run from above), and the run from
  // above's, with how well its photographs fix it.
  std::vector<double> First;
  std::vector<TFocalFound> Above;
};
bool AboveRunBetter(const TAboveFit &aFit);

// Two runs started apart confirm a focal length where each camera placed in
// either is placed in both, the run from above's is fixed, and the two lie
// within kStartsAgreeShare of each other: only then do the words say the
// photographs fix it. Runs that stop short part by far more (600 against
// 760 px, 874 against 950).
constexpr double kStartsAgreeShare = kFocalFixedShare;
bool StartsConfirm(const TAboveFit &aFit);

// The words on the run from above: why and where it started, its fit
// against the model taken, and whether the two runs confirm the focal
// length; where they do not, that the poses may be off.
std::string AboveText(const TFocalScene &aScene, const TAboveFit &aFit, bool aTaken);

// A crop off the picture's centre moves the principal point with it, and
// held at the middle it turns the poses (the yard cropped to 0.9 from a
// corner: 1.3 to 2.6 degrees, on the true focal length). Where photographs
// sized otherwise than their EXIF show a frame cut from a larger one (the
// model's focal length beyond kCropShare longer than the camera data's
// scaled to them: a crop, not a resized copy), the model taken is adjusted
// once more with the principal points held and once with them free (each
// shared by the photographs of one camera), from the same points and poses.
// The free ones are taken where the photographs fix them: on no flat wall
// seen square on (which cannot tell a principal point off the middle from
// a turned camera), where freeing lowers the squares of the same views
// beyond chance by both measures of the focal length's test (two unknowns a
// camera: kCentreRejectStatistic), the photographs still fix each focal
// length within kFocalFixedShare, and each principal point lies where a
// crop of that frame can put it (CentreWithinFrame).
constexpr double kCropShare = 0.02;
constexpr double kCentreRejectStatistic = 13.82; // chi-square of two degrees of freedom at 0.1 %

// One camera of the model taken, adjusted both ways.
struct TCentreCamera {
  int Width = 0, Height = 0; // of its photographs
  double Scaled = 0;         // the camera data's focal length scaled to their size; 0: not scaled
  TFocalFound Freed;         // what the model with the principal point free found
  double X = 0, Y = 0;        // the free principal point from the middle, px, x to the right, y up
  // Squared residuals (px^2) of the same views, principal point held and
  // free, each view's change squared and summed, and their count.
  double CentredSquares = 0, FreedSquares = 0, DifferenceSquares = 0;
  int64_t SharedViews = 0;
};

struct TCentreScene {
  std::vector<TCentreCamera> Cameras;
  bool PlaneSquareOn = false; // in the model taken or either adjustment
  double Variance = std::numeric_limits<double>::quiet_NaN(); // of a residual, principal points free, px^2
};

// Whether a camera's photographs, placed with aFocal, show a frame cut from a
// larger one: only then can a crop have moved the principal point.
bool CropOfLargerFrame(const TCentreCamera &aCamera, double aFocal);

// Where a crop can put the principal point: the larger frame's middle lies
// within half the margin the crop cut off each way (the frame's size at the
// photographs' pixels is theirs times the focal length over the scaled
// one), and kCropShare of that frame beside it for what the photographs
// leave uncertain.
bool CentreWithinFrame(const TCentreCamera &aCamera);

// Whether the free principal points are taken (see kCropShare).
bool CentresFreed(const TCentreScene &aScene);

// The words on the principal points taken free.
std::string CentreText(const TCentreScene &aScene);


// With several bodies, the mapper holds or frees every focal length alike,
// and a body's camera data cannot be tried alone there. Where the refined
// run's model is taken, each body's camera data is tried alone in our own
// adjustment of that model (AdjustBundle): held, the other bodies free,
// against the model adjusted with every focal length free, on the same
// views by the focal length's test (kFocalRejectStatistic and
// kFocalRejectDeviations over every view of the model). Where it fits as
// well and every view takes part, the camera data is right and held: a
// ring of poses can take up a drift of its focal lengths by bending, which
// their deviations do not show (a yard walked round with two bodies, one
// EXIF 6 % long: both refined 0.5 % off, each fixed to 0.4 px, the poses
// bent by 2 degrees), and a wall's exact camera data is kept beside a body
// whose own the photographs reject. The rise is weighed by both measures
// of the focal length's test, and besides may not lift the views' rms
// error by more than kBodyFitShare: a held model gone astray moves a few
// views by many pixels, whose changes' scatter then hides it from the
// second measure (the yard walked right round, one body held at its true
// focal length from a model bent by 8 degrees: some 38000 residual
// variances, 3.2 standard errors, its poses turned by 11 degrees). Bodies that fit held alone are held
// together where that fits as well (by the chi-square of as many degrees of
// freedom at the same level), otherwise the one that fits best alone.
constexpr double kBodyFitShare = 0.02;
// Each body tried is an adjustment of the whole model (a walk of 1000
// photographs took 52 s): beyond this many bodies with camera data none is
// tried alone, and the result says so.
constexpr size_t kMaxBodiesTried = 6;

struct TBodyTrial {
  bool Tried = false, Made = false;
  double Given = 0;                            // held, px
  double Focal = 0;                            // the adjustment with every focal length free found, px
  double FreeSquares = 0, HeldSquares = 0;     // squared residuals of the same views, px^2
  double DifferenceSquares = 0;                // each view's change of its square, squared and summed
  int64_t SharedViews = 0, Views = 0;          // views both adjustments hold, and the free one's
};

struct TBodiesScene {
  bool FreeMade = false;
  double Variance = std::numeric_limits<double>::quiet_NaN(); // of a residual, every focal length free, px^2
  std::vector<TBodyTrial> Bodies;              // per camera
  std::vector<char> Held;                      // per camera: held in the model taken
  bool Taken = false;                          // a body held: the model JudgeBodies gives is taken
  bool Together = false;                       // several held together (they fit as well so)
  size_t TooMany = 0;                          // bodies with camera data, where more than kMaxBodiesTried: none tried
  TBodyTrial Joint;                            // the bodies held together against every one free
};

// Whether the photographs take the camera data's of one body held alone
// (the others free) as well as the model with every focal length free.
bool BodyFits(const TBodiesScene &aScene, size_t aCamera);
// The same for aTrial, as many bodies held as aHeld: the level of the
// chi-square of that many degrees of freedom.
bool TrialFits(const TBodiesScene &aScene, const TBodyTrial &aTrial, int aHeld);
double TrialStatistic(const TBodiesScene &aScene, const TBodyTrial &aTrial);
double TrialPaired(const TBodyTrial &aTrial);

// The adjustments run on aModel (aGiven: each camera's camera data, 0:
// none) and the model taken: aModel where no body fits held, else the
// adjustment holding those that do (aScene.Held). aStop ends the work
// (false).
bool JudgeBodies(const TBundle &aModel, const std::vector<int> &aCameraOf, const std::vector<double> &aGiven,
                 TBodiesScene &aScene, TBundle &aTaken, const std::atomic<bool> *aStop = nullptr);

// The words on a body held alone: how its camera data fits.
std::string BodyText(const TBodiesScene &aScene, size_t aCamera);

// "focal length ..." for the note of the sparse stage. aConstrained: the
// camera data's focal lengths could be held (otherwise every one is
// refined, as asked).
std::string FocalText(const TFocalScene &aScene, const TFocalDecision &aDecision, bool aConstrained = true,
                      const TBodiesScene *aBodies = nullptr);

} // namespace nimbus

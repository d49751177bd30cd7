#include "NimbusFocalChoice.h"

#include "NimbusFiles.h"

#include <algorithm>

namespace nimbus {

namespace {

std::string Px(double v) { return FormatDouble(std::round(v), 6) + " px"; }

std::string Spread(const TFocalFound &f) {
  if (std::isnan(f.Sigma))
    return ", which the bundle is too large to judge";
  if (!std::isfinite(f.Sigma))
    return ", which the photographs do not fix at all";
  return " \u00b1" + (f.Sigma < 9.95 ? FormatDouble(f.Sigma, 2) + " px" : Px(f.Sigma));
}

std::string LooseText() { return "only loosely (beyond \u00b1" + FormatDouble(100 * kFocalFixedShare, 3) + " %)"; }

// "456 px", and where the camera data was scaled from the EXIF's pixel size
// to the photographs' other one, from what: a crop and a resized copy
// cannot be told apart by their EXIF, and only the copy keeps the scaled value.
std::string GivenText(const TFocalCamera &c) {
  if (!(c.Given > 0))
    return "none";
  std::string t = Px(c.Given);
  if (c.Unscaled)
    t += ", the EXIF's unscaled, as for a crop";
  else if (c.ExifWidth > 0 && c.ExifHeight > 0)
    t += ", scaled from the EXIF's " + std::to_string(c.ExifWidth) + " x " + std::to_string(c.ExifHeight) +
         " pixels to the photographs' " + std::to_string(c.Width) + " x " + std::to_string(c.Height) +
         " (right for a resized copy, not for a crop)";
  return t;
}

std::string Fit3(double v) { return FormatDouble(v, 3); }

// Two significant digits, a whole number from 10 on ("0.026", "1.2", "120").
std::string Share(double v) { return std::abs(v) < 10 ? FormatDouble(v, 2) : FormatDouble(std::round(v), 6); }

} // namespace

double WholeDataSigma(double aSigma, int64_t aJudged, int64_t aUsable) {
  if (aJudged > 0 && aUsable > aJudged && std::isfinite(aSigma))
    return aSigma * std::sqrt(double(aJudged) / double(aUsable));
  return aSigma;
}

std::vector<char> FocalTrials(const TFocalScene &aScene) {
  std::vector<char> trial(aScene.Cameras.size(), 0);
  for (size_t c = 0; c < trial.size(); ++c) {
    const TFocalCamera &cam = aScene.Cameras[c];
    const TFocalFound &f = cam.Refined;
    if (!f.Placed || !(cam.Given > 0))
      continue;
    const double off = std::abs(cam.Given - f.Focal);
    if (!f.Fixed())
      trial[c] = 1;
    else if (FarFromGiven(cam))
      trial[c] = aScene.PlaneSquareOn || !(aScene.Spread > kFocalDeepSpread);
    else if (aScene.PlaneSquareOn)
      trial[c] = off > f.Sigma;
    else
      trial[c] = off > f.Sigma && off <= kFocalCheckDeviations * f.Sigma;
  }
  return trial;
}

double RejectStatistic(const TFocalScene &aScene, size_t aCamera) {
  const TFocalCamera &c = aScene.Cameras[aCamera];
  if (c.SharedViews <= 0 || !(aScene.Variance > 0) || !std::isfinite(aScene.Variance))
    return std::numeric_limits<double>::quiet_NaN();
  return (c.HeldSquares - c.RefinedSquares) / aScene.Variance;
}

double PairedStatistic(const TFocalScene &aScene, size_t aCamera) {
  const TFocalCamera &c = aScene.Cameras[aCamera];
  const double n = double(c.SharedViews);
  if (c.SharedViews < 2)
    return std::numeric_limits<double>::quiet_NaN();
  const double rise = c.HeldSquares - c.RefinedSquares;
  const double spread = std::max(0.0, c.DifferenceSquares - rise * rise / n) / (n - 1);
  if (!(spread > 0))
    return rise > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return rise / std::sqrt(n * spread);
}

bool RefinementsAgree(const TFocalScene &aScene, size_t aCamera) {
  const TFocalFound &r = aScene.Cameras[aCamera].Refined, &f = aScene.Cameras[aCamera].Freed;
  if (!aScene.FreedMade || !r.Placed || !f.Placed)
    return false;
  // Close beside their distance from the camera data's, two fixed ones
  // found the same: the held run's model, built with a focal length far
  // off, lets its freed one settle a little short of where the photographs
  // put it, many of its deviations away (a converging series of 700 px held
  // at 875: 700 ±0.07 refined, 701 ±0.1 freed).
  const double given = aScene.Cameras[aCamera].Given;
  if (given > 0 && r.Fixed() &&
      std::abs(r.Focal - f.Focal) <
          kFocalCloseShare * std::min(std::abs(r.Focal - given), std::abs(f.Focal - given)))
    return true;
  // Deviations not judged (NaN) or not fixing it at all give no measure of
  // agreement: then the fixed share is the measure.
  const double share = kFocalFixedShare * std::abs(r.Focal);
  double within = kFocalAgreeDeviations * std::hypot(r.Sigma, f.Sigma);
  if (!std::isfinite(within) || (aScene.PlaneSquareOn && !r.Fixed()))
    within = std::isfinite(within) ? std::min(within, share) : share;
  return std::abs(r.Focal - f.Focal) <= within;
}

namespace {

// Why the camera's two refinements disagree, by the rule RefinementsAgree
// states: "12 px apart, more than 3.29 times their joint deviation (±2.1
// px) and more than 10 % of their distance from the camera data's (90
// px)".
std::string ApartText(const TFocalScene &aScene, size_t aCamera) {
  const TFocalCamera &cam = aScene.Cameras[aCamera];
  const TFocalFound &r = cam.Refined, &f = cam.Freed;
  const double share = kFocalFixedShare * std::abs(r.Focal), joint = std::hypot(r.Sigma, f.Sigma);
  const double deviations = kFocalAgreeDeviations * joint;
  const bool byShare = !std::isfinite(deviations) || (aScene.PlaneSquareOn && !r.Fixed() && share < deviations);
  // Two significant digits below 10 px: a pixel or two apart is no whole number.
  auto px = [](double v) { return v < 9.95 ? FormatDouble(v, 2) + " px" : Px(v); };
  std::string t = px(std::abs(r.Focal - f.Focal)) + " apart, more than " +
                  (byShare ? FormatDouble(100 * kFocalFixedShare, 3) + " % of the refined one"
                           : FormatDouble(kFocalAgreeDeviations, 3) + " times their joint deviation (\u00b1" +
                                 px(joint) + ")");
  if (cam.Given > 0 && r.Fixed())
    t += " and more than " + FormatDouble(100 * kFocalCloseShare, 3) + " % of their distance from the camera data's (" +
         px(std::min(std::abs(r.Focal - cam.Given), std::abs(f.Focal - cam.Given))) + ")";
  return t;
}

} // namespace

bool FarFromGiven(const TFocalCamera &aCamera) {
  return aCamera.Given > 0 && aCamera.Refined.Placed &&
         !(std::abs(aCamera.Refined.Focal - aCamera.Given) <= kFocalDriftLimit * aCamera.Given);
}

TFocalDecision ChooseFocal(const TFocalScene &aScene, const std::vector<char> &aTried) {
  const size_t n = aScene.Cameras.size();
  TFocalDecision d;
  d.Choice.assign(n, TFocalChoice::None);
  d.Tried.assign(n, 0);
  d.KeepGiven.assign(n, 0);
  d.Refinements.assign(n, TRefinements::None);
  for (size_t c = 0; c < n; ++c)
    if (aScene.Cameras[c].Refined.Placed) {
      d.Choice[c] = TFocalChoice::Refined;
      d.Tried[c] = c < aTried.size() && aTried[c];
    }
  if (std::none_of(d.Tried.begin(), d.Tried.end(), [](char t) { return t != 0; }))
    return d;
  if (!aScene.HeldMapped) {
    // The camera data's focal length let no photograph be placed: it is
    // wrong, however loosely the photographs fix the refined one.
    d.HeldPlacedNone = true;
    return d;
  }
  bool anyKept = false, anyRejected = false, everyBeyond = true;
  for (size_t c = 0; c < n; ++c) {
    if (!d.Tried[c])
      continue;
    const TFocalFound &r = aScene.Cameras[c].Refined, &h = aScene.Cameras[c].Held;
    const bool far = FarFromGiven(aScene.Cameras[c]);
    // Fewer of a camera's photographs placed with the camera data's held
    // reject it, unless the refined one is far from it: a run gone astray
    // may place one more with a wrong focal length, so the test decides.
    const bool fewer = !h.Placed || (h.Photographs < r.Photographs && !far);
    // A refined focal length the photographs do not fix at all is no
    // evidence against the camera data's, whatever the residuals say (a
    // principal point off the middle, held there, lets the focal length
    // slide towards nothing). NaN (nothing to compare) rejects: the refined
    // one is what the run found.
    const bool unfixed = !fewer && r.Unfixed();
    const bool beyondChance = !unfixed && !(RejectStatistic(aScene, c) <= kFocalRejectStatistic) &&
                              !(PairedStatistic(aScene, c) <= kFocalRejectDeviations);
    everyBeyond = everyBeyond && (fewer || beyondChance);
    // Rejected, the refined one is taken only where the refinement the
    // test weighed (the held run's, freed) found it too. Off a wall the
    // scene's perspective fixes it: a far one the refined run fixes is
    // taken once the test rejects the camera data's and freeing it moved
    // it towards the refined one, wherever the held run's model, built
    // with the camera data's, let it settle. Freed away from it (a wall's
    // 614 px refined to 197 and freed to 640), the refined run went astray.
    const TFocalFound &f = aScene.Cameras[c].Freed;
    const bool weighed = aScene.FreedMade && f.Placed;
    const bool fixedAway = !aScene.PlaneSquareOn && far && r.Fixed() && weighed &&
                           std::abs(f.Focal - r.Focal) < std::abs(aScene.Cameras[c].Given - r.Focal);
    const bool agree = RefinementsAgree(aScene, c);
    const bool apart = !fewer && beyondChance && !fixedAway && !agree;
    if (!fewer && beyondChance && weighed)
      d.Refinements[c] = agree ? TRefinements::Agree : fixedAway ? TRefinements::Towards : TRefinements::Apart;
    const bool rejected = fewer || (beyondChance && !apart);
    d.KeepGiven[c] = !rejected;
    anyKept = anyKept || !rejected;
    anyRejected = anyRejected || rejected;
    if (fewer)
      d.Choice[c] = TFocalChoice::Fewer;
    else if (rejected)
      d.Choice[c] = TFocalChoice::Rejected;
    else if (apart)
      d.Choice[c] = weighed ? TFocalChoice::HeldApart : TFocalChoice::HeldUnweighed;
    else if (unfixed)
      d.Choice[c] = TFocalChoice::HeldUnfixed;
    else
      d.Choice[c] = r.Fixed() ? TFocalChoice::HeldNoBetter : TFocalChoice::HeldLoose;
  }
  // Off a wall, a model holding one body's camera data against the test
  // is not taken where the test prefers the refined one for every body:
  // the poses of the others are bent with it (a second body 40 % short
  // turned a facade's by 12 degrees).
  const size_t bodies = size_t(std::count_if(aScene.Cameras.begin(), aScene.Cameras.end(),
                                             [](const TFocalCamera &c) { return c.Refined.Placed; }));
  if (anyKept && everyBeyond && bodies > 1 && !aScene.PlaneSquareOn) {
    for (size_t c = 0; c < n; ++c)
      if (d.Choice[c] == TFocalChoice::HeldApart || d.Choice[c] == TFocalChoice::HeldUnweighed) {
        d.Choice[c] = TFocalChoice::Rejected;
        d.KeepGiven[c] = 0;
      }
    anyKept = false;
    anyRejected = true;
  }
  if (anyKept && !anyRejected && aScene.HeldPlaced >= aScene.RefinedPlaced)
    d.Take = TFocalTake::Held;
  else if (anyKept && !anyRejected) {
    d.Take = TFocalTake::Held;
    MixedFailed(aScene, d); // some other camera lost photographs with the camera data's held
  }
  else if (anyKept)
    d.Take = TFocalTake::Mixed;
  else if (aScene.HeldPlaced > aScene.RefinedPlaced) {
    // The refined run lost photographs the held run placed: the held run's
    // model with its focal lengths refined, where that fixes them at all.
    bool freedFixed = aScene.FreedMade;
    for (size_t c = 0; c < n; ++c)
      freedFixed = freedFixed && !(d.Tried[c] && aScene.Cameras[c].Freed.Unfixed());
    if (freedFixed) {
      d.Take = TFocalTake::Freed;
    } else {
      d.Take = TFocalTake::Held;
      for (size_t c = 0; c < n; ++c)
        if (d.Tried[c]) {
          d.Choice[c] = TFocalChoice::HeldUnfixed;
          d.KeepGiven[c] = 1;
        }
    }
  }
  return d;
}

bool CommonDrift(const TFocalScene &aScene) {
  if (aScene.PlaneSquareOn || !(aScene.Spread > kFocalDeepSpread))
    return false;
  size_t bodies = 0, longer = 0;
  for (const TFocalCamera &c : aScene.Cameras) {
    if (!c.Refined.Placed)
      continue;
    if (!FarFromGiven(c))
      return false; // a camera data the photographs keep ties the others' scale
    ++bodies;
    longer += c.Refined.Focal > c.Given ? 1 : 0;
  }
  return bodies > 1 && (longer == 0 || longer == bodies);
}

bool CropReadingBetter(const TFocalScene &aCropScene, const TReadingModel &aFirst, const TReadingModel &aCrop) {
  if (!aCrop.Mapped)
    return false;
  // Read as a resized copy no photograph was placed: any model is better.
  if (!aFirst.Mapped)
    return true;
  for (const TFocalCamera &c : aCropScene.Cameras)
    if (c.Unscaled && c.Refined.Placed && !c.Refined.Fixed())
      return false;
  if (aCrop.Placed > aFirst.Placed)
    return true;
  return aCrop.Placed == aFirst.Placed && double(aCrop.Observations) > (1 + kReadingGain) * double(aFirst.Observations);
}

namespace {

// Whether every scaled camera the first reading placed lies within
// kFocalFixedShare of the EXIF's unscaled focal length.
bool FirstAtUnscaled(const TFocalScene &aCropScene) {
  for (const TFocalCamera &c : aCropScene.Cameras)
    if (c.Unscaled && c.Refined.Placed && !(std::abs(c.Refined.Focal - c.Given) <= kFocalFixedShare * c.Given))
      return false;
  return true;
}

std::string UnscaledList(const TFocalScene &aCropScene) {
  std::string unscaled;
  for (const TFocalCamera &c : aCropScene.Cameras)
    if (c.Unscaled)
      unscaled += (unscaled.empty() ? "" : ", ") + Px(c.Given);
  return unscaled;
}

} // namespace

bool CropReadingTried(const TFocalScene &aCropScene, const TFirstReading &aFirst) {
  if (!aFirst.Model.Mapped || !aFirst.AllRefined || aFirst.Model.Placed < aFirst.Photographs)
    return true;
  for (const TFocalCamera &c : aCropScene.Cameras)
    if (c.Unscaled && c.Refined.Placed && !c.Refined.Fixed())
      return true;
  const bool kept = aFirst.Matched > 0 && double(aFirst.Model.Observations) >= kReadingKept * double(aFirst.Matched);
  return !FirstAtUnscaled(aCropScene) && !kept;
}

std::string ReadingSkippedText(const TFocalScene &aCropScene, const TFirstReading &aFirst) {
  const std::string t = "the photographs' size differs from their EXIF's, which cannot tell a crop from a resized "
                        "copy; ";
  if (FirstAtUnscaled(aCropScene))
    return t + "refined, the focal length settled within " + FormatDouble(100 * kFocalFixedShare, 3) +
           " % of the EXIF's unscaled (" + UnscaledList(aCropScene) +
           "), as for a crop, so the photographs were not placed again from there";
  return t + "read as a resized copy, the model places every photograph, fixes the focal length within " +
         FormatDouble(100 * kFocalFixedShare, 3) + " % and keeps " + std::to_string(aFirst.Model.Observations) +
         " of the " + std::to_string(aFirst.Matched) +
         " features the photographs' verified matches offer, as a model gone astray with a wrong focal length does "
         "not, so the photographs were not placed again from the EXIF's unscaled (" + UnscaledList(aCropScene) +
         "), as for a crop";
}

std::string ReadingText(const TFocalScene &aCropScene, const TReadingModel &aFirst, const TReadingModel &aCrop,
                        bool aCropTaken) {
  std::string t = "the photographs' size differs from their EXIF's, which cannot tell a crop from a resized copy, so "
                  "the focal length was also refined from the EXIF's unscaled (" +
                  UnscaledList(aCropScene) + "), as for a crop: ";
  // Read as a crop, then as a resized copy.
  auto figures = [&](const TReadingModel &a, const TReadingModel &b) {
    return std::to_string(a.Placed) + " photographs placed and " + std::to_string(a.Observations) +
           " feature observations in its points, against " + std::to_string(b.Placed) + " and " +
           std::to_string(b.Observations) + " read as a resized copy";
  };
  if (!aCrop.Mapped)
    return t + (aFirst.Mapped ? "that placed no photograph, so the reading as a resized copy stands"
                              : "that placed no photograph either");
  if (!aFirst.Mapped)
    return t + "read as a resized copy no photograph was placed, so its model was taken (" +
           std::to_string(aCrop.Placed) + " photographs placed and " + std::to_string(aCrop.Observations) +
           " feature observations in its points)";
  if (aCropTaken)
    return t + "its model is the better one (" + figures(aCrop, aFirst) + "), and it was taken";
  bool loose = false;
  for (const TFocalCamera &c : aCropScene.Cameras)
    loose = loose || (c.Unscaled && c.Refined.Placed && !c.Refined.Fixed());
  return t + "its model is no better (" + figures(aCrop, aFirst) +
         (loose ? ", its focal length fixed " + LooseText() : "") + "), so the reading as a resized copy stands";
}

bool CropOfLargerFrame(const TCentreCamera &aCamera, double aFocal) {
  return aCamera.Scaled > 0 && aFocal > (1 + kCropShare) * aCamera.Scaled;
}

bool CentreWithinFrame(const TCentreCamera &aCamera) {
  if (!(aCamera.Scaled > 0) || !aCamera.Freed.Placed)
    return false;
  const double ratio = std::max(1.0, aCamera.Freed.Focal / aCamera.Scaled);
  auto within = [&](double aOff, int aSize) {
    const double frame = ratio * aSize;
    return std::abs(aOff) <= (frame - aSize) / 2 + kCropShare * frame;
  };
  return within(aCamera.X, aCamera.Width) && within(aCamera.Y, aCamera.Height);
}

namespace {

// The focal length's test of one camera on the same views: its squares
// held and freed, their differences and the views they share.
TFocalScene OneCameraTest(double aVariance, double aHeld, double aFreed, double aDifferences, int64_t aViews) {
  TFocalScene s;
  s.Variance = aVariance;
  TFocalCamera c;
  c.HeldSquares = aHeld;
  c.RefinedSquares = aFreed;
  c.DifferenceSquares = aDifferences;
  c.SharedViews = aViews;
  s.Cameras.push_back(c);
  return s;
}

// The principal point in the place of the focal length: held at the middle
// against free.
TFocalScene CentreTest(const TCentreScene &aScene, const TCentreCamera &aCamera) {
  return OneCameraTest(aScene.Variance, aCamera.CentredSquares, aCamera.FreedSquares, aCamera.DifferenceSquares,
                       aCamera.SharedViews);
}

} // namespace

bool CentresFreed(const TCentreScene &aScene) {
  if (aScene.PlaneSquareOn)
    return false;
  bool beyond = false;
  for (const TCentreCamera &c : aScene.Cameras) {
    if (!c.Freed.Placed)
      continue;
    if (!c.Freed.Fixed() || !CentreWithinFrame(c))
      return false;
    const TFocalScene test = CentreTest(aScene, c);
    beyond = beyond || (CropOfLargerFrame(c, c.Freed.Focal) && RejectStatistic(test, 0) > kCentreRejectStatistic &&
                        PairedStatistic(test, 0) > kFocalRejectDeviations);
  }
  return beyond;
}

std::string CentreText(const TCentreScene &aScene) {
  std::string each;
  for (const TCentreCamera &c : aScene.Cameras) {
    if (!c.Freed.Placed)
      continue;
    const TFocalScene test = CentreTest(aScene, c);
    each += (each.empty() ? "" : "; ") + FormatDouble(std::round(10 * c.X) / 10, 6) + ", " +
            FormatDouble(std::round(10 * c.Y) / 10, 6) +
            " px from the picture's middle, the focal length refined with it to " +
            Px(c.Freed.Focal) + Spread(c.Freed) + " (held at the middle it fits the same " +
            std::to_string(c.SharedViews) + " views " + FormatDouble(std::round(10 * RejectStatistic(test, 0)) / 10, 6) +
            " residual variances worse, " + FormatDouble(std::round(10 * PairedStatistic(test, 0)) / 10, 6) +
            " standard errors of the views' changes)";
  }
  // The focal length said before was refined about the middle: this one takes its place.
  return "principal point refined, as a crop off the centre moves it, and with it the focal length, which takes the "
         "place of the one above, refined with the principal point at the picture's middle (x to the right, y up): " +
         each;
}

namespace {

// The focal length's test on the same views, a trial's held model in the
// place of the held run's.
TFocalScene TrialTest(double aVariance, const TBodyTrial &aTrial) {
  return OneCameraTest(aVariance, aTrial.HeldSquares, aTrial.FreeSquares, aTrial.DifferenceSquares, aTrial.SharedViews);
}

// The chi-square of aFreedom degrees of freedom at 0.1 %.
double ChiSquareLevel(int aFreedom) {
  static const double kLevels[] = {10.83, 13.82, 16.27, 18.47, 20.52, 22.46, 24.32, 26.12};
  if (aFreedom <= 1)
    return kLevels[0];
  if (aFreedom <= 8)
    return kLevels[aFreedom - 1];
  const double k = aFreedom, a = 2 / (9 * k);
  return k * std::pow(1 - a + 3.09 * std::sqrt(a), 3); // Wilson and Hilferty
}

// What holding aHold found against the model with every focal length free.
TBodyTrial Trial(const TAdjustment &aFree, const std::vector<int> &aCameraOf, const std::vector<double> &aHold,
                 int64_t aViews, const std::atomic<bool> *aStop, TAdjustment &aHeld) {
  TBodyTrial t;
  t.Tried = true;
  aHeld = AdjustBundle(aFree.Bundle, aCameraOf, int(aHold.size()), aHold, aStop);
  t.Made = aHeld.Made;
  t.Views = aViews;
  if (!t.Made)
    return t;
  const TSharedSquares shared = SharedSquares(aFree.Bundle, aHeld.Bundle, aCameraOf, int(aHold.size()));
  for (size_t c = 0; c < aHold.size(); ++c) {
    t.FreeSquares += shared.First[c];
    t.HeldSquares += shared.Second[c];
    t.DifferenceSquares += shared.Differences[c];
    t.SharedViews += shared.Views[c];
  }
  return t;
}

} // namespace

double TrialStatistic(const TBodiesScene &aScene, const TBodyTrial &aTrial) {
  return RejectStatistic(TrialTest(aScene.Variance, aTrial), 0);
}

double TrialPaired(const TBodyTrial &aTrial) { return PairedStatistic(TrialTest(1, aTrial), 0); }

bool TrialFits(const TBodiesScene &aScene, const TBodyTrial &aTrial, int aHeld) {
  if (!aScene.FreeMade || !aTrial.Made || aTrial.SharedViews < aTrial.Views)
    return false; // a view lost is a photograph placed otherwise
  if (!(aTrial.HeldSquares <= (1 + kBodyFitShare) * (1 + kBodyFitShare) * aTrial.FreeSquares))
    return false;
  return !(TrialStatistic(aScene, aTrial) > ChiSquareLevel(aHeld) && TrialPaired(aTrial) > kFocalRejectDeviations);
}

bool BodyFits(const TBodiesScene &aScene, size_t aCamera) {
  return aCamera < aScene.Bodies.size() && aScene.Bodies[aCamera].Tried &&
         TrialFits(aScene, aScene.Bodies[aCamera], 1);
}

bool JudgeBodies(const TBundle &aModel, const std::vector<int> &aCameraOf, const std::vector<double> &aGiven,
                 TBodiesScene &aScene, TBundle &aTaken, const std::atomic<bool> *aStop) {
  const size_t n = aGiven.size();
  aScene = TBodiesScene{};
  aScene.Bodies.assign(n, TBodyTrial{});
  aScene.Held.assign(n, 0);
  aTaken = aModel;
  const size_t given = size_t(std::count_if(aGiven.begin(), aGiven.end(), [](double f) { return f > 0; }));
  if (given > kMaxBodiesTried) {
    aScene.TooMany = given;
    return true;
  }
  // The model as our adjustment leaves it with every focal length free:
  // the trials start from it, so each differs from it by the holding alone.
  const TAdjustment free = AdjustBundle(aModel, aCameraOf, int(n), {}, aStop);
  if (free.Stopped || (aStop && aStop->load()))
    return false;
  if (!free.Made)
    return true;
  aScene.FreeMade = true;
  aScene.Variance = free.Variance();
  int64_t views = 0;
  for (const int64_t v : SharedSquares(free.Bundle, free.Bundle, aCameraOf, int(n)).Views)
    views += v;
  std::vector<TAdjustment> held(n);
  std::vector<double> hold(n, 0.0);
  for (size_t c = 0; c < n; ++c) {
    if (!(aGiven[c] > 0) || !(free.Focal[c] > 0))
      continue;
    hold.assign(n, 0.0);
    hold[c] = aGiven[c];
    aScene.Bodies[c] = Trial(free, aCameraOf, hold, views, aStop, held[c]);
    aScene.Bodies[c].Given = aGiven[c];
    aScene.Bodies[c].Focal = free.Focal[c];
    if (held[c].Stopped || (aStop && aStop->load()))
      return false;
  }
  std::vector<size_t> fits;
  for (size_t c = 0; c < n; ++c)
    if (BodyFits(aScene, c))
      fits.push_back(c);
  if (fits.empty())
    return true;
  // The one that fits best alone, unless they fit as well together.
  size_t best = fits[0];
  for (const size_t c : fits)
    if (TrialStatistic(aScene, aScene.Bodies[c]) < TrialStatistic(aScene, aScene.Bodies[best]))
      best = c;
  aScene.Taken = true;
  if (fits.size() > 1) {
    hold.assign(n, 0.0);
    for (const size_t c : fits)
      hold[c] = aGiven[c];
    TAdjustment joint;
    aScene.Joint = Trial(free, aCameraOf, hold, views, aStop, joint);
    if (joint.Stopped || (aStop && aStop->load()))
      return false;
    if (TrialFits(aScene, aScene.Joint, int(fits.size()))) {
      aScene.Together = true;
      for (const size_t c : fits)
        aScene.Held[c] = 1;
      aTaken = std::move(joint.Bundle);
      return true;
    }
  }
  aScene.Held[best] = 1;
  aTaken = std::move(held[best].Bundle);
  return true;
}

std::string BodyText(const TBodiesScene &aScene, size_t aCamera) {
  const TBodyTrial &t = aScene.Bodies[aCamera];
  return Px(t.Given) + " (held alone, the other bodies' focal lengths free, it fits the same " +
         std::to_string(t.SharedViews) + " views " + FormatDouble(std::round(10 * TrialStatistic(aScene, t)) / 10, 6) +
         " residual variances, " + FormatDouble(std::round(10 * TrialPaired(t)) / 10, 6) +
         " standard errors of the views' changes, from where every one is free, at " + Px(t.Focal) + ")";
}

void MixedFailed(const TFocalScene &aScene, TFocalDecision &aDecision, bool aMapped) {
  for (size_t c = 0; aMapped && c < aDecision.Choice.size(); ++c)
    if (aDecision.KeepGiven[c] && FarFromGiven(aScene.Cameras[c])) {
      aDecision.FewerForFar = true;
      return;
    }
  for (size_t c = 0; c < aDecision.Choice.size(); ++c)
    if (aDecision.KeepGiven[c]) {
      aDecision.KeepGiven[c] = 0;
      aDecision.Choice[c] = TFocalChoice::Fewer;
    }
  aDecision.Take = TFocalTake::Refined;
}

std::string FocalText(const TFocalScene &aScene, const TFocalDecision &aDecision, bool aConstrained,
                      const TBodiesScene *aBodies) {
  const auto &choice = aDecision.Choice;
  const auto &cams = aScene.Cameras;
  const bool plane = aScene.PlaneSquareOn;
  auto has = [&](TFocalChoice w) { return std::count(choice.begin(), choice.end(), w) > 0; };
  auto only = [&](TFocalChoice w) {
    return std::all_of(choice.begin(), choice.end(), [&](TFocalChoice c) { return c == w || c == TFocalChoice::None; });
  };
  auto anyLoose = [&](TFocalChoice w) {
    for (size_t c = 0; c < choice.size(); ++c)
      if (choice[c] == w && !cams[c].Refined.Fixed())
        return true;
    return false;
  };
  // "fix it only loosely (beyond ±1 %)", or where the bundle was too large
  // to judge some camera of aWhich, that it may.
  auto fixText = [&](TFocalChoice w) {
    for (size_t c = 0; c < choice.size(); ++c)
      if (choice[c] == w && std::isnan(cams[c].Refined.Sigma))
        return std::string("may fix it only loosely (the bundle is too large to judge)");
    return "fix it " + LooseText();
  };
  // Whether the test weighed the camera data's of camera c: its statistics
  // were taken on shared views.
  auto weighed = [&](size_t c) {
    return std::isfinite(RejectStatistic(aScene, c)) && std::isfinite(PairedStatistic(aScene, c));
  };
  // The refinement the words do not give beside the one they do (aFreedShown:
  // the held run's, freed), and how the two stand.
  auto second = [&](size_t c, bool aFreedShown) -> std::string {
    const TRefinements how = c < aDecision.Refinements.size() ? aDecision.Refinements[c] : TRefinements::None;
    if (how == TRefinements::None)
      return "";
    const TFocalFound &o = aFreedShown ? cams[c].Refined : cams[c].Freed;
    const std::string other = (aFreedShown ? "the refined run found " : "the held run, freed, found ") +
                              Px(o.Focal) + Spread(o);
    // A wall seen square on cannot tell a principal point off the middle
    // from another focal length: it pulls both alike (600 px refined and
    // freed to 571), so there they only agree.
    if (how == TRefinements::Agree)
      return "; " + other + (plane ? ": the two refinements agree" : ": the two refinements confirm each other");
    if (how == TRefinements::Towards)
      return aFreedShown ? "; the refined run found " + Px(o.Focal) + Spread(o) +
                               ", towards which freeing it moved from the camera data's"
                         : "; the held run, freed, moved from the camera data's towards it, to " + Px(o.Focal) +
                               Spread(o);
    // Apart, yet refined: every tried body's was rejected (ChooseFocal), or
    // the run holding it placed fewer (MixedFailed). A loose one's group
    // says the poses may be off with it.
    return "; " + other + ": the two refinements disagree, but " +
           (choice[c] == TFocalChoice::Fewer ? "the run holding the camera data's placed fewer photographs, so it "
                                               "was not taken"
                                             : "every tried body's camera data is rejected, so none is held") +
           (cams[c].Refined.Fixed() ? ", and the poses may be off with it" : "");
  };
  // The cameras of aWhich, the first three named.
  auto list = [&](TFocalChoice w) {
    std::string out;
    int count = 0;
    for (size_t c = 0; c < choice.size(); ++c) {
      if (choice[c] != w || ++count > 3)
        continue;
      const TFocalCamera &cam = cams[c];
      // What the model taken holds, or for a focal length held as the
      // refined run's is not fixed at all, what freeing it found.
      const bool freed = aDecision.Take == TFocalTake::Freed ||
                         (w == TFocalChoice::HeldUnfixed && !cam.Refined.Unfixed() && cam.Freed.Placed);
      const TFocalFound &f = freed ? cam.Freed : cam.Refined;
      out += out.empty() ? "" : ", ";
      if (w == TFocalChoice::HeldAlone && aBodies && c < aBodies->Bodies.size()) {
        out += BodyText(*aBodies, c);
      } else if (w == TFocalChoice::HeldApart) {
        out += GivenText(cam) + " (the refined run found " + Px(cam.Refined.Focal) + Spread(cam.Refined) +
               ", the held run freed " + Px(cam.Freed.Focal) + Spread(cam.Freed) + ": " + ApartText(aScene, c) + ")";
      } else if (w == TFocalChoice::HeldUnweighed) {
        out += GivenText(cam) + " (the refined run found " + Px(cam.Refined.Focal) + Spread(cam.Refined) + ")";
      } else if (w == TFocalChoice::HeldLoose || w == TFocalChoice::HeldNoBetter || w == TFocalChoice::HeldUnfixed) {
        out += GivenText(cam) + " (refining found " + Px(f.Focal) + Spread(f) + ")";
      } else if (w == TFocalChoice::Rejected && !weighed(c)) {
        out += Px(f.Focal) + Spread(f) + " (the camera data gives " + GivenText(cam) +
               ", which was not weighed: the held run's model was not adjusted with it held and free on the same "
               "views" + second(c, freed) + ")";
      } else if (w == TFocalChoice::Rejected) {
        // The fits compared on the same views, as the test compares them.
        const double views = double(std::max<int64_t>(cam.SharedViews, 1));
        const double held = std::sqrt(cam.HeldSquares / views), free = std::sqrt(cam.RefinedSquares / views);
        out += Px(f.Focal) + Spread(f) + " (the camera data gives " + GivenText(cam) + ", to which they fit " +
               Share(100 * (held / free - 1)) + " % worse (rms error " + Fit3(held) +
               " px against " + Fit3(free) + " px over the same " + std::to_string(cam.SharedViews) +
               " views), a rise of " + FormatDouble(std::round(10 * RejectStatistic(aScene, c)) / 10, 6) +
               " residual variances, " + FormatDouble(std::round(10 * PairedStatistic(aScene, c)) / 10, 6) +
               " standard errors of the views' changes" + second(c, freed) + ")";
      } else if (w == TFocalChoice::Fewer) {
        out += Px(f.Focal) + Spread(f) + " (the camera data gives " + GivenText(cam) +
               ", with which fewer photographs were placed" + second(c, freed) + ")";
      } else if (plane && aConstrained && cam.Given > 0 && c < aDecision.Tried.size() && !aDecision.Tried[c]) {
        out += Px(f.Focal) + Spread(f) + " (the camera data gives " + GivenText(cam) + ", within that deviation)";
      } else {
        out += Px(f.Focal) + Spread(f) + " (the camera data gives " + GivenText(cam) + ")";
      }
    }
    return count > 3 ? out + ", ..." : out;
  };
  std::vector<std::string> parts;
  const bool drift = only(TFocalChoice::Refined) && CommonDrift(aScene);
  if (has(TFocalChoice::Refined)) {
    if (!aConstrained || plane || aDecision.HeldPlacedNone || drift || aDecision.Unconfirmed)
      parts.push_back("refined: " + list(TFocalChoice::Refined));
    else
      parts.push_back((only(TFocalChoice::Refined) ? "refined, as the photographs fix it: "
                                                   : "refined where the photographs fix it: ") +
                      list(TFocalChoice::Refined));
    if (aDecision.HeldPlacedNone)
      parts.back() += "; held as the camera data gives it, it let no photograph be placed";
    if ((!aConstrained || aDecision.HeldPlacedNone) && anyLoose(TFocalChoice::Refined))
      parts.back() += "; the photographs fix it " + LooseText() + ": the poses may be off with it";
    if (drift)
      parts.back() += "; every body's lies more than " + FormatDouble(100 * kFocalDriftLimit, 3) +
                      " % from its camera data's, all on the same side: a drift common to every body can bend a "
                      "ring of poses, which their deviations do not show, so the poses may be off with it";
  }
  // Rejected cameras the test weighed, and those it could not.
  size_t rejectedWeighed = 0, rejectedNot = 0;
  for (size_t c = 0; c < choice.size(); ++c)
    if (choice[c] == TFocalChoice::Rejected)
      ++(weighed(c) ? rejectedWeighed : rejectedNot);
  if (has(TFocalChoice::Rejected))
    parts.push_back(std::string(rejectedNot == 0       ? "refined where the photographs reject the camera data's"
                                : rejectedWeighed == 0 ? "refined where the camera data's was not weighed"
                                                       : "refined where the photographs reject the camera data's or "
                                                         "it was not weighed") +
                    (anyLoose(TFocalChoice::Rejected) ? ", though they " + fixText(TFocalChoice::Rejected) : "") +
                    ": " + list(TFocalChoice::Rejected) +
                    (anyLoose(TFocalChoice::Rejected) ? ", so the poses may be off with it" : ""));
  if (has(TFocalChoice::Fewer))
    parts.push_back("refined where with the camera data's held fewer photographs were placed" +
                    (anyLoose(TFocalChoice::Fewer) ? ", though the photographs " + fixText(TFocalChoice::Fewer) : "") +
                    ": " + list(TFocalChoice::Fewer) +
                    (anyLoose(TFocalChoice::Fewer) ? ", so the poses may be off with it" : ""));
  if (aDecision.Take == TFocalTake::Freed && !parts.empty())
    parts.back() += "; refined, fewer photographs were placed (" + std::to_string(aScene.RefinedPlaced) + " against " +
                    std::to_string(aScene.HeldPlaced) +
                    "), so those placed with the camera data's were kept and their focal length refined";
  if (has(TFocalChoice::HeldAlone))
    parts.push_back(std::string("held as the camera data gives it where, held alone with the other bodies' focal "
                                "lengths free, it fits the photographs as well") +
                    (aBodies && aBodies->Together ? " (and so held together)" : "") + ": " +
                    list(TFocalChoice::HeldAlone));
  if (has(TFocalChoice::HeldNoBetter))
    parts.push_back("held as the camera data gives it where the refined one fits the photographs no better: " +
                    list(TFocalChoice::HeldNoBetter));
  if (has(TFocalChoice::HeldUnfixed)) {
    if (only(TFocalChoice::HeldUnfixed))
      parts.push_back("held as the camera data gives it: " + list(TFocalChoice::HeldUnfixed) +
                      "; the photographs fix it " + LooseText() +
                      ", the refined one not at all, so the poses are only as good as the camera data's focal length");
    else
      parts.push_back("held as the camera data gives it where the photographs do not fix the refined one at all: " +
                      list(TFocalChoice::HeldUnfixed));
  }
  if (has(TFocalChoice::HeldApart)) {
    if (only(TFocalChoice::HeldApart))
      parts.push_back("held as the camera data gives it: " + list(TFocalChoice::HeldApart) +
                      "; the photographs reject it, but its two refinements disagree, so neither is taken, and the "
                      "poses are only as good as the camera data's focal length");
    else
      parts.push_back("held as the camera data gives it where the photographs reject it but its two refinements "
                      "disagree: " + list(TFocalChoice::HeldApart));
  }
  if (has(TFocalChoice::HeldUnweighed)) {
    const std::string why = "the held run's model was not adjusted with it held and free on the same views, so "
                            "nothing weighed the refined one against it";
    if (only(TFocalChoice::HeldUnweighed))
      parts.push_back("held as the camera data gives it: " + list(TFocalChoice::HeldUnweighed) + "; " + why +
                      ", and the poses are only as good as the camera data's focal length");
    else
      parts.push_back("held as the camera data gives it where " + why + ": " + list(TFocalChoice::HeldUnweighed));
  }
  if (has(TFocalChoice::HeldLoose)) {
    if (only(TFocalChoice::HeldLoose))
      parts.push_back("held as the camera data gives it: " + list(TFocalChoice::HeldLoose) + "; the photographs " +
                      fixText(TFocalChoice::HeldLoose) +
                      ", so the poses are only as good as the camera data's focal length");
    else
      parts.push_back("held as the camera data gives it where they " + fixText(TFocalChoice::HeldLoose) + ": " +
                      list(TFocalChoice::HeldLoose) +
                      ", so the poses of those photographs are only as good as their camera data's");
  }
  if (aBodies && aBodies->TooMany > 0 && !parts.empty())
    parts.push_back("the camera data of the " + std::to_string(aBodies->TooMany) +
                    " camera bodies was not tried body by body (more than " + std::to_string(kMaxBodiesTried) + ")");
  if (aDecision.FewerForFar && !parts.empty())
    parts.push_back("the refined run placed " + std::to_string(aScene.RefinedPlaced) +
                    " photographs, but with a focal length more than " + FormatDouble(100 * kFocalDriftLimit, 3) +
                    " % from the camera data's that the photographs do not confirm, so it was not taken");
  std::string text;
  for (const auto &p : parts)
    text += (text.empty() ? "focal length " : "; ") + p;
  if (plane && !text.empty()) {
    // Which value, and why, once more in the wall's terms.
    const bool apart = has(TFocalChoice::HeldApart) || has(TFocalChoice::HeldUnweighed);
    const bool held = apart || has(TFocalChoice::HeldLoose) || has(TFocalChoice::HeldNoBetter) ||
                      has(TFocalChoice::HeldUnfixed) || has(TFocalChoice::HeldAlone);
    const bool refined = has(TFocalChoice::Refined) || has(TFocalChoice::Rejected) || has(TFocalChoice::Fewer);
    std::string used;
    if (held && !refined && only(TFocalChoice::HeldApart))
      used = "the camera data's was used, as the two refinements of it disagree";
    else if (held && !refined && only(TFocalChoice::HeldUnweighed))
      used = "the camera data's was used, as nothing weighed the refined one against it";
    else if (held && !refined && !apart)
      used = "the camera data's was used, as the photographs do not reject it";
    else if (held && !refined)
      used = "the camera data's was used, as said";
    else if (!held && has(TFocalChoice::Rejected) && only(TFocalChoice::Rejected))
      used = rejectedNot == 0 ? "the refined one was used, as the photographs reject the camera data's beyond chance"
                              : "the refined one was used, as said";
    else if (!held && has(TFocalChoice::Fewer) && only(TFocalChoice::Fewer))
      used = "the refined one was used, as with the camera data's fewer photographs were placed";
    else if (!held && only(TFocalChoice::Refined))
      used = aDecision.HeldPlacedNone ? "the refined one was used, as with the camera data's no photograph was placed"
             : aConstrained && std::any_of(cams.begin(), cams.end(), [](const TFocalCamera &c) { return c.Given > 0; })
                 ? "the refined one was used, as the camera data's lies within its deviation"
                 : "the refined one was used, as there is no camera data to hold";
    else
      used = "each camera's was chosen as said";
    text += "; the scene is a flat wall seen square on, which cannot fix the focal length or the principal point: " +
            used + ", and the poses and depths are only as good as that focal length";
  }
  return text;
}

namespace {

// The camera data's longer reading: a crop keeps the EXIF's focal length
// unscaled, longer than the one scaled to the photographs' smaller size.
double LongerReading(const TFocalCamera &aCamera) {
  const int exif = std::max(aCamera.ExifWidth, aCamera.ExifHeight), own = std::max(aCamera.Width, aCamera.Height);
  return exif > own && own > 0 ? aCamera.Given * double(exif) / double(own) : aCamera.Given;
}

} // namespace

bool RoseFarFromCameraData(const TFocalCamera &aCamera) {
  return aCamera.Given > 0 && aCamera.Refined.Placed && aCamera.Refined.Fixed() &&
         aCamera.Refined.Focal > (1 + kFocalDriftLimit) * aCamera.Given;
}

bool AboveRunTried(const TFocalScene &aScene) {
  if (aScene.PlaneSquareOn || !(aScene.Spread > kFocalDeepSpread))
    return false;
  for (const TFocalCamera &c : aScene.Cameras) {
    if (!c.Refined.Placed || !(c.Given > 0))
      continue;
    if (RoseFarFromCameraData(c))
      return true;
    if (!(c.Refined.Focal < AboveStart(c)))
      continue;
    const bool scaled = c.ExifWidth > 0 && !c.Unscaled;
    if (c.Refined.Unfixed() || (scaled && c.Refined.Focal < (1 - kFocalDriftLimit) * c.Given))
      return true;
  }
  return false;
}

double AboveStart(const TFocalCamera &aCamera) {
  return std::max(kAboveStartShare * std::max(aCamera.Width, aCamera.Height), LongerReading(aCamera));
}

bool AboveRunBetter(const TAboveFit &aFit) {
  return aFit.Mapped && aFit.AllFixed && aFit.Placed >= aFit.TakenPlaced && aFit.SharedViews > 0 &&
         aFit.Squares < aFit.TakenSquares;
}

bool StartsConfirm(const TAboveFit &aFit) {
  if (!aFit.Mapped)
    return false;
  bool any = false;
  for (size_t c = 0; c < std::max(aFit.First.size(), aFit.Above.size()); ++c) {
    const double first = c < aFit.First.size() ? aFit.First[c] : 0.0;
    const TFocalFound above = c < aFit.Above.size() ? aFit.Above[c] : TFocalFound{};
    if (!(first > 0) && !above.Placed)
      continue;
    if (!(first > 0) || !above.Placed || !above.Fixed() ||
        !(std::abs(above.Focal - first) <= kStartsAgreeShare * std::max(first, above.Focal)))
      return false;
    any = true;
  }
  return any;
}

std::string AboveText(const TFocalScene &aScene, const TAboveFit &aFit, bool aTaken) {
  std::string starts;
  bool rose = false;
  for (const TFocalCamera &c : aScene.Cameras)
    if (c.Refined.Placed && c.Given > 0) {
      starts += (starts.empty() ? "" : ", ") + Px(AboveStart(c));
      rose = rose || RoseFarFromCameraData(c);
    }
  std::string t = "refined from the camera data's, the focal length " +
                  std::string(rose ? "rose more than " + FormatDouble(100 * kFocalDriftLimit, 3) +
                                         " % above it, where a run started short can stop short and fix the wrong "
                                         "value with its poses bent,"
                                   : "settled short of it or was not fixed at all, where a run started short can "
                                     "bend a ring of poses,") +
                  " so the photographs were placed again refining from above (" + starts + "): ";
  const std::string doubt = ", so the photographs do not settle the focal length, and the poses may be off with it";
  if (!aFit.Mapped)
    return t + "that gave no model (it placed no photograph, or its model could not be read), so the first "
               "model stands, and no second run confirms its focal length" + doubt;
  const double views = double(std::max<int64_t>(aFit.SharedViews, 1));
  const std::string fit = "rms error " + Fit3(std::sqrt(aFit.Squares / views)) + " px against " +
                          Fit3(std::sqrt(aFit.TakenSquares / views)) + " px over the same " +
                          std::to_string(aFit.SharedViews) + " views, " + std::to_string(aFit.Placed) +
                          " photographs placed against " + std::to_string(aFit.TakenPlaced);
  // Each camera's focal length in the two runs: "600 px from the camera
  // data's against 760 px from above".
  std::string both;
  int named = 0;
  for (size_t c = 0; c < std::max(aFit.First.size(), aFit.Above.size()); ++c) {
    const double first = c < aFit.First.size() ? aFit.First[c] : 0.0;
    const bool above = c < aFit.Above.size() && aFit.Above[c].Placed;
    if (!(first > 0) && !above)
      continue;
    if (++named > 3) {
      both += ", ...";
      break;
    }
    both += (both.empty() ? "" : ", ") + (first > 0 ? Px(first) : std::string("not placed")) +
            " from the camera data's against " + (above ? Px(aFit.Above[c].Focal) : std::string("not placed")) +
            " from above";
  }
  const std::string agree = "the two runs, started apart, agree within " + FormatDouble(100 * kStartsAgreeShare, 3) +
                            " % (" + both + ")";
  const std::string apart = "the two runs, started apart, settled apart (" + both + ")";
  const bool confirmed = StartsConfirm(aFit);
  if (aTaken)
    return t + "its model fits the photographs better and was taken (" + fit + "); " +
           (confirmed ? agree : apart + doubt);
  if (confirmed)
    return t + agree + ", and the first model stands (" + fit + ")";
  if (!aFit.AllFixed)
    return t + "the photographs do not fix its focal length within " + FormatDouble(100 * kFocalFixedShare, 3) +
           " %, so the first model stands (" + fit + "); " + apart + doubt;
  return t + "its model fits the photographs no better, so the first model stands (" + fit + "); " + apart + doubt;
}

} // namespace nimbus

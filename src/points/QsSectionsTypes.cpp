#include "points/QsSectionsTypes.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "foundation/vrxRound.h"
#include "points/QsObjectsTypes.h"
#include "points/QsOrthoTool.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "points/QsToolsTypes.h"
#include "scans/ScanPointsCatalogKeeper.h"

// ---------------------------------------------------------------- helpers

void CopySections(const T3DObjectsKeeper &aSource, T3DObjectsKeeper &aTarget) {
  for (int32_t i = 0; i < aSource.CountObjects(); ++i) {
    const T3DObject *src = aSource.GetObject(i);
    T3DObject *dst = aTarget.NewObject();
    dst->SetID(src->ID());
    dst->SetColor(src->Color());
    for (int32_t k = 0; k < src->CountSections(); ++k) {
      const T3DLine *sl = src->GetSection(k);
      T3DLine *dl = dst->NewSection();
      dl->SetAutoCheckRange(false);
      dl->SetID(sl->ID());
      dl->SetColor(sl->Color());
      for (int32_t v = 0; v < sl->CountVertexes(); ++v)
        dl->AddVertex(sl->GetVertex(v));
    }
  }
}

void DeleteSections(T3DObjectsKeeper *aLongitudinal, T3DObjectsKeeper *aDiametrical) {
  if (aLongitudinal)
    aLongitudinal->Clear();
  if (aDiametrical)
    aDiametrical->Clear();
}

// ---------------------------------------------------------------- creator

TQsSectionsCreator::TQsSectionsCreator()
    : FOrthoCreator(std::make_unique<TQsOrthoCreator>()), FNoiseCorrector(std::make_unique<TQsOrthoNoiseCorrector>()) {
  FOrthoCreator->SetOnProcChange([this](int32_t p) { Fire(FOnProcChange, p); });
  FNoiseCorrector->SetOnProcChange([this](int32_t p) { Fire(FOnProcChange, p); });
}

TQsSectionsCreator::~TQsSectionsCreator() = default;

void TQsSectionsCreator::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TQsSectionsCreator::Run() {
  DoError(0);
  // A new run replaces both families, also one it does not build: the
  // volume of a family left from an earlier run would stand beside this
  // run's in the total.
  if (FSectionsLongitudinal)
    FSectionsLongitudinal->Clear();
  if (FSectionsDiametrical)
    FSectionsDiametrical->Clear();
  FSpanLongitudinal = {};
  FSpanDiametrical = {};
  // The raster scale: the larger side stays within 10,000 cells.
  const RBox3DDbl &rg = FRegionRange;
  FRasterScale = FRounding;
  double s = FRasterScale;
  if (!(s > 0) || !(FStep > 0)) {
    DoError(kErrSectionsRaster);
    return;
  }
  const double nx = std::nearbyint(rg.X2 / s) - std::nearbyint(rg.X1 / s) + 1;
  const double ny = std::nearbyint(rg.Y2 / s) - std::nearbyint(rg.Y1 / s) + 1;
  if (ny < nx && nx > kSectionsMaxCells)
    FRasterScale *= nx / kSectionsMaxCells;
  else if (ny > kSectionsMaxCells)
    FRasterScale *= ny / kSectionsMaxCells;
  s = FRasterScale;

  // The top-view height raster: column from X, row from Y (up), depth from
  // -Z, so the highest point of a cell wins. The two zero diagonal elements
  // get a trace so the matrix is not singular; the first stays exactly 1,
  // since the ortho maps back through the transpose and 1 + 1e-9 would put
  // every vertex 1e-9 x X off (millimetres at national-grid eastings).
  TQsOrtho ortho;
  ortho.SetTempDir(FTempDir);
  TQsLimitBox *box = FProcessor ? FProcessor->CubesSelector().LimitBox() : nullptr;
  const RBox3DDbl oldRange = box ? box->Range() : RBox3DDbl{};
  const bool oldVisible = box && box->Visible();
  try {
    TQsViewerTransformMatrix m;
    const double top[9] = {1, 0, 0, 0, 1e-9, -1, 0, 1, 1e-9};
    for (int i = 0; i < 9; ++i)
      m[i] = top[i];
    TQsOrthoCreator &c = *FOrthoCreator;
    c.SetOrtho(&ortho);
    c.SetPointsCatalogs(FPointsCatalogs);
    c.SetScanPointsProcessor(FProcessor);
    c.SetViewerTransformMatrix(m);
    if (box) {
      // A flat axis (a level terrain) would make the limit box refuse the
      // range: give it a millimetre.
      RBox3DDbl b = rg;
      for (auto [lo, hi] : {std::pair{&b.X1, &b.X2}, std::pair{&b.Y1, &b.Y2}, std::pair{&b.Z1, &b.Z2}})
        if (!(*hi > *lo)) {
          *lo -= 0.001;
          *hi += 0.001;
        }
      box->SetRange(b);
      box->SetVisible(true);
    }
    c.CreateOrtho(s, -1);
    if (box)
      box->Restore(oldRange, oldVisible);
    if (c.ErrorCode() != 0 || (FProcessor && FProcessor->ErrorCode() != 0) || ortho.Width() == 0) {
      DoError(kErrSectionsRaster);
      return;
    }
    FNoiseCorrector->SetOrtho(&ortho);
    FNoiseCorrector->SetCorrectSelfPoints(false);
    FNoiseCorrector->SetCorrectShotPoints(true);
    FNoiseCorrector->SetCountShotPoints(2);
    FNoiseCorrector->RunNoiseCorrection();
    FNoiseCorrector->SetOrtho(nullptr);
    if (FNoiseCorrector->ErrorCode() != 0) {
      DoError(kErrSectionsRaster);
      return;
    }
  } catch (const std::exception &) {
    if (box)
      box->Restore(oldRange, oldVisible);
    DoError(kErrSectionsRaster);
    return;
  }

  // The sections.
  try {
    const int32_t w = ortho.Width(), h = ortho.Height();
    TArray &ci = *ortho.ValueI();
    TArray &cz = *ortho.ValueZ();
    auto cell = [&](int32_t r, int32_t c, uint32_t &clr, int32_t &z) {
      clr = reinterpret_cast<const uint32_t *>(ci.GetScanLine(r))[c];
      z = reinterpret_cast<const int32_t *>(cz.GetScanLine(r))[c];
    };
    auto family = [&](T3DObjectsKeeper *aList, bool aAlongX, TQsSectionsSpan &aSpan) {
      const double lo = aAlongX ? rg.Y1 : rg.X1, hi = aAlongX ? rg.Y2 : rg.X2;
      aSpan.Lo = lo;
      aSpan.Hi = hi;
      const double base = std::nearbyint(lo / s) * s;
      const int64_t m = Round64(base / FStep);
      const int64_t n = Round64((std::nearbyint(hi / s) * s - base) / FStep);
      for (int64_t l = 0; l <= n; ++l) {
        // The raster line of this section's coordinate, through the
        // raster's own geometry (rows count down from the largest Y).
        const double value = double(l + m) * FStep;
        const RPoint3DDbl at =
            ortho.GeoToOrtho(aAlongX ? RPoint3DDbl{rg.X1, value, 0} : RPoint3DDbl{value, rg.Y1, 0});
        int32_t line = 0;
        if (!TryRound32(aAlongX ? at.Y : at.X, line) || line < 0 || line >= (aAlongX ? h : w))
          continue;
        T3DLine *pl = aList->NewObject()->NewSection();
        aSpan.Positions.push_back(value);
        pl->SetAutoCheckRange(false);
        const int32_t len = aAlongX ? w : h;
        for (int32_t k = 0; k < len; ++k) {
          uint32_t clr = 0;
          int32_t z = 0;
          const int32_t r = aAlongX ? line : k, c = aAlongX ? k : line;
          cell(r, c, clr, z);
          if (clr != 0)
            pl->AddVertex(ortho.OrthoToGeo(c, z, r));
        }
        if (pl->CountVertexes() < 2)
          pl->Clear();
      }
    };
    if (FCreateLongitudinal && FSectionsLongitudinal)
      family(FSectionsLongitudinal, true, FSpanLongitudinal);
    if (FCreateDiametrical && FSectionsDiametrical)
      family(FSectionsDiametrical, false, FSpanDiametrical);
  } catch (const std::exception &) {
    FSpanLongitudinal = {};
    FSpanDiametrical = {};
    DoError(kErrSectionsExtract);
  }
}

// ---------------------------------------------------------------- corrector

TQsSectionsCorrector::TQsSectionsCorrector() = default;
TQsSectionsCorrector::~TQsSectionsCorrector() = default;

void TQsSectionsCorrector::CreateCopySections() {
  FCopyLongitudinal = std::make_unique<T3DObjectsKeeper>();
  FCopyDiametrical = std::make_unique<T3DObjectsKeeper>();
  if (FSectionsLongitudinal)
    CopySections(*FSectionsLongitudinal, *FCopyLongitudinal);
  if (FSectionsDiametrical)
    CopySections(*FSectionsDiametrical, *FCopyDiametrical);
}

void TQsSectionsCorrector::DeleteCopyes() {
  if (FCopyLongitudinal)
    FCopyLongitudinal->Clear();
  if (FCopyDiametrical)
    FCopyDiametrical->Clear();
}

void TQsSectionsCorrector::RestoreOriginal() {
  if (FSectionsLongitudinal && FCopyLongitudinal) {
    FSectionsLongitudinal->Clear();
    CopySections(*FCopyLongitudinal, *FSectionsLongitudinal);
  }
  if (FSectionsDiametrical && FCopyDiametrical) {
    FSectionsDiametrical->Clear();
    CopySections(*FCopyDiametrical, *FSectionsDiametrical);
  }
  DeleteCopyes();
}

void TQsSectionsCorrector::CorrectList(const T3DObjectsKeeper &aCopy, T3DObjectsKeeper &aLive) {
  const int32_t win = FShotCount + 2;
  const int32_t objects = std::min(aCopy.CountObjects(), aLive.CountObjects());
  for (int32_t o = 0; o < objects; ++o) {
    const T3DObject *co = aCopy.GetObject(o);
    T3DObject *lo = aLive.GetObject(o);
    if (co->CountSections() == 0 || lo->CountSections() == 0)
      continue;
    const T3DLine &src = *co->GetSection(0);
    const int32_t n = src.CountVertexes();
    std::vector<RPoint3DDbl> v(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
      v[size_t(i)] = src.GetVertex(i);
    std::vector<bool> removed(size_t(n), false);
    std::vector<int32_t> idx;
    for (int32_t p = 0; p < n; ++p) {
      idx.clear();
      for (int32_t i = p; i < n && int32_t(idx.size()) < win; ++i)
        if (!removed[size_t(i)])
          idx.push_back(i);
      if (int32_t(idx.size()) < win)
        continue;
      const RPoint3DDbl &p0 = v[size_t(idx[0])];
      int32_t k = -1;
      double d = 0;
      for (int32_t j = 2; j < win; ++j) {
        const double dj = std::fabs(v[size_t(idx[size_t(j)])].Z - p0.Z);
        if (k < 0 || dj < d) {
          k = j;
          d = dj;
        }
      }
      const double t = d / 2 * FShotLength;
      const double hmid = (p0.Z + v[size_t(idx[size_t(k)])].Z) / 2;
      for (int32_t j = 1; j < k; ++j) {
        const RPoint3DDbl &pj = v[size_t(idx[size_t(j)])];
        const double e = std::fabs(pj.Z - hmid);
        if (e > t && e > std::hypot(pj.X - p0.X, pj.Y - p0.Y))
          removed[size_t(idx[size_t(j)])] = true;
      }
    }
    T3DLine &dst = *lo->GetSection(0);
    dst.Clear();
    for (int32_t i = 0; i < n; ++i)
      if (!removed[size_t(i)])
        dst.AddVertex(v[size_t(i)]);
  }
}

void TQsSectionsCorrector::RunCorrect() {
  if (FCopyLongitudinal && FSectionsLongitudinal)
    CorrectList(*FCopyLongitudinal, *FSectionsLongitudinal);
  if (FCopyDiametrical && FSectionsDiametrical)
    CorrectList(*FCopyDiametrical, *FSectionsDiametrical);
}

// ---------------------------------------------------------------- volume

double TQsVolumeCalculator::ListVolume(const T3DObjectsKeeper *aList, bool aAlongX, bool aPositive, double aLevel,
                                       const TQsSectionsSpan *aSpan) {
  if (!aList || aList->CountObjects() < 1)
    return 0;
  const int32_t n = aList->CountObjects();
  std::vector<double> area(size_t(n), 0.0);
  auto first = [&](int32_t i) -> const T3DLine * {
    const T3DObject *o = aList->GetObject(i);
    return o->CountSections() > 0 ? o->GetSection(0) : nullptr;
  };
  for (int32_t i = 0; i < n; ++i) {
    const T3DLine *l = first(i);
    if (!l)
      continue;
    double a = 0;
    for (int32_t k = 0; k + 1 < l->CountVertexes(); ++k) {
      RPoint3DDbl A = l->GetVertex(k), B = l->GetVertex(k + 1);
      if (!aPositive) {
        A = RPoint3DDbl{-A.X, -A.Y, -A.Z};
        B = RPoint3DDbl{-B.X, -B.Y, -B.Z};
      }
      const double dA = A.Z - aLevel, dB = B.Z - aLevel;
      if (dA <= 0 && dB <= 0)
        continue;
      const double w = aAlongX ? std::fabs(B.X - A.X) : std::fabs(B.Y - A.Y);
      double add = 0;
      if (dA > 0 && dB > 0) {
        add = (dA + dB) * w / 2;
      } else {
        const double e = w / (std::fabs(dB) / std::fabs(dA) + 1);
        add = dA > 0 ? dA * e / 2 : dB * (w - e) / 2;
      }
      a += std::fabs(add);
    }
    area[size_t(i)] = a;
  }

  // Where each section stands across the family, and the edges of what the
  // family covers.
  std::vector<double> at(size_t(n), 0.0);
  double lo = 0, hi = 0;
  if (aSpan && aSpan->Positions.size() == size_t(n)) {
    at = aSpan->Positions;
    lo = std::min(aSpan->Lo, aSpan->Hi);
    hi = std::max(aSpan->Lo, aSpan->Hi);
  } else {
    // Sections of unknown layout: a section with vertices stands where they
    // are; one without any stands in line with its neighbours (sections are
    // evenly spaced). The volume runs from the first section with vertices
    // to the last.
    int32_t a = -1, b = -1;
    for (int32_t i = 0; i < n; ++i) {
      const T3DLine *l = first(i);
      if (l && l->CountVertexes() > 0) {
        at[size_t(i)] = aAlongX ? l->GetVertex(0).Y : l->GetVertex(0).X;
        if (a < 0)
          a = i;
        b = i;
      }
    }
    if (a < 0 || a == b)
      return 0.0;
    const double spacing = (at[size_t(b)] - at[size_t(a)]) / (b - a);
    for (int32_t i = 0; i < n; ++i) {
      const T3DLine *l = first(i);
      if (!(l && l->CountVertexes() > 0))
        at[size_t(i)] = at[size_t(a)] + (i - a) * spacing;
    }
    lo = std::min(at[size_t(a)], at[size_t(b)]);
    hi = std::max(at[size_t(a)], at[size_t(b)]);
  }
  // The area across the family is taken as linear between neighbouring
  // sections (the trapezoid rule) and, beyond the outer ones, along the
  // line through the two outermost, never below 0; its integral over
  // [lo, hi] is the volume. So a region whose edges fall between the
  // multiples of the step is covered whole, and a slope exactly.
  std::vector<size_t> order(static_cast<size_t>(n));
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return at[x] < at[y]; });
  std::vector<double> px, pa;
  for (size_t k : order) {
    if (!px.empty() && !(at[k] > px.back())) {
      pa.back() = std::max(pa.back(), area[k]); // one place, one area
      continue;
    }
    px.push_back(at[k]);
    pa.push_back(area[k]);
  }
  const size_t m = px.size();
  // The linear piece that holds y: the segment [k, k + 1], the first for
  // y before it and the last for y after it.
  auto linear = [&](double y) {
    if (m == 1)
      return pa[0];
    size_t k = 0;
    while (k + 2 < m && y > px[k + 1])
      ++k;
    return pa[k] + (pa[k + 1] - pa[k]) * (y - px[k]) / (px[k + 1] - px[k]);
  };
  // The integral of max(0, the linear piece) over [a, b] inside one piece.
  auto piece = [&](double a, double b) {
    if (!(b > a))
      return 0.0;
    const double fa = linear(a), fb = linear(b);
    if (fa >= 0 && fb >= 0)
      return (fa + fb) / 2 * (b - a);
    if (fa <= 0 && fb <= 0)
      return 0.0;
    const double cross = a + (b - a) * fa / (fa - fb);
    return fa > 0 ? fa * (cross - a) / 2 : fb * (b - cross) / 2;
  };
  std::vector<double> cuts{lo};
  for (double x : px)
    if (x > lo && x < hi)
      cuts.push_back(x);
  cuts.push_back(hi);
  double sum = 0;
  for (size_t k = 0; k + 1 < cuts.size(); ++k) {
    // Evaluate inside the piece: at a knot both neighbours agree anyway.
    const double a = cuts[k], b = cuts[k + 1];
    sum += piece(a, b);
  }
  return sum;
}

void TQsVolumeCalculator::Calculate(bool aPositive) {
  const double level = aPositive ? FLevel : -FLevel;
  FResultLong = ListVolume(FSectionsLongitudinal, true, aPositive, level, FSpanLongitudinal);
  FResultDiam = ListVolume(FSectionsDiametrical, false, aPositive, level, FSpanDiametrical);
  FResultCommon = FResultLong > 0 && FResultDiam > 0 ? (FResultLong + FResultDiam) / 2 : FResultLong + FResultDiam;
}

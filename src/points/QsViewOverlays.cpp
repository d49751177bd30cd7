/*
 * Builds the overlay batches of a view in world coordinates relative to the centre: photo cameras,
 * axes, measuring line, scan grid, limit box and handles, selection region, marks, copied point
 * cloud and sections. Each kind is planned inside PlanPart. If it runs out of memory, only that
 * kind's batches are removed, and the returned count tells how many kinds were left out. On-screen
 * sizes are written as a length divided by in.S and are drawn only when S is positive and finite.
 */
#include "points/QsViewOverlays.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>

#include "foundation/QsPSettings.h"
#include "foundation/vrx3DObjects.h"
#include "points/QsMarkCatalog.h"
#include "points/QsMarkCatalogKeeper.h"
#include "points/QsObjectsTypes.h"

namespace {

// Grid lines beyond this count per axis are not drawn: a tiny step over a
// large scene would otherwise hang the view.
constexpr int64_t kMaxGridLines = 10000;

using TKind = TQsDrawBatch::TKind;

// Each channel is clamped to 0..1 and rounded to a byte: 0.8 gives 204 and 0.5 gives 128. The
// returned reference is valid only until the next emplace_back, so callers finish or stop using a
// batch before creating the next one.
TQsDrawBatch &NewBatch(std::vector<TQsDrawBatch> &aBatches, TKind aKind, double r, double g, double b) {
  aBatches.emplace_back();
  TQsDrawBatch &o = aBatches.back();
  o.Kind = aKind;
  auto byte = [](double v) { return uint8_t(std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 255.0)); };
  o.R = byte(r), o.G = byte(g), o.B = byte(b);
  return o;
}

// The colour word holds red in its low byte, then green, then blue.
TQsDrawBatch &NewBatch(std::vector<TQsDrawBatch> &aBatches, TKind aKind, uint32_t aColor) {
  return NewBatch(aBatches, aKind, (aColor & 0xFF) / 255.0, ((aColor >> 8) & 0xFF) / 255.0,
                  ((aColor >> 16) & 0xFF) / 255.0);
}

void Line(TQsDrawBatch &b, const RPoint3DDbl &p1, const RPoint3DDbl &p2, const RPoint3DDbl &c) {
  b.AddWorld(p1, c);
  b.AddWorld(p2, c);
}

// Corners 0-3 lie on the Z1 face and 4-7 on the Z2 face. The edges are the four of each face plus
// the four joining them, which makes 24 vertices.
void BoxEdges(TQsDrawBatch &b, const RBox3DDbl &r, const RPoint3DDbl &c) {
  const RPoint3DDbl v[8] = {{r.X1, r.Y1, r.Z1}, {r.X2, r.Y1, r.Z1}, {r.X2, r.Y2, r.Z1}, {r.X1, r.Y2, r.Z1},
                            {r.X1, r.Y1, r.Z2}, {r.X2, r.Y1, r.Z2}, {r.X2, r.Y2, r.Z2}, {r.X1, r.Y2, r.Z2}};
  static constexpr int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                        {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  for (const auto &e : kEdges)
    Line(b, v[e[0]], v[e[1]], c);
}

// An axis of length L from the centre along world axis aAxis (0 X, 1 Y, 2 Z)
// with its arrowhead: a pyramid of four triangles.
void Axis(std::vector<TQsDrawBatch> &aBatches, int aAxis, double L, double s, const RPoint3DDbl &c,
          double r, double g, double bl) {
  // The two offsets go on the next two axes in cyclic order, so for Y, u moves Z and v moves X.
  auto at = [&](double along, double u, double v) {
    // along the axis, and two offsets on the other axes
    RPoint3DDbl p = c;
    double *q[3] = {&p.X, &p.Y, &p.Z};
    *q[aAxis] += along;
    *q[(aAxis + 1) % 3] += u;
    *q[(aAxis + 2) % 3] += v;
    return p;
  };
  TQsDrawBatch &lines = NewBatch(aBatches, TKind::Lines, r, g, bl);
  Line(lines, at(0, 0, 0), at(L, 0, 0), c);
  TQsDrawBatch &tri = NewBatch(aBatches, TKind::Triangles, r, g, bl);
  // The arrowhead's base sits 20/s behind the tip with half-width 6/s: with s = 1 and L = 100, the
  // base is at 80 and spans ±6.
  const double w = 6 / s, base = L - 20 / s;
  const RPoint3DDbl tip = at(L, 0, 0);
  const RPoint3DDbl q[4] = {at(base, -w, -w), at(base, w, -w), at(base, w, w), at(base, -w, w)};
  for (int i = 0; i < 4; ++i) {
    tri.AddWorld(tip, c);
    tri.AddWorld(q[i], c);
    tri.AddWorld(q[(i + 1) % 4], c);
  }
}

void Axes(std::vector<TQsDrawBatch> &aBatches, const TQsOverlayInput &in) {
  const double s = in.S;
  // With s = 1: L = 100, f = 10 and h = 5. The axis letters stand beyond the tips, and the X is
  // two crossing strokes centred at x = 110.
  const double L = 100 / s, f = L / 10, h = f / 2;
  const RPoint3DDbl &c = in.Center;
  Axis(aBatches, 0, L, s, c, 1, 0, 0);
  Axis(aBatches, 1, L, s, c, 0, 1, 0);
  Axis(aBatches, 2, L, s, c, 0, 0, 1);
  auto P = [&](double x, double y, double z) { return RPoint3DDbl{c.X + x, c.Y + y, c.Z + z}; };
  TQsDrawBatch &x = NewBatch(aBatches, TKind::Lines, 1, 0, 0);
  Line(x, P(L + f - h, 0, f), P(L + f + h, 0, -f), c);
  Line(x, P(L + f + h, 0, f), P(L + f - h, 0, -f), c);
  TQsDrawBatch &z = NewBatch(aBatches, TKind::Lines, 0, 0, 1);
  // The Z is three strokes in the XZ plane: bottom bar, diagonal, top bar.
  Line(z, P(-h, 0, L + h), P(h, 0, L + h), c);
  Line(z, P(-h, 0, L + h), P(h, 0, L + h + 2 * f), c);
  Line(z, P(-h, 0, L + h + 2 * f), P(h, 0, L + h + 2 * f), c);
  TQsDrawBatch &y = NewBatch(aBatches, TKind::Lines, 0, 1, 0);
  // The Y is two arms meeting at L + f, with a stem of length f.
  Line(y, P(0, L + f - h, f), P(0, L + f, 0), c);
  Line(y, P(0, L + f + h, f), P(0, L + f, 0), c);
  Line(y, P(0, L + f, 0), P(0, L + f, -f), c);
}

void Polyline(TQsDrawBatch &b, const RPoint3DDbl *v, int32_t n, bool aClosed, const RPoint3DDbl &c) {
  // n vertices give n - 1 segments; a single vertex or none draws nothing.
  for (int32_t i = 0; i + 1 < n; ++i)
    Line(b, v[i], v[i + 1], c);
  // Closing needs at least three vertices, so a two-point line is not doubled back on itself.
  if (aClosed && n > 2)
    Line(b, v[n - 1], v[0], c);
}

// The segments of the first lines of k's objects.
int64_t SectionSegments(const T3DObjectsKeeper *k) {
  // Counts exactly the segments Sections emits, and a null keeper counts as none, so the
  // reservation below matches the drawing.
  int64_t n = 0;
  for (int32_t i = 0; k && i < k->CountObjects(); ++i) {
    const T3DObject *o = k->GetObject(i);
    if (o && o->CountSections() > 0 && o->GetSection(0))
      n += std::max(o->GetSection(0)->CountVertexes() - 1, 0);
  }
  return n;
}

// Only the first section of each object is drawn.
void Sections(TQsDrawBatch &b, const T3DObjectsKeeper *k, const RPoint3DDbl &c) {
  if (!k)
    return;
  for (int32_t i = 0; i < k->CountObjects(); ++i) {
    const T3DObject *o = k->GetObject(i);
    if (!o || o->CountSections() == 0)
      continue;
    const T3DLine *l = o->GetSection(0);
    if (!l)
      continue;
    for (int32_t j = 0; j + 1 < l->CountVertexes(); ++j)
      Line(b, l->GetVertex(j), l->GetVertex(j + 1), c);
  }
}

// Plans one kind of overlay. A kind the memory cannot hold is left out
// whole and counted, and the picture goes on without it.
template <typename TPlan> void PlanPart(std::vector<TQsDrawBatch> &aBatches, int32_t &aSkipped, TPlan &&aPlan) {
  // Remembers where this kind starts, so that a partly filled batch is removed along with the rest
  // of its kind.
  const size_t before = aBatches.size();
  try {
    aPlan();
  } catch (const std::bad_alloc &) {
    aBatches.erase(aBatches.begin() + std::ptrdiff_t(before), aBatches.end());
    ++aSkipped;
  }
}

} // namespace

// The twelve handles are the midpoints of the box's edges: the four at Y1, the four vertical edges
// at mid Y, then the four at Y2.
void QsLimitBoxHandles(const RBox3DDbl &b, RPoint3DDbl aHandles[12]) {
  const double mx = (b.X1 + b.X2) / 2, my = (b.Y1 + b.Y2) / 2, mz = (b.Z1 + b.Z2) / 2;
  const RPoint3DDbl h[12] = {{b.X1, b.Y1, mz}, {mx, b.Y1, b.Z2}, {b.X2, b.Y1, mz}, {mx, b.Y1, b.Z1},
                             {b.X1, my, b.Z2}, {b.X2, my, b.Z2}, {b.X2, my, b.Z1}, {b.X1, my, b.Z1},
                             {b.X1, b.Y2, mz}, {mx, b.Y2, b.Z2}, {b.X2, b.Y2, mz}, {mx, b.Y2, b.Z1}};
  for (int i = 0; i < 12; ++i)
    aHandles[i] = h[i];
}

// The grid's lines are the multiples of aStep from ceil(aMin / aStep) to ceil(aMax / aStep). With
// aMin 0.5, aMax 10.2 and aStep 1, that gives indices 1 to 11.
bool QsGridRange(double aMin, double aMax, double aStep, int64_t &aFirst, int64_t &aLast) {
  if (!(aStep > 0.0) || !std::isfinite(aStep) || !std::isfinite(aMin) || !std::isfinite(aMax))
    return false;
  const double a = std::ceil(aMin / aStep), b = std::ceil(aMax / aStep);
  // The condition is written in negated form so that a NaN from huge bounds over a tiny step fails
  // it. The ±9e15 bounds keep the int64 conversions in range.
  if (!(b - a < kMaxGridLines) || a < -9e15 || b > 9e15)
    return false;
  aFirst = int64_t(a);
  aLast = int64_t(b);
  return aFirst <= aLast;
}

// Returns the number of overlay kinds left out for lack of memory; the other kinds are still
// planned.
int32_t QsPlanOverlays(const TQsOverlayInput &in, std::vector<TQsDrawBatch> &out) {
  int32_t skipped = 0;
  const TQsObjectKeeper *objects = in.Objects;
  const TQsPSettings *settings = in.Settings;
  const RPoint3DDbl &c = in.Center;
  // Photo cameras of the photo cloud: four lines from the corners to the
  // apex, then the photo on the corners' quadrilateral.
  PlanPart(out, skipped, [&] {
    if (objects && objects->PhotoCameras()) {
      std::vector<RQsPhotoCamera> cameras;
      // PhotoCameras() returns a callable that fills the list of cameras.
      objects->PhotoCameras()(cameras);
      if (!cameras.empty()) {
        // All frustum lines share one batch, while each photo needs a batch of its own because a
        // batch has only one texture.
        TQsDrawBatch &l = NewBatch(out, TKind::Lines, 0.8, 0, 0);
        for (const RQsPhotoCamera &k : cameras)
          for (const RPoint3DDbl &corner : k.Corners)
            Line(l, corner, k.Apex, c);
        // Texture coordinates for corners 0 to 3: (0,0), (0,1), (1,1), (1,0).
        static constexpr float kTex[8] = {0, 0, 0, 1, 1, 1, 1, 0};
        for (const RQsPhotoCamera &k : cameras) {
          if (k.Texture == 0)
            continue;
          TQsDrawBatch &q = NewBatch(out, TKind::TexturedQuads, 1, 1, 1);
          q.Texture = k.Texture;
          for (int i = 0; i < 4; ++i) {
            q.AddWorld(k.Corners[i], c);
            q.TexCoords.push_back(kTex[2 * i]);
            q.TexCoords.push_back(kTex[2 * i + 1]);
          }
        }
      }
    }
  });
  PlanPart(out, skipped, [&] {
    // Requires a positive, finite S because all the axis lengths are divided by it.
    if (in.Is3D && in.S > 0 && std::isfinite(in.S))
      Axes(out, in);
  });
  PlanPart(out, skipped, [&] {
    if (objects && objects->Measuring() && objects->Measuring()->VertexCount() > 0) {
      const TQsMeasuring &m = *objects->Measuring();
      TQsDrawBatch &b = NewBatch(out, TKind::Lines, 0, 1, 1);
      for (int32_t i = 0; i + 1 < m.VertexCount(); ++i)
        Line(b, m.Vertex(i), m.Vertex(i + 1), c);
    }
  });
  PlanPart(out, skipped, [&] {
    if (settings && settings->ScanGridShow() && in.HaveScans) {
      const double g = settings->ScanGridStep();
      int64_t i0, i1, j0, j1;
      if (QsGridRange(in.ScansRange.X1, in.ScansRange.X2, g, i0, i1) &&
          QsGridRange(in.ScansRange.Y1, in.ScansRange.Y2, g, j0, j1)) {
        // The grid lies flat at the scans' lowest Z. With step 10 and X from 3 to 25, lines stand
        // at x = 10, 20 and 30.
        TQsDrawBatch &b = NewBatch(out, TKind::Lines, settings->ScanGridColor());
        const double z = in.ScansRange.Z1;
        for (int64_t i = i0; i <= i1; ++i)
          Line(b, {i * g, j0 * g, z}, {i * g, j1 * g, z}, c);
        for (int64_t j = j0; j <= j1; ++j)
          Line(b, {i0 * g, j * g, z}, {i1 * g, j * g, z}, c);
      }
    }
  });
  const TQsLimitBox *box = objects ? objects->LimitBox() : nullptr;
  PlanPart(out, skipped, [&] {
    if (box && box->Visible()) {
      TQsDrawBatch &b = NewBatch(out, TKind::Lines, 1, 0, 1);
      BoxEdges(b, box->Range(), c);
      if (in.ShowHandles && in.S > 0 && std::isfinite(in.S)) {
        TQsDrawBatch &h = NewBatch(out, TKind::Lines, 0.5, 0.5, 0.5);
        RPoint3DDbl handles[12];
        QsLimitBoxHandles(box->Range(), handles);
        // Each handle is drawn as a small grey cube of half-size 5/S.
        const double r = 5 / in.S;
        for (const RPoint3DDbl &p : handles)
          BoxEdges(h, RBox3DDbl{p.X - r, p.X + r, p.Y - r, p.Y + r, p.Z - r, p.Z + r}, c);
      }
    }
  });
  const TQsSelectRange *region = objects ? objects->SelectRegion() : nullptr;
  PlanPart(out, skipped, [&] {
    if (region && region->Visible() && region->VertexCount() > 0) {
      TQsDrawBatch &b = NewBatch(out, TKind::Lines, 1, 0, 1);
      Polyline(b, region->Vertexes(), region->VertexCount(), region->Closed(), c);
    }
  });
  PlanPart(out, skipped, [&] {
    if (objects && settings) {
      const int32_t viewScan = settings->ViewScan();
      const TQsMarkCatalog *marks = nullptr;
      // A viewScan of -1 selects the geo marks. Any other value must be a valid index into the
      // mark catalogs; otherwise no marks are drawn.
      if (viewScan == -1)
        marks = objects->GeoCatalog();
      else if (objects->MarksCatalogs() && viewScan >= 0 && viewScan < objects->MarksCatalogs()->Count())
        marks = objects->MarksCatalogs()->MarkCatalog(viewScan);
      if (marks && marks->Count() > 0 && in.S > 0 && std::isfinite(in.S)) {
        const double m = 30 / in.S;
        const uint32_t normal = viewScan == -1 ? settings->MeasuringMarkGeoColor() : settings->MeasuringMarkScanColor();
        for (int32_t i = 0; i < marks->Count(); ++i) {
          // Each mark gets its own batch, so that the active one can take its own colour while in
          // select mode.
          const bool active = in.SelectMode && i == marks->ActiveNumber();
          TQsDrawBatch &b = NewBatch(out, TKind::Lines, active ? settings->MeasuringMarkActiveColor() : normal);
          const RQsMark3D k = marks->GetMarkTransform(i);
          // Three crossed strokes of half-length 30/S along X, Z and Y.
          Line(b, {k.X - m, k.Y, k.Z}, {k.X + m, k.Y, k.Z}, c);
          Line(b, {k.X, k.Y, k.Z - m}, {k.X, k.Y, k.Z + m}, c);
          Line(b, {k.X, k.Y - m, k.Z}, {k.X, k.Y + m, k.Z}, c);
        }
      }
    }
  });
  const TQsPoints *cloud = objects ? objects->PointCloud() : nullptr;
  PlanPart(out, skipped, [&] {
    if (cloud && cloud->Allocated() && cloud->Count() > 0) {
      TQsLimitFilter filter;
      // The cloud is filtered by the limit box only when the box is visible and the setting asks
      // for points in range only.
      if (box && box->Visible() && settings && settings->ShowPointsInRangeOnly())
        filter = TQsLimitFilter{true, box->Range()};
      TQsDrawBatch &b = NewBatch(out, TKind::Points, 1, 1, 1);
      // Point sizes below 1 are raised to 1.
      b.PointSize = settings ? float(std::max(settings->ScanPointSize(), 1)) : 1.0f;
      // The copied points keep their own colour words (blue in byte 0).
      const TQsScanColors own{};
      // The whole cloud is drawn as a single run.
      QsPlanOverview(cloud->Points(), cloud->Count(), {own}, {cloud->Count()}, filter, c, b);
    }
  });
  PlanPart(out, skipped, [&] {
    if (objects) {
      const T3DObjectsKeeper *lon = objects->SectionsLongitudinal(), *dia = objects->SectionsDiametrical();
      if ((lon && lon->CountObjects() > 0) || (dia && dia->CountObjects() > 0)) {
        TQsDrawBatch &b = NewBatch(out, TKind::Lines, 1, 0.5, 0.5);
        // Tens of millions of vertices: the batch is made to measure at
        // once (two points of x, y, z a segment), not grown to twice that.
        b.Vertices.reserve(6 * size_t(SectionSegments(lon) + SectionSegments(dia)));
        Sections(b, lon, c);
        Sections(b, dia, c);
      }
    }
  });
  return skipped;
}

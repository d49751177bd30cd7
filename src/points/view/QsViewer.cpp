/*
 * Draws the points page's OpenGL views and keeps the set of them. TQsViewerPanel is the shared GL
 * widget whose framebuffer holds the picture between paints; each TQsViewer draws into it
 * directly, outside paintGL, and then presents it. A drawing runs from ProcessDraw: the keeper's
 * start event grants or refuses it, and the cube selection decides between the overview layer, a
 * full read of the cubes in chunks, and a replay of the full buffer. The end event lets the keeper
 * start a queued drawing and free views deleted while drawing. Unreadable cubes, scans written by
 * another program and batches that ran out of memory are gathered and reported on the status bar.
 */
#include "points/view/QsViewer.h"

#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QTimer>

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <new>

#include "foundation/QsPSettings.h"
#include "foundation/vrxRound.h"
#include "platform/MessagePump.h"
#include "points/QsObjectsTypes.h"
#include "points/QsViewOverlays.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace {

// The picture is shown this often while a full drawing grows; showing it
// after every chunk would spend the drawing on copying the framebuffer.
constexpr auto kPresentInterval = std::chrono::milliseconds(40);

// Vertices handed to GL in one call: small enough for the software renderer
// to reuse its vertex storage between calls instead of faulting in new memory.
constexpr int64_t kGLChunk = 1 << 14;

// 1234567 -> "1,234,567".
std::string Thousands(int64_t aValue) {
  std::string digits = std::to_string(aValue < 0 ? -aValue : aValue);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that starts a group of three counted from the right. For 7
    // digits, that is before indices 1 and 4.
    if (i > 0 && (digits.size() - i) % 3 == 0)
      out += ',';
    out += digits[i];
  }
  return aValue < 0 ? "-" + out : out;
}

} // namespace

// ---- TQsViewerPanel ----

TQsViewerPanel::TQsViewerPanel(QWidget *aParent) : QOpenGLWidget(aParent) {
  QSurfaceFormat f = QSurfaceFormat::defaultFormat();
  // The 2.1 compatibility profile keeps the fixed-function calls used here available: matrix
  // loading, client arrays and GL_QUADS.
  f.setProfile(QSurfaceFormat::CompatibilityProfile);
  f.setVersion(2, 1);
  f.setDepthBufferSize(24);
  setFormat(f);
  // The views draw into the framebuffer outside paintGL; it must survive
  // between paints.
  setUpdateBehavior(QOpenGLWidget::PartialUpdate);
}

// Sizes are in device pixels, so the viewport matches the framebuffer on scaled screens. For
// example, 800 wide at ratio 1.5 is 1200.
int32_t TQsViewerPanel::PixelWidth() const { return int32_t(std::lround(width() * devicePixelRatioF())); }
int32_t TQsViewerPanel::PixelHeight() const { return int32_t(std::lround(height() * devicePixelRatioF())); }

bool TQsViewerPanel::MakeCurrent() {
  if (!context() || !isValid())
    return false;
  makeCurrent();
  // Succeeds only if this widget's own context really became current.
  return QOpenGLContext::currentContext() == context();
}

void TQsViewerPanel::initializeGL() {
  glClearColor(0, 0, 0, 1);
  glEnable(GL_DEPTH_TEST);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void TQsViewerPanel::resizeGL(int, int) {
  // A new framebuffer holds no picture: the active view redraws once the
  // resize has been handled.
  glClearColor(0, 0, 0, 1);
  glEnable(GL_DEPTH_TEST);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // singleShot(0) keeps the drawing out of resizeGL itself. With this as the context object, the
  // call is dropped if the panel is destroyed first.
  if (FOnResized)
    QTimer::singleShot(0, this, [this] { Fire(FOnResized); });
}

void TQsViewerPanel::paintGL() {
  // The picture is already in the framebuffer.
}

// ---- TQsViewer ----

TQsViewer::TQsViewer()
    : FViewerParams(std::make_unique<TQsViewerParams>()),
      FSelector(std::make_unique<TQsPointCatalogSelector>(FViewerParams.get())), FNavigation(*FViewerParams) {
  FViewerParams->SetScale(1);
  // A projection change updates status panel 0 and pumps messages, so the bar repaints at once.
  FViewerParams->SetOnChangeType([this] {
    Fire(FOnStatusText, 0, ProjectionText());
    Fire(FOnChangeType);
    platform::ProcessMessages();
  });
  // The subsample text goes to panel 1, and is empty when there are no scans.
  FSelector->Selection()->SetOnChangeVisibleFactor([this] {
    const bool scans = FCatalogs && FCatalogs->Count() > 0;
    Fire(FOnStatusText, 1,
         scans ? " Subsample: " + std::to_string(FSelector->Selection()->VisibleFactor()) : std::string());
    platform::ProcessMessages();
  });
  FSelector->Selection()->SetOnChangePointFound([this] { ShowStatusPoints(); });
  // The navigation hands the flags for the next drawing over through FDrawFlags, which ProcessDraw
  // reads.
  FNavigation.SetOnProcessDraw([this](TQsViewerDrawFlags aFlags) {
    FDrawFlags = aFlags;
    ProcessDraw();
  });
}

TQsViewer::~TQsViewer() = default;

std::string TQsViewer::ProjectionText() const {
  return std::string(" Projection : ") + (FViewerParams->Perspective() ? "Perspective" : "Orthographic");
}

void TQsViewer::ShowStatusPoints() {
  const TQsPointCatalogSelection &s = *FSelector->Selection();
  // Panel 2 shows the points drawn, with the points found in brackets, followed in turn by any
  // problems of the last drawing.
  std::string text = " " + Thousands(s.PointsDraw()) + " (" + Thousands(s.PointsFound()) + ")";
  if (FSkippedCubes > 0)
    text += "; " + Thousands(FSkippedCubes) + " cubes unreadable";
  // The advice names only doors that open: a file cut short under a scan
  // takes its edits under no name.
  const int64_t whole = FRefusedWhole;
  const int64_t refused = int64_t(FRefusedScans.size());
  // FRefusedWhole counts refused scans whose file was not cut short. With 3 refused and 2 whole,
  // the last branch says "3 scans not read ... (2 can be saved under other names; open the others
  // again)".
  if (refused == 1 && whole == 1)
    text += "; scan \"" + std::filesystem::path(FRefusedScans[0]).filename().string() +
            "\" not read: another program wrote its file (save it under another name, or open it again)";
  else if (refused == 1)
    text += "; scan \"" + std::filesystem::path(FRefusedScans[0]).filename().string() +
            "\" not read: another program cut its file short (its edits cannot be saved; open it again)";
  else if (refused > 1 && whole == refused)
    text += "; " + Thousands(refused) +
            " scans not read: another program wrote their files (save them under other names, or open them again)";
  else if (refused > 1)
    text += "; " + Thousands(refused) + " scans not read: another program wrote their files (" + Thousands(whole) +
            " can be saved under other names; open the others again)";
  if (FSkippedBatches > 0)
    text += "; " + Thousands(FSkippedBatches) + (FSkippedBatches == 1 ? " part" : " parts") +
            " not drawn: not enough memory";
  if (FDrawBroken)
    text += "; drawing broken off";
  Fire(FOnStatusText, 2, text);
}

void TQsViewer::CountRefusedWhole() {
  // From what the drawing's own look saw: a share may fetch a file's pages
  // again at every open, and a drawing opens none.
  FRefusedWhole = 0;
  for (const std::string &name : FRefusedScans)
    for (int32_t i = 0; FCatalogs && i < FCatalogs->Count(); ++i)
      if (const TScanPointsCatalog *scan = FCatalogs->GetCatalog(i); scan && scan->FileName() == name) {
        FRefusedWhole += !scan->ForeignWriteCutShort();
        break;
      }
}

// Each of these setters passes the pointer on to the selector and the navigation, so all three are
// set together.
void TQsViewer::SetCatalogs(TScanPointsCatalogKeeper *aValue) {
  FCatalogs = aValue;
  FSelector->SetCatalogs(aValue);
  FNavigation.SetCatalogs(aValue);
}

void TQsViewer::SetSettings(TQsPSettings *aValue) {
  FSettings = aValue;
  FSelector->SetSettings(aValue);
  FNavigation.SetSettings(aValue);
}

void TQsViewer::SetObjects(TQsObjectKeeper *aValue) {
  FObjects = aValue;
  FSelector->SetObjects(aValue);
  FNavigation.SetObjects(aValue);
}

void TQsViewer::SetStyle(TQsViewerStyle aValue) {
  FStyle = aValue;
  // A 2-D view is never perspective.
  if (aValue == TQsViewerStyle::vs2D)
    FViewerParams->SetPerspective(false);
  Fire(FOnChangeStyle);
}

void TQsViewer::FitScale() {
  // The panel size is refreshed first, so the fit uses the current window.
  if (FPanel)
    FViewerParams->SetPanelSize(FPanel->PixelWidth(), FPanel->PixelHeight());
  FNavigation.FitScale();
}

bool TQsViewer::BeginGL() {
  // Drawing needs a panel, a non-empty size and a current context. ClearPicture and DrawBatch do
  // nothing while FGLReady is false.
  FGLReady = FPanel && FViewerParams->PanelWidth() > 0 && FViewerParams->PanelHeight() > 0 && FPanel->MakeCurrent();
  if (FGLReady)
    LoadMatrices();
  return FGLReady;
}

void TQsViewer::LoadMatrices() {
  const TQsGLState &s = FViewerParams->GLState();
  // Loads the view's stored viewport and matrices into the fixed-function state. This is needed
  // again whenever another context has been current.
  glViewport(s.Viewport[0], s.Viewport[1], s.Viewport[2], s.Viewport[3]);
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixd(s.ProjMatrix);
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixd(s.MoveMatrix);
  glEnable(GL_DEPTH_TEST);
  glClearColor(0, 0, 0, 1);
}

void TQsViewer::ClearPicture() {
  if (FGLReady)
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void TQsViewer::DrawBatch(const TQsDrawBatch &aBatch) {
  const int64_t n = aBatch.Count();
  if (!FGLReady || n == 0)
    return;
  if (aBatch.Kind == TQsDrawBatch::TKind::TexturedQuads) {
    DrawTexturedQuads(aBatch);
    return;
  }
  GLenum mode = GL_POINTS;
  if (aBatch.Kind == TQsDrawBatch::TKind::Lines)
    mode = GL_LINES;
  else if (aBatch.Kind == TQsDrawBatch::TKind::Triangles)
    mode = GL_TRIANGLES;
  glPointSize(aBatch.PointSize);
  glLineWidth(1.0f);
  glEnableClientState(GL_VERTEX_ARRAY);
  // Colours are per vertex only when there are three bytes for every vertex; otherwise the batch's
  // single R, G, B colour is used.
  const bool perVertex = aBatch.Colors.size() >= size_t(3 * n);
  if (perVertex)
    glEnableClientState(GL_COLOR_ARRAY);
  else
    glColor3ub(aBatch.R, aBatch.G, aBatch.B);
  // Whole primitives per call: lines by pairs, triangles by threes.
  const int64_t unit = mode == GL_LINES ? 2 : (mode == GL_TRIANGLES ? 3 : 1);
  // Each chunk holds whole primitives: 16384 vertices for points and lines, 16383 for triangles.
  const int64_t chunk = kGLChunk - kGLChunk % unit;
  for (int64_t first = 0; first < n; first += chunk) {
    const int64_t count = std::min(chunk, n - first);
    // For each chunk, both pointers move forward by three floats or three bytes per vertex.
    glVertexPointer(3, GL_FLOAT, 0, aBatch.Vertices.data() + 3 * first);
    if (perVertex)
      glColorPointer(3, GL_UNSIGNED_BYTE, 0, aBatch.Colors.data() + 3 * first);
    glDrawArrays(mode, 0, GLsizei(count));
  }
  if (perVertex)
    glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  // Only points count toward FPointsDrawn.
  if (mode == GL_POINTS)
    FPointsDrawn += n;
}

void TQsViewer::DrawTexturedQuads(const TQsDrawBatch &aBatch) {
  // Trailing vertices that do not make a whole quad are dropped. Without two texture coordinates
  // per vertex, nothing is drawn.
  const int64_t n = aBatch.Count() - aBatch.Count() % 4;
  if (n == 0 || aBatch.TexCoords.size() < size_t(2 * n))
    return;
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, aBatch.Texture);
  // The photo as it is, not tinted by the colour of the lines before it.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, aBatch.Vertices.data());
  glTexCoordPointer(2, GL_FLOAT, 0, aBatch.TexCoords.data());
  glDrawArrays(GL_QUADS, 0, GLsizei(n));
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  // The texture mode, binding and enable go back to their defaults, so later batches draw
  // untextured.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
}

TQsLimitFilter TQsViewer::LimitFilter() const {
  const TQsLimitBox *box = FObjects ? FObjects->LimitBox() : nullptr;
  // Points are limited to the box only when the box exists, is visible, and the setting asks for
  // it; otherwise a default-constructed filter is returned.
  if (box && box->Visible() && FSettings && FSettings->ShowPointsInRangeOnly())
    return TQsLimitFilter{true, box->Range()};
  return TQsLimitFilter{};
}

void TQsViewer::DrawOverlays() {
  TQsOverlayInput in;
  in.Objects = FObjects;
  in.Settings = FSettings;
  in.Center = FViewerParams->Center();
  // Perspective views use the navigation's scale factor, and orthographic ones use the stored
  // scale.
  in.S = FViewerParams->Perspective() ? FNavigation.ScaleFactor() : FViewerParams->Scale();
  in.Is3D = FStyle == TQsViewerStyle::vs3D;
  // Handles show only in views numbered 1 to 6.
  in.ShowHandles = FNumber >= 1 && FNumber <= 6;
  in.SelectMode = FMode == TQsViewerMode::qsvmSelectPoints;
  in.HaveScans = FCatalogs && FCatalogs->Count() > 0;
  if (in.HaveScans)
    in.ScansRange = RBox3DDbl{FCatalogs->MinX(), FCatalogs->MaxX(), FCatalogs->MinY(),
                              FCatalogs->MaxY(), FCatalogs->MinZ(), FCatalogs->MaxZ()};
  std::vector<TQsDrawBatch> batches;
  try {
    // QsPlanOverlays returns how many batches it left out, and a failed allocation for the list
    // counts as one more.
    FSkippedBatches += QsPlanOverlays(in, batches);
  } catch (const std::bad_alloc &) {
    ++FSkippedBatches; // the list of batches itself
  }
  for (const TQsDrawBatch &b : batches)
    DrawBatch(b);
}

void TQsViewer::DrawOverview() {
  if (!FCatalogs)
    return;
  const TQsLimitFilter filter = LimitFilter();
  const RPoint3DDbl center = FViewerParams->Center();
  // ViewScan -1 draws every scan's overview, and a valid index draws only that scan. Any other
  // value draws no overview. Without settings, the value is -1.
  const int32_t viewScan = FSettings ? FSettings->ViewScan() : -1;
  DrawPlanned([&](TQsDrawBatch &aBatch) {
    if (viewScan == -1)
      QsPlanKeeperOverview(*FCatalogs, filter, center, aBatch);
    else if (viewScan >= 0 && viewScan < FCatalogs->Count() &&
             !QsPlanScanOverview(*FCatalogs->GetCatalog(viewScan), filter, center, aBatch)) {
      // A scan whose overview cannot be planned is recorded as refused under its file name.
      FRefusedScans.push_back(FCatalogs->GetCatalog(viewScan)->FileName());
      CountRefusedWhole();
    }
  });
  const TQsPointCatalogSelection &sel = *FSelector->Selection();
  // The view buffer is also drawn, but only when it holds points and the buffered layer number is
  // below the catalogs' smallest layer.
  if (FBuffers && !FBuffers->View.Empty() && sel.LayerNumberBuffered() < FCatalogs->MinLayer())
    DrawPlanned([&](TQsDrawBatch &aBatch) {
      QsPlanBuffer(FBuffers->View.Data(), FBuffers->View.Length(), filter, center, aBatch);
    });
}

void TQsViewer::DrawFull(bool aShowProcess) {
  Fire(FOnFullDraw);
  const TQsPointCatalogSelection &sel = *FSelector->Selection();
  const int64_t bufferCount = FSettings ? int64_t(FSettings->BufferCount()) : 0;
  // Both buffers are passed when present. The buffer count comes from the settings, or is 0
  // without them.
  TQsFullDrawJob job(*FCatalogs, sel, FViewerParams->Center(), LimitFilter(), FBuffers ? &FBuffers->Full : nullptr,
                     FBuffers ? &FBuffers->View : nullptr, bufferCount);
  TQsDrawBatch batch;
  // The point size is at least 1.
  batch.PointSize = float(std::max(FSettings ? FSettings->ScanPointSize() : 1, 1));
  auto lastPresent = std::chrono::steady_clock::now();
  while (true) {
    batch.Clear();
    bool more = true;
    try {
      more = job.Next(batch, kQsDrawReportPoints);
    } catch (...) {
      // A cube that cannot be read ends the reading pass; the drawing goes
      // on with what it has.
      more = false;
    }
    // The batch is drawn before the loop checks for the end, so the points of the last step are
    // drawn too.
    DrawBatch(batch);
    if (!more)
      break;
    if (aShowProcess) {
      Fire(FOnProcChange, Round32(job.Progress()));
      const auto now = std::chrono::steady_clock::now();
      // The picture is shown at most every 40 ms. If chunks finish every 10 ms, that is roughly
      // every fourth chunk.
      if (FGLReady && now - lastPresent >= kPresentInterval) {
        glFlush();
        FPanel->Present();
        lastPresent = now;
      }
      // While messages are pumped, another view's start request or a deletion can call StopDraw,
      // which sets FStopDraw.
      platform::ProcessMessages();
      if (FStopDraw)
        break;
      // Pumping may have painted other widgets with other contexts.
      if (FGLReady)
        BeginGL();
    }
  }
  // The job's tallies replace the view's, and the status text is rewritten only when there is
  // something to report.
  FSkippedCubes = job.SkippedCubes();
  FRefusedScans = job.RefusedScans();
  CountRefusedWhole();
  if (FSkippedCubes > 0 || !FRefusedScans.empty())
    ShowStatusPoints();
}

void TQsViewer::ProcessDraw() {
  // A disabled view neither draws nor fires its end event.
  if (!FEnabled)
    return;
  FAllowDraw = true;
  // The keeper's start handler refuses by clearing FAllowDraw when another view is already
  // drawing.
  if (FOnStartDraw)
    FOnStartDraw(*this, FAllowDraw);
  if (!FAllowDraw)
    return;
  // The panel size and parameters are brought up to date before the selection uses them.
  if (FPanel)
    FViewerParams->SetPanelSize(FPanel->PixelWidth(), FPanel->PixelHeight());
  FViewerParams->InitParams();

  TQsPointCatalogSelection &sel = *FSelector->Selection();
  const TQsViewerDrawFlags flags = FDrawFlags;
  using F = TQsViewerDrawFlag;
  const bool fullDraw = FSettings && FSettings->FullDraw();
  // Without full drawing, or when asked, only the overview layer is drawn. Otherwise cubes are
  // selected as the flags say, and more found points than pixels falls back to the overview. For
  // example, 500,000 found points in an 800 by 600 window exceed 480,000.
  if (!fullDraw || flags.Contains(F::vdfDrawUpLayer)) {
    sel.SetUpLayer(true);
  } else {
    if (flags.Contains(F::vdfSelectCubes)) {
      if (flags.Contains(F::vdfCalcVisibleFactor))
        FViewerParams->SetMustUpdate(true);
      FSelector->Select(FMustCalcVisibleFactor || flags.Contains(F::vdfCalcVisibleFactor),
                        flags.Contains(F::vdfCheckSelectCubeCount));
      // A pending request from MustCalcVisibleFactor is served once and then cleared.
      FMustCalcVisibleFactor = false;
    }
    if (flags.Contains(F::vdfCheckPointsCount) &&
        sel.PointsFound() > int64_t(FViewerParams->PanelWidth()) * FViewerParams->PanelHeight())
      sel.SetUpLayer(true);
  }

  FStopDraw = false;
  FDrawing = true;
  // The status bar's words of the last drawing go once this one is whole.
  const bool hadWords = FSkippedCubes > 0 || FSkippedBatches > 0 || FDrawBroken || !FRefusedScans.empty();
  // The tallies restart here. hadWords keeps track of old problems still on the bar, so the bar is
  // rewritten even when this drawing has none.
  FPointsDrawn = 0;
  FSkippedCubes = 0;
  FRefusedScans.clear();
  FRefusedWhole = 0;
  FSkippedBatches = 0;
  FDrawBroken = false;
  const bool showProcess = flags.Contains(F::vdfShowProcess);
  // However the picture ends, the drawing ends with it and says so: a page
  // waiting for the end would otherwise wait for good, with the user's work.
  try {
    DrawPicture(showProcess);
  } catch (const std::bad_alloc &) {
    // Running out of memory counts as one more part not drawn, and any other exception marks the
    // drawing broken.
    ++FSkippedBatches;
  } catch (...) {
    FDrawBroken = true;
  }
  try {
    if (FStopDraw) {
      // A stopped drawing leaves an empty picture; its points are not kept.
      if (FGLReady)
        BeginGL();
      ClearPicture();
      if (FBuffers)
        FBuffers->View.Clear();
    }
    if (FGLReady) {
      glFlush();
      FPanel->Present();
    }
  } catch (...) {
    FDrawBroken = true;
  }
  FDrawing = false;
  if (hadWords || FSkippedBatches > 0 || FDrawBroken || !FRefusedScans.empty())
    ShowStatusPoints();
  // The keeper may free a view it deleted during this drawing once the end
  // is reported, so nothing of this view is touched after the end events.
  const TViewerEndDrawEvent onEnd = FOnEndDraw;
  // The handlers are copied to locals because the members go with the view. The progress reset to
  // 0 fires only for drawings that showed progress.
  const TProcChangeEvent onProc = showProcess ? FOnProcChange : TProcChangeEvent();
  if (onEnd)
    onEnd(*this);
  if (onProc)
    onProc(0);
}

void TQsViewer::DrawPicture(bool aShowProcess) {
  const TQsPointCatalogSelection &sel = *FSelector->Selection();
  // Every picture starts cleared and carrying the overlays. Its points then come from one of three
  // sources: the overview layer, a full read when parameters changed or an update is due, or the
  // full buffer as it stands.
  BeginGL();
  ClearPicture();
  DrawOverlays();
  if (sel.UpLayer()) {
    DrawOverview();
  } else if (FViewerParams->MustUpdate() || FViewerParams->ParamsChanged()) {
    FViewerParams->SetMustUpdate(false);
    if (FBuffers) {
      FBuffers->Full.Clear();
      FBuffers->View.Clear();
    }
    const int64_t bufferCount = FSettings ? int64_t(FSettings->BufferCount()) : 0;
    // When the points to draw reach the buffer count, MustUpdate stays set, so the next drawing
    // reads the cubes again rather than replaying the buffer.
    if (sel.PointsDraw() >= bufferCount)
      FViewerParams->SetMustUpdate(true);
    // An empty window shows nothing: reading the cubes would only cost time.
    if (sel.PointsDraw() > 0 && FCatalogs && FGLReady)
      DrawFull(aShowProcess);
  } else if (FBuffers) {
    DrawPlanned([this](TQsDrawBatch &aBatch) {
      QsPlanBuffer(FBuffers->Full.Data(), FBuffers->Full.Length(), LimitFilter(), FViewerParams->Center(), aBatch);
    });
  }
}

// Builds one batch with aPlan and draws it. The batch lives only for this call.
template <typename TPlan> void TQsViewer::DrawPlanned(TPlan &&aPlan) {
  // A batch the memory cannot hold is left out of the picture and counted.
  try {
    TQsDrawBatch batch;
    batch.PointSize = float(std::max(FSettings ? FSettings->ScanPointSize() : 1, 1));
    aPlan(batch);
    DrawBatch(batch);
  } catch (const std::bad_alloc &) {
    ++FSkippedBatches;
  }
}

void TQsViewer::StopDraw() {
  // Only sets the flag, which the drawing loop checks after pumping messages; the progress bar
  // goes back to 0 at once.
  FStopDraw = true;
  Fire(FOnProcChange, 0);
}

void TQsViewer::Clear() {
  // Clears the panel, then makes the next drawing read afresh and empties both buffers.
  if (FPanel && FPanel->MakeCurrent()) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    FPanel->Present();
  }
  FViewerParams->SetMustUpdate(true);
  if (FBuffers) {
    FBuffers->Full.Clear();
    FBuffers->View.Clear();
  }
}

void TQsViewer::ClearBufferView() {
  if (FBuffers)
    FBuffers->View.Clear();
}

void TQsViewer::UpdateView() {
  // With the UpdateViewClear setting, the view only clears and does not redraw.
  if (FSettings && FSettings->UpdateViewClear()) {
    Clear();
    return;
  }
  FViewerParams->SetMustUpdate(true);
  // A full update selects cubes again, recomputes the subsample and shows progress.
  FDrawFlags = TQsViewerDrawFlags{TQsViewerDrawFlag::vdfSelectCubes, TQsViewerDrawFlag::vdfCalcVisibleFactor,
                                  TQsViewerDrawFlag::vdfShowProcess};
  ProcessDraw();
}

void TQsViewer::UpdateViewProcessCheck() {
  // A checking update selects with the cube-count check, may fall back to the overview when points
  // outnumber pixels, and shows no progress.
  FDrawFlags = TQsViewerDrawFlags{TQsViewerDrawFlag::vdfSelectCubes, TQsViewerDrawFlag::vdfCheckSelectCubeCount,
                                  TQsViewerDrawFlag::vdfCheckPointsCount};
  ProcessDraw();
}

void TQsViewer::UpdateScreen() {
  if (!FPanel || !FPanel->MakeCurrent())
    return;
  glFlush();
  // The buffer is always flushed, but presented only with TimerUpdate set.
  if (FSettings && FSettings->TimerUpdate())
    FPanel->Present();
}

// ---- picking ----

RPoint3DDbl TQsViewer::GeoToScreen(const RPoint3DDbl &aPoint) const {
  RPoint3DDbl s;
  QsGeoToScreen(FViewerParams->GLState(), FViewerParams->PanelWidth(), FViewerParams->PanelHeight(), aPoint, s);
  return s;
}

RPoint3DDbl TQsViewer::ScreenToGeo(const RPoint3DDbl &aPoint) const {
  return QsScreenToGeo(FViewerParams->GLState(), aPoint);
}

bool TQsViewer::GetCursorPosition(int32_t aX, int32_t aY, RPoint3DDbl &aPoint, bool aFindPoint) {
  const TQsGLState &s = FViewerParams->GLState();
  // Each sample starts at 1.0, the far end of the depth range and the clear depth.
  float depths[9];
  std::fill(depths, depths + 9, 1.0f);
  const int32_t W = s.Viewport[2], H = s.Viewport[3];
  // GL rows count from the bottom and window rows from the top. For example, with H 600, a cursor
  // at aY 100 is GL row 500.
  const int32_t y0 = H - aY;
  if (aFindPoint && FPanel && W > 0 && H > 0 && FPanel->MakeCurrent()) {
    // Only the part of the 3 x 3 block inside the window is read; the rest
    // counts as background.
    for (int32_t row = 0; row < 3; ++row)
      for (int32_t col = 0; col < 3; ++col) {
        // The block runs from the cursor rightward and upward in GL rows.
        const int32_t x = aX + col, y = y0 + row;
        if (x < 0 || y < 0 || x >= W || y >= H)
          continue;
        glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depths[row * 3 + col]);
      }
  }
  return QsGetCursorPosition(s, aX, aY, depths, aPoint, aFindPoint);
}

void TQsViewer::Set3DCenter(int32_t aX, int32_t aY) {
  RPoint3DDbl p;
  if (!GetCursorPosition(aX, aY, p, true))
    return;
  // A picked point becomes the centre and the view redraws; when the pick fails, nothing changes.
  FViewerParams->SetCenter(p);
  UpdateView();
}

bool TQsViewer::CheckSelectRangeVertex(double aX, double aY, int32_t &aDirection) {
  return FLimitBoxDrag.CheckSelectRangeVertex(FViewerParams->GLState(), FObjects ? FObjects->LimitBox() : nullptr, aX,
                                              aY, aDirection);
}

void TQsViewer::SetSelectRangeVertex(int32_t aX, int32_t aY) {
  if (FObjects && FObjects->LimitBox())
    FLimitBoxDrag.SetSelectRangeVertex(FViewerParams->GLState(), *FObjects->LimitBox(), aX, aY);
}

// ---- TQsViewerKeeper ----

std::string QsStandardViewCaption(int32_t aIndex) {
  // Index 0 is the 3-D view and 1 to 6 are the six plane views; other indices give an empty
  // caption.
  static const char *kPlanes[7] = {"", "XY", "-XY", "XZ", "-XZ", "YZ", "-YZ"};
  if (aIndex == 0)
    return "Veiw 3D";
  if (aIndex < 1 || aIndex > 6)
    return std::string();
  return std::string("Veiw \"") + kPlanes[aIndex] + "\"";
}

TQsViewerKeeper::TQsViewerKeeper() : FHistoViewer(std::make_unique<TQsHistoViewer>()) {
  // The view buffer is allocated up front, and a failed allocation is released.
  if (!FBuffers.View.Allocate(kQsViewBufferRecords))
    FBuffers.View.Release();
  // A histogram change redraws the active view only in full-draw mode.
  FHistoViewer->SetOnUpdateView([this] {
    if (FSettings && FSettings->FullDraw())
      if (TQsViewer *v = ActiveViewer())
        v->UpdateView();
  });
  FMode = TQsViewerMode::qsvmView;
}

TQsViewerKeeper::~TQsViewerKeeper() {
  // The histogram viewer goes first, then the views. The resize handler is unhooked, so the panel
  // no longer calls into this keeper.
  FHistoViewer.reset();
  Clear();
  FRetired.clear();
  if (FPanelGL)
    FPanelGL->SetOnResized(nullptr);
}

void TQsViewerKeeper::SetPanelGL(TQsViewerPanel *aValue) {
  // The old panel's resize handler is dropped before the new panel is hooked.
  if (FPanelGL)
    FPanelGL->SetOnResized(nullptr);
  FPanelGL = aValue;
  for (auto &v : FViewers)
    v->SetPanel(aValue);
  // A resized panel shows the active view again; a drawing under way is
  // stopped by the refused request and redrawn when it ends.
  if (FPanelGL)
    FPanelGL->SetOnResized([this] {
      if (TQsViewer *v = ActiveViewer())
        v->ProcessDraw();
    });
}

void TQsViewerKeeper::SetPointsCatalogs(TScanPointsCatalogKeeper *aValue) {
  FPointsCatalogs = aValue;
  FHistoViewer->SetPointsCatalogs(aValue);
}

void TQsViewerKeeper::InitGL() {
  if (FPanelGL && FPanelGL->MakeCurrent()) {
    glClearColor(0, 0, 0, 1);
    glEnable(GL_DEPTH_TEST);
  }
}

void TQsViewerKeeper::CreateBuffer() {
  const int64_t count = FSettings ? int64_t(FSettings->BufferCount()) : 0;
  // The full buffer gets the configured count plus slack. If that allocation fails, the buffer
  // count setting drops to 0.
  if (!FBuffers.Full.Allocate(count + kQsFullBufferSlack) && FSettings)
    FSettings->SetBufferCount(0);
}

void TQsViewerKeeper::InitStartdardViews() {
  InitGL();
  TQsViewer *v = AddViewer(QsStandardViewCaption(0));
  v->SetStyle(TQsViewerStyle::vs3D);
  // The defaults are set with perspective off, and the setting's perspective applies afterwards.
  v->ViewerParams()->SetPerspective(false);
  v->ViewerParams()->SetDefaults(0, 0, 0);
  v->ViewerParams()->SetPerspective(FSettings && FSettings->Perspective());
  v->SetEnabled(true);
  // Angles of the plane views, in caption order: XY, -XY, XZ, -XZ, YZ, -YZ.
  static const double kAngles[6][3] = {{270, 0, 0}, {90, 0, 0}, {0, 0, 0}, {0, 180, 0}, {0, 90, 0}, {0, 270, 0}};
  for (int i = 1; i <= 6; ++i) {
    v = AddViewer(QsStandardViewCaption(i));
    v->SetStyle(TQsViewerStyle::vs2D);
    v->SetCatalogs(FPointsCatalogs);
    v->ViewerParams()->SetDefaults(kAngles[i - 1][0], kAngles[i - 1][1], kAngles[i - 1][2]);
    v->SetEnabled(true);
  }
  // The 3-D view ends up active, although each AddViewer made the newest view active.
  SetActiveNumber(0);
}

TQsViewer *TQsViewerKeeper::AddViewer(const std::string &aCaption) {
  // Each view has its own allocation, so its address stays fixed as the vector grows; the
  // callbacks below capture that address.
  FViewers.push_back(std::make_unique<TQsViewer>());
  TQsViewer &v = *FViewers.back();
  v.SetName(aCaption);
  v.SetOnStartDraw([this](TQsViewer &aViewer, bool &aAllow) { ViewerStartDraw(aViewer, aAllow); });
  v.SetOnEndDraw([this](TQsViewer &aViewer) { ViewerEndDraw(aViewer); });
  v.SetOnChangeStyle([this] {
    TQsViewer *a = ActiveViewer();
    // When the active view is 3-D, a style change of any view hides a visible select region.
    if (a && a->Style() == TQsViewerStyle::vs3D && FObjects && FObjects->SelectRegion() &&
        FObjects->SelectRegion()->Visible())
      FObjects->SelectRegion()->SetVisible(false);
  });
  v.SetOnChangeType([this] { Fire(FOnChangeType); });
  v.SetOnError([this](int32_t aCode) {
    FErrorCode = aCode;
    Fire(FOnError, aCode);
  });
  v.SetOnFullDraw([this] { Fire(FOnDrawFull); });
  v.SetOnProcChange([this](int32_t aPercent) { Fire(FOnProcChange, aPercent); });
  // The status bar tells of the active view only.
  v.SetOnStatusText([this, &v](int32_t aPanel, const std::string &aText) {
    if (&v == ActiveViewer())
      Fire(FOnStatusText, aPanel, aText);
  });
  v.SetCatalogs(FPointsCatalogs);
  v.SetObjects(FObjects);
  v.SetSettings(FSettings);
  v.SetBuffers(&FBuffers);
  // The number is the view's position when it is created; DeleteViewer does not renumber the
  // views.
  v.SetNumber(Count() - 1);
  v.SetPanel(FPanelGL);
  v.SetMode(FMode);
  if (FPanelGL)
    v.ViewerParams()->SetPanelSize(FPanelGL->PixelWidth(), FPanelGL->PixelHeight());
  Fire(FOnChange);
  // The new view becomes active.
  SetActiveNumber(Count() - 1);
  return &v;
}

void TQsViewerKeeper::DeleteViewer(int32_t aNumber) {
  if (aNumber < 0 || aNumber >= Count())
    return;
  // A view that is drawing moves to FRetired, because its ProcessDraw is still running. Any other
  // view is destroyed with gone at the end of the call.
  std::unique_ptr<TQsViewer> gone = std::move(FViewers[size_t(aNumber)]);
  FViewers.erase(FViewers.begin() + aNumber);
  if (gone.get() == FDrawingViewer) {
    // Its drawing is still on the stack: stop it, and free the view when
    // the drawing has returned.
    gone->SetEnabled(false);
    gone->StopDraw();
    FRetired.push_back(std::move(gone));
  }
  // Deleting the active view, or one before it, moves the active index down by one. Deleting view
  // 0 while it is active leaves -1, meaning no active view.
  if (FActiveNumber >= aNumber)
    --FActiveNumber;
  Fire(FOnChange);
  SetActiveNumber(FActiveNumber);
}

void TQsViewerKeeper::Clear() {
  for (auto &v : FViewers) {
    // As in DeleteViewer, the view that is drawing is stopped and retired rather than destroyed.
    if (v.get() == FDrawingViewer) {
      v->SetEnabled(false);
      v->StopDraw();
      FRetired.push_back(std::move(v));
    }
  }
  FViewers.clear();
  FActiveNumber = -1;
  // Retired views are freed at once only when no drawing is under way.
  if (FDrawingViewer == nullptr)
    FRetired.clear();
}

TQsViewer *TQsViewerKeeper::GetViewer(int32_t aNumber) const {
  if (aNumber < 0 || aNumber >= Count())
    return nullptr;
  return FViewers[size_t(aNumber)].get();
}

TQsViewer *TQsViewerKeeper::ActiveViewer() const { return GetViewer(FActiveNumber); }

void TQsViewerKeeper::MustCalcVisibleFactor() {
  for (auto &v : FViewers)
    v->SetMustCalcVisibleFactor(true);
}

// Gives the cube selector the active view's GL state and panel size; returns false when there is
// no active view.
bool TQsViewerKeeper::ActiveViewState(TQsGLState &aState, int32_t &aPanelWidth, int32_t &aPanelHeight) const {
  const TQsViewer *v = ActiveViewer();
  if (!v)
    return false;
  aState = v->ViewerParams()->GLState();
  aPanelWidth = v->ViewerParams()->PanelWidth();
  aPanelHeight = v->ViewerParams()->PanelHeight();
  return true;
}

void TQsViewerKeeper::SetActiveNumber(int32_t aValue) {
  FActiveNumber = aValue;
  // Status panel 0 shows the new active view's projection. The change event fires even when the
  // index points at no view.
  if (TQsViewer *v = ActiveViewer())
    Fire(FOnStatusText, 0, v->ProjectionText());
  Fire(FOnChangeActive);
}

void TQsViewerKeeper::SetMode(TQsViewerMode aValue) {
  FMode = aValue;
  for (auto &v : FViewers)
    v->SetMode(aValue);
}

void TQsViewerKeeper::ViewerStartDraw(TQsViewer &aViewer, bool &aAllowDraw) {
  // The first view to ask becomes the drawing view. A later request is refused, the running
  // drawing is stopped, and a redraw of the active view is queued for its end.
  if (!FDrawingViewer) {
    FDrawingViewer = &aViewer;
    return;
  }
  aAllowDraw = false;
  FDrawingViewer->StopDraw();
  FViewerMustDraw = true;
}

void TQsViewerKeeper::ViewerEndDraw(TQsViewer &aViewer) {
  // Only the view that is drawing clears the slot.
  if (&aViewer == FDrawingViewer)
    FDrawingViewer = nullptr;
  FreeRetired();
  if (FViewerMustDraw) {
    FViewerMustDraw = false;
    // A disabled active view would not draw and never report an end: the
    // page waiting for it is told at once.
    TQsViewer *a = ActiveViewer();
    if (a && a->Enabled()) {
      // The queued drawing goes to the active view, which may not be the one that asked.
      // FOnDrawEnd is left to that drawing's own end.
      a->ProcessDraw();
      return;
    }
  }
  Fire(FOnDrawEnd);
}

void TQsViewerKeeper::FreeRetired() {
  // With nothing retired, or no panel to post on, nothing is freed here; the retired views stay
  // for a later end or for Clear.
  if (FRetired.empty() || !FPanelGL)
    return;
  // The retired view's ProcessDraw is still returning: free it from the
  // event loop.
  QTimer::singleShot(0, FPanelGL, [this] {
    // Another drawing may have begun before this posted call runs, so the views are kept until no
    // drawing is under way.
    if (!FDrawingViewer)
      FRetired.clear();
  });
}

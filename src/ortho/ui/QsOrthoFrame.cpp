/*
 * The page that shows orthos: a tab for each ortho of the facade's catalog, an image widget that
 * shows the active view's picture, five status labels and a context menu of view commands.
 * InitFrame hooks the facade's error, progress, catalog and interpolator callbacks to the page's
 * handlers and points the view list at the image widget; ReleaseInterface unhooks them. Mouse
 * events on the image reach ImageMouseDown, ImageMouseMove and ImageMouseUp, which act by the
 * current command: selection moves the mark, rectangle and polygon build a dashed overlay line
 * that becomes the view's region, and the middle button pans. Catalog events keep the tabs, the
 * active view and the status labels in step. Errors become text, extended with detail taken from
 * the facade, and are shown in a dialog whose report can be saved.
 */
#include "ortho/ui/QsOrthoFrame.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTabBar>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

#include "foundation/QsOSettings.h"
#include "foundation/ui/vrxCursors.h"
#include "foundation/ui/ProcFrm.h"
#include "foundation/ui/vrxDialogs.h"
#include "foundation/vrxRound.h"
#include "ortho/QsOCatalog.h"
#include "ortho/QsOTypes.h"
#include "ortho/QsOErrorTexts.h"
#include "ortho/QsOrthoColorCreator.h"
#include "ortho/QsPrjImageManager.h"
#include "points/QsPhotoMerge.h"
#include "ortho/QsOrthoExporter.h"
#include "ortho/ui/QsOViewerTypes.h"
#include "ortho/ui/QsOrthoFramePoints.h"
#include "platform/MessagePump.h"

// The page instance other code reaches; the destructor clears it only while it still points to
// that page.
TQsOrthoFrame *QsOrthoFrame = nullptr;

namespace {

constexpr auto vicCenter = TViewerImageConst::vicCenter;
// One wheel step multiplies or divides the scale by this; two steps in give 1.3 × 1.3 = 1.69 times
// the scale.
constexpr double kZoomStep = 1.3;
constexpr uint16_t kYesNo = 3; // Yes and No of the message box table

} // namespace

// The view image of the page: shows the active view's picture and hands
// the mouse to the page.
class TQsOrthoImage : public QWidget {
public:
  // Mouse tracking lets moves without a pressed button reach the page, so the mark follows the
  // cursor; taking no focus leaves keys with the page's own focus holder.
  TQsOrthoImage(TQsOrthoFrame *aFrame, QWidget *aParent) : QWidget(aParent), FFrame(aFrame) {
    setObjectName(QStringLiteral("imgImage"));
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
  }
  // The image the view list draws into; InitFrame hands its address to the list, so the widget
  // must outlive every view that holds it.
  QImage &SharedImage() { return FImage; }

protected:
  // Without an active view only the gray fill shows; otherwise the image is drawn at the active
  // view's ImagePos.
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(128, 128, 128));
    if (TQsOViewer *v = FFrame->ActiveViewer())
      p.drawImage(v->ImagePos(), FImage);
  }
  // Positions stay in this widget's coordinates; the page subtracts the view's ImagePos itself in
  // ToRaster and the pan code.
  void mousePressEvent(QMouseEvent *e) override { FFrame->ImageMouseDown(e->button(), e->position().toPoint()); }
  void mouseMoveEvent(QMouseEvent *e) override { FFrame->ImageMouseMove(e->position().toPoint()); }
  void mouseReleaseEvent(QMouseEvent *e) override { FFrame->ImageMouseUp(e->button(), e->position().toPoint()); }
  // The menu pops up only when it exists and a view is active.
  void contextMenuEvent(QContextMenuEvent *e) override {
    if (FFrame->FppmnTools && FFrame->ActiveViewer())
      FFrame->FppmnTools->popup(e->globalPos());
  }
  // DrawView prepares sizes anew for the current scale before rendering, so the picture matches
  // the new widget size.
  void resizeEvent(QResizeEvent *) override {
    // A resize redraws only while the module is enabled.
    if (FFrame->FInterface && FFrame->FInterface->Enabled() && FFrame->ActiveViewer())
      FFrame->DrawView();
  }

private:
  TQsOrthoFrame *FFrame;
  QImage FImage;
};

// ---------------------------------------------------------------------------
// Texts

QString OrthoProcText(int32_t aProcCode, int64_t aPoints) {
  // Counts use English digit grouping, so 1234567 shows as "1,234,567"; only the first three codes
  // put the count in their text, and an unknown code gives an empty text.
  const QString n = QLocale(QLocale::English).toString(qlonglong(aPoints));
  switch (aProcCode) {
  case 2001: return QStringLiteral("Analysis ") + n + QStringLiteral(" points...");
  case 2003: return QStringLiteral("Saving ") + n + QStringLiteral(" points...");
  case 2004: return QStringLiteral("Reading ") + n + QStringLiteral(" points...");
  case 2006: return QStringLiteral("Scanning... ");
  case 2008: return QStringLiteral("File analysis...");
  case 2009: return QStringLiteral("Opening files...");
  case 30304: return QStringLiteral("Data analysis...");
  case 30305: return QStringLiteral("Photo analysis...");
  case 30306: return QStringLiteral("Blur lines of combination...");
  case 30307: return QStringLiteral("Color Correction...");
  case 30308: return QStringLiteral("Preprocessing...");
  case 30309: return QStringLiteral("Calculating image range...");
  case 30310: return QStringLiteral("Creating coloration zones...");
  case 30311: return QStringLiteral("Calculating image range...");
  case 30312: return QStringLiteral("Calculating indexes...");
  case 30313: return QStringLiteral("Colouring...");
  case 30316: return QStringLiteral("Reading files...");
  case 31101: return QStringLiteral("Export to AutoCAD...");
  case 31102: return QStringLiteral("Image export...");
  case 31103: return QStringLiteral("Generating grid...");
  case 31104: return QStringLiteral("Generating logo...");
  case 31105: return QStringLiteral("Writing on disk...");
  default: return QString();
  }
}

// Precision depends on the range: 0.1234 → 1234 / 100 = 12.34%, 1.234 → 1234 / 10 = 123.4%, and
// 2.5 → 250%, so small scales keep two decimals and large ones none.
QString OrthoScaleText(double aScale) {
  double shown;
  if (aScale < 1)
    shown = Round64(aScale * 10000) / 100.0;
  else if (aScale < 2)
    shown = Round64(aScale * 1000) / 10.0;
  else
    shown = double(Round64(aScale * 100));
  // The number uses the user's locale separator, and 'g' drops trailing zeros, so a scale of 2
  // shows as "200%".
  return QLocale().toString(shown, 'g', 15) + QStringLiteral("%");
}

// Sides beyond the int32 range are refused before the narrowing cast, so that cast cannot wrap.
bool CanSaveJPEG(int64_t aWidth, int64_t aHeight, uint8_t aPlatform) {
  // Only what the exporter can write, whatever the memory.
  if (aWidth > INT32_MAX || aHeight > INT32_MAX || !TQsOrthoExporter::CanSaveJPEG(int32_t(aWidth), int32_t(aHeight)))
    return false;
  // Platform code 1 takes anything the exporter accepts; any other code also needs fewer than 100
  // million pixels and sides of at most 32000, so 10000 × 10000 is refused while 9999 × 10000
  // passes.
  if (aPlatform == 1)
    return true;
  return aWidth * aHeight < 100000000 && aWidth <= 32000 && aHeight <= 32000;
}

// ---------------------------------------------------------------------------
// Layout and start-up

TQsOrthoFrame::TQsOrthoFrame(QWidget *aParent) : QWidget(aParent), FViewers(std::make_unique<TQsOViewers>()) {
  // The page stacks the tab bar, the gray parent panel holding the image and the zero-height focus
  // holder, the points panels, then the status bar; the image stays hidden until ShowOrtho or
  // EnableView shows it.
  setObjectName(QStringLiteral("QsOrthoFrame"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto *panel1 = new QWidget(this);
  panel1->setObjectName(QStringLiteral("Panel1"));
  auto *p1 = new QVBoxLayout(panel1);
  p1->setContentsMargins(0, 0, 0, 0);
  p1->setSpacing(0);
  FtbctrlOrthos = new QTabBar(panel1);
  FtbctrlOrthos->setObjectName(QStringLiteral("tbctrlOrthos"));
  FtbctrlOrthos->setExpanding(false);
  FtbctrlOrthos->setDrawBase(true);
  p1->addWidget(FtbctrlOrthos);
  FpnlParent = new QWidget(panel1);
  FpnlParent->setObjectName(QStringLiteral("pnlParent"));
  FpnlParent->setAutoFillBackground(true);
  QPalette pal = FpnlParent->palette();
  pal.setColor(QPalette::Window, QColor(128, 128, 128));
  FpnlParent->setPalette(pal);
  auto *pp = new QVBoxLayout(FpnlParent);
  pp->setContentsMargins(2, 2, 2, 2);
  FimgImage = new TQsOrthoImage(this, FpnlParent);
  FimgImage->setVisible(false);
  pp->addWidget(FimgImage);
  // Takes the keyboard focus away from edit fields when the view is clicked.
  FchklstbxSelect = new QWidget(FpnlParent);
  FchklstbxSelect->setObjectName(QStringLiteral("chklstbxSelect"));
  FchklstbxSelect->setFocusPolicy(Qt::StrongFocus);
  // Zero height takes no room yet still lets the widget take the keyboard focus.
  FchklstbxSelect->setFixedHeight(0);
  pp->addWidget(FchklstbxSelect);
  p1->addWidget(FpnlParent, 1);
  BuildPointsPanels(panel1);

  auto *status = new QWidget(this);
  status->setObjectName(QStringLiteral("stsbrInfo"));
  auto *sl = new QHBoxLayout(status);
  sl->setContentsMargins(2, 1, 2, 1);
  // Label 2 has no fixed width and stretch 1, so it fills what the others leave; labels 0, 1, 3
  // and 4 show the scale, the raster size, the mark position and the geo coordinates.
  const int widths[5] = {50, 120, 120, 200, 300};
  for (int i = 0; i < 5; ++i) {
    FStatus[i] = new QLabel(status);
    FStatus[i]->setObjectName(QStringLiteral("stsbrInfoPanel%1").arg(i));
    FStatus[i]->setFrameShape(QFrame::Panel);
    FStatus[i]->setFrameShadow(QFrame::Sunken);
    if (i == 2)
      FStatus[i]->setMinimumWidth(0);
    else
      FStatus[i]->setFixedWidth(widths[i]);
    if (i == 1)
      FStatus[i]->setAlignment(Qt::AlignCenter);
    sl->addWidget(FStatus[i], i == 2 ? 1 : 0);
  }
  layout->addWidget(status);

  FppmnTools = new QMenu(this);
  FppmnTools->setObjectName(QStringLiteral("ppmnTools"));
  // The actions start without text; SetCaptions fills them, so it runs only once every action
  // exists.
  FpmiSelect = FppmnTools->addAction(QString());
  FppmnTools->addSeparator();
  FpmiFit = FppmnTools->addAction(QString());
  // FrameKeyDown handles the same Ctrl+0 and Ctrl+1 keys.
  FpmiFit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
  FpmiActualSize = FppmnTools->addAction(QString());
  FpmiActualSize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_1));
  FppmnTools->addSeparator();
  QMenu *region = FppmnTools->addMenu(QString());
  FpmiRegion = region->menuAction();
  FpmiPlaseRectangle = region->addAction(QString());
  FpmiPlaseRegion = region->addAction(QString());
  FpmiDeleteRegion = region->addAction(QString());
  // When the points part refuses selection mode nothing changes; otherwise an unfinished rectangle
  // or polygon is dropped before selection starts.
  connect(FpmiSelect, &QAction::triggered, this, [this] {
    if (!SetFormMode(TOrthoFormMode::ofmSelect))
      return;
    EscapeRegion();
    SetCommand(TOrthoCommand::ocSelect);
  });
  connect(FpmiFit, &QAction::triggered, this, [this] { FitToWindow(); });
  connect(FpmiActualSize, &QAction::triggered, this, [this] { ActualSize(); });
  connect(FpmiPlaseRectangle, &QAction::triggered, this, [this] { SetCommand(TOrthoCommand::ocRectangle); });
  connect(FpmiPlaseRegion, &QAction::triggered, this, [this] { SetCommand(TOrthoCommand::ocPolygon); });
  connect(FpmiDeleteRegion, &QAction::triggered, this, [this] { DeleteRegion(); });
  // tbctrlOrthosChange ignores the tab changes the page makes itself while FTabsUpdating is set.
  connect(FtbctrlOrthos, &QTabBar::currentChanged, this, [this](int i) { tbctrlOrthosChange(i); });
  SetCaptions();
}

// The facade is released first so none of its callbacks can reach a page being destroyed.
TQsOrthoFrame::~TQsOrthoFrame() {
  ReleaseInterface();
  if (QsOrthoFrame == this)
    QsOrthoFrame = nullptr;
}

// FInterface is nulled before anything else, so a second call returns at once; then the error,
// progress, viewer-list, catalog and interpolator callbacks are unhooked and the views are
// cleared.
void TQsOrthoFrame::ReleaseInterface() {
  if (!FInterface)
    return;
  ReleasePoints();
  TQsOrthoInterface *f = FInterface;
  FInterface = nullptr;
  f->SetOnError(nullptr);
  f->SetOnProcChange(nullptr);
  f->SetOnProcChangeDouble(nullptr);
  f->SetOnProcStart(nullptr);
  f->SetOnAddViewer(nullptr);
  f->SetOnDeleteViewer(nullptr);
  f->SetOnClearViewers(nullptr);
  f->OrthoCatalog().SetOnChange(nullptr);
  f->OrthoCatalog().SetOnChangeActive(nullptr);
  f->OrthoCatalog().SetOnChangeRange(nullptr);
  f->Interpolator().SetOnProcStart(nullptr);
  f->Interpolator().SetOnIterationEnd(nullptr);
  FViewers->Clear();
}

// A null facade leaves the page unbound; every handler set here captures this page, so
// ReleaseInterface must run before the page goes.
void TQsOrthoFrame::InitFrame(TQsOrthoInterface *aInterface) {
  FInterface = aInterface;
  if (!FInterface)
    return;
  TQsOrthoInterface &f = *FInterface;
  f.SetOnError([this](int32_t c) { OrthoError(c); });
  // Each progress callback checks ProcForm on every call, because the progress window is open only
  // while a run shows it.
  f.SetOnProcChange([](int32_t p) {
    if (ProcForm)
      ProcForm->SetProcPos(p);
  });
  f.SetOnProcChangeDouble([](int32_t a, int32_t b) {
    if (ProcForm) {
      ProcForm->SetProcPos(a);
      ProcForm->SetDoubleProcPos(b);
    }
  });
  f.SetOnProcStart([this](int32_t c) { ProcStart(c); });
  TQsOrthoCatalog &cat = f.OrthoCatalog();
  cat.SetOnChange([this] { OrthoCatalogChange(); });
  cat.SetOnChangeActive([this](int32_t) { OrthoCatalogChangeActive(); });
  cat.SetOnChangeRange([this] { OrthoCatalogChangeRange(); });
  cat.Clear();
  f.Interpolator().SetOnProcStart([this] { InterpolatorProcStart(); });
  f.Interpolator().SetOnIterationEnd([this] { InterpolatorIterationEnd(); });
  // The views draw into the image widget's shared image and take the widget as their panel.
  FViewers->SetImage(&FimgImage->SharedImage());
  FViewers->SetPanel(FimgImage);
  ConnectViewers(f, *FViewers);
  FViewers->SetOnChangeScale([this](int32_t, int32_t) { ViewerChangeScale(); });
  // Only the first two values of the mark position are shown; the other four are dropped.
  FViewers->SetOnMarkPosChange([this](double x, double y, double, double, double, double) { ViewerMarkPosChange(x, y); });
  FViewers->SetOnRegionChange([this](int32_t, int32_t) { ViewerRegionChange(); });
  // Mark colour and width come from the viewer settings when present; otherwise the list keeps its
  // own defaults.
  if (TQsOSettings *s = f.Settings(); s && s->SettingsViewer()) {
    FViewers->SetMarkColor(TColor(s->SettingsViewer()->MarkColor()));
    FViewers->SetMarkWidth(s->SettingsViewer()->MarkWidth());
  }
  InitPoints();
  SetCaptions();
  // The mode is set directly rather than through SetFormMode, so the points part is not asked.
  FFormMode = TOrthoFormMode::ofmSelect;
}

void TQsOrthoFrame::SetCaptions() {
  FpmiSelect->setText(QStringLiteral("Selection Mode"));
  FpmiFit->setText(QStringLiteral("Fit to the Window"));
  FpmiActualSize->setText(QStringLiteral("Actual Size"));
  FpmiRegion->setText(QStringLiteral("Region"));
  FpmiPlaseRectangle->setText(QStringLiteral("Create Rectangle"));
  FpmiPlaseRegion->setText(QStringLiteral("Create Polygon"));
  FpmiDeleteRegion->setText(QStringLiteral("Delete Region"));
  SetPointsCaptions();
}

void TQsOrthoFrame::WMClose() {
  // Leaving in selection mode drops any unfinished command before the view is cleared and the
  // settings written.
  SetFormMode(TOrthoFormMode::ofmSelect);
  ClearView();
  if (FInterface && FInterface->Settings())
    FInterface->Settings()->WriteSettings();
}

QWidget *TQsOrthoFrame::imgImage() const { return FimgImage; }

// Returns null when the active number is -1 or beyond the list, so callers need not check;
// Viewer() would throw std::out_of_range for those numbers.
TQsOViewer *TQsOrthoFrame::ActiveViewer() const {
  const int32_t a = FViewers->ActiveNumber();
  return a >= 0 && a < FViewers->Count() ? FViewers->ActiveViewer() : nullptr;
}

// Null without a facade or when the catalog's active number lies outside it, keeping the catalog's
// own lookup inside its range.
TQsOrtho *TQsOrthoFrame::ActiveOrtho() const {
  if (!FInterface)
    return nullptr;
  const TQsOrthoCatalog &cat = FInterface->OrthoCatalog();
  return cat.ActiveNumber() >= 0 && cat.ActiveNumber() < cat.Count() ? cat.ActiveOrtho() : nullptr;
}

// Only the base handling; the image widget redraws itself when its own size changes.
void TQsOrthoFrame::resizeEvent(QResizeEvent *aEvent) { QWidget::resizeEvent(aEvent); }

// ---------------------------------------------------------------------------
// Drawing

void TQsOrthoFrame::RedrawView() {
  if (TQsOViewer *v = ActiveViewer()) {
    // ReDraw puts the existing rendering and overlays back without rendering the raster anew, and
    // the mark centre is drawn after it so it sits on top.
    v->ReDraw();
    v->Mark().ShowMarkCenter();
    FimgImage->update();
  }
}

// The full path: sizes for the current scale, rendering of the visible rectangle, overlays, then
// the mark centre.
void TQsOrthoFrame::DrawView() {
  if (TQsOViewer *v = ActiveViewer()) {
    // Crop and resize give the raster a new size.
    OrthoCatalogChangeRange();
    v->PrepareToDraw();
    v->Draw();
    v->Mark().ShowMarkCenter();
    FimgImage->update();
  }
}

void TQsOrthoFrame::ClearView() {
  FimgImage->setVisible(false);
  // All five status labels are emptied.
  for (QLabel *l : FStatus)
    l->clear();
}

void TQsOrthoFrame::EnableView() {
  // After this the facade is enabled, and resizes and catalog changes redraw the view.
  SetCommand(TOrthoCommand::ocSelect);
  FimgImage->setVisible(true);
  if (FInterface)
    FInterface->SetEnabled(true);
}

// ---------------------------------------------------------------------------
// Catalog events

void TQsOrthoFrame::OrthoCatalogChange() {
  const TQsOrthoCatalog &cat = FInterface->OrthoCatalog();
  // The guard stops the currentChanged signals sent by addTab, removeTab and setTabText from
  // changing the catalog's active ortho.
  FTabsUpdating = true;
  if (cat.Count() == 0) {
    ClearView();
    while (FtbctrlOrthos->count() > 0)
      FtbctrlOrthos->removeTab(FtbctrlOrthos->count() - 1);
  } else {
    while (FtbctrlOrthos->count() < cat.Count())
      FtbctrlOrthos->addTab(QString());
    while (FtbctrlOrthos->count() > cat.Count())
      FtbctrlOrthos->removeTab(FtbctrlOrthos->count() - 1);
    // A modified ortho's tab is marked until it is saved.
    for (int32_t i = 0; i < cat.Count(); ++i)
      FtbctrlOrthos->setTabText(i, QString::fromStdString(cat.GetOrtho(i)->Name()) +
                                       (cat.GetOrtho(i)->Modified() ? QStringLiteral(" *") : QString()));
  }
  FTabsUpdating = false;
  // Listeners hear of the change only once the tabs match the catalog.
  Fire(FOnOrthoCatalogChange);
}

void TQsOrthoFrame::OrthoCatalogChangeActive() {
  const TQsOrthoCatalog &cat = FInterface->OrthoCatalog();
  // The wait cursor is restored at the end; no path returns before that.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const int32_t a = cat.ActiveNumber();
  if (a >= 0 && a < FtbctrlOrthos->count() && FtbctrlOrthos->currentIndex() != a) {
    // The guard keeps tbctrlOrthosChange from setting the same active number back into the
    // catalog.
    FTabsUpdating = true;
    FtbctrlOrthos->setCurrentIndex(a);
    FTabsUpdating = false;
  }
  // View n goes with ortho n; with active ortho 2 and only 2 views the list gets -1 and
  // ActiveViewer returns null.
  FViewers->SetActiveNumber(a < FViewers->Count() ? a : -1);
  // The view is redrawn only while the facade is enabled, so a page that was never shown draws
  // nothing.
  if (FInterface->Enabled() && ActiveViewer()) {
    ViewerChangeScale();
    OrthoCatalogChangeRange();
    DrawView();
  }
  ViewerRegionChange();
  QApplication::restoreOverrideCursor();
}

void TQsOrthoFrame::OrthoCatalogChangeRange() {
  if (TQsOrtho *o = ActiveOrtho())
    FStatus[1]->setText(QStringLiteral("%1x%2x64bit").arg(o->Width()).arg(o->Height()));
}

void TQsOrthoFrame::tbctrlOrthosChange(int aIndex) {
  // Index -1 comes when the last tab goes; changes made while FTabsUpdating is set come from the
  // page itself.
  if (FTabsUpdating || !FInterface || aIndex < 0)
    return;
  if (FInterface->OrthoCatalog().ActiveNumber() != aIndex)
    FInterface->OrthoCatalog().SetActiveNumber(aIndex);
}

void TQsOrthoFrame::ViewerChangeScale() {
  if (TQsOViewer *v = ActiveViewer())
    FStatus[0]->setText(OrthoScaleText(v->Scale()));
}

void TQsOrthoFrame::ViewerMarkPosChange(double aXp, double aYp) {
  // The raster position shows with four decimals.
  FStatus[3]->setText(QStringLiteral("x:") + QString::number(aXp, 'f', 4) + QStringLiteral(" y:") +
                      QString::number(aYp, 'f', 4));
  RPoint3DDbl g;
  TQsOViewer *v = ActiveViewer();
  if (v && v->GetGeoCoordinate(aXp, aYp, g)) {
    // Geo coordinates are multiplied by the units factor, or by 1 without settings.
    const double f = FInterface && FInterface->Settings() ? FInterface->Settings()->UnitsFactor() : 1;
    FStatus[4]->setText(QStringLiteral("X:") + QString::number(g.X * f, 'f', 4) + QStringLiteral(" Y:") +
                        QString::number(g.Y * f, 'f', 4) + QStringLiteral(" Z:") + QString::number(g.Z * f, 'f', 4));
  } else {
    // With no geo coordinate the fields show dashes using the locale's decimal point, such as "X:
    // -.---" where that point is a dot.
    const QString d = QLocale().decimalPoint();
    FStatus[4]->setText(QStringLiteral("X: -") + d + QStringLiteral("---  Y: -") + d + QStringLiteral("---  Z: -") + d +
                        QStringLiteral("---"));
  }
}

void TQsOrthoFrame::ViewerRegionChange() { Fire(FOnOrthoViewerRegionChange); }

// ---------------------------------------------------------------------------
// Showing and opening

void TQsOrthoFrame::ShowOrtho() {
  // Nothing is shown while the facade holds an error code or no ortho is active.
  if (!FInterface || FInterface->ErrorCode() != 0 || !ActiveOrtho())
    return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  FimgImage->setVisible(true);
  // The view takes its size from the image before it is drawn.
  QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  if (TQsOViewer *v = ActiveViewer()) {
    // A newly shown ortho always starts fitted to the window.
    v->SetStandartScale(TStandardScaleCode::sscFit);
    DrawView();
  }
  SetCommand(TOrthoCommand::ocSelect);
  EnableView();
  ViewerChangeScale();
  OrthoCatalogChangeRange();
  QApplication::restoreOverrideCursor();
}

// ---------------------------------------------------------------------------
// Errors and progress

void TQsOrthoFrame::OrthoError(int32_t aErrorCode) {
  // A code without text shows no dialog at all.
  QString text = QString::fromStdString(OrthoErrorText(aErrorCode));
  if (text.isEmpty())
    return;
  // The drawing's own reason for refusing the image.
  if (aErrorCode == kErrOrthoExportAcad && FInterface && !FInterface->OrthoExporter().AcadFailure().empty())
    text += QStringLiteral("\n") + QString::fromStdString(FInterface->OrthoExporter().AcadFailure());
  // A merge refused for its size says the size and why.
  if (aErrorCode == TQsOrthoHandler::cErrSize && FInterface &&
      !FInterface->OrthoCatalog().OrthoHandler().SizeRefusal().empty())
    text += QStringLiteral("\n") + QString::fromStdString(FInterface->OrthoCatalog().OrthoHandler().SizeRefusal());
  // A failed colouring run names its project whatever the error code.
  if (FColourRun && !FColourRun->FailedProject().empty())
    text += QStringLiteral("\nProject: ") + QString::fromStdString(FColourRun->FailedProject());
  // A project not yet oriented: its name as the image-control dialog shows
  // it, and its folder.
  if (aErrorCode == kOccErrNotOriented && FInterface) {
    const std::string &folder = FInterface->ColorCreator().NotOrientedProject();
    const TQsPrjImageManager &pm = FInterface->ImageManager();
    QString name;
    // The search stops at the first image whose project folder matches, so with a name "A" and a
    // folder F the text reads "Project: A (F)", and without a name "Project: F".
    for (int32_t i = 0; i < pm.ImgCount() && name.isEmpty(); ++i)
      if (pm.PrjImage(i).Project().ProjectPath() == folder)
        name = QString::fromStdString(pm.PrjImage(i).Project().ProjectName());
    text += QStringLiteral("\nProject: ") + (name.isEmpty() ? QString() : name + QStringLiteral(" (")) +
            QString::fromStdString(folder) + (name.isEmpty() ? QString() : QStringLiteral(")")) +
            QStringLiteral("\nOrient it before colouring from it.");
  }
  // A synchronisation names the file it failed on, whichever command ran it
  // (the page's button or the image-control dialog).
  if (aErrorCode == QS_ERR_SYNCHRONIZATION && FInterface && !FInterface->ImageManager().SyncFailedFile().empty())
    text += QStringLiteral("\nFile: ") + QString::fromStdString(FInterface->ImageManager().SyncFailedFile());
  // A refused base-point file names its bad line; the points stayed as they were.
  if (aErrorCode == kErrImportBasePoints && FInterface && FInterface->ImportErrorLine() > 0)
    text += QStringLiteral("\nLine %1: %2")
                .arg(FInterface->ImportErrorLine())
                .arg(QString::fromStdString(FInterface->ImportErrorText()).left(80));
  else if (aErrorCode == kErrImportBasePoints && FInterface && FInterface->ImportFileEmpty())
    text += QStringLiteral("\nThe file holds no points.");
  // The dialog's report button calls SaveReport.
  ShowDlgWithReport(text, [this] { SaveReport(); });
}

void TQsOrthoFrame::SaveReport() {
  // The filter uses the design's caption-and-mask form that SaveFileName converts; a cancelled
  // dialog gives an empty name, and then nothing is written.
  const QString name = SaveFileName(QStringLiteral("Text file(*.txt)|*.txt|All files(*.*)|*.*"), QStringLiteral("txt"),
                                    QString());
  if (!name.isEmpty() && FInterface)
    FInterface->Reporter().SaveToFile(name.toStdString());
}

void TQsOrthoFrame::ProcStart(int32_t aProcCode) {
  // Without a progress window the step name is dropped.
  if (!ProcForm)
    return;
  // A colouring run's per-photograph passes name the photograph and pass.
  if (aProcCode == kOccProcZonePass && FColourRun) {
    const TQsPhotoMerge &m = *FColourRun;
    // With photograph 3 of 10 in pass 2 the text reads "Image 3 from 10 process 2 from 5...";
    // photographs from a scanner leave the pass out.
    QString text = QStringLiteral("Image %1 from %2").arg(m.ImageNumber()).arg(m.PhotoCount());
    if (!m.PhotoFromScaner())
      text += QStringLiteral(" process %1 from 5").arg(m.ImageProcessNumber());
    ProcForm->SetProcName(text + QStringLiteral("..."));
    return;
  }
  // Counted texts get 0 here, so they show "0 points".
  ProcForm->SetProcName(OrthoProcText(aProcCode, 0));
}

void TQsOrthoFrame::InterpolatorProcStart() {
  if (!ProcForm || !FInterface)
    return;
  // The window side is 2 × CellSize + 1, so a cell size of 2 shows "Interpolation... (5x5)".
  const int32_t n = 2 * FInterface->Interpolator().CellSize() + 1;
  ProcForm->SetProcName(QStringLiteral("Interpolation... (%1x%2)").arg(n).arg(n));
}

void TQsOrthoFrame::InterpolatorIterationEnd() {
  // Each iteration renders the active view at its current size and position, without
  // PrepareToDraw, so the result grows while the run goes on.
  if (TQsOViewer *v = ActiveViewer()) {
    v->Draw();
    v->Mark().ShowMarkCenter();
    FimgImage->update();
  }
}

void TQsOrthoFrame::ShowProgress(std::function<void()> aStop, std::function<void(bool)> aPause, bool aFixed,
                                 const QString &aStep) {
  // The owner is remembered so CloseProgress closes the form on the same window.
  FProgressOwner = FMainForm ? FMainForm : window();
  const TProcButtons visible{TProcButton::pbtnOk, TProcButton::pbtnCancel, TProcButton::pbtnAdvanced};
  TBtnClickEvent click;
  // Without a stop function the click handler stays empty.
  if (aStop)
    click = StoppableBtnClick(FProgressOwner, std::move(aStop), std::move(aPause));
  // aFixed passes all three buttons instead of only OK as the second button set.
  ShowProcForm(FProgressOwner, 1, visible, std::move(click), aFixed ? visible : TProcButtons{TProcButton::pbtnOk},
               TProcButton::pbtnCancel, QStringLiteral("Pause"), false);
  if (ProcForm)
    ProcForm->SetProcName(aStep);
}

void TQsOrthoFrame::WaitDone() {
  if (!ProcForm)
    return;
  // The form leaves its waiting state and shows "Done!" until the user answers.
  ProcForm->SetWaitStatus(false);
  ProcForm->SetProcName(QStringLiteral("Done!"));
  WaitForProcAnswer();
}

void TQsOrthoFrame::CloseProgress() {
  if (ProcForm)
    CloseProcForm(FProgressOwner ? FProgressOwner : window());
}

bool TQsOrthoFrame::Ask(const QString &aQuestion) {
  // Only Yes gives true; No or closing the box gives false.
  return ShowDlg(aQuestion, dkConfirmation, kYesNo) == mrYes;
}

QString TQsOrthoFrame::SaveFileName(const QString &aFilter, const QString &aDefaultExt, const QString &aFolder) {
  // Filters come in the design's "Caption|mask|Caption|mask" form.
  const QStringList parts = aFilter.split('|');
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2)
    filters << (parts[i].contains('(') ? parts[i]
                                       : parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(';', ' ') +
                                             QStringLiteral(")"));
  QFileDialog dialog(FMainForm ? FMainForm : window(), QString(), aFolder);
  dialog.setObjectName(QStringLiteral("SD"));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters(filters);
  dialog.setDefaultSuffix(aDefaultExt);
  // The click that closes the dialog may be released over the image; ImageMouseUp drops one
  // release while this is set, and the next press clears it.
  FStopClick = true;
  const bool ok = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
  // A cancelled dialog, or one without a selected file, gives an empty name.
  return ok ? dialog.selectedFiles().first() : QString();
}

// ---------------------------------------------------------------------------
// View commands

void TQsOrthoFrame::SetCommand(TOrthoCommand aCommand) {
  // The command decides what the mouse does; each drawing command sets its own mark style and
  // redraws so the new mark shows at once.
  FCommand = aCommand;
  TQsOViewer *v = ActiveViewer();
  switch (aCommand) {
  case TOrthoCommand::ocSelect:
    // Resetting the saved command makes a pan that ends return to selection.
    FSaveCommand = TOrthoCommand::ocSelect;
    FimgImage->setCursor(Qt::BlankCursor);
    if (v)
      v->Mark().SetStyle(TViewerMarkStyle::vmsLinesCircle);
    if (FInterface)
      FInterface->BasePoints().SetActiveNumber(-1);
    RedrawView();
    break;
  case TOrthoCommand::ocRectangle:
  case TOrthoCommand::ocPolygon:
    FimgImage->setCursor(Qt::BlankCursor);
    if (v) {
      // A new region starts from nothing: the unfinished line and the old region both go before
      // drawing begins.
      v->ViewerLines().DeleteLines();
      v->Region().Clear();
      v->Mark().SetStyle(TViewerMarkStyle::vmsLinesRectangle);
    }
    RedrawView();
    break;
  case TOrthoCommand::ocAddPoint:
    FimgImage->setCursor(Qt::BlankCursor);
    if (v)
      v->Mark().SetStyle(TViewerMarkStyle::vmsLines);
    RedrawView();
    break;
  case TOrthoCommand::ocPan:
    // A pan only changes the command; StartPan sets the cursor.
    break;
  }
}

// Whether the mode may change is decided by the points part.
bool TQsOrthoFrame::SetFormMode(TOrthoFormMode aMode) { return SetFormModePoints(aMode); }

void TQsOrthoFrame::FitToWindow() {
  if (TQsOViewer *v = ActiveViewer()) {
    // Fit and actual size both go through DrawView, because the scale changes the bitmap and image
    // sizes.
    v->SetStandartScale(TStandardScaleCode::sscFit);
    DrawView();
  }
}

void TQsOrthoFrame::ActualSize() {
  if (TQsOViewer *v = ActiveViewer()) {
    v->SetStandartScale(TStandardScaleCode::sscActual);
    DrawView();
  }
}

void TQsOrthoFrame::DeleteRegion() {
  if (TQsOViewer *v = ActiveViewer()) {
    v->Region().Clear();
    RedrawView();
  }
}

void TQsOrthoFrame::EscapeRegion() {
  TQsOViewer *v = ActiveViewer();
  // With no lines there is nothing to erase, so the redraw is skipped.
  if (!v || v->ViewerLines().Count() == 0)
    return;
  v->ViewerLines().DeleteLines();
  RedrawView();
}

bool TQsOrthoFrame::ToRaster(const QPoint &aPos, double &aX, double &aY) const {
  TQsOViewer *v = ActiveViewer();
  // A scale that is zero, negative or NaN fails the test, so the division below never uses it.
  if (!v || !(v->Scale() > 0))
    return false;
  const QPoint q = aPos - v->ImagePos();
  const RRectDbl r = v->Rect();
  // With scale 2, Rect at (100, 50), ImagePos (10, 0) and the mouse at (30, 20): q is (20, 20), x
  // = 20 / 2 + 100 = 110 and y = 20 / 2 + 50 = 60.
  aX = q.x() / v->Scale() + r.Left;
  aY = q.y() / v->Scale() + r.Top;
  return true;
}

void TQsOrthoFrame::MoveMarkToMouse(const QPoint &aPos) {
  TQsOViewer *v = ActiveViewer();
  double x = 0, y = 0;
  if (!v || !v->Ortho() || !ToRaster(aPos, x, y))
    return;
  // The mark stays on the raster: with a width of 500, x = -3 becomes 0 and x = 600 becomes 499.
  x = std::clamp(x, 0.0, double(v->Ortho()->Width() - 1));
  y = std::clamp(y, 0.0, double(v->Ortho()->Height() - 1));
  // The centre is hidden at its old position before moving, then drawn at the new one.
  v->Mark().HideMarkCenter();
  v->Mark().SetPosition(RPointDbl{x, y});
  v->Mark().ShowMarkCenter();
  FimgImage->update();
}

void TQsOrthoFrame::StartPan(const QPoint &aPos) {
  FimgImage->setCursor(ResourceCursor(TResourceCursor::crHandGrab));
  FMousePoint = aPos;
  if (TQsOViewer *v = ActiveViewer()) {
    // The start point is kept relative to the image, as MoveScreenToXY expects later.
    const QPoint q = aPos - v->ImagePos();
    v->SetStartMovePoint(q.x(), q.y());
  }
}

void TQsOrthoFrame::StopPan() {
  FimgImage->setCursor(Qt::BlankCursor);
  // The command saved when the pan started comes back, and DrawView renders the raster at the new
  // position.
  FCommand = FSaveCommand;
  DrawView();
}

void TQsOrthoFrame::ImageMouseDown(Qt::MouseButton aButton, const QPoint &aPos) {
  // A press here starts a click of its own: a dialog's closing click never
  // reaches the image, so the next release must not be dropped for it.
  FStopClick = false;
  TQsOViewer *v = ActiveViewer();
  if (!v || !(v->Scale() > 0))
    return;
  // Focus moves to the zero-height holder, so edit fields lose it.
  FchklstbxSelect->setFocus();
  // Only the middle button acts on the press; other buttons act on release.
  if (aButton == Qt::MiddleButton) {
    FMouseMove = true;
    FSaveCommand = FCommand;
    FCommand = TOrthoCommand::ocPan;
    StartPan(aPos);
  }
}

void TQsOrthoFrame::ImageMouseMove(const QPoint &aPos) {
  TQsOViewer *v = ActiveViewer();
  double x = 0, y = 0;
  if (!v || !ToRaster(aPos, x, y))
    return;
  switch (FCommand) {
  case TOrthoCommand::ocSelect:
  case TOrthoCommand::ocAddPoint: MoveMarkToMouse(aPos); break;
  case TOrthoCommand::ocPan:
    if (FMouseMove) {
      const QPoint q = aPos - v->ImagePos();
      // The existing rendering moves with the mouse; the mark position follows, but its centre is
      // not redrawn until the pan ends.
      v->MoveScreenToXY(q.x(), q.y());
      v->Mark().SetPosition(RPointDbl{x, y});
      FimgImage->update();
    }
    break;
  case TOrthoCommand::ocRectangle:
  case TOrthoCommand::ocPolygon: {
    // The first move after a wheel zoom is skipped, because ZoomViews has already moved the mark.
    if (FMouseWheel) {
      FMouseWheel = false;
      break;
    }
    MoveMarkToMouse(aPos);
    TQsOViewerLines &lines = v->ViewerLines();
    if (lines.Count() == 0)
      break;
    TQsOViewerLine *line = lines.Line(0);
    // Lines are hidden before their vertices change and shown after, so the old shape is erased
    // and the new one drawn.
    lines.HideLines(vicCenter);
    if (FCommand == TOrthoCommand::ocRectangle && line->Count() == 4) {
      // Vertex 0 is the fixed corner: with it at (10, 20) and the mouse at (30, 40) the others
      // become (30, 20), (30, 40) and (10, 40).
      const RPointDbl p0 = line->GetVertex(0);
      line->SetVertex(1, RPointDbl{x, p0.Y});
      line->SetVertex(2, RPointDbl{x, y});
      line->SetVertex(3, RPointDbl{p0.X, y});
    } else if (FCommand == TOrthoCommand::ocPolygon) {
      // Only the last vertex follows the mouse; the earlier ones were fixed by clicks.
      line->SetLastVertex(RPointDbl{x, y});
    }
    lines.ShowLines(vicCenter);
    FimgImage->update();
    break;
  }
  }
}

namespace {
// Region vertices keep three decimals.
double RoundVertex(double v) { return Round64(v * 1000) / 1000.0; }
} // namespace

void TQsOrthoFrame::ImageMouseUp(Qt::MouseButton aButton, const QPoint &aPos) {
  // Any release ends the mouse-down state before a release is dropped or used.
  FMouseMove = false;
  if (FStopClick) {
    FStopClick = false;
    return;
  }
  TQsOViewer *v = ActiveViewer();
  double x = 0, y = 0;
  if (!v || !ToRaster(aPos, x, y))
    return;
  if (aButton == Qt::MiddleButton && FCommand == TOrthoCommand::ocPan) {
    StopPan();
    return;
  }
  if (aButton != Qt::LeftButton)
    return;
  TQsOViewerLines &lines = v->ViewerLines();
  // The region colour comes from the viewer settings, with a fixed fallback colour when no
  // settings exist.
  const uint32_t regionColor =
      FInterface && FInterface->Settings() ? FInterface->Settings()->SettingsViewer()->RegionColor() : 0xFF00FF;
  if (FCommand == TOrthoCommand::ocRectangle) {
    FVertex = RPointDbl{x, y};
    // The first click draws a dashed closed line with four vertices at the click, and moves then
    // stretch it.
    if (lines.Count() == 0) {
      TQsOViewerLine *line = lines.NewLine();
      line->SetColor(TColor(regionColor));
      line->SetStyle(Qt::DashLine);
      for (int i = 0; i < 4; ++i)
        line->AddVertex(FVertex);
      lines.SetCloseObject(true);
      lines.ShowLines(vicCenter);
      FimgImage->update();
    } else {
      // The second click turns the fixed corner and the click into the four rounded corners of the
      // region, then returns to selection.
      const RPointDbl p0 = lines.Line(0)->GetVertex(0);
      lines.DeleteLines();
      TQsOGraphObject &region = v->Region();
      region.Clear();
      region.AddVertex(RPointDbl{RoundVertex(p0.X), RoundVertex(p0.Y)});
      region.AddVertex(RPointDbl{RoundVertex(x), RoundVertex(p0.Y)});
      region.AddVertex(RPointDbl{RoundVertex(x), RoundVertex(y)});
      region.AddVertex(RPointDbl{RoundVertex(p0.X), RoundVertex(y)});
      SetCommand(TOrthoCommand::ocSelect);
    }
  } else if (FCommand == TOrthoCommand::ocPolygon) {
    FVertex = RPointDbl{x, y};
    // The first click makes a fixed vertex and one that follows the mouse.
    if (lines.Count() == 0) {
      TQsOViewerLine *line = lines.NewLine();
      line->SetColor(TColor(regionColor));
      line->SetStyle(Qt::DashLine);
      line->AddVertex(FVertex);
      line->AddVertex(FVertex);
      lines.SetCloseObject(true);
      lines.ShowLines(vicCenter);
    } else {
      // A later click adds a vertex at the end: the one that followed the mouse stays where the
      // click left it, and the new one follows.
      lines.HideLines(vicCenter);
      lines.Line(0)->AddVertex(FVertex);
      lines.ShowLines(vicCenter);
    }
    FimgImage->update();
  } else if (FCommand == TOrthoCommand::ocAddPoint) {
    AddPointFromOrtho();
  }
}

void TQsOrthoFrame::FrameKeyDown(QKeyEvent *aEvent) {
  // The points part takes its keys first; any key it handles goes no further.
  if (PointsKeyDown(aEvent))
    return;
  TQsOViewer *v = ActiveViewer();
  const int key = aEvent->key();
  if ((aEvent->modifiers() & Qt::ControlModifier) && key == Qt::Key_0) {
    FitToWindow();
    return;
  }
  if ((aEvent->modifiers() & Qt::ControlModifier) && key == Qt::Key_1) {
    ActualSize();
    return;
  }
  if (!v)
    return;
  TQsOViewerLines &lines = v->ViewerLines();
  if (FCommand == TOrthoCommand::ocPolygon && lines.Count() > 0) {
    TQsOViewerLine *line = lines.Line(0);
    // DeleteLastVertex removes the vertex before the follower; more than 2 vertices are needed so
    // the first fixed vertex and the follower remain.
    if (key == Qt::Key_Backspace && line->Count() > 2) {
      lines.HideLines(vicCenter);
      line->DeleteLastVertex();
      lines.ShowLines(vicCenter);
      FimgImage->update();
    } else if (key == Qt::Key_Escape) {
      // The last vertex follows the mouse; the fixed ones make the region.
      if (line->Count() > 3) {
        TQsOGraphObject &region = v->Region();
        region.Clear();
        for (int32_t i = 0; i + 1 < line->Count(); ++i)
          region.AddVertex(line->GetVertex(i));
      }
      lines.DeleteLines();
      SetCommand(TOrthoCommand::ocSelect);
    }
  } else if (FCommand == TOrthoCommand::ocRectangle && key == Qt::Key_Escape) {
    EscapeRegion();
  }
}

void TQsOrthoFrame::ZoomViews(int aSign, const QPoint &aImagePos) {
  TQsOViewer *v = ActiveViewer();
  if (!v)
    return;
  FchklstbxSelect->setFocus();
  // The flag makes the next move in a region command skip its update.
  FMouseWheel = true;
  const QPoint q = aImagePos - v->ImagePos();
  // The zoom is about the cursor's position in the image; the sign alone chooses in or out.
  v->Zoom(q.x(), q.y(), aSign > 0 ? kZoomStep : 1 / kZoomStep);
  MoveMarkToMouse(aImagePos);
}

void TQsOrthoFrame::FrmMouseWheel(Qt::KeyboardModifiers, bool &aHandled, const QPoint &aPos, int aWheelDelta) {
  // Returning early leaves aHandled unset, so others may take the wheel.
  if (!FInterface || !FInterface->Enabled() || aWheelDelta == 0 || !FimgImage->isVisible())
    return;
  const QPoint local = FimgImage->mapFromGlobal(aPos);
  if (!FimgImage->rect().contains(local))
    return;
  // Only the direction counts: a delta of 240 zooms a single step, like 120.
  ZoomViews(aWheelDelta > 0 ? 1 : -1, local);
  aHandled = true;
}

void TQsOrthoFrame::ApplicationMessage(QObject *, QEvent *aEvent, bool &) {
  // This acts only during a pan with the middle button still down.
  if (FCommand != TOrthoCommand::ocPan || !FMouseMove)
    return;
  const QPoint global = QCursor::pos();
  bool end = false;
  switch (aEvent->type()) {
  case QEvent::MouseButtonRelease:
    // A middle-button release outside the image ends the pan, since the image never receives that
    // release.
    end = static_cast<QMouseEvent *>(aEvent)->button() == Qt::MiddleButton &&
          !FimgImage->rect().contains(FimgImage->mapFromGlobal(global));
    break;
  case QEvent::Leave: {
    const QPoint p = mapFromGlobal(global);
    // Leaving the page beyond a one-pixel inset ends the pan.
    end = !rect().adjusted(1, 1, -1, -1).contains(p);
    break;
  }
  case QEvent::MouseMove: {
    const QPoint p = FpnlParent->mapFromGlobal(static_cast<QMouseEvent *>(aEvent)->globalPosition().toPoint());
    // A move beyond the parent panel, inset by one pixel, ends it too.
    end = !FpnlParent->rect().adjusted(1, 1, -1, -1).contains(p);
    break;
  }
  default: break;
  }
  if (end) {
    // StopPan brings back the saved command and renders; clearing FMouseMove keeps later events
    // from ending the pan again.
    StopPan();
    FMouseMove = false;
  }
}

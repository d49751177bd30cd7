/*
 * The points page: it builds a left control column (two tabs of collapsible category panels for
 * registration, intensity levels, view settings, history, measuring and the limit box, then a
 * focus sink and a progress bar) and a view area (scan tabs, the GL viewer panel, view tabs and a
 * four-panel status bar). InitFrame must run once the module root exists. It subscribes the page
 * to the root's, history's, catalogs' and viewer keeper's callbacks, loads the controls from the
 * settings, and only then connects the controls' own handlers. The destructor, through
 * Unsubscribe, removes those subscriptions again. Commands asked for while the active viewer draws
 * go through PushAction, which stops the drawing and keeps only the latest command for DrawEnded
 * to run. Three timers drive drawing: a first draw that starts once, a 100 ms screen refresh, and
 * a 500 ms single-shot detailed redraw.
 */
#include "points/ui/QsPointsFrme.h"

#include "points/QsPhotoMerge.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

#include "foundation/QsPSettings.h"
#include "foundation/ui/vrxDialogs.h"
#include "foundation/vrxRound.h"
#include "foundation/vrxProgress.h"
#include "platform/MessagePump.h"
#include "points/QsColorScanCreator.h"
#include "points/QsHistory.h"
#include "points/QsInterface.h"
#include "points/QsLevels.h"
#include "points/QsMarkCatalog.h"
#include "points/QsObjectsTypes.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "points/QsPointExporter.h"
#include "points/QsTools.h"
#include "points/QsTypes.h"
#include "points/ui/QsHistoImage.h"
#include "points/ui/QsPointsMarks.h"
#include "points/ui/QsPointsMessages.h"
#include "points/view/QsViewer.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace {

// A panel of the status bar: its designed width, or its text's where the
// bar has room. The cursor's coordinates keep their whole text; the other
// panels give way to them in a narrow window (a scaled screen holds half the
// pixels), end what they cannot show with "..." and hold their whole text in
// their tooltip.
class TStatusPanel : public QLabel {
public:
  TStatusPanel(int aWidth, bool aKeepsText, QWidget *aParent)
      : QLabel(aParent), FWidth(aWidth), FKeepsText(aKeepsText) {}
  // The preferred width is never below the designed width: a panel designed at 160 whose text
  // needs 90 pixels still asks for 160, and one whose text needs 200 asks for 200.
  QSize sizeHint() const override {
    QSize s = QLabel::sizeHint();
    s.setWidth(std::max(FWidth, s.width()));
    return s;
  }
  // A panel that keeps its text cannot shrink below its designed width or its text, whichever is
  // wider. Every other panel may shrink to 0, so a narrow bar squeezes those panels first.
  // BuildViewArea gives this role to the fourth panel only.
  QSize minimumSizeHint() const override {
    QSize s = QLabel::minimumSizeHint();
    s.setWidth(FKeepsText ? std::max(FWidth, QLabel::sizeHint().width()) : 0);
    return s;
  }

protected:
  void paintEvent(QPaintEvent *aEvent) override {
    const QRect r = contentsRect();
    // The text is cut at the right to the pixels the contents rect has now, so a shrunk panel
    // shows the start of its text followed by "...".
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
    const bool cut = shown != text();
    // The tooltip is reassigned only when it has to change, so repeated paints of the same state
    // do not set it again; an uncut text clears it.
    if (toolTip() != (cut ? text() : QString()))
      setToolTip(cut ? text() : QString());
    if (!cut) {
      // When nothing is cut, the label paints itself as usual.
      QLabel::paintEvent(aEvent);
      return;
    }
    QPainter p(this);
    // The cut text is drawn with the label's own alignment, palette, enabled state and text role,
    // so it looks like a normal label.
    style()->drawItemText(&p, r, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
  }

private:
  int FWidth;
  bool FKeepsText;
};

// Button-set codes passed to ShowDlg: the yes/no set for the exit question in WMClose, the single
// OK for ShowModuleError.
constexpr uint16_t kBtnYesNo = 3;
constexpr uint16_t kBtnOk = 4;
constexpr int kGridShownHeight = 143;

// A flat, auto-raised tool button with an object name and a short glyph or sign as its text;
// SetCaptions adds the tooltips later.
QToolButton *ToolButton(QWidget *aParent, const char *aName, const QString &aText) {
  auto *b = new QToolButton(aParent);
  b->setObjectName(QString::fromLatin1(aName));
  b->setText(aText);
  b->setAutoRaise(true);
  return b;
}

// A line edit that carries an object name, for the level and limit-box fields.
QLineEdit *Field(QWidget *aParent, const char *aName) {
  auto *e = new QLineEdit(aParent);
  e->setObjectName(QString::fromLatin1(aName));
  return e;
}

} // namespace

// ---------------------------------------------------------------------------

TQsCategoryPanel::TQsCategoryPanel(QWidget *aParent) : QWidget(aParent) {
  // The header button runs across the full width above the client area and starts with a down
  // arrow, which means expanded.
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  FHeader = new QToolButton(this);
  FHeader->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  FHeader->setArrowType(Qt::DownArrow);
  FHeader->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  FHeader->setAutoRaise(true);
  QFont f = FHeader->font();
  f.setBold(true);
  FHeader->setFont(f);
  layout->addWidget(FHeader);
  FClient = new QWidget(this);
  layout->addWidget(FClient);
  // Clicking the header flips the state through SetCollapsed, so the arrow and the client's
  // visibility always change together.
  connect(FHeader, &QToolButton::clicked, this, [this] { SetCollapsed(!FCollapsed); });
}

void TQsCategoryPanel::SetCaption(const QString &aCaption) { FHeader->setText(aCaption); }
QString TQsCategoryPanel::Caption() const { return FHeader->text(); }

void TQsCategoryPanel::SetCollapsed(bool aValue) {
  // The stored flag is what Collapsed returns; EndWork writes it to the settings, and InitFrame
  // reads it back at the next start.
  FCollapsed = aValue;
  FClient->setVisible(!aValue);
  FHeader->setArrowType(aValue ? Qt::RightArrow : Qt::DownArrow);
}

// ---------------------------------------------------------------------------

TQsPointsFrame::TQsPointsFrame(QWidget *aParent) : QWidget(aParent) {
  setObjectName(QStringLiteral("QsPointsFrame"));
  BuildForm();
  // This timer repeats every 100 ms, but its handler stops it at the first tick, so the first draw
  // happens once, about 100 ms after InitFrame starts it.
  tmrStartDraw = new QTimer(this);
  tmrStartDraw->setInterval(100);
  connect(tmrStartDraw, &QTimer::timeout, this, [this] { tmrStartDrawTimer(); });
  // The screen refresh and the delayed full redraw after a zoom.
  tmrUpdateScreen = new QTimer(this);
  tmrUpdateScreen->setInterval(100);
  connect(tmrUpdateScreen, &QTimer::timeout, this, [this] { RePaintPoints(); });
  // A single-shot timer, 500 ms long, for the detailed redraw. tmrUpdateViewTimer draws only if
  // the same viewer is still active and idle.
  tmrUpdateView = new QTimer(this);
  tmrUpdateView->setInterval(500);
  tmrUpdateView->setSingleShot(true);
  connect(tmrUpdateView, &QTimer::timeout, this, [this] { tmrUpdateViewTimer(); });
}

TQsPointsFrame::~TQsPointsFrame() {
  // The timers stop first, so none of their handlers can run against a page that is being torn
  // down.
  tmrUpdateScreen->stop();
  tmrUpdateView->stop();
  tmrStartDraw->stop();
  // The root may outlive the page (a test): it must not reach its widgets.
  const bool rootAlive = FInitialized && QsInterface;
  if (rootAlive)
    Unsubscribe();
  // At exit the facades go first, and with them the histogram's viewer.
  if (imgHisto)
    imgHisto->DropViewer(rootAlive);
}

void TQsPointsFrame::Unsubscribe() {
  // This clears each callback and the popup menu that InitFrame set, so the root and its parts no
  // longer call into this page. It dereferences QsInterface, so callers must check that the root
  // exists.
  TQsInterface &root = *QsInterface;
  root.SetOnError(nullptr);
  root.SetOnProcChange(nullptr);
  root.SetOnProcChangeDouble(nullptr);
  root.SetOnProcStart(nullptr);
  root.SetPopupMenu(nullptr);
  root.GeoCatalog()->SetOnChangeActive(nullptr);
  root.Settings()->SetOnViewScanChange(nullptr);
  root.History()->SetOnChange(nullptr);
  root.History()->SetOnChangeSize(nullptr);
  root.History()->SetOnChangeLimitSize(nullptr);
  root.Objects()->LimitBox()->SetOnChange(nullptr);
  root.Objects()->LimitBox()->SetOnVisible(nullptr);
  root.Objects()->Measuring()->SetOnChange(nullptr);
  root.Objects()->SelectRegion()->SetOnVisible(nullptr);
  root.PointsCatalogs()->SetOnChange(nullptr);
  root.PointsCatalogs()->SetOnChangeLevels(nullptr);
  // The keeper's callbacks are cleared only while the keeper still draws into this page's GL
  // panel; when it serves another panel, its callbacks are left alone.
  if (TQsViewerKeeper *k = root.ViewerKeeper(); k && k->PanelGL() == pnlPanelGL) {
    k->SetOnStatusText(nullptr);
    k->SetOnProcChange(nullptr);
    k->SetOnChange(nullptr);
    k->SetOnChangeActive(nullptr);
    k->SetOnDrawEnd(nullptr);
    k->SetOnDrawFull(nullptr);
    k->HistoViewer().SetOnRepaint(nullptr);
    // The picture refers to the keeper's histogram, which goes with the
    // module: it must not outlive it.
    delete imgHisto;
    imgHisto = nullptr;
    // The keeper's views are cleared before the panel is detached, and both happen after the
    // histogram picture is gone.
    k->Clear();
    k->SetPanelGL(nullptr);
  }
}

void TQsPointsFrame::BuildForm() {
  // The control column has a fixed width of 230 and the view area takes stretch 1, so only the
  // view grows when the page is resized.
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);

  pnlControl = new QWidget(this);
  pnlControl->setObjectName(QStringLiteral("pnlControl"));
  pnlControl->setFixedWidth(230);
  auto *controlLayout = new QVBoxLayout(pnlControl);
  controlLayout->setContentsMargins(0, 0, 0, 0);
  pgctrlControl = new QTabWidget(pnlControl);
  pgctrlControl->setObjectName(QStringLiteral("pgctrlControl"));
  controlLayout->addWidget(pgctrlControl, 1);
  // The focus sink: it takes the keyboard whenever the view is used, so that
  // keys reach the page and not a field of the panels.
  lstbxControl = new QListWidget(pnlControl);
  lstbxControl->setObjectName(QStringLiteral("lstbxControl"));
  // A 2-pixel, frameless list: it is present to hold focus, but it takes almost no room.
  lstbxControl->setFixedHeight(2);
  lstbxControl->setFrameShape(QFrame::NoFrame);
  controlLayout->addWidget(lstbxControl);
  prcbrProcess = new QProgressBar(pnlControl);
  prcbrProcess->setObjectName(QStringLiteral("prcbrProcess"));
  // The keeper's drawing positions are shown on this 0..100 scale as they arrive, through the
  // throttle that InitFrame sets up.
  prcbrProcess->setRange(0, 100);
  prcbrProcess->setTextVisible(false);
  prcbrProcess->setFixedHeight(12);
  controlLayout->addWidget(prcbrProcess);
  layout->addWidget(pnlControl);

  // The control group must come before the tools group, because they add tab 0 and tab 1 of
  // pgctrlControl, which SetCaptions names by index. BuildViewArea creates pnlView, which the next
  // line adds.
  BuildControlGroup();
  BuildToolsGroup();
  BuildViewArea();
  layout->addWidget(pnlView, 1);
}

void TQsPointsFrame::BuildControlGroup() {
  auto *scroll = new QScrollArea(pgctrlControl);
  // widgetResizable lets the category panels follow the tab's width and scroll only vertically
  // when they are expanded beyond its height.
  scroll->setWidgetResizable(true);
  tbshtManage = new QWidget;
  tbshtManage->setObjectName(QStringLiteral("tbshtManage"));
  scroll->setWidget(tbshtManage);
  pgctrlControl->addTab(scroll, QString());
  auto *group = new QVBoxLayout(tbshtManage);
  group->setContentsMargins(0, 0, 0, 0);
  group->setSpacing(2);

  ctgpnlRegister = new TQsCategoryPanel(tbshtManage);
  ctgpnlRegister->setObjectName(QStringLiteral("ctgpnlRegister"));
  // The registration panel's client gets an empty layout now; CreateMarksPanel later adds the
  // marks panel to it.
  FRegisterHost = ctgpnlRegister->Client();
  new QVBoxLayout(FRegisterHost);
  FRegisterHost->layout()->setContentsMargins(2, 2, 2, 2);
  group->addWidget(ctgpnlRegister);

  // Intensity levels.
  ctgpnlIntCorr = new TQsCategoryPanel(tbshtManage);
  ctgpnlIntCorr->setObjectName(QStringLiteral("ctgpnlIntCorr"));
  {
    QWidget *c = ctgpnlIntCorr->Client();
    auto *v = new QVBoxLayout(c);
    v->setContentsMargins(4, 2, 4, 2);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Active Scan:"), c));
    // The combo's index matches the scan tab's index: 0 is "None", and scan i is entry i+1. It is
    // filled by UpdateScanLists.
    cmbxActiveScanInt = new QComboBox(c);
    cmbxActiveScanInt->setObjectName(QStringLiteral("cmbxActiveScanInt"));
    row->addWidget(cmbxActiveScanInt, 1);
    v->addLayout(row);
    FHistoImageHost = new QWidget(c);
    // Tall enough for the cursor strip under the histogram (rows 108 to 113).
    FHistoImageHost->setFixedSize(210, TQsHistoLayout::StripBottom + 1);
    new QVBoxLayout(FHistoImageHost);
    FHistoImageHost->layout()->setContentsMargins(0, 0, 0, 0);
    v->addWidget(FHistoImageHost);
    auto *levels = new QHBoxLayout;
    edtMinI = Field(c, "edtMinI");
    edtMaxI = Field(c, "edtMaxI");
    btnAuto = new QPushButton(c);
    btnAuto->setObjectName(QStringLiteral("btnAuto"));
    levels->addWidget(edtMinI);
    levels->addWidget(edtMaxI);
    levels->addWidget(btnAuto);
    v->addLayout(levels);
    chkbxAutoContrast = new QCheckBox(c);
    chkbxAutoContrast->setObjectName(QStringLiteral("chkbxAutoContrast"));
    v->addWidget(chkbxAutoContrast);
    // Brightness and contrast each take one row, with a minus and a plus button; each press is
    // sent through PushAction.
    auto *bc = new QGridLayout;
    lblLightness = new QLabel(c);
    lblContrast = new QLabel(c);
    spdbtnLM = ToolButton(c, "spdbtnLM", QStringLiteral("-"));
    spdbtnLP = ToolButton(c, "spdbtnLP", QStringLiteral("+"));
    spdbtnCM = ToolButton(c, "spdbtnCM", QStringLiteral("-"));
    spdbtnCP = ToolButton(c, "spdbtnCP", QStringLiteral("+"));
    bc->addWidget(lblLightness, 0, 0);
    bc->addWidget(spdbtnLM, 0, 1);
    bc->addWidget(spdbtnLP, 0, 2);
    bc->addWidget(lblContrast, 1, 0);
    bc->addWidget(spdbtnCM, 1, 1);
    bc->addWidget(spdbtnCP, 1, 2);
    v->addLayout(bc);
  }
  group->addWidget(ctgpnlIntCorr);

  // View settings.
  ctgpnlCommon = new TQsCategoryPanel(tbshtManage);
  ctgpnlCommon->setObjectName(QStringLiteral("ctgpnlCommon"));
  {
    QWidget *c = ctgpnlCommon->Client();
    auto *g = new QGridLayout(c);
    g->setContentsMargins(4, 2, 4, 2);
    FlblViewQuality = new QLabel(c);
    trkbrViewQuality = new QSlider(Qt::Horizontal, c);
    trkbrViewQuality->setObjectName(QStringLiteral("trkbrViewQuality"));
    // View quality runs from 1 to 10 and is written to the settings through SetViewQuality.
    trkbrViewQuality->setRange(1, 10);
    chkbxFullDraw = new QCheckBox(c);
    chkbxFullDraw->setObjectName(QStringLiteral("chkbxFullDraw"));
    FlblPointSize = new QLabel(c);
    udbtnPointSize = new QSpinBox(c);
    udbtnPointSize->setObjectName(QStringLiteral("udbtnPointSize"));
    // Point size runs from 1 to 5; the handler connected in InitFrame stores it and redraws.
    udbtnPointSize->setRange(1, 5);
    // A typed size applies when typing ends (Enter, leaving the box), the
    // arrows at once; each redraws with the new size.
    udbtnPointSize->setKeyboardTracking(false);
    FlblUnits = new QLabel(c);
    cmbxUnits = new QComboBox(c);
    cmbxUnits->setObjectName(QStringLiteral("cmbxUnits"));
    g->addWidget(FlblViewQuality, 0, 0, 1, 2);
    g->addWidget(trkbrViewQuality, 1, 0, 1, 2);
    g->addWidget(chkbxFullDraw, 2, 0, 1, 2);
    g->addWidget(FlblPointSize, 3, 0);
    g->addWidget(udbtnPointSize, 3, 1);
    g->addWidget(FlblUnits, 4, 0);
    g->addWidget(cmbxUnits, 4, 1);
  }
  group->addWidget(ctgpnlCommon);
  group->addStretch(1);
}

void TQsPointsFrame::BuildToolsGroup() {
  auto *scroll = new QScrollArea(pgctrlControl);
  scroll->setWidgetResizable(true);
  tbshtTools = new QWidget;
  tbshtTools->setObjectName(QStringLiteral("tbshtTools"));
  scroll->setWidget(tbshtTools);
  pgctrlControl->addTab(scroll, QString());
  auto *group = new QVBoxLayout(tbshtTools);
  group->setContentsMargins(0, 0, 0, 0);
  group->setSpacing(2);

  ctgpnlHistrory = new TQsCategoryPanel(tbshtTools);
  ctgpnlHistrory->setObjectName(QStringLiteral("ctgpnlHistrory"));
  {
    QWidget *c = ctgpnlHistrory->Client();
    auto *v = new QVBoxLayout(c);
    v->setContentsMargins(4, 2, 4, 2);
    FlblActions = new QLabel(c);
    v->addWidget(FlblActions);
    lstbxHistory = new QListWidget(c);
    lstbxHistory->setObjectName(QStringLiteral("lstbxHistory"));
    // A fixed height of 110 keeps the history list from pushing the other tools panels down as
    // actions build up.
    lstbxHistory->setFixedHeight(110);
    v->addWidget(lstbxHistory);
    auto *row = new QHBoxLayout;
    prsbrHistorySize = new QProgressBar(c);
    prsbrHistorySize->setObjectName(QStringLiteral("prsbrHistorySize"));
    // This bar shows how much of the history size limit is used, as a percentage computed in
    // HistorySizeChanged.
    prsbrHistorySize->setRange(0, 100);
    lblHistoryLimitSize = new QLabel(c);
    lblHistoryLimitSize->setObjectName(QStringLiteral("lblHistoryLimitSize"));
    row->addWidget(prsbrHistorySize, 1);
    row->addWidget(lblHistoryLimitSize);
    v->addLayout(row);
    btnApplyAction = new QPushButton(c);
    btnApplyAction->setObjectName(QStringLiteral("btnApplyAction"));
    v->addWidget(btnApplyAction);
  }
  group->addWidget(ctgpnlHistrory);

  ctgpnlMeasure = new TQsCategoryPanel(tbshtTools);
  ctgpnlMeasure->setObjectName(QStringLiteral("ctgpnlMeasure"));
  {
    QWidget *c = ctgpnlMeasure->Client();
    auto *g = new QGridLayout(c);
    g->setContentsMargins(4, 2, 4, 2);
    FlblMeasuringType = new QLabel(c);
    cmbxMeasuringType = new QComboBox(c);
    cmbxMeasuringType->setObjectName(QStringLiteral("cmbxMeasuringType"));
    FlblLength = new QLabel(c);
    edtLength = Field(c, "edtLength");
    // This field only shows a result; the measuring code fills it, so the user cannot type into
    // it.
    edtLength->setReadOnly(true);
    btnMeasuring = new QPushButton(c);
    btnMeasuring->setObjectName(QStringLiteral("btnMeasuring"));
    g->addWidget(FlblMeasuringType, 0, 0);
    g->addWidget(cmbxMeasuringType, 0, 1);
    lblLengthUnits = new QLabel(c);
    lblLengthUnits->setObjectName(QStringLiteral("lblLengthUnits"));
    g->addWidget(FlblLength, 1, 0);
    g->addWidget(edtLength, 1, 1);
    g->addWidget(lblLengthUnits, 1, 2);
    g->addWidget(btnMeasuring, 2, 0, 1, 3);
  }
  group->addWidget(ctgpnlMeasure);

  ctgpnlLimitBox = new TQsCategoryPanel(tbshtTools);
  ctgpnlLimitBox->setObjectName(QStringLiteral("ctgpnlLimitBox"));
  {
    QWidget *c = ctgpnlLimitBox->Client();
    auto *v = new QVBoxLayout(c);
    v->setContentsMargins(4, 2, 4, 2);
    auto *g = new QGridLayout;
    edtXMin = Field(c, "edtXMin");
    edtXMax = Field(c, "edtXMax");
    edtYMin = Field(c, "edtYMin");
    edtYMax = Field(c, "edtYMax");
    edtZMin = Field(c, "edtZMin");
    edtZMax = Field(c, "edtZMax");
    // The grid has one row per axis (X, Y, Z) and holds the min and max field in columns 1 and 2.
    // The units label spans all three rows in column 3.
    const char *axes[] = {"X:", "Y:", "Z:"};
    QLineEdit *fields[3][2] = {{edtXMin, edtXMax}, {edtYMin, edtYMax}, {edtZMin, edtZMax}};
    for (int i = 0; i < 3; ++i) {
      g->addWidget(new QLabel(QString::fromLatin1(axes[i]), c), i, 0);
      g->addWidget(fields[i][0], i, 1);
      g->addWidget(fields[i][1], i, 2);
    }
    lblLimitBoxUnits = new QLabel(c);
    lblLimitBoxUnits->setObjectName(QStringLiteral("lblLimitBoxUnits"));
    g->addWidget(lblLimitBoxUnits, 0, 3, 3, 1);
    v->addLayout(g);
    auto *row = new QHBoxLayout;
    // Each button shows a single glyph as its text, and its meaning is given by the tooltip set in
    // SetCaptions.
    spdbtnCreateCube = ToolButton(c, "spdbtnCreateCube", QStringLiteral("\u25A1"));
    spdbtnCreateRegion = ToolButton(c, "spdbtnCreateRegion", QStringLiteral("\u2B20"));
    spdbtnImportRegion = ToolButton(c, "spdbtnImportRegion", QStringLiteral("\u21E9"));
    spdbtnExportRegion = ToolButton(c, "spdbtnExportRegion", QStringLiteral("\u21E7"));
    spdbtnRemoveRegion = ToolButton(c, "spdbtnRemoveRegion", QStringLiteral("\u2715"));
    for (QToolButton *b :
         {spdbtnCreateCube, spdbtnCreateRegion, spdbtnImportRegion, spdbtnExportRegion, spdbtnRemoveRegion})
      row->addWidget(b);
    row->addStretch(1);
    v->addLayout(row);
    chkbxShowPointsInRangeOnly = new QCheckBox(c);
    chkbxShowPointsInRangeOnly->setObjectName(QStringLiteral("chkbxShowPointsInRangeOnly"));
    v->addWidget(chkbxShowPointsInRangeOnly);
  }
  group->addWidget(ctgpnlLimitBox);
  // Colouring from photographs has no ribbon command: it is reached here.
  btnColorScan = new QPushButton(tbshtTools);
  btnColorScan->setObjectName(QStringLiteral("btnColorScan"));
  // The button stays disabled until UpdateScanLists finds at least one scan.
  btnColorScan->setEnabled(false);
  group->addWidget(btnColorScan);
  group->addStretch(1);
}

void TQsPointsFrame::BuildViewArea() {
  pnlView = new QWidget(this);
  pnlView->setObjectName(QStringLiteral("pnlView"));
  // From top to bottom: scan tabs, GL panel (stretch 1), marks strip, view tabs, status bar.
  auto *v = new QVBoxLayout(pnlView);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  tbctrlScans = new QTabBar(pnlView);
  tbctrlScans->setObjectName(QStringLiteral("tbctrlScans"));
  tbctrlScans->setExpanding(false);
  v->addWidget(tbctrlScans);
  pnlPanelGL = new TQsViewerPanel(pnlView);
  pnlPanelGL->setObjectName(QStringLiteral("pnlPanelGL"));
  // Mouse tracking makes move events arrive even when no button is held down.
  pnlPanelGL->setMouseTracking(true);
  // The page's eventFilter receives the panel's events before the panel itself.
  pnlPanelGL->installEventFilter(this);
  pnlPanelGL->setMinimumSize(200, 150);
  v->addWidget(pnlPanelGL, 1);
  pmMenu = new QMenu(this);
  pmiSelectMode = pmMenu->addAction(QString());
  pmiSelectMode->setEnabled(false);
  pmiFit = pmMenu->addAction(QString());
  // The shortcut is shown next to the menu item; the item's action runs ZoomAll.
  pmiFit->setShortcut(QKeySequence(QStringLiteral("Ctrl+0")));
  pmiViewSettings = pmMenu->addAction(QString());
  pnlPolintList = new QWidget(pnlView);
  pnlPolintList->setObjectName(QStringLiteral("pnlPolintList"));
  pnlPolintList->setFixedHeight(0);
  v->addWidget(pnlPolintList);
  tbctrlView = new QTabBar(pnlView);
  tbctrlView->setObjectName(QStringLiteral("tbctrlView"));
  // The view tabs sit under the view with their tabs facing down.
  tbctrlView->setShape(QTabBar::RoundedSouth);
  tbctrlView->setExpanding(false);
  v->addWidget(tbctrlView);
  stsbrInfo = new QStatusBar(pnlView);
  stsbrInfo->setObjectName(QStringLiteral("stsbrInfo"));
  stsbrInfo->setSizeGripEnabled(false);
  // Panels 0 to 2 may shrink and cut their text. Panel 3 keeps its whole text and takes the bar's
  // spare width (stretch 1).
  const int widths[4] = {160, 150, 150, 50};
  for (int i = 0; i < 4; ++i) {
    stsbrPanels[i] = new TStatusPanel(widths[i], i == 3, stsbrInfo);
    stsbrInfo->addWidget(stsbrPanels[i], i == 3 ? 1 : 0);
  }
  v->addWidget(stsbrInfo);
}

void TQsPointsFrame::SetCaptions() {
  pmiSelectMode->setText(QStringLiteral("Selection Mode"));
  pmiFit->setText(QStringLiteral("Zoom All"));
  pmiViewSettings->setText(QStringLiteral("Settings of View..."));
  pgctrlControl->setTabText(0, QStringLiteral("Control"));
  pgctrlControl->setTabText(1, QStringLiteral("Tools"));
  ctgpnlCommon->SetCaption(QStringLiteral("Settings"));
  ctgpnlIntCorr->SetCaption(QStringLiteral("Intensity Regulation"));
  ctgpnlRegister->SetCaption(QStringLiteral("Scan Registration"));
  ctgpnlHistrory->SetCaption(QStringLiteral("History"));
  ctgpnlMeasure->SetCaption(QStringLiteral("Measuring"));
  ctgpnlLimitBox->SetCaption(QStringLiteral("Limit Box"));
  FlblViewQuality->setText(QStringLiteral("View Quality:"));
  chkbxFullDraw->setText(QStringLiteral("Detailed View"));
  FlblPointSize->setText(QStringLiteral("Point Size:"));
  FlblUnits->setText(QStringLiteral("Units:"));
  // The combos are cleared before filling, so running SetCaptions again does not double their
  // items. In InitFrame it runs before the handlers are connected, so filling them triggers
  // nothing.
  cmbxUnits->clear();
  // The item order sets the stored units value: index 0 is Meters and index 1 is Millimeters.
  // InitFrame selects the item by the settings' ViewerUnits.
  cmbxUnits->addItems({QStringLiteral("Meters"), QStringLiteral("Millimeters")});
  btnAuto->setText(QStringLiteral("Auto"));
  chkbxAutoContrast->setText(QStringLiteral("Auto contrast by range"));
  lblLightness->setText(QStringLiteral("Brightness:"));
  lblContrast->setText(QStringLiteral("Contrast:"));
  chkbxShowPointsInRangeOnly->setText(QStringLiteral("Show Only Inner Points"));
  spdbtnCreateCube->setToolTip(QStringLiteral("Create Frame"));
  spdbtnCreateRegion->setToolTip(QStringLiteral("Create Region"));
  spdbtnImportRegion->setToolTip(QStringLiteral("Load Frame..."));
  spdbtnExportRegion->setToolTip(QStringLiteral("Save Frame..."));
  spdbtnRemoveRegion->setToolTip(QStringLiteral("Delete Frame"));
  FlblMeasuringType->setText(QStringLiteral("Type:"));
  cmbxMeasuringType->clear();
  cmbxMeasuringType->addItems({QStringLiteral("Segment"), QStringLiteral("Path")});
  cmbxMeasuringType->setCurrentIndex(0);
  FlblLength->setText(QStringLiteral("Length:"));
  btnMeasuring->setText(QStringLiteral("Measure"));
  FlblActions->setText(QStringLiteral("Actions:"));
  btnApplyAction->setText(QStringLiteral("Apply"));
  btnColorScan->setText(QStringLiteral("Colour from Photos"));
}

// ---------------------------------------------------------------------------

TQsViewer *TQsPointsFrame::ActiveViewer() const {
  // Returns null when there is no root or no keeper; every caller checks for it.
  if (!QsInterface || !QsInterface->ViewerKeeper())
    return nullptr;
  return QsInterface->ViewerKeeper()->ActiveViewer();
}

bool TQsPointsFrame::ActiveDrawing() const {
  TQsViewer *v = ActiveViewer();
  return v && v->Drawing();
}

bool TQsPointsFrame::IsFixed2DView() const {
  TQsViewer *v = ActiveViewer();
  // Viewers numbered 1 to 6 count as the fixed 2D views. ActiveViewChanged uses the same range to
  // disable the view settings item.
  return v && v->Number() >= 1 && v->Number() <= 6;
}

void TQsPointsFrame::InitFrame() {
  // The root, its settings and its keeper are dereferenced before the try, so InitFrame needs all
  // three to exist.
  TQsInterface &root = *QsInterface;
  TQsPSettings &settings = *root.Settings();
  TQsViewerKeeper &keeper = *root.ViewerKeeper();
  // The flag is set first, so the destructor unsubscribes even if the setup below stops half-way.
  FInitialized = true;
  try {
    FStartDraw = false;
    root.SetPopupMenu(pmMenu);

    root.SetOnError([this](int32_t aCode) { ShowModuleError(aCode); });
    root.SetOnProcChange([](int32_t aPos) {
      if (ProcForm)
        ProcForm->SetProcPos(aPos);
    });
    root.SetOnProcChangeDouble([](int32_t aPos, int32_t aDouble) {
      if (ProcForm) {
        ProcForm->SetProcPos(aPos);
        ProcForm->SetDoubleProcPos(aDouble);
      }
    });
    root.SetOnProcStart([this](int32_t aCode) { ShowProcessName(aCode); });
    root.GeoCatalog()->SetOnChangeActive([this](auto &&...) { RedrawActiveView(); });
    settings.SetOnViewScanChange([this] { ViewScanChanged(); });
    root.History()->SetOnChange([this] { HistoryChanged(); });
    root.History()->SetOnChangeSize([this] { HistorySizeChanged(); });
    root.History()->SetOnChangeLimitSize([this] { HistoryLimitSizeChanged(); });
    root.Objects()->LimitBox()->SetOnChange([this] { LimitBoxChanged(); });
    root.Objects()->LimitBox()->SetOnVisible([this] { Fire(FOnLimitBoxChange); });
    root.Objects()->Measuring()->SetOnChange([this] { MeasuringChanged(); });
    root.Objects()->SelectRegion()->SetOnVisible([this] { SelectRegionVisible(); });
    root.PointsCatalogs()->SetOnChange([this] { UpdateScanLists(); });
    root.PointsCatalogs()->SetOnChangeLevels([this] { LevelsChanged(); });
    keeper.SetOnChange([this] { ViewsChanged(); });
    keeper.SetOnChangeActive([this] { ActiveViewChanged(); });
    keeper.SetOnDrawEnd([this] { DrawEnded(); });
    keeper.SetOnDrawFull([this] { AutoContrastOnDrawFull(); });
    // The throttle lives in a shared_ptr captured by the lambda, so one throttle keeps its state
    // across every call, however the callback is copied.
    keeper.SetOnProcChange([this, shown = std::make_shared<TProgressThrottle>()](int32_t aPos) {
      // A drawing starts and ends at 0, which shows at once.
      if (aPos == 0)
        shown->Reset();
      if (shown->Show(aPos))
        prcbrProcess->setValue(aPos);
      if (shown->PumpDue())
        platform::ProcessMessages();
    });
    keeper.SetPanelGL(pnlPanelGL);
    // Panel indices outside 0..3 are ignored, which keeps stsbrPanels from being indexed out of
    // range.
    keeper.SetOnStatusText([this](int32_t aPanel, const std::string &aText) {
      if (aPanel >= 0 && aPanel < 4)
        stsbrPanels[aPanel]->setText(QString::fromStdString(aText));
    });
    // The histogram picture is a child of its host and reads the keeper's histogram viewer.
    // Unsubscribe deletes it before the keeper is cleared.
    imgHisto = new TQsHistoImage(keeper.HistoViewer(), FHistoImageHost);
    imgHisto->setObjectName(QStringLiteral("imgHisto"));
    FHistoImageHost->layout()->addWidget(imgHisto);
    keeper.HistoViewer().SetHistoLength(root.Tools()->Levels().HistoLength());
    keeper.HistoViewer().SetOnRepaint([this] { imgHisto->update(); });

    SetCaptions();
    CreateMarksPanel();

    keeper.CreateBuffer();
    root.History()->Clear();
    // The settings give the limit in gigabytes, and the history takes bytes. 4 becomes 4 << 30 =
    // 4294967296, and the widening to int64_t before the shift keeps that from overflowing 32
    // bits.
    root.History()->SetHistoryLimitSize(int64_t(settings.HistoryLimitSize()) << 30);

    // Tab 0 is "All Scans", so scan i is tab i+1, and a ViewScan of -1 selects tab 0.
    tbctrlScans->addTab(QStringLiteral("All Scans"));
    keeper.InitStartdardViews();
    // This applies whatever view tab the bar now shows to the keeper's active number.
    tbctrlViewChange(tbctrlView->currentIndex());
    // A host laid out before the tabs existed must still leave them room.
    tbctrlScans->setMinimumHeight(tbctrlScans->sizeHint().height());
    tbctrlView->setMinimumHeight(tbctrlView->sizeHint().height());

    TQsCategoryPanel *manage[] = {ctgpnlRegister, ctgpnlIntCorr, ctgpnlCommon};
    TQsCategoryPanel *tools[] = {ctgpnlHistrory, ctgpnlMeasure, ctgpnlLimitBox};
    // Slot i holds the same panel as in EndWork, which saves the collapsed flags in this order.
    for (int i = 0; i < 3; ++i) {
      manage[i]->SetCollapsed(settings.PanelManage(i));
      tools[i]->SetCollapsed(settings.PanelTools(i));
    }

    SetCommand(TQsCommand::qscmdSelect);
    SetViewQuality(settings.ViewQuality());
    chkbxFullDraw->setChecked(settings.FullDraw());
    udbtnPointSize->setValue(settings.ScanPointSize());
    cmbxUnits->setCurrentIndex(settings.ViewerUnits());
    chkbxAutoContrast->setChecked(settings.AutoContarst());
    chkbxShowPointsInRangeOnly->setChecked(settings.ShowPointsInRangeOnly());
    pgctrlControl->setCurrentIndex(0);
    FMarksGridColCount = 5;
    // The marks grid is filled with 5 columns.
    FillMarksGrid();
    UnitsChanged();
  } catch (const std::exception &) {
    // A page that could not be set up fully still opens.
  }

  // The controls' handlers, bound once the controls hold the settings.
  connect(tbctrlView, &QTabBar::currentChanged, this, [this](int i) { tbctrlViewChange(i); });
  // tbctrlScans is rebuilt with its signals blocked, and FUpdatingLists also guards against a tab
  // change during a rebuild.
  connect(tbctrlScans, &QTabBar::currentChanged, this, [this](int i) {
    if (!FUpdatingLists)
      tbctrlScansChange(i);
  });
  connect(trkbrViewQuality, &QSlider::valueChanged, this, [this] { trkbrViewQualityChange(); });
  // Detailed drawing only changes the setting; the next draw uses it.
  connect(chkbxFullDraw, &QCheckBox::toggled, this, [](bool b) { QsInterface->Settings()->SetFullDraw(b); });
  connect(udbtnPointSize, &QSpinBox::valueChanged, this, [this](int v) {
    QsInterface->Settings()->SetScanPointSize(v);
    UpdateActiveView();
  });
  connect(cmbxUnits, &QComboBox::currentIndexChanged, this, [this](int i) {
    // An index of -1 comes when the combo is cleared, and it must not be stored as units.
    if (i < 0)
      return;
    QsInterface->Settings()->SetViewerUnits(i);
    UnitsChanged();
  });
  connect(chkbxAutoContrast, &QCheckBox::toggled, this,
          [](bool b) { QsInterface->Settings()->SetAutoContarst(b); });
  connect(chkbxShowPointsInRangeOnly, &QCheckBox::toggled, this, [this](bool b) {
    QsInterface->Settings()->SetShowPointsInRangeOnly(b);
    UpdateActiveView();
  });
  connect(btnApplyAction, &QPushButton::clicked, this, [this] { PushAction([this] { ActionApplyHistoryAction(); }); });
  connect(btnColorScan, &QPushButton::clicked, this, [this] { PushAction([this] { ActionMergeScan(); }); });
  connect(pmiSelectMode, &QAction::triggered, this, [this] { SetCommand(TQsCommand::qscmdSelect); });
  connect(pmiFit, &QAction::triggered, this, [this] { ZoomAll(); });
  connect(pmiViewSettings, &QAction::triggered, this, [this] { PushAction([this] { ActionViewSettings(); }); });
  connect(spdbtnCreateCube, &QToolButton::clicked, this, [this] { CreateCube(); });
  for (QLineEdit *e : {edtXMin, edtXMax, edtYMin, edtYMax, edtZMin, edtZMax})
    connect(e, &QLineEdit::returnPressed, this, [this] { spdbtnCreateCube->click(); });
  connect(spdbtnCreateRegion, &QToolButton::clicked, this, [this] { CreateRegion(); });
  connect(spdbtnImportRegion, &QToolButton::clicked, this, [this] { ImportRegion(); });
  connect(spdbtnExportRegion, &QToolButton::clicked, this, [this] { ExportRegion(); });
  connect(spdbtnRemoveRegion, &QToolButton::clicked, this, [this] { RemoveRegion(); });
  connect(cmbxMeasuringType, &QComboBox::currentIndexChanged, this, [this] { MeasuringTypeChange(); });
  connect(btnMeasuring, &QPushButton::clicked, this, [this] { StartMeasuring(); });
  connect(cmbxActiveScanInt, &QComboBox::currentIndexChanged, this, [this] {
    if (!FUpdatingLists)
      cmbxActiveScanIntChange();
  });
  // ApplyLevels takes false for the minimum field and true for the maximum field.
  connect(edtMinI, &QLineEdit::returnPressed, this, [this] { ApplyLevels(false); });
  connect(edtMaxI, &QLineEdit::returnPressed, this, [this] { ApplyLevels(true); });
  connect(btnAuto, &QPushButton::clicked, this, [this] { PushAction([this] { ActionAutoContrast(); }); });
  connect(spdbtnLM, &QToolButton::clicked, this, [this] { PushAction([this] { ActionLightnessDown(); }); });
  connect(spdbtnLP, &QToolButton::clicked, this, [this] { PushAction([this] { ActionLightnessUp(); }); });
  connect(spdbtnCM, &QToolButton::clicked, this, [this] { PushAction([this] { ActionContrastDown(); }); });
  connect(spdbtnCP, &QToolButton::clicked, this, [this] { PushAction([this] { ActionContrastUp(); }); });

  // With handlers bound, the page resets the scan state, fills the scan lists and the intensity
  // scan, and then starts the refresh timer and the one-time first draw.
  ClearScanState();
  UpdateScanLists();
  cmbxActiveScanIntChange();
  tmrUpdateScreen->start();
  tmrStartDraw->start();
}

void TQsPointsFrame::PushAction(TQsPageActionMethod aActionMethod) {
  // With no viewer, or a viewer that is idle, the command runs at once.
  TQsViewer *v = ActiveViewer();
  if (!v || !v->Drawing()) {
    RunAction(aActionMethod);
    return;
  }
  // Only the latest command waits; it runs when the stopped drawing has ended.
  FActionMethod = std::move(aActionMethod);
  // The stopped drawing is followed by a quick overview draw; the command then runs from
  // DrawEnded, which the keeper's draw-end callback calls.
  v->StopDraw();
  DrawOverview();
}

bool TQsPointsFrame::Drawing() const {
  // The keeper's drawing viewer may differ from the active one, so it is checked first and the
  // active viewer second.
  const TQsViewerKeeper *keeper = QsInterface ? QsInterface->ViewerKeeper() : nullptr;
  if (keeper && keeper->DrawingViewer())
    return true;
  const TQsViewer *v = ActiveViewer();
  return v && v->Drawing();
}

void TQsPointsFrame::StopDrawing() {
  TQsViewerKeeper *keeper = QsInterface ? QsInterface->ViewerKeeper() : nullptr;
  // Of the keeper's drawing viewer and the active viewer, the first that is drawing is stopped and
  // an overview drawn; when neither draws, nothing happens.
  TQsViewer *v = keeper ? keeper->DrawingViewer() : nullptr;
  if (!v || !v->Drawing())
    v = ActiveViewer();
  if (!v || !v->Drawing())
    return;
  v->StopDraw();
  DrawOverview();
}

void TQsPointsFrame::DrawEnded() {
  // The pending command is taken out and the field set to null before it runs, so a command that
  // queues another through PushAction keeps the new one. A moved-from std::function has no
  // guaranteed state, hence the explicit null.
  TQsPageActionMethod method = std::move(FActionMethod);
  FActionMethod = nullptr;
  RunAction(method);
}

void TQsPointsFrame::RunAction(const TQsPageActionMethod &aActionMethod) {
  if (!aActionMethod)
    return;
  // A command that fails leaves no progress window and no disabled module behind.
  const bool enabled = QsInterface && QsInterface->Enabled();
  RunCommand(aActionMethod, [this, enabled] {
    CloseProgress();
    if (QsInterface)
      QsInterface->SetEnabled(enabled);
  });
}

void TQsPointsFrame::UpdateActiveView() {
  if (TQsViewer *v = ActiveViewer())
    v->UpdateView();
}

void TQsPointsFrame::RedrawActiveView() {
  if (TQsViewer *v = ActiveViewer()) {
    // An empty flag set asks for a plain redraw of the active view.
    v->SetDrawFlags({});
    v->ProcessDraw();
  }
}

void TQsPointsFrame::DrawOverview() {
  // The pending detailed redraw is cancelled, and only the upper layer is drawn.
  tmrUpdateView->stop();
  if (TQsViewer *v = ActiveViewer()) {
    v->SetDrawFlags({TQsViewerDrawFlag::vdfDrawUpLayer});
    v->ProcessDraw();
  }
}

void TQsPointsFrame::UpdateActiveScreen() {
  // The screen is refreshed only for an idle viewer, so a refresh tick never cuts into a drawing.
  TQsViewer *v = ActiveViewer();
  if (v && !v->Drawing())
    v->UpdateScreen();
}

void TQsPointsFrame::StopActiveDraw() {
  TQsViewer *v = ActiveViewer();
  if (v && v->Drawing())
    v->StopDraw();
}

void TQsPointsFrame::SetViewQuality(int32_t aValue) {
  if (trkbrViewQuality->value() != aValue) {
    // The slider's signal is blocked while it is set, so this does not reenter
    // trkbrViewQualityChange.
    const QSignalBlocker block(trkbrViewQuality);
    trkbrViewQuality->setValue(aValue);
  }
  TQsPSettings &s = *QsInterface->Settings();
  // The setting is written, and the keeper is told to recompute its visible factor, only when the
  // value actually changes.
  if (aValue != s.ViewQuality()) {
    s.SetViewQuality(aValue);
    QsInterface->ViewerKeeper()->MustCalcVisibleFactor();
  }
}

void TQsPointsFrame::trkbrViewQualityChange() {
  // Only a change made while the slider has focus is taken; any other change puts the slider back
  // to the stored quality.
  if (trkbrViewQuality->hasFocus())
    SetViewQuality(trkbrViewQuality->value());
  else
    SetViewQuality(QsInterface->Settings()->ViewQuality());
}

void TQsPointsFrame::FillMarksGrid() {
  // Before CreateMarksPanel, FMarks is null and there is nothing to fill.
  if (FMarks)
    FMarks->FillMarksGrid();
}

void TQsPointsFrame::CreateMarksPanel() {
  // The marks panel lives in the registration panel's client and also receives pnlPolintList.
  FMarks = new TQsMarksPanel(QsInterface, pnlPolintList, FRegisterHost);
  FMarks->setObjectName(QStringLiteral("MarksPanel"));
  FRegisterHost->layout()->addWidget(FMarks);
  FMarks->SetOnPickCommand([this] { SetCommand(TQsCommand::qscmdRegisterScan); });
  FMarks->SetOnSelectCommand([this] { SetCommand(TQsCommand::qscmdSelect); });
  FMarks->SetOnUpdateActiveView([this] { UpdateActiveView(); });
  FMarks->SetOnRedrawActiveView([this] { RedrawActiveView(); });
  // Marks mode: the tools are put away while marks are set.
  FMarks->SetOnMarksModeChange([this](bool aOn) {
    QsInterface->SetScansOpened(aOn);
    // Entering marks mode collapses the tools panels; leaving it enables them again but does not
    // expand them.
    for (TQsCategoryPanel *p : {ctgpnlHistrory, ctgpnlMeasure, ctgpnlLimitBox})
      if (aOn)
        p->SetCollapsed(true);
    tbshtTools->setEnabled(!aOn);
  });
  // Register is offered only when a registration dialog hook is set; unregister is always wired.
  if (FHooks.RegistrationDialog)
    FMarks->SetOnRegister([this] { PushAction([this] { ActionRegister(); }); });
  FMarks->SetOnUnRegister([this] { PushAction([this] { ActionUnRegister(); }); });
  // A mark deleted, added or read, or a question asked, under a drawing
  // would change what it draws and block it: the command waits for its end.
  FMarks->SetOnCommand([this](TEvent aCommand) { PushAction(std::move(aCommand)); });
  FMarks->SetOnExportCatalog([this](TQsMarkCatalog *aCatalog) {
    PushAction([this, aCatalog] { ActionExportMarkCatalog(aCatalog); });
  });
}

void TQsPointsFrame::RefitViews() {
  // The window is opened with all three buttons, OK as the button in front, and no handler, around
  // the range calculation.
  TProcButtons all{TProcButton::pbtnOk, TProcButton::pbtnCancel, TProcButton::pbtnAdvanced};
  ShowProcForm(FMainForm ? FMainForm : window(), 1, all, nullptr, all, TProcButton::pbtnOk, QStringLiteral("Pause"),
               false);
  QsInterface->PointsCatalogs()->CalculateMaxMin();
  // The views are refitted only if computing the catalogs' range left no error code.
  if (QsInterface->ErrorCode() == 0) {
    TQsViewerKeeper &k = *QsInterface->ViewerKeeper();
    for (int32_t i = 0; i < k.Count(); ++i)
      k.GetViewer(i)->FitScale();
  }
  CloseProcForm(FMainForm ? FMainForm : window());
}

void TQsPointsFrame::tmrStartDrawTimer() {
  // The timer stops itself, so this body runs once. FStartDraw opens RePaintPoints, and
  // FUpdateView makes its next tick update the view once more.
  tmrStartDraw->stop();
  FStartDraw = true;
  if (TQsViewer *v = ActiveViewer())
    v->FitScale();
  UpdateActiveView();
  FUpdateView = true;
}

void TQsPointsFrame::RePaintPoints() {
  // Nothing is painted until the first draw has started.
  if (!FStartDraw)
    return;
  // A pending view update is used once, and plain screen refreshes follow.
  if (FUpdateView) {
    FUpdateView = false;
    UpdateActiveView();
  } else {
    UpdateActiveScreen();
  }
}

void TQsPointsFrame::tmrUpdateViewTimer() {
  tmrUpdateView->stop();
  TQsViewer *v = ActiveViewer();
  // The view is redrawn only if the active viewer is still FViewerUpdateNumber and is idle; a view
  // switched within the 500 ms is not redrawn.
  if (v && !v->Drawing() && v->Number() == FViewerUpdateNumber) {
    // The flags ask for cube selection, a new visible factor and shown progress.
    v->SetDrawFlags({TQsViewerDrawFlag::vdfSelectCubes, TQsViewerDrawFlag::vdfCalcVisibleFactor,
                     TQsViewerDrawFlag::vdfShowProcess});
    v->ProcessDraw();
  }
}

void TQsPointsFrame::UpdateViewForce() {
  TQsPSettings &s = *QsInterface->Settings();
  const bool full = s.FullDraw();
  // Detailed drawing is forced only around this one update and then put back, so the user's
  // setting stays as it was.
  s.SetFullDraw(true);
  UpdateActiveView();
  s.SetFullDraw(full);
}

void TQsPointsFrame::TextureChange() {
  if (TQsViewer *v = ActiveViewer())
    v->UpdateView();
}

void TQsPointsFrame::tbctrlViewChange(int aIndex) {
  TQsViewerKeeper &k = *QsInterface->ViewerKeeper();
  // The keeper is set only for a real tab that differs from its active number, which avoids a
  // needless switch.
  if (aIndex >= 0 && aIndex != k.ActiveNumber())
    k.SetActiveNumber(aIndex);
}

void TQsPointsFrame::ViewsChanged() {
  if (!QsInterface) // the module is being freed
    return;
  TQsViewerKeeper &k = *QsInterface->ViewerKeeper();
  // The tab bar's signals are blocked while it is rebuilt, so removing and adding tabs never
  // reaches tbctrlViewChange.
  const QSignalBlocker block(tbctrlView);
  while (tbctrlView->count() > 0)
    tbctrlView->removeTab(0);
  for (int32_t i = 0; i < k.Count(); ++i)
    tbctrlView->addTab(QString::fromStdString(k.GetViewer(i)->Name()));
  // Tab i names keeper viewer i, so the active number is also the tab index.
  tbctrlView->setCurrentIndex(k.ActiveNumber());
}

void TQsPointsFrame::ActiveViewChanged() {
  if (!QsInterface) // the module is being freed
    return;
  TQsViewerKeeper &k = *QsInterface->ViewerKeeper();
  {
    const QSignalBlocker block(tbctrlView);
    tbctrlView->setCurrentIndex(k.ActiveNumber());
  }
  TQsViewer *v = k.ActiveViewer();
  // View settings are available only for viewers outside 1..6, that is, not the fixed 2D views.
  pmiViewSettings->setEnabled(v && (v->Number() <= 0 || v->Number() > 6));
  {
    const QSignalBlocker block(tbctrlScans);
    // The scan tab follows ViewScan + 1, with its signal blocked so it does not reselect the scan.
    tbctrlScans->setCurrentIndex(QsInterface->Settings()->ViewScan() + 1);
  }
  Fire(FOnViewerChangeActive);
  UpdateActiveView();
}

void TQsPointsFrame::tbctrlScansChange(int aIndex) {
  if (aIndex < 0)
    return;
  // Tab 0 maps to -1 (all scans) and tab n to scan n-1; for example, tab 2 selects catalog 1 and
  // combo entry 2.
  QsInterface->PointsCatalogs()->SetActiveNumber(aIndex - 1);
  QsInterface->Settings()->SetViewScan(aIndex - 1);
  // The combo has the same layout as the tabs ("None" at 0), so the same index is used when it
  // exists.
  if (aIndex < cmbxActiveScanInt->count()) {
    const QSignalBlocker block(cmbxActiveScanInt);
    cmbxActiveScanInt->setCurrentIndex(aIndex);
  }
  cmbxActiveScanIntChange();
}

void TQsPointsFrame::ViewScanChanged() {
  if (!QsInterface) // the module is being freed
    return;
  TQsInterface &root = *QsInterface;
  if (TQsViewer *v = ActiveViewer())
    v->Clear();
  root.PointsCatalogs()->ClearUpLayerBuffers();
  const int32_t view = root.Settings()->ViewScan();
  // An upper-layer buffer is made only for a real scan whose file exists. The error_code overload
  // of exists reports failures there instead of throwing.
  if (view >= 0 && view < root.PointsCatalogs()->Count()) {
    TScanPointsCatalog *scan = root.PointsCatalogs()->Catalog(view);
    std::error_code ec;
    if (!scan->FileName().empty() && std::filesystem::exists(scan->FileName(), ec))
      scan->CreateUpLayerBuffer();
  }
  if (FMarks)
    FMarks->spdbtnSaveAllMarkCatalogs->setEnabled(false);
  FillMarksGrid();
  UpdateActiveView();
}

void TQsPointsFrame::UpdateScanLists() {
  if (!QsInterface) // the module is being freed
    return;
  TQsInterface &root = *QsInterface;
  TScanPointsCatalogKeeper &scans = *root.PointsCatalogs();
  // FUpdatingLists keeps combo and tab changes during the rebuild from calling
  // cmbxActiveScanIntChange; it is called once after the lists are complete.
  FUpdatingLists = true;
  cmbxActiveScanInt->clear();
  cmbxActiveScanInt->addItem(QStringLiteral("None"));
  cmbxActiveScanInt->setCurrentIndex(0);
  {
    const QSignalBlocker block(tbctrlScans);
    while (tbctrlScans->count() > 0)
      tbctrlScans->removeTab(0);
    tbctrlScans->addTab(QStringLiteral("All Scans"));
    for (int32_t i = 0; i < scans.Count(); ++i) {
      const QString name = QString::fromStdString(scans.Catalog(i)->Name());
      cmbxActiveScanInt->addItem(name);
      tbctrlScans->addTab(name);
    }
    // Scan tabs follow the catalogs' order after "All Scans", so the stored scan again maps to
    // ViewScan + 1.
    tbctrlScans->setCurrentIndex(root.Settings()->ViewScan() + 1);
  }
  cmbxActiveScanInt->setCurrentIndex(0);
  FUpdatingLists = false;
  cmbxActiveScanIntChange();
  // Colouring from photos is enabled only when at least one scan is loaded.
  btnColorScan->setEnabled(scans.Count() > 0);
  if (scans.Count() == 0) {
    ClearScanState();
  } else {
    if (FMarks) {
      FMarks->SizeMarksGridColumns();
      FMarks->spdbtnRegistration->setEnabled(true);
    }
    FillMarksGrid();
    // A hidden limit box is refitted to the scans' range; a box that is showing keeps the bounds
    // the user set.
    if (!root.Objects()->LimitBox()->Visible())
      root.Objects()->LimitBox()->SetRange(scans.Range());
  }
  Fire(FOnPointsCatalogsChange);
}

void TQsPointsFrame::ClearScanState() {
  // Registration buttons are disabled, each viewer's parameters are reset, the status panels and
  // history are emptied, the limit box is hidden unless it is to be saved, and marks mode is left.
  TQsInterface &root = *QsInterface;
  if (FMarks)
    for (QToolButton *b : {FMarks->spdbtnRegistration, FMarks->spdbtnRegister, FMarks->spdbtnUnRegister})
      b->setEnabled(false);
  TQsViewerKeeper &k = *root.ViewerKeeper();
  for (int32_t i = 0; i < k.Count(); ++i)
    k.GetViewer(i)->ViewerParams()->Reset();
  for (QLabel *l : stsbrPanels)
    l->clear();
  root.History()->Clear();
  HistoryChanged();
  if (!root.Settings()->SaveLimitBox())
    root.Objects()->LimitBox()->SetVisible(false);
  if (FMarks)
    FMarks->LeaveMarksMode();
}

void TQsPointsFrame::AutoContrastOnDrawFull() {
  if (!QsInterface) // the module is being freed
    return;
  TQsPSettings &s = *QsInterface->Settings();
  // With all scans shown (-1) there is no single scan to auto-contrast.
  if (s.ViewScan() != -1 && s.AutoContarst())
    QsInterface->Tools()->Levels().AutoContrast(s.ViewScan());
}

void TQsPointsFrame::HistoryChanged() {
  if (!QsInterface) // the module is being freed
    return;
  TQsHistory &h = *QsInterface->History();
  lstbxHistory->clear();
  // The list starts at FirstActionNumber, or at 0 if that is negative; empty entries and hacNone
  // entries are skipped.
  for (int32_t i = std::max(0, h.FirstActionNumber()); i < h.ActionCount(); ++i) {
    TQsHistoryAction *a = h.Action(i);
    if (!a || a->ActionCode() == TQsHistoryActionCode::hacNone)
      continue;
    // Only the fraction of a day is used: a time of 45000.75 gives 0.75 × 86400000 = 64800000 ms,
    // which is 18:00:00.
    const QTime time = QTime(0, 0).addMSecs(int(std::fmod(a->ActionTime(), 1.0) * 86400000.0));
    lstbxHistory->addItem(QLocale().toString(time, QLocale::LongFormat) + QStringLiteral(" ") +
                          QString::fromStdString(HistoryActionName(a->ActionCode())));
  }
  // The newest action is selected.
  if (lstbxHistory->count() > 0)
    lstbxHistory->setCurrentRow(lstbxHistory->count() - 1);
}

void TQsPointsFrame::HistorySizeChanged() {
  if (!QsInterface) // the module is being freed
    return;
  TQsHistory &h = *QsInterface->History();
  // A zero limit leaves the bar as it is, which avoids dividing by zero; 1 GB used of a 4 GB limit
  // shows 25.
  if (h.HistoryLimitSize() > 0)
    prsbrHistorySize->setValue(int(Round32(double(h.HistorySize()) / double(h.HistoryLimitSize()) * 100.0)));
}

void TQsPointsFrame::HistoryLimitSizeChanged() {
  if (!QsInterface) // the module is being freed
    return;
  TQsHistory &h = *QsInterface->History();
  // Bytes are shown as whole gigabytes: 4 << 30 bytes is shown as "4Gb".
  lblHistoryLimitSize->setText(QString::number(Round32(double(h.HistoryLimitSize()) / double(int64_t(1) << 30))) +
                               QStringLiteral("Gb"));
  platform::ProcessMessages();
}

void TQsPointsFrame::GeoCatalogMarkChange() { FillMarksGrid(); }

void TQsPointsFrame::MarkCatalogChange(int32_t aCatalogNumber) {
  if (!QsInterface) // the module is being freed
    return;
  // Only a change to the scan being shown touches the grid and the view.
  if (aCatalogNumber == QsInterface->Settings()->ViewScan()) {
    FillMarksGrid();
    UpdateActiveView();
  }
}

void TQsPointsFrame::MarkCatalogChangeActive(int32_t aCatalogNumber) {
  if (!QsInterface) // the module is being freed
    return;
  if (FMarks)
    FMarks->MarkCatalogChangeActive(aCatalogNumber);
}

void TQsPointsFrame::WMClose() {
  // Anything but Yes cancels the close.
  if (ShowDlg(QStringLiteral("Exit program?"), dkConfirmation, kBtnYesNo) != mrYes)
    return;
  // Modified scans are saved or given up by the user before anything closes.
  if (FHooks.SaveModifiedScans && !FHooks.SaveModifiedScans())
    return;
  // EndWork runs only after both the question and any hook to save modified scans have agreed.
  EndWork();
}

void TQsPointsFrame::EndWork() {
  // The refresh stops and the active drawing is stopped before the settings are written.
  tmrUpdateScreen->stop();
  StopActiveDraw();
  TQsPSettings &s = *QsInterface->Settings();
  TQsCategoryPanel *manage[] = {ctgpnlRegister, ctgpnlIntCorr, ctgpnlCommon};
  TQsCategoryPanel *tools[] = {ctgpnlHistrory, ctgpnlMeasure, ctgpnlLimitBox};
  // The collapsed flags are stored by slot in the same order InitFrame reads them.
  for (int i = 0; i < 3; ++i) {
    s.SetPanelManage(i, manage[i]->Collapsed());
    s.SetPanelTools(i, tools[i]->Collapsed());
  }
  s.WriteSettings();
  // FOnStopWork fires last, after the settings are on disk.
  Fire(FOnStopWork);
}

// --- messages and progress -----------------------------------------------------

void TQsPointsFrame::ShowModuleError(int32_t aErrorCode) {
  QString text = QsPointsErrorText(aErrorCode);
  // A code with no text shows no dialog.
  if (text.isEmpty())
    return;
  // A file refused as no project: the line that is wrong, and that nothing
  // was closed.
  if (const std::string &fault = QsInterface->Project()->ReadFault(); aErrorCode == kErrProjectRead && !fault.empty())
    text += QStringLiteral("\n") + QString::fromStdString(fault) +
            QStringLiteral("\nNothing was closed: the open scans and the project are kept.");
  // A scan's save tells what it lacked: the room a full disk has not, a
  // folder that takes no new file.
  if (aErrorCode == kErrDiskFull || aErrorCode == kErrFileSave)
    for (int32_t i = 0; i < QsInterface->PointsCatalogs()->Count(); ++i)
      if (const TScanPointsCatalog *scan = QsInterface->PointsCatalogs()->GetCatalog(i);
          scan->ErrorCode() == aErrorCode && !scan->SaveFault().empty()) {
        text += QStringLiteral("\n") + QString::fromStdString(scan->SaveFault());
        break;
      }
  // A scan that could not be opened or read is named: a project lists many.
  if (const TScanPointsCatalogKeeper *scans = QsInterface->PointsCatalogs();
      scans && scans->ErrorCode() == aErrorCode && !scans->ErrorFile().empty())
    text += QStringLiteral("\nFile: ") + QString::fromStdString(scans->ErrorFile());
  if (const std::string &fault = QsInterface->Project()->WriteFault(); aErrorCode == kErrProjectWrite && !fault.empty())
    text += QStringLiteral("\n") + QString::fromStdString(fault);
  if (aErrorCode == kErrRegionFile && !QsInterface->RegionFault().empty())
    text += QStringLiteral("\n") + QString::fromStdString(QsInterface->RegionFault());
  // A point export that could not make or write its file says why.
  if (const TQsPointExporter &exporter = QsInterface->Tools()->PointExporter();
      (aErrorCode == kErrExportWrite || aErrorCode == kErrExportCreateFile) && exporter.ErrorCode() == aErrorCode &&
      !exporter.WriteFault().empty())
    text += QStringLiteral("\n") + QString::fromStdString(exporter.WriteFault());
  // A failed colouring run names its project for any error code.
  if (FColourRun && !FColourRun->FailedProject().empty())
    text += QStringLiteral("\nProject: ") + QString::fromStdString(FColourRun->FailedProject());
  // The project the colouring refused, and what to do about it.
  const std::string &notOriented = QsInterface->Tools()->ColorScanCreator().NotOrientedProject();
  if (aErrorCode == kErrPhotoNotOriented && !notOriented.empty())
    text += QStringLiteral("\nProject: ") + QString::fromStdString(notOriented) +
            QStringLiteral("\nOrient it before colouring from it.");
  ShowDlg(text, dkError, kBtnOk);
}

void TQsPointsFrame::ProcessorProcButton(TProcButton aButton) {
  TQsScanPointsProcessor &p = *QsInterface->ScanPointsProcessor();
  // The processor's button presses take the standard handling.
  StandardProcButton(aButton, p);
}

void TQsPointsFrame::ShowProcessorProgress() {
  // The owner is kept so CloseProgress closes the window on the same owner that opened it.
  FProgressOwner = FMainForm ? FMainForm : window();
  ShowProcForm(FProgressOwner, 1, {TProcButton::pbtnOk, TProcButton::pbtnCancel, TProcButton::pbtnAdvanced},
               [this](TProcButton b) { ProcessorProcButton(b); }, {TProcButton::pbtnOk}, TProcButton::pbtnCancel,
               QStringLiteral("Pause"), false);
}

void TQsPointsFrame::ShowPlainProgress(const QString &aStep) {
  FProgressOwner = FMainForm ? FMainForm : window();
  // The same window, but with no button handler; a non-empty step name replaces the default title.
  ShowProcForm(FProgressOwner, 1, {TProcButton::pbtnOk, TProcButton::pbtnCancel, TProcButton::pbtnAdvanced}, nullptr,
               {TProcButton::pbtnOk}, TProcButton::pbtnCancel, QStringLiteral("Pause"), false);
  if (ProcForm && !aStep.isEmpty())
    ProcForm->SetProcName(aStep);
}

void TQsPointsFrame::WaitForUser(const QString &aEndText, bool aDrawFirst) {
  if (!ProcForm)
    return;
  // "Done!" is shown first and replaced by aEndText when one is given.
  ProcForm->SetProcName(QStringLiteral("Done!"));
  ProcForm->SetWaitStatus(false);
  if (!aEndText.isEmpty())
    ProcForm->SetProcName(aEndText);
  // Drawn once the work is over and only OK takes presses: an OK pressed
  // while the drawing pumps messages is kept and ends the wait at once.
  if (aDrawFirst)
    UpdateActiveView();
  // WaitForProcAnswer returns only when the user answers.
  WaitForProcAnswer();
}

QString TQsPointsFrame::RollBackEdit(int32_t aSlot, const QString &aWhat) {
  TQsHistory &history = *QsInterface->History();
  if (ProcForm) {
    // The window keeps its bars where the run stopped, and nothing may stop
    // or pause the undo half-way.
    ProcForm->SetProcCancel(true);
    for (TProcButton b : {TProcButton::pbtnCancel, TProcButton::pbtnAdvanced})
      ProcForm->GetButton(b)->setEnabled(false);
    ProcForm->SetProcName(QStringLiteral("Undoing the cancelled %1...").arg(aWhat));
  }
  QString why;
  // Nothing changed and a full undo give the same short line; the other two outcomes explain
  // themselves in the info box. For example, a "filter" that was not recorded reports that the
  // points it reached stay changed.
  switch (history.RollBack(aSlot)) {
  case TQsHistory::TRollBack::rbNothingChanged:
  case TQsHistory::TRollBack::rbUndone:
    return QStringLiteral("Canceled and undone: points as before.");
  case TQsHistory::TRollBack::rbNotRecorded:
    why = QStringLiteral("The %1 was too large for the undo history (see Settings): "
                         "the points it reached stay changed.")
              .arg(aWhat);
    break;
  case TQsHistory::TRollBack::rbFailed:
    why = QStringLiteral("The %1 could not be undone (%2): the points it reached stay changed.")
              .arg(aWhat, QsPointsErrorText(history.ErrorCode()));
    break;
  }
  // The step line is short; what the user must know goes below it.
  if (ProcForm) {
    ProcForm->Info()->setPlainText(why);
    ProcForm->ShowInfo();
  }
  // The caller shows this as the step line; the reason is in the info box below it.
  return QStringLiteral("Canceled, NOT undone: see below.");
}

void TQsPointsFrame::CloseProgress() {
  // Without a progress window there is nothing to close; with one, it closes on the owner recorded
  // when it opened, or on the page's window.
  if (ProcForm)
    CloseProcForm(FProgressOwner ? FProgressOwner : window());
}

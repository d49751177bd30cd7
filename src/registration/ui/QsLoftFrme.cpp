/*
 * Shows the planar views ("lofts") of scans: a tab for each open loft, an image drawn by the
 * active viewer, a grid of that loft's marks and five status panels. InitFrame hooks the page into
 * the global QsLInterface, so that added, deleted and retargeted lofts add, delete and retarget
 * viewers in FViewers at the same indexes as the ortho catalog; the destructor unhooks them all.
 * Builds and filters redirect the points processor's progress to a progress form while they run.
 * Mouse input follows FCommand: in cMeasure the mark follows the cursor and a left release places
 * a mark, while a middle drag pans as cMove.
 */
#include "registration/ui/QsLoftFrme.h"

#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QCheckBox>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "foundation/QsOSettings.h"
#include "foundation/ui/vrxCursors.h"
#include "foundation/QsSettings.h"
#include "foundation/ui/ProcFrm.h"
#include "foundation/ui/vrxDialogs.h"
#include "foundation/vrxRound.h"
#include "ortho/ui/QsOViewerTypes.h"
#include "points/QsMarkCatalog.h"
#include "points/QsMarkCatalogKeeper.h"
#include "points/ui/QsMarkSave.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "points/ui/QsPointsMessages.h"
#include "registration/QsLoftBuilder.h"
#include "registration/QsLTypes.h"
#include "registration/ui/LoftFilterFrm.h"
#include "registration/ui/SelectMarkFrm.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

// Set by the constructor. The destructor clears it only while it still points at that page.
TQsLoftFrame *QsLoftFrame = nullptr;

namespace {

constexpr uint16_t kYesNo = 3;
constexpr uint16_t kOk = 4;
constexpr double kWheelZoom = 1.3;
// The width 0 gives panel 2 no fixed width: it takes the stretch of the status line.
const int kPanelWidths[5] = {50, 120, 0, 150, 200};

// Numbers of the grid always with "." whatever the locale.
QString Fixed(double v, int aDecimals) { return QString::number(v, 'f', aDecimals); }

QString ErrorText(int32_t aCode) {
  switch (aCode) {
  case kErrLoftFilterScan:
    return QStringLiteral("The active scan is not the scan of the planar view!\nNo points were deleted.");
  case kErrLoftFilterNoMask:
    return QStringLiteral("The filter mask does not belong to this planar view!\nNo points were deleted.");
  case kErrLoftFilterNoLoft:
    return QStringLiteral("There is no planar view to filter!");
  default:
    return QStringLiteral("Error ") + QString::number(aCode) + QStringLiteral("!");
  }
}

// Why a click placed no target, in the words of the fitter's code.
QString FitFailureText(int32_t aCode) {
  switch (aCode) {
  case kErrMarkLine:
    return QStringLiteral("No target here: its centre could not be fitted");
  case kErrMarkPoints:
    return QStringLiteral("No target here: the scan's points could not be read");
  case kErrMarkNoPoints:
    return QStringLiteral("No target here: too few points around the position");
  case kErrMarkCenter:
    return QStringLiteral("No target here: the target patterns are not loaded");
  default:
    return QStringLiteral("No target here: error ") + QString::number(aCode);
  }
}

} // namespace

// Formats a viewer scale as a percentage whose precision depends on the range. Below 1 it keeps
// two decimals: 0.12345 gives 1234.5, which rounds half-even to 1234, then 12.34%. From 1 to 2 it
// keeps one decimal: 1.2345 gives 123.4%. From 2 up it shows whole percents: 3.456 gives 346%. The
// 'g' format drops trailing zeros, so 1.5 gives "150%".
QString LoftScaleText(double aScale) {
  double v = 0;
  if (aScale < 1)
    v = RoundHalfEven(aScale * 10000) / 100;
  else if (aScale < 2)
    v = RoundHalfEven(aScale * 1000) / 10;
  else
    v = RoundHalfEven(aScale * 100);
  return QString::number(v, 'g', 15) + QStringLiteral("%");
}

// The view of the active loft: paints the shared image; its mouse goes to
// the page.
class TQsLoftImage : public QWidget {
public:
  explicit TQsLoftImage(TQsLoftFrame *aFrame, QWidget *aParent) : QWidget(aParent), FFrame(aFrame) {
    setMouseTracking(true);
    // paintEvent fills the whole rectangle itself, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  // The buffer the viewers draw into: InitFrame hands its address to FViewers.
  QImage Image;

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(128, 128, 128));
    // The image is drawn at the viewer's ImagePos; the page's mouse handlers subtract the same
    // offset to get image coordinates.
    if (TQsOViewer *v = FFrame->ActiveView())
      p.drawImage(v->ImagePos(), Image);
  }
  void mousePressEvent(QMouseEvent *e) override { FFrame->ImageMouseDown(e); }
  void mouseMoveEvent(QMouseEvent *e) override { FFrame->ImageMouseMove(e); }
  void mouseReleaseEvent(QMouseEvent *e) override { FFrame->ImageMouseUp(e); }
  void resizeEvent(QResizeEvent *) override { FFrame->ImageResized(); }

private:
  TQsLoftFrame *FFrame;
};

TQsLoftFrame::TQsLoftFrame(QWidget *aParent) : QWidget(aParent), FViewers(std::make_unique<TQsOViewers>()) {
  setObjectName(QStringLiteral("QsLoftFrame"));
  tbctrlOrthos = new QTabBar;
  tbctrlOrthos->setObjectName(QStringLiteral("tbctrlOrthos"));
  tbctrlOrthos->setExpanding(false);
  pnlParent = new QWidget;
  pnlParent->setObjectName(QStringLiteral("pnlParent"));
  FImage = new TQsLoftImage(this, pnlParent);
  imgImage = FImage;
  imgImage->setObjectName(QStringLiteral("imgImage"));
  imgImage->setEnabled(false);
  chklstbxSelect = new QListWidget(pnlParent);
  // A list of zero height that only serves as a focus target: a press on the image, or a wheel
  // over it, moves the focus here.
  chklstbxSelect->setFixedHeight(0);
  auto *pl = new QVBoxLayout(pnlParent);
  pl->setContentsMargins(2, 2, 2, 2);
  pl->setSpacing(0);
  pl->addWidget(imgImage, 1);
  pl->addWidget(chklstbxSelect);

  pnlPoints = new QWidget;
  pnlPoints->setFixedHeight(184);
  lblPoints = new QLabel(QStringLiteral("Marks catalog:"));
  // The size is only a starting point: ShowMarks sets the row count each time it runs.
  strgrdPoints = new QTableWidget(2, 7);
  strgrdPoints->setObjectName(QStringLiteral("strgrdPoints"));
  strgrdPoints->setSelectionBehavior(QAbstractItemView::SelectRows);
  strgrdPoints->setSelectionMode(QAbstractItemView::ExtendedSelection);
  strgrdPoints->setEditTriggers(QAbstractItemView::NoEditTriggers);
  strgrdPoints->verticalHeader()->hide();
  strgrdPoints->verticalHeader()->setDefaultSectionSize(16);
  strgrdPoints->horizontalHeader()->setDefaultSectionSize(32);
  auto *ppl = new QVBoxLayout(pnlPoints);
  ppl->setContentsMargins(2, 2, 2, 2);
  ppl->addWidget(lblPoints);
  ppl->addWidget(strgrdPoints);

  auto *status = new QWidget;
  status->setObjectName(QStringLiteral("stsbrInfo"));
  auto *sl = new QHBoxLayout(status);
  sl->setContentsMargins(2, 0, 2, 0);
  for (int i = 0; i < 5; ++i) {
    FPanels[i] = new QLabel;
    FPanels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    if (kPanelWidths[i] > 0)
      FPanels[i]->setFixedWidth(kPanelWidths[i]);
    sl->addWidget(FPanels[i], kPanelWidths[i] > 0 ? 0 : 1);
  }
  FPanels[1]->setAlignment(Qt::AlignCenter);

  auto *l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  l->addWidget(tbctrlOrthos);
  l->addWidget(pnlParent, 1);
  l->addWidget(pnlPoints);
  l->addWidget(status);

  connect(tbctrlOrthos, &QTabBar::currentChanged, this, [this](int aIndex) {
    // FUpdatingTabs marks tab changes made by the page itself, so only the user's tab choices are
    // written back to the ortho catalog. Comparing with the active number stops a write that would
    // change nothing.
    if (!FUpdatingTabs && QsLInterface && aIndex >= 0 && aIndex != QsLInterface->OrthoCatalog().ActiveNumber())
      QsLInterface->OrthoCatalog().SetActiveNumber(aIndex);
  });
  connect(strgrdPoints, &QTableWidget::cellClicked, this, [this](int aRow, int) {
    TQsMarkCatalog *c = ActiveMarkCatalog();
    // The placeholder row shown for an empty catalog, and rows past the marks, do not change the
    // active mark.
    if (c && c->Count() > 0 && aRow < c->Count() && c->ActiveNumber() != aRow)
      c->SetActiveNumber(aRow);
  });
  QsLoftFrame = this;
}

TQsLoftFrame::~TQsLoftFrame() {
  if (QsLoftFrame == this)
    QsLoftFrame = nullptr;
  // The workspace may outlive the page: it must no longer call it.
  if (QsLInterface) {
    // Every handler set in InitFrame is cleared here, so the interface holds no lambda that
    // captures this page.
    QsLInterface->SetOnLoftAdded(nullptr);
    QsLInterface->SetOnLoftDeleted(nullptr);
    QsLInterface->SetOnLoftScanChange(nullptr);
    QsLInterface->SetOnDrawActiveLoft(nullptr);
    QsLInterface->SetOnProcChange(nullptr);
    QsLInterface->SetOnProcStart(nullptr);
    QsLInterface->SetOnError(nullptr);
    QsLInterface->OrthoCatalog().SetOnChange(nullptr);
    QsLInterface->OrthoCatalog().SetOnChangeActive(nullptr);
    QsLInterface->OrthoCatalog().SetOnChangeRange(nullptr);
  }
}

TQsOViewer *TQsLoftFrame::ActiveView() const {
  const int32_t a = FViewers->ActiveNumber();
  // Null whenever the viewers' active index is out of range, e.g. -1 or while no loft is open.
  return a >= 0 && a < FViewers->Count() ? FViewers->Viewer(a) : nullptr;
}

TQsMarkCatalog *TQsLoftFrame::ActiveMarkCatalog() const {
  // Only viewers of type TQsRViewer carry a mark catalog; any other view gives null.
  if (auto *v = dynamic_cast<TQsRViewer *>(ActiveView()))
    return v->MarkCatalog();
  return nullptr;
}

void TQsLoftFrame::InitFrame() {
  // Without the interface nothing is hooked, and the page stays empty.
  if (!QsLInterface)
    return;
  TQsLInterface &L = *QsLInterface;
  L.SetOnError([](int32_t) {}); // the workspace's own errors show nothing
  L.SetOnProcChange([](int32_t p) {
    if (ProcForm)
      ProcForm->SetProcPos(p);
  });
  L.SetOnProcStart([this](int32_t c) { ProcStart(c); });
  if (TQsLSettings *s = L.Settings()) {
    FViewers->SetSettingsGrid(s->SettingsGrid());
    FViewers->SetSettingsViewer(s->SettingsViewer());
    if (s->SettingsViewer()) {
      FViewers->SetMarkColor(s->SettingsViewer()->MarkColor());
      FViewers->SetMarkWidth(s->SettingsViewer()->MarkWidth());
    }
  }
  FViewers->SetImage(&FImage->Image);
  FViewers->SetPanel(imgImage);
  FViewers->SetOnMarkPosChange([this](double x, double y, double, double, double, double) { MarkPosChange(x, y); });
  FViewers->SetOnChangeScale([this](int32_t, int32_t) { ShowScale(); });
  L.SetOnLoftAdded([this](int32_t n) {
    // The new viewer is created as a TQsRViewer, which the static_cast relies on. It is appended
    // and made active, so its index matches the new loft's only while lofts are added at the end
    // of the catalog.
    TQsOViewer *v = FViewers->AddViewer(QsLInterface->OrthoCatalog().GetOrtho(n), TQsViewerType::QsRViewer);
    static_cast<TQsRViewer *>(v)->SetMarkCatalog(QsLInterface->LoftMarkCatalog(n));
    FViewers->SetActiveNumber(FViewers->Count() - 1);
  });
  L.SetOnLoftDeleted([this](int32_t n) {
    // A negative number means every loft was deleted at once.
    if (n < 0) {
      FViewers->Clear();
      return;
    }
    FViewers->DeleteViewer(n);
    // The active viewer follows the catalog's active loft, but never goes past the last viewer
    // that is left.
    FViewers->SetActiveNumber(std::min(QsLInterface->OrthoCatalog().ActiveNumber(), FViewers->Count() - 1));
  });
  L.SetOnLoftScanChange([this](int32_t n) {
    if (n >= 0 && n < FViewers->Count())
      static_cast<TQsRViewer *>(FViewers->Viewer(n))->SetMarkCatalog(QsLInterface->LoftMarkCatalog(n));
  });
  L.SetOnDrawActiveLoft([this] {
    if (TQsOViewer *v = ActiveView()) {
      v->Draw();
      v->Mark().ShowMarkCenter();
    }
  });
  L.OrthoCatalog().SetOnChange([this] { LoftCatalogChange(); });
  L.OrthoCatalog().SetOnChangeActive([this](int32_t) { LoftCatalogChangeActive(); });
  L.OrthoCatalog().SetOnChangeRange([this] { ShowLoftSize(); });
  // Column 0 is the row index counted from 0. X, Y and Z are the transformed mark, and x, y its
  // position in the loft.
  const char *headers[] = {" №:", " ID:", " X:", " Y:", " Z:", " x:", " y:"};
  QStringList h;
  for (const char *t : headers)
    h << QString::fromUtf8(t);
  strgrdPoints->setHorizontalHeaderLabels(h);
  // Brings the tabs in line with any lofts that are already open.
  LoftCatalogChange();
}

// ---------------------------------------------------------------- lofts

int32_t TQsLoftFrame::RunBuild(int32_t aScanNumber, const std::function<int32_t()> &aBuild) {
  // Shared by creating and rebuilding a loft: aBuild does the work and returns its error code.
  TQsLInterface &L = *QsLInterface;
  TQsScanPointsProcessor *proc = L.ScanPointsProcessor();
  // The build reports through the points visitor: its progress goes to this
  // window for the time of the build.
  TProcChangeEvent saved = proc ? proc->OnProcChange() : TProcChangeEvent();
  if (proc)
    proc->SetOnProcChange([](int32_t p) {
      if (ProcForm)
        ProcForm->SetProcPos(p);
    });
  // The form's stop and pause callbacks act on the loft creator.
  ShowStoppableProcForm(FMainForm, [] { QsLInterface->LoftCreator().StopProc(); },
                        [](bool p) { QsLInterface->LoftCreator().SetPause(p); });
  if (ProcForm && L.PointsCatalogs() && aScanNumber >= 0 && aScanNumber < L.PointsCatalogs()->Count())
    ProcForm->SetProcName(QStringLiteral("Create planar view of scan \"") +
                          QString::fromStdString(L.PointsCatalogs()->Catalog(aScanNumber)->Name()) +
                          QStringLiteral("\""));
  QApplication::setOverrideCursor(Qt::WaitCursor);
  int32_t code = 0;
  try {
    code = aBuild();
  } catch (...) {
    code = kErrLoftCreate;
  }
  QApplication::restoreOverrideCursor();
  if (proc)
    proc->SetOnProcChange(saved);
  CloseProcForm(FMainForm);
  return code;
}

void TQsLoftFrame::CreateLoft(int32_t aScanNumber, int32_t &aErrorCode) {
  if (!QsLInterface)
    return;
  TQsLInterface &L = *QsLInterface;
  // A scan whose view is already open is only made active, and aErrorCode is left as the caller
  // set it.
  const int32_t open = L.GetOrthoNumber(aScanNumber);
  if (open >= 0) {
    L.OrthoCatalog().SetActiveNumber(open);
    return;
  }
  TScanPointsCatalog *scan = L.PointsCatalogs() && aScanNumber >= 0 && aScanNumber < L.PointsCatalogs()->Count()
                                 ? L.PointsCatalogs()->Catalog(aScanNumber)
                                 : nullptr;
  // A catalog without a loft width is not built at all; the failure text below explains why.
  if (scan && scan->LoftWidth() <= 0) {
    aErrorCode = kErrLoftCreate;
  } else {
    aErrorCode = RunBuild(aScanNumber, [aScanNumber] { return QsLInterface->CreateScanLoft(aScanNumber); });
    // A build the user stopped shows no message.
    if (aErrorCode == kErrStopped)
      return;
  }
  // A view that did not open says why: otherwise nothing at all would show.
  if (aErrorCode != 0 && scan)
    ShowDlg(LoftFailureText(*scan, aErrorCode), dkError, kOk);
}

// Picks the reason for a failed build. A code other than kErrLoftCreate is worded by
// QsPointsErrorText. Otherwise it is a missing loft width, a width that RasterLoftSize turns into
// no raster, or, when a size is found, a raster too large, given as w x h cells and
// w·h·kOrthoCellBytes/1e9 GB to one decimal.
QString TQsLoftFrame::LoftFailureText(const TScanPointsCatalog &aScan, int32_t aCode) {
  QString why;
  int32_t s = 0, w = 0, h = 0;
  if (aCode != kErrLoftCreate)
    why = QsPointsErrorText(aCode);
  else if (aScan.LoftWidth() <= 0)
    why = QStringLiteral("its catalog holds no loft width: its points were not in scan order, or it was converted "
                         "before steps finer than 0.06 mrad were kept (convert it again)");
  else if (!TQsOrthoLoftCreator::RasterLoftSize(aScan.LoftWidth(), QsLInterface->LoftCreator().MaxCells(), s, w, h))
    why = QStringLiteral("its catalog's loft width %1 gives no planar view").arg(aScan.LoftWidth());
  else
    why = QStringLiteral("its %1 x %2 cells (%3 GB) fit neither into the memory left nor into the free space of "
                         "the temporary folder")
              .arg(w)
              .arg(h)
              .arg(double(w) * double(h) * kOrthoCellBytes / 1e9, 0, 'f', 1);
  return QStringLiteral("The planar view of scan \"%1\" cannot be built: %2.")
      .arg(QString::fromStdString(aScan.Name()), why);
}

void TQsLoftFrame::ChangeActiveLoft(int32_t aScanNumber) {
  // Only an open view can be switched to another scan.
  if (!QsLInterface || !QsLInterface->ActiveLoft())
    return;
  TQsLInterface &L = *QsLInterface;
  if (L.ActiveOrthoScanNumber() == aScanNumber)
    return;
  // The active loft is rebuilt in place for the other scan. Its error code is not used here, and
  // the tab and view are refreshed either way.
  RunBuild(aScanNumber, [aScanNumber] { return QsLInterface->RebuildActiveLoft(aScanNumber); });
  ReplaceLoft();
}

void TQsLoftFrame::ReplaceLoft() {
  TQsLoft *loft = QsLInterface ? QsLInterface->ActiveLoft() : nullptr;
  if (!loft)
    return;
  FUpdatingTabs = true;
  tbctrlOrthos->setTabText(QsLInterface->OrthoCatalog().ActiveNumber(), QString::fromStdString(loft->Name()));
  FUpdatingTabs = false;
  LoftCatalogChangeActive();
}

void TQsLoftFrame::CloseAll() {
  if (QsLInterface)
    QsLInterface->Close();
}

void TQsLoftFrame::CloseScan(int32_t aScanNumber) {
  if (!QsLInterface)
    return;
  const int32_t n = QsLInterface->GetOrthoNumber(aScanNumber);
  // A scan without an open view is left alone.
  if (n >= 0)
    QsLInterface->OrthoCatalog().DeleteOrtho(n);
}

void TQsLoftFrame::acnCloseLoft() {
  if (!QsLInterface || !QsLInterface->ActiveLoft())
    return;
  if (ShowDlg(QStringLiteral("Close current planar view?"), dkConfirmation, kYesNo) == mrYes)
    QsLInterface->OrthoCatalog().DeleteOrtho(QsLInterface->OrthoCatalog().ActiveNumber());
}

void TQsLoftFrame::acnCloseAllLofts() {
  if (ShowDlg(QStringLiteral("Close data?"), dkConfirmation, kYesNo) == mrYes)
    CloseAll();
}

void TQsLoftFrame::acnSetMarkZF() {
  if (QsLInterface && QsLInterface->Settings() && QsLInterface->Settings()->GlobalSettings())
    QsLInterface->Settings()->GlobalSettings()->SetMarkType(TQsMarkType::smtZF);
}

void TQsLoftFrame::acnSetMarkPhoto() {
  if (QsLInterface && QsLInterface->Settings() && QsLInterface->Settings()->GlobalSettings())
    QsLInterface->Settings()->GlobalSettings()->SetMarkType(TQsMarkType::smtPG);
}

void TQsLoftFrame::acnSetPoint() {
  if (QsLInterface && QsLInterface->Settings() && QsLInterface->Settings()->GlobalSettings())
    QsLInterface->Settings()->GlobalSettings()->SetMarkType(TQsMarkType::smtSpot);
}

void TQsLoftFrame::acnSaveMarkCatalog() {
  TQsMarkCatalog *c = ActiveMarkCatalog();
  if (!c)
    return;
  // A registration's IDs go over those the file holds only on a Yes.
  const TRegistrationIDs ids = AskRegistrationIDs({c});
  if (ids == TRegistrationIDs::riCancel)
    return;
  // A catalog read only up to a damaged line is written only on a Yes; a
  // No leaves the file and says nothing more.
  switch (SaveMarkCatalogAsking(*c, ids == TRegistrationIDs::riKeepFileIDs)) {
  case TQsMarkCatalog::TSaveResult::srFailed:
    ShowDlg(QStringLiteral("Writing file error!") +
                (c->WriteFault().empty() ? QString() : "\n" + QString::fromStdString(c->WriteFault())),
            dkError, kOk);
    break;
  case TQsMarkCatalog::TSaveResult::srKept:
    break;
  default:
    ShowDlg(QStringLiteral("Complete success!"), dkInformation, kOk);
    break;
  }
}

void TQsLoftFrame::acnSaveAllMarkCatalogs() {
  if (!QsLInterface)
    return;
  std::vector<TQsMarkCatalog *> catalogs;
  // Several lofts can lead to the same catalog, and it is saved only once.
  for (int32_t i = 0; i < QsLInterface->OrthoCatalog().Count(); ++i)
    if (TQsMarkCatalog *c = QsLInterface->LoftMarkCatalog(i);
        c && std::find(catalogs.begin(), catalogs.end(), c) == catalogs.end())
      catalogs.push_back(c);
  // A registration's IDs go over those the files hold only on a Yes.
  const TRegistrationIDs ids = AskRegistrationIDs(catalogs);
  if (ids == TRegistrationIDs::riCancel)
    return;
  // Silent when all went well; a write that failed is named.
  QStringList failed;
  // A save the user turned down (srKept) is not counted as a failure.
  for (TQsMarkCatalog *c : catalogs)
    if (SaveMarkCatalogAsking(*c, ids == TRegistrationIDs::riKeepFileIDs) == TQsMarkCatalog::TSaveResult::srFailed)
      failed << QString::fromStdString(std::filesystem::path(c->FileName()).filename().string()) +
                    (c->WriteFault().empty() ? QString()
                                             : QStringLiteral(" (%1)").arg(QString::fromStdString(c->WriteFault())));
  if (!failed.isEmpty())
    ShowDlg(QStringLiteral("Writing file error!\nNot written: ") + failed.join(QStringLiteral(", ")), dkError, kOk);
}

void TQsLoftFrame::acnUpdateLoft() {
  ShowMarks();
  RedrawLoft();
}

void TQsLoftFrame::acnLoftFilter() {
  if (!QsLInterface)
    return;
  TQsLInterface &L = *QsLInterface;
  TQsLoftFilter &filter = L.LoftFilter();
  TLoftFilterForm form(FMainForm ? FMainForm : this);
  // The slider runs the other way from the factor: factor 3 sets the slider to 11 − 3 = 8, and
  // reading 8 back gives factor 3 again.
  form.trkbrHardFactor->setValue(TLoftFilterForm::cHardMax - filter.Factor());
  form.SetMaskAllowed(L.ActiveLoft() != nullptr);
  if (form.exec() != QDialog::Accepted)
    return;
  const bool all = form.chkbxUseAllScans->isChecked();
  const int32_t factor = TLoftFilterForm::cHardMax - form.trkbrHardFactor->value();
  // -1 stands for all scans. Otherwise this is the scan of the active view, which can also be -1
  // when no view is open.
  int32_t scan = all ? -1 : L.ActiveOrthoScanNumber();
  int32_t first = 0, last = -1;
  if (scan == -1 && all) {
    int32_t code = 0;
    // The view of scan 0 is opened, or made active, first, so that there is an active loft for the
    // loop to rebuild scan by scan. code starts at 0 because CreateLoft leaves it unchanged when
    // the view is already open.
    CreateLoft(0, code);
    if (code != 0 || !L.ScanPointsProcessor() || L.ScanPointsProcessor()->ErrorCode() != 0)
      return;
    last = L.PointsCatalogs() ? L.PointsCatalogs()->Count() - 1 : -1;
  } else {
    if (!L.ActiveLoft() || scan < 0)
      return;
    // The mask shown before, at the same hardness on the same loft, deletes
    // without being built again.
    if (form.FilterScan() && filter.MaskCreated() && filter.ScanNumber() == scan && filter.Factor() == factor &&
        filter.MaskFits(L.ActiveLoft()))
      form.SetCreateMask(false);
    // A single scan runs the loop once; ChangeActiveLoft does nothing there, because that scan is
    // already the active one.
    first = last = scan;
  }
  filter.SetScanNumber(scan);
  filter.SetFactor(factor);
  int64_t deleted = 0;
  int32_t skipped = 0;
  for (int32_t s = first; s <= last; ++s) {
    ChangeActiveLoft(s);
    // A scan without loft data has nothing to filter by; the others go on.
    if (all && (!L.ActiveLoft() || L.ActiveLoft()->Width() == 0)) {
      ++skipped;
      continue;
    }
    TQsScanPointsProcessor *proc = L.ScanPointsProcessor();
    // Stop and pause act on both the filter and the points processor, since deleting points goes
    // through the processor.
    ShowStoppableProcForm(
        FMainForm,
        [proc] {
          QsLInterface->LoftFilter().StopProc();
          if (proc)
            proc->StopProc();
        },
        [proc](bool p) {
          QsLInterface->LoftFilter().SetPause(p);
          if (proc)
            proc->SetPause(p);
        });
    TProcChangeEvent saved = proc ? proc->OnProcChange() : TProcChangeEvent();
    if (proc)
      proc->SetOnProcChange([](int32_t p) {
        if (ProcForm)
          ProcForm->SetProcPos(p);
      });
    // The first flag builds the mask; the second deletes the points under it.
    filter.Run(form.CreateMask(), form.FilterScan());
    if (proc)
      proc->SetOnProcChange(saved);
    CloseProcForm(FMainForm);
    // Points deleted by a scan are counted even when that scan then reports an error.
    deleted += filter.DeletedCount();
    if (filter.ErrorCode() != 0) {
      // An error ends the loop over scans. Code 1 ends it without a message; any other code is
      // shown.
      if (filter.ErrorCode() != 1)
        ShowLoftError(filter.ErrorCode());
      break;
    }
  }
  if (form.FilterScan()) {
    QString text = QStringLiteral("Deleted points: ") + QString::number(deleted);
    if (skipped > 0)
      text += QStringLiteral("; scans without planar view skipped: ") + QString::number(skipped);
    FPanels[2]->setText(text);
    // The count belongs to the filtered scan's tab (to every tab after a
    // filter of all scans).
    FDeletedText = text;
    // -2 means the count belongs to every tab; LoftCatalogChangeActive compares this with the scan
    // of the tab being shown.
    FDeletedScan = all ? -2 : scan;
  }
  RedrawLoft();
}

void TQsLoftFrame::ShowLoftError(int32_t aCode) { ShowDlg(ErrorText(aCode), dkError, kOk); }

void TQsLoftFrame::ProcStart(int32_t aCode) {
  if (!ProcForm)
    return;
  // The progress form is named after the process code; any other code clears the name.
  if (aCode == kProcLoftMask)
    ProcForm->SetProcName(QStringLiteral("Creating filter mask..."));
  else if (aCode == kProcLoftDelete)
    ProcForm->SetProcName(QStringLiteral("Filtering point cloud..."));
  else
    ProcForm->SetProcName(QString());
}

// ---------------------------------------------------------------- catalog events

void TQsLoftFrame::LoftCatalogChange() {
  // Makes the tabs match the catalog: tabs are added or removed at the end, then every name is set
  // again. FUpdatingTabs keeps these changes from being written back as the user's choice.
  TQsOrthoCatalog &cat = QsLInterface->OrthoCatalog();
  FUpdatingTabs = true;
  if (cat.Count() == 0) {
    imgImage->setEnabled(false);
    FImage->Image = QImage();
    imgImage->update();
    while (tbctrlOrthos->count() > 0)
      tbctrlOrthos->removeTab(tbctrlOrthos->count() - 1);
    FUpdatingTabs = false;
    ShowMarks();
    // Panel 2 keeps its text, such as the last count of deleted points.
    for (int i : {0, 1, 3, 4})
      FPanels[i]->clear();
  } else {
    while (tbctrlOrthos->count() < cat.Count())
      tbctrlOrthos->addTab(QString());
    while (tbctrlOrthos->count() > cat.Count())
      tbctrlOrthos->removeTab(tbctrlOrthos->count() - 1);
    for (int32_t i = 0; i < cat.Count(); ++i)
      tbctrlOrthos->setTabText(i, QString::fromStdString(cat.GetOrtho(i)->Name()));
    FUpdatingTabs = false;
    imgImage->setEnabled(true);
  }
  // Tells outside listeners after the tabs are in line.
  Fire(FOnLoftCatalogChange);
}

void TQsLoftFrame::LoftCatalogChangeActive() {
  TQsLInterface &L = *QsLInterface;
  const int32_t a = L.OrthoCatalog().ActiveNumber();
  // A loft whose viewer does not exist yet leaves no view active (-1), rather than an index that
  // is out of range.
  FViewers->SetActiveNumber(a < FViewers->Count() ? a : -1);
  FUpdatingTabs = true;
  if (a >= 0 && a < tbctrlOrthos->count())
    tbctrlOrthos->setCurrentIndex(a);
  FUpdatingTabs = false;
  const int32_t scan = L.ActiveOrthoScanNumber();
  // The scan list follows the view, so the active scan stays the active view's scan.
  if (scan >= 0 && L.PointsCatalogs() && L.PointsCatalogs()->ActiveNumber() != scan)
    L.PointsCatalogs()->SetActiveNumber(scan);
  // What the status line said of another scan's view does not belong here.
  if (!FDeletedText.isEmpty())
    FPanels[2]->setText(FDeletedScan == -2 || FDeletedScan == scan ? FDeletedText : QString());
  ShowMarks();
  if (TQsOViewer *v = ActiveView()) {
    ShowScale();
    ShowLoftSize();
    v->PrepareToDraw();
    v->Draw();
    SelectActiveMarkRow();
    // Every switch of view starts again in measuring mode.
    SetCommand(cMeasure);
  }
  Fire(FOnLoftCatalogChangeActive);
  imgImage->unsetCursor();
}

void TQsLoftFrame::ShowScale() {
  if (TQsOViewer *v = ActiveView())
    FPanels[0]->setText(LoftScaleText(v->Scale()));
}

void TQsLoftFrame::ShowLoftSize() {
  TQsLoft *loft = QsLInterface ? QsLInterface->ActiveLoft() : nullptr;
  // Shown as width × height cells, e.g. "4000x2000x64bit".
  if (loft)
    FPanels[1]->setText(QString::number(loft->Width()) + "x" + QString::number(loft->Height()) + "x64bit");
}

void TQsLoftFrame::MarkPosChange(double aX, double aY) {
  FPanels[3]->setText(QStringLiteral("x:") + Fixed(aX, 4) + QStringLiteral(" y:") + Fixed(aY, 4));
  RPoint3DDbl p;
  if (GetMarkPoint3D(p)) {
    FPanels[4]->setText(QStringLiteral("X:") + Fixed(p.X, 4) + QStringLiteral(" Y:") + Fixed(p.Y, 4) +
                        QStringLiteral(" Z:") + Fixed(p.Z, 4));
  } else {
    const QString d = QLocale().decimalPoint();
    FPanels[4]->setText(QStringLiteral("X: -") + d + QStringLiteral("---  Y: -") + d + QStringLiteral("---  Z: -") + d +
                        QStringLiteral("---"));
  }
}

// Rounds the mark to a cell: a mark at (10.4, 3.6) reads column 10, row 4, and a cell outside the
// loft gives false. A zero word in ValueI means no scan point there. Otherwise the ValueZ word
// divided by FileAccuracy is the range: 12345 with an accuracy of 1000 gives 12.345. OrthoToGeo
// then takes the unrounded x, y together with that range.
bool TQsLoftFrame::GetMarkPoint3D(RPoint3DDbl &aPoint) const {
  TQsOViewer *v = ActiveView();
  TQsLoft *loft = QsLInterface ? QsLInterface->ActiveLoft() : nullptr;
  if (!v || !loft || !loft->ValueI() || !loft->ValueZ() || loft->FileAccuracy() <= 0)
    return false;
  const RPointDbl m = v->Mark().Position();
  int64_t col = 0, row = 0;
  if (!TryRound64(m.X, col) || !TryRound64(m.Y, row) || col < 0 || row < 0 || col >= loft->Width() ||
      row >= loft->Height())
    return false;
  // Each scan line of the layer is read as 32-bit words, one for each column.
  const uint32_t word = reinterpret_cast<const uint32_t *>(loft->ValueI()->GetScanLine(int32_t(row)))[col];
  if (word == 0)
    return false;
  const double range =
      reinterpret_cast<const uint32_t *>(loft->ValueZ()->GetScanLine(int32_t(row)))[col] / double(loft->FileAccuracy());
  aPoint = loft->OrthoToGeo(m.X, m.Y, range);
  return true;
}

void TQsLoftFrame::ShowMarks() {
  TQsMarkCatalog *c = ActiveMarkCatalog();
  TQsLoft *loft = QsLInterface ? QsLInterface->ActiveLoft() : nullptr;
  // The selection is cleared first, because the rows below are reused and refilled with new text.
  strgrdPoints->clearSelection();
  if (c && c->Count() > 0) {
    strgrdPoints->setRowCount(c->Count());
    for (int32_t i = 0; i < c->Count(); ++i) {
      // The first five columns come from the transformed mark.
      const RQsMark3D t = c->GetMarkTransform(i);
      const RQsMark3D &own = *c->GetMark(i);
      // Where the view draws the mark: the loft is in the scan's own frame.
      const RPoint3DDbl o = loft ? loft->GeoToOrtho(RPoint3DDbl{own.X, own.Y, own.Z}) : RPoint3DDbl{};
      const QString cells[7] = {QString::number(i), QString::number(t.ID), Fixed(t.X, 6), Fixed(t.Y, 6),
                                Fixed(t.Z, 6),     Fixed(o.X, 3),         Fixed(o.Y, 3)};
      for (int k = 0; k < 7; ++k) {
        QTableWidgetItem *it = strgrdPoints->item(i, k);
        // Cells are created only when missing and then reused; setRowCount has already removed any
        // rows past the catalog.
        if (!it) {
          it = new QTableWidgetItem;
          strgrdPoints->setItem(i, k, it);
        }
        it->setText(cells[k]);
      }
    }
    strgrdPoints->setEnabled(true);
  } else {
    // An empty catalog shows a single blank, disabled row instead of an empty grid.
    strgrdPoints->setRowCount(1);
    for (int k = 0; k < 7; ++k)
      strgrdPoints->setItem(0, k, new QTableWidgetItem);
    strgrdPoints->setEnabled(false);
  }
  SizeGridColumns();
}

void TQsLoftFrame::SizeGridColumns() {
  const int w0 = strgrdPoints->columnWidth(0);
  // Columns 1 to 6 share the width left after column 0, and are never narrower than 32: a viewport
  // of 600 with column 0 at 32 gives (600 − 32 − 7) / 6 = 93 each.
  const int rest = std::max(32, (strgrdPoints->viewport()->width() - w0 - 7) / 6);
  for (int k = 1; k < 7; ++k)
    strgrdPoints->setColumnWidth(k, rest);
}

void TQsLoftFrame::resizeEvent(QResizeEvent *aEvent) {
  QWidget::resizeEvent(aEvent);
  SizeGridColumns();
}

void TQsLoftFrame::SelectActiveMarkRow() {
  TQsMarkCatalog *c = ActiveMarkCatalog();
  if (!c || c->Count() == 0 || c->ActiveNumber() < 0 || c->ActiveNumber() >= c->Count())
    return;
  strgrdPoints->selectRow(c->ActiveNumber());
}

void TQsLoftFrame::RedrawLoft() {
  if (TQsOViewer *v = ActiveView()) {
    v->ReDraw();
    v->Mark().ShowMarkCenter();
    imgImage->update();
  }
}

void TQsLoftFrame::MarkCatalogChange(int32_t aNumber) {
  // Events for any scan but the active one are ignored, because only its catalog is on screen.
  if (!QsLInterface || !QsLInterface->PointsCatalogs() || QsLInterface->PointsCatalogs()->ActiveNumber() != aNumber)
    return;
  if (TQsOViewer *v = ActiveView()) {
    v->ReDraw();
    v->Mark().ShowMarkCenter();
    ShowMarks();
    SelectActiveMarkRow();
  }
}

// Runs after the active mark has changed: the grid row and the viewer both move to the new mark.
void TQsLoftFrame::MarkCatalogChangeActive(int32_t aNumber) {
  if (!QsLInterface || !QsLInterface->PointsCatalogs() || QsLInterface->PointsCatalogs()->ActiveNumber() != aNumber)
    return;
  TQsMarkCatalog *c = ActiveMarkCatalog();
  TQsOViewer *v = ActiveView();
  if (!v || !c || c->Count() == 0 || c->ActiveNumber() < 0)
    return;
  SelectActiveMarkRow();
  v->SelectPoint();
  imgImage->update();
}

// Runs before the active mark changes: the viewer lets go of the old mark first.
void TQsLoftFrame::MarkCatalogChangingActive(int32_t aNumber) {
  if (!QsLInterface || !QsLInterface->PointsCatalogs() || QsLInterface->PointsCatalogs()->ActiveNumber() != aNumber)
    return;
  TQsMarkCatalog *c = ActiveMarkCatalog();
  TQsOViewer *v = ActiveView();
  if (v && c && c->Count() > 0 && c->ActiveNumber() >= 0)
    v->DeselectPoint();
}

// ---------------------------------------------------------------- input

void TQsLoftFrame::SetCommand(int aCommand) {
  // Only cMeasure sets anything beyond FCommand: it hides the cursor behind the measuring mark's
  // lines and redraws.
  FCommand = aCommand;
  if (aCommand == cMeasure) {
    FSaveCommand = cMeasure;
    imgImage->setCursor(Qt::BlankCursor);
    if (TQsOViewer *v = ActiveView())
      v->Mark().SetStyle(TViewerMarkStyle::vmsLinesRectangle);
    RedrawLoft();
  }
}

void TQsLoftFrame::BeginMove(const QPoint &aPoint) {
  // The hand cursor stays until EndMove; the start point is in image coordinates.
  imgImage->setCursor(ResourceCursor(TResourceCursor::crHandGrab));
  FMousePoint = aPoint;
  if (TQsOViewer *v = ActiveView())
    v->SetStartMovePoint(aPoint.x(), aPoint.y());
}

void TQsLoftFrame::EndMove() {
  imgImage->unsetCursor();
  // The command saved when the pan began comes back, and the view is drawn again in full at its
  // new place.
  FCommand = FSaveCommand;
  if (TQsOViewer *v = ActiveView()) {
    v->PrepareToDraw();
    v->Draw();
    v->Mark().ShowMarkCenter();
  }
  if (FCommand == cMeasure)
    imgImage->setCursor(Qt::BlankCursor);
}

void TQsLoftFrame::CancelMove() {
  // Both commands are set to cMeasure before EndMove, so a cancelled pan always ends in measuring
  // mode.
  FSaveCommand = cMeasure;
  FCommand = cMeasure;
  EndMove();
  FMouseMove = false;
}

void TQsLoftFrame::ImageMouseDown(QMouseEvent *aEvent) {
  // Every press moves the focus off the grid, but only the middle button starts a pan.
  chklstbxSelect->setFocus();
  TQsOViewer *v = ActiveView();
  if (!v || aEvent->button() != Qt::MiddleButton)
    return;
  FMouseMove = true;
  FSaveCommand = FCommand;
  FCommand = cMove;
  BeginMove(aEvent->position().toPoint() - v->ImagePos());
}

void TQsLoftFrame::MoveMeasuringMark(int aX, int aY) {
  TQsOViewer *v = ActiveView();
  if (!v)
    return;
  const QSize s = v->Image() ? v->Image()->size() : QSize();
  TViewerMarkRaster &m = v->Mark();
  m.HideMarkCenter();
  // The mark stays inside the image: for an 800×600 image, x = −5 becomes 0 and x = 900 becomes
  // 799. An empty image pins it to 0, 0.
  m.MoveMarkToXY(TViewerImageConst::vicCenter, std::clamp(aX, 0, std::max(0, s.width() - 1)),
                 std::clamp(aY, 0, std::max(0, s.height() - 1)));
  m.ShowMarkCenter();
  imgImage->update();
}

void TQsLoftFrame::ImageMouseMove(QMouseEvent *aEvent) {
  TQsOViewer *v = ActiveView();
  if (!v)
    return;
  const QPoint q = aEvent->position().toPoint() - v->ImagePos();
  if (FCommand == cMeasure)
    MoveMeasuringMark(q.x(), q.y());
  else if (FCommand == cMove && FMouseMove)
    v->MoveScreenToXY(q.x(), q.y());
}

void TQsLoftFrame::ImageMouseUp(QMouseEvent *aEvent) {
  TQsOViewer *v = ActiveView();
  if (!v)
    return;
  // Releasing the middle button ends a pan. Releasing the left button in measuring mode places a
  // mark where it was released.
  if (aEvent->button() == Qt::MiddleButton && FCommand == cMove) {
    FMouseMove = false;
    EndMove();
    return;
  }
  if (aEvent->button() == Qt::LeftButton && FCommand == cMeasure) {
    const QPoint q = aEvent->position().toPoint() - v->ImagePos();
    MoveMeasuringMark(q.x(), q.y());
    PlaceMark();
  }
}

void TQsLoftFrame::ImageResized() {
  if (TQsOViewer *v = ActiveView(); v && imgImage->isEnabled()) {
    v->PrepareToDraw();
    v->Draw();
    v->Mark().ShowMarkCenter();
  }
}

// Places a mark at the scan point under the measuring mark. A spot gets its ID typed in. Any other
// type is fitted by the mark creator and confirmed in TSelectMarkForm, which sets the ID, and the
// fitted centre replaces the clicked point. The point is then moved back into the scan's own frame
// and added to the active catalog.
void TQsLoftFrame::PlaceMark() {
  RPoint3DDbl p;
  TQsMarkCatalog *catalog = ActiveMarkCatalog();
  if (!QsLInterface || !catalog)
    return;
  if (!GetMarkPoint3D(p)) {
    // With no scan point under the mark nothing is added, and the status line says so.
    FPanels[2]->setText(QStringLiteral("No scan point under the mark"));
    return;
  }
  FPanels[2]->clear();
  TQsLInterface &L = *QsLInterface;
  TQsSettings *global = L.Settings() ? L.Settings()->GlobalSettings() : nullptr;
  const TQsMarkType type = global ? global->MarkType() : TQsMarkType::smtZF;
  int32_t id = -1;
  if (type == TQsMarkType::smtSpot) {
    QString text = QStringLiteral("-1");
    // A spot's ID is typed in; Cancel, or text that is not an integer, adds nothing.
    if (!InputDlg(QStringLiteral("Enter point name"), QStringLiteral("Point name:"), QChar(), false, text))
      return;
    bool ok = false;
    id = text.trimmed().toInt(&ok);
    if (!ok)
      return;
  } else {
    TQsMarkCreatorByOrtho &fitter = L.MarkCreator();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    fitter.SetMarkType(type);
    // Without global settings the fitter is given a size of 0.2.
    fitter.SetMarkSize(global ? global->MarkSizeCurrent() : 0.2);
    fitter.CreateOrthoMark(L.ActiveOrthoScanNumber(), p);
    QApplication::restoreOverrideCursor();
    // A click that places nothing says why, without a dialog to close.
    if (fitter.ErrorCode() != 0) {
      FPanels[2]->setText(FitFailureText(fitter.ErrorCode()));
      return;
    }
    TSelectMarkForm form(FMainForm ? FMainForm : this);
    form.SetMarkCreator(&fitter);
    form.edtMarkID->setText(QStringLiteral("-1"));
    form.lblInfo->setText(QStringLiteral("Bad mark!"));
    // "Bad mark!" is shown only when the fitter's InfoCode is 1.
    form.lblInfo->setVisible(fitter.InfoCode() == 1);
    if (form.exec() != QDialog::Accepted)
      return;
    id = form.edtMarkID->text().trimmed().toInt();
    p = fitter.Mark3DPos();
  }
  // Marks are kept in the scan's own frame.
  const int32_t scan = L.ActiveOrthoScanNumber();
  if (scan >= 0) {
    // With a matrix in use, the point is taken back through the scan's transform, so the mark is
    // stored untransformed.
    TScanPointsCatalog *s = L.PointsCatalogs()->Catalog(scan);
    if (s->UseMatrix())
      p = s->UnTransformPoint(p);
  }
  RQsMark3D mark;
  mark.X = p.X;
  mark.Y = p.Y;
  mark.Z = p.Z;
  mark.ID = id;
  mark.Weight = 1;
  // A new mark has a weight of 1 and is in use.
  mark.UseMark = true;
  catalog->AddMark(mark);
  // The keeper's change event redraws through the main window; a page
  // without it redraws itself.
  ShowMarks();
  SelectActiveMarkRow();
  RedrawLoft();
}

void TQsLoftFrame::FrameKeyDown(int &aKey, Qt::KeyboardModifiers) {
  // Esc only matters during a pan, and cancels it.
  if (aKey == Qt::Key_Escape && FCommand == cMove) {
    CancelMove();
    return;
  }
  if (aKey != Qt::Key_Delete)
    return;
  TQsMarkCatalog *c = ActiveMarkCatalog();
  if (!QsLInterface || !QsLInterface->ActiveLoft() || !c || c->Count() == 0)
    return;
  QList<int> rows;
  // Only selected rows that hold a mark are taken, so the placeholder row is ignored.
  for (const QModelIndex &i : strgrdPoints->selectionModel()->selectedRows())
    if (i.row() < c->Count())
      rows << i.row();
  if (rows.isEmpty())
    return;
  std::sort(rows.begin(), rows.end());
  // The number asked about is the row index, the same one column 0 shows.
  const QString q = rows.size() == 1
                        ? QStringLiteral("Delete mark №") + QString::number(rows[0]) + QStringLiteral("?")
                        : QStringLiteral("Delete few marks (") + QString::number(rows.size()) + QStringLiteral(")?");
  if (ShowDlg(q, dkConfirmation, kYesNo) != mrYes)
    return;
  // Deleting from the highest row down keeps the lower indexes valid: for rows 2 and 5, mark 5
  // goes first, then mark 2.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    c->DeleteMark(*it);
  ShowMarks();
  RedrawLoft();
}

void TQsLoftFrame::FrmMouseWheel(Qt::KeyboardModifiers, int aWheelDelta, const QPoint &aGlobalPos, bool &aHandled) {
  TQsOViewer *v = ActiveView();
  const QPoint local = imgImage->mapFromGlobal(aGlobalPos);
  // A wheel outside the image is left unhandled for others.
  if (!v || !imgImage->rect().contains(local))
    return;
  const QPoint q = local - v->ImagePos();
  // One notch zooms by 1.3 or by 1/1.3 around the cursor's image point, and the measuring mark
  // moves to that point.
  v->Zoom(q.x(), q.y(), aWheelDelta > 0 ? kWheelZoom : 1 / kWheelZoom);
  MoveMeasuringMark(q.x(), q.y());
  ShowScale();
  aHandled = true;
}

void TQsLoftFrame::ApplicationMessage(QObject *aReceiver, QEvent *aEvent, bool &) {
  if (aEvent->type() == QEvent::Wheel) {
    // The wheel acts where the cursor is: the view zooms, the grid scrolls.
    const QPoint g = QCursor::pos();
    if (imgImage->rect().contains(imgImage->mapFromGlobal(g)))
      chklstbxSelect->setFocus();
    else if (strgrdPoints->rect().contains(strgrdPoints->mapFromGlobal(g)))
      strgrdPoints->setFocus();
    return;
  }
  if (!FMouseMove)
    return;
  // During a pan, leaving the page, or moving or releasing the mouse outside pnlParent, ends the
  // pan as a release would.
  const bool leave = aEvent->type() == QEvent::Leave && aReceiver == this;
  bool outside = false;
  if (aEvent->type() == QEvent::MouseMove || aEvent->type() == QEvent::MouseButtonRelease) {
    const QPoint g = QCursor::pos();
    outside = !pnlParent->rect().contains(pnlParent->mapFromGlobal(g));
  }
  if (leave || outside) {
    FMouseMove = false;
    EndMove();
  }
}

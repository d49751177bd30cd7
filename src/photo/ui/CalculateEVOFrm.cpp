/*
 * Runs the orientation adjustment dialog. The constructor lays out the element, settings, residual
 * and button groups, and swaps the calculator's iteration callback for its own; the destructor
 * puts the old one back. Run and Step start a worker thread that calls the calculator's Run. After
 * each iteration, IterationEnd copies the displayed state into FShown under FShownLock and queues
 * ShowPending. When Run returns, the worker queues RunEnded, which joins the thread, restores the
 * error callback and gives the buttons back. While FRunning is set, the window draws only from the
 * copy, and Save and Accuracy do nothing.
 */
#include "photo/ui/CalculateEVOFrm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

#include "foundation/ui/vrxDialogs.h"
#include "photo/KvCalculatorByPointsBatch.h"
#include "photo/KvProject.h"
#include "photo/ui/AccuracyFrm.h"
#include "photo/ui/EnterValuesFrm.h"

namespace {

constexpr uint16_t kOk = 4;
// Both tables are indexed by element number 0..8, the same index used for the calculator's mask
// and GetElement. The names build widget object names such as lblXs and lblDXs; the captions are
// the visible label text.
const char *const kElementNames[9] = {"Xs", "Ys", "Zs", "a", "w", "k", "f", "Xo", "Yo"};
const char *const kElementCaptions[9] = {"Xs:", "Ys:", "Zs:", "α:", "ω:", "κ:", "F:", "Xo:", "Yo:"};

// Scoped wait cursor: the destructor restores the cursor on every way out of the scope, including
// an early return.
struct TWaitCursor {
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

// With aReadOnly, only the spin box's inner text field is locked, so the arrows still change the
// value and still emit valueChanged.
QSpinBox *UpDown(QWidget *aParent, const char *aName, int aMin, int aMax, int aValue, bool aReadOnly) {
  auto *s = new QSpinBox(aParent);
  s->setObjectName(QString::fromLatin1(aName));
  s->setRange(aMin, aMax);
  s->setValue(aValue);
  if (aReadOnly)
    s->findChild<QLineEdit *>()->setReadOnly(true);
  return s;
}

// autoDefault is off so a focused button never becomes the default. Enter then goes only to the
// button given setDefault, which is Run when idle and Stop while running.
QPushButton *ImageButton(QWidget *aParent, const char *aName, QStyle::StandardPixmap aIcon, const char *aHint) {
  auto *b = new QPushButton(aParent);
  b->setObjectName(QString::fromLatin1(aName));
  b->setIcon(aParent->style()->standardIcon(aIcon));
  b->setToolTip(QString::fromLatin1(aHint));
  b->setAutoDefault(false);
  return b;
}

} // namespace

TCalculateEVOForm::TCalculateEVOForm(TKvCalculatorByPoints &aCalculator, QWidget *aParent)
    : QDialog(aParent), FCalc(aCalculator) {
  setObjectName(QStringLiteral("CalculateEVOForm"));
  setWindowTitle(QStringLiteral("Calculation of elements "));
  setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  resize(620, 640);

  auto *values = new QGroupBox(QStringLiteral("Orientation elements:"), this);
  values->setObjectName(QStringLiteral("gbxValues"));
  auto *vg = new QGridLayout(values);
  auto *lblValue = new QLabel(QStringLiteral("Value:"), values);
  lblValue->setObjectName(QStringLiteral("lblValue"));
  auto *lblCorrections = new QLabel(QStringLiteral("Corrections:"), values);
  lblCorrections->setObjectName(QStringLiteral("lblCorrections"));
  vg->addWidget(lblValue, 0, 1);
  vg->addWidget(lblCorrections, 0, 3);
  // Elements the mask does not mark as solved get their correction caption and value greyed out.
  // Their value labels stay enabled.
  const TElementsMask &mask = FCalc.ElementsMask();
  // Row 0 holds the column headers, so element i sits on row i+1. The columns are caption, value,
  // "d"-caption and correction.
  for (int i = 0; i < 9; ++i) {
    vg->addWidget(new QLabel(QString::fromUtf8(kElementCaptions[i]), values), i + 1, 0);
    auto *v = new QLabel(values);
    v->setObjectName(QStringLiteral("lbl") + QString::fromLatin1(kElementNames[i]));
    v->setTextInteractionFlags(Qt::TextSelectableByMouse);
    vg->addWidget(v, i + 1, 1);
    auto *caption = new QLabel(QStringLiteral("d") + QString::fromUtf8(kElementCaptions[i]), values);
    caption->setEnabled(mask[size_t(i)]);
    vg->addWidget(caption, i + 1, 2);
    auto *d = new QLabel(values);
    d->setObjectName(QStringLiteral("lblD") + QString::fromLatin1(kElementNames[i]));
    d->setEnabled(mask[size_t(i)]);
    vg->addWidget(d, i + 1, 3);
    // The three arrays keep the widgets in element order, so ShowShown can index them by element
    // number.
    lblValues[size_t(i)] = v;
    lblDeltas[size_t(i)] = d;
    lblDeltaCaptions[size_t(i)] = caption;
  }
  vg->setColumnStretch(1, 1);
  vg->setColumnStretch(3, 1);

  auto *settings = new QGroupBox(QStringLiteral("Output of values:"), this);
  settings->setObjectName(QStringLiteral("grpbxSettings"));
  auto *sg = new QGridLayout(settings);
  // Both precisions range from 1 to 10 decimals. The lambdas further down copy each change into
  // the field and redraw.
  udbtnElementsPrecision = UpDown(settings, "udbtnElementsPrecision", 1, 10, FElementsPrecision, true);
  udbtnDeltaPrecision = UpDown(settings, "udbtnDeltaPrecision", 1, 10, FDeltaPrecision, true);
  sg->addWidget(new QLabel(QStringLiteral("Value output accuracy:"), settings), 0, 0);
  sg->addWidget(udbtnElementsPrecision, 0, 1);
  sg->addWidget(new QLabel(QStringLiteral("Residuals:"), settings), 1, 0);
  sg->addWidget(udbtnDeltaPrecision, 1, 1);
  sg->addWidget(new QLabel(QStringLiteral("Iterations:"), settings), 2, 0, 1, 2);
  // The iteration count, from 0 to 10000, is the number RunClick passes to SetIterationCount. Step
  // ignores it and always passes 1.
  udbtnIterationCount = UpDown(settings, "udbtnIterationCount", 0, 10000, 0, false);
  sg->addWidget(new QLabel(QStringLiteral("Quantity of iteration:"), settings), 3, 0);
  sg->addWidget(udbtnIterationCount, 3, 1);
  lblIterationNumberVal = new QLabel(QStringLiteral("0"), settings);
  lblIterationNumberVal->setObjectName(QStringLiteral("lblIterationNumberVal"));
  sg->addWidget(new QLabel(QStringLiteral("Number of iteration:"), settings), 4, 0);
  sg->addWidget(lblIterationNumberVal, 4, 1);
  sg->setRowStretch(5, 1);

  auto *delta = new QGroupBox(QStringLiteral("Information on points:"), this);
  delta->setObjectName(QStringLiteral("gbxDelta"));
  auto *dl = new QVBoxLayout(delta);
  // Starts with no rows; SetImgProject sets one row per measured point.
  strgrdDelta = new QTableWidget(0, 4, delta);
  strgrdDelta->setObjectName(QStringLiteral("strgrdDelta"));
  strgrdDelta->setHorizontalHeaderLabels({QStringLiteral("№:"), QStringLiteral("Name:"),
                                          QStringLiteral("Residual on X:"), QStringLiteral("Residual on Y:")});
  strgrdDelta->verticalHeader()->hide();
  strgrdDelta->verticalHeader()->setDefaultSectionSize(20);
  strgrdDelta->setEditTriggers(QAbstractItemView::NoEditTriggers);
  strgrdDelta->setSelectionBehavior(QAbstractItemView::SelectRows);
  strgrdDelta->horizontalHeader()->setStretchLastSection(true);
  dl->addWidget(strgrdDelta);
  auto *maxRow = new QHBoxLayout;
  maxRow->addWidget(new QLabel(QStringLiteral("Max:"), delta));
  for (QLineEdit **e : {&edtMaxName, &edtMaxDX, &edtMaxDY}) {
    *e = new QLineEdit(delta);
    (*e)->setReadOnly(true);
    maxRow->addWidget(*e);
  }
  edtMaxName->setObjectName(QStringLiteral("edtMaxName"));
  edtMaxDX->setObjectName(QStringLiteral("edtMaxDX"));
  edtMaxDY->setObjectName(QStringLiteral("edtMaxDY"));
  dl->addLayout(maxRow);

  btnRun = ImageButton(this, "btnRun", QStyle::SP_MediaPlay, "Run");
  btnStep = ImageButton(this, "btnStep", QStyle::SP_MediaSeekForward, "Step by step");
  btnStop = ImageButton(this, "btnStop", QStyle::SP_MediaStop, "Stop");
  btnSave = ImageButton(this, "btnSave", QStyle::SP_DialogSaveButton, "Save");
  btnAccuracy = ImageButton(this, "btnAccuracy", QStyle::SP_FileDialogInfoView, "Accuracy...");
  btnCancel = ImageButton(this, "btnCancel", QStyle::SP_DialogCancelButton, "Cancel");
  btnRun->setDefault(true);
  // Stop is enabled only during a run, Save only after a run ends, and Accuracy only after a save
  // succeeds.
  btnStop->setEnabled(false);
  btnSave->setEnabled(false);
  btnAccuracy->setEnabled(false);
  auto *buttons = new QHBoxLayout;
  for (QPushButton *b : {btnRun, btnStep, btnStop, btnSave, btnAccuracy})
    buttons->addWidget(b);
  buttons->addStretch(1);
  buttons->addWidget(btnCancel);

  auto *top = new QHBoxLayout;
  top->addWidget(values, 3);
  top->addWidget(settings, 2);
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(delta, 1);
  layout->addLayout(buttons);

  connect(btnRun, &QPushButton::clicked, this, &TCalculateEVOForm::RunClick);
  connect(btnStep, &QPushButton::clicked, this, &TCalculateEVOForm::StepClick);
  connect(btnStop, &QPushButton::clicked, this, &TCalculateEVOForm::StopClick);
  connect(btnSave, &QPushButton::clicked, this, &TCalculateEVOForm::SaveClick);
  connect(btnAccuracy, &QPushButton::clicked, this, &TCalculateEVOForm::AccuracyClick);
  connect(btnCancel, &QPushButton::clicked, this, &TCalculateEVOForm::reject);
  // A precision change redraws at once. During a run, ShowValues draws from the copy, so this
  // never touches the calculator while the worker is using it.
  connect(udbtnElementsPrecision, &QSpinBox::valueChanged, this, [this](int aValue) {
    FElementsPrecision = aValue;
    ShowValues();
  });
  connect(udbtnDeltaPrecision, &QSpinBox::valueChanged, this, [this](int aValue) {
    FDeltaPrecision = aValue;
    ShowValues();
  });

  // The old callback is kept so the destructor can reinstall it. The new lambda runs on the worker
  // thread.
  FSavedOnIterationEnd = FCalc.OnIterationEnd();
  FCalc.SetOnIterationEnd([this] { IterationEnd(); });
  (void)FCorrPrecision;
}

// The steps must run in this order. First stop and join, so no iteration callback can reach a
// destroyed dialog. Only then restore the callback and reset the calculator.
TCalculateEVOForm::~TCalculateEVOForm() {
  RequestStop();
  JoinWorker();
  FCalc.SetOnIterationEnd(FSavedOnIterationEnd);
  FCalc.Reset();
}

// A null project gives zero rows. Rows whose point ID is missing from the base points get no
// number or name cells, and ShowShown uses that empty first cell to skip them.
void TCalculateEVOForm::SetImgProject(TKvProject *aProject) {
  FProject = aProject;
  const int n = FProject ? FProject->DefinePoints().Count() : 0;
  strgrdDelta->clearContents();
  strgrdDelta->setRowCount(n);
  for (int i = 0; i < n; ++i) {
    const int32_t id = FProject->DefinePoints().GetDefine(i).ID;
    const int32_t bi = FProject->BasePoints().GetIndex(id);
    if (bi < 0)
      continue; // a measurement without its control point keeps an empty row
    strgrdDelta->setItem(i, 0, new QTableWidgetItem(QString::number(i + 1)));
    strgrdDelta->setItem(i, 1, new QTableWidgetItem(QString::fromStdString(FProject->BasePoints().GetPoint(bi).Name)));
  }
  ShowValues();
}

// Copies everything the window draws. L is column 0 of the least-squares L matrix, or stays empty
// when there is none. This is called on the window thread when idle and on the worker under
// FShownLock.
void TCalculateEVOForm::TakeShown(RShown &aShown) {
  for (int i = 0; i < 9; ++i)
    aShown.Elements[size_t(i)] = FCalc.Elements().GetElement(i);
  aShown.Deltas = FCalc.ElementsDelta();
  aShown.L.clear();
  if (const TMatrix *l = FCalc.LeastSquares().MatrixL()) {
    aShown.L.resize(size_t(l->Height()));
    for (int32_t i = 0; i < l->Height(); ++i)
      aShown.L[size_t(i)] = l->GetValue(i, 0);
  }
  aShown.PointsDelta = FCalc.PointsDelta();
  aShown.IterationNumber = FCalc.IterationNumber();
}

void TCalculateEVOForm::ShowValues() {
  if (FRunning) {
    // The worker owns the calculator: show the newest copy it left.
    RShown shown;
    {
      std::lock_guard<std::mutex> lock(FShownLock);
      shown = FShown;
    }
    ShowShown(shown);
    return;
  }
  RShown shown;
  TakeShown(shown);
  ShowShown(shown);
}

void TCalculateEVOForm::ShowShown(const RShown &aShown) {
  try {
    for (int i = 0; i < 9; ++i) {
      // Elements before enFocus use FElementsPrecision; the rest use three fewer decimals.
      // Example: precision 6 shows Xs to 6 decimals and F to 3. Precision 1 gives -2, which rounds
      // F to hundreds.
      const int p = i < enFocus ? FElementsPrecision : FElementsPrecision - 3;
      lblValues[size_t(i)]->setText(FormatRounded(aShown.Elements[size_t(i)], p));
      lblDeltas[size_t(i)]->setText(FormatRounded(aShown.Deltas[size_t(i)], p));
    }
    // L holds X residuals at rows 0..n-1 and Y residuals at n..2n-1. If L is shorter than 2n,
    // every residual reads 0 and no maximum is picked. Residuals are scaled by the image
    // resolution, or by 1 without a project.
    const int n = FProject ? FProject->DefinePoints().Count() : 0;
    const double r = FProject ? FProject->Image().Resolution() : 1;
    const bool hasL = aShown.L.size() >= size_t(2 * n);
    auto residual = [&](size_t aRow) { return hasL ? aShown.L[aRow] : 0.0; };
    // Returns the absolute point correction for an axis, or 0 when the point lies past the end of
    // that axis's vector.
    auto polinom = [&](int aAxis, int aPoint) {
      const std::vector<double> &d = aShown.PointsDelta[size_t(aAxis)];
      return size_t(aPoint) < d.size() ? std::fabs(d[size_t(aPoint)]) : 0.0;
    };
    // The maximum is the point whose largest of |dX|, |dY| and its two point corrections is
    // greatest. The test is strictly greater, so a tie keeps the earlier point, and all zeros
    // leave -1 and clear the fields. Rows without a control point still count.
    int maxPoint = -1;
    double maxValue = 0;
    for (int i = 0; i < n; ++i) {
      if (hasL) {
        for (double v : {std::fabs(residual(size_t(i))), std::fabs(residual(size_t(n + i))), polinom(0, i),
                         polinom(1, i)})
          if (v > maxValue) {
            maxValue = v;
            maxPoint = i;
          }
      }
      if (!strgrdDelta->item(i, 0))
        continue;
      strgrdDelta->setItem(i, 2, new QTableWidgetItem(FormatRounded(residual(size_t(i)) * r, FDeltaPrecision)));
      strgrdDelta->setItem(i, 3, new QTableWidgetItem(FormatRounded(residual(size_t(n + i)) * r, FDeltaPrecision)));
    }
    if (maxPoint >= 0) {
      const int32_t bi = FProject->BasePoints().GetIndex(FProject->DefinePoints().GetDefine(maxPoint).ID);
      // A maximal point missing from the base points shows an empty name but still shows its
      // residuals.
      edtMaxName->setText(bi >= 0 ? QString::fromStdString(FProject->BasePoints().GetPoint(bi).Name) : QString());
      edtMaxDX->setText(FormatRounded(residual(size_t(maxPoint)) * r, FDeltaPrecision));
      edtMaxDY->setText(FormatRounded(residual(size_t(n + maxPoint)) * r, FDeltaPrecision));
    } else {
      edtMaxName->clear();
      edtMaxDX->clear();
      edtMaxDY->clear();
    }
    lblIterationNumberVal->setText(QString::number(aShown.IterationNumber));
  } catch (...) {
    // Any exception while drawing stops the calculator instead of leaving the slot.
    FCalc.Stop();
  }
}

// On the worker, between iterations: the calculator is consistent here.
void TCalculateEVOForm::IterationEnd() {
  // A stop asked for before Run cleared its flag would be lost otherwise.
  if (FStopRequested)
    FCalc.Stop();
  // exchange returns the old flag. While a post is pending, later iterations neither copy nor
  // post, so at most one ShowPending is queued. The window then shows the copy taken when that
  // post was made.
  if (FShowPosted.exchange(true))
    return; // the window has not shown the previous copy yet
  {
    std::lock_guard<std::mutex> lock(FShownLock);
    TakeShown(FShown);
  }
  // Queued, so the drawing runs on the window's thread and not on the worker.
  QMetaObject::invokeMethod(this, &TCalculateEVOForm::ShowPending, Qt::QueuedConnection);
}

void TCalculateEVOForm::ShowPending() {
  // The flag is cleared first so the next iteration can post again. The redraw happens only while
  // running, because RunEnded redraws from the calculator itself.
  FShowPosted = false;
  if (FRunning)
    ShowValues();
}

void TCalculateEVOForm::StartRun(int32_t aIterationCount, bool aStep) {
  // A second Run or Step during a run is ignored.
  if (FRunning)
    return;
  FRunning = true;
  FStepping = aStep;
  btnRun->setEnabled(false);
  btnRun->setDefault(false);
  btnStep->setEnabled(false);
  btnStop->setEnabled(true);
  // Stop takes the default and the focus so Enter or Space stops the run.
  btnStop->setDefault(true);
  btnStop->setFocus();
  btnSave->setEnabled(false);
  // The saved elements no longer match the calculator: rate after the next save.
  btnAccuracy->setEnabled(false);
  udbtnIterationCount->setEnabled(false);
  FCalc.SetIterationCount(aIterationCount);
  // Cleared before the worker starts, so only a stop asked for in this run counts.
  FStopRequested = false;
  {
    std::lock_guard<std::mutex> lock(FShownLock);
    // Seeds the copy with the starting state, so a redraw before the first iteration ends shows
    // current values.
    TakeShown(FShown);
  }
  // Errors met on the worker reach their subscriber on this thread.
  FSavedOnError = FCalc.OnError();
  // The wrapper captures the original subscriber and sends each error code to it through the
  // window's queue. JoinWorker puts the original back.
  FCalc.SetOnError([this, report = FSavedOnError](int32_t aCode) {
    if (report)
      QMetaObject::invokeMethod(this, [report, aCode] { report(aCode); }, Qt::QueuedConnection);
  });
  // RunEnded is queued whether Run returns normally or throws.
  FWorker = std::thread([this] {
    try {
      FCalc.Run();
    } catch (...) {
      // Run keeps its failures in its error code; nothing may leave the thread.
    }
    QMetaObject::invokeMethod(this, &TCalculateEVOForm::RunEnded, Qt::QueuedConnection);
  });
}

void TCalculateEVOForm::JoinWorker() {
  // Without a started thread there is nothing to join and the error callback was never replaced.
  if (!FWorker.joinable())
    return;
  FWorker.join();
  // Restored only after join, so the worker cannot still be calling the wrapper.
  FCalc.SetOnError(FSavedOnError);
  FSavedOnError = nullptr;
}

void TCalculateEVOForm::RunEnded() {
  // This makes a second call do nothing. After reject has run RunEnded, the worker's queued
  // RunEnded returns here.
  if (!FRunning)
    return;
  // The join comes before FRunning is cleared, so ShowValues reads the calculator only once the
  // worker is gone.
  JoinWorker();
  FRunning = false;
  ShowValues();
  btnRun->setEnabled(true);
  btnRun->setDefault(true);
  btnStep->setEnabled(true);
  btnStop->setEnabled(false);
  btnStop->setDefault(false);
  btnSave->setEnabled(true);
  udbtnIterationCount->setEnabled(true);
  // After a step, focus returns to Step for the next step; after a full run it goes to Save.
  if (FStepping)
    btnStep->setFocus();
  else
    btnSave->setFocus();
}

void TCalculateEVOForm::RunClick() { StartRun(udbtnIterationCount->value(), false); }

void TCalculateEVOForm::StepClick() { StartRun(1, true); }

void TCalculateEVOForm::StopClick() { RequestStop(); }

void TCalculateEVOForm::RequestStop() {
  FStopRequested = true;
  FCalc.Stop();
}

// Copies the calculator's elements into the project's orientation elements and writes them. The
// wait cursor covers only the write, so the error dialog appears with the normal cursor.
void TCalculateEVOForm::SaveClick() {
  if (FRunning || !FProject)
    return;
  {
    TWaitCursor wait;
    TOrientationElements &el = FProject->OrientationElements();
    el.Assign(FCalc.Elements());
    el.WriteElements();
  }
  if (FProject->OrientationElements().ErrorCode() != 0) {
    // A failed write must not look like a save: Save stays available.
    ShowDlg(QStringLiteral("Error: %1!").arg(FProject->OrientationElements().ErrorCode()), dkError, kOk);
    return;
  }
  // Accuracy opens only for elements that were written, and Save stays off until the next run
  // ends.
  btnAccuracy->setEnabled(true);
  btnAccuracy->setFocus();
  btnSave->setEnabled(false);
}

void TCalculateEVOForm::AccuracyClick() {
  if (FRunning || !FProject)
    return;
  // If the rating sets an error code, nothing is shown and Accuracy stays enabled for another try.
  FCalc.RunAccuracyRating();
  if (FCalc.ErrorCode() != 0)
    return;
  // The deviations go into the project first, because the accuracy form reads them from the
  // project.
  FProject->OrientationElements().AssignSKO(FCalc.Elements());
  {
    // The form lives in its own scope so it is destroyed before focus moves.
    TAccuracyForm f(this);
    f.SetElementsPrecision(FElementsPrecision);
    f.SetImgProject(FProject, FCalc.ElementsMask());
    f.exec();
  }
  btnCancel->setFocus();
  // One rating per save: a new run and save enable it again.
  btnAccuracy->setEnabled(false);
}

void TCalculateEVOForm::reject() {
  // Cancel and Esc stop and join first. RunEnded then clears FRunning and gives back the buttons,
  // and it does nothing if no run was active.
  RequestStop();
  // The worker ends after the iteration it is in; wait for it so the window
  // never leaves the calculator in use behind it.
  JoinWorker();
  RunEnded();
  QDialog::reject();
}

void TCalculateEVOForm::closeEvent(QCloseEvent *aEvent) {
  // A close from the window frame only asks the worker to stop before QDialog handles the event.
  RequestStop();
  QDialog::closeEvent(aEvent);
}

void ExecOrientationDialogs(TKvCalculatorByPointsBatch &aBatch, TKvCalculatorPreValues &aPreValues,
                            const TBasePoints &aBasePoints, TKvProject &aProject, QWidget *aParent) {
  // A project listed without its raster may have lost its picture's size:
  // image coordinates count from the picture's centre.
  aProject.RestoreImageSize();
  TEnterValuesForm f(aBatch, aPreValues, aBasePoints, aParent);
  // A new calculation dialog is built on each Calculate, parented to the preparation dialog and
  // using the batch's calculator. The reference to f is valid because the callback fires only
  // inside f.exec.
  f.SetOnCalculate([&aBatch, &f](TKvProject &aPrj) {
    TCalculateEVOForm c(aBatch.Calculator(), &f);
    c.SetImgProject(&aPrj);
    c.exec();
  });
  f.SetImgProject(&aProject);
  f.exec();
}

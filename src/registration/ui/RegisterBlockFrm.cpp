#include "registration/ui/RegisterBlockFrm.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>

#include "foundation/QsRSettings.h"
#include "foundation/ui/ProcFrm.h"
#include "foundation/ui/vrxDialogs.h"
#include "points/QsMarkCatalogKeeper.h"
#include "registration/QsRScanRegister.h"
#include "registration/ui/QsRegUiText.h"

TRegisterBlockForm *RegisterBlockForm = nullptr;

namespace {

// The view's links carry the report's "catalog mark" id in their target, so
// that a click point finds it; the file itself stays as written.
const QString kCellScheme = QStringLiteral("cell:");

// Removes the first token (up to the first blank) from aText.
QString NextToken(QString &aText) {
  aText = aText.trimmed();
  const int blank = aText.indexOf(QLatin1Char(' '));
  QString token;
  if (blank < 0) {
    token = aText;
    aText.clear();
  } else {
    token = aText.left(blank);
    aText = aText.mid(blank + 1);
  }
  return token;
}

} // namespace

TRegisterBlockForm::TRegisterBlockForm(TQsRScanRegister &aRegister, TQsRSettings &aSettings, QWidget *aParent)
    : QDialog(aParent), FRegister(aRegister), FSettings(aSettings) {
  setWindowTitle(QStringLiteral("Registration"));
  WB = new QTextBrowser(this);
  WB->setObjectName(QStringLiteral("WB"));
  WB->setOpenLinks(false);
  edtAccuracy = new QLineEdit(this);
  edtAccuracy->setObjectName(QStringLiteral("edtAccuracy"));
  edtAccuracy->setFixedWidth(100);
  btnReset = new QPushButton(QStringLiteral("Reset"), this);
  btnReset->setObjectName(QStringLiteral("btnReset"));
  btnReset->setEnabled(false);
  btnReset->setAutoDefault(false);
  btnOk = new QPushButton(QStringLiteral("OK"), this);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  btnOk->setAutoDefault(false);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(WB, 1);
  auto *row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("Admission:"), this));
  row->addWidget(edtAccuracy);
  row->addWidget(btnReset);
  row->addStretch();
  row->addWidget(btnOk);
  row->addStretch();
  layout->addLayout(row);
  resize(1100, 700);
  setWindowState(windowState() | Qt::WindowMaximized);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnReset, &QPushButton::clicked, this, [this] { btnResetClick(); });
  connect(edtAccuracy, &QLineEdit::returnPressed, this, [this] { AccuracyEntered(); });
  edtAccuracy->setText(regui::FloatText(FRegister.UnitsFactor() * FSettings.Accuracy()));
  RegisterBlockForm = this;
}

TRegisterBlockForm::~TRegisterBlockForm() {
  if (RegisterBlockForm == this)
    RegisterBlockForm = nullptr;
}

void TRegisterBlockForm::InitBlock() { ShowReport(); }
void TRegisterBlockForm::InitPointsCatalogs() { ShowReport(); }

QString TRegisterBlockForm::ReportFileName() const {
  return QString::fromStdString((FSettings.TempDir() / "report.html").string());
}

void TRegisterBlockForm::ShowReport() {
  const QString file = ReportFileName();
  FRegister.GenerateReport(file.toStdString(), FSettings.Accuracy());
  FReportShown = false;
  QFile in(file);
  if (FRegister.ErrorCode() == kErrRegReportWrite || !in.open(QIODevice::ReadOnly)) {
    WB->clear();
    regui::ShowFileError(kErrRegReportWrite);
    return;
  }
  QString html = QString::fromUtf8(in.readAll());
  static const QRegularExpression link(QStringLiteral("<a href=\"#\"([^>]*?)\\bid\\s*=\\s*\"([^\"]*)\""));
  html.replace(link, QStringLiteral("<a href=\"") + kCellScheme + QStringLiteral("\\2\"\\1"));
  WB->setHtml(html);
  FReportShown = true;
}

void TRegisterBlockForm::AccuracyEntered() {
  double v = 0;
  if (!regui::ParseNumber(edtAccuracy->text(), v))
    return;
  const int32_t f = FRegister.UnitsFactor() > 0 ? FRegister.UnitsFactor() : 1;
  FSettings.SetAccuracy(v / f);
  edtAccuracy->setText(regui::FloatText(f * FSettings.Accuracy()));
  ShowReport();
}

void TRegisterBlockForm::DeleteDeltaCell(const QPoint &aPoint) {
  const QPoint at = WB->viewport()->mapFrom(this, aPoint);
  if (!WB->viewport()->rect().contains(at))
    return;
  const QString href = WB->anchorAt(at);
  if (!href.startsWith(kCellScheme))
    return;
  QString id = href.mid(kCellScheme.size());
  if (id.trimmed().isEmpty())
    return;
  // A link naming no catalog or no mark (the report writes -1 for a target
  // the scan does not hold) excludes nothing.
  TQsMarkCatalogKeeper *marks = FRegister.MarksCatalogs();
  int32_t cat = -1, mark = -1;
  QString rest = id;
  if (!marks || !regui::ParseInteger(NextToken(rest), cat) || !regui::ParseInteger(NextToken(rest), mark))
    return;
  if (cat < 0 || cat >= marks->Count() || mark < 0 || mark >= marks->GetMarkCatalog(cat)->Count())
    return;
  FRegister.SetUnUseMarkWhileReg(true);
  FUnUseMarks << id;
  marks->GetMarkCatalog(cat)->GetMark(mark)->UseMark = false;
  Recalculate();
}

void TRegisterBlockForm::btnResetClick() {
  if (FUnUseMarks.isEmpty())
    return;
  QString rest = FUnUseMarks.takeLast();
  int32_t cat = -1, mark = -1;
  TQsMarkCatalogKeeper *marks = FRegister.MarksCatalogs();
  if (marks && regui::ParseInteger(NextToken(rest), cat) && regui::ParseInteger(NextToken(rest), mark) &&
      cat >= 0 && cat < marks->Count() && mark >= 0 && mark < marks->GetMarkCatalog(cat)->Count())
    marks->GetMarkCatalog(cat)->GetMark(mark)->UseMark = true;
  Recalculate();
}

void TRegisterBlockForm::Recalculate() {
  QApplication::processEvents();
  ShowProcForm(this, 1, {}, nullptr, {}, TProcButton::pbtnOk, QStringLiteral("Pause"), false);
  if (ProcForm)
    ProcForm->SetProcName(QStringLiteral("Block registration... "));
  FRegister.AutoRegistrationBlock_2();
  CloseProcForm(this);
  ShowReport();
  btnReset->setEnabled(!FUnUseMarks.isEmpty());
}

void TRegisterBlockForm::keyPressEvent(QKeyEvent *aEvent) {
  // Enter belongs to the limit box; it must not close the dialog.
  if (aEvent->key() == Qt::Key_Return || aEvent->key() == Qt::Key_Enter)
    return;
  QDialog::keyPressEvent(aEvent);
}

void TRegisterBlockForm::done(int aResult) {
  FRegister.SetUnUseMarkWhileReg(false);
  QDialog::done(aResult);
}

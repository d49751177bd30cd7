/*
 * Has the register write an HTML residual report, reads it back line by line into paragraphs and
 * tables, and lays them into a text browser. The first screen is added at once and a zero-interval
 * timer adds the rest in steps. ShowReport resets the append position (FPart, FRow) and the view,
 * so every report starts from its first part. A click on a residual link excludes that catalog
 * mark and reruns block registration; Reset pops the flag snapshot saved for the newest exclusion
 * and reruns it. The limit box shows the stored accuracy times the register's unit factor.
 */
#include "registration/ui/RegisterBlockFrm.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QHash>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "foundation/QsRSettings.h"
#include "foundation/ui/ProcFrm.h"
#include "foundation/ui/vrxDialogs.h"
#include "points/QsMarkCatalogKeeper.h"
#include "registration/QsRScanRegister.h"
#include "registration/ui/QsRegUiText.h"

// Set by the constructor; the destructor clears it only while it still points at that instance.
TRegisterBlockForm *RegisterBlockForm = nullptr;

namespace {

// The view's links carry the report's "catalog mark" id in their target, so
// that a click point finds it.
const QString kCellScheme = QStringLiteral("cell:");
// Rows of a report table go to the view in tables of this many cells at most,
// so that the first screen shows before a large report is laid out.
constexpr int kChunkCells = 1200;
// What the view adds at once: the first screen, then each background step.
constexpr int kFirstCells = 3000;
// With 5 columns, the first screen is about 3000 cells, and each timer step adds about 480 rows.
constexpr int kStepCells = 2400;

QString Unescape(QString aText) {
  // "&amp;" is replaced last, so "&amp;lt;" becomes "&lt;" and is not turned into "<".
  aText.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
  aText.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
  aText.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
  aText.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
  return aText;
}

// Removes the first token (up to the first blank) from aText.
QString NextToken(QString &aText) {
  aText = aText.trimmed();
  // " 3 12" gives "3" and leaves "12"; a second call gives "12" and leaves the text empty.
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
  QFont small = WB->font();
  // The smaller font becomes the document default; ReadReport measures its column widths with this
  // same font.
  small.setPointSizeF(small.pointSizeF() * 0.85);
  WB->document()->setDefaultFont(small);
  FtmrAppend = new QTimer(this);
  // A zero interval fires whenever the event loop is idle, so each step runs between the user's
  // own events.
  FtmrAppend->setInterval(0);
  connect(FtmrAppend, &QTimer::timeout, this, [this] {
    AppendReport(kStepCells);
    if (ReportComplete())
      FtmrAppend->stop();
  });
  edtAccuracy = new QLineEdit(this);
  edtAccuracy->setObjectName(QStringLiteral("edtAccuracy"));
  edtAccuracy->setFixedWidth(100);
  btnReset = new QPushButton(QStringLiteral("Reset"), this);
  btnReset->setObjectName(QStringLiteral("btnReset"));
  // Stays off until Recalculate finds an exclusion that can be taken back.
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
  // Shows the limit in the panel's unit; AccuracyEntered divides by the same factor before storing
  // it.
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
  // The same file in the settings' temp directory is written again by every ShowReport.
  return QString::fromStdString((FSettings.TempDir() / "report.html").string());
}

void TRegisterBlockForm::ShowReport() {
  const QString file = ReportFileName();
  FRegister.GenerateReport(file.toStdString(), FSettings.Accuracy());
  // The timer is stopped and the parts are cleared, so the rest of an older report is never
  // appended to the new one.
  FReportShown = false;
  FtmrAppend->stop();
  FParts.clear();
  FPart = FRow = 0;
  WB->clear();
  // A write error from the register or an unreadable file both show the write error; the view then
  // stays empty and ReportShown stays false.
  if (FRegister.ErrorCode() == kErrRegReportWrite || !ReadReport(file)) {
    regui::ShowFileError(kErrRegReportWrite);
    return;
  }
  AppendReport(kFirstCells);
  FReportShown = true;
  if (!ReportComplete())
    FtmrAppend->start();
}

namespace {

std::string_view Trim(std::string_view aText) {
  // "  <tr>\r" gives "<tr>"; a line of blanks only gives an empty view.
  const size_t b = aText.find_first_not_of(" \t\r");
  if (b == std::string_view::npos)
    return {};
  return aText.substr(b, aText.find_last_not_of(" \t\r") - b + 1);
}

// substr is clamped to the text's length, so a text shorter than the prefix compares unequal.
bool Starts(std::string_view aText, std::string_view aPrefix) { return aText.substr(0, aPrefix.size()) == aPrefix; }

// The value of attribute aName ("name = \"value\"" or "name=value") in a tag text.
std::string_view Attribute(std::string_view aLine, std::string_view aName) {
  for (size_t at = aLine.find(aName); at != std::string_view::npos; at = aLine.find(aName, at + 1)) {
    // The name must start the text or follow a blank, so a search for "color" does not match
    // inside "bgcolor".
    if (at > 0 && aLine[at - 1] != ' ')
      continue;
    size_t p = aLine.find_first_not_of(' ', at + aName.size());
    if (p == std::string_view::npos || aLine[p] != '=')
      continue;
    p = aLine.find_first_not_of(' ', p + 1);
    if (p == std::string_view::npos)
      return {};
    if (aLine[p] == '"') {
      const size_t e = aLine.find('"', p + 1);
      // A quoted value without its closing quote gives an empty value.
      return e == std::string_view::npos ? std::string_view{} : aLine.substr(p + 1, e - p - 1);
    }
    const size_t e = aLine.find_first_of(" >", p);
    // An unquoted value ends at a blank or '>', so "id=7>" gives "7".
    return aLine.substr(p, e == std::string_view::npos ? std::string_view::npos : e - p);
  }
  return {};
}

// The text of a line without its tags.
QString TextOf(std::string_view aLine) {
  std::string t;
  bool inTag = false;
  // Drops everything from '<' to '>': "<td><font color=\"red\">0.012</font></td>" gives "0.012".
  for (char ch : aLine) {
    if (ch == '<')
      inTag = true;
    else if (ch == '>')
      inTag = false;
    else if (!inTag)
      t += ch;
  }
  QString r = QString::fromUtf8(Trim(t));
  return r.contains(QLatin1Char('&')) ? Unescape(r) : r;
}

} // namespace

bool TRegisterBlockForm::ReadReport(const QString &aFileName) {
  std::ifstream in(std::filesystem::path(aFileName.toStdString()), std::ios::binary);
  if (!in)
    return false;
  // The report writes one element a line: paragraphs, table rows and cells.
  RReportPart *table = nullptr;
  std::string raw;
  while (std::getline(in, raw)) {
    const std::string_view line = Trim(raw);
    // Each "<table" starts a new part; cells that come before its first "<tr", or outside any
    // table, are dropped.
    if (Starts(line, "<table")) {
      FParts.emplace_back();
      table = &FParts.back();
    } else if (Starts(line, "</table")) {
      table = nullptr;
    } else if (table && Starts(line, "<tr")) {
      table->Rows.emplace_back();
    } else if (table && Starts(line, "<td") && !table->Rows.empty()) {
      RReportCell cell;
      if (const size_t f = line.find("<font"); f != std::string_view::npos)
        cell.Colour = QString::fromLatin1(Attribute(line.substr(f), "color"));
      if (const size_t a = line.find("<a "); a != std::string_view::npos)
        cell.Href = QString::fromUtf8(Attribute(line.substr(a), "id"));
      cell.Text = TextOf(line);
      table->Rows.back().push_back(std::move(cell));
    } else if (!table && Starts(line, "<p>") && line.size() > 7 && line.substr(line.size() - 4) == "</p>") {
      const QString text = TextOf(line);
      if (!text.isEmpty()) {
        FParts.emplace_back();
        FParts.back().Paragraph = text;
      }
    }
  }
  // Every chunk of a table gets the same column widths, so its columns line up.
  const QFontMetrics fm(WB->document()->defaultFont());
  // The texts' advances are cached, so a repeated value is measured once; each one gets 10 pixels
  // of padding.
  QHash<QString, int> advance;
  for (RReportPart &p : FParts)
    for (const auto &row : p.Rows)
      for (size_t k = 0; k < row.size(); ++k) {
        if (p.Widths.size() <= k)
          p.Widths.resize(k + 1, 0);
        auto it = advance.find(row[k].Text);
        if (it == advance.end())
          it = advance.insert(row[k].Text, fm.horizontalAdvance(row[k].Text) + 10);
        // A column's width is the widest cell of that part: cells of 14 and 38 pixels give 24 and
        // 48, so the column is 48.
        p.Widths[k] = std::max(p.Widths[k], *it);
      }
  return true;
}

void TRegisterBlockForm::AppendReport(int aCells) {
  QTextDocument *doc = WB->document();
  QTextCursor c(doc);
  // New content always goes at the document's end, inside one edit block so the view lays it out
  // once per call.
  c.movePosition(QTextCursor::End);
  c.beginEditBlock();
  while (aCells > 0 && FPart < FParts.size()) {
    const RReportPart &p = FParts[FPart];
    // A paragraph part uses none of the cell budget; a new block comes before it unless the view
    // is still empty.
    if (p.Rows.empty()) {
      if (!doc->isEmpty())
        c.insertBlock(QTextBlockFormat());
      QTextCharFormat bold;
      bold.setFontWeight(QFont::Bold);
      c.insertText(p.Paragraph, bold);
      c.insertBlock(QTextBlockFormat());
      ++FPart;
      continue;
    }
    const int cols = static_cast<int>(p.Widths.size());
    // Rows per chunk are kChunkCells divided by the columns, at least 1 and at most the rows left:
    // with 5 columns a 300-row table goes in as 240 rows, then 60.
    const int rows = std::clamp<int>(kChunkCells / std::max(cols, 1), 1, static_cast<int>(p.Rows.size() - FRow));
    QTextTableFormat tf;
    tf.setBorder(1);
    tf.setBorderBrush(QColor(160, 160, 160));
    tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    tf.setCellSpacing(0);
    tf.setCellPadding(2);
    tf.setMargin(0);
    QList<QTextLength> widths;
    for (int w : p.Widths)
      widths << QTextLength(QTextLength::FixedLength, w);
    tf.setColumnWidthConstraints(widths);
    QTextTable *t = c.insertTable(rows, cols, tf);
    for (int r = 0; r < rows; ++r) {
      const auto &row = p.Rows[FRow + size_t(r)];
      // A row with fewer cells than the table has columns leaves the rest of its cells empty.
      for (int k = 0; k < cols && k < static_cast<int>(row.size()); ++k) {
        const RReportCell &cell = row[size_t(k)];
        QTextCharFormat f;
        if (!cell.Colour.isEmpty())
          f.setForeground(QColor(cell.Colour));
        if (!cell.Href.isEmpty()) {
          f.setAnchor(true);
          // DeleteDeltaCell recognizes these links by the prefix and strips it to get the id.
          f.setAnchorHref(kCellScheme + cell.Href);
        }
        t->cellAt(r, k).firstCursorPosition().insertText(cell.Text, f);
      }
    }
    // Whole chunks are added, so the budget can go below zero and a call may add more cells than
    // it was given.
    aCells -= rows * cols;
    FRow += size_t(rows);
    // Moves to the block that follows the new table, which is the gap or the start of the next
    // part.
    c.movePosition(QTextCursor::End);
    // The block between two chunks of one table takes no room.
    if (FRow < p.Rows.size()) {
      QTextBlockFormat gap;
      gap.setLineHeight(0, QTextBlockFormat::FixedHeight);
      c.setBlockFormat(gap);
      QTextCharFormat tiny;
      tiny.setFontPointSize(1);
      c.setBlockCharFormat(tiny);
    } else {
      // The table is done; the next call starts the next part at its first row.
      FRow = 0;
      ++FPart;
    }
  }
  c.endEditBlock();
}

bool TRegisterBlockForm::ReportComplete() const { return FPart >= FParts.size(); }

void TRegisterBlockForm::CompleteReport() {
  // The rest is added here at once, so the timer must not add further steps.
  FtmrAppend->stop();
  while (!ReportComplete())
    AppendReport(kStepCells);
}

void TRegisterBlockForm::AccuracyEntered() {
  double v = 0;
  // A text that does not parse is ignored, and the box keeps what was typed.
  if (!regui::ParseNumber(edtAccuracy->text(), v))
    return;
  // A factor that is not positive counts as 1: with factor 1000, typing 5 stores 0.005 and the box
  // shows "5" again.
  const int32_t f = FRegister.UnitsFactor() > 0 ? FRegister.UnitsFactor() : 1;
  FSettings.SetAccuracy(v / f);
  edtAccuracy->setText(regui::FloatText(f * FSettings.Accuracy()));
  // The report is written again with the new limit.
  ShowReport();
}

void TRegisterBlockForm::DeleteDeltaCell(const QPoint &aPoint) {
  // aPoint is in the dialog's coordinates; a point outside the browser's viewport is ignored.
  const QPoint at = WB->viewport()->mapFrom(this, aPoint);
  if (!WB->viewport()->rect().contains(at))
    return;
  const QString href = WB->anchorAt(at);
  // Only links made from report cells are taken.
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
  // The id must be two whole numbers, catalog then mark; a missing catalog keeper or a token that
  // does not parse excludes nothing.
  if (!marks || !regui::ParseInteger(NextToken(rest), cat) || !regui::ParseInteger(NextToken(rest), mark))
    return;
  if (cat < 0 || cat >= marks->Count() || mark < 0 || mark >= marks->GetMarkCatalog(cat)->Count())
    return;
  // What Reset goes back to: the flags the shown registration started from
  // (running it again from them gives the same blocks), or, after another
  // kind of registration, the flags as they are now.
  FResetFlags.push_back(FRegister.RunUseMarks().empty() ? FRegister.UseMarks() : FRegister.RunUseMarks());
  // The register is told that marks are excluded while it registers; done() turns this off when
  // the dialog closes.
  FRegister.SetUnUseMarkWhileReg(true);
  // FUnUseMarks and FResetFlags are always pushed together, and Reset pops both, so they keep the
  // same length.
  FUnUseMarks << id;
  marks->GetMarkCatalog(cat)->GetMark(mark)->UseMark = false;
  Recalculate();
}

void TRegisterBlockForm::btnResetClick() {
  if (FUnUseMarks.isEmpty() || FResetFlags.empty())
    return;
  // Not only the excluded mark comes back: the marks that the registration
  // after the exclusion rejected do too.
  FUnUseMarks.removeLast();
  // The whole saved flag set is put back, not just the flag of the one mark.
  FRegister.SetUseMarks(FResetFlags.back());
  FResetFlags.pop_back();
  Recalculate();
}

void TRegisterBlockForm::Recalculate() {
  // Pending events are handled before the progress form opens, such as the paint after the click.
  QApplication::processEvents();
  ShowProcForm(this, 1, {}, nullptr, {}, TProcButton::pbtnOk, QStringLiteral("Pause"), false);
  if (ProcForm)
    ProcForm->SetProcName(QStringLiteral("Block registration... "));
  // Runs the block registration while the progress form is shown; the report is then written and
  // shown again.
  FRegister.AutoRegistrationBlock_2();
  CloseProcForm(this);
  ShowReport();
  // Reset stays enabled while at least one exclusion can be taken back.
  btnReset->setEnabled(!FUnUseMarks.isEmpty());
}

void TRegisterBlockForm::keyPressEvent(QKeyEvent *aEvent) {
  // Enter belongs to the limit box; it must not close the dialog.
  if (aEvent->key() == Qt::Key_Return || aEvent->key() == Qt::Key_Enter)
    return;
  QDialog::keyPressEvent(aEvent);
}

void TRegisterBlockForm::done(int aResult) {
  // Runs on accept, reject and close alike, so the exclusion flag is always turned off.
  FRegister.SetUnUseMarkWhileReg(false);
  QDialog::done(aResult);
}

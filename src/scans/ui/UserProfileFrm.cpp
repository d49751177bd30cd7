/*
 * Lets the user build a column layout for reading point catalogs in a custom text format, kept as
 * a new profile in the shared TQsSpecificConverterProfile. On first show the form appends that
 * profile, and reject removes it again. A sample file's first lines go into FLines, Divide splits
 * them into grid rows, and a click on row 1 opens a combo that assigns each column a role code.
 * Import and Export exchange captions and delimiters as two backtick-terminated lines. Params()
 * and Delims() look the profile up by FNumber on every call.
 */
#include "scans/ui/UserProfileFrm.h"

#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/ui/vrxDialogs.h"
#include "scans/QsUserProfile.h"
#include "scans/ui/QsFileDialogs.h"

namespace {

// Upper bound on grid columns when a sample line or an imported layout adds columns.
constexpr int kMaxColumns = kProfileMaxColumns;
constexpr int kHeadLines = 53;
constexpr uint16_t kOk = 4;
const char *const kTextFilter = "Text file(*.txt)|*.txt|";

void Refuse(const QString &aText) { ShowDlg(aText, dkError, kOk); }

// The sign is ignored, so a column marked -X counts as a coordinate just like X.
bool IsCoordinate(int32_t aCode) {
  const int32_t a = std::abs(aCode);
  return a == QsProfileCode::X || a == QsProfileCode::Y || a == QsProfileCode::Z;
}

std::string StripCR(std::string aLine) {
  if (!aLine.empty() && aLine.back() == '\r')
    aLine.pop_back();
  return aLine;
}

} // namespace

// Combo items in the order of ProfileRoleCode's table: item i gets code i there, and item 0, the
// empty text, means no role.
const QStringList &ProfileRoleItems() {
  static const QStringList items = {QString(),         QString::fromUtf8("\xE2\x84\x96 of point"),
                                    "X",               "Y",
                                    "Z",               "-X",
                                    "-Y",              "-Z",
                                    "Intensity choose", "R",
                                    "G",               "B"};
  return items;
}

// Maps a combo item to its stored code, e.g. item 2 (X) to 20 and item 5 (-X) to -20; an item
// outside 0..11 gives 0, meaning no role.
int32_t ProfileRoleCode(int aItem) {
  static const int32_t codes[] = {0, 10, 20, 30, 40, -20, -30, -40, 50, 60, 70, 80};
  return aItem >= 0 && aItem < 12 ? codes[aItem] : 0;
}

TSpecificProfileForm::TSpecificProfileForm(TQsSpecificConverterProfile &aProfile, QWidget *aParent)
    : QDialog(aParent), FProfile(aProfile) {
  setObjectName("SpecificProfileForm");
  auto *top = new QHBoxLayout;

  auto *delims = new QGroupBox("Delimeters", this);
  auto *dl = new QVBoxLayout(delims);
  const char *names[] = {"Tab", "SemiColon", "Other", "Point", "Space"};
  for (int k = 0; k < 5; ++k) {
    FDelim[k] = new QRadioButton(names[k], delims);
    dl->addWidget(FDelim[k]);
    // k doubles as the TDelimKind, so the names must stay in the order of that enum and of the
    // character table in DelimChosen.
    connect(FDelim[k], &QRadioButton::clicked, this, [this, k] { DelimChosen(TDelimKind(k)); });
  }
  FedtOther = new QLineEdit(delims);
  FedtOther->setMaxLength(1);
  FedtOther->setEnabled(false);
  FedtOther->setValidator(new QRegularExpressionValidator(QRegularExpression("[ !-/:-@\\[-`{-~]?"), FedtOther));
  dl->addWidget(FedtOther);
  FDelim[dkSpace]->setChecked(true);
  connect(FedtOther, &QLineEdit::editingFinished, this, [this] { OtherLeft(); });
  top->addWidget(delims);

  auto *opts = new QGroupBox("Other options", this);
  auto *ol = new QGridLayout(opts);
  FudColumns = new QSpinBox(opts);
  FudColumns->setRange(4, 10);
  FudColumns->setValue(4);
  FudHideRows = new QSpinBox(opts);
  FudHideRows->setRange(0, kHeadLines);
  FudMinI = new QSpinBox(opts);
  FudMinI->setRange(-10000, 0);
  FudMinI->setSingleStep(50);
  FudMaxI = new QSpinBox(opts);
  FudMaxI->setRange(0, 100000);
  FudMaxI->setSingleStep(50);
  ol->addWidget(new QLabel("Colomn count", opts), 0, 0);
  ol->addWidget(FudColumns, 0, 1);
  ol->addWidget(new QLabel("Hide rows", opts), 1, 0);
  ol->addWidget(FudHideRows, 1, 1);
  ol->addWidget(new QLabel("Intensity", opts), 2, 0);
  ol->addWidget(FudMinI, 2, 1);
  ol->addWidget(FudMaxI, 2, 2);
  connect(FudColumns, &QSpinBox::valueChanged, this, [this](int v) { ColumnCountChanged(v); });
  connect(FudHideRows, &QSpinBox::valueChanged, this, [this](int v) { HideRowsChanged(v); });
  connect(FudMinI, &QSpinBox::editingFinished, this, [this] { MinLeft(); });
  connect(FudMaxI, &QSpinBox::editingFinished, this, [this] { MaxLeft(); });
  top->addWidget(opts);

  auto *buttons = new QVBoxLayout;
  FbtnSelectFile = new QPushButton("Select file...", this);
  FbtnDivide = new QPushButton("Divide", this);
  FbtnOk = new QPushButton("Ok", this);
  FbtnOk->setEnabled(false);
  FbtnImport = new QPushButton("Import", this);
  FbtnExport = new QPushButton("Export", this);
  FbtnCancel = new QPushButton("Cancel", this);
  for (QPushButton *b : {FbtnSelectFile, FbtnDivide, FbtnOk, FbtnImport, FbtnExport, FbtnCancel}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  buttons->addStretch();
  connect(FbtnSelectFile, &QPushButton::clicked, this, [this] { SelectFile(); });
  connect(FbtnDivide, &QPushButton::clicked, this, [this] { Divide(); });
  connect(FbtnOk, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(FbtnImport, &QPushButton::clicked, this, [this] { ImportClick(); });
  connect(FbtnExport, &QPushButton::clicked, this, [this] { ExportClick(); });
  connect(FbtnCancel, &QPushButton::clicked, this, [this] { reject(); });
  top->addLayout(buttons);

  auto *view = new QGroupBox("View field", this);
  auto *vl = new QVBoxLayout(view);
  FmemView = new QPlainTextEdit(view);
  FmemView->setReadOnly(true);
  FmemView->setLineWrapMode(QPlainTextEdit::NoWrap);
  vl->addWidget(FmemView);

  auto *params = new QGroupBox("Select parametrs field", this);
  auto *pl = new QVBoxLayout(params);
  FGrid = new QTableWidget(2, 4, params);
  FGrid->horizontalHeader()->hide();
  FGrid->verticalHeader()->hide();
  FGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FGrid->setSelectionMode(QAbstractItemView::NoSelection);
  pl->addWidget(FGrid);
  FcmbxRole = new QComboBox(FGrid->viewport());
  FcmbxRole->addItems(ProfileRoleItems());
  FcmbxRole->hide();
  connect(FcmbxRole, &QComboBox::activated, this, [this](int aItem) {
    FcmbxRole->hide();
    if (FRoleColumn >= 0)
      ApplyRole(FRoleColumn, aItem);
    FRoleColumn = -1;
  });
  connect(FGrid, &QTableWidget::cellClicked, this, [this](int r, int c) { CellClicked(r, c); });
  RenumberHeaders();

  auto *all = new QVBoxLayout(this);
  all->addLayout(top);
  all->addWidget(view);
  all->addWidget(params);
  resize(720, 560);
}

TQsSpecificConverterParameters *TSpecificProfileForm::Params() const {
  return FProfile.ParametersContainer().GetParameters(FNumber);
}

TQsSpecificConverterDelimeters *TSpecificProfileForm::Delims() const {
  return FProfile.DelimetersContainer().GetDelimeters(FNumber);
}

// Its body runs on the first show only: it records the previous last profile for reject, appends a
// profile, makes it the last one, and gives it one zero code per current grid column (four at
// first) plus a space delimiter, matching the checked Space button.
void TSpecificProfileForm::showEvent(QShowEvent *aEvent) {
  QDialog::showEvent(aEvent);
  if (FActivated)
    return;
  FActivated = true;
  FLastBefore = FProfile.LastElement();
  FNumber = FProfile.AddProfile();
  FProfile.SetLastElement(FNumber);
  for (int c = 0; c < FGrid->columnCount(); ++c)
    Params()->AddParameter(0);
  Delims()->AddDelimeter(' ');
}

// Cancel, Escape and closing all lead here: the profile made on show is deleted and the
// last-profile index returns to the one saved then, or to the new last one if that no longer
// exists, e.g. saved 5 with 4 profiles left gives 3; FNumber -1 keeps a second call from deleting
// again.
void TSpecificProfileForm::reject() {
  // The profile being made goes with the dialog.
  if (FNumber >= 0 && FNumber < FProfile.Count()) {
    FProfile.DeleteProfile(FNumber);
    // The last-profile index must not stay on the profile just deleted.
    FProfile.SetLastElement(FLastBefore < FProfile.Count() ? FLastBefore : FProfile.Count() - 1);
  }
  FNumber = -1;
  QDialog::reject();
}

QString TSpecificProfileForm::RoleText(int aColumn) const {
  const QTableWidgetItem *it = FGrid->item(1, aColumn);
  return it ? it->text() : QString();
}

int TSpecificProfileForm::ColumnCount() const { return FGrid->columnCount(); }

void TSpecificProfileForm::SetRole(int aColumn, const QString &aText) {
  FGrid->setItem(1, aColumn, new QTableWidgetItem(aText));
  WidenFor(aColumn, aText);
}

void TSpecificProfileForm::WidenFor(int aColumn, const QString &aText) {
  const int w = FGrid->fontMetrics().horizontalAdvance(aText);
  if (w > FGrid->columnWidth(aColumn))
    FGrid->setColumnWidth(aColumn, w + 15);
}

void TSpecificProfileForm::RenumberHeaders() {
  for (int c = 0; c < FGrid->columnCount(); ++c)
    FGrid->setItem(0, c, new QTableWidgetItem(QStringLiteral("Colomn %1").arg(c + 1)));
}

// Adds or removes columns at the right end; with aFollowProfile the profile gains or loses a zero
// code per column, and the spin box is set under FUpdating so ColumnCountChanged does not react
// again.
void TSpecificProfileForm::SetGridColumns(int aCount, bool aFollowProfile) {
  while (FGrid->columnCount() < aCount) {
    FGrid->insertColumn(FGrid->columnCount());
    if (aFollowProfile && Params())
      Params()->AddParameter(0);
  }
  while (FGrid->columnCount() > aCount && FGrid->columnCount() > 0) {
    FGrid->removeColumn(FGrid->columnCount() - 1);
    if (aFollowProfile && Params() && Params()->Count() > 0)
      Params()->DeleteParameter(Params()->Count() - 1);
  }
  RenumberHeaders();
  FUpdating = true;
  FudColumns->setValue(aCount);
  FUpdating = false;
}

// Other only enables the edit, and OtherLeft adds the character; any other kind replaces the last
// delimiter with its character from the table below, indexed by kind.
void TSpecificProfileForm::DelimChosen(TDelimKind aKind) {
  if (aKind == dkOther) {
    FedtOther->setEnabled(true);
    return;
  }
  FedtOther->clear();
  FedtOther->setEnabled(false);
  if (!Delims())
    return;
  if (Delims()->Count() > 0)
    Delims()->DeleteDelimeter(Delims()->Count() - 1);
  static const int32_t chars[] = {'\t', ';', 0, '.', ' '};
  Delims()->AddDelimeter(chars[aKind]);
}

void TSpecificProfileForm::OtherLeft() {
  if (!FedtOther->isEnabled() || !Delims())
    return;
  const QString t = FedtOther->text();
  if (t.isEmpty()) {
    Refuse("Select delimeter!");
    return;
  }
  // Appends the first character as a further delimiter rather than replacing one.
  Delims()->AddDelimeter(t[0].unicode());
}

// Keeps the minimum from passing the maximum: a minimum at or above the stored maximum raises the
// max field to it and stores both as that value, e.g. minimum 0 with stored maximum 0 gives 0..0;
// otherwise both fields are stored as shown.
void TSpecificProfileForm::MinLeft() {
  if (!Delims())
    return;
  const int lo = FudMinI->value();
  if (lo < Delims()->MaxIntensity()) {
    Delims()->SetMinIntensity(lo);
    Delims()->SetMaxIntensity(FudMaxI->value());
  } else {
    FudMaxI->setValue(lo);
    Delims()->SetMinIntensity(lo);
    Delims()->SetMaxIntensity(lo);
  }
}

void TSpecificProfileForm::MaxLeft() {
  if (!Delims())
    return;
  const int hi = FudMaxI->value();
  if (Delims()->MinIntensity() < hi) {
    Delims()->SetMinIntensity(FudMinI->value());
    Delims()->SetMaxIntensity(hi);
  } else {
    FudMinI->setValue(hi);
    Delims()->SetMinIntensity(hi);
    Delims()->SetMaxIntensity(hi);
  }
}

// A cancelled choice clears the stored path, so Divide and Ok refuse until a file is chosen; the
// path is stored before opening, and a file that cannot be opened leaves FLines as it was.
void TSpecificProfileForm::SelectFile() {
  if (!Delims())
    return;
  RFileDialogRequest req;
  req.Filter = kTextFilter;
  req.Folder = QDir::currentPath();
  const QStringList files = RunFileDialog(this, req);
  if (files.isEmpty()) {
    Delims()->SetFilePath(std::string());
    return;
  }
  Delims()->SetFilePath(files[0].toStdString());
  std::ifstream in(files[0].toStdString(), std::ios::binary);
  if (!in) {
    Refuse("File opening error!");
    return;
  }
  FLines.clear();
  std::string line;
  while (FLines.size() < kHeadLines && std::getline(in, line))
    FLines << QString::fromUtf8(StripCR(line));
  FmemView->setPlainText(FLines.join('\n'));
}

// NormalizeProfileLine rewrites the line with the container's DelimConst after each field; the
// text before each mark fills the next column, and text after the last mark is dropped. Columns
// are added one at a time without profile codes, up to kMaxColumns, after which further fields
// overwrite the last column.
void TSpecificProfileForm::FillRow(int aRow, const QString &aLine) {
  const std::string norm = NormalizeProfileLine(FProfile, aLine.toStdString(), FNumber);
  const char accent = static_cast<char>(FProfile.DelimetersContainer().DelimConst());
  size_t from = 0;
  int j = 0;
  for (;;) {
    const size_t at = norm.find(accent, from);
    if (at == std::string::npos)
      break;
    if (j >= FGrid->columnCount() && FGrid->columnCount() < kMaxColumns)
      SetGridColumns(FGrid->columnCount() + 1, false);
    const int col = std::min(j, FGrid->columnCount() - 1);
    FGrid->setItem(aRow, col, new QTableWidgetItem(QString::fromUtf8(norm.substr(from, at - from))));
    from = at + 1;
    ++j;
  }
}

// Rebuilds the grid from FLines: row 0 holds headers, row 1 roles, and data rows start at 2, e.g.
// 53 lines with 3 hidden give 52 rows; shrinking to 2 rows first discards an earlier division.
void TSpecificProfileForm::Divide() {
  if (!Delims() || Delims()->FilePath().empty()) {
    Refuse("Select file!");
    return;
  }
  const int skip = Delims()->SkipRow();
  FGrid->setRowCount(2);
  FGrid->setRowCount(std::max<int>(2, int(FLines.size()) - skip + 2));
  Params()->Clear();
  for (int c = 0; c < FGrid->columnCount(); ++c)
    FGrid->setItem(1, c, new QTableWidgetItem(QString()));
  for (int i = skip; i < FLines.size(); ++i)
    FillRow(2 + i - skip, FLines[i]);
  // The codes are rebuilt after FillRow, which may have added columns, so every column starts with
  // code 0 and an empty role.
  for (int c = 0; c < FGrid->columnCount(); ++c)
    Params()->AddParameter(0);
  FbtnOk->setEnabled(true);
}

void TSpecificProfileForm::ColumnCountChanged(int aValue) {
  if (FUpdating || !Params())
    return;
  if (aValue != FGrid->columnCount())
    SetGridColumns(aValue, true);
}

// Updates the grid one row per step: a higher value removes the first data row, and a lower one
// re-inserts line aValue at row 2, so going from 3 to 2 shows FLines[2] again; nothing changes
// unless more than one data row is shown.
void TSpecificProfileForm::HideRowsChanged(int aValue) {
  if (!Delims())
    return;
  const int old = Delims()->SkipRow();
  Delims()->SetSkipRow(aValue);
  if (aValue > old) {
    if (FGrid->rowCount() > 3 && aValue < FLines.size())
      FGrid->removeRow(2);
  } else if (aValue < old) {
    if (FGrid->rowCount() > 3 && old > 0 && aValue < FLines.size()) {
      FGrid->insertRow(2);
      FillRow(2, FLines[aValue]);
      // Columns this row added need their (unused) profile codes.
      while (Params()->Count() < FGrid->columnCount())
        Params()->AddParameter(0);
    }
  }
}

// Only the role row opens the combo; it is placed over the cell, at least 120 pixels wide, and
// preselects the item ComboBoxNumIndex finds for the column's caption in the CRLF-joined list, or
// none when that index lies past the list.
void TSpecificProfileForm::CellClicked(int aRow, int aColumn) {
  if (aRow != 1)
    return;
  FRoleColumn = aColumn;
  const QRect r = FGrid->visualRect(FGrid->model()->index(aRow, aColumn));
  FcmbxRole->setGeometry(r.x(), r.y(), std::max(r.width(), 120), r.height() + 4);
  const int idx = TQsSpecificConverterProfile::ComboBoxNumIndex(
      RoleText(aColumn).toStdString(), ProfileRoleItems().join("\r\n").toStdString() + "\r\n");
  FcmbxRole->setCurrentIndex(idx < FcmbxRole->count() ? idx : -1);
  FcmbxRole->show();
  FcmbxRole->setFocus();
}

void TSpecificProfileForm::ChooseRole(int aColumn, int aItem) {
  CellClicked(1, aColumn);
  FcmbxRole->setCurrentIndex(aItem);
  emit FcmbxRole->activated(aItem);
}

void TSpecificProfileForm::ApplyRole(int aColumn, int aItem) {
  if (!Params() || aColumn < 0 || aColumn >= FGrid->columnCount())
    return;
  int32_t code = ProfileRoleCode(aItem);
  QString caption = ProfileRoleItems().value(aItem);
  // An intensity role needs a range: with the max field at 0 or equal stored bounds the column is
  // cleared instead; otherwise its caption carries the range from ProfileCaption.
  if (code == QsProfileCode::Intensity) {
    if (FudMaxI->text() == "0" || Delims()->MinIntensity() == Delims()->MaxIntensity()) {
      Refuse("Select intensity!");
      Params()->SetParameter(aColumn, 0);
      SetRole(aColumn, QString());
      return;
    }
    caption = QString::fromStdString(ProfileCaption(code, Delims()->MinIntensity(), Delims()->MaxIntensity()));
  }
  // A role is held by one column: scanning from the right, the first other column with the same
  // caption, the opposite sign (X at 20 against -X at -20) or another intensity is cleared; item 0
  // clears the column without touching others.
  if (code != 0) {
    // One column per role: the last other column that holds it (or its other sign, or an intensity) gives it up.
    for (int c = FGrid->columnCount() - 1; c >= 0; --c) {
      if (c == aColumn)
        continue;
      const int32_t other = Params()->GetParameter(c);
      const bool conflict = RoleText(c) == caption || (other != 0 && other == -code) ||
                            (code == QsProfileCode::Intensity && other == QsProfileCode::Intensity);
      if (conflict) {
        Params()->SetParameter(c, 0);
        SetRole(c, QString());
        break;
      }
    }
  }
  Params()->SetParameter(aColumn, code);
  SetRole(aColumn, caption);
}

// Counts columns whose code is X, Y or Z of either sign; Ok and Export need exactly three.
int TSpecificProfileForm::CoordinateColumns() const {
  int n = 0;
  if (Params())
    for (int32_t c = 0; c < Params()->Count(); ++c)
      if (IsCoordinate(Params()->GetParameter(c)))
        ++n;
  return n;
}

void TSpecificProfileForm::OkClick() {
  if (!Delims() || Delims()->FilePath().empty()) {
    Refuse("Select file!");
    return;
  }
  if (CoordinateColumns() != 3) {
    Refuse("Select parameters!");
    return;
  }
  accept();
}

// Writes a two-line layout with CRLF endings: each column's caption followed by a backtick, with a
// blank caption written as a space, e.g. "X`Y`Z`", then each delimiter character followed by a
// backtick.
void TSpecificProfileForm::ExportClick() {
  if (CoordinateColumns() != 3) {
    Refuse("Select parameters!");
    return;
  }
  QString line1;
  for (int c = 0; c < FGrid->columnCount(); ++c) {
    const QString t = RoleText(c);
    line1 += (t.isEmpty() ? QStringLiteral(" ") : t) + QLatin1Char('`');
  }
  if (line1.isEmpty()) {
    Refuse("Parameters export error!");
    return;
  }
  std::string line2;
  for (int32_t k = 0; k < Delims()->Count(); ++k) {
    line2 += static_cast<char>(Delims()->GetDelimeter(k));
    line2 += '`';
  }
  RFileDialogRequest req;
  req.Filter = kTextFilter;
  req.Save = true;
  req.Folder = QDir::currentPath();
  const QStringList files = RunFileDialog(this, req);
  if (files.isEmpty())
    return;
  std::ofstream out(files[0].toStdString(), std::ios::binary | std::ios::trunc);
  if (out)
    out << line1.toStdString() << "\r\n" << line2 << "\r\n";
  out.close();
  if (!out)
    Refuse("File writing error!");
}

// Reads the layout ExportClick writes: line one's captions become codes and captions column by
// column, and line two's characters become delimiters; the layout file's path is stored as the
// parameters' file path at the end.
void TSpecificProfileForm::ImportClick() {
  if (!Params() || !Delims())
    return;
  RFileDialogRequest req;
  req.Filter = kTextFilter;
  req.Folder = QDir::currentPath();
  const QStringList files = RunFileDialog(this, req);
  if (files.isEmpty())
    return;
  std::ifstream in(files[0].toStdString(), std::ios::binary);
  std::string line1, line2;
  if (in && std::getline(in, line1))
    std::getline(in, line2);
  line1 = StripCR(line1);
  line2 = StripCR(line2);
  // The grid holds at most as many columns as a divided sample can have; a
  // line with more fields is no layout of this dialog and would only make the
  // grid grow without end.
  const auto fields = std::count(line1.begin(), line1.end(), '`');
  // For a refused layout every code is reset to 0 and the delimiters are replaced by as many zero
  // delimiters.
  if (fields == 0 || fields > kMaxColumns) {
    Refuse("Parameters import error!");
    for (int32_t c = 0; c < Params()->Count(); ++c)
      Params()->SetParameter(c, 0);
    const int32_t n = Delims()->Count();
    Delims()->Clear();
    for (int32_t k = 0; k < n; ++k)
      Delims()->AddDelimeter(0);
    return;
  }
  size_t from = 0;
  for (int j = 0;; ++j) {
    const size_t at = line1.find('`', from);
    if (at == std::string::npos)
      break;
    const std::string field = line1.substr(from, at - from);
    from = at + 1;
    if (j >= FGrid->columnCount())
      SetGridColumns(j + 1, true);
    int32_t lo = Delims()->MinIntensity(), hi = Delims()->MaxIntensity();
    bool hasRange = false;
    const int32_t code = ProfileCodeOfCaption(field, lo, hi, hasRange);
    // An imported minimum of -20000, for example, widens the min field's range to -20000..0 so
    // that setValue keeps the value.
    if (code == QsProfileCode::Intensity && hasRange) {
      Delims()->SetMinIntensity(lo);
      Delims()->SetMaxIntensity(hi);
      // The fields show the imported range even where it lies beyond their
      // arrows' reach; clamped, leaving a field would change the profile.
      FudMinI->setRange(std::min(FudMinI->minimum(), lo), std::max(FudMinI->maximum(), lo));
      FudMaxI->setRange(std::min(FudMaxI->minimum(), hi), std::max(FudMaxI->maximum(), hi));
      FudMinI->setValue(lo);
      FudMaxI->setValue(hi);
    }
    Params()->SetParameter(j, code);
    // Fields that map to code 0 are shown trimmed of surrounding space.
    SetRole(j, code == 0 ? QString::fromUtf8(field).trimmed() : QString::fromUtf8(field));
  }
  from = 0;
  for (;;) {
    const size_t at = line2.find('`', from);
    if (at == std::string::npos)
      break;
    const std::string field = line2.substr(from, at - from);
    from = at + 1;
    if (field.empty())
      continue;
    const char ch = field[0];
    TDelimKind kind = dkOther;
    if (ch == '\t')
      kind = dkTab;
    else if (ch == ';')
      kind = dkSemiColon;
    else if (ch == '.')
      kind = dkPoint;
    else if (ch == ' ')
      kind = dkSpace;
    // Known characters go through DelimChosen, which replaces the last delimiter; any other
    // character is shown in the Other edit and appended.
    FDelim[kind]->setChecked(true);
    if (kind == dkOther) {
      FedtOther->setEnabled(true);
      FedtOther->setText(QString(QLatin1Char(ch)));
      Delims()->AddDelimeter(static_cast<unsigned char>(ch));
    } else {
      DelimChosen(kind);
    }
  }
  Params()->SetFilePath(files[0].toStdString());
}

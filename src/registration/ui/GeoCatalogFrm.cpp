/*
 * Shows the control-point catalog it is given by reference, and lets the user load a new one from
 * a text file, switch a point's use and jump to a point by its ID. The constructor builds the
 * widgets and fills the grid from the catalog. btnOpenGeoFileClick reads a file into a separate
 * catalog, and copies it into the shared one only after every read check passes and the user
 * agrees to drop unsaved changes. ShowPoints rebuilds the whole grid from the catalog, so each
 * edit ends with a call to it. A Return that reaches the dialog runs the search, and each resize
 * stretches the columns again.
 */
#include "registration/ui/GeoCatalogFrm.h"

#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "foundation/QsRSettings.h"
#include "foundation/ui/vrxDialogs.h"
#include "points/QsMarkCatalog.h"
#include "points/ui/QsMarkSave.h"
#include "registration/QsRInterface.h"
#include "registration/ui/QsRegUiGrid.h"
#include "registration/ui/QsRegUiText.h"
#include "scans/ui/QsFileDialogs.h"

TGeoCatalogForm::TGeoCatalogForm(TQsMarkCatalog &aGeoCatalog, TQsRSettings &aSettings, QWidget *aParent)
    : QDialog(aParent), FGeo(aGeoCatalog), FSettings(aSettings) {
  setWindowTitle(QStringLiteral("Geodesic measurements"));
  setSizeGripEnabled(true);
  auto *group = new QGroupBox(QStringLiteral("Base points catalog:"), this);
  edtFileName = new QLineEdit(group);
  edtFileName->setObjectName(QStringLiteral("edtFileName"));
  edtFileName->setReadOnly(true);
  btnOpenGeoFile = new QPushButton(QStringLiteral("..."), group);
  btnOpenGeoFile->setObjectName(QStringLiteral("btnOpenGeoFile"));
  btnOpenGeoFile->setFixedWidth(28);
  // Neither button is auto-default, so a Return that reaches the dialog goes to keyPressEvent,
  // which uses it for the search rather than for closing.
  btnOpenGeoFile->setAutoDefault(false);
  strgrdPoints = regui::NewPointsGrid(group, QStringLiteral("strgrdPoints"));
  edtFindPoint = new QLineEdit(group);
  edtFindPoint->setObjectName(QStringLiteral("edtFindPoint"));
  btnOk = new QPushButton(QString::fromUtf8("ОК"), this);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  btnOk->setAutoDefault(false);
  auto *g = new QVBoxLayout(group);
  g->addWidget(new QLabel(QStringLiteral("Points catalog file:"), group));
  auto *file = new QHBoxLayout;
  file->addWidget(edtFileName, 1);
  file->addWidget(btnOpenGeoFile);
  g->addLayout(file);
  g->addWidget(new QLabel(QStringLiteral("Points catalog:"), group));
  g->addWidget(strgrdPoints, 1);
  auto *find = new QHBoxLayout;
  find->addWidget(new QLabel(QStringLiteral("Search mark:"), group));
  find->addWidget(edtFindPoint);
  find->addStretch();
  g->addLayout(find);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(group, 1);
  auto *row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(btnOk);
  row->addStretch();
  layout->addLayout(row);
  resize(560, 440);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnOpenGeoFile, &QPushButton::clicked, this, [this] { btnOpenGeoFileClick(); });
  // A press rather than a click, so the use flag switches as soon as the button goes down on
  // column 1.
  connect(strgrdPoints, &QTableWidget::cellPressed, this, [this](int r, int c) { strgrdPointsMouseDown(r, c); });

  // The edit shows the name the catalog already holds; after a load it shows the full path of the
  // chosen file instead.
  edtFileName->setText(QString::fromStdString(FGeo.FileName()));
  ShowPoints();
}

void TGeoCatalogForm::btnOpenGeoFileClick() {
  RFileDialogRequest r;
  r.Filter = QStringLiteral("Points catalog files (*.txt)|*.txt|All files (*.*)|*.*");
  r.DefaultExt = QStringLiteral("txt");
  const QString last = QString::fromStdString(FSettings.PathLastGeo());
  // A remembered folder that no longer exists is dropped, and the file dialog then opens where it
  // chooses.
  if (!last.isEmpty() && QDir(last).exists())
    r.Folder = last;
  const QStringList files = RunFileDialog(this, r);
  if (files.isEmpty())
    return;
  const QString file = files.front();
  // The folder is remembered as soon as a file is chosen, even if reading it fails below.
  FSettings.SetPathLastGeo(QFileInfo(file).absolutePath().toStdString());
  // Read aside first: only points that load replace the catalog.
  TQsMarkCatalog loaded;
  // The result is checked in a fixed order: a repeated ID first, then an empty file or a negative
  // ID, then any other nonzero code. Each failure returns before FGeo is touched.
  const RGeoReadResult read = ReadGeoCatalog(loaded, file.toStdString());
  const QString name = QFileInfo(file).fileName();
  if (read.ErrorCode == kErrGeoRepeatedID) {
    QString text = QStringLiteral("Control points of %1 are not loaded: ID %2 is given to more than one point")
                       .arg(name)
                       .arg(read.RepeatedID);
    // The first repeated ID is always named. The count is added only when more than one ID
    // repeats, e.g. " (3 IDs repeat)".
    if (read.RepeatedCount > 1)
      text += QStringLiteral(" (%1 IDs repeat)").arg(read.RepeatedCount);
    ShowDlg(text + QStringLiteral(". The catalog was left as it was."), dkError, 4);
    return;
  }
  if (read.ErrorCode == kErrGeoEmpty || read.ErrorCode == kErrGeoNegativeID) {
    QString why = QStringLiteral("the file holds no point");
    if (read.ErrorCode == kErrGeoNegativeID) {
      why = QStringLiteral("ID %1 is negative, and no target can be matched to it").arg(read.NegativeID);
      if (read.NegativeCount > 1)
        why += QStringLiteral(" (%1 points have a negative ID)").arg(read.NegativeCount);
    }
    ShowDlg(QStringLiteral("Control points of %1 are not loaded: %2. The catalog was left as it was.").arg(name, why),
            dkError, 4);
    return;
  }
  if (read.ErrorCode != 0) {
    // A positive Line names the first line that did not parse. A Line of 0 or less means the file
    // as a whole could not be read.
    const QString where = read.Line > 0 ? QStringLiteral("line %1 is not \"ID X Y Z\"").arg(read.Line)
                                     : QStringLiteral("the file cannot be read");
    ShowDlg(QStringLiteral("Control points of %1 are not loaded: %2. The catalog was left as it was.")
                .arg(name, where),
            dkError, 4);
    return;
  }
  // They replace the project's control marks: changes not saved in the
  // project are given up only on a Yes.
  if (!AskReplaceModifiedGeoMarks(FGeo, file))
    return;
  // Clear before AppendMarks, so the new marks replace the old ones instead of being added to
  // them.
  FGeo.Clear();
  FGeo.SetFileName(loaded.FileName());
  FGeo.AppendMarks(loaded);
  edtFileName->setText(file);
  ShowPoints();
}

// Columns 2 to 5 stretch to share the width left after the two 40-pixel columns; ShowPoints and
// resizeEvent both call this again.
void TGeoCatalogForm::SizeColumns() {
  // ID and coordinates share what the two fixed columns leave.
  for (int k = 2; k <= 5; ++k)
    strgrdPoints->horizontalHeader()->setSectionResizeMode(k, QHeaderView::Stretch);
}

void TGeoCatalogForm::ShowPoints() {
  // clear() also removes the header labels, so the column count, labels and widths are set again
  // on every rebuild.
  strgrdPoints->clear();
  strgrdPoints->setColumnCount(6);
  strgrdPoints->setHorizontalHeaderLabels({QString::fromUtf8("№:"), "+/-:", "ID:", "X:", "Y:", "Z:"});
  strgrdPoints->setColumnWidth(0, 40);
  strgrdPoints->setColumnWidth(1, 40);
  SizeColumns();
  // Each row is built from one mark: its number counted from 1, " +" or " --" for its use flag,
  // its ID and X, Y, Z as FloatText gives them.
  regui::FillPointsGrid(strgrdPoints, FGeo.Count(), [this](int32_t i) {
    const RQsMark3D &m = *FGeo.GetMark(i);
    return QStringList{" " + QString::number(i + 1), m.UseMark ? " +" : " --", QString::number(m.ID),
                       regui::FloatText(m.X),       regui::FloatText(m.Y),  regui::FloatText(m.Z)};
  });
}

void TGeoCatalogForm::strgrdPointsMouseDown(int aRow, int aColumn) {
  // Only column 1 switches a mark, and only on a row that has a mark in the catalog.
  if (aColumn != 1 || aRow < 0 || aRow >= FGeo.Count())
    return;
  RQsMark3D &m = *FGeo.GetMark(aRow);
  m.UseMark = !m.UseMark;
  // The rebuild clears the selection, so the row is selected again after it.
  ShowPoints();
  strgrdPoints->selectRow(aRow);
}

void TGeoCatalogForm::FindPoint() {
  int32_t id = 0;
  // Text that does not parse as an integer does nothing.
  if (!regui::ParseInteger(edtFindPoint->text(), id))
    return;
  const int32_t k = FGeo.GetMarkNumber(id);
  // A negative result means no mark has this ID, and the selection is left as it is.
  if (k >= 0)
    strgrdPoints->selectRow(k);
}

// Return and Enter run the search and do not reach QDialog; every other key keeps the dialog's
// default handling.
void TGeoCatalogForm::keyPressEvent(QKeyEvent *aEvent) {
  if (aEvent->key() == Qt::Key_Return || aEvent->key() == Qt::Key_Enter) {
    FindPoint();
    return;
  }
  QDialog::keyPressEvent(aEvent);
}

void TGeoCatalogForm::resizeEvent(QResizeEvent *aEvent) {
  QDialog::resizeEvent(aEvent);
  SizeColumns();
}

/*
 * Collects the settings for moving marks between two scans. Both combo boxes list every scan of
 * the keeper in the keeper's order. The tolerance is typed in millimetres, and the count labels
 * start at "0". The Move button runs Ok, which accepts only when the tolerance parses and the two
 * chosen indexes differ; Tolerance then returns the parsed value. The chosen scans are not copied
 * out: they stay as the current indexes of the combo boxes.
 */
#include "registration/ui/MoveMarksFrm.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "foundation/ui/vrxDialogs.h"
#include "points/ui/SectionsUi.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

TMoveMarksForm::TMoveMarksForm(TScanPointsCatalogKeeper *aScans, QWidget *aParent) : QDialog(aParent) {
  setObjectName(QStringLiteral("MoveMarksForm"));
  setWindowTitle(QStringLiteral("Marks Moving"));
  auto *group = new QGroupBox(QStringLiteral("Settings:"), this);
  auto *g = new QGridLayout(group);
  cmbxBaseScan = new QComboBox(group);
  cmbxDestScan = new QComboBox(group);
  edtTolerance = new QLineEdit(QStringLiteral("1"), group);
  g->addWidget(new QLabel(QStringLiteral("Base Scan:"), group), 0, 0);
  g->addWidget(cmbxBaseScan, 0, 1);
  g->addWidget(new QLabel(QStringLiteral("Work Scan:"), group), 1, 0);
  g->addWidget(cmbxDestScan, 1, 1);
  g->addWidget(new QLabel(QStringLiteral("Tolerance (mm):"), group), 2, 0);
  g->addWidget(edtTolerance, 2, 1);
  auto value = [group] { return new QLabel(QStringLiteral("0"), group); };
  lblBaseDefined = value();
  lblBaseRaws = value();
  lblDestDefined = value();
  lblDestRaws = value();
  lblMoved = value();
  // A row with no label is a section caption: it fills column 0 only and leaves column 1 empty.
  const std::pair<const char *, QLabel *> rows[] = {{"Base Scan Information:", nullptr},
                                                     {"Number of Defined:", lblBaseDefined},
                                                     {"Number of Raws:", lblBaseRaws},
                                                     {"Work Scan Information:", nullptr},
                                                     {"Number of Defined:", lblDestDefined},
                                                     {"Number of Raws:", lblDestRaws},
                                                     {"Total Scan Information:", nullptr},
                                                     {"Number of Moved:", lblMoved}};
  // Rows 0 to 2 hold the two scans and the tolerance, so the information rows start at row 3.
  int r = 3;
  for (const auto &[caption, label] : rows) {
    g->addWidget(new QLabel(QString::fromLatin1(caption), group), r, 0);
    if (label)
      g->addWidget(label, r, 1);
    ++r;
  }
  // A null keeper leaves both lists empty.
  for (int32_t i = 0; aScans && i < aScans->Count(); ++i) {
    const QString name = QString::fromStdString(aScans->Catalog(i)->Name());
    cmbxBaseScan->addItem(name);
    cmbxDestScan->addItem(name);
  }
  cmbxBaseScan->setCurrentIndex(cmbxBaseScan->count() > 0 ? 0 : -1);
  // The work scan defaults to the second scan. With one scan both boxes point at index 0, and with
  // none both are -1; in either case Ok refuses the equal indexes.
  cmbxDestScan->setCurrentIndex(cmbxDestScan->count() > 1 ? 1 : cmbxDestScan->count() - 1);
  btnOk = new QPushButton(QStringLiteral("Move"), this);
  btnOk->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  connect(btnOk, &QPushButton::clicked, this, [this] { Ok(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  LayOutDialog(this, {group}, {btnOk, btnCancel});
}

void TMoveMarksForm::Ok() {
  double v = 0;
  if (!ParseDialogReal(edtTolerance->text(), v)) {
    ShowDlg(QStringLiteral("Invalid value!"), dkError, kDlgOk);
    edtTolerance->setFocus();
    return;
  }
  // The tolerance is stored before the scan check, so it is kept even when that check refuses the
  // dialog.
  FTolerance = v;
  if (cmbxBaseScan->currentIndex() == cmbxDestScan->currentIndex()) {
    ShowDlg(QStringLiteral("Two identical scans selected!"), dkError, kDlgOk);
    return;
  }
  accept();
}

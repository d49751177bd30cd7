/*
 * Builds the new-mark dialog, fills the type and size lists, and on OK copies the chosen mode's
 * values into the fields that Position, MarkSize and MarkType return. In "Select Mark" mode OK
 * takes the type from the combo index and converts the size text from centimetres to metres, with
 * the position zeroed. In "Set Coordinates" mode it takes the three typed coordinates and leaves
 * the type and size as they were. RadioClick decides which group of widgets is enabled. A type the
 * user picks is written into the shared settings at once, and that type's current size is shown.
 */
#include "registration/ui/NewMarkFrm.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/ui/vrxDialogs.h"
#include "points/QsMarkCatalog.h"
#include "points/QsTypes.h"
#include "registration/ui/QsRegUiText.h"

namespace {
constexpr uint16_t kOk = 4;
} // namespace

TNewMarkForm::TNewMarkForm(TQsSettings *aSettings, TQsMarkCatalog *aMarkCatalog, QWidget *aOwner)
    : QDialog(aOwner), FSettings(aSettings) {
  setWindowTitle(QStringLiteral("Mark Creation"));
  setObjectName(QStringLiteral("NewMarkForm"));
  grpbxMarkProperties = new QGroupBox(QStringLiteral("Mark Properties:"), this);
  lblMarkID = new QLabel(QStringLiteral("ID of Mark"));
  edtMarkID = new QLineEdit;
  rdobtnSelectMark = new QRadioButton(QStringLiteral("Select Mark"));
  lblMarkType = new QLabel(QStringLiteral("Type of Mark:"));
  cmbxMarkType = new QComboBox;
  lblMarkSize = new QLabel(QStringLiteral("Size of Mark:"));
  cmbxMarkSize = new QComboBox;
  cmbxMarkSize->setEditable(true);
  rdobtnSetCoords = new QRadioButton(QStringLiteral("Set Coordinates"));
  lblX = new QLabel(QStringLiteral("X:"));
  lblY = new QLabel(QStringLiteral("Y:"));
  lblZ = new QLabel(QStringLiteral("Z:"));
  edtMarkX = new QLineEdit;
  edtMarkY = new QLineEdit;
  edtMarkZ = new QLineEdit;
  auto *g = new QGridLayout(grpbxMarkProperties);
  g->addWidget(lblMarkID, 0, 0);
  g->addWidget(edtMarkID, 0, 1);
  g->addWidget(rdobtnSelectMark, 1, 0, 1, 2);
  g->addWidget(lblMarkType, 2, 0);
  g->addWidget(cmbxMarkType, 2, 1);
  g->addWidget(lblMarkSize, 3, 0);
  g->addWidget(cmbxMarkSize, 3, 1);
  g->addWidget(rdobtnSetCoords, 4, 0, 1, 2);
  g->addWidget(lblX, 5, 0);
  g->addWidget(edtMarkX, 5, 1);
  g->addWidget(lblY, 6, 0);
  g->addWidget(edtMarkY, 6, 1);
  g->addWidget(lblZ, 7, 0);
  g->addWidget(edtMarkZ, 7, 1);
  btnOk = new QPushButton(QStringLiteral("OK"));
  btnOk->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"));
  LayOutDialog(this, {grpbxMarkProperties}, {btnOk, btnCancel});
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  // Filling the lists never keeps the dialog from opening.
  try {
    std::vector<std::string> sizes, types;
    FillMarkSizeList(sizes);
    for (const std::string &s : sizes)
      cmbxMarkSize->addItem(QString::fromStdString(s));
    FillMarkTypeList(types);
    for (const std::string &t : types)
      cmbxMarkType->addItem(QString::fromStdString(t));
    // Without a catalog the ID field starts at 0.
    edtMarkID->setText(QString::number(aMarkCatalog ? aMarkCatalog->GetLastID() : 0));
    if (FSettings)
      cmbxMarkType->setCurrentIndex(int(FSettings->MarkType()));
    // Setting the index from code does not emit activated, so the size text for the starting type
    // is filled by calling the handler directly.
    cmbxMarkTypeChange();
  } catch (...) {
  }
  // setChecked does not emit clicked, so RadioClick is called once by hand to set the enabled
  // states.
  rdobtnSelectMark->setChecked(true);
  RadioClick();
  // activated fires only on the user's choice, so only that choice writes the type into the
  // settings.
  connect(cmbxMarkType, &QComboBox::activated, this, [this] { cmbxMarkTypeChange(); });
  connect(rdobtnSelectMark, &QRadioButton::clicked, this, [this] { RadioClick(); });
  connect(rdobtnSetCoords, &QRadioButton::clicked, this, [this] { RadioClick(); });
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TNewMarkForm::cmbxMarkTypeChange() {
  if (!FSettings || cmbxMarkType->currentIndex() < 0)
    return;
  FSettings->SetMarkType(TQsMarkType(cmbxMarkType->currentIndex()));
  // The size shown is the size the settings keep for the type just chosen, written as centimetre
  // text.
  cmbxMarkSize->setEditText(QString::fromStdString(MetersToCmText(FSettings->MarkSizeCurrent())));
}

void TNewMarkForm::RadioClick() {
  const bool coords = rdobtnSetCoords->isChecked();
  for (QWidget *w : {static_cast<QWidget *>(lblX), static_cast<QWidget *>(lblY), static_cast<QWidget *>(lblZ)})
    w->setEnabled(coords);
  for (QLineEdit *e : {edtMarkX, edtMarkY, edtMarkZ}) {
    e->setEnabled(coords);
    // Each click on either button, even one already checked, resets the coordinate fields: to 0
    // with four decimals in the locale's format in coordinate mode, and to empty otherwise.
    e->setText(coords ? QLocale().toString(0.0, 'f', 4) : QString());
  }
  for (QWidget *w : {static_cast<QWidget *>(lblMarkType), static_cast<QWidget *>(cmbxMarkType),
                     static_cast<QWidget *>(lblMarkSize), static_cast<QWidget *>(cmbxMarkSize)})
    w->setEnabled(!coords);
}

void TNewMarkForm::btnOkClick() {
  // The ID is only checked here; it stays in edtMarkID and is not copied into a field.
  if (!regui::CheckMarkId(edtMarkID))
    return;
  if (rdobtnSelectMark->isChecked()) {
    // An index of -1 (nothing chosen) becomes type 0.
    FMarkType = TQsMarkType(std::max(0, cmbxMarkType->currentIndex()));
    FMarkSize = CmTextToMeters(cmbxMarkSize->currentText().toStdString());
    FPosition = RPoint3DDbl{0, 0, 0};
    accept();
    return;
  }
  double v[3] = {};
  QLineEdit *edits[] = {edtMarkX, edtMarkY, edtMarkZ};
  for (int i = 0; i < 3; ++i) {
    bool ok = false;
    // Parsed in the user's locale after trimming. A field that does not parse, or parses to
    // infinity or NaN, stops OK and takes the focus.
    v[i] = QLocale().toDouble(edits[i]->text().trimmed(), &ok);
    if (!ok || !std::isfinite(v[i])) {
      ShowDlg(QStringLiteral("Invalid value!"), dkError, kOk);
      edits[i]->setFocus();
      return;
    }
  }
  FPosition = RPoint3DDbl{v[0], v[1], v[2]};
  accept();
}

// Esc always rejects, whichever field has the focus.
void TNewMarkForm::keyPressEvent(QKeyEvent *aEvent) {
  if (aEvent->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  QDialog::keyPressEvent(aEvent);
}

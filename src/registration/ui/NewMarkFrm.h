#pragma once
// The new-mark dialog: the ID of a new mark and either the kind and size of
// the target to fit where the user picks next, or the mark's coordinates
// typed in.
#include <QDialog>

#include "foundation/QsSettings.h"
#include "foundation/vrx3DTypes.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TQsMarkCatalog;

class TNewMarkForm : public QDialog {
  Q_OBJECT
public:
  // aSettings: the global mark type and sizes (not owned); aMarkCatalog: the
  // viewed catalog whose next free ID is offered (may be null).
  TNewMarkForm(TQsSettings *aSettings, TQsMarkCatalog *aMarkCatalog, QWidget *aOwner = nullptr);

  const RPoint3DDbl &Position() const { return FPosition; }
  double MarkSize() const { return FMarkSize; }
  TQsMarkType MarkType() const { return FMarkType; }

  QGroupBox *grpbxMarkProperties = nullptr;
  QLabel *lblMarkID = nullptr, *lblMarkType = nullptr, *lblMarkSize = nullptr;
  QLabel *lblX = nullptr, *lblY = nullptr, *lblZ = nullptr;
  QLineEdit *edtMarkID = nullptr, *edtMarkX = nullptr, *edtMarkY = nullptr, *edtMarkZ = nullptr;
  QRadioButton *rdobtnSelectMark = nullptr, *rdobtnSetCoords = nullptr;
  QComboBox *cmbxMarkType = nullptr, *cmbxMarkSize = nullptr;
  QPushButton *btnOk = nullptr, *btnCancel = nullptr;

protected:
  void keyPressEvent(QKeyEvent *aEvent) override;

private:
  void cmbxMarkTypeChange();
  void RadioClick();
  void btnOkClick();

  TQsSettings *FSettings;
  RPoint3DDbl FPosition;
  double FMarkSize = 0;
  TQsMarkType FMarkType = TQsMarkType::smtZF;
};

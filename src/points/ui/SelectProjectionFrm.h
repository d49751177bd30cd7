#pragma once
// The projection choice of the unroll command; "On cylinder" is the only one.
#include <QDialog>

class QComboBox;
class QPushButton;

class TSelectProjectionForm : public QDialog {
  Q_OBJECT
public:
  explicit TSelectProjectionForm(QWidget *aParent = nullptr);

  QComboBox *cmbxProjection = nullptr;
  QPushButton *btnOk = nullptr, *btnCancel = nullptr;
};

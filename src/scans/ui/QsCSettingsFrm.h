#pragma once
// The conversion settings dialog: per text format the filter entry of the
// file-open dialog (or the user's own extension), and the default profile.
#include <QDialog>

#include <array>

#include "foundation/QsCSettings.h"

class QComboBox;
class QLineEdit;
class QPushButton;

class TQsCSettingsForm : public QDialog {
  Q_OBJECT
public:
  // Works on a copy; OK gives the slots and the default profile back to
  // aSettings (the caller writes them).
  explicit TQsCSettingsForm(TQsCSettings &aSettings, QWidget *aParent = nullptr);

  QComboBox *ProfileCombo() const { return FcmbxProfiles; }
  QComboBox *FilterCombo() const { return FcmbxExtensionFilter; }
  QLineEdit *ExtensionEdit() const { return FedtExtension; }
  QComboBox *DefaultProfileCombo() const { return FcmbxDefaultProfile; }
  QPushButton *ApplyButton() const { return FbtnApply; }
  QPushButton *OkButton() const { return FbtnOk; }

private:
  void ShowSlot();
  void FilterChanged(int aIndex);
  void Apply();
  void Ok();

  TQsCSettings &FSettings;
  std::array<RQsCProfileParams, 12> FProfileParams;
  bool FUpdating = false;
  QComboBox *FcmbxProfiles = nullptr;
  QComboBox *FcmbxExtensionFilter = nullptr;
  QLineEdit *FedtExtension = nullptr;
  QComboBox *FcmbxDefaultProfile = nullptr;
  QPushButton *FbtnApply = nullptr;
  QPushButton *FbtnOk = nullptr;
};

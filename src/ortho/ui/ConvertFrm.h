#pragma once
// The batch dialog that upgrades ortho files to depths in hundredths of a
// cell. It listens to the converter only while it exists, so the converter
// never calls into a dialog that is gone.
#include <QDialog>

#include <cstdint>

class QGroupBox;
class QKeyEvent;
class QLabel;
class QListWidget;
class QPushButton;
class TQsOrthoConverter;

class TConvertForm : public QDialog {
  Q_OBJECT
public:
  // aConverter (the ortho facade's) is not owned and must outlive the dialog.
  explicit TConvertForm(TQsOrthoConverter &aConverter, QWidget *aParent = nullptr);
  ~TConvertForm() override;

  // The verdict shown for a file's code; empty for codes without one.
  static QString ResultText(int32_t aCode);

  QGroupBox *grpbxPackage = nullptr;
  QLabel *lblFiles = nullptr;
  QListWidget *lstbxFiles = nullptr;
  QPushButton *btnAdd = nullptr;
  QPushButton *btnRemove = nullptr;
  QLabel *lblResults = nullptr;
  QListWidget *lstbxResults = nullptr;
  QPushButton *btnRun = nullptr;
  QPushButton *btnCancel = nullptr;

protected:
  bool eventFilter(QObject *aWatched, QEvent *aEvent) override;

private:
  void FormCreate();
  void FormDestroy();
  void btnAddClick();
  void btnRemoveClick();
  void btnRunClick();
  void OrthoStart();
  void OrthoFinish();
  void OrthoError(int32_t aCode);
  // Appends aText to results line aLine, when there is one.
  void AppendToLine(int aLine, const QString &aText);

  TQsOrthoConverter &FConverter;
  int FCompleteCount = 0;
  int FRefusedCount = 0;
  // The current file's verdict already reached its line through OnError.
  bool FVerdictShown = false;
};

#pragma once
// "Registration": the HTML residual report of the last registration. A click
// on a residual (passed on by the registration panel) takes that target out
// and registers the blocks again; "Reset" takes the newest exclusion back.
#include <QDialog>
#include <QPoint>
#include <QStringList>

#include <cstdint>

class QLineEdit;
class QPushButton;
class QTextBrowser;
class TQsRScanRegister;
class TQsRSettings;

class TRegisterBlockForm : public QDialog {
  Q_OBJECT
public:
  TRegisterBlockForm(TQsRScanRegister &aRegister, TQsRSettings &aSettings, QWidget *aParent = nullptr);
  ~TRegisterBlockForm() override;

  // Both show the report: after geo-referencing the blocks, and after the
  // other registrations.
  void InitBlock();
  void InitPointsCatalogs();
  // A click at aPoint (the dialog's client coordinates): a residual there
  // takes its target out of the solution and the blocks are registered again.
  void DeleteDeltaCell(const QPoint &aPoint);
  void btnResetClick();
  // The report file was written and shown.
  bool ReportShown() const { return FReportShown; }
  const QStringList &UnUseMarks() const { return FUnUseMarks; }
  QString ReportFileName() const;

  QTextBrowser *WB = nullptr;
  QLineEdit *edtAccuracy = nullptr;
  QPushButton *btnReset = nullptr;
  QPushButton *btnOk = nullptr;

protected:
  void keyPressEvent(QKeyEvent *aEvent) override;
  void done(int aResult) override;

private:
  void ShowReport();
  void Recalculate();
  void AccuracyEntered();

  TQsRScanRegister &FRegister;
  TQsRSettings &FSettings;
  QStringList FUnUseMarks;
  bool FReportShown = false;
};

// The open report dialog, while it is open.
extern TRegisterBlockForm *RegisterBlockForm;

#pragma once
// "Registration": the HTML residual report of the last registration. A click
// on a residual (passed on by the registration panel) takes that target out
// and registers the blocks again; "Reset" takes the newest exclusion back.
#include <QDialog>
#include <QPoint>
#include <QStringList>

#include <cstdint>
#include <vector>

class QLineEdit;
class QTimer;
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
  // The report file was written and its first screen shown.
  bool ReportShown() const { return FReportShown; }
  // Large reports are shown from the top while their further rows follow
  // in the background; this shows what is still to come at once.
  void CompleteReport();
  bool ReportComplete() const;
  const QStringList &UnUseMarks() const { return FUnUseMarks; }
  QString ReportFileName() const;

  QTextBrowser *WB = nullptr;
  QLineEdit *edtAccuracy = nullptr;
  QPushButton *btnReset = nullptr;
  QPushButton *btnOk = nullptr;

protected:
  void keyPressEvent(QKeyEvent *aEvent) override;
  void done(int aResult) override;

  // One cell of a report table as the view shows it.
  struct RReportCell {
    QString Text;
    QString Colour; // empty: the default
    QString Href;   // "catalog mark" of a residual, empty for other cells
  };
  struct RReportPart {
    QString Paragraph;
    std::vector<std::vector<RReportCell>> Rows; // a table when not empty
    std::vector<int> Widths;                     // per column, pixels
  };

private:
  void ShowReport();
  // Reads the report's paragraphs and tables from its file.
  bool ReadReport(const QString &aFileName);
  // Adds up to about aCells further cells to the view.
  void AppendReport(int aCells);
  void Recalculate();
  void AccuracyEntered();

  TQsRScanRegister &FRegister;
  TQsRSettings &FSettings;
  QStringList FUnUseMarks;
  // Per exclusion, the use flags that Reset restores.
  std::vector<std::vector<std::vector<bool>>> FResetFlags;
  bool FReportShown = false;
  std::vector<RReportPart> FParts;
  size_t FPart = 0; // the part being added
  size_t FRow = 0;  // its next row
  QTimer *FtmrAppend = nullptr;
};

// The open report dialog, while it is open.
extern TRegisterBlockForm *RegisterBlockForm;

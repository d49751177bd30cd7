/*
 * Builds the volume dialog and runs the calculation on demand. The constructor lays out the
 * direction, the level and three read-only result fields. Calculate parses the level and converts
 * it from the page's units to metres. It then runs TQsVolumeCalculator under a progress window and
 * shows the long, cross and total results with three decimals, or clears them when no result
 * stands.
 */
#include "points/ui/CalculateVolumeFrm.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/ui/vrxDialogs.h"
#include "points/QsSectionsTypes.h"
#include "points/ui/SectionsUi.h"

TCalculateVolumeForm::TCalculateVolumeForm(TQsVolumeCalculator *aCalculator, QWidget *aParent,
                                           int32_t aUnitsFactor)
    : QDialog(aParent), FCalculator(aCalculator), FUnitsFactor(aUnitsFactor == 1000 ? 1000 : 1) {
  setWindowTitle("Volume Calculation");
  auto *group = new QGroupBox("Parameters:", this);
  auto *grid = new QGridLayout(group);
  FcmbxDirection = new QComboBox(group);
  // Index 0 is "Up", and Calculate reads the direction by that index, so the order must stay.
  FcmbxDirection->addItems({"Up", "Down"});
  FedtLevel = new QLineEdit("0", group);
  FbtnCalculate = new QPushButton("Calculate", group);
  grid->addWidget(new QLabel("Direction:", group), 0, 0);
  grid->addWidget(FcmbxDirection, 0, 1);
  // The level is typed in the page's units, like the sections' step.
  grid->addWidget(new QLabel(FUnitsFactor == 1000 ? "Slice Level (mm):" : "Slice Level (m):", group), 1, 0);
  grid->addWidget(FedtLevel, 1, 1);
  grid->addWidget(FbtnCalculate, 2, 1);
  auto *result = new QGroupBox("Result (cu. m.):", this);
  auto *rgrid = new QGridLayout(result);
  int row = 0;
  // Each pair holds the address of a member pointer, so the loop creates that member's edit
  // through it, in the row order Long, Cross, Total.
  for (auto [label, edit] : {std::pair{"Long:", &FedtLong}, std::pair{"Cross:", &FedtCross},
                             std::pair{"Total:", &FedtTotal}}) {
    *edit = new QLineEdit(result);
    (*edit)->setReadOnly(true);
    rgrid->addWidget(new QLabel(label, result), row, 0);
    rgrid->addWidget(*edit, row++, 1);
  }
  FbtnOk = new QPushButton("OK", this);
  LayOutDialog(this, {group, result}, {FbtnOk});
  connect(FbtnCalculate, &QPushButton::clicked, this, [this] { Calculate(); });
  connect(FbtnOk, &QPushButton::clicked, this, &QDialog::accept);
}

void TCalculateVolumeForm::Calculate() {
  double level = 0;
  if (!ParseDialogReal(FedtLevel->text(), level)) {
    ShowDlg("Invalid value!", dkError, kDlgOk);
    FedtLevel->setFocus();
    return;
  }
  if (!FCalculator)
    return;
  TQsVolumeCalculator &calc = *FCalculator;
  // For example, with FUnitsFactor 1000 a typed 2500 becomes a level of 2.5 m.
  calc.SetLevel(level / FUnitsFactor);
  // Millions of sections take a while: the progress window shows how far
  // the calculation is and takes Cancel and Pause.
  const bool up = FcmbxDirection->currentIndex() == 0;
  // The job counts as done unless the calculator ended with kErrSectionsStopped. A false return
  // clears the result fields below.
  if (!RunWithProgress(this, calc, QStringLiteral("Calculating the volume..."),
                       QStringLiteral("Canceled: no volume was calculated."), [&calc, up] {
                         calc.Calculate(up);
                         return calc.ErrorCode() != kErrSectionsStopped;
                       })) {
    // No result stands for this level and direction.
    for (QLineEdit *e : {FedtLong, FedtCross, FedtTotal})
      e->clear();
    return;
  }
  // A far-apart error clears the results and shows the calculator's own text as a warning.
  if (calc.ErrorCode() == kErrSectionsFarApart) {
    for (QLineEdit *e : {FedtLong, FedtCross, FedtTotal})
      e->clear();
    ShowDlg(QString::fromStdString(calc.FarApartText()), dkWarning, kDlgOk);
    return;
  }
  // FCalculator is the same object as calc, so these read the results of the run above.
  FedtLong->setText(FormatThousands(FCalculator->ResultLong(), 3));
  FedtCross->setText(FormatThousands(FCalculator->ResultDiam(), 3));
  FedtTotal->setText(FormatThousands(FCalculator->ResultCommon(), 3));
}

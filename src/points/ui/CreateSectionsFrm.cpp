#include "points/ui/CreateSectionsFrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/ui/vrxDialogs.h"
#include "platform/Locale.h"
#include "platform/System.h"
#include "points/QsObjectsTypes.h"
#include "points/QsSectionsTypes.h"
#include "points/ui/SectionsUi.h"
#include "scans/ScanPointsCatalogKeeper.h"

TCreateSectionsForm::TCreateSectionsForm(TQsObjectKeeper *aObjects, TScanPointsCatalogKeeper *aCatalogs,
                                         QWidget *aParent, int32_t aUnitsFactor, int64_t aMemoryFree)
    : QDialog(aParent), FObjects(aObjects), FCatalogs(aCatalogs), FUnitsFactor(aUnitsFactor == 1000 ? 1000 : 1),
      FMemoryFree(aMemoryFree) {
  setWindowTitle("Create Sections");
  auto *group = new QGroupBox("Parameters:", this);
  auto *grid = new QGridLayout(group);
  FchkbxSectionsLongitudinal = new QCheckBox("Create Long-sections", group);
  FchkbxSectionsLongitudinal->setChecked(true);
  FchkbxSectionsDiametrical = new QCheckBox("Create Cross-sections", group);
  FchkbxSectionsDiametrical->setChecked(true);
  FcmbxRegion = new QComboBox(group);
  FcmbxRegion->addItems({"Scan", "Region"});
  const bool box = FObjects && FObjects->LimitBox() && FObjects->LimitBox()->Visible();
  FcmbxRegion->setCurrentIndex(box ? 1 : 0);
  FcmbxRegion->setEnabled(box);
  FcmbxStep = new QComboBox(group);
  FcmbxStep->setEditable(true);
  // The same steps in the page's units.
  for (double metres : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0})
    FcmbxStep->addItem(QString::fromStdString(platform::FloatToStrGeneral(metres * FUnitsFactor)));
  const QString unit = FUnitsFactor == 1000 ? QStringLiteral(" (mm):") : QStringLiteral(" (m):");
  FedtRounding = new QLineEdit(group);
  grid->addWidget(FchkbxSectionsLongitudinal, 0, 0, 1, 2);
  grid->addWidget(FchkbxSectionsDiametrical, 1, 0, 1, 2);
  grid->addWidget(new QLabel("Region:", group), 2, 0);
  grid->addWidget(FcmbxRegion, 2, 1);
  grid->addWidget(new QLabel("Step" + unit, group), 3, 0);
  grid->addWidget(FcmbxStep, 3, 1);
  grid->addWidget(new QLabel("Precision" + unit, group), 4, 0);
  grid->addWidget(FedtRounding, 4, 1);

  FbtnOk = new QPushButton("OK", this);
  FbtnOk->setDefault(true);
  auto *cancel = new QPushButton("Cancel", this);
  LayOutDialog(this, {group}, {FbtnOk, cancel});

  // Every change of the step proposes a tenth of it as the precision.
  auto stepChanged = [this](const QString &aText) {
    double step = 0;
    if (ParseDialogReal(aText, step))
      FedtRounding->setText(QString::fromStdString(platform::FloatToStrGeneral(step / 10)));
  };
  connect(FcmbxStep, &QComboBox::editTextChanged, this, stepChanged);
  FcmbxStep->setCurrentIndex(0);
  stepChanged(FcmbxStep->currentText());
  connect(FbtnOk, &QPushButton::clicked, this, [this] { Ok(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

namespace {

// The question before a run that makes very many sections or coarsens the
// precision: the region, the sections and the cells it would get, in the
// page's units.
QString PlanQuestion(const TQsSectionsPlan &aPlan, double aStep, int32_t aUnitsFactor) {
  const QString unit = aUnitsFactor == 1000 ? QStringLiteral("mm") : QStringLiteral("m");
  auto typed = [](double aValue) { return QString::fromStdString(platform::FloatToStrGeneral(aValue)); };
  QString text = QStringLiteral("The region is %1 x %2 %3.\n")
                     .arg(FormatThousands(aPlan.SizeX * aUnitsFactor, 2),
                          FormatThousands(aPlan.SizeY * aUnitsFactor, 2), unit);
  text += QStringLiteral("A step of %1 %2 makes %3 sections (%4 long, %5 cross).\n")
              .arg(typed(aStep * aUnitsFactor), unit, FormatThousands(double(aPlan.Count()), 0),
                   FormatThousands(double(aPlan.Longitudinal), 0), FormatThousands(double(aPlan.Diametrical), 0));
  if (aPlan.Coarsened())
    text += QStringLiteral("They are cut from cells of %1 %2, not of the %3 %2 precision typed: a side of the region "
                           "holds at most %4 cells.\n")
                .arg(FormatThousands(aPlan.RasterScale * aUnitsFactor, 3), unit, typed(aPlan.Rounding * aUnitsFactor),
                     FormatThousands(kSectionsMaxCells, 0));
  else
    text += QStringLiteral("They are cut from cells of the %1 %2 precision typed.\n")
                .arg(typed(aPlan.Rounding * aUnitsFactor), unit);
  return text + QStringLiteral("Create the sections?");
}

} // namespace

bool TCreateSectionsForm::Longitudinal() const { return FchkbxSectionsLongitudinal->isChecked(); }
bool TCreateSectionsForm::Diametrical() const { return FchkbxSectionsDiametrical->isChecked(); }

void TCreateSectionsForm::Ok() {
  double step = 0, rounding = 0;
  if (!ParseDialogReal(FcmbxStep->currentText(), step)) {
    ShowDlg("Invalid value!", dkError, kDlgOk);
    FcmbxStep->setFocus();
    return;
  }
  if (!ParseDialogReal(FedtRounding->text(), rounding)) {
    ShowDlg("Invalid value!", dkError, kDlgOk);
    FedtRounding->setFocus();
    return;
  }
  if (rounding * 2 > step) {
    ShowDlg("Too big value!", dkError, kDlgOk);
    FedtRounding->setFocus();
    return;
  }
  // A step or precision of zero or less would give no sections or divide
  // by zero.
  if (!(step > 0) || !(rounding > 0)) {
    ShowDlg("Invalid value!", dkError, kDlgOk);
    (step > 0 ? static_cast<QWidget *>(FedtRounding) : FcmbxStep)->setFocus();
    return;
  }
  FStep = step / FUnitsFactor;
  FRounding = rounding / FUnitsFactor;
  if (FcmbxRegion->currentIndex() == 1 && FObjects && FObjects->LimitBox())
    FRange = FObjects->LimitBox()->Range();
  else if (FCatalogs)
    FRange = FCatalogs->VisibleRange(); // hidden scans take no part in sections or volumes
  // Scans far apart make a region of millions of steps, and a long region
  // a raster coarser than typed: the user decides before anything is made.
  // No leaves the dialog open for another step or region.
  TQsSectionsPlan plan = TQsSectionsCreator::Plan(FRange, FStep, FRounding, Longitudinal(), Diametrical(),
                                                  TQsSectionsCreator::ScansIn(FCatalogs, FRange));
  if (FObjects)
    plan.KeepEarlier(FObjects->SectionsLongitudinal(), FObjects->SectionsDiametrical());
  // Sections, their vertices, the raster they are cut from, the lines a
  // redraw makes and the copy a correction makes, beyond what the memory
  // holds, would end the program and the user's unsaved work with it.
  const int64_t free = FMemoryFree >= 0 ? FMemoryFree : platform::AvailableMemoryBytes();
  if (plan.Bytes() > free) {
    ShowDlg(QStringLiteral("A step of %1 %2 makes %3 sections over this region, with up to %4 vertices.\nWith the "
                           "raster they are cut from, the lines the views draw and the copy \"Correct Sections\" "
                           "makes of them, they can take up to %5 of memory; %6 are free.\nChoose a larger step, a "
                           "coarser precision or a smaller region.")
                .arg(QString::fromStdString(platform::FloatToStrGeneral(step)),
                     FUnitsFactor == 1000 ? QStringLiteral("mm") : QStringLiteral("m"),
                     FormatThousands(double(plan.Count()), 0), FormatThousands(double(plan.Vertexes), 0),
                     MemoryText(plan.Bytes()), MemoryText(free)),
            dkError, kDlgOk);
    FcmbxStep->setFocus();
    return;
  }
  if (plan.Ask() && ShowDlg(PlanQuestion(plan, FStep, FUnitsFactor), dkConfirmation, kDlgYesNo) != mrYes) {
    FcmbxStep->setFocus();
    return;
  }
  accept();
}

void RunCreateSections(const TCreateSectionsForm &aForm, TQsSectionsCreator &aCreator) {
  aCreator.SetCreateLongitudinal(aForm.Longitudinal());
  aCreator.SetCreateDiametrical(aForm.Diametrical());
  aCreator.SetRegionRange(aForm.Range());
  aCreator.SetStep(aForm.Step());
  aCreator.SetRounding(aForm.Rounding());
  aCreator.Run();
}

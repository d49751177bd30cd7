#pragma once
// The create-sections dialog: which families to build, over the scans or
// the limit box, the spacing of the sections and the raster precision.
#include <QDialog>

#include "foundation/vrx3DTypes.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class TQsObjectKeeper;
class TScanPointsCatalogKeeper;
class TQsSectionsCreator;

class TCreateSectionsForm : public QDialog {
  Q_OBJECT
public:
  // Neither is owned; the limit box of aObjects decides the region choice.
  // Step and precision are typed in the page's units, aUnitsFactor of them
  // a metre (1 or 1000). aMemoryFree: the memory taken as free at OK (-1:
  // what the system has then).
  TCreateSectionsForm(TQsObjectKeeper *aObjects, TScanPointsCatalogKeeper *aCatalogs, QWidget *aParent = nullptr,
                      int32_t aUnitsFactor = 1, int64_t aMemoryFree = -1);

  // Valid after OK, in metres.
  const RBox3DDbl &Range() const { return FRange; }
  double Step() const { return FStep; }
  double Rounding() const { return FRounding; }
  bool Longitudinal() const;
  bool Diametrical() const;

  QCheckBox *LongitudinalBox() const { return FchkbxSectionsLongitudinal; }
  QCheckBox *DiametricalBox() const { return FchkbxSectionsDiametrical; }
  QComboBox *RegionCombo() const { return FcmbxRegion; }
  QComboBox *StepCombo() const { return FcmbxStep; }
  QLineEdit *RoundingEdit() const { return FedtRounding; }
  QPushButton *OkButton() const { return FbtnOk; }

private:
  void Ok();

  TQsObjectKeeper *FObjects;
  TScanPointsCatalogKeeper *FCatalogs;
  RBox3DDbl FRange;
  double FStep = 0, FRounding = 0;
  int32_t FUnitsFactor = 1;
  int64_t FMemoryFree = -1;
  QCheckBox *FchkbxSectionsLongitudinal = nullptr;
  QCheckBox *FchkbxSectionsDiametrical = nullptr;
  QComboBox *FcmbxRegion = nullptr;
  QComboBox *FcmbxStep = nullptr;
  QLineEdit *FedtRounding = nullptr;
  QPushButton *FbtnOk = nullptr;
};

// The create-sections command after OK: the creator takes the dialog's
// choices and runs (the page shows "Creating sections..." around it and
// redraws afterwards).
void RunCreateSections(const TCreateSectionsForm &aForm, TQsSectionsCreator &aCreator);

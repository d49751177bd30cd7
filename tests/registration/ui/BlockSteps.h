#pragma once
// "Add scan" as the user takes it: the scan chosen by name in the dialog,
// the block's catalog (first scan) or the residuals (later scans) confirmed.
#include <QListWidget>
#include <QPushButton>
#include <QString>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "../../foundation/ui/WindowClick.h"
#include "../../scans/ui/UiBoxes.h"
#include "registration/QsRScanRegister.h"
#include "registration/ui/BlockCatalogFrm.h"
#include "registration/ui/DeltaFrm.h"
#include "registration/ui/SelectScanFrm.h"

namespace regtest {

// Presses aAddScan and joins the scan aName to the active block; the
// residuals its solution shows before it joins, by target ID (none for the
// block's first scan, aFirst).
inline std::map<int32_t, double> AddScanByName(QPushButton *aAddScan, TQsRScanRegister &aReg, const QString &aName,
                                               bool aFirst) {
  std::map<int32_t, double> shown;
  cvxtest::WhenOpen<TSelectScanForm>([&shown, &aReg, aName, aFirst](TSelectScanForm *f) {
    const QList<QListWidgetItem *> items = f->lstbxScans->findItems(aName, Qt::MatchExactly);
    if (items.size() != 1) {
      ADD_FAILURE() << "no scan " << aName.toStdString() << " to add";
      f->reject();
      return;
    }
    f->lstbxScans->setCurrentItem(items.front());
    if (aFirst)
      cvxtest::WhenOpen<TBlockCatalogForm>([](TBlockCatalogForm *b) { cvxtest::ClickThroughWindow(b->btnOk); });
    else
      cvxtest::WhenOpen<TDeltaForm>([&shown, &aReg](TDeltaForm *d) {
        TPntTrsBasePoints &delta = aReg.PntCalculator().Delta();
        for (int32_t r = 0; r < delta.Count(); ++r) {
          const RBasePoint &p = delta.At(r);
          shown[std::stoi(p.Name)] = std::sqrt(p.X * p.X + p.Y * p.Y + p.Z * p.Z);
        }
        cvxtest::ClickThroughWindow(d->btnOk);
      });
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  cvxtest::ClickThroughWindow(aAddScan);
  return shown;
}

} // namespace regtest

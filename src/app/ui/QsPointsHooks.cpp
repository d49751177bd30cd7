// Kept apart from the main window: the registration headers and the views'
// headers each name their own viewer matrix type.
#include "app/ui/QsPointsHooks.h"

#include <QApplication>
#include <QComboBox>

#include "foundation/QsPSettings.h"
#include "points/QsInterface.h"
#include "points/QsTools.h"
#include "points/ui/QsPointsFrme.h"
#include "registration/QsMarkCreatorByOrtho.h"
#include "registration/QsScanRegister.h"
#include "registration/ui/MoveMarksFrm.h"
#include "registration/ui/RegisterFrm.h"

#include <memory>

// Each hook is a closure over the global QsInterface. The dialog and mover hooks read it without a
// null check, so they may be called only while it exists.
void SetRegistrationHooks(RQsPointsFrameHooks &aHooks) {
  aHooks.MarksPlane = [](const TQsMarkCatalog &aMarks, double &aAngleO, double &aAngleA) {
    TQsPlaneParamsCalculator calculator;
    // The setter takes a non-const pointer, hence the cast.
    calculator.SetMarkCatalog(const_cast<TQsMarkCatalog *>(&aMarks));
    calculator.CalculatePlaneParams();
    // On a nonzero error code the angles are left untouched and false tells the caller there is no
    // plane.
    if (calculator.ErrorCode() != 0)
      return false;
    aAngleO = calculator.AngleO();
    aAngleA = calculator.AngleA();
    return true;
  };
  aHooks.RegistrationDialog = [](TTransformMatrix &aMatrix, int32_t &aRegisterScan) {
    TQsScanRegister reg;
    TQsPlaneParamsCalculator plane;
    reg.SetMarksCatalogs(QsInterface->MarksCatalogs());
    reg.SetGeoCatalog(QsInterface->GeoCatalog());
    reg.SetPlaneParamsCalculator(&plane);
    reg.SetOnError([](int32_t aCode) {
      if (aCode != 0 && QsInterface)
        QsInterface->DoError(aCode);
    });
    // Parented to the active window so the modal dialog sits over it. The matrix and scan number
    // are read from reg only after the dialog is accepted.
    TRegistrationForm form(&reg, QsInterface->PointsCatalogs(), QsInterface->Settings()->ViewScan(),
                           QApplication::activeWindow());
    if (form.exec() != QDialog::Accepted)
      return false;
    aMatrix = reg.TransformMatrix();
    aRegisterScan = reg.RegisterScanNumber();
    return true;
  };
  aHooks.MoveMarksDialog = [](int32_t &aBase, int32_t &aDest, double &aTolerance) {
    TMoveMarksForm form(QsInterface->PointsCatalogs(), QApplication::activeWindow());
    if (form.exec() != QDialog::Accepted)
      return false;
    // The combo boxes' current indices are returned as the base and destination scan numbers.
    aBase = form.cmbxBaseScan->currentIndex();
    aDest = form.cmbxDestScan->currentIndex();
    aTolerance = form.Tolerance();
    return true;
  };
  aHooks.MoveMarks = [](int32_t aBase, int32_t aDest, double aTolerance, std::vector<std::string> &aBad) {
    TQsMarkMover mover;
    mover.SetPointsCatalog(QsInterface->PointsCatalogs());
    mover.SetObjects(QsInterface->Objects());
    mover.SetMarkCreator(static_cast<TQsMarkCreatorByOrtho *>(QsInterface->Tools()->MarkCreator()));
    mover.SetBaseScan(aBase);
    mover.SetDestScan(aDest);
    mover.SetTolerance(aTolerance);
    mover.MoveMarks();
    aBad = mover.BadMarks();
    // The window ends with "Completed!" either way: say plainly when nothing moved.
    if (!mover.MarkMoved() && aBad.empty())
      aBad.push_back("No mark was moved.");
    // The result is always true: the marks that failed arrive only through aBad.
    return true;
  };
}

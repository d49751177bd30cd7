// Kept apart from the main window: the registration headers and the views'
// headers each name their own viewer matrix type.
#include "app/ui/QsPointsHooks.h"

#include "points/QsInterface.h"
#include "points/QsTools.h"
#include "points/ui/QsPointsFrme.h"
#include "registration/QsMarkCreatorByOrtho.h"
#include "registration/QsScanRegister.h"

void SetRegistrationHooks(RQsPointsFrameHooks &aHooks) {
  aHooks.MarksPlane = [](const TQsMarkCatalog &aMarks, double &aAngleO, double &aAngleA) {
    TQsPlaneParamsCalculator calculator;
    calculator.SetMarkCatalog(const_cast<TQsMarkCatalog *>(&aMarks));
    calculator.CalculatePlaneParams();
    if (calculator.ErrorCode() != 0)
      return false;
    aAngleO = calculator.AngleO();
    aAngleA = calculator.AngleA();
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
    return true;
  };
}

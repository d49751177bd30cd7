/*
 * Creates, frees and wires the ortho facade behind plain functions, so callers only need the
 * forward declarations from the header; the ortho headers are included only here.
 */
#include "app/QsKernelOrtho.h"

#include "ortho/QsAngularImages.h"
#include "ortho/QsOTypes.h"
#include "points/QsInterface.h"

// The deleter is defined here, where TQsOrthoInterface is a complete type, so the unique_ptr alias
// can delete it.
void TQsOrthoFacadeDeleter::operator()(TQsOrthoInterface *aFacade) const { delete aFacade; }

TQsOrthoFacadePtr CreateOrthoFacade(TQsOSettings *aSettings) {
  return TQsOrthoFacadePtr(new TQsOrthoInterface(aSettings));
}

void WireOrthoMethods(TQsInterface &aPoints, TQsOrthoInterface &aOrtho) {
  // Both lambdas capture aOrtho by reference, so the ortho facade must outlive any call through
  // these methods.
  aPoints.SetGetOrthoMethod([&aOrtho](TQsOrtho *&aResult) { aOrtho.SetOrthoMethod(aResult); });
  aPoints.SetDeleteOrthoMethod([&aOrtho] { aOrtho.DeleteOrthoMethod(); });
  // The angular picture of a scan reads the scans the points module holds.
  aOrtho.OrthoScanCreator().SetPointsCatalogs(aPoints.PointsCatalogs());
}

void SetOrthoAcadVersion(TQsOrthoInterface &aOrtho, int aAcadVersion) {
  aOrtho.OrthoExporter().SetAcadVersion(aAcadVersion);
}

void SetOrthoCatalogOpenQuery(TQsOrthoInterface &aOrtho, std::function<bool(const std::string &)> aQuery) {
  aOrtho.SetOnCatalogOpen(std::move(aQuery));
}

void ApplyLastOrtho(TQsOrthoInterface &aOrtho) { aOrtho.OrthoCatalog().ApplyNewOrtho(); }

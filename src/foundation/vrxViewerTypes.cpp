#include "foundation/vrxViewerTypes.h"

// ---------------------------------------------------------- TViewerSettings

void TViewerSettings::SetError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

// ------------------------------------------------------ TCustomViewerParams

void TCustomViewerParams::SetRect(TViewerImageConst aVIC, const RRectDbl &aValue) {
  FRects[Ix(aVIC)] = aValue;
  FRectCenters[Ix(aVIC)] = RPointDbl{(aValue.Left + aValue.Right) / 2, (aValue.Top + aValue.Bottom) / 2};
}

void TCustomViewerParams::SetScale(TViewerImageConst aVIC, double aValue) {
  FScales[Ix(aVIC)] = aValue;
  Fire(FOnChangeScale, aVIC);
}

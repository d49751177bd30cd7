/*
 * Turns an image project's pixel measurements into reduced coordinates and hands them to the owned
 * calculator along with the right-handed control points, starting elements and mask. It also
 * tracks which polynomial of the keeper's chain is being solved. Measurements are kept twice:
 * FStartPoints holds them reduced but never corrected, and FCalcPoints holds them corrected by the
 * polynomials before the active one, which is what the calculator solves on. Prepare comes first;
 * after a run, AcceptStep stores the solved polynomial and publishes the corrections, and
 * NextPolinom or PreviousPolinom move along the chain.
 */
#include "photo/KvCalculatorByPointsBatch.h"

TKvCalculatorByPointsBatch::TKvCalculatorByPointsBatch()
    : FCalculator(std::make_unique<TKvCalculatorByPoints>()), FPolinomKeeper(std::make_unique<TPolinomKeeper>()),
      FBasePoints(std::make_unique<TBasePoints>()), FElements(std::make_unique<TOrientationElements>()),
      FStartPoints(std::make_unique<TDefinePoints>()), FCalcPoints(std::make_unique<TDefinePoints>()) {
  // The calculator reports 0 when it starts a run; that reaches the
  // subscriber, as the calculator's other codes do.
  FCalculator->SetOnError([this](int32_t aCode) { DoError(aCode); });
  // Zero codes from the other members are dropped so they cannot clear a recorded error.
  auto report = [this](int32_t aCode) {
    if (aCode != 0)
      DoError(aCode);
  };
  FPolinomKeeper->SetOnError(report);
  FBasePoints->SetOnError(report);
  FElements->SetOnError(report);
  FStartPoints->SetOnError(report);
  FCalcPoints->SetOnError(report);
}

// Dropping the subscriber first keeps anything the members report while being destroyed from
// reaching it.
TKvCalculatorByPointsBatch::~TKvCalculatorByPointsBatch() { FOnError = nullptr; }

void TKvCalculatorByPointsBatch::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TKvCalculatorByPointsBatch::SetAlgorithm(TLeastSquaresAlgorithm aValue) {
  FAlgorithm = aValue;
  // Forwarded at once, so the setting applies to the next solve without another Prepare.
  FCalculator->LeastSquares().SetAlgorithm(aValue);
}

void TKvCalculatorByPointsBatch::SetUseFactor(bool aValue) {
  FUseFactor = aValue;
  FCalculator->LeastSquares().SetUseFactor(aValue);
}

void TKvCalculatorByPointsBatch::SetBasePoints(const TBasePoints &aPoints) { AssignRightHanded(*FBasePoints, aPoints); }

// Each polynomial is evaluated at the point already corrected by the ones before it, so order
// matters. aLast of −1 leaves the point unchanged, and 1 applies polynomial 0 and then 1.
void TKvCalculatorByPointsBatch::Correct(double &aX, double &aY, int32_t aLast) const {
  for (int32_t k = 0; k <= aLast; ++k) {
    const TPolinom *p = FPolinomKeeper->GetPolinom(k);
    const double dx = p->GetdX(aX, aY), dy = p->GetdY(aX, aY);
    aX -= dx;
    aY -= dy;
  }
}

// Always rebuilt from the start points, so corrections never pile up over repeated calls.
void TKvCalculatorByPointsBatch::RebuildCalcPoints(int32_t aLast) {
  FCalcPoints->Clear();
  for (int32_t i = 0; i < FStartPoints->Count(); ++i) {
    RDefinePoint d = FStartPoints->GetDefine(i);
    Correct(d.Xi, d.Yi, aLast);
    FCalcPoints->DefinePoint(d.ID, d.Xi, d.Yi);
  }
}

void TKvCalculatorByPointsBatch::Prepare() {
  try {
    FStartPoints->Clear();
    FCalcPoints->Clear();
    // Image coordinates count from the picture's centre: without the
    // picture's size there is none.
    if (!FDefinePoints || !FImage || FImage->Resolution() <= 0 || FImage->Width() <= 0 || FImage->Height() <= 0) {
      DoError(KV_ERR_CALCULATION);
      return;
    }
    const double w = FImage->Width(), h = FImage->Height(), r = FImage->Resolution();
    const bool left = FBasePoints->SystemOrientation() == TCoordinateSystemOrientation::csoLeft;
    for (int32_t i = 0; i < FDefinePoints->Count(); ++i) {
      const RDefinePoint d = FDefinePoints->GetDefine(i);
      // Origin at the raster centre, y pointing up, units of pixels over resolution. Example:
      // width 101, resolution 10 and Xi 100 give (100 − 50)/10 = 5.
      const double x = (d.Xi - (w - 1) / 2) / r, y = ((h - 1) / 2 - d.Yi) / r;
      FStartPoints->DefinePoint(d.ID, x, y);
      FCalcPoints->DefinePoint(d.ID, x, y);
      const int32_t bi = FBasePoints->GetIndex(d.ID);
      if (bi >= 0) {
        const RBasePoint p = FBasePoints->GetPoint(bi);
        // The base points are stored right-handed, so a left-handed Ys is negated before
        // comparing.
        const double ys = left ? -FElements->Ys() : FElements->Ys();
        // A control point at the centre has no ray: move the start off it.
        if (p.X == FElements->Xs() && p.Y == ys && p.Z == FElements->Zs())
          FElements->SetElements(FElements->Xs() + 0.0001, FElements->Ys() + 0.0001, FElements->Zs() + 0.0001,
                                 FElements->Alpha(), FElements->Omega(), FElements->Kappa(), FElements->Focus(),
                                 FElements->Xo(), FElements->Yo());
      }
    }
    FCalculator->SetImageResolution(FImage->Resolution());
    FCalculator->SetBasePoints(FBasePoints.get());
    FCalculator->SetCalcPoints(FCalcPoints.get());
    FCalculator->Elements().Assign(*FElements);
    // The degree is set before the mask because the calculator's column count reads the
    // polynomial's term count.
    FCalculator->Polinom().SetDegree(FPolinomKeeper->ActivePolinom()->Degree());
    FCalculator->SetElementsMask(FElementsMask);
    FCalculator->Prepare();
    // The calculator has already reported its own code; this adds 12008 after it.
    if (FCalculator->ErrorCode() != 0)
      DoError(KV_ERR_CALCULATION);
  } catch (...) {
    DoError(KV_ERR_CALCULATION);
  }
}

void TKvCalculatorByPointsBatch::PreparePolinom() {
  // Prepares again for the active polynomial on the current FCalcPoints without reducing the
  // measurements anew, so the calculator's elements are kept.
  if (TMatrix *l = FCalculator->LeastSquares().MatrixL())
    l->ClearMatrix();
  FCalculator->Polinom().SetDegree(FPolinomKeeper->ActivePolinom()->Degree());
  FCalculator->SetElementsMask(FElementsMask);
  FCalculator->Prepare();
}

void TKvCalculatorByPointsBatch::NextPolinom() {
  const int32_t active = FPolinomKeeper->ActiveNumber();
  // At the last polynomial nothing moves.
  if (active >= FPolinomKeeper->PolinomLastNumber())
    return;
  // The next polynomial is solved on points corrected by every polynomial up to the current one:
  // from active 0, the points are corrected by 0 and the active index becomes 1. Unlike
  // PreviousPolinom, this does not prepare the calculator again.
  RebuildCalcPoints(active);
  FPolinomKeeper->SetActiveNumber(active + 1);
}

void TKvCalculatorByPointsBatch::PreviousPolinom() {
  const int32_t active = FPolinomKeeper->ActiveNumber();
  if (active <= 0)
    return;
  FPolinomKeeper->SetActiveNumber(active - 1);
  // The points are corrected by the polynomials before the new active one: going from 2 back to 1
  // applies polynomial 0 alone, and going from 1 back to 0 (aLast −1) applies none.
  RebuildCalcPoints(active - 2);
  PreparePolinom();
}

void TKvCalculatorByPointsBatch::AcceptStep() {
  TPolinom &solved = FCalculator->Polinom();
  TPolinom *active = FPolinomKeeper->ActivePolinom();
  // The degree is matched so the active polynomial has room for every solved coefficient.
  if (active->Degree() != solved.Degree())
    active->SetDegree(solved.Degree());
  for (int32_t k = 0; k < solved.ParamCount(); ++k) {
    active->SetParamA(k, solved.GetParamA(k));
    active->SetParamB(k, solved.GetParamB(k));
  }
  if (!FDeltaPoints || !FImage)
    return;
  const double r = FImage->Resolution();
  // Listeners are saved and silenced so that clearing and refilling do not notify them once per
  // point.
  TEvent savedChange = FDeltaPoints->OnChange();
  TDefinePointEvent savedDefining = FDeltaPoints->OnDefining();
  FDeltaPoints->SetOnChange(nullptr);
  FDeltaPoints->SetOnDefining(nullptr);
  FDeltaPoints->Clear();
  const int32_t n = FStartPoints->Count();
  // With no points, the listeners are restored and the cleared list is left without a
  // notification.
  if (n == 0) {
    FDeltaPoints->SetOnChange(std::move(savedChange));
    FDeltaPoints->SetOnDefining(std::move(savedDefining));
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    const RDefinePoint d = FStartPoints->GetDefine(i);
    double x = d.Xi, y = d.Yi;
    Correct(x, y, FPolinomKeeper->ActiveNumber());
    if (i == n - 1) {
      // The last definition notifies the listeners once for the whole list.
      FDeltaPoints->SetOnChange(std::move(savedChange));
      FDeltaPoints->SetOnDefining(std::move(savedDefining));
    }
    // The delta is corrected minus reduced, times the resolution, so it is in pixels with y
    // positive upward as in the reduced frame.
    FDeltaPoints->DefinePoint(d.ID, (x - d.Xi) * r, (y - d.Yi) * r);
  }
}

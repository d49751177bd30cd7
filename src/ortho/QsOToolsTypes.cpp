/*
 * Counts and adds tie points, and sizes and evaluates colour polynomials. Terms and Evaluate walk
 * the terms in the same nested order, so coefficient j always multiplies term j.
 */
#include "ortho/QsOToolsTypes.h"

int32_t TCCPoints::CountUsed() const {
  int32_t n = 0;
  for (const auto &p : FPoints)
    n += p->Used() ? 1 : 0;
  return n;
}

TCCPoint &TCCPoints::AddPoint() {
  FPoints.push_back(std::make_unique<TCCPoint>());
  FPoints.back()->SetUsed(true);
  return *FPoints.back();
}

void TQsColorPolinom::SetDegree(int32_t aValue) {
  FDegree = aValue < 0 ? 0 : aValue;
  // e.g. degree 2 gives 1 + 3 * 2 * 3 / 2 = 10 zero coefficients per channel, replacing the old
  // ones.
  const size_t n = size_t(ParamCountOf(FDegree));
  FParamsR.assign(n, 0.0);
  FParamsG.assign(n, 0.0);
  FParamsB.assign(n, 0.0);
}

void TQsColorPolinom::Terms(int32_t aDegree, const double *px, const double *py, const double *ps,
                            double *aTerms) {
  size_t j = 0;
  aTerms[j++] = 1.0;
  const double *pairs[3][2] = {{px, py}, {py, ps}, {ps, px}};
  for (int32_t k = 1; k <= aDegree; ++k)
    for (const auto &pr : pairs)
      for (int32_t m = 0; m < k; ++m)
        aTerms[j++] = pr[0][k - m] * pr[1][m];
}

double TQsColorPolinom::Evaluate(int32_t aDegree, const double *aParams, const double *px, const double *py,
                                 const double *ps) {
  double sum = aParams[0];
  size_t j = 1;
  const double *pairs[3][2] = {{px, py}, {py, ps}, {ps, px}};
  for (int32_t k = 1; k <= aDegree; ++k)
    for (const auto &pr : pairs)
      for (int32_t m = 0; m < k; ++m)
        sum += aParams[j++] * pr[0][k - m] * pr[1][m];
  return sum;
}

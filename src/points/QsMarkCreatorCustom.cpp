/*
 * Keeps the single fitter maker in a function-local static, which the two functions below write
 * and read.
 */
#include "points/QsMarkCreatorCustom.h"

namespace {
TQsMarkCreatorMaker &Maker() {
  static TQsMarkCreatorMaker maker;
  return maker;
}
} // namespace

void SetMarkCreatorMaker(TQsMarkCreatorMaker aMaker) { Maker() = std::move(aMaker); }

const TQsMarkCreatorMaker &MarkCreatorMaker() { return Maker(); }

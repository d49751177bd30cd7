/*
 * Keeps one maker for the whole process in a function-local static, which
 * SetConvertMarkSearchMaker replaces and ConvertMarkSearchMaker reads.
 */
#include "scans/QsMarkFounder.h"

namespace {
TQsCMarkSearchMaker &Maker() {
  static TQsCMarkSearchMaker maker;
  return maker;
}
} // namespace

void SetConvertMarkSearchMaker(TQsCMarkSearchMaker aMaker) { Maker() = std::move(aMaker); }

const TQsCMarkSearchMaker &ConvertMarkSearchMaker() { return Maker(); }

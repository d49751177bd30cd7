#pragma once
// The option set with which every tool calls the point visitor, and the
// notification events of a visit.
#include <cstdint>
#include <functional>
#include <initializer_list>

enum class TPointProcessorOption : int {
  ppoUseSpecRange,
  ppoUseSelectionRegion,
  ppoModify,
  ppoParsePoints,
  ppoParseUpLayer,
  ppoCreateNewUpLayer,
  ppoCheckFullIntersection,
  ppoIgnoreTransformMatrix,
  ppoIgnoreLimitBox,
  // Hidden scans are visited too (what they hold still stands in the world).
  ppoIncludeHidden
};

// A set of options, one bit per option (16 bits).
class TPointProcessorOptions {
public:
  constexpr TPointProcessorOptions() = default;
  constexpr TPointProcessorOptions(std::initializer_list<TPointProcessorOption> aOptions) {
    for (TPointProcessorOption o : aOptions)
      FBits = uint16_t(FBits | (1u << int(o)));
  }
  constexpr bool Has(TPointProcessorOption aOption) const { return (FBits >> int(aOption)) & 1u; }
  constexpr uint16_t Bits() const { return FBits; }

private:
  uint16_t FBits = 0;
};

using TSPScanEvent = std::function<void(int32_t aScanNumber)>;
using TSPCubeEvent = std::function<void(int32_t aScanNumber, int32_t aCubeNumber)>;
using TSPIterationEvent = std::function<void(int32_t aIteration)>;

struct RPointProcessorEvents {
  TSPScanEvent OnStartScan;
  TSPScanEvent OnFinishScan;
  TSPCubeEvent OnStartCube;
  TSPCubeEvent OnFinishCube;
  TSPIterationEvent OnIteration;
};

inline RPointProcessorEvents MakePointProcessorEvents(TSPScanEvent aOnStartScan, TSPScanEvent aOnFinishScan,
                                                      TSPCubeEvent aOnStartCube, TSPCubeEvent aOnFinishCube,
                                                      TSPIterationEvent aOnIteration) {
  return RPointProcessorEvents{std::move(aOnStartScan), std::move(aOnFinishScan), std::move(aOnStartCube),
                               std::move(aOnFinishCube), std::move(aOnIteration)};
}

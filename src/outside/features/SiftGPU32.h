#pragma once
// The calls of the feature library "SiftGPU32.dll" (libSiftGPU32.so here):
// SIFT key points and descriptors of one photograph, and the matching of two
// descriptor lists. The workers look every export up by name at run time, so
// this header only names the exports, their signatures and the buffers.
//
// Handles are 32-bit values (0: none). Buffers are little-endian and tightly
// packed: a key point is four floats (x, y, s, o), a descriptor 128 floats of
// unit length, a match two 32-bit indices (first list, second list).
#include <cstdint>

extern "C" {

struct TSiftKeyPointRec {
  float x; // column in pixels of the photograph as read (0: centre of the first pixel)
  float y; // row in pixels
  float s; // scale (Gaussian sigma) in pixels of the photograph
  float o; // orientation in radians, counter-clockwise as seen on screen
};
static_assert(sizeof(TSiftKeyPointRec) == 16);

using TSiftHandle = uint32_t;

// Results the callers rely on.
inline constexpr int32_t kSiftContextSupported = 2; // SIFTGPUCreateContextGL, fully supported
inline constexpr int32_t kSiftRunOk = 1;            // SIFTGPURunSIFT1 succeeded
inline constexpr int32_t kSiftDescriptorSize = 128;

using TSIFTGPUCreateNewSiftGPU = TSiftHandle (*)();
using TSIFTGPUParseParam = void (*)(TSiftHandle aHandle, int32_t aCount, const char *const *aTexts);
using TSIFTGPUSetVerbose = void (*)(TSiftHandle aHandle, int32_t aVerbose);
using TSIFTGPUCreateContextGL = int32_t (*)(TSiftHandle aHandle);
using TSIFTGPURunSIFT1 = int32_t (*)(TSiftHandle aHandle, const char *aImagePath);
using TSIFTGPUGetFeatureNum = int32_t (*)(TSiftHandle aHandle);
using TSIFTGPUGetFeatureVector = void (*)(TSiftHandle aHandle, TSiftKeyPointRec *aKeys, float *aDescriptors);
using TSIFTGPUDeleteSiftGPU = void (*)(TSiftHandle aHandle);

using TSIFTMATCHGPUCreateNewSiftMatchGPU = TSiftHandle (*)(int32_t aMaxSift);
using TSIFTMATCHGPUVerifyContextGL = int32_t (*)(TSiftHandle aMatcher);
using TSIFTMATCHGPUSetMaxSift = void (*)(TSiftHandle aMatcher, int32_t aMaxSift);
using TSIFTMATCHGPUSetDescriptors1 = void (*)(TSiftHandle aMatcher, int32_t aIndex, int32_t aCount,
                                              const float *aDescriptors, int32_t aId);
// Writes at most aCapacity pairs into aBuffer (two int32 per pair) and
// returns how many it wrote.
using TSIFTMATCHGPUGetSiftMatch = int32_t (*)(TSiftHandle aMatcher, int32_t aCapacity, int32_t *aBuffer,
                                              float aDistanceLimit, float aRatioLimit, int32_t aMutualBest);
using TSIFTMATCHGPUDeleteSiftMatchGPU = void (*)(TSiftHandle aMatcher);

} // extern "C"

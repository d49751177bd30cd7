#pragma once
// The region polygon of a 2-D ortho view, in raster cells, and its mask: a
// byte raster over the region's bounding cells with 255 inside the region
// (the cells the outline passes through included) and 0 outside. The ortho
// tools restrict their work to the cells whose mask byte is exactly 255.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/vrxBMP.h"
#include "foundation/vrxClasses.h"
#include "foundation/vrxSystem.h"
#include "scans/QsOrtho.h"

// From this many pixels on, a 32-bit run keeps the mask in a mapped file.
inline constexpr int64_t kMaskFileCells = 150000000;

class TQsOGraphObject {
public:
  TQsOGraphObject() { Clear(); }
  TQsOGraphObject(const TQsOGraphObject &) = delete;
  TQsOGraphObject &operator=(const TQsOGraphObject &) = delete;

  void AddVertex(const RPointDbl &aVertex);
  void SetVertex(int32_t aNumber, const RPointDbl &aValue);
  RPointDbl GetVertex(int32_t aNumber) const { return FVertexes.at(size_t(aNumber)); }
  void DeleteVertex(int32_t aNumber);
  // No vertex; the empty range (0, 0, -1, 0); OnChange.
  void Clear();

  int32_t CountVertexes() const { return int32_t(FVertexes.size()); }
  const RRectDbl &Range() const { return FRange; }
  const TEvent &OnChange() const { return FOnChange; }
  void SetOnChange(TEvent e) { FOnChange = std::move(e); }
  void SetOnChangeRange(TEvent e) { FOnChangeRange = std::move(e); }

private:
  void UpdateRange();

  std::vector<RPointDbl> FVertexes;
  RRectDbl FRange;
  TEvent FOnChange;
  TEvent FOnChangeRange;
};

// Fills aMask (8 bits a pixel, aRect.Right - aRect.Left + 1 wide) with the
// region over aOrtho, or the whole ortho when the region has no vertex.
// aRect is in raster cells, Top <= Bottom. False (and no mask) on failure.
// aPlatform 1 keeps any mask in memory; 0 maps large ones to a file.
bool RasterizePolygonMask(const TQsOrtho &aOrtho, const TQsOGraphObject *aRegion, std::unique_ptr<TBMP> &aMask,
                          TRect &aRect, uint8_t aPlatform = ApplicationPlatform);

// The scanline fill behind the mask: vertices in pixel coordinates of a
// aWidth x aHeight byte raster (rows of aStride bytes); the even-odd
// interior and every pixel of the outline get 255.
void FillPolygon(const std::vector<std::pair<int32_t, int32_t>> &aVertices, int32_t aWidth, int32_t aHeight,
                 const std::function<uint8_t *(int32_t)> &aRow);

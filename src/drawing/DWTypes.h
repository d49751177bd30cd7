#pragma once
// The DXF writer: text DXF drawings of release 2007 ("AC1021") with a fixed
// skeleton, POINT entities on "point_layer" and LWPOLYLINE entities on
// "polyline_layer". A file is written in one call or streamed in pieces (one
// polyline per call); WriteHandSEED then puts the next free handle into the
// header, which makes the file complete.
//
// Error 112: a file could not be created, opened, read or written, the vertex
// count exceeds the vertex array, or a number is not finite.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "drawing/DWClassesTypes.h"
#include "foundation/vrxSystem.h"

constexpr int32_t DXF_ERR_WRITE = 112;

// The group value of a coordinate, width or bulge: shortest form with at most
// 15 significant digits, "." as separator, exponent form for very large and
// very small magnitudes ("100", "12.5", "-0.25", "1e+20").
std::string DXFNumber(double aValue);
// Appends DXFNumber(aValue) to aOut without a temporary string.
void AppendDXFNumber(std::string &aOut, double aValue);
// A handle: upper-case hexadecimal without leading zeros.
std::string DXFHandle(uint32_t aHandle);

// The code page of this program's drawings, as the header names it and as
// iconv names it. Drawings of release 2007 and later carry UTF-8 whatever
// their header says; older ones carry their code page's bytes.
constexpr const char *kDXFCodePage = "ANSI_1251";
constexpr const char *kDXFCharset = "CP1251";
// The iconv name of a header's $DWGCODEPAGE ("ANSI_1252" gives "CP1252");
// empty for a name it does not know.
std::string DXFCharset(std::string_view aDwgCodePage);
// aText converted between character sets; a character the target lacks, or a
// byte that is no character of the source, becomes aReplacement.
std::string DXFRecode(std::string_view aText, const char *aTo, const char *aFrom, char aReplacement = '_');
// Whether a name can be a layer's: 1 to 255 characters, no control
// characters, none of < > / \ " : ; ? * | , = ` and no blanks at either end.
bool DXFLayerNameValid(std::string_view aUtf8);
// A valid layer name made from any UTF-8 text: the characters a layer name
// cannot hold become "_", invalid UTF-8 bytes too, blanks at either end go,
// and the name is cut to 255 characters; an empty result is aFallback.
std::string DXFLayerName(std::string_view aUtf8, std::string_view aFallback = "0");

class TDXFWrite {
public:
  TDXFWrite() = default;
  TDXFWrite(const TDXFWrite &) = delete;
  TDXFWrite &operator=(const TDXFWrite &) = delete;

  // Points, then (aCount > 0) one polyline of the first aCount vertices with
  // the constant width aGlobalWidth (0: none). aMode true writes a complete
  // file; false writes one piece (BTimeWrite begins the file, ETimeWrite
  // closes it).
  void WriteDXF(bool aMode, double aGlobalWidth, uint32_t aCount, const TInsArray &aInsPoints,
                const TPRecArray &aVFPoints, const std::filesystem::path &aFileName);
  // The same with start and end widths per vertex.
  void WriteDXF(bool aMode, uint32_t aCount, const TInsArray &aInsPoints, const TWPRecArray &aVFPoints,
                const std::filesystem::path &aFileName);
  // Puts the next free handle into the header's $HANDSEED group. Running it
  // again replaces the value rather than adding a second one.
  void WriteHandSEED(const std::filesystem::path &aFileName);
  // Sets the bulges of aVFPoints from the arc records of aVertexArr.
  void BuldgeProcessing(const TInsArray &aInsPoints, const TVertexArray &aVertexArr, TPRecArray &aVFPoints);

  bool BTimeWrite() const { return FBTimeWrite; }
  void SetBTimeWrite(bool aValue) { FBTimeWrite = aValue; }
  bool ETimeWrite() const { return FETimeWrite; }
  void SetETimeWrite(bool aValue) { FETimeWrite = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }

private:
  template <typename TVertex>
  void Write(bool aMode, double aGlobalWidth, uint32_t aCount, const TInsArray &aInsPoints,
             const std::vector<TVertex> &aVFPoints, const std::filesystem::path &aFileName);
  void DoError(int32_t aErrorCode);

  uint32_t FHandle = 0;
  bool FBTimeWrite = false;
  bool FETimeWrite = false;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
};

// The fixed parts of a file, each a run of CR LF terminated lines: everything
// before the first entity, and the tail after the last.
const std::string &DXFSkeletonHead();
const std::string &DXFSkeletonTail();

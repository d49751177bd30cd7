#pragma once
// Whether a photograph's file holds its whole picture. A JPEG decoder shown a
// truncated or damaged file only warns and fills the missing rows with grey,
// so features would be found in what is left and the photograph placed from
// a part of itself: such a file is refused.
#include <cstddef>
#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

namespace features {

// False for JPEG data whose entropy-coded segments or headers end before the
// end-of-image marker; true for a complete JPEG stream (bytes after its end
// are allowed) and for data that is not JPEG at all, which its decoder judges.
bool JpegDataComplete(const uint8_t *aData, size_t aSize);
// False for JPEG data that reaches its end but whose picture data the decoder
// can only partly make out (a file that lost a part of its middle still ends
// with its end marker): the decoder only warns and fills the rest with grey
// or shifted blocks. True for any data that is not JPEG.
bool JpegPictureIntact(const uint8_t *aData, size_t aSize);
// Both checks for a file; false also when it is not a regular file or cannot
// be read.
bool PhotoFileComplete(const std::string &aPath);

// How every stage of the photo cloud reads a photograph: a whole file only,
// its pixels as they are stored. An EXIF orientation tag turns nothing: the
// features, the cameras' sizes and the views must all see the same pixels.
// Grey or colour (blue, green, red); empty when the photograph is unusable.
cv::Mat ReadPhotograph(const std::string &aPath, bool aColour);

} // namespace features

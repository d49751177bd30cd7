#pragma once
// Whether a photograph's file holds its whole picture. A JPEG decoder shown a
// truncated file only warns and fills the missing rows with grey, so
// features would be found in what is left and the photograph placed from a
// part of itself: such a file is refused before it is decoded.
#include <cstddef>
#include <cstdint>
#include <string>

namespace features {

// False for JPEG data whose entropy-coded segments or headers end before the
// end-of-image marker; true for a complete JPEG stream (bytes after its end
// are allowed) and for data that is not JPEG at all, which its decoder judges.
bool JpegDataComplete(const uint8_t *aData, size_t aSize);
// The same for a file; false also when it is not a regular file or cannot be read.
bool PhotoFileComplete(const std::string &aPath);

} // namespace features

#pragma once
// The texts the ortho page shows for the module's error codes.
#include <cstdint>
#include <string>

// The message for aCode: empty for 0 (no error) and 1 (stopped by the
// user), which show nothing; "Error <code>!" for a code without a text.
std::string OrthoErrorText(int32_t aCode);

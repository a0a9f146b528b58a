// Pixels as network input: the mapping of colour bytes to floats that the network fillers use.
#pragma once

#include <cstdint>

// A byte b (0..255) becomes b * k + b * k - 1 in single precision with k = 0.003921569f (1/255):
// 0 gives -1, 255 gives 1.
float NetworkInputValue(uint8_t byte);

// Converts `count` bytes (a colour line is 3 * width bytes, blue, green, red per pixel, and keeps
// that order) into `count` floats.
void ConvertBytesToNetworkInput(const uint8_t* bytes, int64_t count, float* out);

// Gray morphology kernels: the running minimum and maximum over a window, along a row and across
// rows, in constant time per pixel whatever the window (the van Herk / Gil-Werman scheme: the
// padded sequence is cut into blocks of the window's length, and the extreme of a window is that
// of a suffix of one block and a prefix of the next).
//
// A window of radius R covers the 2 R + 1 pixels from R before to R after; outside the image the
// border pixels repeat, which for a minimum or a maximum is the same as leaving them out.
#pragma once

#include <cstdint>
#include <vector>

namespace Transformers {

enum class TExtreme { Min, Max };

// Along a row: dst[x] = the extreme of src[x - R .. x + R] (clipped to the row) for `width` bytes.
// `scratch` is resized as needed and kept between calls.
void ExtremeAlongRow(TExtreme extreme, const uint8_t* src, int32_t width, int32_t radius, uint8_t* dst,
                     std::vector<uint8_t>& scratch);

// Across rows: `rows` holds the n = count + 2 R rows around `count` result rows (rows[i] for
// i = 0 .. n - 1, each `width` bytes; result row t covers rows[t] .. rows[t + 2 R]); writes result
// row t to out[t]. `scratch` is resized as needed.
void ExtremeAcrossRows(TExtreme extreme, const uint8_t* const* rows, int32_t count, int32_t radius, int32_t width,
                       uint8_t* const* out, std::vector<uint8_t>& scratch);

// dst[x] = max(0, a[x] - b[x]).
void SubtractRows(const uint8_t* a, const uint8_t* b, int32_t width, uint8_t* dst);

} // namespace Transformers

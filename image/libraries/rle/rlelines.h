// Primitives on black-and-white run-length lines: invert, intersect, unite,
// exclusive-or, clip and shift, check, and conversion to and from packed bit rows.
//
// The line format and its limits are described in rle/rlestroke.h. The primitives
// are single forward passes over raw word buffers: they allocate nothing and check
// nothing (only CheckRleLines checks), trust that their input lines are valid for
// the width, and write into room the caller provides, which must not overlap the
// inputs. Each function that writes a line returns the position just past the
// terminator it wrote, so that lines can be written one after another.
#pragma once

#include <cstdint>

#include "Image/rlestroke.h"

// The complement of `line` within [0, width). `out` needs RleInverseRoom words.
Image::CRleStroke* InvertRleLine(const Image::CRleStroke* line, Image::CRleStroke* out, int32_t width);

// Pixels black in both lines. `out` needs RleMergeRoom words. Strokes that only
// touch (one ends where the other starts) give nothing.
Image::CRleStroke* IntersectRleLines(const Image::CRleStroke* a, const Image::CRleStroke* b, Image::CRleStroke* out);

// Pixels black in either line; strokes that touch are joined. `out` needs
// RleMergeRoom words.
Image::CRleStroke* UniteRleLines(const Image::CRleStroke* a, const Image::CRleStroke* b, Image::CRleStroke* out);

// Pixels black in exactly one of the lines. `out` needs RleMergeRoom words.
Image::CRleStroke* XorRleLines(const Image::CRleStroke* a, const Image::CRleStroke* b, Image::CRleStroke* out);

// The same as XorRleLines; also stores in `nextA` and `nextB` the positions just
// past the terminators of `a` and `b`, where the next lines of their buffers start.
Image::CRleStroke* XorRleLines(const Image::CRleStroke* a, const Image::CRleStroke* b, Image::CRleStroke* out,
                               const Image::CRleStroke*& nextA, const Image::CRleStroke*& nextB);

// The part of `line` inside [from, to), every boundary moved by dx. Requires
// from <= to, from + dx >= 0 and to + dx <= 32766; outside that the result is not
// a valid line. The window may reach past the line's pixels on either side (a window
// that starts at 32767 or later holds none and gives the empty line). `out` needs as
// many words as the line has.
Image::CRleStroke* ClipAndShiftRleLine(const Image::CRleStroke* line, int32_t from, int32_t to, Image::CRleStroke* out,
                                       int32_t dx);

// Whether `width` is 1..32766, `count` is 0..32766 and each of the `count` lines
// stored one after another from `lines` is valid for the width. Reports by its
// result only. The buffer must hold `count` terminated lines (the walk stops at
// the first line that fails).
bool CheckRleLines(const Image::CRleStroke* lines, int32_t width, int32_t count);

// The run-length line of a packed bit row: 1 bit per pixel, the most significant
// bit of byte 0 is pixel 0; a set bit is black when `onesAreBlack`, a clear bit
// otherwise. Reads (width + 7) / 8 bytes (none when width <= 0); bits past the
// width are ignored. `out` needs RleLineRoom(width) words; words of that room past
// the returned end may be overwritten (the conversion writes boundaries in groups).
Image::CRleStroke* BitsToRleLine(const uint8_t* bits, int32_t width, Image::CRleStroke* out, bool onesAreBlack);

// Writes `line` as a packed bit row (see BitsToRleLine) of 2 * ((width + 15) / 16)
// bytes: the row padded to whole 16-bit units, padding bits white. Returns the
// position just past the line's terminator (the next line of a buffer).
const Image::CRleStroke* RleLineToBits(const Image::CRleStroke* line, uint8_t* out, int32_t width, bool onesAreBlack);

// The words of `line`, terminator included.
int32_t CountRleLineWords(const Image::CRleStroke* line);

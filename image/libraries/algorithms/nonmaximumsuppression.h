// Local maxima of an 8-bit gray image (an accumulator or a response image) by the block method.
//
// The image is cut into blocks of (rx + 1) x (ry + 1) pixels; the maximum of each block is found
// once and only that candidate is compared with the rest of its (2 rx + 1) x (2 ry + 1)
// neighbourhood, so the cost is about one read per pixel. Among equal values the pixel with the
// larger x + y wins, then the one with the larger x. Zero values are never reported. Every row of
// the image can hold maxima, the last one included.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"

// One maximum: its position and value.
struct CPointWithByteValue {
    int32_t x;
    int32_t y;
    int32_t value;
};
static_assert(sizeof(CPointWithByteValue) == 12);

// State of one suppression, owned by the caller. Set the radii; the operations fill the rest. The
// row pointers are valid only while the operation runs.
struct CNonMaximumSuppression {
    Vtrl::CArray<const uint8_t*> rows;
    int32_t height = 0;
    int32_t width = 0;
    int32_t radiusX = 0;
    int32_t radiusY = 0;
};

// Appends to `out` every block maximum that no pixel of its neighbourhood beats in the tie order
// (one point per plateau): band by band from the top, block by block from the left. A null or
// non-gray image, a non-empty `out` or a negative radius is the internal error.
void SuppressNonMaxima(CNonMaximumSuppression& state, const Vtrl::CPtr<Image::IImage>& image,
                       Vtrl::CArray<CPointWithByteValue>& out);
// The same, but a candidate is rejected only by a strictly greater neighbour, so equal neighbours
// in different blocks are each reported.
void SuppressNonMaximaKeepingPlateaus(CNonMaximumSuppression& state, const Vtrl::CPtr<Image::IImage>& image,
                                      Vtrl::CArray<CPointWithByteValue>& out);

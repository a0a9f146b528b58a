// The rows of a projective transformation: output pixel (x', y') samples the source at
// M^-1 (x', y'), M being the caller's matrix from source to output coordinates (row-major, pixel
// centres at integers, as the projective converter maps points).
//
// Positions. Per output row the homogeneous preimage (X, Y, W) = B (x', y', 1) is advanced along
// the row in doubles, B being M^-1 scaled so that W is positive on the sheet the output shows;
// the sample is (X / W, Y / W), rounded to the nearest Q15 step after it is limited to two
// pixels beyond the source on every side (where every sample is outside anyway), so no infinity
// or NaN ever reaches an integer. A pixel whose W is not positive - past the horizon, or on the
// far half of a self-crossing quadrangle - takes the fill.
//
// The sheet shown is the one of the output's centre: the sign of W at ((w' - 1) / 2, (h' - 1) / 2),
// or, when W vanishes there, the sign of the source centre's forward denominator, or positive.
//
// Sampling. Gray and colour take the bilinear Q15 rule and pixel classes of the rotation
// (toolset/rotationbilinear.h, no background preservation, no plain border) with the fill for
// outside neighbours, so straightened and rotated pages look alike. Black and white take the
// nearest source pixel, and the fill outside (white when the fill colour is light).
//
// Rows reached. W is affine in (x', y'), so over a band of output rows it is positive everywhere
// when it is positive at the band's four corner pixels, and then the band's samples lie in the
// convex quadrangle of the corners' samples: the band needs the source rows of its bounding box
// (with one row of margin for the rounding). When W changes sign inside the band the preimage is
// unbounded and the band needs every row; strongly turned quadrangles need most rows per band.
#pragma once

#include <array>
#include <cstdint>

#include "Image/imagepixels.h"

namespace Transformers {

// Raises ERR_IMAGE_MATH_LA_SINGULAR_MATRIX for a matrix with an entry that is not finite (an
// infinite entry can pass the determinant test, its cofactors being finite), a singular one
// (IsMatrix3x3Singular) or one whose inverse is not finite.
void CheckProjectiveMatrix(const std::array<double, 9>& matrix);

class CProjectiveSampling {
public:
    // The matrix must be finite and non-singular (IsMatrix3x3Singular): ERR_IMAGE_MATH_LA_SINGULAR_MATRIX
    // otherwise, since matrices come from detection. Sizes 1 .. 32512 (the internal error otherwise).
    // With `clampToSource` the samples on the shown sheet are limited to the source's pixel
    // centres instead, so that outside them the nearest border pixel repeats (far-sheet pixels
    // still take the fill).
    CProjectiveSampling(const std::array<double, 9>& matrix, int32_t sourceWidth, int32_t sourceHeight,
                        int32_t outputWidth, int32_t outputHeight, bool clampToSource = false);

    int32_t SourceWidth() const { return m_sourceWidth; }
    int32_t SourceHeight() const { return m_sourceHeight; }
    int32_t OutputWidth() const { return m_outputWidth; }
    int32_t OutputHeight() const { return m_outputHeight; }
    // B, the scaled inverse.
    const std::array<double, 9>& Backward() const { return m_backward; }

    // The Q15 sample positions of the OutputWidth pixels of output row y (0 .. OutputHeight - 1);
    // pixels on the far sheet get a position two pixels above and left of the source (class 1).
    void RowPositions(int32_t y, int32_t* xs, int32_t* ys) const;
    // The same for one pixel.
    void PixelPosition(int32_t x, int32_t y, int32_t& xs, int32_t& ys) const;

    // The source rows that output rows first .. end - 1 reach, clamped to the source: false when
    // they reach none.
    bool SourceRows(int32_t first, int32_t end, int32_t& lo, int32_t& hi) const;

private:
    std::array<double, 9> m_backward{};
    int32_t m_sourceWidth;
    int32_t m_sourceHeight;
    int32_t m_outputWidth;
    int32_t m_outputHeight;
    // The limits of the samples, in pixels.
    double m_lowX;
    double m_highX;
    double m_lowY;
    double m_highY;
};

// One output row from the Q15 positions of RowPositions. `rows[j]` must point to source row j for
// every row SourceRows gave for the band (others are not read).
void ProjectGrayRow(const Image::CGrayColor* const* rows, int32_t sourceWidth, int32_t sourceHeight,
                    Image::CGrayColor fill, const int32_t* xs, const int32_t* ys, int32_t count,
                    Image::CGrayColor* out);
void ProjectRGBRow(const Image::CRGBColor* const* rows, int32_t sourceWidth, int32_t sourceHeight,
                   Image::CRGBColor fill, const int32_t* xs, const int32_t* ys, int32_t count, Image::CRGBColor* out);
// Nearest pixel of dense black-and-white rows (bytes 255 black, 0 white) into bytes.
void ProjectNearestRow(const uint8_t* const* rows, int32_t sourceWidth, int32_t sourceHeight, uint8_t fill,
                       const int32_t* xs, const int32_t* ys, int32_t count, uint8_t* out);

} // namespace Transformers

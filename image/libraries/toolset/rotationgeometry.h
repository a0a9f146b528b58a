// Geometry of image rotation by any angle: the Q15 cosine and sine, the enlarged result size, the
// sampling offsets and the pixels of a result line that reach the source.
//
// Coordinates. Angles are degrees, clockwise positive on the screen (x to the right, y downwards),
// taken as given (not reduced to [0, 360)). Positions are Q15 fixed point: v stands for v / 32768,
// and a source pixel (i, j) sits at (32768 i, 32768 j), its centre. Result pixel (x', y') of a
// w2 x h2 result samples the w x h source at
//     xs = X0 + x' C + y' S,   ys = Y0 - x' S + y' C,
// where C and S are the Q15 cosine and sine and (X0, Y0) puts the centre of the result on the
// centre of the source. The sample's neighbours are the pixels (i, j), (i + 1, j), (i, j + 1),
// (i + 1, j + 1) with i = floor(xs / 32768), j = floor(ys / 32768).
//
// Ranges. X0 and Y0 are formed in 64 bits: their intermediate sums pass 2^31 for legal sizes (a
// 21,900 x 21,900 page at 225 degrees), although the offsets themselves, like every sample
// position of a result of at most 32512 x 32512, fit 32 bits (CRotationSampling checks the corners).
#pragma once

#include <cstdint>

#include "Vtrl/geometry.h"
#include "Vtrl/rational.h"

namespace Image {

// The kernel of a rotation step to run: the scalar reference, the vector form (where the machine
// has it), or the best this machine has. The forms give identical bytes; tests compare them.
enum class TRotationKernel { Scalar, Vector, Best };

// z rounded half away from zero to an integer: the integer part of z + 0.5 for z > 0, of z - 0.5
// otherwise. `z` must lie well inside the int64 range.
int64_t RoundHalfAwayFromZero(double z);

// The Q15 cosine and sine of an angle: round(cos(t) x 32768) and round(sin(t) x 32768) with
// t = n / d x 0.017453292519943295 radians, rounded half away from zero. Each lies in
// -32768..32768.
struct CRotationQ15 {
    int32_t Cos = 32768;
    int32_t Sin = 0;
};
CRotationQ15 RotationQ15(const Vtrl::rational& angleDegrees);

// The rounded extent of the rotated pixel centres plus one, in 64 bits, for any sizes:
//   A = |C (w - 1)| + |S (h - 1)|, B = |C (h - 1)| + |S (w - 1)|,
//   width = ((A + 16384) >> 15) + 1, height = ((B + 16384) >> 15) + 1.
// 1 x 1 stays 1 x 1; 300 x 200 at 45 degrees gives 353 x 353.
struct CRotatedSize64 {
    int64_t Width = 0;
    int64_t Height = 0;
};
CRotatedSize64 CalculateRotatedSize64(int64_t width, int64_t height, CRotationQ15 rotation);

// The same for a size and an angle in degrees. A result side beyond the int32 range (only sides
// far above the image size limit get there) raises ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG with the limit
// text "32512 x 32512".
Vtrl::CSize CalculateRotatedSize(Vtrl::CSize size, const Vtrl::rational& angleDegrees);

// Whether the run-length rotation on runs serves `angleDegrees`: the absolute value of the angle
// as given, less 360 times the integer part of its integer part divided by 360, is at most 20.
// So 10, -10, 20 and 370 are small; 20 1/2, 340 and 350 are not, although 350 turns as -10 does.
bool IsSmallRotationAngle(const Vtrl::rational& angleDegrees);

// floor(n / d) and ceil(n / d) for any signs; d must not be 0.
int64_t FloorDivide(int64_t n, int64_t d);
int64_t CeilDivide(int64_t n, int64_t d);

// Narrows [first, end) to the integers x with lo <= a + k x <= hi (exact; k = 0 keeps all or none).
void ClipLinearRange(int64_t a, int64_t k, int64_t lo, int64_t hi, int64_t& first, int64_t& end);

// The pixels of one result line, as half-open ranges of x': those whose sample has at least one
// neighbour inside the source (the span; the rest take the background), and within it those whose
// four neighbours are all inside (the interior). Either may be empty (begin == end); the interior
// lies inside the span.
struct CRotatedLine {
    int32_t SpanBegin = 0;
    int32_t SpanEnd = 0;
    int32_t InteriorBegin = 0;
    int32_t InteriorEnd = 0;
    // Q15 sample position of pixel SpanBegin (meaningless for an empty span) and its change per pixel.
    int32_t Xs = 0;
    int32_t Ys = 0;
    int32_t StepX = 0;
    int32_t StepY = 0;
};

// The sampling geometry of one rotation: a w x h source (each 1..32512) turned by an angle into
// the w2 x h2 result of CalculateRotatedSize64 (each at most 32512). Sizes outside those bounds
// are the caller's to refuse first; given anyway, they are the internal error.
class CRotationSampling {
public:
    CRotationSampling(int32_t width, int32_t height, CRotationQ15 rotation);

    int32_t SourceWidth() const { return m_width; }
    int32_t SourceHeight() const { return m_height; }
    int32_t ResultWidth() const { return m_resultWidth; }
    int32_t ResultHeight() const { return m_resultHeight; }
    int32_t Cos() const { return m_rotation.Cos; }
    int32_t Sin() const { return m_rotation.Sin; }
    // (w 32768 - S (h2 - 1) - C (w2 - 1) - 32768) / 2 and (h 32768 + S (w2 - 1) - C (h2 - 1) - 32768) / 2,
    // both divisions truncating towards zero.
    int64_t OffsetX() const { return m_offsetX; }
    int64_t OffsetY() const { return m_offsetY; }

    // The Q15 sample position of result pixel (x, y), in 64 bits.
    int64_t SampleX(int64_t x, int64_t y) const { return m_offsetX + x * m_rotation.Cos + y * m_rotation.Sin; }
    int64_t SampleY(int64_t x, int64_t y) const { return m_offsetY - x * m_rotation.Sin + y * m_rotation.Cos; }

    // The span and interior of result line y (0..h2 - 1).
    CRotatedLine Line(int32_t y) const;

private:
    int32_t m_width;
    int32_t m_height;
    CRotationQ15 m_rotation;
    int32_t m_resultWidth;
    int32_t m_resultHeight;
    int64_t m_offsetX;
    int64_t m_offsetY;
};

} // namespace Image

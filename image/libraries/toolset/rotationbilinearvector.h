// The vector form of the interior kernel of rotationbilinear.h (x86-64 with AVX2), behind its one
// dispatch point in rotationbilinear.cpp.
#pragma once

#include <cstdint>

#include "Image/imagepixels.h"
#include "toolset/rotationbilinear.h"

namespace Image {

// Whether this machine runs the vector kernel (x86-64 with AVX2).
bool HasVectorRotationKernelHere();

// Computes the `count` pixels of an interior run (class 2 only) into `out`, as the scalar kernel
// does; groups of pixels whose loads could pass the end of a source row go to the scalar kernel.
// Only where HasVectorRotationKernelHere.
void RotateInteriorVector(const CRotationLineSource<CGrayColor>& source, int32_t xs, int32_t ys, int32_t stepX,
                          int32_t stepY, int32_t count, CGrayColor* out);
void RotateInteriorVector(const CRotationLineSource<CRGBColor>& source, int32_t xs, int32_t ys, int32_t stepX,
                          int32_t stepY, int32_t count, CRGBColor* out);

// Eight gray samples at the Q15 positions xs[0..7], ys[0..7] into out[0..7] when all eight are of
// class 2 (every neighbour inside), as the scalar rule gives them; false, writing nothing,
// otherwise. Only where HasVectorRotationKernelHere.
bool SampleGroupVector(const CRotationLineSource<CGrayColor>& source, const int32_t* xs, const int32_t* ys,
                       CGrayColor* out);
// The same for colour samples, which must also lie left of column w - 2 (the loads take eight bytes).
bool SampleGroupVector(const CRotationLineSource<CRGBColor>& source, const int32_t* xs, const int32_t* ys,
                       CRGBColor* out);

// The scalar reference kernel of the same runs (rotationbilinear.cpp).
void RotateInteriorScalar(const CRotationLineSource<CGrayColor>& source, int32_t xs, int32_t ys, int32_t stepX,
                          int32_t stepY, int32_t count, CGrayColor* out);
void RotateInteriorScalar(const CRotationLineSource<CRGBColor>& source, int32_t xs, int32_t ys, int32_t stepX,
                          int32_t stepY, int32_t count, CRGBColor* out);

} // namespace Image

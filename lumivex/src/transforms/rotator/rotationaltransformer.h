// Image::CRotationalImageTransformer ("Image.RotationalImageTransformer"): images of every colour
// type turned by an angle in degrees (Image::IImageRotationParams), with the rotate converter of
// each run.
//
// The angle is reduced exactly into [0, 360) and dispatched:
//   - 0: the source image itself (one more reference; nothing is copied);
//   - 90, 180, 270: exact pixel permutations; black-and-white pages turn a quarter through the
//     outside transposition and mirror (direction 0 for 90, 1 for 270), and a half on their runs;
//   - any other angle, by the angle as given (not reduced): gray and colour images are sampled
//     bilinearly in Q15 into the enlarged canvas of CalculateRotatedSize; black-and-white images
//     turn on their runs when the angle as given is small (at most 20 degrees in magnitude after
//     removing whole turns) and the parameters do not ask for gray, otherwise through a gray
//     image and the threshold 127 (so 350 degrees goes through gray although -10 does not).
// The background colour fills what no source pixel covers: its darkness for gray, its bytes for
// colour, black for black-and-white pages when its light flag is 0.
//
// Quarter turns exchange the two resolutions with the width and height; every result keeps the
// source's metadata. Results are lazily computed cached images: nothing is rotated before a line
// is read.
#pragma once

#include "Image/image.h"
#include "Image/imagetransformer.h"
#include "Image/rotationparams.h"
#include "Vtrl/geometry.h"
#include "Vtrl/rational.h"

namespace Image {

// The angle reduced exactly into [0, 360) (rotationangle.h); a reduced angle that is no 32-bit
// fraction is the internal error.
Vtrl::rational NormalizeRotationAngle(const Vtrl::rational& angleDegrees);

class CRotationalImageTransformer final : public IImageTransformer {
public:
    // The rotated image; with a chain, appends the rotate converter of the run for every angle, 0
    // included. A null source, parameters that are not rotation parameters and a colour type
    // other than black-and-white, gray and colour are the internal error. A source or result side
    // above 32512 at an angle that is no quarter turn raises ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG here,
    // and the chain is left as it was.
    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override;
    // A rotate converter from the source size to the result size at the parameters' angle.
    Vtrl::CPtr<ICoordinatesConverter> CreateCoordinatesConverter(Vtrl::CSize sourceSize,
                                                                 Vtrl::IObject* params) const override;
    // (w, h) for 0 and 180, (h, w) for 90 and 270, CalculateRotatedSize at the angle as given
    // otherwise, computed in 64 bits: a side beyond the int32 range raises
    // ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG. No image size limit is applied here. Always true.
    bool GetResultSize(Vtrl::CSize sourceSize, Vtrl::IObject* params, Vtrl::CSize& resultSize) const override;
    bool AcceptsParams(const Vtrl::IObject* params) const override { return IsParamsOf<IImageRotationParams>(params); }
};

// The steps of Transform, each returning the lazily computed result.
Vtrl::CPtr<IImage> RotateClockwise(const Vtrl::CPtr<IImage>& source);
Vtrl::CPtr<IImage> RotateCounterClockwise(const Vtrl::CPtr<IImage>& source);
Vtrl::CPtr<IImage> Rotate180(const Vtrl::CPtr<IImage>& source);
Vtrl::CPtr<IImage> RotateByAngle(const Vtrl::CPtr<IImage>& source, const IImageRotationParams& params);

} // namespace Image

// Image::CRotateImpl<C>: the line fetcher of a gray or colour image rotated by any angle, bilinear in Q15.
//
// The result is the enlarged canvas of CalculateRotatedSize, its centre on the source's centre
// (toolset/rotationgeometry.h); every result pixel follows the class rules of
// toolset/rotationbilinear.h. CRotateImplBase holds the set-up that the run-length small-angle
// rotator shares.
//
// Memory: a fetch fills one block of result lines (about 260000 bytes) and keeps locked, for the
// whole block, the one range of source rows that its samples reach. That range grows with the
// angle: a block of an A4 page at 3 degrees reaches some 170 to 240 source rows, at 45 degrees
// nearly all of them. A lazily computed source larger than the memory budget therefore streams at
// small angles, while at large ones each block asks for most of the source again.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Vtrl/object.h"
#include "Vtrl/rational.h"
#include "toolset/rotationbilinear.h"
#include "toolset/rotationgeometry.h"

namespace Image {

// The set-up of a rotation by any angle.
class CRotateImplBase {
public:
    // `source` (not null: the internal error) of at most 32512 x 32512, rotated by `angleDegrees`
    // as given, into a result of at most 32512 x 32512; a larger source or result raises
    // ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG ("32512 x 32512") before anything is built. The result
    // information is a copy of the source's (resolutions, shared metadata and property set) with
    // the rotated size.
    CRotateImplBase(Vtrl::CPtr<IImage> source, const Vtrl::rational& angleDegrees, bool preserveBackground,
                    bool plainBorder);
    virtual ~CRotateImplBase() = default;
    CRotateImplBase(const CRotateImplBase&) = delete;
    CRotateImplBase& operator=(const CRotateImplBase&) = delete;

    const Vtrl::CPtr<IImageInfo>& GetResultInfo() const { return m_resultInfo; }
    const CRotationSampling& GetSampling() const { return m_sampling; }
    int32_t GetResultWidth() const { return m_sampling.ResultWidth(); }
    int32_t GetResultHeight() const { return m_sampling.ResultHeight(); }
    int32_t GetLinesPerBlock() const { return m_linesPerBlock; }

protected:
    Vtrl::CPtr<IImage> m_source;
    int32_t m_width;
    int32_t m_height;
    bool m_preserveBackground;
    bool m_plainBorder;
    CRotationSampling m_sampling;
    // Set by the derived class.
    int32_t m_linesPerBlock = 1;
    Vtrl::CPtr<IImageInfo> m_resultInfo;
};

// The fetcher of colour type C (ICT_Gray or ICT_RGB).
template <TImageColorType C> class CRotateImpl final : public CRotateImplBase, public ImageKindTraits<C>::Fetcher {
    static_assert(C == ICT_Gray || C == ICT_RGB, "the bilinear rotation serves gray and colour images");

public:
    using Pixel = typename ImageKindTraits<C>::Item;
    using Writer = typename ImageKindTraits<C>::Writer;

    // As CRotateImplBase; the background starts as white (gray 0; blue, green, red 255). Lines per
    // block: max(1, 260000 / bytes of a result line).
    CRotateImpl(Vtrl::CPtr<IImage> source, const Vtrl::rational& angleDegrees, bool preserveBackground,
                bool plainBorder);

    // The value of result pixels that no source pixel covers (and the value the preserve rule
    // compares with). Set it before the first fetch; the cached image relies on the fetcher
    // giving the same pixels every time.
    void SetBackground(Pixel background) { m_background = background; }
    Pixel GetBackground() const { return m_background; }
    // The interior kernel (tests compare the paths); TRotationKernel::Best by default.
    void SetKernel(TRotationKernel kernel) { m_kernel = kernel; }

    // Fills every line of the block that holds y (0..result height - 1, else the internal error).
    void FetchLines(int32_t y, Writer& writer) override;

private:
    Pixel m_background;
    TRotationKernel m_kernel = TRotationKernel::Best;
};

extern template class CRotateImpl<ICT_Gray>;
extern template class CRotateImpl<ICT_RGB>;

} // namespace Image

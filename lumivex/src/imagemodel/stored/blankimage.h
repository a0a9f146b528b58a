// Image::CBlankGrayImage, CBlankRGBImage and CBlankRLEImage: read-only images whose every line is the same.
//
// The three are CBlankImage<C>, one template over the colour type. A blank image stores one line and hands it out for
// every line number, so a page-sized background costs one line of memory. The gray and colour line is filled at the
// first CreateReader and kept until the image is destroyed; the black-and-white line is all white (the terminator
// alone) or all black (one stroke over the width). Readers are new on each call, keep no lock record and may be any
// number; unlocking does nothing. LockLine of a line outside 0..height - 1 is the internal error, and so is
// CreateWriter.
#pragma once

#include <cstdint>
#include <type_traits>

#include "Image/image.h"
#include "Image/rlestroke.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "imagemodel/info/imageinfoimpl.h"

namespace Image {

// What the blank images of every colour type share: the information and the height.
class CBlankImageBase : public IImage {
public:
    CBlankImageBase(const CBlankImageBase&) = delete;
    CBlankImageBase& operator=(const CBlankImageBase&) = delete;

    Vtrl::CPtr<IImageInfo> GetImageInfo() const override { return m_info; }
    // Blank images are read-only: the internal error.
    Vtrl::CPtr<IImageWriter> CreateWriter() override;
    bool IsWriterMarked() const override { return false; }

    int32_t GetWidth() const { return m_info->GetWidth(); }
    int32_t GetHeight() const { return m_height; }
    bool IsLine(int32_t y) const { return y >= 0 && y < m_height; }

protected:
    // A copy of `info` (not null): size and resolutions copied, metadata shared, property set
    // copied.
    explicit CBlankImageBase(const Vtrl::CPtr<IImageInfo>& info);
    // Both resolutions `resolutionDpi` (>= 0), no metadata.
    CBlankImageBase(int32_t width, int32_t height, int32_t resolutionDpi);
    ~CBlankImageBase() override;

private:
    Vtrl::CPtr<CImageInfo> m_info;
    int32_t m_height;
};

// The value a blank image of colour type C repeats: the pixel for gray and colour, and for
// black-and-white whether the line is all white (true) or all black.
template <TImageColorType C>
using BlankImageValue = std::conditional_t<C == ICT_RLE, bool, typename ImageKindTraits<C>::Item>;

// Every pixel of the value. Gray: darkness, 0 white to 255 black; colour: the pixel; black-and-white:
// all white or all black. The width must be at least 1, and for black-and-white at most RleMaxWidth
// since the black stroke's end must fit its 16 bits (the internal error otherwise); the height is
// not tested, and a height of 0 or below has no line to lock.
template <TImageColorType C> class CBlankImage : public CBlankImageBase {
public:
    using Item = typename ImageKindTraits<C>::Item;
    using Value = BlankImageValue<C>;

    CBlankImage(const Vtrl::CPtr<IImageInfo>& info, Value value);
    CBlankImage(int32_t width, int32_t height, int32_t resolutionDpi, Value value);
    ~CBlankImage() override;

    TImageColorType GetColorType() const override { return C; }
    // A new reader of the colour type (IGrayImageReader, IRGBImageReader or IRLEImageReader).
    Vtrl::CPtr<IImageReader> CreateReader() override;

    Value GetValue() const { return m_value; }
    // The one line. Gray and colour: width pixels once a reader has been created, null before.
    // Black-and-white, from construction on: the terminator alone (white) or the stroke [0, width)
    // and the terminator.
    const Item* GetLine() const { return m_line.GetPtr(); }

private:
    // Checks the width and, for black-and-white, makes the line.
    void Initialize();

    Value m_value;
    Vtrl::CArray<Item> m_line;
};

// The three instances, in blankimage.cpp.
extern template class CBlankImage<ICT_RLE>;
extern template class CBlankImage<ICT_Gray>;
extern template class CBlankImage<ICT_RGB>;

using CBlankRLEImage = CBlankImage<ICT_RLE>;
using CBlankGrayImage = CBlankImage<ICT_Gray>;
using CBlankRGBImage = CBlankImage<ICT_RGB>;

} // namespace Image

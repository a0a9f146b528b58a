// Image::CBlankGrayImage, CBlankRGBImage and CBlankRLEImage: read-only images whose every line is the same.
//
// A blank image stores one line and hands it out for every line number, so a page-sized
// background costs one line of memory. The gray and colour line is filled at the first
// CreateReader and kept until the image is destroyed; the black-and-white line is all white (the
// terminator alone) or all black (one stroke over the width). Readers are new on each call, keep
// no lock record and may be any number; unlocking does nothing. LockLine of a line outside
// 0..height - 1 is the internal error, and so is CreateWriter.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/rlestroke.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "image/info/imageinfoimpl.h"

namespace Image {

// What the three blank images share: the information and the height.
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

// Every pixel `value` (darkness: 0 white, 255 black). The width must be at least 1 (the internal
// error otherwise); the height is not tested, and a height of 0 or below has no line to lock.
class CBlankGrayImage : public CBlankImageBase {
public:
    CBlankGrayImage(const Vtrl::CPtr<IImageInfo>& info, CGrayColor value);
    CBlankGrayImage(int32_t width, int32_t height, int32_t resolutionDpi, CGrayColor value);
    ~CBlankGrayImage() override;

    TImageColorType GetColorType() const override { return ICT_Gray; }
    // A new IGrayImageReader.
    Vtrl::CPtr<IImageReader> CreateReader() override;

    CGrayColor GetValue() const { return m_value; }
    // The one line: width bytes once a reader has been created, null before.
    const CGrayColor* GetLine() const { return m_line.GetPtr(); }

private:
    CGrayColor m_value;
    Vtrl::CArray<CGrayColor> m_line;
};

// Every pixel `color`. Width and height as for CBlankGrayImage.
class CBlankRGBImage : public CBlankImageBase {
public:
    CBlankRGBImage(const Vtrl::CPtr<IImageInfo>& info, CRGBColor color);
    CBlankRGBImage(int32_t width, int32_t height, int32_t resolutionDpi, CRGBColor color);
    ~CBlankRGBImage() override;

    TImageColorType GetColorType() const override { return ICT_RGB; }
    // A new IRGBImageReader.
    Vtrl::CPtr<IImageReader> CreateReader() override;

    CRGBColor GetColor() const { return m_color; }
    // The one line: width pixels once a reader has been created, null before.
    const CRGBColor* GetLine() const { return m_line.GetPtr(); }

private:
    CRGBColor m_color;
    Vtrl::CArray<CRGBColor> m_line;
};

// All white (`white`) or all black. The width must be a run-length width, 1 to RleMaxWidth (the
// internal error otherwise): the black stroke's end must fit its 16 bits.
class CBlankRLEImage : public CBlankImageBase {
public:
    CBlankRLEImage(const Vtrl::CPtr<IImageInfo>& info, bool white);
    CBlankRLEImage(int32_t width, int32_t height, int32_t resolutionDpi, bool white);
    ~CBlankRLEImage() override;

    TImageColorType GetColorType() const override { return ICT_RLE; }
    // A new IRLEImageReader.
    Vtrl::CPtr<IImageReader> CreateReader() override;

    // The one line: the terminator alone (white) or the stroke [0, width) and the terminator.
    const CRleStroke* GetLine() const { return m_line; }

private:
    void SetLine(bool white);

    CRleStroke m_line[2] = {RleTerminator, RleTerminator};
};

} // namespace Image

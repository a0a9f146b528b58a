// Line fetchers that turn a colour image into gray or black and white on demand.
//
// CConvertRGBToGrayImpl gives the darkness of every pixel (255 - luminance, imagepixels.h). The
// trivial fetchers serve colour images known to hold only neutral pixels (red = green = blue), or
// only black and white ones, and read the red byte alone: CConvertTrivialRGBToGrayImpl gives
// 255 - red, CConvertTrivialRGBToRLEImpl a black run where red is 0. Wrap a fetcher in a cached
// image of the image services with GetResultInfo(); each call fills the whole block of lines that
// holds the line asked for (about 260,000 output bytes, lumivex/src/imagemodel/cache/fetchband.h).
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Vtrl/object.h"

namespace Image {

// The source and sizes every format-conversion fetcher keeps.
class CConvertFormatImplBase {
public:
    // The result's information: a copy of the source's (size, resolutions, metadata, property set)
    // made at construction, for the cached image.
    const Vtrl::CPtr<IImageInfo>& GetResultInfo() const { return m_info; }
    int32_t GetLinesPerBlock() const { return m_linesPerBlock; }

protected:
    // `source` must be given and colour (the internal error otherwise), and at least one pixel
    // wide; the block height is that of lines of `resultType`.
    CConvertFormatImplBase(const Vtrl::CPtr<IImage>& source, TImageColorType resultType);

    Vtrl::CPtr<IImage> m_source;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_linesPerBlock = 1;
    Vtrl::CPtr<IImageInfo> m_info;
};

// Gray = 255 - ((3735 B + 19235 G + 9798 R + 16384) >> 15).
class CConvertRGBToGrayImpl final : public IGrayImageFetcher, public CConvertFormatImplBase {
public:
    explicit CConvertRGBToGrayImpl(const Vtrl::CPtr<IImage>& source);
    // Fills the block of lines that holds y (0 .. height - 1, the internal error otherwise).
    void FetchLines(int32_t y, IGrayImageWriter& writer) override;
};

// Gray = 255 - red: the darkness of a neutral pixel.
class CConvertTrivialRGBToGrayImpl final : public IGrayImageFetcher, public CConvertFormatImplBase {
public:
    explicit CConvertTrivialRGBToGrayImpl(const Vtrl::CPtr<IImage>& source);
    // Fills the block of lines that holds y (0 .. height - 1, the internal error otherwise).
    void FetchLines(int32_t y, IGrayImageWriter& writer) override;
};

// Black where red is 0, white elsewhere. The source is at most 32766 pixels wide (the widest
// run-length line; the internal error otherwise).
class CConvertTrivialRGBToRLEImpl final : public IRLEImageFetcher, public CConvertFormatImplBase {
public:
    explicit CConvertTrivialRGBToRLEImpl(const Vtrl::CPtr<IImage>& source);
    // Fills the block of lines that holds y (0 .. height - 1, the internal error otherwise).
    void FetchLines(int32_t y, IRLEImageWriter& writer) override;
};

} // namespace Image

// Image::CRleByNeighbourStretcher and Image::CRleGrayscaleStretcher: black-and-white images
// resized on their run-length lines, at a cost that follows the runs, not the pixels.
//
// Both place source and target on the even spreading of one length over the other (SpreadEvenly,
// toolset/stretchtables.h):
//   - the nearest-neighbour stretcher moves both ends of every run: source column boundary i
//     goes to target column Cx[i] = floor((i W + sw / 2) / sw), the nearest one, and target line
//     t copies source line Ry[t] = floor(t sh / H). A run whose ends meet vanishes; runs that
//     touch after the move are joined;
//   - the gray reduction makes each target pixel the share of black pixels in its box (W x H
//     boxes of whole pixels, q or q + 1 long, the longer ones spread evenly, starting from half a
//     box), scaled to 0..255 and rounded half up: (255 black + area / 2) / area, exactly.
// A call fills a block of target lines of about 262,144 bytes.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "transforms/stretch/fetchertools.h"

namespace Image {

// Bytes of target lines one call of the run-length stretchers fills.
inline constexpr int64_t RleStretcherBlockBytes = 262144;

// Black-and-white to black-and-white, any size.
class CRleByNeighbourStretcher final : public IRLEImageFetcher {
public:
    // A fetcher of the black-and-white `source` (required; a source of another colour type fails
    // at the first fetch) stretched to targetWidth x targetHeight (1 to MaxImageSide). Errors:
    // those of CheckStretchSizes.
    CRleByNeighbourStretcher(const Vtrl::CPtr<IImage>& source, int32_t targetWidth, int32_t targetHeight);

    // Fills the block of target lines that holds y (0..target height - 1, the internal error
    // otherwise).
    void FetchLines(int32_t y, IRLEImageWriter& writer) override;

    int32_t GetLinesPerBlock() const { return m_linesPerBlock; }
    // Cx[0..source width] and Ry[0..target height - 1].
    const Vtrl::CMallocArray<int32_t>& GetColumnMap() const { return m_columns; }
    const Vtrl::CMallocArray<int32_t>& GetLineMap() const { return m_lines; }

private:
    Vtrl::CPtr<IImage> m_source;
    CStretchSizes m_sizes;
    int32_t m_linesPerBlock = 1;
    Vtrl::CMallocArray<int32_t> m_columns;
    Vtrl::CMallocArray<int32_t> m_lines;
};

// Black-and-white to gray, not larger than the source.
class CRleGrayscaleStretcher final : public IGrayImageFetcher {
public:
    // A fetcher of the black-and-white `source` (required; a source of another colour type fails
    // at the first fetch) reduced to targetWidth x targetHeight (1 to the source's size). Errors:
    // those of CheckStretchSizes.
    CRleGrayscaleStretcher(const Vtrl::CPtr<IImage>& source, int32_t targetWidth, int32_t targetHeight);

    // Fills the block of target lines that holds y (0..target height - 1, the internal error
    // otherwise).
    void FetchLines(int32_t y, IGrayImageWriter& writer) override;

    int32_t GetLinesPerBlock() const { return m_linesPerBlock; }
    // Bx[0..target width] and By[0..target height]: box c covers source columns Bx[c]..Bx[c + 1]
    // - 1 of the source lines By[t]..By[t + 1] - 1.
    const Vtrl::CMallocArray<int32_t>& GetColumnBoxes() const { return m_columns; }
    const Vtrl::CMallocArray<int32_t>& GetLineBoxes() const { return m_lines; }

private:
    // The gray value of `black` pixels in a box of `area` pixels.
    static uint8_t Shade(int64_t black, int64_t area);
    // The shades of boxes of `area` pixels by their black count, or null when they are divided.
    const uint8_t* ShadesOf(int64_t area) const;

    Vtrl::CPtr<IImage> m_source;
    CStretchSizes m_sizes;
    int32_t m_linesPerBlock = 1;
    Vtrl::CMallocArray<int32_t> m_columns;
    Vtrl::CMallocArray<int32_t> m_lines;
    // The box of each source column, and whether each box is one of the longer ones.
    Vtrl::CMallocArray<int32_t> m_boxOfColumn;
    Vtrl::CMallocArray<uint8_t> m_longBox;
    int32_t m_shortBox = 0;
    // The boxes take at most four areas (two widths by two heights); the shades of the small ones
    // are looked up instead of divided: m_shades[m_shadeStart[i] + black] for area m_shadeArea[i].
    int64_t m_shadeArea[4] = {0, 0, 0, 0};
    int32_t m_shadeStart[4] = {0, 0, 0, 0};
    int32_t m_shadeAreas = 0;
    Vtrl::CMallocArray<uint8_t> m_shades;
};

} // namespace Image

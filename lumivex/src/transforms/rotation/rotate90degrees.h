// The line fetchers of exact quarter and half turns: gray and colour images by 90 degrees either way,
// gray, colour and black-and-white images by 180 degrees. Pixels are moved, never changed.
//
//   rotation                  result    result pixel (x', y') is source pixel
//   clockwise (90)            h x w     (y', h - 1 - x')
//   counter-clockwise (270)   h x w     (w - 1 - y', x')
//   180                       w x h     (w - 1 - x', h - 1 - y')
//
// Quarter turns. A result line is a source column. While the result has at most two blocks of
// lines, a fetch reads every source row once and writes its slice of the block's lines (column
// mode). Beyond that, reading the whole source for every block would cost a pass over a possibly
// lazily computed source per block. The first fetch of a result of at most half the memory limit
// therefore makes every result line in one pass over the source; any later fetch (lines freed by
// the collector and asked again), and the first one of a larger result, builds a work image once:
// an image of
// w lines of h pixels whose line R holds source column R (bottom to top for the clockwise turn, so
// that every result line is a straight copy of one work line). It is built band by band, 16 x 16
// tiles at a time, and kept only once complete: a fetch that fails while building leaves none, and
// the next one starts again. A result whose lines are never read costs nothing. A work image of at
// most half the memory limit is a block of the image heap, counted in the used image memory until
// the fetcher goes; a larger one is a mapped image of the image services, whose bands the
// collector can give back.
//
// Half turns read the source bottom up. A lazily computed source (a file decoded top down) would
// be computed again for every block, so the fetcher copies the source into memory when it is made
// (a mapped image for gray and colour, a memory run-length image for black-and-white) and reads the
// copy.
//
// Resolutions: a quarter turn exchanges the horizontal and the vertical resolution, so that the
// page keeps its physical size; the other fields of the information are the source's.
#pragma once

#include <cstdint>
#include <memory>

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Vtrl/object.h"
#include "toolset/rotationgeometry.h"

namespace Image {

// The work image of a quarter turn (rotate90degrees.cpp).
template <TImageColorType C> class CRotationWorkLines;

// The quarter-turn fetcher of colour type C (ICT_Gray or ICT_RGB), clockwise or not.
template <TImageColorType C, bool Clockwise> class CRotate90Degrees final : public ImageKindTraits<C>::Fetcher {
    static_assert(C == ICT_Gray || C == ICT_RGB, "quarter turns of run-length images go through transposition");

public:
    using Pixel = typename ImageKindTraits<C>::Item;
    using Writer = typename ImageKindTraits<C>::Writer;

    // `source` (not null: the internal error) of colour type C; a source of another colour type
    // fails at the first fetch. The result information is a copy of the source's of size h x w
    // with the resolutions exchanged. Lines per block: max(1, 260000 / bytes of a result line).
    explicit CRotate90Degrees(Vtrl::CPtr<IImage> source);
    ~CRotate90Degrees() override;

    const Vtrl::CPtr<IImageInfo>& GetResultInfo() const { return m_resultInfo; }
    int32_t GetResultWidth() const { return m_resultWidth; }
    int32_t GetResultHeight() const { return m_resultHeight; }
    int32_t GetLinesPerBlock() const { return m_linesPerBlock; }
    // Whether the work image is built, and whether it is in memory rather than in a mapped file
    // (diagnostics and tests).
    bool HasWorkImage() const { return m_work != nullptr; }
    bool IsWorkImageInMemory() const;
    // The transposition kernel (tests compare the paths); TRotationKernel::Best by default.
    void SetKernel(TRotationKernel kernel) { m_kernel = kernel; }

    // Fills every line of the block that holds y (0..result height - 1, else the internal error).
    // The first fetch of a result of more than two blocks builds the work image; its errors (the
    // source's, ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG, file errors of the mapped image) reach the caller.
    void FetchLines(int32_t y, Writer& writer) override;

private:
    void FetchFromSource(int32_t first, int32_t end, Writer& writer);
    void FetchFromWork(int32_t first, int32_t end, Writer& writer);
    template <class Targets> void TransposeColumns(int32_t sourceX, int32_t columns, Targets& targets) const;
    std::unique_ptr<CRotationWorkLines<C>> BuildWorkImage() const;

    Vtrl::CPtr<IImage> m_source;
    std::unique_ptr<CRotationWorkLines<C>> m_work;
    int32_t m_sourceWidth;
    int32_t m_sourceHeight;
    int32_t m_resultWidth;
    int32_t m_resultHeight;
    int32_t m_linesPerBlock;
    Vtrl::CPtr<IImageInfo> m_resultInfo;
    TRotationKernel m_kernel = TRotationKernel::Best;
    bool m_madeWholeResult = false;
};

template <TImageColorType C> using CRotateClockWise = CRotate90Degrees<C, true>;
template <TImageColorType C> using CRotateCounterClockWise = CRotate90Degrees<C, false>;

extern template class CRotate90Degrees<ICT_Gray, true>;
extern template class CRotate90Degrees<ICT_Gray, false>;
extern template class CRotate90Degrees<ICT_RGB, true>;
extern template class CRotate90Degrees<ICT_RGB, false>;

// The half-turn fetcher of colour type C (any of the three).
template <TImageColorType C> class CRotate180Degrees final : public ImageKindTraits<C>::Fetcher {
public:
    using Writer = typename ImageKindTraits<C>::Writer;

    // Copies `source` (not null: the internal error) into memory through the image services
    // (lines aligned to 4 bytes); the copy's errors reach the caller. The result information is a
    // copy of the copy's (same size and resolutions). Lines per block: max(1, 260000 / bytes of a
    // line, run-length lines counted at their largest).
    explicit CRotate180Degrees(const Vtrl::CPtr<IImage>& source);

    const Vtrl::CPtr<IImageInfo>& GetResultInfo() const { return m_resultInfo; }
    int32_t GetLinesPerBlock() const { return m_linesPerBlock; }

    // Fills every line of the block that holds y (0..height - 1, else the internal error).
    void FetchLines(int32_t y, Writer& writer) override;

private:
    Vtrl::CPtr<IImage> m_copy;
    int32_t m_width;
    int32_t m_height;
    int32_t m_linesPerBlock;
    Vtrl::CPtr<IImageInfo> m_resultInfo;
};

using CRotate180DegreesRLE = CRotate180Degrees<ICT_RLE>;

extern template class CRotate180Degrees<ICT_RLE>;
extern template class CRotate180Degrees<ICT_Gray>;
extern template class CRotate180Degrees<ICT_RGB>;

} // namespace Image

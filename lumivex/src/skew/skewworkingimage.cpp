// The working image of the text-line skew search.
#include "skew/skewworkingimage.h"

#include <algorithm>

#include "Image/colordescription.h"
#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Image/rlestroke.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "imagemodel/bwoperations/bwimagehelper.h"
#include "services/imageservices.h"
#include "tolvar/numeric.h"
#include "toolset/robertsfilter.h"
#include "transforms/stretch/zoomout.h"

namespace Image {

namespace {

// Builds the small edge image on which text-line skew is measured, and judges its size, content
// and darkness. MakeSkewWorkingImage reduces the page first and extracts edges second, then copies
// the result to memory and stretches gray values. FindSkewContent adds up darkness over the grid
// from SplitIntoSkewCells and returns the box around the cells that are dark enough. Gray and
// black-and-white images share one darkness scale, with 255 for a black pixel. The functions keep
// no state between calls.
constexpr int32_t MinimalSkewSide = 120;
constexpr int32_t LeastSmallSide = 30;
constexpr int32_t SkewCellSide = 30;
constexpr int32_t RowAlignment = 4;

int32_t EqualResolutionOf(const IImageInfo& info)
{
    Vtrl::CheckInternal(info.GetHorizontalResolution() == info.GetVerticalResolution());
    return info.GetHorizontalResolution();
}

// The darkness sums of the cells of one line (black and white: 255 per black pixel).
void AddRleLineToCells(const CRleStroke* line, const std::vector<int32_t>& columns, int64_t* sums)
{
    size_t cell = 0;
    const size_t cells = columns.size() - 1;
    for (; !IsRleTerminator(*line); ++line) {
        const int32_t start = line->Start;
        const int32_t end = line->End;
        // Strokes are expected from left to right, so cell moves forward only. The inner loop has
        // its own index because the next stroke may start in the cell where this one ended.
        while (cell < cells && columns[cell + 1] <= start) {
            ++cell;
        }
        for (size_t c = cell; c < cells && columns[c] < end; ++c) {
            // With columns 0, 30, 60 a stroke from 25 to 40 adds 255 * 5 to the first cell and 255
            // * 10 to the second.
            const int32_t from = std::max(start, columns[c]);
            const int32_t to = std::min(end, columns[c + 1]);
            sums[c] += 255 * int64_t(to - from);
        }
    }
}

void AddGrayLineToCells(const uint8_t* line, const std::vector<int32_t>& columns, int64_t* sums)
{
    for (size_t c = 0; c + 1 < columns.size(); ++c) {
        int64_t sum = 0;
        for (int32_t x = columns[c]; x < columns[c + 1]; ++x) {
            sum += line[x];
        }
        sums[c] += sum;
    }
}

} // namespace

// The result is 1.2 times the resolution, rounded, but at least 120: 300 dpi gives 360, while 96
// dpi gives 115 and is raised to 120.
int32_t SkewSideThreshold(int32_t resolutionDpi)
{
    if (resolutionDpi == 0) {
        return MinimalSkewSide;
    }
    return static_cast<int32_t>(
        std::max<int64_t>(MinimalSkewSide, Tolvar::DivRoundHalfAway(12 * int64_t(resolutionDpi), 10)));
}

// One side at the threshold is enough if the other exceeds 30: at 96 dpi 400 x 31 passes, while
// 400 x 30 and 119 x 119 do not.
bool IsLargeEnoughForSkew(const Vtrl::CPtr<IImage>& image)
{
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const int32_t threshold = SkewSideThreshold(EqualResolutionOf(*info));
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    return (width >= threshold || height >= threshold) && width > LeastSmallSide && height > LeastSmallSide;
}

// Rounds resolution / (96 * step) to the nearest integer, but not below 1: at 400 dpi the steps 1,
// 2 and 4 give 4, 2 and 1.
int32_t SkewReductionFactor(int32_t resolutionDpi, int32_t step)
{
    if (resolutionDpi == 0) {
        return 1;
    }
    const int64_t s = step;
    return static_cast<int32_t>(std::max<int64_t>(1, (resolutionDpi + 48 * s) / (96 * s)));
}

// Sets factor before the null return too; PrepareWorkingImages reads it to see whether a milder
// reduction is left to try.
Vtrl::CPtr<IImage> MakeSkewWorkingImage(const Vtrl::CPtr<IImage>& page, int32_t step, int32_t& factor)
{
    const Vtrl::CPtr<IImageInfo> info = page->GetImageInfo();
    factor = SkewReductionFactor(EqualResolutionOf(*info), step);
    // Tested before any pixel work: a width of 92 at factor 3 gives 30 and is refused, 93 gives 31
    // and passes.
    if (info->GetWidth() / factor <= LeastSmallSide || info->GetHeight() / factor <= LeastSmallSide) {
        return nullptr;
    }
    const Vtrl::CPtr<IImageServices> services = GetImageServices();
    Vtrl::CPtr<IImage> image = page->GetColorType() == ICT_RGB ? ConvertColorityToGray(page) : page;
    if (image->GetColorType() == ICT_Gray) {
        if (factor > 1) {
            const Vtrl::CPtr<CZoomOutImpl> zoom(new CZoomOutImpl(image, factor));
            image = services->CreateCachedGrayImage(zoom->GetResultInfo(), Vtrl::CPtr<IGrayImageFetcher>(zoom.Get()));
        }
        // The filter runs after the reduction, so the edges are those of the reduced image.
        image = services->CreateCachedGrayImage(image->GetImageInfo(),
                                                Vtrl::CPtr<IGrayImageFetcher>(new CRobertsFilterImpl(image)));
    } else {
        Vtrl::CheckInternal(image->GetColorType() == ICT_RLE);
        if (factor > 1) {
            const Vtrl::CPtr<CZoomOutRle> zoom(new CZoomOutRle(image, factor));
            image = services->CreateCachedRLEImage(zoom->GetResultInfo(), Vtrl::CPtr<IRLEImageFetcher>(zoom.Get()));
        }
        image = CBWImageHelper(image).BuildEdgeMask(false);
    }
    // The stretch below writes into the image in place, so the copy to memory has to come first.
    image = services->CopyImageToMemory(image, RowAlignment);
    if (image->GetColorType() == ICT_Gray) {
        StretchGrayToFullRange(image);
    }
    return image;
}

void StretchGrayToFullRange(const Vtrl::CPtr<IImage>& image)
{
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    int32_t largest = 0;
    {
        // The inner scope releases the reader before a writer is created on the same image.
        const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(image);
        for (int32_t y = 0; y < height && largest < 255; ++y) {
            const uint8_t* line = reader->LockLine(y);
            largest = std::max<int32_t>(largest, *std::max_element(line, line + width));
            reader->UnlockLine(y);
        }
    }
    // A largest value of 0 would be a zero divisor below, and with 255 the table would change
    // nothing.
    if (largest == 0 || largest == 255) {
        return;
    }
    uint8_t table[256];
    for (int32_t v = 0; v < 256; ++v) {
        // With 100 as the largest value, 50 becomes (12750 + 50) / 100 = 128 and 100 becomes 255.
        // Entries above the largest do not occur in the image; the cap keeps them within a byte.
        table[v] = static_cast<uint8_t>(std::min(255, (255 * v + largest / 2) / largest));
    }
    const Vtrl::CPtr<IGrayImageWriter> writer = CreateGrayImageWriter(image);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* line = writer->LockLine(y);
        for (int32_t x = 0; x < width; ++x) {
            line[x] = table[line[x]];
        }
        writer->UnlockLine(y);
    }
}

// Inner cells are 30 long and the remainder is shared by the first and the last: 100 gives the
// bounds 0, 35, 65, 100. A length below 60 is one cell.
std::vector<int32_t> SplitIntoSkewCells(int32_t length)
{
    Vtrl::CheckInternal(length >= 1);
    const int32_t count = std::max(1, length / SkewCellSide);
    std::vector<int32_t> starts(size_t(count) + 1);
    starts[0] = 0;
    if (count > 1) {
        const int32_t margin = (length - SkewCellSide * count) / 2;
        for (int32_t i = 1; i < count; ++i) {
            starts[i] = margin + SkewCellSide * i;
        }
    }
    starts[count] = length;
    for (int32_t i = 0; i < count; ++i) {
        Vtrl::CheckInternal(starts[i] < starts[i + 1]);
    }
    return starts;
}

TSkewCropResult FindSkewContent(const Vtrl::CPtr<IImage>& image, Vtrl::CRect& rect)
{
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    const std::vector<int32_t> columns = SplitIntoSkewCells(width);
    const std::vector<int32_t> rows = SplitIntoSkewCells(height);
    const size_t cellColumns = columns.size() - 1;
    const size_t cellRows = rows.size() - 1;
    std::vector<int64_t> sums(cellColumns * cellRows, 0);

    const bool bw = image->GetColorType() == ICT_RLE;
    Vtrl::CheckInternal(bw || image->GetColorType() == ICT_Gray);
    const Vtrl::CPtr<IImageReader> reader = image->CreateReader();
    size_t cellRow = 0;
    for (int32_t y = 0; y < height; ++y) {
        // Needs no bound check, because the last entry of rows is the height and y stays below it.
        while (rows[cellRow + 1] <= y) {
            ++cellRow;
        }
        int64_t* rowSums = sums.data() + cellRow * cellColumns;
        if (bw) {
            auto& lines = static_cast<IRLEImageReader&>(*reader);
            AddRleLineToCells(lines.LockLine(y), columns, rowSums);
        } else {
            auto& lines = static_cast<IGrayImageReader&>(*reader);
            AddGrayLineToCells(lines.LockLine(y), columns, rowSums);
        }
        reader->UnlockLine(y);
    }

    bool any = false;
    // Starts inside out, so that the first dark cell sets all four sides through min and max.
    Vtrl::CRect cells(int32_t(cellColumns), int32_t(cellRows), 0, 0);
    for (size_t r = 0; r < cellRows; ++r) {
        for (size_t c = 0; c < cellColumns; ++c) {
            // A 30 x 30 cell has area 900 and needs a sum above 7650, so 30 black pixels fall just
            // short and 31 suffice.
            const int64_t area = int64_t(columns[c + 1] - columns[c]) * (rows[r + 1] - rows[r]);
            Vtrl::CheckInternal(area > 0);
            // sum / area > 8.5, exactly.
            if (2 * sums[r * cellColumns + c] > 17 * area) {
                any = true;
                cells.left = std::min(cells.left, int32_t(c));
                cells.top = std::min(cells.top, int32_t(r));
                // The right and bottom indices are exclusive, so columns[cells.right] below is the
                // end of the last dark column.
                cells.right = std::max(cells.right, int32_t(c) + 1);
                cells.bottom = std::max(cells.bottom, int32_t(r) + 1);
            }
        }
    }
    // Leaves rect as it was, so the caller must not use it after this result.
    if (!any) {
        return SCR_NoContent;
    }
    rect = Vtrl::CRect(columns[cells.left], rows[cells.top], columns[cells.right], rows[cells.bottom]);
    if (rect == Vtrl::CRect(0, 0, width, height)) {
        return SCR_Whole;
    }
    return SCR_Cropped;
}

// An image of 100 pixels with 40 black ones gives 40 * 255 / 100 = 102. The image must not be
// empty, since its size is the divisor.
double SkewMeanDarkness(const Vtrl::CPtr<IImage>& image)
{
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    int64_t sum = 0;
    if (image->GetColorType() == ICT_RLE) {
        const Vtrl::CPtr<IRLEImageReader> reader = CreateRLEImageReader(image);
        for (int32_t y = 0; y < height; ++y) {
            for (const CRleStroke* s = reader->LockLine(y); !IsRleTerminator(*s); ++s) {
                sum += s->End - s->Start;
            }
            reader->UnlockLine(y);
        }
        sum *= 255;
    } else {
        Vtrl::CheckInternal(image->GetColorType() == ICT_Gray);
        const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(image);
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* line = reader->LockLine(y);
            int64_t lineSum = 0;
            for (int32_t x = 0; x < width; ++x) {
                lineSum += line[x];
            }
            sum += lineSum;
            reader->UnlockLine(y);
        }
    }
    return double(sum) / (double(width) * double(height));
}

} // namespace Image

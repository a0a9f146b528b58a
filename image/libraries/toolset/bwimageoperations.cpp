// Operations on whole black-and-white images, one row at a time.
#include "toolset/bwimageoperations.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Image/imageservices.h"
#include "Vtrl/array.h"
#include "Vtrl/errors.h"
#include "rle/rlelines.h"
#include "toolset/bwimagerows.h"

namespace Image {

namespace {

// Copies the words of `line` up to and including its terminator to `out`, taking at most `room`
// words; returns the position past the terminator. A line without its terminator within the room
// is not valid for the row and is the internal error.
CRleStroke* CopyRleLine(const CRleStroke* line, CRleStroke* out, int64_t room)
{
    int64_t words = 0;
    while (words < room && !IsRleTerminator(line[words])) {
        ++words;
    }
    // Reaching `room` means no terminator was found, and a room of 0 or less fails here before any
    // word is read. Passing means words + 1 <= room, so the copy below, terminator included, fits:
    // two strokes and a terminator in a room of 3 stop at words = 2 and copy 3.
    Vtrl::CheckInternal(words < room);
    std::memcpy(out, line, static_cast<size_t>(words + 1) * sizeof(CRleStroke));
    return out + words + 1;
}

// Strokes are half-open, so their lengths add up directly: [2, 5) and [7, 8) give 3 + 1 = 4. The
// walk has no limit but the terminator, so the line must have one.
int64_t CountLinePixels(const CRleStroke* line)
{
    int64_t pixels = 0;
    for (const CRleStroke* s = line; !IsRleTerminator(*s); ++s) {
        pixels += s->End - s->Start;
    }
    return pixels;
}

// Rows of `b` combined into `a`'s: the checks of every combining operation, with the lines that
// raise them when broken.
void CheckSameSize(const CBWImageSize& a, const CBWImageSize& b)
{
    // The row loops take their count from `a` alone and use the same y for `b`, and the room for a
    // result row is that of one width; unequal sizes would break both.
    Vtrl::CheckInternal(a.Width == b.Width && a.Height == b.Height);
}

// The result image of an operation: a new memory image with a copy of `source`'s information.
Vtrl::CPtr<IImage> CreateResultLike(IImageServices& services, const Vtrl::CPtr<IImage>& source)
{
    return services.CreateMemoryRLEImage(source->GetImageInfo());
}

// Black pixels of the image inside the region, the region already checked to lie inside it.
int64_t CountInRegion(const Vtrl::CPtr<IImage>& image, const CBWImageSize& size, const IRegion& region)
{
    const Vtrl::CRect bounds = region.GetBoundingRect();
    if (bounds.IsEmpty()) {
        return 0;
    }
    // One buffer serves all the rows. The region lies inside the image, so an intersection is
    // itself a line of the image's width and fits the room of such a line.
    std::vector<CRleStroke> work(static_cast<size_t>(RleLineRoom(size.Width)));
    const Vtrl::CPtr<IRLEImageReader> reader = CreateBWReader(image);
    int64_t pixels = 0;
    // Rows outside the region's bounding rectangle hold none of its pixels.
    for (int32_t y = bounds.top; y < bounds.bottom; ++y) {
        CLockedBWRow row(*reader, y);
        IntersectRleLines(row.Get(), region.GetRleLine(y), work.data());
        // The intersection now stands in `work`, so the source row need not stay locked while it
        // is counted.
        row.Unlock();
        pixels += CountLinePixels(work.data());
    }
    return pixels;
}

// Checks that the region's bounding rectangle lies inside the image.
void CheckRegionInside(const IRegion& region, const CBWImageSize& size,
                       Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current())
{
    // An empty region has no pixels to misplace, so its rectangle is accepted whatever its
    // coordinates are.
    const Vtrl::CRect bounds = region.GetBoundingRect();
    if (bounds.IsEmpty()) {
        return;
    }
    // Right and bottom are exclusive, hence <=: a region with right = 100 fits an image 100 pixels
    // wide.
    Vtrl::CheckInternal(
        bounds.left >= 0 && bounds.top >= 0 && bounds.right <= size.Width && bounds.bottom <= size.Height, where);
}

} // namespace

// --- Combining -----------------------------------------------------------------------------------

Vtrl::CPtr<IImage> CombineBWImages(IImageServices& services, const Vtrl::CPtr<IImage>& a, const Vtrl::CPtr<IImage>& b,
                                   TRleRowOperation operation)
{
    const CBWImageSize sizeA = GetBWImageSize(a);
    const CBWImageSize sizeB = GetBWImageSize(b);
    CheckSameSize(sizeA, sizeB);
    // The operation is called through a pointer for every row, so a null one is refused before the
    // result image is created.
    Vtrl::CheckInternal(operation != nullptr);
    const Vtrl::CPtr<IImage> result = CreateResultLike(services, a);
    const Vtrl::CPtr<IRLEImageReader> readerA = CreateBWReader(a);
    const Vtrl::CPtr<IRLEImageReader> readerB = CreateBWReader(b);
    const Vtrl::CPtr<IRLEImageWriter> writer = CreateBWWriter(result);
    for (int32_t y = 0; y < sizeA.Height; ++y) {
        CLockedBWRow rowA(*readerA, y);
        CLockedBWRow rowB(*readerB, y);
        // The operation writes straight into the writer's room for the row, with no copy between.
        // It returns the position past its terminator, which tells EndLine how long the row came
        // out. The order for a row is BeginLine, fill, EndLine, UnlockLine.
        CRleStroke* room = writer->BeginLine(y);
        const CRleStroke* end = operation(rowA.Get(), rowB.Get(), room);
        // Both source rows stay locked until the operation returns, because it reads them while it
        // writes the result.
        rowA.Unlock();
        rowB.Unlock();
        writer->EndLine(y, end);
        writer->UnlockLine(y);
    }
    return result;
}

// Strokes that touch across the images become one: [0, 4) in `a` and [4, 9) in `b` give the single
// stroke [0, 9).
Vtrl::CPtr<IImage> UniteBWImages(IImageServices& services, const Vtrl::CPtr<IImage>& a, const Vtrl::CPtr<IImage>& b)
{
    return CombineBWImages(services, a, b, &UniteRleLines);
}

// A pixel must be black in both images: [0, 6) and [4, 9) give [4, 6), while [0, 4) and [4, 9)
// give an empty row.
Vtrl::CPtr<IImage> IntersectBWImages(IImageServices& services, const Vtrl::CPtr<IImage>& a, const Vtrl::CPtr<IImage>& b)
{
    return CombineBWImages(services, a, b, &IntersectRleLines);
}

// Computes `a` and not `b`, row by row. With width 12, a row [2, 10) of `a` and [4, 6) of `b`: the
// inverse of `b` is [0, 4), [6, 12), and its intersection with `a` leaves [2, 4), [6, 10). The
// operands are not interchangeable.
Vtrl::CPtr<IImage> SubtractBWImages(IImageServices& services, const Vtrl::CPtr<IImage>& a, const Vtrl::CPtr<IImage>& b)
{
    const CBWImageSize sizeA = GetBWImageSize(a);
    const CBWImageSize sizeB = GetBWImageSize(b);
    CheckSameSize(sizeA, sizeB);
    const Vtrl::CPtr<IImage> result = CreateResultLike(services, a);
    const Vtrl::CPtr<IRLEImageReader> readerA = CreateBWReader(a);
    const Vtrl::CPtr<IRLEImageReader> readerB = CreateBWReader(b);
    const Vtrl::CPtr<IRLEImageWriter> writer = CreateBWWriter(result);
    // The inverse of a valid row needs one word more than the row at most, never more than a row
    // of the width can hold plus one.
    std::vector<CRleStroke> inverted(static_cast<size_t>(std::max<int32_t>(RleLineRoom(sizeA.Width) + 1, 8)));
    for (int32_t y = 0; y < sizeA.Height; ++y) {
        CLockedBWRow rowB(*readerB, y);
        InvertRleLine(rowB.Get(), inverted.data(), sizeA.Width);
        // The inverse holds what is needed of `b`, so its row is released before the row of `a` is
        // locked; the two source rows are not held together as they are in CombineBWImages.
        rowB.Unlock();
        CLockedBWRow rowA(*readerA, y);
        CRleStroke* room = writer->BeginLine(y);
        const CRleStroke* end = IntersectRleLines(rowA.Get(), inverted.data(), room);
        rowA.Unlock();
        writer->EndLine(y, end);
        writer->UnlockLine(y);
    }
    return result;
}

// --- Counting ------------------------------------------------------------------------------------

int32_t GetBWImageRleWordCount(const Vtrl::CPtr<IImage>& image)
{
    const CBWImageSize size = GetBWImageSize(image);
    const int32_t room = RleLineRoom(size.Width);
    const Vtrl::CPtr<IRLEImageReader> reader = CreateBWReader(image);
    // Summed in 64 bits so that the limit check after the loop sees the true total and not one
    // that has already wrapped.
    int64_t words = 0;
    for (int32_t y = 0; y < size.Height; ++y) {
        CLockedBWRow row(*reader, y);
        const CRleStroke* line = row.Get();
        int32_t n = 0;
        while (n < room && !IsRleTerminator(line[n])) {
            ++n;
        }
        // A row without its terminator within the room of its width is a broken image.
        Vtrl::CheckInternal(n < room);
        // The terminator counts as a word, so a white row adds 1 and an image of 10 white rows
        // gives 10. CreateRleImageDataFromBWImage sizes its body by this total.
        words += n + 1;
    }
    Vtrl::CheckInternal(words <= std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(words);
}

int32_t CountBlackPixels(const Vtrl::CPtr<IImage>& image)
{
    const CBWImageSize size = GetBWImageSize(image);
    const Vtrl::CPtr<IRLEImageReader> reader = CreateBWReader(image);
    int64_t pixels = 0;
    for (int32_t y = 0; y < size.Height; ++y) {
        CLockedBWRow row(*reader, y);
        pixels += CountLinePixels(row.Get());
    }
    // The sum is kept in 64 bits and checked here, so a count too large for the return type is an
    // internal error and not a wrong number.
    Vtrl::CheckInternal(pixels <= std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(pixels);
}

int32_t CountBlackPixelsInRegion(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IRegion>& region)
{
    const CBWImageSize size = GetBWImageSize(image);
    Vtrl::CheckInternal(region != nullptr);
    // CountInRegion relies on this check: it takes its row numbers from the region's bounds and
    // would otherwise ask the reader for rows the image does not have.
    CheckRegionInside(*region, size);
    return static_cast<int32_t>(CountInRegion(image, size, *region));
}

bool IsMostlyWhite(const Vtrl::CPtr<IImage>& image)
{
    const CBWImageSize size = GetBWImageSize(image);
    // The width is widened before the multiplication, so the product is formed in 64 bits.
    const int64_t area = int64_t{size.Width} * size.Height;
    // The limit is half the area rounded up, and reaching it still counts as white: 4 black pixels
    // of 8 pass, and so do 5 of 9. An image without pixels passes too, as 0 <= 0.
    return CountBlackPixels(image) <= (area + 1) / 2;
}

bool IsMostlyWhiteInRegion(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IRegion>& region)
{
    const CBWImageSize size = GetBWImageSize(image);
    Vtrl::CheckInternal(region != nullptr);
    CheckRegionInside(*region, size);
    // The share is measured against the region's own area, not its bounding rectangle, since
    // CountInRegion counts only pixels inside the region.
    const int64_t area = region->GetArea();
    return CountInRegion(image, size, *region) <= (area + 1) / 2;
}

// --- Conversions ---------------------------------------------------------------------------------

CRLEImageDataPtr CreateRleImageDataFromBWImage(const Vtrl::CPtr<IImage>& image)
{
    const CBWImageSize size = GetBWImageSize(image);
    // The image is read twice: this pass finds the exact number of words for the body, and the
    // loop below reads the rows again to fill it.
    const int32_t wordCount = GetBWImageRleWordCount(image);
    CRLEImageDataPtr data = CRLEImageData::Create(size.Width, size.Height, wordCount);
    const Vtrl::CPtr<IRLEImageReader> reader = CreateBWReader(image);
    CRleStroke* out = data->GetStrokes();
    CRleStroke* const end = out + wordCount;
    const int32_t room = RleLineRoom(size.Width);
    for (int32_t y = 0; y < size.Height; ++y) {
        CLockedBWRow row(*reader, y);
        // A lazily computed image gives the same rows every time; should one not, the copy still
        // stays inside the body and the check below refuses it.
        out = CopyRleLine(row.Get(), out, std::min<int64_t>(room, end - out));
    }
    // Ending short of `end` would leave words of the body that no row wrote, so the two passes
    // must agree exactly.
    Vtrl::CheckInternal(out == end);
    Vtrl::CheckInternal(IsValidRleImageData(data));
    return data;
}

Vtrl::CPtr<IImage> CreateBWImageFromRleImageData(IImageServices& services, CRLEImageDataPtr data, int32_t resolutionDpi)
{
    Vtrl::CheckInternal(data.Get() != nullptr);
    // A body can be built by hand; only a valid one is copied, so no row is read past its end.
    Vtrl::CheckInternal(IsValidRleImageData(data));
    const int32_t width = data->GetWidth();
    const int32_t height = data->GetLineCount();
    const Vtrl::CPtr<IImage> result = services.CreateMemoryRLEImage(width, height, resolutionDpi);
    const Vtrl::CPtr<IRLEImageWriter> writer = CreateBWWriter(result);
    const int32_t room = RleLineRoom(width);
    // Rows lie one after another with no index, so the start of a row is known only once the row
    // before it has been walked.
    const CRleStroke* line = data->GetStrokes();
    for (int32_t y = 0; y < height; ++y) {
        CRleStroke* out = writer->BeginLine(y);
        CRleStroke* end = CopyRleLine(line, out, room);
        // The copied length includes the terminator, so this lands on the next row's first word: a
        // row of two strokes moves `line` by 3.
        line += end - out;
        writer->EndLine(y, end);
        writer->UnlockLine(y);
    }
    return result;
}

Vtrl::CPtr<IImage> CreateBWImageFromRegion(IImageServices& services, const Vtrl::CPtr<IRegion>& region,
                                           Vtrl::CSize size, int32_t resolutionDpi)
{
    Vtrl::CheckInternal(region != nullptr);
    const Vtrl::CRect bounds = region->GetBoundingRect();
    const bool empty = bounds.IsEmpty();
    // The bounds are tested only for a region that has pixels; an empty one is accepted for any
    // size and gives a white image.
    Vtrl::CheckInternal(empty ||
                        (bounds.left >= 0 && bounds.top >= 0 && bounds.right <= size.cx && bounds.bottom <= size.cy));
    const Vtrl::CPtr<IImage> result = services.CreateMemoryRLEImage(size.cx, size.cy, resolutionDpi);
    const Vtrl::CPtr<IRLEImageWriter> writer = CreateBWWriter(result);
    const int32_t room = RleLineRoom(size.cx);
    for (int32_t y = 0; y < size.cy; ++y) {
        CRleStroke* out = writer->BeginLine(y);
        CRleStroke* end = nullptr;
        // The region is asked for a line only within its bounds. Other rows get a lone terminator,
        // which is a valid white row.
        if (!empty && y >= bounds.top && y < bounds.bottom) {
            end = CopyRleLine(region->GetRleLine(y), out, room);
        } else {
            *out = RleTerminator;
            end = out + 1;
        }
        writer->EndLine(y, end);
        writer->UnlockLine(y);
    }
    return result;
}

Vtrl::CPtr<IRegion> CreateRegionFromBWImage(const Vtrl::CPtr<IImage>& image)
{
    const CBWImageSize size = GetBWImageSize(image);
    const int32_t room = RleLineRoom(size.Width);
    const Vtrl::CPtr<IRLEImageReader> reader = CreateBWReader(image);
    // The rows are gathered here end to end, each with its terminator, which is the form
    // SetFromRleLines takes together with the row count.
    Vtrl::CArray<CRleStroke> words;
    for (int32_t y = 0; y < size.Height; ++y) {
        CLockedBWRow row(*reader, y);
        const CRleStroke* line = row.Get();
        int32_t n = 0;
        while (n < room && !IsRleTerminator(line[n])) {
            ++n;
        }
        // Checked before the array grows, so a row without a terminator within the room of its
        // width is never appended.
        Vtrl::CheckInternal(n < room);
        const int start = words.GetSize();
        words.SetSize(start + n + 1);
        // The pointer is fetched anew after SetSize, because growing the array may move its words;
        // one kept from an earlier row could be stale.
        std::memcpy(words.GetPtr() + start, line, static_cast<size_t>(n + 1) * sizeof(CRleStroke));
    }
    Vtrl::CPtr<IRegion> region = Vtrl::CreateObject<IRegion>(u"Image.Region");
    // The offset (0, 0) keeps region coordinates equal to image coordinates.
    region->SetFromRleLines(words.GetPtr(), size.Height, Vtrl::CPoint(0, 0));
    return region;
}

// --- Row edges -----------------------------------------------------------------------------------

CRleStroke* MarkRleLineEdges(const CRleStroke* line, CRleStroke* out, int32_t width)
{
    // Changes of colour come in ascending order, so the bands [x - 1, x + 1) they give come in
    // ascending order too and only the last one can take the next.
    CRleStroke* o = out;
    // While `open` is set, [bandStart, bandEnd) is the latest band, held back and not yet written
    // because the next change may still extend it.
    bool open = false;
    int32_t bandStart = 0;
    int32_t bandEnd = 0;
    // Takes the change between pixels x - 1 and x. With width 20, a stroke [5, 8) gives the bands
    // [4, 6) and [7, 9), written separately; a stroke [5, 7) gives [4, 6) and then [6, 8), which
    // merge into [4, 8).
    const auto mark = [&](int32_t x) {
        const int32_t end = std::min(x + 1, width);
        // Bands that merely touch must merge too: a valid line needs a gap between strokes, and
        // CheckRleLines refuses a start equal to the previous end.
        if (open && x - 1 <= bandEnd) {
            bandEnd = end;
            return;
        }
        if (open) {
            *o++ = CRleStroke{static_cast<int16_t>(bandStart), static_cast<int16_t>(bandEnd)};
        }
        open = true;
        bandStart = std::max(x - 1, 0);
        bandEnd = end;
    };
    for (const CRleStroke* s = line; !IsRleTerminator(*s); ++s) {
        // A stroke that begins at pixel 0 or ends at the width meets the border of the row there,
        // not a change of colour, so that side gets no band.
        if (s->Start > 0) {
            mark(s->Start);
        }
        if (s->End < width) {
            mark(s->End);
        }
    }
    // The last band is still held back and is written here. A row of one colour, black or white,
    // never opened a band and comes out as a lone terminator.
    if (open) {
        *o++ = CRleStroke{static_cast<int16_t>(bandStart), static_cast<int16_t>(bandEnd)};
    }
    *o++ = RleTerminator;
    return o;
}

// Only changes along a row are marked. Neighbouring rows are not compared, so a fully black row
// between white ones gives a white row in the result.
Vtrl::CPtr<IImage> BuildRowEdgesImage(IImageServices& services, const Vtrl::CPtr<IImage>& image)
{
    const CBWImageSize size = GetBWImageSize(image);
    const Vtrl::CPtr<IImage> result = CreateResultLike(services, image);
    const Vtrl::CPtr<IRLEImageReader> reader = CreateBWReader(image);
    const Vtrl::CPtr<IRLEImageWriter> writer = CreateBWWriter(result);
    for (int32_t y = 0; y < size.Height; ++y) {
        CLockedBWRow row(*reader, y);
        CRleStroke* room = writer->BeginLine(y);
        const CRleStroke* end = MarkRleLineEdges(row.Get(), room, size.Width);
        row.Unlock();
        writer->EndLine(y, end);
        writer->UnlockLine(y);
    }
    return result;
}

// --- Best-filled cells ---------------------------------------------------------------------------

double ScoreCell(int32_t pixels, int32_t pieces, int32_t cellSide)
{
    Vtrl::CheckInternal(cellSide >= 1);
    // Must precede the check and the division by `pieces` below. The negative value keeps a blank
    // cell under FindBestCell's starting score of 0.
    if (pieces == 0) {
        return -1.0;
    }
    Vtrl::CheckInternal(pieces > 0 && pixels > 0);
    // The side is converted before it is squared, so the area cannot overflow an int. As an
    // example for the whole score, 25 pixels in 5 pieces with side 10: density 0.25, crowding
    // exp(-1) = 0.368, pieceFifth 1, hence 0.368 * 0.25 / 2 = 0.046.
    const double density = pixels / (static_cast<double>(cellSide) * cellSide);
    // Times the density, this rises and then falls: for a given mean piece length the score peaks
    // at a density of 1 / sqrt(32), about 0.18, so a nearly solid cell loses to a moderately
    // filled one.
    const double crowding = std::exp(-(4.0 * density) * (4.0 * density));
    // A fifth of the mean piece length. Its fourth power below punishes long runs steeply: a mean
    // of 5 pixels divides the score by 2, a mean of 10 by 17.
    const double pieceFifth = 0.2 * pixels / pieces;
    const double g2 = pieceFifth * pieceFifth;
    return crowding * density / (g2 * g2 + 1.0);
}

// Splits `rect` into cells of cellSide, gathers black pixels and pieces for each in one pass over
// the rows, then returns the rectangle of the cell that ScoreCell rates highest. A piece is the
// part of one stroke in one cell on one row, so a vertical bar 10 rows high counts as 10 pieces.
Vtrl::CRect FindBestCell(const Vtrl::CPtr<IImage>& image, const Vtrl::CRect& rect, int32_t cellSide)
{
    const CBWImageSize size = GetBWImageSize(image);
    const int32_t d = cellSide;
    Vtrl::CheckInternal(d >= 1);
    Vtrl::CheckInternal(rect.left >= 0 && rect.top >= 0 && rect.right <= size.Width && rect.bottom <= size.Height);
    // The rectangle must divide into whole cells; a remainder would give strokes near its right or
    // bottom side an index past the grid.
    Vtrl::CheckInternal(rect.Width() % d == 0 && rect.Height() % d == 0);
    const int32_t nx = rect.Width() / d;
    const int32_t ny = rect.Height() / d;
    Vtrl::CheckInternal(nx >= 2 && ny >= 2);

    // Per cell, row-major: black pixels and pieces. A cell holds at most d x d pixels, and the
    // grid lies inside the image, so the counts fit.
    std::vector<int32_t> pixels(static_cast<size_t>(nx) * static_cast<size_t>(ny), 0);
    std::vector<int32_t> pieces(pixels.size(), 0);
    const Vtrl::CPtr<IRLEImageReader> reader = CreateBWReader(image);
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        const size_t rowBase = static_cast<size_t>((y - rect.top) / d) * static_cast<size_t>(nx);
        int32_t* rowPixels = pixels.data() + rowBase;
        int32_t* rowPieces = pieces.data() + rowBase;
        CLockedBWRow row(*reader, y);
        for (const CRleStroke* s = row.Get(); !IsRleTerminator(*s); ++s) {
            // Strokes are cut to the rectangle first, which keeps the cell indices below within
            // 0..nx - 1; a stroke wholly outside comes out empty and is skipped.
            const int32_t start = std::max<int32_t>(s->Start, rect.left);
            const int32_t end = std::min<int32_t>(s->End, rect.right);
            if (start >= end) {
                continue;
            }
            const int32_t c0 = (start - rect.left) / d;
            // The end is exclusive, so the last pixel decides the cell: with left 0 and d = 10, a
            // stroke [5, 20) ends in cell 19 / 10 = 1, not 2.
            const int32_t c1 = (end - rect.left - 1) / d;
            if (c0 == c1) {
                rowPixels[c0] += end - start;
                ++rowPieces[c0];
                continue;
            }
            // A stroke over several cells is shared out: the head up to the border of c0, the tail
            // from the border of c1, and d pixels for each cell between. With left 0 and d = 10,
            // [5, 32) gives 5, 10, 10 and 2, together its 27 pixels. Each cell touched gets one
            // piece.
            rowPixels[c0] += rect.left + d * (c0 + 1) - start;
            ++rowPieces[c0];
            rowPixels[c1] += end - (rect.left + d * c1);
            ++rowPieces[c1];
            for (int32_t c = c0 + 1; c < c1; ++c) {
                rowPixels[c] += d;
                ++rowPieces[c];
            }
        }
    }

    // Cells without pieces score -1 and never win; ties go to the later cell.
    double best = 0.0;
    int32_t chosen = -1;
    for (size_t i = 0; i < pixels.size(); ++i) {
        const double score = ScoreCell(pixels[i], pieces[i], d);
        if (score >= best) {
            best = score;
            chosen = static_cast<int32_t>(i);
        }
    }
    // The index is row-major, so with nx = 4 cell 6 is column 2, row 1. When the rectangle has no
    // black pixel nothing was chosen, and the cell at (nx / 2, ny / 2) is returned instead.
    const int32_t column = chosen >= 0 ? chosen % nx : nx / 2;
    const int32_t cellRow = chosen >= 0 ? chosen / nx : ny / 2;
    return Vtrl::CRect(rect.left + d * column, rect.top + d * cellRow, rect.left + d * (column + 1),
                       rect.top + d * (cellRow + 1));
}

// Keeps the best cell of each quarter of the image and paints the rest white.
Vtrl::CPtr<IImage> KeepBestCells(IImageServices& services, const Vtrl::CPtr<IImage>& image, int32_t cellSide)
{
    const CBWImageSize size = GetBWImageSize(image);
    const int32_t d = cellSide;
    Vtrl::CheckInternal(d >= 1);
    const int32_t w2 = size.Width / 2;
    const int32_t h2 = size.Height / 2;
    const int32_t nx = w2 / d;
    const int32_t ny = h2 / d;
    // FindBestCell needs a grid of at least 2 x 2 in each quarter. A smaller image is handed back
    // as it is: the same object, not a copy.
    if (nx < 2 || ny < 2) {
        return image;
    }
    // The four grids meet at the image's centre and leave the remainder at the outer borders. With
    // width 107 and d = 10, w2 = 53 and nx = 5: the left quarters span 3..53 and the right ones
    // 53..103. The sides are therefore whole multiples of d, as FindBestCell requires.
    const Vtrl::CRect quarters[4] = {
        {w2 % d, h2 % d, w2, h2},
        {w2, h2 % d, w2 + d * nx, h2},
        {w2 % d, h2, w2, h2 + d * ny},
        {w2, h2, w2 + d * nx, h2 + d * ny},
    };
    Vtrl::CPtr<IRegion> cells = Vtrl::CreateObject<IRegion>(u"Image.Region");
    for (const Vtrl::CRect& quarter : quarters) {
        // The quarters do not overlap, so this adds four distinct cells; a quarter without black
        // adds its fallback cell, which changes nothing in the result.
        cells->AddRect(FindBestCell(image, quarter, d));
    }

    // Everything outside the cells painted white is the image intersected with the cells, row by
    // row.
    const Vtrl::CRect bounds = cells->GetBoundingRect();
    const Vtrl::CPtr<IImage> result = CreateResultLike(services, image);
    const Vtrl::CPtr<IRLEImageReader> reader = CreateBWReader(image);
    const Vtrl::CPtr<IRLEImageWriter> writer = CreateBWWriter(result);
    for (int32_t y = 0; y < size.Height; ++y) {
        CRleStroke* room = writer->BeginLine(y);
        const CRleStroke* end = nullptr;
        // Rows above and below the cells' bounds are written as white without locking the source
        // row.
        if (y >= bounds.top && y < bounds.bottom) {
            CLockedBWRow row(*reader, y);
            end = IntersectRleLines(row.Get(), cells->GetRleLine(y), room);
        } else {
            *room = RleTerminator;
            end = room + 1;
        }
        writer->EndLine(y, end);
        writer->UnlockLine(y);
    }
    return result;
}

} // namespace Image

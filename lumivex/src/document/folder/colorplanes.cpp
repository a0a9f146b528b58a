// The split of a colour page into its stored planes, and the merged colour image.
#include "document/folder/colorplanes.h"

#include "Image/imageservices.h"
#include "Vtrl/errors.h"
#include "services/imageservices.h"
#include "streams/colorcomponentsmerger.h"

namespace Image {

namespace {

// Splits an RGB page into a grey luma plane and two grey colour-difference planes, and joins three
// such planes into an RGB image again. The difference planes are either full size or halved in
// both directions. Each splitter checks the plane sizes, opens one reader and three writers, and
// holds the lines it needs while a row function fills them. In the halved form a phase of 1 leaves
// the first column or row unpaired, and one left over at the end stands alone too. Joining hands
// the planes to a merger object, which becomes the fetcher of a cached image.
bool HasSize(const Vtrl::CPtr<IImage>& image, int32_t width, int32_t height)
{
    // A null plane counts as a wrong size, so one check in the callers covers both cases.
    if (image.IsNull()) {
        return false;
    }
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    return info->GetWidth() == width && info->GetHeight() == height;
}

// Holds one line of a reader or writer for a scope.
template <class Accessor> class CLineHold {
public:
    CLineHold(Accessor& accessor, int32_t y) : m_accessor(accessor), m_y(y), m_line(accessor.LockLine(y)) {}
    // Unlocking in the destructor also releases the line when an exception leaves the scope.
    ~CLineHold() { m_accessor.UnlockLine(m_y); }
    // A copy would unlock the same line a second time.
    CLineHold(const CLineHold&) = delete;
    CLineHold& operator=(const CLineHold&) = delete;
    auto* Get() const { return m_line; }

private:
    Accessor& m_accessor;
    int32_t m_y;
    // The type follows LockLine, so one template serves both the RGB reader and the grey writers.
    decltype(std::declval<Accessor&>().LockLine(0)) m_line;
};

void SplitRow(const CRGBColor* row, CGrayColor* luma, CGrayColor* cb, CGrayColor* cr, int32_t width)
{
    for (int32_t x = 0; x < width; ++x) {
        const CRGBColor c = row[x];
        luma[x] = ColorToGray(c);
        cb[x] = BlueDifference(c);
        cr[x] = RedDifference(c);
    }
}

} // namespace

void SplitColorComponents(const Vtrl::CPtr<IImage>& page, const Vtrl::CPtr<IImage>& luma, const Vtrl::CPtr<IImage>& cb,
                          const Vtrl::CPtr<IImage>& cr)
{
    Vtrl::CheckInternal(!page.IsNull());
    const Vtrl::CPtr<IImageInfo> info = page->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    // SplitRow has no bounds checks and writes `width` values to each plane, so the sizes must be
    // settled before any line is locked.
    Vtrl::CheckInternal(HasSize(luma, width, height) && HasSize(cb, width, height) && HasSize(cr, width, height));
    const Vtrl::CPtr<IRGBImageReader> reader = CreateRGBImageReader(page);
    const Vtrl::CPtr<IGrayImageWriter> lumaWriter = CreateGrayImageWriter(luma);
    const Vtrl::CPtr<IGrayImageWriter> cbWriter = CreateGrayImageWriter(cb);
    const Vtrl::CPtr<IGrayImageWriter> crWriter = CreateGrayImageWriter(cr);
    for (int32_t y = 0; y < height; ++y) {
        // The four holds end with each turn of the loop, so no more than one line of each image is
        // locked at a time.
        const CLineHold source(*reader, y);
        const CLineHold l(*lumaWriter, y);
        const CLineHold b(*cbWriter, y);
        const CLineHold r(*crWriter, y);
        SplitRow(source.Get(), l.Get(), b.Get(), r.Get(), width);
    }
}

// Luma keeps every column, while each pair of columns shares one chroma sample. With width 6 and
// phase 1, column 0 stands alone, columns 1-2 and 3-4 are pairs, and column 5 is left over, giving
// 4 chroma samples. A phase of 1 needs at least one column.
void SplitDownsampledRow(const CRGBColor* row, CGrayColor* luma, CGrayColor* cb, CGrayColor* cr, int32_t width,
                         int32_t chromaWidth, int32_t phaseX)
{
    const int32_t p = phaseX != 0 ? 1 : 0;
    if (p == 1) {
        luma[0] = ColorToGray(row[0]);
        cb[0] = BlueDifference(row[0]);
        cr[0] = RedDifference(row[0]);
    }
    const int32_t pairs = (width - p) / 2;
    for (int32_t i = 0; i < pairs; ++i) {
        const int32_t j = p + 2 * i;
        const CRGBColor a = row[j];
        const CRGBColor b = row[j + 1];
        luma[j] = ColorToGray(a);
        luma[j + 1] = ColorToGray(b);
        // The added 1 rounds a half upwards: 100 and 101 give 202 >> 1 = 101.
        cb[p + i] = static_cast<CGrayColor>((BlueDifference(a) + BlueDifference(b) + 1) >> 1);
        cr[p + i] = static_cast<CGrayColor>((RedDifference(a) + RedDifference(b) + 1) >> 1);
    }
    // After the division by 2 at most one column is left. Its chroma goes to the last sample, so
    // chromaWidth must be p + pairs + 1 in this case.
    if (width - p - 2 * pairs >= 1) {
        const CRGBColor c = row[width - 1];
        luma[width - 1] = ColorToGray(c);
        cb[chromaWidth - 1] = BlueDifference(c);
        cr[chromaWidth - 1] = RedDifference(c);
    }
}

// Fills two luma rows and the one chroma row they share. A chroma sample is the mean of a 2 by 2
// block, or of two pixels, one above the other, where a column stands alone. The columns are
// paired as in SplitDownsampledRow, so both give the same layout.
void SplitDownsampledRowPair(const CRGBColor* rowA, const CRGBColor* rowB, CGrayColor* lumaA, CGrayColor* lumaB,
                             CGrayColor* cb, CGrayColor* cr, int32_t width, int32_t chromaWidth, int32_t phaseX)
{
    const int32_t p = phaseX != 0 ? 1 : 0;
    // Handles an unpaired column: `x` is its place in the page and `target` its place in the
    // chroma row.
    const auto column = [&](int32_t x, int32_t target) {
        const CRGBColor a = rowA[x];
        const CRGBColor b = rowB[x];
        lumaA[x] = ColorToGray(a);
        lumaB[x] = ColorToGray(b);
        cb[target] = static_cast<CGrayColor>((BlueDifference(a) + BlueDifference(b) + 1) >> 1);
        cr[target] = static_cast<CGrayColor>((RedDifference(a) + RedDifference(b) + 1) >> 1);
    };
    if (p == 1) {
        column(0, 0);
    }
    const int32_t pairs = (width - p) / 2;
    for (int32_t i = 0; i < pairs; ++i) {
        const int32_t j = p + 2 * i;
        const CRGBColor a0 = rowA[j];
        const CRGBColor a1 = rowA[j + 1];
        const CRGBColor b0 = rowB[j];
        const CRGBColor b1 = rowB[j + 1];
        lumaA[j] = ColorToGray(a0);
        lumaA[j + 1] = ColorToGray(a1);
        lumaB[j] = ColorToGray(b0);
        lumaB[j + 1] = ColorToGray(b1);
        // The four values are summed and rounded once. 10, 11, 10 and 10 give (41 + 2) >> 2 = 10,
        // whereas averaging in two steps would round up twice and give 11.
        cb[p + i] = static_cast<CGrayColor>(
            (BlueDifference(a0) + BlueDifference(a1) + BlueDifference(b0) + BlueDifference(b1) + 2) >> 2);
        cr[p + i] = static_cast<CGrayColor>(
            (RedDifference(a0) + RedDifference(a1) + RedDifference(b0) + RedDifference(b1) + 2) >> 2);
    }
    if (width - p - 2 * pairs >= 1) {
        column(width - 1, chromaWidth - 1);
    }
}

void SplitDownsampledColorComponents(const Vtrl::CPtr<IImage>& page, const Vtrl::CPtr<IImage>& luma,
                                     const Vtrl::CPtr<IImage>& cb, const Vtrl::CPtr<IImage>& cr, int32_t phaseX,
                                     int32_t phaseY)
{
    Vtrl::CheckInternal(!page.IsNull());
    const Vtrl::CPtr<IImageInfo> info = page->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    // Any phase other than 0 counts as 1, so the sums below can use it directly as the number of
    // leading unpaired columns or rows.
    const int32_t px = phaseX != 0 ? 1 : 0;
    const int32_t s = phaseY != 0 ? 1 : 0;
    const int32_t chromaWidth = ReducedChromaSide(width, px);
    const int32_t chromaHeight = ReducedChromaSide(height, s);
    Vtrl::CheckInternal(HasSize(luma, width, height));
    // Both chroma planes must have exactly the reduced size, because the last unpaired column and
    // row are written at chromaWidth - 1 and chromaHeight - 1.
    Vtrl::CheckInternal(HasSize(cb, chromaWidth, chromaHeight));
    Vtrl::CheckInternal(HasSize(cr, chromaWidth, chromaHeight));
    const Vtrl::CPtr<IRGBImageReader> reader = CreateRGBImageReader(page);
    const Vtrl::CPtr<IGrayImageWriter> lumaWriter = CreateGrayImageWriter(luma);
    const Vtrl::CPtr<IGrayImageWriter> cbWriter = CreateGrayImageWriter(cb);
    const Vtrl::CPtr<IGrayImageWriter> crWriter = CreateGrayImageWriter(cr);
    // Splits a row that has no partner: its chroma is averaged across columns only. The chroma row
    // is passed separately because it differs from the page row everywhere but at the top.
    const auto single = [&](int32_t y, int32_t chromaY) {
        const CLineHold source(*reader, y);
        const CLineHold l(*lumaWriter, y);
        const CLineHold b(*cbWriter, chromaY);
        const CLineHold r(*crWriter, chromaY);
        SplitDownsampledRow(source.Get(), l.Get(), b.Get(), r.Get(), width, chromaWidth, px);
    };
    if (s == 1) {
        single(0, 0);
    }
    const int32_t pairs = (height - s) / 2;
    for (int32_t k = 0; k < pairs; ++k) {
        const int32_t y = s + 2 * k;
        // Two page lines and two luma lines are locked at once here, so the reader and the luma
        // writer must allow that. With height 5 and phase 1, rows 1-2 go to chroma row 1 and rows
        // 3-4 to chroma row 2.
        const CLineHold sourceA(*reader, y);
        const CLineHold sourceB(*reader, y + 1);
        const CLineHold lA(*lumaWriter, y);
        const CLineHold lB(*lumaWriter, y + 1);
        const CLineHold b(*cbWriter, s + k);
        const CLineHold r(*crWriter, s + k);
        SplitDownsampledRowPair(sourceA.Get(), sourceB.Get(), lA.Get(), lB.Get(), b.Get(), r.Get(), width, chromaWidth,
                                px);
    }
    // With height 6 and phase 1 there are 2 pairs, and 6 - 1 - 4 = 1 row is left for the last
    // chroma row.
    const int32_t rest = height - s - 2 * pairs;
    if (rest > 0) {
        Vtrl::CheckInternal(rest == 1);
        single(height - 1, chromaHeight - 1);
    }
}

Vtrl::CPtr<IImage> BuildMergedColorImage(const Vtrl::CPtr<IImage>& luma, const Vtrl::CPtr<IImage>& cb,
                                         const Vtrl::CPtr<IImage>& cr)
{
    const Vtrl::CPtr<IImageServices> services = GetImageServices();
    const Vtrl::CPtr<CComponentsMerger> merger(new CComponentsMerger(luma, cb, cr));
    // A second counted pointer is made from the raw one, which works only if the count is kept in
    // the object itself. The local pointer ends with this function, so the merger then lives on
    // through pointers taken from this argument.
    return services->CreateCachedRGBImage(merger->GetResultInfo(), Vtrl::CPtr<IRGBImageFetcher>(merger.Get()));
}

Vtrl::CPtr<IImage> BuildDownsampledMergedColorImage(const Vtrl::CPtr<IImage>& luma, const Vtrl::CPtr<IImage>& cb,
                                                    const Vtrl::CPtr<IImage>& cr, int32_t phaseX, int32_t phaseY)
{
    const Vtrl::CPtr<IImageServices> services = GetImageServices();
    // The phases are reduced to 0 or 1 just as in the splitter. Pass the values used for the
    // split, or the chroma samples will be matched with the wrong columns and rows.
    const Vtrl::CPtr<CDownsampledComponentsMerger> merger(
        new CDownsampledComponentsMerger(luma, cb, cr, phaseX != 0 ? 1 : 0, phaseY != 0 ? 1 : 0));
    return services->CreateCachedRGBImage(merger->GetResultInfo(), Vtrl::CPtr<IRGBImageFetcher>(merger.Get()));
}

} // namespace Image

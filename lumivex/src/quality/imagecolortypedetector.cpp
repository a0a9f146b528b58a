// The colour type detector: the colourfulness table and image, the colour areas test, and the gray
// test over the brightness histograms of the black and white pixels.
#include "quality/imagecolortypedetector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "Image/colordescription.h"
#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Image/rlestroke.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "quality/imagecolorcomponentsaligner.h"
#include "services/imageservices.h"
#include "toolset/bwimageoperations.h"
#include "toolset/bwimagerows.h"

namespace Image {

namespace {

// Colourfulness above these thresholds makes a pixel strongly and weakly coloured.
constexpr uint8_t StrongColorfulness = 127;
constexpr uint8_t WeakColorfulness = 15;
// Strongly coloured pixels this close to neutral strokes are their fringes.
constexpr int32_t FringeReach = 4;
// Fewer counts than this make no peak and no range.
constexpr int64_t MinHistogramCount = 50;
// With 256 bins the window has 127 positions, starting at bins 0 to 126, and covers just over half
// of the brightness scale.
constexpr int32_t PeakWindow = 130;

// Written once under g_colorfulnessOnce by GetColorfulnessTable and only read afterwards, so
// readers need no lock.
std::array<uint8_t, 65536> g_colorfulness;
std::once_flag g_colorfulnessOnce;

// For every lightness L a smooth step in the chroma C (corrected for how far L lies from the
// middle, where the gamut is widest) between a lower and an upper threshold, both rising towards
// very dark and very bright pixels, where sensor noise and compression shift chroma most.
void BuildColorfulnessTable(std::array<uint8_t, 65536>& table)
{
    // Entries with a chroma beyond chromaMax are not reached by the loops below and keep this 0.
    table.fill(0);
    for (int32_t l = 0; l < 256; ++l) {
        // The thresholds run from about 34 and 70 at lightness 0, through about 10 and 45 at 128,
        // to about 20 and 75 at 255.
        const double low = 24 * std::exp(-l / 16.0) + 10 + 10 * std::exp((l - 255) / 10.0);
        const double high = 25 * std::exp(-l / 25.0) + 45 + 30 * std::exp((l - 255) / 20.0);
        Vtrl::CheckInternal(high > low);
        const double middle = (low + high) / 2;
        // The factor puts the two thresholds at tanh(-2.5) and tanh(2.5), so a corrected chroma
        // equal to `low` maps to 2 and one equal to `high` to 253.
        const double steepness = 5 / (high - low);
        // The largest max - min that a lightness of (max + min) >> 1 allows: at 127 it is 255
        // (bytes 0 and 255), at 128 it is 254 (bytes 1 and 255), at 255 it is 0.
        const int32_t chromaMax = l < 128 ? 2 * l + 1 : 510 - 2 * l;
        for (int32_t c = 0; c <= chromaMax; ++c) {
            // The chroma is at most 255, so the divisor is at least 1. Only the square of t is
            // used, which makes lightness below and above the middle count alike: 64 with chroma
            // 100 gives t = -0.41 and v = 108.
            const double t = (l - 128.0) / (256 - c);
            const double v = c * std::sqrt(1 + t * t);
            // The index must match the one in PixelColorfulness. At lightness 128, chroma 27 gives
            // 117 and 28 gives 135, on either side of the strong threshold of 127; chroma 17 gives
            // 12 and 18 gives 16, on either side of the weak one of 15.
            table[static_cast<size_t>(c * 256 + l)] =
                static_cast<uint8_t>(std::lround(255 * (1 + std::tanh((v - middle) * steepness)) / 2));
        }
    }
}

// Holds one line of a reader locked for the lifetime of the object, so that a failed check or an
// early exit from a loop body still unlocks it. The reader is kept by reference and must outlive
// the object.
template <class Reader, class Pixel> class CLockedLine {
public:
    // If LockLine throws, the object was never constructed and its destructor does not run, so a
    // line that was not locked is not unlocked.
    CLockedLine(Reader& reader, int32_t y) : m_reader(reader), m_y(y), m_line(reader.LockLine(y)) {}
    ~CLockedLine()
    {
        // An exception leaving a destructor would end the process, so it is stopped here.
        try {
            m_reader.UnlockLine(m_y);
        } catch (...) {
            // Already on an error path, or the reader is broken: the first error is the one to see.
        }
    }
    // A copy would unlock the same line a second time.
    CLockedLine(const CLockedLine&) = delete;
    CLockedLine& operator=(const CLockedLine&) = delete;
    Pixel* Get() const { return m_line; }

private:
    Reader& m_reader;
    const int32_t m_y;
    Pixel* m_line;
};

using CLockedGray = CLockedLine<IGrayImageReader, const CGrayColor>;
using CLockedRgb = CLockedLine<IRGBImageReader, const CRGBColor>;
using CLockedRle = CLockedLine<IRLEImageReader, const CRleStroke>;

// Summed in 64 bits, since 256 counts of 32 bits can exceed a 32-bit total.
int64_t Total(const int32_t (&histogram)[256])
{
    int64_t n = 0;
    for (const int32_t v : histogram) {
        n += v;
    }
    return n;
}

// Reads the flag that FindDetectorAreas sets; before that call the answer means nothing.
bool IsSmall(const CColorTypeArea& area)
{
    return (area.Flags & CColorTypeArea::Small) != 0;
}

// The diagonal of an area in units.
double Diagonal(const CColorTypeArea& area, int32_t unit)
{
    // The sides are widened before the subtraction so that it cannot overflow. A 60 x 80 rectangle
    // has a diagonal of 100 pixels, which is 1.0 at a unit of 100.
    const double w = static_cast<double>(int64_t{area.Rect.right} - area.Rect.left);
    const double h = static_cast<double>(int64_t{area.Rect.bottom} - area.Rect.top);
    return std::sqrt(w * w + h * h) / unit;
}

// Right and bottom are exclusive bounds and may equal the width and height. The constructors call
// this before they cut anything.
void CheckRegionInside(const Vtrl::CPtr<IRegion>& region, const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(!region->IsEmpty());
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const Vtrl::CRect r = region->GetBoundingRect();
    Vtrl::CheckInternal(r.left >= 0 && r.top >= 0 && r.right <= info->GetWidth() && r.bottom <= info->GetHeight());
}

// Compares pixel dimensions only; the resolutions may differ.
void CheckSameSize(const Vtrl::CPtr<IImage>& a, const Vtrl::CPtr<IImage>& b)
{
    const Vtrl::CPtr<IImageInfo> ia = a->GetImageInfo(), ib = b->GetImageInfo();
    Vtrl::CheckInternal(ia->GetWidth() == ib->GetWidth() && ia->GetHeight() == ib->GetHeight());
}

// The images of one detector must all be cut by the same region, because the later steps address
// them with the same x and y.
Vtrl::CPtr<IImage> CutToRegion(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IRegion>& region)
{
    return CutImage(image, region, WhiteColorDescription);
}

} // namespace

const uint8_t* GetColorfulnessTable()
{
    // Threads arriving during the build wait for it to finish. If the build throws, the flag stays
    // unset and the next call tries again.
    std::call_once(g_colorfulnessOnce, [] { BuildColorfulnessTable(g_colorfulness); });
    return g_colorfulness.data();
}

// --- Areas ---------------------------------------------------------------------------------------

void FindDetectorAreas(const Vtrl::CPtr<IImage>& image, Vtrl::CArray<CColorTypeRun>& runs, CColorTypeAreas& areas)
{
    LabelRleConnectedAreas(image, areas, runs);
    for (CColorTypeArea* area = areas.GetFirstChild(); area != nullptr; area = area->GetNext()) {
        // Both sides must be at most 4 pixels: a 4 x 4 area is small, a 5 x 1 area is not.
        const bool small =
            int64_t{area->Rect.right} - area->Rect.left <= 4 && int64_t{area->Rect.bottom} - area->Rect.top <= 4;
        // The bit is written both ways and the other flags are kept, so the result does not depend
        // on what the bit held before.
        area->Flags = small ? (area->Flags | CColorTypeArea::Small) : (area->Flags & ~CColorTypeArea::Small);
    }
}

// Walks the runs and the image lines in step: each sentinel closes one line, so y grows by one per
// sentinel. MeanColorfulness must start at 0 and the function must run once per labelling, since a
// second pass would add new sums to finished means.
void AccumulateAreaColorfulness(const Vtrl::CPtr<IImage>& colorfulness, const Vtrl::CArray<CColorTypeRun>& runs,
                                CColorTypeAreas& areas)
{
    const Vtrl::CPtr<IImageInfo> info = colorfulness->GetImageInfo();
    const int32_t width = info->GetWidth(), height = info->GetHeight();
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(colorfulness);
    const CColorTypeRun* run = runs.GetPtr();
    const CColorTypeRun* const end = run + runs.GetSize();
    for (int32_t y = 0; run != end; ++y) {
        // A line without runs is a lone sentinel. It is stepped over without locking the pixel
        // line, and the loop header still advances y.
        if (run->IsSentinel()) {
            ++run;
            continue;
        }
        Vtrl::CheckInternal(y < height);
        const CLockedGray line(*reader, y);
        for (; run != end && !run->IsSentinel(); ++run) {
            // Small areas are skipped here and in the division below, so their MeanColorfulness
            // stays as it was and must not be read as a mean.
            if (IsSmall(*run->Area)) {
                continue;
            }
            // Checked before the pixels are read, as a run past the width would read beyond the
            // locked line.
            Vtrl::CheckInternal(run->End() <= width);
            uint32_t sum = 0; // at most 32766 x 255
            for (int32_t x = run->Start(); x < run->End(); ++x) {
                sum += line.Get()[x];
            }
            run->Area->MeanColorfulness += sum;
        }
        // The run list may end without a sentinel after the last line; stepping on then would pass
        // `end` and the outer loop would not stop.
        if (run != end) {
            ++run; // the line's sentinel
        }
    }
    for (CColorTypeArea* area = areas.GetFirstChild(); area != nullptr; area = area->GetNext()) {
        if (!IsSmall(*area)) {
            // Protects the division from an area without pixels.
            Vtrl::CheckInternal(area->PixelCount > 0);
            area->MeanColorfulness /= area->PixelCount;
        }
    }
}

int32_t ColorTypeAreaUnit(int32_t resolutionDpi)
{
    // At 300 dpi the unit is 90 pixels; up to 68 dpi the floor of 20 applies.
    return std::max<int32_t>(20, static_cast<int32_t>(std::lround(0.3 * resolutionDpi)));
}

// The pixel limit is 2.5 times the length, rounded. An area 3 wide and 40 high may hold 100
// pixels, so a solid one with 120 is not line-like, while one 2 wide holds at most 80 and is. The
// second case asks for w > 3 so that the two do not overlap.
bool IsLineLikeArea(const CColorTypeArea& area)
{
    const int64_t w = int64_t{area.Rect.right} - area.Rect.left;
    const int64_t h = int64_t{area.Rect.bottom} - area.Rect.top;
    const int64_t pixels = area.PixelCount;
    return (w <= 3 && std::llround(2.5 * static_cast<double>(h)) >= pixels) ||
           (w > 3 && h <= 3 && std::llround(2.5 * static_cast<double>(w)) >= pixels);
}

namespace {

// The shared rule of the colour and gray area counts: small areas are skipped, line-like ones
// marked and skipped, the others counted when `counts` says so of their diagonal and mean.
template <class Counts> int32_t CountPatches(CColorTypeAreas& areas, int32_t resolutionDpi, Counts counts)
{
    const int32_t unit = ColorTypeAreaUnit(resolutionDpi);
    int32_t n = 0;
    for (CColorTypeArea* area = areas.GetFirstChild(); area != nullptr; area = area->GetNext()) {
        if (IsSmall(*area)) {
            continue;
        }
        // Tested before the diagonal, because a long thin rule has a large diagonal and would
        // otherwise count as a patch.
        if (IsLineLikeArea(*area)) {
            area->Flags |= CColorTypeArea::LineLike;
            continue;
        }
        if (counts(Diagonal(*area, unit), *area)) {
            // LineLike and Counted are set but not cleared here, so marks from an earlier count
            // over the same areas remain.
            area->Flags |= CColorTypeArea::Counted;
            ++n;
        }
    }
    return n;
}

} // namespace

// Needs AccumulateAreaColorfulness to have run, as it reads the means. At 300 dpi a patch with a
// diagonal of 72 pixels or more counts at any mean, one from 36 up to 72 only at a mean of 200 or
// more.
int32_t CountColorAreas(CColorTypeAreas& areas, int32_t resolutionDpi)
{
    return CountPatches(areas, resolutionDpi, [](double e, const CColorTypeArea& area) {
        return e >= 0.4 && (e >= 0.8 || area.MeanColorfulness >= 200);
    });
}

// Goes by size alone and does not read the mean, so it can follow FindDetectorAreas directly.
int32_t CountGrayAreas(CColorTypeAreas& areas, int32_t resolutionDpi)
{
    return CountPatches(areas, resolutionDpi, [](double e, const CColorTypeArea&) { return e >= 0.4; });
}

int32_t CountLargeAreas(CColorTypeAreas& areas, int32_t resolutionDpi)
{
    // Unlike ColorTypeAreaUnit this has a floor of 1, not 20. It is 90 pixels at 300 dpi.
    const int64_t side = std::max<int64_t>(1, std::llround(0.3 * resolutionDpi));
    int32_t n = 0;
    for (CColorTypeArea* area = areas.GetFirstChild(); area != nullptr; area = area->GetNext()) {
        if (IsSmall(*area)) {
            continue;
        }
        const int64_t w = int64_t{area->Rect.right} - area->Rect.left;
        const int64_t h = int64_t{area->Rect.bottom} - area->Rect.top;
        // The shorter side decides, so a 40 x 500 strip does not count at 300 dpi however long it
        // is.
        if (std::min(w, h) >= side) {
            area->Flags |= CColorTypeArea::Counted;
            ++n;
        }
    }
    return n;
}

// --- Histograms ----------------------------------------------------------------------------------

bool FindDominantPeak(const int32_t (&histogram)[256], CHistogramPeak& peak)
{
    // Only the centre is reset. When the function returns without a peak the bounds keep their old
    // values, so callers must test Centre before they use Lower or Upper.
    peak.Centre = -1;
    const int64_t n = Total(histogram);
    if (n < MinHistogramCount) {
        return true;
    }
    int64_t window = 0;
    for (int32_t i = 0; i < PeakWindow; ++i) {
        window += histogram[i];
    }
    int64_t best = window;
    int32_t k0 = 0;
    for (int32_t k = 1; k + PeakWindow <= 256; ++k) {
        // The window moves by one bin: the entering bin is added and the leaving one taken off, so
        // no position is summed afresh.
        window += histogram[k + PeakWindow - 1] - histogram[k - 1];
        // The strict comparison keeps the lowest of several equal windows.
        if (window > best) {
            best = window;
            k0 = k;
        }
    }
    // Of 1000 counts the best window must hold at least 900. Otherwise the brightness is spread
    // too widely for one peak, and AnalyzeHistograms gives up.
    if (static_cast<double>(best) < 0.9 * static_cast<double>(n)) {
        return false;
    }
    // The count to pass at each end: 50 for a window of 1000. With at least 50 counts in all the
    // window holds at least 45, so u is at least 2 and empty bins at the ends are passed over.
    const int64_t u = static_cast<int64_t>(std::floor(0.05 * static_cast<double>(best)));
    const int32_t last = k0 + PeakWindow - 1;
    int32_t lower = k0;
    // Stops on the bin where the running sum reaches u, and that bin stays in the peak. With u =
    // 50 and leading bins 0, 0, 3, 60 the lower bound is the fourth bin.
    for (int64_t sum = histogram[lower]; sum < u && lower < last;) {
        sum += histogram[++lower];
    }
    int32_t upper = last;
    for (int64_t sum = histogram[upper]; sum < u && upper > k0;) {
        sum += histogram[--upper];
    }
    // Holds because the two trims together take about a tenth of the window, so the walks from
    // both ends cannot cross.
    Vtrl::CheckInternal(lower <= upper);
    int64_t weighted = 0, count = 0;
    for (int32_t i = lower; i <= upper; ++i) {
        weighted += int64_t{i} * histogram[i];
        count += histogram[i];
    }
    // Holds because the walk ended on a bin that raised the sum to u, so the bin at `lower` is not
    // empty.
    Vtrl::CheckInternal(count > 0);
    peak.Lower = lower;
    peak.Upper = upper;
    // The mean takes the bins at both bounds whole, and so lies between them.
    peak.Centre = static_cast<int32_t>(std::lround(static_cast<double>(weighted) / static_cast<double>(count)));
    Vtrl::CheckInternal(lower <= peak.Centre && peak.Centre <= upper);
    return true;
}

void FindHistogramRange(const int32_t (&histogram)[256], CHistogramPeak& range)
{
    // All three fields are reset, so too few counts leave -1 in each, which IsGray tests for.
    range = CHistogramPeak{};
    const int64_t n = Total(histogram);
    if (n < MinHistogramCount) {
        return;
    }
    // For 5000 counts, 100 are passed at each end. From 50 counts on u is at least 1, so empty
    // outer bins never bound the range.
    const int64_t u = static_cast<int64_t>(std::floor(0.02 * static_cast<double>(n)));
    int32_t lower = 0;
    for (int64_t sum = histogram[0]; sum < u && lower < 255;) {
        sum += histogram[++lower];
    }
    int32_t upper = 255;
    for (int64_t sum = histogram[255]; sum < u && upper > 0;) {
        sum += histogram[--upper];
    }
    Vtrl::CheckInternal(lower <= upper);
    range.Lower = lower;
    range.Upper = upper;
}

void AnalyzeHistograms(CColorTypeHistograms& record)
{
    // Cleared first because the returns below leave the peaks and the edge range of the record
    // untouched.
    record.TwoPeaks = false;
    CHistogramPeak black, white;
    // A histogram with too few counts also returns true, with a centre of -1; only one that is
    // spread out ends the analysis here.
    if (!FindDominantPeak(record.Black, black) || !FindDominantPeak(record.White, white)) {
        return;
    }
    // The difference of the bounds may be at most 69, which is 70 bins with both ends included.
    if ((black.Centre != -1 && black.Upper - black.Lower >= 70) ||
        (white.Centre != -1 && white.Upper - white.Lower >= 70)) {
        return;
    }
    record.BlackPeak = black;
    record.WhitePeak = white;
    FindHistogramRange(record.Edge, record.EdgeRange);
    // The distance is signed: centres 60 and 140 pass, 60 and 139 do not, and neither does white
    // darker than black. With a peak missing the flag is still set, so it alone does not prove
    // that two peaks exist.
    record.TwoPeaks = !(black.Centre != -1 && white.Centre != -1 && white.Centre - black.Centre < 80);
}

// --- The detector --------------------------------------------------------------------------------

CImageColorTypeDetector::CImageColorTypeDetector(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& bwImage,
                                                 const Vtrl::CPtr<IRegion>& region)
{
    Vtrl::CheckInternal(!image.IsNull() && !bwImage.IsNull());
    CheckSameSize(image, bwImage);
    Vtrl::CheckInternal(bwImage->GetColorType() == ICT_RLE);
    m_image = image;
    m_bwImage = bwImage;
    // A null region means the whole image.
    if (!region.IsNull()) {
        CheckRegionInside(region, m_image);
        m_image = CutToRegion(m_image, region);
        m_bwImage = CutToRegion(m_bwImage, region);
    }
    // Made after the cut, so that it has the size of the cut image. A black-and-white image stands
    // in for its own gray form; Detect returns before using it, and IsGray rejects it.
    m_grayForm = m_image->GetColorType() == ICT_RLE ? m_image : ConvertColorityToGray(m_image);
    // Built after the cut as well, since its edge masks must line up with the cut images.
    m_helper.Reset(new CBWImageHelper(m_bwImage));
    m_table = GetColorfulnessTable();
}

CImageColorTypeDetector::CImageColorTypeDetector(const Vtrl::CPtr<IImageDocument>& document,
                                                 const Vtrl::CPtr<IRegion>& region)
{
    Vtrl::CheckInternal(!document.IsNull());
    m_image = document->GetColorImage();
    m_grayForm = document->GetGrayImage();
    m_bwImage = document->GetBWImage();
    Vtrl::CheckInternal(!m_image.IsNull() && !m_grayForm.IsNull() && !m_bwImage.IsNull());
    Vtrl::CheckInternal(m_bwImage->GetColorType() == ICT_RLE);
    CheckSameSize(m_image, m_bwImage);
    CheckSameSize(m_image, m_grayForm);
    if (!region.IsNull()) {
        // Checking against the colour image is enough, as the other two were just found to have
        // its size.
        CheckRegionInside(region, m_image);
        m_image = CutToRegion(m_image, region);
        m_grayForm = CutToRegion(m_grayForm, region);
        m_bwImage = CutToRegion(m_bwImage, region);
    }
    m_helper.Reset(new CBWImageHelper(m_bwImage));
    m_table = GetColorfulnessTable();
}

CImageColorTypeDetector::~CImageColorTypeDetector() = default;

int32_t CImageColorTypeDetector::Detect(uint32_t flags)
{
    const TImageColorType type = m_image->GetColorType();
    if (type == ICT_RLE) {
        return 0;
    }
    // Colour is tested first and settles the answer; a gray image goes straight to the gray test.
    if (type == ICT_RGB && IsColor((flags & 1u) != 0)) {
        return 2;
    }
    return IsGray() ? 1 : 0;
}

// Turns the page into a colourfulness map, takes the strongly coloured pixels from it, removes
// those near neutral black strokes, and asks whether a sizeable patch is left. Black pixels that
// are themselves at least weakly coloured do not count as neutral, so coloured text does not erase
// itself.
bool CImageColorTypeDetector::IsColor(bool align)
{
    // Fails on a gray or black-and-white image; Detect checks the type before calling.
    Vtrl::CheckInternal(m_image->GetColorType() == ICT_RGB);
    const int32_t resolution = GetImageResolution(m_image->GetImageInfo());
    IImageServices& services = *GetImageServices();
    Vtrl::CPtr<IImage> tested = m_image;
    if (align) {
        // The aligner receives the edges grown by 2, so that the mask takes in the pixels beside
        // them.
        const Vtrl::CPtr<IImage> mask = ExpandStrokesBothDirections(m_helper->BuildEdgeMask(true), 2);
        CImageColorComponentsAligner aligner(m_image, mask);
        aligner.Align();
        tested = aligner.GetAlignedImage();
        if (aligner.IsAligned()) {
            // The resampled page keeps a trace of the old fringes; smoothing evens it out.
            tested = AverageImage(tested);
        }
    }
    const Vtrl::CPtr<IImage> colorfulness = CreateColorfulnessImage(tested);
    // The same map is cut twice: the high threshold picks the candidates, the low one decides
    // which black pixels are too coloured to be neutral.
    const Vtrl::CPtr<IImage> strong = ConvertToRleImage(colorfulness, StrongColorfulness);
    const Vtrl::CPtr<IImage> weak = ConvertToRleImage(colorfulness, WeakColorfulness);
    // The black pixels that are not even weakly coloured, and the strongly coloured pixels beyond
    // the reach of their fringes.
    const Vtrl::CPtr<IImage> neutral = RemoveShortStrokesBothDirections(SubtractBWImages(services, m_bwImage, weak), 1);
    // The short strokes of the neutral mask are removed before it grows, as a single speck would
    // otherwise clear a block 9 pixels across from the candidates.
    const Vtrl::CPtr<IImage> candidates = RemoveShortStrokesBothDirections(
        SubtractBWImages(services, strong, ExpandStrokesBothDirections(neutral, FringeReach)), 1);
    // The runs refer to the areas, so both must live until the means are computed.
    Vtrl::CArray<CColorTypeRun> runs;
    CColorTypeAreas areas;
    FindDetectorAreas(candidates, runs, areas);
    // Has to stand between labelling and counting: it follows the runs, and CountColorAreas reads
    // the means it leaves.
    AccumulateAreaColorfulness(colorfulness, runs, areas);
    return CountColorAreas(areas, resolution) > 0;
}

Vtrl::CPtr<IImage> CImageColorTypeDetector::CreateColorfulnessImage(const Vtrl::CPtr<IImage>& rgb) const
{
    Vtrl::CheckInternal(!rgb.IsNull() && rgb->GetColorType() == ICT_RGB);
    const Vtrl::CPtr<IImageInfo> info = rgb->GetImageInfo();
    const int32_t width = info->GetWidth(), height = info->GetHeight();
    const Vtrl::CPtr<IImage> out =
        GetImageServices()->CreateMappedGrayImage(width, height, info->GetHorizontalResolution(), 4);
    const Vtrl::CPtr<IRGBImageReader> reader = CreateRGBImageReader(rgb);
    const Vtrl::CPtr<IGrayImageWriter> writer = CreateGrayImageWriter(out);
    const uint8_t* table = m_table;
    for (int32_t y = 0; y < height; ++y) {
        const CLockedRgb source(*reader, y);
        CGrayColor* line = writer->LockLine(y);
        // The pixel is read as three bytes in the order blue, green, red. Bytes 40, 60, 200 give
        // chroma 160 and lightness 120, hence table entry 41080.
        const uint8_t* p = reinterpret_cast<const uint8_t*>(source.Get());
        for (int32_t x = 0; x < width; ++x, p += 3) {
            line[x] = PixelColorfulness(table, p[0], p[1], p[2]);
        }
        writer->UnlockLine(y);
    }
    return out;
}

// Decides by exclusion: the page is gray unless the histograms show a clear dark and a clear
// bright peak and neither search for off-peak patches finds one.
bool CImageColorTypeDetector::IsGray()
{
    Vtrl::CheckInternal(m_grayForm->GetColorType() == ICT_Gray);
    IImageServices& services = *GetImageServices();
    const Vtrl::CPtr<IImage> edges = m_helper->BuildEdgeMask(false);
    // Edge pixels mix ink and paper, so they are taken out of both masks; left in, they would
    // widen the two peaks.
    const Vtrl::CPtr<IImage> black = SubtractBWImages(services, m_bwImage, edges);
    const Vtrl::CPtr<IImage> white = SubtractBWImages(services, InvertImage(m_bwImage, nullptr), edges);
    CColorTypeHistograms record;
    FillHistograms(edges, black, white, record);
    AnalyzeHistograms(record);
    // TwoPeaks may be set with a peak missing, so the centres are tested too. Fewer than 50 black
    // pixels off the edges therefore give gray. Centres of 30 and 240 go on to the patch search; a
    // black centre of 130 ends here as gray.
    if (!(record.TwoPeaks && record.BlackPeak.Centre != -1 && record.WhitePeak.Centre != -1 &&
          record.EdgeRange.Lower != -1 && record.EdgeRange.Upper != -1 && record.BlackPeak.Centre <= 120 &&
          record.WhitePeak.Centre >= 170)) {
        return true;
    }
    const int32_t resolution = GetImageResolution(m_grayForm->GetImageInfo());
    const Vtrl::CPtr<IImage> outliers = SubtractBWImages(
        services, UniteBWImages(services, FindOutliers(black, record.BlackPeak), FindOutliers(white, record.WhitePeak)),
        edges);
    {
        Vtrl::CArray<CColorTypeRun> runs;
        CColorTypeAreas areas;
        // The first search takes the outliers as they lie and finds solid patches.
        FindDetectorAreas(RemoveShortStrokesBothDirections(outliers, 1), runs, areas);
        if (CountGrayAreas(areas, resolution) > 0) {
            return true;
        }
    }
    Vtrl::CArray<CColorTypeRun> runs;
    CColorTypeAreas areas;
    // The second search starts again from the uncleaned outliers and finds scattered ones: growing
    // by 5 joins neighbours into a block. A lone pixel grows to 11 across, the length passed to
    // the removal that follows. The size test is stricter in return, asking for both sides and not
    // just the diagonal.
    FindDetectorAreas(RemoveShortStrokesBothDirections(ExpandStrokesBothDirections(outliers, 5), 11), runs, areas);
    return CountLargeAreas(areas, resolution) > 0;
}

void CImageColorTypeDetector::FillHistograms(const Vtrl::CPtr<IImage>& edges, const Vtrl::CPtr<IImage>& black,
                                             const Vtrl::CPtr<IImage>& white, CColorTypeHistograms& record) const
{
    const Vtrl::CPtr<IImageInfo> info = m_grayForm->GetImageInfo();
    const int32_t width = info->GetWidth(), height = info->GetHeight();
    CheckSameSize(m_grayForm, edges);
    CheckSameSize(m_grayForm, black);
    CheckSameSize(m_grayForm, white);
    const Vtrl::CPtr<IGrayImageReader> gray = CreateGrayImageReader(m_grayForm);
    const Vtrl::CPtr<IRLEImageReader> readers[3] = {CreateRLEImageReader(edges), CreateRLEImageReader(black),
                                                    CreateRLEImageReader(white)};
    // Must keep the order of the readers above, since k selects both the mask and its histogram.
    // Counts are added to what the record already holds, so it has to start at zero.
    int32_t* const histograms[3] = {record.Edge, record.Black, record.White};
    for (int32_t y = 0; y < height; ++y) {
        const CLockedGray line(*gray, y);
        for (size_t k = 0; k < 3; ++k) {
            const CLockedRle runs(*readers[k], y);
            int32_t* const h = histograms[k];
            // Each line ends with a terminator, so a line without runs leaves the loop at once.
            for (const CRleStroke* run = runs.Get(); !IsRleTerminator(*run); ++run) {
                Vtrl::CheckInternal(run->Start >= 0 && run->End <= width);
                for (int32_t x = run->Start; x < run->End; ++x) {
                    // The gray form stores darkness, so a stored 0 counts in bin 255, the
                    // brightest.
                    ++h[255 - line.Get()[x]];
                }
            }
        }
    }
}

Vtrl::CPtr<IImage> CImageColorTypeDetector::FindOutliers(const Vtrl::CPtr<IImage>& mask,
                                                         const CHistogramPeak& peak) const
{
    Vtrl::CheckInternal(peak.Centre != -1);
    // The reach is 20 until the peak is 84 bins wide. IsGray passes peaks of at most 70 bins,
    // where 70 / 4 = 17, so 20 applies there.
    const int32_t reach = std::max(20, (peak.Upper - peak.Lower + 1) / 4);
    // Either limit may leave the range 0 to 255, and then that side has no outliers: a lower bound
    // of 10 gives -10.
    const int32_t below = peak.Lower - reach, above = peak.Upper + reach;
    const Vtrl::CPtr<IImageInfo> info = m_grayForm->GetImageInfo();
    const int32_t width = info->GetWidth(), height = info->GetHeight();
    CheckSameSize(m_grayForm, mask);
    const Vtrl::CPtr<IImage> out =
        GetImageServices()->CreateMemoryRLEImage(width, height, info->GetHorizontalResolution());
    const Vtrl::CPtr<IGrayImageReader> gray = CreateGrayImageReader(m_grayForm);
    const Vtrl::CPtr<IRLEImageReader> reader = CreateRLEImageReader(mask);
    const Vtrl::CPtr<IRLEImageWriter> writer = CreateRLEImageWriter(out);
    for (int32_t y = 0; y < height; ++y) {
        const CLockedRle runs(*reader, y);
        CRleStroke* const room = writer->BeginLine(y);
        CRleStroke* end = room;
        // The gray line is locked only when the mask has runs on it; an empty line still gets its
        // terminator below.
        if (!IsRleTerminator(*runs.Get())) {
            const CLockedGray line(*gray, y);
            for (const CRleStroke* run = runs.Get(); !IsRleTerminator(*run); ++run) {
                Vtrl::CheckInternal(run->Start >= 0 && run->End <= width);
                int32_t x = run->Start;
                while (x < run->End) {
                    const auto off = [&](int32_t at) {
                        const int32_t brightness = 255 - line.Get()[at];
                        return brightness < below || brightness > above;
                    };
                    // The run is split by two alternating scans, one over pixels within the limits
                    // and one over those outside. For a run from 10 to 20 with only 13 and 14 off
                    // the peak, the output is one stroke from 13 to 15, the end being exclusive.
                    while (x < run->End && !off(x)) {
                        ++x;
                    }
                    // The rest of the run lies on the peak; going on would write an empty stroke.
                    if (x == run->End) {
                        break;
                    }
                    const int32_t start = x;
                    while (x < run->End && off(x)) {
                        ++x;
                    }
                    *end++ = {static_cast<int16_t>(start), static_cast<int16_t>(x)};
                }
            }
        }
        *end++ = RleTerminator;
        // Receives the position after the terminator, so the terminator belongs to the line.
        writer->EndLine(y, end);
        writer->UnlockLine(y);
    }
    return out;
}

} // namespace Image

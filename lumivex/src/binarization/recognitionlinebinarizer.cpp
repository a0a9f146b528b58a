// The line-driven binarizer: set-up, preparation, the edge-object pass and the result.
#include "binarization/recognitionlinebinarizer.h"

#include <algorithm>
#include <atomic>

#include "Image/colordescription.h"
#include "Image/imageinfo.h"
#include "Image/imageservices.h"
#include "Image/paintregions.h"
#include "Image/region.h"
#include "Image/transformfunctions.h"
#include "Vtrl/array.h"
#include "Vtrl/errors.h"
#include "algorithms/edgeobjectsclassifier.h"
#include "algorithms/edgeobjectsextractor.h"
#include "algorithms/gradientmagnitude.h"
#include "binarization/binarizationparams.h"
#include "binarization/mainbinarizerstages.h"
#include "filters/texturesmoothfilter.h"
#include "services/imageservices.h"
#include "startup/settings.h"
#include "toolset/bwimageoperations.h"

namespace Image {

namespace {

// Incremented by every construction; runs on different threads take distinct numbers.
std::atomic<uint32_t> g_runCounter{0};

constexpr int32_t MaxWorkingResolution = 400;
// Rows added above and below the focus rectangle. They are added after scaling, so at factor 4
// they cover 40 source rows; columns get no margin.
constexpr int32_t FocusMargin = 10;

// Takes 64-bit values so that sums with a margin cannot overflow before they are clipped. Low must
// not exceed high, as std::clamp requires; the constructor clamps a left or top edge first and
// then uses it as the low bound of the opposite edge.
int32_t ClampTo(int64_t value, int32_t low, int32_t high)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, low, high));
}

Vtrl::CArray<uint8_t> ToArray(const std::vector<uint8_t>& values)
{
    Vtrl::CArray<uint8_t> array;
    array.SetSize(static_cast<int>(values.size()));
    std::copy(values.begin(), values.end(), array.begin());
    return array;
}

} // namespace

// Returns the number that the next construction would take, without taking it. Relaxed order is
// enough because the counter guards no other data.
uint32_t PeekRecLineRunCounter()
{
    return g_runCounter.load(std::memory_order_relaxed);
}

// Fixes the geometry of the run without reading a pixel: the downscale factor, the per-column
// arrays, and the focus and rectangles in working coordinates.
CRecLineBinarizer::CRecLineBinarizer(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IBinarizationParams>& params,
                                     const Vtrl::CUnicodeString& dumpFolder)
    : m_params(params), m_image(image)
{
    Vtrl::CheckInternal(!m_image.IsNull() && !m_params.IsNull());
    const Vtrl::CPtr<IImageInfo> info = m_image->GetImageInfo();
    m_sourceSize = Vtrl::CSize(info->GetWidth(), info->GetHeight());
    m_workingSize = m_sourceSize;
    int32_t resolution = m_params->GetResolution();
    // -1 in the parameters leaves the choice to the resolution stored with the image.
    if (resolution == -1) {
        resolution = GetImageResolution(info);
    }
    // 600 dpi becomes 300 with one halving, 1200 becomes 300 with two, which doubles the factor
    // twice. 400 itself is not halved.
    while (resolution > MaxWorkingResolution) {
        resolution /= 2;
        m_factor *= 2;
    }
    if (m_factor >= 2) {
        m_workingSize = GetStretchedSize(m_sourceSize, 1.0 / m_factor);
    }
    const int32_t width = m_workingSize.cx;
    const int32_t height = m_workingSize.cy;
    // These arrays start with one entry per working column and grow to the source width only once
    // thresholds are known; m_thresholdLine has the source width from the start.
    for (auto& set : m_sets) {
        for (auto& values : set) {
            values.assign(static_cast<size_t>(std::max(width, 0)), 0);
        }
    }
    m_thresholdLine.assign(static_cast<size_t>(std::max(m_sourceSize.cx, 0)), 0);

    const Vtrl::CRect focus = m_params->GetFocusRect();
    // Only the all-zero rectangle stands for no focus. An empty rectangle with a non-zero edge
    // still switches the focus on.
    m_hasFocus = focus.left != 0 || focus.top != 0 || focus.right != 0 || focus.bottom != 0;
    if (m_hasFocus) {
        int64_t left = focus.left, top = focus.top, right = focus.right, bottom = focus.bottom;
        if (m_factor >= 2) {
            left /= m_factor;
            top /= m_factor;
            right /= m_factor;
            bottom /= m_factor;
        }
        top = std::max<int64_t>(top - FocusMargin, 0);
        bottom = std::min<int64_t>(bottom + FocusMargin, height);
        // The host's rectangle is not validated by anyone before here: clipped to the working
        // area (and never reversed), no later column or row loop can leave its arrays.
        m_focus.left = ClampTo(left, 0, width);
        m_focus.right = ClampTo(right, m_focus.left, width);
        m_focus.top = ClampTo(top, 0, height);
        m_focus.bottom = ClampTo(bottom, m_focus.top, height);
    }
    // This is the initial choice only: FindEdges can still switch the edge strength off, but
    // nothing here switches it on again.
    m_edgeStrength = !m_params->GetBrightnessAdjustment() && !m_params->GetTextLayerSource();

    Vtrl::CArray<Vtrl::CRect> rects;
    m_params->GetRectangles(rects);
    for (const Vtrl::CRect& r : rects) {
        int64_t left = r.left, top = r.top, right = r.right, bottom = r.bottom;
        if (m_factor >= 2) {
            left /= m_factor;
            top /= m_factor;
            // Division may collapse a narrow rectangle, so at least one column and one row are
            // kept: at factor 4, columns 5 to 7 become 1 to 1 and are widened to 1 to 2.
            right = std::max<int64_t>(right / m_factor, left + 1);
            bottom = std::max<int64_t>(bottom / m_factor, top + 1);
        }
        const Vtrl::CRect clipped(ClampTo(left, 0, width), ClampTo(top, 0, height), ClampTo(right, 0, width),
                                  ClampTo(bottom, 0, height));
        // A rectangle lying wholly outside the working area collapses to zero width or height when
        // clipped and is dropped.
        if (clipped.left < clipped.right && clipped.top < clipped.bottom) {
            m_rectangles.push_back(clipped);
        }
    }
    // Rounds up, so a last stripe narrower than RecLineStripeWidth still counts and a width of 0
    // gives no stripes.
    m_stripeCount = std::max(width, 0) / RecLineStripeWidth + (std::max(width, 0) % RecLineStripeWidth != 0 ? 1 : 0);

    // The caller's folder takes precedence over the setting. The counter advances even when both
    // are empty, because the number is taken before MakeDumpFolder looks at the folder.
    const Vtrl::CUnicodeString folder = dumpFolder.IsEmpty() ? GetRecLineBinarizationDirectorySetting() : dumpFolder;
    m_dumpFolder = MakeDumpFolder(folder, g_runCounter.fetch_add(1, std::memory_order_relaxed));
}

void CRecLineBinarizer::Binarize(Vtrl::CPtr<IBinarizationResult>& out)
{
    out = Run();
}

Vtrl::CPtr<IBinarizationResult> CRecLineBinarizer::Binarize()
{
    return Run();
}

// Builds a result with the same image in all three slots and one constant for every column. The
// value is stored as given, so callers pass it already in reported form, unlike the thresholds
// that Run complements at its end.
Vtrl::CPtr<IBinarizationResult> CRecLineBinarizer::Fill(const Vtrl::CPtr<IImage>& image, uint8_t value) const
{
    const Vtrl::CPtr<CBinarizationResult> result(new CBinarizationResult());
    result->SetImage0(image.Get());
    result->SetImage1(image.Get());
    result->SetImage2(image.Get());
    std::vector<uint8_t> values(static_cast<size_t>(m_workingSize.cx), value);
    StretchToSourceWidth(values);
    const Vtrl::CArray<uint8_t> array = ToArray(values);
    result->SetValues0(array);
    result->SetValues1(array);
    result->SetValues2(array);
    return Vtrl::CPtr<IBinarizationResult>(result.Get());
}

// Run answers this way when the line has no contrast or no usable edges. It is a real result,
// distinct from the null that Run returns when it gives the line up.
Vtrl::CPtr<IBinarizationResult> CRecLineBinarizer::BlankAnswer() const
{
    return Fill(GetImageServices()->CreateBlankRLEImage(m_image->GetImageInfo(), true), 254);
}

// Maps the gray values so that hi reaches 255 while lo stays in place. With lo 50 and hi 150, 50
// stays 50, 100 becomes 50 + 50 * 205 / 100 = 152, 150 becomes 255, and 0 comes out as -52 and is
// clamped to 0. The bounds go back to the caller, which recognises a flat line by hi == lo.
Vtrl::CPtr<IImage> CRecLineBinarizer::StretchContrast(const Vtrl::CPtr<IImage>& gray, int32_t& lo, int32_t& hi) const
{
    const Vtrl::CPtr<IImageInfo> info = gray->GetImageInfo();
    const int32_t w = info->GetWidth();
    const int32_t h = info->GetHeight();
    // The range is first taken inside a margin of one twentieth on each side, which keeps the
    // borders out. If that spread is below 10, the whole image is measured instead.
    CGrayRange range = FindGrayRange(gray, Vtrl::CRect(w / 20, h / 20, w - w / 20, h - h / 20));
    if (range.found && range.hi - range.lo < 10) {
        range = FindGrayRange(gray, Vtrl::CRect(0, 0, w, h));
    }
    lo = range.found ? range.lo : 0;
    hi = range.found ? range.hi : 255;
    // Besides skipping needless work, this return protects the divisions below: hi - lo is not 0
    // afterwards, and with lo at 0, hi is above 0. When no range was found the bounds are 0 and
    // 255, so the caller does not mistake the image for a flat one.
    if (!range.found || hi == lo || hi == 255) {
        return gray;
    }
    // One lookup table for the whole image: the formula is per value.
    uint8_t table[256];
    for (int32_t v = 0; v < 256; ++v) {
        int32_t out = 0;
        if (lo > 0) {
            out = lo + (v - lo) * (255 - lo) / (hi - lo);
        } else {
            out = v * 255 / hi;
        }
        table[v] = static_cast<uint8_t>(std::clamp(out, 0, 255));
    }
    const Vtrl::CPtr<IImage> stretched = GetImageServices()->CreateMemoryGrayImage(info, 16);
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(gray);
    const Vtrl::CPtr<IGrayImageWriter> writer = CreateGrayImageWriter(stretched);
    for (int32_t y = 0; y < h; ++y) {
        const CGrayColor* in = reader->LockLine(y);
        CGrayColor* out = writer->LockLine(y);
        for (int32_t x = 0; x < w; ++x) {
            out[x] = table[in[x]];
        }
        writer->UnlockLine(y);
        reader->UnlockLine(y);
    }
    return stretched;
}

// Finds the lowest and highest gray values that occur at least 10 times in the rectangle, so a few
// stray pixels cannot widen the range. The rectangle is clipped to the image; an empty one leaves
// found false and the bounds at 0 and 255.
CGrayRange FindGrayRange(const Vtrl::CPtr<IImage>& gray, const Vtrl::CRect& rect)
{
    const Vtrl::CPtr<IImageInfo> info = gray->GetImageInfo();
    const int32_t left = std::clamp(rect.left, 0, info->GetWidth());
    const int32_t right = std::clamp(rect.right, left, info->GetWidth());
    const int32_t top = std::clamp(rect.top, 0, info->GetHeight());
    const int32_t bottom = std::clamp(rect.bottom, top, info->GetHeight());
    int64_t histogram[256] = {};
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(gray);
    for (int32_t y = top; y < bottom; ++y) {
        const CGrayColor* line = reader->LockLine(y);
        for (int32_t x = left; x < right; ++x) {
            ++histogram[line[x]];
        }
        reader->UnlockLine(y);
    }
    CGrayRange range;
    for (int32_t v = 0; v < 256; ++v) {
        if (histogram[v] >= 10) {
            if (!range.found) {
                range.lo = v;
                range.found = true;
            }
            range.hi = v;
        }
    }
    if (!range.found) {
        range.lo = 0;
        range.hi = 255;
    }
    return range;
}

// Sums the gradient bytes under each run into the run's object, then stores the mean per pixel in
// LineValue. GradientSum is added to and not reset, so a second call on the same objects would
// count their gradient twice. Pixels must already be filled in.
void CRecLineBinarizer::MeasureObjectGradients(const Vtrl::CPtr<IImage>& gradient, CEdgeObjects& objects)
{
    const int32_t height = std::min(gradient->GetImageInfo()->GetHeight(), objects.GetRowCount());
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(gradient);
    for (int32_t y = 0; y < height; ++y) {
        const CGrayColor* line = reader->LockLine(y);
        for (const CEdgeRun* run = objects.GetRow(y); !run->IsSentinel(); ++run) {
            int64_t sum = 0;
            for (int32_t x = run->Start(); x < run->End(); ++x) {
                sum += line[x];
            }
            run->Area->GradientSum += sum;
        }
        reader->UnlockLine(y);
    }
    for (CEdgeObject* object : objects.GetObjects()) {
        // An object without pixels gets 0, which avoids a division by zero.
        object->LineValue = object->Pixels > 0 ? static_cast<int32_t>(object->GradientSum / object->Pixels) : 0;
    }
}

// Without a focus all pixels of an object count; with one, only the part of each run that overlaps
// it. A run from 10 to 30 and focus columns 20 to 100 add 30 - 20 = 10. The counts accumulate, so
// this is called once per set of objects.
void CRecLineBinarizer::CountPixelsInFocus(CEdgeObjects& objects) const
{
    if (!m_hasFocus) {
        for (CEdgeObject* object : objects.GetObjects()) {
            object->PixelsInFocus += object->Pixels;
        }
        return;
    }
    const int32_t bottom = std::min(m_focus.bottom, objects.GetRowCount());
    for (int32_t y = std::max(m_focus.top, 0); y < bottom; ++y) {
        for (const CEdgeRun* run = objects.GetRow(y); !run->IsSentinel(); ++run) {
            if (run->Start() < m_focus.right && run->End() > m_focus.left) {
                run->Area->PixelsInFocus += std::min(m_focus.right, run->End()) - std::max(m_focus.left, run->Start());
            }
        }
    }
}

// Sorts objects by their score against a limit taken from the scores themselves. Those of 100 or
// more are dropped and left out of the mean; the limit is that mean less 10, but at least 50.
// Scores of 40, 60 and 95 have the mean 65 and the limit 55, so only 40 is kept. A lone object is
// kept only up to a score of 50, since its own mean less 10 is always below it.
void CRecLineBinarizer::ClassifyByScore(CEdgeObjects& objects)
{
    int64_t sum = 0;
    int64_t count = 0;
    for (CEdgeObject* object : objects.GetObjects()) {
        if (object->Score >= 100) {
            object->State = EOS_Dropped;
        } else {
            sum += object->Score;
            ++count;
        }
    }
    // With no objects, or all of them dropped, there is no mean to divide for and the states are
    // already final.
    if (count == 0) {
        return;
    }
    const int64_t limit = std::max<int64_t>(sum / count - 10, 50);
    for (CEdgeObject* object : objects.GetObjects()) {
        if (object->Score < 100) {
            object->State = object->Score <= limit ? EOS_Kept : EOS_AboveLocalThreshold;
        }
    }
}

// Tells whether the shorter half of the strokes is on average thinner than a fortieth of the image
// height. Lengths are counted in a histogram, and strokes of a quarter of the height or longer are
// ignored. At height 100 the bound is 2.5 pixels: strokes of length 2 pass, strokes of length 3 do
// not.
bool CRecLineBinarizer::HasThinStrokes(const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(!image.IsNull() && image->GetColorType() == ICT_RLE);
    const int32_t height = image->GetImageInfo()->GetHeight();
    const int32_t m = height / 4;
    // Below 8 rows the quarter is at most 1, and the summing loop would have no length to visit.
    if (m <= 1) {
        return false;
    }
    std::vector<int64_t> counts(static_cast<size_t>(m), 0);
    int64_t n = 0;
    const Vtrl::CPtr<IRLEImageReader> reader = CreateRLEImageReader(image);
    for (int32_t y = 0; y < height; ++y) {
        for (const CRleStroke* s = reader->LockLine(y); !IsRleTerminator(*s); ++s) {
            const int32_t length = s->End - s->Start;
            if (length >= 0 && length < m) {
                ++counts[static_cast<size_t>(length)];
                ++n;
            }
        }
        reader->UnlockLine(y);
    }
    int64_t c = 0;
    int64_t s = 0;
    for (int32_t length = 1; length < m; ++length) {
        c += counts[static_cast<size_t>(length)];
        s += int64_t{length} * counts[static_cast<size_t>(length)];
        // Lengths are added from the shortest upwards until half of the counted strokes are in.
        // Without any counted stroke the loop stops at length 1 with both sums 0.
        if (c >= n / 2) {
            break;
        }
    }
    // Compares the mean s / c with height / 40 by multiplying out, so c = 0 needs no case of its
    // own: 0 > 0 is false.
    return static_cast<double>(height) * static_cast<double>(c) > 40.0 * static_cast<double>(s);
}

// Produces the edge image of work and hands back the gradient it was cut from. When usable comes
// back false the returned image is null, so the caller must test the flag first. This may also
// clear m_edgeStrength, so code that depends on that member has to run afterwards.
Vtrl::CPtr<IImage> CRecLineBinarizer::FindEdges(const Vtrl::CPtr<IImage>& work, Vtrl::CPtr<IImage>& gradient,
                                                bool& usable)
{
    // A focus clipped to nothing (the host's rectangle lay beside the line) has no edges, as an
    // empty focus inside the line has none; it is not taken for "no focus".
    if (m_hasFocus && (m_focus.left >= m_focus.right || m_focus.top >= m_focus.bottom)) {
        usable = false;
        return nullptr;
    }
    int32_t inner[256] = {};
    int32_t outer[256] = {};
    gradient = CalculateSobelGradientImage(*GetImageServices(), work, m_hasFocus ? m_focus : Vtrl::CRect(0, 0, 0, 0),
                                           inner, outer, true);
    // A histogram bin matters only if it counts more than one pixel in 87500 of the working area:
    // 2000 x 100 pixels give a limit of 2. The line is usable when the highest such bin lies above
    // 5; if no bin passes, TopHistogramBin returns -1 and the line is not.
    const int64_t limit = int64_t{m_workingSize.cx} * m_workingSize.cy * 100 / 8750000;
    usable = TopHistogramBin(inner, limit) > 5;
    if (!usable) {
        return nullptr;
    }
    // Bin 0 must exceed ten times each of bins 1 to 5. With 5000 in bin 0, a count of 400 in bin 3
    // passes but 600 does not. When all five pass, edge strength is left out of the scoring.
    bool flat = true;
    for (int32_t i = 1; i <= 5; ++i) {
        flat = flat && int64_t{inner[0]} > int64_t{10} * inner[i];
    }
    if (flat) {
        m_edgeStrength = false;
    }
    // The clamp keeps the cast to one byte below from wrapping.
    const int32_t threshold =
        std::clamp(CalculateGradientThreshold(gradient, inner, m_workingSize, false, false), 0, 255);
    Vtrl::CPtr<IImage> edges = ConvertToRleImage(gradient, static_cast<uint8_t>(threshold));
    // The rectangles are painted white in the edge image only, so the histograms and the threshold
    // taken above still include their pixels.
    if (!m_rectangles.empty()) {
        const Vtrl::CPtr<IRegion> region = Vtrl::CreateObject<IRegion>(u"Image.Region");
        Vtrl::CArray<Vtrl::CRect> rects;
        for (const Vtrl::CRect& r : m_rectangles) {
            rects.Add(r);
        }
        region->SetRects(rects);
        const Vtrl::CPtr<IPaintRegions> paint = Vtrl::CreateObject<IPaintRegions>(PaintRegionsName);
        CColorDescription white;
        white.Blue = white.Green = white.Red = 255;
        white.Darkness = 0;
        white.IsLight = 1;
        white.Rgb = 0xFFFFFF;
        paint->Add(region.Get(), white);
        edges = PaintRegionOnImage(edges, Vtrl::CPtr<Vtrl::IObject>(paint.Get()));
    }
    return edges;
}

// Finds edge objects at the working size, derives three sets of column thresholds from them, and
// binarizes with each set. The outcome is a full result, the blank answer for a line without
// contrast or usable edges, or null when the objects or the middle image do not support a
// decision, so callers must handle null. The run replaces m_image by its converted form and may
// clear m_edgeStrength, so one instance serves one run.
Vtrl::CPtr<IBinarizationResult> CRecLineBinarizer::Run()
{
    // A black-and-white source fills all three slots itself, and no value arrays are set for it.
    if (m_image->GetColorType() == ICT_RLE) {
        const Vtrl::CPtr<CBinarizationResult> result(new CBinarizationResult());
        result->SetImage0(m_image.Get());
        result->SetImage1(m_image.Get());
        result->SetImage2(m_image.Get());
        return Vtrl::CPtr<IBinarizationResult>(result.Get());
    }
    // The Sobel gradient needs a 3 x 3 neighbourhood, so smaller lines get a fixed threshold. 128
    // is 255 - 127, the same complement that is applied to the reported thresholds below.
    if (m_workingSize.cx < 3 || m_workingSize.cy < 3) {
        return Fill(ConvertToRleImage(m_image, 127), 128);
    }
    switch (m_image->GetColorType()) {
    case ICT_RGB:
        m_image = ConvertColorToGray(m_image);
        break;
    case ICT_Gray:
        m_image = InvertImage(m_image, nullptr);
        break;
    default:
        Vtrl::InternalError();
    }
    const IBinarizationParams& params = *m_params;
    Vtrl::CPtr<IImage> work = m_image;
    if (params.GetTextureSmoothing() && !params.GetBrightnessAdjustment()) {
        work = CTextureSmoothFilter(m_image).Apply(true);
    }
    if (!params.GetBrightnessAdjustment()) {
        int32_t lo = 0;
        int32_t hi = 255;
        work = StretchContrast(work, lo, hi);
        // StretchContrast widens its search to the whole image before returning equal bounds, so
        // here a single gray value occurs 10 times or more.
        if (hi == lo) {
            return BlankAnswer();
        }
    }
    // The smoothed and stretched work image serves only to find edges. The stripe thresholds are
    // measured on this copy, which is scaled alike but keeps the gray values of m_image.
    Vtrl::CPtr<IImage> gray = m_image;
    if (m_factor >= 2) {
        work = StretchImage(work, 1.0 / m_factor, 0);
        gray = StretchImage(m_image, 1.0 / m_factor, 0);
    }

    Vtrl::CPtr<IImage> gradient;
    bool usable = false;
    const Vtrl::CPtr<IImage> edges = FindEdges(work, gradient, usable);
    if (!usable) {
        return BlankAnswer();
    }
    // The objects and their block pool belong to this pass alone and go on every way out.
    CEdgeObjects objects;
    CEdgeObjectsExtractor(edges).Extract(params.GetBrightnessAdjustment(), objects);
    for (CEdgeObject* object : objects.GetObjects()) {
        object->DumpFlag = !m_dumpFolder.IsEmpty();
    }
    // Tested only after FindEdges, which may have cleared the flag; the classifier below receives
    // the same state.
    if (m_edgeStrength) {
        MeasureObjectGradients(gradient, objects);
    }
    CountPixelsInFocus(objects);
    CEdgeObjectsClassifier classifier(m_workingSize.cx, m_workingSize.cy, params.GetBrightnessAdjustment());
    classifier.Name = m_dumpFolder;
    // Rounds up so that a partial cell at the right or bottom gets its own grid cell: 130 columns
    // give 3.
    classifier.GridColumns = (m_workingSize.cx + 63) / 64;
    classifier.GridRows = (m_workingSize.cy + 63) / 64;
    classifier.SmallLimit = 20;
    classifier.SizeLimit = 102;
    classifier.RatioLow = 1;
    classifier.RatioHigh = 2;
    classifier.Penalty = 70;
    classifier.ScoreObjectsInRect(objects, m_hasFocus ? m_focus : Vtrl::CRect(0, 0, 0, 0), m_edgeStrength);
    ClassifyByScore(objects);
    const auto& list = objects.GetObjects();
    if (std::none_of(list.begin(), list.end(), [](const CEdgeObject* o) { return o->State == EOS_Kept; })) {
        return nullptr;
    }
    // Coverage is checked first, so the thresholds are not computed for objects that fail it.
    if (!CheckObjectCoverage(objects) || !ComputeStripeThresholds(gray, objects, RLP_First)) {
        return nullptr;
    }
    // These references name the vectors and not their elements, so they stay valid when the next
    // call resizes the arrays.
    std::vector<uint8_t>& middle = m_sets[RLP_First][1];
    std::vector<uint8_t>& high = m_sets[RLP_First][2];
    // Has to come before the binarization, which needs one threshold per source column.
    StretchFirstSetToSourceWidth();
    Vtrl::CPtr<IImage> images[3];
    // This branch skips the speck cleanup and the blackness tests, so the middle image cannot lead
    // to a null result here.
    if (params.GetTextLayerSource()) {
        for (int32_t k = 0; k < 3; ++k) {
            images[k] = BinarizeByColumnThresholds(m_sets[RLP_First][k]);
        }
    } else {
        for (int32_t k = 0; k < 3; ++k) {
            images[k] = BinarizeWithSpeckCleanup(m_sets[RLP_First][k]);
        }
        const int64_t area = int64_t{m_sourceSize.cx} * m_sourceSize.cy;
        const int64_t b1 = CountBlackPixels(images[1]);
        const int64_t b2 = CountBlackPixels(images[2]);
        if (IsHighImageTooBlack(b1, b2, area)) {
            Vtrl::CheckInternal(middle.size() == high.size());
            // Moves each high threshold halfway to the middle one, rounding up: 200 and 151 give
            // 176. The third image is then rebuilt with the dilated strokes of the middle image as
            // its mask.
            for (size_t i = 0; i < high.size(); ++i) {
                high[i] = static_cast<uint8_t>((high[i] + middle[i] + 1) / 2);
            }
            images[2] = BinarizeInsideMask(DilateBlackStrokes(images[1]), middle, high);
        }
        // Both conditions are needed: a sparse image with thicker strokes is still accepted.
        if (IsMiddleImageSparse(b1, area) && HasThinStrokes(images[1])) {
            return nullptr;
        }
    }
    // If the refinement yields no thresholds, the images of the first pass stand.
    if (params.GetRefinementPass() && ComputeStripeThresholds(gray, objects, RLP_Refinement)) {
        for (int32_t k = 0; k < 3; ++k) {
            std::vector<uint8_t>& second = m_sets[RLP_Refinement][k];
            // Only the first set was stretched earlier, so the second needs it here to match the
            // source columns.
            if (m_factor >= 2) {
                StretchToSourceWidth(second);
            }
            images[k] = BinarizeInsideMask(DilateBlackStrokes(images[k]), m_sets[RLP_First][k], second);
        }
    }
    const Vtrl::CPtr<CBinarizationResult> result(new CBinarizationResult());
    result->SetImage0(images[0].Get());
    result->SetImage1(images[1].Get());
    result->SetImage2(images[2].Get());
    // The first set is reported even after a refinement, with the high thresholds as lowered
    // above. A gray source was inverted before they were measured, so 255 - v puts them back on
    // its own scale: 100 is reported as 155.
    for (int32_t k = 0; k < 3; ++k) {
        std::vector<uint8_t> reported = m_sets[RLP_First][k];
        for (uint8_t& v : reported) {
            v = static_cast<uint8_t>(255 - v);
        }
        const Vtrl::CArray<uint8_t> array = ToArray(reported);
        k == 0 ? result->SetValues0(array) : k == 1 ? result->SetValues1(array) : result->SetValues2(array);
    }
    return Vtrl::CPtr<IBinarizationResult>(result.Get());
}

// The copy is taken at factor 1 too, so it is filled whether or not the arrays need stretching.
void CRecLineBinarizer::StretchFirstSetToSourceWidth()
{
    // The refinement lowers the second set from the first at working columns: it reads this copy,
    // not the arrays stretched to the source width.
    for (int32_t k = 0; k < 3; ++k) {
        m_workingFirst[k] = m_sets[RLP_First][k];
        if (m_factor >= 2) {
            StretchToSourceWidth(m_sets[RLP_First][k]);
        }
    }
}

// Uses a fresh binarizer for each line, since a run changes the members it works on.
Vtrl::CPtr<IBinarizationResult> BinarizeTextLine(const Vtrl::CPtr<IImage>& image,
                                                 const Vtrl::CPtr<IBinarizationParams>& params,
                                                 const Vtrl::CUnicodeString& debugFolder)
{
    CRecLineBinarizer binarizer(image, params, debugFolder);
    return binarizer.Binarize();
}

// The recognition line is accepted but not used. The parameters must implement
// IBinarizationParams, and the empty folder leaves the dump location to the setting read in the
// constructor.
Vtrl::CPtr<IBinarizationResult> BinarizeRecognitionLine(IImage* image, Vtrl::IObject* recognitionLine,
                                                        Vtrl::IObject* params)
{
    static_cast<void>(recognitionLine);
    Vtrl::CheckInternal(image != nullptr && params != nullptr);
    IBinarizationParams* binarization = Vtrl::CheckedCast<IBinarizationParams>(params);
    return BinarizeTextLine(Vtrl::CPtr<IImage>(image), Vtrl::CPtr<IBinarizationParams>(binarization),
                            Vtrl::CUnicodeString());
}

} // namespace Image

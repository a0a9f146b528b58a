// Image::CRecLineBinarizer: the line-driven binarizer. A gray or colour image of one text line (or
// of a small page area) becomes three black-and-white images of the source size, cut at a low, a
// middle and a high threshold per column, with the three threshold rows. The thresholds come from
// the gray values under the line's own strokes (edge objects of the gradient image), stripe of 32
// working columns by stripe, so that a line on a textured or uneven background is cut at the level
// of its ink.
//
// One object serves one binarization: construct it, call Binarize once, drop it. It holds its own
// edge objects (with their own block pool), arrays and images, so binarizations on different
// threads share nothing but the atomic run counter of the debug folders.
//
// Coordinates: the analysis runs at the working size (the source reduced by a power-of-two factor
// to at most 400 dpi); the black-and-white images are made at the source size from the converted
// gray image, in which ink is low and a pixel is black when its value is at most the threshold of
// its column. Threshold 0 in a working array means "not set" until the gaps are filled.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Image/binarization.h"
#include "Image/image.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"
#include "algorithms/edgeobjects.h"

namespace Image {

// Width of the stripes of the threshold analysis, in working columns.
inline constexpr int32_t RecLineStripeWidth = 32;

using CStripeHistogram = std::array<int32_t, 256>;

// A run of consecutive non-empty bins of a histogram: [first, end) and the sum of its counts.
struct CHistogramSegment {
    int32_t first = 0;
    int32_t end = 0;
    int32_t sum = 0;
};

// The segments of `histogram`, its number of non-empty bins and its total count.
std::vector<CHistogramSegment> FindHistogramSegments(const CStripeHistogram& histogram, int32_t& nonEmpty,
                                                     int32_t& sum);
// Whether a stripe histogram is too lumpy for percentiles: one bin above a third of the sum, two
// neighbouring segments more than 30 bins apart of which one holds above a tenth, or (with fewer
// than 70 non-empty bins) two heavy narrow segments.
bool IsIrregularHistogram(const CStripeHistogram& histogram, int32_t nonEmpty, int32_t sum,
                          const std::vector<CHistogramSegment>& segments);
// Fills the zeros of `values` in place: leading zeros from the first value, inner gaps by linear
// interpolation in Q15, trailing zeros from the last value. All zeros stay as they are.
void FillThresholdGaps(std::vector<uint8_t>& values);

// Range of the values of a gray image inside `rect` (clipped to the image): the lowest and highest
// bins holding 10 or more pixels; `found` is false when no bin does.
struct CGrayRange {
    bool found = false;
    int32_t lo = 0;
    int32_t hi = 255;
};
CGrayRange FindGrayRange(const Vtrl::CPtr<IImage>& gray, const Vtrl::CRect& rect);

// Black strokes widened by ExpandRleStrokes(2) along the rows, then along the columns; same size.
Vtrl::CPtr<IImage> DilateBlackStrokes(const Vtrl::CPtr<IImage>& image);

// The number the next binarizer takes for its debug folder.
uint32_t PeekRecLineRunCounter();

// The two passes of the stripe thresholds: the first writes set 1, the refinement set 2.
enum TRecLinePass : int32_t { RLP_First = 0, RLP_Refinement = 1 };

class CRecLineBinarizer {
public:
    // Takes the next run number. `image` and `params` must not be null (the internal error). An
    // empty `dumpFolder` means the "RecLineBinarizationDirectory" setting; an empty folder after
    // that means no debug output. The host's focus rectangle and rectangles are reduced to the
    // working size and clipped to it.
    CRecLineBinarizer(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IBinarizationParams>& params,
                      const Vtrl::CUnicodeString& dumpFolder);
    CRecLineBinarizer(const CRecLineBinarizer&) = delete;
    CRecLineBinarizer& operator=(const CRecLineBinarizer&) = delete;

    // The whole pass: a result, or null when the line cannot be binarized this way.
    void Binarize(Vtrl::CPtr<IBinarizationResult>& out);
    Vtrl::CPtr<IBinarizationResult> Binarize();

    // --- State --------------------------------------------------------------------------------
    Vtrl::CSize GetSourceSize() const { return m_sourceSize; }
    Vtrl::CSize GetWorkingSize() const { return m_workingSize; }
    int32_t GetFactor() const { return m_factor; }
    // Focus rectangle in working coordinates, widened vertically by 10 and clipped; meaningful
    // only when HasFocus.
    const Vtrl::CRect& GetFocusRect() const { return m_focus; }
    // Whether the host set a focus rectangle (any of its four values non-zero).
    bool HasFocus() const { return m_hasFocus; }
    const std::vector<Vtrl::CRect>& GetRectangles() const { return m_rectangles; }
    int32_t GetStripeCount() const { return m_stripeCount; }
    const Vtrl::CUnicodeString& GetDumpFolder() const { return m_dumpFolder; }
    bool GetEdgeStrength() const { return m_edgeStrength; }
    void SetEdgeStrength(bool value) { m_edgeStrength = value; }
    // The image the final images are cut from: the source until Binarize converts it.
    const Vtrl::CPtr<IImage>& GetImage() const { return m_image; }
    // Threshold array `level` (0 low, 1 middle, 2 high) of `pass`.
    std::vector<uint8_t>& Thresholds(TRecLinePass pass, int32_t level) { return m_sets[pass][level]; }
    // Set 1 at the working width, as it was before it was stretched to the source width.
    const std::vector<uint8_t>& WorkingFirstSet(int32_t level) const { return m_workingFirst[level]; }

    // --- Preparation --------------------------------------------------------------------------
    // Contrast stretch of a gray image between the range of its inner 90 percent (or of the whole
    // image when that range is narrower than 10); `lo` and `hi` receive the range used.
    Vtrl::CPtr<IImage> StretchContrast(const Vtrl::CPtr<IImage>& gray, int32_t& lo, int32_t& hi) const;

    // --- Edge objects -------------------------------------------------------------------------
    // Gradient sums and mean gradients (LineValue) of the objects.
    static void MeasureObjectGradients(const Vtrl::CPtr<IImage>& gradient, CEdgeObjects& objects);
    // Each object's pixels inside the focus rectangle (all of them without one).
    void CountPixelsInFocus(CEdgeObjects& objects) const;
    // Classes from the scores: 0 from 100 up; below that 2 up to max(mean - 10, 50), else 1.
    static void ClassifyByScore(CEdgeObjects& objects);
    // Whether the high image holds more than 10 percent of the area more black pixels than the
    // middle one (`b2` and `b1`), and whether the middle one covers less than 15 percent; the
    // products are 64-bit, as a side of 32512 squared times 15 is not an int32.
    static bool IsHighImageTooBlack(int64_t b1, int64_t b2, int64_t area) { return b2 - b1 > area * 10 / 100; }
    static bool IsMiddleImageSparse(int64_t b1, int64_t area) { return b1 < area * 15 / 100; }
    // Whether the mean length of the shorter half of the black runs shorter than a quarter of the
    // height is below a fortieth of the height. `image` must be black and white.
    static bool HasThinStrokes(const Vtrl::CPtr<IImage>& image);

    // --- Stripe thresholds (working coordinates) --------------------------------------------------
    bool CheckObjectCoverage(const CEdgeObjects& objects) const;
    bool ComputeStripeThresholds(const Vtrl::CPtr<IImage>& gray, const CEdgeObjects& objects, TRecLinePass pass);
    void AccumulateObjectHistograms(const Vtrl::CPtr<IImage>& gray, const CEdgeObjects& objects,
                                    std::vector<CStripeHistogram>& histograms) const;
    void AccumulateNeighbourhoodHistograms(const Vtrl::CPtr<IImage>& gray, const CEdgeObjects& objects,
                                           std::vector<CStripeHistogram>& histograms) const;
    void ThresholdsFromPercentiles(const CStripeHistogram& histogram, int32_t n, int32_t& low, int32_t& middle,
                                   int32_t& high) const;
    void LowerThresholdsByEdgeDensity(const CEdgeObjects& objects, int32_t minLow, int32_t minMiddle, int32_t minHigh,
                                      TRecLinePass pass);
    void ClearOutsideFocus(TRecLinePass pass);

    // --- Images (source coordinates) ---------------------------------------------------------------
    // Working width to source width in place, each value repeated `factor` times.
    void StretchToSourceWidth(std::vector<uint8_t>& values) const;
    // Keeps a working-width copy of set 1 (WorkingFirstSet), then stretches set 1 to the source
    // width when the factor is 2 or more.
    void StretchFirstSetToSourceWidth();
    Vtrl::CPtr<IImage> BinarizeByColumnThresholds(const std::vector<uint8_t>& thresholds) const;
    // With one-pixel holes filled and one-pixel specks removed against the rows above and below.
    Vtrl::CPtr<IImage> BinarizeWithSpeckCleanup(const std::vector<uint8_t>& thresholds) const;
    // Thresholds `outer` outside the mask's black runs and max(outer, inner) inside, then
    // isolated decisions flipped.
    Vtrl::CPtr<IImage> BinarizeInsideMask(const Vtrl::CPtr<IImage>& mask, const std::vector<uint8_t>& outer,
                                          const std::vector<uint8_t>& inner);

private:
    Vtrl::CPtr<IBinarizationResult> Run();
    Vtrl::CPtr<IBinarizationResult> Fill(const Vtrl::CPtr<IImage>& image, uint8_t value) const;
    Vtrl::CPtr<IBinarizationResult> BlankAnswer() const;
    Vtrl::CPtr<IImage> FindEdges(const Vtrl::CPtr<IImage>& work, Vtrl::CPtr<IImage>& gradient, bool& usable);
    Vtrl::CPtr<IImage> NewBWImage() const;

    Vtrl::CPtr<IBinarizationParams> m_params;
    Vtrl::CPtr<IImage> m_image;
    Vtrl::CSize m_sourceSize;
    Vtrl::CSize m_workingSize;
    int32_t m_factor = 1;
    Vtrl::CUnicodeString m_dumpFolder;
    Vtrl::CRect m_focus{0, 0, 0, 0};
    bool m_hasFocus = false;
    std::vector<uint8_t> m_sets[2][3];
    std::vector<uint8_t> m_workingFirst[3];
    bool m_edgeStrength = false;
    std::vector<Vtrl::CRect> m_rectangles;
    int32_t m_stripeCount = 0;
    std::vector<uint8_t> m_thresholdLine;
};

// The line-driven binarizer constructed with (image, parameters, debug folder), run once and
// destroyed: its result, or null when the line is unusable. A null image or parameters are the
// internal error.
Vtrl::CPtr<IBinarizationResult> BinarizeTextLine(const Vtrl::CPtr<IImage>& image,
                                                 const Vtrl::CPtr<IBinarizationParams>& params,
                                                 const Vtrl::CUnicodeString& debugFolder);

// The transformation services' recognition-line binarization with its own arguments (image,
// recognition line object, parameters): BinarizeTextLine with no debug folder of its own, so that
// the "RecLineBinarizationDirectory" setting decides. The recognition line object is not read.
// A null image or parameters, or parameters that are no IBinarizationParams, are the internal
// error.
Vtrl::CPtr<IBinarizationResult> BinarizeRecognitionLine(IImage* image, Vtrl::IObject* recognitionLine,
                                                        Vtrl::IObject* params);

} // namespace Image

// CImageColorTypeDetector: in which form (0 black-and-white, 1 gray, 2 colour) a page or a region
// of it is to be stored.
//
// Two tests decide. The colour test maps every pixel to a colourfulness (0 neutral to 255 surely
// coloured, from its chroma and lightness) and looks for sizeable patches of strongly coloured
// pixels more than 4 pixels away from neutral black strokes, so that the coloured fringes of black
// text (a lens's or a scanner's misregistration, optionally corrected first by the colour
// components aligner) do not count; thin coloured rules do not count either. When there is none,
// the gray test looks at the brightness under the black and under the white pixels of the
// black-and-white page, edges left out: one dark and one bright narrow peak far apart, with no
// sizeable patch of pixels off their peak, is black-and-white; anything else is gray.
//
// Brightness here is 255 minus the gray form's darkness. The constants are the detector's decision
// rules; areas are measured in units of 0.3 x the resolution (at least 20 pixels).
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imagedocument.h"
#include "Image/region.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "Vtrl/ptrowner.h"
#include "Vtrl/tree.h"
#include "algorithms/connectedareas.h"
#include "imagemodel/bwoperations/bwimagehelper.h"

namespace Image {

// The process-wide colourfulness table, 65,536 bytes at chroma x 256 + lightness, built once on
// first use (safe when threads start at once).
const uint8_t* GetColorfulnessTable();
// The colourfulness of a pixel: chroma max - min and lightness (max + min) >> 1 of its three bytes
// looked up in the table.
inline uint8_t PixelColorfulness(const uint8_t* table, uint8_t blue, uint8_t green, uint8_t red)
{
    const int32_t hi = blue > green ? (blue > red ? blue : red) : (green > red ? green : red);
    const int32_t lo = blue < green ? (blue < red ? blue : red) : (green < red ? green : red);
    return table[((hi - lo) << 8) | ((hi + lo) >> 1)];
}

// One connected black area as the detector measures it.
class CConnectedAreaForColorTypeDetector final : public CConnectedAreaBase<CConnectedAreaForColorTypeDetector> {
public:
    // Flags.
    static constexpr uint32_t Small = 1;
    static constexpr uint32_t LineLike = 2;
    static constexpr uint32_t Counted = 4;

    uint32_t Flags = 0;
    // The sum of the area's colourfulness values, then their mean.
    double MeanColorfulness = 0;
};
using CColorTypeArea = CConnectedAreaForColorTypeDetector;
using CColorTypeAreas = Vtrl::CTree<CColorTypeArea>;
using CColorTypeRun = CConnectedRun<CColorTypeArea>;

// The areas of a black-and-white image labelled with every run kept in `runs` (each line ended by a
// sentinel, each run naming its live area); an area whose rectangle is at most 4 x 4 is small.
void FindDetectorAreas(const Vtrl::CPtr<IImage>& image, Vtrl::CArray<CColorTypeRun>& runs, CColorTypeAreas& areas);
// Gives every area that is not small the mean of the colourfulness image (a gray image of the
// labelled image's size) over its pixels.
void AccumulateAreaColorfulness(const Vtrl::CPtr<IImage>& colorfulness, const Vtrl::CArray<CColorTypeRun>& runs,
                                CColorTypeAreas& areas);
// The unit of area sizes at a resolution: max(20, round(0.3 x resolution)).
int32_t ColorTypeAreaUnit(int32_t resolutionDpi);
// Whether an area is line-like: at most 3 pixels across one way and at most 2.5 pixels per pixel of
// its length.
bool IsLineLikeArea(const CColorTypeArea& area);
// Colour patches: the areas that are neither small nor line-like whose diagonal is at least 0.8
// units, or at least 0.4 units at a mean colourfulness of 200 or more. Sets the line-like and the
// counted flags; returns the count.
int32_t CountColorAreas(CColorTypeAreas& areas, int32_t resolutionDpi);
// Off-peak patches: the areas that are neither small nor line-like whose diagonal is at least 0.4
// units.
int32_t CountGrayAreas(CColorTypeAreas& areas, int32_t resolutionDpi);
// Large patches: the areas that are not small whose width and height are both at least
// max(1, round(0.3 x resolution)).
int32_t CountLargeAreas(CColorTypeAreas& areas, int32_t resolutionDpi);

// A brightness range of a histogram: bounds and centre, -1 for none.
struct CHistogramPeak {
    int32_t Lower = -1;
    int32_t Upper = -1;
    int32_t Centre = -1;
};

// The gray test's statistics.
struct CColorTypeHistograms {
    // Indexed by brightness: black pixels off the edges, white pixels off the edges, edge pixels.
    int32_t Black[256] = {};
    int32_t White[256] = {};
    int32_t Edge[256] = {};
    bool TwoPeaks = false;
    CHistogramPeak BlackPeak;
    CHistogramPeak WhitePeak;
    // The edge range (its centre stays -1).
    CHistogramPeak EdgeRange;
};

// The peak holding most of a histogram: the first window of 130 bins with the largest sum M, which
// must hold at least 0.9 of all counts (else false), trimmed by 5 % of M at each end, and its mean.
// Fewer than 50 counts give true with no peak.
bool FindDominantPeak(const int32_t (&histogram)[256], CHistogramPeak& peak);
// The range holding all but 2 % of the counts at each end; none for fewer than 50 counts.
void FindHistogramRange(const int32_t (&histogram)[256], CHistogramPeak& range);
// The peaks of the black and white histograms, the edge range and the two-peak flag (set when both
// peaks are narrower than 70 bins and, when both exist, at least 80 apart).
void AnalyzeHistograms(CColorTypeHistograms& record);

class CImageColorTypeDetector {
public:
    // Over `image` (any colour type) and `bwImage` (black-and-white, of the same size), both
    // required; with `region` (not empty, inside the image) both are cut to it with white around.
    CImageColorTypeDetector(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& bwImage,
                            const Vtrl::CPtr<IRegion>& region);
    // Over the colour, gray and black-and-white images of `document` (required), cut to `region`
    // as above (inside the colour image).
    CImageColorTypeDetector(const Vtrl::CPtr<IImageDocument>& document, const Vtrl::CPtr<IRegion>& region);
    CImageColorTypeDetector(const CImageColorTypeDetector&) = delete;
    CImageColorTypeDetector& operator=(const CImageColorTypeDetector&) = delete;
    ~CImageColorTypeDetector();

    // 0 for a black-and-white image; 2 for a colour image that passes the colour test (after the
    // components are aligned when bit 0 of `flags` is set; the other bits are ignored); else 1 when
    // the gray test finds gray, 0 otherwise.
    int32_t Detect(uint32_t flags);

    // The steps, for tests and measurements.
    bool IsColor(bool align);
    bool IsGray();
    // A new gray image of the colour image's size and resolution holding every pixel's
    // colourfulness.
    Vtrl::CPtr<IImage> CreateColorfulnessImage(const Vtrl::CPtr<IImage>& rgb) const;
    // The three histograms filled over the gray form and the masks (same size).
    void FillHistograms(const Vtrl::CPtr<IImage>& edges, const Vtrl::CPtr<IImage>& black,
                        const Vtrl::CPtr<IImage>& white, CColorTypeHistograms& record) const;
    // The pixels of the mask's runs whose brightness lies more than max(20, width / 4) outside the
    // peak's bounds; the peak must have a centre.
    Vtrl::CPtr<IImage> FindOutliers(const Vtrl::CPtr<IImage>& mask, const CHistogramPeak& peak) const;

private:
    void Setup(const Vtrl::CPtr<IRegion>& region);

    Vtrl::CPtr<IImage> m_image;
    Vtrl::CPtr<IImage> m_grayForm;
    Vtrl::CPtr<IImage> m_bwImage;
    Vtrl::CPtrOwner<CBWImageHelper> m_helper;
    const uint8_t* m_table = nullptr;
    int32_t m_resolution = 0;
};

} // namespace Image

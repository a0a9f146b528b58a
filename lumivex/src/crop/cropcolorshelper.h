// Image::CCropEstimatorColorsHelper: per side candidate and colour channel, the projections of the
// pixels of two thin strips along the candidate's line, one just inside and one just outside, in
// a small colour copy of the image; and the colour features of a side that read them.
//
// The working image is the input stretched by 512 / (width + height) (area averaging), as colour.
// A candidate's unit line (through its clockwise segment, cropgeometryhelper.h) moves into it as
// (a, b, c x scale); the inside is where a x + b y + c > 0. The inside strip holds the pixels from
// 2 to 6 working pixels inside the line, the outside strip those from 2 to 6 outside: the
// parallelogram between the two parallel lines, cut by the working image's top and bottom (for a
// line nearer vertical) or left and right borders, its corners rounded half away from zero, filled
// by the region scan conversion (every pixel its boundary meets and those inside) and limited to
// the working image. The corners of the candidate with every neighbour move into the working
// image too, so that a feature counts only the samples between the hypothesis's two corners.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "Image/imagepixels.h"
#include "crop/cropgeometryhelper.h"
#include "crop/featurepointprojections.h"

namespace Image {

inline constexpr int32_t CropColorChannelCount = 3; // 0 blue, 1 green, 2 red

// The pixels of a strip in row order (runs left to right), with one weight array per channel.
struct CCropColorSamples {
    std::vector<Vtrl::CPoint> Points;
    std::vector<std::vector<double>> Channels = std::vector<std::vector<double>>(CropColorChannelCount);
};

// A colour image held in memory, rows without gaps.
struct CCropColorPlane {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<CRGBColor> Pixels;

    // All rows of a colour image (ICT_RGB, the internal error otherwise).
    static CCropColorPlane Read(const Vtrl::CPtr<IImage>& image);
};

// The polygon of the strip between the lines (a, b, c + d1) and (a, b, c + d2) of the unit line
// `line` across the rectangle `bounds`, its corners rounded; false when it lies so far from the
// rectangle that its corners would leave the region's coordinate range (it holds no pixel of it).
bool GetCropStripPolygon(const Tolvar::Geometry::CFLine& line, double d1, double d2, const Vtrl::CRect& bounds,
                         std::array<Vtrl::CPoint, 4>& polygon);

// The samples of the strip of `line` between the signed distances -d1 and -d2 in `plane`.
CCropColorSamples CollectCropStripSamples(const CCropColorPlane& plane, const Tolvar::Geometry::CFLine& line, double d1,
                                          double d2);

class CCropEstimatorColorsHelper : public virtual Vtrl::IObject {
public:
    // All non-null, the lists those of the geometry helper (the internal error otherwise). Builds
    // the working image and every candidate's projections.
    CCropEstimatorColorsHelper(const Vtrl::CPtr<IImage>& image,
                               const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry,
                               const Vtrl::CPtr<CSidesHypotheses>& sides);

    // The mean weight of the samples of `projections` between the hypothesis's two corners of
    // `side`, -1 without such samples; null projections are the internal error.
    static double GetMeanColor(const Vtrl::CPtr<CFeaturePointProjections>& projections, const CSideIndexes& hypothesis,
                               int32_t side);

    const Vtrl::CPtr<CFeaturePointProjections>& GetInsideProjections(int32_t side, int32_t index,
                                                                     int32_t channel) const;
    const Vtrl::CPtr<CFeaturePointProjections>& GetOutsideProjections(int32_t side, int32_t index,
                                                                      int32_t channel) const;
    double GetScale() const { return m_scale; }
    const CCropColorPlane& GetWorkingImage() const { return m_working; }

private:
    static const Vtrl::CPtr<CFeaturePointProjections>&
    At(const std::array<std::vector<Vtrl::CPtr<CFeaturePointProjections>>, CropSideCount>& table, int32_t side,
       int32_t index, int32_t channel);

    Vtrl::CPtr<CCropEstimatorGeometryHelper> m_geometry;
    // Entry 3 j + c: candidate j, channel c.
    std::array<std::vector<Vtrl::CPtr<CFeaturePointProjections>>, CropSideCount> m_inside;
    std::array<std::vector<Vtrl::CPtr<CFeaturePointProjections>>, CropSideCount> m_outside;
    CCropColorPlane m_working;
    double m_scale = 0;
};

// The second base of the colour features: the colours helper, non-null.
class CColorFeature {
protected:
    explicit CColorFeature(const Vtrl::CPtr<CCropEstimatorColorsHelper>& colors);
    const CCropEstimatorColorsHelper& Colors() const { return *m_colors; }

private:
    Vtrl::CPtr<CCropEstimatorColorsHelper> m_colors;
};

// "Inside Color": the mean channel value (0 to 255) of the inside strip between the side's
// corners, -1 when no sample lies there.
class CInsideColorFeature final : public ISheetHypothesisFeature, public CColorFeature {
public:
    CInsideColorFeature(const Vtrl::CPtr<CCropEstimatorColorsHelper>& colors, int32_t side, int32_t channel);
    double Calculate(const CSideIndexes& hypothesis) const override;

private:
    int32_t m_side;
    int32_t m_channel;
};

// "Outside Color": the same for the outside strip.
class COutsideColorFeature final : public ISheetHypothesisFeature, public CColorFeature {
public:
    COutsideColorFeature(const Vtrl::CPtr<CCropEstimatorColorsHelper>& colors, int32_t side, int32_t channel);
    double Calculate(const CSideIndexes& hypothesis) const override;

private:
    int32_t m_side;
    int32_t m_channel;
};

} // namespace Image

// CSheetCropTextEstimator: the text image and the band scores.
#include "edges/sheetcroptextestimator.h"

#include <algorithm>

#include "Image/stretchparams.h"
#include "Image/transformerparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"

namespace Image {

namespace {

// The dark top-hat: what is darker than its surroundings and narrower than the element.
constexpr int32_t DarkTopHat = 8;

} // namespace

// Scores a page quadrangle by what lies in a thin band inside each side of a reduced text image.
// Configure has to run first, then SetImage once, then CreateSurrounding for each side candidate,
// and Estimate as often as there are corner combinations to try. SetImage and CreateSurrounding
// share one converter chain, which carries page coordinates onto the text image. Estimate only
// reads the finished surroundings, so trying another quadrangle samples no pixels again.
CSheetCropTextEstimator::CSheetCropTextEstimator()
    : m_converter(Vtrl::CreateObject<ICompoundCoordinatesConverter>(u"Image.CompoundCoordinatesConverter"))
{
}

void CSheetCropTextEstimator::Configure(int32_t bandWidth, double tolerance, int32_t workSize, int32_t morphologySize)
{
    m_bandWidth = bandWidth;
    m_tolerance = tolerance;
    m_workSize = workSize;
    m_morphologySize = morphologySize;
    m_configured = true;
}

Vtrl::CPtr<IImage> CSheetCropTextEstimator::MakeTextImage(const Vtrl::CPtr<IImage>& image) const
{
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    // Held as a double so that the scale below is not an integer division: work size 1000 on a
    // 2000 x 3000 page gives 1000 / 3000.0 = 0.333, where integers would give 0. A page smaller
    // than the work size gets a scale above 1.
    const double longest = std::max(info->GetWidth(), info->GetHeight());
    const Vtrl::CPtr<IImage> gray = ConvertColorityToGray(image);
    const Vtrl::CPtr<IImage> small = StretchImage(gray, m_workSize / longest, SM_Area, m_converter);
    const Vtrl::CPtr<IAutoContrastParams> contrast = Vtrl::CreateObject<IAutoContrastParams>(AutoContrastParamsName);
    const Vtrl::CPtr<IImage> stretched = RunAutoContrast(small, contrast);
    const Vtrl::CPtr<IGrayMorphologyParams> morphology =
        Vtrl::CreateObject<IGrayMorphologyParams>(GrayMorphologyParamsName);
    morphology->SetSize(m_morphologySize);
    morphology->SetOperation(DarkTopHat);
    const Vtrl::CPtr<IImage> strokes = RunGrayMorphologyTransformer(stretched, morphology);
    return InvertImage(RunAutoContrast(strokes, contrast), nullptr);
}

void CSheetCropTextEstimator::SetImage(const Vtrl::CPtr<IImage>& image, bool auxiliary,
                                       const Vtrl::CPtr<ICoordinatesConverter>& converter)
{
    Vtrl::CheckInternal(m_configured);
    Vtrl::CheckInternal(!image.IsNull());
    // A second image is refused because the converter chain already describes the way to the first
    // one.
    Vtrl::CheckInternal(m_textImage.IsNull());
    if (!auxiliary) {
        m_textImage = MakeTextImage(image);
    } else {
        Vtrl::CheckInternal(!converter.IsNull());
        const int32_t type = image->GetColorType();
        Vtrl::CheckInternal(type == ICT_Gray || type == ICT_RLE);
        // No stretch happens on this path, so the chain gets its step from the caller's converter;
        // without it page curves would be sampled at the wrong place.
        m_converter->Append(converter.Get());
        m_textImage = type == ICT_Gray ? image : ConvertColorityToGray(image);
    }
    const Vtrl::CPtr<IImageInfo> info = m_textImage->GetImageInfo();
    m_textImageSize = Vtrl::CSize(info->GetWidth(), info->GetHeight());
}

Vtrl::CPtr<CCurveSurrounding> CSheetCropTextEstimator::CreateSurrounding(const Vtrl::CPtr<IImageCurve>& curve,
                                                                         int32_t side) const
{
    Vtrl::CheckInternal(m_configured && !m_textImage.IsNull());
    Vtrl::CheckInternal(!curve.IsNull());
    const Vtrl::CPtr<CCurveSurrounding> surrounding(new CCurveSurrounding());
    // The curve stays in page coordinates and the image in its own; the chain passed here joins
    // the two.
    surrounding->Build(curve, m_textImage, 0, m_bandWidth, side, m_converter);
    return surrounding;
}

double CSheetCropTextEstimator::ScoreBand(int64_t count, int64_t sum) const
{
    // Kept apart because the division below has no meaning for a tolerance of 0.
    if (m_tolerance == 0) {
        return sum == 0 ? 1.0 : 0.0;
    }
    // An empty band has mean 0 and so scores 1. With tolerance 20, 200 samples summing to 1000
    // have mean 5 and score 0.75; a mean of 30 scores -0.5, as nothing limits the result from
    // below.
    const double mean = count != 0 ? static_cast<double>(sum) / static_cast<double>(count) : 0.0;
    return 1 - mean / m_tolerance;
}

double CSheetCropTextEstimator::ScoreSide(const CCurveSurrounding& band, Vtrl::CPoint p, Vtrl::CPoint q) const
{
    int64_t count = 0;
    int64_t sum = 0;
    // Corners that meet on one band position, or come in reverse (a short side on a small text
    // image, or a quadrangle labelled a half turn round), mark no stretch of the band.
    if (!band.TryGetBetween(p, q, count, sum)) {
        return 0;
    }
    return ScoreBand(count, sum);
}

double CSheetCropTextEstimator::Estimate(const CCurveSurrounding& left, const CCurveSurrounding& right,
                                         const CCurveSurrounding& top, const CCurveSurrounding& bottom, Vtrl::CPoint a,
                                         Vtrl::CPoint b, Vtrl::CPoint c, Vtrl::CPoint d) const
{
    Vtrl::CheckInternal(m_configured && !m_textImage.IsNull());
    // Each side is passed with its upper or left corner first, since a band queried in reverse
    // scores 0.
    const double leftScore = ScoreSide(left, a, c);
    // Leaving at the first score not above 0 keeps two negative sides from multiplying into a good
    // total, as -0.5 x -0.5 = 0.25 would. The negated test also stops on a NaN.
    if (!(leftScore > 0)) {
        return leftScore;
    }
    const double rightScore = ScoreSide(right, b, d);
    if (!(rightScore > 0)) {
        return rightScore;
    }
    const double topScore = ScoreSide(top, a, b);
    if (!(topScore > 0)) {
        return topScore;
    }
    const double bottomScore = ScoreSide(bottom, c, d);
    if (!(bottomScore > 0)) {
        return bottomScore;
    }
    return leftScore * rightScore * topScore * bottomScore;
}

} // namespace Image

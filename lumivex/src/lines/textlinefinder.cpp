// Image::CTextLineFinder: the working image, the line finder on it, and the lines mapped back.
#include "lines/textlinefinder.h"

#include "Image/imageinfo.h"
#include "Image/transformerparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "imagemodel/region/regionimpl.h"
#include "lines/linefindernew.h"

namespace Image {

namespace {

// Turns an image into a list of text lines, each given by its two end points in the input's own
// coordinates. FindTextLines brings the input to a small gray working image, runs the general line
// finder on it with the values of TextLineValues, and makes curves of what it collects. The same
// m_converter goes through the gray, stretch and morphology steps, and the end points go back
// through it, so a step added without it could misplace the results.
const Vtrl::CClassRegistration<CTextLineFinder, ITextLineFinder> g_finder(TextLineFinderClassName);
const Vtrl::CClassRegistration<CTextLine, ITextLine> g_line(TextLineClassName);

// Width plus height of the working image.
constexpr double WorkingSideSum = 600.0;

} // namespace

// Fixed values serve inputs of different sizes because FindTextLines first brings each image to
// the same side sum; a change of WorkingSideSum calls for new values here.
CLineFinderNewValues CTextLineFinder::TextLineValues()
{
    CLineFinderNewValues v;
    v.SuppressionRadius = 4;
    v.MinSeedStrength = 1;
    v.MinStartSegmentMean = 2.0;
    v.MinNextSegmentMean = 5.0;
    v.NextSegmentMeanFactor = 0.1;
    v.MinLinePointCount = 10;
    v.MinLineMean = 0.0;
    v.HistogramBinCount = 30;
    v.HistogramGradientThreshold = 1;
    v.HistogramPeakPercent = 35;
    v.SegmentLength = 27;
    v.NextSegmentAngle = 12.0;
    v.SurroundingWidth = 9;
    v.CandidateMeanWeight = 1.25;
    v.MaxLineTurnAngle = 40.0;
    v.MaxSlopeRatio = 1.0;
    return v;
}

void CTextLineFinder::FindTextLines(const Vtrl::CPtr<IImage>& image, Vtrl::CObjectArray<ITextLine>& lines)
{
    Vtrl::CheckInternal(!image.IsNull());
    // Results are appended below, so the caller must hand in an empty array.
    Vtrl::CheckInternal(lines.GetSize() == 0);

    // The working image: gray, width plus height 600, words smeared into bars by a closing.
    m_converter = Vtrl::CreateObject<ICompoundCoordinatesConverter>(u"Image.CompoundCoordinatesConverter");
    const Vtrl::CPtr<IImage> gray = ConvertColorityToGray(image, m_converter);
    const Vtrl::CPtr<IImageInfo> info = gray->GetImageInfo();
    const double sides = static_cast<double>(info->GetWidth()) + info->GetHeight();
    // An 1800 x 1200 input gives 600 / 3000 = 0.2 and a working image of about 360 x 240; a 200 x
    // 100 one is enlarged by 2.
    const Vtrl::CPtr<IImage> scaled = StretchImage(gray, WorkingSideSum / sides, 0, m_converter);
    const Vtrl::CPtr<IGrayMorphologyParams> morphology =
        Vtrl::CreateObject<IGrayMorphologyParams>(GrayMorphologyParamsName);
    morphology->SetOperation(3);
    morphology->SetSize(2);
    const Vtrl::CPtr<IImage> working = RunGrayMorphologyTransformer(scaled, morphology, m_converter);
    const Vtrl::CPtr<IImageInfo> workingInfo = working->GetImageInfo();
    const int32_t width = workingInfo->GetWidth();
    const int32_t height = workingInfo->GetHeight();
    // A thin strip shrinks below what the gradient can be taken of: it holds no text line.
    if (width < 3 || height < 3) {
        // The caller's array stays empty here: a 3000 x 10 strip is scaled by about 0.2 to a
        // height of about 2.
        return;
    }

    const Vtrl::CPtr<IRegion> whole(new CRegionImpl());
    whole->SetRect(Vtrl::CRect(0, 0, width, height));
    CLineFinderNew finder;
    finder.SetValues(TextLineValues());
    finder.Find(working, 2, whole);
    CSegmentsLines found;
    finder.CollectLines(found);
    Vtrl::CObjectArray<IImageCurve> curves;
    finder.ConvertLinesToCurves(found, curves);
    finder.FilterLinesByDirection(curves);
    finder.DestroyEmbedded();

    for (int32_t i = 0; i < curves.GetSize(); ++i) {
        Vtrl::CPoint start;
        Vtrl::CPoint end;
        curves[i]->GetEnds(start, end);
        m_converter->ConvertPointBack(start, false);
        m_converter->ConvertPointBack(end, false);
        lines.Add(Vtrl::CPtr<ITextLine>(new CTextLine(start, end)));
    }
}

} // namespace Image

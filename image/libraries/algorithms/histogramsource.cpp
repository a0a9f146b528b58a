// The measured image of a histogram calculator, built by the library's transforms. Kept apart so
// that code counting an image it already has needs nothing of the transforms.
#include "Image/transformfunctions.h"
#include "algorithms/histograms.h"

CHistogramCalculator::CHistogramCalculator(const Vtrl::CPtr<Image::IImage>& image,
                                           const Vtrl::CPtr<Image::IRegion>& region)
{
    Init(image);
    m_measured = m_source->GetColorType() == Image::ICT_Gray ? Image::InvertImage(m_source, region)
                                                             : Image::ConvertColorToGray(m_source);
}

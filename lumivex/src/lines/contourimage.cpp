#include "lines/contourimage.h"

#include "Vtrl/errors.h"
#include "lines/contourizer.h"

namespace Image {

CContour* CContour::Create(int16_t x, int16_t y, int32_t count)
{
    Vtrl::CheckInternal(count >= 4);
    void* block = ::operator new(sizeof(CContour) + sizeof(int32_t) * static_cast<size_t>(count));
    return ::new (block) CContour(x, y, count);
}

CContourImage::CContourImage(const CRLEImageDataPtr& data)
{
    Vtrl::CheckInternal(static_cast<bool>(data));
    // A host's data is judged whole before the tracer indexes anything by its columns.
    Vtrl::CheckInternal(IsValidRleImageData(data));
    m_width = GetRleDataWidth(data);
    m_height = GetRleDataHeight(data);
    CContourizer contourizer(data);
    contourizer.Build(m_contours);
}

CContourImage::~CContourImage() = default;

} // namespace Image

// The mirror converter "Image.MirrorCoordinatesConverter".
#include "transforms/converters/mirrorconverter.h"

#include "transforms/converters/convertertools.h"
#include "transforms/converters/regionmaps.h"

namespace Image {

namespace {

const Vtrl::CClassRegistration<CMirrorCoordinatesConverter, ICoordinatesConverter>
    g_registration(u"Image.MirrorCoordinatesConverter", Vtrl::CF_Archive);

} // namespace

using namespace ConverterTools;

void CMirrorCoordinatesConverter::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        WriteSize(archive, m_size);
        archive << m_flipX;
        return;
    }
    const Vtrl::CSize size = ReadSize(archive);
    bool flipX = true;
    Vtrl::ReadBool(archive, flipX);
    m_size = size;
    m_flipX = flipX;
}

void CMirrorCoordinatesConverter::Mirror(Vtrl::CPoint& point, bool clip) const
{
    if (clip) {
        ClampPoint(point, m_size);
    }
    // w - x - 1 in 64 bits: a point far outside the image saturates instead of wrapping.
    if (m_flipX) {
        point.x = Saturate(int64_t{m_size.cx} - point.x - 1);
    } else {
        point.y = Saturate(int64_t{m_size.cy} - point.y - 1);
    }
}

void CMirrorCoordinatesConverter::Mirror(CFPoint& point, bool clip) const
{
    if (clip) {
        ClampPoint(point, m_size);
    }
    if (m_flipX) {
        point.x = (static_cast<double>(m_size.cx) - 1) - point.x;
    } else {
        point.y = (static_cast<double>(m_size.cy) - 1) - point.y;
    }
    // The clip range is not symmetric: its lower end -0.5 mirrors to w - 0.5, the edge of the pixel
    // after the last, so a clipped double point is limited again.
    if (clip) {
        ClampPoint(point, m_size);
    }
}

void CMirrorCoordinatesConverter::Mirror(Vtrl::CRect& rect, bool clip) const
{
    if (clip) {
        ClipRect(rect, m_size);
    }
    if (rect.IsEmpty()) {
        return;
    }
    if (m_flipX) {
        rect = Vtrl::CRect(Saturate(int64_t{m_size.cx} - rect.right), rect.top,
                           Saturate(int64_t{m_size.cx} - rect.left), rect.bottom);
    } else {
        rect = Vtrl::CRect(rect.left, Saturate(int64_t{m_size.cy} - rect.bottom), rect.right,
                           Saturate(int64_t{m_size.cy} - rect.top));
    }
}

void CMirrorCoordinatesConverter::Mirror(Vtrl::CPtr<IRegion>& region, bool clip) const
{
    IRegion& pixels = RegionArgument(region);
    if (clip) {
        ClipRegion(pixels, m_size);
    }
    if (pixels.IsEmpty()) {
        return;
    }
    if (m_flipX) {
        RegionMaps::MirrorColumns(PixelsOf(pixels), m_size.cx);
    } else {
        RegionMaps::MirrorRows(PixelsOf(pixels), m_size.cy);
    }
}

} // namespace Image

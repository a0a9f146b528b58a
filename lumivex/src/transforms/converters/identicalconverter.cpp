// The identical converter "Image.IdenticalCoordinatesConverter".
#include "transforms/converters/identicalconverter.h"

#include "transforms/converters/convertertools.h"

namespace Image {

namespace {

// Leaves coordinates as they are and, when clipping is asked for, limits them to one stored size.
// All conversions in the header, forward and backward, end in the Limit overload for their value
// type, so both directions give the same result. The size comes from the constructor or from
// loading.
const Vtrl::CClassRegistration<CIdenticalCoordinatesConverter, ICoordinatesConverter>
    g_registration(u"Image.IdenticalCoordinatesConverter", Vtrl::CF_Archive);

} // namespace

using namespace ConverterTools;

void CIdenticalCoordinatesConverter::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        WriteSize(archive, m_size);
    } else {
        m_size = ReadSize(archive);
    }
}

void CIdenticalCoordinatesConverter::Limit(Vtrl::CPtr<IRegion>& region, bool clip) const
{
    if (clip) {
        ClipRegion(RegionArgument(region), m_size);
    }
}

void CIdenticalCoordinatesConverter::Limit(Vtrl::CRect& rect, bool clip) const
{
    if (clip) {
        ClipRect(rect, m_size);
    }
}

void CIdenticalCoordinatesConverter::Limit(CFPoint& point, bool clip) const
{
    if (clip) {
        ClampPoint(point, m_size);
    }
}

void CIdenticalCoordinatesConverter::Limit(Vtrl::CPoint& point, bool clip) const
{
    if (clip) {
        // With a size of 100 x 50, the point (120, -3) becomes (99, 0).
        ClampPoint(point, m_size);
    }
}

} // namespace Image

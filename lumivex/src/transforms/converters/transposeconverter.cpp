// The transpose converter "Image.TransposeCoordinatesConverter".
#include "transforms/converters/transposeconverter.h"

#include <utility>

#include "transforms/converters/convertertools.h"

namespace Image {

namespace {

// As a namespace-scope object it is constructed at start-up, which is how the class becomes known
// by its name without any call from here.
const Vtrl::CClassRegistration<CTransposeCoordinatesConverter, ICoordinatesConverter>
    g_registration(u"Image.TransposeCoordinatesConverter", Vtrl::CF_Archive);

using namespace ConverterTools;

// True for 200 x 100 against 100 x 200. Two zero sizes pass as well, so the constructor's check
// alone does not demand positive sizes.
bool AreExchanged(const Vtrl::CSize& a, const Vtrl::CSize& b)
{
    return a.cx == b.cy && a.cy == b.cx;
}

// The swap is its own inverse; only the sizes of the two limiting steps tell the directions apart.
void Transpose(Vtrl::CPoint& point, bool clip, const Vtrl::CSize& from, const Vtrl::CSize& to)
{
    // The point is still in the coordinates of `from` here, so this limit has to come before the
    // swap and the one against `to` after it. In a 200 x 100 image, point (150, 20) becomes (20,
    // 150), which fits 100 x 200.
    if (clip) {
        ClampPoint(point, from);
    }
    std::swap(point.x, point.y);
    if (clip) {
        ClampPoint(point, to);
    }
}

void Transpose(CFPoint& point, bool clip, const Vtrl::CSize& from, const Vtrl::CSize& to)
{
    if (clip) {
        ClampPoint(point, from);
    }
    std::swap(point.x, point.y);
    if (clip) {
        ClampPoint(point, to);
    }
}

void Transpose(Vtrl::CRect& rect, bool clip, const Vtrl::CSize& from, const Vtrl::CSize& to)
{
    // Tested before clipping: an empty rectangle keeps its coordinates unswapped, with or without
    // `clip`.
    if (rect.IsEmpty()) {
        return;
    }
    if (clip) {
        ClipRect(rect, from);
    }
    // Left trades with top and right with bottom, so each start edge stays a start edge. Left 10,
    // top 20, right 50, bottom 30 becomes 20, 10, 30, 50: 40 x 10 turns into 10 x 40.
    rect = Vtrl::CRect(rect.top, rect.left, rect.bottom, rect.right);
    if (clip) {
        ClipRect(rect, to);
    }
}

// Follows the rectangle version step by step, with the region's own Transpose in place of the edge
// swap.
void Transpose(Vtrl::CPtr<IRegion>& region, bool clip, const Vtrl::CSize& from, const Vtrl::CSize& to)
{
    IRegion& pixels = RegionArgument(region);
    if (pixels.IsEmpty()) {
        return;
    }
    if (clip) {
        ClipRegion(pixels, from);
    }
    pixels.Transpose();
    if (clip) {
        ClipRegion(pixels, to);
    }
}

} // namespace

CTransposeCoordinatesConverter::CTransposeCoordinatesConverter(const Vtrl::CSize& sourceSize,
                                                               const Vtrl::CSize& targetSize)
    : m_sourceSize(sourceSize), m_targetSize(targetSize)
{
    Vtrl::CheckInternal(AreExchanged(sourceSize, targetSize));
}

void CTransposeCoordinatesConverter::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        // Stops a pair that is not exchanged before either size is written, since loading would
        // refuse the same pair.
        if (!AreExchanged(m_sourceSize, m_targetSize)) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE_VERSION);
        }
        WriteSize(archive, m_sourceSize);
        WriteSize(archive, m_targetSize);
        return;
    }
    const Vtrl::CSize sourceSize = ReadSize(archive);
    const Vtrl::CSize targetSize = ReadSize(archive);
    // Checked on the locals, before the members are assigned, so a refused pair does not replace
    // the sizes already held.
    if (!AreExchanged(sourceSize, targetSize)) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE_VERSION);
    }
    m_sourceSize = sourceSize;
    m_targetSize = targetSize;
}

void CTransposeCoordinatesConverter::ConvertRegion(Vtrl::CPtr<IRegion>& region, bool clip) const
{
    Transpose(region, clip, m_sourceSize, m_targetSize);
}
void CTransposeCoordinatesConverter::ConvertRect(Vtrl::CRect& rect, bool clip) const
{
    Transpose(rect, clip, m_sourceSize, m_targetSize);
}
void CTransposeCoordinatesConverter::ConvertPoint(CFPoint& point, bool clip) const
{
    Transpose(point, clip, m_sourceSize, m_targetSize);
}
void CTransposeCoordinatesConverter::ConvertPoint(Vtrl::CPoint& point, bool clip) const
{
    Transpose(point, clip, m_sourceSize, m_targetSize);
}
// The Back methods run the same swap with the sizes in the other order: clipping limits the input
// to the target size and the result to the source size.
void CTransposeCoordinatesConverter::ConvertRegionBack(Vtrl::CPtr<IRegion>& region, bool clip) const
{
    Transpose(region, clip, m_targetSize, m_sourceSize);
}
void CTransposeCoordinatesConverter::ConvertRectBack(Vtrl::CRect& rect, bool clip) const
{
    Transpose(rect, clip, m_targetSize, m_sourceSize);
}
void CTransposeCoordinatesConverter::ConvertPointBack(CFPoint& point, bool clip) const
{
    Transpose(point, clip, m_targetSize, m_sourceSize);
}
void CTransposeCoordinatesConverter::ConvertPointBack(Vtrl::CPoint& point, bool clip) const
{
    Transpose(point, clip, m_targetSize, m_sourceSize);
}

} // namespace Image

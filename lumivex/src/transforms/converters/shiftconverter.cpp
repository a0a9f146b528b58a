// The shift converter "Image.ShiftCoordinatesConverter".
#include "transforms/converters/shiftconverter.h"

#include "transforms/converters/convertertools.h"

namespace Image {

namespace {

// Moves coordinates between an image and a piece of it by adding one fixed offset per axis. Each
// public conversion builds a short-lived move for its direction and hands its argument to the
// overload for that type, so both directions share one implementation and differ only in the sign
// of the offset and in which size limits the input and which the result. The sizes and the shift
// are the whole state, set by the constructor or by loading an archive into a default-made object.
const Vtrl::CClassRegistration<CShiftCoordinatesConverter, ICoordinatesConverter>
    g_registration(u"Image.ShiftCoordinatesConverter", Vtrl::CF_Archive);

} // namespace

using namespace ConverterTools;

// A direction: limit to `from`, add (dx, dy), limit to `to`. The move is 64-bit, since negating
// INT32_MIN leaves int32.
struct CShiftCoordinatesConverter::CMove {
    Vtrl::CSize from;
    Vtrl::CSize to;
    int64_t dx;
    int64_t dy;

    // With clipping, a point is limited on both sides of the move, so one that misses `to` is
    // pulled into it rather than rejected.
    void Apply(Vtrl::CPoint& point, bool clip) const
    {
        if (clip) {
            ClampPoint(point, from);
        }
        point = Vtrl::CPoint(Saturate(point.x + dx), Saturate(point.y + dy));
        if (clip) {
            ClampPoint(point, to);
        }
    }
    void Apply(CFPoint& point, bool clip) const
    {
        if (clip) {
            ClampPoint(point, from);
        }
        point.x += static_cast<double>(dx);
        point.y += static_cast<double>(dy);
        if (clip) {
            ClampPoint(point, to);
        }
    }
    void Apply(Vtrl::CRect& rect, bool clip) const
    {
        if (rect.IsEmpty()) {
            return;
        }
        if (clip) {
            ClipRect(rect, from);
        }
        // Each edge saturates on its own, so an unclipped rectangle pushed past int32 shrinks:
        // left 2147483600 and right 2147483640 moved by 100 both end at 2147483647, which leaves
        // no width.
        rect = Vtrl::CRect(Saturate(rect.left + dx), Saturate(rect.top + dy), Saturate(rect.right + dx),
                           Saturate(rect.bottom + dy));
        if (clip) {
            ClipRect(rect, to);
        }
    }
    void Apply(Vtrl::CPtr<IRegion>& region, bool clip) const
    {
        IRegion& pixels = RegionArgument(region);
        if (pixels.IsEmpty()) {
            return;
        }
        // The part of the source that can land in the target is the target moved back: dx = -100,
        // dy = -50 and a 200 x 100 target give [100, 300) x [50, 150).
        if (clip) {
            ClipRegion(pixels, from);
            // Only the pixels that land in the target are kept: keeping no others before the move
            // means that no pixel is moved out of int32 range by a large shift.
            pixels.IntersectRect(Vtrl::CRect(Saturate(-dx), Saturate(-dy), Saturate(to.cx - dx), Saturate(to.cy - dy)));
            // Nothing lands in the target: the caller's region, changed in place, stays empty and
            // needs no move.
            if (pixels.IsEmpty()) {
                return;
            }
        }
        OffsetRegion(pixels, dx, dy);
        if (clip) {
            ClipRegion(pixels, to);
        }
    }
};

CShiftCoordinatesConverter::CMove CShiftCoordinatesConverter::Forward() const
{
    // With the shift (100, 50), source pixel (120, 60) becomes (20, 10) in the target.
    return CMove{m_sourceSize, m_targetSize, -int64_t{m_shift.x}, -int64_t{m_shift.y}};
}

CShiftCoordinatesConverter::CMove CShiftCoordinatesConverter::Backward() const
{
    return CMove{m_targetSize, m_sourceSize, m_shift.x, m_shift.y};
}

void CShiftCoordinatesConverter::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        WriteSize(archive, m_sourceSize);
        WriteSize(archive, m_targetSize);
        archive << m_shift.x << m_shift.y;
        return;
    }
    const Vtrl::CSize sourceSize = ReadSize(archive);
    const Vtrl::CSize targetSize = ReadSize(archive);
    Vtrl::CPoint shift;
    archive >> shift.x >> shift.y;
    // Assigned only after the last read, so an exception on the way leaves the old sizes and shift
    // together.
    m_sourceSize = sourceSize;
    m_targetSize = targetSize;
    m_shift = shift;
}

void CShiftCoordinatesConverter::ConvertRegion(Vtrl::CPtr<IRegion>& region, bool clip) const
{
    Forward().Apply(region, clip);
}
void CShiftCoordinatesConverter::ConvertRect(Vtrl::CRect& rect, bool clip) const
{
    Forward().Apply(rect, clip);
}
void CShiftCoordinatesConverter::ConvertPoint(CFPoint& point, bool clip) const
{
    Forward().Apply(point, clip);
}
void CShiftCoordinatesConverter::ConvertPoint(Vtrl::CPoint& point, bool clip) const
{
    Forward().Apply(point, clip);
}
void CShiftCoordinatesConverter::ConvertRegionBack(Vtrl::CPtr<IRegion>& region, bool clip) const
{
    Backward().Apply(region, clip);
}
void CShiftCoordinatesConverter::ConvertRectBack(Vtrl::CRect& rect, bool clip) const
{
    Backward().Apply(rect, clip);
}
void CShiftCoordinatesConverter::ConvertPointBack(CFPoint& point, bool clip) const
{
    Backward().Apply(point, clip);
}
void CShiftCoordinatesConverter::ConvertPointBack(Vtrl::CPoint& point, bool clip) const
{
    Backward().Apply(point, clip);
}

} // namespace Image

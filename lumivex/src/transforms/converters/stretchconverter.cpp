// The stretch converter "Image.StretchCoordinatesConverter".
#include "transforms/converters/stretchconverter.h"

#include "Vtrl/rational.h"
#include "transforms/converters/convertertools.h"

namespace Image {

namespace {

// Nothing here calls this object: its construction at start-up is what ties the class to the name.
const Vtrl::CClassRegistration<CStretchCoordinatesConverter, ICoordinatesConverter>
    g_registration(u"Image.StretchCoordinatesConverter", Vtrl::CF_Archive);

using namespace ConverterTools;

// `from` (F) is the size the value lives in, `to` (T) the size it goes to. Both are positive once
// built or loaded; the factory's object, not loaded yet, would divide by zero.
struct CScaling {
    Vtrl::CSize from;
    Vtrl::CSize to;

    CScaling(const Vtrl::CSize& f, const Vtrl::CSize& t) : from(f), to(t)
    {
        // Runs for each conversion, because every Convert method builds a CScaling. A zero size
        // stops here, before ScaleEdge or a rational divides by it.
        Vtrl::CheckInternal(f.cx > 0 && f.cy > 0 && t.cx > 0 && t.cy > 0);
    }

    // With F = 5 and T = 9, pixel 4 goes to 8 x 4 / 4 = 8. An image one pixel wide has no distance
    // between first and last pixel, so F - 1 would be 0; every coordinate then goes to 0.
    static int32_t ScaleCoordinate(int32_t v, int32_t f, int32_t t)
    {
        return f < 2 ? 0 : Saturate(DivideRoundHalfAway((int64_t{t} - 1) * v, int64_t{f} - 1));
    }
    static double ScaleCoordinate(double v, int32_t f, int32_t t)
    {
        return f < 2 ? 0 : static_cast<double>(t - 1) * v / static_cast<double>(f - 1);
    }
    // Edges lie between pixels, so the divisor is F and not F - 1: with F = 5 and T = 9 the right
    // edge 5 goes to 9. Rectangles sharing an edge still share it afterwards, but a narrow one can
    // vanish: with F = 100 and T = 10, columns 11 to 14 both round to 1.
    static int32_t ScaleEdge(int32_t v, int32_t f, int32_t t)
    {
        return Saturate(DivideRoundHalfAway(int64_t{v} * t, f));
    }

    void Apply(Vtrl::CPoint& point, bool clip) const
    {
        if (clip) {
            ClampPoint(point, from);
        }
        point = Vtrl::CPoint(ScaleCoordinate(point.x, from.cx, to.cx), ScaleCoordinate(point.y, from.cy, to.cy));
        if (clip) {
            ClampPoint(point, to);
        }
    }
    void Apply(CFPoint& point, bool clip) const
    {
        if (clip) {
            ClampPoint(point, from);
        }
        point = CFPoint(ScaleCoordinate(point.x, from.cx, to.cx), ScaleCoordinate(point.y, from.cy, to.cy));
        if (clip) {
            ClampPoint(point, to);
        }
    }
    void Apply(Vtrl::CRect& rect, bool clip) const
    {
        if (clip) {
            ClipRect(rect, from);
        }
        // Tested after clipping, so a rectangle that clipping has emptied is not scaled. Without
        // `clip` an empty rectangle keeps its old coordinates.
        if (rect.IsEmpty()) {
            return;
        }
        rect = Vtrl::CRect(ScaleEdge(rect.left, from.cx, to.cx), ScaleEdge(rect.top, from.cy, to.cy),
                           ScaleEdge(rect.right, from.cx, to.cx), ScaleEdge(rect.bottom, from.cy, to.cy));
        if (clip) {
            ClipRect(rect, to);
        }
    }
    void Apply(Vtrl::CPtr<IRegion>& region, bool clip) const
    {
        IRegion& pixels = RegionArgument(region);
        if (clip) {
            ClipRegion(pixels, from);
        }
        if (!pixels.IsEmpty()) {
            // The width and height ratios stay fractions, so no rounding happens before
            // IRegion::Scale gets them.
            pixels.Scale(Vtrl::rational(to.cx, from.cx), Vtrl::rational(to.cy, from.cy));
        }
        if (clip) {
            ClipRegion(pixels, to);
        }
    }
};

} // namespace

CStretchCoordinatesConverter::CStretchCoordinatesConverter(const Vtrl::CSize& sourceSize, const Vtrl::CSize& targetSize)
    : m_sourceSize(sourceSize), m_targetSize(targetSize)
{
    Vtrl::CheckInternal(sourceSize.cx >= 1 && sourceSize.cy >= 1 && targetSize.cx >= 1 && targetSize.cy >= 1);
}

void CStretchCoordinatesConverter::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        WriteSize(archive, m_sourceSize);
        WriteSize(archive, m_targetSize);
        return;
    }
    // Source first, as written. Locals take both sizes before a member changes, so a failed read
    // leaves the converter as it was.
    const Vtrl::CSize sourceSize = ReadSize(archive);
    const Vtrl::CSize targetSize = ReadSize(archive);
    m_sourceSize = sourceSize;
    m_targetSize = targetSize;
}

void CStretchCoordinatesConverter::ConvertRegion(Vtrl::CPtr<IRegion>& region, bool clip) const
{
    CScaling(m_sourceSize, m_targetSize).Apply(region, clip);
}
void CStretchCoordinatesConverter::ConvertRect(Vtrl::CRect& rect, bool clip) const
{
    CScaling(m_sourceSize, m_targetSize).Apply(rect, clip);
}
void CStretchCoordinatesConverter::ConvertPoint(CFPoint& point, bool clip) const
{
    CScaling(m_sourceSize, m_targetSize).Apply(point, clip);
}
void CStretchCoordinatesConverter::ConvertPoint(Vtrl::CPoint& point, bool clip) const
{
    CScaling(m_sourceSize, m_targetSize).Apply(point, clip);
}
// The Back methods exchange the two sizes, for scaling and clipping alike. Rounding makes the way
// back inexact for integer points: from width 5 to 3, pixel 1 goes to 2 / 4, rounded to 1, and
// returns as 4 / 2 = 2.
void CStretchCoordinatesConverter::ConvertRegionBack(Vtrl::CPtr<IRegion>& region, bool clip) const
{
    CScaling(m_targetSize, m_sourceSize).Apply(region, clip);
}
void CStretchCoordinatesConverter::ConvertRectBack(Vtrl::CRect& rect, bool clip) const
{
    CScaling(m_targetSize, m_sourceSize).Apply(rect, clip);
}
void CStretchCoordinatesConverter::ConvertPointBack(CFPoint& point, bool clip) const
{
    CScaling(m_targetSize, m_sourceSize).Apply(point, clip);
}
void CStretchCoordinatesConverter::ConvertPointBack(Vtrl::CPoint& point, bool clip) const
{
    CScaling(m_targetSize, m_sourceSize).Apply(point, clip);
}

} // namespace Image

// The rotate converter "Image.RotateCoordinatesConverter".
#include "transforms/converters/rotateconverter.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "tolvar/pixelgeometry.h"
#include "transforms/converters/convertertools.h"
#include "transforms/converters/regionmaps.h"

namespace Image {

namespace {

// Converts points, rectangles and regions between a source image and a target image turned by an
// angle, in both directions. Build() derives the quarter and, for each direction, a rotator and a
// cosine and sine from the two sizes and the angle, so it has to run again whenever one of those
// changes. Forward() and Backward() bundle these values into a short-lived CDirection, whose Apply
// overloads do the work. Integer points, rectangles and regions take exact integer paths for
// quarter turns and go to CRegionRotator otherwise; floating-point points use one formula for
// every angle.
const Vtrl::CClassRegistration<CRotateCoordinatesConverter, ICoordinatesConverter>
    g_registration(u"Image.RotateCoordinatesConverter", Vtrl::CF_Archive);

using namespace ConverterTools;
using RotationAngle::TQuarter;

bool AreExchanged(const Vtrl::CSize& a, const Vtrl::CSize& b)
{
    // A 640 x 480 image turned by 90 degrees needs a 480 x 640 partner; the quarter-turn formulas
    // below subtract from the `to` size alone and rely on this.
    return a.cx == b.cy && a.cy == b.cx;
}

// The quarter turn of the backward direction: 360 - a.
TQuarter Opposite(TQuarter quarter)
{
    // Zero and OneEighty undo themselves, and None stays None because the backward rotator already
    // carries the complementary angle.
    return quarter == TQuarter::Ninety       ? TQuarter::TwoSeventy
           : quarter == TQuarter::TwoSeventy ? TQuarter::Ninety
                                             : quarter;
}

// v limited into [0, n - 1], the lower bound first (so an image of size 0 gives -1), as
// ConverterTools::ClampPoint limits.
inline int64_t Limit(int64_t v, int32_t n)
{
    v = v < 0 ? 0 : v;
    return v > int64_t{n} - 1 ? int64_t{n} - 1 : v;
}

// The rectangle's intersection with the image of `size`, or (0, 0, 0, 0) when that is empty, as
// ConverterTools::ClipRect gives it.
inline Vtrl::CRect Intersect(const Vtrl::CRect& r, const Vtrl::CSize& size)
{
    // The right and bottom edges are exclusive, so the size itself is the bound. A rectangle
    // beyond the image comes out inverted: (10, 0, 20, 5) against width 8 gives left 10 and right
    // 8.
    const Vtrl::CRect i(std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, size.cx),
                        std::min(r.bottom, size.cy));
    return i.IsEmpty() ? Vtrl::CRect() : i;
}

} // namespace

// One direction, always written as the forward rules from `from` to `to`: the backward direction
// of a quarter turn q is the forward one of 360 - q between the exchanged sizes.
struct CRotateCoordinatesConverter::CDirection {
    Vtrl::CSize from;
    Vtrl::CSize to;
    TQuarter quarter;
    // Refers to a member of the converter, so a CDirection must not outlive it; the Convert
    // methods use a temporary within one statement.
    const CRegionRotator& rotator;
    // Read only by the floating-point overload; the integer overloads take the rotator's Q15
    // values.
    double cosine;
    double sine;

    // In 64 bits, limited in place: this is the hot path of point conversions.
    void Apply(Vtrl::CPoint& point, bool clip) const
    {
        int64_t x = point.x;
        int64_t y = point.y;
        // Clipping moves an outside point to the nearest edge pixel, it does not reject it.
        if (clip) {
            x = Limit(x, from.cx);
            y = Limit(y, from.cy);
        }
        switch (quarter) {
        case TQuarter::Zero:
            break;
        case TQuarter::Ninety: {
            // Computed before y is overwritten. From 640 x 480 to 480 x 640, (10, 20) gives x =
            // 480 - 1 - 20 = 459 and y = 10.
            const int64_t turned = int64_t{to.cx} - 1 - y;
            y = x;
            x = turned;
            break;
        }
        case TQuarter::OneEighty:
            x = int64_t{to.cx} - 1 - x;
            y = int64_t{to.cy} - 1 - y;
            break;
        case TQuarter::TwoSeventy: {
            // The inverse of the case above: (459, 10) going back to 640 x 480 gives y = 480 - 1 -
            // 459 = 20 and x = 10.
            const int64_t turned = int64_t{to.cy} - 1 - x;
            x = y;
            y = turned;
            break;
        }
        case TQuarter::None:
            rotator.MapPoint(x, y);
            break;
        }
        // At angle zero both sizes are equal, so the first limit is enough. Other angles can carry
        // a pixel of `from` outside `to`.
        if (clip && quarter != TQuarter::Zero) {
            x = Limit(x, to.cx);
            y = Limit(y, to.cy);
        }
        point = Vtrl::CPoint(Saturate(x), Saturate(y));
    }

    // A rotation about the centres of the two images, for every angle. On locals, stored once.
    void Apply(CFPoint& point, bool clip) const
    {
        double x = point.x;
        double y = point.y;
        if (clip) {
            x = Tolvar::PixelGeometry::ClampCentred(x, from.cx);
            y = Tolvar::PixelGeometry::ClampCentred(y, from.cy);
        }
        const double wf = from.cx;
        const double hf = from.cy;
        const double wt = to.cx;
        const double ht = to.cy;
        // Integer coordinates are pixel centres, so an image of width 640 has its centre at 319.5.
        // This is centre of `to` plus the turned offset from the centre of `from`, with the
        // constant part gathered first. At 90 degrees, 640 x 480 to 480 x 640, (10, 20) gives (479
        // + 479) / 2 - 20 = 459, as the integer path does, up to floating-point error.
        double tx = ((wt - 1) - (wf - 1) * cosine + (hf - 1) * sine) * 0.5 + (x * cosine - y * sine);
        double ty = ((ht - 1) - (wf - 1) * sine - (hf - 1) * cosine) * 0.5 + (x * sine + y * cosine);
        if (clip) {
            tx = Tolvar::PixelGeometry::ClampCentred(tx, to.cx);
            ty = Tolvar::PixelGeometry::ClampCentred(ty, to.cy);
        }
        point = CFPoint(tx, ty);
    }

    void Apply(Vtrl::CRect& rect, bool clip) const
    {
        if (rect.IsEmpty()) {
            return;
        }
        Vtrl::CRect r = clip ? Intersect(rect, from) : rect;
        const int64_t w = to.cx;
        const int64_t h = to.cy;
        switch (quarter) {
        case TQuarter::Zero:
            break;
        case TQuarter::Ninety:
            // Edges are exclusive, hence no - 1 as for points, and bottom becomes left. With w =
            // 480, (10, 20, 30, 50) becomes (430, 10, 460, 30): rows 20 to 49 land in columns 459
            // down to 430.
            r = Vtrl::CRect(Saturate(w - r.bottom), r.left, Saturate(w - r.top), r.right);
            break;
        case TQuarter::OneEighty:
            r = Vtrl::CRect(Saturate(w - r.right), Saturate(h - r.bottom), Saturate(w - r.left), Saturate(h - r.top));
            break;
        case TQuarter::TwoSeventy:
            r = Vtrl::CRect(r.top, Saturate(h - r.right), r.bottom, Saturate(h - r.left));
            break;
        case TQuarter::None:
            rotator.ConvertRect(r);
            break;
        }
        // Also resets a rectangle emptied by the first clip: at 90 degrees (0, 0, 0, 0) has become
        // (w, 0, w, 0), which Intersect turns back into (0, 0, 0, 0).
        if (clip && quarter != TQuarter::Zero) {
            r = Intersect(r, to);
        }
        rect = r;
    }

    // The region is turned on a copy, so that a region the rotators refuse is left as it was.
    void Apply(Vtrl::CPtr<IRegion>& region, bool clip) const
    {
        IRegion& pixels = RegionArgument(region);
        if (pixels.IsEmpty()) {
            return;
        }
        if (quarter == TQuarter::Zero) {
            if (clip) {
                ClipRegion(pixels, from);
            }
            return;
        }
        Rgn::CRegion turned(PixelsOf(pixels));
        if (clip) {
            // Clipping before the turn keeps pixels outside `from` from being rotated into `to`,
            // and shrinks the bounding box that ConvertRegion checks against MaxRegionSide.
            turned.Combine(Rgn::CRegion(Vtrl::CRect(0, 0, from.cx, from.cy)), Rgn::TCombine::Intersection);
        }
        // The clip may have removed everything; the turn is then skipped, but the empty result is
        // still stored below.
        if (!turned.IsEmpty()) {
            switch (quarter) {
            case TQuarter::Zero:
                break;
            case TQuarter::Ninety:
                // (x, y) -> (y, x) -> (w - 1 - y, x).
                turned.Transpose();
                // After the transposition the columns are the old rows, so they are mirrored
                // within to.cx: (10, 20) -> (20, 10) -> (459, 10) for a width of 480.
                RegionMaps::MirrorColumns(turned, to.cx);
                break;
            case TQuarter::OneEighty:
                RegionMaps::MirrorColumns(turned, to.cx);
                RegionMaps::MirrorRows(turned, to.cy);
                break;
            case TQuarter::TwoSeventy:
                // (x, y) -> (y, x) -> (y, h - 1 - x).
                turned.Transpose();
                RegionMaps::MirrorRows(turned, to.cy);
                break;
            case TQuarter::None:
                rotator.ConvertRegion(turned);
                break;
            }
            if (clip) {
                turned.Combine(Rgn::CRegion(Vtrl::CRect(0, 0, to.cx, to.cy)), Rgn::TCombine::Intersection);
            }
        }
        PixelsOf(pixels) = std::move(turned);
    }
};

CRotateCoordinatesConverter::CRotateCoordinatesConverter()
{
    Build();
}

CRotateCoordinatesConverter::CRotateCoordinatesConverter(const Vtrl::CSize& sourceSize, const Vtrl::CSize& targetSize,
                                                         const Vtrl::rational& angleDegrees)
    : m_sourceSize(sourceSize), m_targetSize(targetSize), m_angle(RotationAngle::Normalize(angleDegrees))
{
    // Checks the angle after Normalize, since IsConsistent refuses one that is not normalised.
    // Loading does not normalise and refuses such an angle instead.
    Vtrl::CheckInternal(IsConsistent(m_sourceSize, m_targetSize, m_angle));
    Build();
}

bool CRotateCoordinatesConverter::IsConsistent(const Vtrl::CSize& sourceSize, const Vtrl::CSize& targetSize,
                                               const Vtrl::rational& angleDegrees)
{
    if (!RotationAngle::IsNormalized(angleDegrees)) {
        return false;
    }
    switch (RotationAngle::QuarterOf(angleDegrees)) {
    case TQuarter::Zero:
    case TQuarter::OneEighty:
        return sourceSize == targetSize;
    case TQuarter::Ninety:
    case TQuarter::TwoSeventy:
        return AreExchanged(sourceSize, targetSize);
    case TQuarter::None:
        break;
    }
    // Any pair of sizes will do for other angles, because the rotation puts one image's centre on
    // the other's.
    return true;
}

void CRotateCoordinatesConverter::Build()
{
    m_quarter = RotationAngle::QuarterOf(m_angle);
    const RotationAngle::CDegrees forward{m_angle.Numerator(), m_angle.Denominator()};
    // The way back is treated as a forward turn by the complementary angle with the sizes
    // exchanged, so CDirection needs no inverse formulas. It has to agree with Opposite(): 90
    // forward goes with 270 backward.
    const RotationAngle::CDegrees backward = RotationAngle::Complement(m_angle);
    m_forward = CRegionRotator(m_sourceSize, m_targetSize, forward);
    m_backward = CRegionRotator(m_targetSize, m_sourceSize, backward);
    const double forwardRadians = RotationAngle::Radians(forward);
    const double backwardRadians = RotationAngle::Radians(backward);
    m_forwardCos = std::cos(forwardRadians);
    m_forwardSin = std::sin(forwardRadians);
    m_backwardCos = std::cos(backwardRadians);
    m_backwardSin = std::sin(backwardRadians);
}

CRotateCoordinatesConverter::CDirection CRotateCoordinatesConverter::Forward() const
{
    // The values follow the field order of CDirection; exchanging the cosine and sine would still
    // compile.
    return CDirection{m_sourceSize, m_targetSize, m_quarter, m_forward, m_forwardCos, m_forwardSin};
}

CRotateCoordinatesConverter::CDirection CRotateCoordinatesConverter::Backward() const
{
    // Sizes, quarter, rotator, cosine and sine must all change direction together, or the Apply
    // overloads would disagree with one another.
    return CDirection{m_targetSize, m_sourceSize, Opposite(m_quarter), m_backward, m_backwardCos, m_backwardSin};
}

void CRotateCoordinatesConverter::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        // The same test guards storing and loading, so a converter that loading would refuse is
        // not written.
        if (!IsConsistent(m_sourceSize, m_targetSize, m_angle)) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE_VERSION);
        }
        WriteSize(archive, m_sourceSize);
        WriteSize(archive, m_targetSize);
        archive << m_angle;
        return;
    }
    // Read in the order written, into locals, so that the members change only after the
    // combination has passed the check.
    const Vtrl::CSize sourceSize = ReadSize(archive);
    const Vtrl::CSize targetSize = ReadSize(archive);
    Vtrl::rational angle;
    archive >> angle;
    if (!IsConsistent(sourceSize, targetSize, angle)) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE_VERSION);
    }
    m_sourceSize = sourceSize;
    m_targetSize = targetSize;
    m_angle = angle;
    // The archive holds only the sizes and the angle; the rotators, cosines and sines are derived
    // anew.
    Build();
}

void CRotateCoordinatesConverter::ConvertRegion(Vtrl::CPtr<IRegion>& region, bool clip) const
{
    Forward().Apply(region, clip);
}
void CRotateCoordinatesConverter::ConvertRect(Vtrl::CRect& rect, bool clip) const
{
    Forward().Apply(rect, clip);
}
void CRotateCoordinatesConverter::ConvertPoint(CFPoint& point, bool clip) const
{
    Forward().Apply(point, clip);
}
void CRotateCoordinatesConverter::ConvertPoint(Vtrl::CPoint& point, bool clip) const
{
    Forward().Apply(point, clip);
}
void CRotateCoordinatesConverter::ConvertRegionBack(Vtrl::CPtr<IRegion>& region, bool clip) const
{
    // With the sizes exchanged, `clip` limits the region to the target image before the turn and
    // to the source image after it.
    Backward().Apply(region, clip);
}
void CRotateCoordinatesConverter::ConvertRectBack(Vtrl::CRect& rect, bool clip) const
{
    Backward().Apply(rect, clip);
}
void CRotateCoordinatesConverter::ConvertPointBack(CFPoint& point, bool clip) const
{
    Backward().Apply(point, clip);
}
void CRotateCoordinatesConverter::ConvertPointBack(Vtrl::CPoint& point, bool clip) const
{
    // At angles other than quarter turns each direction rounds to whole pixels, so converting
    // there and back need not return the same point.
    Backward().Apply(point, clip);
}

} // namespace Image

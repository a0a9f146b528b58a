// The rotate converter "Image.RotateCoordinatesConverter".
#include "transforms/converters/rotateconverter.h"

#include <cmath>
#include <utility>

#include "transforms/converters/convertertools.h"
#include "transforms/converters/regionmaps.h"

namespace Image {

namespace {

const Vtrl::CClassRegistration<CRotateCoordinatesConverter, ICoordinatesConverter>
    g_registration(u"Image.RotateCoordinatesConverter", Vtrl::CF_Archive);

using namespace ConverterTools;
using RotationAngle::TQuarter;

bool AreExchanged(const Vtrl::CSize& a, const Vtrl::CSize& b)
{
    return a.cx == b.cy && a.cy == b.cx;
}

// The quarter turn of the backward direction: 360 - a.
TQuarter Opposite(TQuarter quarter)
{
    return quarter == TQuarter::Ninety       ? TQuarter::TwoSeventy
           : quarter == TQuarter::TwoSeventy ? TQuarter::Ninety
                                             : quarter;
}

} // namespace

// One direction, always written as the forward rules from `from` to `to`: the backward direction
// of a quarter turn q is the forward one of 360 - q between the exchanged sizes.
struct CRotateCoordinatesConverter::CDirection {
    Vtrl::CSize from;
    Vtrl::CSize to;
    TQuarter quarter;
    const CRegionRotator& rotator;
    double cosine;
    double sine;

    void Apply(Vtrl::CPoint& point, bool clip) const
    {
        if (clip) {
            ClampPoint(point, from);
        }
        const int64_t x = point.x;
        const int64_t y = point.y;
        switch (quarter) {
        case TQuarter::Zero:
            return;
        case TQuarter::Ninety:
            point = Vtrl::CPoint(Saturate(int64_t{to.cx} - 1 - y), point.x);
            break;
        case TQuarter::OneEighty:
            point = Vtrl::CPoint(Saturate(int64_t{to.cx} - 1 - x), Saturate(int64_t{to.cy} - 1 - y));
            break;
        case TQuarter::TwoSeventy:
            point = Vtrl::CPoint(point.y, Saturate(int64_t{to.cy} - 1 - x));
            break;
        case TQuarter::None:
            rotator.ConvertPoint(point);
            break;
        }
        if (clip) {
            ClampPoint(point, to);
        }
    }

    // A rotation about the centres of the two images, for every angle.
    void Apply(CFPoint& point, bool clip) const
    {
        if (clip) {
            ClampPoint(point, from);
        }
        const double wf = from.cx;
        const double hf = from.cy;
        const double wt = to.cx;
        const double ht = to.cy;
        const double x = point.x;
        const double y = point.y;
        point.x = ((wt - 1) - (wf - 1) * cosine + (hf - 1) * sine) * 0.5 + (x * cosine - y * sine);
        point.y = ((ht - 1) - (wf - 1) * sine - (hf - 1) * cosine) * 0.5 + (x * sine + y * cosine);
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
        const int64_t w = to.cx;
        const int64_t h = to.cy;
        const Vtrl::CRect r = rect;
        switch (quarter) {
        case TQuarter::Zero:
            return;
        case TQuarter::Ninety:
            rect = Vtrl::CRect(Saturate(w - r.bottom), r.left, Saturate(w - r.top), r.right);
            break;
        case TQuarter::OneEighty:
            rect =
                Vtrl::CRect(Saturate(w - r.right), Saturate(h - r.bottom), Saturate(w - r.left), Saturate(h - r.top));
            break;
        case TQuarter::TwoSeventy:
            rect = Vtrl::CRect(r.top, Saturate(h - r.right), r.bottom, Saturate(h - r.left));
            break;
        case TQuarter::None:
            rotator.ConvertRect(rect);
            break;
        }
        if (clip) {
            ClipRect(rect, to);
        }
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
            turned.Combine(Rgn::CRegion(Vtrl::CRect(0, 0, from.cx, from.cy)), Rgn::TCombine::Intersection);
        }
        if (!turned.IsEmpty()) {
            switch (quarter) {
            case TQuarter::Zero:
                break;
            case TQuarter::Ninety:
                // (x, y) -> (y, x) -> (w - 1 - y, x).
                turned.Transpose();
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
    return true;
}

void CRotateCoordinatesConverter::Build()
{
    m_quarter = RotationAngle::QuarterOf(m_angle);
    const RotationAngle::CDegrees forward{m_angle.Numerator(), m_angle.Denominator()};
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
    return CDirection{m_sourceSize, m_targetSize, m_quarter, m_forward, m_forwardCos, m_forwardSin};
}

CRotateCoordinatesConverter::CDirection CRotateCoordinatesConverter::Backward() const
{
    return CDirection{m_targetSize, m_sourceSize, Opposite(m_quarter), m_backward, m_backwardCos, m_backwardSin};
}

void CRotateCoordinatesConverter::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        if (!IsConsistent(m_sourceSize, m_targetSize, m_angle)) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE_VERSION);
        }
        WriteSize(archive, m_sourceSize);
        WriteSize(archive, m_targetSize);
        archive << m_angle;
        return;
    }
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
    Backward().Apply(point, clip);
}

} // namespace Image

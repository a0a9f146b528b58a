// The projective converter "Image.ProjectiveTransformationCoordinatesConverter".
#include "transforms/converters/projectiveconverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "math/linearalgebra.h"
#include "transforms/converters/convertertools.h"

namespace Image {

namespace {

// Carries points, rectangles and regions through a 3x3 matrix between two images, in either
// direction. Each public conversion builds a short-lived CProjection from a matrix and the two
// sizes, and its overloaded Apply does the work: limit the input if clipping, map it, limit the
// result. The constructor and loading both pass their matrix through Invert, so the forward and
// backward matrices are set together and stay a pair.
const Vtrl::CClassRegistration<CProjectiveTransformationCoordinatesConverter, ICoordinatesConverter>
    g_registration(u"Image.ProjectiveTransformationCoordinatesConverter", Vtrl::CF_Archive);

using namespace ConverterTools;

// Both coordinates from the given x and y; no test of the denominator.
CFPoint Map(const double* a, double x, double y)
{
    // The denominator is shared by both coordinates, so scaling all nine entries by one factor
    // changes nothing: the factor cancels.
    const double d = 1 / (a[6] * x + a[7] * y + a[8]);
    return CFPoint((a[0] * x + a[1] * y + a[2]) * d, (a[3] * x + a[4] * y + a[5]) * d);
}

Vtrl::CPoint MapInteger(const double* a, int32_t x, int32_t y)
{
    const CFPoint mapped = Map(a, x, y);
    return Vtrl::CPoint(RoundToInt32(mapped.x), RoundToInt32(mapped.y));
}

// The bounding box of the four mapped corners, right and bottom taken as they are. The
// denominator is affine, so its signs at the corners tell whether the line at infinity meets the
// closed rectangle; then the image is unbounded (in two pieces, on either side of the line) and
// the box of the corners would be a small rectangle between them: the result is the whole plane.
Vtrl::CRect MapBox(const double* a, const Vtrl::CRect& rect)
{
    const double xs[4] = {static_cast<double>(rect.left), static_cast<double>(rect.right),
                          static_cast<double>(rect.right), static_cast<double>(rect.left)};
    const double ys[4] = {static_cast<double>(rect.top), static_cast<double>(rect.top),
                          static_cast<double>(rect.bottom), static_cast<double>(rect.bottom)};
    // A zero or NaN denominator counts as neither sign, so a corner exactly on the line also gives
    // the whole plane. With a[6] = -0.5, a[7] = 0, a[8] = 1 and x from 0 to 4, the denominators
    // are 1 on the left and -1 on the right: two of each. Four negative ones are fine, since the
    // line then misses the rectangle.
    int positive = 0;
    int negative = 0;
    for (int i = 0; i < 4; ++i) {
        const double denominator = a[6] * xs[i] + a[7] * ys[i] + a[8];
        positive += denominator > 0 ? 1 : 0;
        negative += denominator < 0 ? 1 : 0;
    }
    if (positive != 4 && negative != 4) {
        return Vtrl::CRect(IntMin, IntMin, IntMax, IntMax);
    }
    Vtrl::CRect box;
    for (int i = 0; i < 4; ++i) {
        // The casts back are exact, as a double holds every int32 value. Corners are rounded one
        // by one, so a shrinking map can give an empty box: at scale 0.1, edges 0 and 4 both round
        // to 0.
        const Vtrl::CPoint p = MapInteger(a, static_cast<int32_t>(xs[i]), static_cast<int32_t>(ys[i]));
        // The first corner seeds the box; starting from a fixed rectangle would pull that
        // rectangle into the result.
        if (i == 0) {
            box = Vtrl::CRect(p.x, p.y, p.x, p.y);
        }
        box.left = std::min(box.left, p.x);
        box.top = std::min(box.top, p.y);
        box.right = std::max(box.right, p.x);
        box.bottom = std::max(box.bottom, p.y);
    }
    return box;
}

// One direction of the mapping: `from` limits the input and `to` the result. The matrix is
// borrowed, so the converter must outlive this object.
struct CProjection {
    const double* matrix;
    Vtrl::CSize from;
    Vtrl::CSize to;

    void Apply(Vtrl::CPoint& point, bool clip) const
    {
        if (clip) {
            ClampPoint(point, from);
        }
        point = MapInteger(matrix, point.x, point.y);
        if (clip) {
            ClampPoint(point, to);
        }
    }
    void Apply(CFPoint& point, bool clip) const
    {
        if (clip) {
            ClampPoint(point, from);
        }
        point = Map(matrix, point.x, point.y);
        if (clip) {
            ClampPoint(point, to);
        }
    }
    void Apply(Vtrl::CRect& rect, bool clip) const
    {
        // An empty rectangle is returned untouched, even when clipping.
        if (rect.IsEmpty()) {
            return;
        }
        if (clip) {
            ClipRect(rect, from);
        }
        rect = MapBox(matrix, rect);
        if (clip) {
            ClipRect(rect, to);
        }
    }
    void Apply(Vtrl::CPtr<IRegion>& region, bool clip) const
    {
        // An empty region keeps the caller's object; only a region with pixels is replaced.
        IRegion& pixels = RegionArgument(region);
        if (pixels.IsEmpty()) {
            return;
        }
        Vtrl::CArray<Vtrl::CRect> rects;
        if (clip) {
            // Intersected apart: the caller's region object is replaced, never changed.
            Rgn::CRegion clipped(PixelsOf(pixels));
            // Clipping first also keeps far parts away from the line at infinity. With the
            // denominator 1 - 0.5x, a rectangle over x from 0 to 4 crosses the line, but cut to an
            // image of width 1 its denominators are 1 and 0.5, and it maps to an ordinary box.
            clipped.Combine(Rgn::CRegion(Vtrl::CRect(0, 0, from.cx, from.cy)), Rgn::TCombine::Intersection);
            clipped.GetRects(rects);
        } else {
            pixels.GetRects(rects);
        }
        for (Vtrl::CRect& r : rects) {
            // Each rectangle becomes its own bounding box, so under a rotation or skew the result
            // covers more than the exact image, and neighbouring boxes may overlap. Without
            // clipping, a single rectangle that meets the line at infinity spreads the result over
            // the whole plane.
            r = MapBox(matrix, r);
        }
        Rgn::CRegion mapped;
        mapped.SetRects(rects);
        if (clip) {
            mapped.Combine(Rgn::CRegion(Vtrl::CRect(0, 0, to.cx, to.cy)), Rgn::TCombine::Intersection);
        }
        // Assigned last, so an exception in an earlier step leaves the caller's region as it was.
        region = NewRegion(std::move(mapped));
    }
};

} // namespace

bool CProjectiveTransformationCoordinatesConverter::Invert(const double* matrix, double* inverse)
{
    // Finiteness is tested first because comparisons with NaN are false, so a threshold on the
    // determinant could let such a matrix pass.
    for (int i = 0; i < 9; ++i) {
        if (!std::isfinite(matrix[i])) {
            return false;
        }
    }
    if (IsMatrix3x3Singular(matrix)) {
        return false;
    }
    // Worked out in a local array, so `inverse` is untouched when the matrix is refused. Finite
    // entries do not ensure a finite result: a product such as 1e200 * 1e200 overflows.
    double result[9];
    InvertMatrix3x3(result, matrix);
    for (double v : result) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    std::memcpy(inverse, result, sizeof(result));
    return true;
}

CProjectiveTransformationCoordinatesConverter::CProjectiveTransformationCoordinatesConverter(
    const Vtrl::CSize& sourceSize, const Vtrl::CSize& targetSize, const double* matrix)
    : m_sourceSize(sourceSize), m_targetSize(targetSize)
{
    Vtrl::CheckInternal(matrix != nullptr);
    // The checked expression also fills m_backward, so it must be evaluated in every build. The
    // null test has to come before it, as Invert reads the matrix at once.
    Vtrl::CheckInternal(Invert(matrix, m_backward));
    std::memcpy(m_forward, matrix, sizeof(m_forward));
}

void CProjectiveTransformationCoordinatesConverter::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        WriteSize(archive, m_sourceSize);
        WriteSize(archive, m_targetSize);
        for (double v : m_forward) {
            archive << v;
        }
        return;
    }
    // Everything is read into locals and the members are assigned only after Invert accepts the
    // matrix, so a refused archive leaves the object unchanged. This relies on RaiseError not
    // returning, since `backward` is unset at that point.
    const Vtrl::CSize sourceSize = ReadSize(archive);
    const Vtrl::CSize targetSize = ReadSize(archive);
    double forward[9];
    for (double& v : forward) {
        archive >> v;
    }
    double backward[9];
    if (!Invert(forward, backward)) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE_VERSION);
    }
    m_sourceSize = sourceSize;
    m_targetSize = targetSize;
    std::memcpy(m_forward, forward, sizeof(m_forward));
    std::memcpy(m_backward, backward, sizeof(m_backward));
}

void CProjectiveTransformationCoordinatesConverter::ConvertRegion(Vtrl::CPtr<IRegion>& region, bool clip) const
{
    CProjection{m_forward, m_sourceSize, m_targetSize}.Apply(region, clip);
}
void CProjectiveTransformationCoordinatesConverter::ConvertRect(Vtrl::CRect& rect, bool clip) const
{
    CProjection{m_forward, m_sourceSize, m_targetSize}.Apply(rect, clip);
}
void CProjectiveTransformationCoordinatesConverter::ConvertPoint(CFPoint& point, bool clip) const
{
    CProjection{m_forward, m_sourceSize, m_targetSize}.Apply(point, clip);
}
void CProjectiveTransformationCoordinatesConverter::ConvertPoint(Vtrl::CPoint& point, bool clip) const
{
    CProjection{m_forward, m_sourceSize, m_targetSize}.Apply(point, clip);
}
void CProjectiveTransformationCoordinatesConverter::ConvertRegionBack(Vtrl::CPtr<IRegion>& region, bool clip) const
{
    // Going back swaps the sizes along with the matrix: the input is limited to the target image
    // and the result to the source.
    CProjection{m_backward, m_targetSize, m_sourceSize}.Apply(region, clip);
}
void CProjectiveTransformationCoordinatesConverter::ConvertRectBack(Vtrl::CRect& rect, bool clip) const
{
    CProjection{m_backward, m_targetSize, m_sourceSize}.Apply(rect, clip);
}
void CProjectiveTransformationCoordinatesConverter::ConvertPointBack(CFPoint& point, bool clip) const
{
    CProjection{m_backward, m_targetSize, m_sourceSize}.Apply(point, clip);
}
void CProjectiveTransformationCoordinatesConverter::ConvertPointBack(Vtrl::CPoint& point, bool clip) const
{
    // Rounding means that a trip there and back need not return the same integer point: at scale
    // 0.5, x = 1 maps to 0.5, rounds to 1 and comes back as 2.
    CProjection{m_backward, m_targetSize, m_sourceSize}.Apply(point, clip);
}

} // namespace Image

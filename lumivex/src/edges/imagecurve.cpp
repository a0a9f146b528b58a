// Image::CImageCurve: the edge curve, its lazily fitted ends, its copies and its archive.
#include "edges/imagecurve.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "Vtrl/errors.h"
#include "Vtrl/sort.h"

namespace Image {

namespace {

const Vtrl::CClassRegistration<CImageCurve, IImageCurve> g_registration(ImageCurveClassName, Vtrl::CF_Archive);

// Archive sizes of one point and one vertex.
constexpr int64_t PointBytes = 17;
// These sizes follow the fields Serialize writes: a point is four int32 and a weight byte, 4 * 4 +
// 1 = 17, and a vertex is two int32. A change to either record must change its size here too,
// since ReadCount is given it when loading.
constexpr int64_t VertexBytes = 8;

// The differences are taken in 64 bits, as two int32 coordinates can lie farther apart than int32
// holds. A tie counts as vertical: (0, 0) and (5, 5) give false.
bool IsPairHorizontal(Vtrl::CPoint a, Vtrl::CPoint b)
{
    return std::llabs(int64_t{a.x} - b.x) > std::llabs(int64_t{a.y} - b.y);
}

// Rounds half away from zero into `out`; false when the value is not finite or leaves int32.
bool RoundToInt32(double value, int32_t& out)
{
    const double rounded = std::round(value);
    // The test is written as a negated "inside the range" so that NaN, for which every comparison
    // is false, is rejected as well. It must come before the cast, which is undefined for a value
    // outside int32.
    if (!(rounded >= std::numeric_limits<int32_t>::min() && rounded <= std::numeric_limits<int32_t>::max())) {
        return false;
    }
    out = static_cast<int32_t>(rounded);
    return true;
}

int32_t ScaleCoordinate(int32_t c, double factor)
{
    int32_t scaled = 0;
    Vtrl::CheckInternal(RoundToInt32((c + 0.5) * factor, scaled));
    return scaled;
}

Vtrl::CPoint ScalePoint(Vtrl::CPoint p, double factor)
{
    return Vtrl::CPoint(ScaleCoordinate(p.x, factor), ScaleCoordinate(p.y, factor));
}

} // namespace

// Accumulates weighted sums in one pass and solves the 2 x 2 normal equations for v as a function
// of u. Points (0, 0), (10, 0), (20, 6) of weight 128 give s = 1.5, su = 15, sv = 3, suu = 250,
// suv = 60, so the determinant is 150, the slope 0.3 and the intercept -1, and the ends are (0,
// -1) and (20, 5). The outputs are written only when the result is true.
bool FitImageCurveEnds(const Vtrl::CArray<CImageCurvePoint>& points, Vtrl::CPoint& end0, Vtrl::CPoint& end1)
{
    const int32_t count = points.GetSize();
    if (count < 2) {
        return false;
    }
    // Two points need no weights, which is what lets the zero-weight curves of
    // CreateTwoPointImageCurve have ends. Their order is kept as stored, not sorted along the main
    // axis as it is for longer curves.
    if (count == 2) {
        end0 = Vtrl::CPoint(points[0].X, points[0].Y);
        end1 = Vtrl::CPoint(points[1].X, points[1].Y);
        return true;
    }
    const CImageCurvePoint& first = points[0];
    const CImageCurvePoint& last = points[count - 1];
    const bool horizontal = std::llabs(int64_t{first.X} - last.X) > std::llabs(int64_t{first.Y} - last.Y);
    // The degenerate cases are tested exactly: in floating point the determinant of equal u need not
    // come out as exactly 0.
    bool anyWeight = false;
    bool differentU = false;
    const int32_t u0 = horizontal ? first.X : first.Y;
    double s = 0;
    double su = 0;
    double sv = 0;
    double suu = 0;
    double suv = 0;
    for (int32_t i = 0; i < count; ++i) {
        const CImageCurvePoint& p = points[i];
        const double u = horizontal ? p.X : p.Y;
        const double v = horizontal ? p.Y : p.X;
        const double w = p.Weight / 256.0;
        anyWeight = anyWeight || p.Weight != 0;
        differentU = differentU || (horizontal ? p.X : p.Y) != u0;
        s += w;
        su += w * u;
        sv += w * v;
        suu += w * u * u;
        suv += w * u * v;
    }
    const double determinant = s * suu - su * su;
    // differentU also counts points of weight 0, so the determinant test remains for curves whose
    // whole weight sits on a single u.
    if (!anyWeight || !differentU || determinant == 0) {
        return false;
    }
    const double slope = (s * suv - su * sv) / determinant;
    const double intercept = (suu * sv - su * suv) / determinant;
    const int32_t ua = horizontal ? first.X : first.Y;
    const int32_t ub = horizontal ? last.X : last.Y;
    // The range comes from the first and the last point, not from the extreme u of all points, so
    // a curve that doubles back beyond its ends is not extended.
    const int32_t uLow = std::min(ua, ub);
    const int32_t uHigh = std::max(ua, ub);
    int32_t vLow = 0;
    int32_t vHigh = 0;
    if (!RoundToInt32(intercept + slope * uLow, vLow) || !RoundToInt32(intercept + slope * uHigh, vHigh)) {
        return false;
    }
    end0 = horizontal ? Vtrl::CPoint(uLow, vLow) : Vtrl::CPoint(vLow, uLow);
    end1 = horizontal ? Vtrl::CPoint(uHigh, vHigh) : Vtrl::CPoint(vHigh, uHigh);
    // The fit's axis and the pair's own main axis may differ.
    const bool pairHorizontal = IsPairHorizontal(end0, end1);
    // Points between the ends can tilt the line past 45 degrees. Ends (0, 10) and (5, 0) from a
    // fit along x are in x order, but the pair is vertical and its y falls, so they are swapped.
    if (pairHorizontal ? end0.x > end1.x : end0.y > end1.y) {
        std::swap(end0, end1);
    }
    return true;
}

// All checks stand before the first assignment. A curve already marked default is refused, so
// SetDefault has to come after this call.
void CImageCurve::Initialize(const Vtrl::CArray<CImageCurvePoint>& points, const Vtrl::CArray<Vtrl::CPoint>& vertices,
                             double length)
{
    Vtrl::CheckInternal(points.GetSize() >= 2);
    Vtrl::CheckInternal(vertices.GetSize() >= 2);
    Vtrl::CheckInternal(length > 0);
    Vtrl::CheckInternal(!m_default);
    // Summed in 64 bits so that the limit can be tested at all: with weights of 255, 8421504
    // points still fit into int32 and one more does not.
    int64_t total = 0;
    for (int32_t i = 0; i < points.GetSize(); ++i) {
        total += points[i].Weight;
    }
    Vtrl::CheckInternal(total <= std::numeric_limits<int32_t>::max());
    // GetPoints and GetVertices return references to the members, so a caller may hand a curve its
    // own arrays; those are then left in place.
    if (&points != &m_points) {
        m_points = points;
    }
    if (&vertices != &m_vertices) {
        m_vertices = vertices;
    }
    m_totalWeight = static_cast<int32_t>(total);
    // Ends fitted to the former points no longer count, and the next EnsureEnds fits them again.
    m_endsValid = false;
    m_length = length;
}

CImageCurvePoint CImageCurve::GetFirstPoint() const
{
    Vtrl::CheckInternal(m_points.GetSize() > 0);
    return m_points[0];
}

CImageCurvePoint CImageCurve::GetLastPoint() const
{
    Vtrl::CheckInternal(m_points.GetSize() > 0);
    return m_points[m_points.GetSize() - 1];
}

int32_t CImageCurve::GetTotalWeight() const
{
    Vtrl::CheckInternal(!m_default);
    return m_totalWeight;
}

double CImageCurve::GetAverageWeight() const
{
    Vtrl::CheckInternal(!m_default);
    // An empty curve gives 0 instead of dividing by zero.
    return m_points.GetSize() == 0 ? 0.0 : static_cast<double>(m_totalWeight) / m_points.GetSize();
}

// Fits once and keeps the result until Initialize clears the flag. Three or more points without a
// fitting line, such as all of weight 0, are an internal error here. IsHorizontal, GetEnds and
// CreateReversed are not const because they may fill this cache.
void CImageCurve::EnsureEnds()
{
    if (m_endsValid) {
        return;
    }
    Vtrl::CheckInternal(m_points.GetSize() >= 2);
    Vtrl::CheckInternal(FitImageCurveEnds(m_points, m_end0, m_end1));
    m_endsValid = true;
}

bool CImageCurve::IsHorizontal()
{
    EnsureEnds();
    return IsPairHorizontal(m_end0, m_end1);
}

void CImageCurve::GetEnds(Vtrl::CPoint& end0, Vtrl::CPoint& end1)
{
    EnsureEnds();
    end0 = m_end0;
    end1 = m_end1;
}

// Orders the pair along its own main axis: (9, 2) and (1, 4) are horizontal, so (1, 4) becomes
// end0. Not allowed on a default curve.
void CImageCurve::SetEnds(Vtrl::CPoint a, Vtrl::CPoint b)
{
    Vtrl::CheckInternal(!m_default);
    const bool aFirst = IsPairHorizontal(a, b) ? a.x < b.x : a.y < b.y;
    m_end0 = aFirst ? a : b;
    m_end1 = aFirst ? b : a;
}

// Relies on the copy not being default yet, as SetEnds checks that. The default flag is not passed
// on, so a copy of a default curve is an ordinary one.
void CImageCurve::FinishCopy(CImageCurve& copy, Vtrl::CPoint end0, Vtrl::CPoint end1) const
{
    copy.SetEnds(end0, end1);
    copy.m_positiveSideColor = m_positiveSideColor;
    copy.m_negativeSideColor = m_negativeSideColor;
}

Vtrl::CPtr<IImageCurve> CImageCurve::CreateReversed()
{
    EnsureEnds();
    // A two-point curve stored from (10, 0) to (0, 0) fails here, since its fitted ends keep the
    // stored order.
    Vtrl::CheckInternal(IsPairHorizontal(m_end0, m_end1) ? m_end0.x <= m_end1.x : m_end0.y <= m_end1.y);
    Vtrl::CArray<CImageCurvePoint> points;
    points.SetSize(m_points.GetSize());
    for (int32_t i = 0; i < m_points.GetSize(); ++i) {
        // Each point moves whole, with its weight and gradient unchanged.
        points[i] = m_points[m_points.GetSize() - 1 - i];
    }
    Vtrl::CArray<Vtrl::CPoint> vertices;
    vertices.SetSize(m_vertices.GetSize());
    for (int32_t i = 0; i < m_vertices.GetSize(); ++i) {
        vertices[i] = m_vertices[m_vertices.GetSize() - 1 - i];
    }
    Vtrl::CPtr<CImageCurve> copy = new CImageCurve;
    copy->Initialize(points, vertices, m_length);
    FinishCopy(*copy, m_end0, m_end1);
    return copy.Get();
}

Vtrl::CPtr<IImageCurve> CImageCurve::CreateTransposed() const
{
    Vtrl::CArray<CImageCurvePoint> points;
    points.SetSize(m_points.GetSize());
    for (int32_t i = 0; i < m_points.GetSize(); ++i) {
        const CImageCurvePoint& p = m_points[i];
        // The gradient components change places together with the coordinates; the length stays,
        // as swapping the axes preserves distances.
        points[i] = CImageCurvePoint{p.Y, p.X, p.Weight, p.GradientY, p.GradientX};
    }
    Vtrl::CArray<Vtrl::CPoint> vertices;
    vertices.SetSize(m_vertices.GetSize());
    for (int32_t i = 0; i < m_vertices.GetSize(); ++i) {
        vertices[i] = Vtrl::CPoint(m_vertices[i].y, m_vertices[i].x);
    }
    Vtrl::CPtr<CImageCurve> copy = new CImageCurve;
    copy->Initialize(points, vertices, m_length);
    FinishCopy(*copy, Vtrl::CPoint(m_end0.y, m_end0.x), Vtrl::CPoint(m_end1.y, m_end1.x));
    return copy.Get();
}

// Weights and gradients are kept, and only positions and length change. Neighbouring points may
// fall together when shrinking: 10 and 11 with factor 0.1 both become 1. They are not merged, so
// the point count stays.
Vtrl::CPtr<IImageCurve> CImageCurve::CreateScaled(double factor) const
{
    // Finite too: an infinite factor would put every coordinate outside int32.
    Vtrl::CheckInternal(factor > 0 && std::isfinite(factor));
    Vtrl::CArray<CImageCurvePoint> points;
    points.SetSize(m_points.GetSize());
    for (int32_t i = 0; i < m_points.GetSize(); ++i) {
        CImageCurvePoint p = m_points[i];
        p.X = ScaleCoordinate(p.X, factor);
        p.Y = ScaleCoordinate(p.Y, factor);
        points[i] = p;
    }
    Vtrl::CArray<Vtrl::CPoint> vertices;
    vertices.SetSize(m_vertices.GetSize());
    for (int32_t i = 0; i < m_vertices.GetSize(); ++i) {
        vertices[i] = ScalePoint(m_vertices[i], factor);
    }
    Vtrl::CPtr<CImageCurve> copy = new CImageCurve;
    copy->Initialize(points, vertices, factor * m_length);
    FinishCopy(*copy, ScalePoint(m_end0, factor), ScalePoint(m_end1, factor));
    return copy.Get();
}

// The storing and the loading half must name the same fields in the same order. Loading reads into
// locals, and the members are assigned only after the checks.
void CImageCurve::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        archive << m_totalWeight << m_default;
        archive.WriteCount(m_points.GetSize());
        for (int32_t i = 0; i < m_points.GetSize(); ++i) {
            const CImageCurvePoint& p = m_points[i];
            archive << p.X << p.Y << p.Weight << p.GradientX << p.GradientY;
        }
        archive << m_length << m_end0.x << m_end0.y << m_end1.x << m_end1.y << m_endsValid;
        archive.WriteCount(m_vertices.GetSize());
        for (int32_t i = 0; i < m_vertices.GetSize(); ++i) {
            archive << m_vertices[i].x << m_vertices[i].y;
        }
        archive << m_positiveSideColor << m_negativeSideColor;
        return;
    }
    int32_t totalWeight = 0;
    bool isDefault = false;
    archive >> totalWeight >> isDefault;
    // Grown as the items arrive: where the archive's length is unknown, the count cannot be
    // checked against the bytes left before anything is allocated.
    Vtrl::CArray<CImageCurvePoint> points;
    const int32_t pointCount = archive.ReadCount(PointBytes);
    for (int32_t i = 0; i < pointCount; ++i) {
        CImageCurvePoint p;
        archive >> p.X >> p.Y >> p.Weight >> p.GradientX >> p.GradientY;
        points.Add(p);
    }
    double length = 0;
    Vtrl::CPoint end0;
    Vtrl::CPoint end1;
    bool endsValid = false;
    archive >> length >> end0.x >> end0.y >> end1.x >> end1.y >> endsValid;
    Vtrl::CArray<Vtrl::CPoint> vertices;
    const int32_t vertexCount = archive.ReadCount(VertexBytes);
    for (int32_t i = 0; i < vertexCount; ++i) {
        Vtrl::CPoint v;
        archive >> v.x >> v.y;
        vertices.Add(v);
    }
    int32_t positive = 0;
    int32_t negative = 0;
    archive >> positive >> negative;

    // A curve that was never initialized is stored with no points, no vertices and length 0, and
    // may be loaded again.
    const bool empty = points.GetSize() == 0 && vertices.GetSize() == 0 && length == 0;
    if (!empty) {
        const bool initialized =
            points.GetSize() >= 2 && vertices.GetSize() >= 2 && std::isfinite(length) && length > 0;
        Vtrl::CPoint fitted0;
        Vtrl::CPoint fitted1;
        // The trial fit only shows that a later EnsureEnds will succeed. Its result is dropped,
        // and the ends and their flag are restored as stored.
        if (!initialized || (!endsValid && !FitImageCurveEnds(points, fitted0, fitted1))) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
    }
    m_totalWeight = totalWeight;
    m_default = isDefault;
    m_points = std::move(points);
    m_length = length;
    m_end0 = end0;
    m_end1 = end1;
    m_endsValid = endsValid;
    m_vertices = std::move(vertices);
    m_positiveSideColor = positive;
    m_negativeSideColor = negative;
}

Vtrl::CPtr<IImageCurve> CreateTwoPointImageCurve(Vtrl::CPoint a, Vtrl::CPoint b)
{
    Vtrl::CheckInternal(a != b);
    Vtrl::CArray<CImageCurvePoint> points;
    points.Add(CImageCurvePoint{a.x, a.y, 0, 0, 0});
    points.Add(CImageCurvePoint{b.x, b.y, 0, 0, 0});
    Vtrl::CArray<Vtrl::CPoint> vertices;
    vertices.Add(a);
    vertices.Add(b);
    // Converted to double before subtracting, so that distant int32 coordinates cannot overflow.
    const double dx = static_cast<double>(a.x) - b.x;
    const double dy = static_cast<double>(a.y) - b.y;
    Vtrl::CPtr<CImageCurve> curve = new CImageCurve;
    curve->Initialize(points, vertices, std::sqrt(dx * dx + dy * dy));
    curve->SetEnds(a, b);
    // Marked default last, because Initialize and SetEnds both refuse a default curve.
    curve->SetDefault(true);
    return curve.Get();
}

void SortImageCurvesByPointCount(Vtrl::CObjectArray<IImageCurve>& curves)
{
    Vtrl::QuickSort(curves.begin(), curves.GetSize(),
                    [](const Vtrl::CPtr<IImageCurve>& l, const Vtrl::CPtr<IImageCurve>& r) {
                        // The comparison is strict, so curves of equal count come out as neither
                        // before the other, as a sort needs.
                        return l->GetPointsCount() > r->GetPointsCount();
                    });
}

} // namespace Image

// The image curve: initialising, the fitted ends against a long-double least-squares model, the
// copies, the two-point border curve and the archive with its refusals.
#include "edges/imagecurve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "internalerror.h"

namespace {

using Image::CImageCurve;
using Image::CImageCurvePoint;
using Image::IImageCurve;
using TestSupport::RaisesInternalError;
using Vtrl::CArray;
using Vtrl::CPoint;
using Vtrl::CPtr;

// Gives the curve two vertices, its first and last point, and by default the chord as length. The
// points array must not be empty.
CPtr<CImageCurve> MakeCurve(const std::vector<CImageCurvePoint>& points, double length = 0)
{
    CArray<CImageCurvePoint> pointArray;
    CArray<CPoint> vertices;
    for (const CImageCurvePoint& p : points) {
        pointArray.Add(p);
    }
    vertices.Add(CPoint(points.front().X, points.front().Y));
    vertices.Add(CPoint(points.back().X, points.back().Y));
    // Zero stands for "use the chord", which is possible because Initialize refuses a zero length
    // anyway. Curves whose first and last points coincide have a zero chord and must pass a length
    // of their own.
    if (length == 0) {
        length = std::hypot(points.front().X - points.back().X, points.front().Y - points.back().Y);
    }
    CPtr<CImageCurve> curve(new CImageCurve());
    curve->Initialize(pointArray, vertices, length);
    return curve;
}

// Takes a non-const curve because GetEnds can change it: the first query of an unfitted curve
// computes the line and stores the result. Some tests call this for that effect alone.
std::pair<CPoint, CPoint> Ends(IImageCurve& curve)
{
    CPoint a;
    CPoint b;
    curve.GetEnds(a, b);
    return {a, b};
}

std::vector<uint8_t> Store(IImageCurve& curve)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    curve.Serialize(archive);
    // Closed before the buffer and its length are read, so that the returned bytes are the
    // finished archive.
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

CPtr<CImageCurve> Load(const std::vector<uint8_t>& bytes)
{
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"curve.arc");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    // Loading fills a new curve, and an error from Serialize passes through to the caller, which
    // the damage tests below rely on.
    CPtr<CImageCurve> curve(new CImageCurve());
    curve->Serialize(archive);
    return curve;
}

bool RaisesArchiveError(const std::vector<uint8_t>& bytes, const Vtrl::CError& expected)
{
    try {
        // No error and an error with another code both give false. An exception of a different
        // type is not caught and fails the test outright.
        Load(bytes);
    } catch (const Vtrl::CCheckException& error) {
        return error.Is(expected);
    }
    return false;
}

bool IsBadArchive(const std::vector<uint8_t>& bytes)
{
    return RaisesArchiveError(bytes, Vtrl::ERR_BAD_ARCHIVE);
}

TEST(ImageCurve, NewCurveHoldsTheStatedDefaults)
{
    CImageCurve curve;
    EXPECT_EQ(curve.GetPointsCount(), 0);
    EXPECT_EQ(curve.GetVertices().GetSize(), 0);
    EXPECT_EQ(curve.GetTotalWeight(), 0);
    // An average over no points is 0 instead of a division by zero.
    EXPECT_EQ(curve.GetAverageWeight(), 0.0);
    EXPECT_EQ(curve.GetLength(), 0.0);
    EXPECT_FALSE(curve.IsDefault());
    EXPECT_EQ(curve.GetPositiveSideColor(), -1);
    EXPECT_EQ(curve.GetNegativeSideColor(), -1);
}

TEST(ImageCurve, InitializeRefusesWhatNoCurveCanBe)
{
    CArray<CImageCurvePoint> one;
    // Each of the next three refusals breaks one condition alone: one point, one vertex, or a
    // length of zero.
    one.Add(CImageCurvePoint{1, 1, 5, 0, 0});
    CArray<CImageCurvePoint> two = one;
    two.Add(CImageCurvePoint{5, 1, 5, 0, 0});
    CArray<CPoint> vertices;
    vertices.Add(CPoint(1, 1));
    vertices.Add(CPoint(5, 1));
    CArray<CPoint> oneVertex;
    oneVertex.Add(CPoint(1, 1));
    CImageCurve curve;
    EXPECT_TRUE(RaisesInternalError([&] { curve.Initialize(one, vertices, 4); }));
    EXPECT_TRUE(RaisesInternalError([&] { curve.Initialize(two, oneVertex, 4); }));
    EXPECT_TRUE(RaisesInternalError([&] { curve.Initialize(two, vertices, 0); }));
    // The curve is still empty here, since the refused calls left no points. A plain empty curve
    // answers GetTotalWeight with 0, so the errors below come from the default flag.
    curve.SetDefault(true);
    EXPECT_TRUE(RaisesInternalError([&] { curve.Initialize(two, vertices, 4); }));
    EXPECT_TRUE(RaisesInternalError([&] { curve.GetTotalWeight(); }));
    EXPECT_TRUE(RaisesInternalError([&] { curve.SetEnds(CPoint(0, 0), CPoint(1, 1)); }));
}

TEST(ImageCurve, TwoPointCurvesKeepTheirOrderAndReverseOnlyWhenIncreasing)
{
    // With two points the ends are the points themselves in their given order. No line is fitted
    // and the pair is not sorted, unlike curves of three or more points.
    CPtr<CImageCurve> decreasing = MakeCurve({{10, 5, 9, 0, 0}, {2, 5, 9, 0, 0}});
    EXPECT_EQ(Ends(*decreasing), std::make_pair(CPoint(10, 5), CPoint(2, 5)));
    // Reversal accepts only a curve running towards larger coordinates, so the result of one
    // reversal cannot be reversed back.
    EXPECT_TRUE(RaisesInternalError([&] { decreasing->CreateReversed(); }));

    CPtr<CImageCurve> increasing = MakeCurve({{2, 5, 9, 0, 0}, {10, 5, 9, 0, 0}});
    CPtr<IImageCurve> reversed = increasing->CreateReversed();
    EXPECT_EQ(reversed->GetFirstPoint(), (CImageCurvePoint{10, 5, 9, 0, 0}));
    EXPECT_EQ(reversed->GetLastPoint(), (CImageCurvePoint{2, 5, 9, 0, 0}));
    EXPECT_EQ(Ends(*reversed), std::make_pair(CPoint(10, 5), CPoint(2, 5)));
}

TEST(ImageCurve, FitsAFlatLineAndTransposesIt)
{
    std::vector<CImageCurvePoint> points;
    for (int32_t x = 0; x <= 100; ++x) {
        // Weights run from 1 to 101 and are never 0. As the points share row 7, unequal weights
        // must not move the fitted line.
        points.push_back(CImageCurvePoint{x, 7, static_cast<uint8_t>(1 + x % 200), 3, -4});
    }
    CPtr<CImageCurve> curve = MakeCurve(points);
    EXPECT_TRUE(curve->IsHorizontal());
    EXPECT_EQ(Ends(*curve), std::make_pair(CPoint(0, 7), CPoint(100, 7)));
    CPtr<IImageCurve> transposed = curve->CreateTransposed();
    EXPECT_FALSE(transposed->IsHorizontal());
    EXPECT_EQ(Ends(*transposed), std::make_pair(CPoint(7, 0), CPoint(7, 100)));
    // Point 3 was (3, 7) with gradient (3, -4). Transposing swaps the coordinates and the gradient
    // components and leaves the weight of 4 as it is.
    EXPECT_EQ(transposed->GetPoints()[3], (CImageCurvePoint{7, 3, 4, -4, 3}));
}

TEST(ImageCurve, EqualSpreadIsVertical)
{
    // The x spread must be strictly larger than the y spread for a horizontal curve; 10 against 10
    // counts as vertical.
    CPtr<CImageCurve> curve = MakeCurve({{0, 0, 9, 0, 0}, {10, 10, 9, 0, 0}});
    EXPECT_FALSE(curve->IsHorizontal());
}

// The fit of three or more points against the normal equations solved in long double.
TEST(ImageCurve, FittedEndsMatchALongDoubleLeastSquaresModel)
{
    std::mt19937 random(17);
    for (int trial = 0; trial < 300; ++trial) {
        // Between 3 and 62 points, because a two-point curve skips the fit.
        const int count = 3 + static_cast<int>(random() % 60);
        std::vector<CImageCurvePoint> points;
        const bool flat = random() % 2 == 0;
        for (int i = 0; i < count; ++i) {
            // The random factor applies to the whole product, so positions may step backwards:
            // index 10 can give 50 and index 11 only 11. The last point is therefore not
            // necessarily the farthest one.
            const int32_t along = static_cast<int32_t>(i * (1 + random() % 5));
            // Scatter of up to 20 pixels either way around a line of slope 1/7 or -1/3, both in
            // integer division.
            const int32_t across = static_cast<int32_t>(random() % 41) - 20 + (flat ? along / 7 : -along / 3);
            const auto weight = static_cast<uint8_t>(1 + random() % 255);
            points.push_back(flat ? CImageCurvePoint{along, across, weight, 0, 0}
                                  : CImageCurvePoint{across, along, weight, 0, 0});
        }
        const CImageCurvePoint& first = points.front();
        const CImageCurvePoint& last = points.back();
        // Derived from the end points instead of from flat: with few points the scatter can exceed
        // the distance along the line and turn the curve the other way.
        const bool horizontal = std::abs(first.X - last.X) > std::abs(first.Y - last.Y);
        long double s = 0;
        long double su = 0;
        long double sv = 0;
        long double suu = 0;
        long double suv = 0;
        for (const CImageCurvePoint& p : points) {
            const long double u = horizontal ? p.X : p.Y;
            const long double v = horizontal ? p.Y : p.X;
            // The divisor has no influence on the line, since it cancels between the numerators
            // and det. It merely keeps the sums small.
            const long double w = p.Weight / 256.0L;
            s += w;
            su += w * u;
            sv += w * v;
            suu += w * u * u;
            suv += w * u * v;
        }
        const long double det = s * suu - su * su;
        // A zero determinant means that the points share one u, so no line v = g + b * u exists.
        // The curve raises on such input, which has a test of its own.
        if (det == 0) {
            continue;
        }
        // Slope and intercept of the weighted line. For the points (0, 0), (1, 1), (2, 2) with
        // weight 1 the sums are s 3, su 3, sv 3, suu 5 and suv 5, so det is 6, b is 1 and g is 0.
        const long double b = (s * suv - su * sv) / det;
        const long double g = (suu * sv - su * suv) / det;
        // The ends span the first and last points' positions, not the extremes of the whole point
        // set, which can reach further because positions may step backwards.
        const int32_t u0 = std::min(horizontal ? first.X : first.Y, horizontal ? last.X : last.Y);
        const int32_t u1 = std::max(horizontal ? first.X : first.Y, horizontal ? last.X : last.Y);
        const long double v0 = g + b * u0;
        const long double v1 = g + b * u1;
        // The length is given explicitly, since the chord could be zero and the fit does not
        // depend on it here.
        CPtr<CImageCurve> curve = MakeCurve(points, 10);
        const auto [e0, e1] = Ends(*curve);
        // The model's ends, possibly swapped into the pair's own order.
        const CPoint m0 = horizontal ? CPoint(u0, 0) : CPoint(0, u0);
        const CPoint m1 = horizontal ? CPoint(u1, 0) : CPoint(0, u1);
        // The fit runs along the curve's axis, but the resulting pair is sorted along its own
        // longer spread. Rounded ends (0, 9) and (2, 1) form a vertical pair, stored as (2, 1),
        // (0, 9), so the ends may arrive swapped.
        const bool sameOrder = horizontal ? (e0.x == m0.x && e1.x == m1.x) : (e0.y == m0.y && e1.y == m1.y);
        const CPoint a = sameOrder ? e0 : e1;
        const CPoint c = sameOrder ? e1 : e0;
        EXPECT_EQ(horizontal ? a.x : a.y, u0);
        EXPECT_EQ(horizontal ? c.x : c.y, u1);
        // Rounding may differ only where the model lies within rounding noise of a half.
        EXPECT_LE(std::fabs((horizontal ? a.y : a.x) - v0), 0.5L + 1e-9L);
        // A correctly rounded coordinate is at most a half from the exact value; the small extra
        // term absorbs the difference between the two precisions.
        EXPECT_LE(std::fabs((horizontal ? c.y : c.x) - v1), 0.5L + 1e-9L);
        // Whatever axis the curve was fitted along, the pair ascends along the axis it spreads
        // over more, with a tie counted as vertical.
        const bool pairHorizontal = std::abs(e0.x - e1.x) > std::abs(e0.y - e1.y);
        EXPECT_LE(pairHorizontal ? e0.x : e0.y, pairHorizontal ? e1.x : e1.y);
    }
}

TEST(ImageCurve, ADegenerateFitIsAProgrammingError)
{
    // With zero weights all sums vanish and so does the determinant. Building the curve succeeds;
    // the error appears at the first query that needs the line.
    CPtr<CImageCurve> weightless = MakeCurve({{0, 0, 0, 0, 0}, {5, 1, 0, 0, 0}, {10, 0, 0, 0, 0}});
    EXPECT_TRUE(RaisesInternalError([&] { weightless->IsHorizontal(); }));
    // First and last point alike: a vertical fit, and every y the same.
    CPtr<CImageCurve> sameU = MakeCurve({{4, 0, 9, 0, 0}, {7, 0, 9, 0, 0}, {4, 0, 9, 0, 0}}, 10);
    EXPECT_TRUE(RaisesInternalError([&] { sameU->IsHorizontal(); }));
}

TEST(ImageCurve, ScalesCoordinatesFromPixelCentres)
{
    // Scaling works on pixel centres: half is added before multiplying, so with factor 2 x 0
    // becomes 0.5 * 2 = 1 and x 3 becomes 3.5 * 2 = 7.
    CPtr<CImageCurve> curve = MakeCurve({{0, 3, 9, 1, 2}, {3, 3, 9, 1, 2}, {10, 3, 9, 1, 2}});
    CPtr<IImageCurve> doubled = curve->CreateScaled(2);
    EXPECT_EQ(doubled->GetPoints()[0].X, 1);
    EXPECT_EQ(doubled->GetPoints()[1].X, 7);
    EXPECT_EQ(doubled->GetPoints()[0].Y, 7);
    // Gradients are carried over unscaled, while the length below grows with the factor.
    EXPECT_EQ(doubled->GetPoints()[1].GradientY, 2);
    EXPECT_EQ(doubled->GetLength(), 2 * curve->GetLength());
    // The centre 10.5 halves to 5.25, which ends up in pixel 5.
    EXPECT_EQ(curve->CreateScaled(0.5)->GetPoints()[2].X, 5);
    EXPECT_TRUE(RaisesInternalError([&] { curve->CreateScaled(0); }));
    EXPECT_TRUE(RaisesInternalError([&] { curve->CreateScaled(-1); }));
    EXPECT_TRUE(RaisesInternalError([&] { curve->CreateScaled(INFINITY); }));
    // The factor is finite and positive, but 3.5 times 1e9 no longer fits a 32-bit coordinate, so
    // the result is refused instead of wrapping.
    EXPECT_TRUE(RaisesInternalError([&] { curve->CreateScaled(1e9); }));
}

TEST(ImageCurve, AverageWeightAndCopiesOfADefaultCurve)
{
    CPtr<CImageCurve> curve = MakeCurve({{0, 0, 10, 0, 0}, {5, 0, 20, 0, 0}, {9, 0, 31, 0, 0}});
    EXPECT_EQ(curve->GetTotalWeight(), 61);
    EXPECT_DOUBLE_EQ(curve->GetAverageWeight(), 61.0 / 3);

    // A curve from the two-point factory is default from the start and takes its length from the
    // distance of its points.
    CPtr<IImageCurve> border = Image::CreateTwoPointImageCurve(CPoint(0, 0), CPoint(0, 40));
    EXPECT_TRUE(border->IsDefault());
    EXPECT_EQ(border->GetLength(), 40.0);
    EXPECT_EQ(Ends(*border), std::make_pair(CPoint(0, 0), CPoint(0, 40)));
    CPtr<IImageCurve> reversed = border->CreateReversed();
    CPtr<IImageCurve> scaled = border->CreateScaled(3);
    // Copies lose the default flag. That is why SetEnds works on the reversed copy below, although
    // a default curve refuses it.
    EXPECT_FALSE(reversed->IsDefault());
    EXPECT_FALSE(scaled->IsDefault());
    reversed->SetEnds(CPoint(1, 1), CPoint(2, 9));
    EXPECT_TRUE(RaisesInternalError([] { Image::CreateTwoPointImageCurve(CPoint(3, 3), CPoint(3, 3)); }));
}

TEST(ImageCurve, SetEndsOrdersThePairAlongItsAxisAndIsReplacedByTheFit)
{
    CPtr<CImageCurve> curve = MakeCurve({{0, 0, 9, 0, 0}, {8, 0, 9, 0, 0}, {16, 0, 9, 0, 0}});
    // Set before the first query, the pair does not count as a fit, so the next GetEnds computes
    // the line and overwrites it.
    curve->SetEnds(CPoint(5, 9), CPoint(5, 2));
    // Stored, not fitted: the archive gets the pair, the next query the fit.
    const std::vector<uint8_t> bytes = Store(*curve);
    CPtr<CImageCurve> loaded = Load(bytes);
    EXPECT_EQ(Ends(*curve), std::make_pair(CPoint(0, 0), CPoint(16, 0)));
    // The loaded curve fits its line too, so the archive records that the stored pair was not the
    // result of a fit.
    EXPECT_EQ(Ends(*loaded), std::make_pair(CPoint(0, 0), CPoint(16, 0)));

    CPtr<CImageCurve> fitted = MakeCurve({{0, 0, 9, 0, 0}, {8, 0, 9, 0, 0}, {16, 0, 9, 0, 0}});
    // This query performs the fit. From here on pairs given to SetEnds stay, because GetEnds has
    // nothing left to compute.
    Ends(*fitted);
    fitted->SetEnds(CPoint(5, 9), CPoint(5, 2));
    // The pair spreads over y alone, so it is put in order of y: 2 before 9.
    EXPECT_EQ(Ends(*fitted), std::make_pair(CPoint(5, 2), CPoint(5, 9)));
    fitted->SetEnds(CPoint(5, 2), CPoint(9, 2));
    EXPECT_EQ(Ends(*fitted), std::make_pair(CPoint(5, 2), CPoint(9, 2)));
    fitted->SetEnds(CPoint(1, 4), CPoint(2, 4));
    EXPECT_EQ(Ends(*fitted), std::make_pair(CPoint(1, 4), CPoint(2, 4)));
    // Spreads of 3 and 3 tie, which makes the pair vertical; it already ascends in y and keeps its
    // order.
    fitted->SetEnds(CPoint(1, 4), CPoint(4, 4 + 3));
    EXPECT_EQ(Ends(*fitted), std::make_pair(CPoint(1, 4), CPoint(4, 7)));
}

TEST(ImageCurve, ArchiveRestoresEveryFieldBitForBit)
{
    // Gradients go up to -127 and 127, and the weights add up to 9 + 200 + 3 = 212, the total
    // expected after loading.
    CPtr<CImageCurve> curve = MakeCurve({{0, 0, 9, 5, -5}, {8, 1, 200, -127, 127}, {16, 0, 3, 0, 1}});
    curve->SetPositiveSideColor(77);
    curve->SetNegativeSideColor(12);
    // The fit is forced before storing, so the archive carries computed ends and the mark that
    // they are fitted.
    Ends(*curve);
    const std::vector<uint8_t> bytes = Store(*curve);
    // Version, weight, default, count, 3 x 17, length, 16 end bytes, fitted, count, 2 x 8, colours.
    EXPECT_EQ(bytes.size(), 1u + 4 + 1 + 4 + 3 * 17 + 8 + 16 + 1 + 4 + 2 * 8 + 8);
    CPtr<CImageCurve> loaded = Load(bytes);
    // Storing the loaded curve again must reproduce the same bytes, which covers fields without a
    // getter as well.
    EXPECT_EQ(Store(*loaded), bytes);
    EXPECT_EQ(loaded->GetTotalWeight(), 212);
    EXPECT_EQ(loaded->GetPositiveSideColor(), 77);
    EXPECT_EQ(loaded->GetPoints()[1], (CImageCurvePoint{8, 1, 200, -127, 127}));

    CImageCurve empty;
    // A curve without points can be stored and loaded, even though Initialize would refuse to
    // create one.
    EXPECT_EQ(Store(*Load(Store(empty))), Store(empty));
    CPtr<IImageCurve> border = Image::CreateTwoPointImageCurve(CPoint(3, 0), CPoint(3, 9));
    EXPECT_TRUE(Load(Store(*border))->IsDefault());
}

TEST(ImageCurve, DamagedArchivesAreRefused)
{
    CPtr<CImageCurve> curve = MakeCurve({{0, 0, 9, 0, 0}, {8, 1, 9, 0, 0}, {16, 0, 9, 0, 0}});
    const std::vector<uint8_t> good = Store(*curve);
    // Works on a fresh copy of the good archive, so a case carries a single damage. The patch must
    // lie inside the archive, as memcpy does not check that.
    auto patched = [&](size_t offset, std::vector<uint8_t> with) {
        std::vector<uint8_t> bytes = good;
        std::memcpy(bytes.data() + offset, with.data(), with.size());
        return bytes;
    };
    // Offsets follow the layout in the size check above: one version byte and four weight bytes
    // put the default flag at 5, and the point count follows at 6.
    const size_t defaultAt = 5;
    const size_t countAt = 6;
    // Three points of 17 bytes put the length at 61. The fitted flag then comes at 85 and the
    // vertex count at 86, so a change to the stored layout or to the number of points moves them
    // all.
    const size_t lengthAt = countAt + 4 + 3 * 17;
    const size_t fittedAt = lengthAt + 8 + 16;
    const size_t vertexCountAt = fittedAt + 1;
    const double zero = 0;
    const double nan = NAN;
    std::vector<uint8_t> zeroBytes(8);
    std::memcpy(zeroBytes.data(), &zero, 8);
    std::vector<uint8_t> nanBytes(8);
    std::memcpy(nanBytes.data(), &nan, 8);
    // Covers flags other than 0 and 1, impossible counts and bad lengths. Read low byte first, the
    // second point count is 268435456 in an archive of 114 bytes, so it has to be refused and not
    // used to size an array. NaN needs care because it fails every ordered comparison.
    const std::vector<std::vector<uint8_t>> damaged = {
        patched(defaultAt, {2}),
        patched(countAt, {0xFF, 0xFF, 0xFF, 0xFF}),
        patched(countAt, {0x00, 0x00, 0x00, 0x10}),
        patched(fittedAt, {2}),
        patched(vertexCountAt, {0xFF, 0xFF, 0xFF, 0xFF}),
        patched(vertexCountAt, {1, 0, 0, 0}),
        patched(lengthAt, zeroBytes),
        patched(lengthAt, nanBytes),
    };
    for (size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(IsBadArchive(damaged[i]));
    }
    // Three points of weight 0, ends not fitted: no line to fit, refused at once rather than at the
    // first query.
    CPtr<CImageCurve> weightless = MakeCurve({{0, 0, 0, 0, 0}, {5, 1, 0, 0, 0}, {10, 0, 0, 0, 0}});
    EXPECT_TRUE(IsBadArchive(Store(*weightless)));
    // A missing last byte has an error code of its own, distinct from the one for damaged
    // contents.
    EXPECT_TRUE(RaisesArchiveError(std::vector<uint8_t>(good.begin(), good.end() - 1), Vtrl::ERR_END_OF_ARCHIVE));
    std::vector<uint8_t> newer = good;
    // The version is the first byte, and an unknown one is reported as such and not as damage.
    newer[0] = 1;
    EXPECT_TRUE(RaisesArchiveError(newer, Vtrl::ERR_BAD_ARCHIVE_VERSION));
}

TEST(ImageCurve, SortsByPointCountLargestFirst)
{
    // Below and above the quick sort's range of 8 items sorted by selection.
    for (const std::vector<int32_t>& counts :
         {std::vector<int32_t>{3, 9, 5}, std::vector<int32_t>{4, 12, 2, 12, 7, 30, 3, 9, 5, 5, 18, 2}}) {
        Vtrl::CObjectArray<IImageCurve> curves;
        for (const int32_t n : counts) {
            std::vector<CImageCurvePoint> points;
            for (int32_t i = 0; i < n; ++i) {
                // Points on a line of slope 2, so a curve is recognisable by its count alone.
                // Counts start at 2, the fewest points Initialize accepts.
                points.push_back({i, 2 * i, 10, 0, 0});
            }
            curves.Add(MakeCurve(points));
        }
        Image::SortImageCurvesByPointCount(curves);
        std::vector<int32_t> sorted;
        for (int32_t i = 0; i < curves.GetSize(); ++i) {
            // Only the counts are compared, so the order among curves of equal size, such as the
            // two with 12 points, is left open.
            sorted.push_back(curves[i]->GetPointsCount());
        }
        std::vector<int32_t> expected = counts;
        // Sorting through reverse iterators leaves the expected counts in descending order.
        std::sort(expected.rbegin(), expected.rend());
        EXPECT_EQ(sorted, expected);
    }
}

} // namespace

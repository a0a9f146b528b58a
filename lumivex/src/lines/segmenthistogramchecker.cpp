// Image::CSegmentHistogramChecker: the direction histogram test of a traced segment.
#include "lines/segmenthistogramchecker.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

#include "Vtrl/errors.h"

namespace Image {

namespace {

constexpr double DegreesPerRadian = 180 * 0.3183098861837907;

// The direction in degrees (0 <= t < 360) of the angle whose cosine is a / |(a, b)|, turned to
// 360 - t when `negative`; 0 for the zero vector.
double DirectionDegrees(double a, double b, bool negative)
{
    if (a == 0 && b == 0) {
        return 0;
    }
    const double t = std::acos(a / std::sqrt(a * a + b * b)) * DegreesPerRadian;
    return negative ? 360 - t : t;
}

} // namespace

CSegmentHistogramChecker::CSegmentHistogramChecker() : m_binWidth(360, 10) {}

void CSegmentHistogramChecker::Setup(int32_t threshold, int32_t binCount, int32_t percent)
{
    Vtrl::CheckInternal(binCount % 2 == 0);
    Vtrl::CheckInternal(binCount >= 2 && binCount <= MaxSegmentHistogramBins);
    m_threshold = threshold;
    m_binCount = binCount;
    m_percent = percent;
    m_binWidth = Vtrl::rational(360, binCount);
    BuildAngleTable();
    m_ready = true;
}

int32_t CSegmentHistogramChecker::BinOfAngle(double angleDegrees) const
{
    const int64_t f = static_cast<int64_t>(std::floor(angleDegrees)) % 360;
    // f / (num / den), floored, exactly.
    return static_cast<int32_t>(f * m_binWidth.Denominator() / m_binWidth.Numerator());
}

void CSegmentHistogramChecker::BuildAngleTable()
{
    // One table per bin count for the whole process: every Find of every line finder sets its
    // checker up, and the table never changes once built.
    static std::mutex guard;
    static std::map<int32_t, std::shared_ptr<const std::vector<int32_t>>> tables;
    const std::lock_guard<std::mutex> lock(guard);
    std::shared_ptr<const std::vector<int32_t>>& shared = tables[m_binCount];
    if (!shared) {
        auto table = std::make_shared<std::vector<int32_t>>(255 * 255, 0);
        for (int32_t gx = -127; gx <= 127; ++gx) {
            for (int32_t gy = -127; gy <= 127; ++gy) {
                (*table)[(gx + 127) * 255 + (gy + 127)] = BinOfAngle(DirectionDegrees(gx, gy, gy < 0));
            }
        }
        shared = std::move(table);
    }
    m_angleTable = shared;
}

std::array<int32_t, 4> CSegmentHistogramChecker::GetNormalBins(const CImageCurvePoint& first,
                                                               const CImageCurvePoint& last) const
{
    const int64_t dx = int64_t{first.X} - last.X;
    const int64_t dy = int64_t{last.Y} - first.Y;
    const double theta = DirectionDegrees(static_cast<double>(dy), static_cast<double>(dx), dx < 0);
    const int64_t f = static_cast<int64_t>(std::floor(theta)) % 360;
    const int64_t num = m_binWidth.Numerator();
    const int64_t den = m_binWidth.Denominator();
    const int32_t n = m_binCount;
    const auto h = static_cast<int32_t>(f * den / num);
    // floor(f / w + 1/2) = floor((2 f den + num) / (2 num)).
    const auto r = static_cast<int32_t>((2 * f * den + num) / (2 * num));
    const int32_t t = r == h ? (h - 1 + n) % n : (h + 1) % n;
    return {h, t, (h + n / 2) % n, (t + n / 2) % n};
}

bool CSegmentHistogramChecker::Check(const CImageSegment& segment) const
{
    Vtrl::CheckInternal(m_ready);
    std::vector<int32_t> counts(m_binCount, 0);
    const Vtrl::CArray<CImageCurvePoint>& points = segment.GetPoints();
    for (const CImageCurvePoint& p : points) {
        if (std::abs(p.GradientX) > m_threshold || std::abs(p.GradientY) > m_threshold) {
            ++counts[BinOfGradient(p.GradientX, p.GradientY)];
        }
    }
    int32_t peak = 0;
    for (int32_t b = 1; b < m_binCount; ++b) {
        if (counts[b] > counts[peak]) {
            peak = b;
        }
    }
    if (int64_t{m_percent} * points.GetSize() > int64_t{counts[peak]} * 100) {
        return false;
    }
    const std::array<int32_t, 4> bins = GetNormalBins(segment.GetFirstPoint(), segment.GetLastPoint());
    return peak == bins[0] || peak == bins[1] || peak == bins[2] || peak == bins[3];
}

} // namespace Image

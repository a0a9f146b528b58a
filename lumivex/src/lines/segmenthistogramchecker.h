// Image::CSegmentHistogramChecker: whether a traced segment lies on a real edge. The gradient
// directions of its pixels must agree (a peak bin holding at least the given share of its points)
// and point across the segment (the peak is the bin of the segment's normal, its nearer neighbour,
// or one of those two turned by 180 degrees: dark-to-light and light-to-dark edges both pass).
//
// Directions go into n bins of 360 / n degrees (exact): an angle t falls in bin
// floor((floor(t) mod 360) n / 360). A 255 x 255 table gives the bin of every gradient (gx, gy) in
// -127..127, so the test costs one look-up per pixel, no arc cosine.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Vtrl/rational.h"
#include "lines/imagesegment.h"

namespace Image {

// The largest bin count the checker takes (a host's value must not size its histogram unchecked);
// the line finder's callers use 30 to 54.
inline constexpr int32_t MaxSegmentHistogramBins = 1024;

class CSegmentHistogramChecker {
public:
    CSegmentHistogramChecker();

    // A point takes part when |gx| or |gy| exceeds `threshold`; `binCount` even, 2 ..
    // MaxSegmentHistogramBins (the internal error otherwise); the peak must hold `percent` percent.
    // Builds the angle table.
    void Setup(int32_t threshold, int32_t binCount, int32_t percent);
    bool IsReady() const { return m_ready; }

    bool Check(const CImageSegment& segment) const;
    // The four admissible bins of a segment from `first` to `last`: the normal's bin h, its nearer
    // neighbour t, then h and t turned by 180 degrees.
    std::array<int32_t, 4> GetNormalBins(const CImageCurvePoint& first, const CImageCurvePoint& last) const;

    // The bin of an angle in degrees (at least 0).
    int32_t BinOfAngle(double angleDegrees) const;
    // The table's bin of the gradient (gx, gy), both in -127..127.
    int32_t BinOfGradient(int32_t gx, int32_t gy) const { return (*m_angleTable)[(gx + 127) * 255 + (gy + 127)]; }

private:
    void BuildAngleTable();

    int32_t m_threshold = 0;
    int32_t m_binCount = 10;
    int32_t m_percent = 30;
    bool m_ready = false;
    // Shared by every checker with the same bin count.
    std::shared_ptr<const std::vector<int32_t>> m_angleTable;
    Vtrl::rational m_binWidth;
};

} // namespace Image

// The blur detector: the pass over the page, the measurement at an edge pixel, and the block
// orientation.
#include "quality/imageblurdetector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "Image/imagereaders.h"
#include "Vtrl/errors.h"
#include "quality/imageblurstatisticsanalyzerimpl.h"

namespace Image {

namespace {

// Keeps the divisor in GetAsymmetry above zero when the deviation is 0, as for samples that are
// all 0.
constexpr double BlurEpsilon = 2.220446049250313e-16;
constexpr int32_t BorderReach = CImageSlice::CurrentLine;
// floor(38.4) and floor(102.4): the measurements a sector needs to vote on a block's orientation
// and the voting sectors' measurements a block needs to be turned.
constexpr int32_t PolaritySectorMeasurements = 38;
constexpr int32_t PolarityBlockMeasurements = 102;

// The 21 gray lines around the current one, absent (null) outside the page; each line is locked
// once when it enters and unlocked when it leaves, and whatever is still held when the window goes
// (also on an error) is given back.
class CBlurLineWindow {
public:
    CBlurLineWindow(IGrayImageReader& reader, int32_t height) : m_reader(reader), m_height(height)
    {
        m_lines.fill(nullptr);
        // Lines -10..10: line 0 current.
        for (int32_t i = 0; i <= BorderReach; ++i) {
            Push(i);
        }
    }
    ~CBlurLineWindow()
    {
        // An exception leaving a destructor would end the program, so errors from unlocking stop
        // here.
        try {
            for (int32_t i = 0; i < CImageSlice::WindowLines; ++i) {
                if (m_lines[i] != nullptr) {
                    m_reader.UnlockLine(m_newest - (CImageSlice::WindowLines - 1) + i);
                }
            }
        } catch (...) {
            // Already on an error path, or the reader is broken: the first error is the one to see.
        }
    }
    CBlurLineWindow(const CBlurLineWindow&) = delete;
    CBlurLineWindow& operator=(const CBlurLineWindow&) = delete;

    // The window one line further down.
    void Advance() { Push(m_newest + 1); }
    // The array stays in place while its entries shift, so line pointers taken from it hold only
    // until the next Advance.
    const CGrayColor* const* Lines() const { return m_lines.data(); }

private:
    void Push(int32_t y)
    {
        // The oldest entry, line y - 21, leaves.
        if (m_lines[0] != nullptr) {
            // Cleared before the unlock, so that the destructor does not release the line a second
            // time if UnlockLine throws.
            m_lines[0] = nullptr;
            m_reader.UnlockLine(y - CImageSlice::WindowLines);
        }
        std::move(m_lines.begin() + 1, m_lines.end(), m_lines.begin());
        // The new entry is null and m_newest is already y before the lock is tried; if LockLine
        // throws, the destructor still matches entries to line numbers. Below the page the entry
        // simply stays null.
        m_lines.back() = nullptr;
        m_newest = y;
        if (y < m_height) {
            const CGrayColor* const line = m_reader.LockLine(y);
            Vtrl::CheckInternal(line != nullptr);
            m_lines.back() = line;
        }
    }

    IGrayImageReader& m_reader;
    int32_t m_height;
    int32_t m_newest = -1;
    std::array<const CGrayColor*, CImageSlice::WindowLines> m_lines;
};

// Both walks of a pixel are entered together, which keeps the forward and backward counts of a
// sector equal. A walk that is not clean counts as a dip on its side.
void AddEdgeMeasurement(CBlurDirectionStatistics& sector, const CProfileWalk& forward, const CProfileWalk& backward)
{
    const double forwardLength = forward.Length;
    const double backwardLength = backward.Length;
    const double forwardEnd = forward.EndValue;
    const double backwardEnd = backward.EndValue;
    sector.ForwardEndValues.Add(forwardEnd);
    sector.ForwardLengths.Add(forwardLength);
    sector.BackwardEndValues.Add(backwardEnd);
    sector.BackwardLengths.Add(backwardLength);
    sector.LengthProducts.Add(forwardLength, backwardLength);
    sector.EndValueProducts.Add(forwardEnd, backwardEnd);
    sector.ForwardDips += forward.Clean ? 0 : 1;
    sector.BackwardDips += backward.Clean ? 0 : 1;
}

} // namespace

double CRunningMoments::GetMean() const
{
    return m_count < 1 ? 0.0 : GetSum() / m_count;
}

double CRunningMoments::GetDeviation() const
{
    // A single sample would make the divisor m_count - 1 zero.
    if (m_count < 2) {
        return 0.0;
    }
    const double mean = GetMean();
    return std::sqrt(GetSquares() / (m_count - 1) - mean * mean);
}

double CRunningMoments::GetAsymmetry() const
{
    if (m_count < 2) {
        return 0.0;
    }
    const double m = GetMean();
    const double s = GetDeviation();
    return (2 * m * m * m - 3 * m * s + GetCubes() / m_count) / (s * s * s + BlurEpsilon);
}

void CBlurDirectionStatistics::SwapForwardBackward()
{
    std::swap(ForwardLengths, BackwardLengths);
    std::swap(ForwardEndValues, BackwardEndValues);
    std::swap(ForwardDips, BackwardDips);
}

// The factor is 4 / pi, so the angle is counted in eighths of a turn and rounded to the nearest:
// (10, 10) gives 1, and (0, -10) gives -2, hence 6. Both -4 and 4 mean the direction of negative
// gx and give 4. A zero gradient gives 0.
int32_t GetGradientSector(int32_t gx, int32_t gy)
{
    const float angle = std::atan2(static_cast<float>(gy), static_cast<float>(gx));
    const auto r = static_cast<int32_t>(std::round(static_cast<double>(angle) * 1.2732395447351628));
    if (r == 4 || r == -4) {
        return 4;
    }
    return r >= 0 ? r : r + 8;
}

// Both arguments must lie in -255 .. 255, as differences of two gray values do; beyond that the
// index leaves its row or the table. The 511 x 511 table is filled on the first call, and (0, 0)
// is at 255 * 511 + 255 = 130560.
int32_t LookUpGradientSector(int32_t gx, int32_t gy)
{
    constexpr int32_t range = 255;
    constexpr int32_t side = 2 * range + 1;
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> sectors(static_cast<size_t>(side) * side);
        for (int32_t y = -range; y <= range; ++y) {
            for (int32_t x = -range; x <= range; ++x) {
                sectors[static_cast<size_t>(y + range) * side + static_cast<size_t>(x + range)] =
                    static_cast<uint8_t>(GetGradientSector(x, y));
            }
        }
        return sectors;
    }();
    return table[static_cast<size_t>(gy + range) * side + static_cast<size_t>(gx + range)];
}

// An edge contrast of 30.5 gives 45. From 170 up the result is 255, which no difference of gray
// values exceeds, so MeasurePixel then records nothing; NaN is sent the same way, because
// converting it to an integer is undefined.
uint8_t ComputeBlurContrastThreshold(double edgeContrast)
{
    const double threshold = std::floor(1.5 * edgeContrast);
    return std::isnan(threshold) ? 255 : static_cast<uint8_t>(std::clamp(threshold, 0.0, 255.0));
}

void NormalizeBlockEdgePolarity(CBlurBlockMatrix& blocks)
{
    for (CBlurBlockStatistics& block : blocks.Blocks) {
        int64_t total = 0;
        int32_t votesFor = 0;
        int32_t votesAgainst = 0;
        for (const CBlurDirectionStatistics& sector : block.Sectors) {
            const int32_t m = std::max(sector.ForwardLengths.GetCount(), sector.BackwardLengths.GetCount());
            // Small sectors neither vote nor add to the total. Two sectors of 38 reach 76 and
            // leave the block as it is; three reach 114 and let it be turned.
            if (m < PolaritySectorMeasurements) {
                continue;
            }
            total += m;
            if (sector.ForwardEndValues.GetMean() < sector.BackwardEndValues.GetMean()) {
                ++votesAgainst;
            } else {
                ++votesFor;
            }
        }
        // A tie also turns the block, and the turn covers the sectors too small to vote, so the
        // whole block keeps one orientation.
        if (total >= PolarityBlockMeasurements && votesAgainst <= votesFor) {
            for (CBlurDirectionStatistics& sector : block.Sectors) {
                sector.SwapForwardBackward();
            }
        }
    }
}

CImageBlurDetector::CImageBlurDetector(const Vtrl::CPtr<IImage>& gray, const Vtrl::CPtr<IImage>& edges,
                                       double edgeContrast)
    : m_gray(gray), m_edges(edges), m_edgeContrast(edgeContrast),
      m_threshold(ComputeBlurContrastThreshold(edgeContrast))
{
    Vtrl::CheckInternal(!gray.IsNull() && gray->GetColorType() == ICT_Gray);
    Vtrl::CheckInternal(!edges.IsNull() && edges->GetColorType() == ICT_RLE);
    const Vtrl::CPtr<IImageInfo> grayInfo = gray->GetImageInfo();
    const Vtrl::CPtr<IImageInfo> edgeInfo = edges->GetImageInfo();
    Vtrl::CheckInternal(!grayInfo.IsNull() && !edgeInfo.IsNull());
    m_width = grayInfo->GetWidth();
    m_height = grayInfo->GetHeight();
    Vtrl::CheckInternal(m_width >= 1 && m_height >= 1);
    Vtrl::CheckInternal(edgeInfo->GetWidth() == m_width && edgeInfo->GetHeight() == m_height);
    constexpr int32_t size = CBlurBlockMatrix::BlockSize;
    // Rounded up, so a partial block at the right or bottom edge has its own entry and the
    // divisions in MeasurePixel stay inside the matrix. The sum is in 64 bits because a side near
    // the 32-bit limit would overflow.
    m_blocks.Rows = static_cast<int32_t>((int64_t{m_height} + size - 1) / size);
    m_blocks.Columns = static_cast<int32_t>((int64_t{m_width} + size - 1) / size);
    m_blocks.Blocks.resize(static_cast<size_t>(m_blocks.Rows) * static_cast<size_t>(m_blocks.Columns));
}

Vtrl::CPtr<IImageBlurDetectorResult> CImageBlurDetector::GetResult()
{
    if (!m_computed) {
        CollectStatistics();
        // Must follow the collection and run once: a block with tied votes could be turned back by
        // a second run. The analyzer then sees the oriented blocks.
        NormalizeBlockEdgePolarity(m_blocks);
        CImageBlurStatisticsAnalyzer analyzer(m_edgeContrast);
        m_result = analyzer.MakeResult(m_blocks);
        m_computed = true;
    }
    return m_result;
}

void CImageBlurDetector::CollectStatistics()
{
    const Vtrl::CPtr<IGrayImageReader> grayReader = CreateGrayImageReader(m_gray);
    const Vtrl::CPtr<IRLEImageReader> edgeReader = CreateRLEImageReader(m_edges);
    CBlurLineWindow window(*grayReader, m_height);
    for (int32_t y = 1; y < m_height - 1; ++y) {
        window.Advance();
        const CRleStroke* const edgeLine = edgeReader->LockLine(y);
        Vtrl::CheckInternal(edgeLine != nullptr);
        // The edge line is given back on an error too, and the error is passed on.
        try {
            ProcessLine(window.Lines(), edgeLine, y);
        } catch (...) {
            edgeReader->UnlockLine(y);
            throw;
        }
        edgeReader->UnlockLine(y);
    }
}

void CImageBlurDetector::ProcessLine(const CGrayColor* const* window, const CRleStroke* edgeLine, int32_t y)
{
    // Columns 0 and W - 1 have no left or right neighbour for the gradient.
    const int32_t first = 1;
    const int32_t last = m_width - 2;
    for (const CRleStroke* stroke = edgeLine; !IsRleTerminator(*stroke); ++stroke) {
        // A stroke's end is exclusive: on a page 100 wide, a stroke from 0 to 100 is measured at
        // columns 1 to 98.
        const int32_t start = std::max<int32_t>(stroke->Start, first);
        const int32_t end = std::min<int32_t>(stroke->End, last + 1);
        for (int32_t x = start; x < end; ++x) {
            MeasurePixel(window, x, y);
        }
    }
}

void CImageBlurDetector::MeasurePixel(const CGrayColor* const* window, int32_t x, int32_t y)
{
    constexpr int32_t current = CImageSlice::CurrentLine;
    const CGrayColor* const line = window[current];
    // The vertical difference is upper minus lower, so a positive value means lighter above.
    const int32_t sector =
        LookUpGradientSector(line[x + 1] - line[x - 1], window[current - 1][x] - window[current + 1][x]);
    const CSectorStep step = SectorSteps[sector];
    // The margin is needed only along axes the walk moves on: a purely horizontal profile is still
    // measured near the top, where entries of the window are null.
    if (step.Dy != 0 && (y < BorderReach || y >= m_height - BorderReach)) {
        return;
    }
    if (step.Dx != 0 && (x < BorderReach || x >= m_width - BorderReach)) {
        return;
    }
    // A cheap test before the walks: the gray values three steps away on either side must differ
    // by more than the threshold.
    const int32_t ahead = window[current + 3 * step.Dy][x + 3 * step.Dx];
    const int32_t behind = window[current - 3 * step.Dy][x - 3 * step.Dx];
    if (std::abs(ahead - behind) <= m_threshold) {
        return;
    }
    const bool diagonal = IsDiagonalSector(sector);
    // A diagonal step is about 1.41 pixels long, so 2 and 7 steps cover nearly the same distances
    // as 3 and 10 straight ones.
    const int32_t firstStep = diagonal ? 2 : 3;
    const int32_t stepLimit = diagonal ? 7 : 10;
    const CProfileWalk forward = CImageSlice(window, x, sector).WalkProfile(true, firstStep, stepLimit);
    const CProfileWalk backward =
        CImageSlice(window, x, OppositeSector(sector)).WalkProfile(false, firstStep, stepLimit);
    // A zero end value on one side discards both walks, so no half measurement is entered.
    if (forward.EndValue == 0 || backward.EndValue == 0) {
        return;
    }
    constexpr int32_t size = CBlurBlockMatrix::BlockSize;
    // Both walks go under the forward sector, in the block that holds the edge pixel itself, even
    // where the profile crosses into a neighbouring block.
    AddEdgeMeasurement(m_blocks.At(y / size, x / size).Sectors[sector], forward, backward);
}

} // namespace Image

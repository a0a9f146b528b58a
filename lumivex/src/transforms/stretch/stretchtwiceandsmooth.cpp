// The stretch-twice-and-smooth fetcher: doubling with contour half-pixels decided from gray.
#include "transforms/stretch/stretchtwiceandsmooth.h"

#include <algorithm>
#include <cstring>

#include "Image/rlestroke.h"
#include "Vtrl/errors.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "rle/rlelines.h"
#include "services/imageservices.h"
#include "transforms/stretch/fetchertools.h"

namespace Image {

namespace {

// Bytes of target lines one call fills, before the count is made even.
constexpr int64_t BlockBytes = 260000;

int32_t DoubledResolution(int32_t dpi)
{
    Vtrl::CheckInternal(dpi >= 0 && dpi < (int32_t{1} << 30));
    return 2 * dpi;
}

} // namespace

CStretchTwiceAndSmoothFetcher::CStretchTwiceAndSmoothFetcher(const Vtrl::CPtr<IImage>& grayImage,
                                                             const Vtrl::CPtr<IImage>& bwImage)
{
    Vtrl::CheckInternal(grayImage != nullptr && bwImage != nullptr);
    m_grayReader = CreateGrayImageReader(grayImage);
    m_bwReader = CreateRLEImageReader(bwImage);
    const Vtrl::CPtr<IImageInfo> bwInfo = bwImage->GetImageInfo();
    const Vtrl::CPtr<IImageInfo> grayInfo = grayImage->GetImageInfo();
    Vtrl::CheckInternal(bwInfo != nullptr && grayInfo != nullptr);
    m_width = bwInfo->GetWidth();
    m_height = bwInfo->GetHeight();
    Vtrl::CheckInternal(m_width >= 1 && m_height >= 1);
    // Gray lines are read at the black-and-white positions.
    Vtrl::CheckInternal(grayInfo->GetWidth() >= m_width && grayInfo->GetHeight() >= m_height);
    const int64_t targetWidth = 2 * int64_t{m_width};
    const int64_t targetHeight = 2 * int64_t{m_height};
    CheckImageSideLimit(static_cast<int32_t>(std::min<int64_t>(targetWidth, INT32_MAX)),
                        static_cast<int32_t>(std::min<int64_t>(targetHeight, INT32_MAX)));

    const Vtrl::CPtr<CImageInfo> info(new CImageInfo(bwInfo.Get(), false));
    info->SetWidth(static_cast<int32_t>(targetWidth));
    info->SetHeight(static_cast<int32_t>(targetHeight));
    const int32_t xDpi = bwInfo->GetHorizontalResolution();
    const int32_t yDpi = bwInfo->GetVerticalResolution();
    info->SetHorizontalResolution(xDpi == 0 ? 0 : DoubledResolution(xDpi));
    info->SetVerticalResolution(yDpi == 0 ? 0 : DoubledResolution(yDpi));
    m_info = info;

    const int64_t targetRoom = RleLineRoom(static_cast<int32_t>(targetWidth));
    const int64_t k = std::max<int64_t>(1, BlockBytes / (4 * targetRoom));
    m_linesPerBlock = static_cast<int32_t>((k + 1) / 2 * 2);

    const int32_t sourceRoom = RleLineRoom(m_width);
    for (CWindowLine& line : m_window) {
        line.Gray.SetSize(m_width);
        line.Runs.SetSize(sourceRoom);
    }
    m_sums.SetSize(m_width + 2 * Margin);
    m_common.SetSize(sourceRoom);
    m_difference.SetSize(sourceRoom);
    m_commonTarget.SetSize(static_cast<int>(targetRoom));
    m_differenceTarget.SetSize(static_cast<int>(targetRoom));
}

// --- Window ----------------------------------------------------------------------------------------

void CStretchTwiceAndSmoothFetcher::ClearWindow()
{
    for (CWindowLine& line : m_window) {
        line.Line = -1;
    }
    m_lineCount = 0;
    std::fill(m_sums.GetPtr(), m_sums.GetPtr() + m_sums.GetSize(), uint64_t{0});
}

void CStretchTwiceAndSmoothFetcher::CenterWindow(int32_t i)
{
    if (i == m_centre) {
        return;
    }
    // Empty until the move is complete: a move that fails leaves a window the next one rebuilds.
    const int32_t centre = m_centre;
    m_centre = -1;
    if (centre >= 0 && i == centre + 1) {
        RemoveWindowLine(centre - 2);
        AddWindowLine(i + 2);
    } else if (centre >= 0 && i == centre - 1) {
        RemoveWindowLine(centre + 2);
        AddWindowLine(i - 2);
    } else {
        ClearWindow();
        for (int32_t r = i - 2; r <= i + 2; ++r) {
            AddWindowLine(r);
        }
    }
    m_centre = i;
}

void CStretchTwiceAndSmoothFetcher::AddWindowLine(int32_t r)
{
    if (r < 0 || r >= m_height) {
        return;
    }
    CWindowLine& slot = m_window[r % WindowLines];
    Vtrl::CheckInternal(slot.Line < 0);
    const int32_t width = m_width;

    // The runs first, checked: each starts at or after the end of the one before, is not empty
    // and ends within the line. Runs that touch become one, so that the copy is a valid line.
    {
        const CRleStroke* line = m_bwReader->LockLine(r);
        Vtrl::CheckInternal(line != nullptr);
        CRleStroke* out = slot.Runs.GetPtr();
        CRleStroke* const first = out;
        int32_t previousEnd = 0;
        bool valid = true;
        for (const CRleStroke* run = line; !IsRleTerminator(*run); ++run) {
            const int32_t start = run->Start;
            const int32_t end = run->End;
            if (start < previousEnd || start >= end || end > width) {
                valid = false;
                break;
            }
            if (out != first && start == previousEnd) {
                out[-1].End = run->End;
            } else {
                *out++ = *run;
            }
            previousEnd = end;
        }
        *out = RleTerminator;
        m_bwReader->UnlockLine(r);
        Vtrl::CheckInternal(valid);
    }
    {
        const CGrayColor* gray = m_grayReader->LockLine(r);
        Vtrl::CheckInternal(gray != nullptr);
        std::memcpy(slot.Gray.GetPtr(), gray, static_cast<size_t>(width));
        m_grayReader->UnlockLine(r);
    }

    AccumulateLine(slot, false);
    slot.Line = r;
    ++m_lineCount;
}

void CStretchTwiceAndSmoothFetcher::RemoveWindowLine(int32_t r)
{
    if (r < 0 || r >= m_height) {
        return;
    }
    CWindowLine& slot = m_window[r % WindowLines];
    Vtrl::CheckInternal(slot.Line == r);
    // Exactly what AddWindowLine put in, from the copy it kept.
    AccumulateLine(slot, true);
    slot.Line = -1;
    --m_lineCount;
}

void CStretchTwiceAndSmoothFetcher::AccumulateLine(const CWindowLine& line, bool remove)
{
    // Wrapping arithmetic: taking away the words once added gives back the sums exactly.
    const uint8_t* g = line.Gray.GetPtr();
    uint64_t* sums = m_sums.GetPtr() + Margin;
    const int32_t width = m_width;
    if (remove) {
        for (int32_t x = 0; x < width; ++x) {
            sums[x] -= g[x];
        }
    } else {
        for (int32_t x = 0; x < width; ++x) {
            sums[x] += g[x];
        }
    }
    for (const CRleStroke* run = line.Runs.GetPtr(); !IsRleTerminator(*run); ++run) {
        for (int32_t x = run->Start; x < run->End; ++x) {
            const uint64_t black = (uint64_t{g[x]} << 16) | (uint64_t{1} << 32);
            sums[x] = remove ? sums[x] - black : sums[x] + black;
        }
    }
}

const CStretchTwiceAndSmoothFetcher::CWindowLine& CStretchTwiceAndSmoothFetcher::WindowLine(int32_t r) const
{
    const CWindowLine& slot = m_window[r % WindowLines];
    Vtrl::CheckInternal(r >= 0 && slot.Line == r);
    return slot;
}

CStretchTwiceAndSmoothFetcher::CWindowStatistics CStretchTwiceAndSmoothFetcher::StatisticsAt(int32_t p) const
{
    // Entries p - 2 .. p + 2 of the padded row; the columns outside the line add zeros.
    const uint64_t* sums = m_sums.GetPtr() + p;
    const uint64_t total = sums[0] + sums[1] + sums[2] + sums[3] + sums[4];
    const int32_t gray = static_cast<int32_t>(total & 0xFFFF);
    const int32_t black = static_cast<int32_t>((total >> 16) & 0xFFFF);
    const int32_t count = static_cast<int32_t>((total >> 32) & 0xFFFF);
    const int32_t columns = std::min(m_width - 1, p + 2) - std::max(0, p - 2) + 1;
    return {black, count, gray - black, columns * m_lineCount - count};
}

// --- Dark tests ------------------------------------------------------------------------------------
// The mean of k pixels of sum s is dark when s / k >= (BS / BN + WS / WN) / 2, that is, in
// integers, s (2 / k) BN WN >= BS WN + WS BN. A window without black or without white pixels makes
// both sides 0: dark.

bool CStretchTwiceAndSmoothFetcher::IsDarkBetweenColumns(const CWindowStatistics& s, const uint8_t* g, int32_t p) const
{
    const int32_t pair = p < m_width - 1 ? g[p] + g[p + 1] : 2 * g[p];
    return pair * s.BlackCount * s.WhiteCount >= s.BlackSum * s.WhiteCount + s.WhiteSum * s.BlackCount;
}

bool CStretchTwiceAndSmoothFetcher::IsDarkAtCorner(const CWindowStatistics& s, const uint8_t* g1, const uint8_t* g2,
                                                   int32_t p) const
{
    const int32_t midpoint = s.BlackSum * s.WhiteCount + s.WhiteSum * s.BlackCount;
    if (p < m_width - 1) {
        const int32_t four = g1[p] + g2[p] + g1[p + 1] + g2[p + 1];
        return (four * s.WhiteCount * s.BlackCount * 2) / 4 >= midpoint;
    }
    return (g1[p] + g2[p]) * s.WhiteCount * s.BlackCount >= midpoint;
}

bool CStretchTwiceAndSmoothFetcher::IsDarkBetweenRows(const CWindowStatistics& s, const uint8_t* g1, const uint8_t* g2,
                                                      int32_t p) const
{
    return (g1[p] + g2[p]) * s.WhiteCount * s.BlackCount >= s.BlackSum * s.WhiteCount + s.WhiteSum * s.BlackCount;
}

// --- Target lines ------------------------------------------------------------------------------------

CRleStroke* CStretchTwiceAndSmoothFetcher::BuildEvenLine(int32_t i, CRleStroke* out) const
{
    const CWindowLine& line = WindowLine(i);
    const uint8_t* g = line.Gray.GetPtr();
    // The runs of a valid line stay apart: S >= 2s - 1 > 2e' of the run before.
    for (const CRleStroke* run = line.Runs.GetPtr(); !IsRleTerminator(*run); ++run) {
        const int32_t s = run->Start;
        const int32_t e = run->End;
        const int32_t start = s > 0 && IsDarkBetweenColumns(StatisticsAt(s - 1), g, s - 1) ? 2 * s - 1 : 2 * s;
        const int32_t end = IsDarkBetweenColumns(StatisticsAt(e - 1), g, e - 1) ? 2 * e : 2 * e - 1;
        *out++ = {static_cast<int16_t>(start), static_cast<int16_t>(end)};
    }
    *out++ = RleTerminator;
    return out;
}

CRleStroke* CStretchTwiceAndSmoothFetcher::BuildOddLine(int32_t i, CRleStroke* out)
{
    if (i == m_height - 1) {
        return BuildEvenLine(i, out);
    }
    const CWindowLine& upper = WindowLine(i);
    const CWindowLine& lower = WindowLine(i + 1);
    const CRleStroke* a = upper.Runs.GetPtr();
    const CRleStroke* b = lower.Runs.GetPtr();
    if (IsRleTerminator(*a) && IsRleTerminator(*b)) {
        *out++ = RleTerminator;
        return out;
    }
    const uint8_t* g1 = upper.Gray.GetPtr();
    const uint8_t* g2 = lower.Gray.GetPtr();

    // The common runs, each end decided at its corner.
    IntersectRleLines(a, b, m_common.GetPtr());
    CRleStroke* common = m_commonTarget.GetPtr();
    for (const CRleStroke* run = m_common.GetPtr(); !IsRleTerminator(*run); ++run) {
        const int32_t s = run->Start;
        const int32_t e = run->End;
        const int32_t start = s > 0 && IsDarkAtCorner(StatisticsAt(s - 1), g1, g2, s - 1) ? 2 * s - 1 : 2 * s;
        const int32_t end = IsDarkAtCorner(StatisticsAt(e - 1), g1, g2, e - 1) ? 2 * e : 2 * e - 1;
        *common++ = {static_cast<int16_t>(start), static_cast<int16_t>(end)};
    }
    *common = RleTerminator;

    // The runs black on one line only, half-pixel by half-pixel: the left half of x between the
    // rows, the right half at the corner of x and x + 1, and the right half of the column before.
    XorRleLines(a, b, m_difference.GetPtr());
    CRleStroke* difference = m_differenceTarget.GetPtr();
    for (const CRleStroke* run = m_difference.GetPtr(); !IsRleTerminator(*run); ++run) {
        const int32_t m = run->Start;
        const int32_t r = run->End;
        int32_t open = -1;
        if (m > 0 && IsDarkAtCorner(StatisticsAt(m - 1), g1, g2, m - 1)) {
            open = 2 * m - 1;
        }
        for (int32_t x = m; x < r; ++x) {
            // Both halves of column x ask the same window.
            const CWindowStatistics statistics = StatisticsAt(x);
            if (IsDarkBetweenRows(statistics, g1, g2, x)) {
                if (open < 0) {
                    open = 2 * x;
                }
            } else if (open >= 0) {
                *difference++ = {static_cast<int16_t>(open), static_cast<int16_t>(2 * x)};
                open = -1;
            }
            if (IsDarkAtCorner(statistics, g1, g2, x)) {
                if (open < 0) {
                    open = 2 * x + 1;
                }
            } else if (open >= 0) {
                *difference++ = {static_cast<int16_t>(open), static_cast<int16_t>(2 * x + 1)};
                open = -1;
            }
        }
        if (open >= 0) {
            *difference++ = {static_cast<int16_t>(open), static_cast<int16_t>(2 * r)};
        }
    }
    *difference = RleTerminator;

    return UniteRleLines(m_commonTarget.GetPtr(), m_differenceTarget.GetPtr(), out);
}

void CStretchTwiceAndSmoothFetcher::FetchLines(int32_t y, IRLEImageWriter& writer)
{
    const int32_t targetHeight = 2 * m_height;
    const CLineBlock block = BlockOfLine(y, m_linesPerBlock, targetHeight);
    Vtrl::CheckInternal(block.Start % 2 == 0 && block.End % 2 == 0);
    for (int32_t i = block.Start / 2; i < block.End / 2; ++i) {
        CenterWindow(i);
        for (int32_t t = 2 * i; t <= 2 * i + 1; ++t) {
            CRleStroke* const room = writer.BeginLine(t);
            Vtrl::CheckInternal(room != nullptr);
            CRleStroke* const end = t == 2 * i ? BuildEvenLine(i, room) : BuildOddLine(i, room);
            writer.EndLine(t, end);
            writer.UnlockLine(t);
        }
    }
}

} // namespace Image

// The oriented gradient planes.
#include "filters/orientedgradient.h"

#include <array>
#include <cmath>
#include <cstdlib>

#include "Vtrl/errors.h"
#include "transforms/stretch/fetchertools.h"

namespace Image {

namespace {

// The plane values of -1020..1020, index g + 1020.
const std::array<uint8_t, 2041>& PlaneTable()
{
    // A function-local static is built once, on the first call, and the language makes that safe
    // across threads. Later calls only return the reference, so the rounding division runs 2041
    // times in total and not twice per pixel.
    static const std::array<uint8_t, 2041> table = [] {
        std::array<uint8_t, 2041> values{};
        for (int32_t g = -1020; g <= 1020; ++g) {
            values[static_cast<size_t>(g + 1020)] = GradientPlaneValue(g);
        }
        return values;
    }();
    return table;
}

// Relies on columns 1 and width - 2 already holding this row's results, so the kernels call it
// after their loop. At width 3 both edges copy the single inner column.
void CopyEdgeColumns(uint8_t* out, int32_t width)
{
    out[0] = out[1];
    out[width - 1] = out[width - 2];
}

// Slides a three-row window down the image and runs the kernel for C once per row. Needs a height
// of at least 2, because rows 0 and 1 are locked before the loop starts.
template <TImageColorType C>
void ComputeRows(const Vtrl::CPtr<IImage>& image, int32_t width, int32_t height, const Vtrl::CPtr<IImage>& xPlane,
                 const Vtrl::CPtr<IImage>& yPlane, const Vtrl::CPtr<IImage>& magnitudePlane)
{
    const auto reader = CreateReaderOf<C>(image);
    const Vtrl::CPtr<IGrayImageWriter> xWriter = CreateGrayImageWriter(xPlane);
    const Vtrl::CPtr<IGrayImageWriter> yWriter = CreateGrayImageWriter(yPlane);
    const Vtrl::CPtr<IGrayImageWriter> magnitudeWriter = CreateGrayImageWriter(magnitudePlane);
    const auto lockRow = [&](int32_t y) { return reinterpret_cast<const uint8_t*>(reader->LockLine(y)); };
    // Three rows at hand; each source row is locked once and given back when the window leaves it.
    const uint8_t* previous = lockRow(0);
    // Row 0 stands in for its own missing upper neighbour under a single lock, so it must also be
    // unlocked only once.
    const uint8_t* current = previous;
    const uint8_t* next = lockRow(1);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* above = y == 0 ? current : previous;
        // On the last row `next` is null, so the kernel has to be given `current` instead.
        const uint8_t* below = y == height - 1 ? current : next;
        uint8_t* xOut = xWriter->LockLine(y);
        uint8_t* yOut = yWriter->LockLine(y);
        uint8_t* magnitudeOut = magnitudeWriter->LockLine(y);
        if constexpr (C == ICT_Gray) {
            OrientedGradientGrayLine(above, current, below, width, xOut, yOut, magnitudeOut);
        } else {
            OrientedGradientColorLine(above, current, below, width, xOut, yOut, magnitudeOut);
        }
        magnitudeWriter->UnlockLine(y);
        yWriter->UnlockLine(y);
        xWriter->UnlockLine(y);
        if (y + 1 < height) {
            // At y = 0 there is no row -1 to give back, and row 0 is still needed as the upper row
            // of y = 1. From then on row y - 1 is released before row y + 2 is locked, so at most
            // three source rows are held.
            if (y >= 1) {
                reader->UnlockLine(y - 1);
            }
            previous = current;
            current = next;
            next = y + 2 < height ? lockRow(y + 2) : nullptr;
        }
    }
    // The loop skips its release step on the last row, which leaves exactly these two rows locked.
    // With height 3, row 0 goes back at y = 1 and rows 1 and 2 here.
    reader->UnlockLine(height - 2);
    reader->UnlockLine(height - 1);
}

} // namespace

void OrientedGradientGrayLine(const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t width, uint8_t* xOut,
                              uint8_t* yOut, uint8_t* magnitudeOut)
{
    // Points at the entry for g = 0, so a signed derivative indexes directly: -1020 reaches
    // element 0 and 1020 the last one. The weights 1, 2, 1 on bytes bound each derivative by 4 x
    // 255 = 1020, which keeps every lookup inside the table.
    const uint8_t* table = PlaneTable().data() + 1020;
    for (int32_t x = 1; x < width - 1; ++x) {
        const int32_t gx = (a[x - 1] + 2 * c[x - 1] + b[x - 1]) - (a[x + 1] + 2 * c[x + 1] + b[x + 1]);
        const int32_t gy = (a[x - 1] + 2 * a[x] + a[x + 1]) - (b[x - 1] + 2 * b[x] + b[x + 1]);
        xOut[x] = table[gx];
        yOut[x] = table[gy];
        // |g / 4| is at most 255, so the limit of each term never bites.
        magnitudeOut[x] = static_cast<uint8_t>((std::abs(gy / 4) + std::abs(gx / 4)) / 2);
    }
    CopyEdgeColumns(xOut, width);
    CopyEdgeColumns(yOut, width);
    CopyEdgeColumns(magnitudeOut, width);
}

void OrientedGradientColorLine(const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t width, uint8_t* xOut,
                               uint8_t* yOut, uint8_t* magnitudeOut)
{
    const uint8_t* table = PlaneTable().data() + 1020;
    // Works on one channel through byte offsets and returns the squared strength. That is at most
    // 2 x 1020 x 1020 = 2080800, well within int32_t, and it orders channels just as the root
    // would, so the root is taken once, for the winner.
    const auto derivatives = [&](int32_t l, int32_t m, int32_t r, int32_t& gx, int32_t& gy) {
        gx = (a[l] + 2 * c[l] + b[l]) - (a[r] + 2 * c[r] + b[r]);
        gy = (a[l] + 2 * a[m] + a[r]) - (b[l] + 2 * b[m] + b[r]);
        return gx * gx + gy * gy;
    };
    for (int32_t x = 1; x < width - 1; ++x) {
        // Byte offsets of the left, middle and right pixels' blue; adding 1 or 2 gives green or
        // red. The furthest read, r + 2 at x = width - 2, is the row's last byte, 3 * width - 1.
        const int32_t l = 3 * (x - 1);
        const int32_t m = 3 * x;
        const int32_t r = 3 * (x + 1);
        int32_t bx, by, gx, gy, rx, ry;
        const int32_t sBlue = derivatives(l, m, r, bx, by);
        const int32_t sGreen = derivatives(l + 1, m + 1, r + 1, gx, gy);
        const int32_t sRed = derivatives(l + 2, m + 2, r + 2, rx, ry);
        // Blue unless green is stronger, then red if stronger still: ties keep the earlier.
        const bool green = sBlue < sGreen;
        int32_t bestS = green ? sGreen : sBlue;
        int32_t bestX = green ? gx : bx;
        int32_t bestY = green ? gy : by;
        // Red is compared with the winner so far, not with blue. Strengths 900, 2500, 2500
        // therefore keep green.
        const bool red = bestS < sRed;
        bestS = red ? sRed : bestS;
        bestX = red ? rx : bestX;
        bestY = red ? ry : bestY;
        // Both planes and the magnitude come from the same channel. With bestX = 30 and bestY = 40
        // the planes get 131 and 132, and the magnitude is 50 * 0.125 + 0.5 = 6.75, stored as 6.
        xOut[x] = table[bestX];
        yOut[x] = table[bestY];
        // At most sqrt(2) x 1020 / 8 + 0.5 = 180.8: the limit to 255 never bites.
        magnitudeOut[x] = static_cast<uint8_t>(std::sqrt(static_cast<double>(bestS)) * 0.125 + 0.5);
    }
    CopyEdgeColumns(xOut, width);
    CopyEdgeColumns(yOut, width);
    CopyEdgeColumns(magnitudeOut, width);
}

void ComputeOrientedGradient(COrientedGradientCalculator& calculator, const Vtrl::CPtr<IImage>& image,
                             const Vtrl::CPtr<IImage>& xPlane, const Vtrl::CPtr<IImage>& yPlane,
                             const Vtrl::CPtr<IImage>& magnitudePlane)
{
    Vtrl::CheckInternal(image != nullptr);
    const TImageColorType type = image->GetColorType();
    Vtrl::CheckInternal(type == ICT_Gray || type == ICT_RGB);
    Vtrl::CheckInternal(yPlane != nullptr);
    Vtrl::CheckInternal(xPlane != nullptr);
    Vtrl::CheckInternal(magnitudePlane != nullptr);
    Vtrl::CheckInternal(yPlane->GetColorType() == ICT_Gray);
    Vtrl::CheckInternal(xPlane->GetColorType() == ICT_Gray);
    Vtrl::CheckInternal(magnitudePlane->GetColorType() == ICT_Gray);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    // The kernels need at least one inner column to copy the edges from, and ComputeRows locks two
    // rows up front.
    Vtrl::CheckInternal(width >= 3 && height >= 3);
    const auto sameSize = [&](const Vtrl::CPtr<IImage>& plane) {
        const Vtrl::CPtr<IImageInfo> planeInfo = plane->GetImageInfo();
        return planeInfo->GetWidth() == width && planeInfo->GetHeight() == height;
    };
    Vtrl::CheckInternal(sameSize(yPlane));
    Vtrl::CheckInternal(sameSize(xPlane));
    Vtrl::CheckInternal(sameSize(magnitudePlane));
    // The size is recorded only after all the checks above, and before the first row is computed.
    calculator.m_width = width;
    calculator.m_height = height;
    if (type == ICT_Gray) {
        ComputeRows<ICT_Gray>(image, width, height, xPlane, yPlane, magnitudePlane);
    } else {
        ComputeRows<ICT_RGB>(image, width, height, xPlane, yPlane, magnitudePlane);
    }
}

} // namespace Image

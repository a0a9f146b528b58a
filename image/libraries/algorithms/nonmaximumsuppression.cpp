/*
 * Scans a gray image in bands of ry + 1 rows and, inside a band, in blocks of rx + 1 columns,
 * picks one candidate per block and tests it against the neighbours outside that block. Both
 * public functions run the same template, whose flag only changes which neighbours may reject a
 * candidate. Image rows are locked as the bands move down and unlocked once no later band can
 * reach them; their pointers sit in the caller's state, so one state cannot serve two runs at
 * once.
 */
#include "algorithms/nonmaximumsuppression.h"

#include <algorithm>

#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Vtrl/errors.h"
#include "algorithms/imagelines.h"

namespace {

// Whether pixel (x1, y1) of value v1 beats (x2, y2) of value v2.
inline bool Beats(int32_t v1, int32_t x1, int32_t y1, int32_t v2, int32_t x2, int32_t y2)
{
    if (v1 != v2) {
        return v1 > v2;
    }
    // Breaks ties so that two different pixels never rank equal: with equal values (3, 1) beats
    // (1, 2) as 4 > 3, and (2, 2) beats (1, 3) because the sums match and its x is larger.
    if (x1 + y1 != x2 + y2) {
        return x1 + y1 > x2 + y2;
    }
    return x1 > x2;
}

// Whether a pixel of columns [x0, x1) of row y rejects the candidate (cx, cy, cv).
template <bool KeepPlateaus>
inline bool Rejects(const uint8_t* row, int32_t y, int32_t x0, int32_t x1, int32_t cx, int32_t cy, int32_t cv)
{
    for (int32_t x = x0; x < x1; ++x) {
        const int32_t v = row[x];
        if (KeepPlateaus ? v > cv : Beats(v, x, y, cv, cx, cy)) {
            return true;
        }
    }
    return false;
}

template <bool KeepPlateaus>
void Suppress(CNonMaximumSuppression& state, const Vtrl::CPtr<Image::IImage>& image,
              Vtrl::CArray<CPointWithByteValue>& out)
{
    Vtrl::CheckInternal(image != nullptr);
    Vtrl::CheckInternal(image->GetColorType() == Image::ICT_Gray);
    Vtrl::CheckInternal(out.IsEmpty());
    const int32_t rx = state.radiusX, ry = state.radiusY;
    Vtrl::CheckInternal(rx >= 0 && ry >= 0);
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth(), height = info->GetHeight();
    state.width = width;
    state.height = height;
    state.rows.SetSize(height);
    std::fill(state.rows.begin(), state.rows.end(), nullptr);
    const Vtrl::CPtr<Image::IGrayImageReader> reader = AlgorithmLines::ReaderOf<Image::IGrayImageReader>(image.Get());

    // Rows [lockedFrom, lockedTo) are locked: each band with ry rows above and below it.
    int32_t lockedFrom = 0, lockedTo = 0;
    const auto release = [&](int32_t to) {
        for (; lockedFrom < to; ++lockedFrom) {
            reader->UnlockLine(lockedFrom);
            state.rows[lockedFrom] = nullptr;
        }
    };
    try {
        // Two pixels of one block are at most rx columns and ry rows apart, so a block can hold
        // only one reported maximum. The sums are 64-bit because a radius near the int32 limit
        // would overflow when 1 is added.
        const int64_t bandHeight = int64_t{ry} + 1, blockWidth = int64_t{rx} + 1;
        for (int64_t bandStart = 0; bandStart < height; bandStart += bandHeight) {
            const int32_t b0 = static_cast<int32_t>(bandStart);
            const int32_t b1 = static_cast<int32_t>(std::min<int64_t>(bandStart + bandHeight, height));
            // With ry = 2 and height 10 the second band is rows 3..5 and needs rows 1..7: row 0 is
            // released and rows 5..7 are locked, while 1..4 stay locked from the first band.
            const int32_t need0 = static_cast<int32_t>(std::max<int64_t>(b0 - int64_t{ry}, 0));
            const int32_t need1 = static_cast<int32_t>(std::min<int64_t>(b1 + int64_t{ry}, height));
            release(need0);
            lockedTo = std::max(lockedTo, lockedFrom);
            for (; lockedTo < need1; ++lockedTo) {
                state.rows[lockedTo] = reader->LockLine(lockedTo);
            }
            for (int64_t blockStart = 0; blockStart < width; blockStart += blockWidth) {
                const int32_t k0 = static_cast<int32_t>(blockStart);
                const int32_t k1 = static_cast<int32_t>(std::min<int64_t>(blockStart + blockWidth, width));
                int32_t cx = k0, cy = b0, cv = state.rows[b0][k0];
                for (int32_t y = b0; y < b1; ++y) {
                    const uint8_t* row = state.rows[y];
                    for (int32_t x = k0; x < k1; ++x) {
                        if (Beats(row[x], x, y, cv, cx, cy)) {
                            cx = x;
                            cy = y;
                            cv = row[x];
                        }
                    }
                }
                // Bytes are unsigned, so a zero maximum means the whole block is zero.
                if (cv == 0) {
                    continue;
                }
                const int32_t x0 = static_cast<int32_t>(std::max<int64_t>(cx - int64_t{rx}, 0));
                const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(cx + int64_t{rx} + 1, width));
                const int32_t y0 = static_cast<int32_t>(std::max<int64_t>(cy - int64_t{ry}, 0));
                const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(cy + int64_t{ry} + 1, height));
                bool rejected = false;
                // The rows above and below the block come first, then the parts left and right of
                // it. The block's own pixels are skipped, since the candidate already beats them;
                // this is also why equal pixels of one block give one point even when plateaus are
                // kept.
                for (int32_t y = y0; y < b0 && !rejected; ++y) {
                    rejected = Rejects<KeepPlateaus>(state.rows[y], y, x0, x1, cx, cy, cv);
                }
                for (int32_t y = b1; y < y1 && !rejected; ++y) {
                    rejected = Rejects<KeepPlateaus>(state.rows[y], y, x0, x1, cx, cy, cv);
                }
                for (int32_t y = std::max(y0, b0); y < std::min(y1, b1) && !rejected; ++y) {
                    rejected = Rejects<KeepPlateaus>(state.rows[y], y, x0, k0, cx, cy, cv) ||
                               Rejects<KeepPlateaus>(state.rows[y], y, k1, x1, cx, cy, cv);
                }
                if (!rejected) {
                    out.Add({cx, cy, cv});
                }
            }
        }
    } catch (...) {
        // lockedTo advances only after LockLine has returned, so a row whose lock threw is not
        // unlocked here.
        release(lockedTo);
        throw;
    }
    release(lockedTo);
}

} // namespace

void SuppressNonMaxima(CNonMaximumSuppression& state, const Vtrl::CPtr<Image::IImage>& image,
                       Vtrl::CArray<CPointWithByteValue>& out)
{
    Suppress<false>(state, image, out);
}

void SuppressNonMaximaKeepingPlateaus(CNonMaximumSuppression& state, const Vtrl::CPtr<Image::IImage>& image,
                                      Vtrl::CArray<CPointWithByteValue>& out)
{
    Suppress<true>(state, image, out);
}

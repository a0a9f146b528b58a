// The sheared band profiles, from run-length lines by counting stroke ends and from gray lines
// by 16-bit column sums.
#include "skew/horzstripesprofiles.h"

#include <algorithm>
#include <cmath>

#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Vtrl/errors.h"

namespace Image {

// Sums the pixels of each horizontal band of BandRows rows column by column, with every row
// shifted sideways to follow a line at the given angle. Compute gets the shifts from RowShifts and
// passes them to ComputeBW or ComputeGray, which first call PrepareBands to size the shared
// m_values and then fill one profile per band. An object can complete Compute only once.
CHorzStripesProfiles::CShifts CHorzStripesProfiles::RowShifts(double angleDegrees, double& shiftOrigin)
{
    Vtrl::CheckInternal(std::isfinite(angleDegrees) && std::fabs(angleDegrees) < 90);
    const double slope = std::tan(angleDegrees * M_PI / 180);
    CShifts shifts{};
    for (int32_t j = 0; j < BandRows; ++j) {
        // |(j - 7) tan theta| stays far below 2^31 for the angles the search uses; round halves away.
        shifts[size_t(j)] = static_cast<int32_t>(std::lround((j - 7) * slope));
    }
    // The shifts rise or fall steadily with j, so the smallest is at one end. At 10 degrees they
    // run from -1 to 1 and become 0 to 2; the origin is then 1, the shift of the middle row.
    const int32_t smallest = std::min(shifts[0], shifts[BandRows - 1]);
    for (int32_t& s : shifts) {
        s -= smallest;
    }
    shiftOrigin = -smallest;
    return shifts;
}

void CHorzStripesProfiles::Compute(const Vtrl::CPtr<IImage>& image, double angleDegrees)
{
    Vtrl::CheckInternal(!m_computed);
    Vtrl::CheckInternal(image != nullptr);
    const TImageColorType type = image->GetColorType();
    Vtrl::CheckInternal(type == ICT_RLE || type == ICT_Gray);
    const int32_t height = image->GetImageInfo()->GetHeight();
    const CShifts shifts = RowShifts(angleDegrees, m_shiftOrigin);
    m_angleDegrees = angleDegrees;
    const int32_t bandCount = height / BandRows;
    // The rows left over are split above and below the bands: a height of 100 gives 6 bands and 10
    // spare rows, so the first band starts at row 5. A height below BandRows gives no bands.
    const int32_t firstRow = (height % BandRows) / 2;
    if (type == ICT_RLE) {
        ComputeBW(image, shifts, firstRow, bandCount);
    } else {
        ComputeGray(image, shifts, firstRow, bandCount);
    }
    m_computed = true;
}

void CHorzStripesProfiles::PrepareBands(int32_t width, const CShifts& shifts, int32_t firstRow, int32_t bandCount)
{
    const int32_t first = shifts[0], last = shifts[BandRows - 1];
    Vtrl::CheckInternal((first == 0 && last >= 0) || (last == 0 && first >= 0));
    Vtrl::CheckInternal(bandCount >= 0 && firstRow >= 0);
    m_imageWidth = width;
    // The largest shift is added to the width so that every shifted row fits whole.
    m_profileLength = std::max(first, last) + width;
    m_firstBandRow = firstRow;
    m_values.assign(size_t(bandCount) * size_t(m_profileLength), 0.0f);
    m_bands.resize(size_t(bandCount));
    for (int32_t i = 0; i < bandCount; ++i) {
        m_bands[size_t(i)] = {i * m_profileLength, firstRow + BandRows * i};
    }
}

void CHorzStripesProfiles::ComputeBW(const Vtrl::CPtr<IImage>& image, const CShifts& shifts, int32_t firstRow, int32_t bandCount)
{
    PrepareBands(image->GetImageInfo()->GetWidth(), shifts, firstRow, bandCount);
    const int32_t length = m_profileLength;
    // One extra entry is needed because a stroke reaching the right edge in the row shifted
    // furthest ends at index `length`.
    m_counts.assign(size_t(length) + 1, 0);
    const Vtrl::CPtr<IRLEImageReader> reader = CreateRLEImageReader(image);
    for (int32_t i = 0; i < bandCount; ++i) {
        std::fill(m_counts.begin(), m_counts.end(), 0);
        for (int32_t j = 0; j < BandRows; ++j) {
            const int32_t row = firstRow + BandRows * i + j;
            const int32_t shift = shifts[size_t(j)];
            for (const CRleStroke* s = reader->LockLine(row); !IsRleTerminator(*s); ++s) {
                // Only the changes in the count are stored; the running sum below restores it.
                // Strokes 3 to 6 and 4 to 8 in two rows give 1, 2, 2, 1, 1 for columns 3 to 7, the
                // end column being excluded.
                ++m_counts[size_t(s->Start + shift)];
                --m_counts[size_t(s->End + shift)];
            }
            reader->UnlockLine(row);
        }
        float* values = m_values.data() + size_t(i) * size_t(length);
        int32_t black = 0;
        for (int32_t x = 0; x < length; ++x) {
            black += m_counts[size_t(x)];
            // Scaling by 255 puts the counts in the same range as the gray sums, up to 3825 for 15
            // rows.
            values[x] = static_cast<float>(255 * black);
        }
        black += m_counts[size_t(length)];
        // Every stroke adds one and takes one away, so the total must come back to zero at the end
        // of each band.
        Vtrl::CheckInternal(black == 0);
    }
}

void CHorzStripesProfiles::ComputeGray(const Vtrl::CPtr<IImage>& image, const CShifts& shifts, int32_t firstRow, int32_t bandCount)
{
    const int32_t width = image->GetImageInfo()->GetWidth();
    PrepareBands(width, shifts, firstRow, bandCount);
    const int32_t length = m_profileLength;
    // 15 x 255 = 3825: every sum fits 16 bits.
    m_sums.assign(size_t(length), 0);
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(image);
    for (int32_t i = 0; i < bandCount; ++i) {
        std::fill(m_sums.begin(), m_sums.end(), uint16_t{0});
        for (int32_t j = 0; j < BandRows; ++j) {
            const int32_t row = firstRow + BandRows * i + j;
            // The row is added starting at its own shift; as shift + width is at most the profile
            // length, the sums stay inside m_sums.
            m_kernels->addRowToSums(m_sums.data() + shifts[size_t(j)], reader->LockLine(row), width);
            reader->UnlockLine(row);
        }
        float* values = m_values.data() + size_t(i) * size_t(length);
        for (int32_t x = 0; x < length; ++x) {
            values[x] = static_cast<float>(m_sums[size_t(x)]);
        }
    }
}

} // namespace Image

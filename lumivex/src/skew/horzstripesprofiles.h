// Image::CHorzStripesProfiles: the darkness profiles of the 15-row bands of an image, each band
// sheared by one angle before its columns are summed.
//
// The image is cut into height / 15 bands, centred (the first starts at row (height mod 15) / 2;
// the rows left over above and below take no part). For an angle theta, row j (0..14) of a band
// is moved right by shift(j) = round((j - 7) tan theta) - m pixels, m the smaller of shift(0) and
// shift(14) before the subtraction (so every shift is at least 0), and the band's columns are
// summed: profile position x of a band holds the darkness of the pixels (row j, column x -
// shift(j)) summed over its 15 rows, L = width + the largest shift positions. So a line through
// the band along which the column falls by tan theta per row down adds up at one position.
// Darkness is 255 per black pixel of a black-and-white image and the pixel value of a gray one.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "Vtrl/object.h"
#include "skew/profilekernels.h"

namespace Image {

class CHorzStripesProfiles {
public:
    static constexpr int32_t BandRows = 15;
    using CShifts = std::array<int32_t, BandRows>;

    struct CBand {
        int32_t offset;   // of the band's profile in the values
        int32_t firstRow; // of the image
    };

    explicit CHorzStripesProfiles(const CProfileKernels& kernels = CProfileKernels::Best()) : m_kernels(&kernels) {}

    // Fills the profiles of `image` (black and white or gray) at `angleDegrees` (a finite angle
    // below 90 degrees in magnitude). A second call, a missing image and another colour type are
    // the internal error.
    void Compute(const Vtrl::CPtr<IImage>& image, double angleDegrees);
    // The two colour types, from the shifts of Compute (the first 0 and the last at least 0, or
    // the reverse: the internal error otherwise) over `bandCount` bands from `firstRow`.
    void ComputeBW(const Vtrl::CPtr<IImage>& image, const CShifts& shifts, int32_t firstRow, int32_t bandCount);
    void ComputeGray(const Vtrl::CPtr<IImage>& image, const CShifts& shifts, int32_t firstRow, int32_t bandCount);

    bool IsComputed() const { return m_computed; }
    double GetAngle() const { return m_angleDegrees; }
    int32_t GetBandCount() const { return static_cast<int32_t>(m_bands.size()); }
    // The first row of band 0 (that of a band-less image: (height mod 15) / 2 all the same).
    int32_t GetFirstBandRow() const { return m_firstBandRow; }
    int32_t GetProfileLength() const { return m_profileLength; }
    int32_t GetImageWidth() const { return m_imageWidth; }
    // Minus the smaller of the first and the last row shift before the subtraction, >= 0.
    double GetShiftOrigin() const { return m_shiftOrigin; }
    const std::vector<CBand>& GetBands() const { return m_bands; }
    // The profile of band i, GetProfileLength() values.
    const float* GetProfile(int32_t band) const { return m_values.data() + m_bands[size_t(band)].offset; }

    // round((j - 7) tan theta) with halves away from zero, less the smaller end.
    static CShifts RowShifts(double angleDegrees, double& shiftOrigin);

private:
    void PrepareBands(int32_t width, const CShifts& shifts, int32_t firstRow, int32_t bandCount);

    const CProfileKernels* m_kernels;
    bool m_computed = false;
    double m_angleDegrees = 0;
    std::vector<float> m_values;
    std::vector<CBand> m_bands;
    int32_t m_firstBandRow = 0;
    int32_t m_profileLength = 0;
    int32_t m_imageWidth = 0;
    double m_shiftOrigin = 0;
    std::vector<int32_t> m_counts;
    std::vector<uint16_t> m_sums;
};

} // namespace Image

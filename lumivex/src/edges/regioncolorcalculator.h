// Image::CRegionColorCalculator: the median gray value of an 8-bit gray image inside a region, as
// the sheet-crop generator measures the bands on both sides of a candidate edge.
//
// Prepare locks every line of the image once and keeps the pointers, so that each query reads
// pixels directly; the lines stay locked until the calculator is destroyed. The median is the
// upper one (index n / 2 of the sorted values), read from a 256-bin count of the region's pixels.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/region.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"

namespace Image {

class CRegionColorCalculator {
public:
    CRegionColorCalculator() = default;
    ~CRegionColorCalculator();
    CRegionColorCalculator(const CRegionColorCalculator&) = delete;
    CRegionColorCalculator& operator=(const CRegionColorCalculator&) = delete;

    // Keeps the gray `image` (required) and locks all its lines; once per calculator (the internal
    // error otherwise).
    void Prepare(const Vtrl::CPtr<IImage>& image);
    // The upper median darkness of the pixels of `region` (required) inside the image, or -1 when
    // the region does not meet the image. After Prepare (the internal error otherwise).
    int32_t GetMedianColor(const Vtrl::CPtr<IRegion>& region) const;

private:
    Vtrl::CPtr<IImage> m_image;
    Vtrl::CPtr<IGrayImageReader> m_reader;
    Vtrl::CArray<const CGrayColor*> m_lines;
    Vtrl::CRect m_imageRect;
    bool m_prepared = false;
};

} // namespace Image

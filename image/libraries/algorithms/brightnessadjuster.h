// Evens out the ink strength of a gray page before binarization.
//
// The page is cut into cells of 64 x 64 pixels; each cell's ink level (one bin below the darkness
// of its upper quartile) gets a Q15 gain (32768 = 1.0, at most 1.5) that brings it to a reference
// level of the page's inner cells; cells without a usable gain take gains interpolated along rows
// and columns of cells (the neutral gain when the page has none at all), and every pixel is
// multiplied by a gain interpolated bilinearly between the cell centres.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"

// The pixels of one cell and its ink level.
struct CBrightnessCell {
    int32_t histogram[256];
    int32_t level;
};

// Sets `cell.level`: -1 for 9 pixels or fewer; else max(k - 1, 0) for the first bin k, going down
// from 255, at which the running count reaches a quarter of the pixels.
void FindUpperQuartileBin(CBrightnessCell& cell);

class CImageBrightnessAdjuster {
public:
    // `image` must be gray (the internal error otherwise).
    explicit CImageBrightnessAdjuster(const Vtrl::CPtr<Image::IImage>& image);

    // The adjusted page, mapped over a temporary file made by `services`; the page itself when it
    // has only one cell across or down.
    Vtrl::CPtr<Image::IImage> Adjust(Image::IImageServices& services);
    // Writes the adjusted page into `target`, a writable gray image of the page's size.
    void AdjustInto(const Vtrl::CPtr<Image::IImage>& target);
    // The Q15 gain of every cell, row by row, as AdjustInto found them (empty before).
    const Vtrl::CArray<int32_t>& GetCellGains() const { return m_gains; }

private:
    void CalculateGains();
    // Gains of every column of one pixel row from the gains at the cell centres of that row.
    void SpreadAcross(const int32_t* centres, int32_t* columns) const;

    Vtrl::CPtr<Image::IImage> m_image;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_cellsAcross = 0;
    int32_t m_cellsDown = 0;
    Vtrl::CArray<int32_t> m_gains;
};

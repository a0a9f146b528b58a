// Sobel gradient magnitude of a gray page with the histograms of its values, and the gradient
// threshold chosen from such a histogram.
//
// The magnitude of pixel (x, y) is (|Gx| + |Gy|) / 8 with the 3 x 3 Sobel kernels, rows and columns
// outside the image replaced by the nearest edge row or column; it is at most 255. The histograms
// count an inner rectangle of the page and the rest; row 0 is counted in neither.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

// One row of magnitudes from the rows above, at and below it (`width` >= 1 bytes each; the edge
// columns are replicated). Rows of 32 pixels or more take a vector form (AVX2 where the processor
// has it, else the portable one), which gives the same bytes as the pixel-by-pixel form.
void CalculateSobelRow(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t width, uint8_t* out);
// The pixel-by-pixel form, whatever the width.
void CalculateSobelRowScalar(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t width,
                             uint8_t* out);
// The portable vector form (straight loops over 16-bit arrays), whatever the width.
void CalculateSobelRowPortable(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t width,
                               uint8_t* out);
#if defined(__x86_64__) || defined(__i386__)
// The AVX2 form, whatever the width; only where the processor has AVX2 (SobelRowUsesAvx2).
void CalculateSobelRowAvx2(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t width, uint8_t* out);
#endif
// Whether CalculateSobelRow takes the AVX2 form for rows of 32 pixels or more.
bool SobelRowUsesAvx2();

class CGradientCalculator {
public:
    // `image` must be gray (the internal error otherwise). An inner rectangle (0, 0, 0, 0) becomes
    // the page without a margin of a tenth of its width and height (at least one pixel).
    CGradientCalculator(const Vtrl::CPtr<Image::IImage>& image, const Vtrl::CRect& inner);

    // A new gray gradient image (in process memory when `inMemory`, else mapped over a temporary
    // file) with both histograms filled.
    Vtrl::CPtr<Image::IImage> Calculate(Image::IImageServices& services, int32_t (&inner)[256], int32_t (&outer)[256],
                                        bool inMemory);
    // The same into `target`, a writable gray image of the source's size.
    void CalculateInto(const Vtrl::CPtr<Image::IImage>& target, int32_t (&inner)[256], int32_t (&outer)[256]);

    const Vtrl::CRect& GetInnerRect() const { return m_inner; }

private:
    Vtrl::CPtr<Image::IImage> m_image;
    int32_t m_width = 0;
    int32_t m_height = 0;
    Vtrl::CRect m_inner;
};

// The gradient image of `image` (gray, at least 3 x 3, the internal error otherwise) through a
// calculator.
Vtrl::CPtr<Image::IImage> CalculateSobelGradientImage(Image::IImageServices& services,
                                                      const Vtrl::CPtr<Image::IImage>& image, const Vtrl::CRect& inner,
                                                      int32_t (&innerHistogram)[256], int32_t (&outerHistogram)[256],
                                                      bool inMemory);

// A gradient threshold 1..255 from `histogram` of a gradient image of `size` (width, height):
// raised by 10 percent points with `raise`; with `capLowBins` the tall bins of the low band are cut
// in `histogram` itself. An empty histogram gives 1. `gradient` must be a gray image.
int32_t CalculateGradientThreshold(const Vtrl::CPtr<Image::IImage>& gradient, int32_t (&histogram)[256],
                                   Vtrl::CSize size, bool raise, bool capLowBins);

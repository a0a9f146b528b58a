// The colority map of a colour page (ink without colour, coloured ink, darkness), the hue,
// saturation and intensity of one pixel, and the hues of the colour finders' colour kinds.
//
// Fixed point. Everything is integer arithmetic; weights are Q15 (32768 = 1.0) and rounded by
// adding 16384 before an arithmetic right shift. Each pixel is taken to BT.601 luma and chroma:
//
//   Y  = (3735 B + 19235 G + 9798 R + 16384) >> 15      0 (black) .. 255 (white)
//   Cb = (16384 B - 10855 G - 5529 R) >> 15              -128 .. 127
//   Cr = (16384 R - 13720 G - 2664 B) >> 15              -128 .. 127
//
// For every pixel the map writes three bytes:
//   - darkness          255 - Y;
//   - achromatic weight how dark the pixel is where it has no colour: with d, the smaller of the
//                       pixel's |Cb| + |Cr| and that of the 3 x 3 mean chroma, (30 - d) L(Y) / 30
//                       for d <= 30 and 0 above;
//   - colority weight   how surely the pixel is coloured ink, judged on the 3 x 3 mean chroma
//                       (so that chroma noise and colour fringes at black strokes do not count):
//                       a colour is rebuilt from the pixel's luma and the mean chroma, and its
//                       saturation, its intensity and the mean chroma's size are weighed through
//                       tables. At least 40 marks a coloured pixel.
// The 3 x 3 mean repeats the first and last rows and columns; it is the sum of nine chroma values
// divided by 9, truncating toward zero.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imagepixels.h"
#include "Image/imageservices.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"

// The five weight tables of the colority map, indexed 0..255 (integer divisions throughout).
struct CColorityTables {
    // L: the achromatic weight of a luma: 255 up to 128, falling linearly to 51 at 190 and to 0
    // at 255.
    int32_t LumaWeight[256];
    // Q: Q15 of (i / 90)^2, 1.0 from 90 on; the saturation weight of dark colours.
    int32_t QuadraticSaturationWeight[256];
    // S: Q15 of i / 90, 1.0 from 90 on; the saturation weight of light colours.
    int32_t LinearSaturationWeight[256];
    // M: Q15 of 1 - (f / 80)^2 with f the distance of i outside 80..175: 1.0 on 80..175, 0 at 0
    // and 255.
    int32_t IntensityWeight[256];
    // C: i 255 / 20, 255 from 20 on; the weight of the mean chroma's larger component.
    int32_t ChromaWeight[256];
};

// The tables; they are constants computed at compile time, so any thread may read them at any time.
const CColorityTables& GetColorityTables();

// Nothing to do: the tables are compile-time constants. Kept for callers written against the
// "fill once before the first map" protocol, which may call it from any thread.
inline void InitColorityTables() {}

// Luma and chroma of one image row. The arrays hold at least `Length` entries.
struct CLumaChromaLine {
    Vtrl::CArray<uint8_t> Luma;
    Vtrl::CArray<int32_t> Cb;
    Vtrl::CArray<int32_t> Cr;
    int32_t Length = 0;

    // Sizes the arrays for `width` (>= 0) pixels.
    void Resize(int32_t width);
};

// Fills `line` (resized to `width`) with Y, Cb and Cr of the `width` pixels of `row`.
void ConvertBGRToLumaChroma(const Image::CRGBColor* row, CLumaChromaLine& line, int32_t width);

// One row of the three output bytes from the luma and chroma of the rows above, at and below it
// (equal to `current` at the page's top and bottom), all of `current.Length` >= 1 pixels.
// `cbSums` and `crSums` are work buffers of at least Length + 2 entries. The pixel-by-pixel form;
// ComputeColorityRow is the one to call.
void ComputeColorityRowScalar(const CLumaChromaLine& above, const CLumaChromaLine& current,
                              const CLumaChromaLine& below, int32_t* cbSums, int32_t* crSums, uint8_t* achromatic,
                              uint8_t* colority, uint8_t* darkness);
// The same bytes as ComputeColorityRowScalar, by the fastest form this build has.
void ComputeColorityRow(const CLumaChromaLine& above, const CLumaChromaLine& current, const CLumaChromaLine& below,
                        int32_t* cbSums, int32_t* crSums, uint8_t* achromatic, uint8_t* colority, uint8_t* darkness);

// Builds colority maps; a work object held by value, used by one thread at a time, that may build
// maps of several images in turn.
class CColorityMap {
public:
    // Three new gray images of the colour image `image`'s size and information, mapped over
    // temporary files through the caller's image services: the achromatic weight, the colority weight
    // and the darkness. Each out reference is replaced only when all three are complete. A null
    // image or one that is not colour is the internal error; the services' size limit
    // (ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG) and memory errors pass through.
    void Build(Image::IImageServices& services, const Vtrl::CPtr<Image::IImage>& image,
               Vtrl::CPtr<Image::IImage>& achromatic, Vtrl::CPtr<Image::IImage>& colority,
               Vtrl::CPtr<Image::IImage>& darkness);
    // The same into three writable gray images of the source's size (the internal error otherwise).
    void BuildInto(const Vtrl::CPtr<Image::IImage>& image, const Vtrl::CPtr<Image::IImage>& achromatic,
                   const Vtrl::CPtr<Image::IImage>& colority, const Vtrl::CPtr<Image::IImage>& darkness);

private:
    Vtrl::CArray<int32_t> m_cbSums;
    Vtrl::CArray<int32_t> m_crSums;
    CLumaChromaLine m_lines[3];
};

// Hue, saturation and intensity of one pixel.
struct CPixelColority {
    // 0..255 around the colour circle: red near 0 (255 for a pure red whose green and blue are
    // equal), yellow about 42, green 85, cyan 127, blue 170, magenta 212; 0 for a gray pixel.
    uint8_t Hue = 0;
    // (max - min) 255 / max; 0 for a gray pixel.
    uint8_t Saturation = 0;
    // (B + G + R) / 3; the common value for a gray pixel.
    uint8_t Intensity = 0;
};

// The hue, saturation and intensity of `pixel`. The hue is N 255 / (6 d) with d = max - min and N,
// by the first case that holds: red largest and green smallest 5d + R - B; red largest G - B;
// green largest and blue smallest 2G - B - R; green largest 3d - G + B; blue largest and red
// smallest 3d - G + B; otherwise 5d - B + R.
CPixelColority ComputePixelColority(Image::CRGBColor pixel);

// The hue's numerator N above for channels b, g, r whose largest is mx and smallest mn (mx > mn).
inline int32_t HueNumerator(int32_t b, int32_t g, int32_t r, int32_t mx, int32_t mn)
{
    const int32_t delta = mx - mn;
    if (r == mx) {
        return g == mn ? 5 * delta + r - b : g - b;
    }
    if (g == mx) {
        return b == mn ? 2 * g - b - r : 3 * delta - g + b;
    }
    return r == mn ? 3 * delta - g + b : 5 * delta - b + r;
}

// Appends to `hues`, for each colour kind of `kinds` in order, its hue values: kind 0 (red) 0 and
// 255, 1 29, 2 40, 3 120, 4 132, 5 160, 6 180. Other kinds append nothing.
void GetHueBoundsOfColorKinds(const Vtrl::CArray<int32_t>& kinds, Vtrl::CArray<int32_t>& hues);

/*
 * Turns a colour image, row by row, into three gray ones that rate each pixel as colourless ink,
 * as coloured ink and by darkness, and also gives hue, saturation and intensity for single pixels.
 * BuildInto keeps a rolling window of three rows of luma and chroma; for each output row the
 * window is reduced to column sums, from which every 3 x 3 mean chroma is taken. Vector kernels,
 * where the processor has them, do the front of a row and scalar loops finish it. The column sums
 * must be filled before any pixel of that row is judged.
 */
#include "algorithms/coloritymap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Vtrl/errors.h"
#include "algorithms/coloritykernels.h"
#include "algorithms/imagelines.h"

namespace {

constexpr int32_t One = 32768; // 1.0 in Q15
constexpr int32_t Half = 16384;

constexpr CColorityTables MakeColorityTables()
{
    CColorityTables t{};
    for (int32_t i = 0; i < 256; ++i) {
        // C++ integer division truncates toward zero, as the falling part above 190 needs.
        t.LumaWeight[i] = i <= 128   ? 255
                          : i <= 190 ? 255 - (255 - 51) * (i - 128) / 62
                                     : (i - 190) * (0 - 51) / 65 + 51;
        // The products stay within 32 bits: the largest here is 89 * 89 * 32768 = 259555328.
        t.QuadraticSaturationWeight[i] = i < 90 ? i * i * One / 8100 : One;
        t.LinearSaturationWeight[i] = i < 90 ? i * One / 90 : One;
        // f is 0 inside 80..175 and grows to 80 at both ends, so the weight never drops below 0.
        // For i = 40, f = 40 and the weight is 32768 - 8192 = 24576, that is 0.75.
        const int32_t f = std::max({i - 175, 80 - i, 0});
        t.IntensityWeight[i] = One - f * f * One / 6400;
        t.ChromaWeight[i] = i < 20 ? i * 255 / 20 : 255;
    }
    return t;
}

constexpr CColorityTables g_tables = MakeColorityTables();

// Checks at compile time that the pieces of the tables meet at their joints and reach 0 at the
// ends, so a slip in a formula stops the build.
static_assert(g_tables.LumaWeight[255] == 0 && g_tables.LumaWeight[0] == 255 && g_tables.LumaWeight[190] == 51);
static_assert(g_tables.IntensityWeight[0] == 0 && g_tables.IntensityWeight[255] == 0 &&
              g_tables.IntensityWeight[80] == One && g_tables.IntensityWeight[175] == One);

inline int32_t Abs(int32_t v)
{
    return v < 0 ? -v : v;
}

} // namespace

const CColorityTables& GetColorityTables()
{
    return g_tables;
}

void CLumaChromaLine::Resize(int32_t width)
{
    Vtrl::CheckInternal(width >= 0);
    Luma.SetSize(width);
    Cb.SetSize(width);
    Cr.SetSize(width);
    Length = width;
}

void ConvertBGRToLumaChroma(const Image::CRGBColor* row, CLumaChromaLine& line, int32_t width)
{
    // A line that already has this width keeps its arrays, so BuildInto, which sizes its lines
    // beforehand, allocates nothing here while a source row is locked.
    if (line.Length != width) {
        line.Resize(width);
    }
    uint8_t* luma = line.Luma.GetPtr();
    int32_t* cb = line.Cb.GetPtr();
    int32_t* cr = line.Cr.GetPtr();
    const int32_t done = ColorityKernelsAvailable() ? ConvertBGRToLumaChromaAvx2(row, luma, cb, cr, width) : 0;
    // Finishes the pixels the kernel left, or does the whole row when there is no kernel.
    for (int32_t x = done; x < width; ++x) {
        const int32_t b = row[x].Blue, g = row[x].Green, r = row[x].Red;
        // The three luma weights add up to 32768, so white gives exactly 255. The weights of each
        // chroma line add up to 0, so a gray pixel gets exactly 0 for Cb and Cr.
        luma[x] = static_cast<uint8_t>((3735 * b + 19235 * g + 9798 * r + Half) >> 15);
        // The shift rounds down and no half is added: pure yellow gives -127.5, stored as -128.
        cb[x] = (16384 * b - 10855 * g - 5529 * r) >> 15;
        cr[x] = (16384 * r - 13720 * g - 2664 * b) >> 15;
    }
}

namespace {

// Column sums of the three rows, the edge columns repeated, so that each 3 x 3 sum is three
// neighbouring column sums.
void SumColumns(const CLumaChromaLine& above, const CLumaChromaLine& current, const CLumaChromaLine& below,
                int32_t* cbSums, int32_t* crSums)
{
    const int32_t width = current.Length;
    Vtrl::CheckInternal(width >= 1 && above.Length == width && below.Length == width);
    const int32_t *cbA = above.Cb.GetPtr(), *cbC = current.Cb.GetPtr(), *cbB = below.Cb.GetPtr();
    const int32_t *crA = above.Cr.GetPtr(), *crC = current.Cr.GetPtr(), *crB = below.Cr.GetPtr();
    for (int32_t x = 0; x < width; ++x) {
        // Sums are stored one place to the right, so entries x, x + 1 and x + 2 are the columns
        // left of, at and right of pixel x, with no special case at the edges.
        cbSums[x + 1] = cbA[x] + cbC[x] + cbB[x];
        crSums[x + 1] = crA[x] + crC[x] + crB[x];
    }
    cbSums[0] = cbSums[1];
    crSums[0] = crSums[1];
    cbSums[width + 1] = cbSums[width];
    crSums[width + 1] = crSums[width];
}

// Pixels from .. to - 1 of the row, one by one.
void ComputeColorityPixels(const CLumaChromaLine& current, const int32_t* cbSums, const int32_t* crSums, int32_t from,
                           int32_t to, uint8_t* achromatic, uint8_t* colority, uint8_t* darkness)
{
    const uint8_t* luma = current.Luma.GetPtr();
    const int32_t* cb = current.Cb.GetPtr();
    const int32_t* cr = current.Cr.GetPtr();
    const CColorityTables& t = g_tables;
    for (int32_t x = from; x < to; ++x) {
        const int32_t y = luma[x];
        // Division, not a shift, so small sums of either sign vanish alike: -8 / 9 is 0, where
        // rounding down would give -1.
        const int32_t meanCb = (cbSums[x] + cbSums[x + 1] + cbSums[x + 2]) / 9;
        const int32_t meanCr = (crSums[x] + crSums[x + 1] + crSums[x + 2]) / 9;
        darkness[x] = static_cast<uint8_t>(255 - y);

        // Either the pixel or its surroundings being nearly gray is enough. A dark pixel (luma up
        // to 128) with own chroma 6 beside coloured ink with mean 40 has d = 6 and gets 24 * 255 /
        // 30 = 204.
        const int32_t d = std::min(Abs(cb[x]) + Abs(cr[x]), Abs(meanCb) + Abs(meanCr));
        achromatic[x] = static_cast<uint8_t>(d <= 30 ? (30 - d) * t.LumaWeight[y] / 30 : 0);

        // The pixel's luma with the mean chroma, back to blue, green and red (inverse BT.601).
        const int32_t g = (One * y - 11275 * meanCb - 23401 * meanCr + Half) >> 15;
        const int32_t r = (One * y + 45940 * meanCr + Half) >> 15;
        const int32_t b = (One * y + 58066 * meanCb + Half) >> 15;
        const int32_t smallest = std::min({b, g, r}), largest = std::max({b, g, r});
        // The rebuilt channels can leave 0..255, so they are clamped before saturation and
        // intensity serve as table indexes.
        const int32_t lo = std::max(smallest, 0), hi = std::min(largest, 255);
        // Taking the smallest and largest from the sum leaves the middle channel without sorting.
        const int32_t mid = std::clamp(b + g + r - smallest - largest, 0, 255);
        // hi >= 0 always (one of the three is at least Y), and hi > 0 when lo < hi.
        int32_t saturation = 0, intensity = hi;
        if (lo < hi) {
            saturation = (hi - lo) * 255 / hi;
            intensity = (lo + mid + hi) / 3;
        }
        // Dark colours need more saturation for the same weight: saturation 45 counts 0.25 below
        // intensity 128 and 0.5 from there on.
        const int32_t* saturationWeight = intensity < 128 ? t.QuadraticSaturationWeight : t.LinearSaturationWeight;
        const int32_t w = std::min(saturationWeight[saturation], t.IntensityWeight[intensity]);
        // Example: luma 100, mean Cb 10, mean Cr 0 rebuild to blue 118, green 97, red 100.
        // Saturation is 45 and intensity 105, so w = min(8192, 32768) = 8192; the chroma weight is
        // 127 and the result 32. With equal channels saturation is 0, and so is the result.
        colority[x] = static_cast<uint8_t>((w * t.ChromaWeight[std::max(Abs(meanCb), Abs(meanCr))] + Half) >> 15);
    }
}

} // namespace

void ComputeColorityRowScalar(const CLumaChromaLine& above, const CLumaChromaLine& current,
                              const CLumaChromaLine& below, int32_t* cbSums, int32_t* crSums, uint8_t* achromatic,
                              uint8_t* colority, uint8_t* darkness)
{
    SumColumns(above, current, below, cbSums, crSums);
    ComputeColorityPixels(current, cbSums, crSums, 0, current.Length, achromatic, colority, darkness);
}

void ComputeColorityRow(const CLumaChromaLine& above, const CLumaChromaLine& current, const CLumaChromaLine& below,
                        int32_t* cbSums, int32_t* crSums, uint8_t* achromatic, uint8_t* colority, uint8_t* darkness)
{
    SumColumns(above, current, below, cbSums, crSums);
    int32_t done = 0;
    if (ColorityKernelsAvailable()) {
        done = ComputeColorityPixelsAvx2(current.Luma.GetPtr(), current.Cb.GetPtr(), current.Cr.GetPtr(), cbSums,
                                         crSums, current.Length, achromatic, colority, darkness);
    }
    // Continues where the kernel stopped, from the same column sums, so the seam needs no care: of
    // 21 pixels the kernel does 16 and this loop 5.
    ComputeColorityPixels(current, cbSums, crSums, done, current.Length, achromatic, colority, darkness);
}

void CColorityMap::Build(Image::IImageServices& services, const Vtrl::CPtr<Image::IImage>& image,
                         Vtrl::CPtr<Image::IImage>& achromatic, Vtrl::CPtr<Image::IImage>& colority,
                         Vtrl::CPtr<Image::IImage>& darkness)
{
    Vtrl::CheckInternal(image != nullptr && image->GetColorType() == Image::ICT_RGB);
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    Vtrl::CPtr<Image::IImage> newAchromatic = services.CreateMappedGrayImage(info, 4);
    Vtrl::CPtr<Image::IImage> newColority = services.CreateMappedGrayImage(info, 4);
    Vtrl::CPtr<Image::IImage> newDarkness = services.CreateMappedGrayImage(info, 4);
    BuildInto(image, newAchromatic, newColority, newDarkness);
    // The caller's references are touched only here, so an exception while creating or filling the
    // images leaves them as they were.
    achromatic = std::move(newAchromatic);
    colority = std::move(newColority);
    darkness = std::move(newDarkness);
}

void CColorityMap::BuildInto(const Vtrl::CPtr<Image::IImage>& image, const Vtrl::CPtr<Image::IImage>& achromatic,
                             const Vtrl::CPtr<Image::IImage>& colority, const Vtrl::CPtr<Image::IImage>& darkness)
{
    Vtrl::CheckInternal(image != nullptr && image->GetColorType() == Image::ICT_RGB);
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth(), height = info->GetHeight();
    // All three targets are checked before any line is locked or written.
    for (const Vtrl::CPtr<Image::IImage>* target : {&achromatic, &colority, &darkness}) {
        Vtrl::CheckInternal(*target != nullptr && (*target)->GetColorType() == Image::ICT_Gray);
        const Vtrl::CPtr<Image::IImageInfo> targetInfo = (*target)->GetImageInfo();
        Vtrl::CheckInternal(targetInfo->GetWidth() == width && targetInfo->GetHeight() == height);
    }
    // An empty page has no row 0 to convert, so it ends here with nothing written.
    if (width <= 0 || height <= 0) {
        return;
    }
    const Vtrl::CPtr<Image::IRGBImageReader> reader = AlgorithmLines::ReaderOf<Image::IRGBImageReader>(image.Get());
    const Vtrl::CPtr<Image::IGrayImageWriter> achromaticWriter =
        AlgorithmLines::WriterOf<Image::IGrayImageWriter>(achromatic.Get());
    const Vtrl::CPtr<Image::IGrayImageWriter> colorityWriter =
        AlgorithmLines::WriterOf<Image::IGrayImageWriter>(colority.Get());
    const Vtrl::CPtr<Image::IGrayImageWriter> darknessWriter =
        AlgorithmLines::WriterOf<Image::IGrayImageWriter>(darkness.Get());

    // Everything that allocates happens before the first line is locked.
    m_cbSums.SetSize(width + 2);
    m_crSums.SetSize(width + 2);
    for (CLumaChromaLine& line : m_lines) {
        line.Resize(width);
    }
    // A source row is converted and given back at once; the window keeps its luma and chroma.
    const auto convert = [&](int32_t y, CLumaChromaLine& line) {
        const Image::CRGBColor* row = reader->LockLine(y);
        ConvertBGRToLumaChroma(row, line, width);
        reader->UnlockLine(y);
    };
    // Row y lives in m_lines[y % 3]; the rows above the first and below the last are the row itself.
    convert(0, m_lines[0]);
    for (int32_t y = 0; y < height; ++y) {
        const CLumaChromaLine& current = m_lines[y % 3];
        const CLumaChromaLine& above = y > 0 ? m_lines[(y + 2) % 3] : current;
        if (y + 1 < height) {
            // The next row overwrites row y - 2, which is no longer needed, so each source row is
            // converted just once. At y = 4, slot 1 holds the current row, slot 0 row 3, and slot
            // 2 changes from row 2 to row 5. This must come before the row is computed, since
            // below reads that slot.
            convert(y + 1, m_lines[(y + 1) % 3]);
        }
        const CLumaChromaLine& below = y + 1 < height ? m_lines[(y + 1) % 3] : current;
        uint8_t* a = achromaticWriter->LockLine(y);
        uint8_t* c = colorityWriter->LockLine(y);
        uint8_t* d = darknessWriter->LockLine(y);
        ComputeColorityRow(above, current, below, m_cbSums.GetPtr(), m_crSums.GetPtr(), a, c, d);
        darknessWriter->UnlockLine(y);
        colorityWriter->UnlockLine(y);
        achromaticWriter->UnlockLine(y);
    }
}

CPixelColority ComputePixelColority(Image::CRGBColor pixel)
{
    const int32_t b = pixel.Blue, g = pixel.Green, r = pixel.Red;
    const int32_t mx = std::max({b, g, r}), mn = std::min({b, g, r});
    CPixelColority result;
    // Gray pixels leave here with hue and saturation 0; past this point mx and delta are at least
    // 1, so neither division below is by zero.
    if (mx == mn) {
        result.Intensity = static_cast<uint8_t>(mx);
        return result;
    }
    const int32_t delta = mx - mn;
    // The numerator lies in 0..6 delta, so the hue fits a byte. Red 200, green 100, blue 50 give
    // delta 150 and numerator 50: hue 50 * 255 / 900 = 14, saturation 191, intensity 116.
    result.Hue = static_cast<uint8_t>(HueNumerator(b, g, r, mx, mn) * 255 / (6 * delta));
    result.Saturation = static_cast<uint8_t>(delta * 255 / mx);
    result.Intensity = static_cast<uint8_t>((b + g + r) / 3);
    return result;
}

void GetHueBoundsOfColorKinds(const Vtrl::CArray<int32_t>& kinds, Vtrl::CArray<int32_t>& hues)
{
    // Indexed by kind; the -1 only fills the place of kind 0, which is handled apart because it
    // adds two hues.
    static constexpr int32_t Single[] = {-1, 29, 40, 120, 132, 160, 180};
    // The output does not run parallel to kinds: kinds 0 and 3 append 0, 255, 120.
    for (const int32_t kind : kinds) {
        if (kind == 0) {
            hues.Add(0);
            hues.Add(255);
        } else if (kind >= 1 && kind <= 6) {
            hues.Add(Single[kind]);
        }
    }
}

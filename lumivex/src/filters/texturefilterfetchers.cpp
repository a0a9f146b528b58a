// The texture filter fetchers: 3 x 3 means inside a region where no edge passes.
#include "filters/texturefilterfetchers.h"

#include <algorithm>
#include <cstring>

#include "Image/imageinfo.h"
#include "Image/rlestroke.h"
#include "Vtrl/errors.h"

namespace Image {

namespace {

int32_t Luminance(const CRGBColor& p)
{
    return (3735 * p.Blue + 19235 * p.Green + 9798 * p.Red + 16384) >> 15;
}

// The measure at column x of three rows of values (gray bytes or luminances).
template <class T> int32_t MeasureAt(const T* u, const T* c, const T* d, int32_t x, int32_t& mean)
{
    const int32_t ul = u[x - 1] + u[x] + c[x - 1] + c[x];
    const int32_t ur = u[x] + u[x + 1] + c[x] + c[x + 1];
    const int32_t ll = c[x - 1] + c[x] + d[x - 1] + d[x];
    const int32_t lr = c[x] + c[x + 1] + d[x] + d[x + 1];
    const int32_t sum = u[x - 1] + u[x] + u[x + 1] + c[x - 1] + c[x] + c[x + 1] + d[x - 1] + d[x] + d[x + 1];
    mean = sum / 9;
    const int32_t a = ul / 4 - mean, b = ur / 4 - mean, e = ll / 4 - mean, f = lr / 4 - mean;
    return a * a + b * b + e * e + f * f;
}

// floor(sum / 9) for the sums of nine bytes, by a multiplication: 7282 / 65536 exceeds 1 / 9 by
// less than 1 / (9 x 2296), which never carries a quotient over the next integer.
constexpr int32_t DivideByNine(int32_t sum)
{
    return (sum * 7282) >> 16;
}
constexpr bool DivisionIsExact()
{
    for (int32_t sum = 0; sum <= 9 * 255; ++sum) {
        if (DivideByNine(sum) != sum / 9) {
            return false;
        }
    }
    return true;
}
static_assert(DivisionIsExact());

// Columns s .. e - 1 of a gray row filtered in place in `out` (a copy of the centre row): branch
// free, so that the loop runs in vector lanes.
__attribute__((target_clones("avx2", "default"))) void
FilterGrayRun(const CGrayColor* u, const CGrayColor* c, const CGrayColor* d, int32_t s, int32_t e, CGrayColor* out)
{
    for (int32_t x = s; x < e; ++x) {
        const int32_t l = u[x - 1] + c[x - 1] + d[x - 1];
        const int32_t m0 = u[x] + c[x] + d[x];
        const int32_t r = u[x + 1] + c[x + 1] + d[x + 1];
        const int32_t mean = DivideByNine(l + m0 + r);
        const int32_t upperPair = u[x] + c[x], lowerPair = c[x] + d[x];
        const int32_t a = ((u[x - 1] + c[x - 1] + upperPair) >> 2) - mean;
        const int32_t b = ((u[x + 1] + c[x + 1] + upperPair) >> 2) - mean;
        const int32_t f = ((c[x - 1] + d[x - 1] + lowerPair) >> 2) - mean;
        const int32_t g = ((c[x + 1] + d[x + 1] + lowerPair) >> 2) - mean;
        const int32_t measure = a * a + b * b + f * f + g * g;
        out[x] = measure < TextureFlatLimit ? static_cast<CGrayColor>(mean) : c[x];
    }
}

// The planar steps of the colour fetcher over `n` columns (the run and one column either side):
// luminances, the flat test at columns 1 .. n - 2, and per channel the mean where flat.
void LuminanceRow(const CRGBColor* p, int32_t n, uint8_t* out)
{
    for (int32_t x = 0; x < n; ++x) {
        out[x] = static_cast<uint8_t>(Luminance(p[x]));
    }
}

__attribute__((target_clones("avx2", "default"))) void FlatColumns(const uint8_t* u, const uint8_t* c, const uint8_t* d,
                                                                   int32_t n, uint8_t* flat)
{
    for (int32_t x = 1; x + 1 < n; ++x) {
        const int32_t mean =
            DivideByNine(u[x - 1] + c[x - 1] + d[x - 1] + u[x] + c[x] + d[x] + u[x + 1] + c[x + 1] + d[x + 1]);
        const int32_t upperPair = u[x] + c[x], lowerPair = c[x] + d[x];
        const int32_t a = ((u[x - 1] + c[x - 1] + upperPair) >> 2) - mean;
        const int32_t b = ((u[x + 1] + c[x + 1] + upperPair) >> 2) - mean;
        const int32_t f = ((c[x - 1] + d[x - 1] + lowerPair) >> 2) - mean;
        const int32_t g = ((c[x + 1] + d[x + 1] + lowerPair) >> 2) - mean;
        flat[x] = a * a + b * b + f * f + g * g < TextureFlatLimit ? 1 : 0;
    }
}

// The colour bytes i of 3 .. bytes - 4 (pixels 1 .. n - 2, each channel a 3 x 3 window three bytes
// apart): the window's mean where the pixel's flag is set, else the centre byte.
__attribute__((target_clones("avx2", "default"))) void
MeanWhereFlat(const uint8_t* u, const uint8_t* c, const uint8_t* d, const uint8_t* flags, int32_t bytes, uint8_t* out)
{
    for (int32_t i = 3; i + 3 < bytes; ++i) {
        const int32_t mean =
            DivideByNine(u[i - 3] + c[i - 3] + d[i - 3] + u[i] + c[i] + d[i] + u[i + 3] + c[i + 3] + d[i + 3]);
        out[i] = flags[i] != 0 ? static_cast<uint8_t>(mean) : c[i];
    }
}

// Calls filter(s, e) for each run of the region's row y, clipped to the inner columns
// 1 .. width - 2 (parts outside the image are ignored).
template <class F> void ForEachInnerRun(const IRegion& region, int32_t y, int32_t width, F&& filter)
{
    const CRleStroke* run = region.GetRleLine(y);
    for (; run->Start != RleTerminator.Start; ++run) {
        const int32_t s = std::max<int32_t>(run->Start, 1);
        const int32_t e = std::min<int32_t>(run->End, width - 1);
        if (s < e) {
            filter(s, e);
        }
    }
}

// The source rows y - 1, y and y + 1, given back on every exit.
template <class Reader, class Item> class CThreeRows {
public:
    CThreeRows(Reader& reader, int32_t y) : m_reader(reader), m_y(y)
    {
        Upper = reader.LockLine(y - 1);
        try {
            Centre = reader.LockLine(y);
            try {
                Lower = reader.LockLine(y + 1);
            } catch (...) {
                reader.UnlockLine(y);
                throw;
            }
        } catch (...) {
            reader.UnlockLine(y - 1);
            throw;
        }
    }
    ~CThreeRows()
    {
        m_reader.UnlockLine(m_y - 1);
        m_reader.UnlockLine(m_y);
        m_reader.UnlockLine(m_y + 1);
    }
    CThreeRows(const CThreeRows&) = delete;
    CThreeRows& operator=(const CThreeRows&) = delete;

    const Item* Upper = nullptr;
    const Item* Centre = nullptr;
    const Item* Lower = nullptr;

private:
    Reader& m_reader;
    int32_t m_y;
};

template <class Writer, class Item> class CWrittenLine {
public:
    CWrittenLine(Writer& writer, int32_t y) : m_writer(writer), m_y(y), Line(writer.LockLine(y)) {}
    ~CWrittenLine() { m_writer.UnlockLine(m_y); }
    CWrittenLine(const CWrittenLine&) = delete;
    CWrittenLine& operator=(const CWrittenLine&) = delete;

private:
    Writer& m_writer;
    int32_t m_y;

public:
    Item* const Line;
};

template <class Reader, class Item> class COneRow {
public:
    COneRow(Reader& reader, int32_t y) : m_reader(reader), m_y(y), Line(reader.LockLine(y)) {}
    ~COneRow() { m_reader.UnlockLine(m_y); }
    COneRow(const COneRow&) = delete;
    COneRow& operator=(const COneRow&) = delete;

private:
    Reader& m_reader;
    int32_t m_y;

public:
    const Item* const Line;
};

} // namespace

int32_t TextureMeasure(const int32_t (&a)[9])
{
    int32_t mean = 0;
    return MeasureAt(a, a + 3, a + 6, 1, mean);
}

CFilterTextureGrayImageFetcher::CFilterTextureGrayImageFetcher(const Vtrl::CPtr<IImage>& image,
                                                               const Vtrl::CPtr<IRegion>& region)
    : m_region(region)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(!region.IsNull());
    Vtrl::CheckInternal(image->GetColorType() == ICT_Gray);
    m_reader = CreateGrayImageReader(image);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    m_width = info->GetWidth();
    m_height = info->GetHeight();
}

void CFilterTextureGrayImageFetcher::FetchLines(int32_t y, IGrayImageWriter& writer)
{
    Vtrl::CheckInternal(y >= 0 && y < m_height);
    const CWrittenLine<IGrayImageWriter, CGrayColor> out(writer, y);
    if (y == 0 || y == m_height - 1) {
        const COneRow<IGrayImageReader, CGrayColor> row(*m_reader, y);
        std::memcpy(out.Line, row.Line, static_cast<size_t>(m_width));
        return;
    }
    const CThreeRows<IGrayImageReader, CGrayColor> rows(*m_reader, y);
    std::memcpy(out.Line, rows.Centre, static_cast<size_t>(m_width));
    const CGrayColor* u = rows.Upper;
    const CGrayColor* c = rows.Centre;
    const CGrayColor* d = rows.Lower;
    CGrayColor* line = out.Line;
    ForEachInnerRun(*m_region, y, m_width, [&](int32_t s, int32_t e) { FilterGrayRun(u, c, d, s, e, line); });
}

CFilterTextureRGBImageFetcher::CFilterTextureRGBImageFetcher(const Vtrl::CPtr<IImage>& image,
                                                             const Vtrl::CPtr<IRegion>& region)
    : m_region(region)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(!region.IsNull());
    Vtrl::CheckInternal(image->GetColorType() == ICT_RGB);
    m_reader = CreateRGBImageReader(image);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    m_width = info->GetWidth();
    m_height = info->GetHeight();
}

bool CFilterTextureRGBImageFetcher::IsFlatNeighbourhood(const CRGBColor* upper, const CRGBColor* centre,
                                                        const CRGBColor* lower, int32_t x)
{
    int32_t a[9];
    for (int32_t k = 0; k < 3; ++k) {
        a[k] = Luminance(upper[x - 1 + k]);
        a[3 + k] = Luminance(centre[x - 1 + k]);
        a[6 + k] = Luminance(lower[x - 1 + k]);
    }
    return TextureMeasure(a) < TextureFlatLimit;
}

void CFilterTextureRGBImageFetcher::FetchLines(int32_t y, IRGBImageWriter& writer)
{
    Vtrl::CheckInternal(y >= 0 && y < m_height);
    const CWrittenLine<IRGBImageWriter, CRGBColor> out(writer, y);
    const size_t bytes = static_cast<size_t>(m_width) * sizeof(CRGBColor);
    if (y == 0 || y == m_height - 1) {
        const COneRow<IRGBImageReader, CRGBColor> row(*m_reader, y);
        std::memcpy(out.Line, row.Line, bytes);
        return;
    }
    const CThreeRows<IRGBImageReader, CRGBColor> rows(*m_reader, y);
    std::memcpy(out.Line, rows.Centre, bytes);
    const CRGBColor* u = rows.Upper;
    const CRGBColor* c = rows.Centre;
    const CRGBColor* d = rows.Lower;
    CRGBColor* line = out.Line;
    // Per run (with one pixel either side): luminances, the flat test per pixel, its flags spread
    // over the three bytes of each pixel, then the means over the interleaved bytes, three bytes
    // apart, so that the test and the means run in vector lanes.
    std::vector<uint8_t> scratch;
    ForEachInnerRun(*m_region, y, m_width, [&](int32_t s, int32_t e) {
        const int32_t first = s - 1, count = e - s + 2;
        const size_t n = static_cast<size_t>(count);
        scratch.resize(7 * n);
        uint8_t* const luma = scratch.data();
        LuminanceRow(u + first, count, luma);
        LuminanceRow(c + first, count, luma + n);
        LuminanceRow(d + first, count, luma + 2 * n);
        uint8_t* const flat = luma + 3 * n;
        flat[0] = flat[n - 1] = 0;
        FlatColumns(luma, luma + n, luma + 2 * n, count, flat);
        uint8_t* const flags = flat + n;
        for (size_t x = 0; x < n; ++x) {
            flags[3 * x] = flags[3 * x + 1] = flags[3 * x + 2] = flat[x];
        }
        const auto bytesOf = [first](const CRGBColor* row) { return reinterpret_cast<const uint8_t*>(row + first); };
        MeanWhereFlat(bytesOf(u), bytesOf(c), bytesOf(d), flags, 3 * count, reinterpret_cast<uint8_t*>(line + first));
    });
}

} // namespace Image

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
    ForEachInnerRun(*m_region, y, m_width, [&](int32_t s, int32_t e) {
        for (int32_t x = s; x < e; ++x) {
            int32_t mean = 0;
            if (MeasureAt(u, c, d, x, mean) < TextureFlatLimit) {
                line[x] = static_cast<CGrayColor>(mean);
            }
        }
    });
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
    // Luminances of the three rows over each run and its two side columns, computed once per
    // pixel rather than once per window.
    std::vector<int32_t> luma;
    ForEachInnerRun(*m_region, y, m_width, [&](int32_t s, int32_t e) {
        const int32_t first = s - 1, count = e - s + 2;
        luma.resize(static_cast<size_t>(3 * count));
        int32_t* lu = luma.data();
        int32_t* lc = lu + count;
        int32_t* ld = lc + count;
        for (int32_t k = 0; k < count; ++k) {
            lu[k] = Luminance(u[first + k]);
            lc[k] = Luminance(c[first + k]);
            ld[k] = Luminance(d[first + k]);
        }
        for (int32_t x = s; x < e; ++x) {
            int32_t mean = 0;
            if (MeasureAt(lu, lc, ld, x - first, mean) >= TextureFlatLimit) {
                continue;
            }
            int32_t blue = 0, green = 0, red = 0;
            for (const CRGBColor* row : {u, c, d}) {
                for (int32_t k = x - 1; k <= x + 1; ++k) {
                    blue += row[k].Blue;
                    green += row[k].Green;
                    red += row[k].Red;
                }
            }
            line[x] = CRGBColor{static_cast<uint8_t>(blue / 9), static_cast<uint8_t>(green / 9),
                                static_cast<uint8_t>(red / 9)};
        }
    });
}

} // namespace Image

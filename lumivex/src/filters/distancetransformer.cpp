// The exact distance transform of black-and-white images.
#include "filters/distancetransformer.h"

#include <algorithm>
#include <cmath>

#include "Image/rlestroke.h"
#include "Vtrl/errors.h"
#include "tolvar/numeric.h"

namespace Image {

namespace {

// Columns the column pass takes together, so that it reads and writes whole cache lines of the
// result rows.
constexpr int32_t ColumnBlock = 16;

// The term of row r at row p with row distance g: (p - r)^2 + g^2, or |p - r| + g.
template <int32_t Metric> inline int64_t Term(int32_t p, int32_t r, int64_t g)
{
    const int64_t d = int64_t{p} - r;
    if constexpr (Metric == 0) {
        return d * d + g * g;
    } else {
        return (d < 0 ? -d : d) + g;
    }
}

// row[x] = min(row[x], neighbour[x] + 1) along a row.
__attribute__((target_clones("avx2", "default"))) void SweepRow(double* row, const double* neighbour, int32_t width)
{
    for (int32_t x = 0; x < width; ++x) {
        const double candidate = neighbour[x] + 1;
        row[x] = candidate < row[x] ? candidate : row[x];
    }
}

} // namespace

void CDistanceTransformer::SetSize(int32_t width, int32_t height, int32_t metric)
{
    Vtrl::CheckInternal(width >= 1 && height >= 1);
    Vtrl::CheckInternal(metric == 0 || metric == 1);
    m_width = width;
    m_height = height;
    m_metric = metric;
    m_infinity = int64_t{width} * width + int64_t{height} * height + 1;
}

int32_t CDistanceTransformer::Separation(int32_t r1, int32_t r2, int64_t g1, int64_t g2) const
{
    if (m_metric == 0) {
        return SeparationOf<0>(r1, r2, g1, g2);
    }
    if (m_metric == 1) {
        return SeparationOf<1>(r1, r2, g1, g2);
    }
    Vtrl::InternalError();
}

template <int32_t Metric>
int32_t CDistanceTransformer::SeparationOf(int32_t r1, int32_t r2, int64_t g1, int64_t g2) const
{
    Vtrl::CheckInternal(r1 < r2);
    int64_t s = 0;
    if constexpr (Metric == 0) {
        // e = (r2^2 - r1^2 + g2^2 - g1^2) / (2 r2 - 2 r1), exactly: every term fits 63 bits.
        const int64_t numerator = int64_t{r2} * r2 - int64_t{r1} * r1 + (g2 * g2 - g1 * g1);
        const int64_t denominator = 2 * (int64_t{r2} - r1);
        s = numerator > int64_t{m_height} * denominator ? m_height : Tolvar::FloorDiv(numerator, denominator);
    } else {
        if (g2 >= int64_t{r2} - r1 + g1) {
            s = m_height; // the later term is never lower
        } else if (g1 > int64_t{r2} - r1 + g2) {
            s = -1; // the earlier term is never lower
        } else {
            s = Tolvar::FloorDiv(g2 - g1 + r1 + r2, 2);
        }
    }
    return static_cast<int32_t>(std::clamp<int64_t>(s, -1, m_height));
}

void CDistanceTransformer::Transform(const Vtrl::CPtr<IImage>& image, int32_t metric, CResult& result)
{
    Vtrl::CheckInternal(image != nullptr && image->GetColorType() == ICT_RLE);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    SetSize(info->GetWidth(), info->GetHeight(), metric);
    InitializeRows(image, result);
    if (m_height > 1) {
        if (m_metric == 0) {
            ColumnPass<0>(result);
        } else {
            CityBlockColumnPass(result);
        }
    }
}

void CDistanceTransformer::InitializeRows(const Vtrl::CPtr<IImage>& image, CResult& result) const
{
    const Vtrl::CPtr<IRLEImageReader> reader = CreateRLEImageReader(image);
    result.SetSize(m_height);
    // The row pass in integers: at most infinity, which fits 32 bits for every allowed size.
    Vtrl::CMallocArray<int64_t> row;
    row.SetSize(m_width);
    int64_t* d = row.GetPtr();
    const int64_t infinity = m_infinity;
    for (int32_t y = 0; y < m_height; ++y) {
        std::fill_n(d, m_width, infinity);
        const CRleStroke* stroke = reader->LockLine(y);
        for (; !IsRleTerminator(*stroke); ++stroke) {
            const int32_t start = std::max<int32_t>(0, stroke->Start);
            const int32_t end = std::min<int32_t>(m_width, stroke->End);
            if (start < end) {
                std::fill(d + start, d + end, int64_t{0});
            }
        }
        reader->UnlockLine(y);
        for (int32_t x = 1; x < m_width; ++x) {
            d[x] = std::min(d[x], d[x - 1] + 1);
        }
        for (int32_t x = m_width - 2; x >= 0; --x) {
            d[x] = std::min(d[x], d[x + 1] + 1);
        }
        Vtrl::CArray<double>& out = result[y];
        out.SetSize(m_width);
        double* values = out.GetPtr();
        for (int32_t x = 0; x < m_width; ++x) {
            values[x] = static_cast<double>(d[x]);
        }
    }
}

// The lower envelope of the terms |p - r| + G(r) over a column is reached by two sweeps: down,
// d(p) = min(d(p), d(p - 1) + 1), then up, d(p) = min(d(p), d(p + 1) + 1). The values are the same
// as the envelope's (the exact city-block distance, or infinity for a column whose rows all lack
// black), and the sweeps run along whole rows.
void CDistanceTransformer::CityBlockColumnPass(CResult& result) const
{
    for (int32_t y = 1; y < m_height; ++y) {
        SweepRow(result[y].GetPtr(), result[y - 1].GetPtr(), m_width);
    }
    for (int32_t y = m_height - 2; y >= 0; --y) {
        SweepRow(result[y].GetPtr(), result[y + 1].GetPtr(), m_width);
    }
}

template <int32_t Metric> void CDistanceTransformer::ColumnPass(CResult& result) const
{
    const int32_t height = m_height;
    const int64_t hh = height;
    Vtrl::CMallocArray<int64_t> columnsG;
    Vtrl::CMallocArray<double> columnsOut;
    columnsG.SetSize(static_cast<int>(ColumnBlock * hh));
    columnsOut.SetSize(static_cast<int>(ColumnBlock * hh));
    Vtrl::CMallocArray<int32_t> vRows;
    Vtrl::CMallocArray<int32_t> zRows;
    vRows.SetSize(height + 1);
    zRows.SetSize(height + 1);
    int32_t* v = vRows.GetPtr();
    int32_t* z = zRows.GetPtr();
    for (int32_t x0 = 0; x0 < m_width; x0 += ColumnBlock) {
        const int32_t count = std::min(ColumnBlock, m_width - x0);
        // Gather the block's row distances column by column.
        for (int32_t p = 0; p < height; ++p) {
            const double* row = result[p].GetPtr() + x0;
            for (int32_t b = 0; b < count; ++b) {
                columnsG[static_cast<int>(b * hh + p)] = static_cast<int64_t>(row[b]);
            }
        }
        for (int32_t b = 0; b < count; ++b) {
            const int64_t* g = columnsG.GetPtr() + b * hh;
            double* out = columnsOut.GetPtr() + b * hh;
            int32_t k = 0;
            v[0] = 0;
            z[0] = 0;
            for (int32_t q = 1; q < height; ++q) {
                for (;;) {
                    if (Term<Metric>(z[k], v[k], g[v[k]]) <= Term<Metric>(z[k], q, g[q])) {
                        const int32_t s = SeparationOf<Metric>(v[k], q, g[v[k]], g[q]);
                        if (s + 1 < height) {
                            ++k;
                            v[k] = q;
                            z[k] = s + 1;
                        }
                        break;
                    }
                    if (--k < 0) {
                        k = 0;
                        v[0] = q;
                        break;
                    }
                }
            }
            for (int32_t p = height - 1; p >= 0; --p) {
                const int64_t term = Term<Metric>(p, v[k], g[v[k]]);
                out[p] = Metric == 0 ? std::sqrt(static_cast<double>(term)) : static_cast<double>(term);
                if (p == z[k] && k > 0) {
                    --k;
                }
            }
        }
        for (int32_t p = 0; p < height; ++p) {
            double* row = result[p].GetPtr() + x0;
            for (int32_t b = 0; b < count; ++b) {
                row[b] = columnsOut[static_cast<int>(b * hh + p)];
            }
        }
    }
}

} // namespace Image

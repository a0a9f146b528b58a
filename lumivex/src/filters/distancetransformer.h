// CDistanceTransformer: the exact distance of every pixel of a black-and-white image to the
// nearest black pixel, Euclidean (metric 0) or city block (metric 1); the body of the
// transformation services' distance transform.
//
// A row pass finds the distance along each row; a column pass takes, for each column, the lower
// envelope of the row results' terms ((p - r)^2 + g^2, or |p - r| + g; the city-block envelope is
// reached by two sweeps along the rows, which give the same values). Rows without black carry
// the value infinity = W^2 + H^2 + 1, so an image without black gives at least infinity everywhere.
// Terms and separations are computed in 64 bits, exactly: with g = infinity the square needs 62
// bits, and separations are limited to -1..H before they are narrowed.
//
// The result is H rows of W doubles: row y, column x holds the distance of pixel (x, y).
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/array.h"

namespace Image {

class CDistanceTransformer {
public:
    using CResult = Vtrl::CArray<Vtrl::CArray<double>>;

    // Fills `result` for the black-and-white `image` (the internal error for another colour type or
    // a metric other than 0 and 1). The result is resized to H rows of W values; earlier contents
    // are overwritten.
    void Transform(const Vtrl::CPtr<IImage>& image, int32_t metric, CResult& result);

    // The last row (limited to -1..H) at which the term of r1 is not above the term of r2, for rows
    // r1 < r2 with row distances g1 and g2 (0..infinity). The metric must be set (Transform sets
    // it; tests set it with SetSize).
    int32_t Separation(int32_t r1, int32_t r2, int64_t g1, int64_t g2) const;

    // The sizes and metric that Transform records, for calling Separation alone.
    void SetSize(int32_t width, int32_t height, int32_t metric);
    int64_t GetInfinity() const { return m_infinity; }

private:
    void InitializeRows(const Vtrl::CPtr<IImage>& image, CResult& result) const;
    template <int32_t Metric> void ColumnPass(CResult& result) const;
    void CityBlockColumnPass(CResult& result) const;
    template <int32_t Metric> int32_t SeparationOf(int32_t r1, int32_t r2, int64_t g1, int64_t g2) const;

    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_metric = 0;
    int64_t m_infinity = 1;
};

} // namespace Image

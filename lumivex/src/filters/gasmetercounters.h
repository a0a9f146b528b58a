// ComputeGasCounters: the counter rows of a colour photograph of gas meters.
//
// The photograph is straightened by its skew angle; the colour finder marks the counters' colour
// (colority 250, tolerances 10 and 30); bands of rows whose strongest matches stand out from the
// median row are grown from seed rows, merged when fewer than 10 rows apart and, when several,
// kept only if taller than 10 rows and off the top and bottom borders. Each band gives the
// rectangle from the left border to the column where its coloured part begins.
//
// The steps below are the search's parts, for tests and benchmarks.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

// A colour `image` is straightened and one rectangle per counter band is appended to `counters`
// (left 0, the band's top, the column where its coloured part begins, the band's exclusive end),
// in the straightened image's coordinates; existing items stay. The straightened image is
// returned. Any other image is returned as it is and `counters` stays untouched.
Vtrl::CPtr<IImage> ComputeGasCounters(const Vtrl::CPtr<IImage>& image, Vtrl::CArray<Vtrl::CRect>& counters);

namespace GasCounters {

// One row or column: the mean of its ten largest colour-match values, and (rows only) its black
// pixels in the binarized page.
struct CProfileItem {
    int32_t Strength = 0;
    int32_t BlackCount = 0;
};

// The running record of the band search. Its count and sums are never reset between bands, so a
// band grows against the means of all rows accepted so far, and each stored copy holds them.
struct CBandRecord {
    int32_t Top = -1;
    int32_t End = -1;
    int32_t Count = 0;
    int64_t StrengthSum = 0;
    int64_t BlackSum = 0;
};

// Rows top .. end - 1.
struct CBand {
    int32_t Top = 0;
    int32_t End = 0;
    friend bool operator==(const CBand&, const CBand&) = default;
};

inline constexpr int32_t MaxCounterBands = 50;

// The mean of the min(10, n) largest values (integer division); 0 for n = 0.
int32_t MeanOfLargestTen(const uint8_t* values, int64_t n);
// The resolution at which the photograph would show an A5 sheet.
int32_t EstimateCounterResolution(const Vtrl::CPtr<IImage>& image);
// The main binarizer's page at `resolutionDpi` with brightness adjustment.
Vtrl::CPtr<IImage> BinarizeForCounters(const Vtrl::CPtr<IImage>& image, int32_t resolutionDpi);
// The image rotated by the negated skew angle found on it and `bwImage`, on white.
Vtrl::CPtr<IImage> DeskewForCounters(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& bwImage);
// One item per row of the gray `match` image, with the black counts of the black-and-white `bw`
// image of the same size (the internal error otherwise).
std::vector<CProfileItem> BuildRowProfile(const Vtrl::CPtr<IImage>& match, const Vtrl::CPtr<IImage>& bw);
// One item per column of the gray `match` image (black counts 0); one row held at a time.
std::vector<CProfileItem> BuildColumnProfile(const Vtrl::CPtr<IImage>& match);
// The strength of item n / 2 of the items sorted by strength (0 for none).
int32_t MedianRowStrength(const std::vector<CProfileItem>& rows);
// The bands of a row profile of an image of `size` (height = the number of rows).
std::vector<CBand> FindCounterBands(const std::vector<CProfileItem>& rows, Vtrl::CSize size);
// Pairs sorted by top; a pair more than 9 rows below the current one starts a new one, any other
// is merged into the current one, which keeps the larger end.
std::vector<CBand> MergeCounterBands(std::vector<CBand> bands);
// With more than one band, those taller than 10 rows and off both borders of `height` rows.
std::vector<CBand> FilterCounterBands(std::vector<CBand> bands, int32_t height);
// The column left of where the coloured part of a band begins (0 when it begins at the border).
int32_t FindColouredStartColumn(const std::vector<CProfileItem>& columns);

} // namespace GasCounters

} // namespace Image

// Image::CStretchTwiceAndSmoothFetcher: a black-and-white image doubled in both directions, its
// contour half-pixels decided from the gray image it was made from.
//
// Source pixel x of line i becomes target pixels 2x (left half) and 2x + 1 (right half) of target
// lines 2i and 2i + 1. Where plain doubling repeats the pixel, each half-pixel on a contour asks a
// dark test: is the mean gray of a few source pixels around it at least the midpoint between the
// mean gray of the black and of the white pixels of the 5 x 5 window around (p, i) (gray is
// darkness, 0 white)? With b the source pixels (white past the right border), on line 2i:
//   left half of x  black when b(x, i);
//   right half of x black when b(x, i) and b(x + 1, i), or, when exactly one of them is, when the
//                   two-pixel mean g(x, i), g(x + 1, i) is dark (at the last column: 2 g(x, i));
// and on line 2i + 1 (the same as line 2i on the last source line), with A = b(., i) and
// b(., i + 1) and D = exactly one of them:
//   left half of x  black on A, the two-row mean g(x, i), g(x, i + 1) on D, white otherwise;
//   right half of x black when x and x + 1 are both in A, white when neither is in A or D, else
//                   the four-pixel corner mean of columns x, x + 1 of both lines (at the last
//                   column the two-row mean).
// Every test of lines 2i and 2i + 1 uses the window centred on source line i; the tests compare in
// integers, all products formed before the one division (stretchtwiceandsmooth.cpp).
//
// The window is state of the fetcher that follows the requests: moving to the next or the previous
// source line removes one line and adds one, any other move rebuilds it. It keeps, per column, the
// sums over its lines of the gray value, of the gray value of black pixels and of the black count,
// and a copy of each of its lines (the gray bytes and the checked runs), so that a removal takes
// away exactly what the addition put in: the incremental and the rebuilt window are equal, and no
// line depends on the order the blocks are asked for.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"

namespace Image {

class CStretchTwiceAndSmoothFetcher final : public IRLEImageFetcher {
public:
    // `grayImage`: the gray image the black-and-white `bwImage` was made from, at least as wide
    // and as high (its lines are read at the same positions). Errors, in this order: either image
    // missing, or of the wrong colour type, or the gray image smaller: the internal error; a
    // doubled side above MaxImageSide: ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG ("32512 x 32512"); a
    // resolution of 2^30 or more, which cannot be doubled: the internal error.
    CStretchTwiceAndSmoothFetcher(const Vtrl::CPtr<IImage>& grayImage, const Vtrl::CPtr<IImage>& bwImage);

    // Fills the even-sized block of target lines that holds y (0..2h - 1, the internal error
    // otherwise), two target lines per source line. A malformed run of either line read (a run
    // empty, past the width or before the end of the one before) is the internal error; runs that
    // touch are read as one.
    void FetchLines(int32_t y, IRLEImageWriter& writer) override;

    // A copy of the black-and-white image's information (its property set shared) at 2w x 2h
    // with each resolution that is not 0 doubled.
    const Vtrl::CPtr<IImageInfo>& GetResultInfo() const { return m_info; }
    int32_t GetLinesPerBlock() const { return m_linesPerBlock; }

private:
    // One line of the window: its number (-1 for none), its gray bytes and its runs.
    struct CWindowLine {
        int32_t Line = -1;
        Vtrl::CMallocArray<uint8_t> Gray;
        Vtrl::CMallocArray<CRleStroke> Runs;
    };
    // The window's totals over columns max(0, p - 2) .. min(w - 1, p + 2).
    struct CWindowStatistics {
        int32_t BlackSum;
        int32_t BlackCount;
        int32_t WhiteSum;
        int32_t WhiteCount;
    };

    void CenterWindow(int32_t i);
    void ClearWindow();
    void AddWindowLine(int32_t r);
    void RemoveWindowLine(int32_t r);
    // Adds the sums of window line `line` to the column sums, or takes them away.
    void AccumulateLine(const CWindowLine& line, bool remove);
    // The copy of window line r (r among the lines of the window).
    const CWindowLine& WindowLine(int32_t r) const;
    CWindowStatistics StatisticsAt(int32_t p) const;

    // The dark tests at column p, with the window's statistics at p.
    bool IsDarkBetweenColumns(const CWindowStatistics& s, const uint8_t* g, int32_t p) const;
    bool IsDarkAtCorner(const CWindowStatistics& s, const uint8_t* g1, const uint8_t* g2, int32_t p) const;
    bool IsDarkBetweenRows(const CWindowStatistics& s, const uint8_t* g1, const uint8_t* g2, int32_t p) const;

    CRleStroke* BuildEvenLine(int32_t i, CRleStroke* out) const;
    CRleStroke* BuildOddLine(int32_t i, CRleStroke* out);

    Vtrl::CPtr<IGrayImageReader> m_grayReader;
    Vtrl::CPtr<IRLEImageReader> m_bwReader;
    Vtrl::CPtr<IImageInfo> m_info;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_linesPerBlock = 2;

    // The window: its centre (-1 when empty), its lines (line r in slot r mod 5) and the per-column
    // sums over them, with two columns of zeros on each side so that every five-column total reads
    // five entries (index x + 2 is column x). The three sums of a column share one word: gray
    // values in bits 0..15, gray values of black pixels in bits 16..31, black pixels in bits
    // 32..47. Five columns of five lines stay below 2^16 in each field (at most 25 x 255), so the
    // totals of five words never carry from one field into the next.
    static constexpr int32_t WindowLines = 5;
    static constexpr int32_t Margin = 2;
    int32_t m_centre = -1;
    int32_t m_lineCount = 0;
    CWindowLine m_window[WindowLines];
    Vtrl::CMallocArray<uint64_t, Vtrl::ZeroInitArrayItemTraits<uint64_t>> m_sums;

    // Work lines of an odd target line: the common and the differing runs of the two source lines,
    // and their target forms.
    Vtrl::CMallocArray<CRleStroke> m_common;
    Vtrl::CMallocArray<CRleStroke> m_difference;
    Vtrl::CMallocArray<CRleStroke> m_commonTarget;
    Vtrl::CMallocArray<CRleStroke> m_differenceTarget;
};

} // namespace Image

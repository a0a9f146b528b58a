// The skew search of a page by flag pairs: which finders run and which answer wins.
//
// The low six bits of the request word ask for three finders, a pair of bits each (the lower bit
// horizontal, the upper vertical): bits 0-1 the black squares, bits 2-3 the separators, both on a
// black-and-white image (the page itself when it is black and white, else the second image), and
// bits 4-5 the text lines, on the page image itself. Precedence: a confident black-square answer,
// then a confident separators answer (each ends the search at once), then any text-line answer
// (its whole list of angles), then a weak black-square answer, a weak separators answer, nothing.
// A text-line answer thus beats weak squares and separators even though it carries no confidence
// of its own: the search does not take the first weak answer over a later text-line one.
//
// Every finder lives for the one call and is released on every path; errors of a finder pass
// unchanged. The black-square and separators finders keep their node pools per finder, yet the
// text-line finder shares nothing either: searches on different threads are independent.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "skew/skewstatus.h"

namespace Image {

// The request bits.
enum TSkewRequestBits : uint32_t {
    SRB_BlackSquaresHorizontal = 0x01,
    SRB_BlackSquaresVertical = 0x02,
    SRB_SeparatorsHorizontal = 0x04,
    SRB_SeparatorsVertical = 0x08,
    SRB_TextLinesHorizontal = 0x10,
    SRB_TextLinesVertical = 0x20,
    SRB_All = 0x3F,
};

// The answer of a black-square or separators finder.
struct CSkewFinderAnswer {
    TSkewStatus Status = SS_None;
    double AngleDegrees = 0;
};

// The answer of a text-line finder: whether it ran, its angles (possibly none) and main angle.
struct CTextLineSkewAnswer {
    bool HasRun = false;
    Vtrl::CArray<double> AnglesDegrees;
    double MainAngleDegrees = 0;
};

// The three finders as the search calls them, each with a 2-bit direction value (1 horizontal,
// 2 vertical, 3 both). Tests put stand-ins in their place.
struct CSkewFinders {
    CSkewFinderAnswer (*BlackSquares)(const Vtrl::CPtr<IImage>& bwImage, int32_t directions);
    CSkewFinderAnswer (*Separators)(const Vtrl::CPtr<IImage>& bwImage, int32_t directions);
    void (*TextLines)(const Vtrl::CPtr<IImage>& page, int32_t directions, CTextLineSkewAnswer& answer);
};

// The library's own finders.
const CSkewFinders& LibrarySkewFinders();

// The skew of `page` (required) in degrees; `angles` (emptied first) receives the answer's list.
// `secondImage` (black and white, or null) serves the black-square and separators finders when
// the page is not black and white; asking for them without one is the internal error.
double FindSkewAnglesCore(const Vtrl::CPtr<IImage>& page, const Vtrl::CPtr<IImage>& secondImage, uint32_t flags,
                          Vtrl::CArray<double>& angles, const CSkewFinders& finders = LibrarySkewFinders());

} // namespace Image

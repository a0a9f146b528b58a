// Image::CBlobColorsFinder: the colour of every blob (any region a host names) of a black-and-white
// page, in one top-to-bottom pass over the page's rows for all blobs together.
//
// A blob is black when at least as many of its pixels are black as white in the page, else white.
// With a gray image of the page, the colour is instead the gray level that the blob's majority
// pixels share: their darknesses go into a 64-bin histogram (darkness / 4); the fullest bin (the
// lowest of equal ones) must hold at least 12 pixels, and no bin other than it and its two
// neighbours more than nine tenths of it; the colour is then the gray of darkness bin x 255 / 64,
// else no colour.
//
// Only the pixels inside the page count: a blob partly outside is measured on its part inside, one
// wholly outside counts nothing (black without a gray image, no colour with one). Per row, only
// the blobs covering it are visited, and a row that no blob covers is never read. A blob's
// histograms exist only while the pass is inside its rows, so memory follows the blobs that
// overlap vertically, not their number.
#pragma once

#include <cstdint>

#include "Image/colordescription.h"
#include "Image/image.h"
#include "Image/region.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"

namespace Image {

class CBlobColorsFinder {
public:
    // `grayImage` null or gray of `bwImage`'s size; `bwImage` black-and-white; `blobs` not null
    // each, anywhere (the part inside the page counts). The internal error otherwise. The finder
    // keeps the blobs' references for its lifetime.
    CBlobColorsFinder(const Vtrl::CPtr<IImage>& grayImage, const Vtrl::CPtr<IImage>& bwImage,
                      const Vtrl::CObjectArray<IRegion>& blobs);

    // Appends black or white per blob, in blob order. Once per finder.
    void FindWithoutImage(Vtrl::CArray<CColorDescription>& colors);
    // Appends the gray colour (or the no-colour value) per blob, in blob order; needs the gray
    // image. Once per finder.
    void FindWithImage(Vtrl::CArray<CColorDescription>& colors);

    static constexpr int32_t HistogramBins = 64;
    // The gray colour of a darkness histogram of HistogramBins bins (bin = darkness / 4) by the
    // rule of the file's opening comment, or the no-colour value.
    static CColorDescription ColorOfHistogram(const int64_t* histogram);

private:
    struct CBlob {
        // The blob, clipped to the page when it reaches out of it; null when nothing of it is
        // inside.
        IRegion* Region = nullptr;
        int32_t Top = 0;
        int32_t Bottom = 0;
        int64_t BlackPixels = 0;
        int64_t WhitePixels = 0;
        // The blob's pair of histograms (black, white) while it is active, -1 otherwise.
        int32_t Histograms = -1;
        CColorDescription Color;
    };

    void Measure(bool withGray, Vtrl::CArray<CColorDescription>& colors);
    void Finish(CBlob& blob, bool withGray);

    Vtrl::CPtr<IImage> m_grayImage;
    Vtrl::CPtr<IImage> m_bwImage;
    int32_t m_width = 0;
    int32_t m_height = 0;
    // The blobs as given, and the clipped copies of those that reach out of the page.
    Vtrl::CObjectArray<IRegion> m_given;
    Vtrl::CObjectArray<IRegion> m_clipped;
    Vtrl::CArray<CBlob> m_blobs;
    // Histogram pairs of the active blobs, reused: pair p is bins [128 p, 128 p + 128).
    Vtrl::CArray<int64_t> m_histograms;
    Vtrl::CArray<int32_t> m_freeHistograms;
    bool m_done = false;
};

} // namespace Image

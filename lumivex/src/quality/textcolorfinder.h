// Image::CTextColorFinder: the text colour of each of several regions of a document's page, all
// measured in one top-to-bottom pass over the page's rows.
//
// The text of a request is a mask: the black pixels of the document's black-and-white page
// (threshold -1), or the luma pixels whose darkness is at least the threshold; inverted for light
// text. A text pixel weighs by how deep inside a stroke it lies, from the number N of text pixels
// among its eight neighbours: 32768 when all eight are text, 8192, 4096, 2048, 1024 for seven down
// to four, and for three or fewer nothing (256 when weak pixels count), since an edge pixel's
// colour is mixed with the paper. With chroma kept one sample per 2 x 2 block, a pixel's colour
// also depends on the other pixels of its block, so the weight is further scaled by the text
// pixels K of the block: (neighbour weight x block weight) >> 15, block weights 32768 for four,
// 2048 for three, nothing (256 with weak pixels) for fewer; and the pixels are converted in pairs
// or blocks that share one in-gamut chroma reduction, as the document merges them.
//
// The colour of a region is the weighted mean of its text pixels' colours, each channel
// truncated; measured when weak pixels count and some weight was added, or when the weight
// reaches 8192 over at least 5 pixels; reliable when the weight reaches 131072 (four pixels deep
// inside strokes) over at least 10 pixels. Otherwise no colour, not reliable.
#pragma once

#include <cstdint>

#include "Image/colordescription.h"
#include "Image/image.h"
#include "Image/imageservices.h"
#include "Image/region.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "quality/documentchroma.h"

namespace Image {

// The text threshold of a text request that takes the black pixels of the black-and-white page.
inline constexpr int32_t TextFromBlackAndWhitePage = -1;

// The weighted colour sums of one request's text pixels.
class CTextColorStatistics {
public:
    // Sums of weighted pixels; a pass adds a segment's pixels into sums of its own (kept in
    // registers) and then into the statistics.
    struct CSums {
        int64_t Weight = 0;
        int64_t Red = 0;
        int64_t Green = 0;
        int64_t Blue = 0;
        int64_t Pixels = 0;

        // One pixel of colour (blue, green, red) with `weight`, which may be 0: the pixel is
        // counted all the same.
        void Add(CRGBColor color, int32_t weight)
        {
            Weight += weight;
            Red += int64_t{weight} * color.Red;
            Green += int64_t{weight} * color.Green;
            Blue += int64_t{weight} * color.Blue;
            ++Pixels;
        }
        void Add(const CSums& other)
        {
            Weight += other.Weight;
            Red += other.Red;
            Green += other.Green;
            Blue += other.Blue;
            Pixels += other.Pixels;
        }
    };

    // `weakPixels`: pixels with few text neighbours count too (bit 1 of the request's flags).
    explicit CTextColorStatistics(bool weakPixels = false);

    // The weight tables: of a text pixel from its text neighbours (0 .. 8), and from the text
    // pixels of its 2 x 2 chroma block (0 .. 4).
    const int32_t* NeighbourWeights() const { return m_neighbourWeights; }
    const int32_t* BlockWeights() const { return m_blockWeights; }

    void Add(const CSums& sums) { m_sums.Add(sums); }
    const CSums& GetSums() const { return m_sums; }
    // The measured colour by the rule of the file's opening comment.
    CTextColorDescription Result() const;

private:
    const int32_t* m_neighbourWeights;
    const int32_t* m_blockWeights;
    bool m_weakPixels;
    CSums m_sums;
};

class CTextColorFinder {
public:
    // One entry per request, in request order; at least one request (the internal error
    // otherwise). The first integer of a request (CRegionColorRequest::BackgroundFlags) is the
    // text threshold: TextFromBlackAndWhitePage (-1) for the black pixels of the black-and-white
    // page, any other t for the luma pixels of darkness >= t (so t <= 0 makes every pixel text,
    // and t > 255 none). TextFlags bit 0: light text (the mask inverted inside the page); bit 1:
    // weakly weighted pixels count as well. Each region is not empty and inside the page (the
    // caller's to check; the pass raises the internal error otherwise).
    explicit CTextColorFinder(const Vtrl::CArray<CRegionColorRequest>& requests);

    // Whether some request takes the black-and-white page (only then does Find need it).
    bool NeedsBlackAndWhitePage() const;

    // The document's planes: `luma` gray (darkness), `cb` and `cr` gray or both null, full size or,
    // with `chromaHalved`, of the reduced size for the phases (ReducedChromaSide); `bwImage` its
    // black-and-white page of the luma's size, or null when no request needs it. Checked by Find.
    void SetImages(const Vtrl::CPtr<IImage>& luma, const Vtrl::CPtr<IImage>& cb, const Vtrl::CPtr<IImage>& cr,
                   bool chromaHalved, int32_t horizontalPhase, int32_t verticalPhase,
                   const Vtrl::CPtr<IImage>& bwImage);

    // Measures every region: one result per request, in request order. Planes of other kinds or
    // sizes than SetImages names are the internal error. The images are released afterwards.
    void Find();

    const Vtrl::CArray<CTextColorDescription>& GetResults() const { return m_results; }

private:
    struct CEntry {
        Vtrl::CPtr<IRegion> Region;
        int32_t Threshold = TextFromBlackAndWhitePage;
        bool Invert = false;
        CTextColorStatistics Statistics;
    };
    class CPass;

    void CheckImages() const;

    Vtrl::CArray<CEntry> m_entries;
    Vtrl::CArray<CTextColorDescription> m_results;
    CDocumentColorPlanes m_planes;
};

} // namespace Image

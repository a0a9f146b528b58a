// Image::CBackgroundColorFinder: the background colour of each of several regions of a document's
// page, all measured in one top-to-bottom pass over the page's rows.
//
// The background of a region is its white pixels in the document's black-and-white page (its
// black pixels for a dark background). Each background pixel is converted once, from the luma
// plane and, when the document keeps colour, the Cb and Cr planes (full size or one sample per
// 2 x 2 block), and counted in a 16 x 16 x 16 cube of colour bins over the channels' upper four
// bits. The colour is the rounded mean of the fullest bin and its six face neighbours; no colour
// when they hold fewer than 10 pixels, or, with the dominant-bin switch, when some other bin holds
// more than a tenth of the fullest one's pixels.
//
// The pass converts each covered span of a row once, whatever the regions and runs that read it,
// and counts a region's background pixels into 32-bit partial sums (2 x 4096 x 16 bytes), added into
// 64-bit bins only before they could overflow (a region with more than 16 million background
// pixels). A region's sums exist only while the pass is inside its rows: they are taken from the
// current memory manager at its first row and given back at its end, so memory follows the
// regions that overlap vertically, and a failure to get them is the manager's memory error.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/colordescription.h"
#include "Image/image.h"
#include "Image/imageservices.h"
#include "Image/region.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "quality/backgroundcolorkernels.h"
#include "quality/documentchroma.h"

namespace Image {

// The pixels and channel sums of one colour bin.
struct CBackgroundColorBin {
    int64_t Count;
    int64_t Red;
    int64_t Green;
    int64_t Blue;
};

// Tables of partial sums given back by finished regions, kept for the regions that start later:
// the pass asks the memory manager for no more tables than regions overlap vertically, and reuses
// memory already mapped.
class CBackgroundSumsPool {
public:
    using CSums = Vtrl::CArray<CBackgroundPartialBin>;
    // Two zero tables of 4096 bins.
    CSums Take();
    void GiveBack(CSums&& sums);
    // Gives every kept table back to the memory manager.
    void Clear() { m_free.clear(); }

private:
    std::vector<CSums> m_free;
};

// The colour bins of one region while its rows are measured, and its result.
class CBackgroundColorStatistics {
public:
    static constexpr int32_t BinCount = 4096;

    // The bin of a colour: (R >> 4) x 256 + (G >> 4) x 16 + (B >> 4).
    static constexpr int32_t BinOf(uint8_t blue, uint8_t green, uint8_t red)
    {
        return (red >> 4) << 8 | (green >> 4) << 4 | blue >> 4;
    }

    // Takes zero bins from `pool`; the statistics become active. Only once.
    void Begin(CBackgroundSumsPool& pool);
    bool IsActive() const { return !m_partial.IsEmpty(); }
    bool IsComputed() const { return m_computed; }
    // The partial sums (two tables of BinCount bins, CountBackgroundRun's form) to which `pixels`
    // more pixels (at most BackgroundPartialPixels) may be added, while active.
    CBackgroundPartialBin* SumsFor(int64_t pixels);
    // The colour of the bins (computed once, then kept; the bins are given back to `pool`), or
    // the no-colour value. Statistics that never became active have no colour.
    const CColorDescription& Finish(bool dominantBinOnly, CBackgroundSumsPool& pool);

    // The colour of `bins` (BinCount of them) by the rule of the file's opening comment.
    static CColorDescription ColorOfBins(const CBackgroundColorBin* bins, bool dominantBinOnly);
    static CColorDescription ColorOfBins(const CBackgroundPartialBin* bins, bool dominantBinOnly);

private:
    // Adds the partial sums into the 64-bit bins (taken on the first call) and clears them.
    void Flush();

    CBackgroundSumsPool::CSums m_partial;
    Vtrl::CArray<CBackgroundColorBin, Vtrl::ZeroInitArrayItemTraits<CBackgroundColorBin>> m_bins;
    // The pixels in the partial sums.
    int64_t m_pending = 0;
    CColorDescription m_result = NoColorDescription;
    bool m_computed = false;
};

class CBackgroundColorFinder {
public:
    // One entry per request, in request order; at least one request (the internal error
    // otherwise). A request's BackgroundFlags: bit 0 a dark background, bit 1 decide bit 0 here
    // (the background is dark when more than half of the region's pixels are black); other bits
    // and TextFlags are not read. Each region is not empty and inside the page (the caller's to
    // check; the pass raises the internal error otherwise).
    CBackgroundColorFinder(const Vtrl::CArray<CRegionColorRequest>& requests, bool dominantBinOnly);

    // The document's planes: `luma` gray (darkness), `cb` and `cr` gray or both null, full size or,
    // with `chromaHalved`, of the reduced size for the phases (width / 2 + 1 with phase 1,
    // (width + 1) / 2 with phase 0, heights alike); `bwImage` its black-and-white page of the
    // luma's size. Checked by Find.
    void SetImages(const Vtrl::CPtr<IImage>& luma, const Vtrl::CPtr<IImage>& cb, const Vtrl::CPtr<IImage>& cr,
                   bool chromaHalved, int32_t horizontalPhase, int32_t verticalPhase,
                   const Vtrl::CPtr<IImage>& bwImage);

    // Measures every region: one result per request, in request order. Planes of other kinds or
    // sizes than SetImages names are the internal error. The images are released afterwards.
    void Find();

    const Vtrl::CArray<CColorDescription>& GetResults() const { return m_results; }

private:
    struct CEntry {
        Vtrl::CPtr<IRegion> Region;
        bool DarkBackground = false;
        bool Automatic = false;
        CBackgroundColorStatistics Statistics;
        int64_t RegionPixels = 0;
        int64_t BlackPixels = 0;
    };

    void CheckImages() const;
    void DecideDarkBackgrounds();
    void MeasureColors();

    CBackgroundSumsPool m_pool;

    Vtrl::CArray<CEntry> m_entries;
    Vtrl::CArray<CColorDescription> m_results;
    bool m_dominantBinOnly = false;
    int32_t m_width = 0;
    CDocumentColorPlanes m_planes;
};

} // namespace Image

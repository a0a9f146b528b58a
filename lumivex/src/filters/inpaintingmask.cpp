// The inpainting entries and the preparation of their masks.
//
// Regions here are "Image.Region" objects; the counts and bounds of hole areas come from a
// labelling of the region's bands that builds no component (a speckled page has millions).
#include <algorithm>
#include <limits>
#include <memory>

#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Image/paintregions.h"
#include "Image/transformfunctions.h"
#include "Nvrx/random.h"
#include "Vtrl/errors.h"
#include "filters/inpainting.h"
#include "imagemodel/region/regionimpl.h"
#include "rle/rlelines.h"
#include "services/imageservices.h"
#include "toolset/bwimageoperations.h"

namespace Image {

namespace {

// More hole areas than this leave the mask of mode 2's first stage as it is.
constexpr int32_t MaxReshapedAreas = 5000;
// Known islands up to this speck size inside the hole are dropped in modes 0 and 2.
constexpr int32_t IslandSpeckSize = 10;
// A fixed seed makes the draws, and with them the mask of mode 2, the same on every run for the
// same hole.
constexpr uint64_t HalfHeightSeed = 0x0BADF00D;

Vtrl::CPtr<IImageServices> ServicesOr(const Vtrl::CPtr<IImageServices>& services)
{
    return services != nullptr ? services : GetImageServices();
}

Vtrl::CSize SizeOf(const Vtrl::CPtr<IImage>& image)
{
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    return {info->GetWidth(), info->GetHeight()};
}

Vtrl::CPtr<IRegion> NewRegion()
{
    return Vtrl::CreateObject<IRegion>(u"Image.Region");
}

Vtrl::CPtr<IRegion> RectRegion(const Vtrl::CRect& rect)
{
    const Vtrl::CPtr<IRegion> region = NewRegion();
    region->SetRect(rect);
    return region;
}

// One resolution for a mask made from a region: the horizontal one. A mask's resolution reaches
// no pixel, and pages of 204 x 196 dpi are valid.
int32_t MaskResolution(const Vtrl::CPtr<IImage>& image)
{
    // A negative resolution is raised to 0 before it goes into the new mask.
    return std::max(0, image->GetImageInfo()->GetHorizontalResolution());
}

// Row y of the mode 0 / 1 result: C(y) united with (M(y) minus D(y)).
Vtrl::CPtr<IImage> KeepThinStructures(const Vtrl::CPtr<IImageServices>& services, const Vtrl::CPtr<IImage>& mask,
                                      const Vtrl::CPtr<IImage>& contracted, const Vtrl::CPtr<IImage>& expanded)
{
    // C is `contracted`, M is `mask` and D is `expanded`, the contracted mask grown again. M minus
    // D holds the known pixels that have nothing of C nearby, which are the thin lines and dots
    // the shrink wiped out. The ordinary rim taken off a large known area lies inside D and stays
    // removed.
    const Vtrl::CSize size = SizeOf(mask);
    const Vtrl::CPtr<IImage> result = services->CreateMemoryRLEImage(mask->GetImageInfo());
    const Vtrl::CPtr<IRLEImageReader> maskReader = CreateRLEImageReader(mask);
    const Vtrl::CPtr<IRLEImageReader> contractedReader = CreateRLEImageReader(contracted);
    const Vtrl::CPtr<IRLEImageReader> expandedReader = CreateRLEImageReader(expanded);
    const Vtrl::CPtr<IRLEImageWriter> writer = CreateRLEImageWriter(result);
    // Every line here is valid for the width, so each fits RleLineRoom words; the inverse needs
    // one word more while it is being written.
    const int64_t room = int64_t{RleLineRoom(size.cx)} + 2;
    Vtrl::CArray<CRleStroke> inverse;
    Vtrl::CArray<CRleStroke> outside;
    inverse.SetSize(static_cast<int>(room));
    // Intersecting lines of a and b runs can give up to a + b - 1 runs, hence twice the room.
    outside.SetSize(static_cast<int>(2 * room));
    for (int32_t y = 0; y < size.cy; ++y) {
        InvertRleLine(expandedReader->LockLine(y), inverse.begin(), size.cx);
        expandedReader->UnlockLine(y);
        // `inverse` and `outside` are buffers of our own, reused for every row, so the source
        // lines can be unlocked as soon as they are consumed.
        IntersectRleLines(inverse.begin(), maskReader->LockLine(y), outside.begin());
        maskReader->UnlockLine(y);
        CRleStroke* const out = writer->BeginLine(y);
        const CRleStroke* const end = UniteRleLines(contractedReader->LockLine(y), outside.begin(), out);
        contractedReader->UnlockLine(y);
        writer->EndLine(y, end);
        writer->UnlockLine(y);
    }
    return result;
}

// Transposing turns columns into rows, so one row routine serves both directions; the second
// transposition restores the orientation before the rows are shrunk. With amount 3 a known island
// 6 pixels wide away from the border vanishes.
Vtrl::CPtr<IImage> ShrinkBothWays(const Vtrl::CPtr<IImageServices>& services, const Vtrl::CPtr<IImage>& mask,
                                  int32_t amount)
{
    const Vtrl::CPtr<IImage> columns =
        TransposeBWImage(ContractRowsKeepingBorders(services, TransposeBWImage(mask), amount));
    return ContractRowsKeepingBorders(services, columns, amount);
}

// The counterpart of ShrinkBothWays in the same order, columns first. The row pass works on the
// column result, so growth also reaches diagonally into the corners.
Vtrl::CPtr<IImage> GrowBothWays(const Vtrl::CPtr<IImage>& mask, int32_t amount)
{
    return ExpandRleStrokes(TransposeBWImage(ExpandRleStrokes(TransposeBWImage(mask), amount)), amount);
}

// The 4-connected components of a region's bands, labelled as the region's own component walk
// labels them (the piece reached through the leftmost segment above survives a meeting; roots in
// creation order are the components), keeping only each piece's bounds.
class CBoundsLabelling {
public:
    // Labels the region; stops once more than `limit` components are closed (no segment in the
    // current band), which Exceeded() then reports.
    CBoundsLabelling(const Rgn::CRegion& region, int32_t limit);

    bool Exceeded() const { return m_exceeded; }
    void GetBounds(Vtrl::CArray<Vtrl::CRect>& out);

private:
    // Follows the parents up to the record that is its own parent, pointing each visited record at
    // its grandparent on the way, which keeps later searches short.
    int32_t FindRoot(int32_t record)
    {
        while (m_parents[record] != record) {
            m_parents[record] = m_parents[m_parents[record]];
            record = m_parents[record];
        }
        return record;
    }

    // Indexed by record, one record for each piece begun. m_bounds runs parallel to it and is
    // current for roots only: a joined record keeps its old bounds.
    Vtrl::CArray<int32_t> m_parents;
    Vtrl::CArray<Vtrl::CRect> m_bounds;
    bool m_exceeded = false;
};

CBoundsLabelling::CBoundsLabelling(const Rgn::CRegion& region, int32_t limit)
{
    const Rgn::CRegion::TBands& bands = region.GetBands();
    const Rgn::CRegion::TSegments& segmentArray = region.GetSegments();
    const int segmentCount = segmentArray.GetSize();
    const int bandCount = bands.GetSize();
    // A band's bottom is the y of the next band, so the last entry only closes the one before and
    // a region needs two.
    if (segmentCount == 0 || bandCount < 2) {
        return;
    }
    Vtrl::CArray<int32_t> labels;
    labels.SetSize(segmentCount);
    // The band that last held a segment of each root, to count the roots of the current band.
    Vtrl::CArray<int32_t> seen;
    const Rgn::CSegment* const segments = segmentArray.begin();
    int64_t alive = 0;
    int above = 0;
    int aboveEnd = 0;
    for (int band = 0; band + 1 < bandCount; ++band) {
        const int first = bands[band].first;
        const int32_t y = bands[band].y;
        const int32_t nextY = bands[band + 1].y;
        // Segments run from left to right in both bands, so the first segment above that can still
        // matter only moves forward, and one band costs a single pass over both.
        int candidate = above;
        int slot = first;
        for (; !(segments[slot] == Rgn::SegmentEndMarker); ++slot) {
            const int32_t x0 = segments[slot].x0;
            const int32_t x1 = segments[slot].x1;
            // Ends are exclusive, so a segment above ending at 5 does not touch one starting at 5.
            // Pieces meeting only at a corner stay apart, which is what makes the labelling
            // 4-connected.
            while (candidate < aboveEnd && segments[candidate].x1 <= x0) {
                ++candidate;
            }
            int32_t root = -1;
            // A separate index is used because a wide segment above can touch several segments
            // below; moving `candidate` here would lose it for the next one.
            for (int p = candidate; p < aboveEnd && segments[p].x0 < x1; ++p) {
                const int32_t other = FindRoot(labels[p]);
                if (root < 0) {
                    root = other;
                } else if (other != root) {
                    // The segment bridges two pieces that were separate so far. The root found
                    // first, through the leftmost segment above, takes over the bounds of the
                    // other, and one piece fewer is alive.
                    m_parents[other] = root;
                    const Vtrl::CRect joined = m_bounds[other];
                    Vtrl::CRect& kept = m_bounds[root];
                    kept.left = std::min(kept.left, joined.left);
                    kept.top = std::min(kept.top, joined.top);
                    kept.right = std::max(kept.right, joined.right);
                    kept.bottom = std::max(kept.bottom, joined.bottom);
                    --alive;
                }
            }
            if (root < 0) {
                // Nothing above touches the segment, so it opens a piece of its own. The three
                // arrays grow together to stay indexed by the same record; -1 matches no band
                // number.
                root = m_parents.GetSize();
                m_parents.Add(root);
                m_bounds.Add(Vtrl::CRect(x0, y, x1, nextY));
                seen.Add(-1);
                ++alive;
            } else {
                // Bands come from top to bottom, so the top of an existing piece cannot change and
                // its bottom is that of this band.
                Vtrl::CRect& bounds = m_bounds[root];
                bounds.left = std::min(bounds.left, x0);
                bounds.right = std::max(bounds.right, x1);
                bounds.bottom = nextY;
            }
            labels[slot] = root;
        }
        // A band without segments leaves an empty range here, so pieces above and below a gap are
        // not joined.
        above = first;
        aboveEnd = slot;
        // Roots without a segment in this band can take no more pieces: they are closed.
        int64_t active = 0;
        for (int s = first; s < slot; ++s) {
            // The label is resolved again, because a segment further right may have joined two
            // roots after this label was stored.
            const int32_t root = FindRoot(labels[s]);
            if (seen[root] != band) {
                seen[root] = band;
                ++active;
            }
        }
        // alive - active is the number of closed pieces, which can no longer merge. With a limit
        // of 2, five pieces alive and two active, three are final and the walk can stop; pieces
        // still open do not count, since they may yet become one.
        if (alive - active > limit) {
            m_exceeded = true;
            return;
        }
    }
}

void CBoundsLabelling::GetBounds(Vtrl::CArray<Vtrl::CRect>& out)
{
    out.DeleteAll();
    // Records are visited in creation order, so the order follows where each surviving record
    // began, not where its bounds ended up.
    for (int record = 0; record < m_parents.GetSize(); ++record) {
        if (m_parents[record] == record) {
            out.Add(m_bounds[record]);
        }
    }
}

// The number of components of a region, exact up to limit; limit + 1 means more.
int32_t CountComponents(const IRegion& region, int32_t limit)
{
    Vtrl::CArray<Vtrl::CRect> bounds;
    GetComponentBounds(region, limit, bounds);
    return bounds.GetSize();
}

} // namespace

void GetComponentBounds(const IRegion& region, int32_t limit, Vtrl::CArray<Vtrl::CRect>& out)
{
    // limit + 1 is used as a size, so the largest int32 value is refused.
    Vtrl::CheckInternal(limit >= 0 && limit < std::numeric_limits<int32_t>::max());
    CBoundsLabelling labelling(CRegionImpl::RegionOf(region), limit);
    if (labelling.Exceeded()) {
        out.DeleteAll();
        out.SetSize(limit + 1);
        return;
    }
    labelling.GetBounds(out);
    // The walk only stops on closed pieces. Pieces open in the last bands can still take the total
    // past the limit, and the list is then cut to the same limit + 1.
    if (out.GetSize() > limit) {
        out.SetSize(limit + 1);
    }
}

Vtrl::CPtr<IImage> ContractRowsKeepingBorders(const Vtrl::CPtr<IImageServices>& services,
                                              const Vtrl::CPtr<IImage>& image, int32_t amount)
{
    Vtrl::CheckInternal(image != nullptr && image->GetColorType() == ICT_RLE && amount >= 0);
    const Vtrl::CSize size = SizeOf(image);
    const Vtrl::CPtr<IImage> result = ServicesOr(services)->CreateMemoryRLEImage(image->GetImageInfo());
    const Vtrl::CPtr<IRLEImageReader> reader = CreateRLEImageReader(image);
    const Vtrl::CPtr<IRLEImageWriter> writer = CreateRLEImageWriter(result);
    for (int32_t y = 0; y < size.cy; ++y) {
        const CRleStroke* line = reader->LockLine(y);
        CRleStroke* const begin = writer->BeginLine(y);
        CRleStroke* out = begin;
        for (; !IsRleTerminator(*line); ++line) {
            // The ends are moved in 64 bits and narrowed only once s < e holds, when both lie
            // within the old run. For width 100 and amount 3, [0, 10) becomes [0, 7), [20, 26)
            // becomes [23, 23) and is dropped, and [90, 100) becomes [93, 100).
            const int64_t s = line->Start == 0 ? 0 : int64_t{line->Start} + amount;
            const int64_t e = line->End == size.cx ? size.cx : int64_t{line->End} - amount;
            if (s < e) {
                *out++ = {static_cast<int16_t>(s), static_cast<int16_t>(e)};
            }
        }
        *out++ = RleTerminator;
        reader->UnlockLine(y);
        // `out` points one past the terminator. Runs are only shortened or dropped, so the line
        // stays sorted and never holds more runs than the source.
        writer->EndLine(y, out);
        writer->UnlockLine(y);
    }
    return result;
}

Vtrl::CPtr<IImage> PrepareInpaintingMask(const Vtrl::CPtr<IImageServices>& services, const Vtrl::CPtr<IImage>& image,
                                         const Vtrl::CPtr<IImage>& mask, int32_t mode)
{
    Vtrl::CheckInternal(image != nullptr && mask != nullptr && mask->GetColorType() == ICT_RLE);
    const Vtrl::CPtr<IImageServices> imageServices = ServicesOr(services);
    if (mode == 2) {
        // The stages build on each other: the gradient stage starts from the reshaped hole, while
        // the gradient itself is taken from the untouched image.
        const Vtrl::CPtr<IImage> reshaped = ReshapeHoleByBinarization(image, mask);
        const Vtrl::CPtr<IImage> gradient = ComputeGradientMagnitude(image);
        const Vtrl::CPtr<IRegion> known = GrowHoleAlongGradient(gradient, CreateRegionFromBWImage(reshaped));
        return CreateBWImageFromRegion(*GetImageServices(), known, SizeOf(image), MaskResolution(image));
    }
    // Mode 0 shrinks by 3 and restores nothing; all other values reaching this point shrink by 1
    // and look 8 pixels around for what is left.
    const int32_t contraction = mode == 0 ? 3 : 1;
    const int32_t expansion = mode == 0 ? 0 : 8;
    const Vtrl::CPtr<IImage> contracted = ShrinkBothWays(imageServices, mask, contraction);
    if (expansion == 0) {
        return contracted;
    }
    // The growth has to cover at least the rim the shrink took off. Otherwise mask minus grown
    // would return that rim and the hole would not have grown.
    Vtrl::CheckInternal(expansion > contraction);
    return KeepThinStructures(imageServices, mask, contracted, GrowBothWays(contracted, expansion));
}

Vtrl::CPtr<IImage> ReshapeHoleByBinarization(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& mask)
{
    Vtrl::CheckInternal(image != nullptr && mask != nullptr);
    const Vtrl::CSize size = SizeOf(mask);
    const Vtrl::CRect full(0, 0, size.cx, size.cy);
    const Vtrl::CPtr<IRegion> hole = RectRegion(full);
    // The mask's black pixels are the known ones, so the hole is the page without them.
    hole->Subtract(*CreateRegionFromBWImage(mask));
    if (hole->IsEmpty()) {
        return mask;
    }
    // Counted from the bands first, because GetConnectedComponents builds a region for each area
    // and the count decides whether that is worth doing.
    const int32_t n = CountComponents(*hole, MaxReshapedAreas);
    if (n > MaxReshapedAreas) {
        return mask;
    }
    Vtrl::CObjectArray<IRegion> areas;
    hole->GetConnectedComponents(areas);
    // The labelling and the region's own component walk must agree, since n serves as divisor and
    // as reference below.
    Vtrl::CheckInternal(areas.GetSize() == n);

    const Vtrl::CPtr<IImage> binarized = BinarizeWithFastBinarizer(image);
    const Vtrl::CPtr<IRegion> dark = CreateRegionFromBWImage(binarized);
    const Vtrl::CPtr<IRegion> light = RectRegion(full);
    light->Subtract(*dark);

    const Vtrl::CPtr<IRegion> lightAreas = NewRegion();
    const Vtrl::CPtr<IRegion> darkAreas = hole->Duplicate();
    int64_t heights = 0;
    for (int i = 0; i < areas.GetSize(); ++i) {
        // An area over mostly white content counts as light; what is not picked here is treated as
        // dark.
        if (IsMostlyWhiteInRegion(binarized, areas[i])) {
            lightAreas->Add(*areas[i]);
        }
        heights += areas[i]->GetBoundingRect().Height();
    }
    Vtrl::CheckInternal(n > 0);
    // A third of the mean height in one whole-number division: heights 10 and 20 with n = 2 give
    // 30 / 6 = 5. Areas with a mean height under 3 give 0, so nothing is inflated.
    const int32_t reach = static_cast<int32_t>(heights / (3 * int64_t{n}));

    // The light areas are part of the hole, so Xor acts as a subtraction and leaves the dark ones.
    darkAreas->Xor(*lightAreas);
    darkAreas->Inflate(reach, reach);
    // Inflating comes first, so that content of the same kind just outside the old area is taken
    // in; the intersection then drops everything of the other kind, also inside the old area.
    darkAreas->Intersect(*dark);
    lightAreas->Inflate(reach, reach);
    lightAreas->Intersect(*light);

    const Vtrl::CPtr<IRegion> known = darkAreas;
    known->Add(*lightAreas);
    // Until this line `known`, which is the same object as darkAreas, holds the new hole; the Xor
    // with the full page turns it into the known area.
    known->XorRect(full);
    // A limit of n is enough: any larger count comes back as n + 1, which already differs.
    if (CountComponents(*known, n) != n) {
        return mask;
    }
    return CreateBWImageFromRegion(*GetImageServices(), known, size, MaskResolution(mask));
}

Vtrl::CPtr<IRegion> GrowHoleAlongGradient(const Vtrl::CPtr<IImage>& gradient, const Vtrl::CPtr<IRegion>& known)
{
    Vtrl::CheckInternal(gradient != nullptr && known != nullptr);
    const Vtrl::CSize size = SizeOf(gradient);
    const Vtrl::CRect full(0, 0, size.cx, size.cy);
    Vtrl::CPtr<IRegion> hole = RectRegion(full);
    hole->Subtract(*known);
    if (hole->IsEmpty()) {
        return hole;
    }
    const int32_t half = EstimateHoleHalfHeight(*hole);
    const Vtrl::CPtr<IRegion> band = BuildReferenceBand(full, *known, half);
    // An empty band has mean 0, so the level is at least 2.
    const int32_t level = MeanGradientInRegion(gradient, *band) + 2;
    const Vtrl::CPtr<IRegion> grown = hole->Duplicate();
    // The hole's half height limits the spread: with half = 20 the steps are k = 0, 3, 6 and 9, at
    // most 12 pixels, and with half below 2 there is no step.
    for (int32_t k = 0; k < half / 2; k += 3) {
        grown->Inflate(3, 3);
        grown->IntersectRect(full);
        const Vtrl::CPtr<IRegion> ring = grown->Duplicate();
        // The ring is only what this step added to the last accepted hole. Once the hole covers
        // the page the ring is empty, its mean of 0 is below the level, and the loop ends.
        ring->Subtract(*hole);
        if (MeanGradientInRegion(gradient, *ring) < level) {
            break;
        }
        // A copy is needed, because `grown` is inflated in place in the next step and would
        // otherwise change the accepted hole with it.
        hole = grown->Duplicate();
    }
    hole->XorRect(full);
    return hole;
}

int32_t EstimateHoleHalfHeight(const IRegion& hole)
{
    Vtrl::CArray<Vtrl::CRect> bounds;
    // The largest limit allowed, so that real bounds come back and not the placeholders of an
    // exceeded count.
    GetComponentBounds(hole, std::numeric_limits<int32_t>::max() - 1, bounds);
    const int32_t n = bounds.GetSize();
    if (n == 0) {
        return 0;
    }
    Nvrx::CRandom random(HalfHeightSeed);
    const int32_t draws = std::max(10, n / 10);
    int32_t best = 0;
    for (int32_t i = 0; i < draws; ++i) {
        // Up to 10 areas are drawn with repetition, so the tallest can be missed. Above that the
        // first ones are taken: 10 of 50 areas, 25 of 250. The number of draws stays below n
        // there, so the index is in range.
        const int32_t index = n <= 10 ? random.UniformInt(0, n - 1) : i;
        best = std::max(best, bounds[index].Height() / 2);
    }
    return best;
}

Vtrl::CPtr<IRegion> BuildReferenceBand(const Vtrl::CRect& rect, const IRegion& known, int32_t depth)
{
    const Vtrl::CPtr<IRegion> band = known.Duplicate();
    // Negative amounts shrink. Taking the region shrunk by depth + 3 out of the one shrunk by
    // depth leaves a band 3 pixels thick.
    band->Inflate(-depth, -depth);
    const Vtrl::CPtr<IRegion> deeper = known.Duplicate();
    deeper->Inflate(-3 - depth, -3 - depth);
    band->Subtract(*deeper);
    const int32_t inset = depth + 3;
    const Vtrl::CRect inner(rect.left + inset, rect.top + inset, rect.right - inset, rect.bottom - inset);
    // On a small page the inset uses up the rectangle: depth 10 gives an inset of 13, and a page
    // 26 pixels wide has nothing left.
    if (inner.IsEmpty()) {
        return NewRegion();
    }
    band->IntersectRect(inner);
    return band;
}

int32_t MeanGradientInRegion(const Vtrl::CPtr<IImage>& gradient, const IRegion& region)
{
    Vtrl::CheckInternal(gradient != nullptr && gradient->GetColorType() == ICT_Gray);
    if (region.IsEmpty()) {
        return 0;
    }
    const Vtrl::CSize size = SizeOf(gradient);
    const Vtrl::CRect bounds = region.GetBoundingRect();
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(gradient);
    int64_t sum = 0;
    int64_t count = 0;
    int32_t phase = 0;
    // An odd top moves down to the next even row, 5 to 6, and rows above the image are skipped.
    const int32_t firstRow = std::max(0, bounds.top + (bounds.top & 1));
    const int32_t lastRow = std::min(size.cy, bounds.bottom);
    for (int32_t y = firstRow; y < lastRow; y += 2) {
        const CRleStroke* run = region.GetRleLine(y);
        if (IsRleTerminator(*run)) {
            continue;
        }
        const CGrayColor* line = reader->LockLine(y);
        for (; !IsRleTerminator(*run); ++run) {
            const int32_t start = run->Start;
            const int32_t end = std::min<int32_t>(run->End, size.cx);
            for (int32_t x = start + phase; x < end; x += 2) {
                sum += line[x];
                ++count;
            }
            // The phase carries the sampling across runs as if they were one long line: after a
            // run of 5 pixels sampled at offsets 0, 2 and 4, the next run starts at its offset 1.
            // Short runs are thus not all sampled at their first pixel.
            phase = (phase + run->End - run->Start) % 2;
        }
        reader->UnlockLine(y);
    }
    return count == 0 ? 0 : static_cast<int32_t>(sum / count);
}

Vtrl::CPtr<IImage> InpaintImage(const Vtrl::CPtr<IImageServices>& services, const Vtrl::CPtr<IImage>& image,
                                const Vtrl::CPtr<IImage>& mask, bool maskIsPrepared, int32_t mode)
{
    Vtrl::CheckInternal(image != nullptr && mask != nullptr);
    const TImageColorType type = image->GetColorType();
    Vtrl::CheckInternal(type == ICT_Gray || type == ICT_RGB);
    Vtrl::CheckInternal(mask->GetColorType() == ICT_RLE);
    const Vtrl::CSize size = SizeOf(image);
    Vtrl::CheckInternal(SizeOf(mask) == size);
    const Vtrl::CPtr<IImageServices> imageServices = ServicesOr(services);

    const Vtrl::CPtr<IImage> known = maskIsPrepared ? mask : InvertImage(mask, nullptr);
    // Tested before the preparation, which could not bring back a known pixel that was never
    // there.
    if (CountBlackPixels(known) == 0) {
        // Nothing to interpolate from: a blank page of the source's type, so that callers get the
        // size and type they passed.
        const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
        if (type == ICT_RGB) {
            return imageServices->CreateBlankRGBImage(info, CRGBColor{255, 255, 255});
        }
        return imageServices->CreateBlankGrayImage(info, CGrayColor{0});
    }
    Vtrl::CPtr<IImage> prepared = PrepareInpaintingMask(imageServices, image, known, mode);
    if (mode == 0 || mode == 2) {
        // Black is the known area here, so a removed speck turns from known into hole, and small
        // leftovers inside the hole do not colour the fill.
        prepared = RemoveGarbage(prepared, nullptr, IslandSpeckSize);
    }
    // The preparation can leave no known pixel, when the shrink removes everything or when mode 2
    // gets a mask without a hole and GrowHoleAlongGradient returns the empty region. The
    // unprepared mask then serves; without a hole it leaves the image as it was.
    if (CountBlackPixels(prepared) == 0) {
        prepared = known;
    }
    // The fill takes byte 0 as hole, so the conversion has to give the black, known pixels a
    // nonzero byte.
    return InpaintWithGrayMask(imageServices, image, ConvertColorityToGray(prepared));
}

Vtrl::CPtr<IImage> InpaintRectangle(const Vtrl::CPtr<IImageServices>& services, const Vtrl::CPtr<IImage>& image,
                                    const Vtrl::CRect& rect)
{
    Vtrl::CheckInternal(image != nullptr);
    const TImageColorType type = image->GetColorType();
    Vtrl::CheckInternal(type == ICT_Gray || type == ICT_RGB);
    const Vtrl::CSize size = SizeOf(image);
    // Zero width or height passes the check; such a rectangle has no pixel to fill.
    Vtrl::CheckInternal(rect.left >= 0 && rect.top >= 0 && rect.left <= rect.right && rect.top <= rect.bottom &&
                        rect.right <= size.cx && rect.bottom <= size.cy);
    const Vtrl::CPtr<IImageServices> imageServices = ServicesOr(services);
    // The mask starts at 255, all known, and painting the region turns exactly the rectangle into
    // the hole, with no growth beyond its edges.
    const Vtrl::CPtr<IImage> known = imageServices->CreateBlankGrayImage(image->GetImageInfo(), CGrayColor{255});
    const Vtrl::CPtr<IPaintRegions> paint = Vtrl::CreateObject<IPaintRegions>(PaintRegionsName);
    const Vtrl::CPtr<IRegion> region = RectRegion(rect);
    paint->Add(region.Get(), CColorDescription{255, 255, 255, 0, 1, 0xFFFFFF});
    return InpaintWithGrayMask(imageServices, image, PaintRegionOnImage(known, paint));
}

} // namespace Image

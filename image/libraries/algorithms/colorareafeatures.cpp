/*
 * Measures the colour areas of a page and their relation to gray areas and stamps, keeping one
 * CColorAreaFeatures record per area in a shared map. CalculateColorAreaFeatures creates the
 * records, counts hues in one pass over the page, derives the hue groups, collects the gray
 * neighbours and finally counts the pixels under the dilated gray mask. MarkColorAreaFlags has to
 * run after it, since it compares the hue groups stored in those records. GetFeatures then turns a
 * finished record into a numbered feature vector. The per-pixel passes find their record through
 * the area pointers in the page's pixel map.
 */
#include "algorithms/colorareafeatures.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>

#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "algorithms/coloritymap.h"
#include "algorithms/imagelines.h"

namespace {

// gHueDistance: for hue h and centre index c, the distance min(|h - c|, 255 - |h - c|) around the
// hue circle. A compile-time constant, so no thread can see it half filled.
constexpr std::array<std::array<uint8_t, 5>, 256> MakeHueDistances()
{
    std::array<std::array<uint8_t, 5>, 256> table{};
    for (int32_t h = 0; h < 256; ++h) {
        for (int32_t c = 0; c < 5; ++c) {
            const int32_t d = h > CColorAreaFeatures::HueCentres[c] ? h - CColorAreaFeatures::HueCentres[c]
                                                                    : CColorAreaFeatures::HueCentres[c] - h;
            // Hues 0 and 255 are the same point of this circle: hue 250 is 5 away from centre 0,
            // not 250.
            table[size_t(h)][size_t(c)] = static_cast<uint8_t>(std::min(d, 255 - d));
        }
    }
    return table;
}

constexpr std::array<std::array<uint8_t, 5>, 256> gHueDistance = MakeHueDistances();

// The strict comparisons send a tie to the centre with the lower index. Hue 20 is 20 away from
// both 0 and 40 and goes to index 0.
constexpr int32_t NearestCentre(int32_t hue)
{
    const auto& d = gHueDistance[size_t(hue)];
    if (d[4] < d[0] && d[4] < d[1] && d[4] < d[2] && d[4] < d[3]) {
        return 4;
    }
    if (d[3] < d[0] && d[3] < d[1] && d[3] < d[2]) {
        return 3;
    }
    if (d[2] < d[0] && d[2] < d[1]) {
        return 2;
    }
    return d[1] < d[0] ? 1 : 0;
}

constexpr std::array<uint8_t, 256> MakeNearestCentres()
{
    std::array<uint8_t, 256> table{};
    for (int32_t h = 0; h < 256; ++h) {
        table[size_t(h)] = static_cast<uint8_t>(NearestCentre(h));
    }
    return table;
}

constexpr std::array<uint8_t, 256> gNearestCentre = MakeNearestCentres();

static_assert(gNearestCentre[20] == 0, "a tie between centres 0 and 40 goes to 0");
static_assert(gNearestCentre[21] == 1 && gNearestCentre[255] == 0 && gNearestCentre[140] == 2);

// Accepts only the exact value of a centre, not a hue near one; anything else is the internal
// error.
int32_t CentreIndex(int32_t centre)
{
    for (int32_t i = 0; i < 5; ++i) {
        if (CColorAreaFeatures::HueCentres[i] == centre) {
            return i;
        }
    }
    Vtrl::InternalError();
}

// Looks records up by area, remembering the last one: neighbouring pixels mostly share an area.
class CRecordCache {
public:
    explicit CRecordCache(CColorAreaFeaturesMap& records) : m_records(records) {}
    CColorAreaFeatures* Find(const CLayerComponent* area)
    {
        // A lookup that finds no record is remembered too, so a run of pixels of an unlisted area
        // costs one lookup. The cache keeps plain pointers, so records must not be replaced while
        // it is in use.
        if (area != m_area) {
            m_area = area;
            Vtrl::CPtrOwner<CColorAreaFeatures>* owner = m_records.Lookup(area);
            m_record = owner != nullptr ? owner->Get() : nullptr;
        }
        return m_record;
    }

private:
    CColorAreaFeaturesMap& m_records;
    const CLayerComponent* m_area = nullptr;
    CColorAreaFeatures* m_record = nullptr;
};

// Adds every interesting gray area of the map's rectangle [left, right) x [top, bottom) to `set`.
void CollectGray(const CLayerComponentList& grays, const CLayerComponentSet& interesting, int32_t left, int32_t top,
                 int32_t right, int32_t bottom, CLayerComponentSet& set)
{
    // Kept across gaps and line ends, so the set of interesting areas is asked again only when a
    // different area turns up.
    const CLayerComponent* last = nullptr;
    for (int32_t y = top; y < bottom; ++y) {
        CLayerComponent* const* row = grays.Row(y);
        for (int32_t x = left; x < right; ++x) {
            const CLayerComponent* area = row[x];
            if (area != nullptr && area != last) {
                last = area;
                if (interesting.Has(area)) {
                    set.Set(area);
                }
            }
        }
    }
}

} // namespace

void CLayerComponentList::ResetMap(int32_t width, int32_t height)
{
    // The product is taken in 64 bits, so the check itself cannot overflow; once it has passed,
    // the 32-bit width * height below is valid.
    Vtrl::CheckInternal(width >= 0 && height >= 0 && int64_t{width} * height <= INT32_MAX);
    Width = width;
    Height = height;
    PixelMap.SetSize(0);
    PixelMap.SetSize(width * height);
    std::fill(PixelMap.begin(), PixelMap.end(), nullptr);
}

// Guards the loops that index the pixel map by an area's rectangle without clipping all of its
// sides. It does not require the areas in the map to be listed in Components, so users of the map
// must expect areas without a record.
void CheckLayerComponentList(const CLayerComponentList& list, int32_t width, int32_t height)
{
    Vtrl::CheckInternal(list.Width == width && list.Height == height &&
                        int64_t{list.PixelMap.GetSize()} == int64_t{width} * height);
    for (const CLayerComponent* area : list.Components) {
        Vtrl::CheckInternal(area != nullptr);
        const Vtrl::CRect& r = area->Rect;
        Vtrl::CheckInternal(!r.IsEmpty() && r.left >= 0 && r.top >= 0 && r.right <= width && r.bottom <= height);
    }
}

int32_t NearestHueCentreIndex(int32_t hue)
{
    Vtrl::CheckInternal(hue >= 0 && hue <= 255);
    return gNearestCentre[size_t(hue)];
}

void CColorAreaFeatures::AddHue(int32_t hue)
{
    ++HueCounts[NearestHueCentreIndex(hue)];
}

int32_t CColorAreaFeatures::GetHueCount(int32_t centre) const
{
    return HueCounts[CentreIndex(centre)];
}

bool CColorAreaFeatures::IsHueGroupPresent(int32_t centre) const
{
    const int32_t index = CentreIndex(centre);
    // Indices 0 and 4 are counted together as one group, since their hues meet where the circle
    // closes. Asking for either centre gives the same answer.
    const int64_t count = index == 0 || index == 4 ? int64_t{HueCounts[0]} + HueCounts[4] : HueCounts[index];
    // The group needs strictly more than a tenth of the area's pixels: of 100 pixels, 10 are not
    // enough and 11 are. An area without pixels has no group.
    return Pixels < 10 * count;
}

// HueGroups is a snapshot of the counts, so this has to be called again after hues are added.
void CColorAreaFeatures::UpdateHueGroups()
{
    HueGroups = static_cast<uint8_t>((IsHueGroupPresent(0) ? HG_Red : 0) | (IsHueGroupPresent(40) ? HG_40 : 0) |
                                     (IsHueGroupPresent(120) ? HG_120 : 0) | (IsHueGroupPresent(160) ? HG_160 : 0));
}

// The share is taken of the area's own groups, not of `groups`: an area with three groups, one of
// them in `groups`, gets 33. An area without any group gets 0, which also avoids dividing by zero.
void CColorAreaFeatures::SetSharedHuePercent(uint8_t groups)
{
    const int32_t present = std::popcount(static_cast<uint32_t>(HueGroups & HG_All));
    const int32_t shared = std::popcount(static_cast<uint32_t>(HueGroups & groups & HG_All));
    SharedHuePercent = present == 0 ? 0 : shared * 100 / present;
}

void CColorAreaFeatures::GetFeatures(Image::CFeatureVector& features) const
{
    // Emptying the vector first keeps a reused one from holding an id twice, which
    // CAdaBoostModel::GetScore refuses for the features of its model.
    features.SetSize(0);
    // 64-bit: the product passes 2^31 for areas of more than about 21 million pixels.
    const int64_t fill = Width > 0 && Height > 0 ? int64_t{Pixels} * 100 / Width / Height : 0;
    // Unlike the fill percentage, which is cut to a whole number, this one keeps its fraction: 1
    // pixel of 8 gives 12.5.
    const double underGray = Pixels > 0 ? UnderGray * 100.0 / Pixels : 0.0;
    features.Add(Image::CFeature(3001, Width));
    features.Add(Image::CFeature(3002, Height));
    features.Add(Image::CFeature(3003, static_cast<double>(fill)));
    features.Add(Image::CFeature(3004, underGray));
    features.Add(Image::CFeature(3005, GrayAbove.GetCount()));
    features.Add(Image::CFeature(3006, GrayBelow.GetCount()));
    features.Add(Image::CFeature(3007, GrayAround.GetCount()));
    features.Add(Image::CFeature(3008, std::popcount(static_cast<uint32_t>(HueGroups & HG_All))));
    features.Add(Image::CFeature(3009, SharedHuePercent));
    features.Add(Image::CFeature(3010, BoxedByStamp ? 1 : 0));
    features.Add(Image::CFeature(3011, StampNearby ? 1 : 0));
}

// Adds to UnderGray without resetting it, so a second call on the same records counts on top of
// the first. The mask must have the size of the pixel map, because its strokes are used directly
// as column ranges of the map's rows.
void CountColorPixelsUnderMask(const CLayerComponentList& colors, const Vtrl::CPtr<Image::IImage>& mask,
                               CColorAreaFeaturesMap& records)
{
    Vtrl::CheckInternal(mask != nullptr && mask->GetColorType() == Image::ICT_RLE);
    const Vtrl::CPtr<Image::IImageInfo> info = mask->GetImageInfo();
    Vtrl::CheckInternal(info->GetWidth() == colors.Width && info->GetHeight() == colors.Height);
    const Vtrl::CPtr<Image::IRLEImageReader> reader = AlgorithmLines::ReaderOf<Image::IRLEImageReader>(mask.Get());
    CRecordCache cache(records);
    for (int32_t y = 0; y < colors.Height; ++y) {
        CLayerComponent* const* row = colors.Row(y);
        const Image::CRleStroke* line = reader->LockLine(y);
        for (; !IsRleTerminator(*line); ++line) {
            const int32_t start = std::max<int32_t>(line->Start, 0), end = std::min<int32_t>(line->End, colors.Width);
            for (int32_t x = start; x < end; ++x) {
                if (row[x] != nullptr) {
                    // Areas outside the records are passed over, as the map may hold areas that
                    // were not listed.
                    if (CColorAreaFeatures* record = cache.Find(row[x])) {
                        ++record->UnderGray;
                    }
                }
            }
        }
        reader->UnlockLine(y);
    }
}

void CalculateColorAreaFeatures(const Vtrl::CPtr<Image::IImage>& image, const CLayerComponentList& colors,
                                const CLayerComponentList& grays, const CLayerComponentSet& interestingGray,
                                const Vtrl::CPtr<Image::IImage>& interestingGrayImage, CColorAreaFeaturesMap& records)
{
    Vtrl::CheckInternal(image != nullptr && image->GetColorType() == Image::ICT_RGB);
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth(), height = info->GetHeight();
    CheckLayerComponentList(colors, width, height);
    CheckLayerComponentList(grays, width, height);
    Vtrl::CheckInternal(interestingGrayImage != nullptr && interestingGrayImage->GetColorType() == Image::ICT_RLE);

    for (const CLayerComponent* area : colors.Components) {
        Vtrl::CPtrOwner<CColorAreaFeatures>& owner = records.GetOrAdd(area);
        // A new record replaces any earlier one for the area, so counts from a previous call do
        // not add up with these.
        owner.Reset(new CColorAreaFeatures());
        CColorAreaFeatures* record = owner.Get();
        record->Pixels = area->PixelCount;
        record->Width = area->Rect.Width();
        record->Height = area->Rect.Height();
    }

    // Hue counts in one pass over the page: the counts of the pixels of each area's rectangle
    // whose map entry is the area, without reading the pixels of overlapping rectangles again.
    // Pixels of areas that are not in the list have no record and count nowhere.
    if (!colors.Components.IsEmpty()) {
        const Vtrl::CPtr<Image::IRGBImageReader> reader = AlgorithmLines::ReaderOf<Image::IRGBImageReader>(image.Get());
        CRecordCache cache(records);
        for (int32_t y = 0; y < height; ++y) {
            CLayerComponent* const* row = colors.Row(y);
            const Image::CRGBColor* pixels = reader->LockLine(y);
            for (int32_t x = 0; x < width; ++x) {
                const CLayerComponent* area = row[x];
                // Pixels mapped to an area but lying outside its rectangle are left out of the hue
                // counts, although CountColorPixelsUnderMask does not make this distinction.
                if (area == nullptr || !area->Rect.Contains(Vtrl::CPoint(x, y))) {
                    continue;
                }
                if (CColorAreaFeatures* record = cache.Find(area)) {
                    ++record->HueCounts[gNearestCentre[ComputePixelColority(pixels[x]).Hue]];
                }
            }
            reader->UnlockLine(y);
        }
    }

    for (const CLayerComponent* area : colors.Components) {
        CColorAreaFeatures& record = *records.Get(area);
        // Needs the finished hue counts, hence a second loop after the pass over the page.
        record.UpdateHueGroups();
        const Vtrl::CRect& r = area->Rect;
        // The surroundings include the area's own rectangle, widened by 2 pixels and clipped to
        // the page. The strips above and below are 3 rows high, keep to the area's columns and
        // leave the rectangle out. For an area at the top edge the strip above is empty and so is
        // GrayAbove.
        CollectGray(grays, interestingGray, std::max(r.left - 2, 0), std::max(r.top - 2, 0),
                    std::min(r.right + 2, width), std::min(r.bottom + 2, height), record.GrayAround);
        CollectGray(grays, interestingGray, r.left, std::max(r.top - 3, 0), r.right, r.top, record.GrayAbove);
        CollectGray(grays, interestingGray, r.left, r.bottom, r.right, std::min(r.bottom + 3, height),
                    record.GrayBelow);
    }

    // The interesting gray pixels dilated by 2 along the rows, then along the columns.
    Vtrl::CPtr<Image::IImage> dilated = Image::ExpandRleStrokes(interestingGrayImage, 2);
    // Transposing turns columns into rows, so the same row-wise expansion can serve the other
    // direction.
    dilated = Image::TransposeBWImage(dilated);
    dilated = Image::ExpandRleStrokes(dilated, 2);
    // Turned back to the page's orientation, which the size check and the row-by-row reading in
    // CountColorPixelsUnderMask rely on.
    dilated = Image::TransposeBWImage(dilated);
    CountColorPixelsUnderMask(colors, dilated, records);
}

// Every listed area and every sure stamp must already have a record with its hue groups set,
// because the records are used without a null check. The stamps are first reduced to runs per
// line, so the search around each area walks runs instead of pixels.
void MarkColorAreaFlags(const CLayerComponentList& colors, Vtrl::CSize imageSize, const CLayerComponentSet& sureStamps,
                        uint8_t stampGroups, CColorAreaFeaturesMap& records)
{
    const int32_t width = imageSize.cx, height = imageSize.cy;
    CheckLayerComponentList(colors, width, height);

    // The runs of sure-stamp pixels of every line, cut where the hue groups change, each line
    // ended by a terminator run. Only the runs that exist are stored, line after line.
    struct CStampRun {
        int32_t Start;
        int32_t End;
        uint8_t Groups;
    };
    constexpr int32_t Terminator = 0x7FFF;
    Vtrl::CArray<CStampRun> runs;
    Vtrl::CArray<int32_t> lineStarts;
    lineStarts.SetSize(height);
    {
        const CLayerComponent* lastArea = nullptr;
        int32_t lastGroups = -1; // -1: not a sure stamp
        for (int32_t y = 0; y < height; ++y) {
            lineStarts[y] = runs.GetSize();
            CLayerComponent* const* row = colors.Row(y);
            int32_t open = -1, openGroups = -1;
            // The extra step at x == width sees no stamp and so closes a run that touches the
            // right edge. Ends are exclusive: a stamp on columns 3 to 5 gives the run 3, 6.
            for (int32_t x = 0; x <= width; ++x) {
                int32_t groups = -1;
                if (x < width && row[x] != nullptr) {
                    if (row[x] != lastArea) {
                        lastArea = row[x];
                        lastGroups = sureStamps.Has(lastArea) ? records.Get(lastArea)->HueGroups : -1;
                    }
                    groups = lastGroups;
                }
                // Touching stamps with equal groups merge into one run, since only the groups
                // matter later. A stamp without groups yields a run with Groups 0, which matches
                // no area.
                if (groups != openGroups) {
                    if (openGroups >= 0) {
                        runs.Add(CStampRun{open, x, static_cast<uint8_t>(openGroups)});
                    }
                    open = x;
                    openGroups = groups;
                }
            }
            runs.Add(CStampRun{Terminator, Terminator, 0});
        }
    }

    for (const CLayerComponent* area : colors.Components) {
        CColorAreaFeatures& record = *records.Get(area);
        // A sure stamp is not compared with the others or with itself; its remaining flags and its
        // shared percentage stay as they were.
        if (sureStamps.Has(area)) {
            record.SureStamp = true;
            continue;
        }
        const Vtrl::CRect& r = area->Rect;
        const int64_t rectArea = int64_t{r.Width()} * r.Height();

        record.BoxedByStamp = false;
        for (const auto& node : sureStamps) {
            const CLayerComponent* stamp = node.Value;
            // A stamp that shares no hue group with the area cannot box it, however much the
            // rectangles overlap.
            if ((records.Get(stamp)->HueGroups & record.HueGroups) == 0) {
                continue;
            }
            const Vtrl::CRect& s = stamp->Rect;
            const int64_t w = std::min(r.right, s.right) - std::max(r.left, s.left);
            const int64_t h = std::min(r.bottom, s.bottom) - std::max(r.top, s.top);
            // At least nine tenths of the area's rectangle must lie in the rectangle of a single
            // stamp. For 100 x 20, an overlap of 90 x 20 gives 18000 >= 18000 and counts, while 89
            // x 20 does not. Both sides are tested for being positive because two negative ones
            // would give a positive product.
            if (w > 0 && h > 0 && w * h * 10 >= rectArea * 9) {
                record.BoxedByStamp = true;
                break;
            }
        }

        record.StampNearby = false;
        // The search covers the rectangle widened by 30 pixels on each side and cut to the page,
        // the area's own rectangle included.
        const int32_t left = std::max(r.left - 30, 0), right = std::min(r.right + 30, width);
        const int32_t bottom = std::min(r.bottom + 30, height);
        for (int32_t y = std::max(r.top - 30, 0); y < bottom && !record.StampNearby; ++y) {
            // Runs are stored from left to right, so the first one starting at or beyond `right`
            // ends the line. On a line without further runs the terminator does this, for page
            // widths up to 32767.
            for (const CStampRun* run = runs.GetPtr() + lineStarts[y]; run->Start < right; ++run) {
                // End is exclusive, so a run ending exactly at `left` lies outside the searched
                // rectangle.
                if (run->End > left && (run->Groups & record.HueGroups) != 0) {
                    record.StampNearby = true;
                    break;
                }
            }
        }

        record.SetSharedHuePercent(stampGroups);
    }
}

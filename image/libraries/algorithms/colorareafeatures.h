// Statistics and feature vectors of the coloured connected areas of a colour page (stamps,
// coloured marks, coloured halos around text), for the colour objects analyser.
//
// A page is split into two layers, each a list of connected areas with a map that tells, for
// every pixel, the area of that layer it belongs to (a pixel may belong to one colour area and
// one gray area). Every colour area gets a record: its size and fill, how many of its pixels
// fall near each of five hue centres, the "interesting" gray areas (text-like gray areas, chosen
// by the analyser) around, above and below it, how much of it lies under that gray text, and,
// once the sure stamps are known, whether a stamp of a shared hue boxes it or lies near it. From
// the record come the eleven features 3001..3011 that a two-class classifier judges.
//
// Hues are those of ComputePixelColority (coloritymap.h), 0..255 with red at both ends. A hue
// counts towards its nearest centre of 0, 40, 120, 160 and 255 (ties to the earlier centre); the
// four hue groups are red (centres 0 and 255), 40, 120 and 160, and a group is present when it
// holds more than a tenth of the area's pixels.
#pragma once

#include <cstdint>

#include "Image/binaryclassifier.h"
#include "Image/image.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/hashtable.h"
#include "Vtrl/map.h"
#include "Vtrl/object.h"
#include "Vtrl/ptrowner.h"

// One connected area of a layer.
struct CLayerComponent {
    // Bounding rectangle in page pixels; right and bottom are exclusive. Not empty, inside the page.
    Vtrl::CRect Rect;
    // The area's pixel count (>= 1).
    int32_t PixelCount = 0;
};

// The areas of one layer of a page and the map of their pixels. The list does not own the areas:
// whoever builds it keeps them alive (and at fixed addresses) as long as the list is used.
struct CLayerComponentList {
    int32_t Width = 0;
    int32_t Height = 0;
    // The areas, in the layer's order.
    Vtrl::CArray<CLayerComponent*> Components;
    // Width x Height entries, row by row from the top: the area of each pixel, or null.
    Vtrl::CArray<CLayerComponent*> PixelMap;

    // Sizes the map for a `width` x `height` page with every entry null.
    void ResetMap(int32_t width, int32_t height);
    // The map's entries of row y.
    CLayerComponent* const* Row(int32_t y) const { return PixelMap.GetPtr() + int64_t{y} * Width; }
    CLayerComponent** Row(int32_t y) { return PixelMap.GetPtr() + int64_t{y} * Width; }
};

// The internal error unless `list` is a list of a `width` x `height` page: a map of that size and
// areas that are not null, with rectangles that are not empty and lie inside the page.
void CheckLayerComponentList(const CLayerComponentList& list, int32_t width, int32_t height);

// A set of areas (hash set of pointers; each area at most once).
using CLayerComponentSet = Vtrl::CHashTable<const CLayerComponent*>;

// The hue group bits of a record.
enum THueGroup : uint8_t {
    HG_Red = 1,  // centres 0 and 255
    HG_40 = 2,   // centre 40
    HG_120 = 4,  // centre 120
    HG_160 = 8,  // centre 160
    HG_All = 15, // the four groups
};

// The record of one colour area.
class CColorAreaFeatures {
public:
    // The hue centres, in the order of HueCounts.
    static constexpr int32_t HueCentres[5] = {0, 40, 120, 160, 255};

    // Empty sets, hue counts 0, flags clear.
    CColorAreaFeatures() = default;
    CColorAreaFeatures(const CColorAreaFeatures&) = delete;
    CColorAreaFeatures& operator=(const CColorAreaFeatures&) = delete;

    // One more pixel of hue `hue` (0..255, the internal error otherwise) for its nearest centre.
    void AddHue(int32_t hue);
    // The count of hue centre `centre` (one of HueCentres, the internal error otherwise).
    int32_t GetHueCount(int32_t centre) const;
    // Whether the group of hue centre `centre` holds more than a tenth of the pixels (the red
    // group counts centres 0 and 255 together; either names it).
    bool IsHueGroupPresent(int32_t centre) const;
    // Sets HueGroups from the present groups.
    void UpdateHueGroups();
    // SharedHuePercent = Q 100 / P, with P the number of present groups and Q the number of them
    // that are also in `groups` (THueGroup bits); 0 when no group is present.
    void SetSharedHuePercent(uint8_t groups);
    // Empties `features` and appends the eleven features, ids 3001..3011 in order:
    //   3001 width, 3002 height, 3003 pixels 100 / width / height (integer divisions),
    //   3004 under gray 100.0 / pixels, 3005 gray areas above, 3006 gray areas below,
    //   3007 gray areas around, 3008 present hue groups (0..4), 3009 shared hue percent,
    //   3010 boxed by stamp (1 or 0), 3011 stamp nearby (1 or 0).
    // A record without pixels gives 0 for 3003 and 3004.
    void GetFeatures(Image::CFeatureVector& features) const;

    // The area is one of the sure stamps.
    bool SureStamp = false;
    // The area's pixel count, width and height of its rectangle.
    int32_t Pixels = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    // Interesting gray areas met in the rectangle grown by 2 pixels on each side, in the 3 lines
    // above it and in the 3 lines below it (columns of the rectangle).
    CLayerComponentSet GrayAround;
    CLayerComponentSet GrayAbove;
    CLayerComponentSet GrayBelow;
    // The area's pixels under the interesting gray pixels dilated by 2.
    int32_t UnderGray = 0;
    // Pixels per hue centre, in the order of HueCentres.
    int32_t HueCounts[5] = {0, 0, 0, 0, 0};
    // THueGroup bits of the present groups.
    uint8_t HueGroups = 0;
    // A sure stamp of a shared hue group covers nine tenths of the area's rectangle.
    bool BoxedByStamp = false;
    // A sure stamp of a shared hue group lies within 30 pixels of the rectangle.
    bool StampNearby = false;
    int32_t SharedHuePercent = 0;
};

// The records of a page, keyed by colour area.
using CColorAreaFeaturesMap = Vtrl::CMap<const CLayerComponent*, Vtrl::CPtrOwner<CColorAreaFeatures>>;

// The nearest hue centre's index (into HueCentres) of a hue 0..255.
int32_t NearestHueCentreIndex(int32_t hue);

// Builds a new record for every colour area of `colors` (replacing any record of it in
// `records`): pixels, size, hue counts and groups from `image`, and the interesting gray areas
// (members of `interestingGray`) around, above and below it in the map of `grays`; then dilates
// `interestingGrayImage` (black-and-white, the interesting gray pixels) by 2 along the rows and the
// columns and counts each area's pixels under it. `image` must be colour; the lists and the
// black-and-white image must be of its size (internal errors otherwise). The dilation runs the
// outside stroke widening and transposition transformers by name.
void CalculateColorAreaFeatures(const Vtrl::CPtr<Image::IImage>& image, const CLayerComponentList& colors,
                                const CLayerComponentList& grays, const CLayerComponentSet& interestingGray,
                                const Vtrl::CPtr<Image::IImage>& interestingGrayImage, CColorAreaFeaturesMap& records);

// The counting of under-gray pixels of CalculateColorAreaFeatures alone: adds 1 to the record of
// the colour area of every black pixel of `mask` (black-and-white, of the map's size).
void CountColorPixelsUnderMask(const CLayerComponentList& colors, const Vtrl::CPtr<Image::IImage>& mask,
                               CColorAreaFeaturesMap& records);

// The flags of the records of the colour areas of `colors`, given the sure stamps `sureStamps`
// and `stampGroups`, the union of their hue groups: a sure stamp is marked so and nothing else;
// any other area gets boxed by stamp, stamp nearby and its shared hue percent. Every area of the
// list and every sure stamp must have a record (the internal error otherwise).
void MarkColorAreaFlags(const CLayerComponentList& colors, Vtrl::CSize imageSize, const CLayerComponentSet& sureStamps,
                        uint8_t stampGroups, CColorAreaFeaturesMap& records);

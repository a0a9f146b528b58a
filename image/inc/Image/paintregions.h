// Paint, replace and garbage regions: the region lists of an image modification.
//
// Three kinds of items, each a region with values, and one list per kind ("Image.PaintRegions",
// "Image.ReplacePaintRegions", "Image.RegionsWithGarbage", items "Image.PaintRegion",
// "Image.ReplacePaintRegion", "Image.RegionWithGarbage"). The image services paint the paint
// regions into a page, hand the replace regions to the black-and-white pixel replacement and clean
// the garbage regions of specks; the outside painting and replacement transformers read these
// lists through the interfaces below.
//
// Items own their regions: an item made from parts or copied from another item holds a new region
// object with a copy of the pixels, so the caller's region can change afterwards. GetRegion hands
// out the held region itself (changing it changes the item). Lists hold their items in insertion
// order; GetAt hands out the held item itself.
//
// Archive forms (version 0): an item writes its region's own archive in place (not as a
// polymorphic object), then its values, the colour as its packed word 0x00BBGGRR alone (loading
// rebuilds the whole colour record from it); a list writes its count, then each item's archive.
#pragma once

#include <cstdint>

#include "Image/colordescription.h"
#include "Image/region.h"
#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* PaintRegionName = u"Image.PaintRegion";
inline constexpr const char16_t* PaintRegionsName = u"Image.PaintRegions";
inline constexpr const char16_t* ReplacePaintRegionName = u"Image.ReplacePaintRegion";
inline constexpr const char16_t* ReplacePaintRegionsName = u"Image.ReplacePaintRegions";
inline constexpr const char16_t* RegionWithGarbageName = u"Image.RegionWithGarbage";
inline constexpr const char16_t* RegionsWithGarbageName = u"Image.RegionsWithGarbage";

// The flag bits of a garbage item, given meaning by the image services.
enum TGarbageRegionFlags : int32_t {
    // The page is inverted around the removal, so that white specks are removed.
    GRF_WhiteSpecks = 0x1,
    // The item's region stands for the whole page.
    GRF_WholeImage = 0x2,
};

// The garbage size of an item that leaves the speck size to the garbage removal.
inline constexpr int32_t DefaultGarbageSize = -1;

// A region with a paint colour. A new item holds an empty region and black.
class VTRL_API IPaintRegion : public virtual Vtrl::IObject {
public:
    // The held region itself, never null.
    virtual Vtrl::CPtr<IRegion> GetRegion() const = 0;
    virtual CColorDescription GetColor() const = 0;
    virtual void SetColor(const CColorDescription& color) = 0;
};

// A region with a colour and an integer value that the list keeps for its consumers. A new item
// holds an empty region, black and 0.
class VTRL_API IReplacePaintRegion : public virtual Vtrl::IObject {
public:
    // The held region itself, never null.
    virtual Vtrl::CPtr<IRegion> GetRegion() const = 0;
    virtual CColorDescription GetColor() const = 0;
    virtual void SetColor(const CColorDescription& color) = 0;
    virtual int32_t GetValue() const = 0;
    virtual void SetValue(int32_t value) = 0;
};

// A region to clean of specks with a garbage size and flags (TGarbageRegionFlags). A new item
// holds an empty region, DefaultGarbageSize and 0.
class VTRL_API IRegionWithGarbage : public virtual Vtrl::IObject {
public:
    // The held region itself, never null.
    virtual Vtrl::CPtr<IRegion> GetRegion() const = 0;
    // DefaultGarbageSize, or the largest speck removed (above 0).
    virtual int32_t GetGarbageSize() const = 0;
    // Not checked: the item keeps what it is given.
    virtual void SetGarbageSize(int32_t size) = 0;
    virtual int32_t GetFlags() const = 0;
    virtual void SetFlags(int32_t flags) = 0;
};

// A list of paint regions, in insertion order.
class VTRL_API IPaintRegions : public virtual Vtrl::IObject {
public:
    virtual int32_t GetCount() const = 0;
    // The held item at `index`, 0 .. count - 1 (internal error otherwise).
    virtual Vtrl::CPtr<IPaintRegion> GetAt(int32_t index) const = 0;
    // Appends a new item over a copy of `region` (not null: internal error otherwise).
    virtual void Add(const IRegion* region, const CColorDescription& color) = 0;
    // Appends a copy of `item` (not null: internal error otherwise).
    virtual void AddItem(const IPaintRegion* item) = 0;
    // Releases the item at `index` (0 .. count - 1, internal error otherwise); the later items move down.
    virtual void DeleteAt(int32_t index) = 0;
    virtual void DeleteAll() = 0;
};

// A list of replace regions, in insertion order; the operations are those of IPaintRegions.
class VTRL_API IReplacePaintRegions : public virtual Vtrl::IObject {
public:
    virtual int32_t GetCount() const = 0;
    virtual Vtrl::CPtr<IReplacePaintRegion> GetAt(int32_t index) const = 0;
    virtual void Add(const IRegion* region, const CColorDescription& color, int32_t value) = 0;
    virtual void AddItem(const IReplacePaintRegion* item) = 0;
    virtual void DeleteAt(int32_t index) = 0;
    virtual void DeleteAll() = 0;
};

// A list of garbage regions. Adding merges: an item whose garbage size and flags (bit
// GRF_WholeImage aside) equal those of a held item joins it (the held region becomes the union,
// and the held item takes GRF_WholeImage when the new one has it); otherwise a copy is appended.
// Loading and copying a list never merge.
class VTRL_API IRegionsWithGarbage : public virtual Vtrl::IObject {
public:
    virtual int32_t GetCount() const = 0;
    virtual Vtrl::CPtr<IRegionWithGarbage> GetAt(int32_t index) const = 0;
    // `region` not null and `size` DefaultGarbageSize or above 0 (internal error otherwise); merges.
    virtual void Add(const IRegion* region, int32_t size, int32_t flags) = 0;
    // `item` not null (internal error otherwise); merges.
    virtual void AddItem(const IRegionWithGarbage* item) = 0;
    virtual void DeleteAt(int32_t index) = 0;
    virtual void DeleteAll() = 0;
};

} // namespace Image

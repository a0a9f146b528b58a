// The region items and lists of an image modification, with their archive forms.
#include "document/edits/paintregions.h"

#include <utility>

#include "Image/colordescription.h"
#include "Vtrl/errors.h"
#include "imagemodel/region/regionimpl.h"

namespace Image {

namespace {

// Implements three kinds of region item (paint, replace and garbage) and a list for each. An item
// clones the region it is given, and a list clones the items it is given, so later changes to the
// caller's objects do not reach them. GetAt works the other way: it returns the held item itself,
// and changing that item changes the list. The paint and replace lists append every addition,
// while the garbage list first looks for an item to merge with. All three lists share one archive
// routine, SerializeItems, which calls Serialize on each item.
constexpr CColorDescription Black{0, 0, 0, 255, 0, 0};

// A new region object holding a copy of `region`'s pixels.
Vtrl::CPtr<IRegion> CopyRegion(const IRegion& region)
{
    return Vtrl::CPtr<IRegion>(new CRegionImpl(region));
}

// DefaultGarbageSize is accepted whatever its value, and any other size must be above 0.
bool IsGarbageSize(int32_t size)
{
    return size == DefaultGarbageSize || size > 0;
}

// The region of an item read in place: a new region object, so that a damaged archive leaves
// the item's own region as it was.
Vtrl::CPtr<IRegion> ReadRegion(Vtrl::CArchive& archive)
{
    Vtrl::CPtr<IRegion> region(new CRegionImpl());
    region->Serialize(archive);
    return region;
}

// The smallest archive of an item: a version mark and a 4-byte value after an empty region.
constexpr int64_t MinItemBytes = 5;

// Stores the count and every item, or loads them into a new array that replaces `items` only
// when all of them loaded. Items are written in place, without their class names.
template <class Item, class Interface>
void SerializeItems(Vtrl::CArchive& archive, Vtrl::CObjectArray<Interface>& items)
{
    // The mark comes before the count in both directions, also for an empty list.
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        archive.WriteCount(items.GetSize());
        for (const Vtrl::CPtr<Interface>& item : items) {
            item->Serialize(archive);
        }
        return;
    }
    // By MinItemBytes, a count of 3 stands for at least 15 bytes of items still to come.
    const int32_t count = archive.ReadCount(MinItemBytes);
    Vtrl::CObjectArray<Interface> loaded;
    for (int32_t i = 0; i < count; ++i) {
        // The archive carries no class name here, so the concrete class comes from the Item
        // argument that each list passes.
        Vtrl::CPtr<Interface> item(new Item());
        item->Serialize(archive);
        loaded.Add(std::move(item));
    }
    items = std::move(loaded);
}

// An empty list has no valid index, and with 3 items only 0 to 2 pass.
void CheckIndex(int32_t index, int32_t count)
{
    Vtrl::CheckInternal(index >= 0 && index < count);
}

} // namespace

// --- Items ---------------------------------------------------------------------------------------

CPaintRegion::CPaintRegion() : m_region(new CRegionImpl()), m_color(Black) {}

// The region is copied in the body and not in the initialiser list, because the copy dereferences
// the pointer and the null check has to come first.
CPaintRegion::CPaintRegion(const IRegion* region, const CColorDescription& color) : m_color(color)
{
    Vtrl::CheckInternal(region != nullptr);
    m_region = CopyRegion(*region);
}

// Reads the other item only through its interface, so any implementation of IPaintRegion can be
// copied.
CPaintRegion::CPaintRegion(const IPaintRegion& other)
    : m_region(CopyRegion(*other.GetRegion())), m_color(other.GetColor())
{
}

void CPaintRegion::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        m_region->Serialize(archive);
        WriteColorDescription(archive, m_color);
        return;
    }
    // Both values are read before either member changes, so a failure at the colour cannot leave a
    // new region beside the old colour.
    Vtrl::CPtr<IRegion> region = ReadRegion(archive);
    const CColorDescription color = ReadColorDescription(archive);
    m_region = std::move(region);
    m_color = color;
}

CReplacePaintRegion::CReplacePaintRegion() : m_region(new CRegionImpl()), m_color(Black) {}

CReplacePaintRegion::CReplacePaintRegion(const IRegion* region, const CColorDescription& color, int32_t value)
    : m_color(color), m_value(value)
{
    // As in CPaintRegion, the check must come before the copy that dereferences the pointer.
    Vtrl::CheckInternal(region != nullptr);
    m_region = CopyRegion(*region);
}

CReplacePaintRegion::CReplacePaintRegion(const IReplacePaintRegion& other)
    : m_region(CopyRegion(*other.GetRegion())), m_color(other.GetColor()), m_value(other.GetValue())
{
}

void CReplacePaintRegion::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        m_region->Serialize(archive);
        WriteColorDescription(archive, m_color);
        // The value goes last, after the region and the colour, and the load below reads in the
        // same order.
        archive << m_value;
        return;
    }
    Vtrl::CPtr<IRegion> region = ReadRegion(archive);
    const CColorDescription color = ReadColorDescription(archive);
    int32_t value = 0;
    archive >> value;
    m_region = std::move(region);
    m_color = color;
    m_value = value;
}

// The size and flags take their defaults from the class.
CRegionWithGarbage::CRegionWithGarbage() : m_region(new CRegionImpl()) {}

CRegionWithGarbage::CRegionWithGarbage(const IRegion* region, int32_t size, int32_t flags)
    : m_size(size), m_flags(flags)
{
    Vtrl::CheckInternal(region != nullptr);
    // The size is checked before the region is cloned, so a refused size costs no copy. The flags
    // are stored as given.
    Vtrl::CheckInternal(IsGarbageSize(size));
    m_region = CopyRegion(*region);
}

CRegionWithGarbage::CRegionWithGarbage(const IRegionWithGarbage& other)
    : m_region(CopyRegion(*other.GetRegion())), m_size(other.GetGarbageSize()), m_flags(other.GetFlags())
{
}

void CRegionWithGarbage::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        m_region->Serialize(archive);
        archive << m_size << m_flags;
        return;
    }
    Vtrl::CPtr<IRegion> region = ReadRegion(archive);
    int32_t size = 0;
    int32_t flags = 0;
    // Size comes before flags, as in the storing branch. Both are plain 32-bit values, so swapping
    // them would go unnoticed while reading.
    archive >> size >> flags;
    m_region = std::move(region);
    m_size = size;
    m_flags = flags;
}

// --- Paint list ----------------------------------------------------------------------------------

CPaintRegions::CPaintRegions(const IPaintRegions* other)
{
    Vtrl::CheckInternal(other != nullptr);
    const int32_t count = other->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        // The pointer returned by GetAt lives until the end of this statement, so the raw pointer
        // taken from it stays good while AddItem clones the item.
        AddItem(other->GetAt(i).Get());
    }
}

Vtrl::CPtr<IPaintRegion> CPaintRegions::GetAt(int32_t index) const
{
    CheckIndex(index, GetCount());
    return m_items[index];
}

// The null check on the region is made by the CPaintRegion constructor, before anything is added
// to the list.
void CPaintRegions::Add(const IRegion* region, const CColorDescription& color)
{
    m_items.Add(Vtrl::CPtr<IPaintRegion>(new CPaintRegion(region, color)));
}

void CPaintRegions::AddItem(const IPaintRegion* item)
{
    Vtrl::CheckInternal(item != nullptr);
    // The list holds a clone, so adding one of its own items again gives a second item that can be
    // changed on its own.
    m_items.Add(Vtrl::CPtr<IPaintRegion>(new CPaintRegion(*item)));
}

void CPaintRegions::DeleteAt(int32_t index)
{
    CheckIndex(index, GetCount());
    m_items.DeleteOneAt(index);
}

void CPaintRegions::Serialize(Vtrl::CArchive& archive)
{
    // The first template argument is the class to create on loading; the interface type is deduced
    // from m_items.
    SerializeItems<CPaintRegion>(archive, m_items);
}

// --- Replace list --------------------------------------------------------------------------------

CReplacePaintRegions::CReplacePaintRegions(const IReplacePaintRegions* other)
{
    Vtrl::CheckInternal(other != nullptr);
    const int32_t count = other->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        // AddItem clones each item, so the two lists share no item and no region.
        AddItem(other->GetAt(i).Get());
    }
}

Vtrl::CPtr<IReplacePaintRegion> CReplacePaintRegions::GetAt(int32_t index) const
{
    CheckIndex(index, GetCount());
    return m_items[index];
}

void CReplacePaintRegions::Add(const IRegion* region, const CColorDescription& color, int32_t value)
{
    // The item constructor refuses a null region and clones a valid one, so the caller keeps its
    // own region.
    m_items.Add(Vtrl::CPtr<IReplacePaintRegion>(new CReplacePaintRegion(region, color, value)));
}

void CReplacePaintRegions::AddItem(const IReplacePaintRegion* item)
{
    Vtrl::CheckInternal(item != nullptr);
    m_items.Add(Vtrl::CPtr<IReplacePaintRegion>(new CReplacePaintRegion(*item)));
}

void CReplacePaintRegions::DeleteAt(int32_t index)
{
    CheckIndex(index, GetCount());
    m_items.DeleteOneAt(index);
}

void CReplacePaintRegions::Serialize(Vtrl::CArchive& archive)
{
    SerializeItems<CReplacePaintRegion>(archive, m_items);
}

// --- Garbage list --------------------------------------------------------------------------------

CRegionsWithGarbage::CRegionsWithGarbage(const IRegionsWithGarbage* other)
{
    Vtrl::CheckInternal(other != nullptr);
    const int32_t count = other->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        // AddItem is avoided here because it would merge matching items, and the copy could then
        // differ from `other` in count and indices.
        m_items.Add(Vtrl::CPtr<IRegionWithGarbage>(new CRegionWithGarbage(*other->GetAt(i))));
    }
}

Vtrl::CPtr<IRegionWithGarbage> CRegionsWithGarbage::GetAt(int32_t index) const
{
    CheckIndex(index, GetCount());
    return m_items[index];
}

void CRegionsWithGarbage::Add(const IRegion* region, int32_t size, int32_t flags)
{
    // The temporary item runs the constructor's checks on region and size. AddItem then clones it
    // or merges its region into a held item, and the temporary is dropped at the end.
    const Vtrl::CPtr<IRegionWithGarbage> item(new CRegionWithGarbage(region, size, flags));
    AddItem(item.Get());
}

int32_t CRegionsWithGarbage::FindMatchingItem(const IRegionWithGarbage& item) const
{
    // GRF_WholeImage is masked out on both sides, so two items that differ only in that flag still
    // match. Any other differing flag, or another size, keeps them apart.
    const int32_t flags = item.GetFlags() & ~GRF_WholeImage;
    for (int32_t i = 0; i < m_items.GetSize(); ++i) {
        const IRegionWithGarbage& held = *m_items[i];
        if (held.GetGarbageSize() == item.GetGarbageSize() && (held.GetFlags() & ~GRF_WholeImage) == flags) {
            return i;
        }
    }
    return -1;
}

// Adds an item by merging where possible. With no match a clone is appended; with a match the
// count stays the same and the held item's region grows.
void CRegionsWithGarbage::AddItem(const IRegionWithGarbage* item)
{
    Vtrl::CheckInternal(item != nullptr);
    const int32_t match = FindMatchingItem(*item);
    if (match < 0) {
        m_items.Add(Vtrl::CPtr<IRegionWithGarbage>(new CRegionWithGarbage(*item)));
        return;
    }
    IRegionWithGarbage& held = *m_items[match];
    // GetRegion returns the held item's own region, not a copy, so this changes the list in place.
    // Anyone who fetched that item or its region earlier sees the added pixels too.
    held.GetRegion()->Add(*item->GetRegion());
    // The match ignored this one flag, so it has to be carried over by hand. Once set it stays:
    // merging an item without the flag does not clear it.
    if ((item->GetFlags() & GRF_WholeImage) != 0) {
        held.SetFlags(held.GetFlags() | GRF_WholeImage);
    }
}

void CRegionsWithGarbage::DeleteAt(int32_t index)
{
    CheckIndex(index, GetCount());
    m_items.DeleteOneAt(index);
}

void CRegionsWithGarbage::Serialize(Vtrl::CArchive& archive)
{
    // Loaded items go straight into the array and not through AddItem, so items that would match
    // are kept separate, as they were stored.
    SerializeItems<CRegionWithGarbage>(archive, m_items);
}

namespace {

using Vtrl::CClassRegistration;
using Vtrl::CF_Archive;

// Each item and list class is registered under its own name when the program's static objects are
// set up. The lists do not depend on this to load their items, which SerializeItems creates
// directly.
const CClassRegistration<CPaintRegion, IPaintRegion> g_paintRegion(PaintRegionName, CF_Archive);
const CClassRegistration<CPaintRegions, IPaintRegions> g_paintRegions(PaintRegionsName, CF_Archive);
const CClassRegistration<CReplacePaintRegion, IReplacePaintRegion> g_replaceRegion(ReplacePaintRegionName, CF_Archive);
const CClassRegistration<CReplacePaintRegions, IReplacePaintRegions> g_replaceRegions(ReplacePaintRegionsName,
                                                                                      CF_Archive);
const CClassRegistration<CRegionWithGarbage, IRegionWithGarbage> g_garbageRegion(RegionWithGarbageName, CF_Archive);
const CClassRegistration<CRegionsWithGarbage, IRegionsWithGarbage> g_garbageRegions(RegionsWithGarbageName, CF_Archive);

} // namespace

} // namespace Image

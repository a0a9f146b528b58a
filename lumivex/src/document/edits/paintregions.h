// The paint, replace and garbage regions of an image modification, and their lists
// (Image/paintregions.h states the interfaces and the archive forms).
//
// Items hold a CRegionImpl of their own. Lists load into a new array and take it only when every
// item loaded, so a damaged archive leaves a list as it was.
#pragma once

#include <cstdint>

#include "Image/colordescription.h"
#include "Image/paintregions.h"
#include "Image/region.h"
#include "Vtrl/archive.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"

namespace Image {

class CPaintRegion final : public IPaintRegion {
public:
    // An empty region, black.
    CPaintRegion();
    // A copy of `region` (not null: internal error otherwise) with `color`.
    CPaintRegion(const IRegion* region, const CColorDescription& color);
    // A copy of another item's region and colour.
    explicit CPaintRegion(const IPaintRegion& other);

    Vtrl::CPtr<IRegion> GetRegion() const override { return m_region; }
    CColorDescription GetColor() const override { return m_color; }
    void SetColor(const CColorDescription& color) override { m_color = color; }
    void Serialize(Vtrl::CArchive& archive) override;

private:
    Vtrl::CPtr<IRegion> m_region;
    CColorDescription m_color;
};

class CReplacePaintRegion final : public IReplacePaintRegion {
public:
    // An empty region, black, value 0.
    CReplacePaintRegion();
    CReplacePaintRegion(const IRegion* region, const CColorDescription& color, int32_t value);
    explicit CReplacePaintRegion(const IReplacePaintRegion& other);

    Vtrl::CPtr<IRegion> GetRegion() const override { return m_region; }
    CColorDescription GetColor() const override { return m_color; }
    void SetColor(const CColorDescription& color) override { m_color = color; }
    int32_t GetValue() const override { return m_value; }
    void SetValue(int32_t value) override { m_value = value; }
    void Serialize(Vtrl::CArchive& archive) override;

private:
    Vtrl::CPtr<IRegion> m_region;
    CColorDescription m_color;
    int32_t m_value = 0;
};

class CRegionWithGarbage final : public IRegionWithGarbage {
public:
    // An empty region, DefaultGarbageSize, flags 0.
    CRegionWithGarbage();
    // A copy of `region` (not null) with `size` (DefaultGarbageSize or above 0); internal error otherwise.
    CRegionWithGarbage(const IRegion* region, int32_t size, int32_t flags);
    explicit CRegionWithGarbage(const IRegionWithGarbage& other);

    Vtrl::CPtr<IRegion> GetRegion() const override { return m_region; }
    int32_t GetGarbageSize() const override { return m_size; }
    void SetGarbageSize(int32_t size) override { m_size = size; }
    int32_t GetFlags() const override { return m_flags; }
    void SetFlags(int32_t flags) override { m_flags = flags; }
    void Serialize(Vtrl::CArchive& archive) override;

private:
    Vtrl::CPtr<IRegion> m_region;
    int32_t m_size = DefaultGarbageSize;
    int32_t m_flags = 0;
};

class CPaintRegions final : public IPaintRegions {
public:
    CPaintRegions() = default;
    // Copies of every item of `other` (not null: internal error otherwise), in order.
    explicit CPaintRegions(const IPaintRegions* other);

    int32_t GetCount() const override { return m_items.GetSize(); }
    Vtrl::CPtr<IPaintRegion> GetAt(int32_t index) const override;
    void Add(const IRegion* region, const CColorDescription& color) override;
    void AddItem(const IPaintRegion* item) override;
    void DeleteAt(int32_t index) override;
    void DeleteAll() override { m_items.DeleteAll(); }
    void Serialize(Vtrl::CArchive& archive) override;

private:
    Vtrl::CObjectArray<IPaintRegion> m_items;
};

class CReplacePaintRegions final : public IReplacePaintRegions {
public:
    CReplacePaintRegions() = default;
    explicit CReplacePaintRegions(const IReplacePaintRegions* other);

    int32_t GetCount() const override { return m_items.GetSize(); }
    Vtrl::CPtr<IReplacePaintRegion> GetAt(int32_t index) const override;
    void Add(const IRegion* region, const CColorDescription& color, int32_t value) override;
    void AddItem(const IReplacePaintRegion* item) override;
    void DeleteAt(int32_t index) override;
    void DeleteAll() override { m_items.DeleteAll(); }
    void Serialize(Vtrl::CArchive& archive) override;

private:
    Vtrl::CObjectArray<IReplacePaintRegion> m_items;
};

class CRegionsWithGarbage final : public IRegionsWithGarbage {
public:
    CRegionsWithGarbage() = default;
    // Copies of every item of `other` (not null), in order, without merging.
    explicit CRegionsWithGarbage(const IRegionsWithGarbage* other);

    int32_t GetCount() const override { return m_items.GetSize(); }
    Vtrl::CPtr<IRegionWithGarbage> GetAt(int32_t index) const override;
    void Add(const IRegion* region, int32_t size, int32_t flags) override;
    void AddItem(const IRegionWithGarbage* item) override;
    void DeleteAt(int32_t index) override;
    void DeleteAll() override { m_items.DeleteAll(); }
    void Serialize(Vtrl::CArchive& archive) override;

    // The first held item with the size of `item` and its flags apart from GRF_WholeImage, or -1.
    int32_t FindMatchingItem(const IRegionWithGarbage& item) const;

private:
    Vtrl::CObjectArray<IRegionWithGarbage> m_items;
};

} // namespace Image

// Image::CRGBColorMap: the colour palette "Image.RgbColorMap".
#pragma once

#include <cstdint>

#include "Image/colormaps.h"
#include "Vtrl/archive.h"
#include "Vtrl/array.h"

namespace Image {

class CRGBColorMap : public IRGBColorMap {
public:
    // An empty map: no entry held, size 0.
    CRGBColorMap() = default;

    // The archive form of IRGBColorMap.
    void Serialize(Vtrl::CArchive& archive) override;

    int32_t GetSize() const override;
    void SetSize(int32_t n) override;
    int32_t GetCapacity() const override;
    void Reserve(int32_t maxIndex) override;
    const CRGBColor* GetColors(int32_t index) const override;
    void SetColor(int32_t index, CRGBColor color) override;
    bool IsGray() const override;
    bool IsBlackAndWhite() const override;

private:
    // Turns every entry held from the size on white.
    void WhitenUnused();

    // The entries held; the first m_size are in use.
    Vtrl::CArray<CRGBColor> m_entries;
    int32_t m_size = 0;
};

} // namespace Image

// Image::CCMYKColorMap: the CMYK palette "Image.CMYKColorMap".
#pragma once

#include <cstdint>

#include "Image/colormaps.h"
#include "Vtrl/array.h"

namespace Image {

class CCMYKColorMap : public ICMYKColorMap {
public:
    // An empty map.
    CCMYKColorMap() = default;

    int32_t GetSize() const override;
    void SetMaxIndex(int32_t maxIndex) override;
    const CCMYKColor* GetEntry(int32_t index) const override;
    void SetEntry(int32_t index, const CCMYKColor& entry) override;

private:
    Vtrl::CArray<CCMYKColor> m_entries;
};

} // namespace Image

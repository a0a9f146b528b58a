// Palette filters: palette indices (one byte each) to colours, CMYK palette indices to colours,
// and indices of a gray palette to darkness bytes.
//
// The indices come from image files, where an index at or beyond the palette's size is common
// damage. Each of these filters clamps such an index to the palette's last entry, and gives black
// when the palette is empty; no index ever reaches the palette out of its range.
#pragma once

#include <cstdint>

#include "Image/colormaps.h"
#include "Vtrl/object.h"
#include "toolset/filterstream.h"

namespace Image {

// Every index byte of the source becomes the 3-byte colour (blue, green, red) of its entry in the
// colour palette. Sizes are output bytes, multiples of 3 (the internal error otherwise).
class CColorMapToRGB final : public CReadFilterStream {
public:
    // `map` is required (the internal error otherwise) and held; it is read at every Read, so
    // changes to it apply to the bytes read after them.
    CColorMapToRGB(const CReadImageStreamPtr& source, const Vtrl::CPtr<IRGBColorMap>& map);

    // Reads up to size / 3 indices and returns 3 x the number that arrived.
    int32_t Read(void* buffer, int32_t size) override;
    // Returns 3 x the source's Skip of size / 3 indices.
    int32_t Skip(int32_t size) override;

private:
    Vtrl::CPtr<IRGBColorMap> m_map;
};

// As CColorMapToRGB with a CMYK palette: each entry becomes a colour through CMYKToRGB.
class CCMYKColorMapToRGB final : public CReadFilterStream {
public:
    // `map` is required (the internal error otherwise) and held, read at every Read.
    CCMYKColorMapToRGB(const CReadImageStreamPtr& source, const Vtrl::CPtr<ICMYKColorMap>& map);

    int32_t Read(void* buffer, int32_t size) override;
    int32_t Skip(int32_t size) override;

private:
    Vtrl::CPtr<ICMYKColorMap> m_map;
};

// Every index byte of the source becomes the darkness (255 - red) of its entry in a gray palette.
// The palette is read once, at construction, into a table of all 256 byte values.
class CColorMapToGray final : public CReadFilterStream {
public:
    // `map` is required and must be gray (IsGray; the internal error otherwise). It is not held.
    CColorMapToGray(const CReadImageStreamPtr& source, const Vtrl::CPtr<IRGBColorMap>& map);

    // Reads up to `size` indices into `buffer`, replaces each by its darkness and returns the
    // source's count.
    int32_t Read(void* buffer, int32_t size) override;
    // The source's Skip.
    int32_t Skip(int32_t size) override { return Source().Skip(size); }

private:
    uint8_t m_darkness[256];
};

} // namespace Image

// The colour records of the colour finders: a colour with its darkness, and a text colour.
//
// Both are plain values copied field by field. A record that stands for "no colour
// found" has Rgb == -1; white has the same channel bytes and Rgb 0x00FFFFFF.
#pragma once

#include <cstdint>
#include <type_traits>

#include "Vtrl/array.h"

namespace Image {

// A colour: its three channel bytes, its darkness (255 - luminance: 0 white, 255
// black), whether it is light (darkness < 127), and the colour packed as
// Red + 256 Green + 65536 Blue, or -1 when no colour was found.
// A default-constructed record is the no-colour value.
struct CColorDescription {
    uint8_t Blue = 255;
    uint8_t Green = 255;
    uint8_t Red = 255;
    uint8_t Darkness = 0;
    int32_t IsLight = 1;
    int32_t Rgb = -1;
    friend constexpr bool operator==(const CColorDescription&, const CColorDescription&) = default;
};

// A text colour: the colour (or the no-colour value) and whether it was measured on
// enough text pixels to be trusted (1) or not (0).
struct CTextColorDescription {
    CColorDescription Color;
    uint8_t IsReliable = 0;
    friend constexpr bool operator==(const CTextColorDescription&, const CTextColorDescription&) = default;
};

static_assert(sizeof(CColorDescription) == 12 && std::is_trivially_copyable_v<CColorDescription>);
static_assert(sizeof(CTextColorDescription) == 16 && std::is_trivially_copyable_v<CTextColorDescription>);

} // namespace Image

namespace Vtrl {

// New array items are black (blue = green = red = 0, darkness 255, dark, packed 0),
// not the record's own default.
template <> struct ArrayItemTraits<Image::CColorDescription> : DefaultArrayItemTraits<Image::CColorDescription> {
    static void Construct(Image::CColorDescription* items, int count)
    {
        for (int i = 0; i < count; ++i) {
            ::new (static_cast<void*>(items + i)) Image::CColorDescription{0, 0, 0, 255, 0, 0};
        }
    }
};

// New array items are the no-colour value, not reliable.
template <>
struct ArrayItemTraits<Image::CTextColorDescription> : DefaultArrayItemTraits<Image::CTextColorDescription> {
    static void Construct(Image::CTextColorDescription* items, int count)
    {
        for (int i = 0; i < count; ++i) {
            ::new (static_cast<void*>(items + i)) Image::CTextColorDescription{{255, 255, 255, 0, 1, -1}, 0};
        }
    }
};

} // namespace Vtrl

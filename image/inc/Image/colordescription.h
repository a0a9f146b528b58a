// The colour records of the colour finders: a colour with its darkness, and a text colour; the
// builders of a colour record and its archive form.
//
// Both are plain values copied field by field. A record that stands for "no colour
// found" has Rgb == -1; white has the same channel bytes and Rgb 0x00FFFFFF, so a reader tests
// Rgb == -1 to learn that nothing was found.
#pragma once

#include <cstdint>
#include <type_traits>

#include "Image/imagepixels.h"
#include "Vtrl/archive.h"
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

// The record of the colour (blue, green, red): those bytes, the darkness of Image::ColorToGray
// (255 - ((9798 R + 19235 G + 3735 B + 16384) >> 15)), light when the darkness is below 127, and
// the packed colour red + 256 green + 65536 blue.
constexpr CColorDescription ColorDescriptionFromBgr(uint8_t blue, uint8_t green, uint8_t red)
{
    const CGrayColor darkness = ColorToGray(blue, green, red);
    return {blue,
            green,
            red,
            darkness,
            darkness < 127 ? 1 : 0,
            static_cast<int32_t>(uint32_t{red} | uint32_t{green} << 8 | uint32_t{blue} << 16)};
}

// The gray colour of `darkness` (0 white, 255 black): the three bytes 255 - darkness. The same
// record as ColorDescriptionFromBgr of those bytes.
constexpr CColorDescription ColorDescriptionFromDarkness(uint8_t darkness)
{
    const auto level = static_cast<uint8_t>(255 - darkness);
    return ColorDescriptionFromBgr(level, level, level);
}

// The record of a packed colour 0x00BBGGRR (red in the low byte): the channel bytes from bits
// 0-23, the darkness and the light flag from them, and `packed` itself kept as the packed colour,
// bits 24-31 included. -1 gives back the no-colour value.
constexpr CColorDescription ColorDescriptionFromPacked(int32_t packed)
{
    const auto bits = static_cast<uint32_t>(packed);
    CColorDescription color = ColorDescriptionFromBgr(static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 8),
                                                      static_cast<uint8_t>(bits));
    color.Rgb = packed;
    return color;
}

// The three fixed values.
inline constexpr CColorDescription NoColorDescription{255, 255, 255, 0, 1, -1};
inline constexpr CColorDescription WhiteColorDescription{255, 255, 255, 0, 1, 0x00FFFFFF};
inline constexpr CColorDescription BlackColorDescription{0, 0, 0, 255, 0, 0};

// The archive form of a colour record wherever one is stored: its packed colour alone, as one
// int32, and no version of its own (the object that holds the record versions it). Reading
// rebuilds the whole record from the word (ColorDescriptionFromPacked), so a stored record whose
// fields disagree with its packed colour comes back consistent.
inline void WriteColorDescription(Vtrl::CArchive& archive, const CColorDescription& color)
{
    archive << color.Rgb;
}
inline CColorDescription ReadColorDescription(Vtrl::CArchive& archive)
{
    int32_t packed = 0;
    archive >> packed;
    return ColorDescriptionFromPacked(packed);
}

static_assert(sizeof(CColorDescription) == 12 && std::is_trivially_copyable_v<CColorDescription>);
static_assert(sizeof(CTextColorDescription) == 16 && std::is_trivially_copyable_v<CTextColorDescription>);

} // namespace Image

namespace Vtrl {

// New array items are black (blue = green = red = 0, darkness 255, dark, packed 0),
// not the record's own default (the no-colour value): callers of the image model rely on it. Code
// that appends records to fill in later writes the value it means.
template <> struct ArrayItemTraits<Image::CColorDescription> : DefaultArrayItemTraits<Image::CColorDescription> {
    static void Construct(Image::CColorDescription* items, int count)
    {
        for (int i = 0; i < count; ++i) {
            ::new (static_cast<void*>(items + i)) Image::CColorDescription(Image::BlackColorDescription);
        }
    }
};

// New array items are the no-colour value, not reliable.
template <>
struct ArrayItemTraits<Image::CTextColorDescription> : DefaultArrayItemTraits<Image::CTextColorDescription> {
    static void Construct(Image::CTextColorDescription* items, int count)
    {
        for (int i = 0; i < count; ++i) {
            ::new (static_cast<void*>(items + i)) Image::CTextColorDescription{Image::NoColorDescription, 0};
        }
    }
};

} // namespace Vtrl

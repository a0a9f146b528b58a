// Colour palettes and 16/32-bit colour masks: how the stored pixels of a source image become colours.
//
// Three small objects, created by name and filled by the codec and file-format modules, then
// handed to the library:
//
//   "Image.RgbColorMap"   IRGBColorMap   a palette of colours for images stored as palette indices
//   "Image.CMYKColorMap"  ICMYKColorMap  a palette of CMYK inks
//   "Image.RgbColorMask"  IRGBColorMask  the red, green and blue bit fields of 16- or 32-bit pixels
//
// The palette streams of the toolset (toolset/palettestreams.h) look colours up in the palettes.
// Entries of a palette lie one after another in memory: the pointer to entry i is followed by
// entries i + 1 up to the last entry held, so a caller may read a run of entries through one
// pointer. An index is checked on every access: an index outside the entries in use is the
// internal error (a programming error of the caller). Code that takes indices from image data
// must check them against GetSize before it asks; the palette streams clamp such an index to the
// last entry.
//
// The objects are used by one thread at a time; only their reference counts are atomic.
#pragma once

#include <cstdint>

#include "Image/imagepixels.h"
#include "Vtrl/object.h"

namespace Image {

// One entry of a CMYK palette, in memory order: cyan, magenta, yellow, black (key). Each byte is
// the amount of that ink: 0 none, 255 full. As a colour (CMYKToRGB): red = (255 - cyan) x
// (255 - black) / 255, green and blue alike from magenta and yellow, rounded down.
struct CCMYKColor {
    uint8_t Cyan;
    uint8_t Magenta;
    uint8_t Yellow;
    uint8_t Black;
    friend constexpr bool operator==(const CCMYKColor&, const CCMYKColor&) = default;
};

static_assert(sizeof(CCMYKColor) == 4 && alignof(CCMYKColor) == 1, "CMYK entries are packed 4-byte records");

// The colour of a CMYK value: white for (0, 0, 0, 0), black whenever the black ink is full.
constexpr CRGBColor CMYKToRGB(CCMYKColor cmyk)
{
    const uint32_t white = 255u - cmyk.Black;
    return CRGBColor{static_cast<uint8_t>((255u - cmyk.Yellow) * white / 255u),
                     static_cast<uint8_t>((255u - cmyk.Magenta) * white / 255u),
                     static_cast<uint8_t>((255u - cmyk.Cyan) * white / 255u)};
}

// A palette of colours ("Image.RgbColorMap"). It holds an array of entries (the capacity) of which
// the first `size` are in use. The operations are in their fixed slot order; the number before
// each is its slot.
//
// Archive form (version 1): the version, the number of entries held (int32), every entry held as
// three bytes blue, green, red, then the size (int32). An archive of version 0 has no size field;
// its size is the number of entries. Loading refuses a negative count, a count that does not fit
// the remaining bytes, and a size that is negative or above the count with Vtrl::ERR_BAD_ARCHIVE,
// leaving the map unchanged.
class VTRL_API IRGBColorMap : public virtual Vtrl::IObject {
public:
    // 0: The number of entries in use.
    virtual int32_t GetSize() const = 0;
    // 1: Makes `n` (at least 0) entries in use. When fewer than `n` entries are held the array grows
    // to exactly `n`; entries added so are black until SetColor sets them. Every entry held from
    // position `n` on becomes white. A negative `n` is the internal error.
    virtual void SetSize(int32_t n) = 0;
    // 2: The number of entries held, never below the size.
    virtual int32_t GetCapacity() const = 0;
    // 3: Makes the array hold exactly `maxIndex` + 1 entries (it may shrink, never below the size)
    // and turns every entry from the size on white. `maxIndex` below the size, or too large for an
    // int32 count, is the internal error.
    virtual void Reserve(int32_t maxIndex) = 0;
    // 4: The entry `index` (0 <= index < size; the internal error otherwise), followed in memory by
    // the entries after it. Valid until the map is resized.
    virtual const CRGBColor* GetColors(int32_t index) const = 0;
    // 5: Sets entry `index` (0 <= index < size; the internal error otherwise).
    virtual void SetColor(int32_t index, CRGBColor color) = 0;
    // 6: True when every entry in use has blue = green = red (true for size 0).
    virtual bool IsGray() const = 0;
    // 7: True when every entry in use is black (0, 0, 0) or white (255, 255, 255) (true for size 0).
    virtual bool IsBlackAndWhite() const = 0;
};

// A palette of CMYK values ("Image.CMYKColorMap"). Every entry held is in use. It has no archive
// form (Serialize is the internal error). The operations are in their fixed slot order.
class VTRL_API ICMYKColorMap : public virtual Vtrl::IObject {
public:
    // 0: The number of entries.
    virtual int32_t GetSize() const = 0;
    // 1: Makes the map hold the entries 0 to `maxIndex` (at least 1, below the int32 maximum; the
    // internal error otherwise). Entries kept keep their values; new entries are (0, 0, 0, 0).
    virtual void SetMaxIndex(int32_t maxIndex) = 0;
    // 2: The entry `index` (0 <= index < size; the internal error otherwise), followed in memory by
    // the entries after it. Valid until the map is resized.
    virtual const CCMYKColor* GetEntry(int32_t index) const = 0;
    // 3: Copies `entry` into entry `index` (0 <= index < size; the internal error otherwise).
    virtual void SetEntry(int32_t index, const CCMYKColor& entry) = 0;
};

// The pixel kinds of IRGBColorMask.
enum TColorMaskPixelKind : int32_t {
    CMPK_Unset = 0,
    CMPK_16Bits = 1, // pixels of 16 bits, converted by Convert16
    CMPK_32Bits = 2, // pixels of 32 bits, converted by Convert32
};

// The bit fields of the red, green and blue channels inside 16- or 32-bit pixels
// ("Image.RgbColorMask"); the factory makes kind CMPK_Unset with all masks 0. The operations are
// in their fixed slot order.
//
// A channel's mask must be one run of set bits (its value is the run, shifted down); the bits
// above the run's first clear bit are ignored. A channel value v of a run of w bits becomes the
// byte v x 255 / (2^w - 1), rounded down: a 5-bit 31 and an 8-bit 255 are 255, a 6-bit 32 is 129.
//
// Archive form (version 0): the version, the kind as a small value, then the red, green and blue
// masks as int32. Loading refuses a kind above 2, and for kinds 1 and 2 a mask of 0 or with all
// 32 bits set (which no conversion can use), with Vtrl::ERR_BAD_ARCHIVE, leaving the mask
// unchanged. Storing a kind above 2 is the internal error.
class VTRL_API IRGBColorMask : public virtual Vtrl::IObject {
public:
    // 0: The pixel kind (TColorMaskPixelKind; any value Set stored).
    virtual int32_t GetPixelKind() const = 0;
    // 1: The bits of the red channel.
    virtual uint32_t GetRedMask() const = 0;
    // 2: The bits of the green channel.
    virtual uint32_t GetGreenMask() const = 0;
    // 3: The bits of the blue channel.
    virtual uint32_t GetBlueMask() const = 0;
    // 4: Stores the four values unchanged.
    virtual void Set(int32_t kind, uint32_t redMask, uint32_t greenMask, uint32_t blueMask) = 0;
    // 5: Converts `count` (at least 0) 32-bit pixels into `count` colours (blue, green, red). The
    // kind must be CMPK_32Bits, and every mask neither 0 nor all 32 bits; the internal error
    // otherwise. `pixels` and `colors` may be null only when `count` is 0.
    virtual void Convert32(const uint32_t* pixels, CRGBColor* colors, int32_t count) const = 0;
    // 6: As Convert32 for 16-bit pixels; the kind must be CMPK_16Bits.
    virtual void Convert16(const uint16_t* pixels, CRGBColor* colors, int32_t count) const = 0;
};

} // namespace Image

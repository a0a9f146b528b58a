// The colour mask "Image.RgbColorMask": red, green and blue bit fields of 16- and 32-bit pixels.
#include "imagemodel/colormaps/rgbcolormaskimpl.h"

#include <array>
#include <bit>

#include "Vtrl/errors.h"
#include "Vtrl/object.h"

namespace Image {

namespace {

const Vtrl::CClassRegistration<CRGBColorMask, IRGBColorMask> g_registration(u"Image.RgbColorMask", Vtrl::CF_Archive);

constexpr int CurrentVersion = 0;

// Masks that no conversion can use: no bit, or all 32 bits (whose run has no maximum in 32 bits).
constexpr bool IsUsableMask(uint32_t mask)
{
    return mask != 0 && mask != 0xFFFFFFFFu;
}

// One channel of a conversion: its run of bits and, for short runs, the byte of every value.
//
// The byte is v x 255 / max. Formed in 64 bits: with runs above 24 bits the product passes 2^32.
// Runs of up to 12 bits use a table when the call converts more pixels than the table has
// entries, which replaces three divisions per pixel by three loads.
class CChannel {
public:
    CChannel(uint32_t mask, int32_t count)
    {
        Vtrl::CheckInternal(mask != 0);
        m_shift = static_cast<uint32_t>(std::countr_zero(mask));
        const int width = std::countr_one(mask >> m_shift);
        Vtrl::CheckInternal(width < 32);
        m_max = (1u << width) - 1;
        m_useTable = m_max < TableSize && int64_t{count} > int64_t{m_max};
        if (m_useTable) {
            for (uint32_t v = 0; v <= m_max; ++v) {
                m_table[v] = Scale(v);
            }
        }
    }
    uint8_t operator()(uint32_t pixel) const
    {
        const uint32_t value = (pixel >> m_shift) & m_max;
        return m_useTable ? m_table[value] : Scale(value);
    }

private:
    static constexpr uint32_t TableSize = 4096;
    uint8_t Scale(uint32_t value) const { return static_cast<uint8_t>(uint64_t{value} * 255u / m_max); }

    uint32_t m_shift = 0;
    uint32_t m_max = 1;
    bool m_useTable = false;
    std::array<uint8_t, TableSize> m_table;
};

} // namespace

void CRGBColorMask::Serialize(Vtrl::CArchive& archive)
{
    if (archive.IsStoring()) {
        Vtrl::CheckInternal(static_cast<uint32_t>(m_kind) <= CMPK_32Bits);
        archive.SerializeVersion(CurrentVersion);
        archive.WriteSmallValue(m_kind);
        archive << m_redMask << m_greenMask << m_blueMask;
        return;
    }
    archive.SerializeVersion(CurrentVersion);
    const int32_t kind = archive.ReadSmallValue();
    if (static_cast<uint32_t>(kind) > CMPK_32Bits) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    uint32_t red = 0;
    uint32_t green = 0;
    uint32_t blue = 0;
    archive >> red >> green >> blue;
    // A mask of a set kind is used as it is by the conversions, which refuse these as a
    // programming error; coming from a file they are damage.
    if (kind != CMPK_Unset && !(IsUsableMask(red) && IsUsableMask(green) && IsUsableMask(blue))) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    Set(kind, red, green, blue);
}

void CRGBColorMask::Set(int32_t kind, uint32_t redMask, uint32_t greenMask, uint32_t blueMask)
{
    m_kind = kind;
    m_redMask = redMask;
    m_greenMask = greenMask;
    m_blueMask = blueMask;
}

void CRGBColorMask::Convert32(const uint32_t* pixels, CRGBColor* colors, int32_t count) const
{
    Vtrl::CheckInternal(m_kind == CMPK_32Bits);
    Convert(pixels, colors, count);
}

void CRGBColorMask::Convert16(const uint16_t* pixels, CRGBColor* colors, int32_t count) const
{
    Vtrl::CheckInternal(m_kind == CMPK_16Bits);
    Convert(pixels, colors, count);
}

template <class Pixel> void CRGBColorMask::Convert(const Pixel* pixels, CRGBColor* colors, int32_t count) const
{
    Vtrl::CheckInternal(count >= 0);
    Vtrl::CheckInternal(count == 0 || (pixels != nullptr && colors != nullptr));
    const CChannel red(m_redMask, count);
    const CChannel green(m_greenMask, count);
    const CChannel blue(m_blueMask, count);
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t p = pixels[i];
        colors[i] = CRGBColor{blue(p), green(p), red(p)};
    }
}

} // namespace Image

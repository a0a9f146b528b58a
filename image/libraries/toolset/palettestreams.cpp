// Palette filters: palette indices to colours and darkness bytes.
//
// The index bytes are read into the last third of the caller's buffer and expanded forwards into
// 3-byte pixels: pixel i (bytes 3i .. 3i + 2) never reaches an index byte after index i, which
// sits at byte 2n + i of n pixels. So the colour filters need no buffer of their own.
#include "toolset/palettestreams.h"

#include <algorithm>

#include "Vtrl/errors.h"

namespace Image {

namespace {

constexpr CRGBColor Black{0, 0, 0};

// Reads up to size / 3 indices into the tail of `buffer` and expands each through `colorOf`
// (index byte -> CRGBColor); returns 3 x the indices read.
template <class ColorOf> int32_t ReadExpanded(CReadImageStream& source, void* buffer, int32_t size, ColorOf&& colorOf)
{
    CheckStreamBuffer(buffer, size);
    Vtrl::CheckInternal(size % 3 == 0);
    const int32_t wanted = size / 3;
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    const uint8_t* indices = bytes + 2 * wanted;
    const int32_t got = std::clamp(source.Read(bytes + 2 * wanted, wanted), 0, wanted);
    for (int32_t i = 0; i < got; ++i) {
        const CRGBColor color = colorOf(indices[i]);
        bytes[3 * i] = color.Blue;
        bytes[3 * i + 1] = color.Green;
        bytes[3 * i + 2] = color.Red;
    }
    return 3 * got;
}

int32_t SkipIndices(CReadImageStream& source, int32_t size)
{
    Vtrl::CheckInternal(size >= 0 && size % 3 == 0);
    return 3 * source.Skip(size / 3);
}

} // namespace

// --- Palette to colour ---------------------------------------------------------------------------

CColorMapToRGB::CColorMapToRGB(const CReadImageStreamPtr& source, const Vtrl::CPtr<IRGBColorMap>& map)
    : CReadFilterStream(source), m_map(map)
{
    Vtrl::CheckInternal(m_map != nullptr);
}

int32_t CColorMapToRGB::Read(void* buffer, int32_t size)
{
    const int32_t count = m_map->GetSize();
    if (count <= 0) {
        return ReadExpanded(Source(), buffer, size, [](uint8_t) { return Black; });
    }
    const CRGBColor* colors = m_map->GetColors(0);
    const uint32_t last = static_cast<uint32_t>(count - 1);
    return ReadExpanded(Source(), buffer, size,
                        [colors, last](uint8_t index) { return colors[std::min<uint32_t>(index, last)]; });
}

int32_t CColorMapToRGB::Skip(int32_t size)
{
    return SkipIndices(Source(), size);
}

// --- CMYK palette to colour ----------------------------------------------------------------------

CCMYKColorMapToRGB::CCMYKColorMapToRGB(const CReadImageStreamPtr& source, const Vtrl::CPtr<ICMYKColorMap>& map)
    : CReadFilterStream(source), m_map(map)
{
    Vtrl::CheckInternal(m_map != nullptr);
}

int32_t CCMYKColorMapToRGB::Read(void* buffer, int32_t size)
{
    const int32_t count = m_map->GetSize();
    if (count <= 0) {
        return ReadExpanded(Source(), buffer, size, [](uint8_t) { return Black; });
    }
    const CCMYKColor* entries = m_map->GetEntry(0);
    const uint32_t last = static_cast<uint32_t>(count - 1);
    return ReadExpanded(Source(), buffer, size,
                        [entries, last](uint8_t index) { return CMYKToRGB(entries[std::min<uint32_t>(index, last)]); });
}

int32_t CCMYKColorMapToRGB::Skip(int32_t size)
{
    return SkipIndices(Source(), size);
}

// --- Palette to darkness -------------------------------------------------------------------------

CColorMapToGray::CColorMapToGray(const CReadImageStreamPtr& source, const Vtrl::CPtr<IRGBColorMap>& map)
    : CReadFilterStream(source)
{
    Vtrl::CheckInternal(map != nullptr);
    Vtrl::CheckInternal(map->IsGray());
    const int32_t count = std::min(map->GetSize(), 256);
    const CRGBColor* colors = count > 0 ? map->GetColors(0) : nullptr;
    for (int32_t i = 0; i < 256; ++i) {
        // Beyond the palette: its last entry, or black for an empty palette.
        m_darkness[i] = count == 0 ? 255 : static_cast<uint8_t>(255 - colors[std::min(i, count - 1)].Red);
    }
}

int32_t CColorMapToGray::Read(void* buffer, int32_t size)
{
    CheckStreamBuffer(buffer, size);
    const int32_t got = Source().Read(buffer, size);
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    for (int32_t i = 0; i < got; ++i) {
        bytes[i] = m_darkness[bytes[i]];
    }
    return got;
}

} // namespace Image

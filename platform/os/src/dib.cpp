// DIB header validation and the DIB section that owns its pixel memory.
#include "os/dib.h"

#include <cstdlib>
#include <cstring>

#include "Vtrl/errors.h"

namespace Os {

namespace {

// The table entries a header of an accepted depth carries.
int32_t ColorCountOf(const BITMAPINFOHEADER& header)
{
    // Deeper pixels hold their colour directly, so biClrUsed is ignored above 8 bits and no table
    // is read.
    if (header.biBitCount > 8) {
        return 0;
    }
    // A biClrUsed of 0 means the full table: 16 entries at 4 bits. A value of 5 gives just 5.
    // IsAcceptableDibSectionHeader caps it at 2^bits, which keeps the copy in Create within the
    // 256 entries of m_colors.
    return header.biClrUsed != 0 ? static_cast<int32_t>(header.biClrUsed) : 1 << header.biBitCount;
}

} // namespace

bool IsAcceptableDibSectionHeader(const BITMAPINFO* info, unsigned usage)
{
    if (info == nullptr || usage != DIB_RGB_COLORS) {
        return false;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize != sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN ||
        h.biPlanes != 1 || !IsDibDepth(h.biBitCount)) {
        return false;
    }
    if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (h.biBitCount == 16 || h.biBitCount == 32))) {
        return false;
    }
    if (h.biBitCount <= 8 && h.biClrUsed > (DWORD{1} << h.biBitCount)) {
        return false;
    }
    int64_t height = h.biHeight < 0 ? -int64_t{h.biHeight} : int64_t{h.biHeight};
    return DibStride(h.biWidth, h.biBitCount) * height <= MaxDibSectionBytes;
}

std::unique_ptr<CDibSection> CDibSection::Create(const BITMAPINFO* info, unsigned usage)
{
    if (!IsAcceptableDibSectionHeader(info, usage)) {
        return nullptr;
    }
    std::unique_ptr<CDibSection> section(new CDibSection);
    CDibSection& s = *section;
    s.m_header = info->bmiHeader;
    // The negation cannot overflow, because INT32_MIN was refused by the header check.
    s.m_height = s.m_header.biHeight < 0 ? -s.m_header.biHeight : s.m_header.biHeight;
    s.m_stride = static_cast<int32_t>(DibStride(s.m_header.biWidth, s.m_header.biBitCount));
    // ImageBytes multiplies m_stride by m_height, so both must be set before this line.
    s.m_header.biSizeImage = static_cast<DWORD>(s.ImageBytes());

    s.m_colorCount = ColorCountOf(s.m_header);
    if (s.m_colorCount > 0) {
        std::memcpy(s.m_colors, DibColorTable(info), sizeof(RGBQUAD) * static_cast<size_t>(s.m_colorCount));
    }
    // At 16 and 32 bits the colour count is 0, so what follows the header here is three DWORD
    // masks, not palette entries.
    if (s.m_header.biCompression == BI_BITFIELDS) {
        std::memcpy(s.m_masks, DibColorTable(info), sizeof(s.m_masks));
    } else if (s.m_header.biBitCount == 16) {
        s.m_masks[0] = 0x7C00;
        s.m_masks[1] = 0x03E0;
        s.m_masks[2] = 0x001F;
    } else if (s.m_header.biBitCount == 32) {
        s.m_masks[0] = 0x00FF0000;
        s.m_masks[1] = 0x0000FF00;
        s.m_masks[2] = 0x000000FF;
    }

    // calloc: large zeroed blocks come straight from fresh pages; a section starts all zero as on Windows.
    s.m_bits = static_cast<BYTE*>(std::calloc(static_cast<size_t>(s.ImageBytes()), 1));
    // Returning here destroys the half-built section, whose destructor then frees a null pointer,
    // which does nothing.
    if (s.m_bits == nullptr) {
        return nullptr;
    }
    return section;
}

CDibSection::~CDibSection()
{
    std::free(m_bits);
}

BYTE* CDibSection::Row(int32_t y) const
{
    Vtrl::CheckInternal(y >= 0 && y < m_height);
    // In a bottom-up section of 4 rows, image row 0 is memory row 3 and image row 3 is memory row
    // 0.
    int32_t memoryRow = IsBottomUp() ? m_height - 1 - y : y;
    return m_bits + int64_t{memoryRow} * m_stride;
}

} // namespace Os

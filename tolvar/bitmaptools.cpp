// Bitmap tools: DIB headers with gray colour tables, bitmap headers and DIB sections on the GDI stand-in.
#include "tolvar/bitmaptools.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "Vtrl/errors.h"
#include "Vtrl/memory.h"

namespace Tolvar {

namespace {

// A new section behind `section` with its zeroed pixels in `pixels`; the DC and header live only for the call.
void CreateSection(CGdiObjectHolder& section, void*& pixels, Vtrl::CSize size, int32_t bitsPerPixel, int32_t dpiX,
                   int32_t dpiY, bool bottomUp, bool blackFirst)
{
    Vtrl::CheckInternal(Os::IsDibDepth(bitsPerPixel));
    CBitmapInfoHolder info = CreateBitmapInfo(size, bitsPerPixel, DpiToPixelsPerMeter(dpiX), DpiToPixelsPerMeter(dpiY),
                                              bottomUp, blackFirst);
    CDCHolder dc(Os::CreateCompatibleDC(nullptr));
    if (dc.Get() == nullptr) {
        Vtrl::GenerateCheck(Vtrl::ERR_NO_GDI_RESOURCE);
    }
    pixels = nullptr;
    section.Reset(Os::CreateDIBSection(dc.Get(), info.Info(), Os::DIB_RGB_COLORS, &pixels, nullptr, 0));
    if (section.Get() == nullptr) {
        Vtrl::GenerateCheck(Vtrl::ERR_NO_GDI_RESOURCE);
    }
    Vtrl::CheckInternal(Os::GetObjectType(section.Get()) == Os::OBJ_BITMAP && pixels != nullptr);
}

} // namespace

CBitmapInfoHolder::CBitmapInfoHolder(CBitmapInfoHolder&& other) noexcept
    : m_info(std::exchange(other.m_info, nullptr)), m_byteSize(std::exchange(other.m_byteSize, 0))
{
}

CBitmapInfoHolder& CBitmapInfoHolder::operator=(CBitmapInfoHolder&& other) noexcept
{
    if (this != &other) {
        Reset();
        m_info = std::exchange(other.m_info, nullptr);
        m_byteSize = std::exchange(other.m_byteSize, 0);
    }
    return *this;
}

CBitmapInfoHolder::~CBitmapInfoHolder()
{
    Reset();
}

void CBitmapInfoHolder::Reset()
{
    Vtrl::doFree(std::exchange(m_info, nullptr));
    m_byteSize = 0;
}

int32_t GetColorTableSize(int32_t bitsPerPixel)
{
    Vtrl::CheckInternal(Os::IsDibDepth(bitsPerPixel));
    return bitsPerPixel <= 8 ? int32_t{sizeof(Os::RGBQUAD)} << bitsPerPixel : 0;
}

int32_t GetColorMasksSize(int32_t bitsPerPixel)
{
    Vtrl::CheckInternal(Os::IsDibDepth(bitsPerPixel));
    return bitsPerPixel == 16 ? 3 * int32_t{sizeof(Os::DWORD)} : 0;
}

void FillGrayColorTable(Os::RGBQUAD* table, int32_t bitsPerPixel, bool blackFirst)
{
    Vtrl::CheckInternal(Os::IsDibDepth(bitsPerPixel));
    if (bitsPerPixel > 8) {
        return;
    }
    Vtrl::CheckInternal(table != nullptr);
    const int count = 1 << bitsPerPixel;
    const int step = 255 / (count - 1); // 255, 17, 1: the ramp always reaches both ends
    for (int i = 0; i < count; ++i) {
        const auto level = static_cast<Os::BYTE>(blackFirst ? step * i : 255 - step * i);
        table[i] = Os::RGBQUAD{level, level, level, 0};
    }
}

void FillColorMasks(Os::DWORD* masks, int32_t bitsPerPixel)
{
    Vtrl::CheckInternal(Os::IsDibDepth(bitsPerPixel));
    if (bitsPerPixel != 16) {
        return;
    }
    Vtrl::CheckInternal(masks != nullptr);
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
}

CBitmapInfoHolder CreateBitmapInfo(Vtrl::CSize size, int32_t bitsPerPixel, int32_t pixelsPerMeterX,
                                   int32_t pixelsPerMeterY, bool bottomUp, bool blackFirst)
{
    Vtrl::CheckInternal(size.cx > 0 && size.cy > 0 && Os::IsDibDepth(bitsPerPixel));
    const int32_t byteSize =
        int32_t{sizeof(Os::BITMAPINFOHEADER)} + GetColorTableSize(bitsPerPixel) + GetColorMasksSize(bitsPerPixel);

    CBitmapInfoHolder holder;
    holder.m_info = static_cast<Os::BITMAPINFO*>(Vtrl::doAlloc(static_cast<size_t>(byteSize)));
    holder.m_byteSize = byteSize;
    std::memset(holder.m_info, 0, static_cast<size_t>(byteSize));

    Os::BITMAPINFOHEADER& h = holder.m_info->bmiHeader;
    h.biSize = sizeof(Os::BITMAPINFOHEADER);
    h.biWidth = size.cx;
    h.biHeight = bottomUp ? size.cy : -size.cy;
    h.biPlanes = 1;
    h.biBitCount = static_cast<Os::WORD>(bitsPerPixel);
    h.biCompression = Os::BI_RGB;
    h.biXPelsPerMeter = pixelsPerMeterX;
    h.biYPelsPerMeter = pixelsPerMeterY;

    // Both write behind the header; at most one of them writes anything for a given depth.
    FillGrayColorTable(Os::DibColorTable(holder.m_info), bitsPerPixel, blackFirst);
    FillColorMasks(reinterpret_cast<Os::DWORD*>(Os::DibColorTable(holder.m_info)), bitsPerPixel);
    return holder;
}

int32_t DpiToPixelsPerMeter(int32_t dpi)
{
    // 39.37 inches per metre, exactly: dpi x 3937 / 100, rounded up. The product needs
    // 64 bits for dpi beyond about 545,000; integer division truncates toward zero,
    // which is the ceiling already for a negative quotient.
    const int64_t scaled = int64_t{dpi} * 3937;
    const int64_t ceiling = scaled > 0 ? (scaled + 99) / 100 : scaled / 100;
    Vtrl::CheckInternal(ceiling >= std::numeric_limits<int32_t>::min() &&
                        ceiling <= std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(ceiling);
}

Os::BITMAPINFOHEADER GetBitmapInfoHeader(Os::HBITMAP bitmap)
{
    Os::BITMAPINFOHEADER out{};
    const int descriptionSize = Os::GetObjectW(bitmap, 0, nullptr);
    if (descriptionSize == int{sizeof(Os::BITMAP)}) {
        Os::BITMAP bm{};
        Vtrl::CheckInternal(Os::GetObjectW(bitmap, sizeof(bm), &bm) == int{sizeof(bm)});
        out.biSize = sizeof(Os::BITMAPINFOHEADER);
        out.biWidth = bm.bmWidth;
        out.biHeight = bm.bmHeight;
        out.biPlanes = bm.bmPlanes;
        out.biBitCount = bm.bmBitsPixel;
    } else if (descriptionSize == int{sizeof(Os::DIBSECTION)}) {
        Os::DIBSECTION ds{};
        Vtrl::CheckInternal(Os::GetObjectW(bitmap, sizeof(ds), &ds) == int{sizeof(ds)});
        if (ds.dsBmih.biSize == sizeof(Os::BITMAPINFOHEADER)) {
            out = ds.dsBmih;
        } else {
            out.biSize = sizeof(Os::BITMAPINFOHEADER);
            out.biWidth = ds.dsBm.bmWidth;
            out.biHeight = ds.dsBm.bmHeight;
            out.biPlanes = ds.dsBm.bmPlanes;
            out.biBitCount = ds.dsBm.bmBitsPixel;
        }
    } else {
        Vtrl::GenerateCheck(Vtrl::ERR_NO_GDI_RESOURCE);
    }
    return out;
}

Os::HBITMAP CreateDIBSectionFromBits(Vtrl::CSize size, int32_t bitsPerPixel, int32_t dpiX, int32_t dpiY,
                                     const void* sourceBits, int32_t sourceStride, bool bottomUp, bool blackFirst)
{
    Vtrl::CheckInternal(Os::IsDibDepth(bitsPerPixel));
    Vtrl::CheckInternal(sourceBits != nullptr && sourceStride >= 0);
    CGdiObjectHolder section;
    void* pixels = nullptr;
    CreateSection(section, pixels, size, bitsPerPixel, dpiX, dpiY, bottomUp, blackFirst);

    // Row by row with the shorter stride: a caller's stride may differ from the section's, and copying
    // stride x height bytes in one block would run past the section when it is the longer one.
    const int64_t targetStride = Os::DibStride(size.cx, bitsPerPixel);
    const auto* source = static_cast<const Os::BYTE*>(sourceBits);
    auto* target = static_cast<Os::BYTE*>(pixels);
    if (sourceStride == targetStride) {
        std::memcpy(target, source, static_cast<size_t>(targetStride * size.cy));
    } else {
        const auto rowBytes = static_cast<size_t>(std::min<int64_t>(sourceStride, targetStride));
        for (int64_t row = 0; row < size.cy; ++row) {
            std::memcpy(target + row * targetStride, source + row * sourceStride, rowBytes);
        }
    }
    return static_cast<Os::HBITMAP>(section.Detach());
}

Os::HBITMAP CreateDIBSectionWithBits(Vtrl::CSize size, int32_t bitsPerPixel, int32_t dpiX, int32_t dpiY, void** bits,
                                     bool bottomUp, bool blackFirst)
{
    Vtrl::CheckInternal(Os::IsDibDepth(bitsPerPixel));
    Vtrl::CheckInternal(bits != nullptr);
    *bits = nullptr;
    CGdiObjectHolder section;
    void* pixels = nullptr;
    CreateSection(section, pixels, size, bitsPerPixel, dpiX, dpiY, bottomUp, blackFirst);
    *bits = pixels;
    return static_cast<Os::HBITMAP>(section.Detach());
}

void CDCHolder::Reset(Os::HDC dc)
{
    Os::HDC old = std::exchange(m_dc, dc);
    if (old != nullptr) {
        Os::DeleteDC(old);
    }
}

void CGdiObjectHolder::Reset(Os::HGDIOBJ object)
{
    Os::HGDIOBJ old = std::exchange(m_object, object);
    if (old != nullptr) {
        Os::DeleteObject(old);
    }
}

Os::HGDIOBJ CGdiObjectHolder::Detach()
{
    return std::exchange(m_object, nullptr);
}

} // namespace Tolvar

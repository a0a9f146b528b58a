// Image::CRegionColorCalculator: all lines locked once, the median from a count of the region's pixels.
#include "edges/regioncolorcalculator.h"

#include <array>

#include "Vtrl/errors.h"

namespace Image {

// Answers median gray queries over regions of one image. Prepare has to run first: it locks the
// image's lines through the reader and fills m_lines, and GetMedianColor then reads pixels
// straight from those pointers. The destructor gives back one lock per entry of m_lines and does
// nothing on an unprepared calculator.
CRegionColorCalculator::~CRegionColorCalculator()
{
    if (m_prepared) {
        for (int32_t y = 0; y < m_lines.GetSize(); ++y) {
            m_reader->UnlockLine(y);
        }
    }
}

void CRegionColorCalculator::Prepare(const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(!m_prepared);
    Vtrl::CheckInternal(!image.IsNull());
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(image);
    Vtrl::CArray<const CGrayColor*> lines;
    lines.SetBufferSize(height);
    try {
        for (int32_t y = 0; y < height; ++y) {
            lines.Add(reader->LockLine(y));
        }
    } catch (...) {
        // The lines locked so far go back: the calculator stays unprepared.
        for (int32_t y = 0; y < lines.GetSize(); ++y) {
            reader->UnlockLine(y);
        }
        throw;
    }
    // The members are filled only when all locks are held, so m_prepared is true only with a
    // complete m_lines for the destructor to unlock.
    m_image = image;
    m_reader = std::move(reader);
    m_lines = std::move(lines);
    m_imageRect = Vtrl::CRect(0, 0, width, height);
    m_prepared = true;
}

int32_t CRegionColorCalculator::GetMedianColor(const Vtrl::CPtr<IRegion>& region) const
{
    Vtrl::CheckInternal(!region.IsNull());
    Vtrl::CheckInternal(m_prepared);
    // The clip works on a duplicate, so the caller's region keeps its shape, and it keeps x and y
    // within the locked lines.
    const Vtrl::CPtr<IRegion> inside = region->Duplicate();
    inside->IntersectRect(m_imageRect);
    if (inside->IsEmpty()) {
        return -1;
    }
    Vtrl::CArray<Vtrl::CRect> rects;
    inside->GetRects(rects);
    std::array<int64_t, 256> counts{};
    int64_t total = 0;
    for (const Vtrl::CRect& rect : rects) {
        for (int32_t y = rect.top; y < rect.bottom; ++y) {
            const CGrayColor* line = m_lines[y];
            for (int32_t x = rect.left; x < rect.right; ++x) {
                ++counts[line[x]];
            }
        }
        total += static_cast<int64_t>(rect.right - rect.left) * (rect.bottom - rect.top);
    }
    // The value at index total / 2 of the sorted pixels: the first whose running count passes it.
    const int64_t index = total / 2;
    int64_t seen = 0;
    for (int32_t value = 0; value < 256; ++value) {
        seen += counts[value];
        if (seen > index) {
            return value;
        }
    }
    Vtrl::InternalError();
}

} // namespace Image

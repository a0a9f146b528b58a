// What the resampling fetchers share: the checks of their sizes, the block of target lines a call
// fills, and the window of source lines an area fetcher keeps locked.
#pragma once

#include <algorithm>
#include <cstdint>

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Vtrl/array.h"
#include "Vtrl/errors.h"
#include "Vtrl/object.h"

namespace Image {

// The sizes of a resampling fetcher, taken and checked at construction.
struct CStretchSizes {
    int32_t SourceWidth = 0;
    int32_t SourceHeight = 0;
    int32_t TargetWidth = 0;
    int32_t TargetHeight = 0;
};

// Checks, in this order, that `source` is given (the internal error), that its sides are at most
// MaxImageSide (ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG, "32512 x 32512") and at least 1 (the internal
// error), that the target sides are at least 1 (the internal error) and at most MaxImageSide (the
// size error), and, unless `mayEnlarge`, that the target is nowhere larger than the source (the
// internal error). Nothing is allocated before these checks pass.
CStretchSizes CheckStretchSizes(IImage* source, int32_t targetWidth, int32_t targetHeight, bool mayEnlarge);

// A reader of colour type C of `source`; another colour type is the internal error.
template <TImageColorType C>
Vtrl::CPtr<typename ImageKindTraits<C>::Reader> CreateReaderOf(const Vtrl::CPtr<IImage>& source)
{
    if constexpr (C == ICT_RLE) {
        return CreateRLEImageReader(source);
    } else if constexpr (C == ICT_Gray) {
        return CreateGrayImageReader(source);
    } else {
        return CreateRGBImageReader(source);
    }
}

// Target lines start..end - 1: the block of `linesPerBlock` lines that holds line y of an image of
// `height` lines. y must lie in 0..height - 1 (the internal error otherwise).
struct CLineBlock {
    int32_t Start = 0;
    int32_t End = 0;
};
CLineBlock BlockOfLine(int32_t y, int32_t linesPerBlock, int32_t height);

// The source lines first..last of the current target line, locked through one reader of the
// source for one FetchLines call. Consecutive target lines share their lines: moving the window
// unlocks the lines below it and locks the new ones only. The window never moves backwards (the
// internal error) and never holds more than `capacity` lines.
//
// Release() gives every line back on the normal road; when an error leaves the call early, the
// reader goes with the window and its holds with it.
template <TImageColorType C> class CSourceWindow {
public:
    using Item = typename ImageKindTraits<C>::Item;
    using Reader = typename ImageKindTraits<C>::Reader;

    CSourceWindow(const Vtrl::CPtr<IImage>& source, int32_t capacity) : m_capacity(capacity)
    {
        Vtrl::CheckInternal(capacity >= 1);
        m_reader = CreateReaderOf<C>(source);
        m_lines.SetSize(capacity);
    }
    CSourceWindow(const CSourceWindow&) = delete;
    CSourceWindow& operator=(const CSourceWindow&) = delete;

    // Holds exactly the lines first..last (first <= last, first not below the window's first).
    void Cover(int32_t first, int32_t last)
    {
        Vtrl::CheckInternal(first <= last);
        Vtrl::CheckInternal(m_low > m_high || first >= m_low);
        while (m_low <= m_high && m_low < first) {
            m_reader->UnlockLine(m_low);
            ++m_low;
        }
        if (m_low > m_high) {
            m_low = first;
            m_high = first - 1;
        }
        Vtrl::CheckInternal(last - m_low < m_capacity);
        for (int32_t j = std::max(first, m_high + 1); j <= last; ++j) {
            const Item* line = m_reader->LockLine(j);
            Vtrl::CheckInternal(line != nullptr);
            m_lines[j % m_capacity] = line;
            m_high = j;
        }
    }
    // Line j of the window (first <= j <= last of the last Cover).
    const Item* Line(int32_t j) const { return m_lines[j % m_capacity]; }
    // Unlocks every line of the window.
    void Release()
    {
        while (m_low <= m_high) {
            m_reader->UnlockLine(m_low);
            ++m_low;
        }
    }

private:
    Vtrl::CPtr<Reader> m_reader;
    Vtrl::CMallocArray<const Item*> m_lines;
    int32_t m_capacity;
    int32_t m_low = 0;
    int32_t m_high = -1;
};

// One source line locked at a time, for the fetchers whose consecutive target lines often read
// the same source line.
template <TImageColorType C> class CSourceLine {
public:
    using Item = typename ImageKindTraits<C>::Item;
    using Reader = typename ImageKindTraits<C>::Reader;

    explicit CSourceLine(const Vtrl::CPtr<IImage>& source) : m_reader(CreateReaderOf<C>(source)) {}
    CSourceLine(const CSourceLine&) = delete;
    CSourceLine& operator=(const CSourceLine&) = delete;

    // Line y, locked; the line locked before is unlocked first when it is another one.
    const Item* Move(int32_t y)
    {
        if (y != m_y) {
            Release();
            const Item* line = m_reader->LockLine(y);
            Vtrl::CheckInternal(line != nullptr);
            m_line = line;
            m_y = y;
        }
        return m_line;
    }
    // Unlocks the line held, if any.
    void Release()
    {
        if (m_y >= 0) {
            const int32_t y = m_y;
            m_y = -1;
            m_reader->UnlockLine(y);
        }
    }

private:
    Vtrl::CPtr<Reader> m_reader;
    const Item* m_line = nullptr;
    int32_t m_y = -1;
};

} // namespace Image

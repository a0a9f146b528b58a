// What the rotation fetchers share: typed readers and writers by colour type, the block of lines
// that holds a requested line, and a growing range of locked source rows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Vtrl/errors.h"
#include "Vtrl/object.h"

namespace Image {

// A reader of colour type C for `image`; an image of another colour type is the internal error.
template <TImageColorType C>
Vtrl::CPtr<typename ImageKindTraits<C>::Reader> CreateReaderOf(const Vtrl::CPtr<IImage>& image)
{
    if constexpr (C == ICT_RLE) {
        return CreateRLEImageReader(image);
    } else if constexpr (C == ICT_Gray) {
        return CreateGrayImageReader(image);
    } else {
        return CreateRGBImageReader(image);
    }
}

// The same for a writer.
template <TImageColorType C>
Vtrl::CPtr<typename ImageKindTraits<C>::Writer> CreateWriterOf(const Vtrl::CPtr<IImage>& image)
{
    if constexpr (C == ICT_RLE) {
        return CreateRLEImageWriter(image);
    } else if constexpr (C == ICT_Gray) {
        return CreateGrayImageWriter(image);
    } else {
        return CreateRGBImageWriter(image);
    }
}

// The block of `linesPerBlock` lines (above 0) that holds line y of an image of `height` lines:
// [b floor(y / b), min(height, b floor(y / b) + b)).
inline std::pair<int32_t, int32_t> BlockOfLine(int32_t y, int32_t linesPerBlock, int32_t height)
{
    const int32_t first = y / linesPerBlock * linesPerBlock;
    return {first, static_cast<int32_t>(std::min<int64_t>(height, int64_t{first} + linesPerBlock))};
}

// Source rows locked for one fetch: one contiguous range that only grows, each row locked once;
// every row is unlocked, in ascending order, when the object goes (also when the fetch raises).
// Rows()[j] is row j inside the range and null outside it.
template <class Reader> class CLockedSourceRows {
public:
    using Item = std::remove_const_t<std::remove_pointer_t<decltype(std::declval<Reader&>().LockLine(0))>>;

    CLockedSourceRows(Reader& reader, int32_t height) : m_reader(reader), m_rows(static_cast<size_t>(height), nullptr)
    {
    }
    ~CLockedSourceRows()
    {
        for (int32_t j = m_first; j < m_end; ++j) {
            m_reader.UnlockLine(j);
        }
    }
    CLockedSourceRows(const CLockedSourceRows&) = delete;
    CLockedSourceRows& operator=(const CLockedSourceRows&) = delete;

    // Makes the range cover rows [first, end) (clamped to the image) and the rows between.
    void Extend(int32_t first, int32_t end)
    {
        first = std::max(first, 0);
        end = std::min(end, static_cast<int32_t>(m_rows.size()));
        if (first >= end) {
            return;
        }
        if (m_first == m_end) {
            m_first = m_end = first;
        }
        while (m_first > first) {
            m_rows[static_cast<size_t>(m_first - 1)] = m_reader.LockLine(m_first - 1);
            --m_first;
        }
        while (m_end < end) {
            m_rows[static_cast<size_t>(m_end)] = m_reader.LockLine(m_end);
            ++m_end;
        }
    }

    // Unlocks every row now; the range starts empty again.
    void Release()
    {
        for (; m_first < m_end; ++m_first) {
            m_rows[static_cast<size_t>(m_first)] = nullptr;
            m_reader.UnlockLine(m_first);
        }
        m_first = m_end = 0;
    }

    const Item* const* Rows() const { return m_rows.data(); }
    int32_t First() const { return m_first; }
    int32_t End() const { return m_end; }

private:
    Reader& m_reader;
    std::vector<const Item*> m_rows;
    int32_t m_first = 0;
    int32_t m_end = 0;
};

} // namespace Image

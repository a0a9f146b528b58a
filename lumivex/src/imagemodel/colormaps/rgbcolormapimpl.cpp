// The colour palette "Image.RgbColorMap".
#include "imagemodel/colormaps/rgbcolormapimpl.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "Vtrl/errors.h"
#include "Vtrl/object.h"

namespace Image {

namespace {

// Keeps a colour palette as an array of held entries of which the first m_size are in use; the
// rest is spare capacity. SetSize and Reserve both finish by turning the spare part white, while
// look-ups, edits and the gray and black-and-white tests stop at the size. Serialize stores the
// held entries and the size apart, so spare capacity survives a round trip.
const Vtrl::CClassRegistration<CRGBColorMap, IRGBColorMap> g_registration(u"Image.RgbColorMap", Vtrl::CF_Archive);

constexpr int CurrentVersion = 1;
constexpr CRGBColor White{255, 255, 255};
constexpr CRGBColor Black{0, 0, 0};

// Grows `entries` to `count` entries, the new ones set to `color`.
void GrowTo(Vtrl::CArray<CRGBColor>& entries, int32_t count, CRGBColor color)
{
    const int32_t old = entries.GetSize();
    if (count > old) {
        entries.SetSize(count);
        std::fill(entries.begin() + old, entries.end(), color);
    }
}

// Reads `count` stored entries. When the archive cannot tell how many bytes remain the count was
// not checked, so the array grows as the bytes arrive instead of being reserved up front.
void ReadEntries(Vtrl::CArchive& archive, int32_t count, Vtrl::CArray<CRGBColor>& entries)
{
    constexpr int32_t Chunk = 4096;
    const bool checked = archive.GetRemaining() >= 0;
    if (checked) {
        entries.SetSize(count);
        if (count > 0) {
            archive.Read(entries.GetPtr(), int64_t{count} * 3);
        }
        return;
    }
    // A count of 10000 arrives in steps of 4096, 4096 and 1808 entries, so the array is at most
    // one step ahead of the bytes read.
    for (int32_t done = 0; done < count;) {
        const int32_t n = std::min(Chunk, count - done);
        entries.SetSize(done + n);
        archive.Read(entries.GetPtr() + done, int64_t{n} * 3);
        done += n;
    }
}

} // namespace

void CRGBColorMap::Serialize(Vtrl::CArchive& archive)
{
    if (archive.IsStoring()) {
        archive.SerializeVersion(CurrentVersion);
        const int32_t count = m_entries.GetSize();
        archive.WriteCount(count);
        if (count > 0) {
            archive.Write(m_entries.GetPtr(), int64_t{count} * 3);
        }
        archive << m_size;
        return;
    }
    const int version = archive.SerializeVersion(CurrentVersion);
    const int32_t count = archive.ReadCount(3);
    // Entries and size are read into locals and moved into the members last, so an exception on
    // the way leaves the map as it was.
    Vtrl::CArray<CRGBColor> entries;
    ReadEntries(archive, count, entries);
    // Archives of version 0 carry no separate size: all their entries count as used.
    int32_t size = count;
    if (version >= 1) {
        archive >> size;
        if (size < 0 || size > count) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
    }
    m_entries = std::move(entries);
    m_size = size;
}

int32_t CRGBColorMap::GetSize() const
{
    Vtrl::CheckInternal(m_entries.GetSize() >= m_size);
    return m_size;
}

void CRGBColorMap::SetSize(int32_t n)
{
    Vtrl::CheckInternal(n >= 0);
    // Only ever grows the array. Going from size 256 to 16 keeps 256 entries held and whitens 16
    // to 255.
    GrowTo(m_entries, n, Black);
    m_size = n;
    WhitenUnused();
}

int32_t CRGBColorMap::GetCapacity() const
{
    Vtrl::CheckInternal(m_entries.GetSize() >= m_size);
    return m_entries.GetSize();
}

void CRGBColorMap::Reserve(int32_t maxIndex)
{
    // The argument is an index, not a count, and the capacity becomes exactly maxIndex + 1, which
    // may shrink it. The check keeps the used entries and at least one spare.
    Vtrl::CheckInternal(maxIndex >= m_size);
    Vtrl::CheckInternal(maxIndex < std::numeric_limits<int32_t>::max());
    m_entries.SetSize(maxIndex + 1);
    WhitenUnused();
}

const CRGBColor* CRGBColorMap::GetColors(int32_t index) const
{
    Vtrl::CheckInternal(index >= 0 && index < m_size);
    return m_entries.begin() + index;
}

void CRGBColorMap::SetColor(int32_t index, CRGBColor color)
{
    Vtrl::CheckInternal(index >= 0 && index < m_size);
    m_entries[index] = color;
}

bool CRGBColorMap::IsGray() const
{
    // An empty palette counts as gray.
    return std::all_of(m_entries.begin(), m_entries.begin() + m_size,
                       [](CRGBColor c) { return c.Blue == c.Green && c.Green == c.Red; });
}

bool CRGBColorMap::IsBlackAndWhite() const
{
    return std::all_of(m_entries.begin(), m_entries.begin() + m_size,
                       [](CRGBColor c) { return c == Black || c == White; });
}

void CRGBColorMap::WhitenUnused()
{
    std::fill(m_entries.begin() + m_size, m_entries.end(), White);
}

} // namespace Image

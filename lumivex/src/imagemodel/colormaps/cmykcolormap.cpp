// The CMYK palette "Image.CMYKColorMap".
#include "imagemodel/colormaps/cmykcolormap.h"

#include <algorithm>
#include <limits>

#include "Vtrl/errors.h"
#include "Vtrl/object.h"

namespace Image {

namespace {

// Keeps a CMYK palette in one array in which all held entries count as used, so the palette size
// is simply the array length.
const Vtrl::CClassRegistration<CCMYKColorMap, ICMYKColorMap> g_registration(u"Image.CMYKColorMap");

} // namespace

int32_t CCMYKColorMap::GetSize() const
{
    return m_entries.GetSize();
}

void CCMYKColorMap::SetMaxIndex(int32_t maxIndex)
{
    // The upper bound keeps maxIndex + 1 within int32_t; 0 is refused too.
    Vtrl::CheckInternal(maxIndex > 0 && maxIndex < std::numeric_limits<int32_t>::max());
    // Read before the resize: growing from 2 to 5 entries clears only 2, 3 and 4.
    const int32_t old = m_entries.GetSize();
    m_entries.SetSize(maxIndex + 1);
    if (m_entries.GetSize() > old) {
        std::fill(m_entries.begin() + old, m_entries.end(), CCMYKColor{0, 0, 0, 0});
    }
}

const CCMYKColor* CCMYKColorMap::GetEntry(int32_t index) const
{
    Vtrl::CheckInternal(index >= 0 && index < m_entries.GetSize());
    return m_entries.begin() + index;
}

void CCMYKColorMap::SetEntry(int32_t index, const CCMYKColor& entry)
{
    Vtrl::CheckInternal(index >= 0 && index < m_entries.GetSize());
    m_entries[index] = entry;
}

} // namespace Image

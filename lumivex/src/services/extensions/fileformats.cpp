// The file-format collection.
#include "services/extensions/fileformats.h"

#include "Vtrl/errors.h"

namespace Image {

Vtrl::CPtr<IImageFileFormat> CFileFormats::GetAt(int32_t index) const
{
    Vtrl::CheckInternal(index >= 0 && index < m_formats.GetSize());
    return m_formats[index];
}

Vtrl::CPtr<IImageFileFormat> CFileFormats::FindById(int32_t id) const
{
    for (const Vtrl::CPtr<IImageFileFormat>& format : m_formats) {
        if (format->GetId() == id) {
            return format;
        }
    }
    return nullptr;
}

void CFileFormats::Add(const Vtrl::CPtr<IImageFileFormat>& format)
{
    Vtrl::CheckInternal(!format.IsNull());
    Vtrl::CheckInternal(FindById(format->GetId()).IsNull());
    // Before the first format of strictly lower priority: equal priorities keep the order of adding.
    const int32_t priority = format->GetPriority();
    int32_t position = 0;
    while (position < m_formats.GetSize() && m_formats[position]->GetPriority() >= priority) {
        ++position;
    }
    m_formats.InsertAt(format, position);
}

} // namespace Image

// The process-wide collection of file formats, kept in descending priority.
#pragma once

#include "Image/fileformats.h"
#include "Vtrl/array.h"

namespace Image {

// Takes no lock: it is filled while the extension modules load, once, and only read afterwards
// (see Image/fileformats.h).
class CFileFormats : public IFileFormats {
public:
    int32_t GetCount() const override { return m_formats.GetSize(); }
    Vtrl::CPtr<IImageFileFormat> GetAt(int32_t index) const override;
    Vtrl::CPtr<IImageFileFormat> FindById(int32_t id) const override;
    void Add(const Vtrl::CPtr<IImageFileFormat>& format) override;

private:
    Vtrl::CObjectArray<IImageFileFormat> m_formats;
};

} // namespace Image

// The file opener of the image services: a file name, opened on demand as a file on disk.
#pragma once

#include "Image/fileopener.h"

namespace Image {

class CBaseFileOpener : public IBaseFileOpener {
public:
    // An empty name is the internal error.
    explicit CBaseFileOpener(const Vtrl::CUnicodeString& fileName);

    Vtrl::CPtrOwner<Vtrl::CBaseFile> OpenFile() override;
    Vtrl::CUnicodeString GetFileName() const override { return m_fileName; }
    Vtrl::CPtrOwner<Vtrl::CBaseFile> CreateFile() override;

private:
    const Vtrl::CUnicodeString m_fileName;
};

} // namespace Image

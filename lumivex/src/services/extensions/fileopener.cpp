// The file opener of the image services.
#include "services/extensions/fileopener.h"

#include "Vtrl/diskfile.h"
#include "Vtrl/errors.h"

namespace Image {

CBaseFileOpener::CBaseFileOpener(const Vtrl::CUnicodeString& fileName) : m_fileName(fileName)
{
    Vtrl::CheckInternal(!fileName.IsEmpty());
}

Vtrl::CPtrOwner<Vtrl::CBaseFile> CBaseFileOpener::OpenFile()
{
    // Each call makes a new CFile and hands it to the caller; the opener keeps only the name, so a
    // missing file shows up here and not in the constructor.
    return Vtrl::CPtrOwner<Vtrl::CBaseFile>(new Vtrl::CFile(m_fileName, Vtrl::FO_Read | Vtrl::FO_ShareRead));
}

Vtrl::CPtrOwner<Vtrl::CBaseFile> CBaseFileOpener::CreateFile()
{
    // Read access comes with write access.
    return Vtrl::CPtrOwner<Vtrl::CBaseFile>(
        new Vtrl::CFile(m_fileName, Vtrl::FO_Create | Vtrl::FO_Read | Vtrl::FO_Write | Vtrl::FO_ShareWrite));
}

} // namespace Image

// The inverse converter "Image.InverseCoordinatesConverter".
#include "transforms/converters/inverseconverter.h"

#include "transforms/converters/identicalconverter.h"

namespace Image {

namespace {

// Holds, checks and stores the one converter that is turned around. The sizes, validity and
// conversions in the header reach it through Wrapped, so a default-constructed object must be
// loaded before any of them is used.
const Vtrl::CClassRegistration<CInverseCoordinatesConverter, ICoordinatesConverter>
    g_registration(u"Image.InverseCoordinatesConverter", Vtrl::CF_Archive);

} // namespace

CInverseCoordinatesConverter::CInverseCoordinatesConverter(ICoordinatesConverter* converter) : m_wrapped(converter)
{
    Vtrl::CheckInternal(converter != nullptr);
}

const ICoordinatesConverter& CInverseCoordinatesConverter::Wrapped(Vtrl::CSourceLocation where) const
{
    if (m_wrapped.IsNull()) {
        Vtrl::InternalError(where);
    }
    return *m_wrapped.Get();
}

Vtrl::CPtr<ICoordinatesConverter> CInverseCoordinatesConverter::Simplify()
{
    // Called for its check alone: without it, an object that wraps nothing would fail the cast
    // below and return itself as a result.
    Wrapped();
    if (dynamic_cast<CIdenticalCoordinatesConverter*>(m_wrapped.Get()) != nullptr) {
        return m_wrapped;
    }
    return Vtrl::CPtr<ICoordinatesConverter>(this);
}

void CInverseCoordinatesConverter::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        archive.WriteObject(&Wrapped());
        return;
    }
    Vtrl::CPtr<ICoordinatesConverter> wrapped;
    Vtrl::ReadObject(archive, wrapped);
    if (wrapped.IsNull()) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE_VERSION);
    }
    // Assigned after the null test, so a refused load keeps the earlier converter.
    m_wrapped = wrapped;
}

} // namespace Image

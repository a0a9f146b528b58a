// The document coordinate converters record, and the converters and sizes of the four systems.
#include "document/records/documentconverters.h"

#include <initializer_list>

#include "Vtrl/errors.h"
#include "document/records/documentparams.h"
#include "transforms/converters/compoundconverter.h"
#include "transforms/converters/identicalconverter.h"
#include "transforms/converters/inverseconverter.h"

namespace Image {

namespace {

// Stores and loads the record of converters between a document's coordinate systems, and derives
// from it the converter or size asked for. Only the steps between neighbouring systems are kept: a
// longer way is a chain of them, and a way back is the inverse of the forward one. Lookups treat a
// missing step as an internal error, while loading reports it as a bad archive.
// AreDocumentConvertersConsistent instead answers false, so it can be asked about a record that
// may be incomplete.
constexpr int CurrentVersion = 0;

// Refusing null here means a successful load always leaves First and Second set, which storing and
// the lookups rely on.
Vtrl::CPtr<ICoordinatesConverter> ReadConverter(Vtrl::CArchive& archive)
{
    Vtrl::CPtr<ICoordinatesConverter> converter;
    Vtrl::ReadObject(archive, converter);
    if (converter.IsNull()) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    return converter;
}

// Returns the very reference it was given, so the result must not outlive the argument. The
// location is a default argument and is therefore evaluated at the call, naming the place that
// needed the converter.
const Vtrl::CPtr<ICoordinatesConverter>& Required(const Vtrl::CPtr<ICoordinatesConverter>& converter,
                                                  Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current())
{
    Vtrl::CheckInternal(!converter.IsNull(), where);
    return converter;
}

// Steps are appended in the order given, which must be the order of travel: {&a, &b} leads from
// system 0 to 2. Pointers are passed because an initializer list would copy each smart pointer.
Vtrl::CPtr<ICoordinatesConverter> Chain(std::initializer_list<const Vtrl::CPtr<ICoordinatesConverter>*> steps)
{
    const Vtrl::CPtr<CCompoundCoordinatesConverter> chain(new CCompoundCoordinatesConverter());
    for (const Vtrl::CPtr<ICoordinatesConverter>* step : steps) {
        chain->Append(Required(*step).Get());
    }
    return chain->Simplify();
}

Vtrl::CPtr<ICoordinatesConverter> Inverse(const Vtrl::CPtr<ICoordinatesConverter>& converter)
{
    const Vtrl::CPtr<CInverseCoordinatesConverter> inverse(new CInverseCoordinatesConverter(Required(converter).Get()));
    return inverse->Simplify();
}

Vtrl::CPtr<ICoordinatesConverter> Identical(const Vtrl::CSize& size)
{
    return Vtrl::CPtr<ICoordinatesConverter>(new CIdenticalCoordinatesConverter(size));
}

// Relies on the four system numbers being contiguous, with DCS_Host lowest and DCS_Preview
// highest.
bool IsSystem(int32_t system)
{
    return system >= DCS_Host && system <= DCS_Preview;
}

} // namespace

void CDocumentCoordinateConverters::Serialize(Vtrl::CArchive& archive)
{
    if (archive.IsStoring()) {
        // Checked before the first write, so a record without its converters fails with nothing
        // added to the archive.
        Vtrl::CheckInternal(!First.IsNull() && !Second.IsNull());
        // The bit is derived from Third on each store, whatever the attribute word held. Loading
        // reads a third object exactly when the bit is set, so a mismatch would shift everything
        // read after it.
        SetAttributes(HasThirdConverter, Third.IsNull() ? 0 : HasThirdConverter);
        archive.SerializeVersion(CurrentVersion);
        archive << static_cast<uint32_t>(Attributes);
        archive.WriteObject(First.Get());
        archive.WriteObject(Second.Get());
        if (!Third.IsNull()) {
            archive.WriteObject(Third.Get());
        }
        return;
    }
    archive.SerializeVersion(CurrentVersion);
    uint32_t attributes = 0;
    archive >> attributes;
    Vtrl::CPtr<ICoordinatesConverter> first = ReadConverter(archive);
    Vtrl::CPtr<ICoordinatesConverter> second = ReadConverter(archive);
    Vtrl::CPtr<ICoordinatesConverter> third = Third;
    if ((attributes & HasThirdConverter) != 0) {
        third = ReadConverter(archive);
    }
    Attributes = static_cast<int32_t>(attributes);
    First = std::move(first);
    Second = std::move(second);
    Third = std::move(third);
}

Vtrl::CPtr<ICoordinatesConverter> GetDocumentCoordinatesConverter(const CDocumentCoordinateConverters& record,
                                                                  const CDocumentParams& params, int32_t from,
                                                                  int32_t to)
{
    const bool hasPreview = params.HasAttribute(DPB_HasPreview);
    Vtrl::CheckInternal(IsSystem(from));
    // From the preview, the preview bit is tested before the target is looked at.
    Vtrl::CheckInternal(from != DCS_Preview || hasPreview);
    Vtrl::CheckInternal(IsSystem(to));
    Vtrl::CheckInternal(to != DCS_Preview || hasPreview);
    const auto& a = record.First;
    const auto& b = record.Second;
    const auto& c = record.Third;
    // Packs the pair into one number from 0 to 15: from 1 to 3 gives 7. The range checks above
    // keep this unique; without them, from 0 to 5 would give 5 and be taken for 1 to 1.
    switch (from * 4 + to) {
    case 0 * 4 + 0:
        return Identical(Required(a)->GetSourceSize());
    case 0 * 4 + 1:
        return Required(a);
    case 0 * 4 + 2:
        return Chain({&a, &b});
    case 0 * 4 + 3:
        return Chain({&a, &b, &c});
    case 1 * 4 + 0:
        return Inverse(a);
    case 1 * 4 + 1:
        // The size of system 1 is taken from the second converter here, but from the first in
        // GetDocumentImageSize. They agree only while the record is consistent.
        return Identical(Required(b)->GetSourceSize());
    case 1 * 4 + 2:
        return Required(b);
    case 1 * 4 + 3:
        return Chain({&b, &c});
    case 2 * 4 + 0:
        // The forward chain is built first and inverted whole, so the steps keep their forward
        // order here.
        return Inverse(Chain({&a, &b}));
    case 2 * 4 + 1:
        return Inverse(b);
    case 2 * 4 + 2:
        return Identical(Required(b)->GetTargetSize());
    case 2 * 4 + 3:
        return Required(c);
    case 3 * 4 + 0:
        return Inverse(Chain({&a, &b, &c}));
    case 3 * 4 + 1:
        return Inverse(Chain({&b, &c}));
    case 3 * 4 + 2:
        return Inverse(c);
    // Only 3 to 3 arrives here, as the other fifteen pairs have their own cases.
    default:
        return Identical(Required(c)->GetTargetSize());
    }
}

Vtrl::CSize GetDocumentImageSize(const CDocumentCoordinateConverters& record, const CDocumentParams& params,
                                 const std::optional<Vtrl::CSize>& previewSize, int32_t system)
{
    switch (system) {
    case DCS_Host:
        return Required(record.First)->GetSourceSize();
    case DCS_Given:
        return Required(record.First)->GetTargetSize();
    case DCS_Page:
        // Needs no converter, so this size is available even from an empty record.
        return params.StoredSize;
    case DCS_Preview:
        // Both conditions are needed: the attribute says a preview belongs to the document, and
        // the optional must hold a size before it is dereferenced.
        Vtrl::CheckInternal(params.HasAttribute(DPB_HasPreview) && previewSize.has_value());
        return *previewSize;
    default:
        Vtrl::InternalError();
    }
}

bool AreDocumentConvertersConsistent(const CDocumentCoordinateConverters& record, const CDocumentParams& params,
                                     const std::optional<Vtrl::CSize>& previewSize)
{
    const bool hasPreview = params.HasAttribute(DPB_HasPreview);
    // Comes first because the size comparisons below dereference these converters.
    if (record.First.IsNull() || record.Second.IsNull() || (hasPreview && record.Third.IsNull())) {
        return false;
    }
    // Neighbouring steps must meet exactly: if First ends at 2000 x 3000, Second starting at 2000
    // x 2999 gives false.
    if (record.Second->GetSourceSize() != record.First->GetTargetSize() ||
        record.Second->GetTargetSize() != params.StoredSize) {
        return false;
    }
    // Without the preview attribute a third converter is ignored, even if the record still holds
    // one.
    if (hasPreview) {
        return record.Third->GetSourceSize() == params.StoredSize && previewSize.has_value() &&
               record.Third->GetTargetSize() == *previewSize;
    }
    return true;
}

} // namespace Image

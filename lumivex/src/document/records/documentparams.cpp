// The document parameters record and its archive.
#include "document/records/documentparams.h"

#include <utility>

#include "Vtrl/array.h"
#include "Vtrl/errors.h"
#include "Vtrl/serialization.h"
#include "skew/skewangles.h"

namespace Image {

namespace {

// The four numbers of the producer text.
constexpr const char16_t* LibraryVersionText = u"0.1.0.0";

Vtrl::CArchive& operator<<(Vtrl::CArchive& archive, const Vtrl::CSize& size)
{
    return archive << size.cx << size.cy;
}

Vtrl::CArchive& operator>>(Vtrl::CArchive& archive, Vtrl::CSize& size)
{
    return archive >> size.cx >> size.cy;
}

// Reads the auxiliary file names. A stored map never repeats a name, a damaged one may: each name
// is kept once, with the file name read last, as inserting it again replaces it. The map is then
// built as loading its own store builds it (the table sized for its entries, the entries added in
// its order), so a loaded record stores the same bytes however often it is loaded and stored.
CDocumentParams::CNameMap LoadAuxiliaryFiles(Vtrl::CArchive& archive)
{
    CDocumentParams::CNameMap read;
    // The count is checked against the bytes that remain (a string takes one byte at least)
    // before the table is resized.
    const int32_t count = archive.ReadCount(2);
    if (count <= 0) {
        return read;
    }
    if (archive.GetRemaining() >= 0) {
        read.Rehash(count);
    }
    for (int32_t i = 0; i < count; ++i) {
        Vtrl::CUnicodeString name;
        Vtrl::CUnicodeString fileName;
        archive >> name >> fileName;
        read.Set(name, fileName);
    }
    CDocumentParams::CNameMap names;
    names.Rehash(read.GetCount());
    for (const auto& node : read) {
        names.Add(node.Key, node.Value);
    }
    return names;
}

} // namespace

Vtrl::CUnicodeString GetDefaultProducerText()
{
    Vtrl::CUnicodeString text(u"Quorvex Lumetra ");
    text += LibraryVersionText;
    return text;
}

bool AreSkewAnglesStorable(const ISkewAngles& angles)
{
    if ((angles.GetAttributes() & SkewRequestBits) != 0) {
        return true;
    }
    Vtrl::CArray<Vtrl::rational> list;
    angles.GetSkewAngles(list);
    return list.GetSize() == 0 && angles.GetSkewAngle().Numerator() == 0;
}

CDocumentParams::CDocumentParams() : SkewAngles(new CSkewAngles()), ProducerText(GetDefaultProducerText()) {}

void CDocumentParams::Serialize(Vtrl::CArchive& archive)
{
    if (archive.IsStoring()) {
        Vtrl::CheckInternal(!SkewAngles.IsNull());
        archive.SerializeVersion(CurrentVersion);
        archive << static_cast<uint32_t>(Attributes) << StoredSize << Resolution << SourceResolution;
        SkewAngles->Serialize(archive);
        // Checks that the walk wrote as many entries as the count says.
        Vtrl::SerializeMap(archive, AuxiliaryFiles);
        archive << ProducerText << FixedThreshold;
        return;
    }

    const int version = archive.SerializeVersion(CurrentVersion);
    uint32_t attributes = 0;
    Vtrl::CSize storedSize;
    int32_t resolution = 0;
    archive >> attributes >> storedSize >> resolution;
    int32_t sourceResolution = resolution;
    if (version >= 1) {
        archive >> sourceResolution;
    }
    const Vtrl::CPtr<CSkewAngles> skewAngles(new CSkewAngles());
    if (version <= 1) {
        uint32_t skewAttributes = 0;
        archive >> skewAttributes;
        skewAngles->Serialize(archive);
        skewAngles->SetAttributes(-1, 0);
        skewAngles->SetAttributes(0, static_cast<int32_t>(skewAttributes));
    } else {
        skewAngles->Serialize(archive);
    }
    // The skew angles' own version 0 has no attribute word either: angles read from it carry no
    // request bit whatever the version of this record, and could never be stored again.
    if (!AreSkewAnglesStorable(*skewAngles)) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    CNameMap auxiliaryFiles = LoadAuxiliaryFiles(archive);
    Vtrl::CUnicodeString producerText;
    if (version >= 3) {
        archive >> producerText;
    }
    int32_t fixedThreshold = -1;
    if (version >= 4) {
        archive >> fixedThreshold;
    }

    Attributes = static_cast<int32_t>(attributes);
    StoredSize = storedSize;
    Resolution = resolution;
    SourceResolution = sourceResolution;
    SkewAngles = skewAngles;
    AuxiliaryFiles = std::move(auxiliaryFiles);
    ProducerText = std::move(producerText);
    FixedThreshold = fixedThreshold;
}

} // namespace Image

// Shared parts of the classifiers' text model files and archives.
#include "algorithms/featurenormalization.h"

#include "Vtrl/format.h"
#include "Vtrl/trace.h"

namespace Image {

// Reads and writes what text model files and archives have in common: a header, then features with
// their mean and scale. The text functions draw on one parser in file order, so the header has to
// be read before the feature block. Both map readers demand empty maps and finish by rebuilding
// them in canonical layout, so the writer, which simply follows enumeration order, stores equal
// sets of ids in the same order whichever way they were loaded.
void ReadModelFileHeader(CTextModelParser& parser, const Vtrl::CUnicodeString& dataType)
{
    parser.ReadExactLine(dataType);
    const int32_t version = parser.ReadInt(u"Version");
    if (version > 1) {
        parser.Fail(Vtrl::ERR_BAD_ARCHIVE_VERSION);
    }
}

void ReadFeatureLines(CTextModelParser& parser, CFeatureNormalizations& normalizations, CFeaturePositions* positions)
{
    Vtrl::CheckInternal(normalizations.IsEmpty() && (positions == nullptr || positions->IsEmpty()));
    const int32_t count = parser.ReadInt(u"FeaturesCount");
    parser.CheckBlockCount(count);
    Vtrl::CArray<Vtrl::CUnicodeString> pieces;
    for (int32_t ordinal = 1; ordinal <= count; ++ordinal) {
        parser.ReadDataLine(pieces, 4, ordinal);
        const int32_t id = parser.ParseInt(pieces[1]);
        CFeatureNormalization normalization;
        normalization.Mean = parser.ParseDouble(pieces[2]);
        normalization.Scale = parser.ParseDouble(pieces[3]);
        // The scale is a divisor when features are normalised, so the lower bound keeps out zero
        // and negative values; a NaN fails the comparison too.
        parser.Check(id >= 1 && !normalizations.Has(id) && normalization.Scale >= MinFeatureScale);
        normalizations.Add(id, normalization);
        if (positions != nullptr) {
            // Positions follow file order from 0: id 40 on the third feature line gets 2, and the
            // rebuild by key below keeps that value.
            positions->Add(id, ordinal - 1);
        }
    }
    MakeCanonical(normalizations);
    if (positions != nullptr) {
        MakeCanonical(*positions);
    }
}

void WriteNormalizations(Vtrl::CArchive& archive, const CFeatureNormalizations& normalizations)
{
    archive.WriteCount(normalizations.GetCount());
    for (const auto& node : normalizations) {
        archive << node.Key << node.Value.Mean << node.Value.Scale;
    }
}

void ReadNormalizations(Vtrl::CArchive& archive, CFeatureNormalizations& normalizations)
{
    Vtrl::CheckInternal(normalizations.IsEmpty());
    // One entry takes 20 bytes, so a count of 5 needs 100.
    constexpr int64_t EntryBytes = 4 + 8 + 8;
    const int32_t count = archive.ReadCount(EntryBytes);
    if (count == 0) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    for (int32_t i = 0; i < count; ++i) {
        int32_t id = 0;
        CFeatureNormalization normalization;
        archive >> id >> normalization.Mean >> normalization.Scale;
        // The map grows as entries arrive: the count was checked against the bytes only when the
        // archive knows its length.
        if (normalizations.Has(id)) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
        normalizations.Add(id, normalization);
    }
    MakeCanonical(normalizations);
}

void TraceExtraFeature(const char16_t* format, int32_t id)
{
    Vtrl::Trace(Vtrl::Format(format, id));
}

} // namespace Image

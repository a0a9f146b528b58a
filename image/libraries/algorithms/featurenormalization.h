// Per-feature normalisation of the feature-vector classifiers, with the parts of their text and
// archive forms that both model kinds share: the model file's header, its feature block and the
// archived normalisation map.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "Image/binaryclassifier.h"
#include "Vtrl/archive.h"
#include "Vtrl/map.h"
#include "algorithms/textfileparametersreader.h"

namespace Image {

// A model feature's value v enters the model as (v - Mean) / Scale.
struct CFeatureNormalization {
    double Mean = 0.0;
    double Scale = 0.0;
};

using CFeatureNormalizations = Vtrl::CMap<int32_t, CFeatureNormalization>;
using CFeaturePositions = Vtrl::CMap<int32_t, int32_t>;

// The least scale a model file may give a feature: 2^-52.
inline constexpr double MinFeatureScale = 2.220446049250313e-16;

// The first line, which must be `dataType` exactly, and the "Version" key line; a version above 1
// is ERR_BAD_ARCHIVE_VERSION, every other failure ERR_BAD_ARCHIVE.
void ReadModelFileHeader(CTextModelParser& parser, const Vtrl::CUnicodeString& dataType);

// The "FeaturesCount" line and its feature lines (ordinal, id, mean, scale) into the empty map
// `normalizations`; ids are >= 1 and distinct, scales at least MinFeatureScale. With `positions`
// (empty too) each feature also gets the position ordinal - 1. Both maps are left canonical.
void ReadFeatureLines(CTextModelParser& parser, CFeatureNormalizations& normalizations, CFeaturePositions* positions);

// Archive form of the map: int32 count, then per entry in enumeration order int32 id, double
// mean, double scale. Loading fills the empty map `normalizations` in its canonical layout and
// refuses, with ERR_BAD_ARCHIVE, a map without entries, a count the remaining bytes cannot hold
// and a repeated id.
void WriteNormalizations(Vtrl::CArchive& archive, const CFeatureNormalizations& normalizations);
void ReadNormalizations(Vtrl::CArchive& archive, CFeatureNormalizations& normalizations);

// Rebuilds a map of feature ids in its canonical layout: a fresh index sized for its entries
// (UpperPrimeNumber(count - 1)) filled in ascending key order. A map's enumeration order, which is
// its archive's order, depends on the history of its index (growth, the order of insertion); the
// canonical layout depends on its keys alone, so a model read from its text file, from an archive
// or from a stream of unknown length enumerates, and stores, the same way.
template <class TValue> void MakeCanonical(Vtrl::CMap<int32_t, TValue>& map)
{
    struct CEntry {
        int32_t Key;
        TValue Value;
    };
    Vtrl::CArray<CEntry> entries;
    entries.SetBufferSize(map.GetCount());
    for (const auto& node : map) {
        entries.Add(CEntry{node.Key, node.Value});
    }
    std::sort(entries.begin(), entries.end(), [](const CEntry& a, const CEntry& b) { return a.Key < b.Key; });
    Vtrl::CMap<int32_t, TValue> canonical;
    canonical.Rehash(entries.GetSize());
    for (const CEntry& entry : entries) {
        canonical.Add(entry.Key, entry.Value);
    }
    map = std::move(canonical);
}

// Reserves room for `count` items that are about to be read and added, when the archive knows its
// length (the count was then checked against the remaining bytes); otherwise the array grows as
// the items arrive, so a damaged count costs no more memory than the bytes that follow it.
template <class TArray> void ReserveForReading(const Vtrl::CArchive& archive, TArray& array, int32_t count)
{
    if (archive.GetRemaining() >= 0 && array.GetBufferSize() < count) {
        array.SetBufferSize(count);
    }
}

// Writes one warning line for a feature id the model does not know: `format` holds one %i.
// Runs `load` on a new model and installs it only when it is whole: any failure leaves `model`
// cleared (its Clear), never half replaced, and the failure goes on.
template <class TModel, class TLoad> void ReplaceModel(TModel& model, TLoad load)
{
    try {
        TModel loaded;
        load(loaded);
        model = std::move(loaded);
    } catch (...) {
        model.Clear();
        throw;
    }
}

void TraceExtraFeature(const char16_t* format, int32_t id);

} // namespace Image

// The legacy scanner record, its archive form and its conversion into metadata entries.
#include "imagemodel/metadata/legacyscannerinfo.h"

#include <utility>

#include "Vtrl/errors.h"
#include "imagemodel/metadata/metadataentry.h"

namespace ImageLegacy {

// Holds the legacy scanner record, stores and loads it, and writes its name and threshold as two
// named entries into a node given by the caller. The attribute word is archived but gets no entry.
void CScannerInfo::SetAttributes(int32_t mask, int32_t value)
{
    m_attributes = CombineAttributes(m_attributes, mask, value);
}

void CScannerInfo::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(1);
    if (archive.IsStoring()) {
        archive << m_attributes << m_scannerName << m_threshold;
        return;
    }
    // Locals take the values first, so a read that fails leaves the record unchanged.
    int32_t attributes = 0;
    Vtrl::CUnicodeString name;
    int32_t threshold = 0;
    archive >> attributes >> name >> threshold;
    m_attributes = attributes;
    m_scannerName = std::move(name);
    m_threshold = threshold;
}

void ConvertScannerInfoToMetadata(const IScannerInfo* record, Image::IMetadata* node)
{
    Vtrl::CheckInternal(record != nullptr && node != nullptr);
    Vtrl::CPtr<Image::CMetadataEntry> name(new Image::CMetadataEntry());
    name->SetString(record->GetScannerName(), Image::MT_Ascii);
    Vtrl::CPtr<Image::CMetadataEntry> threshold(new Image::CMetadataEntry());
    // The threshold is not range-checked on loading, and the signed kind can hold a negative one.
    threshold->SetInteger(record->GetThreshold(), Image::MT_SLong);
    node->SetEntry(u"scannerInfo", name);
    node->SetEntry(u"scanThreshold", threshold);
}

} // namespace ImageLegacy

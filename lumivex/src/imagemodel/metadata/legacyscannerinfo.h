// ImageLegacy::CScannerInfo: the scanner record of older archives and its conversion to metadata.
#pragma once

#include <cstdint>

#include "Image/metadata.h"
#include "Image/scannerinfo.h"
#include "Vtrl/archive.h"

namespace ImageLegacy {

// Archive form, version 1: attribute word (int32), scanner name (string),
// threshold (int32). A new record holds 0, the empty name and 0. The record has no
// registered name: its users make it directly.
class CScannerInfo : public IScannerInfo {
public:
    int32_t GetAttributes() const override { return m_attributes; }
    void SetAttributes(int32_t mask, int32_t value) override;
    Vtrl::CUnicodeString GetScannerName() const override { return m_scannerName; }
    int32_t GetThreshold() const override { return m_threshold; }

    void SetScannerName(const Vtrl::CUnicodeString& name) { m_scannerName = name; }
    void SetThreshold(int32_t threshold) { m_threshold = threshold; }

    void Serialize(Vtrl::CArchive& archive) override;

private:
    int32_t m_attributes = 0;
    Vtrl::CUnicodeString m_scannerName;
    int32_t m_threshold = 0;
};

// Sets "scannerInfo" (text, the scanner name) and "scanThreshold" (SLONG, the
// threshold) into `node`. Null arguments are the internal error. The caller hangs
// `node` under the root as "img".
void ConvertScannerInfoToMetadata(const IScannerInfo* record, Image::IMetadata* node);

} // namespace ImageLegacy

// Test-only writers of the legacy document forms, byte by byte as their layouts give them: the
// bitmap-form single file and the older archive stream. The library only reads these forms. Each
// writer takes knobs that break one rule, so every fixture has its broken variant.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Properties/propertyset.h"
#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "document/legacy/legacyparams.h"
#include "imagemodel/info/imageinfoimpl.h"

namespace LegacyTest {

using Bytes = std::vector<uint8_t>;

template <class Body> Bytes ArchiveBytes(Body&& body)
{
    Vtrl::CMemoryFile file;
    {
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        body(archive);
        archive.Close();
    }
    return Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// A legacy parameters object with a consistent geometry for a page of `width` x `height`: no
// step, the scanned size equal to the page.
inline Vtrl::CPtr<ImageLegacy::CDocumentParams> PlainParams(int32_t width, int32_t height, int32_t attributes)
{
    Vtrl::CPtr<ImageLegacy::CDocumentParams> params(new ImageLegacy::CDocumentParams());
    params->Attributes = attributes;
    params->ScanSize = params->PageSize = params->DeskewSourceSize = params->MirrorSize = Vtrl::CSize(width, height);
    params->SkewAttributes = 0x30;
    return params;
}

inline Vtrl::CPtr<Image::CImageInfo> Info(int32_t width, int32_t height, int32_t resolution)
{
    return Vtrl::CPtr<Image::CImageInfo>(new Image::CImageInfo(width, height, resolution, resolution));
}

// What goes into a legacy document: the records, the pages and the property set's other entries.
struct CLegacyContent {
    Vtrl::CPtr<ImageLegacy::CDocumentParams> Params;
    Vtrl::CPtr<Image::IImageInfo> BWInfo;
    Vtrl::CPtr<Image::IImageInfo> PageInfo;
    Vtrl::CPtr<Image::IImageInfo> PreviewInfo;
    std::vector<std::vector<uint32_t>> BWRows;
    // Page rows unpadded: width x (1 or 3) bytes a row (blue, green, red for colour).
    std::vector<uint8_t> Page;
    bool PageColor = false;
    std::vector<uint8_t> Preview;
    // Extra properties: name and an object.
    std::vector<std::pair<std::u16string, Vtrl::CPtr<Vtrl::IObject>>> Extra;
};

inline Bytes PropertySetBytes(const CLegacyContent& content)
{
    const Vtrl::CPtr<IPropertySet> set = Vtrl::CreateObject<IPropertySet>(u"Properties.StandalonePropertySet");
    if (!content.Params.IsNull()) {
        set->SetProperty(Image::LegacyParamsProperty, content.Params.Get());
    }
    if (!content.BWInfo.IsNull()) {
        set->SetProperty(Image::LegacyBWInfoProperty, content.BWInfo.Get());
    }
    if (!content.PageInfo.IsNull()) {
        set->SetProperty(Image::LegacyPageInfoProperty, content.PageInfo.Get());
    }
    if (!content.PreviewInfo.IsNull()) {
        set->SetProperty(Image::LegacyPreviewInfoProperty, content.PreviewInfo.Get());
    }
    for (const auto& [name, object] : content.Extra) {
        set->SetProperty(Vtrl::CUnicodeString(name.c_str()), object.Get());
    }
    return ArchiveBytes([&](Vtrl::CArchive& archive) { set->Serialize(archive); });
}

// Rows padded to 4 bytes, as the bitmap form stores them.
inline Bytes PaddedRows(const std::vector<uint8_t>& rows, int32_t width, int32_t height, int bytesPerPixel)
{
    const size_t row = size_t(width) * size_t(bytesPerPixel);
    const size_t padded = (row + 3) / 4 * 4;
    Bytes out(padded * size_t(height), 0);
    for (int32_t y = 0; y < height; ++y) {
        std::memcpy(out.data() + padded * size_t(y), rows.data() + row * size_t(y), row);
    }
    return out;
}

// The knobs of the bitmap form; each breaks one rule when set.
struct CBitmapKnobs {
    int32_t Version = 1;
    bool Tag = true;
    std::optional<int32_t> ColorDataOffset{};
    std::optional<int32_t> PropertiesOffset{};
    std::optional<int32_t> PreviewDataOffset{};
    std::optional<int32_t> BWDataOffset{};
    std::optional<uint32_t> FileSize{};
    std::optional<int32_t> BitmapHeight{};
    // Bytes taken off the page rows (the tag moves up: colour data short of bfSize).
    int32_t PageShortBy = 0;
    // The preview rows start this many bytes later but the black-and-white rows stay.
    int32_t PreviewOverlap = 0;
};

inline void Put(Bytes& out, const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}
template <class T> void PutValue(Bytes& out, T value)
{
    Put(out, &value, sizeof(T));
}

inline Bytes BitmapForm(const CLegacyContent& content, const CBitmapKnobs& knobs = {})
{
    const int32_t width = content.BWInfo->GetWidth();
    const int32_t height = content.BWInfo->GetHeight();
    const int bpp = content.PageColor ? 3 : 1;
    Bytes page;
    if (!content.Page.empty()) {
        page = PaddedRows(content.Page, width, height, bpp);
        page.resize(page.size() - size_t(knobs.PageShortBy));
    }
    const int32_t rowOffset = 54 + (content.PageColor ? 0 : 1024);
    const auto tagOffset = static_cast<int32_t>(rowOffset + page.size());
    const Bytes properties = PropertySetBytes(content);
    Bytes preview;
    if (!content.Preview.empty()) {
        const bool color = content.Params->HasAttribute(ImageLegacy::LDB_ColorPreview);
        preview = PaddedRows(content.Preview, content.PreviewInfo->GetWidth(), content.PreviewInfo->GetHeight(),
                             color ? 3 : 1);
    }
    Bytes rle;
    for (const auto& row : content.BWRows) {
        Put(rle, row.data(), row.size() * 4);
    }
    const int32_t propertiesOffset = tagOffset + 5 + 28;
    const auto previewOffset = static_cast<int32_t>(propertiesOffset + properties.size());
    const auto bwOffset = static_cast<int32_t>(previewOffset + preview.size());

    Bytes out;
    PutValue<uint16_t>(out, 0x4D42);
    PutValue<uint32_t>(out, knobs.FileSize.value_or(static_cast<uint32_t>(tagOffset)));
    PutValue<uint16_t>(out, 0);
    PutValue<uint16_t>(out, 0);
    PutValue<uint32_t>(out, static_cast<uint32_t>(rowOffset));
    PutValue<uint32_t>(out, 40);
    PutValue<int32_t>(out, width);
    PutValue<int32_t>(out, knobs.BitmapHeight.value_or(-height));
    PutValue<uint16_t>(out, 1);
    PutValue<uint16_t>(out, static_cast<uint16_t>(content.PageColor ? 24 : 8));
    for (int i = 0; i < 6; ++i) {
        PutValue<uint32_t>(out, i == 2 || i == 3 ? 11811 : 0);
    }
    out.resize(size_t(rowOffset), 0);
    Put(out, page.data(), page.size());
    Put(out, knobs.Tag ? "QV9II" : "QV9IX", 5);
    const Bytes header = ArchiveBytes([&](Vtrl::CArchive& archive) {
        archive << knobs.Version << knobs.ColorDataOffset.value_or(rowOffset)
                << knobs.PropertiesOffset.value_or(propertiesOffset)
                << knobs.PreviewDataOffset.value_or(previewOffset + knobs.PreviewOverlap)
                << knobs.BWDataOffset.value_or(bwOffset) << int32_t{0} << int32_t{0};
    });
    Put(out, header.data(), header.size());
    Put(out, properties.data(), properties.size());
    Put(out, preview.data(), preview.size());
    Put(out, rle.data(), rle.size());
    return out;
}

// The older archive stream after the loader's version word: the property set, the
// black-and-white rows (count and words), the page rows and the preview rows, unpadded.
inline Bytes OlderForm(const CLegacyContent& content)
{
    Bytes out = PropertySetBytes(content);
    for (const auto& row : content.BWRows) {
        PutValue<int32_t>(out, static_cast<int32_t>(row.size()));
        Put(out, row.data(), row.size() * 4);
    }
    Put(out, content.Page.data(), content.Page.size());
    Put(out, content.Preview.data(), content.Preview.size());
    return out;
}

inline void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace LegacyTest

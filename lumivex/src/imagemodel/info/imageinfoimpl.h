// Image::CImageInfo: the library's image information ("Image.ImageInfo"), with its setters and archive form.
//
// The metadata tree and the property set are held by reference. The plain setters share the
// object they are given; the Copy setters store a fresh live object filled with CopyFrom, so
// later changes to the argument do not reach this information.
#pragma once

#include <cstdint>

#include "Image/imageinfo.h"
#include "Image/metadata.h"
#include "Properties/propertyset.h"
#include "Vtrl/archive.h"
#include "Vtrl/object.h"

namespace ImageLegacy {
class IScannerInfo;
class IExifInfo;
} // namespace ImageLegacy

namespace Image {

// Registered name of the live property set that every copied property set becomes.
inline constexpr char16_t LivePropertySetClassName[] = u"Properties.StandalonePropertySet";

// Archive form, version 4 (written; 0 to 4 read):
//   version, width, height, horizontal resolution, vertical resolution (int32 each),
//   contents word (int32: 0x10 the metadata follows, 0x08 the property set follows),
//   the metadata, then the property set, each as a polymorphic object.
// Versions 0 to 3 have one ignored int32 before the width; versions 0 to 2 have, in
// place of the contents word and the objects, the older attribute form: the source
// file format (small value), an attribute word (0x02 scanner record, 0x04 EXIF record,
// 0x08 property set) and those records, which become a metadata tree.
class CImageInfo : public IImageInfo {
public:
    static constexpr int CurrentVersion = 4;
    static constexpr int32_t ContentsMetadata = 0x10;
    static constexpr int32_t ContentsPropertySet = 0x08;

    // 0 by 0, resolution 0, no metadata, no property set.
    CImageInfo() = default;
    // Any width and height; negative resolutions are the internal error.
    CImageInfo(int32_t width, int32_t height, int32_t horizontalDpi, int32_t verticalDpi);
    // Size and resolutions of `source` (not null); its metadata shared; its property set
    // copied into a new live set when `copyPropertySet`, else shared.
    CImageInfo(const IImageInfo* source, bool copyPropertySet);
    CImageInfo(const CImageInfo&) = delete;
    CImageInfo& operator=(const CImageInfo&) = delete;
    ~CImageInfo() override;

    int32_t GetWidth() const override { return m_width; }
    int32_t GetHeight() const override { return m_height; }
    int32_t GetHorizontalResolution() const override { return m_horizontalDpi; }
    int32_t GetVerticalResolution() const override { return m_verticalDpi; }
    Vtrl::CPtr<IMetadata> GetMetadata() const override { return m_metadata; }
    Vtrl::CPtr<IPropertySet> GetPropertySet() const override { return m_propertySet; }

    // Width and height must be above 0 or exactly -1; resolutions at least 0. A refused
    // value is the internal error and changes nothing.
    void SetWidth(int32_t width);
    void SetHeight(int32_t height);
    void SetHorizontalResolution(int32_t dpi);
    void SetVerticalResolution(int32_t dpi);
    // Both resolutions.
    void SetResolution(int32_t dpi);

    // Shares `metadata` (null: none). Its class must be registered by name, so that the
    // information can be archived; otherwise the internal error. A tree nested deeper than
    // CMetadata::MaxNestingDepth levels, which could not be stored, is ERR_IMAGE_BAD_PARAM_CALL
    // and changes nothing (also through the editor and the constructor from a source).
    void SetMetadata(const Vtrl::CPtr<IMetadata>& metadata);
    // Stores a new "Image.RootMetadata" filled with a deep copy of `metadata` (null: none);
    // a tree too deep to store is ERR_IMAGE_BAD_PARAM_CALL, as for SetMetadata.
    void SetMetadataCopy(const Vtrl::CPtr<IMetadata>& metadata);
    // Shares `propertySet` (null: none); its class must be registered, as for SetMetadata.
    void SetPropertySet(const Vtrl::CPtr<IPropertySet>& propertySet);
    // Stores a new live property set filled with CopyFrom(`propertySet`) (null: none).
    void SetPropertySetCopy(const Vtrl::CPtr<IPropertySet>& propertySet);

    // Storing writes version 4. Loading accepts versions 0 to 4 and replaces the whole
    // information only when the archive was read without error. A negative size or
    // resolution is ERR_BAD_ARCHIVE; an announced metadata tree or property set that is
    // missing or of another type is ERR_BAD_ARCHIVE_VERSION; a version above 4 too.
    void Serialize(Vtrl::CArchive& archive) override;

private:
    void Store(Vtrl::CArchive& archive) const;
    void Load(Vtrl::CArchive& archive);

    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_horizontalDpi = 0;
    int32_t m_verticalDpi = 0;
    Vtrl::CPtr<IMetadata> m_metadata;
    Vtrl::CPtr<IPropertySet> m_propertySet;
};

// The metadata tree of an information read from the older attribute form: a new
// "Image.RootMetadata" with the scanner record under "img", the EXIF record under "ifd"
// and "ifd/exif" (each when given) and the source file format as the SLONG entry
// "img/sourceFileFormat". It is built with the framework's default memory manager,
// whatever manager the caller has switched in.
Vtrl::CPtr<IMetadata> ConvertLegacyInfoToMetadata(int32_t sourceFileFormat, const ImageLegacy::IScannerInfo* scanner,
                                                  const ImageLegacy::IExifInfo* exif);

} // namespace Image

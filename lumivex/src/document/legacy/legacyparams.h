// ImageLegacy::CDocumentParams ("Image.DocumentParams"): the page description of the legacy
// document forms, and the steps that turn a set of legacy records into a document's parameters,
// metadata, skew angles and converters.
//
// Archive (integers 32-bit little-endian, sizes width then height, rationals as the framework
// writes them): a first word; when its bits 4 to 7 are all clear it is the attribute word of the
// unversioned form (skew attributes then count as 0x30), else it is a version (above 16 is
// ERR_BAD_ARCHIVE_VERSION) and the attribute word follows. Then ScanSize, StretchSourceSize,
// StretchTargetSize, RotationSourceSize, RotationTargetSize, RotationAngle, MirrorSize,
// DeskewSourceSize, PageSize, SkewAngle, SkewAttributes (version 16 only), the angle count (a
// negative count, or more angles than bytes remain, is ERR_BAD_ARCHIVE) and the angles. Storing
// writes version 16.
//
// The records come from files: before anything is built from them, IsLegacyRecordSound checks
// the whole geometry (every step's sizes, the angles, the chain joining up to the page size) and
// the page informations, so that a damaged file is a data error of its reader and never an
// internal error of a converter or of the skew angles.
#pragma once

#include <cstdint>

#include "Image/binaryattributes.h"
#include "Image/imageinfo.h"
#include "Properties/propertyset.h"
#include "Vtrl/archive.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "Vtrl/rational.h"

namespace ImageLegacy {

inline constexpr const char16_t* DocumentParamsName = u"Image.DocumentParams";

// The legacy attribute bits.
enum TLegacyDocumentBits : int32_t {
    // A colour or gray image of the page is stored ("ColorImageInfo").
    LDB_PageStored = 1 << 0,
    // A preview is stored ("PreviewImageInfo").
    LDB_PreviewStored = 1 << 1,
    // The preview has three bytes a pixel.
    LDB_ColorPreview = 1 << 2,
    // The stored page is colour (the older archive form only).
    LDB_ColorPage = 1 << 3,
    LDB_Photo = 1 << 8,
    LDB_StretchStep = 1 << 12,
    LDB_MirrorStep = 1 << 13,
};

class CDocumentParams final : public IBinaryAttributes {
public:
    static constexpr uint32_t CurrentVersion = 16;
    // Skew attributes of the unversioned form: the text-line flag pair.
    static constexpr int32_t UnversionedSkewAttributes = 0x30;

    CDocumentParams() = default;

    int32_t GetAttributes() const override { return Attributes; }
    void SetAttributes(int32_t mask, int32_t value) override
    {
        Attributes = CombineAttributes(Attributes, mask, value);
    }
    bool HasAttribute(int32_t bit) const { return (Attributes & bit) != 0; }
    void Serialize(Vtrl::CArchive& archive) override;

    int32_t Attributes = 0;
    Vtrl::CSize ScanSize;
    Vtrl::CSize StretchSourceSize;
    Vtrl::CSize StretchTargetSize;
    Vtrl::CSize RotationSourceSize;
    Vtrl::CSize RotationTargetSize;
    Vtrl::rational RotationAngle;
    Vtrl::CSize MirrorSize;
    Vtrl::CSize DeskewSourceSize;
    Vtrl::CSize PageSize;
    Vtrl::rational SkewAngle;
    Vtrl::CArray<Vtrl::rational> SkewAngles;
    int32_t SkewAttributes = 0;
};

} // namespace ImageLegacy

namespace Image {

class CImageDocumentImpl;

inline constexpr const char16_t* LegacyParamsProperty = u"DocumentParams";
inline constexpr const char16_t* LegacyBWInfoProperty = u"RleImageInfo";
inline constexpr const char16_t* LegacyPageInfoProperty = u"ColorImageInfo";
inline constexpr const char16_t* LegacyPreviewInfoProperty = u"PreviewImageInfo";

// The records of a legacy document: the parameters and the informations of the black-and-white
// page (both never null once read), the colour or gray page and the preview (null when absent).
struct CLegacyDocumentRecords {
    Vtrl::CPtr<ImageLegacy::CDocumentParams> Params;
    Vtrl::CPtr<IImageInfo> BWInfo;
    Vtrl::CPtr<IImageInfo> PageInfo;
    Vtrl::CPtr<IImageInfo> PreviewInfo;
};

// Takes the four records out of a property set read from a legacy file: false when the
// parameters or the black-and-white information are missing or of another class, the page or
// preview information is missing although its bit is set, or the records are not sound. The
// four names are then removed from `set`.
bool TakeLegacyRecords(IPropertySet& set, CLegacyDocumentRecords& records);

// Whether the records can make a document: the informations with sides 1..32512 and equal,
// non-negative resolutions, the page size that of the black-and-white page (and of the colour
// or gray page), one listed skew angle equal to the main angle, and a geometry whose steps join
// from the scanned size to the page size, each with sides of at least 1 and rotation sizes that
// fit their angles.
bool IsLegacyRecordSound(const CLegacyDocumentRecords& records);

// The four apply steps, in the order the importers call them; each changes the document in
// memory only. The records must be sound (the internal error otherwise).
void ApplyLegacyParameters(CImageDocumentImpl& document, const CLegacyDocumentRecords& records, bool tiffPlanes,
                           bool tiffPage, bool downsampled);
void ApplyLegacyMetadata(CImageDocumentImpl& document, const CLegacyDocumentRecords& records);
void ApplyLegacySkewAngles(CImageDocumentImpl& document, const CLegacyDocumentRecords& records);
void BuildLegacyConverters(CImageDocumentImpl& document, const CLegacyDocumentRecords& records);

// A new root metadata: a copy of the black-and-white information's metadata with the document
// tag ensured.
Vtrl::CPtr<IMetadata> MakeLegacyRootMetadata(const CLegacyDocumentRecords& records);
// Adds "doc/documentTag" (1) when absent.
void EnsureLegacyDocumentTag(IMetadata& metadata);

} // namespace Image

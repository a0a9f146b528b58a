// The document's binarization and its source records.
#include "document/records/documentbinarization.h"

#include <limits>

#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "document/folder/documentfiles.h"
#include "document/folder/imagedocumentimpl.h"
#include "imagemodel/info/imageinfoimpl.h"

namespace Image {

// Chooses and runs the binarizer for a page, and turns scanner and EXIF records into metadata.
// BinarizeForDocument tries the fixed threshold, then the fast binarizer, and asks this function
// for settings only when neither applies. The settings come from the document's parameters and its
// root metadata, so the metadata is loaded before the text-layer entry is looked up; a missing,
// non-integer or zero entry counts as no text layer. The record functions use no document: each
// value is range-checked or mapped before a setter sees it, and BuildMetadataFromLegacyRecords
// joins the results.
Vtrl::CPtr<IBinarizationParams> MakeDocumentBinarizationParams(CImageDocumentImpl& document)
{
    const CDocumentParams& params = *document.Params;
    const Vtrl::CPtr<IBinarizationParams> settings =
        Vtrl::CreateObject<IBinarizationParams>(u"Image.BinarizationParams");
    settings->SetBrightnessAdjustment(params.HasAttribute(DPB_Photo));
    if (!document.MetadataLoaded && document.IsOpen()) {
        LoadMetadata(document);
    }
    bool textLayer = false;
    if (!document.RootMetadata.IsNull() && !params.HasAttribute(DPB_TextLayerIgnored)) {
        const Vtrl::CPtr<IMetadataEntry> entry = document.RootMetadata->GetEntry(u"isPDFWithTextLayer");
        int64_t value = 0;
        textLayer = !entry.IsNull() && entry->GetInteger(value) && value != 0;
    }
    settings->SetTextureSmoothing(!textLayer);
    settings->SetTextLayerSource(textLayer);
    settings->SetResolution(params.SourceResolution);
    return settings;
}

Vtrl::CPtr<IImage> BinarizeForDocument(CImageDocumentImpl& document, const Vtrl::CPtr<IImage>& image)
{
    // A run-length image is already black and white, so passing one here is a caller's error, as
    // is a null image.
    Vtrl::CheckInternal(!image.IsNull() && image->GetColorType() != ICT_RLE);
    const CDocumentParams& params = *document.Params;
    // A negative threshold, such as the default -1, means none is set, while 0 is a real threshold
    // and takes this branch.
    if (params.FixedThreshold >= 0) {
        // The check must come before the narrowing cast, which would turn 256 into 0 without
        // notice.
        Vtrl::CheckInternal(params.FixedThreshold <= 255);
        return ConvertToRleImage(image, static_cast<uint8_t>(params.FixedThreshold));
    }
    if (params.HasAttribute(DPB_FastBinarizer)) {
        return BinarizeWithFastBinarizer(image);
    }
    const Vtrl::CPtr<IBinarizationParams> settings = MakeDocumentBinarizationParams(document);
    return BinarizeWithMainBinarizer(image, Vtrl::CPtr<Vtrl::IObject>(settings.Get()));
}

// A result of 0 is ambiguous: the entry may hold 0, or there may be no usable entry.
int32_t GetSourceFileFormat(const IMetadata* metadata)
{
    if (metadata == nullptr) {
        return 0;
    }
    const Vtrl::CPtr<IMetadataEntry> entry = metadata->GetEntry(u"img/sourceFileFormat");
    int64_t value = 0;
    // The range is tested on the 64-bit value, because narrowing first would make 4294967297 look
    // like the valid format 1.
    if (entry.IsNull() || !entry->GetInteger(value) || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        return 0;
    }
    return static_cast<int32_t>(value);
}

int32_t MapLegacyLightSource(int32_t code)
{
    switch (code) {
    case 1:
    case 2:
    case 3:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
        return code;
    default:
        return 0;
    }
}

Vtrl::CPtr<ImageLegacy::CScannerInfo> CreateLegacyScannerInfo(const CLegacyScannerRecord& record)
{
    const Vtrl::CPtr<ImageLegacy::CScannerInfo> info(new ImageLegacy::CScannerInfo());
    info->SetScannerName(record.Description);
    // The record's word is unsigned; the scanner record keeps the same 32 bits.
    info->SetThreshold(static_cast<int32_t>(record.Threshold));
    return info;
}

namespace {

// A non-negative fraction the setters accept, or nothing.
bool AcceptableFraction(int32_t numerator, int32_t denominator, Vtrl::rational& out)
{
    // The signs must match, so 3/-2 is refused, and so is 0/-5, since zero counts as non-negative.
    // The lowest int32 is refused because its negation does not fit in 32 bits.
    if (denominator == 0 || (numerator < 0) != (denominator < 0) || numerator == std::numeric_limits<int32_t>::min() ||
        denominator == std::numeric_limits<int32_t>::min()) {
        return false;
    }
    out = Vtrl::rational(numerator, denominator);
    // A pair such as -3/-2 passes the sign test above, so the numerator of the finished fraction
    // decides. `out` is already written when this returns false, so callers must go by the result.
    return out.Numerator() >= 0;
}

} // namespace

Vtrl::CPtr<ImageLegacy::CExifInfo> CreateLegacyExifInfo(const CLegacyExifRecord& record)
{
    const Vtrl::CPtr<ImageLegacy::CExifInfo> info(new ImageLegacy::CExifInfo());
    info->SetBrightness(static_cast<int32_t>(record.Brightness));
    // Shared by the three fractions below; it is read only after AcceptableFraction returned true,
    // so a refused pair never passes on an earlier value.
    Vtrl::rational fraction;
    if (AcceptableFraction(record.SubjectDistanceNumerator, record.SubjectDistanceDenominator, fraction)) {
        info->SetSubjectDistance(fraction);
    }
    info->SetLightSource(MapLegacyLightSource(record.LightSource));
    // Any non-zero flash word, for example 9, is reduced to the single bit 1.
    info->SetAttributes(1, record.Flash != 0 ? 1 : 0);
    // The comparison is made unsigned, before the cast, because 0x80000000 would become negative.
    if (record.FocalLength <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
        info->SetFocalLength(static_cast<int32_t>(record.FocalLength));
    }
    if (AcceptableFraction(record.FocalPlaneXResolutionNumerator, record.FocalPlaneXResolutionDenominator, fraction)) {
        info->SetFocalPlaneXResolution(fraction);
    }
    if (AcceptableFraction(record.FocalPlaneYResolutionNumerator, record.FocalPlaneYResolutionDenominator, fraction)) {
        info->SetFocalPlaneYResolution(fraction);
    }
    info->SetMake(record.Make);
    info->SetModel(record.Model);
    return info;
}

Vtrl::CPtr<IMetadata> BuildMetadataFromLegacyRecords(int32_t format, const CLegacyScannerRecord& scanner,
                                                     bool hasScanner, const CLegacyExifRecord& exif, bool hasExif)
{
    // A null pointer tells the conversion that the record is absent. These locals own the records
    // while their raw pointers are in use below.
    const Vtrl::CPtr<ImageLegacy::CScannerInfo> scannerInfo =
        hasScanner ? CreateLegacyScannerInfo(scanner) : Vtrl::CPtr<ImageLegacy::CScannerInfo>();
    const Vtrl::CPtr<ImageLegacy::CExifInfo> exifInfo =
        hasExif ? CreateLegacyExifInfo(exif) : Vtrl::CPtr<ImageLegacy::CExifInfo>();
    return ConvertLegacyInfoToMetadata(format, scannerInfo.Get(), exifInfo.Get());
}

} // namespace Image

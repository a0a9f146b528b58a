// The TIFF form of the legacy single-file document: opening, the import of described and plain
// files, the loaders, the skew margins and the format codes.
#include "document/legacy/tiffdocument.h"

#include <cmath>
#include <cstdlib>
#include <exception>

#include "Image/createdocumentmode.h"
#include "Image/imageerrors.h"
#include "Image/imageservices.h"
#include "Image/transformfunctions.h"
#include "Properties/propertyset.h"
#include "Vtrl/errors.h"
#include "Vtrl/memory.h"
#include "document/creation/builddocument.h"
#include "document/folder/componentimages.h"
#include "document/folder/documentfiles.h"
#include "document/folder/imagedocumentimpl.h"
#include "document/legacy/legacybitmapdocument.h"
#include "document/legacy/legacyparams.h"
#include "document/records/documentbinarization.h"
#include "imagemodel/info/imagewithmodifiedinfo.h"
#include "services/imageservices.h"
#include "skew/skewangles.h"
#include "transforms/converters/compoundconverter.h"
#include "transforms/converters/identicalconverter.h"
#include "transforms/converters/rotateconverter.h"
#include "transforms/converters/stretchconverter.h"

namespace Image {

namespace {

// Turns the radians from atan into degrees in TiffSkewAngle.
constexpr double InversePi = 0.3183098861837907;
// The first tolerance, in degrees, tried for a skew angle. TiffSkewAngle widens it tenfold at a
// time when no fraction that fits lies within it.
constexpr double AnglePrecision = 1e-08;

[[noreturn]] void RaiseInvalidDocument(const Vtrl::CUnicodeString& path)
{
    Vtrl::GenerateCheck(ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE, path);
}

// Ends in an exception when the condition fails, so the code after a call may rely on the
// condition, for instance dereference a pointer that was just required.
void Require(bool condition, const Vtrl::CUnicodeString& path)
{
    if (!condition) {
        RaiseInvalidDocument(path);
    }
}

Vtrl::CSize SizeOf(const Vtrl::CPtr<IImage>& image)
{
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    return Vtrl::CSize(info->GetWidth(), info->GetHeight());
}

// The size limits keep later casts to 32 bits in range. Both resolutions must be equal because the
// document parameters hold a single number; zero is accepted, a negative one is not.
bool HasSoundGeometry(const Vtrl::CPtr<IImage>& image)
{
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    return info->GetWidth() >= 1 && info->GetHeight() >= 1 && info->GetWidth() <= MaxBitmapSide &&
           info->GetHeight() <= MaxBitmapSide && info->GetHorizontalResolution() >= 0 &&
           info->GetHorizontalResolution() == info->GetVerticalResolution();
}

// Whether the smallest-denominator fraction within `precision` of `value` (|value| < 45) has a
// denominator small enough that the angle and its backward turn, reduced into [0, 360) by the
// rotate converter (numerator up to 360 times the denominator), are 32-bit rationals: the first
// continued-fraction convergent within the precision bounds that denominator.
bool HasFittingFraction(double value, double precision)
{
    // This is 5,948,708. Multiplied by 360 it gives 2,141,534,880, still below the 32-bit maximum
    // of 2,147,483,647, so a numerator reduced into [0, 360) fits as well.
    constexpr int64_t limit = INT32_MAX / 361;
    double x = std::fabs(value);
    double whole = std::floor(x);
    // The usual start of the convergent recurrence: 1/0 is the one before the first, whole/1 the
    // first. For 0.5 the first is 0/1, the next term is 2, and the step gives p = 2 x 0 + 1 and q
    // = 2 x 1 + 0, thus 1/2, which is exact.
    int64_t p0 = 1;
    int64_t q0 = 0;
    int64_t p1 = static_cast<int64_t>(whole);
    int64_t q1 = 1;
    double fraction = x - whole;
    for (int step = 0; step < 64; ++step) {
        // A margin below the precision: the convergent is within it whatever the rounding here.
        if (std::fabs(std::fabs(value) - static_cast<double>(p1) / static_cast<double>(q1)) <= precision * (1 - 1e-9) ||
            fraction == 0) {
            return true;
        }
        // The fraction cannot be zero here, because the test above has already returned in that
        // case.
        const double inverse = 1 / fraction;
        const double term = std::floor(inverse);
        // Tested as a double before the cast: a tiny fraction gives a huge inverse that might not
        // fit an integer, and such a term would push the denominator over the limit anyway.
        if (term > static_cast<double>(limit)) {
            return false;
        }
        const auto a = static_cast<int64_t>(term);
        fraction = inverse - term;
        // Terms and denominators are bounded by the limit and the value by 45, so these products
        // stay far below the 64-bit range.
        const int64_t p2 = a * p1 + p0;
        const int64_t q2 = a * q1 + q0;
        if (q2 > limit) {
            return false;
        }
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
    }
    return false;
}

// Computes (n - 1/2) x abs(dx) / dy rounded to the nearest integer, an exact half going down. With
// dx = 1, dy = 100 and n = 3000 it is (5999 + 99) / 200 = 30; with dx = 1, dy = 3 and n = 2 the
// exact value is one half and the result 0. The largest 32-bit arguments still fit the 64-bit
// product.
int64_t SkewMargin(int32_t dx, int32_t dy, int32_t n)
{
    Vtrl::CheckInternal(IsTiffSkewVectorValid(dx, dy) && n >= 1);
    const int64_t adx = std::llabs(int64_t{dx});
    return ((2 * int64_t{n} - 1) * adx + dy - 1) / (2 * int64_t{dy});
}

// The root metadata together with the page's photo marks. The import hands all three to
// IsPhotoImage, while the image loader takes the root alone.
struct CTiffMetadata {
    Vtrl::CPtr<IMetadata> Root;
    bool ForcePhoto = false;
    bool NeverPhoto = false;
};

// The root metadata of a described file from its scanner record (step by step as the import).
CTiffMetadata MakeTiffMetadata(ITiffImageFile& file)
{
    CTiffMetadata made;
    {
        // The switcher lives only for this block, so just the creation of the root object runs
        // under it.
        const Vtrl::CMemoryManagerSwitcher defaultManager(nullptr);
        made.Root = Vtrl::CreateObject<IMetadata>(u"Image.RootMetadata");
    }
    bool valid = false;
    // The record counts only when the flag and the pointer both say so; otherwise the root stays
    // as created and both photo marks stay false.
    const CTiffScannerRecord* scanner = file.GetScannerRecord(valid);
    if (valid && scanner != nullptr) {
        // Without the valid flag the stored code is ignored and 0 is used, the same answer the
        // mapping gives for an unknown code.
        const int32_t format = (scanner->Flags & TiffScannerFormatCodeValid) != 0
                                   ? LegacyFormatCodeToFileFormat(scanner->SourceFormatCode)
                                   : 0;
        const Vtrl::CPtr<IMetadata> legacy =
            BuildMetadataFromLegacyRecords(format, scanner->Scanner, (scanner->Flags & TiffScannerBlockPresent) != 0,
                                           scanner->Exif, (scanner->Flags & TiffScannerExifPresent) != 0);
        if (!legacy.IsNull()) {
            made.Root->CopyFrom(legacy.Get());
        }
        made.ForcePhoto = (scanner->PhotoFlags & TiffPageIsPhoto) != 0;
        made.NeverPhoto = (scanner->PhotoFlags & TiffPageIsNotPhoto) != 0;
    }
    // Done last, so that the copy above cannot undo it, and also for a file without a usable
    // scanner record.
    EnsureLegacyDocumentTag(*made.Root);
    return made;
}

Vtrl::CPtr<IMetadata> EmptyRootMetadata()
{
    Vtrl::CPtr<IMetadata> metadata;
    {
        const Vtrl::CMemoryManagerSwitcher defaultManager(nullptr);
        metadata = Vtrl::CreateObject<IMetadata>(u"Image.RootMetadata");
    }
    EnsureLegacyDocumentTag(*metadata);
    return metadata;
}

// The file's stored properties into `set`; damaged ones are a damaged document.
void FillStoredProperties(ITiffImageFile& file, IPropertySet& set, const Vtrl::CUnicodeString& path)
{
    // Only errors that IsDataError recognises become the invalid document error with the path.
    // Others pass through unchanged, so that a different kind of failure is not reported as a
    // damaged file.
    try {
        file.GetStoredProperties(&set);
    } catch (const std::exception& error) {
        if (!IsDataError(error)) {
            throw;
        }
        RaiseInvalidDocument(path);
    }
}

// The pages of an opened TIFF-form document.
struct CTiffPages {
    // The black-and-white page 0. FirstPage lets through nothing but a run-length image.
    Vtrl::CPtr<IImage> First;
    // Null without a colour page, or when the format's answer is black-and-white.
    Vtrl::CPtr<IImage> Color;
    // Null when the file names no preview; a black-and-white preview has already been converted to
    // gray.
    Vtrl::CPtr<IImage> Preview;
};

// The count is checked before the page is fetched, and the page must be run-length, since it is
// later written as the document's black-and-white page.
Vtrl::CPtr<IImage> FirstPage(ITiffImageFile& file, const Vtrl::CUnicodeString& path)
{
    Require(file.GetPageCount() >= 1, path);
    Vtrl::CPtr<IImage> first = file.GetPage(0);
    Require(!first.IsNull() && first->GetColorType() == ICT_RLE, path);
    return first;
}

bool IsPageIndex(ITiffImageFile& file, int32_t index)
{
    return index >= 0 && index < file.GetPageCount();
}

// A negative index raises too, so callers test for "no preview" before they call.
Vtrl::CPtr<IImage> PreviewPage(ITiffImageFile& file, int32_t index, const Vtrl::CUnicodeString& path)
{
    Require(IsPageIndex(file, index), path);
    Vtrl::CPtr<IImage> preview = file.GetPage(index);
    Require(!preview.IsNull(), path);
    if (preview->GetColorType() == ICT_RLE) {
        preview = ConvertColorityToGray(preview);
    }
    return preview;
}

// The wrapper carries image information of its own, which the loader can fill with properties and
// metadata.
Vtrl::CPtr<IImage> Wrapped(const Vtrl::CPtr<IImage>& image)
{
    return Vtrl::CPtr<IImage>(new CImageWithModifiedInfo(image));
}

// Works in two stages. The description, page sizes and skew geometry are checked first, while the
// document is still untouched; then parameters, metadata, converters and properties are filled in,
// and the folder is written from them at the end.
void ImportDescribed(CImageDocumentImpl& document, ITiffImageFile& file, const CTiffPages& pages, bool tiffPlanes,
                     bool tiffPage, bool downsampled, const Vtrl::CUnicodeString& path)
{
    const CTiffDocumentDescription* description = file.GetDocumentDescription();
    Require(description != nullptr, path);
    const int32_t dx = description->SkewDx;
    const int32_t dy = description->SkewDy;
    // Before the angle: atan and the margins need abs(dx) < dy.
    Require(IsTiffSkewVectorValid(dx, dy), path);
    Require(HasSoundGeometry(pages.First), path);
    const Vtrl::CSize size = SizeOf(pages.First);
    // The colour page must match page 0 pixel for pixel in size, as one stored size and one
    // converter serve both. The preview may have any sound size, because a stretch converter
    // relates it to the page.
    if (!pages.Color.IsNull()) {
        Require(HasSoundGeometry(pages.Color) && SizeOf(pages.Color) == size, path);
    }
    if (!pages.Preview.IsNull()) {
        Require(HasSoundGeometry(pages.Preview), path);
    }
    // The width lost depends on the page's full height, and the height lost on the width already
    // reduced, so the order matters. For a 2000 x 3000 page with dx = 10 and dy = 1000 the first
    // margin is 60989 / 2000 = 30, leaving 1970, and the second is 40389 / 2000 = 20, leaving
    // 2980.
    const int64_t width = int64_t{size.cx} - SkewMarginForHeight(dx, dy, size.cy);
    Require(width >= 1, path);
    const int64_t height = int64_t{size.cy} - SkewMarginForWidth(dx, dy, static_cast<int32_t>(width));
    Require(height >= 1, path);
    const Vtrl::CSize scanned(static_cast<int32_t>(width), static_cast<int32_t>(height));

    const Vtrl::rational angle = TiffSkewAngle(dx, dy);
    Vtrl::CPtr<ICoordinatesConverter> rotation;
    // A vector with dx = 0 needs no rotation. Both margins are then zero, so the scanned size
    // equals the page size.
    if (dx != 0) {
        const Vtrl::rational back = -angle;
        if (angle.IsZero()) {
            // An angle too small for the precision leaves no margin either.
            Require(scanned == size, path);
        } else {
            // The check takes an angle in [0, 360), so a negative backward turn is shifted by a
            // full circle, for example -1/2 to 719/2. Checking first reports a bad file as an
            // invalid document before the converter is built from the same sizes.
            Require(CRotateCoordinatesConverter::IsConsistent(scanned, size, back.Numerator() < 0 ? back + 360 : back),
                    path);
            rotation = new CRotateCoordinatesConverter(scanned, size, back);
        }
    }

    Vtrl::CArray<Vtrl::rational> list;
    // The flag only keeps the angle out of the list; it is still passed on as the main angle.
    if ((description->Flags & TiffDescriptionSkewNotListed) == 0) {
        list.Add(angle);
    }
    const Vtrl::CPtr<CSkewAngles> angles(new CSkewAngles());
    angles->SetAngles(list, angle);
    angles->SetAttributes(0x30, 0x30);

    const CTiffMetadata metadata = MakeTiffMetadata(file);
    CDocumentParams& params = *document.Params;
    params.SkewAngles = angles;
    params.StoredSize = size;
    params.Resolution = GetImageResolution(pages.First->GetImageInfo());
    params.SourceResolution = params.Resolution;
    // Passes the bit as the mask and either the bit or 0 as the value, so each flag named below is
    // written whether on or off and no earlier state remains.
    const auto set = [&params](int32_t bit, bool on) { params.SetAttributes(bit, on ? bit : 0); };
    set(DPB_HasPreview, !pages.Preview.IsNull());
    set(DPB_Photo, IsPhotoImage(metadata.ForcePhoto, metadata.NeverPhoto, metadata.Root.Get()));
    set(DPB_TiffPlanes, tiffPlanes);
    set(DPB_TiffBWPage, tiffPage);
    set(DPB_ChromaDownsampled, downsampled);
    set(DPB_TextualSource, false);
    params.FixedThreshold = -1;
    document.RootMetadata = metadata.Root;
    document.MetadataLoaded = true;

    // The chain starts from the scanned size and gains the rotation only when there is one. Second
    // therefore leads from the scanned image to the stored page.
    const Vtrl::CPtr<CCompoundCoordinatesConverter> chain(new CCompoundCoordinatesConverter(scanned));
    if (!rotation.IsNull()) {
        chain->Append(rotation.Get());
    }
    document.Converters->Second = chain->Simplify();
    if (!pages.Preview.IsNull()) {
        document.Converters->Third = new CStretchCoordinatesConverter(size, SizeOf(pages.Preview));
    } else {
        // Released explicitly so that no converter from before the import remains when there is no
        // preview.
        document.Converters->Third.Release();
    }
    // Takes its size from Second, so it has to come after Second is set.
    document.Converters->First = new CIdenticalCoordinatesConverter(document.Converters->Second->GetSourceSize());

    // The stored properties belong in "properties.qvdat": filled before it is written.
    document.PropertySet->RemoveAllProperties();
    FillStoredProperties(file, *document.PropertySet, path);
    // The order is colour, black-and-white, preview; the first and the last may be null.
    WriteImportedDocument(document, pages.Color, pages.First, pages.Preview);
}

} // namespace

bool IsTiffSkewVectorValid(int32_t dx, int32_t dy)
{
    // Widened before taking the absolute value, since the absolute value of the smallest int32
    // does not fit in 32 bits. The strict comparison keeps the angle below 45 degrees either way.
    return dy > 0 && std::llabs(int64_t{dx}) < int64_t{dy};
}

int64_t SkewMarginForHeight(int32_t dx, int32_t dy, int32_t height)
{
    return SkewMargin(dx, dy, height);
}

int64_t SkewMarginForWidth(int32_t dx, int32_t dy, int32_t width)
{
    return SkewMargin(dx, dy, width);
}

Vtrl::rational TiffSkewAngle(int32_t dx, int32_t dy)
{
    Vtrl::CheckInternal(IsTiffSkewVectorValid(dx, dy));
    // The sign of dx carries over to the angle; dx = 1 and dy = 1000 give about 0.0573 degrees.
    const double degrees = std::atan(static_cast<double>(dx) / static_cast<double>(dy)) * 180 * InversePi;
    double precision = AnglePrecision;
    // Within 1e-06 a fraction with a denominator of at most 10^6 always exists.
    while (!HasFittingFraction(degrees, precision) && precision < 1e-6) {
        // Needed for very small angles. With dx = 1 and dy = 2147483647 the angle is about 2.7e-08
        // degrees: 0/1 is too far off at 1e-08, and the next denominator exceeds the limit. At
        // 1e-07 the fraction 0/1 is accepted.
        precision *= 10;
    }
    return Vtrl::rational(degrees, precision);
}

// Each code from 1 to 42 belongs to exactly one group, and the groups are not in order: 31, 32 and
// 33 lie between the two ranges that give 10 but map to 8, 6 and 6. Anything else gives 0.
int32_t LegacyFormatCodeToFileFormat(int32_t code)
{
    if (code >= 1 && code <= 3) {
        return 1;
    }
    if (code >= 4 && code <= 6) {
        return 2;
    }
    if (code == 7 || code == 8) {
        return 5;
    }
    if (code >= 9 && code <= 11) {
        return 7;
    }
    if (code >= 12 && code <= 14) {
        return 9;
    }
    if ((code >= 15 && code <= 30) || (code >= 34 && code <= 36)) {
        return 10;
    }
    if (code == 31) {
        return 8;
    }
    if (code == 32 || code == 33) {
        return 6;
    }
    if (code >= 37 && code <= 39) {
        return 4;
    }
    if (code >= 40 && code <= 42) {
        return 3;
    }
    return 0;
}

bool OpenTiffDocument(const Vtrl::CUnicodeString& path, Vtrl::CPtr<ITiffImageFile>& file, int32_t& colorPage,
                      int32_t& previewPage, bool& described)
{
    // Set before anything can fail, so every false return leaves these defaults and a null file.
    colorPage = -1;
    previewPage = -1;
    described = false;
    file.Release();
    const Vtrl::CPtr<IImageServices> services = GetImageServices();
    Vtrl::CPtr<IImageFile> opened;
    try {
        opened = services->OpenImageFile(path, 0);
    } catch (const Vtrl::CCheckException&) {
        // Check errors alone mean "not this form" here; any other exception reaches the caller.
        return false;
    }
    auto* tiff = dynamic_cast<ITiffImageFile*>(opened.Get());
    if (tiff == nullptr) {
        return false;
    }
    // Locals receive the answer, so values written by a call that then returns false never reach
    // the caller.
    int32_t color = -1;
    int32_t preview = -1;
    bool hasDescription = false;
    if (!tiff->GetDocumentPages(color, preview, hasDescription)) {
        return false;
    }
    file = tiff;
    colorPage = color;
    previewPage = preview;
    described = hasDescription;
    return true;
}

// Returns false before touching the document when the file is not of this form. Otherwise it
// collects the pages and takes one of two ways: a plain file is built as a new document, a
// described one goes through ImportDescribed. The three flags matter only for a described file.
bool ImportTiffDocument(CImageDocumentImpl& document, const Vtrl::CUnicodeString& path, bool tiffPlanes, bool tiffPage,
                        bool downsampled)
{
    Vtrl::CPtr<ITiffImageFile> file;
    int32_t colorIndex = -1;
    int32_t previewIndex = -1;
    bool described = false;
    if (!OpenTiffDocument(path, file, colorIndex, previewIndex, described)) {
        return false;
    }
    CTiffPages pages;
    pages.First = FirstPage(*file, path);
    if (colorIndex >= 0) {
        Require(IsPageIndex(*file, colorIndex), path);
        Vtrl::CPtr<IImage> color = file->GetColorPage(colorIndex, pages.First);
        Require(!color.IsNull(), path);
        // A black-and-white answer leaves Color null, and the document then rests on page 0 alone.
        if (color->GetColorType() != ICT_RLE) {
            pages.Color = color;
        }
    }
    // Read before the two ways part, so a bad preview index raises for a plain file too, although
    // its preview is not passed to the build.
    if (previewIndex >= 0) {
        pages.Preview = PreviewPage(*file, previewIndex, path);
    }
    if (!described) {
        CDocumentBuildArguments arguments;
        arguments.Image = pages.Color.IsNull() ? pages.First : pages.Color;
        // The default create settings take the page's own resolution, which must be one number.
        Require(HasSoundGeometry(arguments.Image), path);
        arguments.Mode = Vtrl::CreateObject<ICreateDocumentMode>(CreateDocumentModeName);
        arguments.NoSourceInfo = true;
        BuildDocument(document, arguments);
        return true;
    }
    ImportDescribed(document, *file, pages, tiffPlanes, tiffPage, downsampled, path);
    return true;
}

// Null means the file is not of this form; a file of this form with bad pages raises instead. The
// result is the colour page if there is a real one, else page 0, in a wrapper that carries
// properties and metadata.
Vtrl::CPtr<IImage> LoadTiffDocumentImage(const Vtrl::CUnicodeString& path)
{
    Vtrl::CPtr<ITiffImageFile> file;
    int32_t colorIndex = -1;
    int32_t previewIndex = -1;
    bool described = false;
    if (!OpenTiffDocument(path, file, colorIndex, previewIndex, described)) {
        return nullptr;
    }
    const Vtrl::CPtr<IImage> first = FirstPage(*file, path);
    Vtrl::CPtr<IImage> result = first;
    if (colorIndex >= 0) {
        Require(IsPageIndex(*file, colorIndex), path);
        const Vtrl::CPtr<IImage> color = file->GetColorPage(colorIndex, first);
        Require(!color.IsNull(), path);
        if (color->GetColorType() != ICT_RLE) {
            result = color;
        }
    }
    const Vtrl::CPtr<IImage> wrapped = Wrapped(result);
    const Vtrl::CPtr<IPropertySet> properties = Vtrl::CreateObject<IPropertySet>(u"Properties.StandalonePropertySet");
    Vtrl::CPtr<IMetadata> metadata;
    // A plain file gets an empty property set and a root with just the legacy tag ensured, so both
    // are present in either case.
    if (described) {
        metadata = MakeTiffMetadata(*file).Root;
        FillStoredProperties(*file, *properties, path);
    } else {
        metadata = EmptyRootMetadata();
    }
    // The cast cannot fail, because Wrapped creates exactly this type.
    CImageInfo& info = dynamic_cast<CImageWithModifiedInfo&>(*wrapped).GetOwnImageInfo();
    info.SetPropertySet(properties);
    info.SetMetadata(metadata);
    return wrapped;
}

Vtrl::CPtr<IImage> LoadTiffDocumentPreview(const Vtrl::CUnicodeString& path)
{
    Vtrl::CPtr<ITiffImageFile> file;
    int32_t colorIndex = -1;
    int32_t previewIndex = -1;
    bool described = false;
    // The index is tested after the opening has filled it in. Null stands both for a file of
    // another form and for one without a preview.
    if (!OpenTiffDocument(path, file, colorIndex, previewIndex, described) || previewIndex < 0) {
        return nullptr;
    }
    return PreviewPage(*file, previewIndex, path);
}

} // namespace Image

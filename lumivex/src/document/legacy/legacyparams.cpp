// The legacy document parameters, their archive form, the soundness check of legacy records and
// the four steps that apply them to a document.
#include "document/legacy/legacyparams.h"

#include <cstdlib>
#include <numeric>
#include <optional>

#include "Image/metadata.h"
#include "Vtrl/errors.h"
#include "Vtrl/memory.h"
#include "document/folder/componentimages.h"
#include "document/folder/imagedocumentimpl.h"
#include "document/records/documentconverters.h"
#include "document/records/documentparams.h"
#include "imagemodel/metadata/metadataentry.h"
#include "skew/skewangles.h"
#include "transforms/converters/compoundconverter.h"
#include "transforms/converters/identicalconverter.h"
#include "transforms/converters/mirrorconverter.h"
#include "transforms/converters/rotateconverter.h"
#include "transforms/converters/stretchconverter.h"

namespace ImageLegacy {

namespace {

// Registered during static initialisation under the archive name; nothing below refers to the
// object again, its construction is the whole effect.
const Vtrl::CClassRegistration<CDocumentParams, IBinaryAttributes> g_registration(DocumentParamsName, Vtrl::CF_Archive);

// One helper serves both directions, so width before height cannot differ between them; each size
// takes 8 bytes. No range is checked here: zero or negative sides load as they are and are refused
// later by the chain walk, and only for the steps in use.
void SerializeSize(Vtrl::CArchive& archive, Vtrl::CSize& size)
{
    if (archive.IsStoring()) {
        archive << static_cast<int32_t>(size.cx) << static_cast<int32_t>(size.cy);
    } else {
        int32_t width = 0;
        int32_t height = 0;
        archive >> width >> height;
        size = Vtrl::CSize(width, height);
    }
}

} // namespace

void CDocumentParams::Serialize(Vtrl::CArchive& archive)
{
    if (archive.IsStoring()) {
        // The version must come first: 16 is 0x10, so it has a bit among 4 to 7 and the loading
        // branch recognises the versioned form by it.
        archive << CurrentVersion << static_cast<uint32_t>(Attributes);
        // The order of the two size lists and of the values between them is the format itself.
        // Loading repeats it below, so a change must be made in both branches.
        for (Vtrl::CSize* size :
             {&ScanSize, &StretchSourceSize, &StretchTargetSize, &RotationSourceSize, &RotationTargetSize}) {
            SerializeSize(archive, *size);
        }
        archive << RotationAngle;
        for (Vtrl::CSize* size : {&MirrorSize, &DeskewSourceSize, &PageSize}) {
            SerializeSize(archive, *size);
        }
        archive << SkewAngle << SkewAttributes << static_cast<int32_t>(SkewAngles.GetSize());
        for (int i = 0; i < SkewAngles.GetSize(); ++i) {
            archive << SkewAngles[i];
        }
        return;
    }
    // Filled aside and taken whole: a damaged archive leaves the object as it was.
    CDocumentParams loaded;
    uint32_t word = 0;
    archive >> word;
    // The defined attribute bits are 0 to 3, 8, 12 and 13, so an attribute word never looks like a
    // version: 0x1103 & 0xF0 is 0, while 16 & 0xF0 is 0x10. A word with any of bits 4 to 7 set is
    // at least 16, and larger ones are refused next, so exactly 16 gets through as a version.
    const bool versioned = (word & 0xF0u) != 0;
    if (versioned) {
        if (word > CurrentVersion) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE_VERSION);
        }
        archive >> word;
    }
    loaded.Attributes = static_cast<int32_t>(word);
    for (Vtrl::CSize* size : {&loaded.ScanSize, &loaded.StretchSourceSize, &loaded.StretchTargetSize,
                              &loaded.RotationSourceSize, &loaded.RotationTargetSize}) {
        SerializeSize(archive, *size);
    }
    archive >> loaded.RotationAngle;
    for (Vtrl::CSize* size : {&loaded.MirrorSize, &loaded.DeskewSourceSize, &loaded.PageSize}) {
        SerializeSize(archive, *size);
    }
    archive >> loaded.SkewAngle;
    if (versioned) {
        archive >> loaded.SkewAttributes;
    } else {
        loaded.SkewAttributes = UnversionedSkewAttributes;
    }
    // Eight bytes an angle; with an unknown length the list grows as it is read.
    const int32_t count = archive.ReadCount(8);
    // With a known length ReadCount has already held the count against the bytes left, so sizing
    // the list at once is bounded by the data. Otherwise memory must grow only with the angles
    // really read, or a damaged count could ask for a huge allocation.
    if (archive.GetRemaining() >= 0) {
        loaded.SkewAngles.SetSize(count);
        for (int32_t i = 0; i < count; ++i) {
            archive >> loaded.SkewAngles[i];
        }
    } else {
        for (int32_t i = 0; i < count; ++i) {
            Vtrl::rational angle;
            archive >> angle;
            loaded.SkewAngles.Add(angle);
        }
    }
    // Nothing is read from the archive after this point. A new field needs a line here as well as
    // in the reading above, or it is read and then lost.
    Attributes = loaded.Attributes;
    ScanSize = loaded.ScanSize;
    StretchSourceSize = loaded.StretchSourceSize;
    StretchTargetSize = loaded.StretchTargetSize;
    RotationSourceSize = loaded.RotationSourceSize;
    RotationTargetSize = loaded.RotationTargetSize;
    RotationAngle = loaded.RotationAngle;
    MirrorSize = loaded.MirrorSize;
    DeskewSourceSize = loaded.DeskewSourceSize;
    PageSize = loaded.PageSize;
    SkewAngle = loaded.SkewAngle;
    loaded.SkewAngles.CopyTo(SkewAngles);
    SkewAttributes = loaded.SkewAttributes;
}

} // namespace ImageLegacy

namespace Image {

namespace {

using CLegacyParams = ImageLegacy::CDocumentParams;

// The converters refuse sides outside 1 .. 2^30 when stored.
constexpr int32_t MaxConverterSide = 1 << 30;

bool HasConverterSides(const Vtrl::CSize& size)
{
    return size.cx >= 1 && size.cy >= 1 && size.cx <= MaxConverterSide && size.cy <= MaxConverterSide;
}

// `numerator` / `denominator` (denominator > 0) reduced into [0, 360) in 64 bits; nothing when
// the result is no 32-bit rational. The negated skew angle goes through here, so INT32_MIN is
// never negated in 32 bits.
std::optional<Vtrl::rational> NormalizedAngle(int64_t numerator, int64_t denominator)
{
    // The product needs 64 bits: a denominator near 2^31 gives a turn of about 7.7 * 10^11.
    const int64_t turn = 360 * denominator;
    // The remainder takes the sign of the numerator, hence the correction below. For -5/2 the turn
    // is 720, the remainder -5 becomes 715, and the result is 715/2, that is 357.5 degrees.
    int64_t reduced = numerator % turn;
    if (reduced < 0) {
        reduced += turn;
    }
    // For a zero remainder the divisor is the denominator itself, so a full turn reduces to 0/1.
    const int64_t divisor = std::gcd(reduced, denominator);
    const int64_t n = reduced / divisor;
    const int64_t d = denominator / divisor;
    // Wrapping a tiny negative angle can leave the 32-bit range: -1/1000000000 becomes
    // 359999999999/1000000000, which does not reduce, and the step is refused.
    if (n > INT32_MAX || d > INT32_MAX) {
        return std::nullopt;
    }
    return Vtrl::rational(static_cast<int32_t>(n), static_cast<int32_t>(d));
}

bool HasSoundInfo(const Vtrl::CPtr<IImageInfo>& info)
{
    // Null is tested first because the rest dereferences. Equal resolutions matter since
    // ApplyLegacyParameters keeps a single value for both axes; zero is accepted.
    return !info.IsNull() && info->GetWidth() >= 1 && info->GetHeight() >= 1 && info->GetWidth() <= MaxBitmapSide &&
           info->GetHeight() <= MaxBitmapSide && info->GetHorizontalResolution() >= 0 &&
           info->GetHorizontalResolution() == info->GetVerticalResolution();
}

Vtrl::CSize SizeOf(const Vtrl::CPtr<IImageInfo>& info)
{
    return Vtrl::CSize(info->GetWidth(), info->GetHeight());
}

// The angle of a rotation step, or nothing when the step cannot be built.
std::optional<Vtrl::rational> StepAngle(const Vtrl::CSize& source, const Vtrl::CSize& target, int64_t numerator,
                                        int64_t denominator)
{
    // The sides are checked before the consistency test, which therefore only sees sizes in the
    // converters' range.
    if (!HasConverterSides(source) || !HasConverterSides(target)) {
        return std::nullopt;
    }
    const std::optional<Vtrl::rational> angle = NormalizedAngle(numerator, denominator);
    if (!angle || !CRotateCoordinatesConverter::IsConsistent(source, target, *angle)) {
        return std::nullopt;
    }
    return angle;
}

bool HasStretchStep(const CLegacyParams& p)
{
    // The bit alone does not make a step. With equal source and target the stretch is left out,
    // and its sizes are then not compared with the scanned size either.
    return p.HasAttribute(ImageLegacy::LDB_StretchStep) && p.StretchSourceSize != p.StretchTargetSize;
}

// Walks the chain as BuildLegacyConverters builds it; `build` receives each step (nothing when
// only checking). False at the first step that would not make a converter.
template <class Build> bool WalkLegacyChain(const CLegacyParams& p, Build&& build)
{
    // Checked even when no step follows, because BuildLegacyConverters starts its compound
    // converter from this size.
    if (!HasConverterSides(p.ScanSize)) {
        return false;
    }
    // The size reached so far; each step must start from it. A scan of 2000 x 3000 stretched to
    // 1000 x 1500 needs a rotation, mirror or deskew source of 1000 x 1500 next, or the walk
    // fails.
    Vtrl::CSize current = p.ScanSize;
    if (HasStretchStep(p)) {
        // Tests come before `build` in each step, because its argument constructs the converter
        // even when the callback ignores it. Steps already delivered are not taken back if a later
        // one fails.
        if (p.StretchSourceSize != current || !HasConverterSides(p.StretchTargetSize)) {
            return false;
        }
        build(Vtrl::CPtr<ICoordinatesConverter>(
            new CStretchCoordinatesConverter(p.StretchSourceSize, p.StretchTargetSize)));
        current = p.StretchTargetSize;
    }
    // A zero angle means no step, and the rotation sizes are then ignored.
    if (!p.RotationAngle.IsZero()) {
        const std::optional<Vtrl::rational> angle = StepAngle(
            p.RotationSourceSize, p.RotationTargetSize, p.RotationAngle.Numerator(), p.RotationAngle.Denominator());
        if (!angle || p.RotationSourceSize != current) {
            return false;
        }
        build(Vtrl::CPtr<ICoordinatesConverter>(
            new CRotateCoordinatesConverter(p.RotationSourceSize, p.RotationTargetSize, *angle)));
        current = p.RotationTargetSize;
    }
    if (p.HasAttribute(ImageLegacy::LDB_MirrorStep)) {
        // A mirror keeps the size, so `current` stays, and equality with it also proves the sides
        // to be in range.
        if (p.MirrorSize != current) {
            return false;
        }
        build(Vtrl::CPtr<ICoordinatesConverter>(new CMirrorCoordinatesConverter(p.MirrorSize, true)));
    }
    if (!p.SkewAngle.IsZero()) {
        // Deskewing turns the page by the opposite of its skew. The numerator is widened before
        // the minus, not after.
        const std::optional<Vtrl::rational> angle =
            StepAngle(p.DeskewSourceSize, p.PageSize, -int64_t{p.SkewAngle.Numerator()}, p.SkewAngle.Denominator());
        if (!angle || p.DeskewSourceSize != current) {
            return false;
        }
        build(
            Vtrl::CPtr<ICoordinatesConverter>(new CRotateCoordinatesConverter(p.DeskewSourceSize, p.PageSize, *angle)));
        // After a deskew the closing comparison holds by itself. It decides for chains that end
        // earlier: with no steps at all, the scanned size must equal the page size.
        current = p.PageSize;
    }
    // The chain ends at the stored page: the document's second converter must reach it.
    return current == p.PageSize;
}

} // namespace

bool IsLegacyRecordSound(const CLegacyDocumentRecords& records)
{
    if (records.Params.IsNull() || !HasSoundInfo(records.BWInfo)) {
        return false;
    }
    const CLegacyParams& p = *records.Params;
    // This also puts the page size under the bitmap side limit that HasSoundInfo has just checked,
    // far below the converters' own.
    if (p.PageSize != SizeOf(records.BWInfo)) {
        return false;
    }
    // The page and preview informations count only when their bits are set; otherwise whatever the
    // records hold there is ignored.
    if (p.HasAttribute(ImageLegacy::LDB_PageStored) &&
        (!HasSoundInfo(records.PageInfo) || SizeOf(records.PageInfo) != p.PageSize)) {
        return false;
    }
    // The preview's size is not tied to the page's, as a stretch converter later joins the two.
    if (p.HasAttribute(ImageLegacy::LDB_PreviewStored) && !HasSoundInfo(records.PreviewInfo)) {
        return false;
    }
    // Only a list of exactly one angle is compared; an empty or longer list passes with any main
    // angle.
    if (p.SkewAngles.GetSize() == 1 && !AreEqualFractions(p.SkewAngles[0], p.SkewAngle)) {
        return false;
    }
    // A dry run of the same walk that later builds the chain, so the check and the construction
    // cannot drift apart.
    return WalkLegacyChain(p, [](const Vtrl::CPtr<ICoordinatesConverter>&) {});
}

bool TakeLegacyRecords(IPropertySet& set, CLegacyDocumentRecords& records)
{
    // The cast gives null both for a missing property and for one of another class, so the two
    // cases fail alike.
    const auto info = [&set](const char16_t* name) {
        return Vtrl::CPtr<IImageInfo>(dynamic_cast<IImageInfo*>(set.GetProperty(name)));
    };
    // Collected aside: `set` and `records` stay untouched on each path that returns false.
    CLegacyDocumentRecords taken;
    taken.Params = dynamic_cast<CLegacyParams*>(set.GetProperty(LegacyParamsProperty));
    taken.BWInfo = info(LegacyBWInfoProperty);
    // Must precede the attribute tests below, which dereference the parameters.
    if (taken.Params.IsNull() || taken.BWInfo.IsNull()) {
        return false;
    }
    if (taken.Params->HasAttribute(ImageLegacy::LDB_PageStored)) {
        taken.PageInfo = info(LegacyPageInfoProperty);
    }
    if (taken.Params->HasAttribute(ImageLegacy::LDB_PreviewStored)) {
        taken.PreviewInfo = info(LegacyPreviewInfoProperty);
    }
    if (!IsLegacyRecordSound(taken)) {
        return false;
    }
    // All four names go, even a page or preview information whose bit is clear, so none stays
    // among the document's own properties. The pointers in `taken` keep the accepted records
    // alive.
    for (const char16_t* name :
         {LegacyParamsProperty, LegacyBWInfoProperty, LegacyPageInfoProperty, LegacyPreviewInfoProperty}) {
        set.SetProperty(name, nullptr);
    }
    records = taken;
    return true;
}

void EnsureLegacyDocumentTag(IMetadata& metadata)
{
    // An existing entry is kept whatever its value.
    if (metadata.GetEntry(u"doc/documentTag").IsNull()) {
        const Vtrl::CPtr<IMetadataEntry> tag(new CMetadataEntry());
        tag->SetInteger(1, MT_SLong);
        metadata.SetEntry(u"doc/documentTag", tag);
    }
}

Vtrl::CPtr<IMetadata> MakeLegacyRootMetadata(const CLegacyDocumentRecords& records)
{
    Vtrl::CheckInternal(!records.BWInfo.IsNull());
    Vtrl::CPtr<IMetadata> metadata;
    {
        // The switcher lives for this block only: the object is created under it, the copying
        // below is not.
        const Vtrl::CMemoryManagerSwitcher defaultManager(nullptr);
        metadata = Vtrl::CreateObject<IMetadata>(u"Image.RootMetadata");
    }
    const Vtrl::CPtr<IMetadata> source = records.BWInfo->GetMetadata();
    if (!source.IsNull()) {
        metadata->CopyFrom(source.Get());
    }
    // Done after the copy, so a tag from the source is kept, and one is added even when there was
    // no source metadata.
    EnsureLegacyDocumentTag(*metadata);
    return metadata;
}

void ApplyLegacyParameters(CImageDocumentImpl& document, const CLegacyDocumentRecords& records, bool tiffPlanes,
                           bool tiffPage, bool downsampled)
{
    Vtrl::CheckInternal(IsLegacyRecordSound(records));
    const CLegacyParams& legacy = *records.Params;
    // The qualification matters: both namespaces have a CDocumentParams, and this is the
    // document's own, not the legacy one.
    Image::CDocumentParams& params = *document.Params;
    // The bit is passed as the mask in both cases, so a false condition clears a flag the document
    // already had.
    const auto set = [&params](int32_t bit, bool on) { params.SetAttributes(bit, on ? bit : 0); };
    set(DPB_Photo, legacy.HasAttribute(ImageLegacy::LDB_Photo));
    set(DPB_HasPreview, legacy.HasAttribute(ImageLegacy::LDB_PreviewStored));
    set(DPB_TiffPlanes, tiffPlanes);
    set(DPB_TiffBWPage, tiffPage);
    set(DPB_ChromaDownsampled, downsampled);
    set(DPB_TextualSource, false);
    params.StoredSize = legacy.PageSize;
    params.Resolution = GetImageResolution(records.BWInfo);
    params.SourceResolution = params.Resolution;
    params.FixedThreshold = -1;
}

void ApplyLegacyMetadata(CImageDocumentImpl& document, const CLegacyDocumentRecords& records)
{
    document.RootMetadata = MakeLegacyRootMetadata(records);
    document.MetadataLoaded = true;
}

void ApplyLegacySkewAngles(CImageDocumentImpl& document, const CLegacyDocumentRecords& records)
{
    Vtrl::CheckInternal(IsLegacyRecordSound(records));
    const CLegacyParams& legacy = *records.Params;
    const Vtrl::CPtr<CSkewAngles> angles(new CSkewAngles());
    angles->SetAngles(legacy.SkewAngles, legacy.SkewAngle);
    angles->SetAttributes(0, legacy.SkewAttributes);
    // Angles without any of the low six attribute bits get the value of the unversioned form:
    // attributes 0 become 0x30, while 0x10 stays. With no listed angle and a zero main angle
    // nothing is added.
    if ((legacy.SkewAngles.GetSize() != 0 || !legacy.SkewAngle.IsZero()) && (angles->GetAttributes() & 0x3F) == 0) {
        angles->SetAttributes(0, 0x30);
    }
    document.Params->SkewAngles = angles;
}

void BuildLegacyConverters(CImageDocumentImpl& document, const CLegacyDocumentRecords& records)
{
    Vtrl::CheckInternal(IsLegacyRecordSound(records));
    const CLegacyParams& legacy = *records.Params;
    const Vtrl::CPtr<CCompoundCoordinatesConverter> chain(new CCompoundCoordinatesConverter(legacy.ScanSize));
    // The walk inside the argument does the appending, so it must be evaluated even though its
    // result is already assured by the check above.
    Vtrl::CheckInternal(WalkLegacyChain(
        legacy, [&chain](const Vtrl::CPtr<ICoordinatesConverter>& step) { chain->Append(step.Get()); }));
    if (legacy.HasAttribute(ImageLegacy::LDB_PreviewStored)) {
        // Leads from the stored page to the preview. Without a preview the member is released, so
        // no converter from an earlier state remains.
        document.Converters->Third =
            new CStretchCoordinatesConverter(SizeOf(records.BWInfo), SizeOf(records.PreviewInfo));
    } else {
        document.Converters->Third.Release();
    }
    // Second must be set before First, whose identity converter takes its size from Second's
    // source.
    document.Converters->Second = chain->Simplify();
    document.Converters->First = new CIdenticalCoordinatesConverter(document.Converters->Second->GetSourceSize());
}

} // namespace Image

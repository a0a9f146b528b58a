// "Image.RootMetadata": the metadata root and its derived keys (orientation, camera values, photo test).
#include "imagemodel/metadata/rootmetadata.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string_view>

#include "Vtrl/errors.h"
#include "imagemodel/metadata/metadataentry.h"

namespace Image {

namespace {

// Answers a fixed set of derived metadata keys from whatever places the image readers stored the
// values in, and passes every other path to the plain node. CRootMetadata::GetEntry picks a method
// by exact key; most methods walk a table of CSource records in order with FirstQualifying and
// take the first entry that exists and passes its TTest. Fraction keys convert double sources into
// new entries, while qualifying entries are returned as they are. PhotoTest combines directories,
// tags, property names and maker and model texts into one yes or no. No result is cached, so each
// lookup reflects the present tree.
enum class TTest { Integer, Fraction, Double, Text };

// One place to look for a value. The path goes to the root's GetEntry, and the test decides
// whether the entry found there is usable; in a table of these, earlier rows win.
struct CSource {
    const char16_t* path;
    TTest test;
};

// Both texts have to be found, the first in the maker and the second in the model, for the pair to
// match.
struct CMakerPair {
    std::u16string_view maker;
    std::u16string_view model;
};

// Stored-data values: the maker and model texts that cameras and scanners write,
// matched byte for byte (case-sensitive substrings).
constexpr CMakerPair CameraPairs[] = {
    {u"Apple", u"iPhone"}, {u"Apple", u"iPad"}, {u"SAMSUNG", u"GT-"},   {u"Canon", u"PowerShot"},
    {u"Canon", u"IXUS"},   {u"Canon", u"EOS"},  {u"NIKON", u"COOLPIX"}, {u"NIKON", u"NIKON D"},
};
// HP appears twice because the match is case-sensitive: "ScanJet" does not find "Scanjet".
constexpr CMakerPair ScannerPairs[] = {
    {u"Canon", u"CanoScan"},
    {u"HP", u"ScanJet"},
    {u"HP", u"Scanjet"},
};

// Evaluated by the compiler through the static_assert below, so a pair with an empty text stops
// the build instead of changing results at run time.
template <size_t N> constexpr bool AllTextsPresent(const CMakerPair (&pairs)[N])
{
    for (const CMakerPair& pair : pairs) {
        if (pair.maker.empty() || pair.model.empty()) {
            return false;
        }
    }
    return true;
}
// An empty text would match every maker or model.
static_assert(AllTextsPresent(CameraPairs) && AllTextsPresent(ScannerPairs));

// EXIF tags whose presence in the EXIF directory shows a camera.
constexpr int32_t PhotoTags[] = {
    33434, 33437, 34850, 34852, 34855, 34856, 37377, 37378, 37379, 37380, 37381, 37382, 37383, 37384, 37385,
    37386, 37396, 41483, 41484, 41486, 41487, 41488, 41492, 41493, 41729, 41730, 41986, 41988, 41989, 41991,
    41996, 42032, 42033, 42034, 42035, 42036, 42037, 34864, 34865, 34866, 34867, 34868, 34869,
};
// GPS tags that must all be present for the GPS directory to count as camera evidence.
constexpr int32_t GpsTags[] = {1, 2, 3, 4};

// Property-system and XMP names that show a photo from the format that carries them.
constexpr const char16_t* PhotoProperties[] = {
    u"System.Photo.Aperture",
    u"System.Photo.ApertureDenominator",
    u"System.Photo.ApertureNumerator",
    u"System.Photo.Brightness",
    u"System.Photo.BrightnessDenominator",
    u"System.Photo.BrightnessNumerator",
    u"System.Photo.CameraManufacturer",
    u"System.Photo.CameraModel",
    u"System.Photo.CameraSerialNumber",
    u"System.Photo.Contrast",
    u"System.Photo.ContrastText",
    u"System.Photo.DigitalZoom",
    u"System.Photo.DigitalZoomDenominator",
    u"System.Photo.DigitalZoomNumerator",
    u"System.Photo.ExposureBias",
    u"System.Photo.ExposureBiasDenominator",
    u"System.Photo.ExposureBiasNumerator",
    u"System.Photo.ExposureIndex",
    u"System.Photo.ExposureIndexDenominator",
    u"System.Photo.ExposureIndexNumerator",
    u"System.Photo.ExposureProgram",
    u"System.Photo.ExposureProgramText",
    u"System.Photo.ExposureTime",
    u"System.Photo.ExposureTimeDenominator",
    u"System.Photo.ExposureTimeNumerator",
    u"System.Photo.Flash",
    u"System.Photo.FlashEnergy",
    u"System.Photo.FlashEnergyDenominator",
    u"System.Photo.FlashEnergyNumerator",
    u"System.Photo.FlashManufacturer",
    u"System.Photo.FlashModel",
    u"System.Photo.FlashText",
    u"System.Photo.FNumber",
    u"System.Photo.FNumberDenominator",
    u"System.Photo.FNumberNumerator",
    u"System.Photo.FocalLength",
    u"System.Photo.FocalLengthDenominator",
    u"System.Photo.FocalLengthInFilm",
    u"System.Photo.FocalLengthNumerator",
    u"System.Photo.FocalPlaneXResolution",
    u"System.Photo.FocalPlaneXResolutionDenominator",
    u"System.Photo.FocalPlaneXResolutionNumerator",
    u"System.Photo.FocalPlaneYResolution",
    u"System.Photo.FocalPlaneYResolutionDenominator",
    u"System.Photo.FocalPlaneYResolutionNumerator",
    u"System.Photo.GainControl",
    u"System.Photo.GainControlDenominator",
    u"System.Photo.GainControlNumerator",
    u"System.Photo.GainControlText",
    u"System.Photo.ISOSpeed",
    u"System.Photo.LensManufacturer",
    u"System.Photo.LensModel",
    u"System.Photo.LightSource",
    u"System.Photo.MaxAperture",
    u"System.Photo.MaxApertureDenominator",
    u"System.Photo.MaxApertureNumerator",
    u"System.Photo.MeteringMode",
    u"System.Photo.MeteringModeText",
    u"System.Photo.Orientation",
    u"System.Photo.OrientationText",
    u"System.Photo.ProgramMode",
    u"System.Photo.ProgramModeText",
    u"System.Photo.Saturation",
    u"System.Photo.SaturationText",
    u"System.Photo.Sharpness",
    u"System.Photo.SharpnessText",
    u"System.Photo.ShutterSpeed",
    u"System.Photo.ShutterSpeedDenominator",
    u"System.Photo.ShutterSpeedNumerator",
    u"System.Photo.SubjectDistance",
    u"System.Photo.SubjectDistanceDenominator",
    u"System.Photo.SubjectDistanceNumerator",
    u"System.Photo.WhiteBalance",
    u"System.Photo.WhiteBalanceText",
    u"/ifd/xmp/Brightness",
    u"/ifd/xmp/ExposureBiasValue",
    u"/ifd/xmp/ExposureTime",
    u"/ifd/xmp/Flash",
    u"/ifd/xmp/Fnumber",
    u"/ifd/xmp/FocalLength",
    u"/ifd/xmp/LightSource",
    u"/ifd/xmp/ISOSpeedRatings",
    u"/ifd/xmp/WhiteBalance",
    u"/xmp/Brightness",
    u"/xmp/ExposureBiasValue",
    u"/xmp/ExposureTime",
    u"/xmp/Flash",
    u"/xmp/Fnumber",
    u"/xmp/FocalLength",
    u"/xmp/LightSource",
    u"/xmp/ISOSpeedRatings",
    u"/xmp/WhiteBalance",
};
// Adding or removing a name means changing this count too; it guards against a line lost or
// doubled by accident while editing. The same goes for the tag count below.
static_assert(std::size(PhotoProperties) == 92);
static_assert(std::size(PhotoTags) == 43);

// The tag in the image directory is asked before the property-system name. A tag that is absent or
// holds no integer lets the second row be tried.
constexpr CSource OrientationSources[] = {
    {u"/ifd/{id=274}", TTest::Integer},
    {u"System.Photo.Orientation", TTest::Integer},
};
// The test also selects the later treatment: a Fraction row hands out the stored entry itself, a
// Double row makes FractionKey build a new one. Giving a row the wrong test therefore changes the
// result as well as the choice.
constexpr CSource BrightnessSources[] = {
    {u"/ifd/exif/{id=37379}", TTest::Fraction},
    {u"System.Photo.Brightness", TTest::Double},
    {u"/ifd/xmp/Brightness", TTest::Fraction},
    {u"/xmp/Brightness", TTest::Fraction},
};
constexpr CSource SubjectDistanceSources[] = {
    {u"/ifd/exif/{id=37382}", TTest::Fraction},
    {u"System.Photo.SubjectDistance", TTest::Double},
};
constexpr CSource LightSourceSources[] = {
    {u"/ifd/exif/{id=37384}", TTest::Integer},
    {u"System.Photo.LightSource", TTest::Integer},
    {u"/ifd/xmp/LightSource", TTest::Integer},
    {u"/xmp/LightSource", TTest::Integer},
};
// In XMP the value sits one level deeper, in an entry "Fired" below a node "Flash", unlike the
// EXIF tag and the property, which are entries themselves.
constexpr CSource FlashSources[] = {
    {u"/ifd/exif/{id=37385}", TTest::Integer},
    {u"System.Photo.Flash", TTest::Integer},
    {u"/ifd/xmp/Flash/Fired", TTest::Integer},
    {u"/xmp/Flash/Fired", TTest::Integer},
};
constexpr CSource FocalLengthSources[] = {
    {u"/ifd/exif/{id=37386}", TTest::Fraction},
    {u"System.Photo.FocalLength", TTest::Double},
    {u"/ifd/xmp/FocalLength", TTest::Fraction},
    {u"/xmp/FocalLength", TTest::Fraction},
};
// The rows run from the EXIF tag through the property system to the two XMP positions, one under
// "/ifd" and one at the top of the tree.
constexpr CSource FocalPlaneXSources[] = {
    {u"/ifd/exif/{id=41486}", TTest::Fraction},
    {u"System.Photo.FocalPlaneXResolution", TTest::Double},
};
constexpr CSource FocalPlaneYSources[] = {
    {u"/ifd/exif/{id=41487}", TTest::Fraction},
    {u"System.Photo.FocalPlaneYResolution", TTest::Double},
};
// These rows need an entry of type MT_Ascii; a maker stored with another type is passed over and
// the next row is tried.
constexpr CSource MakeSources[] = {
    {u"/ifd/{id=271}", TTest::Text},
    {u"System.Photo.CameraManufacturer", TTest::Text},
    {u"/ifd/xmp/Make", TTest::Text},
    {u"/xmp/Make", TTest::Text},
};
constexpr CSource ModelSources[] = {
    {u"/ifd/{id=272}", TTest::Text},
    {u"System.Photo.CameraModel", TTest::Text},
    {u"/ifd/xmp/Model", TTest::Text},
    {u"/xmp/Model", TTest::Text},
};

// Compared with the "img/sourceFileFormat" entry. Neither format constant may be 0, since
// SourceFileFormat returns 0 when no usable format is stored.
constexpr int32_t PdfFileFormat = 8;
constexpr int32_t PropertySystemFileFormat = 14;
constexpr int64_t CentimetreUnit = 3;

// Tries the conversion that the caller will do later and throws the value away. An entry that
// passes can then be read again without checking the result.
bool Passes(const IMetadataEntry& entry, TTest test)
{
    int64_t integer = 0;
    Vtrl::rational fraction;
    double real = 0;
    switch (test) {
    case TTest::Integer:
        return entry.GetInteger(integer);
    case TTest::Fraction:
        return entry.GetRational(fraction);
    case TTest::Double:
        return entry.GetDouble(real);
    case TTest::Text:
        return entry.GetType() == MT_Ascii;
    }
    // Reached only for a value outside the enumerators; the switch returns for each of the four.
    return false;
}

// The first source whose entry exists and passes its test; `test` receives which.
template <size_t N>
Vtrl::CPtr<IMetadataEntry> FirstQualifying(const IMetadata& root, const CSource (&sources)[N], TTest& test)
{
    // The getter called here is the virtual one, but no table path equals a derived key, so the
    // lookup ends in the node and cannot come back to the derivation that started it.
    for (const CSource& source : sources) {
        Vtrl::CPtr<IMetadataEntry> entry = root.GetEntry(source.path);
        if (entry && Passes(*entry, source.test)) {
            test = source.test;
            return entry;
        }
    }
    // The test given by the caller is left unchanged here, so it means something only when an
    // entry is returned.
    return {};
}

// The first value's low 32 bits as an unsigned number.
uint32_t LowWord(const IMetadataEntry& entry)
{
    // Callers pass only entries that have passed the Integer test. A stored -1 becomes 4294967295,
    // so one upper bound in the caller also rejects negative values.
    int64_t value = 0;
    entry.GetInteger(value);
    return static_cast<uint32_t>(static_cast<uint64_t>(value));
}

// A double as the fraction within 1e-6 with the smallest denominator; false when
// there is none that fits 32 bits (non-finite, too large, or too fine a value).
bool DoubleToFraction(double value, Vtrl::rational& fraction)
{
    // The limit is 2 to the power 31, the first magnitude beyond a signed 32-bit numerator. NaN
    // and infinities are stopped here too, before the conversion sees them.
    if (!std::isfinite(value) || std::fabs(value) >= 2147483648.0) {
        return false;
    }
    try {
        // For example 0.3333333 becomes 1/3, which differs from it by far less than the tolerance
        // of 0.000001.
        fraction = Vtrl::rational(value, 0.000001);
    } catch (const Vtrl::CInternalError&) {
        // The framework reports a missing fraction only this way; for stored data
        // it is a value that cannot be derived, not a programming error.
        return false;
    }
    return true;
}

// The new entry is not hung in the tree: the next lookup of the same key builds another one.
Vtrl::CPtr<IMetadataEntry> NewFraction(const Vtrl::rational& value, int32_t type)
{
    Vtrl::CPtr<CMetadataEntry> entry(new CMetadataEntry());
    entry->SetRational(value, type);
    return entry;
}

// Wraps a yes or no as an MT_Short entry with 1 or 0, so that computed answers come in the same
// form as stored entries.
Vtrl::CPtr<IMetadataEntry> NewShort(bool value)
{
    Vtrl::CPtr<CMetadataEntry> entry(new CMetadataEntry());
    entry->SetInteger(value ? 1 : 0, MT_Short);
    return entry;
}

// A fraction source as it is, a double source as a new entry of `type`. An
// unsigned `type` cannot hold a negative value: no result then.
template <size_t N>
Vtrl::CPtr<IMetadataEntry> FractionKey(const IMetadata& root, const CSource (&sources)[N], int32_t type)
{
    TTest test = TTest::Fraction;
    Vtrl::CPtr<IMetadataEntry> entry = FirstQualifying(root, sources, test);
    // A stored fraction is handed out untouched, with its own type and sign; the type parameter
    // and the sign rule below concern converted doubles only.
    if (entry.IsNull() || test == TTest::Fraction) {
        return entry;
    }
    double value = 0;
    entry->GetDouble(value);
    Vtrl::rational fraction;
    // With MT_Rational a double of -1.5 gives null, while with MT_SRational it becomes the
    // fraction -3/2. Zero passes for both types.
    if (!DoubleToFraction(value, fraction) || (type == MT_Rational && fraction.Numerator() < 0)) {
        return {};
    }
    return NewFraction(fraction, type);
}

// A match at the very start has position 0, so the comparison has to include zero.
bool Contains(const Vtrl::CUnicodeString& text, std::u16string_view part)
{
    return text.Find(Vtrl::CUnicodeString(part)) >= 0;
}

// Both texts must come from the same pair: the maker "Canon" with a model "iPhone" matches
// nothing. An empty maker or model matches no pair, as no pair holds an empty text.
template <size_t N>
bool AnyPairMatches(const CMakerPair (&pairs)[N], const Vtrl::CUnicodeString& maker, const Vtrl::CUnicodeString& model)
{
    for (const CMakerPair& pair : pairs) {
        if (Contains(maker, pair.maker) && Contains(model, pair.model)) {
            return true;
        }
    }
    return false;
}

// The first integer of an entry when it fits a signed 32-bit number.
bool GetInt32(const Vtrl::CPtr<IMetadataEntry>& entry, int32_t& value)
{
    int64_t wide = 0;
    // The order matters: null is ruled out before the entry is used, and the range is tested only
    // on a number that was read. On failure the output keeps its old value.
    if (entry.IsNull() || !entry->GetInteger(wide) || wide < std::numeric_limits<int32_t>::min() ||
        wide > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    value = static_cast<int32_t>(wide);
    return true;
}

} // namespace

// The keys are compared with the whole path, without splitting it. A new derived key needs its own
// branch before the final call, or it is treated as an ordinary path.
Vtrl::CPtr<IMetadataEntry> CRootMetadata::GetEntry(const Vtrl::CUnicodeString& path) const
{
    const std::u16string_view key = path.View();
    if (key == u"orientation") {
        return Orientation();
    }
    if (key == u"exif.brightness") {
        return Brightness();
    }
    if (key == u"exif.subjectDistance") {
        return SubjectDistance();
    }
    if (key == u"exif.lightSource") {
        return LightSource();
    }
    if (key == u"exif.flashPresence") {
        return FlashPresence();
    }
    if (key == u"exif.focalLength") {
        return FocalLength();
    }
    if (key == u"exif.focalPlaneXResolution") {
        return FocalPlaneResolution(false);
    }
    if (key == u"exif.focalPlaneYResolution") {
        return FocalPlaneResolution(true);
    }
    if (key == u"manufacturerInformation") {
        return ManufacturerInformation();
    }
    if (key == u"modelInformation") {
        return ModelInformation();
    }
    if (key == u"isPhoto") {
        return IsPhoto();
    }
    if (key == u"isPDFWithTextLayer") {
        return IsPdfWithTextLayer();
    }
    // Called by class name because the unqualified call would enter this same override again
    // without end.
    return CMetadata::GetEntry(path);
}

Vtrl::CPtr<IMetadataEntry> CRootMetadata::Orientation() const
{
    TTest test = TTest::Integer;
    Vtrl::CPtr<IMetadataEntry> entry = FirstQualifying(*this, OrientationSources, test);
    // A bad value ends the search: the next source is not asked.
    if (entry.IsNull() || LowWord(*entry) < 1 || LowWord(*entry) > 8) {
        return {};
    }
    return entry;
}

// Brightness may be negative, hence the signed type for a converted double.
Vtrl::CPtr<IMetadataEntry> CRootMetadata::Brightness() const
{
    return FractionKey(*this, BrightnessSources, MT_SRational);
}

// A negative double gives null here, because the unsigned type cannot hold it.
Vtrl::CPtr<IMetadataEntry> CRootMetadata::SubjectDistance() const
{
    return FractionKey(*this, SubjectDistanceSources, MT_Rational);
}

Vtrl::CPtr<IMetadataEntry> CRootMetadata::LightSource() const
{
    TTest test = TTest::Integer;
    Vtrl::CPtr<IMetadataEntry> entry = FirstQualifying(*this, LightSourceSources, test);
    if (entry.IsNull()) {
        return {};
    }
    // The EXIF codes, with 255 ("other light source"); 5 to 8 and 16 are not codes.
    const uint32_t code = LowWord(*entry);
    // For example 4 and 17 are accepted, 5 and 16 give null, and so does -1, which arrives here as
    // 4294967295. As with the orientation, a rejected code does not lead on to the next source.
    const bool known = code <= 4 || (code >= 9 && code <= 15) || (code >= 17 && code <= 24) || code == 255;
    return known ? entry : Vtrl::CPtr<IMetadataEntry>();
}

// The value is not looked at, so an entry holding 0 is returned as well; only a missing integer
// entry gives null.
Vtrl::CPtr<IMetadataEntry> CRootMetadata::FlashPresence() const
{
    TTest test = TTest::Integer;
    return FirstQualifying(*this, FlashSources, test);
}

Vtrl::CPtr<IMetadataEntry> CRootMetadata::FocalLength() const
{
    return FractionKey(*this, FocalLengthSources, MT_Rational);
}

// Takes the first usable source for the chosen axis, turns it into a fraction, converts it when
// the unit is centimetres, and always wraps the result in a new entry. The stored entry is never
// returned, since its value may be in the other unit.
Vtrl::CPtr<IMetadataEntry> CRootMetadata::FocalPlaneResolution(bool vertical) const
{
    TTest test = TTest::Fraction;
    const Vtrl::CPtr<IMetadataEntry> source =
        vertical ? FirstQualifying(*this, FocalPlaneYSources, test) : FirstQualifying(*this, FocalPlaneXSources, test);
    if (source.IsNull()) {
        return {};
    }
    Vtrl::rational value;
    // The source has already passed the test named here, so the result of the read needs no check.
    if (test == TTest::Fraction) {
        source->GetRational(value);
    } else {
        double real = 0;
        source->GetDouble(real);
        if (!DoubleToFraction(real, value)) {
            return {};
        }
    }
    int64_t unit = 0;
    const Vtrl::CPtr<IMetadataEntry> unitEntry = GetEntry(u"/ifd/exif/{id=41488}");
    // A missing or unreadable unit, or one other than 3, leaves the value unscaled.
    if (unitEntry && unitEntry->GetInteger(unit) && unit == CentimetreUnit) {
        // Pixels per centimetre times 2.54; a product that does not fit a 32-bit
        // fraction cannot be derived.
        int64_t numerator = int64_t{value.Numerator()} * 254;
        // The factor 2.54 is applied as 254/100 in 64 bits, where a 32-bit numerator times 254
        // cannot overflow. For example 100/1 becomes 25400/100, the divisor is 100, and the result
        // is 254/1.
        int64_t denominator = int64_t{value.Denominator()} * 100;
        const int64_t divisor = std::gcd(numerator, denominator);
        numerator /= divisor;
        denominator /= divisor;
        // Checked after reduction, so that only products whose lowest terms are too large are
        // refused. Without it the casts below would cut off high bits.
        if (numerator < std::numeric_limits<int32_t>::min() || numerator > std::numeric_limits<int32_t>::max() ||
            denominator > std::numeric_limits<int32_t>::max()) {
            return {};
        }
        value = Vtrl::rational(static_cast<int32_t>(numerator), static_cast<int32_t>(denominator));
    }
    // Unlike FractionKey, which gives null, a negative resolution becomes zero, so the caller
    // still gets an entry.
    if (value.Numerator() < 0) {
        value = Vtrl::rational();
    }
    return NewFraction(value, MT_Rational);
}

Vtrl::CPtr<IMetadataEntry> CRootMetadata::ManufacturerInformation() const
{
    TTest test = TTest::Text;
    return FirstQualifying(*this, MakeSources, test);
}

Vtrl::CPtr<IMetadataEntry> CRootMetadata::ModelInformation() const
{
    TTest test = TTest::Text;
    return FirstQualifying(*this, ModelSources, test);
}

Vtrl::CPtr<IMetadataEntry> CRootMetadata::IsPhoto() const
{
    // The image document stores its own decision under this name.
    Vtrl::CPtr<IMetadataEntry> stored = CMetadata::GetEntry(u"isPhoto");
    // A stored decision wins whatever its value, so a stored 0 suppresses the test even if the
    // tree holds camera tags.
    if (stored) {
        return stored;
    }
    return NewShort(PhotoTest());
}

Vtrl::CPtr<IMetadataEntry> CRootMetadata::IsPdfWithTextLayer() const
{
    return NewShort(SourceFileFormat() == PdfFileFormat && HasTextLayer());
}

// Gives 0 when the entry is missing, holds no integer or does not fit 32 bits, which callers see
// as a format matching none of the constants.
int32_t CRootMetadata::SourceFileFormat() const
{
    int32_t format = 0;
    return GetInt32(GetEntry(u"img/sourceFileFormat"), format) ? format : 0;
}

// Any nonzero number counts as yes; a missing or unusable entry counts as no.
bool CRootMetadata::HasTextLayer() const
{
    int32_t flag = 0;
    return GetInt32(GetEntry(u"img/hasTextLayer"), flag) && flag != 0;
}

// Decides in two stages. Camera evidence in the EXIF directory settles the matter unless the texts
// name a scanner; without such evidence only the property-system format gets a second chance
// through the list of names.
bool CRootMetadata::PhotoTest() const
{
    const bool hasExif = !GetChild(u"/ifd/exif").IsNull();
    const bool hasGps = !GetChild(u"/ifd/gps").IsNull();

    Vtrl::CUnicodeString maker;
    Vtrl::CUnicodeString model;
    // Asked through the derived key, so that texts from the property system and XMP count too.
    // When there is none the string stays empty and matches no pair.
    if (const Vtrl::CPtr<IMetadataEntry> entry = GetEntry(u"manufacturerInformation")) {
        entry->GetString(maker);
    }
    if (const Vtrl::CPtr<IMetadataEntry> entry = GetEntry(u"modelInformation")) {
        entry->GetString(model);
    }

    bool camera = false;
    // Without an EXIF directory neither the maker and model texts nor the GPS tags make the image
    // a camera photo.
    if (hasExif) {
        camera = AnyPairMatches(CameraPairs, maker, model);
        // Presence alone is enough, whatever the value. The loop is skipped after a pair match and
        // stops at the first tag found.
        for (size_t i = 0; !camera && i < std::size(PhotoTags); ++i) {
            camera = !GetEntry(u"/ifd/exif/" + MetadataTagName(PhotoTags[i])).IsNull();
        }
        // The weakest evidence comes last, and one absent tag of the four is enough to discard it.
        if (!camera && hasGps) {
            bool all = true;
            for (int32_t tag : GpsTags) {
                all = all && !GetEntry(u"/ifd/gps/" + MetadataTagName(tag)).IsNull();
            }
            camera = all;
        }
    }
    const bool scanner = AnyPairMatches(ScannerPairs, maker, model);
    if (camera) {
        // A scanner match overrides camera evidence: the maker "Canon" with a model containing
        // "CanoScan" gives false even when exposure tags are present.
        return !scanner;
    }
    // For any other format the names below are not asked, even if such entries exist.
    if (scanner || SourceFileFormat() != PropertySystemFileFormat) {
        return false;
    }
    for (const char16_t* path : PhotoProperties) {
        if (!GetEntry(path).IsNull()) {
            return true;
        }
    }
    return false;
}

namespace {
// Ties the class to the name "Image.RootMetadata" and the IMetadata interface when this
// namespace-scope object is constructed; no other code needs to call it.
const Vtrl::CClassRegistration<CRootMetadata, IMetadata> g_registration(u"Image.RootMetadata", Vtrl::CF_Archive);
}

} // namespace Image

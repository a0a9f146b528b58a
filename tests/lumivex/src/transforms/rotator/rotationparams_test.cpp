// The rotation parameters: defaults, setters that store what they are given, the archive form with
// the colour record rebuilt from its word, and damaged archives.
#include "transforms/rotator/rotationparams.h"

#include <gtest/gtest.h>

#include "Image/algorithm.h"
#include "Image/imagepixels.h"
#include "Vtrl/module.h"
#include "convertertesting.h"
#include "streamfile.h"
#include "transforms/rotator/rotationaltransformer.h"

namespace {

using ConverterTest::CArchiveBytes;
using ConverterTest::CheckErrorOf;
using Image::CColorDescription;
using Image::IImageRotationParams;
using Vtrl::CPtr;
using Vtrl::rational;

// Load gives this name to its in-memory file, and the damaged-archive test expects it back as
// parameter 0 of the raised error.
const char16_t* const ArchiveName = u"rotation.arc";

// Modules are initialized before the object is created by its registered name. The tests here get
// their parameters through this function, so each can run alone, and the round trip test can
// create its algorithm after calling it.
CPtr<IImageRotationParams> NewParams()
{
    Vtrl::InitializeModules();
    return Vtrl::CreateObject<IImageRotationParams>(Image::RotationParamsName);
}

// The bytes hold the angle, the colour word and the three flags, but not the other fields of the
// colour record. Tests that care about those fields compare Text as well.
std::vector<uint8_t> Store(IImageRotationParams& params)
{
    return TestSupport::StoredBytes(params);
}

// The file is a view of the caller's bytes, so they must outlive the call. Nothing is caught here:
// an archive error reaches the caller. A small bufferSize makes values longer than the buffer
// arrive in pieces.
void Load(IImageRotationParams& params, const std::vector<uint8_t>& bytes, int bufferSize = 4096)
{
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), ArchiveName);
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load, bufferSize);
    params.Serialize(archive);
}

// Joins the six fields into one string, so a single comparison covers the whole record and a
// failure prints it. Blue 10, green 20, red 30, darkness 233, not light, word 0x000A141E gives
// "10,20,30 d233 l0 #660510".
std::string Text(const CColorDescription& c)
{
    return std::to_string(c.Blue) + "," + std::to_string(c.Green) + "," + std::to_string(c.Red) + " d" +
           std::to_string(c.Darkness) + " l" + std::to_string(c.IsLight) + " #" + std::to_string(c.Rgb);
}

TEST(RotationParams, ANewObjectHoldsTheDefaults)
{
    const CPtr<IImageRotationParams> params = NewParams();
    EXPECT_EQ(params->GetAngle(), rational(0));
    EXPECT_EQ(Text(params->GetBackgroundColor()), Text(CColorDescription{255, 255, 255, 0, 1, 0x00FFFFFF}));
    EXPECT_FALSE(params->GetPreserveBackground());
    EXPECT_FALSE(params->GetPlainBorder());
    EXPECT_FALSE(params->GetRotateBWThroughGray());
    // Creating by the same name again must give another object, not a shared one.
    EXPECT_NE(Vtrl::CreateObject<IImageRotationParams>(Image::RotationParamsName), params);
}

TEST(RotationParams, SettersStoreTheirValuesUnchanged)
{
    const CPtr<IImageRotationParams> params = NewParams();
    params->SetAngle(rational(-450, 7));
    EXPECT_EQ(params->GetAngle(), rational(-450, 7)) << "the angle is reduced by the transformer, not here";
    // Every field of the record, even one whose fields disagree with each other.
    const CColorDescription odd{1, 2, 3, 200, 1, -1};
    params->SetBackgroundColor(odd);
    EXPECT_EQ(Text(params->GetBackgroundColor()), Text(odd));
    params->SetPreserveBackground(true);
    params->SetPlainBorder(true);
    params->SetRotateBWThroughGray(true);
    EXPECT_TRUE(params->GetPreserveBackground() && params->GetPlainBorder() && params->GetRotateBWThroughGray());
    // Clearing one flag while the others are set shows that it does not disturb the preserve flag.
    params->SetPlainBorder(false);
    EXPECT_FALSE(params->GetPlainBorder());
    EXPECT_TRUE(params->GetPreserveBackground());
}

TEST(RotationParams, DefaultsStoreTheDocumentedBytes)
{
    const CPtr<IImageRotationParams> params = NewParams();
    // The order is version, numerator, denominator, colour word, then the preserve, plain border
    // and gray flags as one byte each. The zero angle is stored as 0/1.
    EXPECT_EQ(Store(*params), CArchiveBytes().Version(0).Int(0).Int(1).Int(0x00FFFFFF).Byte(0).Byte(0).Byte(0).Bytes());
    // The fraction is stored in lowest terms with the sign in the numerator: -450/4 becomes -225
    // and 2.
    params->SetAngle(rational(-450, 4));
    // The darkness given here is 0, though ColorToGray yields 233 for this colour. Only the word
    // reaches the archive, so the mismatch leaves no trace in the bytes.
    params->SetBackgroundColor(CColorDescription{10, 20, 30, 0, 0, 0x000A141E});
    params->SetRotateBWThroughGray(true);
    EXPECT_EQ(Store(*params),
              CArchiveBytes().Version(0).Int(-225).Int(2).Int(0x000A141E).Byte(0).Byte(0).Byte(1).Bytes());
}

TEST(RotationParams, LoadingRebuildsTheColourRecordFromTheWord)
{
    struct CCase {
        int32_t word;
        CColorDescription expected;
    };
    // Darkness runs opposite to brightness: white has 0 and black has 255. The word holds red in
    // its low byte, then green, then blue, so 0x00F0DCC8 is red 200, green 220, blue 240.
    const CCase cases[] = {
        // Red in the low byte: red 30, green 20, blue 10.
        {0x000A141E, {10, 20, 30, Image::ColorToGray(10, 20, 30), 0, 0x000A141E}},
        {0x00FFFFFF, {255, 255, 255, 0, 1, 0x00FFFFFF}},
        {0x00000000, {0, 0, 0, 255, 0, 0}},
        {0x00326432, {50, 100, 50, Image::ColorToGray(50, 100, 50), 0, 0x00326432}},
        {0x00F0DCC8, {240, 220, 200, Image::ColorToGray(240, 220, 200), 1, 0x00F0DCC8}},
        // (128, 128, 128) has the darkness 127: not light.
        {0x00808080, {128, 128, 128, 127, 0, 0x00808080}},
        // The no-colour word keeps its value; its bytes are white.
        {-1, {255, 255, 255, 0, 1, -1}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.word);
        const CPtr<IImageRotationParams> params = NewParams();
        // These junk values differ from the expected records, so a field that loading failed to
        // overwrite would show up in the comparison.
        params->SetBackgroundColor(CColorDescription{1, 2, 3, 4, 5, 6});
        // The flags 1, 0, 1 would expose a plain border byte swapped with either neighbour.
        Load(*params, CArchiveBytes().Version(0).Int(7).Int(2).Int(c.word).Byte(1).Byte(0).Byte(1).Bytes());
        EXPECT_EQ(Text(params->GetBackgroundColor()), Text(c.expected));
        EXPECT_EQ(params->GetAngle(), rational(7, 2));
        EXPECT_TRUE(params->GetPreserveBackground());
        EXPECT_FALSE(params->GetPlainBorder());
        EXPECT_TRUE(params->GetRotateBWThroughGray());
    }
    // The table takes some expected darkness values from ColorToGray itself, so this line pins one
    // of them to a fixed number.
    EXPECT_EQ(Image::ColorToGray(10, 20, 30), 233);
}

TEST(RotationParams, RoundTripsThroughAnAlgorithmArchive)
{
    const CPtr<IImageRotationParams> params = NewParams();
    params->SetAngle(rational(-7, 3));
    // The record is built from its word, so its fields agree and it can come back identical. A
    // record with conflicting fields would be rebuilt on loading and differ.
    params->SetBackgroundColor(Image::ColorDescriptionFromPacked(0x00123456));
    params->SetPlainBorder(true);
    const CPtr<Image::IAlgorithm> algorithm = Vtrl::CreateObject<Image::IAlgorithm>(u"Image.AlgorithmClass");
    algorithm->SetTransformerName(Image::RotationalImageTransformerName);
    algorithm->SetParams(params.Get());
    Vtrl::CMemoryFile file;
    {
        // The archive is closed and destroyed within this scope, before the file's buffer is read
        // below.
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        archive.WriteObject(algorithm.Get());
        archive.Close();
    }
    for (const int bufferSize : {1, 3, 4096}) {
        // The view reads the buffer of the stored file, which must therefore stay alive and
        // unchanged during the loop.
        Vtrl::CMemoryFile view(Vtrl::ViewOfBytes, file.GetBuffer(), file.GetLength());
        Vtrl::CArchive archive(view, Vtrl::CArchive::Load, bufferSize);
        CPtr<Image::IAlgorithm> loaded;
        Vtrl::ReadObject(archive, loaded);
        ASSERT_TRUE(loaded);
        // The cast gives null if the algorithm came back with parameters of another type, and the
        // assertion then stops the test before they are used.
        const CPtr<IImageRotationParams> again(dynamic_cast<IImageRotationParams*>(loaded->GetParams().Get()));
        ASSERT_TRUE(again);
        EXPECT_EQ(Store(*again), Store(*params));
        EXPECT_EQ(Text(again->GetBackgroundColor()), Text(params->GetBackgroundColor()));
    }
}

TEST(RotationParams, DamagedArchivesRaiseTheNamedErrorsAndChangeNothing)
{
    struct CCase {
        const char* what;
        CArchiveBytes bytes;
        const char* error;
    };
    // Each row departs from a valid archive in one respect. The last two are cut short: one ends
    // after the colour word, the other two bytes into it.
    const CCase cases[] = {
        {"preserve byte 2", CArchiveBytes().Version(0).Int(5).Int(1).Int(0).Byte(2).Byte(0).Byte(0), "ERR_BAD_ARCHIVE"},
        {"plain byte 2", CArchiveBytes().Version(0).Int(5).Int(1).Int(0).Byte(0).Byte(2).Byte(0), "ERR_BAD_ARCHIVE"},
        {"gray byte 255", CArchiveBytes().Version(0).Int(5).Int(1).Int(0).Byte(0).Byte(0).Byte(255), "ERR_BAD_ARCHIVE"},
        {"denominator 0", CArchiveBytes().Version(0).Int(5).Int(0).Int(0).Byte(0).Byte(0).Byte(0), "ERR_BAD_ARCHIVE"},
        {"denominator -3", CArchiveBytes().Version(0).Int(5).Int(-3).Int(0).Byte(0).Byte(0).Byte(0), "ERR_BAD_ARCHIVE"},
        {"version 1", CArchiveBytes().Version(1).Int(5).Int(1).Int(0).Byte(0).Byte(0).Byte(0),
         "ERR_BAD_ARCHIVE_VERSION"},
        {"no flags", CArchiveBytes().Version(0).Int(5).Int(1).Int(0), "ERR_END_OF_ARCHIVE"},
        {"half a word", CArchiveBytes().Version(0).Int(5).Int(1).Byte(7).Byte(7), "ERR_END_OF_ARCHIVE"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CPtr<IImageRotationParams> params = NewParams();
        // The angle 33 and the set plain border differ from the values in the damaged archives, so
        // a load that assigned fields before failing would change the stored bytes.
        params->SetAngle(rational(33));
        params->SetPlainBorder(true);
        const std::vector<uint8_t> before = Store(*params);
        // Both passes use the same object, so the second also starts from the state that the first
        // failed load had to leave intact.
        for (const int bufferSize : {1, 4096}) {
            try {
                Load(*params, c.bytes.Bytes(), bufferSize);
                // Reached only when Load returns normally. It records a failure without throwing,
                // so the unchanged-state check below still runs.
                ADD_FAILURE() << "loaded";
            } catch (const Vtrl::CCheckException& error) {
                EXPECT_EQ(error.GetErrorName().ToUtf8(), c.error);
                EXPECT_EQ(error.GetParam(0), Vtrl::CUnicodeString(ArchiveName));
            }
            EXPECT_EQ(Store(*params), before);
        }
    }
}

} // namespace

// The crop hypothesis and the crop parameters: defaults, indexes, round trips with and without a
// converter, the archives of the older versions byte by byte, and the archives refused.
#include "crop/crophypothesis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Image/coordinatesconverterscreator.h"
#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "imagemodel/region/regionimpl.h"
#include "internalerror.h"

namespace {

using Image::CCropHypothesis;
using Image::CCropParams;
using TestSupport::CheckErrorOf;
using TestSupport::RaisesInternalError;
using Vtrl::CPoint;
using Vtrl::CPtr;

template <class T> std::vector<uint8_t> StoreCropRecord(T& record)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    record.Serialize(archive);
    // Closed before the buffer is read, so that the file holds the complete record by then.
    archive.Close();
    // Copies the bytes out, because the file and its buffer end with this function.
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

template <class T> void LoadCropRecord(T& record, const std::vector<uint8_t>& bytes)
{
    // Reads from the caller's vector, which outlives both the file and the archive. Errors raised
    // by Serialize pass through to the test, which catches them with CheckErrorOf.
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"crop.arc");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    record.Serialize(archive);
}

template <class T> void PutRaw(std::vector<uint8_t>& bytes, T value)
{
    uint8_t raw[sizeof(T)];
    // Copies the value in the machine's own byte order, and the size of T decides how many bytes
    // are added. Callers name T explicitly so that the width of a field doesn't hang on the type
    // of a literal.
    std::memcpy(raw, &value, sizeof(T));
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

TEST(CropHypothesis, NewAndAllSidesDefault)
{
    CCropHypothesis hypothesis;
    EXPECT_FALSE(hypothesis.HasDefaultSide());
    EXPECT_EQ(hypothesis.GetConfidence(), 0);
    EXPECT_EQ(hypothesis.GetAspectRatio(), 0);
    for (int32_t k = 0; k < 4; ++k) {
        EXPECT_FALSE(hypothesis.IsSideDefault(k));
    }
    hypothesis.SetSideBits(CCropHypothesis::AllSidesDefault);
    EXPECT_TRUE(hypothesis.HasDefaultSide());
    for (int32_t k = 0; k < 4; ++k) {
        EXPECT_TRUE(hypothesis.IsSideDefault(k));
    }
    // Bit k stands for side k, so 0b0100 marks side 2 alone. Setting the bits replaces the earlier
    // mask, which is why side 1 is no longer default.
    hypothesis.SetSideBits(0b0100);
    EXPECT_TRUE(hypothesis.IsSideDefault(2));
    EXPECT_FALSE(hypothesis.IsSideDefault(1));
}

TEST(CropHypothesis, IndexesOutsideTheFourCornersAreProgrammingErrors)
{
    CCropHypothesis hypothesis;
    CPoint corner;
    // -1 and 4 are the nearest values outside the range 0 to 3, and 1000 is far outside.
    for (int32_t index : {-1, 4, 1000}) {
        EXPECT_TRUE(RaisesInternalError([&] { hypothesis.GetCorner(index, corner); })) << index;
        EXPECT_TRUE(RaisesInternalError([&] { hypothesis.SetCorner(index, CPoint(1, 1)); })) << index;
        EXPECT_TRUE(RaisesInternalError([&] { hypothesis.IsSideDefault(index); })) << index;
    }
}

TEST(CropHypothesis, ArchiveByteForByteAndRefusals)
{
    CCropHypothesis hypothesis;
    // Negative coordinates are included because a corner may lie outside the image, and their sign
    // has to survive the archive.
    const CPoint corners[4] = {{10, 20}, {-30, 40}, {50, -60}, {70, 80}};
    for (int32_t k = 0; k < 4; ++k) {
        hypothesis.SetCorner(k, corners[k]);
    }
    hypothesis.SetConfidence(0.75);
    hypothesis.SetSideBits(0b1010);
    hypothesis.SetAspectRatio(1.414);
    // The leading 0 is the version byte. With four corners of 8 bytes, the confidence (8), the
    // side bits (4) and the ratio (8) the record is 53 bytes long.
    std::vector<uint8_t> expected{0};
    for (const CPoint& c : corners) {
        PutRaw<int32_t>(expected, c.x);
        PutRaw<int32_t>(expected, c.y);
    }
    PutRaw<double>(expected, 0.75);
    PutRaw<uint32_t>(expected, 0b1010);
    PutRaw<double>(expected, 1.414);
    const std::vector<uint8_t> bytes = StoreCropRecord(hypothesis);
    EXPECT_EQ(bytes, expected);
    CCropHypothesis loaded;
    LoadCropRecord(loaded, bytes);
    // Storing the loaded record again compares all its fields at once, without a getter for each.
    EXPECT_EQ(StoreCropRecord(loaded), bytes);
    CPoint corner;
    loaded.GetCorner(1, corner);
    EXPECT_EQ(corner, CPoint(-30, 40));
    // Side 3 is the top bit of the stored mask 0b1010.
    EXPECT_TRUE(loaded.IsSideDefault(3));

    CCropHypothesis kept;
    // The state before the failed loads. Both failures below run on the same object and are
    // compared with it at the end.
    const std::vector<uint8_t> fresh = StoreCropRecord(kept);
    // One byte short, so the archive ends inside the last field, the aspect ratio. By then the
    // corners have been readable, and a load that assigned them directly would leave a
    // half-changed record.
    EXPECT_EQ(CheckErrorOf([&] { LoadCropRecord(kept, std::vector<uint8_t>(bytes.begin(), bytes.end() - 1)); }),
              "ERR_END_OF_ARCHIVE");
    std::vector<uint8_t> newer = bytes;
    // One above the version this record writes.
    newer[0] = 1;
    EXPECT_EQ(CheckErrorOf([&] { LoadCropRecord(kept, newer); }), "ERR_BAD_ARCHIVE_VERSION");
    EXPECT_EQ(StoreCropRecord(kept), fresh);
}

TEST(CropParams, Defaults)
{
    // Comes before the objects are created by name, as in the other parameter tests.
    Vtrl::InitializeModules();
    const CPtr<Image::ICropParams> params = Vtrl::CreateObject<Image::ICropParams>(Image::CropParamsName);
    EXPECT_EQ(params->GetHypothesesCount(), 1);
    // No converter is a valid state, shown as a null pointer and stored as a single 0 byte.
    EXPECT_TRUE(params->GetCoordinatesConverter().IsNull());
    EXPECT_FALSE(params->GetOutsideHigherFilter());
    EXPECT_FALSE(params->GetContrastFilter());
    EXPECT_EQ(params->GetOutputMode(), 1);
    EXPECT_EQ(params->GetReservedMode(), 4);
    EXPECT_EQ(params->GetAspectRatio(), 0.0);
    EXPECT_EQ(params->GetClassifierModel(), 2);
    EXPECT_FALSE(params->GetUseLaunchCriteria());
    const CPtr<Image::ICropHypothesis> hypothesis =
        Vtrl::CreateObject<Image::ICropHypothesis>(Image::CropHypothesisName);
    EXPECT_FALSE(hypothesis->HasDefaultSide());
}

// The version-4 bytes of the default parameters: count 1, no converter, two flags, output mode 1,
// reserved mode 4, ratio 0, classifier model 2, no launch test.
std::vector<uint8_t> DefaultParamsBytes()
{
    // The offsets matter to the tests that damage these bytes: version at 0, count at 1 to 4,
    // converter at 5, the two filters at 6 and 7, output mode at 8, reserved mode at 9, ratio at
    // 10 to 17, classifier model at 18 and launch flag at 19, 20 bytes in all.
    std::vector<uint8_t> bytes{4};
    PutRaw<int32_t>(bytes, 1);
    bytes.insert(bytes.end(), {0, 0, 0, 1, 4});
    PutRaw<double>(bytes, 0.0);
    bytes.insert(bytes.end(), {2, 0});
    return bytes;
}

TEST(CropParams, RoundTrips)
{
    Vtrl::InitializeModules();
    CCropParams defaults;
    EXPECT_EQ(StoreCropRecord(defaults), DefaultParamsBytes());
    CCropParams loadedDefaults;
    // Set beforehand so that the load has something to clear: an archive without a converter must
    // remove the present one, not leave it in place.
    loadedDefaults.SetCoordinatesConverter(
        Vtrl::CreateObject<Image::ICoordinatesConvertersCreator>(Image::CoordinatesConvertersCreatorName)
            ->CreateIdenticalConverter(Vtrl::CSize(5, 5)));
    LoadCropRecord(loadedDefaults, DefaultParamsBytes());
    EXPECT_TRUE(loadedDefaults.GetCoordinatesConverter().IsNull());

    CCropParams params;
    params.SetHypothesesCount(7);
    params.SetCoordinatesConverter(
        Vtrl::CreateObject<Image::ICoordinatesConvertersCreator>(Image::CoordinatesConvertersCreatorName)
            ->CreateStretchConverter(Vtrl::CSize(400, 300), Vtrl::CSize(200, 150)));
    params.SetOutsideHigherFilter(true);
    params.SetContrastFilter(true);
    // -3 and the 300 below don't fit the single byte that small values such as 1 and 4 take in the
    // default archive, so the round trip also covers the longer form.
    params.SetOutputMode(-3);
    params.SetReservedMode(300);
    params.SetAspectRatio(1.5);
    params.SetClassifierModel(0);
    params.SetUseLaunchCriteria(true);
    const std::vector<uint8_t> bytes = StoreCropRecord(params);
    CCropParams loaded;
    LoadCropRecord(loaded, bytes);
    EXPECT_EQ(loaded.GetHypothesesCount(), 7);
    // An ASSERT, because the next line goes through the pointer and must not run when it is null.
    ASSERT_FALSE(loaded.GetCoordinatesConverter().IsNull());
    EXPECT_EQ(loaded.GetCoordinatesConverter()->GetTargetSize(), Vtrl::CSize(200, 150));
    EXPECT_EQ(loaded.GetOutputMode(), -3);
    EXPECT_EQ(loaded.GetReservedMode(), 300);
    EXPECT_EQ(loaded.GetClassifierModel(), 0);
    EXPECT_TRUE(loaded.GetUseLaunchCriteria());
    EXPECT_EQ(StoreCropRecord(loaded), bytes);
}

TEST(CropParams, OlderVersions)
{
    Vtrl::InitializeModules();
    // Version, count 3, no converter, filters 1 and 0, then the version's own tail.
    auto archiveOf = [](uint8_t version, std::initializer_list<uint8_t> middle, std::initializer_list<uint8_t> tail) {
        std::vector<uint8_t> bytes{version};
        PutRaw<int32_t>(bytes, 3);
        // No converter, outside-higher filter on, contrast filter off. The filters differ so that
        // reading them in the wrong order would be noticed.
        bytes.insert(bytes.end(), {0, 1, 0});
        bytes.insert(bytes.end(), middle);
        // The ratio sits between the two parts that vary: output and reserved mode come before it,
        // the classifier model and later additions after it.
        PutRaw<double>(bytes, 2.0);
        bytes.insert(bytes.end(), tail);
        return bytes;
    };
    // The same output byte 1 means mode 2 in version 0 and mode 1 from version 1 on. In version 2
    // the last byte is 1 and yet launch stays false, since that byte is skipped and isn't the
    // flag. In version 3 the skipped byte is 0 and the flag after it 1, while in version 4 the
    // flag follows the classifier model directly.
    struct CCase {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t outputMode;
        bool launch;
    } const cases[] = {
        // Version 0: the output mode is one boolean byte, true as mode 2.
        {"version 0, output byte 1", archiveOf(0, {1, 5}, {1}), 2, false},
        {"version 0, output byte 0", archiveOf(0, {0, 5}, {1}), 0, false},
        {"version 1", archiveOf(1, {1, 5}, {1}), 1, false},
        // Versions 2 and 3: one extra byte after the classifier model; 3 then has the launch flag.
        {"version 2", archiveOf(2, {1, 5}, {1, 1}), 1, false},
        {"version 3", archiveOf(3, {1, 5}, {1, 0, 1}), 1, true},
        {"version 4", archiveOf(4, {1, 5}, {1, 1}), 1, true},
    };
    for (const CCase& c : cases) {
        CCropParams params;
        // Starts from true so that versions 0 to 2, which store no flag, must set it to false and
        // can't just leave it alone.
        params.SetUseLaunchCriteria(true);
        LoadCropRecord(params, c.bytes);
        EXPECT_EQ(params.GetHypothesesCount(), 3) << c.name;
        EXPECT_TRUE(params.GetOutsideHigherFilter()) << c.name;
        EXPECT_FALSE(params.GetContrastFilter()) << c.name;
        EXPECT_EQ(params.GetOutputMode(), c.outputMode) << c.name;
        EXPECT_EQ(params.GetReservedMode(), 5) << c.name;
        EXPECT_EQ(params.GetAspectRatio(), 2.0) << c.name;
        EXPECT_EQ(params.GetClassifierModel(), 1) << c.name;
        EXPECT_EQ(params.GetUseLaunchCriteria(), c.launch) << c.name;
    }
    // A version-2 archive without its extra byte, and a version-3 one without its flag, are short.
    CCropParams params;
    // The skipped byte still has to be there: a version 2 archive that ends after the classifier
    // model is incomplete.
    EXPECT_EQ(CheckErrorOf([&] { LoadCropRecord(params, archiveOf(2, {1, 5}, {1})); }), "ERR_END_OF_ARCHIVE");
    EXPECT_EQ(CheckErrorOf([&] { LoadCropRecord(params, archiveOf(3, {1, 5}, {1, 0})); }), "ERR_END_OF_ARCHIVE");
}

TEST(CropParams, DamagedArchivesAreRefusedAndChangeNothing)
{
    Vtrl::InitializeModules();
    const std::vector<uint8_t> good = DefaultParamsBytes();
    // A region object where the converter belongs.
    std::vector<uint8_t> region;
    {
        Vtrl::CMemoryFile file;
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        // Written by hand field by field, with the types named so that the version takes one byte
        // and the count four.
        archive << uint8_t{4} << int32_t{1};
        const CPtr<Image::IRegion> object(new Image::CRegionImpl());
        // Takes the place of the 0 byte for no converter. What follows repeats the default values,
        // so the wrong kind of object is the one fault in the archive.
        archive.WriteObject(object.Get());
        archive << false << false;
        archive.WriteSmallValue(1);
        archive.WriteSmallValue(4);
        archive << 0.0;
        archive.WriteSmallValue(2);
        archive << false;
        archive.Close();
        // Copied before the block ends and the file goes away with its buffer.
        region.assign(file.GetBuffer(), file.GetBuffer() + file.GetLength());
    }
    std::vector<uint8_t> boolByte = good;
    // Offset 6 follows the version byte, four count bytes and the converter byte. A boolean is
    // stored as 0 or 1, so 2 must be refused and not read as true.
    boolByte[6] = 2; // the outside-higher filter
    std::vector<uint8_t> newer = good;
    // The parameters are written as version 4, so 5 is the first unknown version.
    newer[0] = 5;
    // The two truncated cases stop at opposite ends of the record: one lacks just the launch flag
    // in the last byte, the other has the version and two of the four count bytes.
    struct CCase {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error;
    } const cases[] = {
        {"a region as the converter", region, "ERR_BAD_ARCHIVE"},
        {"a boolean byte above 1", boolByte, "ERR_BAD_ARCHIVE"},
        {"a newer version", newer, "ERR_BAD_ARCHIVE_VERSION"},
        {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 1), "ERR_END_OF_ARCHIVE"},
        {"truncated in the count", std::vector<uint8_t>(good.begin(), good.begin() + 3), "ERR_END_OF_ARCHIVE"},
    };
    for (const CCase& c : cases) {
        CCropParams params;
        // The default and the archives with a readable count both hold 1, so 9 survives only if
        // the failed load assigned nothing.
        params.SetHypothesesCount(9);
        EXPECT_EQ(CheckErrorOf([&] { LoadCropRecord(params, c.bytes); }), c.error) << c.name;
        EXPECT_EQ(params.GetHypothesesCount(), 9) << c.name;
        EXPECT_TRUE(params.GetCoordinatesConverter().IsNull()) << c.name;
    }
}

} // namespace

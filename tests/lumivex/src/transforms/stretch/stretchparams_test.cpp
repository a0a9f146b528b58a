// The stretch parameters: defaults, the target-size test, and the archive of every version.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "Image/stretchparams.h"
#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/ptrowner.h"
#include "streamfile.h"
#include "stretchtesting.h"
#include "transforms/stretch/stretchparams.h"

namespace {

using namespace StretchTesting;
using Image::CStretchParams;

// The values of a parameters object, for comparisons.
struct CValues {
    double scale;
    Vtrl::CSize size;
    int32_t x;
    int32_t y;
    int32_t mode;
    bool flag;
    friend bool operator==(const CValues&, const CValues&) = default;
};

CValues ValuesOf(const CStretchParams& params)
{
    CValues values{params.GetScale(), {}, 0, 0, params.GetStretchMode(), params.GetArchiveFlag()};
    params.GetTargetImageSize(values.size, values.x, values.y);
    return values;
}

// Archive bytes of the given version: version, size, resolutions, mode, then the flag byte
// (version 1 on) and the scale (version 2).
std::vector<uint8_t> ArchiveBytes(uint8_t version, int32_t cx, int32_t cy, int32_t x, int32_t y,
                                  std::vector<uint8_t> mode, uint8_t flag = 1, double scale = 1.0)
{
    std::vector<uint8_t> bytes{version};
    for (const int32_t value : {cx, cy, x, y}) {
        uint8_t raw[4];
        std::memcpy(raw, &value, 4);
        bytes.insert(bytes.end(), raw, raw + 4);
    }
    bytes.insert(bytes.end(), mode.begin(), mode.end());
    if (version >= 1) {
        bytes.push_back(flag);
    }
    if (version >= 2) {
        uint8_t raw[8];
        std::memcpy(raw, &scale, 8);
        bytes.insert(bytes.end(), raw, raw + 8);
    }
    return bytes;
}

class StretchParams : public ::testing::Test {
protected:
    void SetUp() override { Prepare(); }
};

TEST_F(StretchParams, ANewObjectHoldsTheDefaults)
{
    const Vtrl::CPtr<Image::IStretchParams> params = Vtrl::CreateObject<Image::IStretchParams>(u"Image.StretchParams");
    const auto& stretch = dynamic_cast<const CStretchParams&>(*params);
    EXPECT_EQ(ValuesOf(stretch), (CValues{1.0, {-1, -1}, -1, -1, 0, true}));
    EXPECT_FALSE(params->HasTargetImageSize());
}

TEST_F(StretchParams, ATargetSizeCountsWithOneSideSetAndBothResolutions)
{
    const struct {
        Vtrl::CSize size;
        int32_t x;
        int32_t y;
        bool has;
    } rows[] = {
        {{-1, -1}, 300, 300, false}, {{100, 50}, 300, -1, false}, {{100, 50}, -1, 300, false},
        {{-1, 50}, 300, 300, true},  {{100, -1}, 0, 0, true},     {{0, 0}, 0, 0, true},
        {{100, 50}, 72, 96, true},
    };
    for (const auto& row : rows) {
        CStretchParams params;
        params.SetTargetImageSize(row.size, row.x, row.y);
        EXPECT_EQ(params.HasTargetImageSize(), row.has)
            << row.size.cx << "x" << row.size.cy << " " << row.x << "," << row.y;
        // Stored as given, without a check.
        EXPECT_EQ(ValuesOf(params), (CValues{1.0, row.size, row.x, row.y, 0, true}));
    }
    CStretchParams params;
    params.SetStretchMode(2);
    params.SetScale(-4);
    EXPECT_EQ(params.GetStretchMode(), 2);
    EXPECT_EQ(params.GetScale(), -4);
}

TEST_F(StretchParams, VersionTwoStoresTheScaleAfterTheFlag)
{
    CStretchParams params;
    params.SetScale(3.0);
    params.SetTargetImageSize({640, 480}, 150, 75);
    params.SetStretchMode(1);
    const std::vector<uint8_t> bytes = TestSupport::StoredBytes(params);
    EXPECT_EQ(bytes, ArchiveBytes(2, 640, 480, 150, 75, {1}, 1, 3.0));

    // Into an object created by name: every value comes back, the scale too.
    const Vtrl::CPtr<Image::IStretchParams> loaded = Vtrl::CreateObject<Image::IStretchParams>(u"Image.StretchParams");
    auto& target = dynamic_cast<CStretchParams&>(*loaded);
    TestSupport::LoadBytes(target, bytes, u"stretch");
    EXPECT_EQ(ValuesOf(target), ValuesOf(params));

    // And through the registry as a polymorphic object.
    const Vtrl::CPtr<Vtrl::IObject> copy = Vtrl::DuplicateObject(static_cast<const Vtrl::IObject*>(&params));
    EXPECT_EQ(ValuesOf(dynamic_cast<CStretchParams&>(*copy)), ValuesOf(params));
}

TEST_F(StretchParams, OlderVersionsLeaveTheScaleAndVersionZeroTheFlagAsTheyWere)
{
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        CValues expected;
    } rows[] = {
        {"version 0", ArchiveBytes(0, 20, 30, 100, 200, {1}), {2.5, {20, 30}, 100, 200, 1, false}},
        {"version 1, flag 1", ArchiveBytes(1, -1, -1, -1, -1, {0}, 1), {2.5, {-1, -1}, -1, -1, 0, true}},
        {"version 1, flag 0", ArchiveBytes(1, 7, 8, 9, 10, {1}, 0), {2.5, {7, 8}, 9, 10, 1, false}},
        {"version 2", ArchiveBytes(2, 7, 8, 9, 10, {0}, 1, 0.25), {0.25, {7, 8}, 9, 10, 0, true}},
    };
    for (const auto& row : rows) {
        CStretchParams params;
        params.SetScale(2.5);
        // A flag of false, set the only way there is: loading it.
        TestSupport::LoadBytes(params, ArchiveBytes(1, -1, -1, -1, -1, {0}, 0), u"setup");
        ASSERT_FALSE(params.GetArchiveFlag());
        const int64_t read = TestSupport::LoadBytes(params, row.bytes, u"stretch");
        EXPECT_EQ(read, static_cast<int64_t>(row.bytes.size())) << row.name;
        EXPECT_EQ(ValuesOf(params), row.expected) << row.name;
    }
}

TEST_F(StretchParams, DamagedArchivesAreRefusedAndChangeNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const std::vector<uint8_t> good = ArchiveBytes(2, 20, 30, 100, 200, {1}, 1, 0.5);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error;
    } rows[] = {
        {"mode 2", ArchiveBytes(2, 1, 1, 1, 1, {2}), "ERR_BAD_ARCHIVE"},
        {"mode -1", ArchiveBytes(1, 1, 1, 1, 1, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), "ERR_BAD_ARCHIVE"},
        {"mode 2 in version 0", ArchiveBytes(0, 1, 1, 1, 1, {2}), "ERR_BAD_ARCHIVE"},
        {"flag byte 2", ArchiveBytes(1, 1, 1, 1, 1, {0}, 2), "ERR_BAD_ARCHIVE"},
        {"flag byte 255", ArchiveBytes(2, 1, 1, 1, 1, {1}, 255), "ERR_BAD_ARCHIVE"},
        {"scale 0", ArchiveBytes(2, 1, 1, 1, 1, {0}, 1, 0.0), "ERR_BAD_ARCHIVE"},
        {"scale -2", ArchiveBytes(2, 1, 1, 1, 1, {0}, 1, -2.0), "ERR_BAD_ARCHIVE"},
        {"scale NaN", ArchiveBytes(2, 1, 1, 1, 1, {0}, 1, nan), "ERR_BAD_ARCHIVE"},
        {"scale infinite", ArchiveBytes(2, 1, 1, 1, 1, {0}, 1, infinity), "ERR_BAD_ARCHIVE"},
        {"version 3", ArchiveBytes(2, 1, 1, 1, 1, {0}, 1, 1.0), "ERR_BAD_ARCHIVE_VERSION"},
    };
    for (const auto& row : rows) {
        std::vector<uint8_t> bytes = row.bytes;
        if (std::string(row.name) == "version 3") {
            bytes[0] = 3;
        }
        CStretchParams params;
        params.SetScale(4.0);
        const CValues before = ValuesOf(params);
        EXPECT_EQ(CheckErrorAndParameterOf([&] { TestSupport::LoadBytes(params, bytes, u"stretch"); }),
                  std::string(row.error) + ": stretch")
            << row.name;
        EXPECT_EQ(ValuesOf(params), before) << row.name;
    }
    // Every truncation of a good archive, read from a file of unknown length too.
    for (size_t length = 0; length < good.size(); ++length) {
        const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
        for (const bool stream : {false, true}) {
            CStretchParams params;
            const CValues before = ValuesOf(params);
            bool refused = false;
            try {
                if (stream) {
                    TestSupport::CStreamFile file(cut);
                    TestSupport::LoadFrom(params, file, 1);
                } else {
                    TestSupport::LoadBytes(params, cut, u"stretch");
                }
            } catch (const Vtrl::CCheckException&) {
                refused = true;
            }
            EXPECT_TRUE(refused) << length << " bytes";
            EXPECT_EQ(ValuesOf(params), before) << length << " bytes";
        }
    }
}

TEST_F(StretchParams, StoringValuesThatCouldNotBeLoadedIsAnInternalError)
{
    for (const int32_t mode : {2, -1, 7}) {
        CStretchParams params;
        params.SetStretchMode(mode);
        EXPECT_TRUE(RaisesInternalError([&] { TestSupport::StoredBytes(params); })) << "mode " << mode;
    }
    for (const double scale : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        CStretchParams params;
        params.SetScale(scale);
        EXPECT_TRUE(RaisesInternalError([&] { TestSupport::StoredBytes(params); })) << "scale " << scale;
    }
}

} // namespace

// The document parameters record: defaults, the attribute word, and the archive in every version,
// with the old skew angles that could never be stored again refused.
#include "document/records/documentparams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "documentarchivewriter.h"
#include "internalerror.h"
#include "skew/skewangles.h"
#include "streamfile.h"

namespace {

using DocumentTest::Bytes;
using DocumentTest::CParamsItems;
using DocumentTest::ParamsArchive;
using DocumentTest::SkewArchive;
using Image::CDocumentParams;

// Given to the files that Load and ParamsLoadError read from. A refused load has to report this
// name back as parameter 0 of its error.
const char16_t* const ParamsArchiveName = u"parameters.qvdat";

// Registers the modules once, before the first test of the suite. The fixture holds no state, so
// each test makes its own records and the tests do not depend on their order.
class DocumentParams : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Vtrl::InitializeModules(); }
};

// Loads a good archive. The number LoadBytes returns has to equal the full length, so a version
// that leaves bytes unread fails here even when its fields look right.
void Load(CDocumentParams& params, const Bytes& bytes)
{
    EXPECT_EQ(TestSupport::LoadBytes(params, bytes, ParamsArchiveName, 3), int64_t(bytes.size()));
}

// The error name of a failed load (the archive's name checked), empty when it loaded.
std::string ParamsLoadError(CDocumentParams& params, const Bytes& bytes)
{
    // Turns only CCheckException into a name. Another kind of exception leaves the function and
    // fails the test, so an internal error cannot pass for a refused archive.
    try {
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), ParamsArchiveName);
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
        params.Serialize(archive);
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_EQ(error.GetParam(0), Vtrl::CUnicodeString(ParamsArchiveName));
        return error.GetErrorName().ToUtf8();
    }
    return {};
}

// Copies the angles into a std::vector, so the tests can compare two lists with == and ask for
// empty() without a loop of their own.
std::vector<Vtrl::rational> AnglesOf(const Image::ISkewAngles& angles)
{
    Vtrl::CArray<Vtrl::rational> list;
    angles.GetSkewAngles(list);
    return std::vector<Vtrl::rational>(list.begin(), list.end());
}

TEST_F(DocumentParams, ANewRecordHoldsTheDefaults)
{
    const CDocumentParams params;
    EXPECT_EQ(params.GetAttributes(), 0);
    EXPECT_EQ(params.StoredSize, Vtrl::CSize(0, 0));
    EXPECT_EQ(params.Resolution, 0);
    EXPECT_EQ(params.SourceResolution, -1);
    EXPECT_EQ(params.FixedThreshold, -1);
    // ASSERT rather than EXPECT, because the next lines dereference the pointer.
    ASSERT_FALSE(params.SkewAngles.IsNull());
    EXPECT_EQ(params.SkewAngles->GetAttributes(), 0);
    EXPECT_TRUE(AnglesOf(*params.SkewAngles).empty());
    EXPECT_EQ(params.AuxiliaryFiles.GetCount(), 0);
    EXPECT_EQ(params.ProducerText, Image::GetDefaultProducerText());
    const std::string producer = params.ProducerText.ToUtf8();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The prefix is 16 characters long with its trailing space, which is why the version begins at
    // substr(16).
    ASSERT_EQ(producer.rfind("Quorvex Lumetra ", 0), 0u);
    const std::string version = producer.substr(16);
    // Three dots separate four parts, as in 1.2.3.4. The next check admits nothing but digits and
    // dots.
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 3) << version;
    EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << version;
}

// The result is (Before & ~Mask) | Value: the mask clears bits, and the value is then set whole.
// In the first row mask 0x10 does not stop bit 0x20 of value 0x30. In the last, 0x3FFF without bit
// 0x2 is 0x3FFD.
TEST_F(DocumentParams, SetAttributesDoesNotMaskTheValue)
{
    struct CCase {
        int32_t Before, Mask, Value, After;
    };
    const CCase cases[] = {
        {0, 0x10, 0x30, 0x30},
        {0x0F, -1, 0, 0},
        {0x01, 0, 0x100, 0x101},
        {0x3FFF, 0x2, 0, 0x3FFD},
    };
    for (const CCase& c : cases) {
        CDocumentParams params;
        params.Attributes = c.Before;
        params.SetAttributes(c.Mask, c.Value);
        EXPECT_EQ(params.GetAttributes(), c.After) << c.Mask << " " << c.Value;
    }
}

// Source resolution is read from version 1 on, the producer from 3 and the threshold from 4.
// Version 0 takes the resolution, 300, as its source resolution. Before version 3 the producer
// becomes empty, not the default text a new record holds.
TEST_F(DocumentParams, OlderVersionsTakeTheDefaultsOfTheirMissingItems)
{
    struct CCase {
        int Version;
        int32_t SourceResolution;
        std::string Producer;
        int32_t Threshold;
    };
    // The writer's items: resolution 300, source resolution 200, producer "producer", threshold 77.
    const CCase cases[] = {
        {0, 300, "", -1}, {1, 200, "", -1}, {2, 200, "", -1}, {3, 200, "producer", -1}, {4, 200, "producer", 77},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Version);
        CDocumentParams params;
        Load(params, ParamsArchive(c.Version, {.Attributes = 0x1234}));
        EXPECT_EQ(params.GetAttributes(), 0x1234);
        EXPECT_EQ(params.StoredSize, Vtrl::CSize(40, 30));
        EXPECT_EQ(params.Resolution, 300);
        EXPECT_EQ(params.SourceResolution, c.SourceResolution);
        EXPECT_EQ(params.ProducerText.ToUtf8(), c.Producer);
        EXPECT_EQ(params.FixedThreshold, c.Threshold);
    }
}

// A record loaded from version 3 is stored as version 4, so the format a record came from is not
// kept. The threshold that version 3 lacks is written as its default, -1.
TEST_F(DocumentParams, StoringWritesVersionFourWithEveryItem)
{
    CDocumentParams params;
    Load(params, ParamsArchive(3, {.Names = {{u"aux", u"aux.qvdat"}}}));
    EXPECT_EQ(params.FixedThreshold, -1);
    const CParamsItems written{.Names = {{u"aux", u"aux.qvdat"}}, .Threshold = -1};
    // Compares whole archives with those of the test's own writer, so a change in the order or
    // width of an item shows even if loading and storing still agree with each other.
    EXPECT_EQ(TestSupport::StoredBytes(params), ParamsArchive(4, written));

    // An empty map is the count 0 and reads back empty.
    CDocumentParams fresh;
    fresh.StoredSize = {40, 30};
    fresh.Resolution = 300;
    fresh.SourceResolution = 200;
    fresh.ProducerText = u"producer";
    fresh.FixedThreshold = 77;
    const Bytes bytes = TestSupport::StoredBytes(fresh);
    EXPECT_EQ(bytes, ParamsArchive(4, {}));
    CDocumentParams again;
    // An entry put in before the load must be gone after it: loading replaces the map and does not
    // add to it.
    again.AuxiliaryFiles.Add(u"stale", u"stale.qvdat");
    Load(again, bytes);
    EXPECT_EQ(again.AuxiliaryFiles.GetCount(), 0);
}

// 300 names make the map grow while it is filled. The lookups go by name, so they hold whatever
// order the entries were stored in.
TEST_F(DocumentParams, TheAuxiliaryNamesRoundTripInSlotOrder)
{
    CDocumentParams params;
    for (int i = 0; i < 300; ++i) {
        params.AuxiliaryFiles.Add(Vtrl::CUnicodeString::FromUtf8("name" + std::to_string(i)),
                                  Vtrl::CUnicodeString::FromUtf8("file" + std::to_string(i) + ".qvdat"));
    }
    const Bytes bytes = TestSupport::StoredBytes(params);
    CDocumentParams loaded;
    Load(loaded, bytes);
    ASSERT_EQ(loaded.AuxiliaryFiles.GetCount(), 300);
    for (int i = 0; i < 300; ++i) {
        const Vtrl::CUnicodeString* file =
            loaded.AuxiliaryFiles.Lookup(Vtrl::CUnicodeString::FromUtf8("name" + std::to_string(i)));
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->ToUtf8(), "file" + std::to_string(i) + ".qvdat");
    }
    // A loaded map has the table size its count gives, so its slot order is stable from then on.
    const Bytes stored = TestSupport::StoredBytes(loaded);
    // Only the sizes are compared here, because a map grown by Add may list its slots in another
    // order than a loaded one. From the first reload on, the bytes themselves have to repeat.
    EXPECT_EQ(stored.size(), bytes.size());
    CDocumentParams again;
    Load(again, stored);
    EXPECT_EQ(TestSupport::StoredBytes(again), stored);
}

// The archive holds 40 entries under 13 names. A later entry replaces the file name of an earlier
// one, and what is stored afterwards must come out the same after another load.
TEST_F(DocumentParams, ARepeatedAuxiliaryNameIsKeptOnceAndStoresStably)
{
    // Names chosen so that the repeats and the others share table slots in some table sizes.
    const auto text = [](const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); };
    std::vector<std::pair<std::u16string, std::u16string>> names;
    for (int i = 0; i < 40; ++i) {
        names.emplace_back(text("n" + std::to_string(i % 13)), text("f" + std::to_string(i) + ".aux"));
    }
    const Bytes bytes = ParamsArchive(4, {.Names = names});
    // The same bytes are read once from a memory file and once from a stream, and the repeats have
    // to be merged alike in both.
    for (const bool unknownLength : {false, true}) {
        SCOPED_TRACE(unknownLength);
        CDocumentParams params;
        if (unknownLength) {
            TestSupport::CStreamFile file(bytes);
            TestSupport::LoadFrom(params, file, 7);
        } else {
            Load(params, bytes);
        }
        ASSERT_EQ(params.AuxiliaryFiles.GetCount(), 13);
        for (int i = 0; i < 13; ++i) {
            // The file name read last for each name.
            const int last = i + 13 * ((39 - i) / 13);
            const Vtrl::CUnicodeString* file =
                params.AuxiliaryFiles.Lookup(Vtrl::CUnicodeString::FromUtf8("n" + std::to_string(i)));
            ASSERT_NE(file, nullptr);
            EXPECT_EQ(file->ToUtf8(), "f" + std::to_string(last) + ".aux");
        }
        const Bytes stored = TestSupport::StoredBytes(params);
        CDocumentParams again;
        Load(again, stored);
        EXPECT_EQ(TestSupport::StoredBytes(again), stored);
    }
}

// A skew angle needs at least one of the bits 0 to 5 in its attribute word. Words 1 and 48 (bits 4
// and 5) let the angle load, while 0 and 64 (bit 6) do not. A main angle of 1/4 with an empty list
// counts as an angle too, but 0/1 does not.
TEST_F(DocumentParams, OldSkewAnglesNeedARequestBit)
{
    struct CCase {
        const char* Name;
        int Version;
        uint32_t SkewWord;
        Bytes Skew;
        std::string Error;
        int32_t Attributes;
    };
    const Bytes oneAngleV0 = SkewArchive(0, 0, {{3, 2}}, {3, 2});
    const CCase cases[] = {
        {"one angle, word 0", 1, 0, oneAngleV0, "ERR_BAD_ARCHIVE", 0},
        {"one angle, word 48", 1, 48, oneAngleV0, "", 48},
        {"version 0, one angle, word 1", 0, 1, oneAngleV0, "", 1},
        {"only a main angle, word 0", 1, 0, SkewArchive(0, 0, {}, {1, 4}), "ERR_BAD_ARCHIVE", 0},
        {"no angle, word 0", 1, 0, SkewArchive(0, 0, {}, {0, 1}), "", 0},
        {"bit 6 alone is no request", 1, 64, oneAngleV0, "ERR_BAD_ARCHIVE", 0},
        // The skew attribute word replaces what the skew archive carried.
        {"word replaces the archive's", 1, 2, SkewArchive(1, 0x11, {{3, 2}}, {3, 2}), "", 2},
        // From version 2 on the skew angles read themselves; their own version 0 has no word.
        {"version 2, skew version 0, one angle", 2, 0, oneAngleV0, "ERR_BAD_ARCHIVE", 0},
        {"version 4, skew version 0, one angle", 4, 0, oneAngleV0, "ERR_BAD_ARCHIVE", 0},
        {"version 4, skew version 0, no angle", 4, 0, SkewArchive(0, 0, {}, {0, 1}), "", 0},
        {"version 4, skew version 1, bit 4", 4, 0, SkewArchive(1, 0x10, {{3, 2}}, {3, 2}), "", 0x10},
        // The skew angles' own invariant keeps its error.
        {"version 4, skew version 1, no bit", 4, 0, SkewArchive(1, 0, {{3, 2}}, {3, 2}), "ERR_BAD_ARCHIVE_VERSION", 0},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CDocumentParams params;
        const Bytes bytes = ParamsArchive(c.Version, {.SkewWord = c.SkewWord, .Skew = c.Skew});
        EXPECT_EQ(ParamsLoadError(params, bytes), c.Error);
        // The Attributes column is compared only for archives that load; in the refused rows its 0
        // is a filler.
        if (c.Error.empty()) {
            EXPECT_EQ(params.SkewAngles->GetAttributes(), c.Attributes);
            // What loads can be stored again.
            CDocumentParams again;
            Load(again, TestSupport::StoredBytes(params));
            EXPECT_EQ(again.SkewAngles->GetAttributes(), c.Attributes);
            EXPECT_EQ(AnglesOf(*again.SkewAngles), AnglesOf(*params.SkewAngles));
        }
    }
}

// A refused load must leave the earlier values in place, so a loader has to read and check the
// whole archive before it assigns a field.
TEST_F(DocumentParams, DamagedArchivesAreRefusedAndLeaveTheRecordAsItWas)
{
    Bytes truncated = ParamsArchive(4, {.Names = {{u"a", u"a.qvdat"}}});
    // Without its last byte the archive fails only after the items before it were read, which is
    // the hardest case for keeping the record unchanged.
    truncated.pop_back();
    struct CCase {
        const char* Name;
        Bytes Archive;
        std::string Error;
    };
    const CCase cases[] = {
        {"version 5", ParamsArchive(5, {}), "ERR_BAD_ARCHIVE_VERSION"},
        {"count beyond the bytes", ParamsArchive(4, {.Count = 0x7FFFFFFF}), "ERR_BAD_ARCHIVE"},
        {"negative count", ParamsArchive(4, {.Count = -1}), "ERR_BAD_ARCHIVE"},
        {"truncated", truncated, "ERR_END_OF_ARCHIVE"},
        {"empty", {}, "ERR_END_OF_ARCHIVE"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CDocumentParams params;
        params.Attributes = 5;
        params.Resolution = 123;
        params.AuxiliaryFiles.Add(u"kept", u"kept.qvdat");
        // Held to compare the object itself: a refused load may not even put an equal new skew
        // object in its place.
        const Vtrl::CPtr<Image::ISkewAngles> skew = params.SkewAngles;
        EXPECT_EQ(ParamsLoadError(params, c.Archive), c.Error);
        EXPECT_EQ(params.Attributes, 5);
        EXPECT_EQ(params.Resolution, 123);
        EXPECT_EQ(params.AuxiliaryFiles.GetCount(), 1);
        EXPECT_EQ(params.SkewAngles, skew);
        EXPECT_EQ(params.ProducerText, Image::GetDefaultProducerText());
    }
}

// A stream has no known length to hold the count against, and a valid count of 1 must still load
// from it.
TEST_F(DocumentParams, CountsAreCheckedOnStreamsOfUnknownLengthToo)
{
    Bytes bytes = ParamsArchive(4, {.Names = {{u"a", u"b"}}});
    CDocumentParams params;
    TestSupport::CStreamFile file(bytes);
    TestSupport::LoadFrom(params, file, 7);
    EXPECT_EQ(params.AuxiliaryFiles.GetCount(), 1);
}

// A record without a skew object cannot be stored. That is the caller's mistake, so it raises the
// internal error and not an archive error.
TEST_F(DocumentParams, StoringWithoutSkewAnglesIsTheInternalError)
{
    CDocumentParams params;
    params.SkewAngles = nullptr;
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { TestSupport::StoredBytes(params); }));
}

} // namespace

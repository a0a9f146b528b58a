// The document coordinate converters record: its archive, and the converters and sizes of the
// four coordinate systems checked against the record's own converters applied in turn.
#include "document/records/documentconverters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "document/records/documentparams.h"
#include "documentarchivewriter.h"
#include "internalerror.h"
#include "streamfile.h"
#include "transforms/converters/compoundconverter.h"
#include "transforms/converters/identicalconverter.h"
#include "transforms/converters/mirrorconverter.h"
#include "transforms/converters/rotateconverter.h"
#include "transforms/converters/stretchconverter.h"

namespace {

using DocumentTest::Bytes;
using DocumentTest::CWriter;
using Image::CDocumentCoordinateConverters;
using Image::CDocumentParams;
using Image::ICoordinatesConverter;
using TestSupport::RaisesInternalError;
using Vtrl::CPtr;
using Vtrl::CSize;

// Given to the memory file in LoadError, which then expects the same name as the first parameter
// of a load error.
const char16_t* const ArchiveName = u"converters.qvdat";

class DocumentConverters : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Vtrl::InitializeModules(); }
};

CPtr<ICoordinatesConverter> Stretch(CSize from, CSize to)
{
    return CPtr<ICoordinatesConverter>(new Image::CStretchCoordinatesConverter(from, to));
}

CPtr<ICoordinatesConverter> Rotate(CSize from, CSize to, int32_t degrees)
{
    return CPtr<ICoordinatesConverter>(new Image::CRotateCoordinatesConverter(from, to, Vtrl::rational(degrees)));
}

CPtr<ICoordinatesConverter> Mirror(CSize size, bool flipX)
{
    return CPtr<ICoordinatesConverter>(new Image::CMirrorCoordinatesConverter(size, flipX));
}

// Appends the steps in the order they are applied to a point. In the chains built here the target
// size of one step is the source size of the next, so the chain runs from the first step's source
// to the last step's target.
CPtr<ICoordinatesConverter> Chain(std::initializer_list<CPtr<ICoordinatesConverter>> steps)
{
    const CPtr<Image::CCompoundCoordinatesConverter> chain(new Image::CCompoundCoordinatesConverter());
    for (const auto& step : steps) {
        chain->Append(step.Get());
    }
    return chain;
}

// A document of host image 400 x 300, given image 150 x 200, page 300 x 400 and preview 30 x 40.
struct CDocument {
    CDocumentCoordinateConverters Record;
    CDocumentParams Params;
    std::optional<CSize> Preview;

    explicit CDocument(bool withPreview)
    {
        // The host image is halved from 400 x 300 to 200 x 150 and then turned by 90 degrees,
        // which swaps the sides to 150 x 200.
        Record.First = Chain({Stretch({400, 300}, {200, 150}), Rotate({200, 150}, {150, 200}, 90)});
        // The two mirrors use different axes and stand on either side of the doubling, so steps
        // left out or applied in a wrong order tend to show in the mapped points and not just in
        // the sizes.
        Record.Second = Chain({Mirror({150, 200}, true), Stretch({150, 200}, {300, 400}), Mirror({300, 400}, false)});
        // This must equal the size in which the second converter ends; the consistency test
        // changes it by one pixel to show that.
        Params.StoredSize = {300, 400};
        if (withPreview) {
            // The half turn keeps 300 x 400 and the stretch then divides both sides by ten.
            // Converter, attribute bit and preview size are set together, since the consistency
            // check refuses a document that has the bit but lacks the converter or the size.
            Record.Third = Chain({Rotate({300, 400}, {300, 400}, 180), Stretch({300, 400}, {30, 40})});
            Params.SetAttributes(Image::DPB_HasPreview, Image::DPB_HasPreview);
            Preview = CSize(30, 40);
        }
    }
    CPtr<ICoordinatesConverter> Get(int32_t from, int32_t to) const
    {
        return Image::GetDocumentCoordinatesConverter(Record, Params, from, to);
    }
    CSize Size(int32_t system) const { return Image::GetDocumentImageSize(Record, Params, Preview, system); }
};

// The point through the record's converters from one system to another, one step at a time.
CFPoint ByHand(const CDocument& document, CFPoint point, int32_t from, int32_t to)
{
    // Entry s joins system s to system s + 1. Going from 0 to 2 applies entries 0 and 1 forward;
    // going from 3 to 1 applies entries 2 and 1 backward. With equal systems neither loop runs and
    // the point stays as it is. Entry 2 is null in a document without a preview, so such a
    // document must not be taken to or from system 3 here.
    const ICoordinatesConverter* steps[] = {document.Record.First.Get(), document.Record.Second.Get(),
                                            document.Record.Third.Get()};
    for (int32_t s = from; s < to; ++s) {
        steps[s]->ConvertPoint(point, false);
    }
    for (int32_t s = from; s > to; --s) {
        // The index is s - 1 because the converter that leads into system s is the one stored for
        // the system before it.
        steps[s - 1]->ConvertPointBack(point, false);
    }
    return point;
}

TEST_F(DocumentConverters, EveryPairOfSystemsMapsAndMapsBack)
{
    const CDocument document(true);
    const CSize sizes[] = {{400, 300}, {150, 200}, {300, 400}, {30, 40}};
    for (int32_t system = 0; system < 4; ++system) {
        EXPECT_EQ(document.Size(system), sizes[system]) << system;
    }
    // A fixed seed makes a failing point come back on the next run of the same build.
    std::mt19937 random(52);
    for (int32_t from = 0; from < 4; ++from) {
        for (int32_t to = 0; to < 4; ++to) {
            SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
            const CPtr<ICoordinatesConverter> forward = document.Get(from, to);
            // The way back is requested as a converter of its own, not taken by running the
            // forward one in reverse, so the lookup is tested in both directions for the sixteen
            // pairs.
            const CPtr<ICoordinatesConverter> backward = document.Get(to, from);
            ASSERT_FALSE(forward.IsNull());
            EXPECT_EQ(forward->GetSourceSize(), sizes[from]);
            EXPECT_EQ(forward->GetTargetSize(), sizes[to]);
            for (int i = 0; i < 50; ++i) {
                // The upper bound is the last pixel's coordinate, so start points stay inside the
                // source image: for the preview, x lies between 0 and 29.
                std::uniform_real_distribution<double> x(0, sizes[from].cx - 1);
                std::uniform_real_distribution<double> y(0, sizes[from].cy - 1);
                const CFPoint start(x(random), y(random));
                CFPoint point = start;
                forward->ConvertPoint(point, false);
                const CFPoint expected = ByHand(document, start, from, to);
                // The chain and the steps done by hand may round differently, so the points are
                // compared with a small tolerance and not for equality.
                EXPECT_NEAR(point.x, expected.x, 1e-9);
                EXPECT_NEAR(point.y, expected.y, 1e-9);
                // The point still holds the forward result, which makes this a round trip that has
                // to end at the start.
                backward->ConvertPoint(point, false);
                EXPECT_NEAR(point.x, start.x, 1e-9);
                EXPECT_NEAR(point.y, start.y, 1e-9);
            }
        }
    }
}

TEST_F(DocumentConverters, TheRecordsConvertersAreHandedOutShared)
{
    const CDocument document(true);
    // These compare pointers: between neighbouring systems, in the forward direction, the caller
    // gets the record's own converter and not a copy. Whoever changed such a converter would
    // change the record as well.
    EXPECT_EQ(document.Get(0, 1), document.Record.First);
    EXPECT_EQ(document.Get(1, 2), document.Record.Second);
    EXPECT_EQ(document.Get(2, 3), document.Record.Third);
    // The built chains are new objects on every call.
    EXPECT_NE(document.Get(0, 2), document.Get(0, 2));
    // The identity of a system is an identical converter of its size.
    const CPtr<ICoordinatesConverter> same = document.Get(0, 0);
    // The cast gives null for an object of another class, so this checks the class, and the next
    // line checks the size.
    EXPECT_NE(dynamic_cast<Image::CIdenticalCoordinatesConverter*>(same.Get()), nullptr);
    EXPECT_EQ(same->GetSourceSize(), CSize(400, 300));
}

TEST_F(DocumentConverters, WithoutAPreviewSystemThreeIsTheInternalError)
{
    const CDocument document(false);
    EXPECT_EQ(document.Get(1, 2), document.Record.Second);
    // The loop includes 3 itself, so even the identity of the preview system is refused when there
    // is no preview.
    for (int32_t other = 0; other < 4; ++other) {
        EXPECT_TRUE(RaisesInternalError([&] { document.Get(other, 3); })) << other;
        EXPECT_TRUE(RaisesInternalError([&] { document.Get(3, other); })) << other;
    }
    EXPECT_TRUE(RaisesInternalError([&] { document.Size(3); }));
    // The bit alone is not enough: the preview must exist.
    CDocument withBit(false);
    withBit.Params.SetAttributes(0, Image::DPB_HasPreview);
    EXPECT_TRUE(RaisesInternalError([&] { withBit.Size(3); }));
    // Systems outside 0..3, on either side, even when the other is 3 without a preview.
    const CDocument full(true);
    // -1 and 4 are the nearest values outside the range; INT32_MIN would expose a check that does
    // arithmetic on the number before testing it.
    for (const int32_t bad : {-1, 4, 100, INT32_MIN}) {
        EXPECT_TRUE(RaisesInternalError([&] { full.Get(bad, 0); })) << bad;
        EXPECT_TRUE(RaisesInternalError([&] { full.Get(0, bad); })) << bad;
        EXPECT_TRUE(RaisesInternalError([&] { full.Size(bad); })) << bad;
        EXPECT_TRUE(RaisesInternalError([&] { document.Get(3, bad); })) << bad;
    }
}

TEST_F(DocumentConverters, ConsistencyFollowsTheSizesOfTheSystems)
{
    // The temporaries live until the end of the full expression, so the references passed stay
    // valid during the call.
    EXPECT_TRUE(Image::AreDocumentConvertersConsistent(CDocument(true).Record, CDocument(true).Params, CSize(30, 40)));
    EXPECT_TRUE(Image::AreDocumentConvertersConsistent(CDocument(false).Record, CDocument(false).Params, std::nullopt));
    struct CCase {
        const char* Name;
        void (*Spoil)(CDocument&);
    };
    // Each entry changes one thing in a document that is otherwise consistent, so a refusal can be
    // put down to that change. The lambdas capture nothing, which is what lets them convert to the
    // plain function pointer.
    const CCase cases[] = {
        {"no first", [](CDocument& d) { d.Record.First = nullptr; }},
        {"no second", [](CDocument& d) { d.Record.Second = nullptr; }},
        {"no third", [](CDocument& d) { d.Record.Third = nullptr; }},
        {"no preview image", [](CDocument& d) { d.Preview.reset(); }},
        {"other preview size", [](CDocument& d) { d.Preview = CSize(31, 40); }},
        {"other stored size",
         [](CDocument& d) {
             d.Params.StoredSize = {300, 401};
         }},
        {"second does not join",
         [](CDocument& d) {
             // The first converter ends at 150 x 200, so a source 151 wide does not join it,
             // although the target is still the page size.
             d.Record.Second = Stretch({151, 200}, {300, 400});
         }},
        {"third from elsewhere",
         [](CDocument& d) {
             // The target is the right preview size, but the source should be the 300 x 400 page.
             // Checking only where the third converter ends would miss this.
             d.Record.Third = Stretch({30, 40}, {30, 40});
         }},
    };
    for (const CCase& c : cases) {
        // A fresh document for each case keeps the changes from adding up.
        CDocument document(true);
        c.Spoil(document);
        EXPECT_FALSE(Image::AreDocumentConvertersConsistent(document.Record, document.Params, document.Preview))
            << c.Name;
    }
}

// Loads the bytes into the record and returns the name of the error, or an empty string if the
// load went through. Only CCheckException is caught; an exception outside that type leaves the
// function and fails the test.
std::string LoadError(CDocumentCoordinateConverters& record, const Bytes& bytes)
{
    try {
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), ArchiveName);
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load, 5);
        record.Serialize(archive);
        // Reached only when Serialize did not raise. It makes a load that stops early, with bytes
        // left over, count as a failure too.
        EXPECT_EQ(archive.GetPosition(), int64_t(bytes.size()));
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_EQ(error.GetParam(0), Vtrl::CUnicodeString(ArchiveName));
        return error.GetErrorName().ToUtf8();
    }
    return {};
}

TEST_F(DocumentConverters, TheArchiveWritesTheThirdConverterOnlyWhenThereIsOne)
{
    for (const bool withPreview : {false, true}) {
        SCOPED_TRACE(withPreview);
        CDocument document(withPreview);
        // The attributes are set to the opposite of what the converters call for: 0 with a third
        // converter, 1 without. Storing must work out bit 0 from the third converter itself, and
        // the later checks expect that in the bytes and in the record.
        document.Record.Attributes = withPreview ? 0 : 1;
        CWriter expected;
        expected.Version(0).Word(withPreview ? 1 : 0).Object(document.Record.First.Get());
        expected.Object(document.Record.Second.Get());
        if (withPreview) {
            expected.Object(document.Record.Third.Get());
        }
        const Bytes bytes = TestSupport::StoredBytes(document.Record);
        EXPECT_EQ(bytes, expected.Get());
        EXPECT_EQ(document.Record.GetAttributes(), withPreview ? 1 : 0);
        CDocumentCoordinateConverters loaded;
        EXPECT_EQ(LoadError(loaded, bytes), "");
        EXPECT_EQ(loaded.Third.IsNull(), !withPreview);
        // Storing the loaded record again must give the same bytes, which also covers the
        // converters' contents without comparing them field by field.
        EXPECT_EQ(TestSupport::StoredBytes(loaded), bytes);
    }
    // The second converter is null. Storing refuses such a record, in line with loading, which
    // does not accept a null first or second converter.
    CDocumentCoordinateConverters empty;
    empty.First = Stretch({1, 1}, {2, 2});
    EXPECT_TRUE(RaisesInternalError([&] { TestSupport::StoredBytes(empty); }));
}

TEST_F(DocumentConverters, DamagedArchivesAreRefusedAndLeaveTheRecordAsItWas)
{
    const CDocument document(true);
    const Image::CIdenticalCoordinatesConverter identical(CSize(5, 5));
    const CPtr<Vtrl::IObject> region = Vtrl::CreateObject<Vtrl::IObject>(u"Image.Region");
    // Builds the part shared by the archives with two good converters, with the attribute word
    // left to the caller. The writer is returned by value, so a case can go on appending to it
    // after the temporary is gone.
    const auto two = [&](uint32_t word) {
        return CWriter().Version(0).Word(word).Object(document.Record.First.Get()).Object(document.Record.Second.Get());
    };
    struct CCase {
        const char* Name;
        Bytes Archive;
        std::string Error;
    };
    // The error tells how the archive is damaged. With bit 0 set and two objects, the reader goes
    // on to a third and runs out of bytes, which is the end-of-archive error. A null written in
    // that place can be read but is not acceptable, so it is a bad archive. An object of a wrong
    // class and a class name that is not registered give the bad archive error too.
    const CCase cases[] = {
        {"bit 0 without a third object", two(1).Get(), "ERR_END_OF_ARCHIVE"},
        {"null first", CWriter().Version(0).Word(0).Object(nullptr).Object(&identical).Get(), "ERR_BAD_ARCHIVE"},
        {"null second", CWriter().Version(0).Word(0).Object(&identical).Object(nullptr).Get(), "ERR_BAD_ARCHIVE"},
        {"null third", two(1).Object(nullptr).Get(), "ERR_BAD_ARCHIVE"},
        {"a region for a converter", CWriter().Version(0).Word(0).Object(region.Get()).Object(&identical).Get(),
         "ERR_BAD_ARCHIVE"},
        {"unknown class", CWriter().Version(0).Word(0).NamedObject(u"Image.NoSuchConverter", {0}).Get(),
         "ERR_BAD_ARCHIVE"},
        {"version 1", CWriter().Version(1).Word(0).Get(), "ERR_BAD_ARCHIVE_VERSION"},
        {"no second", CWriter().Version(0).Word(0).Object(&identical).Get(), "ERR_END_OF_ARCHIVE"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CDocumentCoordinateConverters record;
        // Gives the record a known first converter, so that a load which overwrites it before
        // failing is noticed. In the cases with a missing or null second object the first one
        // reads well, yet it must not reach the record: loaded values may be put in place only
        // once the whole archive has been accepted.
        record.First = document.Record.Second;
        EXPECT_EQ(LoadError(record, c.Archive), c.Error);
        EXPECT_EQ(record.First, document.Record.Second);
        EXPECT_TRUE(record.Second.IsNull());
        EXPECT_EQ(record.GetAttributes(), 0);
    }
    // Without bit 0 the third reference keeps its value.
    CDocumentCoordinateConverters record;
    // A caller who loads into a record already in use cannot take a non-null third converter as
    // proof that the archive held one; bit 0 tells that.
    record.Third = document.Record.Third;
    EXPECT_EQ(LoadError(record, two(0).Get()), "");
    EXPECT_EQ(record.Third, document.Record.Third);
}

} // namespace

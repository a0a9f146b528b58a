// Writes the seed corpus of the document records' fuzz harness from the fixtures' writer when
// LUMIVEX_WRITE_DOCUMENT_CORPUS names a folder; otherwise checks only that every seed loads or is
// refused the way its name says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Image/createdocumentmode.h"
#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "document/createdocumentmode.h"
#include "document/documentconverters.h"
#include "document/documentparams.h"
#include "documentarchivewriter.h"
#include "streamfile.h"
#include "transforms/converters/identicalconverter.h"
#include "transforms/converters/stretchconverter.h"

namespace {

using DocumentTest::Bytes;
using DocumentTest::CWriter;

// Selector picks the record class in Make and is also the first byte of the written file. Name
// serves as file name and as expectation: a "damaged_" prefix means that loading must be refused,
// and a seed without it must load.
struct CSeed {
    std::string Name;
    uint8_t Selector;
    Bytes Archive;
};

// Each seed is plain bytes by the time it is returned, so the converters and the mode built on the
// stack here need not outlive the call. Pairs of seeds differ in one item: with word 1 the
// converters load with a, b and c but are refused when c is left out.
std::vector<CSeed> Seeds()
{
    using DocumentTest::ModeArchive;
    using DocumentTest::ParamsArchive;
    using DocumentTest::SkewArchive;
    // A version 0 skew archive with the single angle 3/2. The same bytes are used twice: version 1
    // parameters load with them, version 4 parameters must refuse them.
    const Bytes oneAngleV0 = SkewArchive(0, 0, {{3, 2}}, {3, 2});
    // The three sizes chain: 40 x 30 shrinks to 20 x 15, stays there through b, and c takes it to
    // 4 x 3.
    const Image::CStretchCoordinatesConverter a({40, 30}, {20, 15});
    const Image::CIdenticalCoordinatesConverter b({20, 15});
    const Image::CStretchCoordinatesConverter c({20, 15}, {4, 3});
    Image::CCreateDocumentMode full;
    full.SetThreshold(12);
    full.SetSkewAngles(nullptr);
    return {
        {"params_v0", 0, ParamsArchive(0, {})},
        {"params_v1_skew_word_48", 0, ParamsArchive(1, {.SkewWord = 48, .Skew = oneAngleV0})},
        {"params_v3", 0, ParamsArchive(3, {.Names = {{u"aux", u"aux.qvdat"}}})},
        {"params_v4_names", 0, ParamsArchive(4, {.Names = {{u"a", u"a.qvdat"}, {u"b", u"b.qvdat"}}})},
        {"damaged_params_old_skew", 0, ParamsArchive(4, {.Skew = oneAngleV0})},
        {"damaged_params_count_huge", 0, ParamsArchive(4, {.Count = 0x7FFFFFF0})},
        {"converters_two", 1, CWriter().Version(0).Word(0).Object(&a).Object(&b).Get()},
        {"converters_three", 1, CWriter().Version(0).Word(1).Object(&a).Object(&b).Object(&c).Get()},
        {"damaged_converters_no_third", 1, CWriter().Version(0).Word(1).Object(&a).Object(&b).Get()},
        {"mode_default", 2, TestSupport::StoredBytes(full)},
        {"mode_v2", 2, ModeArchive(2, {.Attributes = 0x30000030})},
        {"mode_v8_skew", 2,
         ModeArchive(
             8, {.SkewAngles =
                     CWriter().NamedObject(Image::SkewAnglesClassName, SkewArchive(1, 0x10, {{1, 3}}, {1, 3})).Get()})},
        {"damaged_mode_threshold_256", 2, ModeArchive(11, {.Threshold = 256})},
        {"damaged_mode_preview_0", 2, ModeArchive(11, {.PreviewWidth = 0})},
        {"damaged_mode_version_7", 2, ModeArchive(7, {})},
    };
}

// The remainder maps every byte value to one of the three records, so 3 gives the parameters again
// and no selector is invalid.
Vtrl::CPtr<Vtrl::IObject> Make(uint8_t selector)
{
    switch (selector % 3) {
    case 0:
        return Vtrl::CPtr<Vtrl::IObject>(new Image::CDocumentParams());
    case 1:
        return Vtrl::CPtr<Vtrl::IObject>(new Image::CDocumentCoordinateConverters());
    default:
        return Vtrl::CPtr<Vtrl::IObject>(new Image::CCreateDocumentMode());
    }
}

TEST(DocumentCorpus, SeedsLoadOrAreRefusedAsNamed)
{
    // Comes before Seeds(), which already creates and stores library objects while it builds the
    // list.
    Vtrl::InitializeModules();
    const char* folder = std::getenv("LUMIVEX_WRITE_DOCUMENT_CORPUS");
    for (const CSeed& seed : Seeds()) {
        SCOPED_TRACE(seed.Name);
        const Vtrl::CPtr<Vtrl::IObject> object = Make(seed.Selector);
        bool refused = false;
        try {
            TestSupport::LoadBytes(*object, seed.Archive, u"seed");
        } catch (const Vtrl::CCheckException&) {
            refused = true;
        }
        // Only a CCheckException counts as a refusal; another exception leaves the loop and fails
        // the test. A mismatch here is not fatal, so the remaining seeds are still checked and
        // written.
        EXPECT_EQ(refused, seed.Name.rfind("damaged_", 0) == 0);
        if (folder != nullptr) {
            // The stream creates the file but not the folder, which has to exist beforehand.
            std::ofstream out(std::string(folder) + "/" + seed.Name, std::ios::binary);
            // The harness's selector and control bytes (memory file, smallest buffer), then the archive.
            const char head[2] = {static_cast<char>(seed.Selector), 0};
            out.write(head, 2);
            out.write(reinterpret_cast<const char*>(seed.Archive.data()),
                      static_cast<std::streamsize>(seed.Archive.size()));
        }
    }
}

} // namespace

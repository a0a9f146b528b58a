// The passport finder facade and its parameters: creation by name, the central part searched
// again and its exact shift back, the host's list appended to and left alone on failure, page
// extraction, and the facade's archive.
#include "passports/passportfinder.h"

#include <gtest/gtest.h>

#include <vector>

#include "Image/transformfunctions.h"
#include "internalerror.h"
#include "passportnetworks.h"
#include "passports/passporthypotheses.h"
#include "passports/passportspreadtransforms.h"
#include "passportspread.h"
#include "services.h"
#include "services/patternsmanager.h"
#include "sharedpatterns.h"
#include "streamfile.h"

namespace {

using Image::IPassportHypotesis;
using Vtrl::CObjectArray;
using Vtrl::CPtr;

// The transformer module and a temporary "Image.Patterns" whose page networks score every crop
// 0.1, so the neural check never replaces a spread.
class PassportFinderFacade : public ::testing::Test {
protected:
    PassportFinderFacade() : m_folder("passport-facade")
    {
        TestSupport::LoadModules({TRANSFORMER_MODULE});
        // One constant network's bytes serve as both page networks in the model file. Its output
        // of 0.9 gives each crop a score of 0.1, under the 0.4 that both pages must reach before
        // the check swaps a spread, so the tests below see the line search's own result.
        const auto bytes = TestSupport::StoredBytes(*TestSupport::MakePassportClassifier([](Nvrx::CCnn& net) {
            TestSupport::BuildConstantNetwork(net, Image::PassportPageCropSide, Image::PassportPageCropSide, 0.9f);
        }));
        m_folder.WriteFile(Image::PassportPagesModelFileName, TestSupport::PassportPagesFileBytes(bytes, bytes));
        // The manager has to be released after the file is written: a search then loads its
        // patterns anew, from this folder, and not from what an earlier test left in memory.
        Image::ReleaseServicesCorePatternsManager();
    }
    // The destructor body runs before m_folder is destroyed, so the manager lets go of its
    // patterns while the temporary folder still exists, and the next test starts with a fresh
    // manager.
    ~PassportFinderFacade() override { Image::ReleaseServicesCorePatternsManager(); }

    // Deletes the file and nothing else. A manager that has loaded the model may go on using it,
    // so a test that wants the loss to be noticed must also release the manager afterwards.
    void RemoveModel() { m_folder.RemoveFile(Image::PassportPagesModelFileName); }

    static CPtr<Image::IPassportFinder> Facade()
    {
        return Vtrl::CreateObject<Image::IPassportFinder>(Image::PassportFinderClassName);
    }
    static CPtr<Image::IPassportFinderParams> Params(int32_t count)
    {
        const auto params = Vtrl::CreateObject<Image::IPassportFinderParams>(Image::PassportFinderParamsClassName);
        params->SetCount(count);
        return params;
    }
    static CPtr<Image::IPassportHypoteses> List()
    {
        return Vtrl::CreateObject<Image::IPassportHypoteses>(Image::PassportHypotesesClassName);
    }

private:
    TestSupport::CScopedPatternsFolder m_folder;
};

TEST_F(PassportFinderFacade, CentralPartLosesATenthAndTwoTenths)
{
    // The longer side loses two tenths at both ends and the shorter side one tenth. For 1000 x 600
    // that is 2 x 1000 / 10 = 200 and 600 / 10 = 60, leaving 200..800 by 60..540. A square counts
    // its width as the longer side. Integer division makes the loss 0 for 4 x 3, since 8 / 10 and
    // 3 / 10 are both 0.
    const struct {
        int32_t W;
        int32_t H;
        Vtrl::CRect Part;
    } cases[] = {
        {1000, 600, {200, 60, 800, 540}},
        {600, 1000, {60, 200, 540, 800}},
        {1000, 1000, {200, 100, 800, 900}},
        {15, 12, {3, 1, 12, 11}}, // (2 x 15) / 10 = 3, not 2 x (15 / 10)
        {4, 3, {0, 0, 4, 3}},     // nothing to lose
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Image::CPassportFinder::CentralPartRect(c.W, c.H), c.Part) << c.W << " x " << c.H;
    }
}

TEST_F(PassportFinderFacade, TheCentralPartsSpreadsComeBackShiftedExactly)
{
    TestSupport::CPassportSpreadSpec spec;
    spec.Width = 1000;
    spec.Height = 600;
    spec.Scale = 0.5;
    const CPtr<Image::IImage> photo = TestSupport::MakePassportSpread(spec).CreateImage();
    Image::CPassportFinderNew finder;
    CObjectArray<IPassportHypotesis> retried;
    // The retry is called directly, without a failed search of the whole photo before it, so its
    // result can be compared with an ordinary search of the same pixels.
    Image::CPassportFinder::FindInCentralPart(finder, photo, 3, retried);
    ASSERT_FALSE(retried.IsEmpty());
    CObjectArray<IPassportHypotesis> cut;
    // The rectangle is the 1000 x 600 case of the test above, written out so that this test does
    // not lean on CentralPartRect. The last argument switches the neural check on, which the model
    // of this fixture lets pass without a replacement.
    finder.Find(Image::CutImageToRect(photo, {200, 60, 800, 540}), cut, 3, true);
    ASSERT_EQ(cut.GetSize(), retried.GetSize());
    for (int32_t k = 0; k < cut.GetSize(); ++k) {
        const CPtr<IPassportHypotesis>& a = cut[k];
        const CPtr<IPassportHypotesis>& b = retried[k];
        EXPECT_EQ(b->GetScore(), a->GetScore());
        EXPECT_EQ(b->GetFoldDirection(), a->GetFoldDirection());
        EXPECT_EQ(b->GetOrientation(), a->GetOrientation());
        for (const bool first : {true, false}) {
            const auto from = Image::PassportPageCorners(*(first ? a->GetFirstPage() : a->GetSecondPage()));
            const auto to = Image::PassportPageCorners(*(first ? b->GetFirstPage() : b->GetSecondPage()));
            for (size_t c = 0; c < 4; ++c) {
                // The comparison allows no tolerance because the way back is a plain integer shift
                // by the cut's top-left corner: a corner at (10, 20) in the cut has to be at (210,
                // 80) in the photo.
                EXPECT_EQ(to[c], Vtrl::CPoint(from[c].x + 200, from[c].y + 60));
            }
        }
    }
}

TEST_F(PassportFinderFacade, AppendsToTheHostsListWithoutARetryAfterAFind)
{
    TestSupport::CPassportSpreadSpec spec;
    const CPtr<Image::IImage> photo = TestSupport::MakePassportSpread(spec).CreateImage();
    const CPtr<Image::IPassportHypoteses> list = List();
    // The second entry is null on purpose: the facade must carry over whatever the host's list
    // holds and may not expect its old entries to be spreads.
    const CPtr<IPassportHypotesis> held[2] = {CPtr<IPassportHypotesis>(new Image::CPassportHypotesis()), nullptr};
    list->Add(held[0]);
    list->Add(held[1]);
    Facade()->FindPassport(photo, Params(4), list);
    Image::CPassportFinderNew finder;
    CObjectArray<IPassportHypotesis> whole;
    finder.Find(photo, whole, 4, true);
    ASSERT_FALSE(whole.IsEmpty());
    // The count is exactly the two held entries plus the spreads of a direct search, so a
    // central-part retry has added nothing after the successful first search.
    ASSERT_EQ(list->GetCount(), 2 + whole.GetSize());
    // The pointers are compared, not the values: the host's object itself must stay at its place
    // and not be exchanged for a copy.
    EXPECT_EQ(list->GetAt(0).Get(), held[0].Get());
    EXPECT_TRUE(list->GetAt(1).IsNull());
    for (int32_t k = 0; k < whole.GetSize(); ++k) {
        EXPECT_EQ(Image::PassportPageCorners(*list->GetAt(2 + k)->GetFirstPage()),
                  Image::PassportPageCorners(*whole[k]->GetFirstPage()));
    }
    // The defaults ask for one spread; the flag changes nothing.
    const CPtr<Image::IPassportFinderParams> defaults =
        Vtrl::CreateObject<Image::IPassportFinderParams>(Image::PassportFinderParamsClassName);
    EXPECT_EQ(defaults->GetCount(), 1);
    EXPECT_TRUE(defaults->GetFlag());
    const CPtr<Image::IPassportHypoteses> one = List();
    Facade()->FindPassport(photo, defaults, one);
    defaults->SetFlag(false);
    const CPtr<Image::IPassportHypoteses> unflagged = List();
    Facade()->FindPassport(photo, defaults, unflagged);
    // Asserted rather than expected, since GetAt(0) below and the page extraction need the single
    // spread to be there.
    ASSERT_EQ(one->GetCount(), 1);
    ASSERT_EQ(unflagged->GetCount(), 1);
    EXPECT_EQ(Image::PassportPageCorners(*one->GetAt(0)->GetSecondPage()),
              Image::PassportPageCorners(*unflagged->GetAt(0)->GetSecondPage()));

    CPtr<Image::IImage> first;
    CPtr<Image::IImage> second;
    Facade()->ExtractPages(photo, one->GetAt(0), first, second);
    ASSERT_FALSE(first.IsNull());
    ASSERT_FALSE(second.IsNull());
    const Vtrl::CSize size = TestSupport::SizeOf(*first);
    // Upright passport pages lie wider than tall, at the page aspect ratio.
    EXPECT_NEAR(double(size.cx) / size.cy, 1.41, 0.02);
}

TEST_F(PassportFinderFacade, GrayPhotosFailuresAndRefusals)
{
    TestSupport::CPassportSpreadSpec spec;
    const CPtr<Image::IImage> photo = TestSupport::MakePassportSpread(spec).CreateImage();
    const CPtr<Image::IPassportHypoteses> list = List();
    list->Add(nullptr);
    // A gray photo is no error. Neither the whole photo nor its central part gives a spread, and
    // the list keeps just the null entry it came with.
    Facade()->FindPassport(Image::ConvertColorToGray(photo), Params(3), list);
    EXPECT_EQ(list->GetCount(), 1);

    // The four calls break one argument at a time, in turn the count, the photo, the parameters
    // and the list, with the others valid. The count of 1 checked afterwards shows that a refusal
    // leaves the list as it was.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Facade()->FindPassport(photo, Params(0), list); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Facade()->FindPassport(nullptr, Params(1), list); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Facade()->FindPassport(photo, nullptr, list); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Facade()->FindPassport(photo, Params(1), nullptr); }));
    EXPECT_EQ(list->GetCount(), 1);

    // The model cannot be loaded: the error passes and the list holds nothing of the call.
    RemoveModel();
    // The earlier searches may have left the model loaded, so without this release the missing
    // file might go unnoticed and the search would not fail.
    Image::ReleaseServicesCorePatternsManager();
    EXPECT_ANY_THROW(Facade()->FindPassport(photo, Params(3), list));
    EXPECT_EQ(list->GetCount(), 1);
}

TEST_F(PassportFinderFacade, TheFinderArchiveReadsBack)
{
    const CPtr<Image::IPassportFinder> finder = Facade();
    const std::vector<uint8_t> stored = TestSupport::StoredBytes(*finder);
    EXPECT_EQ(stored, std::vector<uint8_t>(16, 0));
    const CPtr<Image::IPassportFinder> loaded = Facade();
    EXPECT_EQ(TestSupport::LoadBytes(*loaded, stored, u"finder"), 16);
    // Any three values are read and ignored; fewer bytes are a damaged archive.
    std::vector<uint8_t> other(16);
    // The values run 1, 38, 75 and so on, wrapping past 255 (i = 7 gives 260, stored as 4). None
    // of the sixteen is 0, so the content differs from the stored archive in every byte.
    for (size_t i = 0; i < other.size(); ++i) {
        other[i] = static_cast<uint8_t>(i * 37 + 1);
    }
    EXPECT_EQ(TestSupport::LoadBytes(*loaded, other, u"finder"), 16);
    // One byte short of the sixteen is enough to fail the load.
    EXPECT_ANY_THROW(TestSupport::LoadBytes(*loaded, std::vector<uint8_t>(15, 0), u"finder"));
    // The parameters have no archive.
    EXPECT_TRUE(TestSupport::RaisesInternalError([] { TestSupport::StoredBytes(*Params(1)); }));
    EXPECT_FALSE(Vtrl::CreateObject<Image::IPassportFinderNew>(Image::PassportFinderNewClassName).IsNull());
}

} // namespace

// Passport hypotheses and their list: new objects, the archive bytes and round trips (null pages
// and items, scores bit for bit), damaged archives, the index check and the order by score.
#include "passports/passporthypotheses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "edges/imagecurve.h"
#include "edges/sheethypotheses.h"
#include "internalerror.h"
#include "streamfile.h"

namespace {

using Image::CPassportHypoteses;
using Image::CPassportHypotesis;
using Image::IPassportHypotesis;
using Image::ISheetHypotesis;
using Vtrl::CPoint;
using Vtrl::CPtr;

// Tests passport hypotheses by building spreads with known pages, storing them to bytes, loading
// those bytes into other objects and comparing the two field by field. MakePassportPage and
// MakeArchivedSpread supply the input, and the ExpectSame helpers do the comparing, with scores
// compared as bit patterns. The damage tests put archives together by hand from a count and stored
// objects, then look at both the error and what the target holds afterwards. The last tests sort
// arrays of spreads and check the order apart from the identity of the items.
class PassportHypotheses : public ::testing::Test {
protected:
    // Runs before each test, so InitializeModules is called again and again when the tests share
    // one process.
    void SetUp() override { Vtrl::InitializeModules(); }
};

// Gives each corner a different value, so that swapped corners show up in a comparison. Base 10
// yields (10, 11), (210, -10), (INT32_MIN, 310) and (210, INT32_MAX); the two extremes also take
// the coordinates to the ends of their range.
CPtr<ISheetHypotesis> MakePassportPage(int32_t base, double score)
{
    const CPtr<ISheetHypotesis> page(new Image::CSheetHypotesis());
    page->SetTopLeftCorner({base, base + 1});
    page->SetTopRightCorner({base + 200, -base});
    page->SetBottomLeftCorner({INT32_MIN, base + 300});
    page->SetBottomRightCorner({base + 200, INT32_MAX});
    page->SetScore(score);
    return page;
}

// Derives the page corners from the orientation and gives the pages fixed scores. Orientation 3
// puts the first page at base 30 and the second at -30. With orientation 0 both pages have the
// same corners, and only the scores 0.25 and 0.5 tell them apart.
CPtr<IPassportHypotesis> MakeArchivedSpread(int32_t fold, int32_t orientation, double score)
{
    const CPtr<IPassportHypotesis> spread(new CPassportHypotesis());
    spread->SetFoldDirection(fold);
    spread->SetOrientation(orientation);
    // The remainder keeps the product small for extreme orientations: INT32_MAX gives 647 and so
    // base 6470, where multiplying the full value by 10 would overflow.
    spread->SetFirstPage(MakePassportPage(10 * (orientation % 1000), 0.25));
    spread->SetSecondPage(MakePassportPage(-10 * (orientation % 1000), 0.5));
    spread->SetScore(score);
    return spread;
}

// Yields the form in which a page stands inside a hypothesis and an item inside a list, written by
// WriteObject. StoredBytes of a hypothesis differs: it starts directly with the fold direction.
std::vector<uint8_t> WriteObjectBytes(const Vtrl::IObject* object)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    archive.WriteObject(object);
    // The archive is closed before the buffer is read, so the copy is taken only once writing has
    // ended. The bytes are copied out because the memory file is local to this function.
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

void AppendPassportBytes(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
}

// Makes the four bytes that open a stored list, in the byte order of the machine. Negative counts
// are allowed, since the damage tests need them: -1 becomes four 0xFF bytes.
std::vector<uint8_t> PassportCount(int32_t count)
{
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &count, 4);
    return bytes;
}

void ExpectSamePage(const CPtr<ISheetHypotesis>& actual, const CPtr<ISheetHypotesis>& expected)
{
    // Either both pages are null or neither is. A failed ASSERT leaves only this helper, so the
    // calling test goes on, but null pages are not dereferenced here.
    ASSERT_EQ(actual.IsNull(), expected.IsNull());
    if (actual.IsNull()) {
        return;
    }
    EXPECT_EQ(actual->GetTopLeftCorner(), expected->GetTopLeftCorner());
    EXPECT_EQ(actual->GetTopRightCorner(), expected->GetTopRightCorner());
    EXPECT_EQ(actual->GetBottomLeftCorner(), expected->GetBottomLeftCorner());
    EXPECT_EQ(actual->GetBottomRightCorner(), expected->GetBottomRightCorner());
    // Comparing bits tells 0.0 from -0.0 and lets a NaN match itself, neither of which == on
    // doubles would do.
    EXPECT_EQ(std::bit_cast<uint64_t>(actual->GetScore()), std::bit_cast<uint64_t>(expected->GetScore()));
}

// Takes plain pointers, so that a hypothesis on the stack can be compared with one held by a CPtr.
// Two nulls count as the same, which the list tests need for their null items.
void ExpectSameSpread(const IPassportHypotesis* actual, const IPassportHypotesis* expected)
{
    ASSERT_EQ(actual == nullptr, expected == nullptr);
    if (actual == nullptr) {
        return;
    }
    EXPECT_EQ(actual->GetFoldDirection(), expected->GetFoldDirection());
    EXPECT_EQ(actual->GetOrientation(), expected->GetOrientation());
    EXPECT_EQ(std::bit_cast<uint64_t>(actual->GetScore()), std::bit_cast<uint64_t>(expected->GetScore()));
    ExpectSamePage(actual->GetFirstPage(), expected->GetFirstPage());
    ExpectSamePage(actual->GetSecondPage(), expected->GetSecondPage());
}

TEST_F(PassportHypotheses, NewObjectsHoldTheDefaults)
{
    const CPtr<IPassportHypotesis> spread = Vtrl::CreateObject<IPassportHypotesis>(Image::PassportHypotesisClassName);
    EXPECT_EQ(spread->GetFoldDirection(), Image::PFD_Vertical);
    EXPECT_EQ(spread->GetScore(), 0.0);
    EXPECT_EQ(spread->GetOrientation(), 0);
    const CPtr<ISheetHypotesis> first = spread->GetFirstPage();
    const CPtr<ISheetHypotesis> second = spread->GetSecondPage();
    ASSERT_FALSE(first.IsNull());
    ASSERT_FALSE(second.IsNull());
    EXPECT_NE(first.Get(), second.Get());
    for (const CPtr<ISheetHypotesis>& page : {first, second}) {
        // The asserts above have ruled out null, so a null result here can only mean a page of
        // another class.
        EXPECT_NE(dynamic_cast<Image::CSheetHypotesis*>(page.Get()), nullptr);
        EXPECT_EQ(page->GetTopLeftCorner(), CPoint(0, 0));
        EXPECT_EQ(page->GetBottomRightCorner(), CPoint(0, 0));
        EXPECT_EQ(page->GetScore(), 0.0);
    }
    // Two hypotheses never share a page.
    const CPtr<IPassportHypotesis> other = Vtrl::CreateObject<IPassportHypotesis>(Image::PassportHypotesisClassName);
    // The variable first still holds its page, so that address cannot have been reused and a
    // different pointer really means a different page.
    EXPECT_NE(other->GetFirstPage().Get(), first.Get());

    const CPtr<Image::IPassportHypoteses> list =
        Vtrl::CreateObject<Image::IPassportHypoteses>(Image::PassportHypotesesClassName);
    EXPECT_EQ(list->GetCount(), 0);
}

TEST_F(PassportHypotheses, SettersReplaceAndReleasePages)
{
    CPassportHypotesis spread;
    const CPtr<ISheetHypotesis> page = MakePassportPage(3, 1);
    spread.SetSecondPage(page);
    EXPECT_EQ(spread.GetSecondPage().Get(), page.Get());
    spread.SetSecondPage(nullptr);
    EXPECT_TRUE(spread.GetSecondPage().IsNull());
    EXPECT_EQ(page->GetTopLeftCorner(), CPoint(3, 4)); // the caller's page outlives the hypothesis' hold
    // Any values are held: the finder's page extraction checks the orientation code.
    spread.SetFoldDirection(-5);
    spread.SetOrientation(77);
    EXPECT_EQ(spread.GetFoldDirection(), -5);
    EXPECT_EQ(spread.GetOrientation(), 77);
}

TEST_F(PassportHypotheses, TheArchiveOfAHypothesisIsFoldOrientationPagesScore)
{
    const CPtr<IPassportHypotesis> spread = MakeArchivedSpread(0, 3, 0.1);
    spread->SetSecondPage(nullptr);
    std::vector<uint8_t> expected{0x00, 0x03};
    // The first page has base 30, from orientation 3. Fold 0 and orientation 3 take one byte each
    // in front of it.
    AppendPassportBytes(expected, WriteObjectBytes(spread->GetFirstPage().Get()));
    expected.push_back(0x00); // the null page
    const double score = 0.1;
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&score);
    expected.insert(expected.end(), raw, raw + 8);
    EXPECT_EQ(TestSupport::StoredBytes(*spread), expected);

    // A new hypothesis starts with two pages, so the null second page checked below shows that
    // loading replaces a default page instead of keeping it.
    CPassportHypotesis read;
    EXPECT_EQ(TestSupport::LoadBytes(read, expected, u"spread.arc"), static_cast<int64_t>(expected.size()));
    ExpectSameSpread(&read, spread.Get());
    EXPECT_TRUE(read.GetSecondPage().IsNull());
}

TEST_F(PassportHypotheses, RoundTripsKeepEveryFieldBitForBit)
{
    // These are values that a detour through text or a narrower type could change: a negative
    // zero, a rounded fraction, the smallest denormal, an infinity and a NaN with payload bits
    // set.
    const double scores[] = {0.0,
                             -0.0,
                             1.0 / 3.0,
                             std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::infinity(),
                             std::bit_cast<double>(uint64_t{0x7FF8000000012345})};
    // 127 and 128 lie on either side of what seven bits can hold; the others cover the sign and
    // both ends of the range.
    const int32_t codes[] = {0, 1, 127, 128, -1, INT32_MIN, INT32_MAX};
    for (const double score : scores) {
        for (const int32_t code : codes) {
            SCOPED_TRACE(testing::Message() << "score " << score << ", code " << code);
            // The complement gives the orientation a value that differs from the fold direction
            // and cannot overflow as a negation of INT32_MIN would. Code 0 pairs with -1, and
            // INT32_MIN with INT32_MAX.
            const CPtr<IPassportHypotesis> spread = MakeArchivedSpread(code, ~code, score);
            const std::vector<uint8_t> bytes = TestSupport::StoredBytes(*spread);
            CPassportHypotesis read;
            TestSupport::LoadBytes(read, bytes, u"spread.arc");
            ExpectSameSpread(&read, spread.Get());
            // Storing the loaded object again must give the same bytes, which also covers anything
            // the field comparison does not look at.
            EXPECT_EQ(TestSupport::StoredBytes(read), bytes);
        }
    }
}

TEST_F(PassportHypotheses, ListsKeepOrderAndNullItems)
{
    CPassportHypoteses list;
    list.Add(MakeArchivedSpread(1, 0, 0.9));
    list.Add(nullptr);
    list.Add(MakeArchivedSpread(0, 2, 0.4));
    const std::vector<uint8_t> bytes = TestSupport::StoredBytes(list);
    // Both a file of known length and a stream of unknown length.
    for (const bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "stream" : "memory file");
        CPassportHypoteses read;
        read.Add(MakeArchivedSpread(1, 1, 7)); // replaced by what is read
        if (stream) {
            TestSupport::CStreamFile file(bytes);
            TestSupport::LoadFrom(read, file);
        } else {
            TestSupport::LoadBytes(read, bytes, u"spreads.arc");
        }
        // An ASSERT, because the loop below reads three items by index.
        ASSERT_EQ(read.GetCount(), 3);
        for (int32_t i = 0; i < 3; ++i) {
            ExpectSameSpread(read.GetAt(i).Get(), list.GetAt(i).Get());
        }
        // Loading has to create its own objects; equal fields alone would not show that.
        EXPECT_NE(read.GetAt(0).Get(), list.GetAt(0).Get());
        EXPECT_EQ(TestSupport::StoredBytes(read), bytes);
    }

    // Count 0 is four zero bytes, and empties a list it is read into.
    CPassportHypoteses empty;
    EXPECT_EQ(TestSupport::StoredBytes(empty), std::vector<uint8_t>(4, 0));
    CPassportHypoteses emptied;
    emptied.Add(MakeArchivedSpread(1, 1, 1));
    TestSupport::LoadBytes(emptied, std::vector<uint8_t>(4, 0), u"spreads.arc");
    EXPECT_EQ(emptied.GetCount(), 0);
}

// Each case fixes the error, the final count and how many leading items are kept. A failed load
// does not restore the old list, unlike the load of a single hypothesis.
TEST_F(PassportHypotheses, DamagedListsAreRefusedAndHoldWhatWasReadThenNulls)
{
    const CPtr<IPassportHypotesis> good = MakeArchivedSpread(1, 2, 0.75);
    const std::vector<uint8_t> goodItem = WriteObjectBytes(good.Get());
    // An object of another class where a hypothesis belongs: an image curve.
    const std::vector<uint8_t> curve = WriteObjectBytes(Image::CreateTwoPointImageCurve({0, 0}, {5, 5}).Get());

    // The count promises three items, and the one after the curve is intact. It still has to end
    // up null, which shows that reading stops at the first bad item.
    std::vector<uint8_t> secondWrong = PassportCount(3);
    AppendPassportBytes(secondWrong, goodItem);
    AppendPassportBytes(secondWrong, curve);
    AppendPassportBytes(secondWrong, goodItem);
    std::vector<uint8_t> cutShort = PassportCount(2);
    AppendPassportBytes(cutShort, goodItem);
    AppendPassportBytes(cutShort, goodItem);
    // The score is the last field of a hypothesis, so dropping one byte leaves seven of its eight.
    // The second item is then not kept, although its pages were complete.
    cutShort.pop_back();
    // More items than bytes: refused before anything is reserved.
    std::vector<uint8_t> tooMany = PassportCount(INT32_MAX);
    AppendPassportBytes(tooMany, goodItem);

    const struct {
        const char* What;
        std::vector<uint8_t> Bytes;
        const char* Error;
        // Length of the list after the failed load, null entries included.
        int32_t Count;
        // Number of leading items that must equal the good one; the entries from here up to Count
        // must be null. Count 3 with Read 1 means one item and two nulls.
        int32_t Read;
    } cases[] = {
        {"count -1", PassportCount(-1), "ERR_BAD_ARCHIVE", 0, 0},
        {"count beyond the bytes", tooMany, "ERR_BAD_ARCHIVE", 0, 0},
        {"a curve as the second item", secondWrong, "ERR_BAD_ARCHIVE", 3, 1},
        {"cut inside the last score", cutShort, "ERR_END_OF_ARCHIVE", 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        CPassportHypoteses list;
        // The list starts with one item, so the cases that expect a count of 0 also show that the
        // old content is gone when the count itself is refused.
        list.Add(MakeArchivedSpread(0, 0, 5));
        EXPECT_EQ(TestSupport::CheckErrorOf([&] { TestSupport::LoadBytes(list, c.Bytes, u"spreads.arc"); }), c.Error);
        ASSERT_EQ(list.GetCount(), c.Count);
        for (int32_t i = 0; i < c.Count; ++i) {
            if (i < c.Read) {
                ExpectSameSpread(list.GetAt(i).Get(), good.Get());
            } else {
                EXPECT_TRUE(list.GetAt(i).IsNull()) << i;
            }
        }
    }
    // From a stream the count cannot be checked: the list holds the items read, and no nulls.
    CPassportHypoteses streamed;
    TestSupport::CStreamFile file(secondWrong);
    EXPECT_EQ(TestSupport::CheckErrorOf([&] { TestSupport::LoadFrom(streamed, file); }), "ERR_BAD_ARCHIVE");
    // The same bytes left three entries when they were loaded with a known length.
    ASSERT_EQ(streamed.GetCount(), 1);
    ExpectSameSpread(streamed.GetAt(0).Get(), good.Get());
}

// A hypothesis changes only if the whole load succeeds. The cut archive shows this best: fold 1,
// orientation 1 and both pages are readable before the score fails, yet the target keeps its fold
// 0 and orientation 2.
TEST_F(PassportHypotheses, DamagedHypothesesAreRefusedAndLeftAsTheyWere)
{
    const CPtr<IPassportHypotesis> source = MakeArchivedSpread(1, 1, 0.5);
    const std::vector<uint8_t> good = TestSupport::StoredBytes(*source);
    // A hypothesis stored where a page belongs.
    std::vector<uint8_t> pageOfWrongClass{0x01, 0x01};
    AppendPassportBytes(pageOfWrongClass, WriteObjectBytes(MakeArchivedSpread(0, 0, 0).Get()));
    const struct {
        const char* What;
        std::vector<uint8_t> Bytes;
        const char* Error;
    } cases[] = {
        {"cut inside the score", std::vector<uint8_t>(good.begin(), good.end() - 1), "ERR_END_OF_ARCHIVE"},
        {"a small value of six bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, "ERR_BAD_ARCHIVE"},
        {"a hypothesis as page 1", pageOfWrongClass, "ERR_BAD_ARCHIVE"},
        {"an unknown class as page 1", {0x00, 0x00, 0x01, 0x03, 'X', 0, 'Y', 0, 'Z', 0}, "ERR_BAD_ARCHIVE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const CPtr<IPassportHypotesis> target = MakeArchivedSpread(0, 2, 9);
        // The stored bytes serve as a snapshot of all archived fields, pages included, so a partly
        // applied load shows as a difference.
        const std::vector<uint8_t> before = TestSupport::StoredBytes(*target);
        EXPECT_EQ(TestSupport::CheckErrorOf([&] { TestSupport::LoadBytes(*target, c.Bytes, u"spread.arc"); }), c.Error);
        EXPECT_EQ(TestSupport::StoredBytes(*target), before);
    }
}

// Tries index 0 on an empty list, then the index equal to the count and a negative one on a list
// of one item.
TEST_F(PassportHypotheses, IndexesOutsideTheListAreProgrammingErrors)
{
    CPassportHypoteses list;
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("passporthypotheses.cpp", [&] { list.GetAt(0); }));
    list.Add(MakeArchivedSpread(1, 0, 0));
    EXPECT_FALSE(list.GetAt(0).IsNull());
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("passporthypotheses.cpp", [&] { list.GetAt(1); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("passporthypotheses.cpp", [&] { list.GetAt(-1); }));
}

// Whether the scores run from the largest down, NaNs last.
bool ScoresRunDown(const Vtrl::CObjectArray<IPassportHypotesis>& spreads)
{
    for (int i = 1; i < spreads.GetSize(); ++i) {
        const double before = spreads[i - 1]->GetScore();
        const double after = spreads[i]->GetScore();
        // After a NaN only another NaN may follow; after a number, a NaN or anything not larger
        // may. So 0.7, 0.5, NaN passes and NaN, 0.5 fails. Equal scores pass in either order, as
        // do 0.0 and -0.0.
        if (std::isnan(before) ? !std::isnan(after) : (!std::isnan(after) && after > before)) {
            return false;
        }
    }
    return true;
}

TEST_F(PassportHypotheses, SortingOrdersByScoreWithNaNLast)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<std::vector<double>> lists = {
        {}, {nan}, {0.5, nan, 0.7}, {nan, nan, 1, -inf, inf, 0, -0.0, 2}, {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9},
    };
    // Longer lists, partitioned before the small ranges are finished, with NaNs as middle items.
    std::mt19937 random(97);
    // The generator has a fixed seed, so a failure can be repeated with the same standard library;
    // the distributions may give other values in another one.
    for (const int size : {9, 17, 40, 200}) {
        std::vector<double> scores;
        for (int i = 0; i < size; ++i) {
            const int kind = std::uniform_int_distribution<int>(0, 9)(random);
            // About three scores in ten are NaN. The rest are multiples of 0.25 from -1.25 to
            // 1.25, only eleven values, so the longer lists are full of ties.
            scores.push_back(kind < 3 ? nan : std::uniform_int_distribution<int>(-5, 5)(random) * 0.25);
        }
        scores[size / 2] = nan;
        lists.push_back(scores);
    }
    // With NaNs alone each comparison by < or > is false, so the sort must still come to an end
    // without relying on one being true.
    lists.push_back(std::vector<double>(33, nan));
    for (const std::vector<double>& scores : lists) {
        SCOPED_TRACE(testing::Message() << scores.size() << " scores");
        Vtrl::CObjectArray<IPassportHypotesis> spreads;
        for (const double score : scores) {
            spreads.Add(MakeArchivedSpread(1, 0, score));
        }
        // Plain pointers are enough for the comparison, since the array holds the objects
        // throughout.
        std::vector<IPassportHypotesis*> before;
        for (const CPtr<IPassportHypotesis>& spread : spreads) {
            before.push_back(spread.Get());
        }
        Image::SortPassportHypothesesByScore(spreads);
        EXPECT_TRUE(ScoresRunDown(spreads));
        std::vector<IPassportHypotesis*> after;
        for (const CPtr<IPassportHypotesis>& spread : spreads) {
            after.push_back(spread.Get());
        }
        // Ordering both lists by address removes the effect of the sort, so a lost or doubled item
        // shows. ScoresRunDown could not notice that. The order among equal scores is left open.
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before); // the same objects, each once
    }
}

TEST_F(PassportHypotheses, SortingRefusesANullItemBeforeMovingAnything)
{
    Vtrl::CObjectArray<IPassportHypotesis> spreads;
    // 0.1 stands before 0.9, the wrong way round for a falling order, so a sort that had begun to
    // move items could be seen in the first place.
    spreads.Add(MakeArchivedSpread(1, 0, 0.1));
    spreads.Add(CPtr<IPassportHypotesis>());
    spreads.Add(MakeArchivedSpread(1, 0, 0.9));
    const IPassportHypotesis* first = spreads[0].Get();
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("passporthypotheses.cpp",
                                                   [&] { Image::SortPassportHypothesesByScore(spreads); }));
    EXPECT_EQ(spreads[0].Get(), first);
    EXPECT_TRUE(spreads[1].IsNull());
}

} // namespace

// The images-regions iterator: its row intervals and region lists, and how it locks rows, against
// brute-force coverage, through readers that record every lock.
#include "quality/imagesregionsiterator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "Image/region.h"
#include "bwimagetesting.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "internalerror.h"
#include "services.h"

namespace RegionsIteratorTesting {

using Image::CImagesRegionsIterator;
using Image::CRegionsRowInterval;
using Image::IImage;
using Image::IRegion;
using Vtrl::CPtr;
using Mode = CImagesRegionsIterator::TListMode;

// Regions and images are handed to the iterator, which walks the rows covered by some region from
// top to bottom and skips the gaps. At each row it offers the regions active, started and ended
// there, and three line slots for the row above, the row itself and the row below. The tests put
// wrapper images around the real ones, whose readers note each lock and unlock in a shared record
// before passing the call on. Walk and record are then compared with hand-worked values and with a
// direct computation from the regions' bounding boxes.
CPtr<IRegion> RectRegion(Vtrl::CRect rect)
{
    CPtr<IRegion> region = Vtrl::CreateObject<IRegion>(u"Image.Region");
    region->SetRect(rect);
    return region;
}

// A gray image of `width` x `height` whose pixel (x, y) is (7 x + 13 y) mod 256.
CPtr<IImage> PatternGrayImage(int32_t width, int32_t height)
{
    const CPtr<IImage> image(new Image::CMemoryGrayImage(width, height));
    {
        // The inner block releases the writer before the image is returned for reading.
        const CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
        for (int32_t y = 0; y < height; ++y) {
            Image::CGrayColor* line = writer->LockLine(y);
            for (int32_t x = 0; x < width; ++x) {
                // The value depends on both coordinates, so a wrong row or column shows up: pixel
                // (4, 0) is 28 and pixel (1, 9) is 124.
                line[x] = static_cast<Image::CGrayColor>((7 * x + 13 * y) & 255);
            }
            writer->UnlockLine(y);
        }
    }
    return image;
}

// Every lock and unlock of the readers of one image.
struct CLockRecord {
    // Every row locked, in order of locking; unlocking does not remove it, so this is the full
    // history.
    std::vector<int32_t> Locked;
    // The rows locked at present. A multiset, because a row locked twice must also be unlocked
    // twice.
    std::multiset<int32_t> Held;
    size_t MostHeld = 0;
    void Lock(int32_t y)
    {
        Locked.push_back(y);
        Held.insert(y);
        MostHeld = std::max(MostHeld, Held.size());
    }
    // Unlocking a row that is not held fails the test. The assertion leaves only this method, so
    // the calling reader still passes the unlock on.
    void Unlock(int32_t y)
    {
        const auto at = Held.find(y);
        ASSERT_NE(at, Held.end()) << "unlock of row " << y << " not held";
        // Erasing through the iterator removes one entry; erasing by value would drop every lock
        // of that row.
        Held.erase(at);
    }
};

// One template serves both kinds of reader: Base is the reader interface and Item the element type
// its lines are made of. The lines are those of the inner reader, so their contents are not
// altered.
template <class Base, class Item> class CRecordingReader final : public Base {
public:
    CRecordingReader(CPtr<Base> inner, std::shared_ptr<CLockRecord> record)
        : m_inner(std::move(inner)), m_record(std::move(record))
    {
    }
    const Item* LockLine(int32_t y) override
    {
        m_record->Lock(y);
        return m_inner->LockLine(y);
    }
    void UnlockLine(int32_t y) override
    {
        m_record->Unlock(y);
        m_inner->UnlockLine(y);
    }

private:
    CPtr<Base> m_inner;
    // Shared with the image, so the record stays valid whichever of the two is destroyed first.
    std::shared_ptr<CLockRecord> m_record;
};

// An image whose readers record their locks in `Record`.
class CRecordingImage final : public IImage {
public:
    explicit CRecordingImage(CPtr<IImage> inner) : m_inner(std::move(inner)) {}
    CPtr<Image::IImageInfo> GetImageInfo() const override { return m_inner->GetImageInfo(); }
    Image::TImageColorType GetColorType() const override { return m_inner->GetColorType(); }
    // The inner image's colour type picks the wrapper: run-length images get a stroke reader and
    // all others a gray one. Each reader created writes to the same record, so locks from several
    // readers would add up there.
    CPtr<Image::IImageReader> CreateReader() override
    {
        if (m_inner->GetColorType() == Image::ICT_RLE) {
            return CPtr<Image::IImageReader>(new CRecordingReader<Image::IRLEImageReader, Image::CRleStroke>(
                Image::CreateRLEImageReader(m_inner), Record));
        }
        return CPtr<Image::IImageReader>(new CRecordingReader<Image::IGrayImageReader, Image::CGrayColor>(
            Image::CreateGrayImageReader(m_inner), Record));
    }
    // The wrapped images are filled beforehand, so a request for a writer during the walk is an
    // error.
    CPtr<Image::IImageWriter> CreateWriter() override { Vtrl::InternalError(); }
    bool IsWriterMarked() const override { return false; }

    std::shared_ptr<CLockRecord> Record = std::make_shared<CLockRecord>();

private:
    CPtr<IImage> m_inner;
};

// A terminated run-length line copied up to its terminator.
BWTesting::Strokes CopiedLineOfSlot(const Image::CRleStroke* line)
{
    BWTesting::Strokes strokes;
    do {
        strokes.push_back(*line);
    } while (!IsRleTerminator(*line++));
    return strokes;
}

// What one step of the walk showed.
struct CIteratorStep {
    int32_t Row;
    // Regions are identified by address and kept in sets, so comparisons do not depend on the
    // order of the iterator's lists.
    std::set<const IRegion*> Active, Started, Ended;
};

// The lists hold region indexes, which GetRegion turns into objects. A set would hide a repeated
// region, so the insertion itself is checked.
std::set<const IRegion*> RegionsOfList(const CImagesRegionsIterator& it, const Vtrl::CArray<int32_t>& list)
{
    std::set<const IRegion*> regions;
    for (const int32_t r : list) {
        EXPECT_TRUE(regions.insert(&it.GetRegion(r)).second) << "a region twice in one list";
    }
    return regions;
}

std::vector<CIteratorStep> WalkIterator(CImagesRegionsIterator& it)
{
    std::vector<CIteratorStep> steps;
    // A new iterator already stands on its first row, so the row is read before the first Next; a
    // plain while loop would miss it.
    do {
        steps.push_back({it.GetRow(), RegionsOfList(it, it.GetActive()), RegionsOfList(it, it.GetStarted()),
                         RegionsOfList(it, it.GetEnded())});
    } while (it.Next());
    // Once the walk has ended, a further call must keep returning false.
    EXPECT_FALSE(it.Next());
    return steps;
}

TEST(ImagesRegionsIterator, IntervalsAreCutAtEveryTopAndBottom)
{
    // Rectangles are given as left, top, right, bottom, and intervals include their first row but
    // not their last. Rows 5..9 and 7..14 are cut at 5, 7, 10 and 15 and give three intervals.
    // Uncovered rows, such as 3..9 in the second case, belong to no interval, and a bottom that
    // meets another region's top cuts only once.
    const struct {
        std::vector<Vtrl::CRect> rects;
        std::vector<CRegionsRowInterval> intervals;
    } cases[] = {
        {{{0, 5, 4, 10}, {2, 7, 6, 15}}, {{5, 7}, {7, 10}, {10, 15}}},
        {{{0, 0, 4, 3}, {0, 10, 4, 13}}, {{0, 3}, {10, 13}}},
        {{{0, 0, 4, 10}, {1, 3, 2, 5}}, {{0, 3}, {3, 5}, {5, 10}}},
        {{{0, 0, 4, 5}, {0, 5, 4, 8}}, {{0, 5}, {5, 8}}},
        {{{0, 2, 4, 6}, {1, 2, 3, 6}}, {{2, 6}}},
        {{{0, 19, 4, 20}}, {{19, 20}}},
    };
    for (const auto& c : cases) {
        Vtrl::CObjectArray<IRegion> regions;
        for (const Vtrl::CRect& rect : c.rects) {
            regions.Add(RectRegion(rect));
        }
        CImagesRegionsIterator it(regions, nullptr, PatternGrayImage(8, 20), Mode::AllLists);
        std::vector<CRegionsRowInterval> intervals;
        for (const CRegionsRowInterval& interval : it.GetIntervals()) {
            intervals.push_back(interval);
        }
        EXPECT_EQ(intervals, c.intervals) << c.rects.size() << " regions from row " << c.rects[0].top;
    }
}

TEST(ImagesRegionsIterator, RegionGivenTwiceIsVisitedOnce)
{
    const CPtr<IRegion> twice = RectRegion({0, 5, 4, 10});
    const CPtr<IRegion> other = RectRegion({0, 7, 4, 15});
    Vtrl::CObjectArray<IRegion> regions;
    regions.Add(twice);
    regions.Add(other);
    // The same object is added again, not an equal rectangle, so it is the identity of the region
    // that must be recognised.
    regions.Add(twice);
    CImagesRegionsIterator it(regions, nullptr, PatternGrayImage(8, 20), Mode::AllLists);
    ASSERT_EQ(it.GetRegionCount(), 2);
    EXPECT_EQ(&it.GetRegion(0), twice.Get());
    const std::vector<CIteratorStep> steps = WalkIterator(it);
    // Rows 5..14 are visited, so steps[i] stands on row 5 + i. The second region starts at row 7,
    // which is step 2.
    ASSERT_EQ(steps.size(), 10u);
    EXPECT_EQ(steps[0].Started, std::set<const IRegion*>{twice.Get()});
    EXPECT_EQ(steps[2].Started, std::set<const IRegion*>{other.Get()});
    EXPECT_EQ(steps[2].Active, (std::set<const IRegion*>{twice.Get(), other.Get()}));
    // Step 5 is row 10, the bottom of the first region: an end is reported on the first row after
    // the region, not on its last one.
    EXPECT_EQ(steps[5].Ended, std::set<const IRegion*>{twice.Get()});
    // The region reaching the last row is never reported as ended.
    for (const CIteratorStep& step : steps) {
        // This region's bottom is 15 but the walk stops at 14, so there is no later row on which
        // to report its end.
        EXPECT_EQ(step.Ended.count(other.Get()), 0u) << step.Row;
    }
}

// Rows 0..2 and 10..12: the jump from row 2 locks rows 9, 10 and 11 anew; the slots of rows -1
// and H hold the empty line and no gray line.
TEST(ImagesRegionsIterator, JumpFetchesTheThreeRowsAnewAndSlotsOutsideAreEmpty)
{
    BWTesting::CDensePage page(6, 13);
    page.Fill(1, 0, 3, 13);
    const CPtr<CRecordingImage> bw(new CRecordingImage(BWTesting::MakeImage(page)));
    const CPtr<CRecordingImage> gray(new CRecordingImage(PatternGrayImage(6, 13)));
    Vtrl::CObjectArray<IRegion> regions;
    // The lower region is added first, yet the walk must begin at row 0, so the order of the input
    // does not matter.
    regions.Add(RectRegion({0, 10, 6, 13}));
    regions.Add(RectRegion({0, 0, 6, 3}));
    CImagesRegionsIterator it(regions, CPtr<IImage>(bw.Get()), CPtr<IImage>(gray.Get()), Mode::AllLists);
    EXPECT_EQ(it.GetRow(), 0);
    // On row 0 the upper slot would be row -1. Its run-length line can still be read and is empty
    // at once, while its gray line is null and must not be read.
    EXPECT_EQ(it.GetSlot(0).Row, -1);
    EXPECT_EQ(it.GetSlot(0).GrayLine, nullptr);
    ASSERT_NE(it.GetSlot(0).BWLine, nullptr);
    EXPECT_TRUE(IsRleTerminator(it.GetSlot(0).BWLine[0]));
    EXPECT_EQ(it.GetSlot(1).GrayLine[4], 28);
    ASSERT_TRUE(it.Next());
    ASSERT_TRUE(it.Next());
    EXPECT_EQ(it.GetRow(), 2);
    ASSERT_TRUE(it.Next());
    EXPECT_EQ(it.GetRow(), 10);
    // Row 0 locks 0 and 1, rows 1 and 2 each add the row below, and the jump to row 10 locks 9, 10
    // and 11. Rows 4..8 are not touched.
    EXPECT_EQ(bw->Record->Locked, (std::vector<int32_t>{0, 1, 2, 3, 9, 10, 11}));
    EXPECT_EQ(gray->Record->Locked, bw->Record->Locked);
    for (int k = 0; k < 3; ++k) {
        // Slot k holds row y - 1 + k, here with y = 10.
        EXPECT_EQ(it.GetSlot(k).Row, 9 + k);
        EXPECT_EQ(CopiedLineOfSlot(it.GetSlot(k).BWLine), BWTesting::RowLine(page, 9 + k));
        EXPECT_EQ(it.GetSlot(k).GrayLine[1], (7 + 13 * (9 + k)) & 255);
    }
    // These two steps go to rows 11 and 12. On 12 the lower slot would be row 13, outside an image
    // of 13 rows.
    ASSERT_TRUE(it.Next());
    ASSERT_TRUE(it.Next());
    EXPECT_EQ(it.GetRow(), 12);
    EXPECT_EQ(it.GetSlot(2).Row, -1);
    EXPECT_EQ(it.GetSlot(2).GrayLine, nullptr);
    EXPECT_TRUE(IsRleTerminator(it.GetSlot(2).BWLine[0]));
    EXPECT_FALSE(it.Next());
    // The iterator is still alive here, so it must release its rows when the walk ends and not
    // only on destruction.
    EXPECT_TRUE(bw->Record->Held.empty());
    EXPECT_TRUE(gray->Record->Held.empty());
    EXPECT_EQ(it.GetSlot(1).Row, -1);
}

// Without a black-and-white image the slots' run-length lines are null inside the image.
TEST(ImagesRegionsIterator, SlotsHoldNoLineOfAnImageNotGiven)
{
    Vtrl::CObjectArray<IRegion> regions;
    // The region is row 1 of 3, so all three slots lie inside the image and a null line can only
    // mean that the image was not given.
    regions.Add(RectRegion({0, 1, 2, 2}));
    CImagesRegionsIterator it(regions, nullptr, PatternGrayImage(3, 3), Mode::ActiveOnly);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(it.GetSlot(k).BWLine, nullptr) << k;
        EXPECT_NE(it.GetSlot(k).GrayLine, nullptr) << k;
    }
    // The region does start on this row, but in this mode only the active list is filled.
    EXPECT_TRUE(it.GetStarted().IsEmpty());
    EXPECT_EQ(it.GetActive().GetSize(), 1);
}

// Random regions (rectangles and unions of two) on random pages, some given twice: the rows,
// lists and lines against brute-force coverage, and the readers' locks.
TEST(ImagesRegionsIterator, RandomRegionsAgainstBruteForce)
{
    std::mt19937 random(4711);
    for (int round = 0; round < 60; ++round) {
        const int32_t width = 1 + static_cast<int32_t>(random() % 30);
        const int32_t height = 1 + static_cast<int32_t>(random() % 60);
        const BWTesting::CDensePage page = BWTesting::RandomPage(random, width, height);
        const CPtr<CRecordingImage> bw(new CRecordingImage(BWTesting::MakeImage(page)));
        const CPtr<CRecordingImage> gray(new CRecordingImage(PatternGrayImage(width, height)));
        // A rectangle is never empty and stays inside the page. Its height is at most 1 + height /
        // 4, for instance 16 of 60 rows, so that uncovered gaps between regions occur often.
        const auto randomRect = [&] {
            const int32_t top = static_cast<int32_t>(random() % height);
            const int32_t bottom = top + 1 + static_cast<int32_t>(random() % std::min(height - top, 1 + height / 4));
            const int32_t left = static_cast<int32_t>(random() % width);
            const int32_t right = left + 1 + static_cast<int32_t>(random() % (width - left));
            return Vtrl::CRect(left, top, right, bottom);
        };
        Vtrl::CObjectArray<IRegion> regions;
        // Each region once, even when it is given twice. The plain pointers stay valid because the
        // array above holds the regions.
        std::vector<const IRegion*> distinct;
        const int count = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < count; ++i) {
            CPtr<IRegion> region = RectRegion(randomRect());
            if (random() % 3 == 0) {
                // The two rectangles may leave rows between them, but the expected coverage uses
                // the bounding box, so such rows count as covered.
                region->AddRect(randomRect());
            }
            regions.Add(region);
            distinct.push_back(region.Get());
            if (random() % 4 == 0) {
                regions.Add(region);
            }
        }
        const Mode mode = random() % 2 == 0 ? Mode::AllLists : Mode::ActiveOnly;
        std::vector<CIteratorStep> steps;
        // The row of every lock, with the run of covered rows it was taken in.
        std::vector<std::pair<int32_t, int32_t>> locksInRuns;
        {
            CImagesRegionsIterator it(regions, CPtr<IImage>(bw.Get()), CPtr<IImage>(gray.Get()), mode);
            int32_t run = 0;
            size_t seen = 0;
            do {
                // A row that does not directly follow the previous one begins a new run. This
                // comes before the locks are collected, so the locks taken for the jump count
                // towards the new run.
                if (!steps.empty() && it.GetRow() != steps.back().Row + 1) {
                    ++run;
                }
                // Takes only the locks added since the last step; on the first step these are the
                // ones made by the constructor.
                for (; seen < bw->Record->Locked.size(); ++seen) {
                    locksInRuns.emplace_back(bw->Record->Locked[seen], run);
                }
                const int32_t y = it.GetRow();
                for (int k = 0; k < 3; ++k) {
                    const Image::CRegionsRowSlot& slot = it.GetSlot(k);
                    const int32_t row = y - 1 + k;
                    // At the first and last row of the image one slot lies outside, and in an
                    // image of one row two do.
                    if (row < 0 || row >= height) {
                        EXPECT_EQ(slot.Row, -1);
                        EXPECT_EQ(slot.GrayLine, nullptr);
                        EXPECT_TRUE(IsRleTerminator(slot.BWLine[0]));
                        continue;
                    }
                    ASSERT_EQ(slot.Row, row);
                    EXPECT_EQ(CopiedLineOfSlot(slot.BWLine), BWTesting::RowLine(page, row));
                    EXPECT_EQ(slot.GrayLine[width - 1], (7 * (width - 1) + 13 * row) & 255);
                }
                steps.push_back({y, RegionsOfList(it, it.GetActive()), RegionsOfList(it, it.GetStarted()),
                                 RegionsOfList(it, it.GetEnded())});
                // Three slots are in use, so a fourth held row would mean that an old one was not
                // released.
                EXPECT_LE(bw->Record->Held.size(), 3u);
                EXPECT_LE(gray->Record->Held.size(), 3u);
            } while (it.Next());
        }
        EXPECT_TRUE(bw->Record->Held.empty());
        EXPECT_TRUE(gray->Record->Held.empty());
        // Both readers must be driven in step, with the same rows in the same order.
        EXPECT_EQ(gray->Record->Locked, bw->Record->Locked);

        // Brute force: a row is covered when it lies between some region's top and bottom.
        std::vector<int32_t> covered;
        for (int32_t y = 0; y < height; ++y) {
            for (const IRegion* region : distinct) {
                const Vtrl::CRect box = region->GetBoundingRect();
                if (box.top <= y && y < box.bottom) {
                    covered.push_back(y);
                    // One region is enough; going on would add the row once for each region
                    // covering it.
                    break;
                }
            }
        }
        ASSERT_EQ(steps.size(), covered.size());
        for (size_t i = 0; i < steps.size(); ++i) {
            const int32_t y = covered[i];
            // Before the first covered row, -1 stands for no row.
            const int32_t previous = i == 0 ? -1 : covered[i - 1];
            ASSERT_EQ(steps[i].Row, y);
            std::set<const IRegion*> active, started, ended;
            for (const IRegion* region : distinct) {
                const Vtrl::CRect box = region->GetBoundingRect();
                if (box.top <= y && y < box.bottom) {
                    active.insert(region);
                }
                if (box.top == y) {
                    started.insert(region);
                }
                // An end is due on the first visited row at or after the bottom. If the walk jumps
                // from row 2 to row 10, a region with bottom 3 ends at row 10, since 2 < 3 and 3
                // <= 10.
                if (previous < box.bottom && box.bottom <= y) {
                    ended.insert(region);
                }
            }
            EXPECT_EQ(steps[i].Active, active) << "row " << y;
            EXPECT_EQ(steps[i].Started, mode == Mode::AllLists ? started : std::set<const IRegion*>{}) << "row " << y;
            EXPECT_EQ(steps[i].Ended, mode == Mode::AllLists ? ended : std::set<const IRegion*>{}) << "row " << y;
        }

        // Locks: only rows within one of a covered row, in increasing order, each at most once
        // in a run of covered rows.
        const std::vector<int32_t>& locked = bw->Record->Locked;
        // Equal neighbours are allowed here. If row 3 is the only gap between rows 2 and 4, it is
        // locked as the row below 2 and again as the row above 4.
        EXPECT_TRUE(std::is_sorted(locked.begin(), locked.end()));
        for (const int32_t row : locked) {
            EXPECT_TRUE(
                std::any_of(covered.begin(), covered.end(), [row](int32_t y) { return std::abs(y - row) <= 1; }))
                << "row " << row << " locked";
        }
        std::set<std::pair<int32_t, int32_t>> onceInRun;
        for (const auto& lock : locksInRuns) {
            EXPECT_TRUE(onceInRun.insert(lock).second) << "row " << lock.first << " locked twice in one run";
        }
        // Locks are collected at visited rows only, so equal sizes show that the final Next, which
        // returned false, locked nothing more.
        EXPECT_EQ(locksInRuns.size(), locked.size());
    }
}

TEST(ImagesRegionsIterator, WrongCallsAreInternalErrors)
{
    const CPtr<IImage> gray = PatternGrayImage(8, 6);
    const CPtr<IImage> bw = TestSupport::Services()->CreateMemoryRLEImage(8, 6, 300);
    const CPtr<IImage> shorter = PatternGrayImage(8, 5);
    const CPtr<IImage> narrower = PatternGrayImage(7, 6);
    // The iterator is built and dropped at once, so the errors below must come from its
    // constructor.
    const auto make = [](std::vector<CPtr<IRegion>> list, const CPtr<IImage>& bwImage, const CPtr<IImage>& grayImage) {
        Vtrl::CObjectArray<IRegion> regions;
        for (const CPtr<IRegion>& region : list) {
            regions.Add(region);
        }
        CImagesRegionsIterator it(regions, bwImage, grayImage, Mode::AllLists);
    };
    const CPtr<IRegion> inside = RectRegion({0, 0, 8, 6});
    // The region fills the 8 x 6 images exactly and must be accepted. The calls below each depart
    // from this one, so the failure can be tied to what was changed.
    EXPECT_NO_THROW(make({inside}, bw, gray));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { make({}, bw, gray); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { make({inside}, nullptr, nullptr); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { make({inside}, bw, shorter); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { make({inside}, bw, narrower); }));
    // A gray image in the black-and-white place must be refused, and the next call tests the
    // reverse.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { make({inside}, gray, nullptr); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { make({inside}, nullptr, bw); }));
    // An empty region is refused, and the three calls after it go one pixel too far to the right,
    // to the bottom and to the left.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { make({RectRegion({0, 0, 0, 0})}, bw, gray); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { make({RectRegion({0, 0, 9, 6})}, bw, gray); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { make({RectRegion({0, 1, 8, 7})}, bw, gray); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { make({RectRegion({-1, 0, 3, 3})}, bw, gray); }));
    // A null region must be noticed even when a valid one comes before it.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { make({inside, nullptr}, bw, gray); }));
}

} // namespace RegionsIteratorTesting

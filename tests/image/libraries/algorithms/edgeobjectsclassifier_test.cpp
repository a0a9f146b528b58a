// Tests of the edge-object classifier: the point rules as tables of hand-made objects, the nesting
// and border counts, and the decision against a dense model of its cells.
#include "algorithms/edgeobjectsclassifier.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "algorithms/edgeobjectsextractor.h"
#include "bwimagetesting.h"

namespace {

using BWTesting::CDensePage;
using Image::CEdgeObject;
using Image::CEdgeObjects;
using Image::CEdgeObjectsClassifier;

struct CMade {
    Vtrl::CRect rect;
    int32_t pixels;
    int32_t runs;
    int32_t topEdge;
};

CEdgeObject* Make(CEdgeObjects& objects, const CMade& made)
{
    CEdgeObject* o = objects.AddObject();
    o->Rect = made.rect;
    o->Pixels = made.pixels;
    o->Runs = made.runs;
    o->TopEdgePixels = made.topEdge;
    return o;
}

TEST(EdgeObjectsClassifier, ParametersForAnImage)
{
    const CEdgeObjectsClassifier c(1000, 129);
    EXPECT_EQ(c.GridColumns, 16);
    EXPECT_EQ(c.GridRows, 3);
    EXPECT_EQ(c.SmallLimit, 20);
    EXPECT_EQ(c.SizeLimit, 102);
    EXPECT_EQ(c.RatioLow, 1);
    EXPECT_EQ(c.RatioHigh, 2);
    EXPECT_EQ(c.Penalty, 70);
    EXPECT_EQ(CEdgeObjectsClassifier(64, 64).GridColumns, 1);
    EXPECT_THROW(CEdgeObjectsClassifier(0, 10), Vtrl::CInternalError);
}

// General scoring on a 1000 x 1000 page (half page 500000, T = 500). Each object stands alone, so
// none has a nested object.
TEST(EdgeObjectsClassifier, GeneralScoringRules)
{
    const struct {
        const char* what;
        CMade made;
        bool restricted, flagElongated;
        int32_t score;
        bool tiny, smallSide, flagged;
    } cases[] = {
        {"20 pixels: full size points", {{0, 0, 5, 4}, 20, 4, 5}, false, false, 100, true, true, false},
        {"21 pixels", {{0, 0, 7, 3}, 21, 3, 7}, false, false, 99, false, true, false},
        {"61 pixels: half the size points", {{100, 100, 110, 107}, 61, 7, 10}, false, false, 50, false, true, false},
        {"102 pixels: none", {{200, 200, 217, 206}, 102, 6, 17}, false, false, 0, false, true, false},
        // Long side 1000 >= T: 50; e = 333: 33 times 10 - 3 * 9 / 10 = 8; thin and long: flagged.
        {"1000 x 3 line", {{0, 900, 1000, 903}, 3000, 3, 1000}, false, false, 314, false, true, true},
        // A 100 x 100 one-pixel frame: area (10000 - 1024) * 100 / 498976 = 1; long side
        // 36 * 50 / 436 = 4; u = 25: runs 198 / 100 and top edges 198 / 100 give 1 each.
        {"sparse frame", {{300, 300, 400, 400}, 396, 198, 198}, false, false, 7, false, false, false},
        // e = 12: 10 * 33 / 18 = 18, times 10 - 8 * 9 / 10 = 3; long side 4.
        {"100 x 8 bar", {{600, 50, 700, 58}, 800, 8, 100}, false, false, 58, false, true, false},
        {"100 x 8 bar, elongated flagged", {{600, 50, 700, 58}, 800, 8, 100}, false, true, 58, false, true, true},
        // L = 4.5 S: over four times the shorter side but e = 4, so not elongated.
        {"45 x 10, e = 4", {{800, 50, 845, 60}, 450, 10, 45}, false, true, 3, false, true, false},
        {"50 x 10, e = 5", {{800, 150, 850, 160}, 500, 10, 50}, false, true, 5, false, true, true},
        // A 20 x 20 frame of 76 pixels: size 100 - 56 * 100 / 82 = 32; runs and top edges 38 / 20
        // give 7 each, unless the penalties are restricted to longer sides above 32.
        {"small frame", {{10, 700, 30, 720}, 76, 38, 38}, false, false, 46, false, true, false},
        {"small frame, restricted", {{10, 700, 30, 720}, 76, 38, 38}, true, false, 32, false, true, false},
        // Over half the page: full area points; 800 >= T: 50.
        {"huge blob", {{100, 100, 900, 800}, 560000, 700, 800}, false, false, 150, false, false, false},
        // Elongated 200 x 9 bar: e = 22 gives 33, times 10 - 9 * 9 / 10 = 2; long side 136 * 50 / 436 = 15.
        {"200 x 9 bar", {{0, 500, 200, 509}, 1800, 9, 200}, false, false, 81, false, true, true},
        {"192 x 9 bar", {{0, 600, 192, 609}, 1728, 9, 192}, false, false, 80, false, true, false},
    };
    for (const auto& c : cases) {
        CEdgeObjects objects;
        CEdgeObject* o = Make(objects, c.made);
        o->Score = 1;
        CEdgeObjectsClassifier classifier(1000, 1000, c.restricted);
        Image::ScoreEdgeObjects(classifier, objects, c.flagElongated);
        EXPECT_EQ(o->Score, 1 + c.score) << c.what;
        EXPECT_EQ(o->Tiny, c.tiny) << c.what;
        EXPECT_EQ(o->SmallSide, c.smallSide) << c.what;
        EXPECT_EQ(o->Flagged, c.flagged) << c.what;
    }
}

TEST(EdgeObjectsClassifier, NestingCounts)
{
    CEdgeObjects objects;
    CEdgeObject* frame = Make(objects, {{0, 0, 100, 100}, 396, 198, 198});
    CEdgeObject* dotA = Make(objects, {{20, 20, 26, 26}, 36, 6, 6});
    CEdgeObject* dotB = Make(objects, {{60, 60, 66, 66}, 36, 6, 6});
    // 20 pixels: too small to count or be counted.
    CEdgeObject* speck = Make(objects, {{40, 40, 45, 44}, 20, 4, 5});
    // Centre inside, exactly three quarters inside: nested.
    CEdgeObject* threeQuarters = Make(objects, {{70, 40, 110, 60}, 40, 20, 40});
    // Centre inside, less than three quarters inside: not nested.
    CEdgeObject* overlapping = Make(objects, {{80, 70, 110, 80}, 40, 10, 30});
    // Inside the rectangle but centre outside it.
    CEdgeObject* outside = Make(objects, {{90, 90, 140, 140}, 50, 10, 50});
    const CEdgeObjectsClassifier classifier(200, 200);
    Image::CountNestedObjects(classifier, objects, 20);
    EXPECT_EQ(frame->NestingCount, 4);
    EXPECT_EQ(frame->GetCountMinusOne(), 3);
    EXPECT_EQ(dotA->NestingCount, 1);
    EXPECT_EQ(dotB->NestingCount, 1);
    EXPECT_EQ(speck->NestingCount, -1);
    EXPECT_EQ(threeQuarters->NestingCount, 1);
    EXPECT_EQ(overlapping->NestingCount, 1);
    EXPECT_EQ(outside->NestingCount, 1);
    // Counting again gives the same counts.
    Image::CountNestedObjects(classifier, objects, 20);
    EXPECT_EQ(frame->NestingCount, 4);
    // A frame with nested objects and u >= 5 is flagged by the scoring.
    Image::ScoreEdgeObjects(classifier, objects, false);
    EXPECT_TRUE(frame->Flagged);
    EXPECT_FALSE(dotA->Flagged);

    // The dense model on extracted pages: X counts Y when Y's centre lies in X and their
    // intersection holds three quarters of Y's rectangle.
    std::mt19937 random(331);
    for (int round = 0; round < 6; ++round) {
        const CDensePage page = BWTesting::RandomPage(random, 160, 120, 1.0 + round);
        CEdgeObjects extracted;
        Image::CEdgeObjectsExtractor(BWTesting::MakeImage(page)).Extract(round % 2 == 0, extracted);
        Image::CountNestedObjects(CEdgeObjectsClassifier(160, 120), extracted, 20);
        for (const CEdgeObject* x : extracted.GetObjects()) {
            int32_t expected = -1;
            if (x->Pixels > 20) {
                expected = 0;
                for (const CEdgeObject* y : extracted.GetObjects()) {
                    if (y->Pixels <= 20) {
                        continue;
                    }
                    const Vtrl::CRect& a = x->Rect;
                    const Vtrl::CRect& b = y->Rect;
                    const int cx = (b.left + b.right) / 2;
                    const int cy = (b.top + b.bottom) / 2;
                    const int64_t w = std::min(a.right, b.right) - std::max(a.left, b.left);
                    const int64_t h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
                    if (a.Contains({cx, cy}) && w > 0 && h > 0 && 4 * w * h >= 3 * int64_t{b.Width()} * b.Height()) {
                        ++expected;
                    }
                }
            }
            EXPECT_EQ(x->NestingCount, expected);
        }
    }
}

// The border pixels against a dense count: an object with a nested object counts its pixels in its
// own strips (all of them when a side is below 9), whatever other objects lie in its strips.
TEST(EdgeObjectsClassifier, BorderPixelsAsDense)
{
    std::mt19937 random(332);
    int withNested = 0;
    for (int round = 0; round < 8; ++round) {
        CDensePage page = BWTesting::RandomPage(random, 200, 150, 0.5 + round);
        // Frames with objects inside, some of which reach into the frame's strips.
        for (int k = 0; k < 4; ++k) {
            const int left = static_cast<int>(random() % 120);
            const int top = static_cast<int>(random() % 80);
            const int w = 9 + static_cast<int>(random() % 60);
            const int h = 9 + static_cast<int>(random() % 60);
            const int right = std::min(page.width, left + w);
            const int bottom = std::min(page.height, top + h);
            for (int y = top + 1; y < bottom - 1; ++y) {
                for (int x = left + 1; x < right - 1; ++x) {
                    page.At(x, y) = 0;
                }
            }
            page.Fill(left, top, right, top + 1);
            page.Fill(left, bottom - 1, right, bottom);
            page.Fill(left, top, left + 1, bottom);
            page.Fill(right - 1, top, right, bottom);
            page.Fill(left + 2, top + 2, std::min(right - 2, left + 9), std::min(bottom - 2, top + 9));
        }
        CEdgeObjects objects;
        Image::CEdgeObjectsExtractor(BWTesting::MakeImage(page)).Extract(round % 2 == 1, objects);
        const CEdgeObjectsClassifier classifier(page.width, page.height);
        Image::CountNestedObjects(classifier, objects, 20);
        Image::CountBorderPixels(classifier, objects);
        std::map<const CEdgeObject*, int32_t> expected;
        for (int y = 0; y < page.height; ++y) {
            for (const Image::CEdgeRun* run = objects.GetRow(y); !run->IsSentinel(); ++run) {
                const CEdgeObject& o = *run->Area;
                const Vtrl::CRect& r = o.Rect;
                for (int x = run->Start(); x < run->End(); ++x) {
                    const bool inStrip = y < r.top + 4 || y >= r.bottom - 4 || x < r.left + 4 || x >= r.right - 4;
                    const bool narrow = r.Width() < 9 || r.Height() < 9;
                    if (o.NestingCount != -1 && o.NestingCount != 1 && (narrow || inStrip)) {
                        ++expected[&o];
                    }
                }
            }
        }
        for (const CEdgeObject* o : objects.GetObjects()) {
            EXPECT_EQ(o->BorderPixels, expected[o]);
            withNested += o->GetCountMinusOne() > 0 ? 1 : 0;
        }
    }
    // The pages hold enough frames with something inside for the count to be exercised.
    EXPECT_GE(withNested, 8);
}

// An object's run that crosses the strip of another object still counts in its own strips further
// right: the outer frame's arm enters the inner frame through a gap in its right wall, starts in
// the inner frame's left strip and ends in the outer frame's right strip.
TEST(EdgeObjectsClassifier, BorderPixelsAcrossAnotherObjectsStrip)
{
    CDensePage page(80, 80);
    page.Fill(0, 0, 80, 1);
    page.Fill(0, 79, 80, 80);
    page.Fill(0, 0, 1, 80);
    page.Fill(79, 0, 80, 80);
    page.Fill(12, 30, 79, 31);
    page.Fill(10, 10, 50, 11);
    page.Fill(10, 49, 50, 50);
    page.Fill(10, 10, 11, 50);
    page.Fill(49, 10, 50, 28);
    page.Fill(49, 33, 50, 50);
    page.Fill(20, 15, 28, 23);
    CEdgeObjects objects;
    Image::CEdgeObjectsExtractor(BWTesting::MakeImage(page)).ExtractMode1(objects);
    ASSERT_EQ(objects.GetObjectCount(), 3);
    const CEdgeObject* outer = objects.GetObjects()[0];
    const CEdgeObject* inner = objects.GetObjects()[1];
    ASSERT_EQ(outer->Pixels, 316 + 67);
    ASSERT_EQ(inner->Rect, Vtrl::CRect(10, 10, 50, 50));
    const CEdgeObjectsClassifier classifier(80, 80);
    Image::CountNestedObjects(classifier, objects, 20);
    EXPECT_EQ(outer->NestingCount, 3);
    EXPECT_EQ(inner->NestingCount, 2);
    Image::CountBorderPixels(classifier, objects);
    // The frame's 316 pixels and the arm's last 3 before the wall, in the right strip.
    EXPECT_EQ(outer->BorderPixels, 319);
    // The inner frame without the 5 pixels of its gap.
    EXPECT_EQ(inner->BorderPixels, 151);
    EXPECT_EQ(objects.GetObjects()[2]->BorderPixels, 0);
}

// Pages of separate blocks: each block is one object, placed in the cells chosen.
CDensePage BlocksPage(int width, int height, const std::vector<Vtrl::CRect>& blocks)
{
    CDensePage page(width, height);
    for (const Vtrl::CRect& b : blocks) {
        page.Fill(b.left, b.top, b.right, b.bottom);
    }
    return page;
}

TEST(EdgeObjectsClassifier, RemovalByCell)
{
    const struct {
        const char* what;
        std::vector<Vtrl::CRect> blocks;
        std::vector<int32_t> scores;
        std::vector<bool> flagged;
        std::vector<int32_t> states;
    } cases[] = {
        {"one object of 60 in its cell", {{2, 2, 10, 10}}, {60}, {false}, {1}},
        {"one object of 50 in its cell", {{2, 2, 10, 10}}, {50}, {false}, {2}},
        {"10 and 20: threshold 35", {{2, 2, 10, 10}, {20, 2, 30, 10}}, {10, 20}, {false, false}, {2, 2}},
        {"10, 20 and 60: threshold 50",
         {{2, 2, 10, 10}, {20, 2, 30, 10}, {40, 2, 50, 10}},
         {10, 20, 60},
         {false, false, false},
         {2, 2, 1}},
        {"10 and 60: threshold 55", {{2, 2, 10, 10}, {20, 2, 30, 10}}, {10, 60}, {false, false}, {2, 1}},
        {"10 and 50: threshold 50", {{2, 2, 10, 10}, {20, 2, 30, 10}}, {10, 50}, {false, false}, {2, 2}},
        {"100 and above are dropped", {{2, 2, 10, 10}, {20, 2, 30, 10}}, {100, 10}, {false, false}, {0, 2}},
        // A dropped object does not count in its cell: 45 stands alone there (with the 0 the
        // threshold would be 42).
        {"dropped objects leave the cell", {{2, 2, 10, 10}, {20, 2, 30, 10}}, {0, 45}, {true, false}, {0, 2}},
        {"flagged are dropped", {{2, 2, 10, 10}}, {0}, {true}, {0}},
        // An object across two cells is judged in both: alone in the second (threshold 50), with a
        // 0 in the first (threshold 42).
        {"two cells", {{60, 2, 70, 10}, {2, 2, 10, 10}}, {45, 0}, {false, false}, {1, 2}},
        // Separate cells, each alone.
        {"separate cells", {{2, 2, 10, 10}, {70, 70, 80, 80}}, {45, 10}, {false, false}, {2, 2}},
    };
    for (const auto& c : cases) {
        const CDensePage page = BlocksPage(130, 130, c.blocks);
        CEdgeObjects objects;
        Image::CEdgeObjectsExtractor(BWTesting::MakeImage(page)).ExtractMode1(objects);
        ASSERT_EQ(objects.GetObjectCount(), static_cast<int32_t>(c.blocks.size())) << c.what;
        // Objects come in order of their first run; find each block's object by its rectangle.
        std::vector<CEdgeObject*> byBlock;
        for (const Vtrl::CRect& b : c.blocks) {
            for (CEdgeObject* o : objects.GetObjects()) {
                if (o->Rect == b) {
                    byBlock.push_back(o);
                }
            }
        }
        ASSERT_EQ(byBlock.size(), c.blocks.size());
        for (size_t i = 0; i < byBlock.size(); ++i) {
            byBlock[i]->Score = c.scores[i];
            byBlock[i]->Flagged = c.flagged[i];
        }
        CEdgeObjectsClassifier(page.width, page.height).RemoveHighScoreObjects(objects);
        for (size_t i = 0; i < byBlock.size(); ++i) {
            EXPECT_EQ(byBlock[i]->State, c.states[i]) << c.what << ", block " << i;
        }
    }
}

// The decision against a dense model: cells filled from the black pixels of the page.
TEST(EdgeObjectsClassifier, RemovalLeavesExactlyTheKeptObjects)
{
    std::mt19937 random(333);
    for (int round = 0; round < 8; ++round) {
        const int w = 100 + static_cast<int>(random() % 300);
        const int h = 60 + static_cast<int>(random() % 200);
        const CDensePage page = BWTesting::RandomPage(random, w, h, 0.5 + round);
        CEdgeObjects objects;
        Image::CEdgeObjectsExtractor(BWTesting::MakeImage(page)).Extract(round % 2 == 0, objects);
        std::map<const CEdgeObject*, size_t> index;
        for (CEdgeObject* o : objects.GetObjects()) {
            index[o] = index.size();
            o->Score = static_cast<int32_t>(random() % 130);
            o->Flagged = random() % 10 == 0;
        }
        std::vector<int32_t> expected(objects.GetObjects().size(), Image::EOS_Undecided);
        for (const CEdgeObject* o : objects.GetObjects()) {
            if (o->Score >= 100 || o->Flagged) {
                expected[index[o]] = Image::EOS_Dropped;
            }
        }
        const int columns = (w + 63) / 64;
        const int rows = (h + 63) / 64;
        std::vector<std::set<const CEdgeObject*>> cells(size_t(columns) * size_t(rows));
        for (int y = 0; y < h; ++y) {
            for (const Image::CEdgeRun* run = objects.GetRow(y); !run->IsSentinel(); ++run) {
                if (expected[index[run->Area]] == Image::EOS_Dropped) {
                    continue;
                }
                for (int x = run->Start(); x < run->End(); ++x) {
                    cells[size_t(y / 64) * size_t(columns) + size_t(x / 64)].insert(run->Area);
                }
            }
        }
        for (const auto& cell : cells) {
            if (cell.empty()) {
                continue;
            }
            int64_t sum = 0;
            for (const CEdgeObject* o : cell) {
                sum += o->Score;
            }
            const int64_t threshold =
                cell.size() == 1 ? 50 : std::min<int64_t>(sum / static_cast<int64_t>(cell.size()) + 20, 50);
            for (const CEdgeObject* o : cell) {
                if (o->Score > threshold) {
                    expected[index[o]] = Image::EOS_AboveLocalThreshold;
                }
            }
        }
        for (int32_t& state : expected) {
            state = state == Image::EOS_Undecided ? Image::EOS_Kept : state;
        }
        CEdgeObjectsClassifier(w, h).RemoveHighScoreObjects(objects);
        std::vector<int32_t> states;
        std::vector<const CEdgeObject*> kept;
        std::vector<const CEdgeObject*> expectedKept;
        for (const CEdgeObject* o : objects.GetObjects()) {
            states.push_back(o->State);
            if (o->State == Image::EOS_Kept) {
                kept.push_back(o);
            }
            if (expected[index[o]] == Image::EOS_Kept) {
                expectedKept.push_back(o);
            }
        }
        EXPECT_EQ(states, expected);
        EXPECT_EQ(kept, expectedKept);
    }
}

TEST(EdgeObjectsClassifier, RemovalRefusesAGridTooSmall)
{
    const CDensePage page = BlocksPage(130, 130, {{100, 100, 120, 120}});
    CEdgeObjects objects;
    Image::CEdgeObjectsExtractor(BWTesting::MakeImage(page)).ExtractMode1(objects);
    CEdgeObjectsClassifier classifier(130, 130);
    classifier.GridColumns = 1;
    EXPECT_THROW(classifier.RemoveHighScoreObjects(objects), Vtrl::CInternalError);
    // Objects without pixels or rectangles are refused by the scoring.
    CEdgeObjects empty;
    empty.AddObject();
    EXPECT_THROW(Image::ScoreEdgeObjects(CEdgeObjectsClassifier(10, 10), empty, false), Vtrl::CInternalError);
}

// The focus scoring on a 1000 x 1000 page: margins 100 and 900 with an empty focus rectangle.
TEST(EdgeObjectsClassifier, FocusScoringRules)
{
    const struct {
        const char* what;
        CMade made;
        int32_t inFocus;
        int32_t score;
    } cases[] = {
        {"all in focus", {{400, 400, 420, 410}, 200, 10, 20}, 200, 0},
        {"half in focus", {{400, 400, 420, 410}, 200, 10, 20}, 100, 100},
        {"two thirds in focus", {{400, 400, 420, 410}, 200, 10, 20}, 150, 33},
        {"less than half in focus", {{400, 400, 420, 410}, 200, 10, 20}, 99, 100},
        {"nothing in focus", {{400, 400, 420, 410}, 200, 10, 20}, 0, 100},
        {"61 pixels", {{400, 400, 410, 407}, 61, 7, 10}, 61, 50},
        {"at the left edge", {{0, 400, 20, 410}, 200, 10, 20}, 200, 10},
        {"at the right edge", {{980, 400, 1000, 410}, 200, 10, 20}, 200, 10},
        {"at the top", {{400, 0, 420, 10}, 200, 10, 20}, 200, 26},
        {"at the bottom", {{400, 990, 420, 1000}, 200, 10, 20}, 200, 26},
        // Flat: bh <= 5; (50 - 3) * 100 / 97 = 48.
        {"flat 50 x 4", {{300, 300, 350, 304}, 200, 4, 50}, 200, 48},
        {"flat 3 wide", {{300, 300, 303, 305}, 15, 5, 3}, 15, 100},
        {"flat 100 wide", {{300, 300, 400, 302}, 200, 2, 100}, 200, 100},
        // Thin: bw <= 10; (100 - 20) * 30 / 980 = 2; the full height: 30 and both page borders.
        {"thin 5 x 100", {{300, 500, 305, 600}, 500, 100, 5}, 500, 2},
        {"thin 5 x 1000", {{300, 0, 305, 1000}, 5000, 1000, 5}, 5000, 30 + 26 + 26},
        // Sparse near a margin: A / p = 3, a vertical object reaching the left margin (100) pays
        // the runs penalty (40 runs over 40 lines: 70); one column further in it does not.
        {"sparse at the left margin", {{100, 300, 110, 340}, 120, 40, 10}, 120, 70},
        {"sparse inside the margins", {{101, 300, 111, 340}, 120, 40, 10}, 120, 0},
        {"sparse at the right margin", {{891, 300, 901, 340}, 120, 40, 10}, 120, 70},
        // Horizontal, at the top margin: the top-edge penalty (40 over 40 columns).
        {"sparse at the top margin", {{300, 95, 340, 105}, 120, 10, 40}, 120, 70},
        // Horizontal objects pay nothing at the side margins.
        {"horizontal at the left margin", {{60, 300, 100, 310}, 120, 10, 40}, 120, 0},
    };
    for (const auto& c : cases) {
        CEdgeObjects objects;
        CEdgeObject* o = Make(objects, c.made);
        o->PixelsInFocus = c.inFocus;
        CEdgeObjectsClassifier(1000, 1000).ScoreObjectsInRect(objects, Vtrl::CRect(), false);
        EXPECT_EQ(o->Score, c.score) << c.what;
        EXPECT_EQ(o->LinePenalty, 0) << c.what;
    }

    // A focus rectangle sets the margins: the same vertical object at x = 200 reaches a focus
    // starting at 250.
    {
        CEdgeObjects objects;
        CEdgeObject* o = Make(objects, {{200, 300, 210, 340}, 120, 40, 10});
        o->PixelsInFocus = 120;
        CEdgeObjectsClassifier(1000, 1000).ScoreObjectsInRect(objects, Vtrl::CRect(250, 0, 800, 1000), false);
        EXPECT_EQ(o->Score, 70);
    }
}

TEST(EdgeObjectsClassifier, FocusLineValues)
{
    // c = 100 from the objects with most of their pixels in focus; t = 70.
    const struct {
        int32_t lineValue;
        int32_t inFocus;
        int32_t penalty;
    } cases[] = {
        {100, 200, 0},
        {70, 200, 0},
        {50, 200, 28},
        {1, 200, 98},
        {0, 200, 100},
        {-1, 200, 100},
        // Out of focus: no say in c, a value of its own still judged (and 100 focus points).
        {900, 0, 0},
    };
    CEdgeObjects objects;
    std::vector<CEdgeObject*> made;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const int x = 100 + 40 * static_cast<int>(i);
        CEdgeObject* o = Make(objects, {{x, 400, x + 20, 410}, 200, 10, 20});
        o->PixelsInFocus = cases[i].inFocus;
        o->LineValue = cases[i].lineValue;
        made.push_back(o);
    }
    CEdgeObjectsClassifier(1000, 1000).ScoreObjectsInRect(objects, Vtrl::CRect(), true);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(made[i]->LinePenalty, cases[i].penalty) << "line value " << cases[i].lineValue;
        EXPECT_EQ(made[i]->Score, cases[i].penalty + (cases[i].inFocus == 0 ? 100 : 0)) << i;
    }
}

TEST(EdgeObjectsClassifier, FocusFramesAndNesting)
{
    // A one-pixel 100 x 100 frame holding three 6 x 6 blocks: nested (25 > 5, 3 > 2): 100; all
    // its pixels lie in its strips: frame 100. The blocks pay their size, 100 - 16 * 100 / 82.
    CDensePage page(300, 300);
    page.Fill(50, 50, 150, 51);
    page.Fill(50, 149, 150, 150);
    page.Fill(50, 50, 51, 150);
    page.Fill(149, 50, 150, 150);
    page.Fill(70, 70, 76, 76);
    page.Fill(100, 70, 106, 76);
    page.Fill(70, 110, 76, 116);
    CEdgeObjects objects;
    Image::CEdgeObjectsExtractor(BWTesting::MakeImage(page)).ExtractMode1(objects);
    ASSERT_EQ(objects.GetObjectCount(), 4);
    for (CEdgeObject* o : objects.GetObjects()) {
        o->PixelsInFocus = o->Pixels;
    }
    CEdgeObjectsClassifier(300, 300).ScoreObjectsInRect(objects, Vtrl::CRect(), false);
    const CEdgeObject* frame = objects.GetObjects()[0];
    EXPECT_EQ(frame->NestingCount, 4);
    EXPECT_EQ(frame->BorderPixels, 396);
    EXPECT_EQ(frame->Score, 200);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(objects.GetObjects()[i]->Score, 81);
    }

    // A thick frame: border strips hold part of its pixels. 40 x 40 with walls 6 thick and one
    // block inside: p = 40 * 40 - 28 * 28 = 816; strips: 40 * 40 - 32 * 32 = 576 <= v = 571? No:
    // 576 > 571 gives (576 - 571) * 100 / (816 - 571) = 2.
    CDensePage thick(100, 100);
    thick.Fill(10, 10, 50, 50);
    for (int y = 16; y < 44; ++y) {
        for (int x = 16; x < 44; ++x) {
            thick.At(x, y) = 0;
        }
    }
    thick.Fill(25, 25, 35, 35);
    Image::CEdgeObjectsExtractor(BWTesting::MakeImage(thick)).ExtractMode0(objects);
    ASSERT_EQ(objects.GetObjectCount(), 2);
    for (CEdgeObject* o : objects.GetObjects()) {
        o->PixelsInFocus = o->Pixels;
    }
    CEdgeObjectsClassifier(100, 100).ScoreObjectsInRect(objects, Vtrl::CRect(), false);
    const CEdgeObject* wall = objects.GetObjects()[0];
    EXPECT_EQ(wall->Pixels, 816);
    EXPECT_EQ(wall->BorderPixels, 576);
    // A / p = 1600 / 816 = 1: no sparse or nesting points.
    EXPECT_EQ(wall->Score, 2);
}

} // namespace

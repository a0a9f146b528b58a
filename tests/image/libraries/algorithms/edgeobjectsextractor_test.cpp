// Tests of the edge-object record and the extractor: extraction against a dense labelling in both
// connectivities, the record's merge and direction rules, and refused input.
#include "algorithms/edgeobjectsextractor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bwimagetesting.h"
#include "densetestimage.h"

namespace {

using BWTesting::CDensePage;
using BWTesting::Strokes;
using Image::CEdgeObject;
using Image::CEdgeObjects;
using Image::CEdgeObjectsExtractor;
using Image::CEdgeRun;

// What the extractor keeps of an object, as a dense labelling finds it.
struct CFigures {
    // Half-open bounds: right and bottom lie one past the last pixel, so a single pixel at (3, 2)
    // gives (3, 2, 4, 3).
    Vtrl::CRect rect;
    int32_t pixels = 0;
    // Horizontal runs of black, summed over the rows of the object.
    int32_t runs = 0;
    // Black pixels with no black pixel directly above them.
    int32_t topEdge = 0;
    friend bool operator==(const CFigures&, const CFigures&) = default;
};

// Lets gtest print readable figures when a comparison of two lists fails.
std::ostream& operator<<(std::ostream& out, const CFigures& f)
{
    return out << "(" << f.rect.left << ", " << f.rect.top << ", " << f.rect.right << ", " << f.rect.bottom
               << ") pixels " << f.pixels << " runs " << f.runs << " top edge " << f.topEdge;
}

// The dense model: every black pixel labelled by flood fill over its 4 or 8 neighbours; the
// components in raster order of their first pixel.
struct CDenseEdgeLabels {
    // One entry per pixel, row after row: the index into objects, or -1 where the page is white.
    std::vector<int> label;
    std::vector<CFigures> objects;
};

// Scans in raster order and floods each unlabelled black pixel with an explicit stack, so a large
// component can't exhaust the call stack. All figures are gathered as pixels are popped, with no
// use of runs, which keeps the model independent of the run-based code it checks.
CDenseEdgeLabels LabelEdgesDensely(const CDensePage& page, bool eight)
{
    CDenseEdgeLabels out;
    out.label.assign(page.pixels.size(), -1);
    // Does no bounds check, so callers ask IsBlack first. For neighbours that relies on IsBlack
    // answering white one step outside the page.
    const auto at = [&](int x, int y) -> int& { return out.label[size_t(y) * size_t(page.width) + size_t(x)]; };
    std::vector<std::pair<int, int>> stack;
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            if (!page.IsBlack(x, y) || at(x, y) >= 0) {
                continue;
            }
            const int id = static_cast<int>(out.objects.size());
            CFigures f;
            f.rect = Vtrl::CRect(x, y, x + 1, y + 1);
            // A pixel is labelled when it is pushed, not when it is popped. Otherwise several
            // neighbours could push it and the counters below would count it more than once.
            at(x, y) = id;
            stack.push_back({x, y});
            while (!stack.empty()) {
                const auto [px, py] = stack.back();
                stack.pop_back();
                ++f.pixels;
                f.rect.left = std::min(f.rect.left, px);
                f.rect.top = std::min(f.rect.top, py);
                f.rect.right = std::max(f.rect.right, px + 1);
                f.rect.bottom = std::max(f.rect.bottom, py + 1);
                // Only the first pixel of a run has white on its left, so black at x = 2..4 adds
                // one, at x = 2. A run never splits between objects, since its pixels are side by
                // side in both connectivities.
                f.runs += page.IsBlack(px - 1, py) ? 0 : 1;
                // A black pixel directly above belongs to the same object in both connectivities,
                // so this count never depends on a neighbouring object.
                f.topEdge += page.IsBlack(px, py - 1) ? 0 : 1;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        // Four-connected mode skips the diagonals. The centre, dx = dy = 0, gets
                        // through but is already labelled, so it is not pushed again.
                        if (!eight && dx != 0 && dy != 0) {
                            continue;
                        }
                        const int nx = px + dx;
                        const int ny = py + dy;
                        // The order of the two tests matters: IsBlack rejects positions off the
                        // page before at() indexes the label array.
                        if (page.IsBlack(nx, ny) && at(nx, ny) < 0) {
                            at(nx, ny) = id;
                            stack.push_back({nx, ny});
                        }
                    }
                }
            }
            // The id was the list size when the fill began and nothing was appended since, so this
            // object lands at index id.
            out.objects.push_back(f);
        }
    }
    return out;
}

// Keeps the list order, so comparing with the dense figures also checks that the extractor lists
// objects by their first pixel in raster order.
std::vector<CFigures> EdgeFiguresOf(const CEdgeObjects& objects)
{
    std::vector<CFigures> figures;
    for (const CEdgeObject* o : objects.GetObjects()) {
        figures.push_back({o->Rect, o->Pixels, o->Runs, o->TopEdgePixels});
    }
    return figures;
}

// Checks the run array and the row index against the page: every run of every row once, in
// order, pointing at the live object of its dense component, each row ended by a sentinel.
void ExpectRunsAsDense(const CDensePage& page, const CEdgeObjects& objects, const CDenseEdgeLabels& dense)
{
    const std::vector<CEdgeRun>& runs = objects.GetRuns();
    // A failed ASSERT leaves only this helper; the caller still goes on to its next check.
    ASSERT_EQ(objects.GetRowCount(), page.height);
    size_t index = 0;
    for (int y = 0; y < page.height; ++y) {
        // index counts the runs consumed so far, sentinels included, so it must be where this row
        // begins in the one shared array.
        ASSERT_EQ(objects.GetRow(y), runs.data() + index) << "row " << y;
        for (const Image::CRleStroke& s : BWTesting::RowLine(page, y)) {
            ASSERT_LT(index, runs.size());
            const CEdgeRun& run = runs[index++];
            ASSERT_EQ(run.Word, RleWord(s)) << "row " << y;
            // The terminator of the line has its counterpart in the run array: a sentinel that
            // belongs to no object.
            if (IsRleTerminator(s)) {
                EXPECT_EQ(run.Area, nullptr);
                continue;
            }
            // The label of the first pixel stands for the whole run, because horizontally adjacent
            // pixels always share a component.
            const int label = dense.label[size_t(y) * size_t(page.width) + size_t(s.Start)];
            // The label is used as an index below, so both bounds are fatal checks.
            ASSERT_GE(label, 0);
            ASSERT_LT(size_t(label), objects.GetObjects().size());
            // Pointer equality: a run first given to an object that was later merged away must now
            // point at the survivor, at its raster-order place in the list.
            EXPECT_EQ(run.Area, objects.GetObjects()[size_t(label)]) << "row " << y << " run at " << s.Start;
        }
    }
    // Nothing may follow the sentinel of the last row.
    EXPECT_EQ(index, runs.size());
    for (const CEdgeObject* o : objects.GetObjects()) {
        EXPECT_EQ(o->MergedInto, nullptr);
    }
}

// Runs both connectivities through both entry points, an image and bare lines, and holds each
// result against the same dense labelling.
void ExpectEdgesAsDense(const CDensePage& page, const char* what)
{
    SCOPED_TRACE(what);
    for (const bool eight : {true, false}) {
        SCOPED_TRACE(eight ? "eight-connected" : "four-connected");
        const CDenseEdgeLabels dense = LabelEdgesDensely(page, eight);
        // Through an image.
        CEdgeObjects objects;
        CEdgeObjectsExtractor extractor(BWTesting::MakeImage(page));
        EXPECT_EQ(extractor.GetWidth(), page.width);
        EXPECT_EQ(extractor.GetHeight(), page.height);
        extractor.Extract(eight, objects);
        EXPECT_EQ(EdgeFiguresOf(objects), dense.objects);
        ExpectRunsAsDense(page, objects, dense);
        // From lines, into the same container: the first extraction leaves nothing behind.
        std::vector<Strokes> rows;
        std::vector<const Image::CRleStroke*> lines;
        int32_t words = 0;
        for (int y = 0; y < page.height; ++y) {
            rows.push_back(BWTesting::RowLine(page, y));
            // The word count includes the terminator of each row, so an all-white page of 5 rows
            // has 5 words.
            words += static_cast<int32_t>(rows.back().size());
        }
        // The lines are borrowed from rows, so rows has to outlive the ExtractLines call and stay
        // unchanged until then.
        for (const Strokes& row : rows) {
            lines.push_back(row.data());
        }
        EXPECT_EQ(extractor.GetRleWordCount(), words);
        CEdgeObjectsExtractor::ExtractLines(lines.data(), page.width, page.height, words, eight, objects);
        EXPECT_EQ(EdgeFiguresOf(objects), dense.objects);
        ExpectRunsAsDense(page, objects, dense);
    }
}

TEST(EdgeObjectsExtractor, RandomPagesAsTheDenseLabelling)
{
    std::mt19937 random(321);
    // Includes one pixel, one row and one column, where a run has no row above it or touches both
    // page edges. With 4 densities, 7 sizes make 28 pages.
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 40}, {40, 1}, {3, 3}, {37, 23}, {130, 90}, {300, 70}};
    for (const auto& [w, h] : sizes) {
        for (const double density : {0.3, 1.0, 3.0, 8.0}) {
            ExpectEdgesAsDense(BWTesting::RandomPage(random, w, h, density), "random page");
        }
    }
}

TEST(EdgeObjectsExtractor, NoisePagesAsTheDenseLabelling)
{
    // Independent pixels: corner contacts everywhere, so the two modes part ways on every line.
    std::mt19937 random(322);
    for (const int percent : {10, 30, 45, 55, 70, 90}) {
        CDensePage page(97, 61);
        for (uint8_t& p : page.pixels) {
            p = static_cast<int>(random() % 100) < percent ? 1 : 0;
        }
        ExpectEdgesAsDense(page, "noise");
    }
    // A checkerboard: one object eight-connected, one per pixel four-connected.
    CDensePage board(20, 12);
    for (int y = 0; y < board.height; ++y) {
        // Even rows start at x = 0 and odd rows at x = 1, so black pixels meet only at corners.
        // Each row holds 10 and there are 12 rows, hence 120 pixels.
        for (int x = (y & 1); x < board.width; x += 2) {
            board.At(x, y) = 1;
        }
    }
    ExpectEdgesAsDense(board, "checkerboard");
    // Checks the dense model itself against known counts, since the other comparisons take it as
    // the truth.
    EXPECT_EQ(LabelEdgesDensely(board, true).objects.size(), 1u);
    EXPECT_EQ(LabelEdgesDensely(board, false).objects.size(), 120u);
}

TEST(EdgeObjectsExtractor, ShapesAndCounters)
{
    // Two pixels touching diagonally: one object eight-connected, two four-connected.
    CDensePage diagonal(4, 2);
    diagonal.At(1, 0) = 1;
    diagonal.At(2, 1) = 1;
    CEdgeObjects objects;
    CEdgeObjectsExtractor diagonalExtractor(BWTesting::MakeImage(diagonal));
    // Mode 1 is the eight-connected extraction and mode 0 the four-connected one, as the two
    // expected counts show.
    diagonalExtractor.ExtractMode1(objects);
    EXPECT_EQ(objects.GetObjectCount(), 1);
    diagonalExtractor.ExtractMode0(objects);
    EXPECT_EQ(objects.GetObjectCount(), 2);

    // A full 10 x 4 rectangle.
    CDensePage box(14, 6);
    // Fill excludes its right and bottom bounds: columns 2..11 and rows 1..4 give 40 pixels, 4
    // runs and 10 top-edge pixels.
    box.Fill(2, 1, 12, 5);
    for (const bool eight : {true, false}) {
        CEdgeObjectsExtractor(BWTesting::MakeImage(box)).Extract(eight, objects);
        ASSERT_EQ(objects.GetObjectCount(), 1);
        EXPECT_EQ(EdgeFiguresOf(objects)[0], (CFigures{Vtrl::CRect(2, 1, 12, 5), 40, 4, 10}));
    }

    // A U: arms of 2 x 7 and a base of 9 x 1; one object whose counters are the sums.
    CDensePage u(12, 8);
    // Until the base at row 7 the arms look like two separate objects. Pixels are 14 + 14 + 9 =
    // 37; runs are 2 in each of 7 rows plus 1 for the base, 15.
    u.Fill(1, 0, 3, 7);
    u.Fill(8, 0, 10, 7);
    u.Fill(1, 7, 10, 8);
    CEdgeObjectsExtractor(BWTesting::MakeImage(u)).ExtractMode1(objects);
    ASSERT_EQ(objects.GetObjectCount(), 1);
    // Top edges: 2 + 2 at the top of the arms, 5 of the base under the gap.
    EXPECT_EQ(EdgeFiguresOf(objects)[0], (CFigures{Vtrl::CRect(1, 0, 10, 8), 37, 15, 9}));
    // The merged arm was made but is no longer in the list.
    EXPECT_EQ(objects.GetPooledObjectCount(), 2);
    // Extraction leaves these fields at their starting values: -1 is an unset nesting count, and 2
    // is the flag UpdateCombinedFlag gives an object that is not flagged.
    for (const CEdgeObject* o : objects.GetObjects()) {
        EXPECT_EQ(o->State, Image::EOS_Undecided);
        EXPECT_EQ(o->NestingCount, -1);
        EXPECT_EQ(o->DirectionFlag, 2);
    }

    // An all-white image: no object, one sentinel per row.
    CEdgeObjectsExtractor(BWTesting::MakeImage(CDensePage(9, 5))).ExtractMode0(objects);
    // Even without objects the row index is complete, so a white row can be asked for like any
    // other.
    EXPECT_EQ(objects.GetObjectCount(), 0);
    EXPECT_EQ(objects.GetRuns().size(), 5u);
    EXPECT_EQ(objects.GetRowCount(), 5);
}

TEST(EdgeObjectsExtractor, WidestLines)
{
    // The widest image the services make.
    constexpr int Widest = 32512;
    CDensePage widest(Widest, 4);
    // Row 0 gets x = 0, 8, 16, row 1 gets x = 2, 10, and so on. Neighbouring specks are two
    // columns apart and never touch, which makes thousands of objects in four rows.
    for (int x = 0; x < Widest; x += 2) {
        widest.At(x, (x / 2) % 4) = 1;
    }
    // The block makes every row end in a run that closes exactly at the page width, the largest
    // end coordinate, still within 16 bits.
    widest.Fill(Widest - 5, 0, Widest, 4);
    ExpectEdgesAsDense(widest, "widest");
}

TEST(EdgeObjectsExtractor, RefusesBadInputAndLeavesNothing)
{
    // Builds a terminated line from start and end pairs without checking them, so malformed lines
    // can be written too.
    const auto line = [](std::initializer_list<std::pair<int, int>> strokes) {
        Strokes l;
        for (const auto& [s, e] : strokes) {
            l.push_back({static_cast<int16_t>(s), static_cast<int16_t>(e)});
        }
        l.push_back(RleTerminator);
        return l;
    };
    const Strokes good = line({{0, 4}});
    // On a width of 10: strokes going backwards, strokes touching with no white between them, an
    // empty stroke, one ending past the right edge, and one starting left of the page.
    const Strokes bad[] = {line({{5, 7}, {2, 3}}), line({{2, 5}, {5, 7}}), line({{3, 3}}), line({{8, 11}}),
                           line({{-2, 3}})};
    CEdgeObjects objects;
    for (const bool eight : {true, false}) {
        for (const Strokes& l : bad) {
            // A valid row comes first, so an object could already exist when the bad row is met;
            // the checks below demand that none remains.
            const Image::CRleStroke* lines[] = {good.data(), l.data()};
            // The count is right for these lines, so the refusal has to come from the strokes.
            const auto words = static_cast<int32_t>(good.size() + l.size());
            EXPECT_THROW(CEdgeObjectsExtractor::ExtractLines(lines, 10, 2, words, eight, objects),
                         Vtrl::CInternalError);
            EXPECT_EQ(objects.GetObjectCount(), 0);
            EXPECT_TRUE(objects.GetRuns().empty());
            EXPECT_EQ(objects.GetRowCount(), 0);
        }
        // Word counts that do not match the lines: too few, too many.
        const Image::CRleStroke* lines[] = {good.data(), good.data()};
        // Each line is one stroke and a terminator, so two lines make 4 words; 3 and 5 are each
        // off by one.
        EXPECT_THROW(CEdgeObjectsExtractor::ExtractLines(lines, 10, 2, 3, eight, objects), Vtrl::CInternalError);
        EXPECT_THROW(CEdgeObjectsExtractor::ExtractLines(lines, 10, 2, 5, eight, objects), Vtrl::CInternalError);
        EXPECT_EQ(objects.GetObjectCount(), 0);
        // The same lines with the right count are accepted, which shows that the container can be
        // used again after a refusal. The two strokes lie one above the other and form one object.
        CEdgeObjectsExtractor::ExtractLines(lines, 10, 2, 4, eight, objects);
        EXPECT_EQ(objects.GetObjectCount(), 1);
        EXPECT_THROW(CEdgeObjectsExtractor::ExtractLines(lines, 0, 2, 4, eight, objects), Vtrl::CInternalError);
    }
    // Only black-and-white images.
    EXPECT_THROW(CEdgeObjectsExtractor(nullptr), Vtrl::CInternalError);
    EXPECT_THROW(CEdgeObjectsExtractor(DenseTest::Gray(4, 4, std::vector<uint8_t>(16, 0))), Vtrl::CInternalError);
    // Rows outside the index.
    EXPECT_THROW(objects.GetRow(2), Vtrl::CInternalError);
    // Rows 2 and -1 are outside a two-row index as well as an empty one, so these checks don't
    // depend on what the last refused call left behind.
    EXPECT_THROW(objects.GetRow(-1), Vtrl::CInternalError);
}

TEST(EdgeObject, MergeAddsAndCombines)
{
    // Most fields simply add. The ones set to -1 in one of the records are the exceptions: -1 is
    // not added in, so -1 and 8 give 8, not 7.
    CEdgeObject a;
    a.Pixels = 10;
    a.Rect = Vtrl::CRect(5, 5, 10, 8);
    a.Runs = 3;
    a.TopEdgePixels = 4;
    a.Score = 7;
    a.NestingCount = 3;
    a.CounterA = 1;
    a.CounterB = -1;
    a.CounterC = 2;
    a.PixelsInFocus = 6;
    a.LineValue = 40;
    a.LinePenalty = 9;
    a.BorderPixels = 5;
    a.LevelSum = 1000;
    a.Level = -1;
    a.GradientSum = 300;
    CEdgeObject b;
    b.Pixels = 4;
    b.Rect = Vtrl::CRect(2, 7, 6, 12);
    b.Runs = 2;
    b.TopEdgePixels = 3;
    b.Score = 11;
    b.NestingCount = -1;
    b.CounterA = 10;
    b.CounterB = 8;
    b.CounterC = 20;
    b.PixelsInFocus = 1;
    b.LineValue = 2;
    b.LinePenalty = 1;
    b.BorderPixels = 3;
    b.LevelSum = 24;
    b.Level = 5;
    b.GradientSum = 30;
    a.Merge(b);
    EXPECT_EQ(a.Pixels, 14);
    // The union of both boxes: the smaller left and top, the larger right and bottom, each side
    // chosen on its own.
    EXPECT_EQ(a.Rect, Vtrl::CRect(2, 5, 10, 12));
    EXPECT_EQ(a.Runs, 5);
    EXPECT_EQ(a.TopEdgePixels, 7);
    EXPECT_EQ(a.Score, 18);
    EXPECT_EQ(a.NestingCount, 3);
    EXPECT_EQ(a.CounterA, 11);
    EXPECT_EQ(a.CounterB, 8);
    EXPECT_EQ(a.CounterC, 22);
    EXPECT_EQ(a.PixelsInFocus, 7);
    EXPECT_EQ(a.LineValue, 42);
    EXPECT_EQ(a.LinePenalty, 10);
    EXPECT_EQ(a.BorderPixels, 8);
    EXPECT_EQ(a.LevelSum, 1024);
    EXPECT_EQ(a.Level, 5);
    EXPECT_EQ(a.GradientSum, 330);

    // The nesting count: unset into 3 leaves 3, 3 into unset gives 3, 2 and 3 give 5.
    const struct {
        int32_t mine, other, merged;
    } counts[] = {{3, -1, 3}, {-1, 3, 3}, {2, 3, 5}, {-1, -1, -1}};
    for (const auto& c : counts) {
        // Fresh records for each row of the table, so a nesting count can't carry over from the
        // case before.
        CEdgeObject x;
        CEdgeObject y;
        x.NestingCount = c.mine;
        y.NestingCount = c.other;
        x.Merge(y);
        EXPECT_EQ(x.NestingCount, c.merged) << c.mine << " + " << c.other;
        // An unset count gives 0 rather than -2; otherwise the result is one less than the count,
        // so 5 gives 4.
        EXPECT_EQ(x.GetCountMinusOne(), c.merged < 0 ? 0 : c.merged - 1);
    }
}

TEST(EdgeObject, UpdateCombinedFlag)
{
    const struct {
        const char* what;
        bool flagged;
        int32_t width, height, nesting;
        // The first pair is hr and hf, the second vr and vf. 150 and 120 are balanced, as 120 >
        // 100 and 360 >= 150; 90 and 400 fail on both limits.
        int32_t hr, hf, vr, vf;
        // 2 when the object is not flagged, 1 when the pairs that decide are balanced, 0 when they
        // are not.
        int32_t flag;
    } cases[] = {
        {"not flagged", false, 50, 50, -1, 150, 120, 150, 120, 2},
        // Not wider than high: the first pair decides.
        {"square, first pair balanced", true, 50, 50, 1, 150, 120, 90, 400, 1},
        {"square, first pair unbalanced", true, 50, 50, 1, 90, 400, 150, 120, 0},
        // Wider than high: the second pair.
        {"wide, second pair balanced", true, 60, 50, 1, 90, 400, 150, 120, 1},
        {"wide, second pair unbalanced", true, 60, 50, 1, 150, 120, 90, 400, 0},
        // Balance limits: min above 100 and 3 min >= max.
        {"min 100", true, 50, 50, 1, 100, 120, 0, 0, 0},
        {"min 101", true, 50, 50, 1, 101, 120, 0, 0, 1},
        {"three times", true, 50, 50, 1, 101, 303, 0, 0, 1},
        {"over three times", true, 50, 50, 1, 101, 304, 0, 0, 0},
        // With nested objects and sides above 10: both pairs needed.
        {"nested, both", true, 50, 50, 3, 150, 120, 150, 120, 1},
        {"nested, one", true, 50, 50, 3, 150, 120, 90, 400, 0},
        // A nested object but a short side of 10: one pair again.
        {"nested, narrow", true, 10, 50, 3, 150, 120, 90, 400, 1},
    };
    for (const auto& c : cases) {
        CEdgeObject o;
        o.Flagged = c.flagged;
        // With the corner at the origin, right and bottom equal the width and height in the table.
        o.Rect = Vtrl::CRect(0, 0, c.width, c.height);
        o.NestingCount = c.nesting;
        o.HorizontalRising = c.hr;
        o.HorizontalFalling = c.hf;
        o.VerticalRising = c.vr;
        o.VerticalFalling = c.vf;
        o.UpdateCombinedFlag();
        EXPECT_EQ(o.DirectionFlag, c.flag) << c.what;
    }
}

TEST(EdgeObjects, ContainerKeepsRemovedObjectsAlive)
{
    std::mt19937 random(323);
    const CDensePage page = BWTesting::RandomPage(random, 120, 80, 2.0);
    CEdgeObjects objects;
    CEdgeObjectsExtractor(BWTesting::MakeImage(page)).ExtractMode1(objects);
    // A copy of the pointer list, because RemoveObjects changes the container's own list.
    const std::vector<CEdgeObject*> before = objects.GetObjects();
    ASSERT_GT(before.size(), 4u);
    // The predicate picks the objects to drop. Those with odd pixel counts stay, in their former
    // order, as the comparison below requires.
    objects.RemoveObjects([](const CEdgeObject& o) { return o.Pixels % 2 == 0; });
    std::vector<CEdgeObject*> expected;
    for (CEdgeObject* o : before) {
        if (o->Pixels % 2 != 0) {
            expected.push_back(o);
        }
    }
    EXPECT_EQ(objects.GetObjects(), expected);
    // Runs of the removed objects still point at readable records.
    int64_t pixels = 0;
    for (const CEdgeRun& run : objects.GetRuns()) {
        if (!run.IsSentinel()) {
            // Reads the record through each run, also for removed objects. The run lengths add up
            // to all black pixels of the page only if every record still holds a positive count.
            pixels += run.Area->Pixels > 0 ? run.End() - run.Start() : 0;
        }
    }
    EXPECT_EQ(pixels, std::count(page.pixels.begin(), page.pixels.end(), uint8_t{1}));
    // A new record goes to the end of the list with zero pixels and no decision made.
    CEdgeObject* added = objects.AddObject();
    EXPECT_EQ(objects.GetObjects().back(), added);
    EXPECT_EQ(added->Pixels, 0);
    EXPECT_EQ(added->State, Image::EOS_Undecided);
    // Clear also empties the pool that kept removed objects alive, so pointers taken earlier must
    // not be followed after this.
    objects.Clear();
    EXPECT_EQ(objects.GetObjectCount(), 0);
    EXPECT_EQ(objects.GetPooledObjectCount(), 0);
    EXPECT_EQ(objects.GetRowCount(), 0);
}

} // namespace

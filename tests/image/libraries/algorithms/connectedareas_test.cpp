// Tests of the one-pass connected-area labeller against a dense 8-connected labelling.
#include "algorithms/connectedareas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "bwimagetesting.h"

namespace {

using BWTesting::CDensePage;
using BWTesting::Strokes;
using Image::CConnectedArea;
using Image::CConnectedRun;
using Vtrl::CPtr;

// What the labeller keeps of an area, as a dense labelling finds it.
struct CAreaFigures {
    Vtrl::CRect rect;
    // Horizontal runs, counted by their left ends.
    int32_t runs = 0;
    int32_t pixels = 0;
    // Black pixels with a black pixel directly above; diagonal neighbours do not count.
    int32_t contacts = 0;
    // Compares all four figures, so whole vectors can be compared at once, the order of the areas
    // included.
    friend bool operator==(const CAreaFigures&, const CAreaFigures&) = default;
};

std::ostream& operator<<(std::ostream& out, const CAreaFigures& a)
{
    return out << "(" << a.rect.left << ", " << a.rect.top << ", " << a.rect.right << ", " << a.rect.bottom << ") runs "
               << a.runs << " pixels " << a.pixels << " contacts " << a.contacts;
}

// The dense model: every black pixel labelled by flood fill over its 8 neighbours; components in
// raster order of their first pixel, which is the order of their first run.
struct CDenseLabels {
    // One entry per pixel, row by row: -1 for white, otherwise the index of its component in
    // areas.
    std::vector<int> label;
    std::vector<CAreaFigures> areas;
};

CDenseLabels LabelDensely(const CDensePage& page)
{
    CDenseLabels out;
    out.label.assign(page.pixels.size(), -1);
    std::vector<std::pair<int, int>> stack;
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            if (!page.IsBlack(x, y) || out.label[size_t(y) * size_t(page.width) + size_t(x)] >= 0) {
                continue;
            }
            // The next free index. As the scan goes row by row, the components are numbered by
            // their first pixel, the order the labeller's tree must have too.
            const int id = static_cast<int>(out.areas.size());
            CAreaFigures area;
            area.rect = Vtrl::CRect(x, y, x + 1, y + 1);
            stack.push_back({x, y});
            // Labelled when pushed, not when popped, so a pixel with several black neighbours gets
            // on the stack once and is counted once.
            out.label[size_t(y) * size_t(page.width) + size_t(x)] = id;
            while (!stack.empty()) {
                const auto [px, py] = stack.back();
                stack.pop_back();
                ++area.pixels;
                area.rect.left = std::min(area.rect.left, px);
                area.rect.top = std::min(area.rect.top, py);
                area.rect.right = std::max(area.rect.right, px + 1);
                area.rect.bottom = std::max(area.rect.bottom, py + 1);
                // A pixel without a black left neighbour starts a run, so this counts runs in
                // whatever order the fill visits the pixels. At column 0 the neighbour is outside
                // the page and must read as white.
                if (!page.IsBlack(px - 1, py)) {
                    ++area.runs;
                }
                // A black pixel above is a neighbour and so belongs to the same component; no look
                // at its label is needed.
                if (page.IsBlack(px, py - 1)) {
                    ++area.contacts;
                }
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = px + dx;
                        const int ny = py + dy;
                        // IsBlack is asked first, which keeps coordinates outside the page from
                        // being turned into an index. The pixel itself, dx = dy = 0, is already
                        // labelled and falls out here.
                        if (page.IsBlack(nx, ny) && out.label[size_t(ny) * size_t(page.width) + size_t(nx)] < 0) {
                            out.label[size_t(ny) * size_t(page.width) + size_t(nx)] = id;
                            stack.push_back({nx, ny});
                        }
                    }
                }
            }
            out.areas.push_back(area);
        }
    }
    return out;
}

template <class T> std::vector<CAreaFigures> FiguresOf(const Vtrl::CTree<T>& tree)
{
    std::vector<CAreaFigures> figures;
    for (const T* area = tree.GetFirstChild(); area != nullptr; area = area->GetNext()) {
        // An area absorbed by another must have left the tree, so those still in it have no
        // target.
        EXPECT_EQ(area->MergedInto, nullptr);
        // Keeps the tree's order, which the callers compare with the dense labelling. A template
        // because the same figures are read from area types of a test's own.
        figures.push_back({area->Rect, area->RunCount, area->PixelCount, area->VerticalContacts});
    }
    return figures;
}

// Labels the page line by line without run storage.
std::vector<CAreaFigures> LabelLines(const CDensePage& page, int32_t* areaCount = nullptr)
{
    Vtrl::CTree<CConnectedArea> tree;
    Image::CConnectedAreasBuilder<CConnectedArea> builder(tree, page.width);
    for (int y = 0; y < page.height; ++y) {
        const Strokes line = BWTesting::RowLine(page, y);
        // The line must end with a terminator; AddLine gets a bare pointer and no length.
        builder.AddLine(line.data());
        EXPECT_EQ(builder.GetLineIndex(), y + 1);
        // Every record of the line just added points at a live area of the tree.
        for (const auto* run = builder.GetLastLine(); !run->IsSentinel(); ++run) {
            // Holds after each line, not just at the end: a merge within the line must also
            // redirect the records that pointed at the absorbed area.
            EXPECT_EQ(run->Area->MergedInto, nullptr);
            EXPECT_EQ(run->Area->GetParent(), &tree);
        }
    }
    // Comes after the last line and before the figures are read.
    builder.ResolveMerges();
    if (areaCount != nullptr) {
        *areaCount = builder.GetAreaCount();
    }
    return FiguresOf(tree);
}

// Labels the page's image with run storage and checks the stored runs: each line's records then
// a sentinel, each record pointing at the live area whose dense component holds its pixels.
std::vector<CAreaFigures> LabelImage(const CDensePage& page)
{
    const CPtr<Image::IImage> image = BWTesting::MakeImage(page);
    Vtrl::CTree<CConnectedArea> tree;
    Vtrl::CArray<CConnectedRun<CConnectedArea>> runs;
    const int32_t count = Image::LabelRleConnectedAreas(image, tree, runs);
    EXPECT_EQ(count, tree.GetChildCount());
    // Position i holds the area that should match dense component i, as both sides are in the
    // order of their first runs.
    std::vector<const CConnectedArea*> order;
    for (const CConnectedArea* area = tree.GetFirstChild(); area != nullptr; area = area->GetNext()) {
        order.push_back(area);
    }
    const CDenseLabels dense = LabelDensely(page);
    // Runs on through all rows, since the records of the page lie in one array, line after line.
    int index = 0;
    for (int y = 0; y < page.height; ++y) {
        for (const Image::CRleStroke& s : BWTesting::RowLine(page, y)) {
            EXPECT_LT(index, runs.GetSize());
            // The check above reports a failure but does not stop, so this return keeps the next
            // line from reading past the array.
            if (index >= runs.GetSize()) {
                return {};
            }
            const CConnectedRun<CConnectedArea>& run = runs[index++];
            // Covers the terminators too: a stored record keeps the packed stroke itself, and a
            // sentinel the packed terminator.
            EXPECT_EQ(run.Word, RleWord(s));
            if (IsRleTerminator(s)) {
                EXPECT_EQ(run.Area, nullptr);
                continue;
            }
            // The label of the first pixel speaks for the whole run, because its pixels touch one
            // another.
            const int label = dense.label[size_t(y) * size_t(page.width) + size_t(s.Start)];
            EXPECT_GE(label, 0);
            // Guards both look-ups after a failed check, so a wrong area count shows as failed
            // expectations and not as a read out of range.
            if (label >= 0 && size_t(label) < order.size()) {
                EXPECT_EQ(run.Area, order[size_t(label)]) << "row " << y << " run at " << s.Start;
            }
        }
    }
    // Nothing may be stored beyond the last line's sentinel.
    EXPECT_EQ(index, runs.GetSize());
    return FiguresOf(tree);
}

void ExpectAsDense(const CDensePage& page, const char* what)
{
    SCOPED_TRACE(what);
    const std::vector<CAreaFigures> expected = LabelDensely(page).areas;
    // No real count is negative, so a count that LabelLines did not set would fail below.
    int32_t count = -1;
    EXPECT_EQ(LabelLines(page, &count), expected);
    EXPECT_EQ(count, static_cast<int32_t>(expected.size()));
    // The same page goes through both ways in, lines fed one by one and a whole image with stored
    // runs, and both must agree with the model.
    EXPECT_EQ(LabelImage(page), expected);
}

TEST(ConnectedAreas, RandomPagesAsTheDenseLabelling)
{
    // A fixed seed gives the same pages each time. The generator is shared by all sizes and
    // densities, so a change in either list alters the pages that follow.
    std::mt19937 random(61);
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 30}, {30, 1}, {2, 2}, {37, 23}, {120, 90}, {257, 64}};
    for (const auto& [w, h] : sizes) {
        for (const double density : {0.2, 1.0, 3.0, 8.0}) {
            const CDensePage page = BWTesting::RandomPage(random, w, h, density);
            ExpectAsDense(page, "random page");
        }
    }
}

TEST(ConnectedAreas, NoisePagesAsTheDenseLabelling)
{
    // Independent pixels at several fill ratios: corner contacts and merges everywhere.
    std::mt19937 random(62);
    for (const int percent : {10, 35, 50, 60, 80}) {
        CDensePage page(90, 70);
        for (uint8_t& p : page.pixels) {
            // Sets about percent of the pixels. Near the middle ratios, runs are short and often
            // meet at corners, which makes many areas that join later.
            p = static_cast<int>(random() % 100) < percent ? 1 : 0;
        }
        ExpectAsDense(page, "noise");
    }
}

TEST(ConnectedAreas, ShapesThatMergeLate)
{
    // A U: two arms, separate until the bottom line.
    CDensePage u(12, 8);
    u.Fill(1, 0, 3, 7);
    u.Fill(8, 0, 10, 7);
    u.Fill(1, 7, 10, 8);
    ExpectAsDense(u, "U");
    {
        Vtrl::CTree<CConnectedArea> tree;
        Image::CConnectedAreasBuilder<CConnectedArea> builder(tree, u.width);
        for (int y = 0; y < 7; ++y) {
            builder.AddLine(BWTesting::RowLine(u, y).data());
        }
        // Seven lines in, nothing links the arms yet. The bottom line then brings the count down
        // to one, with the absorbed area gone from the tree before ResolveMerges is called.
        EXPECT_EQ(builder.GetAreaCount(), 2);
        builder.AddLine(BWTesting::RowLine(u, 7).data());
        EXPECT_EQ(builder.GetAreaCount(), 1);
        ASSERT_EQ(tree.GetChildCount(), 1);
        const CConnectedArea* area = tree.GetFirstChild();
        EXPECT_EQ(area->Rect, Vtrl::CRect(1, 0, 10, 8));
        // Two arms of 2 by 7 pixels and a bottom line of 9, in all 37.
        EXPECT_EQ(area->PixelCount, 2 * 14 + 9);
        EXPECT_EQ(area->RunCount, 2 * 7 + 1);
        // Each arm has 6 rows with a row above, 2 pixels wide, so 12. The bottom line touches the
        // two arms along 2 pixels each, which adds 4.
        EXPECT_EQ(area->VerticalContacts, 2 * 12 + 4);
    }

    // Nested U shapes: each inner one merges into the outer one on its own bottom line.
    CDensePage nested(41, 21);
    for (int k = 0; k < 5; ++k) {
        // Shape k has its arms at columns 4k and 38 - 4k and its bottom on row 20 - 3k. The
        // innermost closes first, on row 8, and the outermost last, on row 20. Two white columns
        // between the arms keep the five shapes apart.
        nested.Fill(2 * k * 2, 0, 2 * k * 2 + 2, 20 - 3 * k);
        nested.Fill(40 - 2 * k * 2 - 2, 0, 40 - 2 * k * 2, 20 - 3 * k);
        nested.Fill(2 * k * 2, 20 - 3 * k, 40 - 2 * k * 2, 21 - 3 * k);
    }
    ExpectAsDense(nested, "nested U");

    // A comb whose twenty teeth are joined by the last line only: one line unites them all.
    CDensePage comb(60, 10);
    // The teeth are one pixel wide with two white columns between them, so they are twenty
    // separate areas down to row 8.
    for (int x = 0; x < 60; x += 3) {
        comb.Fill(x, 0, x + 1, 9);
    }
    comb.Fill(0, 9, 60, 10);
    ExpectAsDense(comb, "comb");

    // Staircases rising right to left join younger areas onto older ones in every direction.
    CDensePage stairs(50, 30);
    for (int k = 0; k < 10; ++k) {
        // Column k starts on row k, so columns further left are younger. Those with k = 2 to 6 and
        // k = 9 begin as areas of their own, until the next full-width line, on row 7 or 14, joins
        // them to the rest.
        stairs.Fill(45 - 4 * k, k, 47 - 4 * k, 30);
    }
    for (int y = 0; y < 30; y += 7) {
        stairs.Fill(0, y, 50, y + 1);
    }
    ExpectAsDense(stairs, "stairs");

    // A spiral: one long component turning back on itself.
    CDensePage spiral(31, 31);
    int left = 0, top = 0, right = 31, bottom = 31;
    while (right - left > 2 && bottom - top > 2) {
        spiral.Fill(left, top, right, top + 1);
        spiral.Fill(right - 1, top, right, bottom);
        spiral.Fill(left, bottom - 1, right, bottom);
        // Starts two rows below the top line and so leaves a gap in the left side. The left side
        // begins as a new area, which the bottom line of the same turn joins to the rest.
        spiral.Fill(left, top + 2, left + 1, bottom);
        left += 2;
        top += 2;
        right -= 2;
        bottom -= 2;
    }
    ExpectAsDense(spiral, "spiral");
}

TEST(ConnectedAreas, CornerContactAndEdgeCases)
{
    // A run ending at x = 10 above a run starting at x = 10: one area, no vertical contact.
    CDensePage corner(20, 2);
    corner.Fill(4, 0, 10, 1);
    // Run ends are exclusive: the upper run's last pixel is at 9, so the two runs meet at a corner
    // and share no column.
    corner.Fill(10, 1, 15, 2);
    int32_t count = 0;
    const std::vector<CAreaFigures> figures = LabelLines(corner, &count);
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(figures[0].contacts, 0);
    EXPECT_EQ(figures[0].rect, Vtrl::CRect(4, 0, 15, 2));
    // One pixel further apart: two areas.
    CDensePage apart(20, 2);
    apart.Fill(4, 0, 10, 1);
    apart.Fill(11, 1, 15, 2);
    // Columns 9 and 11 have the white column 10 between them, so not even the corners touch.
    EXPECT_EQ(LabelLines(apart).size(), 2u);

    // An empty image: no area.
    EXPECT_TRUE(LabelLines(CDensePage(15, 9)).empty());
    EXPECT_TRUE(LabelImage(CDensePage(15, 9)).empty());

    // Every line one full-width run.
    CDensePage full(13, 6);
    full.Fill(0, 0, 13, 6);
    const std::vector<CAreaFigures> one = LabelImage(full);
    ASSERT_EQ(one.size(), 1u);
    // Six runs of 13 pixels make 78, and the five lower rows each rest on 13 black pixels, which
    // makes 65 contacts.
    EXPECT_EQ(one[0], (CAreaFigures{Vtrl::CRect(0, 0, 13, 6), 6, 13 * 6, 13 * 5}));
}

TEST(ConnectedAreas, NarrowAndWideLineBuffers)
{
    // More runs in a line than the buffers keep inline.
    CDensePage page(401, 5);
    // Puts 201 runs on each line except row 2, which is filled below and joins all the columns at
    // once.
    for (int x = 0; x < 401; x += 2) {
        page.Fill(x, 0, x + 1, 5);
    }
    page.Fill(0, 2, 401, 3);
    ExpectAsDense(page, "wide");
    CDensePage widest(RleMaxWidth, 3);
    for (int x = 0; x < RleMaxWidth; x += 2) {
        // The black pixels are two columns apart and step through rows 0, 1, 2 and back, so none
        // touch and each is an area of its own, on lines of the greatest width.
        widest.At(x, (x / 2) % 3) = 1;
    }
    EXPECT_EQ(LabelLines(widest), LabelDensely(widest).areas);
}

TEST(ConnectedAreas, RefusesBadLines)
{
    Vtrl::CTree<CConnectedArea> tree;
    Image::CConnectedAreasBuilder<CConnectedArea> builder(tree, 10);
    const auto line = [](std::initializer_list<std::pair<int, int>> strokes) {
        Strokes l;
        for (const auto& [s, e] : strokes) {
            // The casts are needed because a braced list does not allow an int to narrow to the
            // stroke's 16-bit fields.
            l.push_back({static_cast<int16_t>(s), static_cast<int16_t>(e)});
        }
        l.push_back(RleTerminator);
        return l;
    };
    // In turn: runs out of order, runs that touch with no white pixel between them, an empty run,
    // a run past the width of 10, and a run starting left of the page.
    const Strokes bad[] = {line({{5, 7}, {2, 3}}), line({{2, 5}, {5, 7}}), line({{3, 3}}), line({{8, 11}}),
                           line({{-2, 3}})};
    for (const Strokes& l : bad) {
        EXPECT_THROW(builder.AddLine(l.data()), Vtrl::CInternalError);
        // A refused line must leave no trace, neither in the line index nor in the tree, even
        // where its first run was fine, as in {2, 5}, {5, 7}.
        EXPECT_EQ(builder.GetLineIndex(), 0);
        EXPECT_FALSE(tree.HasChildren());
    }
    EXPECT_THROW(builder.AddLine(nullptr), Vtrl::CInternalError);
    // The same builder still takes a good line after the refusals. An end equal to the width of 10
    // is valid.
    builder.AddLine(line({{0, 10}}).data());
    EXPECT_EQ(builder.GetAreaCount(), 1);
    EXPECT_THROW((Image::CConnectedAreasBuilder<CConnectedArea>(tree, 0)), Vtrl::CInternalError);

    // Storage too small for the lines given.
    Vtrl::CArray<CConnectedRun<CConnectedArea>> storage;
    storage.SetSize(3);
    Vtrl::CTree<CConnectedArea> other;
    Image::CConnectedAreasBuilder<CConnectedArea> stored(other, 10, &storage);
    // Two runs and a sentinel fill the three records exactly. The next line would need two more
    // and must be refused instead of being written past the end.
    stored.AddLine(line({{0, 2}, {4, 5}}).data());
    EXPECT_THROW(stored.AddLine(line({{0, 2}}).data()), Vtrl::CInternalError);
    EXPECT_THROW(Image::LabelRleConnectedAreas(nullptr, other, storage), Vtrl::CInternalError);
}

// An area type of its own: the sum of the rows of its runs, kept through merges.
class CRowSumArea final : public Image::CConnectedAreaBase<CRowSumArea> {
public:
    int64_t RowSum = 0;
    void AddRun(int32_t y, int32_t start, int32_t end)
    {
        // The base call keeps the rectangle and the counts up to date. Its name is spelled out
        // because a plain AddRun would call this method again without end.
        CConnectedAreaBase::AddRun(y, start, end);
        RowSum += y;
    }
    void Absorb(const CRowSumArea& other)
    {
        CConnectedAreaBase::Absorb(other);
        // Without this, the rows gathered by an absorbed area would be lost; in a U, those of one
        // arm.
        RowSum += other.RowSum;
    }
};

TEST(ConnectedAreas, AreaTypesOfTheirOwn)
{
    std::mt19937 random(63);
    const CDensePage page = BWTesting::RandomPage(random, 80, 60, 3.0);
    const CDenseLabels dense = LabelDensely(page);
    std::vector<int64_t> expected(dense.areas.size(), 0);
    for (int y = 0; y < page.height; ++y) {
        for (const Image::CRleStroke& s : BWTesting::RowLine(page, y)) {
            if (!IsRleTerminator(s)) {
                // Adds the row once per run, not per pixel, as AddRun does, to the component that
                // holds the run's first pixel.
                expected[size_t(dense.label[size_t(y) * size_t(page.width) + size_t(s.Start)])] += y;
            }
        }
    }
    Vtrl::CTree<CRowSumArea> tree;
    Vtrl::CArray<CConnectedRun<CRowSumArea>> runs;
    int created = 0;
    const auto create = [&created]() {
        ++created;
        return new CRowSumArea();
    };
    Image::LabelRleConnectedAreas(BWTesting::MakeImage(page), tree, runs, create);
    std::vector<int64_t> sums;
    for (const CRowSumArea* area = tree.GetFirstChild(); area != nullptr; area = area->GetNext()) {
        sums.push_back(area->RowSum);
    }
    EXPECT_EQ(sums, expected);
    // Not an equality: areas that were later absorbed were created too, so the count may exceed
    // the areas left in the tree.
    EXPECT_GE(created, static_cast<int>(expected.size()));
    // The overriding methods must not disturb the figures the base keeps.
    EXPECT_EQ(FiguresOf(tree), dense.areas);
}

} // namespace

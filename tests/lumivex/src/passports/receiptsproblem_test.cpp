// Tests of the receipts problem: the cost at its fixed points, the overlap and outside terms, and
// the three measures of random selections against a dense pixel count.
#include "passports/receiptsproblem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "internalerror.h"
#include "receiptshapes.h"

namespace {

using Image::CReceiptsProblem;
using ReceiptShapes::CMask;

// The position of a rectangle in candidates becomes the index by which selections name it, so
// reordering a test's list changes what its selections mean. The weights are assigned before SetUp
// is called.
Vtrl::CPtr<CReceiptsProblem> ProblemOfRects(const Vtrl::CRect& base, const std::vector<Vtrl::CRect>& candidates,
                                            double overlapWeight = 1, double uncoveredWeight = 1,
                                            double outsideWeight = 1)
{
    Vtrl::CArray<Vtrl::CPtr<Image::IRegion>> regions;
    for (const Vtrl::CRect& rect : candidates) {
        regions.Add(ReceiptShapes::RectRegion(rect));
    }
    Vtrl::CPtr<CReceiptsProblem> problem(new CReceiptsProblem());
    problem->OverlapWeight = overlapWeight;
    problem->UncoveredWeight = uncoveredWeight;
    problem->OutsideWeight = outsideWeight;
    problem->SetUp(ReceiptShapes::RectRegion(base), regions);
    return problem;
}

// Indices are kept exactly as given, neither sorted nor checked, so that the last test can also
// build selections that break the rules.
Vtrl::CArray<int> ProblemSelection(std::initializer_list<int> indices)
{
    Vtrl::CArray<int> selection;
    for (int index : indices) {
        selection.Add(index);
    }
    return selection;
}

TEST(ReceiptsProblem, FitnessAtItsFixedPoints)
{
    struct Weights {
        double overlap, uncovered, outside;
    };
    // The last row has no uncovered weight, so even the empty selection must reach 1 - 0 = 1; the
    // third must give 1 - 0.25 = 0.75.
    const Weights weights[] = {{1, 1, 1}, {0.5, 1, 0.1}, {0.5, 0.25, 3}, {2, 0, 0}};
    const Vtrl::CRect base(10, 10, 110, 60);
    for (const Weights& w : weights) {
        // The second candidate overlaps the base and also sticks out of it, but neither selection
        // names it: a candidate that is not chosen must leave the cost alone.
        const Vtrl::CPtr<CReceiptsProblem> problem =
            ProblemOfRects(base, {base, {0, 0, 50, 50}}, w.overlap, w.uncovered, w.outside);
        // Nothing chosen: all of B is uncovered.
        EXPECT_DOUBLE_EQ(problem->CalculateFitness(ProblemSelection({})), 1 - w.uncovered) << w.uncovered;
        EXPECT_EQ(problem->GetUncoveredArea(ProblemSelection({})), 5000);
        // B itself: covered exactly, nothing outside, no pair.
        EXPECT_DOUBLE_EQ(problem->CalculateFitness(ProblemSelection({0})), 1.0) << w.overlap << " " << w.outside;
    }
}

TEST(ReceiptsProblem, OverlapAndOutsideTerms)
{
    const Vtrl::CRect base(0, 0, 100, 100);
    // 0 and 1 overlap in a 10 x 20 block inside B; 2 lies half outside B (40 x 20, 400 pixels
    // outside); 3 is inside and touches nobody.
    const Vtrl::CPtr<CReceiptsProblem> problem =
        ProblemOfRects(base, {{0, 0, 30, 20}, {20, 0, 50, 20}, {80, 40, 120, 60}, {0, 70, 30, 90}});
    EXPECT_EQ(problem->GetOverlapEntry(0, 1), 200);
    // The entry of a candidate with itself is its own area, here 30 x 20.
    EXPECT_EQ(problem->GetOverlapEntry(0, 0), 600);
    // Only x = 100..119 lies past the right edge of the base, over 20 rows.
    EXPECT_EQ(problem->GetOutsideArea(2), 400);
    EXPECT_EQ(problem->GetOverlapSum(ProblemSelection({0, 1})), 200);
    EXPECT_EQ(problem->GetOverlapSum(ProblemSelection({0, 3})), 0);
    // The protruding half is charged once in O and once more for every partner in S.
    EXPECT_EQ(problem->GetOutsideSum(ProblemSelection({2})), 400);
    EXPECT_EQ(problem->GetOverlapSum(ProblemSelection({2})), 0);
    // These two share no pixel; the whole entry is the 400 outside pixels of candidate 2 plus the
    // 0 of candidate 3.
    EXPECT_EQ(problem->GetOverlapSum(ProblemSelection({2, 3})), 400);
    // Pairs (0, 2) and (2, 3) bring 400 each, pair (0, 3) nothing.
    EXPECT_EQ(problem->GetOverlapSum(ProblemSelection({0, 2, 3})), 800);
    EXPECT_EQ(problem->GetOverlapSum(ProblemSelection({0, 1, 2, 3})), 200 + 3 * 400);
    // The outside sum is divided by the area of the base: (0 + 400) / 10000.
    EXPECT_DOUBLE_EQ(problem->GetOutsideFraction(ProblemSelection({1, 2})), 0.04);
    // fitness = (T - U) / (T + O + S) with unit weights.
    const double covered = 600 + 600 - 200 + 400 + 600;
    // With the numbers put in this is 2000 / 11800, about 0.169. The 200 shared pixels count once
    // in the covered area and again as a penalty in S.
    EXPECT_DOUBLE_EQ(problem->CalculateFitness(ProblemSelection({0, 1, 2, 3})),
                     covered / (10000.0 + 400 + 200 + 3 * 400));
}

TEST(ReceiptsProblem, SumsPastThirtyTwoBits)
{
    // A hundred 1000 x 1000 candidates over a 500 x 500 B: every pair entry is 250,000 inside plus
    // twice 750,000 outside, and the 4950 pairs sum to 8,662,500,000.
    std::vector<Vtrl::CRect> candidates(100, Vtrl::CRect(-250, -250, 750, 750));
    const Vtrl::CPtr<CReceiptsProblem> problem = ProblemOfRects({0, 0, 500, 500}, candidates);
    Vtrl::CArray<int> all;
    for (int i = 0; i < 100; ++i) {
        all.Add(i);
    }
    // 4950 is 100 * 99 / 2 and 1750000 is 250000 + 2 * 750000. The int64_t operand makes the
    // multiplication 64-bit; in int the expected value itself would overflow.
    EXPECT_EQ(problem->GetOverlapSum(all), int64_t{4950} * 1750000);
    EXPECT_EQ(problem->GetOutsideSum(all), int64_t{100} * 750000);
    // The base is fully covered, so the numerator is 250,000 and the true value is tiny but
    // positive, about 0.00003. A denominator wrapped to a negative number would flip the sign.
    EXPECT_GT(problem->CalculateFitness(all), 0);
}

// Random rectangles in a 64 x 64 window against a base of three rectangles, counted pixel by pixel.
TEST(ReceiptsProblem, MeasuresMatchDensePixelCounts)
{
    // A fixed seed repeats the same rectangles on every run with the same standard library.
    std::mt19937 random(4321);
    std::uniform_int_distribution<int> coordinate(-8, 72);
    const auto randomRect = [&] {
        // Separate declarators are evaluated left to right, so the four draws have a fixed order.
        // As arguments of one call their order would be unspecified.
        const int x0 = coordinate(random), x1 = coordinate(random), y0 = coordinate(random), y1 = coordinate(random);
        // The added 1 makes right and bottom exclusive and keeps the rectangle non-empty when both
        // draws are equal.
        return Vtrl::CRect(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1) + 1, std::max(y0, y1) + 1);
    };
    constexpr int Side = 96;
    // Shifts coordinates to valid mask indices: the lowest, -8, lands at 8 and the highest covered
    // pixel, 72, at 88, below Side. Widening the coordinate range means adjusting both constants.
    constexpr int Offset = 16;
    for (int trial = 0; trial < 40; ++trial) {
        CMask base(Side, Side);
        Vtrl::CArray<Vtrl::CRect> baseRects;
        for (int r = 0; r < 3; ++r) {
            const Vtrl::CRect rect = randomRect();
            baseRects.Add(rect);
            for (int y = rect.top; y < rect.bottom; ++y) {
                for (int x = rect.left; x < rect.right; ++x) {
                    base.Set(x + Offset, y + Offset);
                }
            }
        }
        Vtrl::CPtr<Image::IRegion> baseRegion(new Image::CRegionImpl());
        // The three rectangles may overlap. The mask counts a shared pixel once, so the region has
        // to treat them as a union for the areas to agree.
        baseRegion->SetRects(baseRects);
        // Runs through 1 to 9. As 9 is odd, each size meets both cache settings below: trial 0 and
        // trial 9 both have one candidate.
        const int n = 1 + trial % 9;
        std::vector<Vtrl::CRect> rects;
        Vtrl::CArray<Vtrl::CPtr<Image::IRegion>> regions;
        for (int i = 0; i < n; ++i) {
            rects.push_back(randomRect());
            regions.Add(ReceiptShapes::RectRegion(rects.back()));
        }
        const Vtrl::CPtr<CReceiptsProblem> held(new CReceiptsProblem());
        // Every other trial keeps no pair region: the pairs are united anew each time.
        held->PairCacheLimitBytes = trial % 2 == 0 ? CReceiptsProblem::PairCacheBytes : 0;
        held->SetUp(baseRegion, regions);
        const CReceiptsProblem& problem = *held;
        // Twice each selection: the second evaluation unites kept pairs.
        for (int draw = 0; draw < 16; ++draw) {
            // Draws 3 and 11 of a trial share a seed and thus a selection. The separate generator
            // leaves the sequence of rectangles undisturbed.
            std::mt19937 pick(static_cast<uint32_t>(trial * 8 + draw % 8));
            Vtrl::CArray<int> selection;
            for (int i = 0; i < n; ++i) {
                // Indices are added in ascending order, as the measures require; the selection may
                // also stay empty.
                if ((pick() & 1) != 0) {
                    selection.Add(i);
                }
            }
            int64_t uncovered = 0;
            int64_t outside = 0;
            int64_t overlap = 0;
            std::vector<int> cover(Side * Side, 0);
            for (int index : selection) {
                const Vtrl::CRect& rect = rects[static_cast<size_t>(index)];
                for (int y = rect.top; y < rect.bottom; ++y) {
                    for (int x = rect.left; x < rect.right; ++x) {
                        ++cover[static_cast<size_t>(y + Offset) * Side + static_cast<size_t>(x + Offset)];
                        // Counted per candidate, so an outside pixel under two chosen rectangles
                        // adds 2, as in a sum of single outside areas.
                        outside += base.Get(x + Offset, y + Offset) ? 0 : 1;
                    }
                }
            }
            // A pair's entry: its overlap inside B plus both outside areas.
            for (int p = 0; p < selection.GetSize(); ++p) {
                for (int q = p + 1; q < selection.GetSize(); ++q) {
                    const Vtrl::CRect& a = rects[static_cast<size_t>(selection[p])];
                    const Vtrl::CRect& b = rects[static_cast<size_t>(selection[q])];
                    for (int y = std::max(a.top, b.top); y < std::min(a.bottom, b.bottom); ++y) {
                        for (int x = std::max(a.left, b.left); x < std::min(a.right, b.right); ++x) {
                            overlap += base.Get(x + Offset, y + Offset) ? 1 : 0;
                        }
                    }
                    // Stands outside the pixel loops, so that disjoint pairs are charged too.
                    overlap += problem.GetOutsideArea(selection[p]) + problem.GetOutsideArea(selection[q]);
                }
            }
            for (int y = 0; y < Side; ++y) {
                for (int x = 0; x < Side; ++x) {
                    uncovered += base.Get(x, y) && cover[static_cast<size_t>(y) * Side + x] == 0 ? 1 : 0;
                }
            }
            EXPECT_EQ(problem.GetUncoveredArea(selection), uncovered) << trial << " " << selection.GetSize();
            EXPECT_EQ(problem.GetOutsideSum(selection), outside) << trial;
            EXPECT_EQ(problem.GetOverlapSum(selection), overlap) << trial;
        }
        for (int i = 0; i < n; ++i) {
            const Vtrl::CRect& rect = rects[static_cast<size_t>(i)];
            int64_t inside = 0;
            for (int y = rect.top; y < rect.bottom; ++y) {
                for (int x = rect.left; x < rect.right; ++x) {
                    inside += base.Get(x + Offset, y + Offset) ? 1 : 0;
                }
            }
            // Checks every candidate alone, including those the random selections happened to
            // leave out.
            EXPECT_EQ(problem.GetUncoveredArea(ProblemSelection({i})), base.Count() - inside);
        }
    }
}

TEST(ReceiptsProblem, BrokenRequirementsAreInternalErrors)
{
    Vtrl::CPtr<CReceiptsProblem> problem(new CReceiptsProblem());
    const Vtrl::CArray<Vtrl::CPtr<Image::IRegion>> none;
    Vtrl::CArray<Vtrl::CPtr<Image::IRegion>> one;
    one.Add(ReceiptShapes::RectRegion({0, 0, 10, 10}));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] {
        problem->SetUp(ReceiptShapes::RectRegion({0, 0, 5, 5}), none);
    }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { problem->SetUp(nullptr, one); }));

    const Vtrl::CPtr<CReceiptsProblem> rects = ProblemOfRects({0, 0, 10, 10}, {{0, 0, 5, 5}, {5, 5, 10, 10}});
    // A selection must be strictly ascending and within 0..1 here: these are descending, repeated,
    // past the end and negative.
    for (const Vtrl::CArray<int>& bad :
         {ProblemSelection({1, 0}), ProblemSelection({0, 0}), ProblemSelection({2}), ProblemSelection({-1})}) {
        EXPECT_TRUE(TestSupport::RaisesInternalError([&] { rects->GetOverlapSum(bad); }));
        EXPECT_TRUE(TestSupport::RaisesInternalError([&] { rects->GetUncoveredArea(bad); }));
    }
    // An empty base with nothing outside leaves the cost without a denominator.
    const Vtrl::CPtr<CReceiptsProblem> empty = ProblemOfRects({0, 0, 0, 0}, {{0, 0, 0, 0}});
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { empty->CalculateFitness(ProblemSelection({0})); }));
    // The divisor here is the base area alone, which is 0.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { empty->GetOutsideFraction(ProblemSelection({0})); }));
}

} // namespace

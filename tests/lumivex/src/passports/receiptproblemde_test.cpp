// Tests of the optimiser's view of the receipts problem: the bit-set bounds, the cache, the traits'
// draws, mutation, order and text, and the optimiser's subset against the exhaustive optimum.
#include "passports/receiptproblemde.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imagemodel/region/regionimpl.h"
#include "internalerror.h"
#include "passports/receiptsproblemsolver.h"
#include "receiptshapes.h"

namespace {

using Image::CBitSetTraits;
using Image::CReceiptProblemDE;
using Image::CReceiptsProblem;

// Presents the choice of receipts to a general optimiser as one parameter, a bit set with one bit
// for each candidate region, and checks each part of that view by itself. Problems are built here
// from plain rectangles and must be set up before they have candidates. The adaptor then supplies
// bounds, negated fitness and a cache, while the traits draw, mutate, order and print the sets. At
// the end the whole search runs on small problems, and its subset is measured against trying them
// all.
Vtrl::CPtr<CReceiptsProblem> AdaptorProblem(const Vtrl::CRect& base, const std::vector<Vtrl::CRect>& rects)
{
    Vtrl::CArray<Vtrl::CPtr<Image::IRegion>> regions;
    for (const Vtrl::CRect& rect : rects) {
        regions.Add(ReceiptShapes::RectRegion(rect));
    }
    Vtrl::CPtr<CReceiptsProblem> problem(new CReceiptsProblem());
    problem->SetUp(ReceiptShapes::RectRegion(base), regions);
    return problem;
}

// Words grows the set before bits are put in, which leaves zero words at the end: {0} with 3 words
// is the same set as {0} with one. Without it the set becomes as long as its highest bit needs.
Nvrx::CFunctionParam BitsParam(std::initializer_list<int> bits, int words = 0)
{
    Vtrl::CDynamicBitSet set;
    if (words > 0) {
        set.Grow(words);
    }
    for (int bit : bits) {
        set.Set(bit);
    }
    return Nvrx::CFunctionParam(new CBitSetTraits::CParam(std::move(set)));
}

// Returns a reference, so the tests keep the parameter in a named variable for as long as they
// read its bits.
const Vtrl::CDynamicBitSet& BitsOfParam(const Nvrx::CFunctionParam& param)
{
    return CBitSetTraits::BitsOf(param);
}

// A whole subset is a single parameter, so the vector has one element however many candidates
// there are.
Nvrx::CFunctionParamVector VectorOf(const Nvrx::CFunctionParam& param)
{
    Nvrx::CFunctionParamVector vector;
    vector.Add(param);
    return vector;
}

TEST(ReceiptProblemDE, BoundsHoldOneBitPerCandidate)
{
    struct Case {
        int n;
        std::vector<uint32_t> maxWords;
    };
    // 32 candidates fill one word exactly and must not add an empty second one. 33 need one bit
    // more, and 40 leave 8 bits in the second word, 0xFF. A bit above the last candidate would let
    // the search choose one that does not exist.
    const Case cases[] = {{1, {1u}}, {32, {0xFFFFFFFFu}}, {33, {0xFFFFFFFFu, 1u}}, {40, {0xFFFFFFFFu, 0xFFu}}};
    for (const Case& c : cases) {
        // Equal rectangles are enough, since the bounds depend only on the number of candidates.
        std::vector<Vtrl::CRect> rects(static_cast<size_t>(c.n), Vtrl::CRect(0, 0, 4, 4));
        CReceiptProblemDE function(AdaptorProblem({0, 0, 8, 8}, rects));
        const Nvrx::CFunctionParam minParam = function.GetMinConstraint()[0];
        const Nvrx::CFunctionParam maxParam = function.GetMaxConstraint()[0];
        const Vtrl::CDynamicBitSet& min = BitsOfParam(minParam);
        const Vtrl::CDynamicBitSet& max = BitsOfParam(maxParam);
        ASSERT_EQ(max.GetWordCount(), static_cast<int>(c.maxWords.size())) << c.n;
        ASSERT_EQ(min.GetWordCount(), max.GetWordCount()) << c.n;
        for (int w = 0; w < max.GetWordCount(); ++w) {
            EXPECT_EQ(max.GetWord(w), c.maxWords[static_cast<size_t>(w)]) << c.n << " word " << w;
            EXPECT_EQ(min.GetWord(w), 0u) << c.n;
        }
        EXPECT_EQ(function.GetParamCount(), 1);
        // The function is its own parameter traits. The cast to the base type is needed because
        // the addresses of an object and of its base part may differ.
        EXPECT_EQ(&function.GetParamTraits(0), static_cast<const Nvrx::IParamTraits*>(&function));
        EXPECT_EQ(&function.GetResultTraits(), &Nvrx::CDoubleTraits::GetInstance());
    }
}

TEST(ReceiptProblemDE, EmptyBoundsForNoCandidate)
{
    // A problem not set up has no candidate: both bounds are sets without a word.
    CReceiptProblemDE function(Vtrl::CPtr<CReceiptsProblem>(new CReceiptsProblem()));
    const Nvrx::CFunctionParam min = function.GetMinConstraint()[0];
    const Nvrx::CFunctionParam max = function.GetMaxConstraint()[0];
    EXPECT_EQ(BitsOfParam(min).GetWordCount(), 0);
    EXPECT_EQ(BitsOfParam(max).GetWordCount(), 0);
}

TEST(ReceiptProblemDE, EvaluatesOnceAndCachesEqualSets)
{
    const Vtrl::CPtr<CReceiptsProblem> problem = AdaptorProblem({0, 0, 100, 100}, {{0, 0, 100, 50}, {0, 50, 100, 100}});
    CReceiptProblemDE function(problem);
    const double value = Nvrx::CDoubleTraits::Unbox(function.Evaluate(VectorOf(BitsParam({0}))));
    Vtrl::CArray<int> selection;
    selection.Add(0);
    // The optimiser looks for the smallest value, so the fitness comes back with its sign changed.
    // Both halves together cover the base exactly, which gives -1 below.
    EXPECT_DOUBLE_EQ(value, -problem->CalculateFitness(selection));
    // The same set with two extra zero words is the same key.
    EXPECT_DOUBLE_EQ(Nvrx::CDoubleTraits::Unbox(function.Evaluate(VectorOf(BitsParam({0}, 3)))), value);
    EXPECT_DOUBLE_EQ(Nvrx::CDoubleTraits::Unbox(function.Evaluate(VectorOf(BitsParam({0, 1})))), -1.0);
    // Evaluations counts calls, including the one answered from the cache: three calls, one hit.
    EXPECT_EQ(function.GetStatistics().Evaluations, 3);
    EXPECT_EQ(function.GetStatistics().CacheHits, 1);

    Nvrx::CFunctionParamVector two = VectorOf(BitsParam({0}));
    two.Add(BitsParam({1}));
    // Exactly one parameter is accepted; two and none both raise the internal error.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { function.Evaluate(two); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { function.Evaluate(Nvrx::CFunctionParamVector()); }));
}

// Weights 1 and 0 take chance out of the result: at 1 no differing bit is flipped and at 0 each of
// them is. Bit 70 lies in a third word that neither the base nor the left set has, so sets of
// different lengths must combine.
TEST(ReceiptProblemDE, MutationFlipsDifferingBitsAgainstTheWeight)
{
    const CBitSetTraits traits;
    Nvrx::CRandom random(7);
    const Nvrx::CFunctionParam base = BitsParam({0, 3, 40});
    const Nvrx::CFunctionParam left = BitsParam({1, 3, 5});
    const Nvrx::CFunctionParam right = BitsParam({3, 5, 40, 70});
    // Repeated draws make it unlikely that a wrong comparison with the weight passes by luck.
    for (int draw = 0; draw < 20; ++draw) {
        const Nvrx::CFunctionParam kept = traits.Mutate(random, base, left, right, 1.0);
        EXPECT_TRUE(BitsOfParam(kept) == BitsOfParam(base));
        // base XOR {1, 40, 70}.
        const Nvrx::CFunctionParam flipped = traits.Mutate(random, base, left, right, 0.0);
        const Nvrx::CFunctionParam expected = BitsParam({0, 1, 3, 70});
        EXPECT_TRUE(BitsOfParam(flipped) == BitsOfParam(expected)) << draw;
    }
}

TEST(ReceiptProblemDE, RandomSetsChooseEachFreeBitHalfTheTime)
{
    const CBitSetTraits traits;
    Nvrx::CRandom random(11);
    constexpr int Bits = 40;
    constexpr int Draws = 4000;
    // Bit 3 is in the lower bound and must therefore be in each draw. Two words give this bound
    // the same length as the upper one.
    const Nvrx::CFunctionParam min = BitsParam({3}, 2);
    Vtrl::CDynamicBitSet all;
    all.SetRange(0, Bits);
    const Nvrx::CFunctionParam max(new CBitSetTraits::CParam(all));
    std::vector<int> counts(Bits, 0);
    for (int draw = 0; draw < Draws; ++draw) {
        const Nvrx::CFunctionParam drawn = traits.GenerateRandom(random, min, max);
        const Vtrl::CDynamicBitSet& bits = BitsOfParam(drawn);
        // No bit may follow bit 39, although the second word has room up to bit 63.
        EXPECT_EQ(bits.FindNextElement(Bits - 1), -1);
        for (int bit = 0; bit < Bits; ++bit) {
            counts[static_cast<size_t>(bit)] += bits.Has(bit) ? 1 : 0;
        }
    }
    for (int bit = 0; bit < Bits; ++bit) {
        if (bit == 3) {
            EXPECT_EQ(counts[static_cast<size_t>(bit)], Draws);
        } else {
            // Four standard deviations of a fair coin over 4000 draws is about 0.032.
            EXPECT_NEAR(counts[static_cast<size_t>(bit)] / double{Draws}, 0.5, 0.035) << bit;
        }
    }
}

TEST(ReceiptProblemDE, OrderByStoredBytesThenExtraWords)
{
    const CBitSetTraits traits;
    struct Case {
        Nvrx::CFunctionParam a, b;
        bool less, greater;
    };
    // Bytes are compared from the lowest up: {7} is 0x80 against 0x01 and so greater, and {0, 8}
    // ties on the first byte and wins on the second.
    const Case cases[] = {
        // {8} is the word 0x100, numerically above {0} = 0x1, but its lowest byte is 0.
        {BitsParam({8}), BitsParam({0}), true, false},
        {BitsParam({7}), BitsParam({0}), false, true},
        {BitsParam({0, 8}), BitsParam({0}), false, true},
        // Equal sets of different lengths, and a longer set with a bit beyond the common word.
        {BitsParam({2}), BitsParam({2}, 3), false, false},
        {BitsParam({2}), BitsParam({2, 64}), true, false},
        {BitsParam({}), BitsParam({}, 2), false, false},
    };
    // Each pair is tried both ways round, since equal sets must be less in neither direction, even
    // when one has extra zero words.
    for (const Case& c : cases) {
        EXPECT_EQ(traits.Less(c.a, c.b), c.less);
        EXPECT_EQ(traits.Less(c.b, c.a), c.greater);
    }
}

TEST(ReceiptProblemDE, DumpAndSelection)
{
    const CBitSetTraits traits;
    Vtrl::CUnicodeString text;
    traits.Dump(text, BitsParam({0, 2}));
    // The highest bit is printed first and each word takes 32 digits, zeros included: 29 zeros and
    // 101. With two words the upper one comes first.
    EXPECT_EQ(text.ToUtf8(), std::string(29, '0') + "101");
    Vtrl::CUnicodeString twoWords;
    traits.Dump(twoWords, BitsParam({32}));
    EXPECT_EQ(twoWords.ToUtf8(), std::string(31, '0') + "1" + std::string(32, '0'));

    Vtrl::CArray<int> selection;
    Image::BitSetToSelection(VectorOf(BitsParam({1, 4, 5})), selection);
    ASSERT_EQ(selection.GetSize(), 3);
    EXPECT_EQ(selection[0], 1);
    EXPECT_EQ(selection[1], 4);
    EXPECT_EQ(selection[2], 5);
    // The selection still holds the three indices from above, and a list that is not empty is
    // refused. The check after it passes a vector without any parameter.
    EXPECT_TRUE(
        TestSupport::RaisesInternalError([&] { Image::BitSetToSelection(VectorOf(BitsParam({1})), selection); }));
    Vtrl::CArray<int> empty;
    EXPECT_TRUE(
        TestSupport::RaisesInternalError([&] { Image::BitSetToSelection(Nvrx::CFunctionParamVector(), empty); }));
}

// Random problems of up to 12 candidates: rectangles near the pieces of a base of two to four
// rectangles, so that overlaps, gaps and protrusions compete. Differential evolution on subsets
// is a heuristic: with these seeds it misses the optimum of 2 problems of 200 (n = 10 and 11, by
// 0.0064 and 0.0104 in fitness); more misses, or a larger gap, mean the search got worse.
TEST(ReceiptProblemDE, OptimiserReachesTheExhaustiveOptimum)
{
    // The seed and the order of the draws fix the problems. A draw added or moved changes the ones
    // after it, and the misses noted above no longer apply. The standard leaves the distributions'
    // algorithm open, so another library may also give other problems.
    std::mt19937 random(20261228);
    int misses = 0;
    double worstGap = 0;
    for (int trial = 0; trial < 200; ++trial) {
        std::uniform_int_distribution<int> pieces(2, 4);
        std::uniform_int_distribution<int> position(0, 160);
        std::uniform_int_distribution<int> extent(20, 80);
        std::uniform_int_distribution<int> jitter(-6, 6);
        std::vector<Vtrl::CRect> parts;
        Vtrl::CArray<Vtrl::CRect> baseRects;
        for (int p = pieces(random); p > 0; --p) {
            const int x = position(random), y = position(random);
            parts.emplace_back(x, y, x + extent(random), y + extent(random));
            baseRects.Add(parts.back());
        }
        // Runs through 1 to 12 candidates again and again, which keeps the exhaustive search at
        // 4096 subsets or fewer.
        const int n = 1 + trial % 12;
        Vtrl::CArray<Vtrl::CPtr<Image::IRegion>> regions;
        for (int i = 0; i < n; ++i) {
            const Vtrl::CRect& part = parts[static_cast<size_t>(random() % parts.size())];
            // Each edge moves by up to 6 and pieces are at least 20 wide and high, so a candidate
            // keeps at least 8 pixels and is never empty.
            regions.Add(ReceiptShapes::RectRegion({part.left + jitter(random), part.top + jitter(random),
                                                   part.right + jitter(random), part.bottom + jitter(random)}));
        }
        Vtrl::CPtr<Image::IRegion> base(new Image::CRegionImpl());
        base->SetRects(baseRects);
        Vtrl::CPtr<CReceiptsProblem> problem(new CReceiptsProblem());
        problem->OverlapWeight = 0.5;
        problem->OutsideWeight = 0.1;
        problem->SetUp(base, regions);

        double best = -1e300;
        Vtrl::CDynamicBitSet subset;
        // The subset counts up like a binary number until Increment reports the end. Testing after
        // the body makes the empty subset count as well.
        do {
            Vtrl::CArray<int> selection;
            for (int i = 0; i < n; ++i) {
                if (subset.Has(i)) {
                    selection.Add(i);
                }
            }
            best = std::max(best, problem->CalculateFitness(selection));
        } while (subset.Increment(n));

        const Vtrl::CArray<int> chosen = Image::ChooseBestSubset(problem);
        // Both sides use the same fitness function, so the gap is what the optimiser lost;
        // differences up to 1e-12 are taken as rounding.
        const double gap = best - problem->CalculateFitness(chosen);
        if (gap > 1e-12) {
            ++misses;
            worstGap = std::max(worstGap, gap);
            // Puts the trial number and its gap into the test report, so a rise in misses can be
            // traced to single problems.
            RecordProperty("miss" + std::to_string(trial), std::to_string(gap));
        }
    }
    EXPECT_LE(misses, 2);
    // Just above the larger of the two known gaps, 0.0104.
    EXPECT_LT(worstGap, 0.011);
}

} // namespace

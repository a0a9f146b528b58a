// The bit-set parameter traits and the receipts problem's evaluation for the optimiser.
#include "passports/receiptproblemde.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Vtrl/errors.h"

namespace Image {

namespace {

// The cache's index size.
constexpr int CacheIndexSize = 31;

// An empty or full set over the given number of bits. Both forms get the same word count, 32 bits
// giving one word and 33 giving two, while a count of zero leaves the set without words.
Vtrl::CDynamicBitSet SetOfBits(int bitCount, bool full)
{
    Vtrl::CDynamicBitSet bits;
    if (bitCount > 0) {
        bits.Grow((bitCount - 1) / Vtrl::CDynamicBitSet::BitsPerWord + 1);
        if (full) {
            bits.SetRange(0, static_cast<uint32_t>(bitCount));
        }
    }
    return bits;
}

Nvrx::CFunctionParam ParamOf(Vtrl::CDynamicBitSet bits)
{
    return Nvrx::CFunctionParam(new CBitSetTraits::CParam(std::move(bits)));
}

} // namespace

// A null parameter or one of another type fails the cast and ends in the internal error. The
// reference points into the parameter, which must outlive it.
template <int InlineWords>
const Vtrl::CDynamicBitSet& CDynamicBitSetTraits<InlineWords>::BitsOf(const Nvrx::CFunctionParam& param)
{
    const CParam* bits = dynamic_cast<const CParam*>(param.Get());
    Vtrl::CheckInternal(bits != nullptr);
    return bits->Bits;
}

// Only bits in max but not in min are drawn, so with min 0001 and max 0111 bit 0 stays set and
// bits 1 and 2 each take one draw, lowest first. That order ties the result to the random
// sequence.
template <int InlineWords>
Nvrx::CFunctionParam CDynamicBitSetTraits<InlineWords>::GenerateRandom(Nvrx::CRandom& random,
                                                                       const Nvrx::CFunctionParam& min,
                                                                       const Nvrx::CFunctionParam& max) const
{
    const Vtrl::CDynamicBitSet& low = BitsOf(min);
    Vtrl::CDynamicBitSet free = BitsOf(max);
    free.Subtract(low);
    Vtrl::CDynamicBitSet result = low;
    for (int bit = free.FindFirstElement(); bit >= 0; bit = free.FindNextElement(bit)) {
        if (random.Uniform(0.0, 1.0) < 0.5) {
            result.Set(bit);
        }
    }
    return ParamOf(std::move(result));
}

// With base 0110, left 0011 and right 0101 the difference is 0110, and flipping both bits gives
// 0000. Bits on which left and right agree keep base's value and use no draw, so equal left and
// right return base unchanged. A larger weight means fewer flips.
template <int InlineWords>
Nvrx::CFunctionParam CDynamicBitSetTraits<InlineWords>::Mutate(Nvrx::CRandom& random, const Nvrx::CFunctionParam& base,
                                                               const Nvrx::CFunctionParam& left,
                                                               const Nvrx::CFunctionParam& right, double weight) const
{
    Vtrl::CDynamicBitSet difference = BitsOf(left);
    difference ^= BitsOf(right);
    Vtrl::CDynamicBitSet result = BitsOf(base);
    for (int bit = difference.FindFirstElement(); bit >= 0; bit = difference.FindNextElement(bit)) {
        if (random.Uniform(0.0, 1.0) > weight) {
            result.Toggle(bit);
        }
    }
    return ParamOf(std::move(result));
}

// This is not numeric order: on a little-endian machine the word 0x00000100 sorts before
// 0x00000001, because its lowest byte is smaller. Trailing zero words don't count, so sets that
// differ only in length are equal, neither being less.
template <int InlineWords>
bool CDynamicBitSetTraits<InlineWords>::Less(const Nvrx::CFunctionParam& first,
                                             const Nvrx::CFunctionParam& second) const
{
    const Vtrl::CDynamicBitSet& a = BitsOf(first);
    const Vtrl::CDynamicBitSet& b = BitsOf(second);
    const int common = std::min(a.GetWordCount(), b.GetWordCount());
    if (common > 0) {
        // memcmp compares unsigned bytes in storage order, which is the order asked for.
        const int order = std::memcmp(a.GetWords(), b.GetWords(), static_cast<size_t>(common) * sizeof(uint32_t));
        if (order != 0) {
            return order < 0;
        }
    }
    for (int word = common; word < a.GetWordCount(); ++word) {
        if (a.GetWord(word) != 0) {
            return false;
        }
    }
    for (int word = common; word < b.GetWordCount(); ++word) {
        if (b.GetWord(word) != 0) {
            return true;
        }
    }
    return false;
}

template <int InlineWords>
void CDynamicBitSetTraits<InlineWords>::Dump(Vtrl::CUnicodeString& text, const Nvrx::CFunctionParam& param) const
{
    const Vtrl::CDynamicBitSet& bits = BitsOf(param);
    for (int bit = bits.GetWordCount() * Vtrl::CDynamicBitSet::BitsPerWord - 1; bit >= 0; --bit) {
        text += bits.Has(bit) ? u'1' : u'0';
    }
}

// The member definitions live in this source file, so this instantiation is what other sources
// link against.
template class CDynamicBitSetTraits<1>;

// The initialisers run before the check in the body, hence the null test on the count. The problem
// must not be set up again while this adaptor is in use, since the count and the cached values
// would still belong to the old candidates.
CReceiptProblemDE::CReceiptProblemDE(const Vtrl::CPtr<CReceiptsProblem>& problem)
    : m_count(problem != nullptr ? problem->GetCandidateCount() : 0), m_problem(problem), m_cache(CacheIndexSize)
{
    Vtrl::CheckInternal(problem != nullptr);
}

const Nvrx::IParamTraits& CReceiptProblemDE::GetParamTraits(int) const
{
    return *this;
}

const Nvrx::IParamTraits& CReceiptProblemDE::GetResultTraits() const
{
    return Nvrx::CDoubleTraits::GetInstance();
}

Nvrx::CFunctionParamVector CReceiptProblemDE::GetMinConstraint() const
{
    Nvrx::CFunctionParamVector vector;
    vector.Add(ParamOf(SetOfBits(m_count, false)));
    return vector;
}

Nvrx::CFunctionParamVector CReceiptProblemDE::GetMaxConstraint() const
{
    Nvrx::CFunctionParamVector vector;
    vector.Add(ParamOf(SetOfBits(m_count, true)));
    return vector;
}

// A hit raises both counters, so the number of subsets scored is Evaluations less CacheHits.
Nvrx::CFunctionParam CReceiptProblemDE::Evaluate(const Nvrx::CFunctionParamVector& params)
{
    Vtrl::CheckInternal(params.Size() == 1);
    const Vtrl::CDynamicBitSet& bits = BitsOf(params[0]);
    ++m_statistics.Evaluations;
    if (const double* cached = m_cache.Lookup(bits)) {
        ++m_statistics.CacheHits;
        return Nvrx::CDoubleTraits::Box(*cached);
    }
    Vtrl::CArray<int> selection;
    // Walking the bits upwards gives the strictly ascending indices that the problem's selection
    // check demands.
    for (int bit = bits.FindFirstElement(); bit >= 0; bit = bits.FindNextElement(bit)) {
        selection.Add(bit);
    }
    const double value = -m_problem->CalculateFitness(selection);
    m_cache.Add(bits, value);
    return Nvrx::CDoubleTraits::Box(value);
}

// Bits 0 and 3 give the selection 0, 3, which can go straight to the problem's cost functions
// because it is ascending and free of repeats.
void BitSetToSelection(const Nvrx::CFunctionParamVector& params, Vtrl::CArray<int>& selection)
{
    Vtrl::CheckInternal(params.Size() == 1);
    Vtrl::CheckInternal(selection.IsEmpty());
    const Vtrl::CDynamicBitSet& bits = CBitSetTraits::BitsOf(params[0]);
    for (int bit = bits.FindFirstElement(); bit >= 0; bit = bits.FindNextElement(bit)) {
        selection.Add(bit);
    }
}

} // namespace Image

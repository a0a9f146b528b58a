// Image::CReceiptProblemDE: the receipts problem as a function of one bit-set parameter, for the
// differential-evolution optimiser of the machine-learning layer (Nvrx/differentialevolution.h).
//
// A subset of n candidates is one parameter, a framework bit set with bit i set when candidate i
// is chosen. CDynamicBitSetTraits tells the optimiser how to draw such sets (each bit between the
// bounds with probability one half), mutate them (base with each bit of left XOR right flipped
// with probability 1 - weight), order them (by their bytes as stored) and print them. The
// adaptor returns the negated fitness, so the optimiser's minimum is the best-covering subset,
// and caches every subset it has scored: the optimiser proposes the same subsets again and again.
//
// One adaptor per optimiser run: the cache has no lock, so Evaluate is called by one thread.
#pragma once

#include <cstdint>

#include "Nvrx/differentialevolution.h"
#include "Vtrl/array.h"
#include "Vtrl/bitset.h"
#include "Vtrl/map.h"
#include "Vtrl/object.h"
#include "passports/receiptsproblem.h"

namespace Image {

// The traits of bit-set parameters. The template argument is the bit set's inline word count,
// which the framework bit set fixes at one.
template <int InlineWords> class CDynamicBitSetTraits : public Nvrx::IParamTraits {
    static_assert(InlineWords == 1, "the framework bit set keeps one word inline");

public:
    // A parameter holding one bit set.
    class CParam : public Nvrx::IParam {
    public:
        CParam() = default;
        explicit CParam(Vtrl::CDynamicBitSet bits) : Bits(std::move(bits)) {}
        Vtrl::CDynamicBitSet Bits;
    };

    // The bit set of a parameter made by these traits (internal error for any other).
    static const Vtrl::CDynamicBitSet& BitsOf(const Nvrx::CFunctionParam& param);

    // min's bits, and each bit of max not in min with probability one half (a draw below 0.5).
    Nvrx::CFunctionParam GenerateRandom(Nvrx::CRandom& random, const Nvrx::CFunctionParam& min,
                                        const Nvrx::CFunctionParam& max) const override;
    // base with each bit of left XOR right flipped when its draw exceeds `weight`.
    Nvrx::CFunctionParam Mutate(Nvrx::CRandom& random, const Nvrx::CFunctionParam& base,
                                const Nvrx::CFunctionParam& left, const Nvrx::CFunctionParam& right,
                                double weight) const override;
    // The common words byte by byte as stored (lowest byte of each word first, unsigned), then a
    // non-zero word beyond the other's length makes its set the greater.
    bool Less(const Nvrx::CFunctionParam& first, const Nvrx::CFunctionParam& second) const override;
    // 32 digits 0 or 1 per word, from the highest bit of the last word to bit 0 of the first.
    void Dump(Vtrl::CUnicodeString& text, const Nvrx::CFunctionParam& param) const override;
};

using CBitSetTraits = CDynamicBitSetTraits<1>;

// The work of one optimiser run.
struct CReceiptProblemDEStatistics {
    int64_t Evaluations = 0;
    int64_t CacheHits = 0;
};

class CReceiptProblemDE : public Nvrx::IFunctionEvaluation, public CBitSetTraits {
public:
    // Over the candidates of `problem` (set up, not null).
    explicit CReceiptProblemDE(const Vtrl::CPtr<CReceiptsProblem>& problem);

    int GetParamCount() const override { return 1; }
    const Nvrx::IParamTraits& GetParamTraits(int index) const override;
    const Nvrx::IParamTraits& GetResultTraits() const override;
    // The empty set and the set of all n bits, both of (n - 1) / 32 + 1 words (none for n = 0).
    Nvrx::CFunctionParamVector GetMinConstraint() const override;
    Nvrx::CFunctionParamVector GetMaxConstraint() const override;
    // -fitness of the subset, from the cache when it was scored before. A vector of other than
    // one parameter is the internal error.
    Nvrx::CFunctionParam Evaluate(const Nvrx::CFunctionParamVector& params) override;
    using Nvrx::IFunctionEvaluation::Evaluate;

    const CReceiptProblemDEStatistics& GetStatistics() const { return m_statistics; }

private:
    int m_count;
    Vtrl::CPtr<CReceiptsProblem> m_problem;
    Vtrl::CMap<Vtrl::CDynamicBitSet, double> m_cache;
    CReceiptProblemDEStatistics m_statistics;
};

// Appends the indices of the set bits of the vector's only parameter, ascending, to `selection`
// (which must be empty). A vector of other than one parameter is the internal error.
void BitSetToSelection(const Nvrx::CFunctionParamVector& params, Vtrl::CArray<int>& selection);

} // namespace Image

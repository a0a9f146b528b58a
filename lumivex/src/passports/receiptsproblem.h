// Image::CReceiptsProblem: how well a choice of candidate receipt rectangles covers one region of
// the page.
//
// The cost of a selection s (ascending candidate indices) against the base region B of area T:
//
//   fitness(s) = (T - w_U U) / (T + w_O O + w_S S)
//
// U is the area of B no chosen candidate covers, O the sum of the chosen candidates' areas outside
// B, and S the sum over all chosen pairs of the overlap entry area(C_i) + area(C_j) -
// area((C_i | C_j) & B), which is the pair's overlap inside B plus both candidates' outside areas:
// a protruding candidate is charged again for every partner it is chosen with. SetUp fills the
// overlap table from the n (n - 1) / 2 intersection areas of the clipped candidates, so that S and
// O are integer sums. U unites the selection two by two, each pair's union (C_i | C_j) & B made
// once and kept for the next evaluation, while the kept pairs hold less than PairCacheLimitBytes; beyond
// that a pair's union is made anew each time. The cache changes no result: a component of a ragged
// photo can give well over a thousand candidates, whose n^2 pair regions would take gigabytes.
// Areas are pixel counts; every sum is 64-bit, since S of a hundred chosen candidates on a
// 500 x 500 working image passes 2^31.
//
// Set up once, then used by one thread at a time (the pair cache and the regions' own caches
// change while it is read).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Image/region.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "rle/region.h"

namespace Image {

class CReceiptsProblem : public Vtrl::IObject {
public:
    // The most bytes of pair regions kept between evaluations, by default.
    static constexpr int64_t PairCacheBytes = int64_t{64} << 20;

    // The first weight: stored for the parameters' sake, read by no measure.
    double ProblemWeightA = 0.5;
    // w_S, w_U and w_O of the cost.
    double OverlapWeight = 1.0;
    double UncoveredWeight = 1.0;
    double OutsideWeight = 1.0;
    // The most bytes of pair regions kept between evaluations (0: none kept).
    int64_t PairCacheLimitBytes = PairCacheBytes;

    // Takes the base region and the candidates (regions of this library, at least one candidate,
    // none null) and builds the tables. Broken requirements are the internal error.
    void SetUp(const Vtrl::CPtr<IRegion>& base, const Vtrl::CArray<Vtrl::CPtr<IRegion>>& candidates);

    int GetCandidateCount() const { return m_count; }
    // T, the base region's area.
    int64_t GetBaseArea() const { return m_baseArea; }

    // The measures of a selection: ascending, distinct indices below the candidate count
    // (internal error otherwise).
    int64_t GetUncoveredArea(const Vtrl::CArray<int>& selection) const;
    int64_t GetOverlapSum(const Vtrl::CArray<int>& selection) const;
    int64_t GetOutsideSum(const Vtrl::CArray<int>& selection) const;
    // O / T; T = 0 is the internal error.
    double GetOutsideFraction(const Vtrl::CArray<int>& selection) const;
    // The cost above (larger is better); a denominator not above 0 is the internal error.
    double CalculateFitness(const Vtrl::CArray<int>& selection) const;

    // The table entries, for tests and measurements.
    int64_t GetOutsideArea(int i) const;
    int64_t GetOverlapEntry(int i, int j) const;
    // The bytes the tables hold: the overlap table, the candidates and the kept pair regions.
    int64_t GetTableBytes() const;

private:
    // Index of the pair i < j in the upper triangle.
    size_t PairIndex(int i, int j) const;
    // Unites (C_i | C_j) & B, i < j, into `covered`.
    void AddPair(int i, int j, Rgn::CRegion& covered) const;
    void BuildTables();
    void CheckSelection(const Vtrl::CArray<int>& selection) const;

    int m_count = 0;
    int64_t m_baseArea = 0;
    Rgn::CRegion m_base;
    std::vector<Rgn::CRegion> m_candidates;
    std::vector<Rgn::CRegion> m_clipped;
    std::vector<int64_t> m_outside;
    // n x n, symmetric; the diagonal holds the candidates' own areas.
    std::vector<int64_t> m_overlap;
    // (C_i | C_j) & B for i < j, made when first needed; null while not made, or when the cache
    // was full then.
    mutable std::vector<std::unique_ptr<Rgn::CRegion>> m_pairs;
    mutable int64_t m_pairBytes = 0;
};

} // namespace Image

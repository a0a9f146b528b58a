// The receipts problem: its tables and the cost of a selection.
#include "passports/receiptsproblem.h"

#include "Vtrl/errors.h"
#include "imagemodel/region/regionimpl.h"

namespace Image {

namespace {

// Counts bands and segments by buffer size and leaves out the CRegion object itself, which callers
// add.
int64_t RegionBytes(const Rgn::CRegion& region)
{
    return static_cast<int64_t>(region.GetBands().GetBufferSize()) * static_cast<int64_t>(sizeof(Rgn::CBand)) +
           static_cast<int64_t>(region.GetSegments().GetBufferSize()) * static_cast<int64_t>(sizeof(Rgn::CSegment));
}

} // namespace

// Can be called again for new input: the candidate list is emptied first and BuildTables replaces
// every table. The base and candidates must be in place before the tables are built from them.
void CReceiptsProblem::SetUp(const Vtrl::CPtr<IRegion>& base, const Vtrl::CArray<Vtrl::CPtr<IRegion>>& candidates)
{
    Vtrl::CheckInternal(base != nullptr);
    Vtrl::CheckInternal(!candidates.IsEmpty());
    m_base = CRegionImpl::RegionOf(*base);
    m_baseArea = m_base.GetArea();
    m_count = candidates.GetSize();
    m_candidates.clear();
    m_candidates.reserve(static_cast<size_t>(m_count));
    for (const Vtrl::CPtr<IRegion>& candidate : candidates) {
        Vtrl::CheckInternal(candidate != nullptr);
        m_candidates.push_back(CRegionImpl::RegionOf(*candidate));
    }
    BuildTables();
}

// Requires i < j. With n = 4, pair (0,1) maps to 0, (1,2) to 4 - 1 + 0 = 3 and (2,3) to 8 - 3 + 0
// = 5, the last of the six slots.
size_t CReceiptsProblem::PairIndex(int i, int j) const
{
    // Rows 0 .. i - 1 of the upper triangle hold i n - i (i + 1) / 2 entries.
    const size_t n = static_cast<size_t>(m_count);
    const size_t row = static_cast<size_t>(i);
    return row * n - row * (row + 1) / 2 + static_cast<size_t>(j - i - 1);
}

void CReceiptsProblem::BuildTables()
{
    const size_t n = static_cast<size_t>(m_count);
    m_clipped.assign(n, Rgn::CRegion());
    m_outside.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        m_clipped[i] = m_candidates[i];
        m_clipped[i].Combine(m_base, Rgn::TCombine::Intersection);
        m_outside[i] = int64_t{m_candidates[i].GetArea()} - m_clipped[i].GetArea();
    }
    // area(C_i) + area(C_j) - area((C_i | C_j) & B) = outside_i + outside_j + area(clip_i & clip_j).
    m_overlap.assign(n * n, 0);
    for (size_t i = 0; i < n; ++i) {
        // The diagonal holds the candidate's whole area; GetOverlapSum reads only entries off the
        // diagonal.
        m_overlap[i * n + i] = m_candidates[i].GetArea();
        for (size_t j = i + 1; j < n; ++j) {
            // For two candidates of area 10 with 8 and 9 inside the base and 3 shared there, the
            // entry is 2 + 1 + 3 = 6, the same as 10 + 10 - 14.
            const int64_t entry = m_outside[i] + m_outside[j] + m_clipped[i].GetIntersectionArea(m_clipped[j]);
            m_overlap[i * n + j] = entry;
            m_overlap[j * n + i] = entry;
        }
    }
    // Clearing before resizing drops unions kept from an earlier set-up; resizing alone would
    // leave old pointers in their slots.
    m_pairs.clear();
    m_pairs.resize(n * (n - 1) / 2);
    m_pairBytes = 0;
}

// Adds the union of two clipped candidates to `covered`, building it on first use and keeping it
// while the byte limit allows. The cache is written even from const queries, so concurrent calls
// on one problem need outside locking.
void CReceiptsProblem::AddPair(int i, int j, Rgn::CRegion& covered) const
{
    std::unique_ptr<Rgn::CRegion>& kept = m_pairs[PairIndex(i, j)];
    if (kept != nullptr) {
        covered.Combine(*kept, Rgn::TCombine::Union);
        return;
    }
    Rgn::CRegion pair = m_clipped[static_cast<size_t>(i)];
    pair.Combine(m_clipped[static_cast<size_t>(j)], Rgn::TCombine::Union);
    covered.Combine(pair, Rgn::TCombine::Union);
    // The size is taken, and the pair merged into `covered`, before the region is moved into its
    // slot. A pair that would pass the limit is rebuilt at each use, which changes the cost but
    // not the result.
    const int64_t bytes = RegionBytes(pair) + static_cast<int64_t>(sizeof(Rgn::CRegion));
    if (m_pairBytes + bytes <= PairCacheLimitBytes) {
        m_pairBytes += bytes;
        kept = std::make_unique<Rgn::CRegion>(std::move(pair));
    }
}

// Starting from -1 rejects negative indices, and the strict comparison rejects repeats and
// disorder, which PairIndex could not handle. An empty selection passes.
void CReceiptsProblem::CheckSelection(const Vtrl::CArray<int>& selection) const
{
    int previous = -1;
    for (const int index : selection) {
        Vtrl::CheckInternal(index > previous && index < m_count);
        previous = index;
    }
}

int64_t CReceiptsProblem::GetUncoveredArea(const Vtrl::CArray<int>& selection) const
{
    CheckSelection(selection);
    const int k = selection.GetSize();
    Rgn::CRegion covered;
    int p = 0;
    // Neighbours in the selection are merged two at a time, so 1, 4, 6 uses the pair (1,4) and
    // then 6 alone. A kept pair saves one union.
    for (; p + 1 < k; p += 2) {
        AddPair(selection[p], selection[p + 1], covered);
    }
    if (p < k) {
        covered.Combine(m_clipped[static_cast<size_t>(selection[p])], Rgn::TCombine::Union);
    }
    // The clipped regions lie within the base, so the difference is exactly the part of the base
    // left bare.
    return m_baseArea - covered.GetArea();
}

// For 0, 2, 5 this adds the entries (0,2), (0,5) and (2,5). Each entry includes both outside
// areas, so among k chosen candidates an outside area is counted k - 1 times.
int64_t CReceiptsProblem::GetOverlapSum(const Vtrl::CArray<int>& selection) const
{
    CheckSelection(selection);
    const size_t n = static_cast<size_t>(m_count);
    int64_t sum = 0;
    for (int p = 0; p < selection.GetSize(); ++p) {
        const int64_t* row = m_overlap.data() + static_cast<size_t>(selection[p]) * n;
        for (int q = p + 1; q < selection.GetSize(); ++q) {
            sum += row[selection[q]];
        }
    }
    return sum;
}

// Areas are added per candidate, so a spot outside the base under two candidates counts twice.
int64_t CReceiptsProblem::GetOutsideSum(const Vtrl::CArray<int>& selection) const
{
    CheckSelection(selection);
    int64_t sum = 0;
    for (const int index : selection) {
        sum += m_outside[static_cast<size_t>(index)];
    }
    return sum;
}

double CReceiptsProblem::GetOutsideFraction(const Vtrl::CArray<int>& selection) const
{
    Vtrl::CheckInternal(m_baseArea != 0);
    return static_cast<double>(GetOutsideSum(selection)) / static_cast<double>(m_baseArea);
}

// Full cover with nothing outside and no overlap gives total / total = 1. An empty selection
// leaves the whole base uncovered and gives 1 - UncoveredWeight. An empty base with no outside or
// overlap cost makes the denominator zero, which is the internal error.
double CReceiptsProblem::CalculateFitness(const Vtrl::CArray<int>& selection) const
{
    const double total = static_cast<double>(m_baseArea);
    const double outside = static_cast<double>(GetOutsideSum(selection));
    const double uncovered = static_cast<double>(GetUncoveredArea(selection));
    const double overlap = static_cast<double>(GetOverlapSum(selection));
    const double denominator = (outside * OutsideWeight + total) + overlap * OverlapWeight;
    Vtrl::CheckInternal(denominator > 0);
    return (total - uncovered * UncoveredWeight) / denominator;
}

int64_t CReceiptsProblem::GetOutsideArea(int i) const
{
    Vtrl::CheckInternal(i >= 0 && i < m_count);
    return m_outside[static_cast<size_t>(i)];
}

int64_t CReceiptsProblem::GetOverlapEntry(int i, int j) const
{
    Vtrl::CheckInternal(i >= 0 && i < m_count && j >= 0 && j < m_count);
    return m_overlap[static_cast<size_t>(i) * static_cast<size_t>(m_count) + static_cast<size_t>(j)];
}

// The pair bytes already include each kept CRegion object, so only the pointer slots are added for
// pairs. The base region is not counted.
int64_t CReceiptsProblem::GetTableBytes() const
{
    int64_t bytes = static_cast<int64_t>(m_overlap.size() * sizeof(int64_t) + m_outside.size() * sizeof(int64_t) +
                                         m_pairs.size() * sizeof(std::unique_ptr<Rgn::CRegion>)) +
                    m_pairBytes;
    for (const std::vector<Rgn::CRegion>* regions : {&m_candidates, &m_clipped}) {
        bytes += static_cast<int64_t>(regions->size() * sizeof(Rgn::CRegion));
        for (const Rgn::CRegion& region : *regions) {
            bytes += RegionBytes(region);
        }
    }
    return bytes;
}

} // namespace Image

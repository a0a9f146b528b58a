// The per-cell records of the grey analysis.
#include "binarization/stripdescriptor.h"

#include "Vtrl/errors.h"

namespace Image {

// Keeps the state of one cell: its gray clusters, its strong ranges and two threshold bins where
// -1 means undecided. SetFlagsFromThreshold turns the decided threshold into per-stage cluster
// flags, which the two Find methods then read back. The stage index is checked against
// GreyStageCount before it reaches a flag array.
int32_t CCluster::Flag(int stage) const
{
    Vtrl::CheckInternal(stage >= 0 && stage < GreyStageCount);
    return flags[stage];
}

void CCluster::SetFlag(int stage, int32_t value)
{
    Vtrl::CheckInternal(stage >= 0 && stage < GreyStageCount);
    flags[stage] = value;
}

const CCluster& NoCluster()
{
    static const CCluster none = [] {
        CCluster c;
        c.none = 1;
        return c;
    }();
    return none;
}

CStripDesc::CStripDesc()
{
    clusters.reserve(MaxItems);
    ranges.reserve(MaxItems);
}

// Delegates to the default constructor so that both lists have their full capacity before the
// assignment fills them.
CStripDesc::CStripDesc(const CStripDesc& other) : CStripDesc()
{
    *this = other;
}

CStripDesc& CStripDesc::operator=(const CStripDesc& other)
{
    if (this != &other) {
        Vtrl::CheckInternal(other.clusters.size() <= MaxItems);
        Vtrl::CheckInternal(other.ranges.size() <= MaxItems);
        candidate = other.candidate;
        threshold = other.threshold;
        // With at most MaxItems entries, assign fits the reserved storage and does not reallocate.
        clusters.assign(other.clusters.begin(), other.clusters.end());
        ranges.assign(other.ranges.begin(), other.ranges.end());
    }
    return *this;
}

bool CStripDesc::IsEmpty() const
{
    return candidate == -1 && threshold == -1 && clusters.empty() && ranges.empty();
}

void CStripDesc::Clear()
{
    candidate = -1;
    threshold = -1;
    clusters.clear();
    ranges.clear();
}

int CStripDesc::FindFirstForeground(int stage) const
{
    Vtrl::CheckInternal(stage >= 0 && stage < GreyStageCount);
    for (int i = 0; i < ClusterCount(); ++i) {
        if ((clusters[static_cast<size_t>(i)].flags[stage] & StageForeground) != 0) {
            return i;
        }
    }
    return -1;
}

int CStripDesc::FindLastBackground(int stage) const
{
    Vtrl::CheckInternal(stage >= 0 && stage < GreyStageCount);
    // Searches from the end, so of several background clusters the one with the highest index
    // wins.
    for (int i = ClusterCount() - 1; i >= 0; --i) {
        if ((clusters[static_cast<size_t>(i)].flags[stage] & StageBackground) != 0) {
            return i;
        }
    }
    return -1;
}

const CStripDesc& EmptyStripDesc()
{
    static const CStripDesc empty;
    return empty;
}

void SetFlagsFromThreshold(CStripDesc& desc, int stage)
{
    Vtrl::CheckInternal(stage >= 0 && stage < GreyStageCount);
    if (desc.threshold == -1) {
        return;
    }
    // A cluster straddling the threshold keeps its earlier flag: at threshold 20, [20, 25] becomes
    // foreground, [12, 19] background, and [18, 22] stays as it was.
    for (CCluster& c : desc.clusters) {
        if (c.low >= desc.threshold) {
            c.flags[stage] = StageForeground;
        } else if (c.high < desc.threshold) {
            c.flags[stage] = StageBackground;
        }
    }
}

} // namespace Image

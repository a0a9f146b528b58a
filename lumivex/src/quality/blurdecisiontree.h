// Image::CBlurDecisionTree: the fixed decision tree that classifies a 256 x 256 block from its 137
// blur values (imageblurstatisticsanalyzerimpl.h), and the text table it is read from.
//
// The table (blurdecisiontree.txt, assembled into the library's read-only data and parsed once on
// first use) holds one node a line, '#' starting a comment:
//
//   ID: TERM OP TERM ? YES : NO      an inner node: YES when the test holds, else NO
//   ID: leaf C                       a leaf of class C (0..3)
//   ID: open C                       a leaf of class C that training is to grow into a subtree
//
// A term is VALUE or FACTOR * VALUE or a bare FACTOR (that many times 1); VALUE is F(g,c)
// (g 0..18, c 0..6), N1..N4, min(N3,N4), max(N3,N4), p, p^2 or 1; OP is >= or >. Nodes are
// numbered from 0 (the root) in order, every child comes after its parent and every node but the
// root has one parent, so a walk always ends at a leaf. A test whose sides are not numbers is false
// and takes NO: a "less than" test is written as >= with its branches exchanged, so that a value
// that is not a number takes the less-than branch.
//
// Before the tree, a block with at most the minimal measurement count on both sides is class 1.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "quality/imageblurstatisticsanalyzerimpl.h"

namespace Image {

// What a term of a test reads.
enum class TBlurTreeValue : uint8_t {
    Feature,
    Count1,
    Count2,
    Count3,
    Count4,
    MinimumDips,
    MaximumDips,
    EdgeContrast,
    EdgeContrastSquared,
    One,
};

struct CBlurTreeTerm {
    double Factor = 1.0;
    TBlurTreeValue Value = TBlurTreeValue::One;
    int32_t Group = 0;
    int32_t Component = 0;

    // Factor x the value for the block's `features` and the edge contrast p.
    double Evaluate(const CBlurBlockFeatures& features, double edgeContrast) const;
};

struct CBlurTreeNode {
    bool IsLeaf = false;
    // A leaf's class.
    int32_t Class = 0;
    // A leaf's slot among the open leaves in table order, -1 for a fixed leaf.
    int32_t Slot = -1;
    CBlurTreeTerm Left;
    bool Strict = false;
    CBlurTreeTerm Right;
    int32_t Yes = 0;
    int32_t No = 0;
};

// Where a block ended.
struct CBlurTreeOutcome {
    int32_t Class = 1;
    // The leaf reached, -1 when the minimal-count rule decided.
    int32_t Leaf = -1;
    // The open slot of that leaf, -1 for a fixed leaf or the minimal-count rule.
    int32_t Slot = -1;
};

class CBlurDecisionTree {
public:
    // The tree of `table`; a table that breaks the form above is the internal error.
    static CBlurDecisionTree Parse(std::string_view table);

    // Whether the test of inner node `node` holds.
    bool Test(const CBlurTreeNode& node, const CBlurBlockFeatures& features, double edgeContrast) const;
    // The leaf the block reaches from the root.
    CBlurTreeOutcome Evaluate(const CBlurBlockFeatures& features, double edgeContrast) const;
    // The minimal-count rule, then the tree.
    CBlurTreeOutcome Classify(const CBlurBlockFeatures& features, double edgeContrast,
                              int32_t minimalMeasurementCount) const;

    const std::vector<CBlurTreeNode>& Nodes() const { return m_nodes; }

private:
    std::vector<CBlurTreeNode> m_nodes;
};

// The committed table's text.
std::string_view GetBlurDecisionTreeTable();
// The committed tree, parsed on first use.
const CBlurDecisionTree& GetBlurDecisionTree();

} // namespace Image

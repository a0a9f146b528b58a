// The blur decision tree: the committed table's form and fixed nodes, the evaluator on small
// hand-made tables, and tables that break the form.
#include "quality/blurdecisiontree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "blurrows.h"
#include "internalerror.h"

namespace {

using Image::CBlurBlockFeatures;
using Image::CBlurDecisionTree;

// One entry of a sparse feature set: `value` goes to Distributions[g][c], which the table's text
// writes as F(g,c).
struct CBlurTreeFeature {
    int g, c;
    double value;
};

// Builds block features from just the entries a case cares about; entries not listed keep what a
// new CBlurBlockFeatures holds. The counts default to four zeros, and counts[i] is what the
// table's text calls N(i + 1), so {0, 0, 0, 39} sets N4 to 39.
CBlurBlockFeatures BlurTreeFeatures(const std::vector<CBlurTreeFeature>& values, std::array<int, 4> counts = {})
{
    CBlurBlockFeatures f;
    for (const CBlurTreeFeature& v : values) {
        f.Distributions[v.g][v.c] = v.value;
    }
    for (int i = 0; i < 4; ++i) {
        f.Counts[i] = counts[size_t(i)];
    }
    return f;
}

// A comparison with NaN is false, so the cases use it to pin which branch a test takes when its
// feature is not a number.
const double BlurTreeNaN = std::numeric_limits<double>::quiet_NaN();

// The parent of every node of `tree`, -1 for the root.
std::vector<int> BlurTreeParents(const CBlurDecisionTree& tree)
{
    // A node that no test names as a child keeps -1. In a tree that Parse accepts this is node 0
    // alone, since the other nodes need exactly one parent.
    std::vector<int> parents(tree.Nodes().size(), -1);
    for (size_t i = 0; i < tree.Nodes().size(); ++i) {
        const Image::CBlurTreeNode& n = tree.Nodes()[i];
        if (!n.IsLeaf) {
            parents[size_t(n.Yes)] = parents[size_t(n.No)] = int(i);
        }
    }
    return parents;
}

// Whether `node` lies in the subtree under `root` (itself included).
bool BlurTreeUnder(const std::vector<int>& parents, int node, int root)
{
    // Climbs from the node towards the root. A parent has a smaller index than its child, so the
    // index falls at each step and the climb ends at the root's -1. A negative `node` gives false
    // at once.
    for (; node >= 0; node = parents[size_t(node)]) {
        if (node == root) {
            return true;
        }
    }
    return false;
}

// The nodes whose subtrees training grows: both branches of nodes 3, 4 and 5.
const int BlurTreeSlotNodes[6] = {13, 14, 15, 16, 17, 18};

// Checks the form of the built-in table in two passes: first that the links make one tree, then
// that the fixed part, nodes 0 to 26, is still wired as the other tests here assume. Renumbering a
// fixed node means changing the slot and leaf numbers in this file too.
TEST(BlurDecisionTree, CommittedTableIsWellFormed)
{
    const CBlurDecisionTree& tree = Image::GetBlurDecisionTree();
    const std::vector<Image::CBlurTreeNode>& nodes = tree.Nodes();
    // More than 27 nodes means that something is grown beyond the fixed ones. It is an ASSERT
    // because the lookups below index up to node 26.
    ASSERT_GT(nodes.size(), 27u);
    // Here `parents` counts how many tests name each node as a child; it does not hold parent
    // indices as BlurTreeParents does.
    std::vector<int> parents(nodes.size(), 0);
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Image::CBlurTreeNode& n = nodes[i];
        if (n.IsLeaf) {
            EXPECT_GE(n.Class, 0);
            EXPECT_LE(n.Class, 3);
            // Every slot is grown: none is left open.
            EXPECT_EQ(n.Slot, -1) << i;
            continue;
        }
        // A child must come after its parent, which rules out cycles, so a walk always ends in a
        // leaf. The ASSERTs also keep the increment below inside the vector.
        for (const int child : {n.Yes, n.No}) {
            ASSERT_GT(child, int(i));
            ASSERT_LT(child, int(nodes.size()));
            ++parents[size_t(child)];
        }
    }
    // No parent for node 0 and exactly one, with a smaller index, for each other node: together
    // they make a single tree with no unreachable nodes.
    EXPECT_EQ(parents[0], 0);
    for (size_t i = 1; i < nodes.size(); ++i) {
        EXPECT_EQ(parents[i], 1) << i;
    }
    // The grown subtrees hang where the open slots were; the fixed leaves stay.
    const int slotParents[6][2] = {{3, 1}, {3, 0}, {4, 1}, {4, 0}, {5, 1}, {5, 0}};
    // Each pair is the parent node and 1 for its yes branch or 0 for its no branch: {3, 1} says
    // that node 3's Yes must be 13, {3, 0} that its No must be 14.
    for (int s = 0; s < 6; ++s) {
        const Image::CBlurTreeNode& parent = nodes[size_t(slotParents[s][0])];
        EXPECT_EQ(slotParents[s][1] ? parent.Yes : parent.No, BlurTreeSlotNodes[s]) << s;
    }
    const int fixedLeaves[][2] = {{19, 0}, {20, 2}, {21, 3}, {22, 0}, {23, 2}, {24, 2}, {25, 0}, {26, 2}};
    for (const auto& [leaf, leafClass] : fixedLeaves) {
        EXPECT_TRUE(nodes[size_t(leaf)].IsLeaf) << leaf;
        EXPECT_EQ(nodes[size_t(leaf)].Class, leafClass) << leaf;
    }
    // The grown nodes come after the fixed ones and each lies under one slot.
    const std::vector<int> up = BlurTreeParents(tree);
    // A count of 0 would mean a node hanging under the fixed part outside the slots, for example
    // below one of the leaves 19 to 26.
    for (size_t i = 27; i < nodes.size(); ++i) {
        EXPECT_EQ(std::count_if(std::begin(BlurTreeSlotNodes), std::end(BlurTreeSlotNodes),
                                [&](int slot) { return BlurTreeUnder(up, int(i), slot); }),
                  1)
            << i;
    }
}

// Drives the fixed tests through Classify with features at a threshold and just below it. A case
// names either the class of a fixed leaf or the slot node whose subtree the walk must enter.
TEST(BlurDecisionTree, FixedNodesDecideAsGiven)
{
    struct CCase {
        const char* name;
        std::vector<CBlurTreeFeature> features;
        double p;
        int expectedClass; // of a fixed leaf
        int subtree;       // the grown subtree reached, -1 for a fixed leaf
    };
    // With p = 2 the threshold 1957.888 * p is 3915.776. The case that passes 2.5 keeps that same
    // feature, but its threshold rises to 4894.72, so the walk moves from subtree 15 to 16.
    const double p = 2.0;
    // The values sit close around the thresholds: 2.936283 passes the root and 2.936282 does not.
    // The NaN cases are chosen so that the wrong branch would show: with F(13,1) NaN, the values
    // of F(0,5) and F(14,0) would lead to class 0 if NaN passed, while F(1,1) = 200 gives class 2
    // when it counts as below.
    const CCase cases[] = {
        {"root, F(5,2), F(15,1) at the threshold", {{4, 1, 2.936283}, {5, 2, 3.169922}, {15, 1, 30214.78}}, p, 0, 13},
        {"F(15,1) below", {{4, 1, 3}, {5, 2, 4}, {15, 1, 30214.7}}, p, 0, 14},
        {"F(13,1) at 1957.888 p", {{4, 1, 3}, {5, 2, 3.1699}, {13, 1, 1957.888 * p}}, p, 0, 15},
        {"F(13,1) below 1957.888 p", {{4, 1, 3}, {5, 2, 3.1699}, {13, 1, 1957.888 * p - 0.01}}, p, 0, 16},
        {"F(13,1) scales with p", {{4, 1, 3}, {5, 2, 3.1699}, {13, 1, 1957.888 * p}}, 2.5, 0, 16},
        {"root fails, F(6,0) holds", {{4, 1, 2.936282}, {5, 2, 2.757641}, {6, 0, 0.03424791}}, p, 0, 17},
        {"root fails, F(6,0) fails", {{4, 1, 2.9}, {5, 2, 2.76}, {6, 0, 0.0342479}}, p, 0, 18},
        {"NaN at the root takes its no branch", {{4, 1, BlurTreeNaN}, {5, 2, 2.76}}, p, 0, 18},
        {"F(13,2) holds: sharp", {{13, 2, 17.18595}}, p, 0, -1},
        {"F(13,1) below, F(1,1) below: 3", {{13, 2, 17.18}, {13, 1, 732.73}, {1, 1, 136.5168}}, p, 3, -1},
        {"F(13,1) below, F(1,1) not below: 2", {{13, 1, 732.73}, {1, 1, 136.5169}}, p, 2, -1},
        {"NaN F(13,1) is below", {{13, 1, BlurTreeNaN}, {1, 1, 200}, {0, 5, 5e19}, {14, 0, 1}}, p, 2, -1},
        {"NaN F(1,1) is below", {{13, 1, 10}, {1, 1, BlurTreeNaN}}, p, 3, -1},
        {"F(0,5), F(14,0) hold: sharp", {{13, 1, 732.7353}, {0, 5, 4.127986e19}, {14, 0, 0.06975841}}, p, 0, -1},
        {"F(0,5) holds, F(14,0) fails: 2", {{13, 1, 800}, {0, 5, 4.2e19}, {14, 0, 0.0697}}, p, 2, -1},
        {"both F(1,4) and F(7,3): sharp", {{13, 1, 800}, {0, 5, 4e19}, {1, 4, 45.68437}, {7, 3, 39.70544}}, p, 0, -1},
        {"F(1,4) only: 2", {{13, 1, 800}, {1, 4, 46}, {7, 3, 39.7}}, p, 2, -1},
        {"F(7,3) only: 2", {{13, 1, 800}, {1, 4, 45.68}, {7, 3, 40}}, p, 2, -1},
    };
    const CBlurDecisionTree& tree = Image::GetBlurDecisionTree();
    const std::vector<int> up = BlurTreeParents(tree);
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The first two counts, 100, exceed the minimum of 64, so the rule for too few
        // measurements does not answer before the tree is walked.
        const Image::CBlurTreeOutcome outcome = tree.Classify(BlurTreeFeatures(c.features, {100, 100, 0, 0}), c.p, 64);
        ASSERT_GE(outcome.Leaf, 0);
        EXPECT_EQ(outcome.Slot, -1);
        // Fixed leaves are checked by class and by their index range, 19 to 26. For grown subtrees
        // only the place where the walk ends is checked and expectedClass is not read, so growing
        // them anew does not upset these cases.
        if (c.subtree < 0) {
            EXPECT_EQ(outcome.Class, c.expectedClass);
            EXPECT_GE(outcome.Leaf, 19);
            EXPECT_LE(outcome.Leaf, 26);
        } else {
            EXPECT_TRUE(BlurTreeUnder(up, outcome.Leaf, c.subtree)) << outcome.Leaf;
        }
    }
}

// Rows of the training pages, one per leaf of the grown subtrees, with the leaf and class the
// training run's own walk of the table gave them (training/blur/grow_tree.py): the library walks
// the table as the training did.
TEST(BlurDecisionTree, GrownLeavesTakeTheirRecordedRows)
{
    std::ifstream in(std::string(LUMIVEX_SOURCE_DIR) + "/tests/lumivex/src/quality/blurtreeleaves.txt");
    // Without this stop a file that cannot be opened would skip the loop and show up only as a
    // missing row for each grown leaf.
    ASSERT_TRUE(in.good());
    const CBlurDecisionTree& tree = Image::GetBlurDecisionTree();
    const std::vector<int> up = BlurTreeParents(tree);
    std::set<int> reached;
    for (std::string line; std::getline(in, line);) {
        Image::CBlurTrainingRow row;
        // `row` receives the inputs of Classify and also the recorded outcome they are compared
        // with. A line that does not parse ends the test.
        ASSERT_TRUE(TestSupport::ParseBlurTrainingRowText(line, row)) << line;
        const Image::CBlurTreeOutcome outcome =
            tree.Classify(row.Features, row.EdgeContrast, row.MinimalMeasurementCount);
        EXPECT_EQ(outcome.Leaf, row.Outcome.Leaf) << line.substr(0, 60);
        EXPECT_EQ(outcome.Class, row.Outcome.Class) << line.substr(0, 60);
        EXPECT_EQ(outcome.Slot, -1);
        reached.insert(outcome.Leaf);
    }
    // Every grown leaf has its row.
    for (size_t i = 0; i < tree.Nodes().size(); ++i) {
        const bool grown = std::any_of(std::begin(BlurTreeSlotNodes), std::end(BlurTreeSlotNodes),
                                       [&](int slot) { return BlurTreeUnder(up, int(i), slot); });
        // Inner nodes and fixed leaves are passed over. When the grown part of the table changes,
        // the rows must be renewed with it, or a new leaf fails here.
        if (grown && tree.Nodes()[i].IsLeaf) {
            EXPECT_EQ(reached.count(int(i)), 1u) << i;
        }
    }
}

// Classify answers class 1 without a leaf when neither of the first two counts exceeds the
// minimum. The features otherwise lead to class 3: F(13,1) = 10 is below 732.7353 and F(1,1) = 10
// below 136.5169.
TEST(BlurDecisionTree, FewMeasurementsOnBothSidesAreClassOne)
{
    const CBlurDecisionTree& tree = Image::GetBlurDecisionTree();
    // Class 3 by the tree when judged.
    const std::vector<CBlurTreeFeature> blurred = {{13, 1, 10}, {1, 1, 10}};
    struct CCase {
        std::array<int, 4> counts;
        int minimal;
        int expected;
    };
    // The limit is strict and one side is enough: 64 and 64 against 64 give class 1, while 65 and
    // 0 go to the tree. The last two counts do not help: 9 and 9 there still give class 1 with a
    // minimum of 0.
    const CCase cases[] = {{{64, 64, 0, 0}, 64, 1},
                           {{65, 0, 0, 0}, 64, 3},
                           {{0, 65, 0, 0}, 64, 3},
                           {{0, 0, 9, 9}, 0, 1},
                           {{1, 0, 0, 0}, 0, 3}};
    for (const CCase& c : cases) {
        const Image::CBlurTreeOutcome outcome = tree.Classify(BlurTreeFeatures(blurred, c.counts), 1.0, c.minimal);
        EXPECT_EQ(outcome.Class, c.expected) << c.counts[0] << " " << c.counts[1] << " " << c.minimal;
        // A negative Leaf marks an outcome that did not come from the tree.
        EXPECT_EQ(outcome.Leaf >= 0, c.expected != 1);
    }
}

TEST(BlurDecisionTree, EvaluatesEveryFormOfTest)
{
    struct CCase {
        const char* name;
        const char* test;
        std::vector<CBlurTreeFeature> features;
        std::array<int, 4> counts;
        double p;
        bool holds;
    };
    // Worked numbers: 0.1363636 * 22 is just under 3, so N3 = 3 holds, while 23 gives about 3.136
    // and fails. For min and max, 0.5223881 * 19 is about 9.93, which 10 reaches; 0.5223881 * 20
    // is about 10.45, which it does not. With p = 0.5, p^2 is 0.25 and not above p.
    const CCase cases[] = {
        {"not a number", "F(0,0) >= 1", {{0, 0, BlurTreeNaN}}, {}, 1, false},
        {"not a number on the right", "F(0,0) >= F(1,0)", {{0, 0, 5}, {1, 0, BlurTreeNaN}}, {}, 1, false},
        {"infinite", "F(0,0) >= 1e300", {{0, 0, HUGE_VAL}}, {}, 1, true},
        {"p", "F(13,1) >= 1957.888 * p", {{13, 1, 3915.776}}, {}, 2, true},
        {"p below", "F(13,1) >= 1957.888 * p", {{13, 1, 3915.77}}, {}, 2, false},
        {"p squared", "F(9,1) >= 677.0183 * p^2", {{9, 1, 677.0183 * 9}}, {}, 3, true},
        {"p squared below", "F(9,1) >= 677.0183 * p^2", {{9, 1, 677.0183 * 9 - 1e-9}}, {}, 3, false},
        {"count against a constant", "N4 >= 39", {}, {0, 0, 0, 39}, 1, true},
        {"count below a constant", "N4 >= 39", {}, {0, 0, 40, 38}, 1, false},
        {"count against a count", "N3 >= 0.1363636 * N1", {}, {22, 0, 3, 0}, 1, true},
        {"count below a count", "N3 >= 0.1363636 * N1", {}, {23, 0, 3, 0}, 1, false},
        {"min against max", "min(N3,N4) >= 0.5223881 * max(N3,N4)", {}, {0, 0, 10, 19}, 1, true},
        {"min below max", "min(N3,N4) >= 0.5223881 * max(N3,N4)", {}, {0, 0, 20, 10}, 1, false},
        {"N1 and N2", "N2 >= N1", {}, {5, 5, 0, 0}, 1, true},
        {"strict and equal", "0.979623 * F(12,0) > F(0,0)", {{12, 0, 2}, {0, 0, 0.979623 * 2}}, {}, 1, false},
        {"strict and above", "0.979623 * F(12,0) > F(0,0)", {{12, 0, 2}, {0, 0, 1.959}}, {}, 1, true},
        {"feature against a feature", "F(10,1) >= 7.992684 * F(9,1)", {{10, 1, 7.992684}, {9, 1, 1}}, {}, 1, true},
        {"a constant on the left", "2 >= F(3,3)", {{3, 3, 2}}, {}, 1, true},
        {"p against p squared", "p^2 > p", {}, {}, 0.5, false},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Wraps the test in the smallest table with two outcomes, so that both class and leaf tell
        // the branch: yes ends in node 1 with class 2, no in node 2 with class 3.
        const std::string table = std::string("0: ") + c.test + " ? 1 : 2\n1: leaf 2\n2: leaf 3\n";
        const CBlurDecisionTree tree = CBlurDecisionTree::Parse(table);
        // Evaluate walks the tree without the minimum count of Classify, so cases whose counts are
        // zero still reach a leaf.
        const Image::CBlurTreeOutcome outcome = tree.Evaluate(BlurTreeFeatures(c.features, c.counts), c.p);
        EXPECT_EQ(outcome.Class, c.holds ? 2 : 3);
        EXPECT_EQ(outcome.Leaf, c.holds ? 1 : 2);
        EXPECT_EQ(outcome.Slot, -1);
    }
}

// The text mixes CRLF and LF line ends, an empty line, a comment after a test and extra spaces;
// none of these may change the nodes read.
TEST(BlurDecisionTree, ReadsCommentsBlankLinesAndOpenSlots)
{
    const CBlurDecisionTree tree = CBlurDecisionTree::Parse("# a tree\r\n\n0: N1 >= 3 ? 1 : 2  # the test\r\n"
                                                            "  1:   open 2\n2: open 0\n");
    ASSERT_EQ(tree.Nodes().size(), 3u);
    // Open slots are numbered from 0 in table order; the number after "open" is the class given
    // when the walk ends there. N1 = 3 meets N1 >= 3, so the walk below ends in node 1 with class
    // 2 and slot 0.
    EXPECT_EQ(tree.Nodes()[1].Slot, 0);
    EXPECT_EQ(tree.Nodes()[2].Slot, 1);
    const Image::CBlurTreeOutcome outcome = tree.Evaluate(BlurTreeFeatures({}, {3, 0, 0, 0}), 1);
    EXPECT_EQ(outcome.Class, 2);
    EXPECT_EQ(outcome.Slot, 0);
    // A lone leaf is a whole table, and its last line needs no line end.
    EXPECT_EQ(CBlurDecisionTree::Parse("0: leaf 1").Evaluate(CBlurBlockFeatures{}, 1).Class, 1);
}

TEST(BlurDecisionTree, RefusesTablesThatBreakTheForm)
{
    // Each table breaks the form in one way: no nodes, a class outside 0 to 3, wrong numbering,
    // wrong links, an unknown feature, count, operator or factor, a number that is not finite, or
    // a line with too little or too much on it. 1e999 is refused because it overflows a double.
    const char* const tables[] = {
        "",
        "# only a comment\n",
        "0: leaf 4\n",
        "0: leaf -1\n",
        "1: leaf 0\n",
        "0: leaf 0\n0: leaf 1\n",
        "0: leaf 0\n1: leaf 0\n",                         // node 1 has no parent
        "0: F(1,1) >= 2 ? 0 : 1\n1: leaf 0\n",            // a child before its parent
        "0: F(1,1) >= 2 ? 1 : 3\n1: leaf 0\n2: leaf 0\n", // a child outside the table
        "0: F(1,1) >= 2 ? 1 : 1\n1: leaf 0\n",            // two parents
        "0: F(1,1) >= 2 ? 1 : 2\n1: F(1,1) >= 3 ? 2 : 3\n2: leaf 0\n3: leaf 0\n",
        "0: F(19,0) >= 2 ? 1 : 2\n1: leaf 0\n2: leaf 0\n",
        "0: F(1,7) >= 2 ? 1 : 2\n1: leaf 0\n2: leaf 0\n",
        "0: F(1,1) = 2 ? 1 : 2\n1: leaf 0\n2: leaf 0\n",
        "0: F(1,1) < 2 ? 1 : 2\n1: leaf 0\n2: leaf 0\n",
        "0: F(1,1) >= inf ? 1 : 2\n1: leaf 0\n2: leaf 0\n",
        "0: F(1,1) >= 1e999 ? 1 : 2\n1: leaf 0\n2: leaf 0\n",
        "0: F(1,1) >= 2 * q ? 1 : 2\n1: leaf 0\n2: leaf 0\n",
        "0: F(1,1) >= 2 ? 1\n1: leaf 0\n",
        "0: leaf 0 1\n",
        "0 leaf 0\n",
        "0: N5 >= 1 ? 1 : 2\n1: leaf 0\n2: leaf 0\n",
    };
    for (const char* table : tables) {
        // Parse itself must raise, since the tree is never evaluated here.
        EXPECT_TRUE(TestSupport::RaisesInternalError([&] { CBlurDecisionTree::Parse(table); })) << table;
    }
}

} // namespace

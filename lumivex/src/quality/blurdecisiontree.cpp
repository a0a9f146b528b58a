// The blur decision tree: its table, read once, and the walk of a block through it.
#include "quality/blurdecisiontree.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>

#include "Vtrl/errors.h"

// The build names the table as a quoted string literal.
#ifndef LUMIVEX_BLUR_DECISION_TREE
#error "LUMIVEX_BLUR_DECISION_TREE must name blurdecisiontree.txt"
#endif

// The assembler copies the table file's bytes into the read-only data between two labels. The push
// and pop return to the section that was current before, so that the code around is placed as
// usual. No zero byte is added, so the length comes from the labels alone.
__asm__(".pushsection .rodata\n"
        "lumivex_blur_decision_tree_begin:\n"
        ".incbin " LUMIVEX_BLUR_DECISION_TREE "\n"
        "lumivex_blur_decision_tree_end:\n"
        ".popsection\n");

// The labels are declared as arrays so that their names stand for addresses, and with C linkage so
// that the names match those in the assembly.
extern "C" const char lumivex_blur_decision_tree_begin[];
extern "C" const char lumivex_blur_decision_tree_end[];

namespace Image {

namespace {

// Classes run from 0 to 3; both kinds of leaf are checked against this.
constexpr int32_t BlurClassCount = 4;

// A cursor over one line of the table.
class CTableLine {
public:
    // The cursor only views the text, which must outlive it; each step shortens the view from the
    // front.
    explicit CTableLine(std::string_view text) : m_text(text) {}

    void SkipSpaces()
    {
        while (!m_text.empty() && (m_text.front() == ' ' || m_text.front() == '\t')) {
            m_text.remove_prefix(1);
        }
    }
    bool AtEnd()
    {
        SkipSpaces();
        return m_text.empty();
    }
    // Takes `word` when the line goes on with it.
    bool Take(std::string_view word)
    {
        // A failed match drops only the blanks, so callers can try one word after another. The
        // match is by prefix, not by whole word, so a longer word must be tried before a shorter
        // one that begins it.
        SkipSpaces();
        if (m_text.substr(0, word.size()) != word) {
            return false;
        }
        m_text.remove_prefix(word.size());
        return true;
    }
    void Expect(std::string_view word) { Vtrl::CheckInternal(Take(word)); }
    bool StartsWithNumber()
    {
        SkipSpaces();
        return !m_text.empty() &&
               ((m_text.front() >= '0' && m_text.front() <= '9') || m_text.front() == '-' || m_text.front() == '.');
    }
    double Number()
    {
        SkipSpaces();
        double value = 0;
        const auto [end, error] = std::from_chars(m_text.data(), m_text.data() + m_text.size(), value);
        // from_chars also reads infinities and not-a-number, which are refused here as factors.
        Vtrl::CheckInternal(error == std::errc() && std::isfinite(value));
        m_text.remove_prefix(static_cast<size_t>(end - m_text.data()));
        return value;
    }
    int32_t Integer()
    {
        SkipSpaces();
        int32_t value = 0;
        // Reading stops at the first character that is no digit, so "3:" gives 3 and leaves the
        // colon for the caller's Expect.
        const auto [end, error] = std::from_chars(m_text.data(), m_text.data() + m_text.size(), value);
        Vtrl::CheckInternal(error == std::errc());
        m_text.remove_prefix(static_cast<size_t>(end - m_text.data()));
        return value;
    }

private:
    std::string_view m_text;
};

// VALUE: F(g,c), N1..N4, min(N3,N4), max(N3,N4), p^2, p or 1.
void ParseValue(CTableLine& line, CBlurTreeTerm& term)
{
    if (line.Take("F(")) {
        term.Value = TBlurTreeValue::Feature;
        term.Group = line.Integer();
        line.Expect(",");
        term.Component = line.Integer();
        line.Expect(")");
        Vtrl::CheckInternal(term.Group >= 0 && term.Group < CBlurBlockFeatures::DistributionCount);
        Vtrl::CheckInternal(term.Component >= 0 && term.Component < CBlurBlockFeatures::ComponentCount);
    } else if (line.Take("N1")) {
        term.Value = TBlurTreeValue::Count1;
    } else if (line.Take("N2")) {
        term.Value = TBlurTreeValue::Count2;
    } else if (line.Take("N3")) {
        term.Value = TBlurTreeValue::Count3;
    } else if (line.Take("N4")) {
        term.Value = TBlurTreeValue::Count4;
    } else if (line.Take("min(N3,N4)")) {
        term.Value = TBlurTreeValue::MinimumDips;
    } else if (line.Take("max(N3,N4)")) {
        term.Value = TBlurTreeValue::MaximumDips;
    } else if (line.Take("p^2")) {
        // This comes before "p", which would otherwise match and leave "^2" behind.
        term.Value = TBlurTreeValue::EdgeContrastSquared;
    } else if (line.Take("p")) {
        term.Value = TBlurTreeValue::EdgeContrast;
    } else {
        // Reached for a written 1 only after a factor, as in "2 * 1": ParseTerm takes a leading 1
        // as a number.
        line.Expect("1");
        term.Value = TBlurTreeValue::One;
    }
}

// TERM: VALUE, FACTOR * VALUE or FACTOR.
CBlurTreeTerm ParseTerm(CTableLine& line)
{
    CBlurTreeTerm term;
    // "0.5 * N1" gives factor 0.5 and Count1, while "12" alone gives factor 12 and One, which
    // evaluates to 12. Without a number the factor stays as a new term has it.
    if (line.StartsWithNumber()) {
        term.Factor = line.Number();
        if (!line.Take("*")) {
            term.Value = TBlurTreeValue::One;
            return term;
        }
    }
    ParseValue(line, term);
    return term;
}

// Reads what follows the node's number and colon, such as "N1 >= 2 * N2 ? 5 : 6" or "leaf 2". The
// child numbers are only read here; Parse checks them once the whole table is known, since
// children come later in it.
CBlurTreeNode ParseNode(CTableLine& line)
{
    CBlurTreeNode node;
    if (line.Take("leaf")) {
        node.IsLeaf = true;
        node.Class = line.Integer();
        Vtrl::CheckInternal(node.Class >= 0 && node.Class < BlurClassCount);
        return node;
    }
    node.Left = ParseTerm(line);
    // ">=" is tried first, because ">" would match its first character and leave the "=" to spoil
    // the right term.
    if (line.Take(">=")) {
        node.Strict = false;
    } else {
        line.Expect(">");
        node.Strict = true;
    }
    node.Right = ParseTerm(line);
    line.Expect("?");
    node.Yes = line.Integer();
    line.Expect(":");
    node.No = line.Integer();
    return node;
}

} // namespace

double CBlurTreeTerm::Evaluate(const CBlurBlockFeatures& features, double edgeContrast) const
{
    double value = 1.0;
    switch (Value) {
    case TBlurTreeValue::Feature:
        value = features.Distributions[Group][Component];
        break;
    case TBlurTreeValue::Count1:
    case TBlurTreeValue::Count2:
    case TBlurTreeValue::Count3:
    case TBlurTreeValue::Count4:
        // Count1 to Count4 must stay consecutive in the enumeration: Count3 less Count1 gives
        // index 2, the table's N3.
        value = features.Counts[static_cast<int32_t>(Value) - static_cast<int32_t>(TBlurTreeValue::Count1)];
        break;
    case TBlurTreeValue::MinimumDips:
        value = std::min(features.Counts[2], features.Counts[3]);
        break;
    case TBlurTreeValue::MaximumDips:
        value = std::max(features.Counts[2], features.Counts[3]);
        break;
    case TBlurTreeValue::EdgeContrast:
        value = edgeContrast;
        break;
    case TBlurTreeValue::EdgeContrastSquared:
        value = edgeContrast * edgeContrast;
        break;
    case TBlurTreeValue::One:
        break;
    }
    return Factor * value;
}

// Reads the table line by line into nodes, then checks the links between them, so that the walk in
// Evaluate needs no checks of its own. Any malformed line or link raises the internal error.
CBlurDecisionTree CBlurDecisionTree::Parse(std::string_view table)
{
    CBlurDecisionTree tree;
    int32_t openSlots = 0;
    while (!table.empty()) {
        const size_t newline = table.find('\n');
        std::string_view text = table.substr(0, newline);
        // A last line without a newline takes all that is left, which ends the loop.
        table.remove_prefix(newline == std::string_view::npos ? table.size() : newline + 1);
        // The remark is cut first and takes a carriage return after it along; the next step
        // removes one from a line without a remark.
        text = text.substr(0, text.find('#'));
        if (!text.empty() && text.back() == '\r') {
            text.remove_suffix(1);
        }
        CTableLine line(text);
        // Blank lines and lines with only a remark do not count in the numbering of nodes.
        if (line.AtEnd()) {
            continue;
        }
        // Nodes are numbered in order from 0.
        Vtrl::CheckInternal(line.Integer() == static_cast<int32_t>(tree.m_nodes.size()));
        line.Expect(":");
        const bool open = line.Take("open");
        CBlurTreeNode node;
        if (open) {
            node.IsLeaf = true;
            node.Class = line.Integer();
            Vtrl::CheckInternal(node.Class >= 0 && node.Class < BlurClassCount);
            // An open node is a leaf with a class like any other, but also gets a slot: 0, 1 and
            // so on in table order.
            node.Slot = openSlots++;
        } else {
            node = ParseNode(line);
        }
        Vtrl::CheckInternal(line.AtEnd());
        tree.m_nodes.push_back(node);
    }
    // Children after their parents and inside the table, one parent each: every walk ends.
    const auto count = static_cast<int32_t>(tree.m_nodes.size());
    // Evaluate starts at node 0 without looking, so an empty table is refused.
    Vtrl::CheckInternal(count >= 1);
    std::vector<int32_t> parents(static_cast<size_t>(count), 0);
    for (int32_t i = 0; i < count; ++i) {
        const CBlurTreeNode& node = tree.m_nodes[static_cast<size_t>(i)];
        if (node.IsLeaf) {
            continue;
        }
        for (const int32_t child : {node.Yes, node.No}) {
            // Each step of a walk goes to a higher number, so it cannot loop and must reach a
            // leaf.
            Vtrl::CheckInternal(child > i && child < count);
            ++parents[static_cast<size_t>(child)];
        }
    }
    Vtrl::CheckInternal(parents[0] == 0);
    // A node no other leads to is refused, and so is one reached twice, even when Yes and No of
    // one node name it.
    Vtrl::CheckInternal(std::all_of(parents.begin() + 1, parents.end(), [](int32_t p) { return p == 1; }));
    return tree;
}

bool CBlurDecisionTree::Test(const CBlurTreeNode& node, const CBlurBlockFeatures& features, double edgeContrast) const
{
    const double left = node.Left.Evaluate(features, edgeContrast);
    const double right = node.Right.Evaluate(features, edgeContrast);
    // Comparisons with a value that is not a number are false.
    return node.Strict ? left > right : left >= right;
}

CBlurTreeOutcome CBlurDecisionTree::Evaluate(const CBlurBlockFeatures& features, double edgeContrast) const
{
    int32_t index = 0;
    while (!m_nodes[static_cast<size_t>(index)].IsLeaf) {
        const CBlurTreeNode& node = m_nodes[static_cast<size_t>(index)];
        // A value that is not a number on either side makes the test false, so the walk takes the
        // No branch.
        index = Test(node, features, edgeContrast) ? node.Yes : node.No;
    }
    const CBlurTreeNode& leaf = m_nodes[static_cast<size_t>(index)];
    // The outcome carries the leaf's class, its node number in the table and its slot.
    return CBlurTreeOutcome{leaf.Class, index, leaf.Slot};
}

CBlurTreeOutcome CBlurDecisionTree::Classify(const CBlurBlockFeatures& features, double edgeContrast,
                                             int32_t minimalMeasurementCount) const
{
    // One count above the minimum is enough to walk the tree. With a minimum of 5, counts of 5 and
    // 3 give the default outcome, while 6 and 0 are evaluated.
    if (features.Counts[0] <= minimalMeasurementCount && features.Counts[1] <= minimalMeasurementCount) {
        return CBlurTreeOutcome{};
    }
    return Evaluate(features, edgeContrast);
}

std::string_view GetBlurDecisionTreeTable()
{
    // The view points straight into the program's read-only data; the distance between the labels
    // is its size in bytes.
    return std::string_view(lumivex_blur_decision_tree_begin,
                            static_cast<size_t>(lumivex_blur_decision_tree_end - lumivex_blur_decision_tree_begin));
}

const CBlurDecisionTree& GetBlurDecisionTree()
{
    // The table is parsed on the first call only, and the language makes this initialisation safe
    // when threads call at once. Later calls return the same tree.
    static const CBlurDecisionTree tree = CBlurDecisionTree::Parse(GetBlurDecisionTreeTable());
    return tree;
}

} // namespace Image

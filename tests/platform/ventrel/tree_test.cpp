// Intrusive trees: children and siblings, appending children, detaching, subtree deletion order and misuse.
#include "Vtrl/tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Ids in the order the destructors ran. The vector outlives each test and also collects nodes of
// trees that die at a test's end, so a test that checks it clears it first.
std::vector<int> g_deleted;

// The base takes the node type as its argument, so the links come back as CNode pointers without
// casts. A root is a plain CTree<CNode>: it has no id and leaves no entry in g_deleted.
struct CNode : Vtrl::CTree<CNode> {
    explicit CNode(int id) : id(id) {}
    ~CNode() { g_deleted.push_back(id); }
    int id;
};

// The ids of the children of `parent`, checked against the walk from the last child back.
std::vector<int> Children(const Vtrl::CTree<CNode>& parent)
{
    std::vector<int> forward;
    for (CNode* child = parent.GetFirstChild(); child != nullptr; child = child->GetNext()) {
        EXPECT_EQ(child->GetParent(), &parent);
        forward.push_back(child->id);
    }
    std::vector<int> backward;
    for (CNode* child = parent.GetLastChild(); child != nullptr; child = child->GetPrev()) {
        // Inserting at the front turns the backward walk into forward order, so the two vectors
        // match only if the next and previous links agree.
        backward.insert(backward.begin(), child->id);
    }
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(parent.GetChildCount(), static_cast<int>(forward.size()));
    EXPECT_EQ(parent.HasChildren(), !forward.empty());
    return forward;
}

TEST(TreeTest, ChildrenAndSiblings)
{
    Vtrl::CTree<CNode> root;
    CNode* b = new CNode(2);
    CNode* d = new CNode(4);
    // The list grows as 2; 1 2; 1 2 4; 1 2 3 4; 1 2 3 4 5, so each of the four ways to insert is
    // used.
    root.AddLastChild(b);
    root.AddFirstChild(new CNode(1));
    root.AddLastChild(d);
    root.InsertChildBefore(new CNode(3), d);
    root.InsertChildAfter(new CNode(5), d);
    EXPECT_EQ(Children(root), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(root.GetParent(), nullptr);
    EXPECT_EQ(root.GetFirstChild()->GetPrev(), nullptr);
    EXPECT_EQ(root.GetLastChild()->GetNext(), nullptr);

    b->AddLastChild(new CNode(20));
    b->AddLastChild(new CNode(21));
    EXPECT_EQ(Children(*b), (std::vector<int>{20, 21}));
    EXPECT_EQ(b->GetFirstChild()->GetParent(), b);

    // Detaching keeps the node's own children.
    b->Detach();
    EXPECT_EQ(b->GetParent(), nullptr);
    EXPECT_EQ(b->GetNext(), nullptr);
    EXPECT_EQ(Children(root), (std::vector<int>{1, 3, 4, 5}));
    EXPECT_EQ(Children(*b), (std::vector<int>{20, 21}));
    // A detached node may be linked again. It goes behind 4, not back to its old place.
    root.InsertChildAfter(b, d);
    EXPECT_EQ(Children(root), (std::vector<int>{1, 3, 4, 2, 5}));
    g_deleted.clear();
}

TEST(TreeTest, AppendChildrenMovesTheWholeListInOrder)
{
    g_deleted.clear();
    {
        // The root lives in an inner block so that its nodes are destroyed before the count below
        // is checked.
        Vtrl::CTree<CNode> root;
        CNode* left = new CNode(1);
        CNode* right = new CNode(2);
        root.AddLastChild(left);
        root.AddLastChild(right);
        left->AddLastChild(new CNode(10));
        right->AddLastChild(new CNode(20));
        right->AddLastChild(new CNode(21));
        right->GetFirstChild()->AddLastChild(new CNode(200));

        // 20 and 21 go behind 10, and 200 moves along because it hangs under 20.
        left->AppendChildren(*right);
        EXPECT_EQ(Children(*left), (std::vector<int>{10, 20, 21}));
        EXPECT_EQ(Children(*right), std::vector<int>{});
        EXPECT_EQ(Children(*left->GetFirstChild()->GetNext()), (std::vector<int>{200}));
        // Appending a node's children to itself must change nothing; the next move shows that the
        // list is still whole.
        left->AppendChildren(*left);
        right->AppendChildren(*left);
        EXPECT_EQ(Children(*right), (std::vector<int>{10, 20, 21}));
        left->AppendChildren(*right);
        EXPECT_EQ(Children(*left), (std::vector<int>{10, 20, 21}));
    }
    // Nodes 1, 2, 10, 20, 21 and 200: a node lost in a move would make the count smaller, a double
    // deletion larger.
    EXPECT_EQ(g_deleted.size(), 6u);
}

TEST(TreeTest, DeletingANodeDeletesItsChildrenFirstThenDetachesIt)
{
    g_deleted.clear();
    Vtrl::CTree<CNode> root;
    CNode* a = new CNode(1);
    root.AddLastChild(a);
    root.AddLastChild(new CNode(2));
    CNode* a1 = new CNode(11);
    a->AddLastChild(a1);
    a->AddLastChild(new CNode(12));
    a1->AddLastChild(new CNode(111));
    a1->AddLastChild(new CNode(112));

    delete a;
    // The node's own destructor body runs first; then its subtree goes bottom-up from the first
    // child, each node after all of its children; then it leaves its parent.
    EXPECT_EQ(g_deleted, (std::vector<int>{1, 111, 112, 11, 12}));
    EXPECT_EQ(Children(root), (std::vector<int>{2}));

    g_deleted.clear();
    root.DeleteAllChildren();
    EXPECT_EQ(g_deleted, (std::vector<int>{2}));
    EXPECT_FALSE(root.HasChildren());
}

TEST(TreeTest, DeepTreesAreDeletedWithoutRecursion)
{
    g_deleted.clear();
    {
        Vtrl::CTree<CNode> root;
        // A base pointer, because the chain starts at the root, which is no CNode.
        Vtrl::CTree<CNode>* parent = &root;
        for (int depth = 0; depth < 200000; ++depth) {
            CNode* child = new CNode(depth);
            parent->AddLastChild(child);
            parent = child;
        }
    }
    // Stops the test here on a wrong count, since front() and back() need a vector that is not
    // empty.
    ASSERT_EQ(g_deleted.size(), 200000u);
    // The deepest node goes first and depth 0 last, as each node waits for its child.
    EXPECT_EQ(g_deleted.front(), 199999);
    EXPECT_EQ(g_deleted.back(), 0);
}

TEST(TreeTest, MisuseIsTheInternalError)
{
    g_deleted.clear();
    Vtrl::CTree<CNode> root;
    Vtrl::CTree<CNode> other;
    CNode* a = new CNode(1);
    CNode* b = new CNode(2);
    root.AddLastChild(a);
    other.AddLastChild(b);
    // This node is on the stack and must stay unlinked, because a tree deletes its children.
    CNode loose(3);
    EXPECT_THROW(root.AddLastChild(a), Vtrl::CInternalError);
    EXPECT_THROW(root.AddFirstChild(b), Vtrl::CInternalError);
    EXPECT_THROW(root.AddLastChild(nullptr), Vtrl::CInternalError);
    EXPECT_THROW(root.InsertChildBefore(&loose, b), Vtrl::CInternalError);
    EXPECT_THROW(root.InsertChildAfter(&loose, nullptr), Vtrl::CInternalError);
    // A refused call must leave both trees as they were.
    EXPECT_EQ(Children(root), (std::vector<int>{1}));
    EXPECT_EQ(Children(other), (std::vector<int>{2}));
    EXPECT_EQ(loose.GetParent(), nullptr);
}

TEST(TreeTest, CopiesOfNodesAreNotLinked)
{
    Vtrl::CTree<CNode> root;
    CNode* a = new CNode(1);
    root.AddLastChild(a);
    a->AddLastChild(new CNode(10));
    // The copy takes the id but no links. With a shared child link, both nodes would delete node
    // 10.
    const CNode copy = *a;
    EXPECT_EQ(copy.id, 1);
    EXPECT_EQ(copy.GetParent(), nullptr);
    EXPECT_FALSE(copy.HasChildren());
    EXPECT_EQ(Children(*a), (std::vector<int>{10}));
}

} // namespace

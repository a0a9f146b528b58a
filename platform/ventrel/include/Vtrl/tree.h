// CTreeBase and CTree<T>: the framework's intrusive trees, whose nodes own their children.
//
// Every node is a member of its parent's list of children (parent, previous and next sibling)
// and the head of its own (first and last child). Children are visited from the first child
// through each node's next sibling until null. Deleting a CTree<T> node deletes its whole
// subtree first, then detaches the node from its parent; the subtree is deleted bottom-up
// with a loop, not by recursion, so deep trees do not exhaust the stack. Children must
// therefore have been made by new. A tree's root is a node without parent: a T, or a bare
// CTree<T> that only holds the top-level nodes.
//
// Linking a node that already has a parent, or inserting next to a node that is not a child
// of this one, is the internal error. A node must not be linked below itself or below one of
// its own descendants (that is not checked: it would cost a walk to the root).
#pragma once

#include "Vtrl/errors.h"

namespace Vtrl {

// The links of an untyped tree node; use CTree<T>. A copy is not linked and has no
// children; assignment keeps the target's links and children.
class CTreeBase {
public:
    CTreeBase() noexcept = default;
    CTreeBase(const CTreeBase&) noexcept {}
    CTreeBase& operator=(const CTreeBase&) noexcept { return *this; }
    // Unlinks the children (a CTree<T> has deleted them already), then detaches the node.
    ~CTreeBase()
    {
        while (m_firstChild != nullptr) {
            UnlinkChild(m_firstChild);
        }
        Detach();
    }

    CTreeBase* GetParentNode() const noexcept { return m_parent; }
    CTreeBase* GetFirstChildNode() const noexcept { return m_firstChild; }
    CTreeBase* GetLastChildNode() const noexcept { return m_lastChild; }
    CTreeBase* GetPrevSiblingNode() const noexcept { return m_prev; }
    CTreeBase* GetNextSiblingNode() const noexcept { return m_next; }
    bool HasChildren() const noexcept { return m_firstChild != nullptr; }
    // The number of children, counted by walking them.
    int GetChildCount() const noexcept
    {
        int count = 0;
        for (const CTreeBase* child = m_firstChild; child != nullptr; child = child->m_next) {
            ++count;
        }
        return count;
    }

    // Links a node without parent as the first child.
    void AddFirstChild(CTreeBase* child)
    {
        CheckFree(child);
        Link(child, nullptr, m_firstChild);
    }
    // Links a node without parent as the last child.
    void AddLastChild(CTreeBase* child)
    {
        CheckFree(child);
        Link(child, m_lastChild, nullptr);
    }
    // Links a node without parent just before `before`, a child of this node.
    void InsertChildBefore(CTreeBase* child, CTreeBase* before)
    {
        CheckFree(child);
        CheckInternal(before != nullptr && before->m_parent == this);
        Link(child, before->m_prev, before);
    }
    // Links a node without parent just after `after`, a child of this node.
    void InsertChildAfter(CTreeBase* child, CTreeBase* after)
    {
        CheckFree(child);
        CheckInternal(after != nullptr && after->m_parent == this);
        Link(child, after, after->m_next);
    }
    // Unlinks the node from its parent; its own children stay with it. Nothing for a root.
    void Detach() noexcept
    {
        if (m_parent != nullptr) {
            m_parent->UnlinkChild(this);
        }
    }
    // Moves every child of `other` to the end of this node's children, in order; `other`
    // keeps none.
    void AppendChildren(CTreeBase& other) noexcept
    {
        if (&other == this || other.m_firstChild == nullptr) {
            return;
        }
        for (CTreeBase* child = other.m_firstChild; child != nullptr; child = child->m_next) {
            child->m_parent = this;
        }
        if (m_lastChild != nullptr) {
            m_lastChild->m_next = other.m_firstChild;
            other.m_firstChild->m_prev = m_lastChild;
        } else {
            m_firstChild = other.m_firstChild;
        }
        m_lastChild = other.m_lastChild;
        other.m_firstChild = nullptr;
        other.m_lastChild = nullptr;
    }

protected:
    // Deletes the whole subtree below this node as T nodes, every node after its children.
    template <class T> void DeleteSubtreeAs() noexcept
    {
        CTreeBase* node = this;
        for (;;) {
            while (node->m_firstChild != nullptr) {
                node = node->m_firstChild;
            }
            if (node == this) {
                return;
            }
            CTreeBase* parent = node->m_parent;
            parent->UnlinkChild(node);
            delete static_cast<T*>(node);
            node = parent;
        }
    }

private:
    static void CheckFree(const CTreeBase* child) { CheckInternal(child != nullptr && child->m_parent == nullptr); }

    void Link(CTreeBase* child, CTreeBase* prev, CTreeBase* next) noexcept
    {
        child->m_parent = this;
        child->m_prev = prev;
        child->m_next = next;
        (prev != nullptr ? prev->m_next : m_firstChild) = child;
        (next != nullptr ? next->m_prev : m_lastChild) = child;
    }

    void UnlinkChild(CTreeBase* child) noexcept
    {
        (child->m_prev != nullptr ? child->m_prev->m_next : m_firstChild) = child->m_next;
        (child->m_next != nullptr ? child->m_next->m_prev : m_lastChild) = child->m_prev;
        child->m_parent = nullptr;
        child->m_prev = nullptr;
        child->m_next = nullptr;
    }

    CTreeBase* m_parent = nullptr;
    CTreeBase* m_prev = nullptr;
    CTreeBase* m_next = nullptr;
    CTreeBase* m_firstChild = nullptr;
    CTreeBase* m_lastChild = nullptr;
};

// A tree node whose children are T nodes (T derives from CTree<T>). The parent is a
// CTree<T>: a T, or a bare CTree<T> used as the root.
template <class T> class CTree : public CTreeBase {
public:
    CTree() noexcept = default;
    CTree(const CTree&) noexcept = default;
    CTree& operator=(const CTree&) noexcept = default;
    // Deletes the children and their subtrees, then the base detaches this node.
    ~CTree() { DeleteAllChildren(); }

    CTree* GetParent() const noexcept { return static_cast<CTree*>(GetParentNode()); }
    T* GetFirstChild() const noexcept { return Cast(GetFirstChildNode()); }
    T* GetLastChild() const noexcept { return Cast(GetLastChildNode()); }
    // The previous and next siblings, or null.
    T* GetPrev() const noexcept { return Cast(GetPrevSiblingNode()); }
    T* GetNext() const noexcept { return Cast(GetNextSiblingNode()); }

    void AddFirstChild(T* child) { CTreeBase::AddFirstChild(Node(child)); }
    void AddLastChild(T* child) { CTreeBase::AddLastChild(Node(child)); }
    void InsertChildBefore(T* child, T* before) { CTreeBase::InsertChildBefore(Node(child), Node(before)); }
    void InsertChildAfter(T* child, T* after) { CTreeBase::InsertChildAfter(Node(child), Node(after)); }
    void AppendChildren(CTree& other) noexcept { CTreeBase::AppendChildren(other); }
    // Deletes every child with its subtree.
    void DeleteAllChildren() noexcept { DeleteSubtreeAs<T>(); }

private:
    static T* Cast(CTreeBase* node) noexcept { return static_cast<T*>(static_cast<CTree*>(node)); }
    static CTreeBase* Node(T* node) noexcept { return static_cast<CTree*>(node); }
};

} // namespace Vtrl

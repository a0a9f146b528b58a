// CListBase and CList<T>: the framework's intrusive doubly linked lists.
//
// A node carries its own links (derive T from CListNode<T>), so linking, unlinking and
// insertion next to a known node take constant time and no allocation. A node is in at most
// one list and knows which: Detach needs no list argument, and a node detaches itself when it
// is destroyed. A list does not own its nodes: destroying it only unlinks them; DeleteAll
// deletes them (nodes given to DeleteAll must have been made by new).
//
// Linking a node that is already in a list, or inserting next to a node of another list, is
// the internal error: either would break the links of both lists.
#pragma once

#include "Vtrl/errors.h"

namespace Vtrl {

class CListBase;

// The links of a list node. A copy is not linked, and assignment keeps the target's links.
class CListNodeBase {
public:
    CListNodeBase() noexcept = default;
    CListNodeBase(const CListNodeBase&) noexcept {}
    CListNodeBase& operator=(const CListNodeBase&) noexcept { return *this; }
    ~CListNodeBase() { Detach(); }

    // The list holding this node, or null.
    CListBase* GetList() const noexcept { return m_list; }
    bool IsInList() const noexcept { return m_list != nullptr; }
    CListNodeBase* GetPrevNode() const noexcept { return m_prev; }
    CListNodeBase* GetNextNode() const noexcept { return m_next; }
    // Unlinks the node from its list; nothing when it is in none.
    inline void Detach() noexcept;

private:
    friend class CListBase;

    CListBase* m_list = nullptr;
    CListNodeBase* m_prev = nullptr;
    CListNodeBase* m_next = nullptr;
};

// An intrusive list of untyped nodes; use CList<T>.
class CListBase {
public:
    CListBase() noexcept = default;
    CListBase(const CListBase&) = delete;
    CListBase& operator=(const CListBase&) = delete;
    // Takes over the nodes of `other`, which is left empty.
    CListBase(CListBase&& other) noexcept { AppendList(other); }
    CListBase& operator=(CListBase&& other) noexcept
    {
        if (&other != this) {
            DetachAll();
            AppendList(other);
        }
        return *this;
    }
    // Unlinks every node; deletes none.
    ~CListBase() { DetachAll(); }

    bool IsEmpty() const noexcept { return m_first == nullptr; }
    CListNodeBase* GetFirstNode() const noexcept { return m_first; }
    CListNodeBase* GetLastNode() const noexcept { return m_last; }
    // The number of nodes, counted by walking the list.
    int GetCount() const noexcept
    {
        int count = 0;
        for (const CListNodeBase* node = m_first; node != nullptr; node = node->m_next) {
            ++count;
        }
        return count;
    }

    // Links an unlinked node at the front.
    void AddFirst(CListNodeBase* node)
    {
        CheckFree(node);
        Link(node, nullptr, m_first);
    }
    // Links an unlinked node at the end.
    void AddLast(CListNodeBase* node)
    {
        CheckFree(node);
        Link(node, m_last, nullptr);
    }
    // Links an unlinked node just before `before`, a node of this list.
    void InsertBefore(CListNodeBase* node, CListNodeBase* before)
    {
        CheckFree(node);
        CheckInternal(before != nullptr && before->m_list == this);
        Link(node, before->m_prev, before);
    }
    // Links an unlinked node just after `after`, a node of this list.
    void InsertAfter(CListNodeBase* node, CListNodeBase* after)
    {
        CheckFree(node);
        CheckInternal(after != nullptr && after->m_list == this);
        Link(node, after, after->m_next);
    }
    // Unlinks `node`, a node of this list.
    void Detach(CListNodeBase* node)
    {
        CheckInternal(node != nullptr && node->m_list == this);
        Unlink(node);
    }
    // Unlinks every node, from the first to the last; deletes none.
    void DetachAll() noexcept
    {
        while (m_first != nullptr) {
            Unlink(m_first);
        }
    }
    // Moves every node of `other` to the end of this list, in order; `other` is left empty.
    void AppendList(CListBase& other) noexcept
    {
        if (&other == this || other.m_first == nullptr) {
            return;
        }
        for (CListNodeBase* node = other.m_first; node != nullptr; node = node->m_next) {
            node->m_list = this;
        }
        if (m_last != nullptr) {
            m_last->m_next = other.m_first;
            other.m_first->m_prev = m_last;
        } else {
            m_first = other.m_first;
        }
        m_last = other.m_last;
        other.m_first = nullptr;
        other.m_last = nullptr;
    }

protected:
    // Deletes every node as a T, from the first to the last; each is unlinked first.
    template <class T> void DeleteAllAs() noexcept
    {
        while (m_first != nullptr) {
            CListNodeBase* node = m_first;
            Unlink(node);
            delete static_cast<T*>(node);
        }
    }

private:
    friend class CListNodeBase;

    static void CheckFree(const CListNodeBase* node) { CheckInternal(node != nullptr && node->m_list == nullptr); }

    void Link(CListNodeBase* node, CListNodeBase* prev, CListNodeBase* next) noexcept
    {
        node->m_list = this;
        node->m_prev = prev;
        node->m_next = next;
        (prev != nullptr ? prev->m_next : m_first) = node;
        (next != nullptr ? next->m_prev : m_last) = node;
    }

    void Unlink(CListNodeBase* node) noexcept
    {
        (node->m_prev != nullptr ? node->m_prev->m_next : m_first) = node->m_next;
        (node->m_next != nullptr ? node->m_next->m_prev : m_last) = node->m_prev;
        node->m_list = nullptr;
        node->m_prev = nullptr;
        node->m_next = nullptr;
    }

    CListNodeBase* m_first = nullptr;
    CListNodeBase* m_last = nullptr;
};

inline void CListNodeBase::Detach() noexcept
{
    if (m_list != nullptr) {
        m_list->Unlink(this);
    }
}

template <class T> class CList;

// The links of a node of type T; T derives from CListNode<T>.
template <class T> class CListNode : public CListNodeBase {
public:
    T* GetPrev() const noexcept { return static_cast<T*>(static_cast<CListNode*>(GetPrevNode())); }
    T* GetNext() const noexcept { return static_cast<T*>(static_cast<CListNode*>(GetNextNode())); }
    // The list holding this node, or null.
    CList<T>* GetList() const noexcept { return static_cast<CList<T>*>(CListNodeBase::GetList()); }
};

// An intrusive list of T nodes (T derives from CListNode<T>).
template <class T> class CList : public CListBase {
public:
    CList() noexcept = default;
    CList(CList&&) noexcept = default;
    CList& operator=(CList&&) noexcept = default;

    T* GetFirst() const noexcept { return Cast(GetFirstNode()); }
    T* GetLast() const noexcept { return Cast(GetLastNode()); }
    void AddFirst(T* node) { CListBase::AddFirst(Node(node)); }
    void AddLast(T* node) { CListBase::AddLast(Node(node)); }
    void InsertBefore(T* node, T* before) { CListBase::InsertBefore(Node(node), Node(before)); }
    void InsertAfter(T* node, T* after) { CListBase::InsertAfter(Node(node), Node(after)); }
    void Detach(T* node) { CListBase::Detach(Node(node)); }
    void AppendList(CList& other) noexcept { CListBase::AppendList(other); }
    // Unlinks and deletes every node, from the first to the last.
    void DeleteAll() noexcept { DeleteAllAs<T>(); }

private:
    static T* Cast(CListNodeBase* node) noexcept { return static_cast<T*>(static_cast<CListNode<T>*>(node)); }
    static CListNodeBase* Node(T* node) noexcept { return static_cast<CListNode<T>*>(node); }
};

} // namespace Vtrl

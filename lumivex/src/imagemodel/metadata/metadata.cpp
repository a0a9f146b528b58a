// Image::CMetadata: the metadata tree's node, its path rules, enumeration, deep copy and archive form.
#include "imagemodel/metadata/metadatanode.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Vtrl/errors.h"
#include "Vtrl/memory.h"
#include "Vtrl/sort.h"
#include "imagemodel/metadata/metadataentry.h"

namespace Image {

namespace {

// The levels of children a setter's path walks through before the name it sets:
// SplitPath applied until the head is empty. Counting stops past `limit`.
int PathLevels(std::u16string_view path, int limit)
{
    int levels = 0;
    for (;;) {
        if (!path.empty() && path.front() == u'/') {
            path.remove_prefix(1);
        }
        const size_t slash = path.find(u'/');
        if (slash == std::u16string_view::npos || slash == 0 || levels > limit) {
            return levels;
        }
        ++levels;
        path.remove_prefix(slash + 1);
    }
}

bool HasSlash(const Vtrl::CUnicodeString& name)
{
    return name.Find(u'/') >= 0;
}

void SortNoCase(Vtrl::CArray<Vtrl::CUnicodeString>& names)
{
    Vtrl::QuickSort(names.begin(), names.GetSize(), [](const Vtrl::CUnicodeString& a, const Vtrl::CUnicodeString& b) {
        return a.CompareNoCase(b) < 0;
    });
}

void WriteMapCount(Vtrl::CArchive& archive, size_t count)
{
    Vtrl::CheckInternal(count <= static_cast<size_t>(std::numeric_limits<int32_t>::max()));
    archive.WriteCount(static_cast<int32_t>(count));
}

// Smallest stored entry item: a one-byte name, the entry's version and type code.
constexpr int64_t MinEntryItemBytes = 3;
// Smallest stored child item: a one-byte name, the node's version and two counts.
constexpr int64_t MinChildItemBytes = 10;

} // namespace

CMetadata::~CMetadata()
{
    // Children whose last reference this node holds are unlinked into a list and
    // released one after another, their own children joining the list first: a
    // recursive release would need one stack frame per level of the tree. Other
    // references are dropped at once, so a node hung twice under the same parent is
    // unlinked by its last one. Other implementations are released as usual.
    CMetadata* released = nullptr;
    auto unlinkChildren = [&released](CChildMap& children) noexcept {
        for (auto& item : children) {
            auto* own = dynamic_cast<CMetadata*>(item.second.Get());
            if (own != nullptr && own->GetRefCount() == 1) {
                item.second.Detach();
                own->m_nextReleased = released;
                released = own;
            } else {
                item.second.Release();
            }
        }
        children.clear();
    };
    unlinkChildren(m_children);
    while (released != nullptr) {
        CMetadata* node = released;
        released = node->m_nextReleased;
        unlinkChildren(node->m_children);
        // The list held the last reference; the node has no children left.
        delete static_cast<Vtrl::IObject*>(node);
    }
}

void CMetadata::SplitPath(const Vtrl::CUnicodeString& path, Vtrl::CUnicodeString& head, Vtrl::CUnicodeString& tail)
{
    const int start = (!path.IsEmpty() && path[0] == u'/') ? 1 : 0;
    const int slash = path.Find(u'/', start);
    if (slash < 0) {
        head.Empty();
        tail = path.Mid(start);
    } else {
        head = path.Mid(start, slash - start);
        tail = path.Mid(slash + 1);
    }
}

Vtrl::CPtr<IMetadata> CMetadata::FindChild(const Vtrl::CUnicodeString& name) const
{
    const auto found = m_children.find(name);
    return found != m_children.end() ? found->second : Vtrl::CPtr<IMetadata>();
}

Vtrl::CPtr<IMetadata> CMetadata::ChildForSet(const Vtrl::CUnicodeString& head)
{
    Vtrl::CPtr<IMetadata> child = FindChild(head);
    if (child.IsNull()) {
        child = Vtrl::CPtr<IMetadata>(new CMetadata());
        m_children[head] = child;
    }
    return child;
}

Vtrl::CPtr<IMetadataEntry> CMetadata::GetEntry(const Vtrl::CUnicodeString& path) const
{
    Vtrl::CUnicodeString head;
    Vtrl::CUnicodeString tail;
    SplitPath(path, head, tail);
    if (!head.IsEmpty()) {
        const Vtrl::CPtr<IMetadata> child = FindChild(head);
        return child ? child->GetEntry(tail) : Vtrl::CPtr<IMetadataEntry>();
    }
    const auto found = m_entries.find(tail);
    return found != m_entries.end() ? found->second : Vtrl::CPtr<IMetadataEntry>();
}

Vtrl::CPtr<IMetadata> CMetadata::GetChild(const Vtrl::CUnicodeString& path) const
{
    Vtrl::CUnicodeString head;
    Vtrl::CUnicodeString tail;
    SplitPath(path, head, tail);
    if (!head.IsEmpty()) {
        const Vtrl::CPtr<IMetadata> child = FindChild(head);
        return child ? child->GetChild(tail) : Vtrl::CPtr<IMetadata>();
    }
    Vtrl::CheckInternal(!HasSlash(tail));
    return FindChild(tail);
}

void CMetadata::GetEntryNames(Vtrl::CArray<Vtrl::CUnicodeString>& names, bool recursive) const
{
    CollectEntryNames(names, recursive, 0);
}

void CMetadata::CollectEntryNames(Vtrl::CArray<Vtrl::CUnicodeString>& names, bool recursive, int depth) const
{
    // A tree deeper than a stored one may nest is refused rather than walked.
    Vtrl::CheckInternal(depth <= MaxNestingDepth);
    names.DeleteAll();
    for (const auto& item : m_entries) {
        names.Add(item.first);
    }
    SortNoCase(names);
    if (!recursive) {
        return;
    }
    Vtrl::CArray<Vtrl::CUnicodeString> childNames;
    CollectChildNames(childNames, false, depth);
    Vtrl::CArray<Vtrl::CUnicodeString> inner;
    for (const Vtrl::CUnicodeString& childName : childNames) {
        const Vtrl::CPtr<IMetadata> child = FindChild(childName);
        if (child.IsNull()) {
            continue;
        }
        if (const auto* own = dynamic_cast<const CMetadata*>(child.Get())) {
            own->CollectEntryNames(inner, true, depth + 1);
        } else {
            child->GetEntryNames(inner, true);
        }
        const Vtrl::CUnicodeString prefix = childName + u'/';
        for (const Vtrl::CUnicodeString& name : inner) {
            names.Add(prefix + name);
        }
    }
}

void CMetadata::GetChildNames(Vtrl::CArray<Vtrl::CUnicodeString>& names, bool recursive) const
{
    CollectChildNames(names, recursive, 0);
}

void CMetadata::CollectChildNames(Vtrl::CArray<Vtrl::CUnicodeString>& names, bool recursive, int depth) const
{
    Vtrl::CheckInternal(depth <= MaxNestingDepth);
    names.DeleteAll();
    Vtrl::CArray<Vtrl::CUnicodeString> inner;
    for (const auto& item : m_children) {
        names.Add(item.first);
        if (recursive) {
            if (const auto* own = dynamic_cast<const CMetadata*>(item.second.Get())) {
                own->CollectChildNames(inner, true, depth + 1);
            } else {
                item.second->GetChildNames(inner, true);
            }
            const Vtrl::CUnicodeString prefix = item.first + u'/';
            for (const Vtrl::CUnicodeString& name : inner) {
                names.Add(prefix + name);
            }
        }
    }
    SortNoCase(names);
}

void CMetadata::SetEntry(const Vtrl::CUnicodeString& path, const Vtrl::CPtr<IMetadataEntry>& entry)
{
    // A name without a value could not be stored later: null removes instead.
    if (entry.IsNull()) {
        RemoveEntry(path);
        return;
    }
    // The entry lands in the node `levels` below this one.
    Vtrl::CheckInternal(PathLevels(path.View(), MaxNestingDepth) <= MaxNestingDepth);
    Vtrl::CUnicodeString head;
    Vtrl::CUnicodeString tail;
    SplitPath(path, head, tail);
    if (!head.IsEmpty()) {
        ChildForSet(head)->SetEntry(tail, entry);
        return;
    }
    m_entries[tail] = entry;
}

void CMetadata::SetChild(const Vtrl::CUnicodeString& path, const Vtrl::CPtr<IMetadata>& node)
{
    Vtrl::CUnicodeString head;
    Vtrl::CUnicodeString tail;
    SplitPath(path, head, tail);
    if (node.IsNull()) {
        // As for entries, null removes; no node is created on the way.
        if (!head.IsEmpty()) {
            const Vtrl::CPtr<IMetadata> child = FindChild(head);
            if (child) {
                child->SetChild(tail, node);
            }
        } else {
            m_children.erase(tail);
        }
        return;
    }
    // The node hangs `levels` + 1 below this one, and what it holds nests below it:
    // a tree that could not be stored is refused here, not when it is saved.
    const int levels = PathLevels(path.View(), MaxNestingDepth);
    Vtrl::CheckInternal(levels < MaxNestingDepth && NestsWithin(node.Get(), MaxNestingDepth - levels - 1));
    AttachChild(path, node);
}

void CMetadata::AttachChild(const Vtrl::CUnicodeString& path, const Vtrl::CPtr<IMetadata>& node)
{
    Vtrl::CUnicodeString head;
    Vtrl::CUnicodeString tail;
    SplitPath(path, head, tail);
    if (!head.IsEmpty()) {
        const Vtrl::CPtr<IMetadata> child = ChildForSet(head);
        if (auto* own = dynamic_cast<CMetadata*>(child.Get())) {
            own->AttachChild(tail, node);
        } else {
            child->SetChild(tail, node);
        }
        return;
    }
    // Checking the final parent suffices: any ancestor reachable from the node
    // would make this node reachable as well.
    Vtrl::CheckInternal(!Reaches(node.Get(), this));
    m_children[tail] = node;
}

void CMetadata::RemoveEntry(const Vtrl::CUnicodeString& path)
{
    Vtrl::CUnicodeString head;
    Vtrl::CUnicodeString tail;
    SplitPath(path, head, tail);
    if (!head.IsEmpty()) {
        const Vtrl::CPtr<IMetadata> child = FindChild(head);
        if (child) {
            child->RemoveEntry(tail);
        }
        return;
    }
    m_entries.erase(tail);
}

bool CMetadata::Reaches(const IMetadata* from, const IMetadata* target)
{
    // Shared nodes make the tree a graph: a walk without a visited set could take
    // exponential time on a ladder of shared nodes.
    std::vector<const IMetadata*> pending{from};
    std::unordered_set<const IMetadata*> visited{from};
    Vtrl::CArray<Vtrl::CUnicodeString> names;
    while (!pending.empty()) {
        const IMetadata* node = pending.back();
        pending.pop_back();
        if (node == target) {
            return true;
        }
        auto visit = [&](const IMetadata* child) {
            if (child != nullptr && visited.insert(child).second) {
                pending.push_back(child);
            }
        };
        if (const auto* own = dynamic_cast<const CMetadata*>(node)) {
            for (const auto& item : own->m_children) {
                visit(item.second.Get());
            }
        } else {
            // Another implementation is walked through the interface; names with a
            // "/" cannot be looked up by path and are passed over.
            node->GetChildNames(names, false);
            for (const Vtrl::CUnicodeString& name : names) {
                if (!HasSlash(name)) {
                    visit(node->GetChild(name).Get());
                }
            }
        }
    }
    return false;
}

bool CMetadata::NestsWithin(const IMetadata* node, int levels)
{
    if (levels < 0) {
        return false;
    }
    struct CFrame {
        std::vector<Vtrl::CPtr<IMetadata>> children;
        size_t next = 0;
        int height = 0;
    };
    auto childrenOf = [](const IMetadata* parent) {
        std::vector<Vtrl::CPtr<IMetadata>> children;
        if (const auto* own = dynamic_cast<const CMetadata*>(parent)) {
            for (const auto& item : own->m_children) {
                if (item.second) {
                    children.push_back(item.second);
                }
            }
        } else {
            Vtrl::CArray<Vtrl::CUnicodeString> names;
            parent->GetChildNames(names, false);
            for (const Vtrl::CUnicodeString& name : names) {
                if (!HasSlash(name)) {
                    if (Vtrl::CPtr<IMetadata> child = parent->GetChild(name)) {
                        children.push_back(std::move(child));
                    }
                }
            }
        }
        return children;
    };
    // The height of every node walked so far, so that a node shared by several
    // parents is walked once; the nodes stay held while their addresses are keys.
    std::unordered_map<const IMetadata*, int> heights;
    std::vector<Vtrl::CPtr<IMetadata>> walked;
    std::vector<const IMetadata*> path{node};
    std::vector<CFrame> frames(1);
    frames.back().children = childrenOf(node);
    while (!frames.empty()) {
        CFrame& top = frames.back();
        if (top.next < top.children.size()) {
            const Vtrl::CPtr<IMetadata>& child = top.children[top.next++];
            const int childLevel = static_cast<int>(frames.size());
            const auto known = heights.find(child.Get());
            if (known != heights.end()) {
                if (childLevel + known->second > levels) {
                    return false;
                }
                top.height = std::max(top.height, known->second + 1);
                continue;
            }
            // A cycle among other implementations' nodes ends here as well.
            if (childLevel > levels) {
                return false;
            }
            path.push_back(child.Get());
            CFrame next;
            next.children = childrenOf(child.Get());
            frames.push_back(std::move(next));
            continue;
        }
        const int height = top.height;
        heights[path.back()] = height;
        for (Vtrl::CPtr<IMetadata>& child : top.children) {
            walked.push_back(std::move(child));
        }
        frames.pop_back();
        path.pop_back();
        if (!frames.empty()) {
            frames.back().height = std::max(frames.back().height, height + 1);
        }
    }
    return true;
}

void CMetadata::CopyFrom(const IMetadata* source)
{
    CopyFromAt(source, 0);
}

void CMetadata::CopyFromAt(const IMetadata* source, int depth)
{
    Vtrl::CheckInternal(source != nullptr);
    // A copy deeper than a stored tree may nest could never be saved.
    Vtrl::CheckInternal(depth <= MaxNestingDepth);
    // The copy is built aside and swapped in at the end, so the source may be this
    // node or one of its descendants, and a failure leaves this node unchanged.
    CEntryMap entries;
    CChildMap children;
    Vtrl::CArray<Vtrl::CUnicodeString> names;
    source->GetEntryNames(names, false);
    for (const Vtrl::CUnicodeString& name : names) {
        // A stored name may contain "/"; "//" + name addresses exactly that entry.
        // Other names go through GetEntry as they are, so a root answers its
        // derived values for them.
        const Vtrl::CPtr<IMetadataEntry> entry = source->GetEntry(HasSlash(name) ? u"//" + name : name);
        if (entry) {
            entries[name] = Vtrl::CPtr<IMetadataEntry>(new CMetadataEntry(*entry));
        }
    }
    const auto* own = dynamic_cast<const CMetadata*>(source);
    source->GetChildNames(names, false);
    for (const Vtrl::CUnicodeString& name : names) {
        // A child whose name contains "/" cannot be reached by path; our own nodes
        // are read directly, other implementations' such children are passed over.
        Vtrl::CPtr<IMetadata> child;
        if (!HasSlash(name)) {
            child = source->GetChild(name);
        } else if (own != nullptr) {
            child = own->FindChild(name);
        }
        if (child) {
            Vtrl::CPtr<CMetadata> copy(new CMetadata());
            copy->CopyFromAt(child.Get(), depth + 1);
            children[name] = copy;
        }
    }
    m_entries.swap(entries);
    m_children.swap(children);
}

void CMetadata::Serialize(Vtrl::CArchive& archive)
{
    Vtrl::CMemoryManagerSwitcher switcher(nullptr);
    if (archive.IsStoring()) {
        Store(archive, 0);
    } else {
        Load(archive, 0);
    }
}

void CMetadata::Store(Vtrl::CArchive& archive, int depth) const
{
    Vtrl::CheckInternal(depth <= MaxNestingDepth);
    archive.SerializeVersion(0);
    WriteMapCount(archive, m_entries.size());
    for (const auto& item : m_entries) {
        archive << item.first;
        item.second->Serialize(archive);
    }
    WriteMapCount(archive, m_children.size());
    for (const auto& item : m_children) {
        archive << item.first;
        if (const auto* own = dynamic_cast<const CMetadata*>(item.second.Get())) {
            own->Store(archive, depth + 1);
        } else {
            item.second->Serialize(archive);
        }
    }
}

void CMetadata::Load(Vtrl::CArchive& archive, int depth)
{
    // Every level recurses; a small file must not nest deep enough to exhaust the stack.
    if (depth > MaxNestingDepth) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    archive.SerializeVersion(0);
    CEntryMap entries;
    CChildMap children;
    const int32_t entryCount = archive.ReadCount(MinEntryItemBytes);
    for (int32_t i = 0; i < entryCount; ++i) {
        Vtrl::CUnicodeString name;
        archive >> name;
        Vtrl::CPtr<CMetadataEntry> entry(new CMetadataEntry());
        entry->Serialize(archive);
        entries[name] = entry;
    }
    const int32_t childCount = archive.ReadCount(MinChildItemBytes);
    for (int32_t i = 0; i < childCount; ++i) {
        Vtrl::CUnicodeString name;
        archive >> name;
        Vtrl::CPtr<CMetadata> child(new CMetadata());
        child->Load(archive, depth + 1);
        children[name] = child;
    }
    m_entries.swap(entries);
    m_children.swap(children);
}

} // namespace Image

// Image::CMetadata: the metadata tree's node, its path rules, enumeration, deep copy and archive form.
#include "image/metadata/metadatanode.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Vtrl/errors.h"
#include "Vtrl/memory.h"
#include "Vtrl/sort.h"
#include "image/metadata/metadataentry.h"

namespace Image {

namespace {

// A path that names nodes deeper than a stored tree may nest would build a tree that
// cannot be saved, and walking it recurses once per level: refuse it where it enters.
void CheckSetPathDepth(const Vtrl::CUnicodeString& path, int maxDepth)
{
    const std::u16string_view view = path.View();
    const size_t separators = static_cast<size_t>(std::count(view.begin(), view.end(), u'/'));
    Vtrl::CheckInternal(separators <= static_cast<size_t>(maxDepth) + 1);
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

CMetadata::~CMetadata() = default;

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
    names.DeleteAll();
    for (const auto& item : m_entries) {
        names.Add(item.first);
    }
    SortNoCase(names);
    if (!recursive) {
        return;
    }
    Vtrl::CArray<Vtrl::CUnicodeString> childNames;
    GetChildNames(childNames, false);
    Vtrl::CArray<Vtrl::CUnicodeString> inner;
    for (const Vtrl::CUnicodeString& childName : childNames) {
        const Vtrl::CPtr<IMetadata> child = FindChild(childName);
        if (child.IsNull()) {
            continue;
        }
        child->GetEntryNames(inner, true);
        const Vtrl::CUnicodeString prefix = childName + u'/';
        for (const Vtrl::CUnicodeString& name : inner) {
            names.Add(prefix + name);
        }
    }
}

void CMetadata::GetChildNames(Vtrl::CArray<Vtrl::CUnicodeString>& names, bool recursive) const
{
    names.DeleteAll();
    Vtrl::CArray<Vtrl::CUnicodeString> inner;
    for (const auto& item : m_children) {
        names.Add(item.first);
        if (recursive) {
            item.second->GetChildNames(inner, true);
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
    CheckSetPathDepth(path, MaxNestingDepth);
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
    CheckSetPathDepth(path, MaxNestingDepth);
    if (!head.IsEmpty()) {
        ChildForSet(head)->SetChild(tail, node);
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

void CMetadata::CopyFrom(const IMetadata* source)
{
    Vtrl::CheckInternal(source != nullptr);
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
            copy->CopyFrom(child.Get());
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

// Image::CMetadata: a node of the metadata tree, holding named entries and named child nodes.
#pragma once

#include <map>

#include "Image/metadata.h"
#include "Vtrl/archive.h"
#include "Vtrl/array.h"

namespace Image {

// Archive form: version 0; the entries as an int32 count and, per entry, its name and
// the entry's own form; then the children the same way, each child in this form
// again. No class names are written: a loaded entry is always a CMetadataEntry and a
// loaded child a plain CMetadata. Items are written in ascending code-unit order of
// their names; a reader accepts any order and a repeated name replaces the earlier item.
//
// A node has no link to its parent and may hang under several parents, but SetChild
// refuses a cycle, so every walk of a tree ends. Children nest at most
// MaxNestingDepth levels below the node being stored or loaded.
//
// Depth: every way in refuses what would nest deeper than an archive may hold (the
// setters count the levels of their path and, for SetChild, of the node given;
// loading refuses deeper archives). A node deepened after it was hung under another
// one cannot see its parents, so a tree may still grow deeper than the limit that
// way: an image refuses such a tree where it enters (IsStorable, with the named
// error, see CImageInfo), and storing, copying and listing names refuse it with the
// internal error instead of recursing without bound; destroying it does not recurse.
class CMetadata : public IMetadata {
public:
    // Deeper nesting in an archive is ERR_BAD_ARCHIVE; storing a deeper tree, whose
    // archive could not be read back, is the internal error.
    static constexpr int MaxNestingDepth = 64;

    CMetadata() = default;
    // Releases the nodes below without recursion, however deep the tree.
    ~CMetadata() override;

    Vtrl::CPtr<IMetadataEntry> GetEntry(const Vtrl::CUnicodeString& path) const override;
    Vtrl::CPtr<IMetadata> GetChild(const Vtrl::CUnicodeString& path) const override;
    void GetEntryNames(Vtrl::CArray<Vtrl::CUnicodeString>& names, bool recursive) const override;
    void GetChildNames(Vtrl::CArray<Vtrl::CUnicodeString>& names, bool recursive) const override;
    void SetEntry(const Vtrl::CUnicodeString& path, const Vtrl::CPtr<IMetadataEntry>& entry) override;
    void SetChild(const Vtrl::CUnicodeString& path, const Vtrl::CPtr<IMetadata>& node) override;
    void RemoveEntry(const Vtrl::CUnicodeString& path) override;
    void CopyFrom(const IMetadata* source) override;
    // Runs with the default memory manager switched in, so that a loaded tree comes
    // from the framework's ordinary allocator whatever manager the caller uses.
    void Serialize(Vtrl::CArchive& archive) override;

    // Splits a path at its first level: a leading "/" is dropped, then `head` is the
    // text before the first "/" that remains (empty when there is none) and `tail`
    // the text after it (the whole text when there is none).
    static void SplitPath(const Vtrl::CUnicodeString& path, Vtrl::CUnicodeString& head, Vtrl::CUnicodeString& tail);

    // Whether no node of `tree` (of any implementation) lies more than MaxNestingDepth
    // levels below it, so that the tree can be stored, copied and read back.
    static bool IsStorable(const IMetadata& tree) { return NestsWithin(&tree, MaxNestingDepth); }

private:
    using CEntryMap = std::map<Vtrl::CUnicodeString, Vtrl::CPtr<IMetadataEntry>>;
    using CChildMap = std::map<Vtrl::CUnicodeString, Vtrl::CPtr<IMetadata>>;

    // The child stored under exactly `name`, or null.
    Vtrl::CPtr<IMetadata> FindChild(const Vtrl::CUnicodeString& name) const;
    // The child named `head`, created and attached when absent.
    Vtrl::CPtr<IMetadata> ChildForSet(const Vtrl::CUnicodeString& head);
    // SetChild once the depth of the result is known to be storable.
    void AttachChild(const Vtrl::CUnicodeString& path, const Vtrl::CPtr<IMetadata>& node);
    // `depth` is this node's level below the node the walk started from.
    void CollectEntryNames(Vtrl::CArray<Vtrl::CUnicodeString>& names, bool recursive, int depth) const;
    void CollectChildNames(Vtrl::CArray<Vtrl::CUnicodeString>& names, bool recursive, int depth) const;
    void CopyFromAt(const IMetadata* source, int depth);
    void Store(Vtrl::CArchive& archive, int depth) const;
    void Load(Vtrl::CArchive& archive, int depth);
    // Whether `target` is `from` or one of its descendants.
    static bool Reaches(const IMetadata* from, const IMetadata* target);
    // Whether no node below `node` lies deeper than `levels` levels under it.
    static bool NestsWithin(const IMetadata* node, int levels);

    CEntryMap m_entries;
    CChildMap m_children;
    // Link of the destructor's list of nodes still to be released.
    CMetadata* m_nextReleased = nullptr;
};

} // namespace Image

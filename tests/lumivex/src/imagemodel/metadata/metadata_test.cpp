// Tests of the metadata node: paths, enumeration, removal, cycles, deep copies and the archive form.
#include "imagemodel/metadata/metadatanode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "imagemodel/metadata/metadataentry.h"
#include "imagemodel/metadata/rootmetadata.h"
#include "metadatatestutil.h"

namespace {

using Image::CMetadata;
using Image::CMetadataEntry;
using Image::IMetadata;
using Image::IMetadataEntry;
using MetadataTest::CBytes;
using MetadataTest::ExpectLoadError;
using MetadataTest::LoadBytes;
using MetadataTest::StoredBytes;

// The default type is signed, so callers can pass any small value. Tests that compare the returned
// pointer rely on each call making a new object.
Vtrl::CPtr<IMetadataEntry> IntegerEntry(int64_t value, int32_t type = Image::MT_SLong)
{
    Vtrl::CPtr<CMetadataEntry> entry(new CMetadataEntry());
    entry->SetInteger(value, type);
    return entry;
}

Vtrl::CPtr<IMetadata> NewNode()
{
    return Vtrl::CPtr<IMetadata>(new CMetadata());
}

std::vector<std::string> Names(const Vtrl::CArray<Vtrl::CUnicodeString>& names)
{
    std::vector<std::string> out;
    for (const Vtrl::CUnicodeString& name : names) {
        out.push_back(name.ToUtf8());
    }
    return out;
}

std::vector<std::string> EntryNames(const IMetadata& node, bool recursive)
{
    Vtrl::CArray<Vtrl::CUnicodeString> names;
    // Puts a leftover name into the list first. The enumeration must empty the list it is given,
    // or this name would turn up in the comparisons of the tests.
    names.Add(u"stale");
    node.GetEntryNames(names, recursive);
    return Names(names);
}

std::vector<std::string> ChildNames(const IMetadata& node, bool recursive)
{
    Vtrl::CArray<Vtrl::CUnicodeString> names;
    names.Add(u"stale");
    node.GetChildNames(names, recursive);
    return Names(names);
}

TEST(Metadata, SplitPathDropsOneLeadingSlashAndSplitsAtTheNext)
{
    struct CRow {
        const char16_t* path;
        const char16_t* head;
        const char16_t* tail;
    };
    // At most one leading slash is dropped, then the rest is cut at the first slash found. For
    // "//x/y" the rest is "/x/y", which gives an empty head and the tail "x/y". An empty head
    // therefore means that the tail is a name and not a further path, which is how names
    // containing a slash can be addressed.
    const CRow rows[] = {
        {u"a", u"", u"a"},     {u"/a", u"", u"a"},      {u"a/b/c", u"a", u"b/c"},
        {u"/a/b", u"a", u"b"}, {u"a/", u"a", u""},      {u"", u"", u""},
        {u"/", u"", u""},      {u"//x/y", u"", u"x/y"}, {u"ifd/exif/", u"ifd", u"exif/"},
    };
    for (const CRow& row : rows) {
        // Both outputs start with old text, because SplitPath has to overwrite them even when the
        // result is empty.
        Vtrl::CUnicodeString head(u"old");
        Vtrl::CUnicodeString tail(u"old");
        CMetadata::SplitPath(row.path, head, tail);
        EXPECT_EQ(head, Vtrl::CUnicodeString(row.head)) << Vtrl::CUnicodeString(row.path).ToUtf8();
        EXPECT_EQ(tail, Vtrl::CUnicodeString(row.tail)) << Vtrl::CUnicodeString(row.path).ToUtf8();
    }
}

TEST(Metadata, PathsCreateNodesAndFindTheStoredObjectsThemselves)
{
    const Vtrl::CPtr<IMetadata> root = NewNode();
    const Vtrl::CPtr<IMetadataEntry> e = IntegerEntry(1);
    // Setting an entry creates the missing nodes on its path, here "ifd" and "exif" below it.
    // Lookups do not create anything.
    root->SetEntry(u"/ifd/exif/{id=37379}", e);
    EXPECT_EQ(ChildNames(*root, true), (std::vector<std::string>{"ifd", "ifd/exif"}));
    EXPECT_FALSE(root->GetChild(u"/ifd/exif").IsNull());
    EXPECT_FALSE(root->GetChild(u"ifd/exif").IsNull());
    // The trailing slash asks for a child with an empty name below "exif", which is not the same
    // as "exif" itself.
    EXPECT_TRUE(root->GetChild(u"ifd/exif/").IsNull());
    // Compares addresses: the tree stores the given object and returns that same object, with or
    // without the leading slash.
    EXPECT_EQ(root->GetEntry(u"ifd/exif/{id=37379}").Get(), e.Get());
    EXPECT_EQ(root->GetEntry(u"/ifd/exif/{id=37379}").Get(), e.Get());
    EXPECT_TRUE(root->GetEntry(u"ifd/exif/{id=37380}").IsNull());
    // Lookups distinguish upper and lower case, although the enumeration sorts without regard to
    // it.
    EXPECT_TRUE(root->GetEntry(u"IFD/exif/{id=37379}").IsNull());
    EXPECT_TRUE(root->GetEntry(u"nothing/here").IsNull());

    // A path ending in "/" names the entry with the empty name.
    const Vtrl::CPtr<IMetadataEntry> empty = IntegerEntry(2);
    root->SetEntry(u"/ifd/exif/", empty);
    EXPECT_EQ(root->GetEntry(u"ifd/exif/").Get(), empty.Get());
    EXPECT_EQ(EntryNames(*root->GetChild(u"ifd/exif"), false), (std::vector<std::string>{"", "{id=37379}"}));

    const Vtrl::CPtr<IMetadataEntry> make = IntegerEntry(3);
    root->SetEntry(u"/xmp/Make", make);
    EXPECT_EQ(root->GetEntry(u"xmp/Make").Get(), make.Get());
    // A child lookup by a name holding "/" is a programming error.
    EXPECT_THROW(root->GetChild(u"//ifd/exif"), Vtrl::CInternalError);
}

TEST(Metadata, EnumerationSortsWithoutCaseAndPrefixesChildren)
{
    const Vtrl::CPtr<IMetadata> root = NewNode();
    root->SetEntry(u"b", IntegerEntry(1));
    root->SetEntry(u"A", IntegerEntry(2));
    root->SetEntry(u"c/z", IntegerEntry(3));
    // With recursion, names from child nodes carry the path that leads to them, so each result can
    // be passed to GetEntry again.
    EXPECT_EQ(EntryNames(*root, true), (std::vector<std::string>{"A", "b", "c/z"}));
    EXPECT_EQ(EntryNames(*root, false), (std::vector<std::string>{"A", "b"}));

    const Vtrl::CPtr<IMetadata> other = NewNode();
    other->SetChild(u"b/a", NewNode());
    other->SetChild(u"A", NewNode());
    // A child is followed directly by its own descendants. Setting "b/a" also created the node
    // "b", which is listed in its own right.
    EXPECT_EQ(ChildNames(*other, true), (std::vector<std::string>{"A", "b", "b/a"}));
    EXPECT_EQ(ChildNames(*other, false), (std::vector<std::string>{"A", "b"}));
}

TEST(Metadata, RemoveEntryAndNullSettersRemoveWithoutCreatingNodes)
{
    const Vtrl::CPtr<IMetadata> root = NewNode();
    root->SetEntry(u"a/x", IntegerEntry(1));
    root->SetEntry(u"y", IntegerEntry(2));
    // The path leads through a node that does not exist. The removal does nothing, and the child
    // list below shows that it did not create "missing" either.
    root->RemoveEntry(u"missing/x");
    root->RemoveEntry(u"a/missing");
    // A node's own entries come before those of its children, which is why "y" stands ahead of
    // "a/x".
    EXPECT_EQ(EntryNames(*root, true), (std::vector<std::string>{"y", "a/x"}));
    EXPECT_EQ(ChildNames(*root, true), (std::vector<std::string>{"a"}));

    // A null entry removes: the node can still be stored afterwards.
    root->SetEntry(u"a/x", nullptr);
    root->SetEntry(u"y", nullptr);
    // None of the three levels exists. A setter given null must not build "q" and "r" just to find
    // nothing to remove.
    root->SetEntry(u"q/r/s", nullptr);
    EXPECT_EQ(EntryNames(*root, true), std::vector<std::string>{});
    // The node "a" stays after its last entry has gone. It disappears only when the child itself
    // is set to null.
    EXPECT_EQ(ChildNames(*root, true), (std::vector<std::string>{"a"}));
    root->SetChild(u"a", nullptr);
    root->SetChild(u"p/q", nullptr);
    EXPECT_EQ(ChildNames(*root, true), std::vector<std::string>{});
    CMetadata loaded;
    LoadBytes(loaded, StoredBytes(*root));
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(root.Get(), &loaded));
}

TEST(Metadata, SharedNodesAreAllowedButCyclesAreRefused)
{
    const Vtrl::CPtr<IMetadata> root = NewNode();
    const Vtrl::CPtr<IMetadata> shared = NewNode();
    shared->SetEntry(u"v", IntegerEntry(5));
    // The same node hangs in two places, which is allowed because no path leads back to itself.
    // Its entry is then listed once under each place.
    root->SetChild(u"one", shared);
    root->SetChild(u"two/deeper", shared);
    EXPECT_EQ(root->GetChild(u"one").Get(), shared.Get());
    EXPECT_EQ(EntryNames(*root, true), (std::vector<std::string>{"one/v", "two/deeper/v"}));

    EXPECT_THROW(root->SetChild(u"self", root), Vtrl::CInternalError);
    // The root already contains this node as "one", so taking the root as a child would close a
    // loop.
    EXPECT_THROW(shared->SetChild(u"back", root), Vtrl::CInternalError);
    const Vtrl::CPtr<IMetadata> deeper = root->GetChild(u"two");
    // The loop here is less direct: "two" holds the shared node as "deeper". The check has to
    // search the whole subtree being attached and not just compare the two nodes.
    EXPECT_THROW(shared->SetChild(u"x/y/z", deeper), Vtrl::CInternalError);
    EXPECT_TRUE(shared->GetChild(u"back").IsNull());
    // The refused call may have created the missing nodes on the way, never the link.
    EXPECT_TRUE(shared->GetChild(u"x/y/z").IsNull());
    // The tree is still finite: it stores and copies.
    CMetadata copy;
    // Copying and storing walk the whole tree, so they would not end if one of the refused links
    // had been made.
    copy.CopyFrom(root.Get());
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(root.Get(), &copy));
}

// A tree with one entry of every kind, at the root and in nested nodes.
Vtrl::CPtr<IMetadata> RichTree()
{
    // The root has a class of its own while the nodes below it are plain. The round trip tests use
    // this difference to check which class comes back.
    Vtrl::CPtr<IMetadata> root(new Image::CRootMetadata());
    int index = 0;
    for (int32_t type = 0; type <= 12; ++type) {
        Vtrl::CPtr<CMetadataEntry> entry(new CMetadataEntry());
        Vtrl::CArray<int64_t> integers;
        integers.Add(index);
        integers.Add(1000);
        // Picks the setter that fits the type: text, fraction, raw bytes, floating point or
        // integers. Type 0 matches no branch and stays as constructed, so an entry without a value
        // is covered too.
        if (type == Image::MT_Ascii) {
            entry->SetString(u"Canon \u00c9", type);
        } else if (CMetadataEntry::IsFractionType(type)) {
            // Type 10 gets -3/7 to cover a negative fraction, the other fraction type 3/7.
            entry->SetRational(Vtrl::rational(type == 10 ? -3 : 3, 7), type);
        } else if (type == Image::MT_Undefined) {
            const uint8_t bytes[] = {7, 0, 7};
            entry->SetBytes(bytes, 3, type);
        } else if (CMetadataEntry::IsFloatingType(type)) {
            // The value -1.25 is exact in both single and double precision, so it survives storage
            // in either width.
            entry->SetDouble(-1.25, type);
        } else if (type != 0) {
            entry->SetIntegers(integers, type);
        }
        const Vtrl::CUnicodeString name = Image::MetadataTagName(40000 + type);
        root->SetEntry(name, entry);
        // The same entry object is put in three places. A copy or a loaded tree must show equal
        // content at each of them.
        root->SetEntry(u"ifd/exif/" + name, entry);
        root->SetEntry(u"/xmp/Flash/" + name, entry);
        ++index;
    }
    // The doubled slash makes "odd/name" a single name at the root. No node "odd" is created.
    root->SetEntry(u"//odd/name", IntegerEntry(9));
    root->SetChild(u"//odd/child", NewNode());
    return root;
}

TEST(Metadata, TreesWithEveryKindRoundTripAsPlainNodes)
{
    const Vtrl::CPtr<IMetadata> tree = RichTree();
    const std::vector<uint8_t> bytes = StoredBytes(*tree);
    Vtrl::CPtr<Image::CRootMetadata> loaded(new Image::CRootMetadata());
    // The target already holds something, to show that loading replaces the content and does not
    // merge with it.
    loaded->SetEntry(u"old", IntegerEntry(1));
    EXPECT_EQ(LoadBytes(*loaded, bytes, 3), static_cast<int64_t>(bytes.size()));
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(tree.Get(), loaded.Get()));
    EXPECT_EQ(EntryNames(*loaded, true), EntryNames(*tree, true));
    EXPECT_TRUE(loaded->GetEntry(u"old").IsNull());
    const Vtrl::CPtr<IMetadata> child = loaded->GetChild(u"ifd");
    ASSERT_FALSE(child.IsNull());
    // The archive form of a node does not record the class of its children, so they are created as
    // plain nodes. The loaded root keeps its class because the caller made it.
    EXPECT_EQ(typeid(*child), typeid(CMetadata));
    EXPECT_EQ(typeid(*loaded->GetEntry(u"ifd/exif/{id=40002}")), typeid(CMetadataEntry));

    // Through the polymorphic archive as the image information stores it.
    Vtrl::CMemoryFile file;
    Vtrl::CArchive store(file, Vtrl::CArchive::Store);
    // Unlike the direct form above, WriteObject also records the class, so ReadObjectAs can create
    // the root with its own type.
    store.WriteObject(tree.Get());
    store.Close();
    file.Seek(0, 0);
    Vtrl::CArchive load(file, Vtrl::CArchive::Load);
    const Vtrl::CPtr<IMetadata> read = load.ReadObjectAs<IMetadata>();
    EXPECT_EQ(typeid(*read), typeid(Image::CRootMetadata));
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(tree.Get(), read.Get()));
}

TEST(Metadata, CopyFromIsDeepAndKeepsNamesHoldingSlashes)
{
    const Vtrl::CPtr<IMetadata> tree = RichTree();
    CMetadata copy;
    copy.SetEntry(u"gone", IntegerEntry(1));
    copy.CopyFrom(tree.Get());
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(tree.Get(), &copy));
    // The addresses of nodes and entries must differ, or a later change to the copy would show in
    // the original.
    EXPECT_NE(copy.GetChild(u"ifd").Get(), tree->GetChild(u"ifd").Get());
    EXPECT_NE(copy.GetEntry(u"ifd/exif/{id=40009}").Get(), tree->GetEntry(u"ifd/exif/{id=40009}").Get());
    EXPECT_FALSE(copy.GetEntry(u"//odd/name").IsNull());
    EXPECT_THROW(copy.CopyFrom(nullptr), Vtrl::CInternalError);

    // From itself and from its own descendant.
    const std::vector<uint8_t> before = StoredBytes(copy);
    // Copying a node onto itself must not empty it before it is read, or the content would be
    // lost.
    copy.CopyFrom(&copy);
    EXPECT_EQ(StoredBytes(copy), before);
    const Vtrl::CPtr<IMetadata> xmp = copy.GetChild(u"xmp");
    // The source is part of the tree being replaced. After the copy the node holds what "xmp"
    // held, so "Flash" becomes a direct child.
    copy.CopyFrom(xmp.Get());
    EXPECT_EQ(ChildNames(copy, true), (std::vector<std::string>{"Flash"}));
}

// A node archive nesting `levels` children, each holding the next.
std::vector<uint8_t> NestedArchive(int levels)
{
    // Each level writes version 0, no entries, one child and its name; the last node has neither
    // entries nor children. A level needs no closing data, so two levels make three nodes written
    // one after another.
    CBytes bytes;
    for (int i = 0; i < levels; ++i) {
        bytes.Small(0).I32(0).I32(1).Str(u"n");
    }
    bytes.Small(0).I32(0).I32(0);
    return bytes.Get();
}

TEST(Metadata, NestingIsLimitedToSixtyFourLevels)
{
    CMetadata node;
    // The root itself does not count: 64 levels below it are accepted, which gives 64 child names,
    // and 65 are refused.
    LoadBytes(node, NestedArchive(CMetadata::MaxNestingDepth));
    EXPECT_EQ(ChildNames(node, true).size(), static_cast<size_t>(CMetadata::MaxNestingDepth));
    CMetadata again;
    LoadBytes(again, StoredBytes(node));
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(&node, &again));

    CMetadata deep;
    ExpectLoadError(deep, NestedArchive(CMetadata::MaxNestingDepth + 1));
    const auto start = std::chrono::steady_clock::now();
    // The limit must apply on the way down. If the data were read to the end first, 100,000 levels
    // of recursion could exhaust the stack, and the time limit would also catch slow handling.
    ExpectLoadError(deep, NestedArchive(100000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    // A tree deepened below a held node, past what any archive may hold, is not stored.
    const Vtrl::CPtr<IMetadata> top = NewNode();
    Vtrl::CPtr<IMetadata> bottom = top;
    // Runs from 0 to the limit inclusive and so adds 65 levels. Each SetChild is called on the
    // lowest node and sees a single new level, because a node does not know how deep it hangs
    // itself.
    for (int i = 0; i <= CMetadata::MaxNestingDepth; ++i) {
        const Vtrl::CPtr<IMetadata> child = NewNode();
        bottom->SetChild(u"n", child);
        bottom = child;
    }
    // Storing is the step that notices the excess depth. It raises an internal error, so no
    // archive is written that could not be loaded again.
    EXPECT_THROW(StoredBytes(*top), Vtrl::CInternalError);
}

// A chain of `height` levels of children "n" below a new node.
Vtrl::CPtr<IMetadata> Chain(int height)
{
    // Builds from the bottom up: each new parent takes the whole chain so far as its child, so
    // SetChild measures the full height at every step. The height may therefore not exceed the
    // limit. Chain(0) is a single node.
    Vtrl::CPtr<IMetadata> chain = NewNode();
    for (int i = 0; i < height; ++i) {
        const Vtrl::CPtr<IMetadata> parent = NewNode();
        parent->SetChild(u"n", chain);
        chain = parent;
    }
    return chain;
}

Vtrl::CUnicodeString Repeated(const char16_t* piece, int times)
{
    // The result has no separator added, so the piece has to contain its own slash: "p/" twice
    // gives "p/p/".
    Vtrl::CUnicodeString text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// Regression: SetChild with one-level names accepted any depth, so a 70-level chain
// was built and could then not be saved, far from the cause.
TEST(Metadata, SetChildRefusesWhatCouldNotBeStored)
{
    constexpr int Limit = CMetadata::MaxNestingDepth;
    const Vtrl::CPtr<IMetadata> deepest = Chain(Limit);
    CMetadata loaded;
    LoadBytes(loaded, StoredBytes(*deepest));
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(deepest.Get(), &loaded));
    const Vtrl::CPtr<IMetadata> parent = NewNode();
    // The chain of 64 levels may be stored by itself, but under a parent it would reach 65.
    EXPECT_THROW(parent->SetChild(u"n", deepest), Vtrl::CInternalError);
    EXPECT_TRUE(parent->GetChild(u"n").IsNull());

    // The levels of the path and of the node given add up: accepted exactly while the
    // deepest node stays within the limit.
    struct CRow {
        int pathLevels;
        int height;
    };
    // The depth reached is pathLevels + 1 + height. With a limit of 64, {2, 61} reaches exactly 64
    // and is accepted, while {2, 62} reaches 65 and is refused. The rows come in pairs on either
    // side of the limit.
    const CRow rows[] = {{0, Limit - 1}, {0, Limit}, {2, Limit - 3}, {2, Limit - 2}, {Limit - 1, 0}, {Limit, 0}};
    for (const CRow& row : rows) {
        SCOPED_TRACE(testing::Message() << row.pathLevels << " path levels, height " << row.height);
        const Vtrl::CPtr<IMetadata> root = NewNode();
        // Two path levels give "p/p/c", where "c" is the place of the node itself and adds the
        // extra 1 in the sum.
        const Vtrl::CUnicodeString path = Repeated(u"p/", row.pathLevels) + u"c";
        if (row.pathLevels + 1 + row.height <= Limit) {
            // A fresh chain is built for every row, because the nodes are shared by reference and
            // not copied on insertion.
            root->SetChild(path, Chain(row.height));
            EXPECT_NO_THROW(StoredBytes(*root));
        } else {
            EXPECT_THROW(root->SetChild(path, Chain(row.height)), Vtrl::CInternalError);
            EXPECT_TRUE(root->GetChild(path).IsNull());
        }
    }

    // A node shared at many places is measured once, and still by its deepest place.
    Vtrl::CPtr<IMetadata> ladder = NewNode();
    // Each rung holds the one below it twice, so 63 rungs make 2^63 paths with only 64 nodes. A
    // check that followed every path would not finish.
    for (int i = 0; i < Limit - 1; ++i) {
        const Vtrl::CPtr<IMetadata> rung = NewNode();
        rung->SetChild(u"a", ladder);
        rung->SetChild(u"b", ladder);
        ladder = rung;
    }
    const Vtrl::CPtr<IMetadata> holder = NewNode();
    // The ladder is 63 levels high and reaches exactly 64 here. One path level more, as in
    // "x/top", makes 65.
    holder->SetChild(u"top", ladder);
    EXPECT_THROW(holder->SetChild(u"x/top", ladder), Vtrl::CInternalError);
}

// Regression: the depth check of the setters counted separators, so a relative path of
// 65 levels ("n/" x 65 + "e") was accepted although an archive nesting 65 is refused.
TEST(Metadata, SetterPathsCountLevelsAsTheArchiveNests)
{
    constexpr int Limit = CMetadata::MaxNestingDepth;
    CMetadata node;
    // The 64 pieces name 64 nodes, and the entry "e" belongs to the last of them. An entry adds no
    // level, so this is the deepest place where one can be set.
    node.SetEntry(Repeated(u"n/", Limit) + u"e", IntegerEntry(1));
    EXPECT_FALSE(node.GetEntry(Repeated(u"n/", Limit) + u"e").IsNull());
    CMetadata loaded;
    LoadBytes(loaded, StoredBytes(node));
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(&node, &loaded));

    CMetadata other;
    EXPECT_THROW(other.SetEntry(Repeated(u"n/", Limit + 1) + u"e", IntegerEntry(1)), Vtrl::CInternalError);
    // The leading slash is dropped and does not count as a level, so the result is the same as for
    // the relative path.
    EXPECT_THROW(other.SetEntry(u"/" + Repeated(u"n/", Limit + 1) + u"e", IntegerEntry(1)), Vtrl::CInternalError);
    // Here the limit is reached one piece earlier than for an entry, because the child "c" is a
    // node and counts as a level.
    EXPECT_THROW(other.SetChild(Repeated(u"n/", Limit) + u"c", NewNode()), Vtrl::CInternalError);
    // The path is measured before anything is created, so the refused calls leave no partly built
    // branch behind.
    EXPECT_TRUE(ChildNames(other, true).empty());
    other.SetChild(Repeated(u"n/", Limit - 1) + u"c", NewNode());
    EXPECT_NO_THROW(StoredBytes(other));

    // A doubled "/" names an entry whose name begins with "/": it adds no level.
    CMetadata doubled;
    // This path has 128 slashes but only 64 levels, so a check that counted slashes would refuse
    // it.
    doubled.SetEntry(Repeated(u"n//", Limit) + u"e", IntegerEntry(2));
    EXPECT_FALSE(doubled.GetEntry(Repeated(u"n//", Limit) + u"e").IsNull());
}

// Regression: copying, listing and destroying recursed once per level and overflowed
// the stack on trees some ten thousand levels deep. A tree can still grow that deep
// below a node held by the caller; every walk refuses it and destruction is iterative.
TEST(Metadata, TreeDeepenedBelowAHeldNodeIsRefusedByWalksAndReleasedWithoutRecursion)
{
    // Far beyond what one stack frame per level could take, so a walk or destructor that recursed
    // all the way down would crash the test and not merely fail it.
    constexpr int Levels = 300000;
    Vtrl::CPtr<IMetadata> root = NewNode();
    {
        Vtrl::CPtr<IMetadata> bottom = root;
        for (int i = 0; i < Levels; ++i) {
            const Vtrl::CPtr<IMetadata> child = NewNode();
            // Every link is accepted, since the call is made on the held bottom node and what it
            // attaches is a single empty node.
            bottom->SetChild(u"n", child);
            bottom = child;
        }
        bottom->SetEntry(u"e", IntegerEntry(1));
    }
    // Listing without recursion looks at the direct children alone and still works on a tree that
    // is too deep.
    EXPECT_EQ(ChildNames(*root, false), std::vector<std::string>{"n"});
    EXPECT_THROW(EntryNames(*root, true), Vtrl::CInternalError);
    EXPECT_THROW(ChildNames(*root, true), Vtrl::CInternalError);
    CMetadata copy;
    copy.SetEntry(u"kept", IntegerEntry(3));
    EXPECT_THROW(copy.CopyFrom(root.Get()), Vtrl::CInternalError);
    // The refused copy left the target as it was, so the depth is checked before the old content
    // is dropped.
    EXPECT_EQ(EntryNames(copy, true), std::vector<std::string>{"kept"});
    EXPECT_THROW(StoredBytes(*root), Vtrl::CInternalError);
    // Drops the last reference and so destroys the 300,000 nodes in a row. This is where the
    // release has to work without nested destructor calls.
    root.Release();

    // A subtree still shared elsewhere outlives the tree it hung in.
    const Vtrl::CPtr<IMetadata> shared = Chain(3);
    {
        // The tree dies at the end of this block while the test still holds the chain. Taking the
        // tree apart must stop at a node that has other holders and leave its children in place.
        Vtrl::CPtr<IMetadata> tree = NewNode();
        tree->SetChild(u"a/b", shared);
    }
    EXPECT_EQ(ChildNames(*shared, true), (std::vector<std::string>{"n", "n/n", "n/n/n"}));
}

// Regression: a host path of 100,000 levels recursed once per level (a stack overflow)
// and built a tree no archive could hold.
TEST(Metadata, SetterPathsDeeperThanAStoredTreeAreRefused)
{
    CMetadata node;
    Vtrl::CUnicodeString deepest;
    for (int i = 0; i < CMetadata::MaxNestingDepth; ++i) {
        deepest += u"/n";
    }
    // The deepest path that is still allowed: 64 nodes, with the entry inside the last one.
    node.SetEntry(deepest + u"/e", IntegerEntry(1));
    EXPECT_FALSE(node.GetEntry(deepest + u"/e").IsNull());

    Vtrl::CUnicodeString huge;
    for (int i = 0; i < 100000; ++i) {
        huge += u"/n";
    }
    CMetadata other;
    EXPECT_THROW(other.SetEntry(huge + u"/e", IntegerEntry(1)), Vtrl::CInternalError);
    EXPECT_THROW(other.SetChild(huge, NewNode()), Vtrl::CInternalError);
    // No node of the long path may exist after the refusal, not even the first few that would have
    // fitted.
    EXPECT_TRUE(ChildNames(other, true).empty());
}

TEST(Metadata, DamagedNodeArchivesAreRefused)
{
    // A complete entry: version 0, type 9, one value, and the value 5. In the last row it makes
    // the entry itself intact, so the damage is solely that the child ends before its own child
    // count.
    const std::vector<uint8_t> goodEntry = CBytes().Small(0).Small(9).I32(1).I64(5).Get();
    struct CRow {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Counts are tested as negative and as larger than the remaining data could supply. They must
    // not be trusted as a size to allocate or loop over before that check.
    const CRow rows[] = {
        {"negative entry count", CBytes().Small(0).I32(-1).I32(0).Get()},
        {"entry count beyond data", CBytes().Small(0).I32(1000).I32(0).Get()},
        {"child count beyond data", CBytes().Small(0).I32(0).I32(0x10000000).Get()},
        {"entry type 13", CBytes().Small(0).I32(1).Str(u"a").Small(0).Small(13).I32(0).Get()},
        {"negative LONG value", CBytes().Small(0).I32(1).Str(u"a").Small(0).Small(4).I32(1).I64(-4).I32(0).Get()},
        {"truncated child",
         CBytes().Small(0).I32(0).I32(1).Str(u"c").Small(0).I32(1).Str(u"e").Append(goodEntry).Get()},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.what);
        CMetadata node;
        node.SetEntry(u"kept", IntegerEntry(1));
        // Caught by hand and not with EXPECT_THROW, because the error code and the first parameter
        // are checked too. Either code is accepted, since the loader may notice the damage itself
        // or simply run out of data.
        try {
            LoadBytes(node, row.bytes);
            ADD_FAILURE() << "loaded";
        } catch (const Vtrl::CCheckException& error) {
            EXPECT_TRUE(error.Is(Vtrl::ERR_BAD_ARCHIVE) || error.Is(Vtrl::ERR_END_OF_ARCHIVE));
            // The first parameter of the error names the archive's file, so the message can tell
            // the user which one is damaged.
            EXPECT_EQ(error.GetParam(0), Vtrl::CUnicodeString(MetadataTest::FixtureName));
        }
        // A failed load leaves the node as it was.
        EXPECT_FALSE(node.GetEntry(u"kept").IsNull());
    }
}

TEST(Metadata, HandBuiltNodeArchiveLoadsWithRepeatedNamesReplacing)
{
    // Spells out the node layout: version, entry count, then name and entry for each one, then
    // child count, then name and node for each child. The name "x" occurs twice with the values 1
    // and 2.
    const std::vector<uint8_t> bytes = CBytes()
                                           .Small(0)
                                           .I32(2)
                                           .Str(u"x")
                                           .Small(0)
                                           .Small(3)
                                           .I32(1)
                                           .I64(1)
                                           .Str(u"x")
                                           .Small(0)
                                           .Small(3)
                                           .I32(1)
                                           .I64(2)
                                           .I32(1)
                                           .Str(u"ifd")
                                           .Small(0)
                                           .I32(1)
                                           .Str(u"{id=274}")
                                           .Small(0)
                                           .Small(3)
                                           .I32(1)
                                           .I64(6)
                                           .I32(0)
                                           .Get();
    CMetadata node;
    EXPECT_EQ(LoadBytes(node, bytes), static_cast<int64_t>(bytes.size()));
    int64_t value = 0;
    ASSERT_TRUE(node.GetEntry(u"x")->GetInteger(value));
    // The later of two entries with the same name wins, as if they had been set one after the
    // other. A repeated name is not treated as damage.
    EXPECT_EQ(value, 2);
    ASSERT_TRUE(node.GetEntry(u"/ifd/{id=274}")->GetInteger(value));
    EXPECT_EQ(value, 6);
}

} // namespace

// Image::IMetadata and Image::IMetadataEntry: the metadata tree of typed, named values that images carry.
//
// A node holds named entries and named child nodes; an entry holds one array of
// values of one kind, the kinds being the TIFF field types. Nodes and entries are
// addressed by paths of names separated by "/": a leading "/" is dropped, the text
// up to the next "/" names a child and the rest is passed to it, so "ifd/exif/x" and
// "/ifd/exif/x" both name entry x of node exif of node ifd, and a path that ends in
// "/" names the entry with the empty name. Numbered TIFF and EXIF tags are filed as
// "{id=N}" (see MetadataTagName) under "/ifd/" (main directory), "/ifd/exif/" and
// "/ifd/gps/"; XMP properties under the nodes "xmp" and "ifd/xmp" by property name.
//
// The root of a tree is "Image.RootMetadata" (it also answers derived keys such as
// "orientation"); an empty entry is "Image.MetadataEntry". Both have archive forms.
#pragma once

#include <cstdint>

#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "Vtrl/rational.h"
#include "Vtrl/unicodestring.h"

namespace Image {

// Type codes of metadata entries, numbered as the TIFF field types. The width a
// kind names is not enforced (a BYTE entry accepts 300); the unsigned kinds refuse
// negative values and the unsigned fraction a negative numerator.
enum TMetadataType : int32_t {
    MT_Empty = 0,
    MT_Byte = 1,       // unsigned integer, held as int64
    MT_Ascii = 2,      // text, held as wide strings
    MT_Short = 3,      // unsigned integer, held as int64
    MT_Long = 4,       // unsigned integer, held as int64
    MT_Rational = 5,   // fraction with a numerator >= 0
    MT_SByte = 6,      // signed integer, held as int64
    MT_Undefined = 7,  // one byte string
    MT_SShort = 8,     // signed integer, held as int64
    MT_SLong = 9,      // signed integer, held as int64
    MT_SRational = 10, // signed fraction
    MT_Float = 11,     // held as double
    MT_Double = 12,    // held as double
    MT_Last = MT_Double
};

// One typed value array of the tree. The getters return false, and leave their
// output untouched, when the entry's kind is not one they serve. Every setter
// replaces the whole value; a type code the setter does not serve, an empty array,
// or a negative value (numerator) for an unsigned kind is the internal error and
// leaves the entry as it was.
class VTRL_API IMetadataEntry : public virtual Vtrl::IObject {
public:
    // The type code (TMetadataType), MT_Empty for an entry that holds nothing.
    virtual int32_t GetType() const = 0;
    // The number of values; 0 for an empty entry and for a byte string.
    virtual int32_t GetCount() const = 0;
    // All values of a MT_Float or MT_Double entry.
    virtual bool GetDoubles(Vtrl::CArray<double>& values) const = 0;
    // All values of a MT_Rational or MT_SRational entry.
    virtual bool GetRationals(Vtrl::CArray<Vtrl::rational>& values) const = 0;
    // All values of a MT_Ascii entry.
    virtual bool GetStrings(Vtrl::CArray<Vtrl::CUnicodeString>& values) const = 0;
    // All values of an integer entry (MT_Byte, MT_Short, MT_Long, MT_SByte, MT_SShort, MT_SLong).
    virtual bool GetIntegers(Vtrl::CArray<int64_t>& values) const = 0;
    // The first value, for the same kinds as the array getters.
    virtual bool GetDouble(double& value) const = 0;
    virtual bool GetRational(Vtrl::rational& value) const = 0;
    virtual bool GetString(Vtrl::CUnicodeString& value) const = 0;
    virtual bool GetInteger(int64_t& value) const = 0;
    // A copy of the byte string of a MT_Undefined entry; false for other kinds.
    virtual bool GetBytes(Vtrl::CArray<uint8_t>& bytes) const = 0;

    // Array setters: at least one value, `type` one the setter serves.
    virtual void SetStrings(const Vtrl::CArray<Vtrl::CUnicodeString>& values, int32_t type) = 0;
    virtual void SetDoubles(const Vtrl::CArray<double>& values, int32_t type) = 0;
    virtual void SetRationals(const Vtrl::CArray<Vtrl::rational>& values, int32_t type) = 0;
    virtual void SetIntegers(const Vtrl::CArray<int64_t>& values, int32_t type) = 0;
    // Single-value setters: the entry holds that one value (count 1).
    virtual void SetString(const Vtrl::CUnicodeString& value, int32_t type) = 0;
    virtual void SetDouble(double value, int32_t type) = 0;
    virtual void SetRational(const Vtrl::rational& value, int32_t type) = 0;
    virtual void SetInteger(int64_t value, int32_t type) = 0;
    // A copy of `length` (> 0) bytes as a MT_Undefined entry; the count stays 0.
    virtual void SetBytes(const void* bytes, int32_t length, int32_t type) = 0;
};

// A node of the tree. Names are compared exactly (every UTF-16 code unit, case
// matters). Getters hand out the stored objects themselves, not copies; setters
// keep a counted reference to the object given, so one node may hang under
// several parents, but never under itself or its own descendants.
class VTRL_API IMetadata : public virtual Vtrl::IObject {
public:
    // The entry at `path`, or null.
    virtual Vtrl::CPtr<IMetadataEntry> GetEntry(const Vtrl::CUnicodeString& path) const = 0;
    // The node at `path`, or null. A path whose last level names a child with a "/"
    // in it (it begins with "//" and goes on with more levels) is the internal error.
    virtual Vtrl::CPtr<IMetadata> GetChild(const Vtrl::CUnicodeString& path) const = 0;
    // Replaces `names` by the entry names of this node, sorted case-insensitively;
    // when `recursive`, followed by those of every child (in the order of the sorted
    // child names), each prefixed by "child/".
    virtual void GetEntryNames(Vtrl::CArray<Vtrl::CUnicodeString>& names, bool recursive) const = 0;
    // Replaces `names` by the child names of this node and, when `recursive`, those
    // of their descendants as "child/grandchild", all sorted case-insensitively.
    virtual void GetChildNames(Vtrl::CArray<Vtrl::CUnicodeString>& names, bool recursive) const = 0;
    // Stores `entry` at `path`, creating the missing nodes on the way. A null entry
    // removes the entry at `path`, as RemoveEntry does.
    virtual void SetEntry(const Vtrl::CUnicodeString& path, const Vtrl::CPtr<IMetadataEntry>& entry) = 0;
    // Hangs `node` at `path`, creating the missing nodes on the way. A null node
    // removes the child at `path`. Attaching a node under itself or under one of its
    // own descendants is the internal error.
    virtual void SetChild(const Vtrl::CUnicodeString& path, const Vtrl::CPtr<IMetadata>& node) = 0;
    // Removes the entry at `path`; nothing happens when there is none.
    virtual void RemoveEntry(const Vtrl::CUnicodeString& path) = 0;
    // Replaces the contents of this node by a deep copy of `source` (not null; it may
    // be this node or one of its descendants). Entries are read through the source's
    // GetEntry, so a root source gives its derived values where a stored name equals
    // a derived key; names for which the source yields nothing are skipped.
    virtual void CopyFrom(const IMetadata* source) = 0;
};

// The entry name of numbered tag `tag`: "{id=" + decimal number + "}".
inline Vtrl::CUnicodeString MetadataTagName(int32_t tag)
{
    char16_t digits[12];
    int count = 0;
    int64_t rest = tag < 0 ? -int64_t{tag} : int64_t{tag};
    do {
        digits[count++] = static_cast<char16_t>(u'0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    Vtrl::CUnicodeString name(u"{id=");
    if (tag < 0) {
        name += u'-';
    }
    while (count > 0) {
        name += digits[--count];
    }
    name += u'}';
    return name;
}

} // namespace Image

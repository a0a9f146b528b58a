// Image::IAlgorithm and Image::IAlgorithmArray: a transformer named by class bound to its
// parameters, and lists of such algorithms run one after the other.
//
// An algorithm ("Image.AlgorithmClass") holds the registered name of a transformer and its
// parameters object; RunAlgorithm (transformfunctions.h) creates the transformer by that name and
// runs it. An algorithm array ("Image.AlgorithmArray") is the parameters object of the compound
// transformer "Image.CompoundTransformer", which runs its algorithms in order, each on the result
// of the one before, and appends one converter per step to a chain.
//
// Both are plain value holders with archive forms, used by one thread at a time: they must not
// be changed while another thread runs or stores them.
//
// Archive form of an algorithm: the transformer name (a framework string), then the parameters
// as one polymorphic object (null allowed on storing). Loading refuses, with the archive's name,
//   - ERR_BAD_ARCHIVE_VERSION: no parameters object (an algorithm must carry one to be loaded);
//   - ERR_BAD_ARCHIVE: a name that is not registered now or not a transformer, a parameters
//     object of a class that is unknown or has no archive form, and parameters the named
//     transformer does not accept (IImageTransformer::AcceptsParams).
// So the classes an algorithm names must be registered (their modules loaded) when it is read,
// and a loaded algorithm never fails to run for want of its transformer.
//
// Archive form of an algorithm array: the framework's version mark (version 0), an int32 count,
// then that many algorithms as polymorphic objects. A count of 0 or less loads an empty array. A
// null element is ERR_BAD_ARCHIVE_VERSION; an element of a class that is not an algorithm (refused
// before anything of it is constructed) and a count beyond the remaining bytes are ERR_BAD_ARCHIVE.
// A failed load leaves the array as it was.
#pragma once

#include <cstdint>

#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

namespace Image {

// The registered names of the algorithm classes and of the compound transformer.
inline constexpr const char16_t* AlgorithmClassName = u"Image.AlgorithmClass";
inline constexpr const char16_t* AlgorithmArrayClassName = u"Image.AlgorithmArray";
inline constexpr const char16_t* CompoundTransformerName = u"Image.CompoundTransformer";

class VTRL_API IAlgorithm : public virtual Vtrl::IObject {
public:
    // The registered class name of the transformer (a copy); empty in a new algorithm.
    virtual Vtrl::CUnicodeString GetTransformerName() const = 0;
    // Stores the name as given; it is checked when the algorithm runs or is loaded.
    virtual void SetTransformerName(const Vtrl::CUnicodeString& name) = 0;
    // The parameters object itself (not a copy) with a reference for the caller, or null; null in
    // a new algorithm.
    virtual Vtrl::CPtr<Vtrl::IObject> GetParams() const = 0;
    // Holds a reference to `params` (null allowed) and releases the previous object.
    virtual void SetParams(Vtrl::IObject* params) = 0;
};

class VTRL_API IAlgorithmArray : public virtual Vtrl::IObject {
public:
    // Appends the algorithm and holds a reference to it; null is the internal error.
    virtual void Add(IAlgorithm* algorithm) = 0;
    // The number of algorithms.
    virtual int32_t GetSize() const = 0;
    // The algorithm at `index` (the object itself, with a reference for the caller); an index
    // outside 0 .. GetSize() - 1 is the internal error.
    virtual Vtrl::CPtr<IAlgorithm> GetAt(int32_t index) const = 0;
};

} // namespace Image

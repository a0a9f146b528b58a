// Image::CCompoundCoordinatesConverter ("Image.CompoundCoordinatesConverter"): a chain of
// converters from the first source to the last target, itself one converter.
//
// The chain always joins: the target size of every element equals the source size of the next
// (Append, Prepend and loading check it). Elements are shared, never copied: a copy of a compound
// and the result of Simplify hold the same converter objects, which is sound because converters
// never change. A compound must not be changed while another thread converts through it.
#pragma once

#include "Image/coordinatesconverter.h"
#include "Vtrl/archive.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

class CCompoundCoordinatesConverter : public ICompoundCoordinatesConverter {
public:
    // The empty chain (the registered factory's object).
    CCompoundCoordinatesConverter() = default;
    // The chain of one identical converter of `size`.
    explicit CCompoundCoordinatesConverter(const Vtrl::CSize& size);
    // A new chain holding the same converter objects, each with one more reference.
    CCompoundCoordinatesConverter(const CCompoundCoordinatesConverter& other);
    CCompoundCoordinatesConverter& operator=(const CCompoundCoordinatesConverter&) = delete;

    int GetCount() const { return m_chain.GetSize(); }
    // Element `index` of the chain, 0 .. GetCount() - 1.
    ICoordinatesConverter* GetAt(int index) const;

    // Makes the chain as simple as it can be made without changing a single conversion, in place,
    // and returns the simplest equivalent converter (the caller owns the reference). Identical
    // converters are dropped unless one is all the chain holds, and nested compounds are
    // flattened into this chain (a nested compound itself is not changed: its elements are shared).
    // Then a chain of one element returns that element, any other this compound. The empty chain
    // is the internal error.
    Vtrl::CPtr<ICoordinatesConverter> Simplify();

    // Version 0, the element count (int32), then every element as a polymorphic object, first to
    // last. Storing the empty chain is the internal error. Loading refuses, leaving the chain as it
    // was: a count of 0 or less and a null element (ERR_BAD_ARCHIVE_VERSION), an element that is
    // not a converter and elements whose sizes do not join (ERR_BAD_ARCHIVE).
    void Serialize(Vtrl::CArchive& archive) override;

    Vtrl::CSize GetSourceSize() const override;
    Vtrl::CSize GetTargetSize() const override;
    bool IsValid() const override;
    void ConvertRegion(Vtrl::CPtr<IRegion>& region, bool clip) const override;
    void ConvertRect(Vtrl::CRect& rect, bool clip) const override;
    void ConvertPoint(CFPoint& point, bool clip) const override;
    void ConvertPoint(Vtrl::CPoint& point, bool clip) const override;
    void ConvertRegionBack(Vtrl::CPtr<IRegion>& region, bool clip) const override;
    void ConvertRectBack(Vtrl::CRect& rect, bool clip) const override;
    void ConvertPointBack(CFPoint& point, bool clip) const override;
    void ConvertPointBack(Vtrl::CPoint& point, bool clip) const override;

    void Append(ICoordinatesConverter* converter) override;
    void Prepend(ICoordinatesConverter* converter) override;

private:
    // The chain; empty is the internal error, reported at the caller's operation.
    const Vtrl::CObjectArray<ICoordinatesConverter>&
    Chain(Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current()) const;
    // Whether `converter` is this compound or holds it, through nested compounds and inverses.
    bool WouldCycle(const ICoordinatesConverter* converter) const;

    Vtrl::CObjectArray<ICoordinatesConverter> m_chain;
};

} // namespace Image

// Image::CInverseCoordinatesConverter ("Image.InverseCoordinatesConverter"): any converter turned
// around. Its source is the wrapped converter's target and every operation calls the wrapped
// converter's opposite one with the same value and clip flag.
#pragma once

#include "Image/coordinatesconverter.h"
#include "Vtrl/archive.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

class CInverseCoordinatesConverter : public ICoordinatesConverter {
public:
    // No wrapped converter: the registered factory's object, to be loaded from an archive. Every
    // operation on it is the internal error.
    CInverseCoordinatesConverter() = default;
    // Holds one reference to `converter`, which must not be null (internal error).
    explicit CInverseCoordinatesConverter(ICoordinatesConverter* converter);

    // The wrapped converter, or null for the factory's object.
    ICoordinatesConverter* GetWrapped() const { return m_wrapped.Get(); }

    // The simplest equivalent converter: the wrapped converter itself when it is an identical
    // converter (the identity is its own inverse), this converter otherwise; the caller owns the
    // reference. Without a wrapped converter the internal error.
    Vtrl::CPtr<ICoordinatesConverter> Simplify();

    // Version 0, then the wrapped converter as one polymorphic object. Storing without a wrapped
    // converter is the internal error; loading a null object or one that is not a converter is
    // ERR_BAD_ARCHIVE_VERSION or ERR_BAD_ARCHIVE.
    void Serialize(Vtrl::CArchive& archive) override;

    Vtrl::CSize GetSourceSize() const override { return Wrapped().GetTargetSize(); }
    Vtrl::CSize GetTargetSize() const override { return Wrapped().GetSourceSize(); }
    bool IsValid() const override { return Wrapped().IsValid(); }
    void ConvertRegion(Vtrl::CPtr<IRegion>& region, bool clip) const override
    {
        Wrapped().ConvertRegionBack(region, clip);
    }
    void ConvertRect(Vtrl::CRect& rect, bool clip) const override { Wrapped().ConvertRectBack(rect, clip); }
    void ConvertPoint(CFPoint& point, bool clip) const override { Wrapped().ConvertPointBack(point, clip); }
    void ConvertPoint(Vtrl::CPoint& point, bool clip) const override { Wrapped().ConvertPointBack(point, clip); }
    void ConvertRegionBack(Vtrl::CPtr<IRegion>& region, bool clip) const override
    {
        Wrapped().ConvertRegion(region, clip);
    }
    void ConvertRectBack(Vtrl::CRect& rect, bool clip) const override { Wrapped().ConvertRect(rect, clip); }
    void ConvertPointBack(CFPoint& point, bool clip) const override { Wrapped().ConvertPoint(point, clip); }
    void ConvertPointBack(Vtrl::CPoint& point, bool clip) const override { Wrapped().ConvertPoint(point, clip); }

private:
    // The wrapped converter; none is the internal error, reported at the caller's operation.
    const ICoordinatesConverter& Wrapped(Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current()) const;

    Vtrl::CPtr<ICoordinatesConverter> m_wrapped;
};

} // namespace Image

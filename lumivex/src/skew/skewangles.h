// Image::CSkewAngles ("Image.SkewAnglesClass"): the skew search's result (Image/skewangles.h).
//
// Two invariants hold whenever the object is stored or loaded:
//   1. one angle alone equals the main angle (fractions compared by their 64-bit cross products);
//   2. angles, or a main angle other than 0, come with at least one request bit (0x3F).
//
// Archive, version 1: the version field, the attribute word (int32), the main angle in the
// framework's rational form, the angle count (int32) and the angles in the same form. Version 0
// has no attribute word: loading it clears the attributes and skips invariant 2. A negative count,
// or more angles than bytes remain, is ERR_BAD_ARCHIVE; a broken invariant in a loaded archive is
// ERR_BAD_ARCHIVE_VERSION, both with the archive's name. A load is read and checked whole before
// it replaces the object, so a failed load leaves the object unchanged.
#pragma once

#include <cstdint>

#include "Image/skewangles.h"
#include "Vtrl/archive.h"

namespace Image {

// Whether a and b are the same number, compared as a.num x b.den == b.num x a.den in 64 bits.
bool AreEqualFractions(const Vtrl::rational& a, const Vtrl::rational& b);

class CSkewAngles final : public ISkewAngles {
public:
    CSkewAngles() = default;

    int32_t GetAttributes() const override { return m_attributes; }
    void SetAttributes(int32_t mask, int32_t value) override
    {
        m_attributes = CombineAttributes(m_attributes, mask, value);
    }
    Vtrl::rational GetSkewAngle() const override { return m_mainAngle; }
    void GetSkewAngles(Vtrl::CArray<Vtrl::rational>& angles) const override;

    // Copies `angles` and sets the main angle; one angle that differs from `mainAngle` is the
    // internal error (the object is then unchanged). The attributes are not touched.
    void SetAngles(const Vtrl::CArray<Vtrl::rational>& angles, const Vtrl::rational& mainAngle);

    void Serialize(Vtrl::CArchive& archive) override;

private:
    bool HoldsOneAngleOtherThanTheMain() const;
    bool HoldsAnglesWithoutRequest() const;

    int32_t m_attributes = 0;
    Vtrl::rational m_mainAngle;
    Vtrl::CArray<Vtrl::rational> m_angles;
};

} // namespace Image

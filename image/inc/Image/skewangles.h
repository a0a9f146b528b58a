// Image::ISkewAngles ("Image.SkewAnglesClass"): the result of a skew search.
//
// The main skew angle of a page, every angle the search produced (degrees, exact fractions, in the
// order found) and the attribute word. The image services set its low six bits from the request:
// bit 0 black squares horizontal, 1 black squares vertical, 2 separators horizontal, 3 separators
// vertical, 4 text lines horizontal, 5 text lines vertical; higher bits are kept unchanged.
//
// A new object holds attributes 0, main angle 0 and no angles.
#pragma once

#include <cstdint>

#include "Image/binaryattributes.h"
#include "Vtrl/array.h"
#include "Vtrl/rational.h"

namespace Image {

inline constexpr const char16_t* SkewAnglesClassName = u"Image.SkewAnglesClass";

// The attribute bits that record which finders were asked for.
inline constexpr int32_t SkewRequestBits = 0x3F;

class VTRL_API ISkewAngles : public IBinaryAttributes {
public:
    // The main angle of the page in degrees.
    virtual Vtrl::rational GetSkewAngle() const = 0;
    // Replaces `angles` by a copy of every angle, in order.
    virtual void GetSkewAngles(Vtrl::CArray<Vtrl::rational>& angles) const = 0;
};

} // namespace Image

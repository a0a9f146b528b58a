// Image::CSidesHypotheses: the four lists of side candidate curves of one crop search, in side order
// left, top, right, bottom. Its users read and rewrite the lists directly.
//
// Archive, version 0: for each list in side order an int32 count, then each curve as a polymorphic
// object. A negative count, or one above the bytes left (every object takes at least one), is
// ERR_BAD_ARCHIVE; an absent object gives a null entry, and a stored object that is not an image
// curve is ERR_BAD_ARCHIVE, refused before it is built. A failed load changes nothing.
#pragma once

#include <array>
#include <cstdint>

#include "Image/imagecurve.h"
#include "Vtrl/archive.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"

namespace Image {

class CSidesHypotheses : public virtual Vtrl::IObject {
public:
    static constexpr int32_t SideCount = 4;
    enum TSide : int32_t { Left = 0, Top = 1, Right = 2, Bottom = 3 };

    std::array<Vtrl::CObjectArray<IImageCurve>, SideCount> Sides;

    void Serialize(Vtrl::CArchive& archive) override;
};

} // namespace Image

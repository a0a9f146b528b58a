// Image::ISheetHypothesisFeature and Image::ISheetHypothesisLimitation: one number, or one hard
// yes/no test, of a crop hypothesis, and Image::CSideIndexes, the hypothesis they take.
//
// A hypothesis picks one candidate per side from the four side lists of a crop search
// (Image::CSidesHypotheses). Sides are 0 left, 1 top, 2 right, 3 bottom; corner k is where side k
// meets side k + 1 mod 4 (0 top left, 1 top right, 2 bottom right, 3 bottom left), so side k runs
// from corner k + 3 mod 4 to corner k: clockwise on the screen with y growing downward (left
// upward, top rightward, right downward, bottom leftward).
//
// Features and limitations are built once per image over helpers that precompute everything per
// candidate and per pair of neighbouring candidates; evaluating a hypothesis is then a few table
// look-ups. They keep no state between calls, so any evaluation order gives the same values. An
// index outside its candidate list is the internal error of the helper that reads it.
#pragma once

#include <array>
#include <cstdint>

#include "Vtrl/object.h"

namespace Image {

inline constexpr int32_t CropSideCount = 4;

// The side before and after `side` in the clockwise order: the corner where a side starts is
// shared with the previous side, the one where it ends with the next.
constexpr int32_t PreviousCropSide(int32_t side)
{
    return (side + 3) % 4;
}
constexpr int32_t NextCropSide(int32_t side)
{
    return (side + 1) % 4;
}

// One crop hypothesis: per side (left, top, right, bottom) the index into that side's candidate list.
struct CSideIndexes {
    std::array<int32_t, CropSideCount> Indexes{};

    int32_t operator[](int32_t side) const { return Indexes[static_cast<size_t>(side)]; }
};

class ISheetHypothesisFeature : public virtual Vtrl::IObject {
public:
    virtual double Calculate(const CSideIndexes& hypothesis) const = 0;
};

class ISheetHypothesisLimitation : public virtual Vtrl::IObject {
public:
    virtual bool IsSatisfied(const CSideIndexes& hypothesis) const = 0;
};

} // namespace Image

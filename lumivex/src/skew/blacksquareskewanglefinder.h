// The skew of a page from its black squares (registration marks), and Image::CBlackSquaresFinder
// ("Image.BlackSquaresFinder", Image/blacksquaresfinder.h), which hands the squares to hosts.
//
// The squares are found as Image/blacksquaresfinder.h says. The horizontal direction pairs the two
// topmost and the two bottommost squares (by centre row), the vertical one the two leftmost and
// the two rightmost (by centre column); a pair measures the slope between the centres of two
// squares of like size set well apart. Every test and slope is an exact fraction in 64-bit
// integers, so a black area of a whole page is judged like any other. Slopes are y over x for the
// horizontal direction and -(x over y) for the vertical one, with y downwards: a page turned
// clockwise on screen (RotateImage by a positive angle) gives a positive slope in both.
//
// Each finder owns the pool of its area nodes, so finders on different threads share nothing;
// whatever passes out of a call, every node goes back to the pool and the pool with the finder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "Image/blacksquaresfinder.h"
#include "Image/image.h"
#include "Vtrl/memory.h"
#include "Vtrl/object.h"
#include "algorithms/connectedareas.h"
#include "skew/skewstatus.h"

namespace Image {

// A labelled black area with what the square test needs: its rectangle, R runs, P pixels and V
// pixels with a black pixel of the area directly above (the base's counters). A solid w x h
// rectangle has R = h, P = w h and P - V = w. Areas may live on a pool (`new (pool)`); `delete`
// gives the block back to where it came from.
class CBlackSquareConnectedArea final : public CConnectedAreaBase<CBlackSquareConnectedArea> {
public:
    CBlackSquareConnectedArea() = default;
    explicit CBlackSquareConnectedArea(Vtrl::CBlockManager* pool) : m_pool(pool) {}
    CBlackSquareConnectedArea(const CBlackSquareConnectedArea&) = delete;
    CBlackSquareConnectedArea& operator=(const CBlackSquareConnectedArea&) = delete;

    static void* operator new(size_t size) { return ::operator new(size); }
    static void* operator new(size_t size, Vtrl::CBlockManager& pool) { return pool.Alloc(size); }
    // Only for a failed constructor; a delete takes the destroying form.
    static void operator delete(void* block) { ::operator delete(block); }
    static void operator delete(void* block, Vtrl::CBlockManager& pool) { pool.Free(block); }
    static void operator delete(CBlackSquareConnectedArea* area, std::destroying_delete_t);

private:
    Vtrl::CBlockManager* m_pool = nullptr;
};

// An exact fraction with a positive denominator.
struct CSlopeFraction {
    int64_t Numerator = 0;
    int64_t Denominator = 1;
};

// The slope between the squares a and b of one row (horizontal) or one column (vertical), as
// described above; false when they differ in size by more than a third, lie less than five sides
// apart or the slope's magnitude passes 1/5.
bool MeasurePairSlopeHorizontal(const Vtrl::CRect& a, const Vtrl::CRect& b, CSlopeFraction& slope);
bool MeasurePairSlopeVertical(const Vtrl::CRect& a, const Vtrl::CRect& b, CSlopeFraction& slope);
// Two pairs of one direction: both good and within 1/100 of each other give their mean with
// SS_Confident; one good gives it with SS_Weak; otherwise SS_None (the slope is then not written).
TSkewStatus CombinePairSlopes(bool found1, const CSlopeFraction& slope1, bool found2, const CSlopeFraction& slope2,
                              CSlopeFraction& slope);
// The slope rounded to a multiple of 1/10000, halves up, as a count of ten-thousandths.
int64_t RoundSlopeToTenThousandths(const CSlopeFraction& slope);
// The two directions (slopes in ten-thousandths): equal statuses agree within 1/100 (their mean)
// or give SS_None and 0; otherwise the stronger direction wins. The angle is atan(slope) in
// degrees.
TSkewStatus CombineDirectionSlopes(TSkewStatus statusH, int64_t slopeH, TSkewStatus statusV, int64_t slopeV,
                                   double& angleDegrees);

class CBlackSquareSkewAngleFinder {
public:
    // Direction bits.
    static constexpr int32_t Horizontal = 1;
    static constexpr int32_t Vertical = 2;

    // `image`: black and white with equal resolutions; `directions`: Horizontal, Vertical or both.
    // Anything else is the internal error. The image is opened at once (lazily computed).
    CBlackSquareSkewAngleFinder(const Vtrl::CPtr<IImage>& image, int32_t directions);
    CBlackSquareSkewAngleFinder(const CBlackSquareSkewAngleFinder&) = delete;
    CBlackSquareSkewAngleFinder& operator=(const CBlackSquareSkewAngleFinder&) = delete;

    // Labels the opened page and keeps the areas that pass IsSquare, in labelling order.
    void FindSquares();
    // The page's angle in degrees from the squares found; `angleDegrees` is written unless there
    // are fewer than two squares (0 when the directions disagree). Leaves the squares sorted by centre row, then
    // (vertical bit) by centre column, both sorts stable.
    TSkewStatus CalculateAngle(double& angleDegrees);

    // Whether the area is a square for this minimal side (see Image/blacksquaresfinder.h).
    static bool IsSquare(const CBlackSquareConnectedArea& area, int32_t minimalSide);
    // max(10, resolution / 8 rounded halves up).
    static int32_t MinimalSideFor(int32_t resolutionDpi);

    int32_t GetMinimalSide() const { return m_minimalSide; }
    const Vtrl::CTree<CBlackSquareConnectedArea>& GetSquares() const { return m_squares; }
    const Vtrl::CPtr<IImage>& GetFilteredImage() const { return m_image; }
    // Areas alive on the finder's pool: the squares, after FindSquares returned or failed.
    int64_t GetLiveAreaCount() const { return m_pool.LiveBlocks(); }

private:
    // One direction: the first and last pairs of the list sorted by `centre`.
    template <class Centre, class Measure>
    TSkewStatus MeasureDirection(Centre centre, Measure measure, int64_t& slopeTenThousandths);

    Vtrl::CPtr<IImage> m_image;
    int32_t m_directions = 0;
    int32_t m_minimalSide = 10;
    // Declared before the squares, so that they go back to it before it goes.
    Vtrl::CBlockManager m_pool;
    Vtrl::CTree<CBlackSquareConnectedArea> m_squares;
};

class CBlackSquaresFinder final : public IBlackSquaresFinder {
public:
    void FindBlackSquares(const Vtrl::CPtr<IImage>& image, Vtrl::CArray<Vtrl::CRect>& squares) override;
};

} // namespace Image

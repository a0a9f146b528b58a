// CContourImage: the closed outlines of the black areas of a black-and-white page and of their
// holes, as crack codes along the pixel edges, arranged in a tree.
//
// Geometry. Coordinates are those of pixel corners: pixel (x, y) is the unit square from (x, y) to
// (x + 1, y + 1), y downwards. A code is one unit step: 0 is x + 1, 1 is y + 1, 2 is x - 1, 3 is
// y - 1. Walking a contour's codes from its start point returns to it, with the black pixels on
// the right-hand side (y downwards): outer outlines run clockwise on the screen, holes
// counter-clockwise. Black areas are 8-connected (two black pixels touching at a corner share one
// outline, which passes twice through that corner), white areas 4-connected (two white pixels
// touching at a corner inside black are two holes).
//
// Tree. The holes of a black area are the children of its outline; black areas inside a hole are
// the children of the hole; the areas that lie in the page's background are the top level. Every
// list is in the order in which its contours are completed by a top-down sweep: by the line of
// the contour's lowest edge, then from left to right. A contour starts at the start of the
// rightmost edge on its lowest line (the point where the sweep joins it), with that edge's steps.
//
// Each contour image holds everything it builds; two threads may build two images at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "Vtrl/object.h"
#include "Vtrl/tree.h"
#include "rle/rleimagebody.h"

namespace Image {

// One closed outline; its codes are stored with the node. Children: see the file comment.
class CContour final : public Vtrl::CTree<CContour> {
public:
    // A new node of `count` codes (at least 4) starting at (x, y); the codes are written through
    // GetCodes by the builder.
    static CContour* Create(int16_t x, int16_t y, int32_t count);

    int16_t GetStartX() const { return m_x; }
    int16_t GetStartY() const { return m_y; }
    int32_t GetCodeCount() const { return m_count; }
    const int32_t* GetCodes() const { return reinterpret_cast<const int32_t*>(this + 1); }
    int32_t* GetCodes() { return reinterpret_cast<int32_t*>(this + 1); }

    // Nodes and their codes are one block; the tree deletes its nodes with `delete`.
    static void operator delete(void* block) { ::operator delete(block); }

private:
    CContour(int16_t x, int16_t y, int32_t count) noexcept : m_x(x), m_y(y), m_count(count) {}

    int16_t m_x;
    int16_t m_y;
    int32_t m_count;
};
static_assert(sizeof(CContour) % alignof(int32_t) == 0);

class CContourImage : public Vtrl::IObject {
public:
    // Traces every outline of `data`. Missing data, or data that fails IsValidRleImageData (as a
    // host may pass), is the internal error, raised before anything is traced.
    explicit CContourImage(const CRLEImageDataPtr& data);
    ~CContourImage() override;
    CContourImage(const CContourImage&) = delete;
    CContourImage& operator=(const CContourImage&) = delete;

    // The root whose children are the top-level contours (none for an all-white page).
    const Vtrl::CTree<CContour>& GetContours() const { return m_contours; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }

private:
    Vtrl::CTree<CContour> m_contours;
    int32_t m_width = 0;
    int32_t m_height = 0;
};

} // namespace Image

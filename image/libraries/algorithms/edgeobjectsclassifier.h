// The edge-object classifier: penalty points for how unlike text an edge object is (tiny specks,
// large areas, long lines, thin or elongated shapes, sparse frames, nested objects, objects at
// the page border), and the decision per object from its points and its 64 x 64 neighbourhood.
//
// Terms: for an object, p its pixels, (left, top, right, bottom) its rectangle, bw = right - left,
// bh = bottom - top, L = max(bw, bh), S = min(bw, bh), A = bw bh; W and H the image's size.
// Integer divisions truncate; products are formed in 64 bits before dividing.
#pragma once

#include <cstdint>

#include "Vtrl/geometry.h"
#include "Vtrl/unicodestring.h"
#include "algorithms/edgeobjects.h"

namespace Image {

// The classifier's parameters, filled by the caller, and the decision steps that use the grid.
struct CEdgeObjectsClassifier {
    // Cell side of the local decision.
    static constexpr int32_t CellSide = 64;

    // The image's size W x H.
    int32_t Width = 0;
    int32_t Height = 0;
    // When set, the run and top-edge penalties apply only to objects whose longer side exceeds 32.
    bool RestrictedPenalties = false;
    // The caller's name; not used by the scoring.
    Vtrl::CUnicodeString Name;
    // Cells of CellSide x CellSide pixels covering the image: at least ceil(W / 64) x ceil(H / 64).
    int32_t GridColumns = 0;
    int32_t GridRows = 0;
    // Objects of at most this many pixels are tiny and take the full size penalty.
    int32_t SmallLimit = 20;
    // The size penalty falls to 0 at this many pixels.
    int32_t SizeLimit = 102;
    // The run and top-edge penalties: full at a ratio of at most RatioLow (runs per line, top
    // edge pixels per column), none from RatioHigh, linear between.
    int32_t RatioLow = 1;
    int32_t RatioHigh = 2;
    int32_t Penalty = 70;

    CEdgeObjectsClassifier() = default;
    // The parameters for a W x H image with the grid that covers it and the usual limits.
    CEdgeObjectsClassifier(int32_t width, int32_t height, bool restrictedPenalties = false);

    // Decides every object from its score: score >= 100 or flagged gives state 0; then in every
    // cell of the grid that holds runs of objects not in state 0, with the threshold 50 for a cell
    // of one object and min(mean score + 20, 50) otherwise, the objects scoring above it get
    // state 1; the objects still undecided get state 2. The objects' runs must lie inside the
    // grid (the internal error otherwise).
    void RemoveHighScoreObjects(CEdgeObjects& objects) const;

    // The scoring of the line-driven binarizer around a focus rectangle (empty: the whole image).
    // The caller has set every object's PixelsInFocus and, with `lineValuesPresent`, its
    // LineValue. Counts the nested objects and the border pixels, then adds to every object's
    // score its size, focus, page-border, flat, thin, line (also stored as LinePenalty),
    // sparse-near-margin, nesting and frame points.
    void ScoreObjectsInRect(CEdgeObjects& objects, const Vtrl::CRect& focus, bool lineValuesPresent) const;
};

// The general scoring of the main binarizer: counts the nested objects, then adds to every
// object's score its size, area, long-side, elongation and sparse-shape points, and sets Tiny,
// SmallSide and Flagged. With `flagElongated` every object with L / S >= 5 is flagged.
void ScoreEdgeObjects(const CEdgeObjectsClassifier& classifier, CEdgeObjects& objects, bool flagElongated);

// Sets the nesting count of every object of more than `smallLimit` pixels to 1 + the number of
// such other objects whose rectangle's centre lies in it and whose rectangle lies at least three
// quarters inside it; smaller objects get -1.
void CountNestedObjects(const CEdgeObjectsClassifier& classifier, CEdgeObjects& objects, int32_t smallLimit);

// Sets the border pixels of every object with a nested object: all its pixels when bw < 9 or
// bh < 9, otherwise its pixels in its own four border strips 4 pixels wide (top and bottom over
// the whole width, left and right between them). Other objects get 0.
void CountBorderPixels(const CEdgeObjectsClassifier& classifier, CEdgeObjects& objects);

} // namespace Image

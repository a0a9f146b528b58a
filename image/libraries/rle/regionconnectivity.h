// Connectivity of regions: 4-connected components, enclosed holes and vertical band chains.
//
// Two pixels are neighbours when they share an edge; pixels that touch only at a corner are
// not connected. Components are found in one pass over the bands with a union-find over the
// segments, so the cost is close to linear in the number of segments (no per-pixel work).
#pragma once

#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "rle/region.h"

namespace Rgn {

// The 4-connected components of `region`, each as its own region. The walk goes over the
// segments top to bottom, left to right, opening a piece for every segment with nothing above
// it; when pieces meet, the one reached through the leftmost segment above survives. The
// components come in the order in which their surviving pieces were opened. `out` is emptied
// first; the empty region has no components.
void GetConnectedComponents(const CRegion& region, Vtrl::CArray<CRegion>& out);

// The 4-connected pieces of the background that `region` encloses: the components of the
// bounding box minus the region that reach none of the four sides of the bounding box, in
// the order of GetConnectedComponents. `out` is emptied first; the empty region has none.
void GetHoles(const CRegion& region, Vtrl::CArray<CRegion>& out);

// The region becomes its union with each of its holes.
void FillHoles(CRegion& region);

// Bridges the vertical gaps of a rectangle list ordered top to bottom: before each rectangle
// D whose top lies below the bottom of the rectangle U before it, inserts the rectangle of
// rows [U.bottom, D.top) over their shared columns, over the one column left of the boundary
// where they meet at a column boundary, or over the columns between them.
void ConnectRectChain(Vtrl::CArray<Vtrl::CRect>& rects);

// Makes consecutive rectangles of a list of vertically adjacent rectangles (each ends on the
// row where the next one starts, else the internal error) share a column: when the lower one
// lies wholly to one side, the last row of the upper one is widened to reach it (split off as
// a one-row rectangle when the upper one is taller).
void JoinDiagonalRectNeighbours(Vtrl::CArray<Vtrl::CRect>& rects);

// Band bounding rectangles (GetBandBoundingRects) after ConnectRectChain and then
// JoinDiagonalRectNeighbours. `out` is emptied first.
void GetConnectedBandRects(const CRegion& region, Vtrl::CArray<Vtrl::CRect>& out);

// Whether every row of the region holds one run and consecutive rows of GetRects follow one
// another without a gap and share a column (one vertical 4-connected chain). An empty region
// is a chain.
bool IsConnectedBandChain(const CRegion& region);

// The region becomes the union of its band bounding rectangles (every row filled from its
// leftmost to its rightmost pixel).
void FillBandGaps(CRegion& region);

// The region becomes the union of its band bounding rectangles and their ConnectRectChain
// bridges.
void ConnectBands(CRegion& region);

// The region becomes the union of its band bounding rectangles after
// JoinDiagonalRectNeighbours. An empty row between the first and the last row with pixels is
// the internal error.
void JoinDiagonalBands(CRegion& region);

} // namespace Rgn

// Transformers::CSpeckFinder: the small connected black areas of a black-and-white image, found in
// one pass over its lines.
//
// A speck is a connected area of black pixels (4- or 8-connected) of at most `maxArea` pixels.
// The finder labels the runs line by line with a union-find over the areas still open (those with
// a run on the previous line), so it holds only two lines of runs and the runs of the areas that
// may still turn out to be specks: an area that grows past `maxArea` forgets its runs at once.
// An area is decided when a line passes without a run of it. Areas are made of whole runs, so a
// speck is a set of whole runs of the image.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/rlestroke.h"

namespace Transformers {

class CRegionRows;

class CSpeckFinder {
public:
    // Specks of up to `maxArea` pixels (at least 1), counted as 8-connected areas or, when
    // `fourConnected`, as 4-connected ones. Only specks that lie wholly inside `inside` (rows of
    // the image's size; null for the whole image) are kept.
    CSpeckFinder(int64_t maxArea, bool fourConnected, const CRegionRows* inside);

    // Line y of the image, in order from 0; the line is read during the call only.
    void AddLine(int32_t y, const Image::CRleStroke* line);
    // Decides the areas still open; call once after the last line.
    void Finish();

    // The runs of the specks on line y, in ascending order, terminated; valid until the object
    // goes. Only after Finish.
    const Image::CRleStroke* GetSpeckRuns(int32_t y) const;

private:
    struct CArea {
        int32_t parent;
        int64_t pixels;
        // First and last of its runs in m_runs (-1: none kept, as for areas past the limit).
        int32_t head;
        int32_t tail;
        bool large;
    };
    struct CRun {
        int32_t y;
        int16_t start;
        int16_t end;
        int32_t next;
    };
    struct CLabelledRun {
        int16_t start;
        int16_t end;
        int32_t area;
    };

    int32_t Find(int32_t area);
    void Unite(int32_t a, int32_t b);
    void Forget(CArea& area);
    void Decide(CArea& area);
    int32_t NewRun(int32_t y, int16_t start, int16_t end);

    int64_t m_maxArea;
    bool m_fourConnected;
    const CRegionRows* m_inside;
    int32_t m_lastLine = -1;
    bool m_finished = false;
    // The areas of the runs of the previous line (every one a root) and of the current one.
    std::vector<CArea> m_areas;
    std::vector<CLabelledRun> m_previous;
    std::vector<CLabelledRun> m_current;
    std::vector<int32_t> m_remap;
    std::vector<CArea> m_kept;
    // The kept runs of open areas, in lists through `next`, with a free list.
    std::vector<CRun> m_runs;
    int32_t m_free = -1;
    // The speck runs found, then, after Finish, their lines (each terminated) and where line y starts.
    std::vector<CRun> m_found;
    std::vector<Image::CRleStroke> m_lines;
    std::vector<int32_t> m_lineStarts;
};

} // namespace Transformers

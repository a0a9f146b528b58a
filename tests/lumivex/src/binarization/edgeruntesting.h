// Edge-object runs laid out by hand for the binarizer tests.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/edgeobjects.h"

namespace EdgeRunTesting {

// One run of a row: columns [start, end) of `object`.
struct CRunSpec {
    int32_t start, end;
    Image::CEdgeObject* object;
};

// Replaces the runs of `objects` by `rows` (rows[y] lists the runs of row y, left to right) and
// rebuilds the row index.
inline void SetRuns(Image::CEdgeObjects& objects, const std::vector<std::vector<CRunSpec>>& rows)
{
    auto& runs = objects.GetRuns();
    runs.clear();
    for (const auto& row : rows) {
        for (const CRunSpec& r : row) {
            runs.push_back(
                Image::CEdgeRun{static_cast<uint32_t>(r.start) | (static_cast<uint32_t>(r.end) << 16), r.object});
        }
        runs.push_back(Image::CEdgeRun{});
    }
    objects.BuildRowIndex();
}

} // namespace EdgeRunTesting

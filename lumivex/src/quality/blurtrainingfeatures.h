// The rows the blur tree is trained on: per 256 x 256 block of a gray page, its 137 blur values,
// the edge contrast p, the minimal measurement count and where the committed tree takes it, all
// through the same preparation, detector and analyser the defect analyser runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Image/image.h"
#include "Vtrl/object.h"
#include "quality/blurdecisiontree.h"
#include "quality/imagedefectanalyzer.h"

namespace Image {

struct CBlurTrainingRow {
    // The block's column and row in the working image's blocks.
    int32_t Column = 0;
    int32_t Row = 0;
    CBlurBlockFeatures Features;
    double EdgeContrast = 0.0;
    int32_t MinimalMeasurementCount = 0;
    // The class, the leaf and the open slot the committed tree gives (the leaf -1 for class 1 by
    // the minimal-count rule).
    CBlurTreeOutcome Outcome;
};

// One row per block of the gray `page`, row by row.
std::vector<CBlurTrainingRow> CollectBlurTrainingRows(const Vtrl::CPtr<IImage>& page);

// Appends the row as one line of text without its end: column, row, p, minimal count, leaf,
// class, slot, then the 137 values (F(g, c) row by row, N1..N4), every double with 17 digits so
// that the line reads back to the same values.
void AppendBlurTrainingRowText(const CBlurTrainingRow& row, std::string& out);

} // namespace Image

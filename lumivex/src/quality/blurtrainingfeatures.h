// The rows the blur tree is trained on: per 256 x 256 block of a gray page, its 137 blur values,
// the edge contrast p, the minimal measurement count and where the committed tree takes it, all
// through the same preparation, detector and analyser the defect analyser runs.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "Vtrl/object.h"
#include "quality/blurdecisiontree.h"
#include "quality/imagedefectpreparation.h"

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

// What the defect analyser prepares from a gray page: the working image at half its size, at a
// quarter when the fullest 64 x 64 cell of the half holds fewer than 32 edge samples.
void PrepareDefectInputs(const Vtrl::CPtr<IImage>& page, CImageDefectPreparation& preparation);

// The edge contrast the blur detector is given: the noise level x 1.1.
double GetBlurEdgeContrast(double noiseLevel);

// One row per block of the gray `page`, row by row.
std::vector<CBlurTrainingRow> CollectBlurTrainingRows(const Vtrl::CPtr<IImage>& page);

} // namespace Image

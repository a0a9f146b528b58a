// Image::CImageSketchProcessor: the sketch of a difference-of-Gaussians gray image, its zero
// crossings picked with the smallest threshold (sample distance 2, 32 x 32 cells), split into
// connected contours that are sorted by size and shape.
//
// The contour sizes are counted in a histogram of floor(sqrt(width^2 + height^2)) bins, clustered,
// and the clusters give a lower and an upper size bound: contours strictly between them are
// classified, below the shape minimum as blobs, otherwise as lines when their pixels are
// elongated (second central moments) and as blobs when not. Contours at or below the lower bound
// and at or above the upper bound stay unclassified: the unclassified image holds them and the
// blob image leaves them out.
//
// Everything is computed in the constructor; the operations only read.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "Vtrl/tree.h"
#include "algorithms/connectedareas.h"
#include "quality/imageedgepicker.h"
#include "quality/simplehistogramclustersfinder.h"

namespace Image {

class CImageSketchProcessor {
public:
    enum : int32_t {
        ClassUnclassified = 0,
        ClassBlob = 1,
        ClassLineShape = 2,
        ClassLine = 3,
        ClassBlobRectangle = 4,
        ClassLineRectangle = 5,
    };

    class CConnectedContour final : public CConnectedAreaBase<CConnectedContour> {
    public:
        int32_t Class = ClassUnclassified;
        // The place of the contour's shape accumulator during classification, -1 without one.
        int32_t ShapeIndex = -1;
    };
    using CContourRun = CConnectedRun<CConnectedContour>;

    // The gray `image` (the internal error otherwise).
    explicit CImageSketchProcessor(const Vtrl::CPtr<IImage>& image);
    CImageSketchProcessor(const CImageSketchProcessor&) = delete;
    CImageSketchProcessor& operator=(const CImageSketchProcessor&) = delete;

    const Vtrl::CPtr<IImage>& GetSketchImage() const { return m_sketch; }
    // Strokes of classes 2 and 3, contours of class 5 as filled rectangles.
    Vtrl::CPtr<IImage> GetLineContoursImage() const;
    // Strokes of class 1, contours of class 4 as filled rectangles.
    Vtrl::CPtr<IImage> GetBlobContoursImage() const;
    // Strokes of class 0.
    Vtrl::CPtr<IImage> GetUnclassifiedContoursImage() const;
    const Vtrl::CPtr<IImage>& GetEdgeImage() const { return m_sketch; }
    void GetCellStatistics(CCellMatrix& out) const;

    const Vtrl::CTree<CConnectedContour>& Contours() const { return m_contours; }
    const std::vector<int64_t>& SizeHistogram() const { return m_sizeHistogram; }
    int32_t ContourCount() const { return m_contourCount; }
    int32_t LowerSizeBound() const { return m_lowerSizeBound; }
    int32_t ShapeMinimum() const { return m_shapeMinimum; }
    int32_t UpperSizeBound() const { return m_upperSizeBound; }

    // Sets the lower size bound and the shape minimum from the clusters of the size histogram
    // and returns the upper size bound.
    int32_t ComputeSizeBounds(const std::vector<CSimpleHistogramCluster>& clusters);

private:
    // Classes every contour strictly between the size bounds, in one pass over the runs.
    void ClassifyContours();
    // The image of the strokes of contours of `strokeClasses` (a bit per class) with contours of
    // `rectangleClass` drawn as filled rectangles.
    Vtrl::CPtr<IImage> BuildContoursImage(uint32_t strokeClasses, int32_t rectangleClass) const;

    Vtrl::CTree<CConnectedContour> m_contours;
    Vtrl::CArray<CContourRun> m_runs;
    std::vector<int64_t> m_sizeHistogram;
    int32_t m_contourCount = 0;
    Vtrl::CPtr<IImage> m_sketch;
    CCellMatrix m_cells;
    int32_t m_upperSizeBound = 0;
    int32_t m_shapeMinimum = 0;
    int32_t m_lowerSizeBound = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    static constexpr int32_t SampleDistance = 2;
    static constexpr int32_t Threshold = 1;
    static constexpr int32_t CellSize = 32;
};

} // namespace Image

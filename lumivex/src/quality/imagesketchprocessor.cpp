// The sketch processor.
#include "quality/imagesketchprocessor.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "Image/imageservices.h"
#include "Image/rlestroke.h"
#include "Vtrl/errors.h"
#include "algorithms/flatsignaldescriptors.h"
#include "services/imageservices.h"

namespace Image {

namespace {

// The flags of the shape accumulator: central moments up to the third order.
constexpr int32_t SketchShapeFlags = 62;

} // namespace

// Picks the edges, labels their connected contours, counts the contour sizes and clusters that
// histogram, then derives the size bounds and classifies. Where it returns early, the contours
// keep ClassUnclassified and the bounds stay 0.
CImageSketchProcessor::CImageSketchProcessor(const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(!image.IsNull() && image->GetColorType() == ICT_Gray);
    CImageEdgePicker picker;
    m_sketch = picker.PickEdges(image, CImageEdgePickerParams(Threshold, SampleDistance, CellSize), m_cells);
    const Vtrl::CPtr<IImageInfo> info = m_sketch->GetImageInfo();
    m_width = info->GetWidth();
    m_height = info->GetHeight();

    if (m_width > 0 && m_height > 0) {
        LabelRleConnectedAreas(m_sketch, m_contours, m_runs);
    }
    const double diagonal =
        std::sqrt(static_cast<double>(m_width) * m_width + static_cast<double>(m_height) * m_height);
    m_sizeHistogram.assign(static_cast<size_t>(std::floor(diagonal)), 0);
    const int64_t lastBin = static_cast<int64_t>(m_sizeHistogram.size()) - 1;
    for (const CConnectedContour* contour = m_contours.GetFirstChild(); contour != nullptr;
         contour = contour->GetNext()) {
        // Sizes beyond the histogram share its last bin: a 300 x 400 sketch has 500 bins, so a
        // contour of 700 pixels is counted in bin 499.
        ++m_sizeHistogram[static_cast<size_t>(std::min<int64_t>(contour->PixelCount, lastBin))];
        ++m_contourCount;
    }
    if (m_contourCount == 0) {
        return;
    }
    CSimpleHistogramClustersFinder finder(m_sizeHistogram);
    std::vector<CSimpleHistogramCluster> clusters;
    std::vector<int64_t> smoothed;
    finder.FindClusters(clusters, smoothed);
    if (clusters.empty()) {
        return;
    }
    // This call must come first: it also sets the lower bound and the shape minimum that
    // ClassifyContours reads.
    m_upperSizeBound = ComputeSizeBounds(clusters);
    ClassifyContours();
}

// Works from two clusters, the one with the most contours and the one with the highest peak; in a
// tie the earlier in the list is kept. The size histogram and the contour count must be filled
// before the call.
int32_t CImageSketchProcessor::ComputeSizeBounds(const std::vector<CSimpleHistogramCluster>& clusters)
{
    Vtrl::CheckInternal(!clusters.empty());
    const CSimpleHistogramCluster* best = &clusters[0];
    const CSimpleHistogramCluster* tallest = &clusters[0];
    for (const CSimpleHistogramCluster& cluster : clusters) {
        best = cluster.Count > best->Count ? &cluster : best;
        tallest = cluster.PeakValue > tallest->PeakValue ? &cluster : tallest;
    }
    Vtrl::CheckInternal(best->Count > 0);
    // When the highest peak belongs to a cluster starting at bin 0 or 1, the smallest contours
    // dominate, and the bound goes just past that peak: a peak at bin 8 gives 9, at bin 2 gives 5,
    // at bin 30 gives 20.
    m_lowerSizeBound = tallest->FirstBin < 2 ? std::clamp(tallest->PeakBin + 1, 5, 20) : 5;
    // With a lower bound of 9 and a largest cluster ending at bin 50 this is min(18, 25) = 18. If
    // that cluster ends early the minimum can fall to the lower bound or under it, and then every
    // contour within the bounds is judged by its shape.
    m_shapeMinimum = std::min(2 * m_lowerSizeBound, best->LastBin / 2);
    const float share = 0.05f * static_cast<float>(best->Count);
    // A cluster matters when it holds more than 5 percent of the largest one's count, held within
    // 6 to 20: 310 contours give 15, 50 give 6. The cap at 1e9 keeps the float in range for the
    // conversion.
    const int64_t g = std::clamp<int64_t>(static_cast<int64_t>(std::floor(std::min(share, 1e9f))), 6, 20);
    int32_t upper = best->LastBin + 1;
    // Searches from the end of the list for a cluster above that count. The bound is exclusive, so
    // one past its last bin still admits that bin; if none qualifies, the largest cluster's end
    // stands.
    for (auto cluster = clusters.rbegin(); cluster != clusters.rend(); ++cluster) {
        if (cluster->Count > g) {
            upper = cluster->LastBin + 1;
            break;
        }
    }
    // More than one cluster per hundred contours means the sizes are scattered, so the bound may
    // also be raised from the histogram itself: 250 contours need at least three clusters for
    // this.
    if (static_cast<double>(clusters.size()) > 0.01 * m_contourCount) {
        int64_t sum = 0;
        for (int32_t i = static_cast<int32_t>(m_sizeHistogram.size()) - 1; i >= 1; --i) {
            sum += m_sizeHistogram[static_cast<size_t>(i)];
            // Stops at the bin where the fifth largest contour is reached. With single contours at
            // 90, 80, 70, 60 and 50 that is bin 50, and the bound becomes at least 49; it is never
            // lowered.
            if (sum > 4) {
                upper = std::max(i - 1, upper);
                break;
            }
        }
    }
    return upper;
}

// Works in three steps: sizes decide the small contours and reserve an accumulator for the others,
// one walk over the runs fills the accumulators, and their moments decide between line and blob.
void CImageSketchProcessor::ClassifyContours()
{
    std::vector<CFlatSignalDescriptors> shapes;
    for (CConnectedContour* contour = m_contours.GetFirstChild(); contour != nullptr; contour = contour->GetNext()) {
        // Contours skipped here keep ShapeIndex -1, which is how the two later steps recognise
        // them.
        if (contour->PixelCount <= m_lowerSizeBound || contour->PixelCount >= m_upperSizeBound) {
            continue;
        }
        if (contour->PixelCount < m_shapeMinimum) {
            contour->Class = ClassBlob;
        } else {
            // An index is stored because the vector may move its elements as it grows, which would
            // invalidate a pointer.
            contour->ShapeIndex = static_cast<int32_t>(shapes.size());
            shapes.emplace_back(SketchShapeFlags);
        }
    }
    if (shapes.empty()) {
        return;
    }
    // One walk over every run, rows counted from the terminators, feeds each shape its pixels.
    int32_t y = 0;
    for (const CContourRun& run : m_runs) {
        // A sentinel closes a row and is tested before the run's Area is used.
        if (run.IsSentinel()) {
            ++y;
            continue;
        }
        if (run.Area->ShapeIndex < 0) {
            continue;
        }
        CFlatSignalDescriptors& shape = shapes[static_cast<size_t>(run.Area->ShapeIndex)];
        for (int32_t x = run.Start(); x < run.End(); ++x) {
            shape.AddPoint(x, y);
        }
    }
    for (CConnectedContour* contour = m_contours.GetFirstChild(); contour != nullptr; contour = contour->GetNext()) {
        if (contour->ShapeIndex < 0) {
            continue;
        }
        CCentralMoments moments;
        shapes[static_cast<size_t>(contour->ShapeIndex)].GetCentralMoments(moments);
        const double spread = moments.Mxx - moments.Myy;
        const double total = moments.Mxx + moments.Myy;
        // This is the squared ratio of difference to sum of the two principal moments, so it runs
        // from 0 to about 1 whatever the contour's direction. Principal moments of 400 and 1 give
        // 0.990, a line; 100 and 1 give 0.961, a blob. The switch lies near 198 to 1. The small
        // term keeps the division defined when both moments are 0.
        const double elongation = (4.0 * moments.Mxy * moments.Mxy + spread * spread) / (total * total + 1e-8);
        contour->Class = elongation > 0.98 ? ClassLine : ClassBlob;
        // The accumulators end with this method, so the index must not outlive them.
        contour->ShapeIndex = -1;
    }
}

// Walks the stored runs and the output rows in step. Bit c of `strokeClasses` selects the strokes
// of class c.
Vtrl::CPtr<IImage> CImageSketchProcessor::BuildContoursImage(uint32_t strokeClasses, int32_t rectangleClass) const
{
    const Vtrl::CPtr<IImage> result = GetImageServices()->CreateMemoryRLEImage(m_sketch->GetImageInfo());
    const Vtrl::CPtr<IRLEImageWriter> writer = CreateRLEImageWriter(result);
    std::vector<Vtrl::CRect> rectangles;
    for (const CConnectedContour* contour = m_contours.GetFirstChild(); contour != nullptr;
         contour = contour->GetNext()) {
        if (contour->Class == rectangleClass) {
            rectangles.push_back(contour->Rect);
        }
    }
    std::vector<uint8_t> dense;
    // Set once for the whole image: each row has to consume all its runs, drawn or not, or the
    // rows below would receive the wrong ones.
    const CContourRun* run = m_runs.GetPtr();
    for (int32_t y = 0; y < m_height; ++y) {
        CRleStroke* const room = writer->BeginLine(y);
        CRleStroke* out = room;
        bool withRectangle = false;
        for (const Vtrl::CRect& rect : rectangles) {
            withRectangle = withRectangle || (y >= rect.top && y < rect.bottom);
        }
        // Without a rectangle the selected runs are copied as they are. Otherwise strokes and
        // rectangles may overlap, so the row is painted into a byte per pixel and read back as
        // separate strokes in order.
        if (!withRectangle) {
            for (; !run->IsSentinel(); ++run) {
                if (((strokeClasses >> run->Area->Class) & 1u) != 0) {
                    *out++ = std::bit_cast<CRleStroke>(run->Word);
                }
            }
        } else {
            // The extra column stays 0 and stops the inner scan below at the right edge without a
            // bounds test.
            dense.assign(static_cast<size_t>(m_width) + 1, 0);
            for (; !run->IsSentinel(); ++run) {
                if (((strokeClasses >> run->Area->Class) & 1u) != 0) {
                    std::fill(dense.begin() + run->Start(), dense.begin() + run->End(), 1);
                }
            }
            // The rectangle reaches one column past its exclusive right edge, never past the width.
            for (const Vtrl::CRect& rect : rectangles) {
                if (y >= rect.top && y < rect.bottom) {
                    const int32_t right = std::min(rect.right + 1, m_width);
                    std::fill(dense.begin() + rect.left, dense.begin() + std::max(rect.left, right), 1);
                }
            }
            for (int32_t x = 0; x < m_width;) {
                if (dense[static_cast<size_t>(x)] == 0) {
                    ++x;
                    continue;
                }
                const int32_t start = x;
                while (dense[static_cast<size_t>(x)] != 0) {
                    ++x;
                }
                *out++ = CRleStroke{static_cast<int16_t>(start), static_cast<int16_t>(x)};
            }
        }
        // Steps over this row's sentinel; otherwise the next row would stop on it at once and come
        // out empty.
        ++run;
        *out++ = RleTerminator;
        writer->EndLine(y, out);
        writer->UnlockLine(y);
    }
    return result;
}

Vtrl::CPtr<IImage> CImageSketchProcessor::GetLineContoursImage() const
{
    return BuildContoursImage((1u << ClassLineShape) | (1u << ClassLine), ClassLineRectangle);
}

Vtrl::CPtr<IImage> CImageSketchProcessor::GetBlobContoursImage() const
{
    return BuildContoursImage(1u << ClassBlob, ClassBlobRectangle);
}

Vtrl::CPtr<IImage> CImageSketchProcessor::GetUnclassifiedContoursImage() const
{
    // No contour has class -1, so no rectangles are drawn.
    return BuildContoursImage(1u << ClassUnclassified, -1);
}

void CImageSketchProcessor::GetCellStatistics(CCellMatrix& out) const
{
    // The fields are copied one by one, so a field added to CCellMatrix needs its own line here.
    out.Rows = m_cells.Rows;
    out.Columns = m_cells.Columns;
    m_cells.Cells.CopyTo(out.Cells);
}

} // namespace Image

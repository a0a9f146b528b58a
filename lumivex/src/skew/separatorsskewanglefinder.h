// The skew of a black-and-white page from its long straight separators (rules, table borders,
// underlines).
//
// For horizontal separators, black runs shorter than a tenth of an inch are removed along the rows
// and gaps below 3 pixels closed; the remaining areas whose diagonal reaches 1.6 inch and that keep
// a fifth of an inch clear of the top and bottom edges are fitted with a least-squares line
// (lines/separatorseraser.h). The angles of the thin, straight, filled ones are averaged; they must
// agree (standard deviation at most 0.5 degree) and lie within 10 degrees. Vertical separators are
// measured the same way on the page turned by 90 degrees with RotateImage: a turn by a quarter
// maps a line at angle 90 + a to a line at a, whichever way it turns, so a page turned by +a gives
// +a in both directions (a transposition, a mirror, would give -a).
//
// Each finder owns the pool of its area nodes, so finders on different threads share nothing;
// whatever passes out of a call, every node goes back to the pool and the pool with the finder.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "Vtrl/memory.h"
#include "Vtrl/object.h"
#include "lines/separatorseraser.h"
#include "skew/skewstatus.h"

namespace Image {

class CSeparatorsSkewAngleFinder {
public:
    // Direction bits.
    static constexpr int32_t Horizontal = 1;
    static constexpr int32_t Vertical = 2;

    // `image`: black and white with equal resolutions; `directions`: Horizontal, Vertical or both.
    // Anything else is the internal error.
    CSeparatorsSkewAngleFinder(const Vtrl::CPtr<IImage>& image, int32_t directions);
    CSeparatorsSkewAngleFinder(const CSeparatorsSkewAngleFinder&) = delete;
    CSeparatorsSkewAngleFinder& operator=(const CSeparatorsSkewAngleFinder&) = delete;

    // Measures the directions asked for and combines them into the angle and the status.
    void Find();
    double GetAngle() const { return m_angleDegrees; }
    TSkewStatus GetStatus() const { return m_status; }

    // The separators of a filtered page (of width W): SS_None without two usable ones, SS_Confident
    // when one of them is at least W / 2 long, SS_Weak otherwise. `angleDegrees` is written only
    // with a status other than SS_None.
    TSkewStatus MeasureSeparators(const Vtrl::CPtr<IImage>& filtered, double& angleDegrees);
    // Labels the filtered page and keeps the long areas clear of the top and bottom margins.
    void CollectSeparators(const Vtrl::CPtr<IImage>& filtered);
    // The short strokes removed along the rows, then the small gaps closed.
    Vtrl::CPtr<IImage> FilterStrokes(const Vtrl::CPtr<IImage>& page) const;

    // The mean of the angles, SS_None when fewer than two, when |mean| > 10 degrees or when their
    // standard deviation passes 0.5 degree; else `status`.
    static TSkewStatus AverageAngles(const std::vector<double>& angles, TSkewStatus status, double& angleDegrees);
    // Equal statuses agree within 0.5 degree (their mean) or give SS_None and 0; otherwise the
    // stronger direction wins.
    static TSkewStatus CombineDirections(TSkewStatus statusH, double angleH, TSkewStatus statusV, double angleV,
                                         double& angleDegrees);

    int32_t GetMinimalStrokeLength() const { return m_minimalStrokeLength; }
    int32_t GetMinimalSeparatorLength() const { return m_minimalSeparatorLength; }
    int32_t GetMaximalSpread() const { return m_maximalSpread; }
    int32_t GetMargin() const { return m_margin; }
    const Vtrl::CTree<CSeparatorsConnectedArea>& GetSeparators() const { return m_separators; }
    // Areas alive on the finder's pool: the separators, after a call returned or failed.
    int64_t GetLiveAreaCount() const { return m_pool.LiveBlocks(); }

private:
    Vtrl::CPtr<IImage> m_image;
    int32_t m_directions = 0;
    // Declared before the separators, so that they go back to it before it goes.
    Vtrl::CBlockManager m_pool;
    Vtrl::CTree<CSeparatorsConnectedArea> m_separators;
    int32_t m_minimalStrokeLength = 1;
    int32_t m_minimalSeparatorLength = 1;
    int32_t m_maximalSpread = 1;
    int32_t m_margin = 1;
    double m_angleDegrees = 0;
    TSkewStatus m_status = SS_None;
};

} // namespace Image

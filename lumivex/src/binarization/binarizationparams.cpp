// The binarization parameters "Image.BinarizationParams", their archive form, and the result holder.
#include "binarization/binarizationparams.h"

#include "Vtrl/errors.h"
#include "Vtrl/object.h"

namespace Image {

namespace {

// Registers the parameter class under its name during static initialisation, and moves the
// parameters to and from an archive. The two halves of Serialize must keep the same fields in the
// same order, with the rectangles last, behind their count. The array setters here copy the
// contents, so later changes to the caller's array do not reach the object.
const Vtrl::CClassRegistration<CBinarizationParams, IBinarizationParams> g_registration(BinarizationParamsName,
                                                                                        Vtrl::CF_Archive);

// Four int32 coordinates of 4 bytes, as WriteRect stores them; it must change together with
// WriteRect and ReadRect.
constexpr int64_t RectBytes = 16;

void WriteRect(Vtrl::CArchive& archive, const Vtrl::CRect& rect)
{
    archive << rect.left << rect.top << rect.right << rect.bottom;
}

void ReadRect(Vtrl::CArchive& archive, Vtrl::CRect& rect)
{
    archive >> rect.left >> rect.top >> rect.right >> rect.bottom;
}

} // namespace

void CBinarizationParams::GetRectangles(Vtrl::CArray<Vtrl::CRect>& rects) const
{
    if (&rects != &m_rectangles) {
        m_rectangles.CopyTo(rects);
    }
}

void CBinarizationParams::SetRectangles(const Vtrl::CArray<Vtrl::CRect>& rects)
{
    // Passing the object's own array is a no-op instead of a copy onto itself.
    if (&rects != &m_rectangles) {
        rects.CopyTo(m_rectangles);
    }
}

void CBinarizationParams::Serialize(Vtrl::CArchive& archive)
{
    if (archive.IsStoring()) {
        archive.SerializeVersion(CurrentVersion);
        archive << m_resolution << m_textureSmoothing << m_brightnessAdjustment;
        WriteRect(archive, m_focusRect);
        archive << m_alternativePercentiles << m_textLayerSource << m_refinementPass;
        // The count goes first so that loading knows where to stop; two rectangles take 4 + 32
        // bytes.
        archive.WriteCount(m_rectangles.GetSize());
        for (int i = 0; i < m_rectangles.GetSize(); ++i) {
            WriteRect(archive, m_rectangles[i]);
        }
        return;
    }
    archive.SerializeVersion(CurrentVersion);
    // A read can raise halfway, so the values wait in locals and the members keep their old
    // contents until the last rectangle is in.
    int32_t resolution = 0;
    bool textureSmoothing = false;
    bool brightnessAdjustment = false;
    Vtrl::CRect focusRect;
    bool alternativePercentiles = false;
    bool textLayerSource = false;
    bool refinementPass = false;
    archive >> resolution >> textureSmoothing >> brightnessAdjustment;
    ReadRect(archive, focusRect);
    archive >> alternativePercentiles >> textLayerSource >> refinementPass;
    // The count is checked against the bytes that remain before anything is allocated; on a file
    // of unknown length the array grows while reading instead.
    const int32_t count = archive.ReadCount(RectBytes);
    Vtrl::CArray<Vtrl::CRect> rectangles;
    for (int32_t i = 0; i < count; ++i) {
        Vtrl::CRect rect;
        ReadRect(archive, rect);
        rectangles.Add(rect);
    }
    m_resolution = resolution;
    m_textureSmoothing = textureSmoothing;
    m_brightnessAdjustment = brightnessAdjustment;
    m_focusRect = focusRect;
    m_alternativePercentiles = alternativePercentiles;
    m_textLayerSource = textLayerSource;
    m_refinementPass = refinementPass;
    rectangles.CopyTo(m_rectangles);
}

void CBinarizationResult::SetValues(int slot, const Vtrl::CArray<uint8_t>& values)
{
    // `slot` indexes without a check; the public setters pass 0, 1 or 2.
    if (&values != &m_values[slot]) {
        values.CopyTo(m_values[slot]);
    }
}

} // namespace Image

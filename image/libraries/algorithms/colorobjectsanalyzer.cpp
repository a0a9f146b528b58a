/*
 * Sorts the gray and colour areas of a page so that colour areas can later be accepted or rejected
 * one at a time. Analyze runs the steps in a fixed order, each reading members the earlier ones
 * filled: interesting gray areas, their image, the colour records, the sure stamps, the halo
 * decision and last the record flags. IsSelectedArea then answers from the halo decision, the
 * records and the classifier. The pixel walks read maps holding, per pixel, a pointer to its area
 * or null.
 */
#include "algorithms/colorobjectsanalyzer.h"

#include <algorithm>
#include <cstdlib>

#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Image/rlestroke.h"
#include "Vtrl/errors.h"
#include "algorithms/imagelines.h"

CColorObjectsAnalyzer::CColorObjectsAnalyzer(const Vtrl::CPtr<Image::IImage>& image, const CLayerComponentList& colors,
                                             const CLayerComponentList& grays,
                                             const Vtrl::CPtr<Image::IBinaryClassifier>& classifier)
    : m_image(image), m_colors(colors), m_grays(grays), m_classifier(classifier)
{
    Vtrl::CheckInternal(image != nullptr && image->GetColorType() == Image::ICT_RGB);
    m_resolution = AlgorithmLines::ResolutionOf(*image);
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    m_width = info->GetWidth();
    m_height = info->GetHeight();
    CheckLayerComponentList(colors, m_width, m_height);
    CheckLayerComponentList(grays, m_width, m_height);
}

void CColorObjectsAnalyzer::Analyze(Image::IImageServices& services)
{
    m_interestingGray.DeleteAll();
    m_interestingGrayImage = nullptr;
    m_records.DeleteAll();
    m_sureStamps.DeleteAll();
    m_stampGroups = 0;
    m_removeHalo = false;

    SelectInterestingGrayAreas();
    BuildInterestingGrayImage(services);
    CalculateColorAreaFeatures(m_image, m_colors, m_grays, m_interestingGray, m_interestingGrayImage, m_records);
    SelectSureStampAreas();
    // Gathers the hue group bits of the sure stamps into one mask, which MarkColorAreaFlags needs
    // complete before it runs.
    for (const auto& node : m_sureStamps) {
        m_stampGroups = static_cast<uint8_t>(m_stampGroups | m_records.Get(node.Value)->HueGroups);
    }
    DecideHaloRemoval();
    MarkColorAreaFlags(m_colors, Vtrl::CSize(m_width, m_height), m_sureStamps, m_stampGroups, m_records);
}

bool CColorObjectsAnalyzer::IsSelectedArea(const CLayerComponent* area) const
{
    // Tested before the lookup, so an area without a record is accepted here rather than raising
    // the internal error; before the first Analyze this holds for every area.
    if (m_colors.Components.IsEmpty() || m_classifier == nullptr || !m_removeHalo) {
        return true;
    }
    const Vtrl::CPtrOwner<CColorAreaFeatures>* record = m_records.Lookup(area);
    Vtrl::CheckInternal(record != nullptr && record->Get() != nullptr);
    if ((*record)->SureStamp) {
        return true;
    }
    Image::CFeatureVector features;
    (*record)->GetFeatures(features);
    return m_classifier->Classify(features) == -1;
}

void CColorObjectsAnalyzer::SelectInterestingGrayAreas()
{
    // The division truncates: at 200 dots per inch the limit is 2000 / 300 = 6 pixels.
    const int32_t least = m_resolution * 10 / 300;
    for (const CLayerComponent* gray : m_grays.Components) {
        if (gray->PixelCount >= least && !IsGrayAreaCoveredByColor(*gray)) {
            m_interestingGray.Set(gray);
        }
    }
}

bool CColorObjectsAnalyzer::IsGrayAreaCoveredByColor(const CLayerComponent& gray) const
{
    int64_t onColor = 0, colorPixels = 0;
    CLayerComponentSet met;
    const CLayerComponent* last = nullptr;
    const Vtrl::CRect& r = gray.Rect;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        CLayerComponent* const* grays = m_grays.Row(y);
        CLayerComponent* const* colors = m_colors.Row(y);
        for (int32_t x = r.left; x < r.right; ++x) {
            const CLayerComponent* color = colors[x];
            if (grays[x] != &gray || color == nullptr) {
                continue;
            }
            ++onColor;
            // Remembering the last area spares a set lookup per pixel; the set makes an area met
            // again on another row count once, with its whole pixel count, not just the overlap.
            if (color != last) {
                last = color;
                if (!met.Has(color)) {
                    met.Add(color);
                    colorPixels += color->PixelCount;
                }
            }
        }
    }
    const int64_t e = gray.PixelCount;
    // For a gray area of 100 pixels, 71 must lie on colour (700 < 710; 70 fails), and the summed
    // colour areas must differ from 100 by at least 34 (100 < 102). With no colour met the first
    // test fails.
    return e * 7 < onColor * 10 && e < std::abs(e - colorPixels) * 3;
}

void CColorObjectsAnalyzer::BuildInterestingGrayImage(Image::IImageServices& services)
{
    Vtrl::CPtr<Image::IImage> image = services.CreateMemoryRLEImage(m_image->GetImageInfo());
    const Vtrl::CPtr<Image::IRLEImageWriter> writer = AlgorithmLines::WriterOf<Image::IRLEImageWriter>(image.Get());
    const CLayerComponent* last = nullptr;
    bool lastInteresting = false;
    for (int32_t y = 0; y < m_height; ++y) {
        CLayerComponent* const* row = m_grays.Row(y);
        Image::CRleStroke* out = writer->BeginLine(y);
        int32_t start = -1;
        // The extra step at x == m_width reads no map entry and closes a stroke reaching the right
        // edge: with width 5 and pixels 3 and 4 inside, it writes [3, 5). Adjoining interesting
        // areas share one stroke.
        for (int32_t x = 0; x <= m_width; ++x) {
            bool inside = false;
            if (x < m_width && row[x] != nullptr) {
                if (row[x] != last) {
                    last = row[x];
                    lastInteresting = m_interestingGray.Has(last);
                }
                inside = lastInteresting;
            }
            if (inside && start < 0) {
                start = x;
            } else if (!inside && start >= 0) {
                *out++ = Image::CRleStroke{static_cast<int16_t>(start), static_cast<int16_t>(x)};
                start = -1;
            }
        }
        *out++ = RleTerminator;
        writer->EndLine(y, out);
        writer->UnlockLine(y);
    }
    m_interestingGrayImage = std::move(image);
}

void CColorObjectsAnalyzer::SelectSureStampAreas()
{
    const int32_t small = m_resolution * 30 / 300, large = m_resolution * 500 / 300;
    for (const CLayerComponent* color : m_colors.Components) {
        const CColorAreaFeatures& record = *m_records.Get(color);
        const bool alone = record.Pixels > small && record.GrayAround.GetCount() == 0;
        // Exactly half under gray still passes: 300 of 600 pixels does, 301 does not. The size
        // test comes first and keeps the divisor above zero.
        const bool largeAndClear = record.Pixels > large && !(record.UnderGray * 100.0 / record.Pixels > 50);
        if (alone || largeAndClear) {
            m_sureStamps.Set(color);
        }
    }
}

void CColorObjectsAnalyzer::DecideHaloRemoval()
{
    int64_t interesting = 0, near = 0;
    for (const CLayerComponent* gray : m_grays.Components) {
        if (m_interestingGray.Has(gray)) {
            ++interesting;
            near += IsNearOtherColor(*gray) ? 1 : 0;
        }
    }
    // True when more than a quarter are near colour: of 8 areas, 3 suffice and 2 do not. Without
    // interesting areas it is 0 < 0, so halos stay.
    m_removeHalo = interesting < 4 * near;
}

bool CColorObjectsAnalyzer::IsNearOtherColor(const CLayerComponent& gray) const
{
    const int32_t least = m_resolution * 10 / 300;
    const Vtrl::CRect& r = gray.Rect;
    // The grown rectangle is clamped to the page, since the map has no entries outside it.
    const int32_t left = std::max(r.left - 2, 0), right = std::min(r.right + 2, m_width);
    const int32_t bottom = std::min(r.bottom + 2, m_height);
    const CLayerComponent* last = nullptr;
    for (int32_t y = std::max(r.top - 2, 0); y < bottom; ++y) {
        CLayerComponent* const* row = m_colors.Row(y);
        for (int32_t x = left; x < right; ++x) {
            const CLayerComponent* color = row[x];
            if (color != nullptr && color != last) {
                last = color;
                if (color->PixelCount >= least && !m_sureStamps.Has(color)) {
                    return true;
                }
            }
        }
    }
    return false;
}

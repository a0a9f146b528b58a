// Finds the colour objects of a colour page that a colour layer should keep: the sure stamps, and
// whether the coloured halos around gray text are to be removed, and then, area by area, whether
// a colour area is selected (a sure stamp, or so judged by a two-class classifier over its
// features, colorareafeatures.h).
//
// Size thresholds are stated for 300 dots per inch and scaled by the page's resolution r in
// integer arithmetic: r 10 / 300 (a gray area worth looking at, a colour area worth counting
// near one), r 30 / 300 and r 500 / 300 (sure stamps).
#pragma once

#include <cstdint>

#include "Image/binaryclassifier.h"
#include "Image/image.h"
#include "Image/imageservices.h"
#include "Vtrl/object.h"
#include "algorithms/colorareafeatures.h"

class CColorObjectsAnalyzer {
public:
    // `image`: the colour page (required, colour, with equal horizontal and vertical resolutions);
    // `colors`, `grays`: its colour and gray areas with their maps, of the page's size (the
    // internal error otherwise). The lists are not copied: they must outlive the analyser.
    // `classifier` may be null.
    CColorObjectsAnalyzer(const Vtrl::CPtr<Image::IImage>& image, const CLayerComponentList& colors,
                          const CLayerComponentList& grays, const Vtrl::CPtr<Image::IBinaryClassifier>& classifier);
    CColorObjectsAnalyzer(const CColorObjectsAnalyzer&) = delete;
    CColorObjectsAnalyzer& operator=(const CColorObjectsAnalyzer&) = delete;

    // Finds the interesting gray areas, builds the colour areas' records, the sure stamps and
    // the halo decision, and marks the records' flags. May be called again; each call starts over.
    // The dilation of the records runs the outside stroke transformers by name (see
    // CalculateColorAreaFeatures).
    void Analyze(Image::IImageServices& services);
    // Whether the colour area `area` is selected: always when there are no colour areas, no
    // classifier or halos are not to be removed; else a sure stamp is, and any other area is when
    // the classifier answers -1 for its features. Once halos are to be removed, an area without a
    // record (not of the colour list) is the internal error.
    bool IsSelectedArea(const CLayerComponent* area) const;

    // The halo decision of the last Analyze (false before).
    bool ShouldRemoveHalo() const { return m_removeHalo; }
    const CLayerComponentSet& GetInterestingGrayAreas() const { return m_interestingGray; }
    const CLayerComponentSet& GetSureStampAreas() const { return m_sureStamps; }
    const CColorAreaFeaturesMap& GetRecords() const { return m_records; }
    // The interesting gray pixels of the last Analyze, a black-and-white image (null before).
    const Vtrl::CPtr<Image::IImage>& GetInterestingGrayImage() const { return m_interestingGrayImage; }

    // The steps of Analyze.
    void SelectInterestingGrayAreas();
    // More than seven tenths of the gray area's pixels lie on colour, and the colour areas met
    // there are not about its size (their summed pixel counts differ from its own by more than a
    // third of it).
    bool IsGrayAreaCoveredByColor(const CLayerComponent& gray) const;
    void BuildInterestingGrayImage(Image::IImageServices& services);
    void SelectSureStampAreas();
    void DecideHaloRemoval();
    // The colour map around the gray area's rectangle grown by 2 holds a colour area of at least
    // r 10 / 300 pixels that is not a sure stamp.
    bool IsNearOtherColor(const CLayerComponent& gray) const;

private:
    Vtrl::CPtr<Image::IImage> m_image;
    const CLayerComponentList& m_colors;
    const CLayerComponentList& m_grays;
    Vtrl::CPtr<Image::IBinaryClassifier> m_classifier;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_resolution = 0;
    CLayerComponentSet m_interestingGray;
    Vtrl::CPtr<Image::IImage> m_interestingGrayImage;
    CColorAreaFeaturesMap m_records;
    CLayerComponentSet m_sureStamps;
    uint8_t m_stampGroups = 0;
    bool m_removeHalo = false;
};

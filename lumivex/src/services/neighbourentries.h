// The entries through which the image services reach analysers and documents of other
// subsystems: one table, keyed by the name of the class or function called.
//
// An entry's subsystem installs the real function at module start (SetNeighbourEntry); until then
// a call raises the internal error with the condition "not available yet" and the entry's name as
// the function. Tests put fakes in place with CScopedNeighbourEntry, which restores what was there
// before. Each entry is declared once below with its signature; the table checks on every look-up
// that the function stored under a name has that entry's signature.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "Image/colordescription.h"
#include "Image/createdocumentmode.h"
#include "Image/image.h"
#include "Image/imagedocument.h"
#include "Image/imageservices.h"
#include "Image/region.h"
#include "Vtrl/archive.h"
#include "Vtrl/array.h"
#include "Vtrl/errors.h"
#include "Vtrl/object.h"
#include "document/imagedocuments.h"

namespace Image {

template <class Signature> struct CNeighbourEntry {
    const char16_t* Name;
};

// --- Skew and orientation ------------------------------------------------------------------------

// (image, second image or null, request flags, out angles in degrees) -> main angle in degrees.
inline constexpr CNeighbourEntry<double(const Vtrl::CPtr<IImage>&, const Vtrl::CPtr<IImage>&, uint32_t,
                                        Vtrl::CArray<double>&)>
    FindSkewAnglesCoreEntry{u"FindSkewAnglesCore"};
// (gray image, sides at most 240) -> 0 undecided, 1 or 2; a detector made and destroyed per call.
inline constexpr CNeighbourEntry<int32_t(const Vtrl::CPtr<IImage>&)> BarcodeOrientationDetectorEntry{
    u"CBarcodeOrientationDetector"};

// --- Image quality and colour analysis -----------------------------------------------------------

// One cluster of a 256-bin gray histogram.
struct CHistogramCluster {
    int64_t PixelCount = 0;
    // Sum over the cluster's bins of bin index x count.
    int64_t WeightedBinSum = 0;
};
using CGrayHistogram = std::array<int64_t, 256>;
// (histogram, out clusters in bin order).
inline constexpr CNeighbourEntry<void(const CGrayHistogram&, std::vector<CHistogramCluster>&)>
    SimpleHistogramClustersFinderEntry{u"CSimpleHistogramClustersFinder"};

// (document, requests, out records): one record per request, from the text colour finder.
inline constexpr CNeighbourEntry<void(IImageDocument&, const Vtrl::CArray<CRegionColorRequest>&,
                                      Vtrl::CArray<CTextColorDescription>&)>
    TextColorFinderEntry{u"CTextColorFinder"};
// (requests, mode, colour planes, black-and-white page, out records).
inline constexpr CNeighbourEntry<void(const Vtrl::CArray<CRegionColorRequest>&, int32_t,
                                      const CDocumentColorComponents&, const Vtrl::CPtr<IImage>&,
                                      Vtrl::CArray<CColorDescription>&)>
    BackgroundColorFinderEntry{u"CBackgroundColorFinder"};
// (gray image or null, black-and-white image, blobs, out records appended, one per blob).
inline constexpr CNeighbourEntry<void(const Vtrl::CPtr<IImage>&, const Vtrl::CPtr<IImage>&,
                                      const Vtrl::CObjectArray<IRegion>&, Vtrl::CArray<CColorDescription>&)>
    BlobColorsFinderEntry{u"CBlobColorsFinder"};

// --- The table -----------------------------------------------------------------------------------

namespace NeighbourEntries {
// The function stored under `name`, or an empty any.
std::any Get(const char16_t* name);
// Stores `function` (an empty any removes the entry) and returns what was there.
std::any Exchange(const char16_t* name, std::any function);
[[noreturn]] void RaiseNotAvailable(const char16_t* name);
} // namespace NeighbourEntries

// The function of `entry`; "not available yet" when none is installed. A function of another
// signature stored under the name is the internal error.
template <class Signature> std::function<Signature> GetNeighbourEntry(const CNeighbourEntry<Signature>& entry)
{
    const std::any stored = NeighbourEntries::Get(entry.Name);
    if (!stored.has_value()) {
        NeighbourEntries::RaiseNotAvailable(entry.Name);
    }
    const auto* function = std::any_cast<std::function<Signature>>(&stored);
    Vtrl::CheckInternal(function != nullptr && static_cast<bool>(*function));
    return *function;
}

// Installs the real function of `entry` (module start of its subsystem).
template <class Signature>
void SetNeighbourEntry(const CNeighbourEntry<Signature>& entry, std::function<Signature> function)
{
    Vtrl::CheckInternal(static_cast<bool>(function));
    NeighbourEntries::Exchange(entry.Name, std::any(std::move(function)));
}

// Puts `function` in place of `entry` for the lifetime of the object (tests).
template <class Signature> class CScopedNeighbourEntry {
public:
    CScopedNeighbourEntry(const CNeighbourEntry<Signature>& entry, std::function<Signature> function)
        : m_name(entry.Name), m_before(NeighbourEntries::Exchange(entry.Name, std::any(std::move(function))))
    {
    }
    ~CScopedNeighbourEntry() { NeighbourEntries::Exchange(m_name, std::move(m_before)); }
    CScopedNeighbourEntry(const CScopedNeighbourEntry&) = delete;
    CScopedNeighbourEntry& operator=(const CScopedNeighbourEntry&) = delete;

private:
    const char16_t* m_name;
    std::any m_before;
};

} // namespace Image

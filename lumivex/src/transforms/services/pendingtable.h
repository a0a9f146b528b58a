// The table behind the pending definitions of transformationpending.cpp: the doors of the
// transformation services to classes and functions of subsystems not built yet.
//
// A pending definition looks its door's name up here (the name of the real class or function,
// such as "InpaintImage" or "CImageColorTypeDetector::Detect"). A test puts a fake there with
// CScopedPendingFake; with none, the call raises the internal error with the condition "not
// available yet" and the door's name as the function. Nothing outside the tests stores into the
// table, so a build without fakes answers every pending door with that error. When a class
// arrives, its pending definitions leave transformationpending.cpp and its fake test becomes real.
#pragma once

#include <any>
#include <functional>
#include <utility>

#include "Image/binarization.h"
#include "Image/coordinatesconverter.h"
#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Image/region.h"
#include "Vtrl/array.h"
#include "Vtrl/errors.h"
#include "Vtrl/geometry.h"
#include "Vtrl/unicodestring.h"
#include "rle/rleimagebody.h"

class CColorityMap;

namespace Image {
class IImageTransformationServices;
}

namespace Image::PendingDoors {

// The function stored under `name`, or an empty any.
std::any Get(const char16_t* name);
// Stores `function` (an empty any removes the entry) and returns what was there.
std::any Exchange(const char16_t* name, std::any function);
[[noreturn]] void RaiseNotAvailable(const char16_t* name);

// Calls the fake stored under `name` with `args`; "not available yet" without one. A fake of
// another signature is the internal error.
template <class Signature, class... Args> decltype(auto) Call(const char16_t* name, Args&&... args)
{
    const std::any stored = Get(name);
    if (!stored.has_value()) {
        RaiseNotAvailable(name);
    }
    const auto* function = std::any_cast<std::function<Signature>>(&stored);
    Vtrl::CheckInternal(function != nullptr && static_cast<bool>(*function));
    const std::function<Signature> copy = *function; // the call never holds the table
    return copy(std::forward<Args>(args)...);
}

// Puts `function` under `name` for the lifetime of the object (tests).
template <class Signature> class CScopedPendingFake {
public:
    CScopedPendingFake(const char16_t* name, std::function<Signature> function)
        : m_name(name), m_before(Exchange(name, std::any(std::move(function))))
    {
    }
    ~CScopedPendingFake() { Exchange(m_name, std::move(m_before)); }
    CScopedPendingFake(const CScopedPendingFake&) = delete;
    CScopedPendingFake& operator=(const CScopedPendingFake&) = delete;

private:
    const char16_t* m_name;
    std::any m_before;
};

// The pending doors: each name with the signature of its fake. The fake of a class method gets
// the constructor's arguments first, then the method's.
using TImage = Vtrl::CPtr<IImage>;
// (median radius, sigma1, sigma2, kernel size, zoom, source).
using TContourSmoother = CRLEImageDataPtr(int32_t, double, double, int32_t, int32_t, const CRLEImageDataPtr&);
inline constexpr char16_t ContourSmootherName[] = u"CBWImageContourSmoother::Smooth";
// (image, second image, converter, region, flags); the constructor not given leaves its nulls.
using TColorTypeDetector = int32_t(const TImage&, const TImage&, const Vtrl::CPtr<ICoordinatesConverter>&,
                                   const Vtrl::CPtr<IRegion>&, uint32_t);
inline constexpr char16_t ColorTypeDetectorName[] = u"CImageColorTypeDetector::Detect";
using TBlendTable = void();
inline constexpr char16_t BlendTableName[] = u"CColorityLayersSplitter::InitBlendTable";
using TLayersSplit = void(const TImage&, const Vtrl::CPtr<Vtrl::IObject>&, TImage&, TImage&, TImage&);
inline constexpr char16_t LayersSplitName[] = u"CColorityLayersSplitter::Split";
using TColorFinder = TImage(const TImage&, const uint8_t (&)[3], const CColorityMap*);
inline constexpr char16_t ColorFinderName[] = u"CColorFinder::FindColor";
using TQualityOld = int32_t(const TImage&, int32_t, int32_t, const Vtrl::CRect&);
inline constexpr char16_t QualityOldName[] = u"EstimateImageQualityOld";
using TQualityOldMargins = int32_t(const TImage&, int32_t, int32_t, int32_t);
inline constexpr char16_t QualityOldMarginsName[] = u"EstimateImageQualityOldWithMargins";
using TTextMaskSplit = void(const TImage&, const TImage&, int32_t, Vtrl::CObjectArray<Vtrl::IObject>&);
inline constexpr char16_t TextMaskSplitName[] = u"CTextMaskSplitter::Split";

} // namespace Image::PendingDoors

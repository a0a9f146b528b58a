// Image::ICreateDocumentMode ("Image.CreateDocumentMode"): how document creation prepares and
// stores a page: option bits, rotation, skew-search flags, assumed resolution and paper size,
// preview size, background colour, a fixed binarization threshold, garbage regions to clean, an
// optional pre-transformation and optional given skew angles. The image services make a default
// one when the host passes none.
#pragma once

#include <cstdint>

#include "Image/binaryattributes.h"
#include "Image/colordescription.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "Vtrl/rational.h"

namespace Image {

class IAlgorithm;
class IRegionsWithGarbage;
class ISkewAngles;

inline constexpr const char16_t* CreateDocumentModeName = u"Image.CreateDocumentMode";

class VTRL_API ICreateDocumentMode : public IBinaryAttributes {
public:
    virtual Vtrl::rational GetRotationAngle() const = 0;
    virtual void SetRotationAngle(const Vtrl::rational& angle) = 0;
    virtual uint32_t GetSkewFlags() const = 0;
    // Keeps the low six bits.
    virtual void SetSkewFlags(uint32_t flags) = 0;
    virtual int32_t GetResolutionX() const = 0;
    virtual int32_t GetResolutionY() const = 0;
    // Both above 0.
    virtual void SetResolution(int32_t x, int32_t y) = 0;
    // Millimetres, both above 0.
    virtual void SetPaperSize(Vtrl::CSize sizeMm) = 0;
    // A paper size from the format table; another number is the internal error.
    virtual void SetPaperFormat(int32_t format) = 0;
    virtual Vtrl::CSize GetPaperSize() const = 0;
    virtual Vtrl::CSize GetPreviewSize() const = 0;
    // Both at least 1.
    virtual void SetPreviewSize(Vtrl::CSize size) = 0;
    virtual CColorDescription GetBackgroundColor() const = 0;
    virtual void SetBackgroundColor(const CColorDescription& color) = 0;
    virtual int32_t GetThreshold() const = 0;
    virtual void SetThreshold(int32_t threshold) = 0;
    // The mode's own list, edited in place; not counted for the caller.
    virtual IRegionsWithGarbage* GetRegionsWithGarbage() = 0;
    virtual Vtrl::CPtr<IAlgorithm> GetPreTransformation() const = 0;
    virtual void SetPreTransformation(const Vtrl::CPtr<IAlgorithm>& algorithm) = 0;
    virtual Vtrl::CPtr<ISkewAngles> GetSkewAngles() const = 0;
    virtual void SetSkewAngles(const Vtrl::CPtr<ISkewAngles>& angles) = 0;
    // Clears the geometry options, the rotation, the skew flags and the garbage regions.
    virtual void ResetGeometry() = 0;
    // A copy.
    virtual Vtrl::CPtr<ICreateDocumentMode> Clone() const = 0;
};

} // namespace Image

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

// The option bits of a create-document mode's attribute word.
enum TCreateDocumentModeBits : int32_t {
    // The document owns its folder and deletes it when it is released.
    CDM_OwnsFolder = 1 << 0,
    CDM_Invert = 1 << 8,
    CDM_Mirror = 1 << 9,
    // The rotation flag for every rotation; not together with CDM_BackgroundFromPage.
    CDM_RotationFlag = 1 << 10,
    // The rotation background colour is taken from the page.
    CDM_BackgroundFromPage = 1 << 11,
    // The skew search runs on a fresh binarization that replaces the black-and-white page.
    CDM_SkewOnFreshBinarization = 1 << 12,
    CDM_ColorAsGray = 1 << 15,
    CDM_BWOnly = 1 << 16,
    // The resolution decision takes the assumed resolutions.
    CDM_UseAssumedResolution = 1 << 17,
    CDM_Preview = 1 << 18,
    // The resolution decision estimates the resolution from the paper size.
    CDM_ResolutionFromPaper = 1 << 20,
    // Written files are flushed to disk when physical memory is low.
    CDM_FlushWhenMemoryLow = 1 << 21,
    // The resolution decision doubles the size of low-resolution pages.
    CDM_DoubleLowResolution = 1 << 22,
    // The page is a photo; CDM_NotPhoto says it is not (CDM_Photo wins).
    CDM_Photo = 1 << 24,
    CDM_NotPhoto = 1 << 25,
    CDM_ChromaDownsampled = 1 << 26,
    CDM_TiffPlanes = 1 << 27,
    // TIFF planes for a textual source that is not black-and-white.
    CDM_TiffPlanesForTextualSource = 1 << 28,
    CDM_TiffBWPage = 1 << 29,
    CDM_FastBinarizer = 1 << 30,
    // The document binarization treats a page with a text layer like any other page.
    CDM_IgnoreTextLayer = static_cast<int32_t>(1u << 31),
};

// The word of a new mode: CDM_BackgroundFromPage, CDM_FlushWhenMemoryLow, CDM_ChromaDownsampled,
// CDM_TiffPlanesForTextualSource and CDM_TiffBWPage.
inline constexpr int32_t DefaultCreateDocumentModeBits = 0x34200800;
// The bits ResetGeometry clears: inversion, mirroring and the resolution options.
inline constexpr int32_t CreateDocumentModeGeometryBits = 0x520300;

// The paper formats of SetPaperFormat.
enum TPaperFormat : int32_t {
    // 297 x 420 mm.
    PF_A3 = 0,
    // 210 x 297 mm.
    PF_A4 = 1,
    // 148 x 210 mm.
    PF_A5 = 2,
    // 216 x 356 mm.
    PF_USLegal = 3,
    // 216 x 279 mm.
    PF_USLetter = 4,
    // 184 x 267 mm.
    PF_USExecutive = 5,
};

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

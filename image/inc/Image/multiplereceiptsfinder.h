// The multiple receipts finder ("Image.MultipleReceiptsFinder") and its parameters
// ("Image.MultipleReceiptsFinderParams"): every receipt lying on one photographed or scanned page,
// as a quadrangle or cut out straight.
//
// The page is scaled to a working image of about 500 x 500 pixels and binarized so that paper is
// black; every connected paper area (a component: one receipt, or several that touch) is reduced to
// a simplified outline, and the receipts subset solver chooses the candidate rectangles that cover
// it best, or falls back to the outline's bounding rectangle. A page without contrast between paper
// and background (a uniform or nearly uniform photo) has no paper area: it gives no receipt.
//
//   Vtrl::CPtr<Image::IMultipleReceiptsFinder> finder =
//       Vtrl::CreateObject<Image::IMultipleReceiptsFinder>(Image::MultipleReceiptsFinderClassName);
//   Vtrl::CPtr<Image::IMultipleReceiptsFinderParams> params =
//       Vtrl::CreateObject<Image::IMultipleReceiptsFinderParams>(Image::MultipleReceiptsFinderParamsClassName);
//   Vtrl::CArray<Image::CReceiptQuadrangle> receipts;
//   finder->Find(photo, params, receipts);
//
// Neither class has an archive form. A finder keeps the parameters of its latest call: one finder
// serves one call at a time.
#pragma once

#include <cstdint>

#include "Image/coordinatesconverter.h"
#include "Image/image.h"
#include "Image/receiptquadrangle.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* MultipleReceiptsFinderParamsClassName = u"Image.MultipleReceiptsFinderParams";

// The finder's settings, each read when a call starts. The setters store any value; values the
// stages cannot use (a tolerance not above 0, a negative angle, fraction or border) are the
// internal error of the call that uses them.
class VTRL_API IMultipleReceiptsFinderParams : public virtual Vtrl::IObject {
public:
    // Douglas-Peucker distance of the outline simplification, in working-image pixels (1.0).
    virtual double GetOutlineTolerance() const = 0;
    virtual void SetOutlineTolerance(double toleranceInPixels) = 0;
    // Turning angle below which an outline vertex counts as flat, in degrees (4.0).
    virtual double GetOutlineAngleThreshold() const = 0;
    virtual void SetOutlineAngleThreshold(double angleDegrees) = 0;
    // Share of a component's area that small outline triangles may remove in total (0.005).
    virtual double GetOutlineAreaFraction() const = 0;
    virtual void SetOutlineAreaFraction(double fraction) = 0;
    // Stored for compatibility; no stage reads them (10.0 and 0.1).
    virtual double GetSolverValueA() const = 0;
    virtual void SetSolverValueA(double value) = 0;
    virtual double GetSolverValueB() const = 0;
    virtual void SetSolverValueB(double value) = 0;
    // The first weight of the cover cost; the cost does not read it (0.5).
    virtual double GetProblemWeightA() const = 0;
    virtual void SetProblemWeightA(double weight) = 0;
    // Weights of the cost's overlap, uncovered and outside terms (0.5, 1.0 and 0.1).
    virtual double GetOverlapWeight() const = 0;
    virtual void SetOverlapWeight(double weight) = 0;
    virtual double GetUncoveredWeight() const = 0;
    virtual void SetUncoveredWeight(double weight) = 0;
    virtual double GetOutsideWeight() const = 0;
    virtual void SetOutsideWeight(double weight) = 0;
    // A black frame of width min(Border, 1) is drawn around the working image, and candidates are
    // kept Border pixels inside it (0). A negative border is the internal error of the call.
    virtual int32_t GetBorder() const = 0;
    virtual void SetBorder(int32_t borderInPixels) = 0;
};

inline constexpr const char16_t* MultipleReceiptsFinderClassName = u"Image.MultipleReceiptsFinder";

class VTRL_API IMultipleReceiptsFinder : public virtual Vtrl::IObject {
public:
    // Appends every receipt of `image` (any colour type) to `quadrangles` (which must be empty), in
    // the image's coordinates, component by component. True when the solver accepted its choice for
    // every component, false when some component fell back to its outline's bounding rectangle. No
    // image or parameters, or a non-empty array, is the internal error.
    virtual bool Find(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IMultipleReceiptsFinderParams>& params,
                      Vtrl::CArray<CReceiptQuadrangle>& quadrangles) = 0;
    // For every receipt, in the order of Find: the receipt cut out of `image`, turned so that its
    // side from corner 1 to corner 0 is vertical, at least 1 x 1 pixels, of the image's colour type
    // (pixels outside the receipt's component are black), and the converter from `image` to it.
    // Both arrays must be empty. Result and errors as for Find.
    virtual bool ExtractReceipts(const Vtrl::CPtr<IImage>& image,
                                 const Vtrl::CPtr<IMultipleReceiptsFinderParams>& params,
                                 Vtrl::CObjectArray<IImage>& images,
                                 Vtrl::CObjectArray<ICompoundCoordinatesConverter>& converters) = 0;
    // ExtractReceipts without the converters.
    virtual bool ExtractReceiptImages(const Vtrl::CPtr<IImage>& image,
                                      const Vtrl::CPtr<IMultipleReceiptsFinderParams>& params,
                                      Vtrl::CObjectArray<IImage>& images) = 0;
};

} // namespace Image

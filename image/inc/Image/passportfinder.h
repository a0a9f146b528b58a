// The passport finders ("Image.PassportFinder", "Image.PassportFinderNew") and the parameters of the
// first ("Image.PassportFinderParams"): the open two-page spreads of a passport in a colour photo,
// best first, and the two pages of a spread cut out straightened and upright.
//
//   const auto finder = Vtrl::CreateObject<Image::IPassportFinder>(Image::PassportFinderClassName);
//   const auto params = Vtrl::CreateObject<Image::IPassportFinderParams>(Image::PassportFinderParamsClassName);
//   params->SetCount(3);
//   const auto spreads = Vtrl::CreateObject<Image::IPassportHypoteses>(Image::PassportHypotesesClassName);
//   finder->FindPassport(photo, params, spreads);
//   Vtrl::CPtr<Image::IImage> first, second;
//   if (spreads->GetCount() > 0) finder->ExtractPages(photo, spreads->GetAt(0), first, second);
//
// Only 24-bit colour photos are searched: any other image gives no spread and no error. Failures of
// the outside transformers and of the passport-pages model loading pass through, and the host's
// list then holds nothing of the call.
//
// The operations are virtual in the order given, which is fixed.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/passporthypotheses.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* PassportFinderClassName = u"Image.PassportFinder";
inline constexpr const char16_t* PassportFinderNewClassName = u"Image.PassportFinderNew";
inline constexpr const char16_t* PassportFinderParamsClassName = u"Image.PassportFinderParams";

// A new object has count 1 and flag true. No archive form (storing or loading it is the internal
// error).
class VTRL_API IPassportFinderParams : public virtual Vtrl::IObject {
public:
    // The number of spreads wanted; FindPassport refuses a count below 1 (the internal error).
    virtual int32_t GetCount() const = 0;
    virtual void SetCount(int32_t count) = 0;
    // Kept for the host; the finder does not read it.
    virtual bool GetFlag() const = 0;
    virtual void SetFlag(bool flag) = 0;
};

// Stateless. Its archive is an int32 0, an int32 0 and a double 0.0, read back and ignored.
class VTRL_API IPassportFinder : public virtual Vtrl::IObject {
public:
    // Appends to `spreads` (required; what it holds stays first) up to min(count, 20) spreads of
    // `image` in its coordinates, the best first, found with the neural page check. When the whole
    // image gives none, its central part is searched once more (a tenth of the shorter side and
    // two tenths of the longer side cut off at each end). Missing arguments are the internal error.
    virtual void FindPassport(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IPassportFinderParams>& params,
                              const Vtrl::CPtr<IPassportHypoteses>& spreads) = 0;
    // The two pages of `spread` cut out of `image`, each straightened to the aspect ratio 1.41 and
    // turned upright by the spread's orientation code (0..3; any other code, a missing page or a
    // degenerate quadrangle is the internal error), page 1 first as read.
    virtual void ExtractPages(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IPassportHypotesis>& spread,
                              Vtrl::CPtr<IImage>& firstPage, Vtrl::CPtr<IImage>& secondPage) = 0;
    // Does nothing; kept for the operation order.
    virtual void Reserved() = 0;
};

// Builds on each Find a working image of the photo; one object serves one thread at a time. No
// archive form.
class VTRL_API IPassportFinderNew : public virtual Vtrl::IObject {
public:
    // Fills `spreads` (required empty) with up to min(count, 20) spreads of `image` (required) in
    // its coordinates, by score, largest first, except that the neural check (when asked) may put a
    // spread of its two best page crops, score 0, first. A count below 1 is the internal error.
    virtual void Find(const Vtrl::CPtr<IImage>& image, Vtrl::CObjectArray<IPassportHypotesis>& spreads, int32_t count,
                      bool neuralCheck) = 0;
};

} // namespace Image

// Image::IReceiptFinder ("Image.ReceiptFinder"), its parameters Image::IReceiptFinderParams
// ("Image.ReceiptFinderParams") and Image::ILowContrastReceiptDetector
// ("Image.LowContrastReceiptDetector"): one receipt (a long strip of paper) outlined in a gray or
// colour photograph, and whether a photograph is a faint receipt.
//
// The finder shrinks the photograph to a working image of about `processing size`² pixels, finds
// straight edge segments across and along the rows, keeps the segments that lie in lines of text
// (the host's text rectangles) out of the line search, merges the rest into side curves, drops the
// curves that are short, faint or cut through text, and lets the new sheet-crop estimator choose
// the best quadrangle; the polygon follows the chosen side curves on the photograph itself.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* ReceiptFinderClassName = u"Image.ReceiptFinder";
inline constexpr const char16_t* ReceiptFinderParamsClassName = u"Image.ReceiptFinderParams";
inline constexpr const char16_t* LowContrastReceiptDetectorClassName = u"Image.LowContrastReceiptDetector";

// One piece of text found on the photograph by the host, in its pixels (right and bottom
// exclusive). Kind 0 is a text line: the median height of the kind-0 items sets which of them are
// the receipt's main lines (half to one and a half times the median), whose segments no side may
// use or cut through; the others, and kind-1 items of 0.8 to 1.2 times the median, are minor text
// that a top or bottom side may cut only sparingly. Items of other kinds are ignored.
struct CReceiptTextRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    int32_t Kind = 0;
};

// Thirteen plain values; the setters store without a check. Find refuses (the internal error) what
// it cannot use, and reading an archive refuses the same values with ERR_BAD_ARCHIVE (see
// IsUsableReceiptFinderValue in the library). Archive: version 0, then the thirteen fields in the
// order below as raw little-endian bytes, int32 as 4 and double as 8 bytes: 68 bytes.
class VTRL_API IReceiptFinderParams : public virtual Vtrl::IObject {
public:
    // Gray opening (across the rows for the vertical search, along them for the horizontal one)
    // of this size before the line search; 0 or less: none; at most 200. Default 0.
    virtual int32_t GetMorphologySize() const = 0;
    virtual void SetMorphologySize(int32_t size) = 0;
    // The working image is shrunk until sqrt(width x height) is at most this; at least 1.
    // Default 355.
    virtual int32_t GetProcessingSize() const = 0;
    virtual void SetProcessingSize(int32_t size) = 0;
    // Line finder: a seed is used only when its strength exceeds this (held to 0 .. 255).
    // Default 1.
    virtual int32_t GetMinSegmentStrength() const = 0;
    virtual void SetMinSegmentStrength(int32_t strength) = 0;
    // Line finder: the least mean point strength of a line's first segment; finite. Default 4.47.
    virtual double GetMinSegmentAverageWeight() const = 0;
    virtual void SetMinSegmentAverageWeight(double weight) = 0;
    // Line finder: the least mean a growing line's next segment must reach; finite. Default 0.9948.
    virtual double GetMinSearchDistance() const = 0;
    virtual void SetMinSearchDistance(double distance) = 0;
    // Line finder: the next segment reaches this factor times the mean of the one it continues;
    // finite. Default 0.4.
    virtual double GetSearchDistanceFactor() const = 0;
    virtual void SetSearchDistanceFactor(double factor) = 0;
    // Line finder: the radius of its image level, 1 .. 1024. Default 23.
    virtual int32_t GetLevelRadius() const = 0;
    virtual void SetLevelRadius(int32_t radius) = 0;
    // Line finder: the gradient threshold of a segment's direction histogram. Default 0.
    virtual int32_t GetGradientThreshold() const = 0;
    virtual void SetGradientThreshold(int32_t threshold) = 0;
    // Line finder: the share in percent the direction histogram's peak must hold. Default 43.
    virtual int32_t GetDominantDirectionPercent() const = 0;
    virtual void SetDominantDirectionPercent(int32_t percent) = 0;
    // Line finder: the half-width of the cover freed round each line, 1 .. 1024. Default 1.
    virtual int32_t GetSurroundingWidth() const = 0;
    virtual void SetSurroundingWidth(int32_t width) = 0;
    // Line finder: direction bins over 360 degrees, even, 2 .. 1024. Default 26.
    virtual int32_t GetDirectionBins() const = 0;
    virtual void SetDirectionBins(int32_t bins) = 0;
    // Line finder: the radius of the non-maximum suppression of the seeds, at least 0. Default 10.
    virtual int32_t GetSuppressionRadius() const = 0;
    virtual void SetSuppressionRadius(int32_t radius) = 0;
    // Sheet-crop estimator: the angle in degrees between the left and the right side at which a
    // quadrangle scores 0 (0 turns the test off); finite. Default 45.
    virtual double GetSheetEstimatorSetting() const = 0;
    virtual void SetSheetEstimatorSetting(double angleDegrees) = 0;
};

// Call Find, then GetPolygon once. One thread at a time.
class VTRL_API IReceiptFinder : public virtual Vtrl::IObject {
public:
    // Prepares the search on `image` (required) with the host's text pieces and `params` (null:
    // the defaults); replaces everything of an earlier Find. A black-and-white image prepares
    // nothing (GetPolygon then returns nothing). A processing size below 1, a value of `params` the
    // line finder or the gray morphology cannot take, a non-finite double and an empty image are
    // the internal error. Errors of the transformers pass through.
    virtual void Find(const Vtrl::CPtr<IImage>& image, const Vtrl::CArray<CReceiptTextRect>& text,
                      const Vtrl::CPtr<IReceiptFinderParams>& params) = 0;
    // Appends to `polygon` (empty, the internal error otherwise) the receipt's outline in the
    // photograph's pixels, clockwise from the top-left corner through the points of the top,
    // right, bottom and left sides; the image rectangle (0, 0), (w, 0), (w, h), (0, h) when no
    // outline is found. Nothing before a Find or after a Find on a black-and-white image; the
    // internal error after a Find that failed. The line search consumes what it returns: a second
    // call after one Find sees only the segments left and may answer otherwise.
    virtual void GetPolygon(Vtrl::CArray<Vtrl::CPoint>& polygon) = 0;
};

// Stateless; no archive form.
class VTRL_API ILowContrastReceiptDetector : public virtual Vtrl::IObject {
public:
    // Whether `image` (required, gray or colour: the internal error otherwise) is a faint receipt
    // picture: at least 19 % of its pixels at brightness 252 or above, its darkest 1 % no more than
    // 125 levels below that bright level, and a brightness distribution with a thin dark tail
    // (skew at least 1.7). One pass over the pixels.
    virtual bool Detect(const Vtrl::CPtr<IImage>& image) = 0;
};

} // namespace Image

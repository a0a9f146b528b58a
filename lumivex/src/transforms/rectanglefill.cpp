/*
 * Fills a rectangle of an image, or the whole of it, from what surrounds it. FillRectangle first
 * limits the rectangle to the image. A black-and-white image then gets one flat colour chosen by
 * majority, while a gray or colour image has the rectangle cut out, inpainted as a small image and
 * pasted into a copy. Mode 1 works from a border ring kept inside the rectangle, mode 0 on gray
 * and colour images from a mask. When there is nothing to fill, the input image itself is
 * returned, so callers must not assume a new object.
 */
#include "transforms/rectanglefill.h"

#include <algorithm>
#include <cstring>

#include "Image/imageservices.h"
#include "Image/paintregions.h"
#include "Image/region.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "filters/inpainting.h"
#include "services/imageservices.h"
#include "toolset/bwimageoperations.h"

namespace Image {

namespace {

constexpr CColorDescription WhiteFill{255, 255, 255, 0, 1, 0xFFFFFF};
constexpr CColorDescription BlackFill{0, 0, 0, 255, 0, 0};

// The intersection of [left, right) x [top, bottom) given in 64 bits with `bounds`; empty results
// are all zero, so that two empty rectangles compare equal.
Vtrl::CRect Intersect(int64_t left, int64_t top, int64_t right, int64_t bottom, const Vtrl::CRect& bounds)
{
    // The sums are taken in 64 bits by the callers, so edges near the int32 limits do not wrap. A
    // result that is not empty lies within `bounds`, which makes the casts below lossless.
    const int64_t l = std::max<int64_t>(left, bounds.left);
    const int64_t t = std::max<int64_t>(top, bounds.top);
    const int64_t r = std::min<int64_t>(right, bounds.right);
    const int64_t b = std::min<int64_t>(bottom, bounds.bottom);
    if (l >= r || t >= b) {
        return {};
    }
    return {static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r), static_cast<int32_t>(b)};
}

Vtrl::CPtr<IRegion> RectRegion(const Vtrl::CRect& rect)
{
    const Vtrl::CPtr<IRegion> region = Vtrl::CreateObject<IRegion>(u"Image.Region");
    // An empty rectangle gives a region to which no rectangle was ever set.
    if (!rect.IsEmpty()) {
        region->SetRect(rect);
    }
    return region;
}

Vtrl::CPtr<IImage> FillBWRectangle(const Vtrl::CPtr<IImage>& image, const Vtrl::CRect& clip, const Vtrl::CRect& inner,
                                   int32_t mode)
{
    Vtrl::CPtr<IRegion> paint;
    Vtrl::CPtr<IRegion> probe;
    // Mode 0 judges and paints the same area. Otherwise only `inner` is painted, and the colour is
    // judged on the ring around it.
    if (mode == 0) {
        paint = RectRegion(clip);
        probe = paint;
    } else {
        paint = RectRegion(inner);
        probe = RectRegion(clip);
        // `inner` lies within `clip`, so the exclusive or leaves exactly the part of `clip`
        // outside `inner`.
        probe->Xor(*paint);
    }
    const bool light = IsMostlyWhiteInRegion(image, probe);
    const Vtrl::CPtr<IPaintRegions> painter = Vtrl::CreateObject<IPaintRegions>(PaintRegionsName);
    painter->Add(paint.Get(), light ? WhiteFill : BlackFill);
    return PaintRegionOnImage(image, Vtrl::CPtr<Vtrl::IObject>(painter.Get()));
}

// Lines area.top .. area.bottom - 1 of `copy`, columns area.left .. area.right - 1, from `piece`
// placed at `position`; each line is unlocked at once.
template <TImageColorType C>
void PasteLines(const Vtrl::CPtr<IImage>& piece, const Vtrl::CPtr<IImage>& copy, const Vtrl::CRect& area,
                Vtrl::CPoint position)
{
    using Item = typename ImageKindTraits<C>::Item;
    const Vtrl::CPtr<IImageReader> anyReader = piece->CreateReader();
    const Vtrl::CPtr<IImageWriter> anyWriter = copy->CreateWriter();
    // Casting to a reference throws std::bad_cast if the image's kind does not match C, so the
    // caller has to choose C by the colour type.
    auto& reader = dynamic_cast<typename ImageKindTraits<C>::Reader&>(*anyReader);
    auto& writer = dynamic_cast<typename ImageKindTraits<C>::Writer&>(*anyWriter);
    const size_t count = static_cast<size_t>(area.Width());
    // The piece's column that lands on area.left. A piece placed at x = -3 has its first three
    // columns cut off: area.left is 0 and copying starts at piece column 3.
    const int32_t pieceColumn = area.left - position.x;
    for (int32_t y = area.top; y < area.bottom; ++y) {
        const int32_t pieceLine = y - position.y;
        const Item* from = reader.LockLine(pieceLine);
        Item* to = writer.LockLine(y);
        std::memcpy(to + area.left, from + pieceColumn, count * sizeof(Item));
        writer.UnlockLine(y);
        reader.UnlockLine(pieceLine);
    }
}

} // namespace

Vtrl::CPtr<IImage> FillRectangle(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& mask,
                                 const Vtrl::CRect& rect, int32_t mode)
{
    Vtrl::CheckInternal(!image.IsNull());
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const Vtrl::CRect bounds(0, 0, info->GetWidth(), info->GetHeight());
    // A rectangle wholly outside the image ends here, before the mode, the colour type or the mask
    // is looked at.
    const Vtrl::CRect clip = Intersect(rect.left, rect.top, rect.right, rect.bottom, bounds);
    if (clip.IsEmpty()) {
        return image;
    }
    const int64_t border = FillRectangleBorder;
    // The border is taken off the given rectangle, not the clipped one. A side reaching past the
    // image by at least the border therefore keeps no ring there, and the fill runs up to the
    // image's edge.
    const Vtrl::CRect inner = Intersect(int64_t{rect.left} + border, int64_t{rect.top} + border,
                                        int64_t{rect.right} - border, int64_t{rect.bottom} - border, clip);
    if (mode == 1) {
        // The rectangle is too small to have anything inside its border.
        if (inner.IsEmpty()) {
            return image;
        }
        // No ring is left on any side. With a positive border this needs a rectangle that overlaps
        // the image on all four sides, so `clip` is the whole image and replacing all of it is
        // correct.
        if (inner == clip) {
            return FillImageWithBackground(image);
        }
    }

    const TImageColorType type = image->GetColorType();
    // Leaves before the mask checks, so a black-and-white image needs no mask in either mode.
    if (type == ICT_RLE) {
        return FillBWRectangle(image, clip, inner, mode);
    }
    Vtrl::CheckInternal(type == ICT_Gray || type == ICT_RGB);
    Vtrl::CheckInternal(mode == 0 || mode == 1);
    const Vtrl::CPtr<IImageServices> services = GetImageServices();
    const Vtrl::CPtr<IImage> piece = CutImageToRect(image, clip);
    Vtrl::CPtr<IImage> filled;
    if (mode == 1) {
        // The piece has its origin at the corner of `clip`, so `inner` is shifted to match: with
        // clip.left 100 and inner.left 105, the moved left is 5.
        const Vtrl::CRect moved(inner.left - clip.left, inner.top - clip.top, inner.right - clip.left,
                                inner.bottom - clip.top);
        filled = InpaintRectangle(services, piece, moved);
    } else {
        Vtrl::CheckInternal(!mask.IsNull() && mask->GetColorType() == ICT_RLE);
        const Vtrl::CPtr<IImageInfo> maskInfo = mask->GetImageInfo();
        // The mask must cover the full image, because it is cut with the same `clip` as the image
        // to keep the two pieces aligned.
        Vtrl::CheckInternal(maskInfo->GetWidth() == bounds.right && maskInfo->GetHeight() == bounds.bottom);
        const Vtrl::CPtr<IImage> maskPiece = CutImageToRect(mask, clip);
        // The flag is judged on the cut piece, not on the whole mask, so one mask can give
        // different flags for different rectangles.
        filled = InpaintImage(services, piece, maskPiece, !IsMostlyWhite(maskPiece), 0);
    }
    Vtrl::CheckInternal(!filled.IsNull());
    return PasteImage(image, filled, {clip.left, clip.top});
}

Vtrl::CPtr<IImage> FillImageWithBackground(const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(!image.IsNull());
    const Vtrl::CPtr<IImageServices> services = GetImageServices();
    const CColorDescription color = services->GetImageBackgroundColor(image, 1, nullptr);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    // Each kind takes its own part of the colour: black-and-white only whether it is light, gray
    // the darkness, and colour the three channels in the order blue, green, red.
    switch (image->GetColorType()) {
    case ICT_RLE:
        return services->CreateBlankRLEImage(info, color.IsLight != 0);
    case ICT_Gray:
        return services->CreateBlankGrayImage(info, color.Darkness);
    case ICT_RGB:
        return services->CreateBlankRGBImage(info, CRGBColor{color.Blue, color.Green, color.Red});
    default:
        Vtrl::InternalError();
    }
}

// The input image is not written to: the lines go into a memory copy. A piece reaching over the
// edge is cut there, and one wholly outside returns `image` itself.
Vtrl::CPtr<IImage> PasteImage(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& piece, Vtrl::CPoint position)
{
    Vtrl::CheckInternal(!image.IsNull() && !piece.IsNull());
    const TImageColorType type = image->GetColorType();
    // Both images must be of the same kind, since the lines are copied as raw items without
    // conversion.
    Vtrl::CheckInternal(type == piece->GetColorType() && (type == ICT_Gray || type == ICT_RGB));
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const Vtrl::CPtr<IImageInfo> pieceInfo = piece->GetImageInfo();
    const Vtrl::CRect area =
        Intersect(position.x, position.y, int64_t{position.x} + pieceInfo->GetWidth(),
                  int64_t{position.y} + pieceInfo->GetHeight(), Vtrl::CRect(0, 0, info->GetWidth(), info->GetHeight()));
    if (area.IsEmpty()) {
        return image;
    }
    // The copy already holds the image's lines: only the piece's columns are written into it.
    const Vtrl::CPtr<IImage> copy = GetImageServices()->CopyImageToMemory(image, 4);
    if (type == ICT_Gray) {
        PasteLines<ICT_Gray>(piece, copy, area, position);
    } else {
        PasteLines<ICT_RGB>(piece, copy, area, position);
    }
    return copy;
}

} // namespace Image

// Image::CRoiImage: a rectangle of a gray or colour image shown as an image of its own, without copying pixels.
//
// Line y of the window is source line top + y from column left: the window's reader locks through
// one reader of the source, made with the window and shared by every user of the window, and
// returns the source line pointer advanced by left pixels. The window is read-only.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

class CRoiImage : public IImage {
public:
    // Checks, in this order, each the internal error: `source` null; `rect` (left, top, right,
    // bottom; right and bottom exclusive) empty or not normalised; `rect` not inside the source
    // (0, 0, width, height); a black-and-white source. The information is a copy of the source's
    // (made by "Image.ImageInfoEditor") that shares its metadata and property set, with the
    // rectangle's width and height.
    CRoiImage(const Vtrl::CPtr<IImage>& source, const Vtrl::CRect& rect);
    CRoiImage(const CRoiImage&) = delete;
    CRoiImage& operator=(const CRoiImage&) = delete;
    ~CRoiImage() override;

    Vtrl::CPtr<IImageInfo> GetImageInfo() const override { return m_info; }
    // The source's colour type (gray or colour).
    TImageColorType GetColorType() const override { return m_source->GetColorType(); }
    // The shared reader (IGrayImageReader or IRGBImageReader), with a new reference. Its
    // LockLine(y) with y outside 0..height - 1 of the window is the internal error; locks and
    // unlocks are the source reader's, and so are its errors.
    Vtrl::CPtr<IImageReader> CreateReader() override { return m_reader; }
    // The window is read-only: the internal error.
    Vtrl::CPtr<IImageWriter> CreateWriter() override;
    // The source's answer.
    bool IsWriterMarked() const override { return m_source->IsWriterMarked(); }

    const Vtrl::CRect& GetRect() const { return m_rect; }

private:
    Vtrl::CPtr<IImage> m_source;
    Vtrl::CRect m_rect;
    Vtrl::CPtr<IImageInfo> m_info;
    Vtrl::CPtr<IImageReader> m_reader;
};

} // namespace Image

// Row access to black-and-white images for the shared libraries: the size check, the typed reader
// and writer, and a guard that gives a locked row back also when an error passes.
//
// The typed reader and writer functions of Image/image.h live in the library above the shared
// libraries, so code here casts the image's own reader and writer itself.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Image/rlestroke.h"
#include "Vtrl/errors.h"
#include "Vtrl/object.h"

namespace Image {

// Width and height of a black-and-white image.
struct CBWImageSize {
    int32_t Width = 0;
    int32_t Height = 0;
};

// The size of `image`, which must be a black-and-white image of at least 1 x 1 pixels: a null
// image, another colour type or a missing information is the internal error at `where`.
inline CBWImageSize GetBWImageSize(const Vtrl::CPtr<IImage>& image,
                                   Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current())
{
    Vtrl::CheckInternal(image != nullptr, where);
    Vtrl::CheckInternal(image->GetColorType() == ICT_RLE, where);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    Vtrl::CheckInternal(info != nullptr, where);
    const CBWImageSize size{info->GetWidth(), info->GetHeight()};
    Vtrl::CheckInternal(size.Width >= 1 && size.Width <= RleMaxWidth && size.Height >= 1, where);
    return size;
}

// The object handed out cast to `Typed`; nothing, or an object of another kind, is the internal
// error, with the handed-out reference released first.
template <class Typed, class Handed> Vtrl::CPtr<Typed> CastHandedOut(Vtrl::CPtr<Handed> handed)
{
    Typed* typed = dynamic_cast<Typed*>(handed.Get());
    if (typed == nullptr) {
        handed.Release();
        Vtrl::InternalError();
    }
    return Vtrl::CPtr<Typed>(typed);
}

inline Vtrl::CPtr<IRLEImageReader> CreateBWReader(const Vtrl::CPtr<IImage>& image)
{
    return CastHandedOut<IRLEImageReader>(image->CreateReader());
}

inline Vtrl::CPtr<IRLEImageWriter> CreateBWWriter(const Vtrl::CPtr<IImage>& image)
{
    return CastHandedOut<IRLEImageWriter>(image->CreateWriter());
}

// Row y of a reader, locked for the guard's life (or until Unlock).
class CLockedBWRow {
public:
    CLockedBWRow(IRLEImageReader& reader, int32_t y) : m_reader(reader), m_y(y), m_line(reader.LockLine(y))
    {
        Vtrl::CheckInternal(m_line != nullptr);
    }
    ~CLockedBWRow()
    {
        if (m_line != nullptr) {
            try {
                m_reader.UnlockLine(m_y);
            } catch (...) {
                // Already on an error path, or the reader is broken: the first error is the one to see.
            }
        }
    }
    CLockedBWRow(const CLockedBWRow&) = delete;
    CLockedBWRow& operator=(const CLockedBWRow&) = delete;

    const CRleStroke* Get() const { return m_line; }
    void Unlock()
    {
        m_line = nullptr;
        m_reader.UnlockLine(m_y);
    }

private:
    IRLEImageReader& m_reader;
    int32_t m_y;
    const CRleStroke* m_line;
};

} // namespace Image

// Image::CImageServices: the singleton, image creation, copying and pasting (CreateImageInfo to
// CreateImageWithModifiedInfo), and the auxiliary image of documents (CreateAuxiliaryImage).
//
// Pasting (CopyImageAtOffset) works in two coordinate systems: source pixel (x, y) lands on target
// pixel (x + dx, y + dy). The part of the source that lands inside the target is the window W,
// kept in source coordinates:
//   W = [max(0, -dx), min(source width, target width - dx)) x [max(0, -dy), min(source height,
//       target height - dy))
// computed in 64 bits, so that offsets near the int32 limits neither wrap nor move a region out of
// the range of its coordinates. Everything inside W has target coordinates within the target, so
// after the window test every position fits 32 bits again. A region is cut to W rather than moved
// there and back: the result is the same set and nothing is offset.
//
// Black-and-white lines are pasted on their strokes: the new target line is the target's strokes
// outside the pasted columns and the source's inside them, taken left to right in one walk of each
// line.
#include "services/imageservices.h"

#include <algorithm>
#include <cstring>

#include "Image/imageerrors.h"
#include "Image/rlestroke.h"
#include "Vtrl/array.h"
#include "Vtrl/format.h"
#include "imagemodel/auxiliary/auxiliaryimage.h"
#include "imagemodel/cache/cachedrasterimage.h"
#include "imagemodel/cache/cachedrleimage.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "imagemodel/info/imagewithmodifiedinfo.h"
#include "imagemodel/stored/graybufferedimage.h"
#include "imagemodel/stored/memoryrasterimage.h"
#include "imagemodel/stored/memoryrleimage.h"
#include "startup/singletons.h"

namespace Image {

namespace {

const Vtrl::CClassRegistration<CImageServices, IImageServices>
    g_registration(u"Image.ImageServices", Vtrl::CF_Singleton, &CreateSingleton<CImageServices>);

void CheckInfoSideLimit(const Vtrl::CPtr<IImageInfo>& info)
{
    CheckImageSideLimit(info->GetWidth(), info->GetHeight());
}

int32_t BytesPerPixel(TImageColorType type)
{
    return type == ICT_RGB ? 3 : 1;
}

// The colour type of an image that CopyImage and CopyImageAtOffset can copy.
TImageColorType CheckedCopyColorType(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IImage>& target)
{
    Vtrl::CheckInternal(!source.IsNull() && !target.IsNull());
    const TImageColorType type = source->GetColorType();
    Vtrl::CheckInternal(type == target->GetColorType());
    Vtrl::CheckInternal(type == ICT_RLE || type == ICT_Gray || type == ICT_RGB);
    return type;
}

// A black-and-white image in memory of `info` (size not checked) whose lines are all white: the
// image itself leaves lines unwritten until a writer writes them.
Vtrl::CPtr<IImage> NewWhiteMemoryRLEImage(Vtrl::CPtr<CMemoryRLEImage> image)
{
    Vtrl::CPtr<IRLEImageWriter> writer = CreateRLEImageWriter(Vtrl::CPtr<IImage>(image.Get()));
    const int32_t height = image->GetHeight();
    for (int32_t y = 0; y < height; ++y) {
        CRleStroke* room = writer->BeginLine(y, 1);
        room[0] = RleTerminator;
        writer->EndLine(y, room + 1);
        writer->UnlockLine(y);
    }
    return Vtrl::CPtr<IImage>(image.Get());
}

// The words of a source line, terminator included, found within `maxWords`; a line without its
// terminator there is the internal error.
int32_t CountLineWordsWithin(const CRleStroke* line, int32_t maxWords)
{
    for (int32_t i = 0; i < maxWords; ++i) {
        if (IsRleTerminator(line[i])) {
            return i + 1;
        }
    }
    Vtrl::InternalError();
}

// Copies one raster line band: lines `top` to `bottom` - 1 of the source, bytes [fromByte,
// fromByte + byteCount) of each, to target line y + dy at byte toByte, through the typed gray or
// colour reader and writer.
template <class Reader, class Writer>
void CopyRasterRows(Reader& reader, Writer& writer, int32_t top, int32_t bottom, int32_t dy, size_t fromByte,
                    size_t toByte, size_t byteCount)
{
    for (int32_t y = top; y < bottom; ++y) {
        const uint8_t* from = reinterpret_cast<const uint8_t*>(reader.LockLine(y));
        try {
            uint8_t* to = reinterpret_cast<uint8_t*>(writer.LockLine(y + dy));
            // A paste of an image into itself may overlap.
            std::memmove(to + toByte, from + fromByte, byteCount);
            writer.UnlockLine(y + dy);
        } catch (...) {
            reader.UnlockLine(y);
            throw;
        }
        reader.UnlockLine(y);
    }
}

// Pastes gray or colour pixels: the whole window, or the runs of `region` (already cut to the
// window) row by row.
template <class Reader, class Writer>
void PasteRaster(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IImage>& target, const Vtrl::CRect& window,
                 int32_t dx, int32_t dy, const IRegion* region, int32_t bytesPerPixel)
{
    Vtrl::CPtr<Reader> reader = Vtrl::CPtr<Reader>(Vtrl::CheckedCast<Reader>(source->CreateReader().Get()));
    Vtrl::CPtr<Writer> writer = Vtrl::CPtr<Writer>(Vtrl::CheckedCast<Writer>(target->CreateWriter().Get()));
    const size_t bpp = static_cast<size_t>(bytesPerPixel);
    const int64_t pixelBytes = bytesPerPixel;
    if (region == nullptr) {
        CopyRasterRows(*reader, *writer, window.top, window.bottom, dy, bpp * static_cast<size_t>(window.left),
                       bpp * static_cast<size_t>(window.left + dx), bpp * static_cast<size_t>(window.Width()));
        return;
    }
    for (int32_t y = window.top; y < window.bottom; ++y) {
        const CRleStroke* runs = region->GetRleLine(y);
        if (IsRleTerminator(runs[0])) {
            continue;
        }
        const uint8_t* from = reinterpret_cast<const uint8_t*>(reader->LockLine(y));
        try {
            uint8_t* to = reinterpret_cast<uint8_t*>(writer->LockLine(y + dy));
            // The region's row stays valid while no other row is asked of it.
            for (const CRleStroke* run = runs; !IsRleTerminator(*run); ++run) {
                const int64_t x0 = run->Start;
                const int64_t x1 = run->End;
                std::memmove(to + pixelBytes * (x0 + dx), from + pixelBytes * x0,
                             static_cast<size_t>(pixelBytes * (x1 - x0)));
            }
            writer->UnlockLine(y + dy);
        } catch (...) {
            reader->UnlockLine(y);
            throw;
        }
        reader->UnlockLine(y);
    }
}

// Writes the line [line, end) as target line y.
void WriteRleLine(IRLEImageWriter& writer, int32_t y, const CRleStroke* line, const CRleStroke* end)
{
    const int32_t words = static_cast<int32_t>(end - line);
    CRleStroke* room = writer.BeginLine(y, words);
    std::memcpy(room, line, sizeof(CRleStroke) * static_cast<size_t>(words));
    writer.EndLine(y, room + words);
    writer.UnlockLine(y);
}

// Builds a run-length line from strokes given left to right, joining a stroke to the previous one
// when they touch, so that the result is a valid line.
class CLineBuilder {
public:
    explicit CLineBuilder(CRleStroke* begin) : m_begin(begin), m_end(begin) {}
    void Add(int32_t start, int32_t end)
    {
        if (m_end != m_begin && m_end[-1].End == start) {
            m_end[-1].End = static_cast<int16_t>(end);
        } else {
            *m_end++ = CRleStroke{static_cast<int16_t>(start), static_cast<int16_t>(end)};
        }
    }
    // Appends [first, last), each moved by dx: strokes that neither touch each other nor the
    // line's last stroke.
    void AppendShifted(const CRleStroke* first, const CRleStroke* last, int32_t dx)
    {
        const auto shift = static_cast<int16_t>(dx);
        for (; first != last; ++first, ++m_end) {
            m_end->Start = static_cast<int16_t>(first->Start + shift);
            m_end->End = static_cast<int16_t>(first->End + shift);
        }
    }
    // Ends the line; returns the position just past its terminator.
    CRleStroke* Finish()
    {
        *m_end = RleTerminator;
        return m_end + 1;
    }

private:
    CRleStroke* m_begin;
    CRleStroke* m_end;
};

// Adds the part of a line inside [from, to), moved by dx. Successive calls on one line must ask
// for intervals left to right: `at` keeps the first stroke that may still matter, so the line is
// walked once however many intervals are taken from it. Only the first stroke of the part can
// touch what the line holds already; the strokes after it go over in one tight loop.
void AddPart(CLineBuilder& out, const CRleStroke*& at, int32_t from, int32_t to, int32_t dx)
{
    while (!IsRleTerminator(*at) && at->End <= from) {
        ++at;
    }
    const CRleStroke* stroke = at;
    // The terminator's start, 32767, lies right of every interval.
    if (stroke->Start >= to) {
        return;
    }
    out.Add(std::max<int32_t>(stroke->Start, from) + dx, std::min<int32_t>(stroke->End, to) + dx);
    if (stroke->End >= to) {
        return;
    }
    const CRleStroke* const inside = ++stroke;
    while (stroke->Start < to && stroke->End <= to) {
        ++stroke;
    }
    out.AppendShifted(inside, stroke, dx);
    if (stroke->Start < to) {
        out.Add(stroke->Start + dx, to + dx);
    }
}

// Pastes black-and-white lines on their strokes, never on pixels. A new target line is the
// target's strokes outside the pasted columns and the source's inside them, joined where they
// touch: with a region, the pasted columns of a line are the region's runs there (that is
// (target OR M) AND (NOT M OR source) for the runs M), without one the window's columns.
void PasteRle(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IImage>& target, const Vtrl::CRect& window, int32_t dx,
              int32_t dy, const IRegion* region)
{
    const int32_t targetWidth = target->GetImageInfo()->GetWidth();
    Vtrl::CPtr<IRLEImageReader> reader = CreateRLEImageReader(source);
    Vtrl::CPtr<IRLEImageWriter> writer = CreateRLEImageWriter(target);
    // The new line is a valid line of the target's width.
    Vtrl::CMallocArray<CRleStroke> work;
    work.SetSize(RleLineRoom(targetWidth));
    const CRleStroke wholeWindow[2] = {
        CRleStroke{static_cast<int16_t>(window.left), static_cast<int16_t>(window.right)}, RleTerminator};
    for (int32_t y = window.top; y < window.bottom; ++y) {
        const CRleStroke* runs = wholeWindow;
        if (region != nullptr) {
            runs = region->GetRleLine(y);
            if (IsRleTerminator(runs[0])) {
                continue;
            }
        }
        const int32_t ty = y + dy;
        CLineBuilder out(work.GetPtr());
        const CRleStroke* targetAt = writer->LockLine(ty);
        const CRleStroke* sourceAt = reader->LockLine(y);
        int32_t column = 0; // in the target
        for (const CRleStroke* run = runs; !IsRleTerminator(*run); ++run) {
            // The region was cut to the window; the clamp keeps the walk inside it all the same.
            const int32_t from = std::max<int32_t>(run->Start, window.left);
            const int32_t to = std::min<int32_t>(run->End, window.right);
            if (from >= to) {
                continue;
            }
            AddPart(out, targetAt, column, from + dx, 0);
            AddPart(out, sourceAt, from, to, dx);
            column = to + dx;
        }
        AddPart(out, targetAt, column, targetWidth, 0);
        reader->UnlockLine(y);
        writer->UnlockLine(ty);
        WriteRleLine(*writer, ty, work.GetPtr(), out.Finish());
    }
}

} // namespace

// --- Helpers -------------------------------------------------------------------------------------

void CheckImageSideLimit(int32_t width, int32_t height)
{
    if (width > MaxImageSide || height > MaxImageSide) {
        // The text names the limit, not the size asked for: callers match on it.
        Vtrl::GenerateCheck(ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG, Vtrl::Format(u"%d x %d", MaxImageSide, MaxImageSide));
    }
}

Vtrl::CPtr<IImageServices> GetImageServices()
{
    return Vtrl::CreateObject<IImageServices>(u"Image.ImageServices");
}

// --- Image information and cached images ---------------------------------------------------------

Vtrl::CPtr<IImageInfo> CImageServices::CreateImageInfo(int32_t width, int32_t height, int32_t horizontalDpi,
                                                       int32_t verticalDpi, const Vtrl::CPtr<IMetadata>& metadata,
                                                       const Vtrl::CPtr<IPropertySet>& propertySet)
{
    CheckImageSideLimit(width, height);
    Vtrl::CheckInternal(horizontalDpi >= 0);
    Vtrl::CheckInternal(verticalDpi >= 0);
    Vtrl::CPtr<CImageInfo> info(new CImageInfo(width, height, horizontalDpi, verticalDpi));
    info->SetMetadata(metadata);
    info->SetPropertySetCopy(propertySet);
    return Vtrl::CPtr<IImageInfo>(info.Get());
}

Vtrl::CPtr<IImage> CImageServices::CreateCachedRGBImage(const Vtrl::CPtr<IImageInfo>& info,
                                                        const Vtrl::CPtr<IRGBImageFetcher>& fetcher)
{
    CheckInfoSideLimit(info);
    return Vtrl::CPtr<IImage>(new CCachedRGBImage(info, fetcher));
}

Vtrl::CPtr<IImage> CImageServices::CreateCachedRGBImage(int32_t width, int32_t height, int32_t resolutionDpi,
                                                        const Vtrl::CPtr<IRGBImageFetcher>& fetcher)
{
    CheckImageSideLimit(width, height);
    return Vtrl::CPtr<IImage>(new CCachedRGBImage(width, height, resolutionDpi, fetcher));
}

Vtrl::CPtr<IImage> CImageServices::CreateCachedGrayImage(const Vtrl::CPtr<IImageInfo>& info,
                                                         const Vtrl::CPtr<IGrayImageFetcher>& fetcher)
{
    CheckInfoSideLimit(info);
    return Vtrl::CPtr<IImage>(new CCachedGrayImage(info, fetcher));
}

Vtrl::CPtr<IImage> CImageServices::CreateCachedGrayImage(int32_t width, int32_t height, int32_t resolutionDpi,
                                                         const Vtrl::CPtr<IGrayImageFetcher>& fetcher)
{
    CheckImageSideLimit(width, height);
    return Vtrl::CPtr<IImage>(new CCachedGrayImage(width, height, resolutionDpi, fetcher));
}

Vtrl::CPtr<IImage> CImageServices::CreateCachedRLEImage(const Vtrl::CPtr<IImageInfo>& info,
                                                        const Vtrl::CPtr<IRLEImageFetcher>& fetcher)
{
    CheckInfoSideLimit(info);
    return Vtrl::CPtr<IImage>(new CCachedRLEImage(info, fetcher));
}

Vtrl::CPtr<IImage> CImageServices::CreateCachedRLEImage(int32_t width, int32_t height, int32_t resolutionDpi,
                                                        const Vtrl::CPtr<IRLEImageFetcher>& fetcher)
{
    CheckImageSideLimit(width, height);
    return Vtrl::CPtr<IImage>(new CCachedRLEImage(width, height, resolutionDpi, fetcher));
}

// --- Stored images -------------------------------------------------------------------------------

Vtrl::CPtr<IImage> CImageServices::CreateMappedRGBImage(const Vtrl::CPtr<IImageInfo>& info, int32_t rowAlignment)
{
    CheckInfoSideLimit(info);
    return Vtrl::CPtr<IImage>(new CMappedRGBImage(Vtrl::CUnicodeString(), 0, info.Get(), rowAlignment));
}

Vtrl::CPtr<IImage> CImageServices::CreateMappedRGBImage(int32_t width, int32_t height, int32_t resolutionDpi,
                                                        int32_t rowAlignment)
{
    CheckImageSideLimit(width, height);
    return Vtrl::CPtr<IImage>(
        new CMappedRGBImage(Vtrl::CUnicodeString(), 0, 1, width, height, resolutionDpi, rowAlignment));
}

Vtrl::CPtr<IImage> CImageServices::CreateMappedGrayImage(const Vtrl::CPtr<IImageInfo>& info, int32_t rowAlignment)
{
    CheckInfoSideLimit(info);
    return Vtrl::CPtr<IImage>(new CMappedGrayImage(Vtrl::CUnicodeString(), 0, info.Get(), rowAlignment));
}

Vtrl::CPtr<IImage> CImageServices::CreateMappedGrayImage(int32_t width, int32_t height, int32_t resolutionDpi,
                                                         int32_t rowAlignment)
{
    CheckImageSideLimit(width, height);
    return Vtrl::CPtr<IImage>(
        new CMappedGrayImage(Vtrl::CUnicodeString(), 0, 1, width, height, resolutionDpi, rowAlignment));
}

Vtrl::CPtr<IImage> CImageServices::CreateMemoryRLEImage(const Vtrl::CPtr<IImageInfo>& info)
{
    CheckInfoSideLimit(info);
    return NewWhiteMemoryRLEImage(Vtrl::CPtr<CMemoryRLEImage>(new CMemoryRLEImage(info.Get())));
}

Vtrl::CPtr<IImage> CImageServices::CreateMemoryRLEImage(int32_t width, int32_t height, int32_t resolutionDpi)
{
    CheckImageSideLimit(width, height);
    return NewWhiteMemoryRLEImage(Vtrl::CPtr<CMemoryRLEImage>(new CMemoryRLEImage(width, height, resolutionDpi)));
}

Vtrl::CPtr<IImage> CImageServices::CopyImageToMemory(const Vtrl::CPtr<IImage>& image, int32_t rowAlignment)
{
    Vtrl::CheckInternal(!image.IsNull());
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    Vtrl::CPtr<IImage> copy;
    switch (image->GetColorType()) {
    case ICT_RLE:
        // Every line is written by the copy below, so the lines need not start white.
        copy = Vtrl::CPtr<IImage>(new CMemoryRLEImage(info.Get()));
        break;
    case ICT_Gray:
        copy = CreateMappedGrayImage(info, rowAlignment);
        break;
    case ICT_RGB:
        copy = CreateMappedRGBImage(info, rowAlignment);
        break;
    default:
        Vtrl::InternalError();
    }
    CopyImage(image, copy);
    return copy;
}

Vtrl::CPtr<IImage> CImageServices::CreateGrayBufferedImage(const CGrayColor* pixels, int32_t width, int32_t height,
                                                           int32_t strideBytes, int32_t resolutionDpi)
{
    return Vtrl::CPtr<IImage>(new CGrayBufferedImage(pixels, width, height, strideBytes, resolutionDpi));
}

Vtrl::CPtr<IImage> CImageServices::CreateImageWithModifiedInfo(const Vtrl::CPtr<IImage>& image,
                                                               const Vtrl::CPtr<IImageInfo>& info)
{
    Vtrl::CheckInternal(!image.IsNull() && !info.IsNull());
    Vtrl::CPtr<CImageWithModifiedInfo> result(new CImageWithModifiedInfo(image));
    result->SetImageInfo(Vtrl::CPtr<CImageInfo>(new CImageInfo(info.Get(), true)));
    return Vtrl::CPtr<IImage>(result.Get());
}

// --- Auxiliary images ----------------------------------------------------------------------------

Vtrl::CPtr<IAuxiliaryImage> CImageServices::CreateAuxiliaryImage(const Vtrl::CPtr<IImage>& image, int32_t kind,
                                                                 const CColorDescription& color)
{
    return Vtrl::CPtr<IAuxiliaryImage>(new CAuxiliaryImage(image, kind, color));
}

// --- Copying and pasting -------------------------------------------------------------------------

void CImageServices::CopyImage(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IImage>& target)
{
    const TImageColorType type = CheckedCopyColorType(source, target);
    const Vtrl::CPtr<IImageInfo> sourceInfo = source->GetImageInfo();
    const Vtrl::CPtr<IImageInfo> targetInfo = target->GetImageInfo();
    const int32_t width = sourceInfo->GetWidth();
    const int32_t height = sourceInfo->GetHeight();
    Vtrl::CheckInternal(width == targetInfo->GetWidth() && height == targetInfo->GetHeight());
    if (type == ICT_RLE) {
        Vtrl::CPtr<IRLEImageReader> reader = CreateRLEImageReader(source);
        Vtrl::CPtr<IRLEImageWriter> writer = CreateRLEImageWriter(target);
        const int32_t room = RleLineRoom(width);
        for (int32_t y = 0; y < height; ++y) {
            const CRleStroke* line = reader->LockLine(y);
            try {
                WriteRleLine(*writer, y, line, line + CountLineWordsWithin(line, room));
            } catch (...) {
                reader->UnlockLine(y);
                throw;
            }
            reader->UnlockLine(y);
        }
        return;
    }
    const Vtrl::CRect all(0, 0, width, height);
    if (type == ICT_Gray) {
        PasteRaster<IGrayImageReader, IGrayImageWriter>(source, target, all, 0, 0, nullptr, 1);
    } else {
        PasteRaster<IRGBImageReader, IRGBImageWriter>(source, target, all, 0, 0, nullptr, 3);
    }
}

void CImageServices::CopyImageAtOffset(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IImage>& target,
                                       Vtrl::CPoint offset, const Vtrl::CPtr<IRegion>& region)
{
    const TImageColorType type = CheckedCopyColorType(source, target);
    const Vtrl::CPtr<IImageInfo> sourceInfo = source->GetImageInfo();
    const Vtrl::CPtr<IImageInfo> targetInfo = target->GetImageInfo();
    const int64_t dx = offset.x;
    const int64_t dy = offset.y;
    const int64_t left = std::max<int64_t>(0, -dx);
    const int64_t top = std::max<int64_t>(0, -dy);
    const int64_t right = std::min<int64_t>(sourceInfo->GetWidth(), targetInfo->GetWidth() - dx);
    const int64_t bottom = std::min<int64_t>(sourceInfo->GetHeight(), targetInfo->GetHeight() - dy);
    if (left >= right || top >= bottom) {
        return;
    }
    // Inside the source and, moved, inside the target: every value below fits 32 bits.
    Vtrl::CRect window(static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                       static_cast<int32_t>(bottom));
    Vtrl::CPtr<IRegion> cut;
    if (!region.IsNull()) {
        cut = region->Duplicate();
        cut->IntersectRect(window);
        if (cut->IsEmpty()) {
            return;
        }
        window = cut->GetBoundingRect();
    }
    const int32_t shiftX = static_cast<int32_t>(dx);
    const int32_t shiftY = static_cast<int32_t>(dy);
    switch (type) {
    case ICT_RLE:
        PasteRle(source, target, window, shiftX, shiftY, cut.Get());
        break;
    case ICT_Gray:
        PasteRaster<IGrayImageReader, IGrayImageWriter>(source, target, window, shiftX, shiftY, cut.Get(),
                                                        BytesPerPixel(type));
        break;
    default:
        PasteRaster<IRGBImageReader, IRGBImageWriter>(source, target, window, shiftX, shiftY, cut.Get(),
                                                      BytesPerPixel(type));
        break;
    }
}

} // namespace Image

// Image::IImageServices ("Image.ImageServices"): the library's front door, one process-wide object with 77 operations.
//
// Create it by name; every creation returns the same object:
//
//   Vtrl::CPtr<Image::IImageServices> services = Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
//   Vtrl::CPtr<Image::IImage> page = services->CreateCachedGrayImage(info, fetcher);
//
// Through it the host and the library's own subsystems make images of every kind (cached images
// over line fetchers, file-mapped, memory, buffered and blank images), copy and paste them, open
// and write image files, exchange bitmaps, read and write image and region archives, reach image
// documents and the analysers (colours, skew, resolution, document edges), and steer the memory
// budget of the cached images.
//
// The operations are virtual in this order, which is fixed: hosts and modules built against one
// version of this interface call the slots by position. New operations are only ever appended.
//
// Common rules:
//   - Every operation that makes an object returns it with one reference owned by the caller.
//   - Image and information arguments given as counted pointers are not kept unless the
//     operation says so; "required" arguments that are null are the internal error.
//   - Size limit: the operations that make images from a size or an information (CreateImageInfo,
//     the cached, mapped, memory run-length and blank images) refuse a width or height above
//     MaxImageSide (32512) with ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG, whose parameter text is always
//     "32512 x 32512" (it names the limit, not the size asked for; callers match on it), before
//     anything is allocated. A width or height below 1 passes that test and is then refused by
//     the image itself (the internal error); only CreateImageInfo accepts it.
//   - A resolution is in dots per inch, at least 0 (0: unknown); one resolution argument is used
//     for both axes.
//   - The object holds no state of its own: operations may be called in any order and from any
//     thread, and are as thread-safe as the objects passed to them (see image.h and cachedimage
//     rules: images and their readers are used by one thread at a time).
//   - An operation whose subsystem is not part of the build yet raises the internal error.
#pragma once

#include <cstdint>

#include "Image/colordescription.h"
#include "Image/image.h"
#include "Image/imageinfo.h"
#include "Image/imagepixels.h"
#include "Image/imagereaders.h"
#include "Image/metadata.h"
#include "Image/region.h"
#include "Properties/propertyset.h"
#include "Vtrl/archive.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "Vtrl/ptrowner.h"
#include "Vtrl/unicodestring.h"
#include "os/gdi.h"

// The counted body of a whole run-length page (rle/rleimagebody.h).
class CRLEImageData;

namespace Image {

// Interfaces of other parts of the library, declared in their own headers.
class IFileFormats;                // the file-format collection the extension modules fill
class IBaseFileOpener;             // opens one named file for a file format
class IImageFile;                  // an opened image file (pages, frames)
class IImageFileWriter;            // a file format's writer of one file
class IImageDocument;              // an image document (a folder of component files)
class ICreateDocumentMode;         // "Image.CreateDocumentMode": how a document is built
class IAuxiliaryImage;             // "Image.AuxiliaryImage"
class IImageModification;          // "Image.ImageModification": area, fill, paint and scale edits
class ICoordinatesConverter;       // maps points, rectangles and regions between two images
class IBitmapConstructionCallback; // receives the bands of a bitmap made band by band
class ISkewAngles;                 // the skew search's result
class IDetectDocumentEdgesParams;  // parameters of the document-edge search
class IDetectDocumentEdgesResult;  // "Image.DetectDocumentEdgesResult"
class ISimpleCodecCreator;         // makes the codec of a codec stream
class CWriteImageStream;           // base of the write streams (a single-thread counted object)

// One request of FindTextColors and FindBackgroundColors: the region whose colour is asked
// (required, not empty, inside the page) and what the caller knows of it. Both operations take
// this one record, a region and two integers, whose first integer means something else to each:
//   - FindBackgroundColors reads Region and BackgroundFlags (its flags), never TextFlags;
//   - FindTextColors reads Region, the first integer as the text threshold, and TextFlags.
struct CRegionColorRequest {
    Vtrl::CPtr<IRegion> Region;
    // Of a background request: flags. Bit 0: the background is dark (the background pixels are
    // the black pixels of the document's black-and-white page, not its white ones). Bit 1: bit 0
    // is not given but decided from the black-and-white page (dark when more than half of the
    // region's pixels are black; a black-and-white document answers by bit 0 alone). Other bits
    // ignored.
    // Of a text request: the text threshold. -1: the text is the black pixels of the document's
    // black-and-white page; any other t: the pixels of the document's luma whose darkness is at
    // least t (so 0, or any value below 0 but -1, makes every pixel text; a text request must not
    // be left at 0 by mistake).
    int32_t BackgroundFlags = 0;
    // Of a text request. Bit 0: the text is light (the text pixels are the complement of the mask
    // of the threshold, inside the page). Bit 1: weakly weighted pixels, those with few text
    // neighbours, count as well. Other bits ignored. Not read by background requests.
    int32_t TextFlags = 0;
};

// The result of CalculateResolution. All fields are 0 (false) before the calculation.
struct CCalculatedResolution {
    // The resolution to use for the document, in dots per inch.
    int32_t Resolution = 0;
    // The resolution the pixels are taken to have; equal to Resolution except for a low stored
    // resolution that the physical size corrects upwards.
    int32_t PixelResolution = 0;
    // The size to use, in pixels.
    int32_t Width = 0;
    int32_t Height = 0;
    // The result differs from the resolutions stored in the information.
    bool Changed = false;
    // Both resolutions and both sizes were doubled.
    bool Doubled = false;
    // The stored resolution was not trusted or is unusual.
    bool Doubtful = false;
};

class VTRL_API IImageServices : public virtual Vtrl::IObject {
public:
    // --- Files (slots 0 to 3) --------------------------------------------------------------------

    // 0. The process-wide file-format collection that the extension modules fill when the host
    // has the extensions manager load them. No reference is added: the collection lives as long
    // as the library. A missing extensions manager is the internal error.
    virtual IFileFormats* GetFileFormats() = 0;
    // 1. A new writer for the file that `opener` (required) names, made by the format with id
    // `formatId`, or, for id 0, by the first format that accepts the file name (by extension, then
    // by its own test). Ids 3, 8, 12, 13 and 14, PDF formats, and no format found raise
    // ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT with the file name.
    virtual Vtrl::CPtr<IImageFileWriter> CreateImageFileWriter(const Vtrl::CPtr<IBaseFileOpener>& opener,
                                                               int32_t formatId) = 0;
    // 2. Opens the image file `fileName` with the format chosen by extension and content;
    // `pdfParameter` reaches only a PDF format. No format raises
    // ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT with the file name; the format's own errors pass.
    virtual Vtrl::CPtr<IImageFile> OpenImageFile(const Vtrl::CUnicodeString& fileName, int32_t pdfParameter) = 0;
    // 3. A new file opener for `fileName` (not empty: the internal error otherwise).
    virtual Vtrl::CPtr<IBaseFileOpener> CreateFileOpener(const Vtrl::CUnicodeString& fileName) = 0;

    // --- Image creation (slots 4 to 21) ----------------------------------------------------------

    // 4. A new image information of `width` x `height` (any values up to 32512, zero and negative
    // included) with the resolutions `horizontalDpi` and `verticalDpi` (each at least 0: the
    // internal error otherwise). `metadata` is stored itself (shared; its class must be registered
    // by name); `propertySet` is copied into a new property set; null gives none.
    virtual Vtrl::CPtr<IImageInfo> CreateImageInfo(int32_t width, int32_t height, int32_t horizontalDpi,
                                                   int32_t verticalDpi, const Vtrl::CPtr<IMetadata>& metadata,
                                                   const Vtrl::CPtr<IPropertySet>& propertySet) = 0;
    // 5. A lazily computed colour image of `info`'s size over `fetcher` (both required). No pixel
    // is computed now: the first lock of a line asks the fetcher for it (the fetcher may write a
    // whole band of lines); lines are cached and may be freed under the memory budget and asked
    // again, so the fetcher must give the same pixels for any line, at any time, in any order. The
    // image keeps `info` itself (shared) and a reference to the fetcher for its whole life.
    virtual Vtrl::CPtr<IImage> CreateCachedRGBImage(const Vtrl::CPtr<IImageInfo>& info,
                                                    const Vtrl::CPtr<IRGBImageFetcher>& fetcher) = 0;
    // 6. The same with a new information of `width` x `height` (each 1 to 32512) and
    // `resolutionDpi` on both axes.
    virtual Vtrl::CPtr<IImage> CreateCachedRGBImage(int32_t width, int32_t height, int32_t resolutionDpi,
                                                    const Vtrl::CPtr<IRGBImageFetcher>& fetcher) = 0;
    // 7. As 5, a gray image over a gray line fetcher.
    virtual Vtrl::CPtr<IImage> CreateCachedGrayImage(const Vtrl::CPtr<IImageInfo>& info,
                                                     const Vtrl::CPtr<IGrayImageFetcher>& fetcher) = 0;
    // 8. As 6, a gray image.
    virtual Vtrl::CPtr<IImage> CreateCachedGrayImage(int32_t width, int32_t height, int32_t resolutionDpi,
                                                     const Vtrl::CPtr<IGrayImageFetcher>& fetcher) = 0;
    // 9. As 5, a black-and-white image over a run-length line fetcher.
    virtual Vtrl::CPtr<IImage> CreateCachedRLEImage(const Vtrl::CPtr<IImageInfo>& info,
                                                    const Vtrl::CPtr<IRLEImageFetcher>& fetcher) = 0;
    // 10. As 6, a black-and-white image.
    virtual Vtrl::CPtr<IImage> CreateCachedRLEImage(int32_t width, int32_t height, int32_t resolutionDpi,
                                                    const Vtrl::CPtr<IRLEImageFetcher>& fetcher) = 0;
    // 11. A new writable colour image of `info`'s size (required) in a temporary mapped file that
    // goes with the image: blue, green, red bytes, lines padded to `rowAlignment` (above 0) bytes.
    // The image has a copy of `info` (metadata shared, property set copied). Pixels start 0.
    virtual Vtrl::CPtr<IImage> CreateMappedRGBImage(const Vtrl::CPtr<IImageInfo>& info, int32_t rowAlignment) = 0;
    // 12. The same of `width` x `height` (each 1 to 32512) with `resolutionDpi` on both axes.
    virtual Vtrl::CPtr<IImage> CreateMappedRGBImage(int32_t width, int32_t height, int32_t resolutionDpi,
                                                    int32_t rowAlignment) = 0;
    // 13. As 11, a gray image of one darkness byte per pixel (0 white).
    virtual Vtrl::CPtr<IImage> CreateMappedGrayImage(const Vtrl::CPtr<IImageInfo>& info, int32_t rowAlignment) = 0;
    // 14. As 12, a gray image.
    virtual Vtrl::CPtr<IImage> CreateMappedGrayImage(int32_t width, int32_t height, int32_t resolutionDpi,
                                                     int32_t rowAlignment) = 0;
    // 15. A new writable black-and-white image in memory with a copy of `info` (required; width
    // 1 to 32512, height 1 to 32512); every line starts white (its terminator alone).
    virtual Vtrl::CPtr<IImage> CreateMemoryRLEImage(const Vtrl::CPtr<IImageInfo>& info) = 0;
    // 16. The same of `width` x `height` with `resolutionDpi` on both axes.
    virtual Vtrl::CPtr<IImage> CreateMemoryRLEImage(int32_t width, int32_t height, int32_t resolutionDpi) = 0;
    // 17. A new independent writable copy of `image` (required) with a copy of its information:
    // a memory run-length image for black-and-white, a mapped image with lines padded to
    // `rowAlignment` (above 0) bytes for gray and colour. Its lines no longer depend on the
    // source (a cached image's fetcher is not kept).
    virtual Vtrl::CPtr<IImage> CopyImageToMemory(const Vtrl::CPtr<IImage>& image, int32_t rowAlignment) = 0;
    // 18. A read-only gray image over the caller's buffer `pixels`, which is neither copied nor
    // owned: the caller keeps it alive and unchanged while the image lives. Line y starts at
    // pixels + y x `strideBytes`. Internal error unless `pixels` is given, width, height and
    // stride are at least 1, the stride at least the width and `resolutionDpi` at least 1. No
    // 32512 limit.
    virtual Vtrl::CPtr<IImage> CreateGrayBufferedImage(const CGrayColor* pixels, int32_t width, int32_t height,
                                                       int32_t strideBytes, int32_t resolutionDpi) = 0;
    // 19. Copies every pixel of `source` into `target` (both required, of one colour type and one
    // size; the internal error otherwise, with nothing written). Run-length lines are copied word
    // for word; a source line without its terminator is the internal error.
    virtual void CopyImage(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IImage>& target) = 0;
    // 20. Pastes `source` into `target` (both required, one colour type) so that source pixel
    // (x, y) lands on target pixel (x + offset.x, y + offset.y). Only what falls inside the target
    // is written; the other target pixels keep their values. With `region` (in source
    // coordinates; null: the whole source) only the source pixels inside it are pasted. An offset
    // that moves everything outside the target, or an empty region, writes nothing. Any offset
    // is allowed, up to the limits of int32.
    virtual void CopyImageAtOffset(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IImage>& target,
                                   Vtrl::CPoint offset, const Vtrl::CPtr<IRegion>& region) = 0;
    // 21. An image that shows the pixels of `image` (its readers and writers are the image's own)
    // under a copy of `info` (both required; property set copied), which must have the image's
    // width and height (the internal error otherwise).
    virtual Vtrl::CPtr<IImage> CreateImageWithModifiedInfo(const Vtrl::CPtr<IImage>& image,
                                                           const Vtrl::CPtr<IImageInfo>& info) = 0;

    // --- Bitmaps in (slots 22 to 25) -------------------------------------------------------------

    // 22. A lazily read image of the GDI bitmap `bitmap` (uncompressed, one plane): 1 bit per
    // pixel gives a black-and-white image, any other depth a colour image. Resolutions at least 0.
    // The caller keeps the bitmap alive and unchanged while the image lives.
    virtual Vtrl::CPtr<IImage> CreateImageFromBitmap(Os::HBITMAP bitmap, int32_t horizontalDpi,
                                                     int32_t verticalDpi) = 0;
    // 23. The same with one resolution for both axes.
    virtual Vtrl::CPtr<IImage> CreateImageFromBitmap(Os::HBITMAP bitmap, int32_t resolutionDpi) = 0;
    // 24. Opens the device-independent bitmap held in the global memory block `globalMemory`
    // through the BMP format (id 1), handing it `a` and `b` (each at least 0). No BMP format raises
    // ERR_IMAGE_BMP_FORMAT_UNAVAILABE. The block stays the caller's.
    virtual Vtrl::CPtr<IImageFile> OpenImageFromDIB(Os::HANDLE globalMemory, int32_t a, int32_t b) = 0;
    // 25. The same with one parameter.
    virtual Vtrl::CPtr<IImageFile> OpenImageFromDIB(Os::HANDLE globalMemory, int32_t a) = 0;

    // --- Documents (slots 26 to 36) --------------------------------------------------------------

    // 26. What lies at `path`: 0 a TIFF file holding a document, 1 a single-file legacy document,
    // 2 a document folder, 3 an image file that is no document, 4 none of these.
    virtual int32_t GetDocumentFileType(const Vtrl::CUnicodeString& path) = 0;
    // 27. Opens the document folder at `path` (not empty), or imports the single-file legacy
    // document there into a new temporary folder. Failure raises
    // ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE with the path. `flags` reach the document.
    virtual Vtrl::CPtr<IImageDocument> OpenDocument(const Vtrl::CUnicodeString& path, uint32_t flags) = 0;
    // 28. Opens the document folder `folder` (not empty); failure as 27.
    virtual Vtrl::CPtr<IImageDocument> OpenDocumentFolder(const Vtrl::CUnicodeString& folder) = 0;
    // 29. A new document in `folder` from the gray or colour `image` and its black-and-white form
    // `bwImage` (both required, of one size and resolutions). `mode` null: the default mode.
    virtual Vtrl::CPtr<IImageDocument> CreateDocument(const Vtrl::CPtr<IImage>& image,
                                                      const Vtrl::CPtr<IImage>& bwImage,
                                                      const Vtrl::CPtr<ICreateDocumentMode>& mode,
                                                      const Vtrl::CUnicodeString& folder, uint32_t flags) = 0;
    // 30. As 29 without a black-and-white form (the document makes its own).
    virtual Vtrl::CPtr<IImageDocument> CreateDocument(const Vtrl::CPtr<IImage>& image,
                                                      const Vtrl::CPtr<ICreateDocumentMode>& mode,
                                                      const Vtrl::CUnicodeString& folder, uint32_t flags) = 0;
    // 31. A new document in `folder` from the part `region` (inside the page) of `document`.
    virtual Vtrl::CPtr<IImageDocument> CreateDocumentFromPart(const Vtrl::CPtr<IImageDocument>& document,
                                                              const Vtrl::CPtr<IRegion>& region,
                                                              const Vtrl::CPtr<ICreateDocumentMode>& mode,
                                                              uint32_t flags, const Vtrl::CUnicodeString& folder) = 0;
    // 32. Stores `document` (required) to a storing archive, or loads a new document from a
    // loading archive into `document`.
    virtual void SerializeDocument(Vtrl::CArchive& archive, Vtrl::CPtr<IImageDocument>& document) = 0;
    // 33. As 32 in the shared archive form.
    virtual void SerializeDocumentShared(Vtrl::CArchive& archive, Vtrl::CPtr<IImageDocument>& document) = 0;
    // 34. The best image of the document at `path` (folder or legacy file; not empty); none
    // raises ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE with the path.
    virtual Vtrl::CPtr<IImage> LoadDocumentImage(const Vtrl::CUnicodeString& path) = 0;
    // 35. The preview of the document at `path`; null when a legacy file has none.
    virtual Vtrl::CPtr<IImage> LoadDocumentPreview(const Vtrl::CUnicodeString& path) = 0;
    // 36. A new auxiliary image (auxiliaryimage.h) holding `image` (not null: internal error
    // otherwise), archived with the compression `kind` (0 none, 1 compressed, as WriteImage), with a
    // copy of `color` as the background that rotations and cuts uncover.
    virtual Vtrl::CPtr<IAuxiliaryImage> CreateAuxiliaryImage(const Vtrl::CPtr<IImage>& image, int32_t kind,
                                                             const CColorDescription& color) = 0;

    // --- Archives (slots 37 to 40) ---------------------------------------------------------------

    // 37. Writes `image` (required) to the storing `archive`, uncompressed (`compression` 0) or
    // compressed (1: CCITT for black-and-white, deflate for gray and colour).
    virtual void WriteImage(Vtrl::CArchive& archive, const Vtrl::CPtr<IImage>& image, int32_t compression) = 0;
    // 38. A new image read from the loading `archive`; malformed data raises ERR_BAD_ARCHIVE with
    // the archive's name.
    virtual Vtrl::CPtr<IImage> ReadImage(Vtrl::CArchive& archive) = 0;
    // 39. Writes `region` (null allowed) to the storing `archive`.
    virtual void WriteRegion(Vtrl::CArchive& archive, const Vtrl::CPtr<IRegion>& region) = 0;
    // 40. A new region read from the loading `archive`, or null when a null region was written.
    virtual Vtrl::CPtr<IRegion> ReadRegion(Vtrl::CArchive& archive) = 0;

    // --- Modifications and bitmaps out (slots 41 to 49) ------------------------------------------

    // 41. A new black-and-white memory image of `imageSize` and `resolutionDpi` whose black
    // pixels are `region` (required; its bounding rectangle inside the image).
    virtual Vtrl::CPtr<IImage> RegionToBWImage(const Vtrl::CPtr<IRegion>& region, Vtrl::CSize imageSize,
                                               int32_t resolutionDpi) = 0;
    // 42. A new region of the black pixels of the black-and-white `image` (required).
    virtual Vtrl::CPtr<IRegion> BWImageToRegion(const Vtrl::CPtr<IImage>& image) = 0;
    // 43. `image` (required) with `modification` applied (null: none); `bwImage` is its
    // black-and-white companion or null. As 44 without the converter.
    virtual Vtrl::CPtr<IImage> ApplyModification(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& bwImage,
                                                 const Vtrl::CPtr<IImageModification>& modification,
                                                 uint32_t flags) = 0;
    // 44. As 43; `converter` receives the coordinates converter from `image` to the result.
    virtual Vtrl::CPtr<IImage> ApplyModificationCore(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& bwImage,
                                                     const Vtrl::CPtr<IImageModification>& modification, uint32_t flags,
                                                     Vtrl::CPtr<ICoordinatesConverter>& converter) = 0;
    // 45. A device-independent bitmap of the modified image (the result of 49); `callback`
    // (not owned, null allowed) receives the bands in band mode.
    virtual Os::HBITMAP CreateBitmapFromModifiedImage(const Vtrl::CPtr<IImage>& image,
                                                      const Vtrl::CPtr<IImage>& bwImage,
                                                      const Vtrl::CPtr<IImageModification>& modification,
                                                      uint32_t flags, IBitmapConstructionCallback* callback) = 0;
    // 46. The bytes of the pixel rows of the bitmap that 48 makes of `image` (required), colour
    // as 16 bits per pixel with `use16Bits`.
    virtual int32_t GetBitmapBufferSize(const Vtrl::CPtr<IImage>& image, bool use16Bits) = 0;
    // 47. The bytes of the pixel rows of the bitmap that 45 makes with the same arguments.
    virtual int32_t GetModifiedBitmapBufferSize(const Vtrl::CPtr<IImage>& image,
                                                const Vtrl::CPtr<IImageModification>& modification, uint32_t flags) = 0;
    // 48. A new DIB section of `image` (owned by the caller), or null in band mode, where the rows
    // go to `callback` (required then) band by band. Flags: 0x1 colour as 16 bits per pixel,
    // 0x2 band mode, 0x4 top-down rows, 0x8 black first.
    virtual Os::HBITMAP CreateBitmapFromImage(const Vtrl::CPtr<IImage>& image, uint32_t flags,
                                              IBitmapConstructionCallback* callback) = 0;
    // 49. As 48 with flags (`use16Bits` ? 0x1 : 0) | (`bandMode` ? 0x2 : 0).
    virtual Os::HBITMAP CreateBitmapFromImage(const Vtrl::CPtr<IImage>& image, bool use16Bits, bool bandMode,
                                              IBitmapConstructionCallback* callback) = 0;

    // --- Colours, skew, resolution (slots 50 to 55) ----------------------------------------------

    // 50. One text colour per request of the document's page, into `colors` (cleared first): the
    // mean colour of the region's text pixels, each weighted by how deep inside a stroke it lies,
    // with IsReliable 1 when enough weight was measured, or the no-colour value (Rgb -1) with
    // IsReliable 0. A request's first integer (BackgroundFlags) is the text threshold (-1: the
    // black pixels of the black-and-white page; t: the luma pixels of darkness >= t), TextFlags
    // bit 0 light text, bit 1 weak pixels too. A black-and-white document answers black, or white
    // for light text, with IsReliable 1, without measuring.
    virtual void FindTextColors(const Vtrl::CPtr<IImageDocument>& document,
                                const Vtrl::CArray<CRegionColorRequest>& requests,
                                Vtrl::CArray<CTextColorDescription>& colors) = 0;
    // 51. One background colour per request, into `colors` (cleared first): the colour most of the
    // region's background pixels share, or the no-colour value (Rgb -1) when the region has too
    // few background pixels or, with `mode` not 0, when no colour bin clearly dominates. A
    // black-and-white document answers black for a dark background, white otherwise.
    virtual void FindBackgroundColors(const Vtrl::CPtr<IImageDocument>& document,
                                      const Vtrl::CArray<CRegionColorRequest>& requests,
                                      Vtrl::CArray<CColorDescription>& colors, int32_t mode) = 0;
    // 52. One colour per blob of the black-and-white `bwImage`, into `colors` (cleared first), in
    // blob order: without `grayImage`, black when at least as many of the blob's pixels are black
    // as white, else white; with `grayImage` (gray, of `bwImage`'s size), the gray level its
    // majority pixels share, or the no-colour value when they share no clear one. Only the blob's
    // pixels inside the image count.
    virtual void FindBlobColors(const Vtrl::CPtr<IImage>& grayImage, const Vtrl::CPtr<IImage>& bwImage,
                                const Vtrl::CObjectArray<IRegion>& blobs, Vtrl::CArray<CColorDescription>& colors) = 0;
    // 53. The background colour of `image`, sampled by `mode`, under `region` when given.
    virtual CColorDescription GetImageBackgroundColor(const Vtrl::CPtr<IImage>& image, int32_t mode,
                                                      const Vtrl::CPtr<IRegion>& region) = 0;
    // 54. The skew angles of `image` (with `secondImage` or null); `flags` choose the finders.
    virtual Vtrl::CPtr<ISkewAngles> FindSkewAngles(const Vtrl::CPtr<IImage>& image,
                                                   const Vtrl::CPtr<IImage>& secondImage, uint32_t flags) = 0;
    // 55. The resolution to use for an image of `info`: flags 1 take the physical size as it is,
    // 2 use the given resolutions, 4 use `physicalSizeMm`, 8 allow doubling low resolutions.
    virtual CCalculatedResolution CalculateResolution(const Vtrl::CPtr<IImageInfo>& info, uint32_t flags,
                                                      int32_t horizontalDpi, int32_t verticalDpi,
                                                      Vtrl::CSize physicalSizeMm) = 0;

    // --- Memory budget and small operations (slots 56 to 76) -------------------------------------

    // 56. The memory limit of the cached images in bytes: the larger of the limit and the
    // collection threshold.
    virtual int64_t GetMemoryLimit() = 0;
    // 57. Sets the limit to `limitBytes` and the threshold to 0; collects at once when more is
    // used than the new limit.
    virtual void SetMemoryLimit(int64_t limitBytes) = 0;
    // 58. The bytes the cached images use now.
    virtual int64_t GetUsedMemory() = 0;
    // 59. Frees every cached line that no reader holds.
    virtual void CollectGarbage() = 0;
    // 60. A new writable gray image of `info`'s size in memory, lines padded to `rowAlignment`
    // bytes. No 32512 limit.
    virtual Vtrl::CPtr<IImage> CreateMemoryGrayImage(const Vtrl::CPtr<IImageInfo>& info, int32_t rowAlignment) = 0;
    // 61. Whether `resolutionDpi` lies outside 50..3200 (compared unsigned: a negative value is
    // outside).
    virtual bool IsResolutionOutOfRange(uint32_t resolutionDpi) = 0;
    // 62. Does nothing (a slot kept for compatibility).
    virtual void ReservedNoOperation(int32_t ignored) = 0;
    // 63. Returns false (a slot kept for compatibility).
    virtual bool ReservedFalse() = 0;
    // 64. A new write stream over `target` that writes the horizontal differences of rows of
    // `pixelsPerRow` pixels of `bytesPerPixel` bytes.
    virtual Vtrl::CFastObjectPtr<CWriteImageStream>
    CreateDiffPredictorWriteStream(const Vtrl::CFastObjectPtr<CWriteImageStream>& target, int32_t pixelsPerRow,
                                   int32_t bytesPerPixel) = 0;
    // 65. A new write stream over `target` that passes its bytes through the codec that `creator`
    // makes.
    virtual Vtrl::CFastObjectPtr<CWriteImageStream>
    CreateWriteStreamWithSimpleCodec(const Vtrl::CFastObjectPtr<CWriteImageStream>& target,
                                     const Vtrl::CPtr<ISimpleCodecCreator>& creator) = 0;
    // 66. The barcode orientation of the gray `image`: 0 undecided, 1 or 2.
    virtual int32_t DetectBarcodeOrientation(const Vtrl::CPtr<IImage>& image) = 0;
    // 67. A new constant colour image of `info`'s size (a copy of `info`) whose every pixel is
    // `color`. Size limit as above.
    virtual Vtrl::CPtr<IImage> CreateBlankRGBImage(const Vtrl::CPtr<IImageInfo>& info, CRGBColor color) = 0;
    // 68. The same of `width` x `height` with `resolutionDpi` on both axes.
    virtual Vtrl::CPtr<IImage> CreateBlankRGBImage(int32_t width, int32_t height, int32_t resolutionDpi,
                                                   CRGBColor color) = 0;
    // 69. A new constant gray image whose every pixel is `gray` (0 white, 255 black).
    virtual Vtrl::CPtr<IImage> CreateBlankGrayImage(const Vtrl::CPtr<IImageInfo>& info, CGrayColor gray) = 0;
    // 70. The same of `width` x `height` with `resolutionDpi` on both axes.
    virtual Vtrl::CPtr<IImage> CreateBlankGrayImage(int32_t width, int32_t height, int32_t resolutionDpi,
                                                    CGrayColor gray) = 0;
    // 71. A new constant black-and-white image: all white with `white`, else all black.
    virtual Vtrl::CPtr<IImage> CreateBlankRLEImage(const Vtrl::CPtr<IImageInfo>& info, bool white) = 0;
    // 72. The same of `width` x `height` with `resolutionDpi` on both axes.
    virtual Vtrl::CPtr<IImage> CreateBlankRLEImage(int32_t width, int32_t height, int32_t resolutionDpi,
                                                   bool white) = 0;
    // 73. The document edges found in `image` with `params`.
    virtual Vtrl::CPtr<IDetectDocumentEdgesResult>
    DetectDocumentEdges(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IDetectDocumentEdgesParams>& params) = 0;
    // 74. The orientation stored in `image`'s metadata ("orientation"), 0 when there is none.
    virtual int32_t GetOrientation(const Vtrl::CPtr<IImage>& image) = 0;
    // 75. All lines of the black-and-white `image` in one new run-length page body.
    virtual Vtrl::CFastObjectPtr<CRLEImageData> CreateRleImageData(const Vtrl::CPtr<IImage>& image) = 0;
    // 76. A new black-and-white memory image of `data`'s size and lines (data required) with
    // `resolutionDpi` on both axes.
    virtual Vtrl::CPtr<IImage> CreateImageFromRleImageData(const Vtrl::CFastObjectPtr<CRLEImageData>& data,
                                                           int32_t resolutionDpi) = 0;
};

// Number of operations of IImageServices.
inline constexpr int ImageServicesOperationCount = 77;

} // namespace Image

// Image::CImageServices: the process-wide object behind "Image.ImageServices".
//
// The object holds no data: every operation works on its arguments and on process-wide state
// owned elsewhere (the extensions manager, the memory budget). It lives on the malloc heap, not in
// whatever framework memory manager the first caller had switched in, and is made once, under the
// singleton holder's critical section (startup/singletons.h), on the first request by name.
//
// The definitions are spread over the files of this folder by subject, so that each subsystem's
// operations live beside each other: imageservices.cpp (image creation, copying, pasting),
// imageservicesfiles.cpp (files and the file-format choice), imageservicesarchives.cpp (image and
// region archives), imageservicesbitmaps.cpp (bitmaps), imageservicesdocuments.cpp (documents),
// imageservicescolors.cpp, imageservicesanalysis.cpp and imageservicesedges.cpp (the doors to the
// analysers, reached through doors.h), imageservicesresolution.cpp (the resolution
// decision and the stored orientation), imageservicessmall.cpp (memory budget, constant images,
// small operations, the codec write streams) and imageservicesmodifications.cpp (page edits
// applied, and the bitmaps of modified pages).
#pragma once

#include <cstdint>

#include "Image/imageservices.h"
#include "Vtrl/errors.h"
#include "Vtrl/memory.h"
#include "Vtrl/object.h"
#include "imagemodel/cache/imageheap.h"

namespace Image {

// Raises ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG with the text "32512 x 32512" when `width` or `height`
// is above MaxImageSide (compared as signed ints: zero and negative sizes pass).
void CheckImageSideLimit(int32_t width, int32_t height);

// Bits per pixel of the bitmaps made from images of `type`: black-and-white 1, gray 8, colour 24,
// or 16 with `use16Bits`; any other type is the internal error.
int32_t GetBitmapBitsPerPixel(TImageColorType type, bool use16Bits);

// OpenImageFromDIB (with `withB` and without) over `formats`: the packed DIB in the global memory block is
// opened by the format with id FileFormatIdBmp (none: ERR_IMAGE_BMP_FORMAT_UNAVAILABE; one that is
// no IBmpImageFileFormat: the internal error), the block locked only during that call.
Vtrl::CPtr<IImageFile> OpenImageFromDIBWithFormats(const IFileFormats* formats, Os::HANDLE globalMemory, int32_t a,
                                                   int32_t b, bool withB);

// The results of GetDocumentFileType.
enum : int32_t {
    DocumentFileTiff = 0,   // a TIFF file that holds a stored document
    DocumentFileLegacy = 1, // a single-file legacy document (BMP with the parameter block)
    DocumentFileFolder = 2, // a document folder that opens
    DocumentFileImage = 3,  // an image file of a known format that is no document
    DocumentFileNone = 4,   // a folder that does not open, or a file no format recognises
};

// GetDocumentFileType over `formats` (required unless `path` is a folder).
int32_t GetDocumentFileTypeWithFormats(const IFileFormats* formats, const Vtrl::CUnicodeString& path);

// The process-wide image services, created by name ("Image.ImageServices").
Vtrl::CPtr<IImageServices> GetImageServices();

class CImageServices final : public IImageServices, public Vtrl::CAllocatedOn<CImageHeap> {
public:
    using Vtrl::CAllocatedOn<CImageHeap>::operator new;
    using Vtrl::CAllocatedOn<CImageHeap>::operator delete;

    CImageServices() = default;
    CImageServices(const CImageServices&) = delete;
    CImageServices& operator=(const CImageServices&) = delete;
    ~CImageServices() override = default;

    // Files (imageservicesfiles.cpp).
    IFileFormats* GetFileFormats() override;
    Vtrl::CPtr<IImageFileWriter> CreateImageFileWriter(const Vtrl::CPtr<IBaseFileOpener>& opener,
                                                       int32_t formatId) override;
    Vtrl::CPtr<IImageFile> OpenImageFile(const Vtrl::CUnicodeString& fileName, int32_t pdfParameter) override;
    Vtrl::CPtr<IBaseFileOpener> CreateFileOpener(const Vtrl::CUnicodeString& fileName) override;

    // Image creation, copying and pasting (imageservices.cpp).
    Vtrl::CPtr<IImageInfo> CreateImageInfo(int32_t width, int32_t height, int32_t horizontalDpi, int32_t verticalDpi,
                                           const Vtrl::CPtr<IMetadata>& metadata,
                                           const Vtrl::CPtr<IPropertySet>& propertySet) override;
    Vtrl::CPtr<IImage> CreateCachedRGBImage(const Vtrl::CPtr<IImageInfo>& info,
                                            const Vtrl::CPtr<IRGBImageFetcher>& fetcher) override;
    Vtrl::CPtr<IImage> CreateCachedRGBImage(int32_t width, int32_t height, int32_t resolutionDpi,
                                            const Vtrl::CPtr<IRGBImageFetcher>& fetcher) override;
    Vtrl::CPtr<IImage> CreateCachedGrayImage(const Vtrl::CPtr<IImageInfo>& info,
                                             const Vtrl::CPtr<IGrayImageFetcher>& fetcher) override;
    Vtrl::CPtr<IImage> CreateCachedGrayImage(int32_t width, int32_t height, int32_t resolutionDpi,
                                             const Vtrl::CPtr<IGrayImageFetcher>& fetcher) override;
    Vtrl::CPtr<IImage> CreateCachedRLEImage(const Vtrl::CPtr<IImageInfo>& info,
                                            const Vtrl::CPtr<IRLEImageFetcher>& fetcher) override;
    Vtrl::CPtr<IImage> CreateCachedRLEImage(int32_t width, int32_t height, int32_t resolutionDpi,
                                            const Vtrl::CPtr<IRLEImageFetcher>& fetcher) override;
    Vtrl::CPtr<IImage> CreateMappedRGBImage(const Vtrl::CPtr<IImageInfo>& info, int32_t rowAlignment) override;
    Vtrl::CPtr<IImage> CreateMappedRGBImage(int32_t width, int32_t height, int32_t resolutionDpi,
                                            int32_t rowAlignment) override;
    Vtrl::CPtr<IImage> CreateMappedGrayImage(const Vtrl::CPtr<IImageInfo>& info, int32_t rowAlignment) override;
    Vtrl::CPtr<IImage> CreateMappedGrayImage(int32_t width, int32_t height, int32_t resolutionDpi,
                                             int32_t rowAlignment) override;
    Vtrl::CPtr<IImage> CreateMemoryRLEImage(const Vtrl::CPtr<IImageInfo>& info) override;
    Vtrl::CPtr<IImage> CreateMemoryRLEImage(int32_t width, int32_t height, int32_t resolutionDpi) override;
    Vtrl::CPtr<IImage> CopyImageToMemory(const Vtrl::CPtr<IImage>& image, int32_t rowAlignment) override;
    Vtrl::CPtr<IImage> CreateGrayBufferedImage(const CGrayColor* pixels, int32_t width, int32_t height,
                                               int32_t strideBytes, int32_t resolutionDpi) override;
    void CopyImage(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IImage>& target) override;
    void CopyImageAtOffset(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IImage>& target, Vtrl::CPoint offset,
                           const Vtrl::CPtr<IRegion>& region) override;
    Vtrl::CPtr<IImage> CreateImageWithModifiedInfo(const Vtrl::CPtr<IImage>& image,
                                                   const Vtrl::CPtr<IImageInfo>& info) override;

    // Bitmaps, documents, archives, modifications, analysers, memory budget and small operations.
    Vtrl::CPtr<IImage> CreateImageFromBitmap(Os::HBITMAP bitmap, int32_t horizontalDpi, int32_t verticalDpi) override;
    Vtrl::CPtr<IImage> CreateImageFromBitmap(Os::HBITMAP bitmap, int32_t resolutionDpi) override;
    Vtrl::CPtr<IImageFile> OpenImageFromDIB(Os::HANDLE globalMemory, int32_t a, int32_t b) override;
    Vtrl::CPtr<IImageFile> OpenImageFromDIB(Os::HANDLE globalMemory, int32_t a) override;
    int32_t GetDocumentFileType(const Vtrl::CUnicodeString& path) override;
    Vtrl::CPtr<IImageDocument> OpenDocument(const Vtrl::CUnicodeString& path, uint32_t flags) override;
    Vtrl::CPtr<IImageDocument> OpenDocumentFolder(const Vtrl::CUnicodeString& folder) override;
    Vtrl::CPtr<IImageDocument> CreateDocument(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& bwImage,
                                              const Vtrl::CPtr<ICreateDocumentMode>& mode,
                                              const Vtrl::CUnicodeString& folder, uint32_t flags) override;
    Vtrl::CPtr<IImageDocument> CreateDocument(const Vtrl::CPtr<IImage>& image,
                                              const Vtrl::CPtr<ICreateDocumentMode>& mode,
                                              const Vtrl::CUnicodeString& folder, uint32_t flags) override;
    Vtrl::CPtr<IImageDocument> CreateDocumentFromPart(const Vtrl::CPtr<IImageDocument>& document,
                                                      const Vtrl::CPtr<IRegion>& region,
                                                      const Vtrl::CPtr<ICreateDocumentMode>& mode, uint32_t flags,
                                                      const Vtrl::CUnicodeString& folder) override;
    void SerializeDocument(Vtrl::CArchive& archive, Vtrl::CPtr<IImageDocument>& document) override;
    void SerializeDocumentShared(Vtrl::CArchive& archive, Vtrl::CPtr<IImageDocument>& document) override;
    Vtrl::CPtr<IImage> LoadDocumentImage(const Vtrl::CUnicodeString& path) override;
    Vtrl::CPtr<IImage> LoadDocumentPreview(const Vtrl::CUnicodeString& path) override;
    Vtrl::CPtr<IAuxiliaryImage> CreateAuxiliaryImage(const Vtrl::CPtr<IImage>& image, int32_t kind,
                                                     const CColorDescription& color) override;
    void WriteImage(Vtrl::CArchive& archive, const Vtrl::CPtr<IImage>& image, int32_t compression) override;
    Vtrl::CPtr<IImage> ReadImage(Vtrl::CArchive& archive) override;
    void WriteRegion(Vtrl::CArchive& archive, const Vtrl::CPtr<IRegion>& region) override;
    Vtrl::CPtr<IRegion> ReadRegion(Vtrl::CArchive& archive) override;
    Vtrl::CPtr<IImage> RegionToBWImage(const Vtrl::CPtr<IRegion>& region, Vtrl::CSize imageSize,
                                       int32_t resolutionDpi) override;
    Vtrl::CPtr<IRegion> BWImageToRegion(const Vtrl::CPtr<IImage>& image) override;
    Vtrl::CPtr<IImage> ApplyModification(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& bwImage,
                                         const Vtrl::CPtr<IImageModification>& modification, uint32_t flags) override;
    Vtrl::CPtr<IImage> ApplyModificationCore(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& bwImage,
                                             const Vtrl::CPtr<IImageModification>& modification, uint32_t flags,
                                             Vtrl::CPtr<ICoordinatesConverter>& converter) override;
    Os::HBITMAP CreateBitmapFromModifiedImage(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& bwImage,
                                              const Vtrl::CPtr<IImageModification>& modification, uint32_t flags,
                                              IBitmapConstructionCallback* callback) override;
    int32_t GetBitmapBufferSize(const Vtrl::CPtr<IImage>& image, bool use16Bits) override;
    int32_t GetModifiedBitmapBufferSize(const Vtrl::CPtr<IImage>& image,
                                        const Vtrl::CPtr<IImageModification>& modification, uint32_t flags) override;
    Os::HBITMAP CreateBitmapFromImage(const Vtrl::CPtr<IImage>& image, uint32_t flags,
                                      IBitmapConstructionCallback* callback) override;
    Os::HBITMAP CreateBitmapFromImage(const Vtrl::CPtr<IImage>& image, bool use16Bits, bool bandMode,
                                      IBitmapConstructionCallback* callback) override;
    void FindTextColors(const Vtrl::CPtr<IImageDocument>& document, const Vtrl::CArray<CRegionColorRequest>& requests,
                        Vtrl::CArray<CTextColorDescription>& colors) override;
    void FindBackgroundColors(const Vtrl::CPtr<IImageDocument>& document,
                              const Vtrl::CArray<CRegionColorRequest>& requests,
                              Vtrl::CArray<CColorDescription>& colors, int32_t mode) override;
    void FindBlobColors(const Vtrl::CPtr<IImage>& grayImage, const Vtrl::CPtr<IImage>& bwImage,
                        const Vtrl::CObjectArray<IRegion>& blobs, Vtrl::CArray<CColorDescription>& colors) override;
    CColorDescription GetImageBackgroundColor(const Vtrl::CPtr<IImage>& image, int32_t mode,
                                              const Vtrl::CPtr<IRegion>& region) override;
    Vtrl::CPtr<ISkewAngles> FindSkewAngles(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& secondImage,
                                           uint32_t flags) override;
    CCalculatedResolution CalculateResolution(const Vtrl::CPtr<IImageInfo>& info, uint32_t flags, int32_t horizontalDpi,
                                              int32_t verticalDpi, Vtrl::CSize physicalSizeMm) override;
    int64_t GetMemoryLimit() override;
    void SetMemoryLimit(int64_t limitBytes) override;
    int64_t GetUsedMemory() override;
    void CollectGarbage() override;
    Vtrl::CPtr<IImage> CreateMemoryGrayImage(const Vtrl::CPtr<IImageInfo>& info, int32_t rowAlignment) override;
    bool IsResolutionOutOfRange(uint32_t resolutionDpi) override;
    void ReservedNoOperation(int32_t ignored) override;
    bool ReservedFalse() override;
    Vtrl::CFastObjectPtr<CWriteImageStream>
    CreateDiffPredictorWriteStream(const Vtrl::CFastObjectPtr<CWriteImageStream>& target, int32_t pixelsPerRow,
                                   int32_t bytesPerPixel) override;
    Vtrl::CFastObjectPtr<CWriteImageStream>
    CreateWriteStreamWithSimpleCodec(const Vtrl::CFastObjectPtr<CWriteImageStream>& target,
                                     const Vtrl::CPtr<ISimpleCodecCreator>& creator) override;
    int32_t DetectBarcodeOrientation(const Vtrl::CPtr<IImage>& image) override;
    Vtrl::CPtr<IImage> CreateBlankRGBImage(const Vtrl::CPtr<IImageInfo>& info, CRGBColor color) override;
    Vtrl::CPtr<IImage> CreateBlankRGBImage(int32_t width, int32_t height, int32_t resolutionDpi,
                                           CRGBColor color) override;
    Vtrl::CPtr<IImage> CreateBlankGrayImage(const Vtrl::CPtr<IImageInfo>& info, CGrayColor gray) override;
    Vtrl::CPtr<IImage> CreateBlankGrayImage(int32_t width, int32_t height, int32_t resolutionDpi,
                                            CGrayColor gray) override;
    Vtrl::CPtr<IImage> CreateBlankRLEImage(const Vtrl::CPtr<IImageInfo>& info, bool white) override;
    Vtrl::CPtr<IImage> CreateBlankRLEImage(int32_t width, int32_t height, int32_t resolutionDpi, bool white) override;
    Vtrl::CPtr<IDetectDocumentEdgesResult>
    DetectDocumentEdges(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IDetectDocumentEdgesParams>& params) override;
    int32_t GetOrientation(const Vtrl::CPtr<IImage>& image) override;
    Vtrl::CFastObjectPtr<CRLEImageData> CreateRleImageData(const Vtrl::CPtr<IImage>& image) override;
    Vtrl::CPtr<IImage> CreateImageFromRleImageData(const Vtrl::CFastObjectPtr<CRLEImageData>& data,
                                                   int32_t resolutionDpi) override;
};

} // namespace Image

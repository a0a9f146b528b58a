// Image::CImageServices: the operations whose subsystems are not built yet.
//
// Each raises the internal error with the condition text "not available yet". When a subsystem
// arrives, its operations move out of this file into the file of their subject.
#include "services/imageservices.h"

namespace Image {

int32_t CImageServices::GetDocumentFileType(const Vtrl::CUnicodeString& /*path*/)
{
    RaiseNotAvailableYet(u"GetDocumentFileType");
}

Vtrl::CPtr<IImageDocument> CImageServices::OpenDocument(const Vtrl::CUnicodeString& /*path*/, uint32_t /*flags*/)
{
    RaiseNotAvailableYet(u"OpenDocument");
}

Vtrl::CPtr<IImageDocument> CImageServices::OpenDocumentFolder(const Vtrl::CUnicodeString& /*folder*/)
{
    RaiseNotAvailableYet(u"OpenDocumentFolder");
}

Vtrl::CPtr<IImageDocument> CImageServices::CreateDocument(const Vtrl::CPtr<IImage>& /*image*/,
                                                          const Vtrl::CPtr<IImage>& /*bwImage*/,
                                                          const Vtrl::CPtr<ICreateDocumentMode>& /*mode*/,
                                                          const Vtrl::CUnicodeString& /*folder*/, uint32_t /*flags*/)
{
    RaiseNotAvailableYet(u"CreateDocument");
}

Vtrl::CPtr<IImageDocument> CImageServices::CreateDocument(const Vtrl::CPtr<IImage>& /*image*/,
                                                          const Vtrl::CPtr<ICreateDocumentMode>& /*mode*/,
                                                          const Vtrl::CUnicodeString& /*folder*/, uint32_t /*flags*/)
{
    RaiseNotAvailableYet(u"CreateDocument");
}

Vtrl::CPtr<IImageDocument> CImageServices::CreateDocumentFromPart(const Vtrl::CPtr<IImageDocument>& /*document*/,
                                                                  const Vtrl::CPtr<IRegion>& /*region*/,
                                                                  const Vtrl::CPtr<ICreateDocumentMode>& /*mode*/,
                                                                  uint32_t /*flags*/,
                                                                  const Vtrl::CUnicodeString& /*folder*/)
{
    RaiseNotAvailableYet(u"CreateDocumentFromPart");
}

void CImageServices::SerializeDocument(Vtrl::CArchive& /*archive*/, Vtrl::CPtr<IImageDocument>& /*document*/)
{
    RaiseNotAvailableYet(u"SerializeDocument");
}

void CImageServices::SerializeDocumentShared(Vtrl::CArchive& /*archive*/, Vtrl::CPtr<IImageDocument>& /*document*/)
{
    RaiseNotAvailableYet(u"SerializeDocumentShared");
}

Vtrl::CPtr<IImage> CImageServices::LoadDocumentImage(const Vtrl::CUnicodeString& /*path*/)
{
    RaiseNotAvailableYet(u"LoadDocumentImage");
}

Vtrl::CPtr<IImage> CImageServices::LoadDocumentPreview(const Vtrl::CUnicodeString& /*path*/)
{
    RaiseNotAvailableYet(u"LoadDocumentPreview");
}

Vtrl::CPtr<IImage> CImageServices::RegionToBWImage(const Vtrl::CPtr<IRegion>& /*region*/, Vtrl::CSize /*imageSize*/,
                                                   int32_t /*resolutionDpi*/)
{
    RaiseNotAvailableYet(u"RegionToBWImage");
}

Vtrl::CPtr<IRegion> CImageServices::BWImageToRegion(const Vtrl::CPtr<IImage>& /*image*/)
{
    RaiseNotAvailableYet(u"BWImageToRegion");
}

Vtrl::CPtr<IImage> CImageServices::ApplyModification(const Vtrl::CPtr<IImage>& /*image*/,
                                                     const Vtrl::CPtr<IImage>& /*bwImage*/,
                                                     const Vtrl::CPtr<IImageModification>& /*modification*/,
                                                     uint32_t /*flags*/)
{
    RaiseNotAvailableYet(u"ApplyModification");
}

Vtrl::CPtr<IImage> CImageServices::ApplyModificationCore(const Vtrl::CPtr<IImage>& /*image*/,
                                                         const Vtrl::CPtr<IImage>& /*bwImage*/,
                                                         const Vtrl::CPtr<IImageModification>& /*modification*/,
                                                         uint32_t /*flags*/,
                                                         Vtrl::CPtr<ICoordinatesConverter>& /*converter*/)
{
    RaiseNotAvailableYet(u"ApplyModificationCore");
}

Os::HBITMAP CImageServices::CreateBitmapFromModifiedImage(const Vtrl::CPtr<IImage>& /*image*/,
                                                          const Vtrl::CPtr<IImage>& /*bwImage*/,
                                                          const Vtrl::CPtr<IImageModification>& /*modification*/,
                                                          uint32_t /*flags*/, IBitmapConstructionCallback* /*callback*/)
{
    RaiseNotAvailableYet(u"CreateBitmapFromModifiedImage");
}

int32_t CImageServices::GetModifiedBitmapBufferSize(const Vtrl::CPtr<IImage>& /*image*/,
                                                    const Vtrl::CPtr<IImageModification>& /*modification*/,
                                                    uint32_t /*flags*/)
{
    RaiseNotAvailableYet(u"GetModifiedBitmapBufferSize");
}

void CImageServices::FindTextColors(const Vtrl::CPtr<IImageDocument>& /*document*/,
                                    const Vtrl::CArray<CRegionColorRequest>& /*requests*/,
                                    Vtrl::CArray<CTextColorDescription>& /*colors*/)
{
    RaiseNotAvailableYet(u"FindTextColors");
}

void CImageServices::FindBackgroundColors(const Vtrl::CPtr<IImageDocument>& /*document*/,
                                          const Vtrl::CArray<CRegionColorRequest>& /*requests*/,
                                          Vtrl::CArray<CColorDescription>& /*colors*/, int32_t /*mode*/)
{
    RaiseNotAvailableYet(u"FindBackgroundColors");
}

void CImageServices::FindBlobColors(const Vtrl::CPtr<IImage>& /*grayImage*/, const Vtrl::CPtr<IImage>& /*bwImage*/,
                                    const Vtrl::CObjectArray<IRegion>& /*blobs*/,
                                    Vtrl::CArray<CColorDescription>& /*colors*/)
{
    RaiseNotAvailableYet(u"FindBlobColors");
}

CColorDescription CImageServices::GetImageBackgroundColor(const Vtrl::CPtr<IImage>& /*image*/, int32_t /*mode*/,
                                                          const Vtrl::CPtr<IRegion>& /*region*/)
{
    RaiseNotAvailableYet(u"GetImageBackgroundColor");
}

Vtrl::CPtr<ISkewAngles> CImageServices::FindSkewAngles(const Vtrl::CPtr<IImage>& /*image*/,
                                                       const Vtrl::CPtr<IImage>& /*secondImage*/, uint32_t /*flags*/)
{
    RaiseNotAvailableYet(u"FindSkewAngles");
}

CCalculatedResolution CImageServices::CalculateResolution(const Vtrl::CPtr<IImageInfo>& /*info*/, uint32_t /*flags*/,
                                                          int32_t /*horizontalDpi*/, int32_t /*verticalDpi*/,
                                                          Vtrl::CSize /*physicalSizeMm*/)
{
    RaiseNotAvailableYet(u"CalculateResolution");
}

int64_t CImageServices::GetMemoryLimit()
{
    RaiseNotAvailableYet(u"GetMemoryLimit");
}

void CImageServices::SetMemoryLimit(int64_t /*limitBytes*/)
{
    RaiseNotAvailableYet(u"SetMemoryLimit");
}

int64_t CImageServices::GetUsedMemory()
{
    RaiseNotAvailableYet(u"GetUsedMemory");
}

void CImageServices::CollectGarbage()
{
    RaiseNotAvailableYet(u"CollectGarbage");
}

Vtrl::CPtr<IImage> CImageServices::CreateMemoryGrayImage(const Vtrl::CPtr<IImageInfo>& /*info*/,
                                                         int32_t /*rowAlignment*/)
{
    RaiseNotAvailableYet(u"CreateMemoryGrayImage");
}

bool CImageServices::IsResolutionOutOfRange(uint32_t /*resolutionDpi*/)
{
    RaiseNotAvailableYet(u"IsResolutionOutOfRange");
}

void CImageServices::ReservedNoOperation(int32_t /*ignored*/)
{
    RaiseNotAvailableYet(u"ReservedNoOperation");
}

bool CImageServices::ReservedFalse()
{
    RaiseNotAvailableYet(u"ReservedFalse");
}

Vtrl::CFastObjectPtr<CWriteImageStream>
CImageServices::CreateDiffPredictorWriteStream(const Vtrl::CFastObjectPtr<CWriteImageStream>& /*target*/,
                                               int32_t /*pixelsPerRow*/, int32_t /*bytesPerPixel*/)
{
    RaiseNotAvailableYet(u"CreateDiffPredictorWriteStream");
}

Vtrl::CFastObjectPtr<CWriteImageStream>
CImageServices::CreateWriteStreamWithSimpleCodec(const Vtrl::CFastObjectPtr<CWriteImageStream>& /*target*/,
                                                 const Vtrl::CPtr<ISimpleCodecCreator>& /*creator*/)
{
    RaiseNotAvailableYet(u"CreateWriteStreamWithSimpleCodec");
}

int32_t CImageServices::DetectBarcodeOrientation(const Vtrl::CPtr<IImage>& /*image*/)
{
    RaiseNotAvailableYet(u"DetectBarcodeOrientation");
}

Vtrl::CPtr<IImage> CImageServices::CreateBlankRGBImage(const Vtrl::CPtr<IImageInfo>& /*info*/, CRGBColor /*color*/)
{
    RaiseNotAvailableYet(u"CreateBlankRGBImage");
}

Vtrl::CPtr<IImage> CImageServices::CreateBlankRGBImage(int32_t /*width*/, int32_t /*height*/, int32_t /*resolutionDpi*/,
                                                       CRGBColor /*color*/)
{
    RaiseNotAvailableYet(u"CreateBlankRGBImage");
}

Vtrl::CPtr<IImage> CImageServices::CreateBlankGrayImage(const Vtrl::CPtr<IImageInfo>& /*info*/, CGrayColor /*gray*/)
{
    RaiseNotAvailableYet(u"CreateBlankGrayImage");
}

Vtrl::CPtr<IImage> CImageServices::CreateBlankGrayImage(int32_t /*width*/, int32_t /*height*/,
                                                        int32_t /*resolutionDpi*/, CGrayColor /*gray*/)
{
    RaiseNotAvailableYet(u"CreateBlankGrayImage");
}

Vtrl::CPtr<IImage> CImageServices::CreateBlankRLEImage(const Vtrl::CPtr<IImageInfo>& /*info*/, bool /*white*/)
{
    RaiseNotAvailableYet(u"CreateBlankRLEImage");
}

Vtrl::CPtr<IImage> CImageServices::CreateBlankRLEImage(int32_t /*width*/, int32_t /*height*/, int32_t /*resolutionDpi*/,
                                                       bool /*white*/)
{
    RaiseNotAvailableYet(u"CreateBlankRLEImage");
}

Vtrl::CPtr<IDetectDocumentEdgesResult>
CImageServices::DetectDocumentEdges(const Vtrl::CPtr<IImage>& /*image*/,
                                    const Vtrl::CPtr<IDetectDocumentEdgesParams>& /*params*/)
{
    RaiseNotAvailableYet(u"DetectDocumentEdges");
}

int32_t CImageServices::GetOrientation(const Vtrl::CPtr<IImage>& /*image*/)
{
    RaiseNotAvailableYet(u"GetOrientation");
}

Vtrl::CFastObjectPtr<CRLEImageData> CImageServices::CreateRleImageData(const Vtrl::CPtr<IImage>& /*image*/)
{
    RaiseNotAvailableYet(u"CreateRleImageData");
}

Vtrl::CPtr<IImage> CImageServices::CreateImageFromRleImageData(const Vtrl::CFastObjectPtr<CRLEImageData>& /*data*/,
                                                               int32_t /*resolutionDpi*/)
{
    RaiseNotAvailableYet(u"CreateImageFromRleImageData");
}

} // namespace Image

// Image::CImageServices: colours of text, backgrounds and blobs (FindTextColors, FindBackgroundColors, FindBlobColors).
//
// The requests are checked here; a black-and-white document is answered here from the caller's
// flags, anything else by the colour finders of the analysis subsystem, whose answer must hold one
// record per request.
#include "services/imageservices.h"

#include "Image/colordescription.h"
#include "Image/imagedocument.h"
#include "Image/region.h"
#include "document/imagedocuments.h"
#include "quality/backgroundcolorfinder.h"
#include "quality/blobcolorsfinder.h"
#include "quality/textcolorfinder.h"

namespace Image {

namespace {

// A document whose colour type equals this value is answered from the flags in the requests, and
// no colour finder is built for it.
constexpr int32_t BlackAndWhiteDocument = 0;

// Every request's region is present, not empty and inside the page.
void CheckRequests(IImageDocument& document, const Vtrl::CArray<CRegionColorRequest>& requests)
{
    const Vtrl::CSize page = document.GetImageSize(DocumentPageSystem);
    for (int i = 0; i < requests.GetSize(); ++i) {
        const Vtrl::CPtr<IRegion>& region = requests[i].Region;
        // The null test has to come first, since the emptiness test and the bounding rectangle
        // below both go through the pointer.
        Vtrl::CheckInternal(!region.IsNull() && !region->IsEmpty());
        const Vtrl::CRect bounds = region->GetBoundingRect();
        // Right and bottom may equal the page size: on a 100 x 50 page a region bounded by 0, 0,
        // 100, 50 passes, and one with right at 101 fails.
        Vtrl::CheckInternal(bounds.left >= 0 && bounds.top >= 0 && bounds.right <= page.cx && bounds.bottom <= page.cy);
    }
}

} // namespace

// Record i of the result answers request i on both paths, so callers can match them by index.
void CImageServices::FindTextColors(const Vtrl::CPtr<IImageDocument>& document,
                                    const Vtrl::CArray<CRegionColorRequest>& requests,
                                    Vtrl::CArray<CTextColorDescription>& colors)
{
    colors.SetSize(0);
    // With no requests the result is empty and the document is not looked at, so it may even be
    // null here.
    if (requests.GetSize() == 0) {
        return;
    }
    Vtrl::CheckInternal(!document.IsNull());
    CheckRequests(*document, requests);
    if (GetImageDocumentColorType(*document) == BlackAndWhiteDocument) {
        for (int i = 0; i < requests.GetSize(); ++i) {
            // Only bit 0 decides: TextFlags of 3 gives white text, 2 gives black.
            const bool lightText = (requests[i].TextFlags & 1) != 0;
            colors.Add(CTextColorDescription{lightText ? WhiteColorDescription : BlackColorDescription, 1});
        }
        return;
    }
    // The finder takes the requests before the images because its answer about the black-and-white
    // page decides what is fetched for SetImages.
    CTextColorFinder finder(requests);
    const CDocumentColorComponents components = GetImageDocumentColorComponents(*document);
    // The black-and-white page only when some request takes its text from it.
    const Vtrl::CPtr<IImage> bwImage = finder.NeedsBlackAndWhitePage() ? document->GetBWImage() : nullptr;
    finder.SetImages(components.Luma, components.Cb, components.Cr, components.Flags[0], components.Flags[1] ? 1 : 0,
                     components.Flags[2] ? 1 : 0, bwImage);
    finder.Find();
    const Vtrl::CArray<CTextColorDescription>& found = finder.GetResults();
    // A differing count would break the pairing by index, so it is checked before anything is
    // copied out.
    Vtrl::CheckInternal(found.GetSize() == requests.GetSize());
    for (int i = 0; i < found.GetSize(); ++i) {
        colors.Add(found[i]);
    }
}

void CImageServices::FindBackgroundColors(const Vtrl::CPtr<IImageDocument>& document,
                                          const Vtrl::CArray<CRegionColorRequest>& requests,
                                          Vtrl::CArray<CColorDescription>& colors, int32_t mode)
{
    colors.SetSize(0);
    if (requests.GetSize() == 0) {
        return;
    }
    Vtrl::CheckInternal(!document.IsNull());
    CheckRequests(*document, requests);
    if (GetImageDocumentColorType(*document) == BlackAndWhiteDocument) {
        for (int i = 0; i < requests.GetSize(); ++i) {
            // The polarity is the reverse of the text flag: a set bit 0 means black here but white
            // in FindTextColors, so both bits set describe white text on black.
            const bool darkBackground = (requests[i].BackgroundFlags & 1) != 0;
            colors.Add(darkBackground ? BlackColorDescription : WhiteColorDescription);
        }
        return;
    }
    const CDocumentColorComponents components = GetImageDocumentColorComponents(*document);
    const Vtrl::CPtr<IImage> bwImage = document->GetBWImage();
    // Any nonzero mode acts the same, and mode has no effect on a document answered from its flags
    // above.
    CBackgroundColorFinder finder(requests, mode != 0);
    finder.SetImages(components.Luma, components.Cb, components.Cr, components.Flags[0], components.Flags[1] ? 1 : 0,
                     components.Flags[2] ? 1 : 0, bwImage);
    finder.Find();
    const Vtrl::CArray<CColorDescription>& found = finder.GetResults();
    Vtrl::CheckInternal(found.GetSize() == requests.GetSize());
    for (int i = 0; i < found.GetSize(); ++i) {
        colors.Add(found[i]);
    }
}

// Unlike the two methods above, this one takes images instead of a document and lets the finder
// fill the caller's array directly.
void CImageServices::FindBlobColors(const Vtrl::CPtr<IImage>& grayImage, const Vtrl::CPtr<IImage>& bwImage,
                                    const Vtrl::CObjectArray<IRegion>& blobs, Vtrl::CArray<CColorDescription>& colors)
{
    colors.SetSize(0);
    if (blobs.GetSize() == 0) {
        return;
    }
    CBlobColorsFinder finder(grayImage, bwImage, blobs);
    // A null gray image is an accepted input that selects the other search; the black-and-white
    // image is handed to the finder in both cases.
    if (grayImage.IsNull()) {
        finder.FindWithoutImage(colors);
    } else {
        finder.FindWithImage(colors);
    }
}

} // namespace Image

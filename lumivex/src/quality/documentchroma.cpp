// What the colour finders share to read a document's chroma.
#include "quality/documentchroma.h"

#include "Image/imageinfo.h"
#include "Vtrl/errors.h"
#include "document/folder/colorplanes.h"

namespace Image {

// Goes from the luma to the chroma, so a document without chroma passes once its luma is accepted;
// its phases are then not looked at.
void CheckDocumentColorPlanes(const Vtrl::CPtr<IImage>& luma, const Vtrl::CPtr<IImage>& cb,
                              const Vtrl::CPtr<IImage>& cr, bool chromaHalved, int32_t horizontalPhase,
                              int32_t verticalPhase)
{
    Vtrl::CheckInternal(!luma.IsNull() && luma->GetColorType() == ICT_Gray);
    Vtrl::CheckInternal(cb.IsNull() == cr.IsNull());
    Vtrl::CheckInternal(!chromaHalved || !cb.IsNull());
    const Vtrl::CPtr<IImageInfo> info = luma->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    Vtrl::CheckInternal(width >= 1 && height >= 1);
    if (cb.IsNull()) {
        return;
    }
    // Every row and column a pass reads must exist in the chroma planes.
    Vtrl::CheckInternal(horizontalPhase == 0 || horizontalPhase == 1);
    Vtrl::CheckInternal(verticalPhase == 0 || verticalPhase == 1);
    // The phase can decide whether one more chroma row or column is needed: with six page rows the
    // last, row 5, reads chroma row 5 / 2 = 2 at phase 0 but (5 + 1) / 2 = 3 at phase 1.
    const int32_t chromaWidth = chromaHalved ? ReducedChromaSide(width, horizontalPhase) : width;
    const int32_t chromaHeight = chromaHalved ? ReducedChromaSide(height, verticalPhase) : height;
    for (const Vtrl::CPtr<IImage>* plane : {&cb, &cr}) {
        Vtrl::CheckInternal((*plane)->GetColorType() == ICT_Gray);
        const Vtrl::CPtr<IImageInfo> planeInfo = (*plane)->GetImageInfo();
        // Equality is asked, so a larger plane fails as well.
        Vtrl::CheckInternal(planeInfo->GetWidth() == chromaWidth && planeInfo->GetHeight() == chromaHeight);
    }
}

} // namespace Image

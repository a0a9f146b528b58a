// Image::CImageServices: images and regions in framework archives (WriteImage, ReadImage, WriteRegion, ReadRegion),
// over the archive readers and writers of imagearchives.h.
#include "services/imagearchives.h"
#include "services/imageservices.h"

namespace Image {

void CImageServices::WriteImage(Vtrl::CArchive& archive, const Vtrl::CPtr<IImage>& image, int32_t compression)
{
    WriteImageToArchive(archive, image, compression);
}

Vtrl::CPtr<IImage> CImageServices::ReadImage(Vtrl::CArchive& archive)
{
    return ReadImageFromArchive(archive, *this);
}

void CImageServices::WriteRegion(Vtrl::CArchive& archive, const Vtrl::CPtr<IRegion>& region)
{
    WriteRegionToArchive(archive, region.Get());
}

Vtrl::CPtr<IRegion> CImageServices::ReadRegion(Vtrl::CArchive& archive)
{
    return ReadRegionFromArchive(archive);
}

} // namespace Image

// The filler of a network's colour-image input.
#include "classifiers/imagesourceblobfiller.h"

#include "algorithms/networkinput.h"

namespace Image {

namespace {

// Copies an RGB image row by row into one object's slot of a float blob, turning its bytes into
// network input values; the checks on size, channels and data type all run before the first write.
const Vtrl::CClassRegistration<CImageSourceBlobFiller, IImageSourceBlobFiller, Nvrx::ICnnSourceBlobFiller>
    g_registration(u"ImageSourceBlobFiller", Vtrl::CF_Archive);

} // namespace

void CImageSourceBlobFiller::Fill(const Vtrl::CPtr<IImage>& image, Nvrx::CCnnBlob& blob, int32_t objectIndex)
{
    const Nvrx::CBlobDesc& desc = blob.GetDesc();
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(desc.Height() >= 1 && desc.Width() >= 1);
    Vtrl::CheckInternal(desc.Channels() == 3);
    Vtrl::CheckInternal(objectIndex >= 0 && objectIndex < desc.ObjectCount());
    Vtrl::CheckInternal(image->GetColorType() == ICT_RGB);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    Vtrl::CheckInternal(width == desc.Width() && height == desc.Height());
    // Checked before anything is written, so a refused blob is left as it was.
    Vtrl::CheckInternal(int64_t{width} * height * 3 == desc.ObjectSize());
    Vtrl::CheckInternal(desc.GetDataType() == Nvrx::CT_Float);

    // Objects lie one after another: with 4 by 2 images ObjectSize is 24, so object 2 starts at
    // value 48 and its row 1 at 48 + 12 = 60.
    float* object = blob.GetFloatData() + objectIndex * desc.ObjectSize();
    const int64_t lineValues = int64_t{width} * 3;
    const Vtrl::CPtr<IRGBImageReader> reader = CreateRGBImageReader(image);
    for (int32_t y = 0; y < height; ++y) {
        // The row is read as width * 3 consecutive bytes, which needs CRGBColor to be exactly
        // three bytes without padding.
        const CRGBColor* line = reader->LockLine(y);
        ConvertBytesToNetworkInput(reinterpret_cast<const uint8_t*>(line), lineValues, object + y * lineValues);
        reader->UnlockLine(y);
    }
}

} // namespace Image

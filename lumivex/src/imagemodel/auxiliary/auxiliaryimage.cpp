// Image::CAuxiliaryImage: edits through the run-by-name transform functions, and its archive form.
#include "imagemodel/auxiliary/auxiliaryimage.h"

#include <utility>

#include "Image/imagepixels.h"
#include "Image/imageservices.h"
#include "Image/rotationparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "services/imageservices.h"

namespace Image {

namespace {

// Constructed during static initialisation, this ties the class to AuxiliaryImageName. An object
// made by that name starts without an image, so Serialize has to load it before the other methods
// can use it.
const Vtrl::CClassRegistration<CAuxiliaryImage, IAuxiliaryImage, IAuxiliaryData> g_registration(AuxiliaryImageName,
                                                                                                Vtrl::CF_Archive);

constexpr int CurrentVersion = 0;

bool IsArchiveMode(int32_t mode)
{
    // The cast lets one comparison cover both bounds: -1 becomes 4294967295 and fails just as 2
    // does.
    return static_cast<uint32_t>(mode) <= 1;
}

} // namespace

CAuxiliaryImage::CAuxiliaryImage() = default;

CAuxiliaryImage::CAuxiliaryImage(Vtrl::CPtr<IImage> image, int32_t mode, const CColorDescription& background)
    : m_image(std::move(image)), m_mode(mode), m_background(background)
{
    // The member is tested, not the parameter, which has been moved from. The mode is accepted
    // unchecked here and tested only when the object is stored.
    Vtrl::CheckInternal(!m_image.IsNull());
}

// The default argument is evaluated at the call, so the error reports the method that needed the
// image and not this helper. The result refers to the member itself.
const Vtrl::CPtr<IImage>& CAuxiliaryImage::HeldImage(Vtrl::CSourceLocation where) const
{
    Vtrl::CheckInternal(!m_image.IsNull(), where);
    return m_image;
}

// Each edit ends here, so the mode and background carry over to the new object, and a transform
// that returned null is caught by the constructor's test.
Vtrl::CPtr<IAuxiliaryData> CAuxiliaryImage::Edited(Vtrl::CPtr<IImage> edited) const
{
    return Vtrl::CPtr<IAuxiliaryData>(new CAuxiliaryImage(std::move(edited), m_mode, m_background));
}

bool CAuxiliaryImage::MatchesImageSize(Vtrl::CSize size) const
{
    // Only width and height are compared; an image of the same size with another resolution still
    // matches.
    const Vtrl::CPtr<IImageInfo> info = HeldImage()->GetImageInfo();
    return info->GetWidth() == size.cx && info->GetHeight() == size.cy;
}

Vtrl::CPtr<IAuxiliaryData> CAuxiliaryImage::Stretch(Vtrl::CSize size, int32_t resolutionDpi) const
{
    return Edited(StretchImageToSize(HeldImage(), size, resolutionDpi, resolutionDpi, SM_Area));
}

Vtrl::CPtr<IAuxiliaryData> CAuxiliaryImage::Rotate(const Vtrl::rational& angleDegrees) const
{
    // Fetched first, so that an object without an image fails before any parameters are created.
    const Vtrl::CPtr<IImage>& image = HeldImage();
    const Vtrl::CPtr<IImageRotationParams> params = Vtrl::CreateObject<IImageRotationParams>(RotationParamsName);
    params->SetAngle(angleDegrees);
    params->SetBackgroundColor(m_background);
    params->SetPlainBorder(true);
    return Edited(RotateImageByParams(image, params));
}

Vtrl::CPtr<IAuxiliaryData> CAuxiliaryImage::Mirror(int32_t direction) const
{
    return Edited(MirrorImage(HeldImage(), direction));
}

Vtrl::CPtr<IAuxiliaryData> CAuxiliaryImage::Invert() const
{
    return Edited(InvertImage(HeldImage(), nullptr));
}

Vtrl::CPtr<IAuxiliaryData> CAuxiliaryImage::Cut(const Vtrl::CRect& rect) const
{
    return Edited(CutImage(HeldImage(), rect, m_background));
}

Vtrl::CPtr<IImage> CAuxiliaryImage::GetImage() const
{
    return HeldImage();
}

void CAuxiliaryImage::Serialize(Vtrl::CArchive& archive)
{
    if (archive.IsStoring()) {
        // Both are tested before the first byte, so a refused object leaves no partial record.
        const Vtrl::CPtr<IImage>& image = HeldImage();
        // The constructor lets any mode through, so a bad one is stopped here as an internal
        // error.
        Vtrl::CheckInternal(IsArchiveMode(m_mode));
        archive.SerializeVersion(CurrentVersion);
        archive << m_mode;
        WriteColorDescription(archive, m_background);
        // The image goes last, after version, mode and background; the loading branch must read in
        // this same order.
        GetImageServices()->WriteImage(archive, image, m_mode);
        return;
    }
    archive.SerializeVersion(CurrentVersion);
    // Values are read into locals because any later read may fail.
    int32_t mode = 0;
    archive >> mode;
    // A stored mode of 2, for example, is reported as a bad archive and not as an internal error,
    // since it comes from the data and not from the program.
    if (!IsArchiveMode(mode)) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    const CColorDescription background = ReadColorDescription(archive);
    Vtrl::CPtr<IImage> image = GetImageServices()->ReadImage(archive);
    if (image.IsNull()) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    // Members change only from here on, after the last read and the last test, so a failed load
    // leaves the object untouched.
    m_image = std::move(image);
    m_mode = mode;
    m_background = background;
}

} // namespace Image

// The parameters classes of the painting, replacement and cleaning transformers: the companion
// image's archive form and the registrations; setters and archive forms follow from the field
// tables (module/cleaningparams.h).
#include "module/cleaningparams.h"

#include "Image/imageservices.h"
#include "Vtrl/errors.h"

namespace Transformers {

namespace {

constexpr const char16_t* ImageServicesName = u"Image.ImageServices";

} // namespace

// The flag comes first so that loading knows whether image data follows; a null image is stored as
// the flag alone. LoadCompanionImage must read in the same order, or the fields after the
// companion would be read from the wrong place.
void StoreCompanionImage(Vtrl::CArchive& archive, const Vtrl::CPtr<Image::IImage>& image)
{
    archive << (image != nullptr);
    if (image) {
        Vtrl::CreateObject<Image::IImageServices>(ImageServicesName)->WriteImage(archive, image, 0);
    }
}

Vtrl::CPtr<Image::IImage> LoadCompanionImage(Vtrl::CArchive& archive)
{
    bool hasCompanion = false;
    archive >> hasCompanion;
    // Nothing more was stored for a null companion, so returning here leaves the archive at the
    // next field.
    if (!hasCompanion) {
        return nullptr;
    }
    Vtrl::CPtr<Image::IImage> companion =
        Vtrl::CreateObject<Image::IImageServices>(ImageServicesName)->ReadImage(archive);
    // The null test has to come first, since the colour type is asked of the object itself.
    if (companion == nullptr || companion->GetColorType() != Image::ICT_RLE) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    return companion;
}

// Explicit instantiation compiles every member of both classes in this unit, including those no
// code here calls. The header's two aliases name these same types.
template class CStrokeAmountParams<Image::IRLEStrokesExpansionParams>;
template class CStrokeAmountParams<Image::IRLEStrokesContractionParams>;

namespace {

using Vtrl::CClassRegistration;
using Vtrl::CF_Archive;

// These objects exist for what their constructors do during static initialisation; no code here
// refers to them by name. Each ties a concrete class and its interface to the name it is created
// by, so a new parameters class needs its own entry here. Initialisation order between source
// files is not fixed, so other static initialisers must not count on these names being registered
// yet.
const CClassRegistration<CPaintingParams, Image::IPaintingParams> g_painting(Image::PaintingParamsName, CF_Archive);
const CClassRegistration<CBWPixelReplacementParams, Image::IBWPixelReplacementParams>
    g_replacement(Image::BWPixelReplacementParamsName, CF_Archive);
const CClassRegistration<CIsolatedPointsRemovalParams, Image::IIsolatedPointsRemovalParams>
    g_isolated(Image::IsolatedPointsRemovalParamsName, CF_Archive);
const CClassRegistration<CGarbageRemovalParams, Image::IGarbageRemovalParams> g_garbage(Image::GarbageRemovalParamsName,
                                                                                        CF_Archive);
// Expansion and contraction share one template but are distinct types with distinct names, hence
// two registrations.
const CClassRegistration<CRLEStrokesExpansionParams, Image::IRLEStrokesExpansionParams>
    g_expansion(Image::RLEStrokesExpansionParamsName, CF_Archive);
const CClassRegistration<CRLEStrokesContractionParams, Image::IRLEStrokesContractionParams>
    g_contraction(Image::RLEStrokesContractionParamsName, CF_Archive);
const CClassRegistration<CRLEStrokesFiltrationParams, Image::IRLEStrokesFiltrationParams>
    g_filtration(Image::RLEStrokesFiltrationParamsName, CF_Archive);
const CClassRegistration<CMorphologicalFilteringParams, Image::IMorphologicalFilteringParams>
    g_morphological(Image::MorphologicalFilteringParamsName, CF_Archive);

} // namespace

} // namespace Transformers

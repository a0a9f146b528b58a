// The registrations of the module's parameters classes; their setters and archive forms follow
// from their field tables (module/transformerparams.h).
#include "module/transformerparams.h"

namespace Transformers {

// Registers the parameters classes by name as the module's static objects are constructed; nothing
// here is called afterwards. Each registration ties a class to the interface it implements, and
// the name is also what an archive stores ahead of the object's fields. A renamed class therefore
// makes files written under the old name fail to load with ERR_BAD_ARCHIVE.
const Vtrl::CClassRegistration<CColorityConversionParams, Image::IColorityConversionParams>
    g_colorityConversionParams(Image::ColorityConversionParamsName, Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CInversionParams, Image::IInversionParams> g_inversionParams(Image::InversionParamsName,
                                                                                            Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CMirrorParams, Image::IMirrorParams> g_mirrorParams(Image::MirrorParamsName,
                                                                                   Vtrl::CF_Archive);
// A stored cut nests its region as a second polymorphic object, so a region that is not null must
// itself be of a registered class with an archive form, or the cut cannot be loaded back.
const Vtrl::CClassRegistration<CCutParams, Image::ICutParams> g_cutParams(Image::CutParamsName, Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CAveragingParams, Image::IAveragingParams> g_averagingParams(Image::AveragingParamsName,
                                                                                            Vtrl::CF_Archive);

const Vtrl::CClassRegistration<CGaussSmoothingParams, Image::IGaussSmoothingParams>
    g_gaussSmoothingParams(Image::GaussSmoothingParamsName, Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CGrayMorphologyParams, Image::IGrayMorphologyParams>
    g_grayMorphologyParams(Image::GrayMorphologyParamsName, Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CAutoContrastParams, Image::IAutoContrastParams>
    g_autoContrastParams(Image::AutoContrastParamsName, Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CShadowsHighlightsParams, Image::IShadowsHighlightsParams>
    g_shadowsHighlightsParams(Image::ShadowsHighlightsParamsName, Vtrl::CF_Archive);

} // namespace Transformers

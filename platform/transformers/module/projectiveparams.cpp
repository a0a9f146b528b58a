// The registrations of the projective transformers' parameters; their setters and archive forms
// follow from their field tables (module/projectiveparams.h).
#include "module/projectiveparams.h"

#include "Vtrl/object.h"

namespace Transformers {

namespace {

const Vtrl::CClassRegistration<CProjectiveTransformationParams, Image::IProjectiveTransformationParams>
    g_projectiveParams(Image::ProjectiveTransformationParamsName, Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CPerspectiveRemovalParams, Image::IPerspectiveRemovalParams>
    g_perspectiveParams(Image::PerspectiveRemovalParamsName, Vtrl::CF_Archive);

} // namespace

} // namespace Transformers

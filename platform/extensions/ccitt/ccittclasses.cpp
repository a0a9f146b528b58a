// The classes of the CCITT module, registered by name.
#include "Vtrl/object.h"
#include "ccittcodec.h"

namespace {

const Vtrl::CClassRegistration<Ccitt::CCcittServices, Image::ICcittServices> g_services(Image::CcittServicesName);
const Vtrl::CClassRegistration<Ccitt::CCcittParams, Image::ICcittParams> g_params(Image::CcittParamsName);

} // namespace

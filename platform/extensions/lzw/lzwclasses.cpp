// The classes of the LZW module, registered by name.
#include "Vtrl/object.h"
#include "lzwcodec.h"

namespace {

const Vtrl::CClassRegistration<Lzw::CLzwServices, Image::ILzwServices> g_services(Image::LzwServicesName);
const Vtrl::CClassRegistration<Lzw::CLzwParams, Image::ILzwParams> g_params(Image::LzwParamsName);

} // namespace

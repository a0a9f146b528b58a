// The classes of the deflate module, registered by name.
#include "Vtrl/object.h"
#include "zipcodec.h"

namespace {

const Vtrl::CClassRegistration<Zip::CZipServices, Image::IZipServices> g_services(Image::ZipServicesName);
const Vtrl::CClassRegistration<Zip::CZipParams, Image::IZipParams> g_params(Image::ZipParamsName);

} // namespace

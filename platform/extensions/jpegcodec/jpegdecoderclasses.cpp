// The classes of the JPEG codec module, registered by name.
#include "Vtrl/object.h"
#include "jpegdecoder.h"

namespace {

const Vtrl::CClassRegistration<JpegDecoding::CJpegServices, Image::IJpegServices> g_services(Image::JpegServicesName);
const Vtrl::CClassRegistration<JpegDecoding::CJpegParams, Image::IJpegParams> g_params(Image::JpegParamsName);

} // namespace

// Image::CLineFinderNewParams: its registration (the values live in the header).
#include "lines/linefinderparams.h"

namespace Image {

namespace {

// No archive form: the parameters are handed over, never stored.
const Vtrl::CClassRegistration<CLineFinderNewParams, ILineFinderNewParams> g_registration(LineFinderNewParamsClassName);

} // namespace

} // namespace Image

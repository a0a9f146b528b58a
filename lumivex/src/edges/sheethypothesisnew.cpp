// Image::CSheetHypotesisNew: its registration.
#include "edges/sheethypothesisnew.h"

namespace Image {

namespace {

const Vtrl::CClassRegistration<CSheetHypotesisNew, ISheetHypothesisNew> g_registration(SheetHypothesisNewClassName);

} // namespace

} // namespace Image

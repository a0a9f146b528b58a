// Registration of "Image.SvmClassifier"; the model lives in the algorithms library.
#include "classifiers/svmbinaryclassifier.h"

#include "Vtrl/object.h"

namespace Image {

namespace {

const Vtrl::CClassRegistration<CSvmBinaryClassifier, IBinaryClassifier> g_registration(u"Image.SvmClassifier",
                                                                                       Vtrl::CF_Archive);

} // namespace

} // namespace Image

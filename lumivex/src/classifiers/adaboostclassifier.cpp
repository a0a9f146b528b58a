// Registration of "Image.AdaBoostClassifier"; the model lives in the algorithms library.
#include "classifiers/adaboostclassifier.h"

#include "Vtrl/object.h"

namespace Image {

namespace {

const Vtrl::CClassRegistration<CAdaBoostClassifier, IBinaryClassifier> g_registration(u"Image.AdaBoostClassifier",
                                                                                      Vtrl::CF_Archive);

} // namespace

} // namespace Image

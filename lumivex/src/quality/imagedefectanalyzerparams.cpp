// The registration of the defect analyser's parameters (the results are made by their detectors).
#include "quality/imagedefectanalyzerparams.h"

namespace Image {

namespace {

const Vtrl::CClassRegistration<CImageDefectAnalyzerParams, IImageDefectAnalyzerParams>
    g_registration(ImageDefectAnalyzerParamsClassName, Vtrl::CF_Archive);

} // namespace

} // namespace Image

// The main binarizer transformer.
#include "binarization/mainbinarizer.h"

#include "Vtrl/errors.h"
#include "Vtrl/object.h"
#include "binarization/mainbinarizerstages.h"
#include "binarization/thresholdmap.h"

namespace Image {

namespace {

// Registers the transformer under its name and takes a page through two stages that share one
// local run object. AnalysePage may already return the finished image; otherwise
// CompleteBinarization continues with the same run.
const Vtrl::CClassRegistration<CMainBinarizer, IImageTransformer> g_registration(MainBinarizerName);

} // namespace

Vtrl::CPtr<IImage> CMainBinarizer::Transform(IImage* source, Vtrl::IObject* params,
                                             ICompoundCoordinatesConverter* chain) const
{
    Vtrl::CheckInternal(source != nullptr);
    Vtrl::CheckInternal(params != nullptr);
    // Checked before the chain is touched, so parameters of a wrong type leave no converter
    // appended.
    const IBinarizationParams& binarization = *Vtrl::CheckedCast<IBinarizationParams>(params);
    // The converter goes first, before any decision, also for black-and-white sources.
    AppendStepConverter(*this, source, params, chain);
    CMainBinarizerRun run;
    const Vtrl::CPtr<IImage> early = AnalysePage(run, Vtrl::CPtr<IImage>(source), binarization);
    if (!early.IsNull()) {
        return early;
    }
    return CompleteBinarization(run, Vtrl::CPtr<IImage>(source));
}

} // namespace Image

// Image::CPassportCropChecker: page crops stretched to the networks' input and scored.
#include "passports/passportcropchecker.h"

#include <utility>

#include "Image/imageerrors.h"
#include "Image/stretchparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "passports/cnnpassportcropclassifier.h"
#include "services/patternsmanager.h"

namespace Image {

// Scores page crops with one of two neural classifiers, both fetched lazily: the first scoring
// call pulls the pair from the stored source and later calls reuse it. A crop is stretched to a
// fixed square, the batch runs through the classifier picked by the page flag, and each output is
// inverted so that a low output becomes a high score. The default constructor only supplies a
// source that asks the patterns manager, so both constructors share one loading path.
CPassportCropChecker::CPassportCropChecker()
    : CPassportCropChecker(
          [](Vtrl::CPtr<ICnnPassportCropClassifier>& firstPage, Vtrl::CPtr<ICnnPassportCropClassifier>& secondPage) {
              GetServicesCorePatternsManager()->GetPassportPagesClassifiers(firstPage, secondPage);
          })
{
}

CPassportCropChecker::CPassportCropChecker(TClassifiersSource source) : m_source(std::move(source))
{
    Vtrl::CheckInternal(static_cast<bool>(m_source));
}

void CPassportCropChecker::Load()
{
    // Filled as locals and moved to the members only after the null check, so a failure cannot
    // leave one new classifier beside a missing one.
    Vtrl::CPtr<ICnnPassportCropClassifier> firstPage;
    Vtrl::CPtr<ICnnPassportCropClassifier> secondPage;
    m_source(firstPage, secondPage);
    // Never a null classifier: the caller sees the error of a missing model instead.
    if (firstPage.IsNull() || secondPage.IsNull()) {
        Vtrl::GenerateCheck(ERR_IMAGE_COMPONENT_NOT_AVAILABLE, PassportPagesModelFileName);
    }
    m_firstPage = std::move(firstPage);
    m_secondPage = std::move(secondPage);
    m_loaded = true;
}

Vtrl::CPtr<IImage> CPassportCropChecker::PrepareCrop(const Vtrl::CPtr<IImage>& crop)
{
    Vtrl::CheckInternal(!crop.IsNull());
    return StretchImageToSize(crop, Vtrl::CSize(PassportPageCropSide, PassportPageCropSide), 0, 0, SM_Area);
}

void CPassportCropChecker::Check(const Vtrl::CObjectArray<IImage>& crops, bool firstPage,
                                 const Vtrl::CArray<Vtrl::CArray<float>>& features, Vtrl::CArray<double>& scores)
{
    if (!m_loaded) {
        Load();
    }
    Vtrl::CObjectArray<IImage> stretched;
    for (const Vtrl::CPtr<IImage>& crop : crops) {
        stretched.Add(PrepareCrop(crop));
    }
    Vtrl::CArray<float> outputs;
    (firstPage ? m_firstPage : m_secondPage)->ClassifyBatch(stretched, features, outputs);
    // Any scores from an earlier call are overwritten; an output of 0.25 becomes a score of 0.75.
    scores.SetSize(outputs.GetSize());
    for (int i = 0; i < outputs.GetSize(); ++i) {
        // In single precision, then widened.
        scores[i] = static_cast<double>(1.0f - outputs[i]);
    }
}

} // namespace Image

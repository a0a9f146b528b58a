// Image::CPassportCropChecker: the neural check of straightened passport pages. Each crop is
// stretched to the networks' 80 x 80 input and scored 1 - output by the first-page or the
// second-page classifier of the passport-pages model; higher scores are better page crops.
//
// Held by value by its caller, for one search. The two classifiers are taken once, on the first
// Check, from the process-wide patterns manager (or the source given at construction) and kept for
// the checker's life; the manager caches the model file across checkers. They may be shared with
// other threads: a classifier runs every batch on a network of its own.
#pragma once

#include <functional>

#include "Image/cnnpassportcropclassifier.h"
#include "Image/image.h"
#include "Vtrl/array.h"

namespace Image {

class CPassportCropChecker {
public:
    // Gives the first-page and the second-page classifier. Failures propagate; a null classifier
    // is ERR_IMAGE_COMPONENT_NOT_AVAILABLE with the model file's name, as a missing file is.
    using TClassifiersSource = std::function<void(Vtrl::CPtr<ICnnPassportCropClassifier>& firstPage,
                                                  Vtrl::CPtr<ICnnPassportCropClassifier>& secondPage)>;

    // The classifiers come from the patterns manager (GetPassportPagesClassifiers).
    CPassportCropChecker();
    explicit CPassportCropChecker(TClassifiersSource source);

    // One score in [0, 1] per crop into `scores` (resized), in the order of the crops: 1 - the
    // output of the first-page classifier when `firstPage`, else of the second-page one, in single
    // precision. `crops` are colour images of any size (null, or another colour type, is the
    // internal error); `features` holds one vector per crop (the internal error otherwise), each
    // empty for the passport-pages networks, which take none. Loading failures propagate and leave
    // the checker unloaded, so the next call tries again.
    void Check(const Vtrl::CObjectArray<IImage>& crops, bool firstPage,
               const Vtrl::CArray<Vtrl::CArray<float>>& features, Vtrl::CArray<double>& scores);

private:
    TClassifiersSource m_source;
    bool m_loaded = false;
    Vtrl::CPtr<ICnnPassportCropClassifier> m_firstPage;
    Vtrl::CPtr<ICnnPassportCropClassifier> m_secondPage;

    void Load();
    // The crop stretched to the networks' input size.
    static Vtrl::CPtr<IImage> PrepareCrop(const Vtrl::CPtr<IImage>& crop);
};

} // namespace Image

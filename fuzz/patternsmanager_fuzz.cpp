// Fuzz harness for the model files of the patterns manager, read through its getters.
//
// Input: one selector byte, then the bytes of one model file. The selector's low bits choose the
// getter (value % 6: 0 to 2 the crop classifier of that type, 3 the launch-criteria model, 4 the
// fast-crop parameters of type (value / 6) % 3, 5 the passport pages). The file is written into a
// temporary "Image.Patterns" reached through $VENTREL_SHARED_FILES and requested from a fresh
// manager. Damaged files must end in a check error and leave nothing cached; a model that loads
// must come back from memory on the next request and classify.
//
// Every model is read by its own class: the crop's launch-criteria model and fast-crop
// parameters, and the passport page classifiers ("Image.CCnnPassportCropClassifier"), whose
// networks must take an 80 x 80 colour crop and give one value for it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Image/imageservices.h"
#include "Nvrx/cnn.h"
#include "Nvrx/model.h"
#include "Vtrl/archive.h"
#include "Vtrl/diskfile.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/module.h"
#include "crop/croplaunchcriteriaclassifier.h"
#include "crop/fastcrop.model.h"
#include "passports/cnnpassportcropclassifier.h"
#include "services/patternsmanager.h"

namespace {

// Process-wide set-up: the folder and the environment.
struct CSetup {
    CSetup()
        : Root(Vtrl::FileSystem::Merge(Vtrl::TempFile::GetTemporaryDir(),
                                       Vtrl::CUnicodeString::FromUtf8("patterns-fuzz-" + std::to_string(::getpid())))),
          Patterns(Vtrl::FileSystem::Merge(Root, u"Image.Patterns"))
    {
        Vtrl::FileSystem::MakeDir(Patterns, true);
        ::setenv("VENTREL_SHARED_FILES", Root.ToUtf8().c_str(), 1);
    }
    ~CSetup() { Vtrl::FileSystem::DelTree(Root); }

    Vtrl::CUnicodeString Root;
    Vtrl::CUnicodeString Patterns;
};

// The object the selected getter returns.
Vtrl::CPtr<Vtrl::IObject> Request(Image::CServicesCorePatternsManager& manager, uint8_t selector)
{
    const int getter = selector % 6;
    if (getter < 3) {
        Vtrl::CPtr<Nvrx::IGradientBoostModel> model;
        manager.GetCropClassifierModel(getter, model);
        Nvrx::CClassificationResult result;
        if (model->Classify(Nvrx::CFloatVector(16, 0.5f), result) && result.Probability.size() != 2) {
            std::abort();
        }
        return Vtrl::CPtr<Vtrl::IObject>(model.Get());
    }
    Vtrl::CPtr<Vtrl::IObject> object;
    if (getter == 3) {
        Vtrl::CPtr<Image::CCropLaunchCriteriaModel> launch;
        manager.GetCropLaunchCriteriaModel(launch);
        // A model read without its model object answers with the missing-component error.
        Nvrx::CSparseFloatVector features(8);
        for (int i = 0; i < 8; ++i) {
            features.SetAt(i, 0.25f * static_cast<float>(i));
        }
        if (launch->GetModel().IsNull()) {
            try {
                launch->Classify(features);
                std::abort();
            } catch (const Vtrl::CCheckException&) {
            }
        } else {
            launch->Classify(features);
        }
        object = launch.Get();
    } else if (getter == 4) {
        Vtrl::CPtr<Image::CFastCropParams> params;
        manager.GetFastCropParams((selector / 6) % 3, params);
        // A model that loads has both classifiers.
        if (params->LinesFinder.LineClassifier.IsNull() || params->QuadrangleFinder.QuadrangleClassifier.IsNull()) {
            std::abort();
        }
        object = params.Get();
    } else {
        Vtrl::CPtr<Image::ICnnPassportCropClassifier> first;
        Vtrl::CPtr<Image::ICnnPassportCropClassifier> second;
        manager.GetPassportPagesClassifiers(first, second);
        if (first.IsNull() || second.IsNull() || first == second) {
            std::abort();
        }
        // A file that loads holds networks the crop checker can run: one value per crop.
        Vtrl::InitializeModules();
        const Vtrl::CPtr<Image::IImage> crop =
            Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices")
                ->CreateBlankRGBImage(Image::PassportPageCropSide, Image::PassportPageCropSide, 300, {10, 20, 30});
        for (const Vtrl::CPtr<Image::ICnnPassportCropClassifier>& page : {first, second}) {
            const float score = page->Classify(crop, {});
            (void)score;
        }
        object = first.Get();
    }
    return object;
}

const char16_t* FileOf(uint8_t selector)
{
    const int getter = selector % 6;
    if (getter < 3) {
        return Image::CropClassifierModelFileNames[getter];
    }
    if (getter == 3) {
        return Image::CropLaunchCriteriaModelFileName;
    }
    if (getter == 4) {
        return Image::FastCropParamsFileNames[(selector / 6) % 3];
    }
    return Image::PassportPagesModelFileName;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CSetup setup;
    if (size < 1) {
        return 0;
    }
    const uint8_t selector = data[0];
    const char16_t* name = FileOf(selector);
    {
        Vtrl::CFile file(Vtrl::FileSystem::Merge(setup.Patterns, name), 0x1043);
        file.Write(data + 1, static_cast<int64_t>(size - 1));
        file.Close();
    }
    Vtrl::CPtr<Image::CServicesCorePatternsManager> manager(new Image::CServicesCorePatternsManager());
    Vtrl::CPtr<Vtrl::IObject> first;
    try {
        first = Request(*manager, selector);
    } catch (const Vtrl::CCheckException&) {
        if (manager->IsCached(name)) {
            std::abort();
        }
        return 0;
    }
    // Loaded: the next request is answered from memory, without the file.
    Vtrl::FileSystem::Remove(Vtrl::FileSystem::Merge(setup.Patterns, name));
    if (first.IsNull() || Request(*manager, selector) != first) {
        std::abort();
    }
    return 0;
}

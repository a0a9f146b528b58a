// Fuzz harness for the model files of the patterns manager, read through its getters.
//
// Input: one selector byte, then the bytes of one model file. The selector's low bits choose the
// getter (value % 6: 0 to 2 the crop classifier of that type, 3 the launch-criteria model, 4 the
// fast-crop parameters of type (value / 6) % 3, 5 the passport pages). The file is written into a
// temporary "Image.Patterns" reached through $VENTREL_SHARED_FILES and requested from a fresh
// manager. Damaged files must end in a check error and leave nothing cached; a model that loads
// must come back from memory on the next request and classify.
//
// The launch-criteria model and the fast-crop models are the crop's own classes; the page
// classifier is a stand-in that reads the stored form of its network.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Nvrx/cnn.h"
#include "Nvrx/model.h"
#include "Vtrl/archive.h"
#include "Vtrl/diskfile.h"
#include "Vtrl/filesystem.h"
#include "crop/croplaunchcriteriaclassifier.h"
#include "crop/fastcrop.model.h"
#include "services/patternsmanager.h"

namespace {

class CPageClassifier : public Image::ICnnPassportCropClassifier {
public:
    void Serialize(Vtrl::CArchive& archive) override { m_wrapper.Serialize(archive); }
    Nvrx::CCnnWrapper& GetCnnWrapper() override { return m_wrapper; }
    float Classify(const Vtrl::CPtr<Image::IImage>&, const Vtrl::CArray<float>&) override { return 0.0f; }
    void ClassifyBatch(const Vtrl::CObjectArray<Image::IImage>&, const Vtrl::CArray<Vtrl::CArray<float>>&,
                       Vtrl::CArray<float>&) override
    {
    }
    int32_t GetClassIndex() const override { return -1; }
    void SetClassIndex(int32_t) override {}
    bool IsValid() const override { return m_wrapper.IsValid(); }

private:
    Nvrx::CCnnWrapper m_wrapper;
};

// Process-wide set-up: the folder, the environment, the stand-ins.
struct CSetup {
    CSetup()
        : Root(Vtrl::FileSystem::Merge(Vtrl::TempFile::GetTemporaryDir(),
                                       Vtrl::CUnicodeString::FromUtf8("patterns-fuzz-" + std::to_string(::getpid())))),
          Patterns(Vtrl::FileSystem::Merge(Root, u"Image.Patterns")),
          Pages(u"Image.CCnnPassportCropClassifier", Vtrl::CF_Archive)
    {
        Vtrl::FileSystem::MakeDir(Patterns, true);
        ::setenv("VENTREL_SHARED_FILES", Root.ToUtf8().c_str(), 1);
    }
    ~CSetup() { Vtrl::FileSystem::DelTree(Root); }

    Vtrl::CUnicodeString Root;
    Vtrl::CUnicodeString Patterns;
    Vtrl::CClassRegistration<CPageClassifier, Image::ICnnPassportCropClassifier> Pages;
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

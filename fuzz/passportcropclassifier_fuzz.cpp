// Fuzz harness for the archive form of the passport page classifier
// ("Image.CCnnPassportCropClassifier"): a version, a network's stored form and a class index.
//
// Input: one control byte, then the archive (see TestSupport::FuzzArchiveRoundTrip for the control
// byte). Damage must end in a check error and leave the classifier empty; a classifier that loads
// must store, load and store again to the same bytes. When its network is small it also classifies:
// a network of the passport-pages form must give one value for each of two blank crops, any other
// may only refuse its inputs with the internal error.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Image/imageservices.h"
#include "Image/sourceblobfillers.h"
#include "Vtrl/module.h"
#include "passports/cnnpassportcropclassifier.h"
#include "streamfile.h"

namespace {

class CClassifierHolder : public Vtrl::IObject {
public:
    CClassifierHolder() : m_classifier(new Image::CCnnPassportCropClassifier()) {}

    void Serialize(Vtrl::CArchive& archive) override
    {
        if (archive.IsStoring()) {
            m_classifier->Serialize(archive);
            return;
        }
        try {
            m_classifier->Serialize(archive);
        } catch (const Vtrl::CCheckException&) {
            if (m_classifier->IsValid() || m_classifier->GetClassIndex() != -1 ||
                m_classifier->GetCnnWrapper().GetNet().GetLayerCount() != 0) {
                std::abort();
            }
            throw;
        }
        Run();
    }

private:
    // The work of one run is at most the values of all layers times the largest weight count,
    // which the input's length bounds; networks of more values are only loaded.
    void Run()
    {
        if (m_classifier->GetCnnWrapper().GetNet().GetOutputsSize() > 4096 * 4) {
            return;
        }
        const bool passportPages = Image::CCnnPassportCropClassifier::IsPassportPagesNetwork(*m_classifier);
        // Crops of the image input's size, feature vectors of the geometry input's length.
        const Nvrx::CCnnWrapper& network = m_classifier->GetCnnWrapper();
        std::vector<Vtrl::CPtr<Nvrx::ICnnSourceBlobFiller>> fillers;
        network.GetSourceBlobsFillers(fillers);
        Nvrx::CBlobDesc image;
        int featureCount = 0;
        for (int i = 0; i < network.GetSourceBlobCount(); ++i) {
            const Nvrx::CBlobDesc& desc = network.GetSourceBlob(i)->GetDesc();
            if (dynamic_cast<Image::IImageSourceBlobFiller*>(fillers[static_cast<size_t>(i)].Get()) != nullptr) {
                image = desc;
            } else {
                featureCount = desc.Channels();
            }
        }
        Vtrl::CObjectArray<Image::IImage> crops;
        Vtrl::CArray<Vtrl::CArray<float>> features;
        const Vtrl::CPtr<Image::IImageServices> services =
            Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
        for (int i = 0; i < 2; ++i) {
            crops.Add(services->CreateBlankRGBImage(image.Width(), image.Height(), 300,
                                                    {static_cast<uint8_t>(40 * i), 128, 255}));
            Vtrl::CArray<float> vector;
            for (int k = 0; k < featureCount; ++k) {
                vector.Add(0.5f * static_cast<float>(k - i));
            }
            features.Add(vector);
        }
        Vtrl::CArray<float> scores;
        try {
            m_classifier->ClassifyBatch(crops, features, scores);
        } catch (const Vtrl::CInternalError&) {
            if (passportPages) {
                std::abort();
            }
            return;
        }
        if (scores.GetSize() != 2) {
            std::abort();
        }
    }

    Vtrl::CPtr<Image::CCnnPassportCropClassifier> m_classifier;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Vtrl::InitializeModules();
    TestSupport::FuzzArchiveRoundTrip(data, size,
                                      [] { return Vtrl::CPtr<CClassifierHolder>(new CClassifierHolder()); });
    return 0;
}

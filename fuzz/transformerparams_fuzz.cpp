// Fuzz harness for the archives of the transformer module's parameters classes.
//
// Input: one byte choosing the class (colority conversion, inversion, mirror, cut, averaging,
// Gauss smoothing, gray morphology, auto-contrast, shadows and highlights; taken modulo 9), then the input of the
// archive round trip (TestSupport::FuzzArchiveRoundTrip: a control byte, then the archive). Damaged data must end in a
// check error; parameters that load must store the same bytes again, and must hold only values their setters accept,
// which the harness checks by setting them back.
#include <cstdint>
#include <cstdlib>

#include "Image/transformerparams.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "streamfile.h"

namespace {

constexpr const char16_t* ParamsNames[] = {Image::ColorityConversionParamsName,
                                           Image::InversionParamsName,
                                           Image::MirrorParamsName,
                                           Image::CutParamsName,
                                           Image::AveragingParamsName,
                                           Image::GaussSmoothingParamsName,
                                           Image::GrayMorphologyParamsName,
                                           Image::AutoContrastParamsName,
                                           Image::ShadowsHighlightsParamsName};

// Every value a loaded object holds goes back through its setter: a value the setter refuses
// raises the internal error, which ends the process as a finding.
void SetBack(Vtrl::IObject& object)
{
    if (auto* p = dynamic_cast<Image::IColorityConversionParams*>(&object)) {
        p->SetConversionMode(p->GetConversionMode());
    } else if (auto* m = dynamic_cast<Image::IMirrorParams*>(&object)) {
        m->SetDirection(m->GetDirection());
    } else if (auto* a = dynamic_cast<Image::IAveragingParams*>(&object)) {
        a->SetMode(a->GetMode());
        a->SetWindowSize(a->GetWindowSize());
    } else if (auto* g = dynamic_cast<Image::IGaussSmoothingParams*>(&object)) {
        g->SetSigma(g->GetSigma());
    } else if (auto* morphology = dynamic_cast<Image::IGrayMorphologyParams*>(&object)) {
        morphology->SetOperation(morphology->GetOperation());
        morphology->SetSize(morphology->GetSize());
        morphology->SetDirection(morphology->GetDirection());
    } else if (auto* contrast = dynamic_cast<Image::IAutoContrastParams*>(&object)) {
        contrast->SetLowClipFraction(contrast->GetLowClipFraction());
        contrast->SetHighClipFraction(contrast->GetHighClipFraction());
    } else if (auto* tone = dynamic_cast<Image::IShadowsHighlightsParams*>(&object)) {
        tone->SetShadowsAmount(tone->GetShadowsAmount());
        tone->SetHighlightsAmount(tone->GetHighlightsAmount());
        tone->SetRadius(tone->GetRadius());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    Vtrl::InitializeModules();
    const char16_t* name = ParamsNames[data[0] % 9];
    TestSupport::FuzzArchiveRoundTrip(data + 1, size - 1, [name] {
        Vtrl::CPtr<Vtrl::IObject> object = Vtrl::DoCreateObject(name);
        if (object == nullptr) {
            std::abort();
        }
        return object;
    });
    // The round trip above leaves nothing to inspect; load once more to check the values.
    if (size >= 2) {
        Vtrl::CPtr<Vtrl::IObject> object = Vtrl::DoCreateObject(name);
        try {
            Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data + 2, static_cast<int64_t>(size - 2));
            TestSupport::LoadFrom(*object, file);
        } catch (const Vtrl::CCheckException&) {
            return 0;
        }
        SetBack(*object);
    }
    return 0;
}

// Fuzz harness for the archives of the transformer module's parameters classes.
//
// Input: one byte choosing the class (colority conversion, inversion, mirror, cut, averaging,
// Gauss smoothing, gray morphology, auto-contrast, shadows and highlights, painting, isolated
// points, garbage removal, stroke expansion, stroke contraction, stroke filtration, morphological
// filtering; taken modulo 16), then the input of the
// archive round trip (TestSupport::FuzzArchiveRoundTrip: a control byte, then the archive). Damaged data must end in a
// check error; parameters that load must store the same bytes again, and must hold only values their setters accept,
// which the harness checks by setting them back.
#include <cstdint>
#include <cstdlib>
#include <iterator>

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
                                           Image::ShadowsHighlightsParamsName,
                                           Image::PaintingParamsName,
                                           Image::IsolatedPointsRemovalParamsName,
                                           Image::GarbageRemovalParamsName,
                                           Image::RLEStrokesExpansionParamsName,
                                           Image::RLEStrokesContractionParamsName,
                                           Image::RLEStrokesFiltrationParamsName,
                                           Image::MorphologicalFilteringParamsName};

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
    } else if (auto* painting = dynamic_cast<Image::IPaintingParams*>(&object)) {
        painting->SetPaintRegions(painting->GetPaintRegions().Get());
    } else if (auto* garbage = dynamic_cast<Image::IGarbageRemovalParams*>(&object)) {
        garbage->SetSpeckSize(garbage->GetSpeckSize());
    } else if (auto* expansion = dynamic_cast<Image::IRLEStrokesExpansionParams*>(&object)) {
        expansion->SetAmount(expansion->GetAmount());
        expansion->SetMode(expansion->GetMode());
    } else if (auto* contraction = dynamic_cast<Image::IRLEStrokesContractionParams*>(&object)) {
        contraction->SetAmount(contraction->GetAmount());
        contraction->SetMode(contraction->GetMode());
    } else if (auto* filtration = dynamic_cast<Image::IRLEStrokesFiltrationParams*>(&object)) {
        filtration->SetKind(filtration->GetKind());
        filtration->SetLength(filtration->GetLength());
    } else if (auto* filter = dynamic_cast<Image::IMorphologicalFilteringParams*>(&object)) {
        filter->SetMode(filter->GetMode());
        filter->SetOperation(filter->GetOperation());
        filter->SetElementWidth(filter->GetElementWidth());
        filter->SetSize(filter->GetSize());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    Vtrl::InitializeModules();
    const char16_t* name = ParamsNames[data[0] % std::size(ParamsNames)];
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

// Fuzz harness for the fast-crop model archive.
//
// Input: the control byte and archive of FuzzSupport::FuzzParamsArchive (damaged data must end in
// a check error and leave the model as it was; a model that loads must store what it read). A
// model that loads with a map of at most 64 pixels a side then runs a whole search on a small
// gray image with edges, so that no stored value reaches a crash or an internal error later.
#include <cstdint>
#include <cstdlib>

#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "crop/fastcrop.fastcrop.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "paramsarchivefuzz.h"

namespace {

void LoadFastCropFuzzModules()
{
    static const bool loaded = [] {
        Vtrl::InitializeModules();
        Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE));
        return true;
    }();
    (void)loaded;
}

// A 96 x 80 page: a dark frame on white with a brighter inside.
Vtrl::CPtr<Image::IImage> FastCropFuzzPage()
{
    const Vtrl::CPtr<Image::CMemoryGrayImage> image(new Image::CMemoryGrayImage(96, 80));
    const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image.Get());
    for (int32_t y = 0; y < 80; ++y) {
        Image::CGrayColor* line = writer->LockLine(y);
        for (int32_t x = 0; x < 96; ++x) {
            line[x] = (x > 12 && x < 84 && y > 10 && y < 70) ? 20 : 200;
        }
        writer->UnlockLine(y);
    }
    return image.Get();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LoadFastCropFuzzModules();
    FuzzSupport::FuzzParamsArchive<Image::CFastCropParams>(data, size);
    if (size < 1) {
        return 0;
    }
    const Vtrl::CPtr<Image::CFastCropParams> model(new Image::CFastCropParams());
    try {
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data + 1, static_cast<int64_t>(size - 1));
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
        model->Serialize(archive);
    } catch (const Vtrl::CCheckException&) {
        return 0;
    }
    if (model->Preprocessor.PlaneSizeExponent > 6 || model->QuadrangleFinder.CandidatesCount > 4096) {
        return 0;
    }
    static const Vtrl::CPtr<Image::IImage> page = FastCropFuzzPage();
    Image::CFastCrop crop;
    Vtrl::CPtr<Image::ICropHypothesis> result;
    crop.FindQuadrangle(result, page, model, Vtrl::CRect(0, 0, 0, 0));
    if (result.IsNull()) {
        std::abort();
    }
    return 0;
}

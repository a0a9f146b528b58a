// Fuzz harness for the legacy document parameters.
//
// Input: the parameters' archive, then (when bytes remain after it) two int32 for the
// black-and-white page's width and height. The object is loaded, stored and loaded again (the two
// loads must agree); its records are checked for soundness and, when sound, applied to a document
// object in memory. Damaged archives must end in an archive error, never in a crash or an internal
// error; sound records must build their converters.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "document/folder/imagedocumentimpl.h"
#include "document/legacy/legacyparams.h"
#include "imagemodel/info/imageinfoimpl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        Vtrl::InitializeModules();
        // The document object makes its property set by name.
        Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(PROPERTIES_MODULE));
        return true;
    }();
    (void)ready;
    const Vtrl::CPtr<ImageLegacy::CDocumentParams> params(new ImageLegacy::CDocumentParams());
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data, static_cast<int64_t>(size), u"legacyparams");
    int64_t used = 0;
    try {
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load, 7);
        params->Serialize(archive);
        used = archive.GetPosition();
    } catch (const Vtrl::CCheckException&) {
        return 0;
    }
    Vtrl::CMemoryFile stored;
    {
        Vtrl::CArchive archive(stored, Vtrl::CArchive::Store);
        params->Serialize(archive);
        archive.Close();
    }
    stored.SeekToBegin();
    const Vtrl::CPtr<ImageLegacy::CDocumentParams> again(new ImageLegacy::CDocumentParams());
    {
        Vtrl::CArchive archive(stored, Vtrl::CArchive::Load);
        again->Serialize(archive);
    }
    if (again->Attributes != params->Attributes || again->PageSize != params->PageSize ||
        again->SkewAngles.GetSize() != params->SkewAngles.GetSize()) {
        std::abort();
    }
    int32_t width = params->PageSize.cx;
    int32_t height = params->PageSize.cy;
    if (size - static_cast<size_t>(used) >= 8) {
        std::memcpy(&width, data + used, 4);
        std::memcpy(&height, data + used + 4, 4);
    }
    Image::CLegacyDocumentRecords records;
    records.Params = params;
    records.BWInfo = new Image::CImageInfo(width, height, 300, 300);
    records.PageInfo = new Image::CImageInfo(width, height, 300, 300);
    records.PreviewInfo = new Image::CImageInfo(17, 11, 75, 75);
    if (!Image::IsLegacyRecordSound(records)) {
        return 0;
    }
    const Vtrl::CPtr<Image::CImageDocumentImpl> document(new Image::CImageDocumentImpl());
    Image::ApplyLegacyParameters(*document, records, false, false, false);
    Image::ApplyLegacySkewAngles(*document, records);
    Image::BuildLegacyConverters(*document, records);
    if (document->Converters->Second->GetTargetSize() != params->PageSize) {
        std::abort();
    }
    return 0;
}

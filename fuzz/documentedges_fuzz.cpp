// Fuzz harness for the archives of the document-edge parameters and result.
//
// Input: one control byte, then the archive. Bit 0 picks the result (else the parameters), bit 1
// reads the record as a polymorphic object (class name first), bits 2..4 pick the archive's buffer
// size. Damaged data must end in a check error (CCheckException); any other exception, a crash, a
// sanitizer report or a huge allocation is a finding. A record that loads must store, load and
// store the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "crop/documentedges.h"

namespace {

template <class T> std::vector<uint8_t> Store(T& object)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    object.Serialize(archive);
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

template <class I, class C> void RoundTrip(const uint8_t* data, size_t size, int bufferSize, bool polymorphic)
{
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data, static_cast<int64_t>(size), u"edges.arc");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load, bufferSize);
    Vtrl::CPtr<I> loaded;
    if (polymorphic) {
        loaded = archive.ReadObjectAs<I>();
        if (loaded.IsNull()) {
            return;
        }
    } else {
        loaded = Vtrl::CPtr<I>(new C);
        loaded->Serialize(archive);
    }
    auto* object = dynamic_cast<C*>(loaded.Get());
    if (object == nullptr) {
        std::abort();
    }
    const std::vector<uint8_t> first = Store(*object);
    C again;
    Vtrl::CMemoryFile view(Vtrl::ViewOfBytes, first.data(), static_cast<int64_t>(first.size()), u"again.arc");
    Vtrl::CArchive reread(view, Vtrl::CArchive::Load);
    again.Serialize(reread);
    if (Store(again) != first) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    static const bool initialized = (Vtrl::InitializeModules(), true);
    (void)initialized;
    const uint8_t control = data[0];
    const int bufferSizes[] = {1, 2, 3, 5, 8, 64, 4096, 4096};
    const int bufferSize = bufferSizes[(control >> 2) & 7];
    const bool polymorphic = (control & 2) != 0;
    try {
        if ((control & 1) != 0) {
            RoundTrip<Image::IDetectDocumentEdgesResult, Image::CDetectDocumentEdgesResult>(data + 1, size - 1,
                                                                                            bufferSize, polymorphic);
        } else {
            RoundTrip<Image::IDetectDocumentEdgesParams, Image::CDetectDocumentEdgesParams>(data + 1, size - 1,
                                                                                            bufferSize, polymorphic);
        }
    } catch (const Vtrl::CCheckException&) {
    }
    return 0;
}

// Fuzz harness for the skew angles' archive form: version, attribute word, main angle, count and
// angles.
//
// Input: one control byte, then the archive. Bit 0 reads the record as a polymorphic object (class
// name first) instead of into a new object; bits 1..3 pick the archive's buffer size. Damaged data
// must end in a check error (CCheckException); any other exception, a crash, a sanitizer report or a
// huge allocation is a finding. An object that loads must store, load and store the same bytes
// (except an old record whose angles came without request bits, which storing refuses). A load into
// a filled record that fails must leave the record as it was.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Image/skewangles.h"
#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "skew/skewangles.h"

namespace {

std::vector<uint8_t> Store(Image::CSkewAngles& angles)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    angles.Serialize(archive);
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

Vtrl::CPtr<Image::ISkewAngles> Load(const uint8_t* data, size_t size, int bufferSize, bool polymorphic)
{
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data, static_cast<int64_t>(size), u"skew.arc");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load, bufferSize);
    if (polymorphic) {
        return archive.ReadObjectAs<Image::ISkewAngles>();
    }
    Vtrl::CPtr<Image::CSkewAngles> angles(new Image::CSkewAngles);
    Vtrl::CArray<Vtrl::rational> filled;
    filled.Add(Vtrl::rational(5, 7));
    filled.Add(Vtrl::rational(-2, 3));
    angles->SetAngles(filled, Vtrl::rational(5, 7));
    angles->SetAttributes(-1, 0x105);
    const std::vector<uint8_t> before = Store(*angles);
    try {
        angles->Serialize(archive);
    } catch (const Vtrl::CCheckException&) {
        if (Store(*angles) != before) {
            std::abort();
        }
        throw;
    }
    return Vtrl::CPtr<Image::ISkewAngles>(angles.Get());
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
    try {
        const Vtrl::CPtr<Image::ISkewAngles> loaded =
            Load(data + 1, size - 1, bufferSizes[(control >> 1) & 7], (control & 1) != 0);
        if (loaded.IsNull()) {
            return 0;
        }
        auto* angles = dynamic_cast<Image::CSkewAngles*>(loaded.Get());
        if (angles == nullptr) {
            std::abort();
        }
        Vtrl::CArray<Vtrl::rational> list;
        angles->GetSkewAngles(list);
        if ((list.GetSize() != 0 || !angles->GetSkewAngle().IsZero()) &&
            (angles->GetAttributes() & Image::SkewRequestBits) == 0) {
            // An old record without request bits loads but is refused when stored again.
            return 0;
        }
        const std::vector<uint8_t> first = Store(*angles);
        const Vtrl::CPtr<Image::ISkewAngles> again = Load(first.data(), first.size(), 4096, false);
        if (Store(*dynamic_cast<Image::CSkewAngles*>(again.Get())) != first) {
            std::abort();
        }
    } catch (const Vtrl::CCheckException&) {
    }
    return 0;
}

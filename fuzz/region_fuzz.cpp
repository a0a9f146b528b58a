// Fuzz harness for the region archive: an "Image.Region" object record and a bare region's rectangle list.
//
// Input: one control byte, then the archive. Bits 0..2 of the control byte pick the archive's
// buffer size; bit 3 reads the bytes as a polymorphic object record (class name, then the
// region) instead of a bare rectangle list. Damaged data must end in a check error
// (CCheckException); any other exception, a crash, a sanitizer report or a huge allocation is a
// finding. A region that loads must be in canonical form; it is stored, loaded and stored
// again: both stores must give the same bytes, and the second region must equal the first.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "imagemodel/region/regionimpl.h"

namespace {

std::vector<uint8_t> Store(Image::CRegionImpl& region)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    region.Serialize(archive);
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// Null when the record is the null object.
Vtrl::CPtr<Image::IRegion> Load(const uint8_t* data, int64_t size, int bufferSize, bool asObject)
{
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data, size, u"fuzz");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load, bufferSize);
    if (asObject) {
        Vtrl::CPtr<Image::IRegion> region;
        Vtrl::ReadObject(archive, region);
        return region;
    }
    Vtrl::CPtr<Image::IRegion> region(new Image::CRegionImpl());
    region->Serialize(archive);
    return region;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const uint8_t control = data[0];
    const int bufferSizes[] = {1, 2, 7, 16, 64, 512, 4096, 65536};
    const int bufferSize = bufferSizes[control & 7];
    const bool asObject = (control & 8) != 0;
    Vtrl::CPtr<Image::IRegion> loaded;
    try {
        loaded = Load(data + 1, static_cast<int64_t>(size - 1), bufferSize, asObject);
    } catch (const Vtrl::CCheckException&) {
        return 0;
    }
    if (loaded.IsNull()) {
        return 0;
    }
    Image::CRegionImpl* region = dynamic_cast<Image::CRegionImpl*>(loaded.Get());
    if (region == nullptr) {
        std::abort();
    }
    // The sweep that rebuilds a loaded region must leave it canonical, whatever the input.
    if (!region->GetRegion().IsCanonical()) {
        std::abort();
    }
    const std::vector<uint8_t> first = Store(*region);
    Vtrl::CPtr<Image::IRegion> again = Load(first.data(), static_cast<int64_t>(first.size()), 4096, false);
    if (!again->IsEqual(*region) || Store(dynamic_cast<Image::CRegionImpl&>(*again)) != first) {
        std::abort();
    }
    return 0;
}

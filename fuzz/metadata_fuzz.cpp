// Fuzz harness for the metadata readers: a root metadata tree, then legacy EXIF and scanner records.
//
// The input is one framework archive read from its start by a root node, then (from
// where the node stopped, or from the start when it failed) by an EXIF record and a
// scanner record. Damaged data must end in a check error; anything else is a
// finding. A tree that loads must store and load again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "imagemodel/metadata/legacyexifinfo.h"
#include "imagemodel/metadata/legacyscannerinfo.h"
#include "imagemodel/metadata/rootmetadata.h"

namespace {

std::vector<uint8_t> Stored(Vtrl::IObject& object)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    object.Serialize(archive);
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

void CheckRoundTrip(Vtrl::IObject& object, Vtrl::IObject& fresh)
{
    const std::vector<uint8_t> first = Stored(object);
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, first.data(), static_cast<int64_t>(first.size()));
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    fresh.Serialize(archive);
    if (Stored(fresh) != first) {
        std::abort();
    }
}

// Reads `object` at `offset`; returns where it stopped, or -1 on a check error.
int64_t ReadAt(const uint8_t* data, size_t size, int64_t offset, Vtrl::IObject& object, int bufferSize)
{
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data, static_cast<int64_t>(size), u"fuzz input");
    file.Seek(offset, 0);
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load, bufferSize);
    try {
        object.Serialize(archive);
        return archive.GetPosition();
    } catch (const Vtrl::CCheckException&) {
        return -1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Archives over 1 MiB add nothing the limits of smaller ones do not show.
    if (size == 0 || size > (1u << 20)) {
        return 0;
    }
    const int bufferSize = (data[0] & 1) != 0 ? 7 : Vtrl::CArchive::DefaultBufferSize;
    ++data;
    --size;

    Vtrl::CPtr<Image::CRootMetadata> root(new Image::CRootMetadata());
    int64_t next = ReadAt(data, size, 0, *root, bufferSize);
    if (next >= 0) {
        Vtrl::CPtr<Image::CRootMetadata> again(new Image::CRootMetadata());
        CheckRoundTrip(*root, *again);
        // Derivation never raises on stored data.
        for (const char16_t* key : {u"orientation", u"exif.brightness", u"exif.focalPlaneXResolution", u"isPhoto"}) {
            root->GetEntry(key);
        }
        Image::CMetadata copy;
        copy.CopyFrom(root.Get());
    }
    const int64_t start = next >= 0 ? next : 0;
    Vtrl::CPtr<ImageLegacy::CExifInfo> exif(new ImageLegacy::CExifInfo());
    next = ReadAt(data, size, start, *exif, bufferSize);
    if (next >= 0) {
        Vtrl::CPtr<ImageLegacy::CExifInfo> again(new ImageLegacy::CExifInfo());
        CheckRoundTrip(*exif, *again);
        // A record that loads always converts.
        Image::CMetadata directory;
        Image::CMetadata node;
        ImageLegacy::ConvertExifInfoToMetadata(exif.Get(), &directory, &node);
    }
    Vtrl::CPtr<ImageLegacy::CScannerInfo> scanner(new ImageLegacy::CScannerInfo());
    if (ReadAt(data, size, next >= 0 ? next : start, *scanner, bufferSize) >= 0) {
        Image::CMetadata node;
        ImageLegacy::ConvertScannerInfoToMetadata(scanner.Get(), &node);
    }
    return 0;
}

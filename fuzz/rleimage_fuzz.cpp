// Fuzz harness for the memory run-length image's two loaders: the raw line form and the archive form.
//
// Input: byte 0 picks the loader (bit 0: 0 raw file, 1 archive) and, for the raw form, the offset
// (byte 0 >> 1) to load from; bytes 1-2 the width (little-endian, 1..4096), byte 3 the height
// (1..128); the rest is the file. Damaged data must end in a false result or a check error;
// anything else is a finding. Every line a loader installs must be a valid line of the width,
// and the lines loaded must be a prefix of the image.
#include <cstdint>
#include <cstdlib>

#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "imagemodel/stored/memoryrleimage.h"
#include "rle/rlelines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The size caps keep every image small; larger ones take the same paths.
    if (size < 4 || size > (1u << 20)) {
        return 0;
    }
    const bool archiveForm = (data[0] & 1) != 0;
    const int64_t offset = data[0] >> 1;
    const int32_t width = (data[1] | (data[2] << 8)) % 4096 + 1;
    const int32_t height = data[3] % 128 + 1;
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data + 4, static_cast<int64_t>(size - 4), u"fuzz input");

    Vtrl::CPtr<Image::CMemoryRLEImage> image(new Image::CMemoryRLEImage(width, height, 300));
    try {
        if (archiveForm) {
            Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
            image->Serialize(archive);
        } else {
            image->LoadFromFile(file, offset);
        }
    } catch (const Vtrl::CCheckException&) {
        // damaged data, reported as such
    }

    Vtrl::CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
    bool loaded = true;
    for (int32_t y = 0; y < height; ++y) {
        const Image::CRleStroke* line = nullptr;
        try {
            line = reader->LockLine(y);
        } catch (const Vtrl::CInternalError&) {
            loaded = false; // never loaded
            continue;
        }
        if (!loaded || !CheckRleLines(line, width, 1)) {
            std::abort();
        }
        reader->UnlockLine(y);
    }
    image->FreeMemory(true);
    return 0;
}

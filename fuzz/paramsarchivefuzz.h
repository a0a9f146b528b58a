// The body of the fuzz harnesses for a parameters record read from an archive.
//
// Input: one control byte, then the archive. Bit 0 reads through a file of unknown length (else a
// memory file), bits 1..3 pick the archive's buffer size. Damaged data must end in a check error
// (CCheckException) and leave the object as it was; any other exception, a crash, a sanitizer
// report or a huge allocation is a finding. A record that loads must store what it read: its store,
// loaded into a fresh record, stores the same bytes again. (The input's own bytes need not come
// back: the framework reads a small value in a longer form than it writes, "80 00" as 0.)
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "streamfile.h"

namespace FuzzSupport {

template <class Params> std::vector<uint8_t> StoreParams(Params& params)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    params.Serialize(archive);
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// One run of the harness on a fresh `Params` (default-constructible, with Serialize).
template <class Params> int FuzzParamsArchive(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    Vtrl::InitializeModules();
    static constexpr int BufferSizes[] = {1, 2, 7, 16, 64, 512, 4096, 65536};
    const uint8_t control = data[0];
    const int bufferSize = BufferSizes[(control >> 1) & 7];
    const int64_t length = static_cast<int64_t>(size - 1);
    Params params;
    const std::vector<uint8_t> fresh = StoreParams(params);
    try {
        if ((control & 1) != 0) {
            TestSupport::CStreamFile file(data + 1, length);
            Vtrl::CArchive archive(file, Vtrl::CArchive::Load, bufferSize);
            params.Serialize(archive);
        } else {
            Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data + 1, length);
            Vtrl::CArchive archive(file, Vtrl::CArchive::Load, bufferSize);
            params.Serialize(archive);
        }
    } catch (const Vtrl::CCheckException&) {
        if (StoreParams(params) != fresh) {
            std::abort();
        }
        return 0;
    }
    const std::vector<uint8_t> stored = StoreParams(params);
    Params again;
    {
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, stored.data(), static_cast<int64_t>(stored.size()));
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
        again.Serialize(archive);
    }
    if (StoreParams(again) != stored) {
        std::abort();
    }
    return 0;
}

} // namespace FuzzSupport

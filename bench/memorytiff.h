// A TIFF file in memory through libtiff's client callbacks, for the benchmarks that run libtiff
// beside the library on the same bytes.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace BenchTiff {

struct CMemoryTiff {
    std::vector<uint8_t> File;
    uint64_t Position = 0;
};

// Opens `memory` with libtiff in `mode` ("r" or "w"); the caller closes it with TIFFClose.
inline TIFF* OpenTiff(CMemoryTiff& memory, const char* mode)
{
    return TIFFClientOpen(
        "bench", mode, &memory,
        [](thandle_t h, void* buffer, tmsize_t size) -> tmsize_t {
            auto* m = static_cast<CMemoryTiff*>(h);
            const uint64_t n =
                std::min<uint64_t>(uint64_t(size), m->File.size() - std::min<uint64_t>(m->Position, m->File.size()));
            std::memcpy(buffer, m->File.data() + m->Position, n);
            m->Position += n;
            return tmsize_t(n);
        },
        [](thandle_t h, void* buffer, tmsize_t size) -> tmsize_t {
            auto* m = static_cast<CMemoryTiff*>(h);
            if (m->File.size() < m->Position + uint64_t(size)) {
                m->File.resize(m->Position + uint64_t(size));
            }
            std::memcpy(m->File.data() + m->Position, buffer, size_t(size));
            m->Position += uint64_t(size);
            return size;
        },
        [](thandle_t h, toff_t offset, int whence) -> toff_t {
            auto* m = static_cast<CMemoryTiff*>(h);
            m->Position = whence == SEEK_SET   ? offset
                          : whence == SEEK_CUR ? m->Position + offset
                                               : m->File.size() + offset;
            return m->Position;
        },
        [](thandle_t) { return 0; }, [](thandle_t h) -> toff_t { return static_cast<CMemoryTiff*>(h)->File.size(); },
        [](thandle_t, void**, toff_t*) { return 0; }, [](thandle_t, void*, toff_t) {});
}

} // namespace BenchTiff

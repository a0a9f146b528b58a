// Shared by the codec fuzz harnesses: pulls a codec read stream over bytes in pieces, with the
// output capped, and checks that every failure is the codec's own error.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Image/codecs.h"
#include "Vtrl/errors.h"
#include "Vtrl/module.h"
#include "bytestreams.h"
#include "toolset/codecstreams.h"

namespace CodecFuzzing {

// Most output one input may make: decoders expand (LZW up to about 2700 times).
inline constexpr size_t MaxOutputBytes = size_t{16} << 20;

// The output of a read stream over `data` whose source gives at most `sourcePiece` bytes a read,
// pulled in reads of `piece` bytes; stops at MaxOutputBytes. A check error other than `error` or
// any other exception is a fault (abort); `failed` says whether the codec reported damage.
inline std::vector<uint8_t> Pull(const Vtrl::CPtr<Image::ISimpleCodecCreator>& creator, const uint8_t* data,
                                 size_t size, int32_t piece, int32_t sourcePiece, const Vtrl::CError& error,
                                 bool& failed)
{
    Vtrl::CFastObjectPtr<Image::CReadImageStream> source(
        new TestSupport::CBytesReadStream(std::vector<uint8_t>(data, data + size), u"fuzz", sourcePiece));
    Image::CReadStreamWithSimpleCodec stream(source, creator);
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(static_cast<size_t>(piece));
    failed = false;
    try {
        while (out.size() < MaxOutputBytes) {
            const int32_t got = stream.Read(buffer.data(), piece);
            out.insert(out.end(), buffer.begin(), buffer.begin() + got);
            if (got < piece) {
                break;
            }
        }
    } catch (const Vtrl::CCheckException& e) {
        if (!e.Is(error) || e.GetParam(0) != u"fuzz") {
            std::abort();
        }
        failed = true;
    }
    return out;
}

} // namespace CodecFuzzing

// Test and fuzz support: image streams over byte vectors that count their calls.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "Image/imagestreams.h"
#include "Vtrl/errors.h"
#include "Vtrl/unicodestring.h"

namespace TestSupport {

using Bytes = std::vector<uint8_t>;

// A read stream over bytes that counts its calls. `maxPerRead` (0: no limit) makes every Read
// deliver at most that many bytes, as a codec stream may.
class CBytesReadStream final : public Image::CReadImageStream {
public:
    explicit CBytesReadStream(Bytes bytes, Vtrl::CUnicodeString name = u"source.bin", int32_t maxPerRead = 0)
        : m_bytes(std::move(bytes)), m_name(std::move(name)), m_maxPerRead(maxPerRead)
    {
    }
    void Reset() override
    {
        ++Resets;
        m_position = 0;
    }
    int32_t Read(void* buffer, int32_t size) override
    {
        Image::CheckStreamBuffer(buffer, size);
        ++Reads;
        int64_t n = std::min<int64_t>(size, static_cast<int64_t>(m_bytes.size()) - m_position);
        if (m_maxPerRead > 0) {
            n = std::min<int64_t>(n, m_maxPerRead);
        }
        if (n > 0) {
            std::memcpy(buffer, m_bytes.data() + m_position, static_cast<size_t>(n));
            m_position += n;
        }
        BytesRead += n;
        return static_cast<int32_t>(n);
    }
    int32_t Skip(int32_t size) override
    {
        Vtrl::CheckInternal(size >= 0);
        ++Skips;
        const int64_t n = std::min<int64_t>(size, static_cast<int64_t>(m_bytes.size()) - m_position);
        m_position += n;
        BytesSkipped += n;
        return static_cast<int32_t>(n);
    }
    Vtrl::CUnicodeString GetName() const override { return m_name; }
    int64_t GetPosition() const { return m_position; }

    int Resets = 0;
    int Reads = 0;
    int Skips = 0;
    int64_t BytesRead = 0;
    int64_t BytesSkipped = 0;

private:
    Bytes m_bytes;
    Vtrl::CUnicodeString m_name;
    int32_t m_maxPerRead;
    int64_t m_position = 0;
};

// A write stream that keeps what it is given and counts its calls.
class CBytesWriteStream final : public Image::CWriteImageStream {
public:
    void Write(const void* data, int32_t size) override
    {
        Image::CheckStreamBuffer(data, size);
        ++Writes;
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        Written.insert(Written.end(), bytes, bytes + size);
    }
    void Start() override { ++Starts; }
    void Finish() override { ++Finishes; }

    Bytes Written;
    int Writes = 0;
    int Starts = 0;
    int Finishes = 0;
};

} // namespace TestSupport

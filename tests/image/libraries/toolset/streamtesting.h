// Helpers of the stream tests: counted streams, a counting memory manager, file openers over
// bytes, and error expectations. The streams over byte vectors are in tests/support.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Image/fileopener.h"
#include "Image/imageerrors.h"
#include "Image/imagestreams.h"
#include "Vtrl/errors.h"
#include "Vtrl/memory.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/object.h"
#include "Vtrl/ptrowner.h"
#include "bytestreams.h"

namespace StreamTesting {

using Bytes = TestSupport::Bytes;
using TestSupport::CBytesReadStream;
using TestSupport::CBytesWriteStream;

// A counted stream of type T and a plain pointer to it, for looking at its counters.
template <class T> struct CHeld {
    Vtrl::CFastObjectPtr<T> Stream;
    T* operator->() const { return Stream.Get(); }
    T& operator*() const { return *Stream.Get(); }
    template <class Base> operator Vtrl::CFastObjectPtr<Base>() const
    {
        return Vtrl::CFastObjectPtr<Base>(Stream.Get());
    }
};

template <class T, class... Args> CHeld<T> Make(Args&&... args)
{
    return CHeld<T>{Vtrl::CFastObjectPtr<T>(new T(std::forward<Args>(args)...))};
}

// Opens a copy of bytes under a name, as the services' opener opens a file.
class CBytesOpener final : public Image::IBaseFileOpener {
public:
    CBytesOpener(Bytes bytes, Vtrl::CUnicodeString name) : m_bytes(std::move(bytes)), m_name(std::move(name)) {}
    Vtrl::CPtrOwner<Vtrl::CBaseFile> OpenFile() override
    {
        ++Opens;
        return Vtrl::CPtrOwner<Vtrl::CBaseFile>(
            new Vtrl::CMemoryFile(m_bytes.data(), static_cast<int64_t>(m_bytes.size()), m_name));
    }
    Vtrl::CUnicodeString GetFileName() const override { return m_name; }
    Vtrl::CPtrOwner<Vtrl::CBaseFile> CreateFile() override { Vtrl::InternalError(); }
    int Opens = 0;

private:
    Bytes m_bytes;
    Vtrl::CUnicodeString m_name;
};

// A memory manager on malloc that counts the blocks it hands out.
class CCountingManager final : public Vtrl::CMemoryManager {
public:
    void* Alloc(size_t size) override
    {
        ++Allocations;
        void* block = std::aligned_alloc(16, (std::max<size_t>(size, 1) + 15) / 16 * 16);
        if (block == nullptr) {
            Vtrl::ThrowMemoryException();
        }
        return block;
    }
    void Free(void* block) override { std::free(block); }
    int Allocations = 0;
};

// Runs `run` and expects ERR_IMAGE_INVALID_IMAGE_FILE naming `name`.
template <class F> void ExpectInvalidFile(const Vtrl::CUnicodeString& name, F&& run)
{
    try {
        run();
        ADD_FAILURE() << "no error raised";
    } catch (const Vtrl::CCheckException& e) {
        EXPECT_TRUE(e.Is(Image::ERR_IMAGE_INVALID_IMAGE_FILE)) << e.what();
        EXPECT_EQ(e.GetParam(0), name);
        EXPECT_TRUE(e.GetParam(1).IsEmpty());
    }
}

// Bytes 0, 1, 2, ... of a pattern that does not repeat within a 512 KiB block.
inline Bytes Pattern(size_t size, uint32_t seed = 1)
{
    Bytes bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

} // namespace StreamTesting

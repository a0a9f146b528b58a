// The two codec buffers: one over memory of the caller's, one that owns its block.
//
// CCodecBufferInMemory wraps the caller's output buffer of a codec stream's Read. It is cheap to
// make and may live on the stack: a codec never keeps the output buffer (Image/codecs.h). The
// stream that makes one must not hand out a reference to it; its count is never used.
#pragma once

#include <cstdint>

#include "Image/codecs.h"
#include "Vtrl/array.h"

namespace Image {

// A block that belongs to the caller: capacity and pointer given, used 0 at the start.
class CCodecBufferInMemory final : public ICodecBuffer {
public:
    // `data` non-null and `capacity` above 0 (the internal error otherwise); the block must outlive
    // the buffer.
    CCodecBufferInMemory(void* data, int32_t capacity);

    int32_t GetCapacity() const override { return m_capacity; }
    int32_t GetUsed() const override { return m_used; }
    void SetUsed(int32_t used) override;
    uint8_t* GetData() override { return m_data; }

private:
    uint8_t* m_data;
    int32_t m_capacity;
    int32_t m_used = 0;
};

// A block of its own, from the framework allocator.
class CCodecBufferOnHeap final : public ICodecBuffer {
public:
    // The size of an empty buffer: the block size of the codec streams.
    static constexpr int32_t DefaultCapacity = 102400;

    // An empty buffer of DefaultCapacity bytes (used 0).
    CCodecBufferOnHeap();
    // An empty buffer of `capacity` bytes (above 0, the internal error otherwise).
    explicit CCodecBufferOnHeap(int32_t capacity);
    // A copy of the `count` bytes at `data` (non-null, count above 0: the internal error
    // otherwise): capacity `count`, used 0.
    CCodecBufferOnHeap(const void* data, int32_t count);

    int32_t GetCapacity() const override { return m_capacity; }
    int32_t GetUsed() const override { return m_used; }
    void SetUsed(int32_t used) override;
    uint8_t* GetData() override { return m_block.GetPtr(); }

private:
    Vtrl::CArray<uint8_t> m_block;
    int32_t m_capacity = 0;
    int32_t m_used = 0;
};

} // namespace Image

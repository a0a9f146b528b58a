// The two codec buffers.
#include "toolset/codecbuffers.h"

#include <cstring>

#include "Vtrl/errors.h"

namespace Image {

// Sets up both buffers and guards their fill counts: a codec works on the bytes behind GetData,
// and SetUsed records how many of them are valid, from 0 up to the whole capacity.
CCodecBufferInMemory::CCodecBufferInMemory(void* data, int32_t capacity)
    : m_data(static_cast<uint8_t*>(data)), m_capacity(capacity)
{
    Vtrl::CheckInternal(data != nullptr && capacity > 0);
}

void CCodecBufferInMemory::SetUsed(int32_t used)
{
    Vtrl::CheckInternal(used >= 0 && used <= m_capacity);
    m_used = used;
}

CCodecBufferOnHeap::CCodecBufferOnHeap() : CCodecBufferOnHeap(DefaultCapacity) {}

CCodecBufferOnHeap::CCodecBufferOnHeap(int32_t capacity) : m_capacity(capacity)
{
    Vtrl::CheckInternal(capacity > 0);
    m_block.SetSize(capacity);
}

CCodecBufferOnHeap::CCodecBufferOnHeap(const void* data, int32_t count) : m_capacity(count)
{
    Vtrl::CheckInternal(data != nullptr && count > 0);
    m_block.SetSize(count);
    std::memcpy(m_block.GetPtr(), data, static_cast<size_t>(count));
}

void CCodecBufferOnHeap::SetUsed(int32_t used)
{
    // A completely filled block is legal: the codec streams expect used to equal capacity when
    // Process returns 0.
    Vtrl::CheckInternal(used >= 0 && used <= m_capacity);
    m_used = used;
}

} // namespace Image

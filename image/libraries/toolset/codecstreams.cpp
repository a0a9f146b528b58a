// The read and write streams over a simple codec.
#include "toolset/codecstreams.h"

#include <algorithm>
#include <cstring>

#include "Vtrl/errors.h"

namespace Image {

namespace {

// The piece in which Skip reads and drops bytes.
constexpr int32_t SkipChunkBytes = 16384;

// A status outside the contract is the codec module's programming error.
int32_t CheckedStatus(int32_t status)
{
    Vtrl::CheckInternal(status >= 0 && status <= 2);
    return status;
}

} // namespace

// --- Read stream ---------------------------------------------------------------------------------

CReadStreamWithSimpleCodec::CReadStreamWithSimpleCodec(const CReadImageStreamPtr& source,
                                                       const Vtrl::CPtr<ISimpleCodecCreator>& creator)
    : m_source(source), m_creator(creator)
{
    Vtrl::CheckInternal(m_source && m_creator);
}

void CReadStreamWithSimpleCodec::Reset()
{
    m_source->Reset();
    m_codec.Release();
    m_input.Release();
    m_status = 1;
    m_inputEnded = false;
    m_aheadOffset = m_aheadSize = 0;
    m_aheadError = nullptr;
}

int32_t CReadStreamWithSimpleCodec::Read(void* buffer, int32_t size)
{
    CheckStreamBuffer(buffer, size);
    // A read of 0 bytes ends here too, before any codec is made.
    if (size <= m_aheadSize - m_aheadOffset) [[likely]] {
        // The common small read, a word of a run-length row: kept small, so that it pays no
        // more than a copy.
        if (size == 4) {
            std::memcpy(buffer, m_ahead + m_aheadOffset, 4); // one move, no call
        } else {
            std::memcpy(buffer, m_ahead + m_aheadOffset, static_cast<size_t>(size));
        }
        m_aheadOffset += size;
        return size;
    }
    return ReadOn(static_cast<uint8_t*>(buffer), size);
}

int32_t CReadStreamWithSimpleCodec::ReadOn(uint8_t* bytes, int32_t size)
{
    int32_t done = 0;
    for (;;) {
        const int32_t ahead = std::min(size - done, m_aheadSize - m_aheadOffset);
        std::memcpy(bytes + done, m_ahead + m_aheadOffset, static_cast<size_t>(ahead));
        m_aheadOffset += ahead;
        done += ahead;
        if (done == size) {
            return done;
        }
        // The bytes decoded ahead are used up: a failure met after them comes now.
        if (m_aheadError) {
            std::exception_ptr error = std::move(m_aheadError);
            m_aheadError = nullptr;
            std::rethrow_exception(error);
        }
        if (!m_codec) {
            m_codec = m_creator->CreateCodec();
            m_status = 1;
            m_inputEnded = false;
        }
        if (size - done > SmallReadBytes) {
            CCodecBufferInMemory output(bytes + done, size - done);
            Pull(output);
            return done + output.GetUsed();
        }
        FillAhead();
        if (m_aheadSize == 0 && !m_aheadError) {
            return done; // the data has ended
        }
    }
}

void CReadStreamWithSimpleCodec::FillAhead()
{
    CCodecBufferInMemory output(m_ahead, AheadBytes);
    try {
        Pull(output);
    } catch (...) {
        m_aheadError = std::current_exception();
    }
    m_aheadOffset = 0;
    m_aheadSize = output.GetUsed();
}

void CReadStreamWithSimpleCodec::Pull(ICodecBuffer& output)
{
    const int32_t size = output.GetCapacity();
    for (;;) {
        if (m_status == 1 && !m_inputEnded) {
            // The codec has dropped the previous block when only the stream still holds it: it is
            // filled again instead of a new one being made.
            if (!m_input || m_input->GetRefCount() != 1) {
                m_input = new CCodecBufferOnHeap();
            }
            m_input->SetUsed(0);
            const int32_t read = m_source->Read(m_input->GetData(), m_input->GetCapacity());
            Vtrl::CheckInternal(read >= 0 && read <= m_input->GetCapacity());
            if (read > 0) {
                m_input->SetUsed(read);
                m_codec->PutInput(Vtrl::CPtr<ICodecBuffer>(m_input.Get()));
            } else {
                m_inputEnded = true;
                m_input.Release();
                m_codec->EndInput();
            }
        }
        m_status = CheckedStatus(m_codec->Process(output));
        if (m_status == 0) {
            // 0 with room left would make this loop spin.
            Vtrl::CheckInternal(output.GetUsed() == size);
            return;
        }
        if (m_status == 2 || m_inputEnded) {
            return;
        }
    }
}

int32_t CReadStreamWithSimpleCodec::Skip(int32_t size)
{
    Vtrl::CheckInternal(size >= 0);
    uint8_t chunk[SkipChunkBytes];
    int32_t skipped = 0;
    while (skipped < size) {
        const int32_t want = std::min(size - skipped, SkipChunkBytes);
        const int32_t got = Read(chunk, want);
        skipped += got;
        if (got < want) {
            break;
        }
    }
    return skipped;
}

// --- Write stream --------------------------------------------------------------------------------

CWriteStreamWithSimpleCodec::CWriteStreamWithSimpleCodec(const CWriteImageStreamPtr& target,
                                                         const Vtrl::CPtr<ISimpleCodecCreator>& creator)
    : m_target(target), m_creator(creator), m_output(OutputBytes)
{
    Vtrl::CheckInternal(m_target && m_creator);
}

void CWriteStreamWithSimpleCodec::Start()
{
    Vtrl::CheckInternal(!m_codec);
    m_target->Start();
    m_codec = m_creator->CreateCodec();
}

void CWriteStreamWithSimpleCodec::Write(const void* data, int32_t size)
{
    Vtrl::CheckInternal(data != nullptr && size >= 1);
    Vtrl::CheckInternal(m_codec && !m_finished);
    if (!m_input || m_input->GetRefCount() != 1 || m_input->GetCapacity() < size) {
        // Row-sized writes share one block; the block grows with the largest write.
        const int32_t capacity = m_input ? std::max(size, m_input->GetCapacity()) : std::max(size, int32_t{4096});
        m_input = new CCodecBufferOnHeap(capacity);
    }
    std::memcpy(m_input->GetData(), data, static_cast<size_t>(size));
    m_input->SetUsed(size);
    m_codec->PutInput(Vtrl::CPtr<ICodecBuffer>(m_input.Get()));
    Drain();
}

void CWriteStreamWithSimpleCodec::Finish()
{
    Vtrl::CheckInternal(m_codec && !m_finished);
    m_finished = true;
    m_input.Release();
    m_codec->EndInput();
    Drain();
    m_target->Finish();
}

void CWriteStreamWithSimpleCodec::Drain()
{
    for (;;) {
        const int32_t status = CheckedStatus(m_codec->Process(m_output));
        if (status == 0) {
            Vtrl::CheckInternal(m_output.GetUsed() == m_output.GetCapacity());
        }
        if (m_output.GetUsed() > 0) {
            m_target->Write(m_output.GetData(), m_output.GetUsed());
            m_output.SetUsed(0);
        }
        if (status != 0) {
            return;
        }
    }
}

} // namespace Image

// The deflate codecs over zlib.
#include "zipcodec.h"

#include <cstring>

#include "Vtrl/errors.h"
#include "Vtrl/memory.h"

namespace Zip {

namespace {

// zlib's own result for a call that could not start: only memory can fail it when the arguments
// are ours.
void CheckInit(int result)
{
    if (result == Z_MEM_ERROR) {
        Vtrl::ThrowMemoryException();
    }
    Vtrl::CheckInternal(result == Z_OK);
}

} // namespace

// --- Parameters ----------------------------------------------------------------------------------

void CZipParams::SetStrategy(int32_t strategy)
{
    Vtrl::CheckInternal(strategy >= Z_DEFAULT_STRATEGY && strategy <= Z_FIXED);
    m_strategy = strategy;
}

void CZipParams::SetLevel(uint32_t level)
{
    Vtrl::CheckInternal(level <= 9);
    m_level = level;
}

// --- Shared --------------------------------------------------------------------------------------

CZipCodecBase::CZipCodecBase()
{
    std::memset(&m_stream, 0, sizeof(m_stream));
}

void CZipCodecBase::PutInput(const Vtrl::CPtr<Image::ICodecBuffer>& input)
{
    Vtrl::CheckInternal(input && !m_inputEnded);
    Vtrl::CheckInternal(input->GetUsed() > 0);
    if (m_ended) {
        return; // bytes after the end of the zlib stream are ignored
    }
    // Input comes when the codec asked for it: the previous block is used up.
    Vtrl::CheckInternal(m_stream.avail_in == 0);
    m_input = input;
    m_stream.next_in = m_input->GetData();
    m_stream.avail_in = static_cast<uInt>(m_input->GetUsed());
}

void CZipCodecBase::EndInput()
{
    Vtrl::CheckInternal(!m_inputEnded);
    m_inputEnded = true;
}

void CZipCodecBase::Aim(z_stream& stream, Image::ICodecBuffer& output)
{
    stream.next_out = output.GetData() + output.GetUsed();
    stream.avail_out = static_cast<uInt>(output.GetCapacity() - output.GetUsed());
}

void CZipCodecBase::Account(const z_stream& stream, Image::ICodecBuffer& output)
{
    output.SetUsed(output.GetCapacity() - static_cast<int32_t>(stream.avail_out));
}

// --- Encoder -------------------------------------------------------------------------------------

CZipEncoder::CZipEncoder(int32_t level, int32_t strategy)
{
    CheckInit(deflateInit2(&m_stream, level, Z_DEFLATED, 15, 8, strategy));
}

CZipEncoder::~CZipEncoder()
{
    deflateEnd(&m_stream);
}

int32_t CZipEncoder::Process(Image::ICodecBuffer& output)
{
    if (m_ended) {
        return 2;
    }
    if (output.GetUsed() == output.GetCapacity()) {
        return 0;
    }
    Aim(m_stream, output);
    const int result = deflate(&m_stream, m_inputEnded ? Z_FINISH : Z_NO_FLUSH);
    Account(m_stream, output);
    if (result == Z_STREAM_END) {
        m_ended = true;
        m_input.Release();
        return 2;
    }
    // Z_BUF_ERROR only says that no progress was possible.
    Vtrl::CheckInternal(result == Z_OK || result == Z_BUF_ERROR);
    if (output.GetUsed() == output.GetCapacity()) {
        return 0;
    }
    // Room is left, so zlib has taken all the input; finishing with room left ends the stream.
    Vtrl::CheckInternal(m_stream.avail_in == 0 && !m_inputEnded);
    m_input.Release();
    return 1;
}

// --- Decoder -------------------------------------------------------------------------------------

CZipDecoder::CZipDecoder(const Vtrl::CPtr<Image::IProcessingCallback>& callback) : m_callback(callback)
{
    Vtrl::CheckInternal(static_cast<bool>(m_callback));
    CheckInit(inflateInit2(&m_stream, 15));
}

CZipDecoder::~CZipDecoder()
{
    inflateEnd(&m_stream);
}

int32_t CZipDecoder::Fail(const char* message)
{
    m_ended = true;
    m_input.Release();
    m_callback->OnError(Vtrl::CUnicodeString::FromUtf8(message));
    return 2;
}

int32_t CZipDecoder::Process(Image::ICodecBuffer& output)
{
    if (m_ended) {
        return 2;
    }
    if (output.GetUsed() == output.GetCapacity()) {
        return 0;
    }
    Aim(m_stream, output);
    const int result = inflate(&m_stream, Z_NO_FLUSH);
    Account(m_stream, output);
    switch (result) {
    case Z_STREAM_END:
        m_ended = true;
        m_input.Release();
        return 2;
    case Z_OK:
    case Z_BUF_ERROR: // no progress was possible
        break;
    case Z_NEED_DICT:
        return Fail("the data needs a preset dictionary");
    case Z_DATA_ERROR:
        return Fail(m_stream.msg != nullptr ? m_stream.msg : "damaged data");
    case Z_MEM_ERROR:
        m_ended = true;
        Vtrl::ThrowMemoryException();
    default:
        Vtrl::InternalError();
    }
    if (output.GetUsed() == output.GetCapacity()) {
        return 0;
    }
    // Room is left, so zlib has taken all the input and wants more.
    m_input.Release();
    if (m_inputEnded) {
        return Fail("the data ends before the end of the zlib stream");
    }
    return 1;
}

// --- Services ------------------------------------------------------------------------------------

Vtrl::CPtr<Image::ISimpleCodec> CZipServices::CreateEncoder(const Vtrl::CPtr<Image::IZipParams>& params)
{
    if (!params) {
        return Vtrl::CPtr<Image::ISimpleCodec>(new CZipEncoder(Z_DEFAULT_COMPRESSION, Z_DEFAULT_STRATEGY));
    }
    const uint32_t level = params->GetLevel();
    const int32_t strategy = params->GetStrategy();
    Vtrl::CheckInternal(level <= 9 && strategy >= Z_DEFAULT_STRATEGY && strategy <= Z_FIXED);
    return Vtrl::CPtr<Image::ISimpleCodec>(new CZipEncoder(static_cast<int32_t>(level), strategy));
}

Vtrl::CPtr<Image::ISimpleCodec> CZipServices::CreateDecoder(const Vtrl::CPtr<Image::IProcessingCallback>& callback)
{
    return Vtrl::CPtr<Image::ISimpleCodec>(new CZipDecoder(callback));
}

} // namespace Zip

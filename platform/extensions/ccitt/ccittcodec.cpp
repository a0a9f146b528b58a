// The CCITT fax codecs over libtiff.
//
// Both codecs reach libtiff's fax coders through a TIFF file in memory (ccitttiff.h). The encoder
// rebuilds words and rows from input split anywhere, checks each row, turns it into a bit row and
// has libtiff code it; libtiff hands its coded bytes out in blocks of about 8 KiB, which wait in
// m_coded until Process gives them away. The decoder must give libtiff the whole strip, so it
// gathers its input (capped for the page's size), then decodes one row at a time and holds back
// at most that row.
#include "ccittcodec.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "Vtrl/errors.h"
#include "rle/rlelines.h"

namespace Ccitt {

namespace {

std::string RowText(int64_t row)
{
    return "row " + std::to_string(row);
}

// What libtiff said, or `fallback`.
std::string TiffMessage(const CTiffMemoryIo& io, const char* fallback)
{
    return io.Message.empty() ? std::string(fallback) : io.Message;
}

// Bits of the codes that end a Group 3 page: six end-of-line codes, each with the tag bit of a
// one-dimensional row in two-dimensional mode, padded with zero bits to a whole byte.
void AppendReturnToControl(std::vector<uint8_t>& out, bool twoD)
{
    uint32_t accumulator = 0;
    int bits = 0;
    const auto put = [&](uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) {
            accumulator = (accumulator << 1) | ((code >> i) & 1u);
            if (++bits == 8) {
                out.push_back(static_cast<uint8_t>(accumulator));
                accumulator = 0;
                bits = 0;
            }
        }
    };
    for (int i = 0; i < 6; ++i) {
        put(1, 12);
        if (twoD) {
            put(1, 1);
        }
    }
    if (bits > 0) {
        out.push_back(static_cast<uint8_t>(accumulator << (8 - bits)));
    }
}

// The rows of Group 3 data: its end-of-line codes (eleven or more zero bits and a one; no sound
// coding of a row holds one) up to the return-to-control, where an end-of-line code follows
// another with no row between, or to the end of the data; a first row coded without an
// end-of-line code counts too. In two-dimensional mode each end-of-line code is followed by a
// tag bit.
int64_t CountGroupThreeRows(const uint8_t* data, size_t size, bool twoD)
{
    int64_t rows = 0;
    int zeros = 0;
    bool rowBits = false; // one bits since the last end-of-line code
    bool seenEol = false;
    bool skipTag = false;
    for (size_t i = 0; i < size; ++i) {
        for (int b = 7; b >= 0; --b) {
            const bool one = ((data[i] >> b) & 1) != 0;
            if (skipTag) {
                skipTag = false;
                continue;
            }
            if (!one) {
                ++zeros;
                continue;
            }
            if (zeros >= 11) {
                if (seenEol && !rowBits) {
                    return rows - 1; // the return-to-control: the last code began no row
                }
                if (!seenEol && rowBits) {
                    ++rows; // the first row had no end-of-line code
                }
                seenEol = true;
                ++rows;
                rowBits = false;
                skipTag = twoD;
            } else {
                rowBits = true;
            }
            zeros = 0;
        }
    }
    // Data without the return-to-control: a last end-of-line code with no row after it begins
    // none.
    return seenEol && !rowBits ? rows - 1 : rows;
}

// Whether Group 4 data holds an end-of-line code: in Group 4 only the end-of-facsimile-block
// has one.
bool HasEndOfLine(const uint8_t* data, size_t size)
{
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        for (int b = 7; b >= 0; --b) {
            if (((data[i] >> b) & 1) == 0) {
                ++zeros;
            } else if (zeros >= 11) {
                return true;
            } else {
                zeros = 0;
            }
        }
    }
    return false;
}

// libtiff meets an end-of-line code at the start of a row (in Group 4 data, the
// end-of-facsimile-block) and says so; other complaints are damage.
bool IsEndOfLineAtRowStart(const std::string& message)
{
    return message.find("Premature EOL") != std::string::npos && message.find("(got 0,") != std::string::npos;
}

uint16_t CompressionOf(int32_t mode)
{
    return mode == Image::CM_Group4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3;
}

uint32_t FaxOptionsOf(int32_t mode, bool fillBits)
{
    if (mode == Image::CM_Group4) {
        return 0;
    }
    return (mode == Image::CM_Group3TwoD ? GROUP3OPT_2DENCODING : 0u) | (fillBits ? GROUP3OPT_FILLBITS : 0u);
}

} // namespace

// --- Parameters ----------------------------------------------------------------------------------

void CCcittParams::GetOptions(int32_t& strokesAreBlack, int32_t& fillBits) const
{
    strokesAreBlack = m_strokesAreBlack;
    fillBits = m_fillBits;
}

void CCcittParams::SetOptions(int32_t strokesAreBlack, int32_t fillBits)
{
    Vtrl::CheckInternal((strokesAreBlack == 0 || strokesAreBlack == 1) && (fillBits == 0 || fillBits == 1));
    m_strokesAreBlack = strokesAreBlack;
    m_fillBits = fillBits;
}

void CCcittParams::SetMode(int32_t mode)
{
    Vtrl::CheckInternal(mode >= Image::CM_Group3OneD && mode <= Image::CM_Group4);
    m_mode = mode;
}

void CCcittParams::SetWidth(int32_t width)
{
    Vtrl::CheckInternal(width >= 0);
    m_width = width;
}

void CCcittParams::SetHeight(int32_t height)
{
    Vtrl::CheckInternal(height >= 0);
    m_height = height;
}

// --- Shared --------------------------------------------------------------------------------------

CCcittCodecBase::CCcittCodecBase(const Vtrl::CPtr<Image::ICcittParams>& params,
                                 const Vtrl::CPtr<Image::IProcessingCallback>& callback)
    : m_callback(callback)
{
    Vtrl::CheckInternal(params && m_callback);
    int32_t strokesAreBlack = 1;
    int32_t fillBits = 0;
    params->GetOptions(strokesAreBlack, fillBits);
    m_onesAreBlack = strokesAreBlack != 0;
    m_fillBits = fillBits != 0;
    m_mode = params->GetMode();
    Vtrl::CheckInternal(m_mode >= Image::CM_Group3OneD && m_mode <= Image::CM_Group4);
    m_width = params->GetWidth();
    m_height = params->GetHeight();
}

int32_t CCcittCodecBase::Fail(const std::string& message)
{
    m_failed = true;
    m_ended = true;
    m_callback->OnError(Vtrl::CUnicodeString::FromUtf8(message));
    return 2;
}

bool CCcittCodecBase::Deliver(const uint8_t* bytes, size_t size, size_t& offset, Image::ICodecBuffer& output)
{
    const int32_t used = output.GetUsed();
    const size_t count = std::min(static_cast<size_t>(output.GetCapacity() - used), size - offset);
    std::memcpy(output.GetData() + used, bytes + offset, count);
    output.SetUsed(used + static_cast<int32_t>(count));
    offset += count;
    return offset == size;
}

// --- Encoder -------------------------------------------------------------------------------------

CCcittEncoder::CCcittEncoder(const Vtrl::CPtr<Image::ICcittParams>& params,
                             const Vtrl::CPtr<Image::IProcessingCallback>& callback)
    : CCcittCodecBase(params, callback)
{
    if (m_width < 1 || m_width > RleMaxWidth) {
        Fail("the width " + std::to_string(m_width) + " is outside 1..32766");
        return;
    }
    m_row.resize(static_cast<size_t>(RleLineRoom(m_width)));
    m_bits.resize(static_cast<size_t>(2 * ((m_width + 15) / 16)));
    m_tiff.Io().Sink = &m_coded;
    if (!m_tiff.Open("w")) {
        Fail(TiffMessage(m_tiff.Io(), "libtiff cannot start the encoder"));
        return;
    }
    TIFF* tiff = m_tiff.Get();
    bool set = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(m_width)) == 1;
    set = set && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t{1}) == 1;
    set = set && TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t{1}) == 1;
    set = set && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t{1}) == 1;
    set = set && TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1;
    set = set && TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) == 1;
    set = set && TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) == 1;
    set = set && TIFFSetField(tiff, TIFFTAG_COMPRESSION, CompressionOf(m_mode)) == 1;
    if (m_mode != Image::CM_Group4) {
        set = set && TIFFSetField(tiff, TIFFTAG_GROUP3OPTIONS, FaxOptionsOf(m_mode, m_fillBits)) == 1;
        // libtiff codes K = 4 rows per one-dimensional row above 150 dpi, as T.4 allows for fine
        // resolution.
        set = set && TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) == 1;
        set = set && TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 200.0) == 1;
    }
    if (!set) {
        Fail(TiffMessage(m_tiff.Io(), "libtiff refuses the fax settings"));
    }
}

void CCcittEncoder::PutInput(const Vtrl::CPtr<Image::ICodecBuffer>& input)
{
    Vtrl::CheckInternal(input && !m_inputEnded);
    Vtrl::CheckInternal(input->GetUsed() > 0);
    if (m_ended) {
        return;
    }
    // Input comes when the codec asked for it: the previous block is used up.
    Vtrl::CheckInternal(!m_input);
    m_input = input;
    m_inputOffset = 0;
}

void CCcittEncoder::EndInput()
{
    Vtrl::CheckInternal(!m_inputEnded);
    m_inputEnded = true;
}

int32_t CCcittEncoder::Process(Image::ICodecBuffer& output)
{
    for (;;) {
        if (m_failed) {
            return 2;
        }
        if (m_codedOffset < m_coded.size() && !Deliver(m_coded.data(), m_coded.size(), m_codedOffset, output)) {
            return 0;
        }
        m_coded.clear();
        m_codedOffset = 0;
        if (m_ended) {
            return 2;
        }
        if (m_finished) {
            m_ended = true;
            return 2;
        }
        if (output.GetUsed() == output.GetCapacity()) {
            return 0;
        }
        if (m_input) {
            bool failed = false;
            if (GatherRow(failed)) {
                if (!EncodeRow()) {
                    return 2;
                }
                continue;
            }
            if (failed) {
                return 2;
            }
        }
        if (!m_inputEnded) {
            return 1;
        }
        if (!Finish()) {
            return 2;
        }
        m_finished = true;
    }
}

bool CCcittEncoder::GatherRow(bool& failed)
{
    const uint8_t* data = m_input->GetData();
    const size_t size = static_cast<size_t>(m_input->GetUsed());
    const int32_t room = static_cast<int32_t>(m_row.size());
    bool complete = false;
    while (m_inputOffset < size) {
        Image::CRleStroke word;
        if (m_partialBytes > 0 || size - m_inputOffset < 4) {
            // A word split between input blocks.
            while (m_partialBytes < 4 && m_inputOffset < size) {
                m_partialWord[m_partialBytes++] = data[m_inputOffset++];
            }
            if (m_partialBytes < 4) {
                break;
            }
            std::memcpy(&word, m_partialWord, 4);
            m_partialBytes = 0;
        } else {
            std::memcpy(&word, data + m_inputOffset, 4);
            m_inputOffset += 4;
        }
        m_row[static_cast<size_t>(m_rowWords++)] = word;
        if (IsRleTerminator(word)) {
            complete = true;
            break;
        }
        if (m_rowWords == room) {
            failed = true;
            Fail(RowText(m_rowsCoded) + " has no terminator within " + std::to_string(room) + " words");
            return false;
        }
    }
    if (m_inputOffset >= size) {
        m_input.Release();
        m_inputOffset = 0;
    }
    return complete;
}

bool CCcittEncoder::EncodeRow()
{
    m_rowWords = 0;
    if (!CheckRleLines(m_row.data(), m_width, 1)) {
        Fail(RowText(m_rowsCoded) + " is not a valid run-length row of width " + std::to_string(m_width));
        return false;
    }
    RleLineToBits(m_row.data(), m_bits.data(), m_width, m_onesAreBlack);
    CTiffMemoryIo& io = m_tiff.Io();
    const int32_t messages = io.Messages;
    const int result = TIFFWriteScanline(m_tiff.Get(), m_bits.data(), m_rowsCoded, 0);
    if (io.Error) {
        // Out of memory while keeping the coded bytes.
        m_failed = m_ended = true;
        std::rethrow_exception(io.Error);
    }
    if (result < 0 || io.Messages != messages) {
        Fail(RowText(m_rowsCoded) + ": " + TiffMessage(io, "libtiff cannot code it"));
        return false;
    }
    ++m_rowsCoded;
    return true;
}

bool CCcittEncoder::Finish()
{
    if (m_partialBytes > 0 || m_rowWords > 0) {
        Fail("the input ends inside " + RowText(m_rowsCoded));
        return false;
    }
    CTiffMemoryIo& io = m_tiff.Io();
    const int32_t messages = io.Messages;
    if (TIFFFlushData(m_tiff.Get()) != 1 || io.Messages != messages) {
        Fail(TiffMessage(io, "libtiff cannot end the coded data"));
        return false;
    }
    if (io.Error) {
        m_failed = m_ended = true;
        std::rethrow_exception(io.Error);
    }
    m_tiff.Close();
    if (m_mode != Image::CM_Group4) {
        AppendReturnToControl(m_coded, m_mode == Image::CM_Group3TwoD);
    }
    return true;
}

// --- Decoder -------------------------------------------------------------------------------------

CCcittDecoder::CCcittDecoder(const Vtrl::CPtr<Image::ICcittParams>& params,
                             const Vtrl::CPtr<Image::IProcessingCallback>& callback)
    : CCcittCodecBase(params, callback), m_maxInput(Image::CcittMaxInputBytes(m_width, m_height))
{
    if (m_width < 1 || m_width > RleMaxWidth) {
        Fail("the width " + std::to_string(m_width) + " is outside 1..32766");
        return;
    }
    if (m_height < 0 || m_height > RleMaxLineCount) {
        Fail("the height " + std::to_string(m_height) + " is outside 0..32766");
        return;
    }
    m_file.resize(TiffHeaderBytes);
    m_bits.resize(static_cast<size_t>(2 * ((m_width + 15) / 16)));
    m_row.resize(static_cast<size_t>(RleLineRoom(m_width)));
}

void CCcittDecoder::PutInput(const Vtrl::CPtr<Image::ICodecBuffer>& input)
{
    Vtrl::CheckInternal(input && !m_inputEnded);
    const int32_t used = input->GetUsed();
    Vtrl::CheckInternal(used > 0);
    if (m_ended) {
        return;
    }
    if (static_cast<int64_t>(m_file.size() - TiffHeaderBytes) + used > m_maxInput) {
        Fail("more coded data than a page of " + std::to_string(m_width) + " x " + std::to_string(m_height) +
             " can need (" + std::to_string(m_maxInput) + " bytes)");
        return;
    }
    const uint8_t* data = input->GetData();
    m_file.insert(m_file.end(), data, data + used);
}

void CCcittDecoder::EndInput()
{
    Vtrl::CheckInternal(!m_inputEnded);
    m_inputEnded = true;
}

int32_t CCcittDecoder::Process(Image::ICodecBuffer& output)
{
    for (;;) {
        if (m_failed) {
            return 2;
        }
        if (m_rowOffset < m_rowBytes &&
            !Deliver(reinterpret_cast<const uint8_t*>(m_row.data()), m_rowBytes, m_rowOffset, output)) {
            return 0;
        }
        if (m_ended) {
            return 2;
        }
        if (!m_inputEnded) {
            return 1;
        }
        if (!m_opened && !OpenFile()) {
            return 2;
        }
        if (m_height > 0 && m_rows == m_height) {
            m_ended = true;
            m_tiff.Close();
            std::vector<uint8_t>().swap(m_file);
            return 2;
        }
        if (output.GetUsed() == output.GetCapacity()) {
            return 0;
        }
        if (!DecodeRow()) {
            return 2;
        }
    }
}

bool CCcittDecoder::OpenFile()
{
    if (m_height == 0 && m_file.size() == TiffHeaderBytes) {
        m_ended = true; // no data: no rows
        return false;
    }
    if (m_height == 0 && m_mode != Image::CM_Group4) {
        // libtiff complains at the return-to-control, so the rows are counted first.
        const int64_t rows = CountGroupThreeRows(m_file.data() + TiffHeaderBytes, m_file.size() - TiffHeaderBytes,
                                                 m_mode == Image::CM_Group3TwoD);
        if (rows <= 0) {
            m_ended = true;
            return false;
        }
        m_height = static_cast<int32_t>(std::min<int64_t>(rows, RleMaxLineCount));
    }
    if (m_height == 0) {
        m_hasEndOfBlock = HasEndOfLine(m_file.data() + TiffHeaderBytes, m_file.size() - TiffHeaderBytes);
    }
    const uint32_t rows = static_cast<uint32_t>(m_height > 0 ? m_height : RleMaxLineCount);
    AppendFaxDirectory(m_file, static_cast<uint32_t>(m_width), rows, CompressionOf(m_mode),
                       FaxOptionsOf(m_mode, m_fillBits));
    CTiffMemoryIo& io = m_tiff.Io();
    io.Data = m_file.data();
    io.Size = m_file.size();
    if (!m_tiff.Open("rm")) {
        Fail(TiffMessage(io, "libtiff cannot open the coded data"));
        return false;
    }
    io.Messages = 0;
    io.Message.clear();
    m_opened = true;
    return true;
}

bool CCcittDecoder::DecodeRow()
{
    CTiffMemoryIo& io = m_tiff.Io();
    const int32_t messages = io.Messages;
    const int result = TIFFReadScanline(m_tiff.Get(), m_bits.data(), static_cast<uint32_t>(m_rows), 0);
    if (result < 0 || io.Messages != messages) {
        if (m_height == 0 && m_hasEndOfBlock && IsEndOfLineAtRowStart(io.Message)) {
            // Without a height the rows end at the end-of-facsimile-block.
            m_ended = true;
            return false;
        }
        Fail(RowText(m_rows) + ": " + TiffMessage(io, "the coded data cannot be decoded"));
        return false;
    }
    const Image::CRleStroke* end = BitsToRleLine(m_bits.data(), m_width, m_row.data(), m_onesAreBlack);
    m_rowBytes = static_cast<size_t>(end - m_row.data()) * sizeof(Image::CRleStroke);
    m_rowOffset = 0;
    ++m_rows;
    return true;
}

// --- Services ------------------------------------------------------------------------------------

Vtrl::CPtr<Image::ISimpleCodec> CCcittServices::CreateEncoder(const Vtrl::CPtr<Image::ICcittParams>& params,
                                                              const Vtrl::CPtr<Image::IProcessingCallback>& callback)
{
    return Vtrl::CPtr<Image::ISimpleCodec>(new CCcittEncoder(params, callback));
}

Vtrl::CPtr<Image::ISimpleCodec> CCcittServices::CreateDecoder(const Vtrl::CPtr<Image::ICcittParams>& params,
                                                              const Vtrl::CPtr<Image::IProcessingCallback>& callback)
{
    return Vtrl::CPtr<Image::ISimpleCodec>(new CCcittDecoder(params, callback));
}

} // namespace Ccitt

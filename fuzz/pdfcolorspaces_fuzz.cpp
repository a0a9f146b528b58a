// Random chains of the PDF colour-space streams over random samples, read and skipped in random
// sizes. Nothing may crash, overrun or hang; data errors are check errors.
//
// Input: a header of 24 bytes (the chain, its parameters and the request sizes), then the source.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Image/imagestreams.h"
#include "Vtrl/errors.h"
#include "Vtrl/module.h"
#include "streams/pdfcolorspacestreams.h"

namespace {

using namespace Image;

// Serves the fuzz bytes as a stream counted in values of m_valueSize bytes, so the same body can
// feed chains that take 1-, 2-, 4- or 8-byte input. Running out of bytes gives a short count, not
// an error.
class CSource final : public CReadImageStream {
public:
    CSource(const uint8_t* data, size_t size, int32_t valueSize) : m_data(data), m_size(size), m_valueSize(valueSize) {}
    void Reset() override { m_position = 0; }
    int32_t Read(void* buffer, int32_t size) override
    {
        CheckStreamBuffer(buffer, size);
        // Dividing and multiplying again rounds down to whole values. With 10 bytes left and
        // 4-byte values, a request for 5 copies 8 bytes and returns 2, and the next read returns
        // 0.
        const size_t n = std::min<size_t>(size_t(size) * size_t(m_valueSize), m_size - m_position) /
                         size_t(m_valueSize) * size_t(m_valueSize);
        std::memcpy(buffer, m_data + m_position, n);
        m_position += n;
        return int32_t(n / size_t(m_valueSize));
    }
    int32_t Skip(int32_t size) override
    {
        const size_t n = std::min<size_t>(size_t(size) * size_t(m_valueSize), m_size - m_position);
        m_position += n;
        return int32_t(n / size_t(m_valueSize));
    }
    Vtrl::CUnicodeString GetName() const override { return u"fuzz"; }

private:
    const uint8_t* m_data;
    size_t m_size;
    // Used as a divisor, so it must not be zero.
    int32_t m_valueSize;
    // Counted in bytes, not values. It never passes m_size, which keeps the unsigned m_size -
    // m_position from wrapping.
    size_t m_position = 0;
};

// Turns two header bytes, in the machine's byte order, into a finite number from -512 to just
// under 512 in steps of 1/64; a stored 96 gives 1.5. The memcpy is there because p may be
// unaligned.
double Value(const uint8_t* p)
{
    int16_t v;
    std::memcpy(&v, p, 2);
    return v / 64.0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The highest header byte used is h[23], in the request loop, so the size check covers every
    // header access.
    constexpr size_t Header = 24;
    if (size < Header || size > (1u << 20)) {
        return 0;
    }
    Vtrl::InitializeModules();
    const uint8_t* h = data;
    const uint8_t* body = data + Header;
    const size_t bodySize = size - Header;
    double ranges[8], three[3], nine[9];
    for (int i = 0; i < 8; ++i) {
        ranges[i] = Value(h + 2 + (2 * i) % 16);
    }
    // Overlaps the bytes behind ranges[1] to ranges[3]; the added 1.0 makes zero bytes give 1.0.
    for (int i = 0; i < 3; ++i) {
        three[i] = Value(h + 4 + 2 * i) + 1.0;
    }
    // Only eight numbers are available, so the ninth repeats the first.
    for (int i = 0; i < 9; ++i) {
        nine[i] = Value(h + 2 + 2 * (i % 8));
    }
    const int entries = 1 + h[18];
    const uint8_t* palette = body;
    // The indexed streams get a pointer and an entry count but no byte length, so room for four
    // bytes per entry is checked here. With h[18] = 255 that is 256 entries and 1024 bytes.
    const bool paletteFits = bodySize >= size_t(entries) * 4;
    // Declared before the stream that holds their addresses, so they are destroyed after it.
    CSource bytes(body, bodySize, 1), words(body, bodySize, 2), floats(body, bodySize, 4), doubles(body, bodySize, 8);
    CReadImageStreamPtr stream;
    // Values requested per pixel; requests are multiples of it.
    int32_t unit = 1;
    switch (h[0] % 23) {
    case 0:
        stream = CReadImageStreamPtr(new COneComponentScaledDecodeArrayStream<uint8_t>(&bytes, ranges));
        break;
    case 1:
        stream = CReadImageStreamPtr(new CThreeComponentsScaledDecodeArrayStream<uint16_t>(&bytes, ranges)), unit = 3;
        break;
    case 2:
        stream = CReadImageStreamPtr(new CFourComponentsNonScaledDecodeArrayStream<uint8_t>(&bytes, ranges)), unit = 4;
        break;
    case 3:
        stream = CReadImageStreamPtr(new COneComponentNonScaledDecodeArrayStream<uint16_t>(&bytes, ranges));
        break;
    case 4:
        stream = CReadImageStreamPtr(new CDeviceGrayImageDecodingStream<uint8_t>(&bytes));
        break;
    case 5:
        stream = CReadImageStreamPtr(new CDeviceRGBImageDecodingStream<uint16_t>(&words)), unit = 3;
        break;
    case 6:
        stream = CReadImageStreamPtr(new CDeviceCMYKImageDecodingStream<uint8_t>(&bytes)), unit = 3;
        break;
    case 7:
        stream = CReadImageStreamPtr(new CDeviceCMYKImageDecodingStream<uint16_t>(&words)), unit = 3;
        break;
    case 8:
        stream = CReadImageStreamPtr(new CCalGrayImageDecodingStream<uint8_t>(&bytes, three, ranges[0]));
        break;
    case 9:
        stream = CReadImageStreamPtr(new CCalRGBImageDecodingStream<uint16_t>(&words, three, three, nine)), unit = 3;
        break;
    case 10:
        stream = CReadImageStreamPtr(new CLabImageDecodingStream(&doubles, three)), unit = 3;
        break;
    case 11:
    case 12:
    case 13: {
        const int32_t components = h[0] % 23 == 11 ? 1 : h[0] % 23 == 12 ? 3 : 4;
        // The profile is the first part of the body, the floats the rest.
        const size_t profileBytes = std::min<size_t>(bodySize, size_t(h[19]) << 8 | h[20]);
        // Static so that the bytes outlive this case block, since the stream is used in the loop
        // below.
        static thread_local std::vector<uint8_t> profile;
        profile.assign(body, body + profileBytes);
        stream = CReadImageStreamPtr(
            new CICCBasedImageDecodingStream(&floats, components, profile.data(), uint32_t(profile.size())));
        unit = components == 1 ? 1 : 3;
        break;
    }
    default:
        if (!paletteFits) {
            return 0;
        }
        switch (h[0] % 23) {
        case 14:
            stream = CReadImageStreamPtr(new CIndexedDeviceGrayImageDecodingStream(&bytes, palette, entries));
            break;
        case 15:
            stream = CReadImageStreamPtr(new CIndexedDeviceRGBImageDecodingStream(&bytes, palette, entries)), unit = 3;
            break;
        case 16:
            stream = CReadImageStreamPtr(new CIndexedDeviceCMYKImageDecodingStream(&bytes, palette, entries)), unit = 4;
            break;
        case 17:
            stream =
                CReadImageStreamPtr(new CIndexedCalGrayImageDecodingStream(&bytes, palette, entries, three, ranges[1]));
            break;
        case 18:
            stream = CReadImageStreamPtr(
                new CIndexedCalRGBImageDecodingStream(&bytes, palette, entries, three, nine, three)),
            unit = 3;
            break;
        // Takes the remainders 19 to 22.
        default:
            stream = CReadImageStreamPtr(new CIndexedLabImageDecodingStream(&bytes, palette, entries, ranges, three)),
            unit = 3;
            break;
        }
    }
    std::vector<uint8_t> buffer;
    for (int step = 0; step < 64; ++step) {
        // Varies the three request bytes over the steps. With h[23] = 0, step 5 gives 145: the top
        // bit selects a skip, of 45 pixels.
        const uint8_t c = h[21 + step % 3] ^ uint8_t(step * 29);
        const int32_t units = unit * (c % 50);
        try {
            if ((c & 0x80) != 0) {
                stream->Skip(units);
            } else {
                // Room for the widest output: 4-byte floats.
                buffer.assign(size_t(units) * 4 + 16, 0);
                // A short read ends the run, while a skip's result is ignored and an empty request
                // just goes on.
                if (stream->Read(buffer.data(), units) < units && units > 0) {
                    break;
                }
            }
        } catch (const Vtrl::CCheckException&) {
            break;
        }
    }
    return 0;
}

// Hand-built EXIF data: a TIFF structure of directories and fields, in either byte order.
#pragma once

#include <cstdint>
#include <vector>

namespace ExifFixtures {

struct CField {
    uint16_t Tag;
    uint16_t Type;
    uint32_t Count;
    // The value bytes in the structure's byte order (inline when 4 or fewer).
    std::vector<uint8_t> Value;
    // Instead of a value, this offset (to point anywhere, for damaged fields and pointers).
    int64_t RawOffset = -1;
};

class CTiffBuilder {
public:
    explicit CTiffBuilder(bool bigEndian) : m_bigEndian(bigEndian) {}

    std::vector<uint8_t> U16(uint32_t v) const
    {
        return m_bigEndian ? std::vector<uint8_t>{uint8_t(v >> 8), uint8_t(v)}
                           : std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)};
    }
    std::vector<uint8_t> U32(uint32_t v) const
    {
        std::vector<uint8_t> hi = U16(v >> 16);
        std::vector<uint8_t> lo = U16(v & 0xFFFF);
        std::vector<uint8_t> out = m_bigEndian ? hi : lo;
        const std::vector<uint8_t>& second = m_bigEndian ? lo : hi;
        out.insert(out.end(), second.begin(), second.end());
        return out;
    }
    std::vector<uint8_t> Rational(uint32_t n, uint32_t d) const
    {
        std::vector<uint8_t> out = U32(n);
        std::vector<uint8_t> b = U32(d);
        out.insert(out.end(), b.begin(), b.end());
        return out;
    }

    // The structure: header, then each directory (fields, next offset 0) followed by its values.
    // Directory i starts at the returned DirectoryOffset(i); pointer fields may name them through
    // RawOffset, which must then be computed with DirectoryOffset.
    std::vector<uint8_t> Build(const std::vector<std::vector<CField>>& directories) const
    {
        std::vector<uint8_t> out = m_bigEndian ? std::vector<uint8_t>{'M', 'M'} : std::vector<uint8_t>{'I', 'I'};
        Append(out, U16(42));
        Append(out, U32(8));
        for (const std::vector<CField>& fields : directories) {
            const size_t start = out.size();
            size_t values = start + 2 + 12 * fields.size() + 4;
            std::vector<uint8_t> tail;
            Append(out, U16(static_cast<uint32_t>(fields.size())));
            for (const CField& f : fields) {
                Append(out, U16(f.Tag));
                Append(out, U16(f.Type));
                Append(out, U32(f.Count));
                if (f.RawOffset >= 0) {
                    Append(out, U32(static_cast<uint32_t>(f.RawOffset)));
                } else if (f.Value.size() <= 4) {
                    std::vector<uint8_t> v = f.Value;
                    v.resize(4, 0);
                    Append(out, v);
                } else {
                    Append(out, U32(static_cast<uint32_t>(values + tail.size())));
                    Append(tail, f.Value);
                    if (tail.size() % 2 != 0) {
                        tail.push_back(0);
                    }
                }
            }
            Append(out, U32(0));
            Append(out, tail);
        }
        return out;
    }

    // Where directory `index` of Build(directories) starts.
    static size_t DirectoryOffset(const std::vector<std::vector<CField>>& directories, size_t index)
    {
        size_t at = 8;
        for (size_t i = 0; i < index; ++i) {
            at += 2 + 12 * directories[i].size() + 4;
            for (const CField& f : directories[i]) {
                if (f.RawOffset < 0 && f.Value.size() > 4) {
                    at += (f.Value.size() + 1) / 2 * 2;
                }
            }
        }
        return at;
    }

    static void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes)
    {
        out.insert(out.end(), bytes.begin(), bytes.end());
    }

private:
    bool m_bigEndian;
};

// An APP1 payload: "Exif\0\0" and the structure.
inline std::vector<uint8_t> ExifSegment(const std::vector<uint8_t>& tiff)
{
    std::vector<uint8_t> out = {'E', 'x', 'i', 'f', 0, 0};
    out.insert(out.end(), tiff.begin(), tiff.end());
    return out;
}

} // namespace ExifFixtures

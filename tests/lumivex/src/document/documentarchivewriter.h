// Test support: archives of the document records written item by item, as their stored forms
// list them, so that fixtures of every version come from code and not from binary blobs.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

namespace DocumentTest {

using Bytes = std::vector<uint8_t>;

class CWriter {
public:
    // A version word or a string length below 128: the framework's one-byte small value.
    CWriter& Small(int32_t value)
    {
        Vtrl::CMemoryFile file;
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        archive.WriteSmallValue(value);
        archive.Close();
        m_bytes.insert(m_bytes.end(), file.GetBuffer(), file.GetBuffer() + file.GetLength());
        return *this;
    }
    CWriter& Version(int32_t version) { return Small(version); }
    CWriter& Int(int32_t value) { return Raw(&value, 4); }
    CWriter& Word(uint32_t value) { return Raw(&value, 4); }
    CWriter& Size(int32_t width, int32_t height) { return Int(width).Int(height); }
    CWriter& Rational(int32_t numerator, int32_t denominator) { return Int(numerator).Int(denominator); }
    CWriter& String(const std::u16string& text)
    {
        Small(static_cast<int32_t>(text.size()));
        for (const char16_t unit : text) {
            const uint8_t bytes[2] = {static_cast<uint8_t>(unit & 0xFF), static_cast<uint8_t>(unit >> 8)};
            m_bytes.insert(m_bytes.end(), bytes, bytes + 2);
        }
        return *this;
    }
    CWriter& Append(const Bytes& bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // The polymorphic form of `object` (null allowed), as the archive writes it.
    CWriter& Object(const Vtrl::IObject* object)
    {
        Vtrl::CMemoryFile file;
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        archive.WriteObject(object);
        archive.Close();
        m_bytes.insert(m_bytes.end(), file.GetBuffer(), file.GetBuffer() + file.GetLength());
        return *this;
    }
    // An object header naming `className`, followed by `body` as its archive.
    CWriter& NamedObject(const std::u16string& className, const Bytes& body)
    {
        return Small(1).String(className).Append(body);
    }
    const Bytes& Get() const { return m_bytes; }

private:
    CWriter& Raw(const void* data, size_t size)
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), bytes, bytes + size);
        return *this;
    }
    Bytes m_bytes;
};

// The skew angles' own archive: version 0 has no attribute word.
inline Bytes SkewArchive(int version, int32_t attributes, std::vector<std::pair<int32_t, int32_t>> angles,
                         std::pair<int32_t, int32_t> main)
{
    CWriter writer;
    writer.Version(version);
    if (version >= 1) {
        writer.Int(attributes);
    }
    writer.Rational(main.first, main.second).Int(static_cast<int32_t>(angles.size()));
    for (const auto& angle : angles) {
        writer.Rational(angle.first, angle.second);
    }
    return writer.Get();
}

inline Bytes EmptySkewArchive()
{
    return SkewArchive(1, 0, {}, {0, 1});
}

// The items of a parameters archive; the writer leaves out what a version has not.
struct CParamsItems {
    uint32_t Attributes = 0;
    int32_t Width = 40;
    int32_t Height = 30;
    int32_t Resolution = 300;
    int32_t SourceResolution = 200;
    uint32_t SkewWord = 0;
    Bytes Skew = EmptySkewArchive();
    std::vector<std::pair<std::u16string, std::u16string>> Names{};
    // The count item when it should not be the number of names.
    std::optional<int32_t> Count{};
    std::u16string Producer = u"producer";
    int32_t Threshold = 77;
};

inline Bytes ParamsArchive(int version, const CParamsItems& items)
{
    CWriter writer;
    writer.Version(version).Word(items.Attributes).Size(items.Width, items.Height).Int(items.Resolution);
    if (version >= 1) {
        writer.Int(items.SourceResolution);
    }
    if (version <= 1) {
        writer.Word(items.SkewWord);
    }
    writer.Append(items.Skew).Int(items.Count.value_or(static_cast<int32_t>(items.Names.size())));
    for (const auto& [name, file] : items.Names) {
        writer.String(name).String(file);
    }
    if (version >= 3) {
        writer.String(items.Producer);
    }
    if (version >= 4) {
        writer.Int(items.Threshold);
    }
    return writer.Get();
}

// The items of a create-mode archive.
struct CModeItems {
    uint32_t Attributes = 0x34200800;
    uint32_t SkewFlags = 48;
    std::pair<int32_t, int32_t> Rotation{0, 1};
    int32_t ResolutionX = 300;
    int32_t ResolutionY = 300;
    int32_t PreviewWidth = 64;
    int32_t PreviewHeight = 90;
    uint32_t Background = 0x00FFFFFF;
    // An empty garbage-region list: version 0, count 0.
    Bytes Garbage = CWriter().Version(0).Int(0).Get();
    int32_t PaperWidth = 210;
    int32_t PaperHeight = 297;
    Bytes PreTransformation = CWriter().Small(0).Get();
    Bytes SkewAngles = CWriter().Small(0).Get();
    int32_t Threshold = -1;
};

inline Bytes ModeArchive(int version, const CModeItems& items)
{
    CWriter writer;
    writer.Version(version).Word(items.Attributes);
    if (version >= 3) {
        writer.Word(items.SkewFlags);
    }
    writer.Rational(items.Rotation.first, items.Rotation.second)
        .Int(items.ResolutionX)
        .Int(items.ResolutionY)
        .Size(items.PreviewWidth, items.PreviewHeight)
        .Word(items.Background);
    if (version >= 2) {
        writer.Append(items.Garbage);
    }
    if (version >= 4 && version != 8) {
        writer.Size(items.PaperWidth, items.PaperHeight);
    }
    if ((version >= 5 && version <= 7) || version >= 10) {
        writer.Append(items.PreTransformation);
    }
    if (version >= 8) {
        writer.Append(items.SkewAngles);
    }
    if (version >= 11) {
        writer.Int(items.Threshold);
    }
    return writer.Get();
}

} // namespace DocumentTest

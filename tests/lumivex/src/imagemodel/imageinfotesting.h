// Helpers of the image information tests: a live property set, a test value, a small gray image, error checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Image/image.h"
#include "Image/metadata.h"
#include "Properties/propertyset.h"
#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/object.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "imagemodel/metadata/metadatanode.h"
#include "implementations/propertysetimpl.h"
#include "internalerror.h"
#include "streamfile.h"

namespace ImageInfoTesting {

// The live set comes from the properties module in a running host; these tests stand in the
// library's own set under its name, as the module does.
class CLiveSetStandIn : public CPropertySetImpl {};

// A property value with an archive form.
class ITestValue : public virtual Vtrl::IObject {
public:
    virtual int32_t Value() const = 0;
};

class CTestValue : public ITestValue {
public:
    CTestValue() = default;
    explicit CTestValue(int32_t value) : m_value(value) {}
    int32_t Value() const override { return m_value; }
    void Serialize(Vtrl::CArchive& archive) override
    {
        archive.SerializeVersion(0);
        if (archive.IsStoring()) {
            archive << m_value;
        } else {
            archive >> m_value;
        }
    }

private:
    int32_t m_value = 0;
};

inline constexpr char16_t TestValueClassName[] = u"Test.ImageInfoValue";

// Registers the stand-in live set and the test value once per test program.
inline void RegisterTestClasses()
{
    static const bool registered = [] {
        if (!Vtrl::IsRegisteredClassName(Image::LivePropertySetClassName)) {
            static const Vtrl::CClassRegistration<CLiveSetStandIn, IPropertySet> live(Image::LivePropertySetClassName,
                                                                                      Vtrl::CF_Archive);
        }
        static const Vtrl::CClassRegistration<CTestValue, ITestValue> value(TestValueClassName, Vtrl::CF_Archive);
        return true;
    }();
    (void)registered;
}

inline Vtrl::CPtr<IPropertySet> NewLiveSet()
{
    RegisterTestClasses();
    return Vtrl::CreateObject<IPropertySet>(Image::LivePropertySetClassName);
}

// The value stored under `name`, or INT32_MIN when there is none.
inline int32_t ValueOf(IPropertySet& set, const Vtrl::CUnicodeString& name)
{
    auto* value = dynamic_cast<ITestValue*>(set.GetProperty(name));
    return value != nullptr ? value->Value() : INT32_MIN;
}

inline Vtrl::CPtr<Image::IMetadata> NewRoot()
{
    return Vtrl::CreateObject<Image::IMetadata>(u"Image.RootMetadata");
}

inline Vtrl::CPtr<Image::IMetadataEntry> IntegerEntry(int64_t value)
{
    Vtrl::CPtr<Image::IMetadataEntry> entry = Vtrl::CreateObject<Image::IMetadataEntry>(u"Image.MetadataEntry");
    entry->SetInteger(value, Image::MT_SLong);
    return entry;
}

// The integer of the entry at `path`, or INT64_MIN when there is none.
inline int64_t IntegerAt(const Vtrl::CPtr<Image::IMetadata>& metadata, const Vtrl::CUnicodeString& path)
{
    if (metadata.IsNull()) {
        return INT64_MIN;
    }
    const Vtrl::CPtr<Image::IMetadataEntry> entry = metadata->GetEntry(path);
    int64_t value = INT64_MIN;
    if (entry.IsNull() || !entry->GetInteger(value)) {
        return INT64_MIN;
    }
    return value;
}

inline std::vector<std::string> EntryNames(const Vtrl::CPtr<Image::IMetadata>& metadata)
{
    Vtrl::CArray<Vtrl::CUnicodeString> names;
    metadata->GetEntryNames(names, true);
    std::vector<std::string> result;
    for (int i = 0; i < names.GetSize(); ++i) {
        result.push_back(names[i].ToUtf8());
    }
    return result;
}

// An information with a metadata entry "a" = 1 and a property "p" = 7.
inline Vtrl::CPtr<Image::CImageInfo> FullInfo(int32_t width = 30, int32_t height = 20, int32_t dpi = 300)
{
    Vtrl::CPtr<Image::CImageInfo> info(new Image::CImageInfo(width, height, dpi, dpi));
    Vtrl::CPtr<Image::IMetadata> metadata = NewRoot();
    metadata->SetEntry(u"a", IntegerEntry(1));
    info->SetMetadata(metadata);
    Vtrl::CPtr<IPropertySet> properties = NewLiveSet();
    properties->SetProperty(u"p", new CTestValue(7));
    info->SetPropertySet(properties);
    return info;
}

// A root with a chain of `levels` nodes below it, grown one level at a time: each node is hung
// under the deepest one, which cannot see how deep it already lies.
inline Vtrl::CPtr<Image::IMetadata> GrownChain(int levels)
{
    Vtrl::CPtr<Image::IMetadata> root = NewRoot();
    Vtrl::CPtr<Image::IMetadata> deepest = root;
    for (int i = 0; i < levels; ++i) {
        Vtrl::CPtr<Image::IMetadata> next(new Image::CMetadata());
        deepest->SetChild(u"c", next);
        deepest = next;
    }
    deepest->SetEntry(u"leaf", IntegerEntry(levels));
    return root;
}

// --- Errors -------------------------------------------------------------------------------------

// Whether `call` raised ERR_IMAGE_BAD_PARAM_CALL naming the depth limit of a metadata tree.
inline bool RefusesTooDeepMetadata(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_EQ(error.GetErrorName().ToUtf8(), "ERR_IMAGE_BAD_PARAM_CALL");
        EXPECT_NE(error.GetParam(0).ToUtf8().find("64 levels"), std::string::npos) << error.GetParam(0).ToUtf8();
        return true;
    }
    return false;
}

using TestSupport::RaisesInternalErrorIn;

// --- Archives -----------------------------------------------------------------------------------

inline const char16_t* const ArchiveName = u"info.arc";

using TestSupport::StoredBytes;

// Loads `object` from `bytes`; returns the number of bytes read.
inline int64_t LoadBytes(Vtrl::IObject& object, const std::vector<uint8_t>& bytes, int bufferSize = 4096)
{
    return TestSupport::LoadBytes(object, bytes, ArchiveName, bufferSize);
}

// The name of the check error that loading raises, checking that it names the archive; empty
// when loading succeeds.
inline std::string LoadError(Vtrl::IObject& object, const std::vector<uint8_t>& bytes)
{
    try {
        LoadBytes(object, bytes);
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_EQ(error.GetParam(0), Vtrl::CUnicodeString(ArchiveName));
        return error.GetErrorName().ToUtf8();
    }
    return {};
}

// Archive bytes written by hand.
class CBytes {
public:
    CBytes& Small(int32_t value)
    {
        uint32_t rest = static_cast<uint32_t>(value);
        do {
            uint8_t byte = rest & 0x7F;
            rest >>= 7;
            m_bytes.push_back(rest != 0 ? static_cast<uint8_t>(byte | 0x80) : byte);
        } while (rest != 0);
        return *this;
    }
    CBytes& I32(int32_t value)
    {
        for (int i = 0; i < 4; ++i) {
            m_bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i)));
        }
        return *this;
    }
    CBytes& Str(const std::u16string& text)
    {
        Small(static_cast<int32_t>(text.size()));
        for (char16_t unit : text) {
            m_bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
            m_bytes.push_back(static_cast<uint8_t>(unit >> 8));
        }
        return *this;
    }
    // A polymorphic object: present, class name, then its own archive form.
    CBytes& Object(const std::u16string& className, const std::vector<uint8_t>& form)
    {
        Small(1).Str(className);
        return Append(form);
    }
    CBytes& Append(const std::vector<uint8_t>& bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    operator std::vector<uint8_t>() const { return m_bytes; }
    const std::vector<uint8_t>& Get() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// --- A small gray image -------------------------------------------------------------------------

// Pixels in one buffer; readers and writers point into it.
class CTestGrayImage : public Image::IImage {
public:
    CTestGrayImage(int32_t width, int32_t height, int32_t dpi)
        : m_info(new Image::CImageInfo(width, height, dpi, dpi)), m_pixels(static_cast<size_t>(int64_t{width} * height))
    {
        for (size_t i = 0; i < m_pixels.size(); ++i) {
            m_pixels[i] = static_cast<Image::CGrayColor>(i * 7 + 3);
        }
    }
    Vtrl::CPtr<Image::IImageInfo> GetImageInfo() const override { return m_info; }
    Image::TImageColorType GetColorType() const override { return Image::ICT_Gray; }
    Vtrl::CPtr<Image::IImageReader> CreateReader() override { return new CReader(this); }
    Vtrl::CPtr<Image::IImageWriter> CreateWriter() override { return new CWriter(this); }
    bool IsWriterMarked() const override { return m_marked; }

    Image::CImageInfo& Info() { return *m_info; }
    Image::CGrayColor* Line(int32_t y) { return m_pixels.data() + int64_t{y} * m_info->GetWidth(); }
    std::vector<Image::CGrayColor>& Pixels() { return m_pixels; }
    bool m_marked = false;

private:
    class CReader : public Image::IGrayImageReader {
    public:
        explicit CReader(CTestGrayImage* image) : m_image(image) {}
        const Image::CGrayColor* LockLine(int32_t y) override { return m_image->Line(y); }
        void UnlockLine(int32_t) override {}

    private:
        Vtrl::CPtr<CTestGrayImage> m_image;
    };
    class CWriter : public Image::IGrayImageWriter {
    public:
        explicit CWriter(CTestGrayImage* image) : m_image(image) {}
        Image::CGrayColor* LockLine(int32_t y) override { return m_image->Line(y); }
        void UnlockLine(int32_t) override {}
        void MarkWriter(int32_t) override { m_image->m_marked = true; }

    private:
        Vtrl::CPtr<CTestGrayImage> m_image;
    };

    Vtrl::CPtr<Image::CImageInfo> m_info;
    std::vector<Image::CGrayColor> m_pixels;
};

// Every pixel the image's reader shows, line after line.
inline std::vector<Image::CGrayColor> ReadAllPixels(const Vtrl::CPtr<Image::IImage>& image)
{
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
    std::vector<Image::CGrayColor> pixels;
    for (int32_t y = 0; y < info->GetHeight(); ++y) {
        const Image::CGrayColor* line = reader->LockLine(y);
        pixels.insert(pixels.end(), line, line + info->GetWidth());
        reader->UnlockLine(y);
    }
    return pixels;
}

} // namespace ImageInfoTesting

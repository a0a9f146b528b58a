// Helpers of the format module tests: scratch folders, pages as dense pixel arrays (the oracle the
// decoders are compared with), pages made from dense arrays through the image services, and the
// loading of the built format modules through the real extensions manager.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Image/extensionsmanager.h"
#include "Image/image.h"
#include "Image/imageerrors.h"
#include "Image/imageservices.h"
#include "Image/metadata.h"
#include "Vtrl/errors.h"
#include "Vtrl/object.h"
#include "services.h"

namespace FormatTest {

using TestSupport::Services;

// A folder for one test, removed with its files afterwards.
class CScratchDir {
public:
    CScratchDir()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/lvx-format-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        m_path = pattern;
    }
    ~CScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    CScratchDir(const CScratchDir&) = delete;
    CScratchDir& operator=(const CScratchDir&) = delete;
    std::string Path(const std::string& name) const { return m_path + "/" + name; }
    Vtrl::CUnicodeString Name(const std::string& name) const { return Vtrl::CUnicodeString::FromUtf8(Path(name)); }

private:
    std::string m_path;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A page as plain bytes: black-and-white one byte per pixel (1 black), gray one darkness byte, colour
// blue, green, red.
struct CDense {
    Image::TImageColorType Type = Image::ICT_Gray;
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint8_t> Pixels;

    int BytesPerPixel() const { return Type == Image::ICT_RGB ? 3 : 1; }
    uint8_t* Row(int32_t y) { return Pixels.data() + size_t(y) * size_t(Width) * size_t(BytesPerPixel()); }
    const uint8_t* Row(int32_t y) const { return Pixels.data() + size_t(y) * size_t(Width) * size_t(BytesPerPixel()); }
    friend bool operator==(const CDense&, const CDense&) = default;
};

inline CDense NewDense(Image::TImageColorType type, int32_t width, int32_t height)
{
    CDense dense;
    dense.Type = type;
    dense.Width = width;
    dense.Height = height;
    dense.Pixels.assign(size_t(width) * size_t(height) * size_t(dense.BytesPerPixel()), 0);
    return dense;
}

// Reads every line of `image` (in the given order of lines, to stress lazy images).
inline CDense ReadDense(const Vtrl::CPtr<Image::IImage>& image)
{
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    CDense dense = NewDense(image->GetColorType(), info->GetWidth(), info->GetHeight());
    Vtrl::CPtr<Image::IImageReader> reader = image->CreateReader();
    for (int32_t y = 0; y < dense.Height; ++y) {
        uint8_t* row = dense.Row(y);
        switch (dense.Type) {
        case Image::ICT_RLE: {
            auto* rle = Vtrl::CheckedCast<Image::IRLEImageReader>(reader.Get());
            const Image::CRleStroke* s = rle->LockLine(y);
            for (; !IsRleTerminator(*s); ++s) {
                for (int x = s->Start; x < s->End; ++x) {
                    row[x] = 1;
                }
            }
            rle->UnlockLine(y);
            break;
        }
        case Image::ICT_Gray: {
            auto* gray = Vtrl::CheckedCast<Image::IGrayImageReader>(reader.Get());
            std::copy_n(gray->LockLine(y), dense.Width, row);
            gray->UnlockLine(y);
            break;
        }
        default: {
            auto* rgb = Vtrl::CheckedCast<Image::IRGBImageReader>(reader.Get());
            const uint8_t* line = reinterpret_cast<const uint8_t*>(rgb->LockLine(y));
            std::copy_n(line, 3 * size_t(dense.Width), row);
            rgb->UnlockLine(y);
            break;
        }
        }
    }
    return dense;
}

// A new image holding `dense`, with `dpi` on both axes and `metadata` (null: none).
inline Vtrl::CPtr<Image::IImage> MakeImage(const CDense& dense, int32_t dpi,
                                           const Vtrl::CPtr<Image::IMetadata>& metadata = nullptr)
{
    const Vtrl::CPtr<Image::IImageServices> services = Services();
    const Vtrl::CPtr<Image::IImageInfo> info =
        services->CreateImageInfo(dense.Width, dense.Height, dpi, dpi, metadata, nullptr);
    Vtrl::CPtr<Image::IImage> image;
    switch (dense.Type) {
    case Image::ICT_RLE: {
        image = services->CreateMemoryRLEImage(info);
        Vtrl::CPtr<Image::IImageWriter> writer = image->CreateWriter();
        auto* rle = Vtrl::CheckedCast<Image::IRLEImageWriter>(writer.Get());
        for (int32_t y = 0; y < dense.Height; ++y) {
            Image::CRleStroke* room = rle->BeginLine(y);
            Image::CRleStroke* o = room;
            const uint8_t* row = dense.Row(y);
            for (int32_t x = 0; x < dense.Width;) {
                if (row[x] == 0) {
                    ++x;
                    continue;
                }
                const int32_t start = x;
                while (x < dense.Width && row[x] != 0) {
                    ++x;
                }
                *o++ = Image::CRleStroke{int16_t(start), int16_t(x)};
            }
            *o++ = RleTerminator;
            rle->EndLine(y, o);
            rle->UnlockLine(y);
        }
        break;
    }
    case Image::ICT_Gray: {
        image = services->CreateMappedGrayImage(info, 4);
        Vtrl::CPtr<Image::IImageWriter> writer = image->CreateWriter();
        auto* gray = Vtrl::CheckedCast<Image::IGrayImageWriter>(writer.Get());
        for (int32_t y = 0; y < dense.Height; ++y) {
            std::copy_n(dense.Row(y), dense.Width, gray->LockLine(y));
            gray->UnlockLine(y);
        }
        break;
    }
    default: {
        image = services->CreateMappedRGBImage(info, 4);
        Vtrl::CPtr<Image::IImageWriter> writer = image->CreateWriter();
        auto* rgb = Vtrl::CheckedCast<Image::IRGBImageWriter>(writer.Get());
        for (int32_t y = 0; y < dense.Height; ++y) {
            std::copy_n(dense.Row(y), 3 * size_t(dense.Width), reinterpret_cast<uint8_t*>(rgb->LockLine(y)));
            rgb->UnlockLine(y);
        }
        break;
    }
    }
    return image;
}

// A page of text-like content: strokes, blocks and noise from a fixed seed.
inline CDense PatternPage(Image::TImageColorType type, int32_t width, int32_t height, uint32_t seed)
{
    CDense dense = NewDense(type, width, height);
    std::mt19937 random(seed);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = dense.Row(y);
        for (int32_t x = 0; x < width; ++x) {
            const bool ink = ((x / 7 + y / 5) % 3 == 0) || (random() % 17 == 0);
            for (int c = 0; c < dense.BytesPerPixel(); ++c) {
                uint8_t& v = row[size_t(x) * size_t(dense.BytesPerPixel()) + size_t(c)];
                if (type == Image::ICT_RLE) {
                    v = ink ? 1 : 0;
                } else {
                    v = static_cast<uint8_t>((ink ? 200 : 10) + (x * (c + 1) + y) % 50);
                }
            }
        }
    }
    return dense;
}

// The largest difference of two pages of one kind and size (255 when they differ in kind or size).
inline int MaxDifference(const CDense& a, const CDense& b)
{
    if (a.Type != b.Type || a.Width != b.Width || a.Height != b.Height) {
        return 255;
    }
    int most = 0;
    for (size_t i = 0; i < a.Pixels.size(); ++i) {
        most = std::max(most, std::abs(int(a.Pixels[i]) - int(b.Pixels[i])));
    }
    return most;
}

// Raises a test failure unless `body` raises the check error `error`.
template <class Body> void ExpectCheck(const Vtrl::CError& error, Body body)
{
    try {
        body();
        ADD_FAILURE() << "no error";
    } catch (const Vtrl::CCheckException& e) {
        EXPECT_TRUE(e.Is(error)) << e.what();
    }
}

// Loads the extension modules of the build's output folder through the extensions manager, once.
inline Image::IFileFormats* LoadedFormats()
{
    static const bool loaded = [] {
        Vtrl::CreateObject<Image::IExtensionsManager>(u"Image.ExtensionsManager")->LoadExtensions();
        return true;
    }();
    (void)loaded;
    return Services()->GetFileFormats();
}

} // namespace FormatTest

// Helpers of the format module tests: files in the private temporary folder, images as dense
// pixel arrays, images made from such arrays, and error expectations.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Image/image.h"
#include "Image/imageerrors.h"
#include "Image/imageservices.h"
#include "Image/rlestroke.h"
#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/module.h"
#include "modulesstarted.h"
#include "rle/rlelines.h"
#include "services.h"

namespace FormatTesting {

// The library's objects are linked into the test program; its module steps run once.
// The modules start before the first test of every program that includes this header.
inline const ::testing::Environment* const g_modulesStarted = TestSupport::StartModules();

using TestSupport::Services;

// A path in the process's private temporary folder, new on every call.
inline Vtrl::CUnicodeString TempPath(const std::string& name)
{
    static std::atomic<int> counter{0};
    const std::string folder = Vtrl::FileSystem::GetVirtualRootDir().ToUtf8();
    return Vtrl::CUnicodeString::FromUtf8(folder + "/" + std::to_string(counter++) + "-" + name);
}

inline void WriteBytes(const Vtrl::CUnicodeString& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path.ToUtf8(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
}

inline std::vector<uint8_t> ReadBytes(const Vtrl::CUnicodeString& path)
{
    std::ifstream in(path.ToUtf8(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Vtrl::CUnicodeString TempFile(const std::string& name, const std::vector<uint8_t>& bytes)
{
    Vtrl::CUnicodeString path = TempPath(name);
    WriteBytes(path, bytes);
    return path;
}

// The pixels of an image, row by row: 0 (white) or 1 (black) for black-and-white, darkness bytes
// for gray, blue, green, red for colour. Rows are read in `order` (all rows once each).
inline std::vector<uint8_t> Pixels(const Vtrl::CPtr<Image::IImage>& image, const std::vector<int32_t>& order = {})
{
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    const int32_t w = info->GetWidth();
    const int32_t h = info->GetHeight();
    const Image::TImageColorType type = image->GetColorType();
    const int32_t channels = type == Image::ICT_RGB ? 3 : 1;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * channels);
    std::vector<int32_t> rows = order;
    if (rows.empty()) {
        for (int32_t y = 0; y < h; ++y) {
            rows.push_back(y);
        }
    }
    Vtrl::CPtr<Image::IImageReader> reader = image->CreateReader();
    for (int32_t y : rows) {
        uint8_t* out = pixels.data() + static_cast<size_t>(y) * w * channels;
        if (type == Image::ICT_RLE) {
            auto* r = dynamic_cast<Image::IRLEImageReader*>(reader.Get());
            const Image::CRleStroke* line = r->LockLine(y);
            for (const Image::CRleStroke* s = line; !IsRleTerminator(*s); ++s) {
                for (int32_t x = s->Start; x < s->End; ++x) {
                    out[x] = 1;
                }
            }
            r->UnlockLine(y);
        } else if (type == Image::ICT_Gray) {
            auto* r = dynamic_cast<Image::IGrayImageReader*>(reader.Get());
            const Image::CGrayColor* line = r->LockLine(y);
            std::copy(line, line + w, out);
            r->UnlockLine(y);
        } else {
            auto* r = dynamic_cast<Image::IRGBImageReader*>(reader.Get());
            const auto* line = reinterpret_cast<const uint8_t*>(r->LockLine(y));
            std::copy(line, line + 3 * w, out);
            r->UnlockLine(y);
        }
    }
    return pixels;
}

// A new image of `type` with the pixels of `pixels` (the form Pixels gives).
inline Vtrl::CPtr<Image::IImage> MakeImage(Image::TImageColorType type, int32_t w, int32_t h,
                                           const std::vector<uint8_t>& pixels, int32_t xDpi = 300, int32_t yDpi = 300)
{
    Vtrl::CPtr<Image::IImageServices> services = Services();
    Vtrl::CPtr<Image::IImageInfo> info = services->CreateImageInfo(w, h, xDpi, yDpi, nullptr, nullptr);
    Vtrl::CPtr<Image::IImage> image;
    if (type == Image::ICT_RLE) {
        image = services->CreateMemoryRLEImage(info);
    } else if (type == Image::ICT_Gray) {
        image = services->CreateMappedGrayImage(info, 4);
    } else {
        image = services->CreateMappedRGBImage(info, 4);
    }
    Vtrl::CPtr<Image::IImageWriter> writer = image->CreateWriter();
    const int32_t channels = type == Image::ICT_RGB ? 3 : 1;
    std::vector<uint8_t> bits(static_cast<size_t>(w + 7) / 8 + 2);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = pixels.data() + static_cast<size_t>(y) * w * channels;
        if (type == Image::ICT_RLE) {
            auto* wr = dynamic_cast<Image::IRLEImageWriter*>(writer.Get());
            std::fill(bits.begin(), bits.end(), 0);
            for (int32_t x = 0; x < w; ++x) {
                if (row[x] != 0) {
                    bits[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                }
            }
            wr->EndLine(y, BitsToRleLine(bits.data(), w, wr->BeginLine(y), true));
            wr->UnlockLine(y);
        } else if (type == Image::ICT_Gray) {
            auto* wr = dynamic_cast<Image::IGrayImageWriter*>(writer.Get());
            std::copy(row, row + w, wr->LockLine(y));
            wr->UnlockLine(y);
        } else {
            auto* wr = dynamic_cast<Image::IRGBImageWriter*>(writer.Get());
            std::copy(row, row + 3 * w, reinterpret_cast<uint8_t*>(wr->LockLine(y)));
            wr->UnlockLine(y);
        }
    }
    return image;
}

// Runs `action` and expects the named error `error` from it.
inline void ExpectCheckError(const std::function<void()>& action, const Vtrl::CError& error,
                             const std::string& what = {})
{
    try {
        action();
        ADD_FAILURE() << "no error: " << what;
    } catch (const Vtrl::CCheckException& e) {
        EXPECT_TRUE(e.Is(error)) << what << ": " << e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": another error: " << e.what();
    }
}

inline void ExpectInternalError(const std::function<void()>& action, const std::string& what = {})
{
    try {
        action();
        ADD_FAILURE() << "no error: " << what;
    } catch (const Vtrl::CInternalError&) {
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": another error: " << e.what();
    }
}

} // namespace FormatTesting

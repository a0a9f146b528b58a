// Test images of the stretch tests: dense pixels of any colour type behind IImage, with readers
// that count every lock, and the helpers that read a result back into dense pixels.
//
// A CDenseImage holds gray bytes, colour bytes (blue, green, red) or one bit per pixel (1 black)
// for black-and-white images, whose readers hand out run-length lines made from the bits. Its
// readers refuse a line out of range or an unlock of a line they do not hold (the internal error)
// and count, per line, the locks taken and the holds still out, so that a test can tell how often
// a fetcher read a source line and that it gave every line back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "Image/garbagecollector.h"
#include "Image/image.h"
#include "Image/imageservices.h"
#include "Image/rlestroke.h"
#include "Vtrl/errors.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "internalerror.h"
#include "services.h"

namespace StretchTesting {

using Image::ICT_Gray;
using Image::ICT_RGB;
using Image::ICT_RLE;
using Image::TImageColorType;

inline void Prepare()
{
    static const bool prepared = [] {
        Vtrl::InitializeModules();
        return true;
    }();
    (void)prepared;
}

using TestSupport::Services;

// Bytes of one line of a dense image: width, 3 width, or width bits as bytes.
inline int32_t Channels(TImageColorType type)
{
    return type == ICT_RGB ? 3 : 1;
}

class CDenseImage : public Image::IImage {
public:
    // `pixels`: width x height x channels bytes, row after row (bits: 0 white, 1 black). With
    // `pixels` empty the image has a size but no pixels, and its readers refuse every line.
    CDenseImage(TImageColorType type, int32_t width, int32_t height, std::vector<uint8_t> pixels,
                int32_t resolutionDpi = 300)
        : m_type(type), m_width(width), m_height(height), m_pixels(std::move(pixels)),
          m_info(new Image::CImageInfo(width, height, resolutionDpi, resolutionDpi)),
          m_locks(static_cast<size_t>(std::max(0, height))), m_holds(static_cast<size_t>(std::max(0, height)))
    {
        if (type == ICT_RLE && !m_pixels.empty()) {
            m_lines.resize(static_cast<size_t>(height));
            for (int32_t y = 0; y < height; ++y) {
                std::vector<Image::CRleStroke>& line = m_lines[static_cast<size_t>(y)];
                const uint8_t* bits = m_pixels.data() + int64_t{y} * width;
                for (int32_t x = 0; x < width;) {
                    if (bits[x] == 0) {
                        ++x;
                        continue;
                    }
                    const int32_t start = x;
                    while (x < width && bits[x] != 0) {
                        ++x;
                    }
                    line.push_back({static_cast<int16_t>(start), static_cast<int16_t>(x)});
                }
                line.push_back(RleTerminator);
            }
        }
    }

    Vtrl::CPtr<Image::IImageInfo> GetImageInfo() const override { return m_info; }
    TImageColorType GetColorType() const override { return m_type; }
    Vtrl::CPtr<Image::IImageReader> CreateReader() override;
    Vtrl::CPtr<Image::IImageWriter> CreateWriter() override { Vtrl::InternalError(); }
    bool IsWriterMarked() const override { return false; }

    // Locks taken of line y, and of all lines, since construction or the last ResetCounts.
    int64_t GetLockCount(int32_t y) const { return m_locks[static_cast<size_t>(y)]; }
    int64_t GetTotalLocks() const
    {
        int64_t total = 0;
        for (const int64_t count : m_locks) {
            total += count;
        }
        return total;
    }
    // Holds that readers have not given back.
    int64_t GetOutstandingHolds() const
    {
        int64_t total = 0;
        for (const int64_t count : m_holds) {
            total += count;
        }
        return total;
    }
    void ResetCounts() { std::fill(m_locks.begin(), m_locks.end(), 0); }

    const void* Lock(int32_t y)
    {
        Vtrl::CheckInternal(y >= 0 && y < m_height && !m_pixels.empty());
        ++m_locks[static_cast<size_t>(y)];
        ++m_holds[static_cast<size_t>(y)];
        if (m_type == ICT_RLE) {
            return m_lines[static_cast<size_t>(y)].data();
        }
        return m_pixels.data() + int64_t{y} * m_width * Channels(m_type);
    }
    void Unlock(int32_t y)
    {
        Vtrl::CheckInternal(y >= 0 && y < m_height && m_holds[static_cast<size_t>(y)] > 0);
        --m_holds[static_cast<size_t>(y)];
    }

private:
    TImageColorType m_type;
    int32_t m_width;
    int32_t m_height;
    std::vector<uint8_t> m_pixels;
    std::vector<std::vector<Image::CRleStroke>> m_lines;
    Vtrl::CPtr<Image::CImageInfo> m_info;
    std::vector<int64_t> m_locks;
    std::vector<int64_t> m_holds;
};

template <TImageColorType C> class CDenseReader final : public Image::ImageKindTraits<C>::Reader {
public:
    using Item = typename Image::ImageKindTraits<C>::Item;
    explicit CDenseReader(CDenseImage* image) : m_image(image) {}
    ~CDenseReader() override
    {
        // Holds go with the reader, as they do with the library's readers.
        for (const auto& [y, count] : m_holds) {
            for (int64_t k = 0; k < count; ++k) {
                m_image->Unlock(y);
            }
        }
    }
    const Item* LockLine(int32_t y) override
    {
        const Item* line = static_cast<const Item*>(m_image->Lock(y));
        ++m_holds[y];
        return line;
    }
    void UnlockLine(int32_t y) override
    {
        auto found = m_holds.find(y);
        Vtrl::CheckInternal(found != m_holds.end() && found->second > 0);
        if (--found->second == 0) {
            m_holds.erase(found);
        }
        m_image->Unlock(y);
    }

private:
    Vtrl::CPtr<CDenseImage> m_image;
    std::map<int32_t, int64_t> m_holds;
};

inline Vtrl::CPtr<Image::IImageReader> CDenseImage::CreateReader()
{
    switch (m_type) {
    case ICT_RLE:
        return Vtrl::CPtr<Image::IImageReader>(new CDenseReader<ICT_RLE>(this));
    case ICT_Gray:
        return Vtrl::CPtr<Image::IImageReader>(new CDenseReader<ICT_Gray>(this));
    case ICT_RGB:
        return Vtrl::CPtr<Image::IImageReader>(new CDenseReader<ICT_RGB>(this));
    }
    Vtrl::InternalError();
}

inline Vtrl::CPtr<CDenseImage> Dense(TImageColorType type, int32_t width, int32_t height, std::vector<uint8_t> pixels,
                                     int32_t resolutionDpi = 300)
{
    return Vtrl::CPtr<CDenseImage>(new CDenseImage(type, width, height, std::move(pixels), resolutionDpi));
}

// Random bytes (or bits, for black and white: about `blackShare` of them 1) of a width x height
// image of `type`, from `seed`.
inline std::vector<uint8_t> RandomPixels(TImageColorType type, int32_t width, int32_t height, uint32_t seed,
                                         double blackShare = 0.5)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> pixels(static_cast<size_t>(int64_t{width} * height * Channels(type)));
    if (type == ICT_RLE) {
        std::bernoulli_distribution black(blackShare);
        for (uint8_t& bit : pixels) {
            bit = black(random) ? 1 : 0;
        }
    } else {
        for (uint8_t& byte : pixels) {
            byte = static_cast<uint8_t>(random());
        }
    }
    return pixels;
}

inline Vtrl::CPtr<CDenseImage> RandomImage(TImageColorType type, int32_t width, int32_t height, uint32_t seed)
{
    return Dense(type, width, height, RandomPixels(type, width, height, seed));
}

using TestSupport::SizeOf;

// Line y of a black-and-white image as bits; the line must be a valid run-length line of the
// width (a failed expectation otherwise).
inline std::vector<uint8_t> RleLineToBits(const Image::CRleStroke* line, int32_t width)
{
    std::vector<uint8_t> bits(static_cast<size_t>(width), 0);
    int32_t previousEnd = -1;
    for (; !IsRleTerminator(*line); ++line) {
        EXPECT_GT(line->Start, previousEnd) << "runs ascend and never touch";
        EXPECT_LT(line->Start, line->End);
        EXPECT_LE(line->End, width);
        if (line->Start <= previousEnd || line->Start >= line->End || line->End > width || line->Start < 0) {
            break;
        }
        std::fill(bits.begin() + line->Start, bits.begin() + line->End, uint8_t{1});
        previousEnd = line->End;
    }
    return bits;
}

// Line y of `image` as dense bytes (bits for black and white).
inline std::vector<uint8_t> ReadLine(const Vtrl::CPtr<Image::IImageReader>& reader, TImageColorType type, int32_t width,
                                     int32_t y)
{
    std::vector<uint8_t> bytes;
    if (type == ICT_RLE) {
        auto& rle = dynamic_cast<Image::IRLEImageReader&>(*reader);
        bytes = RleLineToBits(rle.LockLine(y), width);
    } else if (type == ICT_Gray) {
        auto& gray = dynamic_cast<Image::IGrayImageReader&>(*reader);
        const Image::CGrayColor* line = gray.LockLine(y);
        bytes.assign(line, line + width);
    } else {
        auto& rgb = dynamic_cast<Image::IRGBImageReader&>(*reader);
        const uint8_t* line = reinterpret_cast<const uint8_t*>(rgb.LockLine(y));
        bytes.assign(line, line + 3 * int64_t{width});
    }
    reader->UnlockLine(y);
    return bytes;
}

// Every pixel of `image`, read top to bottom (bits for black and white).
inline std::vector<uint8_t> ReadPixels(const Vtrl::CPtr<Image::IImage>& image)
{
    const Vtrl::CSize size = SizeOf(*image);
    const TImageColorType type = image->GetColorType();
    const Vtrl::CPtr<Image::IImageReader> reader = image->CreateReader();
    std::vector<uint8_t> pixels;
    for (int32_t y = 0; y < size.cy; ++y) {
        const std::vector<uint8_t> line = ReadLine(reader, type, size.cx, y);
        pixels.insert(pixels.end(), line.begin(), line.end());
    }
    return pixels;
}

// A cached image of the services over `fetcher`, width x height at 300 dpi.
template <class Fetcher>
Vtrl::CPtr<Image::IImage> Cached(TImageColorType type, int32_t width, int32_t height, Fetcher* fetcher)
{
    const Vtrl::CPtr<Image::IImageServices> services = Services();
    if constexpr (std::is_base_of_v<Image::IGrayImageFetcher, Fetcher>) {
        EXPECT_EQ(type, ICT_Gray);
        return services->CreateCachedGrayImage(width, height, 300, Vtrl::CPtr<Image::IGrayImageFetcher>(fetcher));
    } else if constexpr (std::is_base_of_v<Image::IRGBImageFetcher, Fetcher>) {
        EXPECT_EQ(type, ICT_RGB);
        return services->CreateCachedRGBImage(width, height, 300, Vtrl::CPtr<Image::IRGBImageFetcher>(fetcher));
    } else {
        EXPECT_EQ(type, ICT_RLE);
        return services->CreateCachedRLEImage(width, height, 300, Vtrl::CPtr<Image::IRLEImageFetcher>(fetcher));
    }
}

// Reads the lines of `image` in a random order, every line once and then each again, with full
// collections between some of them, and returns the pixels in line order.
inline std::vector<uint8_t> ReadPixelsShuffled(const Vtrl::CPtr<Image::IImage>& image, uint32_t seed)
{
    const Vtrl::CSize size = SizeOf(*image);
    const TImageColorType type = image->GetColorType();
    std::vector<int32_t> order(static_cast<size_t>(size.cy));
    std::iota(order.begin(), order.end(), 0);
    std::vector<int32_t> again = order;
    std::mt19937 random(seed);
    std::shuffle(order.begin(), order.end(), random);
    std::shuffle(again.begin(), again.end(), random);
    order.insert(order.end(), again.begin(), again.end());
    std::vector<std::vector<uint8_t>> lines(static_cast<size_t>(size.cy));
    const Vtrl::CPtr<Image::IImageReader> reader = image->CreateReader();
    for (size_t i = 0; i < order.size(); ++i) {
        if (i % 5 == 0) {
            GarbageCollector::CollectGarbage(true);
        }
        std::vector<uint8_t> line = ReadLine(reader, type, size.cx, order[i]);
        std::vector<uint8_t>& kept = lines[static_cast<size_t>(order[i])];
        if (kept.empty()) {
            kept = std::move(line);
        } else {
            EXPECT_EQ(kept, line) << "line " << order[i] << " fetched again";
        }
    }
    std::vector<uint8_t> pixels;
    for (const std::vector<uint8_t>& line : lines) {
        pixels.insert(pixels.end(), line.begin(), line.end());
    }
    return pixels;
}

// --- Errors ---------------------------------------------------------------------------------------

using TestSupport::RaisesInternalError;

using TestSupport::CheckErrorAndParameterOf;

} // namespace StretchTesting

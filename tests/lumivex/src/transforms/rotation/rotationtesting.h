// Shared helpers of the rotation tests: dense models of images, stored and lazily computed images
// over them, and reading a result line by line in any order with collections between.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <utility>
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
#include "modulesstarted.h"
#include "services.h"
#include "services/imageservices.h"

namespace RotationTesting {

using Image::ICT_Gray;
using Image::ICT_RGB;
using Image::ICT_RLE;
using Image::TImageColorType;
using Vtrl::CPtr;

// The modules start before the first test of every program that includes this header.
inline const ::testing::Environment* const g_modulesStarted = TestSupport::StartModules();

using TestSupport::Services;

// Both resolutions default to 300, so a test that wants to see a turn exchange them has to pass
// unequal values, such as 300 and 150.
inline CPtr<Image::IImageInfo> Info(int32_t width, int32_t height, int32_t horizontalDpi = 300,
                                    int32_t verticalDpi = 300)
{
    return CPtr<Image::IImageInfo>(new Image::CImageInfo(width, height, horizontalDpi, verticalDpi));
}

// --- Dense models ---------------------------------------------------------------------------------

// Pixels row by row: 0 or 1 (black) for black-and-white, darkness bytes for gray, blue, green,
// red for colour.
struct CDense {
    // Type has to stand before Pixels: members are initialised in declaration order, and the
    // constructor sizes Pixels with Bpp(), which reads Type.
    TImageColorType Type = ICT_Gray;
    int32_t Width = 0;
    int32_t Height = 0;
    // Rows follow each other without padding. A model built from a type and sizes starts as all
    // zeros, which is a white page for black-and-white and gray but a black one for colour, where
    // 255 in each channel is white.
    std::vector<uint8_t> Pixels;

    CDense() = default;
    // The factors are widened to size_t before they are multiplied, so a large page does not
    // overflow 32 bits. Negative sides are not allowed: they would turn into huge sizes.
    CDense(TImageColorType type, int32_t width, int32_t height)
        : Type(type), Width(width), Height(height),
          Pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(Bpp()))
    {
    }
    int32_t Bpp() const { return Type == ICT_RGB ? 3 : 1; }
    // Offset of a row in bytes: in a colour model 40 pixels wide, row 3 starts at 3 * 40 * 3 =
    // 360. Neither this nor At checks its arguments, so callers keep x and y inside the model.
    uint8_t* Row(int32_t y) { return Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(Width) * Bpp(); }
    const uint8_t* Row(int32_t y) const
    {
        return Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(Width) * Bpp();
    }
    uint8_t* At(int32_t x, int32_t y) { return Row(y) + static_cast<size_t>(x) * Bpp(); }
    const uint8_t* At(int32_t x, int32_t y) const { return Row(y) + static_cast<size_t>(x) * Bpp(); }
    // Compares type and both sides as well as the bytes, so one EXPECT_EQ on two models also
    // catches a wrong colour type or a result with exchanged sides.
    friend bool operator==(const CDense&, const CDense&) = default;
};

// Random pixels; black-and-white pixels come in runs of every length.
inline CDense RandomDense(TImageColorType type, int32_t width, int32_t height, uint32_t seed)
{
    // The generator is seeded from the argument alone, so the same type, sizes and seed give the
    // same page on each run of a build and a failure can be repeated.
    std::mt19937 random(seed);
    CDense dense(type, width, height);
    std::uniform_int_distribution<int> byte(0, 255);
    // Kept across row ends, so a run that touches the right edge may go on at the left edge of the
    // next row.
    int black = 0;
    for (uint8_t& pixel : dense.Pixels) {
        if (type == ICT_RLE) {
            // 60 of the 256 byte values flip the colour, so a run lasts a little over 4 pixels on
            // average, with single pixels and much longer runs among them.
            if (byte(random) < 60) {
                black ^= 1;
            }
            pixel = static_cast<uint8_t>(black);
        } else {
            pixel = static_cast<uint8_t>(byte(random));
        }
    }
    return dense;
}

// Strokes are half-open and as long as possible: the row 0 1 1 0 1 gives {1, 3} and {4, 5}, then
// the terminator. Neighbouring strokes therefore have at least one white pixel between them, which
// is what StrokesToRow demands when it reads a line back.
inline std::vector<Image::CRleStroke> RowToStrokes(const uint8_t* row, int32_t width)
{
    std::vector<Image::CRleStroke> strokes;
    int32_t x = 0;
    while (x < width) {
        if (row[x] == 0) {
            ++x;
            continue;
        }
        const int32_t start = x;
        while (x < width && row[x] != 0) {
            ++x;
        }
        // Stroke ends are 16-bit, so the width must not exceed 32767.
        strokes.push_back({static_cast<int16_t>(start), static_cast<int16_t>(x)});
    }
    // Added for a blank row too, so the result has at least one element and its size counts the
    // terminator.
    strokes.push_back(RleTerminator);
    return strokes;
}

// The row of a valid run-length line; an invalid line fails the test.
inline void StrokesToRow(const Image::CRleStroke* line, uint8_t* row, int32_t width)
{
    std::fill_n(row, width, uint8_t{0});
    // Lets the first stroke start at 0, since the check below is strict.
    int32_t previousEnd = -1;
    for (; !IsRleTerminator(*line); ++line) {
        // Strokes must be sorted and must not touch: {1, 3} followed by {3, 5} fails, although it
        // would paint the same pixels as {1, 5}. A failed ASSERT returns from this function only;
        // the caller goes on with a row painted up to the bad stroke.
        ASSERT_LT(previousEnd, line->Start);
        ASSERT_LE(0, line->Start);
        ASSERT_LT(line->Start, line->End);
        ASSERT_LE(line->End, width);
        std::fill(row + line->Start, row + line->End, uint8_t{1});
        previousEnd = line->End;
    }
}

// Copies one line out while it is locked, so nothing points into the reader after the return. The
// reference casts throw std::bad_cast when the reader does not match the type, so a wrong kind of
// reader cannot pass unnoticed.
inline void ReadLine(Image::IImageReader& reader, TImageColorType type, int32_t y, int32_t width, uint8_t* row)
{
    if (type == ICT_RLE) {
        auto& typed = dynamic_cast<Image::IRLEImageReader&>(reader);
        StrokesToRow(typed.LockLine(y), row, width);
    } else if (type == ICT_Gray) {
        auto& typed = dynamic_cast<Image::IGrayImageReader&>(reader);
        std::memcpy(row, typed.LockLine(y), static_cast<size_t>(width));
    } else {
        auto& typed = dynamic_cast<Image::IRGBImageReader&>(reader);
        std::memcpy(row, typed.LockLine(y), static_cast<size_t>(width) * 3);
    }
    // Reached after a failed stroke check as well, because that failure leaves only StrokesToRow.
    // Each lock thus keeps its matching unlock.
    reader.UnlockLine(y);
}

// Every line, top to bottom.
inline CDense ReadDense(const CPtr<Image::IImage>& image)
{
    const CPtr<Image::IImageInfo> info = image->GetImageInfo();
    // Type and sides come from the image under test, not from what the test expects, so comparing
    // the models checks them too.
    CDense dense(image->GetColorType(), info->GetWidth(), info->GetHeight());
    const CPtr<Image::IImageReader> reader = image->CreateReader();
    for (int32_t y = 0; y < dense.Height; ++y) {
        ReadLine(*reader, dense.Type, y, dense.Width, dense.Row(y));
    }
    return dense;
}

// Every line in a random order, with a full collection after every few lines, so that lines are
// fetched again in other blocks and other orders.
inline CDense ReadDenseShuffled(const CPtr<Image::IImage>& image, uint32_t seed)
{
    const CPtr<Image::IImageInfo> info = image->GetImageInfo();
    CDense dense(image->GetColorType(), info->GetWidth(), info->GetHeight());
    std::vector<int32_t> order(static_cast<size_t>(dense.Height));
    // A permutation of the line numbers: each line is read exactly once, and only the order
    // depends on the seed.
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 random(seed);
    std::shuffle(order.begin(), order.end(), random);
    const CPtr<Image::IImageReader> reader = image->CreateReader();
    for (size_t k = 0; k < order.size(); ++k) {
        ReadLine(*reader, dense.Type, order[k], dense.Width, dense.Row(order[k]));
        // Collects after the 1st, 4th, 7th line and so on. The line just read is already copied
        // and unlocked by then, while the reader stays open across the collection and has to keep
        // working.
        if (k % 3 == 0) {
            GarbageCollector::CollectGarbage(true);
        }
    }
    return dense;
}

// The image must already have the type and sides of the model; nothing here checks that. Lines are
// written top to bottom, and each one is unlocked before the next is begun.
inline void WriteDense(const CPtr<Image::IImage>& image, const CDense& dense)
{
    const size_t bytes = static_cast<size_t>(dense.Width) * dense.Bpp();
    if (dense.Type == ICT_RLE) {
        CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(image);
        for (int32_t y = 0; y < dense.Height; ++y) {
            const std::vector<Image::CRleStroke> strokes = RowToStrokes(dense.Row(y), dense.Width);
            Image::CRleStroke* room = writer->BeginLine(y);
            std::copy(strokes.begin(), strokes.end(), room);
            // The end passed is one past the terminator, because strokes.size() counts it. A row
            // of width 5 needs at most 3 strokes and the terminator, so 4 places.
            writer->EndLine(y, room + strokes.size());
            writer->UnlockLine(y);
        }
    } else if (dense.Type == ICT_Gray) {
        CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
        for (int32_t y = 0; y < dense.Height; ++y) {
            std::memcpy(writer->LockLine(y), dense.Row(y), bytes);
            writer->UnlockLine(y);
        }
    } else {
        CPtr<Image::IRGBImageWriter> writer = Image::CreateRGBImageWriter(image);
        for (int32_t y = 0; y < dense.Height; ++y) {
            std::memcpy(writer->LockLine(y), dense.Row(y), bytes);
            writer->UnlockLine(y);
        }
    }
}

// A stored image of the services (memory run-length or mapped) holding `dense`.
inline CPtr<Image::IImage> StoredImage(const CDense& dense, int32_t horizontalDpi = 300, int32_t verticalDpi = 300)
{
    const CPtr<Image::IImageServices> services = Services();
    const CPtr<Image::IImageInfo> info = Info(dense.Width, dense.Height, horizontalDpi, verticalDpi);
    CPtr<Image::IImage> image;
    switch (dense.Type) {
    case ICT_RLE:
        image = services->CreateMemoryRLEImage(info);
        break;
    case ICT_Gray:
        image = services->CreateMappedGrayImage(info, 4);
        break;
    default:
        image = services->CreateMappedRGBImage(info, 4);
        break;
    }
    // Filled before it is returned, so tests can treat the image as a finished source.
    WriteDense(image, dense);
    return image;
}

// --- Lazily computed sources ----------------------------------------------------------------------

// Lines from a function of (x, y, channel), in bands of `Band` lines; counts the lines it made.
template <TImageColorType C> class CFunctionFetcher final : public Image::ImageKindTraits<C>::Fetcher {
public:
    using Writer = typename Image::ImageKindTraits<C>::Writer;
    using Function = std::function<uint8_t(int32_t x, int32_t y, int32_t channel)>;

    // The band must be positive, since FetchLines divides by it.
    CFunctionFetcher(int32_t width, int32_t height, int32_t band, Function function)
        : m_width(width), m_height(height), m_band(band), m_function(std::move(function))
    {
    }

    void FetchLines(int32_t y, Writer& writer) override
    {
        // Counted down before the error is raised, so FailuresLeft = 2 makes two fetches fail and
        // lets the third one write. A failing fetch leaves LinesMade unchanged.
        if (FailuresLeft > 0) {
            --FailuresLeft;
            Vtrl::InternalError();
        }
        const int32_t first = y / m_band * m_band;
        const int32_t last = std::min(m_height, first + m_band);
        for (int32_t i = first; i < last; ++i) {
            if constexpr (C == ICT_RLE) {
                std::vector<uint8_t> row(static_cast<size_t>(m_width));
                for (int32_t x = 0; x < m_width; ++x) {
                    // Any nonzero value counts as black, so one function can serve gray and
                    // black-and-white sources.
                    row[static_cast<size_t>(x)] = m_function(x, i, 0) != 0 ? 1 : 0;
                }
                const std::vector<Image::CRleStroke> strokes = RowToStrokes(row.data(), m_width);
                Image::CRleStroke* room = writer.BeginLine(i);
                std::copy(strokes.begin(), strokes.end(), room);
                writer.EndLine(i, room + strokes.size());
            } else {
                // The line is filled as plain bytes, with channel c at x * Bpp + c, the same
                // layout as a row of CDense.
                uint8_t* out = reinterpret_cast<uint8_t*>(writer.LockLine(i));
                constexpr int32_t Bpp = C == ICT_RGB ? 3 : 1;
                for (int32_t x = 0; x < m_width; ++x) {
                    for (int32_t c = 0; c < Bpp; ++c) {
                        out[x * Bpp + c] = m_function(x, i, c);
                    }
                }
            }
            writer.UnlockLine(i);
            ++LinesMade;
        }
    }

    // Counts lines written, not distinct lines: a band that is fetched again adds to it again, so
    // it can exceed the height.
    int64_t LinesMade = 0;
    // The next fetches that raise the internal error instead of writing.
    int32_t FailuresLeft = 0;

private:
    int32_t m_width;
    int32_t m_height;
    int32_t m_band;
    Function m_function;
};

// A cached image of the services over a function fetcher; `fetcher` receives it when asked.
template <TImageColorType C>
CPtr<Image::IImage> LazyImage(int32_t width, int32_t height, int32_t band,
                              typename CFunctionFetcher<C>::Function function, CFunctionFetcher<C>** fetcher = nullptr,
                              int32_t horizontalDpi = 300, int32_t verticalDpi = 300)
{
    CPtr<CFunctionFetcher<C>> made(new CFunctionFetcher<C>(width, height, band, std::move(function)));
    // The caller gets a raw pointer for reading the counters or setting failures. It holds no
    // reference, so it may be used only while something else keeps the fetcher alive.
    if (fetcher != nullptr) {
        *fetcher = made.Get();
    }
    const CPtr<Image::IImageInfo> info = Info(width, height, horizontalDpi, verticalDpi);
    if constexpr (C == ICT_RLE) {
        return Services()->CreateCachedRLEImage(info, made);
    } else if constexpr (C == ICT_Gray) {
        return Services()->CreateCachedGrayImage(info, made);
    } else {
        return Services()->CreateCachedRGBImage(info, made);
    }
}

// A lazily computed image over a dense model.
inline CPtr<Image::IImage> LazyImage(const CDense& dense, int32_t band)
{
    // The model is captured by value because the lines are computed when they are read, possibly
    // after the caller's model is gone. A reference would dangle then.
    const auto function = [dense](int32_t x, int32_t y, int32_t c) { return dense.At(x, y)[c]; };
    // The explicit colour type in each call selects the template above. It also turns the type
    // known at run time into the template argument that the fetcher needs.
    switch (dense.Type) {
    case ICT_RLE:
        return LazyImage<ICT_RLE>(dense.Width, dense.Height, band, function);
    case ICT_Gray:
        return LazyImage<ICT_Gray>(dense.Width, dense.Height, band, function);
    default:
        return LazyImage<ICT_RGB>(dense.Width, dense.Height, band, function);
    }
}

// The cached image of the services over a fetcher of colour type C with `info`.
template <TImageColorType C>
CPtr<Image::IImage> CachedOver(const CPtr<Image::IImageInfo>& info,
                               const CPtr<typename Image::ImageKindTraits<C>::Fetcher>& fetcher)
{
    // The branch is chosen at compile time, since each service function takes a fetcher of its own
    // kind and the other two calls would not compile for this one.
    if constexpr (C == ICT_RLE) {
        return Services()->CreateCachedRLEImage(info, fetcher);
    } else if constexpr (C == ICT_Gray) {
        return Services()->CreateCachedGrayImage(info, fetcher);
    } else {
        return Services()->CreateCachedRGBImage(info, fetcher);
    }
}

// --- Errors ---------------------------------------------------------------------------------------

using TestSupport::RaisesInternalError;

using TestSupport::CheckErrorAndParameterOf;

} // namespace RotationTesting

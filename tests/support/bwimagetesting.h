// Black-and-white test pages: a dense model (one byte per pixel), random pages with blobs, specks
// and strokes, and the conversions between the model, run-length lines and images.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Image/rlestroke.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "rle/rleimagebody.h"
#include "services.h"

namespace BWTesting {

using Strokes = std::vector<Image::CRleStroke>;

// A dense black-and-white page: 1 black, 0 white, rows one after another.
struct CDensePage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    CDensePage() = default;
    CDensePage(int w, int h) : width(w), height(h), pixels(size_t(w) * size_t(h), 0) {}
    uint8_t& At(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    uint8_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    bool IsBlack(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height && At(x, y) != 0; }
    void Fill(int left, int top, int right, int bottom)
    {
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                At(x, y) = 1;
            }
        }
    }
    // The page with rows and columns exchanged.
    CDensePage Transposed() const
    {
        CDensePage out(height, width);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                out.At(y, x) = At(x, y);
            }
        }
        return out;
    }
    friend bool operator==(const CDensePage&, const CDensePage&) = default;
};

// The terminated run-length line of row y.
inline Strokes RowLine(const CDensePage& page, int y)
{
    Strokes line;
    for (int x = 0; x < page.width;) {
        if (page.At(x, y) == 0) {
            ++x;
            continue;
        }
        const int start = x;
        while (x < page.width && page.At(x, y) != 0) {
            ++x;
        }
        line.push_back({static_cast<int16_t>(start), static_cast<int16_t>(x)});
    }
    line.push_back(RleTerminator);
    return line;
}

// The dense row of a terminated line, written into row y of `page`.
inline void SetRow(CDensePage& page, int y, const Image::CRleStroke* line)
{
    for (int x = 0; x < page.width; ++x) {
        page.At(x, y) = 0;
    }
    for (const Image::CRleStroke* s = line; !IsRleTerminator(*s); ++s) {
        for (int x = s->Start; x < s->End; ++x) {
            page.At(x, y) = 1;
        }
    }
}

// Random pages as scans have them: filled blobs of several sizes, single-pixel specks, thin
// strokes, and shapes whose arms meet late; `density` scales how much is drawn.
inline CDensePage RandomPage(std::mt19937& random, int width, int height, double density = 1.0)
{
    CDensePage page(width, height);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    const int area = width * height;
    const int blobs = static_cast<int>(density * area / 400) + 1;
    for (int i = 0; i < blobs; ++i) {
        const int w = uniform(1, std::max(1, width / 6));
        const int h = uniform(1, std::max(1, height / 6));
        const int x = uniform(0, width - 1);
        const int y = uniform(0, height - 1);
        // Ellipse-like blobs, clipped to the page.
        for (int yy = y; yy < std::min(height, y + h); ++yy) {
            for (int xx = x; xx < std::min(width, x + w); ++xx) {
                const double dx = (xx - x - w / 2.0) / (w / 2.0 + 0.5);
                const double dy = (yy - y - h / 2.0) / (h / 2.0 + 0.5);
                if (dx * dx + dy * dy <= 1.0) {
                    page.At(xx, yy) = 1;
                }
            }
        }
    }
    const int specks = static_cast<int>(density * area / 60);
    for (int i = 0; i < specks; ++i) {
        page.At(uniform(0, width - 1), uniform(0, height - 1)) = 1;
    }
    const int strokes = static_cast<int>(density * area / 800) + 1;
    for (int i = 0; i < strokes; ++i) {
        int x = uniform(0, width - 1);
        int y = uniform(0, height - 1);
        const int steps = uniform(2, std::max(2, 3 * std::max(width, height) / 4));
        for (int k = 0; k < steps; ++k) {
            page.At(x, y) = 1;
            x = std::clamp(x + uniform(-1, 1), 0, width - 1);
            y = std::clamp(y + uniform(-1, 1), 0, height - 1);
        }
    }
    return page;
}

using TestSupport::Services;

// A new memory black-and-white image of the page, `resolutionDpi` on both axes.
inline Vtrl::CPtr<Image::IImage> MakeImage(const CDensePage& page, int32_t resolutionDpi = 300)
{
    Vtrl::CPtr<Image::IImage> image = Services()->CreateMemoryRLEImage(page.width, page.height, resolutionDpi);
    const Vtrl::CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(image);
    for (int y = 0; y < page.height; ++y) {
        const Strokes line = RowLine(page, y);
        Image::CRleStroke* room = writer->BeginLine(y);
        for (size_t i = 0; i < line.size(); ++i) {
            room[i] = line[i];
        }
        writer->EndLine(y, room + line.size());
        writer->UnlockLine(y);
    }
    return image;
}

// Every row of a black-and-white image, read through its reader, checked to be a valid line.
inline CDensePage ReadPage(const Vtrl::CPtr<Image::IImage>& image)
{
    EXPECT_EQ(image->GetColorType(), Image::ICT_RLE);
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    CDensePage page(info->GetWidth(), info->GetHeight());
    const Vtrl::CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
    for (int y = 0; y < page.height; ++y) {
        const Image::CRleStroke* line = reader->LockLine(y);
        int previousEnd = -1;
        for (const Image::CRleStroke* s = line; !IsRleTerminator(*s); ++s) {
            EXPECT_TRUE(s->Start > previousEnd && s->End > s->Start && s->End <= page.width)
                << "row " << y << " stroke [" << s->Start << ", " << s->End << ")";
            previousEnd = s->End;
        }
        SetRow(page, y, line);
        reader->UnlockLine(y);
    }
    return page;
}

// Whether two dense pages are equal; when they are not, where they first differ.
inline ::testing::AssertionResult SamePage(const CDensePage& actual, const CDensePage& expected)
{
    if (actual.width != expected.width || actual.height != expected.height) {
        return ::testing::AssertionFailure() << "size " << actual.width << " x " << actual.height << ", expected "
                                             << expected.width << " x " << expected.height;
    }
    for (int y = 0; y < actual.height; ++y) {
        for (int x = 0; x < actual.width; ++x) {
            if (actual.At(x, y) != expected.At(x, y)) {
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << int(actual.At(x, y))
                                                     << ", expected " << int(expected.At(x, y));
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// A page drawn as text rows of equal length, '#' black, anything else white.
inline CDensePage DrawPage(const std::vector<std::string>& rows)
{
    CDensePage page(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            page.At(x, y) = rows[size_t(y)][size_t(x)] == '#' ? 1 : 0;
        }
    }
    return page;
}

// The page as run-length image data, line after line.
inline CRLEImageDataPtr RleDataOf(const CDensePage& page)
{
    std::vector<Image::CRleStroke> words;
    for (int y = 0; y < page.height; ++y) {
        const Strokes line = RowLine(page, y);
        words.insert(words.end(), line.begin(), line.end());
    }
    CRLEImageDataPtr data = CRLEImageData::Create(page.width, page.height, static_cast<int32_t>(words.size()));
    std::copy(words.begin(), words.end(), data->GetStrokes());
    return data;
}

} // namespace BWTesting

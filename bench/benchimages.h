// Library images of the benchmark pages, shared by the benchmarks that feed the pages to the library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Image/rlestroke.h"

namespace BenchPage {

// A memory black-and-white image of `lines` (terminated run-length lines one after another, as
// MakeRleTextPage gives them), `width` x `height` at `dpi`.
inline Vtrl::CPtr<Image::IImage> MakeRleImage(Image::IImageServices& services,
                                              const std::vector<Image::CRleStroke>& lines, int32_t width,
                                              int32_t height, int32_t dpi = 300)
{
    Vtrl::CPtr<Image::IImage> page = services.CreateMemoryRLEImage(width, height, dpi);
    const Vtrl::CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(page);
    const Image::CRleStroke* word = lines.data();
    for (int32_t y = 0; y < height; ++y) {
        const Image::CRleStroke* end = word;
        while (!IsRleTerminator(*end)) {
            ++end;
        }
        ++end;
        Image::CRleStroke* room = writer->BeginLine(y, static_cast<int32_t>(end - word));
        std::copy(word, end, room);
        writer->EndLine(y, room + (end - word));
        writer->UnlockLine(y);
        word = end;
    }
    return page;
}

} // namespace BenchPage

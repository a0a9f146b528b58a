// What the module's fetchers share: typed readers, line locks that are given back on every path,
// the writer protocols, dense rows of a source band, and the fetcher made of one line kernel.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "Image/image.h"
#include "Vtrl/errors.h"
#include "Vtrl/object.h"
#include "fetchers/fetchers.h"
#include "kernels/bands.h"
#include "kernels/pixelrows.h"

namespace Transformers {

// The reader of `image` cast to the reader of its colour type. The module reaches images only
// through their interfaces, so it casts the reader itself; another kind of reader is the internal
// error.
template <class Reader> Vtrl::CPtr<Reader> CreateTypedReader(Image::IImage& image)
{
    Vtrl::CPtr<Image::IImageReader> reader = image.CreateReader();
    auto* typed = dynamic_cast<Reader*>(reader.Get());
    Vtrl::CheckInternal(typed != nullptr);
    return Vtrl::CPtr<Reader>(typed);
}

// The source's colour type and size, checked: a null source or another colour type is the
// internal error.
struct CSourceShape {
    Image::TImageColorType colorType;
    int32_t width;
    int32_t height;
};
CSourceShape GetSourceShape(const Vtrl::CPtr<Image::IImage>& source);

// Bytes of a dense pixel: 1 for gray (and for black and white rows made dense), 3 for colour.
constexpr int32_t PixelBytes(Image::TImageColorType colorType)
{
    return colorType == Image::ICT_RGB ? 3 : 1;
}

// The lines a fetch holds on a reader; every line is given back when the object goes, also when
// the fetch raises.
template <class Reader> class CLineLocks {
public:
    using Item = std::remove_const_t<std::remove_pointer_t<decltype(std::declval<Reader&>().LockLine(0))>>;

    explicit CLineLocks(Image::IImage& image) : m_reader(CreateTypedReader<Reader>(image)) {}
    ~CLineLocks()
    {
        try {
            UnlockAll();
        } catch (...) {
            // Only reachable while another error unwinds the fetch: that error is the one to report.
        }
    }
    CLineLocks(const CLineLocks&) = delete;
    CLineLocks& operator=(const CLineLocks&) = delete;

    const Item* Lock(int32_t y)
    {
        m_locked.reserve(m_locked.size() + 1);
        const Item* line = m_reader->LockLine(y);
        m_locked.push_back(y);
        return line;
    }
    // Gives back the most recent hold on y (which must be held).
    void Unlock(int32_t y)
    {
        const auto held = std::find(m_locked.rbegin(), m_locked.rend(), y);
        Vtrl::CheckInternal(held != m_locked.rend());
        m_locked.erase(std::next(held).base());
        m_reader->UnlockLine(y);
    }
    void UnlockAll()
    {
        while (!m_locked.empty()) {
            const int32_t y = m_locked.back();
            m_locked.pop_back();
            m_reader->UnlockLine(y);
        }
    }

private:
    Vtrl::CPtr<Reader> m_reader;
    std::vector<int32_t> m_locked;
};

// The source lines lo..hi of a fetch as dense byte rows (PixelBytes of the source per pixel):
// gray and colour lines as they are, locked for the object's life; black and white lines
// expanded into bytes 255 (black) and 0 (white). Rows asked for outside the image repeat the
// border row.
class CDenseRows {
public:
    CDenseRows(Image::IImage& image, const CSourceShape& shape, int32_t lo, int32_t hi);
    const uint8_t* Row(int32_t y) const
    {
        const int32_t row = std::clamp(y, 0, m_height - 1);
        return m_rows[static_cast<size_t>(row - m_lo)];
    }

private:
    int32_t m_height;
    int32_t m_lo;
    std::vector<const uint8_t*> m_rows;
    std::vector<uint8_t> m_dense;
    std::optional<CLineLocks<Image::IGrayImageReader>> m_gray;
    std::optional<CLineLocks<Image::IRGBImageReader>> m_rgb;
};

// Writes result line t through a writer of the fetcher's kind: `compute` fills the line (gray,
// colour: all its pixels) or writes its words into the room and returns the end past the
// terminator (black and white).
template <class Fetcher, class Compute>
void WriteLine(typename Image::ImageKindTraits<Image::FetcherColorType<Fetcher>>::Writer& writer, int32_t t,
               Compute&& compute)
{
    if constexpr (Image::ImageKindTraits<Image::FetcherColorType<Fetcher>>::ColorType == Image::ICT_RLE) {
        Image::CRleStroke* room = writer.BeginLine(t);
        writer.EndLine(t, compute(room));
    } else {
        compute(writer.LockLine(t));
    }
    writer.UnlockLine(t);
}

// Writes a finished run-length line of `words` words (terminator included) as result line t.
inline void WriteRleWords(Image::IRLEImageWriter& writer, int32_t t, const Image::CRleStroke* line, int32_t words)
{
    Image::CRleStroke* room = writer.BeginLine(t, words);
    std::memcpy(room, line, static_cast<size_t>(words) * sizeof(Image::CRleStroke));
    writer.EndLine(t, room + words);
    writer.UnlockLine(t);
}

// A fetcher whose result line t is computed from at most one source line. The kernel gives
// SourceLine(t), the source line it needs (or -1 for none), and Line(src, t, out), which fills
// result line t from it (src is null without a source line) as WriteLine's `compute` does.
template <class Fetcher, class SourceReader, class Kernel> class COneLineFetcher final : public Fetcher {
public:
    using Writer = typename Image::ImageKindTraits<Image::FetcherColorType<Fetcher>>::Writer;

    COneLineFetcher(Vtrl::CPtr<Image::IImage> source, int32_t width, int32_t height, Kernel kernel)
        : m_source(std::move(source)), m_width(width), m_height(height), m_kernel(std::move(kernel))
    {
    }

    void FetchLines(int32_t y, Writer& writer) override
    {
        Vtrl::CheckInternal(y >= 0 && y < m_height);
        const CBand band = BandOf(
            y, BandHeight(Image::ImageKindTraits<Image::FetcherColorType<Fetcher>>::ColorType, m_width), m_height);
        CLineLocks<SourceReader> lines(*m_source);
        for (int32_t t = band.first; t < band.end; ++t) {
            const int32_t s = m_kernel.SourceLine(t);
            const auto* src = s >= 0 ? lines.Lock(s) : nullptr;
            WriteLine<Fetcher>(writer, t, [&](auto* out) { return m_kernel.Line(src, t, out); });
            if (s >= 0) {
                lines.Unlock(s);
            }
        }
    }

private:
    Vtrl::CPtr<Image::IImage> m_source;
    int32_t m_width;
    int32_t m_height;
    Kernel m_kernel;
};

// `fetcher`, a fetcher of the kind Kind (one of the three fetcher interfaces), as an CAnyFetcher.
template <class Kind> CAnyFetcher WrapFetcher(Vtrl::CPtr<Kind> fetcher, int32_t width, int32_t height)
{
    CAnyFetcher any;
    any.colorType = Image::ImageKindTraits<Image::FetcherColorType<Kind>>::ColorType;
    any.width = width;
    any.height = height;
    if constexpr (std::is_same_v<Kind, Image::IGrayImageFetcher>) {
        any.gray = std::move(fetcher);
    } else if constexpr (std::is_same_v<Kind, Image::IRGBImageFetcher>) {
        any.rgb = std::move(fetcher);
    } else {
        any.rle = std::move(fetcher);
    }
    return any;
}

} // namespace Transformers

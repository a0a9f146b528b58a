// The fetcher of sequentially decoded pages.
#include "common/sequentialpage.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "Vtrl/errors.h"
#include "common/formatsupport.h"
#include "common/pagebuilder.h"

namespace Formats {

namespace {

// Serves single lines of a page from a decoder that only moves forwards. FetchLines skips rows up
// to the requested one and decodes that row straight into the cache's writer. A request behind the
// decoder makes MakeCopy decode the whole page into an image, and from then on lines come from
// that copy alone. One mutex guards the decoder, its position, the scratch row and the copy, so
// concurrent requests take turns. NewSequentialPage wraps the fetcher in a cached gray or colour
// image.
template <class Fetcher> class CSequentialFetcher final : public Fetcher {
public:
    using Traits = Image::ImageKindTraits<Image::FetcherColorType<Fetcher>>;
    using Writer = typename Traits::Writer;
    using Reader = typename Traits::Reader;

    CSequentialFetcher(const Vtrl::CPtr<Image::IImageInfo>& info, std::unique_ptr<CRowDecoder> first,
                       RowDecoderFactory factory)
        : m_info(info), m_height(info->GetHeight()), m_decoder(std::move(first)), m_factory(std::move(factory))
    {
        // Multiplied in 64 bits, so a wide page cannot overflow int32_t.
        m_lineBytes = static_cast<size_t>(int64_t{info->GetWidth()} * int64_t{sizeof(typename Traits::Item)});
    }

    void FetchLines(int32_t y, Writer& writer) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Line y alone: a line written ahead could be dropped by the budget before it is read, and
        // coming back for it would cost a second decoding.
        const int32_t end = y + 1;
        if (m_copy.IsNull() && y < m_next) {
            MakeCopy();
        }
        if (!m_copy.IsNull()) {
            for (int32_t line = y; line < end; ++line) {
                const auto* from = m_copyReader->LockLine(line);
                std::memcpy(writer.LockLine(line), from, m_lineBytes);
                // The copied bytes do not carry the filled-in mark, so it is set again from the
                // flags kept by MakeCopy.
                if (m_copyFilledIn[static_cast<size_t>(line)]) {
                    writer.MarkWriter(line);
                }
                writer.UnlockLine(line);
                m_copyReader->UnlockLine(line);
            }
            return;
        }
        if (m_decoder == nullptr) {
            m_decoder = m_factory();
        }
        try {
            if (m_next < y) {
                // Skipped rows still have to be decoded to move the decoder on; their bytes land
                // here and each overwrites the last.
                m_scratch.resize(m_lineBytes);
                for (; m_next < y; ++m_next) {
                    m_decoder->ReadRow(m_scratch.data());
                }
            }
            for (; m_next < end; ++m_next) {
                uint8_t* line = reinterpret_cast<uint8_t*>(writer.LockLine(m_next));
                try {
                    m_decoder->ReadRow(line);
                } catch (...) {
                    // The line is unlocked before the error travels on, so a failed row does not
                    // stay locked in the writer.
                    writer.UnlockLine(m_next);
                    throw;
                }
                if (m_decoder->LastRowFilledIn()) {
                    writer.MarkWriter(m_next);
                }
                writer.UnlockLine(m_next);
            }
        } catch (...) {
            // The decoder's position is lost with the damage; a later request starts again.
            m_decoder.reset();
            // Goes together with dropping the decoder: the next one from the factory starts at the
            // first row, so the position must too.
            m_next = 0;
            throw;
        }
        // m_next stays at m_height, so any later request counts as behind and is served through
        // the copy. On a page of 3 rows read in order, the decoder goes after row 2.
        if (m_next == m_height) {
            // Every line has been handed out: the decoder's memory goes.
            m_decoder.reset();
        }
    }

private:
    // Decodes the whole page into a mapped image that serves every later request.
    void MakeCopy()
    {
        m_decoder.reset();
        std::unique_ptr<CRowDecoder> decoder = m_factory();
        CPageBuilder copy(Traits::ColorType, m_info);
        std::vector<bool> filledIn(static_cast<size_t>(m_height));
        for (int32_t line = 0; line < m_height; ++line) {
            uint8_t* row = copy.LockLine(line);
            try {
                decoder->ReadRow(row);
            } catch (...) {
                copy.UnlockLine(line);
                throw;
            }
            // Asked right after ReadRow, because the answer concerns only the latest row.
            filledIn[static_cast<size_t>(line)] = decoder->LastRowFilledIn();
            copy.UnlockLine(line);
        }
        // The members are set only after every row has decoded, so an error in the loop leaves
        // m_copy null and no partial copy is served.
        m_copyFilledIn = std::move(filledIn);
        m_copy = copy.TakeImage();
        // The reader is opened after TakeImage, which has released the writer that would keep
        // readers out.
        m_copyReader = TypedReader<Reader>(m_copy);
    }

    std::mutex m_mutex;
    const Vtrl::CPtr<Image::IImageInfo> m_info;
    const int32_t m_height;
    size_t m_lineBytes = 0;
    std::unique_ptr<CRowDecoder> m_decoder;
    const RowDecoderFactory m_factory;
    // The next row the decoder gives.
    int32_t m_next = 0;
    std::vector<uint8_t> m_scratch;
    Vtrl::CPtr<Image::IImage> m_copy;
    Vtrl::CPtr<Reader> m_copyReader;
    // The lines of the copy that the decoder filled in.
    std::vector<bool> m_copyFilledIn;
};

} // namespace

Vtrl::CPtr<Image::IImage> NewSequentialPage(Image::TImageColorType type, const Vtrl::CPtr<Image::IImageInfo>& info,
                                            std::unique_ptr<CRowDecoder> first, RowDecoderFactory factory)
{
    // The factory is required even for a page read once in order, since whether a line will be
    // asked for again is not known here.
    Vtrl::CheckInternal(first != nullptr && factory != nullptr);
    const Vtrl::CPtr<Image::IImageServices> services = Services();
    if (type == Image::ICT_Gray) {
        return services->CreateCachedGrayImage(
            info, Vtrl::CPtr<Image::IGrayImageFetcher>(
                      new CSequentialFetcher<Image::IGrayImageFetcher>(info, std::move(first), std::move(factory))));
    }
    // Black-and-white pages are refused: only gray and colour have a fetcher here.
    Vtrl::CheckInternal(type == Image::ICT_RGB);
    return services->CreateCachedRGBImage(
        info, Vtrl::CPtr<Image::IRGBImageFetcher>(
                  new CSequentialFetcher<Image::IRGBImageFetcher>(info, std::move(first), std::move(factory))));
}

} // namespace Formats

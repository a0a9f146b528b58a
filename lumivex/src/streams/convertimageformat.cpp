// The format-conversion fetchers of colour images.
#include "streams/convertimageformat.h"

#include <algorithm>

#include "Image/imageinfoeditor.h"
#include "Image/rlestroke.h"
#include "Vtrl/errors.h"
#include "imagemodel/cache/fetchband.h"
#include "streams/colorkernels.h"

namespace Image {

namespace {

// Lines start .. end - 1 of the block of `linesPerBlock` lines that holds y.
struct CBlock {
    int32_t Start;
    // Exclusive, and cut to the image height for the last block.
    int32_t End;
};

// For y = 130, 64 lines a block and height 150, the start is 130 / 64 x 64 = 128 and the end is
// 150, not 192.
CBlock BlockOf(int32_t y, int32_t linesPerBlock, int32_t height)
{
    const int32_t start = (y / linesPerBlock) * linesPerBlock;
    // Summed in 64 bits, since near the top of the 32-bit range start + linesPerBlock could
    // overflow before the minimum cuts it.
    return {start, static_cast<int32_t>(std::min<int64_t>(int64_t{start} + linesPerBlock, height))};
}

// Every line of the block, converted by `convert`(source line, target line).
template <class Convert>
void FetchGrayBlock(const Vtrl::CPtr<IImage>& source, CBlock block, IGrayImageWriter& writer, Convert convert)
{
    // The reader is made for each call, so a fetcher keeps no locked lines or reading position
    // between blocks.
    const Vtrl::CPtr<IRGBImageReader> reader = CreateRGBImageReader(source);
    for (int32_t y = block.Start; y < block.End; ++y) {
        CGrayColor* out = writer.LockLine(y);
        const CRGBColor* in = reader->LockLine(y);
        // Both locks must succeed before `convert` touches a pixel.
        Vtrl::CheckInternal(out != nullptr && in != nullptr);
        convert(in, out);
        reader->UnlockLine(y);
        writer.UnlockLine(y);
    }
}

} // namespace

CConvertFormatImplBase::CConvertFormatImplBase(const Vtrl::CPtr<IImage>& source, TImageColorType resultType)
{
    // The null check has to come first, as the next line already uses the source.
    Vtrl::CheckInternal(!source.IsNull());
    Vtrl::CheckInternal(source->GetColorType() == ICT_RGB);
    m_source = source;
    const Vtrl::CPtr<IImageInfo> info = source->GetImageInfo();
    m_width = info->GetWidth();
    m_height = info->GetHeight();
    // A zero width would divide the block height by zero.
    Vtrl::CheckInternal(m_width >= 1 && m_height >= 0);
    // Depends on the result type as well as the width, since gray and run-length lines take
    // different room.
    m_linesPerBlock = FetchBandHeight(resultType, m_width);
    const Vtrl::CPtr<IImageInfoEditor> editor = Vtrl::CreateObject<IImageInfoEditor>(u"Image.ImageInfoEditor");
    m_info = editor->CopyImageInfo(info, false, false);
}

CConvertRGBToGrayImpl::CConvertRGBToGrayImpl(const Vtrl::CPtr<IImage>& source)
    : CConvertFormatImplBase(source, ICT_Gray)
{
}

void CConvertRGBToGrayImpl::FetchLines(int32_t y, IGrayImageWriter& writer)
{
    Vtrl::CheckInternal(y >= 0 && y < m_height);
    const int32_t width = m_width;
    FetchGrayBlock(m_source, BlockOf(y, m_linesPerBlock, m_height), writer,
                   [width](const CRGBColor* in, CGrayColor* out) { RGBToDarknessRow(in, out, width); });
}

CConvertTrivialRGBToGrayImpl::CConvertTrivialRGBToGrayImpl(const Vtrl::CPtr<IImage>& source)
    : CConvertFormatImplBase(source, ICT_Gray)
{
}

void CConvertTrivialRGBToGrayImpl::FetchLines(int32_t y, IGrayImageWriter& writer)
{
    Vtrl::CheckInternal(y >= 0 && y < m_height);
    const int32_t width = m_width;
    FetchGrayBlock(m_source, BlockOf(y, m_linesPerBlock, m_height), writer,
                   [width](const CRGBColor* in, CGrayColor* out) { RedToDarknessRow(in, out, width); });
}

CConvertTrivialRGBToRLEImpl::CConvertTrivialRGBToRLEImpl(const Vtrl::CPtr<IImage>& source)
    : CConvertFormatImplBase(source, ICT_RLE)
{
    // Run ends go up to the width itself and are stored as int16_t, so a wider line would not fit
    // the casts in FetchLines.
    Vtrl::CheckInternal(m_width <= RleMaxWidth);
}

void CConvertTrivialRGBToRLEImpl::FetchLines(int32_t y, IRLEImageWriter& writer)
{
    Vtrl::CheckInternal(y >= 0 && y < m_height);
    const CBlock block = BlockOf(y, m_linesPerBlock, m_height);
    const Vtrl::CPtr<IRGBImageReader> reader = CreateRGBImageReader(m_source);
    const int32_t width = m_width;
    for (int32_t line = block.Start; line < block.End; ++line) {
        CRleStroke* room = writer.BeginLine(line);
        const CRGBColor* in = reader->LockLine(line);
        Vtrl::CheckInternal(room != nullptr && in != nullptr);
        // At most (width + 1) / 2 runs and the terminator: within the room of the width.
        CRleStroke* word = room;
        int32_t x = 0;
        // Each turn skips white, then writes one black run with an exclusive end. Red values 0, 0,
        // 255, 0 give the runs {0, 2} and {3, 4}, then the terminator.
        while (x < width) {
            while (x < width && in[x].Red != 0) {
                ++x;
            }
            // White up to the edge ends the line here; going on would write an empty run {width,
            // width}.
            if (x == width) {
                break;
            }
            const int32_t start = x;
            while (x < width && in[x].Red == 0) {
                ++x;
            }
            *word++ = {static_cast<int16_t>(start), static_cast<int16_t>(x)};
        }
        *word++ = RleTerminator;
        reader->UnlockLine(line);
        // `word` points just past the terminator, which tells the writer how much of the room was
        // used.
        writer.EndLine(line, word);
        writer.UnlockLine(line);
    }
}

} // namespace Image

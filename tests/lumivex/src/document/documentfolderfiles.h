// Test support: a document folder written component by component with the library's writers,
// and the pixels of what opens from it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Image/fileformats.h"
#include "Image/imageerrors.h"
#include "Image/imagefileformat.h"
#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/module.h"
#include "document/folder/documentfiles.h"
#include "document/folder/imagedocumentimpl.h"
#include "imagemodel/stored/memoryrasterimage.h"
#include "imagemodel/stored/memoryrleimage.h"
#include "tiff/tiffformat.h"
#include "transforms/converters/identicalconverter.h"
#include "transforms/converters/stretchconverter.h"

namespace DocumentFiles {

using Vtrl::CPtr;
using Vtrl::CUnicodeString;

// May be called by every test that needs it: each of the two modules is loaded only while a class
// it is expected to bring is still unregistered.
inline void LoadModules()
{
    Vtrl::InitializeModules();
    if (!Vtrl::IsRegisteredClassName(u"Properties.StandalonePropertySet")) {
        Vtrl::LoadModule(CUnicodeString::FromUtf8(PROPERTIES_MODULE));
    }
    if (!Vtrl::IsRegisteredClassName(u"Image.ColorityConversionParams")) {
        Vtrl::LoadModule(CUnicodeString::FromUtf8(TRANSFORMER_MODULE));
    }
}

// The library's own TIFF format in the services' list, for the TIFF forms of the components.
inline void AddTiffFormat()
{
    // The lookup by id keeps repeated calls from adding a second TIFF format to the list.
    const CPtr<Image::IImageServices> services = Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
    if (services->GetFileFormats()->FindById(Image::FileFormatIdTiff).IsNull()) {
        services->GetFileFormats()->Add(CPtr<Image::IImageFileFormat>(new Formats::CTiffFormat()));
    }
}

// The largest difference of two byte buffers of equal size, channel by channel.
inline int32_t MaxChannelError(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // A size mismatch is recorded as a test failure without stopping, so the loop below is bounded
    // by the shorter buffer. Two empty buffers give 0.
    EXPECT_EQ(a.size(), b.size());
    int32_t worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        // Widened before subtracting so that the sign survives: 10 against 250 gives -240 and
        // counts as 240.
        worst = std::max(worst, std::abs(int32_t{a[i]} - int32_t{b[i]}));
    }
    return worst;
}

// The run-length words of every row of a black-and-white image, terminators included.
inline std::vector<std::vector<uint32_t>> RleRows(const CPtr<Image::IImage>& image)
{
    std::vector<std::vector<uint32_t>> rows;
    const CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
    const int32_t height = image->GetImageInfo()->GetHeight();
    for (int32_t y = 0; y < height; ++y) {
        const Image::CRleStroke* line = reader->LockLine(y);
        std::vector<uint32_t> words;
        // The word is stored before it is tested, so the terminator is kept and a blank row still
        // yields one word. Testing first would lose it.
        do {
            words.push_back(RleWord(*line));
        } while (!IsRleTerminator(*line++));
        rows.push_back(words);
        reader->UnlockLine(y);
    }
    return rows;
}

// A file that can't be opened gives an empty vector, just like an empty file, so a caller who must
// tell them apart has to check for existence. Binary mode keeps line-end bytes unchanged.
inline std::vector<uint8_t> FileBytes(const CUnicodeString& path)
{
    std::ifstream in(path.ToUtf8(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every byte of a gray, colour or black-and-white image (run-length words as bytes).
inline std::vector<uint8_t> Pixels(const CPtr<Image::IImage>& image)
{
    // Rows are appended without padding: a gray pixel (x, y) lies at y * width + x, a colour one
    // at three times that. Black-and-white rows vary in length, and their terminators mark where
    // each one ends.
    std::vector<uint8_t> out;
    const auto info = image->GetImageInfo();
    const int32_t width = info->GetWidth();
    for (int32_t y = 0; y < info->GetHeight(); ++y) {
        switch (image->GetColorType()) {
        case Image::ICT_Gray: {
            const CPtr<Image::IGrayImageReader> r = Image::CreateGrayImageReader(image);
            const uint8_t* line = r->LockLine(y);
            out.insert(out.end(), line, line + width);
            r->UnlockLine(y);
            break;
        }
        case Image::ICT_RGB: {
            const CPtr<Image::IRGBImageReader> r = Image::CreateRGBImageReader(image);
            const auto* line = reinterpret_cast<const uint8_t*>(r->LockLine(y));
            // Reads the row's colours as raw bytes, three to a pixel, in the order they have in
            // memory.
            out.insert(out.end(), line, line + 3 * int64_t{width});
            r->UnlockLine(y);
            break;
        }
        // Every colour type other than gray and RGB is read as run-length strokes.
        default: {
            const CPtr<Image::IRLEImageReader> r = Image::CreateRLEImageReader(image);
            const Image::CRleStroke* line = r->LockLine(y);
            do {
                const uint32_t word = RleWord(*line);
                // Lowest byte first, whatever the machine's byte order: the word 0x00050002
                // becomes 02 00 05 00.
                out.insert(out.end(), {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)});
            } while (!IsRleTerminator(*line++));
            r->UnlockLine(y);
        }
        }
    }
    return out;
}

// The same seed and size give the same pixels on every run, as the generator's sequence is fixed
// by the standard and the braces draw the three channels in order. With uniformCells, px and py
// shift the 2 x 2 grid left and up; they are meant to be 0 or 1.
inline CPtr<Image::IImage> RandomColor(int32_t width, int32_t height, uint32_t seed, bool uniformCells = false,
                                       int px = 0, int py = 0)
{
    std::mt19937 random(seed);
    const CPtr<Image::IImage> image(new Image::CMappedRGBImage(u"", 0, 1, width, height, 300, 4));
    const CPtr<Image::IRGBImageWriter> writer = Image::CreateRGBImageWriter(image);
    // Holds the last finished row, because that row has been unlocked by the time the next one
    // needs its colours.
    std::vector<Image::CRGBColor> previous(static_cast<size_t>(width));
    for (int32_t y = 0; y < height; ++y) {
        Image::CRGBColor* line = writer->LockLine(y);
        for (int32_t x = 0; x < width; ++x) {
            line[x] = {uint8_t(random()), uint8_t(random()), uint8_t(random())};
        }
        if (uniformCells) {
            // Each 2 x 2 cell of the phases one colour.
            for (int32_t x = 0; x < width; ++x) {
                // Column where the cell of x begins. With px = 1, columns 1 and 2 both give 1,
                // while column 0 gives -1 and is raised to 0, so it forms a half cell by itself.
                // The result is never right of x, so copying in place reads a colour that is
                // already final.
                const int32_t first = std::max((x + px) / 2 * 2 - px, 0);
                line[x] = line[first];
            }
            const int32_t firstRow = std::max((y + py) / 2 * 2 - py, 0);
            // True on the second row of a cell, which then takes over the row above whole. With py
            // = 1, row 0 stands alone and row 2 copies row 1.
            if (firstRow != y) {
                std::copy(previous.begin(), previous.end(), line);
            }
            std::copy(line, line + width, previous.begin());
        }
        writer->UnlockLine(y);
    }
    return image;
}

// One draw per pixel, of which the low eight bits are kept, row by row; equal seeds and sizes
// therefore give equal images.
inline CPtr<Image::IImage> RandomGray(int32_t width, int32_t height, uint32_t seed)
{
    std::mt19937 random(seed);
    const CPtr<Image::IImage> image(new Image::CMappedGrayImage(u"", 0, 1, width, height, 300, 4));
    const CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* line = writer->LockLine(y);
        for (int32_t x = 0; x < width; ++x) {
            line[x] = uint8_t(random());
        }
        writer->UnlockLine(y);
    }
    return image;
}

// A page of stripes: row y black from column y % 7 on, in strokes of 3 with gaps of 2.
inline CPtr<Image::IImage> StripedBW(int32_t width, int32_t height)
{
    const CPtr<Image::CMemoryRLEImage> image(new Image::CMemoryRLEImage(width, height, 300));
    const CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(CPtr<Image::IImage>(image));
    for (int32_t y = 0; y < height; ++y) {
        std::vector<Image::CRleStroke> strokes;
        // Only whole strokes are placed. At width 10, row 0 gets 0 to 3 and 5 to 8, the end being
        // exclusive; the next would start at 10 and is dropped. At width 5, row 3 gets none.
        // Stroke ends are stored in 16 bits, so the width must not exceed 32767.
        for (int32_t x = y % 7; x + 3 <= width; x += 5) {
            strokes.push_back(Image::CRleStroke{static_cast<int16_t>(x), static_cast<int16_t>(x + 3)});
        }
        // One place more than there are strokes, for the terminator that closes even a row without
        // strokes.
        Image::CRleStroke* room = writer->BeginLine(y, static_cast<int32_t>(strokes.size()) + 1);
        std::copy(strokes.begin(), strokes.end(), room);
        room[strokes.size()] = RleTerminator;
        // The end passed is one past the terminator, so the terminator counts as part of the row.
        writer->EndLine(y, room + strokes.size() + 1);
        writer->UnlockLine(y);
    }
    return CPtr<Image::IImage>(image);
}

// At least one of Page and BWPage must be set, since WriteFolder takes the document's size from
// Page or, without it, from BWPage. The preview bit need not be put into Attributes: WriteFolder
// adds it when Preview is set.
struct CFolderContent {
    CPtr<Image::IImage> Page;    // gray or colour, or null
    CPtr<Image::IImage> BWPage;  // or null
    CPtr<Image::IImage> Preview; // or null
    int32_t Attributes = 0;
    int32_t FixedThreshold = -1;
};

// The content with the fields not given at their defaults.
struct Content : CFolderContent {
    Content(CPtr<Image::IImage> page, CPtr<Image::IImage> bw, CPtr<Image::IImage> preview = nullptr,
            int32_t attributes = 0, int32_t threshold = -1)
    {
        // Assigned in the body because a constructor's initializer list can't name members of the
        // base class.
        Page = std::move(page);
        BWPage = std::move(bw);
        Preview = std::move(preview);
        Attributes = attributes;
        FixedThreshold = threshold;
    }
};

// Whether `call` raises the error of a document whose folder holds another document since it was
// opened.
inline bool RaisesReplacedError(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Vtrl::CCheckException& error) {
        // Both the error code and its parameter 1 must match, so another reason for an invalid
        // document file gives false. Exceptions of other types pass through to the caller.
        return error.Is(Image::ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE) &&
               error.GetParam(1) == CUnicodeString(u"replaced since the document was opened");
    }
    // Reached when the call returns without raising anything.
    return false;
}

// Writes every file of a document folder in one commit, as a build does.
inline void WriteFolder(const CUnicodeString& folder, const CFolderContent& content, bool flush = false)
{
    // The folder has to exist before the stage puts files into it.
    Vtrl::FileSystem::MakeDir(folder, true);
    const CPtr<Image::CImageDocumentImpl> document(new Image::CImageDocumentImpl());
    document->BindFolder(folder);
    // The coloured page decides the size when both are given; the black-and-white one is not
    // compared with it.
    const CPtr<Image::IImage> sized = !content.Page.IsNull() ? content.Page : content.BWPage;
    const auto info = sized->GetImageInfo();
    const Vtrl::CSize size(info->GetWidth(), info->GetHeight());
    Image::CDocumentParams& params = *document->Params;
    params.StoredSize = size;
    params.Resolution = 300;
    params.SourceResolution = 300;
    params.FixedThreshold = content.FixedThreshold;
    // Has to be settled before WriteParameters below, which stores these parameters.
    params.Attributes = content.Attributes | (content.Preview.IsNull() ? 0 : Image::DPB_HasPreview);
    // The page is stored at its source size, so the first two conversions change nothing.
    document->Converters->First = new Image::CIdenticalCoordinatesConverter(size);
    document->Converters->Second = new Image::CIdenticalCoordinatesConverter(size);
    document->RootMetadata = Vtrl::CreateObject<Image::IMetadata>(u"Image.RootMetadata");
    // The writers below all put their files through this one stage, and Commit is its last step.
    // An exception from any writer leaves the function before Commit is reached.
    Image::CDocumentFileStage stage(folder);
    Image::WriteParameters(*document, flush, &stage);
    Image::WriteProperties(*document, flush, &stage);
    Image::WriteMetadata(*document, flush, &stage);
    if (!content.Page.IsNull()) {
        Image::WriteComponents(*document, content.Page, flush, &stage);
    }
    if (!content.BWPage.IsNull()) {
        Image::WriteBWPage(*document, content.BWPage, flush, &stage);
    } else {
        // Takes away a black-and-white page that an earlier call may have left in the same folder,
        // so that it doesn't stay beside the new content.
        stage.Remove(Image::BWPageFileName);
    }
    if (!content.Preview.IsNull()) {
        const auto p = content.Preview->GetImageInfo();
        // Leads from the page size to the preview's own, for example from 40 x 30 to 4 x 3.
        // Without a preview the third converter is left as the new document has it.
        document->Converters->Third =
            new Image::CStretchCoordinatesConverter(size, Vtrl::CSize(p->GetWidth(), p->GetHeight()));
        Image::WritePreview(*document, content.Preview, flush, &stage);
    }
    // Stays after the preview block, which may still set the third converter; written earlier, the
    // file would lack it.
    Image::WriteConverters(*document, flush, &stage);
    stage.Commit(flush);
}

} // namespace DocumentFiles

// The image and region archives and their stream chains.
//
// Reading trusts nothing it has not checked. Before an image is made, the stored sizes must be
// those of an image (1 x 1 and up, within the size limit) and the data length must fit the bytes
// that remain and agree with the sizes (raw gray and colour exactly, raw run-length rows at least 8
// bytes each, deflated data no more than deflate can expand), so that a few damaged bytes never make
// a page-sized image or temporary file. Raw run-length rows are checked before they are installed.
// After the last row the decoding stream is read to its end (a decoder reads its source in blocks
// and may not have reached the last of them when the last row comes out); then the archive must
// stand exactly at the end of the data.
#include "services/imagearchives.h"

#include <algorithm>
#include <limits>

#include "Image/codecservices.h"
#include "Image/imageerrors.h"
#include "Image/rlestroke.h"
#include "Vtrl/array.h"
#include "Vtrl/errors.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "imagemodel/region/regionimpl.h"
#include "rle/rlelines.h"
#include "services/imageservices.h"
#include "toolset/codeccreators.h"
#include "toolset/codecstreams.h"
#include "toolset/diffpredictor.h"
#include "toolset/imagestreampumps.h"
#include "toolset/imagestreams.h"
#include "toolset/processingcallback.h"

namespace Image {

namespace {

constexpr int ImageArchiveVersion = 0;
constexpr int NullRegionVersion = 0;
constexpr int RegionArchiveVersion = 1;
constexpr int64_t WordBytes = 4;
// The smallest raw run-length row: its count and the terminator.
constexpr int64_t MinRawRowBytes = 8;
// Headers and block ends that deflate data may carry beyond its expansion bound.
constexpr int64_t DeflateSlackBytes = 65536;

// Refuses the mark of a class whose module is absent as the codec creators do, before anything
// depends on it.
void CheckComponentAvailable(const char16_t* className)
{
    if (!Vtrl::IsRegisteredClassName(className)) {
        Vtrl::GenerateCheck(ERR_IMAGE_COMPONENT_NOT_AVAILABLE, {}, {}, {});
    }
}

// The CCITT parameters of both directions: Group 4, the strokes black, no fill bits, `width`;
// `height` for decoding (0: not set).
Vtrl::CPtr<ICcittParams> CcittParams(int32_t width, int32_t height)
{
    CheckComponentAvailable(CcittParamsName);
    CheckComponentAvailable(CcittServicesName);
    Vtrl::CPtr<ICcittParams> params = Vtrl::CreateObject<ICcittParams>(CcittParamsName);
    params->SetMode(CM_Group4);
    params->SetWidth(width);
    params->SetOptions(1, 0);
    if (height > 0) {
        params->SetHeight(height);
    }
    return params;
}

Vtrl::CPtr<IProcessingCallback> Callback(const Vtrl::CError& error, const Vtrl::CArchive& archive)
{
    return Vtrl::CPtr<IProcessingCallback>(new CProcessingCallback(error, archive.UnicodeName()));
}

void CheckCodecArguments(int32_t codec, int32_t components)
{
    Vtrl::CheckInternal(codec == AC_None || codec == AC_Ccitt || codec == AC_Deflate);
    Vtrl::CheckInternal(components == 1 || components == 3);
}

// Notes where the int64 length goes, writes it as 0 and, once the data is written, patches it
// with the bytes between its end and the data's end.
class CLengthPatch {
public:
    explicit CLengthPatch(Vtrl::CArchive& archive) : m_archive(archive), m_lengthAt(archive.GetPosition())
    {
        m_archive << int64_t{0};
        m_dataAt = m_archive.GetPosition();
    }
    void Patch()
    {
        const int64_t end = m_archive.GetPosition();
        m_archive.Seek(m_lengthAt);
        m_archive << (end - m_dataAt);
        m_archive.Seek(end);
    }

private:
    Vtrl::CArchive& m_archive;
    int64_t m_lengthAt;
    int64_t m_dataAt = 0;
};

// Reads the data length and checks it against the bytes that remain (when the archive knows them).
int64_t ReadDataLength(Vtrl::CArchive& archive)
{
    int64_t length = 0;
    archive >> length;
    // Without a known remaining size, the end of the data must at least be a file position.
    const int64_t remaining = archive.GetRemaining();
    if (length < 1 || (remaining >= 0 && length > remaining) ||
        length > std::numeric_limits<int64_t>::max() - archive.GetPosition()) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    return length;
}

// After the last row: the decoding stream must have nothing more to give (reading it to its end
// lets the decoder take what is left of its source), and the archive must stand at the data's end.
void CheckDataEnd(Vtrl::CArchive& archive, CReadImageStream* decoded, int64_t dataAt, int64_t length)
{
    if (decoded != nullptr) {
        uint8_t extra = 0;
        if (decoded->Read(&extra, 1) != 0) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
    }
    if (archive.GetPosition() - dataAt != length) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
}

// --- Images -------------------------------------------------------------------------------------

void WriteRawBWRows(Vtrl::CArchive& archive, const Vtrl::CPtr<IImage>& image, int32_t width, int32_t height)
{
    const Vtrl::CPtr<IRLEImageReader> reader = CreateRLEImageReader(image);
    const int32_t room = RleLineRoom(width);
    for (int32_t y = 0; y < height; ++y) {
        const CRleStroke* row = reader->LockLine(y);
        int32_t words = 0;
        while (words < room && !IsRleTerminator(row[words])) {
            ++words;
        }
        if (words == room) {
            reader->UnlockLine(y);
            Vtrl::InternalError(); // the image's own row has no terminator within its room
        }
        ++words;
        try {
            archive << words;
            archive.Write(row, WordBytes * words);
        } catch (...) {
            reader->UnlockLine(y);
            throw;
        }
        reader->UnlockLine(y);
    }
}

// Raw run-length rows: each row's count and words checked before the row is installed; the row
// ends after its first terminator. A failing row is left white (the image is dropped anyway).
void ReadRawBWRows(Vtrl::CArchive& archive, const Vtrl::CPtr<IImage>& image, int32_t width, int32_t height,
                   int64_t dataEnd)
{
    const Vtrl::CPtr<IRLEImageWriter> writer = CreateRLEImageWriter(image);
    const int32_t room = RleLineRoom(width);
    for (int32_t y = 0; y < height; ++y) {
        int32_t n = 0;
        archive >> n;
        if (n < 1 || n > room || WordBytes * n > dataEnd - archive.GetPosition()) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
        CRleStroke* row = writer->BeginLine(y, n);
        int32_t words = 0;
        bool valid = false;
        try {
            archive.Read(row, WordBytes * n);
            while (words < n && !IsRleTerminator(row[words])) {
                ++words;
            }
            // CheckRleLines walks to the terminator, so it runs only on a row that has one.
            valid = words < n && CheckRleLines(row, width, 1);
        } catch (...) {
            row[0] = RleTerminator;
            writer->EndLine(y, row + 1);
            writer->UnlockLine(y);
            throw;
        }
        if (!valid) {
            row[0] = RleTerminator;
            writer->EndLine(y, row + 1);
            writer->UnlockLine(y);
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
        writer->EndLine(y, row + words + 1);
        writer->UnlockLine(y);
    }
}

// The information as its own archive form: the image's CImageInfo, or a copy of another kind.
void WriteImageInfo(Vtrl::CArchive& archive, const Vtrl::CPtr<IImageInfo>& info)
{
    if (auto* own = dynamic_cast<CImageInfo*>(info.Get())) {
        own->Serialize(archive);
        return;
    }
    Vtrl::CPtr<CImageInfo> copy(new CImageInfo(info.Get(), true));
    copy->Serialize(archive);
}

// The checks of the stored fields that come before an image is made.
void CheckImageData(Vtrl::CArchive& archive, int32_t type, int32_t compression, int32_t width, int32_t height,
                    int64_t length)
{
    if (type != ICT_RLE && type != ICT_Gray && type != ICT_RGB) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    // The information form keeps -1 for an unknown size; a stored image has a real one.
    if (width < 1 || height < 1) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    CheckImageSideLimit(width, height);
    if (type == ICT_RLE) {
        if (compression == 0 && length < MinRawRowBytes * height) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
        return;
    }
    const int64_t rawBytes = int64_t{width} * height * (type == ICT_RGB ? 3 : 1);
    // Divided rather than multiplied: a length read from an archive of unknown size can be any int64.
    const bool fits =
        compression == 0 ? length == rawBytes : (rawBytes - DeflateSlackBytes) / DeflateMaxExpansion <= length;
    if (!fits) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
}

} // namespace

CWriteImageStreamPtr CreateArchiveWriteStream(Vtrl::CArchive& archive, int32_t width, int32_t codec, int32_t components)
{
    Vtrl::CheckInternal(archive.IsStoring());
    CheckCodecArguments(codec, components);
    CWriteImageStreamPtr stream(new CArchiveWriteStream(archive));
    if (codec == AC_Ccitt) {
        const Vtrl::CPtr<ISimpleCodecCreator> creator(
            new CCcittEncoderCreator(CcittParams(width, 0), Callback(ERR_IMAGE_CCITT_CODEC_ERROR, archive)));
        stream = CWriteImageStreamPtr(new CWriteStreamWithSimpleCodec(stream, creator));
    } else if (codec == AC_Deflate) {
        const Vtrl::CPtr<ISimpleCodecCreator> creator(new CZipEncoderCreator(nullptr));
        stream = CWriteImageStreamPtr(new CWriteStreamWithSimpleCodec(stream, creator));
        stream = CWriteImageStreamPtr(new CDiffPredictorWriteStream(stream, width, components));
    }
    return stream;
}

CArchiveReadChain CreateArchiveReadStream(Vtrl::CArchive& archive, int64_t length, int32_t width, int32_t height,
                                          int32_t codec, int32_t components)
{
    Vtrl::CheckInternal(archive.IsLoading());
    CheckCodecArguments(codec, components);
    CArchiveReadChain chain;
    chain.Decoded = CReadImageStreamPtr(new CArchiveReadStream(archive, length));
    if (codec == AC_Ccitt) {
        const Vtrl::CPtr<ISimpleCodecCreator> creator(
            new CCcittDecoderCreator(CcittParams(width, height), Callback(ERR_IMAGE_CCITT_CODEC_ERROR, archive)));
        chain.Decoded = CReadImageStreamPtr(new CReadStreamWithSimpleCodec(chain.Decoded, creator));
    } else if (codec == AC_Deflate) {
        const Vtrl::CPtr<ISimpleCodecCreator> creator(
            new CZipDecoderCreator(Callback(ERR_IMAGE_ZIP_CODEC_ERROR, archive)));
        chain.Decoded = CReadImageStreamPtr(new CReadStreamWithSimpleCodec(chain.Decoded, creator));
        chain.Rows = CReadImageStreamPtr(new CDiffPredictor(chain.Decoded, width, components));
        return chain;
    }
    chain.Rows = chain.Decoded;
    return chain;
}

void WriteImageToArchive(Vtrl::CArchive& archive, const Vtrl::CPtr<IImage>& image, int32_t compression)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(archive.IsStoring());
    const int32_t type = image->GetColorType();
    Vtrl::CheckInternal(type == ICT_RLE || type == ICT_Gray || type == ICT_RGB);
    Vtrl::CheckInternal(compression == 0 || compression == 1);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    Vtrl::CheckInternal(!info.IsNull());
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    Vtrl::CheckInternal(width >= 1 && height >= 1);
    // The chain is built first, so that an absent codec module leaves nothing half written.
    const int32_t codec = compression == 0 ? AC_None : (type == ICT_RLE ? AC_Ccitt : AC_Deflate);
    if (codec == AC_Deflate) {
        CheckComponentAvailable(ZipServicesName);
    }
    CWriteImageStreamPtr stream;
    if (!(type == ICT_RLE && compression == 0)) {
        stream = CreateArchiveWriteStream(archive, width, codec, type == ICT_RGB ? 3 : 1);
    }

    archive.SerializeVersion(ImageArchiveVersion);
    WriteImageInfo(archive, info);
    archive << type << compression;
    CLengthPatch length(archive);
    switch (type) {
    case ICT_RLE:
        if (compression == 0) {
            WriteRawBWRows(archive, image, width, height);
        } else {
            WriteBWImageToStream(image, *stream);
        }
        break;
    case ICT_Gray:
        WriteGrayImageToStream(image, *stream);
        break;
    default:
        WriteRGBImageToStream(image, *stream);
        break;
    }
    length.Patch();
}

Vtrl::CPtr<IImage> ReadImageFromArchive(Vtrl::CArchive& archive, IImageServices& services)
{
    Vtrl::CheckInternal(archive.IsLoading());
    archive.SerializeVersion(ImageArchiveVersion);
    const Vtrl::CPtr<CImageInfo> info(new CImageInfo(0, 0, 0, 0));
    info->Serialize(archive);
    int32_t type = 0;
    int32_t compression = 0;
    archive >> type >> compression;
    if (compression != 0 && compression != 1) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    const int64_t length = ReadDataLength(archive);
    const int64_t dataAt = archive.GetPosition();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    CheckImageData(archive, type, compression, width, height, length);

    const Vtrl::CPtr<IImageInfo> imageInfo(info.Get());
    Vtrl::CPtr<IImage> image;
    CArchiveReadChain chain;
    if (type == ICT_RLE) {
        image = services.CreateMemoryRLEImage(imageInfo);
        if (compression == 0) {
            ReadRawBWRows(archive, image, width, height, dataAt + length);
        } else {
            chain = CreateArchiveReadStream(archive, length, width, height, AC_Ccitt, 1);
            ReadBWImageFromStream(image, *chain.Rows);
        }
    } else {
        const int32_t codec = compression == 0 ? AC_None : AC_Deflate;
        chain = CreateArchiveReadStream(archive, length, width, height, codec, type == ICT_RGB ? 3 : 1);
        if (type == ICT_Gray) {
            image = services.CreateMappedGrayImage(imageInfo, 4);
            ReadGrayImageFromStream(image, *chain.Rows);
        } else {
            image = services.CreateMappedRGBImage(imageInfo, 4);
            ReadRGBImageFromStream(image, *chain.Rows);
        }
    }
    CheckDataEnd(archive, chain.Decoded.Get(), dataAt, length);
    return image;
}

// --- Regions ------------------------------------------------------------------------------------

void WriteRegionToArchive(Vtrl::CArchive& archive, const IRegion* region)
{
    Vtrl::CheckInternal(archive.IsStoring());
    if (region == nullptr) {
        archive.SerializeVersion(NullRegionVersion);
        return;
    }
    if (region->IsEmpty()) {
        archive.SerializeVersion(RegionArchiveVersion);
        archive << int32_t{0} << int32_t{0} << int32_t{0} << int32_t{0};
        return;
    }
    const Vtrl::CRect rect = region->GetBoundingRect();
    Vtrl::CheckInternal(!rect.IsEmpty());
    // The reader's limits, so that nothing is stored that cannot be read back.
    const int64_t codedWidth = rect.left < 0 ? int64_t{rect.right} - rect.left : int64_t{rect.right};
    const int64_t height = int64_t{rect.bottom} - rect.top;
    Vtrl::CheckInternal(codedWidth >= 1 && codedWidth <= RleMaxWidth);
    Vtrl::CheckInternal(height >= 1 && height <= RleMaxLineCount);
    const int32_t width = static_cast<int32_t>(codedWidth);
    const CWriteImageStreamPtr stream = CreateArchiveWriteStream(archive, width, AC_Ccitt, 1);
    // The coded rows start at x = 0: a region reaching left of 0 is coded from a shifted copy.
    const IRegion* coded = region;
    Vtrl::CPtr<IRegion> shifted;
    if (rect.left < 0) {
        shifted = Vtrl::CreateObject<IRegion>(u"Image.Region");
        shifted->Assign(*region);
        shifted->Offset(-rect.left, 0);
        coded = shifted.Get();
    }

    archive.SerializeVersion(RegionArchiveVersion);
    archive << rect.left << rect.top << rect.right << rect.bottom;
    CLengthPatch length(archive);
    stream->Start();
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        const CRleStroke* row = coded->GetRleLine(y);
        stream->Write(row, static_cast<int32_t>(WordBytes * CountRleLineWords(row)));
    }
    stream->Finish();
    length.Patch();
}

Vtrl::CPtr<IRegion> ReadRegionFromArchive(Vtrl::CArchive& archive)
{
    Vtrl::CheckInternal(archive.IsLoading());
    if (archive.SerializeVersion(RegionArchiveVersion) == NullRegionVersion) {
        return {};
    }
    Vtrl::CRect stored;
    archive >> stored.left >> stored.top >> stored.right >> stored.bottom;
    if (stored.IsEmpty()) {
        return Vtrl::CPtr<IRegion>(new CRegionImpl());
    }
    const int64_t spanX = int64_t{stored.right} - stored.left;
    const int64_t spanY = int64_t{stored.bottom} - stored.top;
    if (spanX > std::numeric_limits<int32_t>::max() || spanY > std::numeric_limits<int32_t>::max()) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    const int64_t length = ReadDataLength(archive);
    const int64_t dataAt = archive.GetPosition();
    const int64_t codedWidth = stored.left < 0 ? spanX : int64_t{stored.right};
    if (codedWidth > RleMaxWidth || spanY > RleMaxLineCount) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    const int32_t width = static_cast<int32_t>(codedWidth);
    const int32_t height = static_cast<int32_t>(spanY);
    const CArchiveReadChain chain = CreateArchiveReadStream(archive, length, width, height, AC_Ccitt, 1);

    // The rows grow as they arrive: the header alone never decides a large reservation. A row
    // holds at most the words of the rectangle's width.
    const int32_t room = RleLineRoom(static_cast<int32_t>(spanX));
    const int32_t firstX = std::max(stored.left, 0);
    Vtrl::CArray<CRleStroke> rows;
    for (int32_t i = 0; i < height; ++i) {
        for (int32_t k = 0;; ++k) {
            if (k == room) {
                archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
            }
            CRleStroke word{};
            ReadStreamExact(*chain.Rows, &word, static_cast<int32_t>(WordBytes));
            if (k == 0 && !IsRleTerminator(word) && word.Start < firstX) {
                archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
            }
            rows.Add(word);
            if (IsRleTerminator(word)) {
                break;
            }
        }
    }
    CheckDataEnd(archive, chain.Decoded.Get(), dataAt, length);
    if (!CheckRleLines(rows.GetPtr(), width, height)) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    Vtrl::CPtr<CRegionImpl> region(new CRegionImpl(rows.GetPtr(), height, Vtrl::CPoint{0, stored.top}));
    if (stored.left < 0) {
        region->Offset(stored.left, 0);
    }
    if (region->GetBoundingRect() != stored) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    return Vtrl::CPtr<IRegion>(region.Get());
}

} // namespace Image

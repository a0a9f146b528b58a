// The split of an A4 colour page at 300 dpi into the document's mapped planes (full chroma and
// 2 x 2 cells) and the merged colour image read back, beside libjpeg-turbo's planar conversion
// of the same pixels (tjEncodeYUV3 at 4:4:4 and 4:2:0, tjDecodeYUV) when it is built in; and
// the opening of an A4 colour document folder.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Image/imageservices.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/guid.h"
#include "Vtrl/module.h"
#include "benchimages.h"
#include "benchsetup.h"
#include "document/folder/colorplanes.h"
#include "document/folder/componentimages.h"
#include "document/folder/documentfiles.h"
#include "document/folder/imagedocumentimpl.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "imagemodel/stored/memoryrleimage.h"
#include "transforms/converters/identicalconverter.h"
#include <cstring>

#ifdef LUMIVEX_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

namespace {

// Times the split of a colour page into one luma and two chroma planes, the merge back, and the
// opening of a stored document. The pixels and the page image are built once and shared by the
// cases. Split creates its plane files in every turn, whereas SplitInMemory overwrites planes made
// beforehand, so the difference between them shows what the files cost. Merge fills its planes
// before the loop and times the way back. The pixel cases report the same bytes per turn, which
// lets their rates be compared with the plain copy and with TurboJPEG. The cases are registered by
// the initializer of g_registered.
constexpr int32_t Width = 2480;
constexpr int32_t Height = 3508;

// A page of smooth colour with noise, like a scanned photograph on paper.
const std::vector<uint8_t>& PagePixels()
{
    static const std::vector<uint8_t> pixels = BenchSetup::NoisyColorPixels(Width, Height, 126);
    return pixels;
}

using BenchSetup::Services;

// Plane files and the document folder share one prefix, so their names differ only in the last
// part.
Vtrl::CUnicodeString Folder(const char16_t* name)
{
    return BenchSetup::Folder(u"planesbench-", name);
}

// Hands out another reference to one shared image. Callers fetch it before their loops, which
// keeps generating the pixels out of the measurements.
Vtrl::CPtr<Image::IImage> Page()
{
    static const Vtrl::CPtr<Image::IImage> page =
        BenchPage::MakeColorImage(*Services(), PagePixels().data(), Width, Height);
    return page;
}

// Splits into planes mapped from bitmap files, as the document writes them.
void Split(benchmark::State& state, bool reduce)
{
    const Vtrl::CPtr<Image::IImage> page = Page();
    // The chroma planes must have the size that the chosen split fills. With 2 x 2 cells the page
    // of 2480 x 3508 gives chroma planes of 1240 x 1754.
    const int32_t cw = reduce ? Image::ReducedChromaSide(Width, 0) : Width;
    const int32_t ch = reduce ? Image::ReducedChromaSide(Height, 0) : Height;
    const Vtrl::CPtr<Image::CImageInfo> lumaInfo(new Image::CImageInfo(Width, Height, 300, 300));
    const Vtrl::CPtr<Image::CImageInfo> chromaInfo(new Image::CImageInfo(cw, ch, 150, 150));
    for (auto _ : state) {
        // Creating the three files belongs to the timed work, as does releasing them at the end of
        // the turn. The names stay the same, so later turns meet the files of earlier ones.
        const auto luma = Image::CreateMappedBitmapFile(*lumaInfo, Image::BK_Gray, Folder(u"y.qvdat"));
        const auto cb = Image::CreateMappedBitmapFile(*chromaInfo, Image::BK_Gray, Folder(u"cb.qvdat"));
        const auto cr = Image::CreateMappedBitmapFile(*chromaInfo, Image::BK_Gray, Folder(u"cr.qvdat"));
        if (reduce) {
            Image::SplitDownsampledColorComponents(page, luma, cb, cr, 0, 0);
        } else {
            Image::SplitColorComponents(page, luma, cb, cr);
        }
    }
    // Counts the source pixels at three bytes each, 2480 * 3508 * 3 = 26,099,520 bytes per turn,
    // whether or not the chroma is reduced.
    state.SetBytesProcessed(state.iterations() * int64_t{3} * Width * Height);
}

// Luma and chroma planes in memory for the page, chroma full or 2 x 2 reduced.
struct CMemoryPlanes {
    explicit CMemoryPlanes(bool reduce)
    {
        const int32_t cw = reduce ? Image::ReducedChromaSide(Width, 0) : Width;
        const int32_t ch = reduce ? Image::ReducedChromaSide(Height, 0) : Height;
        // Luma keeps the full page size in both modes; the flag changes the chroma planes alone.
        Luma = Services()->CreateMappedGrayImage(Width, Height, 300, 4);
        Cb = Services()->CreateMappedGrayImage(cw, ch, 300, 4);
        Cr = Services()->CreateMappedGrayImage(cw, ch, 300, 4);
    }
    Vtrl::CPtr<Image::IImage> Luma;
    Vtrl::CPtr<Image::IImage> Cb;
    Vtrl::CPtr<Image::IImage> Cr;
};

// The same split into planes in memory: the arithmetic without the new files' page faults.
void SplitInMemory(benchmark::State& state, bool reduce)
{
    const Vtrl::CPtr<Image::IImage> page = Page();
    // Made once and overwritten by each turn, so after the first turn the split writes to memory
    // that has already been touched.
    const CMemoryPlanes planes(reduce);
    const Vtrl::CPtr<Image::IImage>& luma = planes.Luma;
    const Vtrl::CPtr<Image::IImage>& cb = planes.Cb;
    const Vtrl::CPtr<Image::IImage>& cr = planes.Cr;
    for (auto _ : state) {
        if (reduce) {
            Image::SplitDownsampledColorComponents(page, luma, cb, cr, 0, 0);
        } else {
            Image::SplitColorComponents(page, luma, cb, cr);
        }
    }
    state.SetBytesProcessed(state.iterations() * int64_t{3} * Width * Height);
}

// The timed part is building the merged image and reading its lines. The split that supplies the
// planes runs once, before the loop.
void Merge(benchmark::State& state, bool reduce)
{
    const Vtrl::CPtr<Image::IImage> page = Page();
    const CMemoryPlanes planes(reduce);
    const Vtrl::CPtr<Image::IImage>& luma = planes.Luma;
    const Vtrl::CPtr<Image::IImage>& cb = planes.Cb;
    const Vtrl::CPtr<Image::IImage>& cr = planes.Cr;
    // One flag selects the plane sizes, the split and the merge. They have to agree, or a merge
    // for reduced chroma would be given full planes, or the reverse.
    if (reduce) {
        Image::SplitDownsampledColorComponents(page, luma, cb, cr, 0, 0);
    } else {
        Image::SplitColorComponents(page, luma, cb, cr);
    }
    for (auto _ : state) {
        const auto merged = reduce ? Image::BuildDownsampledMergedColorImage(luma, cb, cr, 0, 0)
                                   : Image::BuildMergedColorImage(luma, cb, cr);
        // Reading every line keeps the comparison fair whether the colours are computed when the
        // image is built or when a line is asked for.
        BenchPage::ReadAllLines<Image::IRGBImageReader>(merged, Height);
    }
    state.SetBytesProcessed(state.iterations() * int64_t{3} * Width * Height);
}

// The lower bound for the other pixel cases: one pass over the same bytes with no arithmetic.
// Asking for the size before the loop also makes sure that the pixels exist by then.
void CopyPeer(benchmark::State& state)
{
    std::vector<uint8_t> target(PagePixels().size());
    for (auto _ : state) {
        std::memcpy(target.data(), PagePixels().data(), target.size());
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t{3} * Width * Height);
}

#ifdef LUMIVEX_HAVE_TURBOJPEG
// Converts the shared BGR pixels to planar YUV without compressing them to JPEG. The handle and
// the output buffer are reused across turns.
void TurboEncode(benchmark::State& state, int subsampling)
{
    tjhandle handle = tjInitCompress();
    // The padding of 4 must match the one given to the encoder. Both plane widths, 2480 and 1240,
    // are multiples of 4, so no padding is added: 4:4:4 needs 26,099,520 bytes and 4:2:0 needs
    // 8,699,840 + 2 * 2,174,960 = 13,049,760.
    std::vector<uint8_t> yuv(tjBufSizeYUV2(Width, 4, Height, subsampling));
    for (auto _ : state) {
        // A pitch of 0 tells TurboJPEG that the rows are packed, here 2480 * 3 = 7440 bytes apart.
        tjEncodeYUV3(handle, PagePixels().data(), Width, 0, Height, TJPF_BGR, yuv.data(), 4, subsampling, 0);
        benchmark::DoNotOptimize(yuv.data());
    }
    tjDestroy(handle);
    state.SetBytesProcessed(state.iterations() * int64_t{3} * Width * Height);
}

// Prepares the planes with a compressor handle, then times the decoding with a decompressor
// handle, since the library ties each direction to its own kind of handle. Padding and subsampling
// have to be the same in both calls, because they determine where each plane starts.
void TurboDecode(benchmark::State& state, int subsampling)
{
    tjhandle compress = tjInitCompress();
    std::vector<uint8_t> yuv(tjBufSizeYUV2(Width, 4, Height, subsampling));
    tjEncodeYUV3(compress, PagePixels().data(), Width, 0, Height, TJPF_BGR, yuv.data(), 4, subsampling, 0);
    tjDestroy(compress);
    tjhandle handle = tjInitDecompress();
    std::vector<uint8_t> bgr(PagePixels().size());
    for (auto _ : state) {
        tjDecodeYUV(handle, yuv.data(), 4, subsampling, bgr.data(), Width, 0, Height, TJPF_BGR, 0);
        benchmark::DoNotOptimize(bgr.data());
    }
    tjDestroy(handle);
    state.SetBytesProcessed(state.iterations() * int64_t{3} * Width * Height);
}
#endif

void OpenDocument(benchmark::State& state)
{
    const Vtrl::CUnicodeString folder = Folder(u"doc");
    // The library may enter this function several times while it settles the number of iterations.
    // The static initializer writes the document on the first entry, and later entries go straight
    // to the opening.
    static const bool written = [&] {
        Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(PROPERTIES_MODULE));
        Vtrl::FileSystem::MakeDir(folder, true);
        const Vtrl::CPtr<Image::CImageDocumentImpl> document(new Image::CImageDocumentImpl());
        document->BindFolder(folder);
        document->Params->StoredSize = Vtrl::CSize(Width, Height);
        document->Params->Resolution = 300;
        document->Params->SourceResolution = 300;
        // Set before the parameters and components are written, so that both writers see a
        // document marked for reduced chroma.
        document->Params->Attributes = Image::DPB_ChromaDownsampled;
        // Both converters are identities over the page size, in keeping with the StoredSize set
        // above.
        document->Converters->First = new Image::CIdenticalCoordinatesConverter(Vtrl::CSize(Width, Height));
        document->Converters->Second = new Image::CIdenticalCoordinatesConverter(Vtrl::CSize(Width, Height));
        // The four writers share this stage, and the commit follows the last of them.
        Image::CDocumentFileStage stage(folder);
        Image::WriteParameters(*document, false, &stage);
        Image::WriteComponents(*document, Page(), false, &stage);
        // The services make a memory black-and-white page white.
        const Vtrl::CPtr<Image::IImage> white = Services()->CreateMemoryRLEImage(Width, Height, 300);
        Image::WriteBWPage(*document, white, false, &stage);
        Image::WriteConverters(*document, false, &stage);
        stage.Commit(false);
        return true;
    }();
    (void)written;
    for (auto _ : state) {
        // A new document in each turn, so no opening can profit from what an earlier one left in
        // the object. Constructing and releasing it is counted too.
        const Vtrl::CPtr<Image::CImageDocumentImpl> document(new Image::CImageDocumentImpl());
        benchmark::DoNotOptimize(document->Open(folder, false));
    }
}

// The initializer runs for its side effect of registering the cases; the value itself carries
// nothing. The lambdas without captures fix the mode, as the registered function receives the
// state alone. The 4:4:4 rows are the counterparts of the full split and merge, and the 4:2:0 rows
// those of the 2x2 ones.
const bool g_registered = [] {
    BenchPage::Register("A4 colour/memcpy of the pixels", CopyPeer);
    BenchPage::Register("A4 colour/split into mapped planes, full", [](benchmark::State& s) { Split(s, false); });
    BenchPage::Register("A4 colour/split into mapped planes, 2x2", [](benchmark::State& s) { Split(s, true); });
    BenchPage::Register("A4 colour/split into memory planes, full",
                        [](benchmark::State& s) { SplitInMemory(s, false); });
    BenchPage::Register("A4 colour/split into memory planes, 2x2", [](benchmark::State& s) { SplitInMemory(s, true); });
    BenchPage::Register("A4 colour/merged image read, full", [](benchmark::State& s) { Merge(s, false); });
    BenchPage::Register("A4 colour/merged image read, 2x2", [](benchmark::State& s) { Merge(s, true); });
#ifdef LUMIVEX_HAVE_TURBOJPEG
    BenchPage::Register("A4 colour/tjEncodeYUV3 4:4:4", [](benchmark::State& s) { TurboEncode(s, TJSAMP_444); });
    BenchPage::Register("A4 colour/tjEncodeYUV3 4:2:0", [](benchmark::State& s) { TurboEncode(s, TJSAMP_420); });
    BenchPage::Register("A4 colour/tjDecodeYUV 4:4:4", [](benchmark::State& s) { TurboDecode(s, TJSAMP_444); });
    BenchPage::Register("A4 colour/tjDecodeYUV 4:2:0", [](benchmark::State& s) { TurboDecode(s, TJSAMP_420); });
#endif
    BenchPage::Register("A4 colour document/open", OpenDocument);
    return true;
}();

} // namespace

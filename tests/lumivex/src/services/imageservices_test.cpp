// The image services object: the singleton, the size limit, image creation, fetcher wraps, copying and pasting.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Image/garbagecollector.h"
#include "Image/image.h"
#include "Image/imageerrors.h"
#include "Image/imageservices.h"
#include "Image/region.h"
#include "Image/rlestroke.h"
#include "Vtrl/errors.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "imageinfotesting.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "imagemodel/stored/memoryrasterimage.h"
#include "modulesstarted.h"
#include "services.h"
#include "services/imageservices.h"

namespace {

using Image::CRleStroke;
using Image::ICT_Gray;
using Image::ICT_RGB;
using Image::ICT_RLE;
using Image::IImage;
using Image::IImageInfo;
using Image::IImageServices;
using Image::TImageColorType;
using Vtrl::CPtr;

// Started by the initialiser of a namespace-scope variable, so that the modules are up before a
// test of this file asks for the services.
const auto* const g_imageservicesModules = TestSupport::StartModules();

using TestSupport::Services;

// Builds the information directly, not through the services, so it also accepts sizes over their
// limit. The size tests need that: Info(32513, 5) succeeds and the refusal comes from the
// operation that receives it. The default of 300 dpi equals what StoredImage uses.
CPtr<IImageInfo> Info(int32_t width, int32_t height, int32_t dpi = 300)
{
    return CPtr<IImageInfo>(new Image::CImageInfo(width, height, dpi, dpi));
}

// --- A dense model of an image -------------------------------------------------------------------

// Pixels one after another, row by row: 0 or 1 (black) for black-and-white, darkness bytes for
// gray, blue, green, red for colour.
struct CDense {
    TImageColorType Type = ICT_Gray;
    int32_t Width = 0;
    int32_t Height = 0;
    // Holds Width * Height * Bpp() bytes with no padding between rows. The constructor fills them
    // with 0, which is white in every kind, so a freshly made model doubles as the expected
    // content of a blank image.
    std::vector<uint8_t> Pixels;

    CDense() = default;
    // The size of Pixels calls Bpp(), which reads Type. Members are initialised in the order of
    // their declaration, so Type must stay declared before Pixels. The product is formed in
    // size_t; a colour model of 10 x 3 gets 90 bytes.
    CDense(TImageColorType type, int32_t width, int32_t height)
        : Type(type), Width(width), Height(height), Pixels(static_cast<size_t>(width) * height * Bpp())
    {
    }
    int32_t Bpp() const { return Type == ICT_RGB ? 3 : 1; }
    // Rows follow each other without alignment, unlike the lines of a mapped image: row 2 of a
    // colour model 10 pixels wide starts at byte 60.
    uint8_t* Row(int32_t y) { return Pixels.data() + static_cast<size_t>(y) * Width * Bpp(); }
    const uint8_t* Row(int32_t y) const { return Pixels.data() + static_cast<size_t>(y) * Width * Bpp(); }
    // Compares type, width and height as well as the pixels, so a 2 x 3 model differs from a 3 x 2
    // one even when the bytes agree. Tests that compare models therefore check the geometry too.
    friend bool operator==(const CDense&, const CDense&) = default;
};

// The generator is taken by reference and moves on with each call, so two models drawn in a row
// differ while a fixed seed repeats the whole sequence.
CDense RandomDense(TImageColorType type, int32_t width, int32_t height, std::mt19937& random)
{
    CDense dense(type, width, height);
    std::uniform_int_distribution<int> byte(0, 255);
    // Black-and-white pixels come in runs, so that lines have strokes of every length.
    int black = 0;
    // The loop runs over all pixels without regard to rows, so the current colour carries over a
    // row end. Rows can thus start black and strokes can reach the right edge.
    for (uint8_t& pixel : dense.Pixels) {
        if (type == ICT_RLE) {
            // The colour changes for 80 of the 256 byte values, a chance of about 0.31 per pixel,
            // which gives runs of 3.2 pixels on average.
            if (byte(random) < 80) {
                black ^= 1;
            }
            pixel = static_cast<uint8_t>(black);
        } else {
            pixel = static_cast<uint8_t>(byte(random));
        }
    }
    return dense;
}

// The run-length line of a row of 0 and 1 pixels.
std::vector<CRleStroke> RowToStrokes(const uint8_t* row, int32_t width)
{
    // Start is included and End is not: the row 0 1 1 0 1 gives the strokes {1, 3} and {4, 5},
    // then the terminator.
    std::vector<CRleStroke> strokes;
    int32_t x = 0;
    while (x < width) {
        if (row[x] == 0) {
            ++x;
            continue;
        }
        const int32_t start = x;
        // Runs to the end of the black stretch, so each stroke is as long as possible and two
        // neighbours have at least one white pixel between them. The word-by-word comparisons
        // below rely on this form.
        while (x < width && row[x] != 0) {
            ++x;
        }
        // The casts lose nothing for images the services accept: a side is at most 32512, below
        // the int16_t maximum of 32767.
        strokes.push_back({static_cast<int16_t>(start), static_cast<int16_t>(x)});
    }
    // Added for a white row too, so the result is never empty and its size counts the terminator.
    // Callers pass that size on to mark the end of a written line.
    strokes.push_back(RleTerminator);
    return strokes;
}

// Returns void because the ASSERT macros of GoogleTest leave the function with a plain return. A
// stroke that is empty or reaches outside the row is reported before it is painted, which keeps
// the fill within the row's width bytes.
void StrokesToRow(const CRleStroke* line, uint8_t* row, int32_t width)
{
    // Only black is painted below, so white has to be laid down first.
    std::fill_n(row, width, uint8_t{0});
    for (; !IsRleTerminator(*line); ++line) {
        ASSERT_LE(0, line->Start);
        ASSERT_LT(line->Start, line->End);
        ASSERT_LE(line->End, width);
        std::fill(row + line->Start, row + line->End, uint8_t{1});
    }
}

// Takes type and size from the image itself and not from the caller, so comparing the result with
// a model also checks what the image reports about itself. One line at a time is locked, copied
// out and unlocked.
CDense ReadDense(const CPtr<IImage>& image)
{
    const CPtr<IImageInfo> info = image->GetImageInfo();
    CDense dense(image->GetColorType(), info->GetWidth(), info->GetHeight());
    const size_t bytes = static_cast<size_t>(dense.Width) * dense.Bpp();
    if (dense.Type == ICT_RLE) {
        CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
        for (int32_t y = 0; y < dense.Height; ++y) {
            // The strokes are turned into pixels while the line is still locked; nothing refers to
            // them after UnlockLine.
            StrokesToRow(reader->LockLine(y), dense.Row(y), dense.Width);
            reader->UnlockLine(y);
        }
    } else if (dense.Type == ICT_Gray) {
        CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
        for (int32_t y = 0; y < dense.Height; ++y) {
            // Copies the pixel bytes only, so padding at the end of a stored line does not enter
            // the comparison. A colour line of 10 pixels gives 30 bytes even where the stride is
            // 32.
            std::memcpy(dense.Row(y), reader->LockLine(y), bytes);
            reader->UnlockLine(y);
        }
    } else {
        CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(image);
        for (int32_t y = 0; y < dense.Height; ++y) {
            std::memcpy(dense.Row(y), reader->LockLine(y), bytes);
            reader->UnlockLine(y);
        }
    }
    return dense;
}

// The image must have the type and size of the model, because both the writer and the number of
// lines are taken from the model.
void WriteDense(const CPtr<IImage>& image, const CDense& dense)
{
    const size_t bytes = static_cast<size_t>(dense.Width) * dense.Bpp();
    if (dense.Type == ICT_RLE) {
        CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(image);
        for (int32_t y = 0; y < dense.Height; ++y) {
            const std::vector<CRleStroke> strokes = RowToStrokes(dense.Row(y), dense.Width);
            // Run-length lines vary in length, so they are written in two steps: BeginLine gives
            // the room, and EndLine is told where the written words stop, one past the terminator.
            // The line is unlocked only after that.
            CRleStroke* room = writer->BeginLine(y);
            std::copy(strokes.begin(), strokes.end(), room);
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

// A writable image of the services (memory run-length or mapped) holding `dense`.
CPtr<IImage> StoredImage(const CDense& dense)
{
    const CPtr<IImageServices> services = Services();
    CPtr<IImage> image;
    // Run-length images live in memory, while gray and colour ones are mapped. The 4 is the row
    // alignment: a gray line of 33 pixels takes 36 bytes, so the copying code meets strides that
    // differ from the width.
    switch (dense.Type) {
    case ICT_RLE:
        image = services->CreateMemoryRLEImage(dense.Width, dense.Height, 300);
        break;
    case ICT_Gray:
        image = services->CreateMappedGrayImage(dense.Width, dense.Height, 300, 4);
        break;
    default:
        image = services->CreateMappedRGBImage(dense.Width, dense.Height, 300, 4);
        break;
    }
    WriteDense(image, dense);
    return image;
}

// --- A fetcher over a dense model ----------------------------------------------------------------

// Serves the lines of a dense model in bands of `Band` lines and counts its calls.
template <Image::TImageColorType C> class CDenseFetcher final : public Image::ImageKindTraits<C>::Fetcher {
public:
    using Writer = typename Image::ImageKindTraits<C>::Writer;

    // Keeps its own copy of the model, so the caller's may change or go. The band must be
    // positive, since FetchLines divides by it.
    CDenseFetcher(CDense dense, int32_t band) : Dense(std::move(dense)), Band(band) {}

    // Writes the whole band around the requested line, not just that line, so the number of calls
    // shows how many bands were asked for. Each line is unlocked before the next one is begun.
    void FetchLines(int32_t y, Writer& writer) override
    {
        ++Calls;
        const int32_t first = y / Band * Band;
        const int32_t last = std::min(Dense.Height, first + Band);
        for (int32_t i = first; i < last; ++i) {
            // Has to be if constexpr: the two branches use different writer operations, and the
            // branch not taken is left uninstantiated for the other kinds.
            if constexpr (C == Image::ICT_RLE) {
                const std::vector<CRleStroke> strokes = RowToStrokes(Dense.Row(i), Dense.Width);
                CRleStroke* room = writer.BeginLine(i);
                std::copy(strokes.begin(), strokes.end(), room);
                writer.EndLine(i, room + strokes.size());
            } else {
                std::memcpy(writer.LockLine(i), Dense.Row(i), static_cast<size_t>(Dense.Width) * Dense.Bpp());
            }
            writer.UnlockLine(i);
        }
    }

    CDense Dense;
    int32_t Band;
    // Read from outside through the address that CachedImage hands out, which is how tests tell a
    // fetch from a line still kept.
    int32_t Calls = 0;
};

using CGrayFetcher = CDenseFetcher<Image::ICT_Gray>;
using CRGBFetcher = CDenseFetcher<Image::ICT_RGB>;
using CRLEFetcher = CDenseFetcher<Image::ICT_RLE>;

// A cached image of the services over a counting fetcher of `dense`; `calls` sees its count.
CPtr<IImage> CachedImage(const CDense& dense, int32_t band, const int32_t** calls = nullptr)
{
    const CPtr<IImageServices> services = Services();
    const CPtr<IImageInfo> info = Info(dense.Width, dense.Height);
    switch (dense.Type) {
    case ICT_RLE: {
        CPtr<CRLEFetcher> fetcher(new CRLEFetcher(dense, band));
        // The address points into the fetcher, and the local reference to the fetcher ends with
        // this function. The caller may read the count only while the returned image, which holds
        // the fetcher, is alive.
        if (calls != nullptr) {
            *calls = &fetcher->Calls;
        }
        return services->CreateCachedRLEImage(info, fetcher);
    }
    case ICT_Gray: {
        CPtr<CGrayFetcher> fetcher(new CGrayFetcher(dense, band));
        if (calls != nullptr) {
            *calls = &fetcher->Calls;
        }
        return services->CreateCachedGrayImage(info, fetcher);
    }
    default: {
        CPtr<CRGBFetcher> fetcher(new CRGBFetcher(dense, band));
        if (calls != nullptr) {
            *calls = &fetcher->Calls;
        }
        return services->CreateCachedRGBImage(info, fetcher);
    }
    }
}

// Feeds both parameterised suites and the loops over kinds in the copying tests. The helpers above
// treat whatever is neither run-length nor gray as colour.
const TImageColorType AllTypes[] = {ICT_RLE, ICT_Gray, ICT_RGB};

std::string TypeName(TImageColorType type)
{
    return type == ICT_RLE ? "RLE" : type == ICT_Gray ? "Gray" : "RGB";
}

// GoogleTest appends this to the test name, so it must be unique and limited to letters, digits
// and underscores. A test then reads AllTypes/ImageServicesPaste.MatchesTheDenseModel/Gray.
std::string ParamName(const ::testing::TestParamInfo<TImageColorType>& info)
{
    return TypeName(info.param);
}

// --- Errors --------------------------------------------------------------------------------------

bool RaisesInternal(const std::function<void()>& call)
{
    // False means that the call returned normally. An exception of an unrelated type is not caught
    // here and fails the test by itself instead of passing for a missing error.
    try {
        call();
    } catch (const Vtrl::CInternalError&) {
        return true;
    }
    return false;
}

// The parameter text of ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG, or why the call did not raise it.
std::string SizeErrorText(const std::function<void()>& call)
{
    // Every outcome becomes a string, so one comparison with the expected text covers them all and
    // a mismatch prints what happened instead. Check errors are looked at first because only they
    // can be asked for an error name and parameters.
    try {
        call();
    } catch (const Vtrl::CCheckException& error) {
        if (!error.Is(Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG)) {
            return "other check error " + error.GetErrorName().ToUtf8();
        }
        return error.GetParam(0).ToUtf8();
    } catch (const Vtrl::CException& error) {
        return std::string("other error: ") + error.what();
    }
    return "no error";
}

// ================================================================================================
// The object
// ================================================================================================

TEST(ImageServices, IsOneObjectForEveryCreation)
{
    const CPtr<IImageServices> first = Vtrl::CreateObject<IImageServices>(u"Image.ImageServices");
    const CPtr<IImageServices> second = Vtrl::CreateObject<IImageServices>(u"Image.ImageServices");
    EXPECT_EQ(first.Get(), second.Get());
    // Confirms that the registered name leads to this implementation and not merely to some object
    // with the interface.
    EXPECT_NE(dynamic_cast<Image::CImageServices*>(first.Get()), nullptr);
    EXPECT_EQ(Services().Get(), first.Get());
}

TEST(ImageServices, ConcurrentFirstRequestsGetOneObject)
{
    constexpr int Threads = 8;
    std::vector<IImageServices*> seen(Threads, nullptr);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i) {
        // The index is captured by value because the loop goes on changing it; the rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            // A spinning barrier: each thread counts itself in and waits until all eight have
            // arrived, so that the requests overlap as closely as possible.
            while (ready.load() < Threads) {
            }
            const CPtr<IImageServices> services = Vtrl::CreateObject<IImageServices>(u"Image.ImageServices");
            // Each thread writes its own element of a vector that already has its full size, so no
            // lock is needed.
            seen[static_cast<size_t>(i)] = services.Get();
        });
    }
    // The joins must come before the results are read: they make the threads' writes visible here
    // and end all use of the captured locals.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (IImageServices* services : seen) {
        EXPECT_NE(services, nullptr);
        EXPECT_EQ(services, seen[0]);
    }
    EXPECT_EQ(Services().Get(), seen[0]);
}

// Hosts and modules call the operations by slot: the virtual-table position of each operation is
// part of the interface. (Itanium C++ ABI: a pointer to a virtual member holds 1 + its vtable
// offset in bytes; IImageServices has its own vtable, IObject being a virtual base.)
template <class F> int64_t Slot(F member)
{
    // A member pointer in this ABI is two words, the function word and the adjustment of this. The
    // assertion stops the build where the layout has another size, and memcpy reads the words
    // without breaking the aliasing rules.
    static_assert(sizeof(F) == 2 * sizeof(intptr_t));
    intptr_t words[2];
    std::memcpy(words, &member, sizeof words);
    // With pointers of 8 bytes, the operation in slot 3 lies at offset 24, so its word is 25 and
    // (25 - 1) / 8 gives 3 again.
    return (words[0] - 1) / static_cast<intptr_t>(sizeof(void*));
}

TEST(ImageServices, OperationsKeepTheirSlots)
{
    using S = IImageServices;
    using Info = const CPtr<IImageInfo>&;
    using Img = const CPtr<IImage>&;
    using Mode = const CPtr<Image::ICreateDocumentMode>&;
    using Str = const Vtrl::CUnicodeString&;
    using Cb = Image::IBitmapConstructionCallback*;
    using Pic = CPtr<IImage>;
    // Listed in the order of the interface, since an element's index is the slot expected for it.
    // Overloaded operations need the static_cast to name one overload; the overloads of a name
    // occupy slots of their own, so their order counts as well.
    const int64_t slots[] = {
        Slot(&S::GetFileFormats),
        Slot(&S::CreateImageFileWriter),
        Slot(&S::OpenImageFile),
        Slot(&S::CreateFileOpener),
        Slot(&S::CreateImageInfo),
        Slot(static_cast<Pic (S::*)(Info, const CPtr<Image::IRGBImageFetcher>&)>(&S::CreateCachedRGBImage)),
        Slot(static_cast<Pic (S::*)(int32_t, int32_t, int32_t, const CPtr<Image::IRGBImageFetcher>&)>(
            &S::CreateCachedRGBImage)),
        Slot(static_cast<Pic (S::*)(Info, const CPtr<Image::IGrayImageFetcher>&)>(&S::CreateCachedGrayImage)),
        Slot(static_cast<Pic (S::*)(int32_t, int32_t, int32_t, const CPtr<Image::IGrayImageFetcher>&)>(
            &S::CreateCachedGrayImage)),
        Slot(static_cast<Pic (S::*)(Info, const CPtr<Image::IRLEImageFetcher>&)>(&S::CreateCachedRLEImage)),
        Slot(static_cast<Pic (S::*)(int32_t, int32_t, int32_t, const CPtr<Image::IRLEImageFetcher>&)>(
            &S::CreateCachedRLEImage)),
        Slot(static_cast<Pic (S::*)(Info, int32_t)>(&S::CreateMappedRGBImage)),
        Slot(static_cast<Pic (S::*)(int32_t, int32_t, int32_t, int32_t)>(&S::CreateMappedRGBImage)),
        Slot(static_cast<Pic (S::*)(Info, int32_t)>(&S::CreateMappedGrayImage)),
        Slot(static_cast<Pic (S::*)(int32_t, int32_t, int32_t, int32_t)>(&S::CreateMappedGrayImage)),
        Slot(static_cast<Pic (S::*)(Info)>(&S::CreateMemoryRLEImage)),
        Slot(static_cast<Pic (S::*)(int32_t, int32_t, int32_t)>(&S::CreateMemoryRLEImage)),
        Slot(&S::CopyImageToMemory),
        Slot(&S::CreateGrayBufferedImage),
        Slot(&S::CopyImage),
        Slot(&S::CopyImageAtOffset),
        Slot(&S::CreateImageWithModifiedInfo),
        Slot(static_cast<Pic (S::*)(Os::HBITMAP, int32_t, int32_t)>(&S::CreateImageFromBitmap)),
        Slot(static_cast<Pic (S::*)(Os::HBITMAP, int32_t)>(&S::CreateImageFromBitmap)),
        Slot(static_cast<CPtr<Image::IImageFile> (S::*)(Os::HANDLE, int32_t, int32_t)>(&S::OpenImageFromDIB)),
        Slot(static_cast<CPtr<Image::IImageFile> (S::*)(Os::HANDLE, int32_t)>(&S::OpenImageFromDIB)),
        Slot(&S::GetDocumentFileType),
        Slot(&S::OpenDocument),
        Slot(&S::OpenDocumentFolder),
        Slot(static_cast<CPtr<Image::IImageDocument> (S::*)(Img, Img, Mode, Str, uint32_t)>(&S::CreateDocument)),
        Slot(static_cast<CPtr<Image::IImageDocument> (S::*)(Img, Mode, Str, uint32_t)>(&S::CreateDocument)),
        Slot(&S::CreateDocumentFromPart),
        Slot(&S::SerializeDocument),
        Slot(&S::SerializeDocumentShared),
        Slot(&S::LoadDocumentImage),
        Slot(&S::LoadDocumentPreview),
        Slot(&S::CreateAuxiliaryImage),
        Slot(&S::WriteImage),
        Slot(&S::ReadImage),
        Slot(&S::WriteRegion),
        Slot(&S::ReadRegion),
        Slot(&S::RegionToBWImage),
        Slot(&S::BWImageToRegion),
        Slot(&S::ApplyModification),
        Slot(&S::ApplyModificationCore),
        Slot(&S::CreateBitmapFromModifiedImage),
        Slot(&S::GetBitmapBufferSize),
        Slot(&S::GetModifiedBitmapBufferSize),
        Slot(static_cast<Os::HBITMAP (S::*)(Img, uint32_t, Cb)>(&S::CreateBitmapFromImage)),
        Slot(static_cast<Os::HBITMAP (S::*)(Img, bool, bool, Cb)>(&S::CreateBitmapFromImage)),
        Slot(&S::FindTextColors),
        Slot(&S::FindBackgroundColors),
        Slot(&S::FindBlobColors),
        Slot(&S::GetImageBackgroundColor),
        Slot(&S::FindSkewAngles),
        Slot(&S::CalculateResolution),
        Slot(&S::GetMemoryLimit),
        Slot(&S::SetMemoryLimit),
        Slot(&S::GetUsedMemory),
        Slot(&S::CollectGarbage),
        Slot(&S::CreateMemoryGrayImage),
        Slot(&S::IsResolutionOutOfRange),
        Slot(&S::ReservedNoOperation),
        Slot(&S::ReservedFalse),
        Slot(&S::CreateDiffPredictorWriteStream),
        Slot(&S::CreateWriteStreamWithSimpleCodec),
        Slot(&S::DetectBarcodeOrientation),
        Slot(static_cast<Pic (S::*)(Info, Image::CRGBColor)>(&S::CreateBlankRGBImage)),
        Slot(static_cast<Pic (S::*)(int32_t, int32_t, int32_t, Image::CRGBColor)>(&S::CreateBlankRGBImage)),
        Slot(static_cast<Pic (S::*)(Info, Image::CGrayColor)>(&S::CreateBlankGrayImage)),
        Slot(static_cast<Pic (S::*)(int32_t, int32_t, int32_t, Image::CGrayColor)>(&S::CreateBlankGrayImage)),
        Slot(static_cast<Pic (S::*)(Info, bool)>(&S::CreateBlankRLEImage)),
        Slot(static_cast<Pic (S::*)(int32_t, int32_t, int32_t, bool)>(&S::CreateBlankRLEImage)),
        Slot(&S::DetectDocumentEdges),
        Slot(&S::GetOrientation),
        Slot(&S::CreateRleImageData),
        Slot(&S::CreateImageFromRleImageData),
    };
    // Adding or removing an operation without changing this list stops the build, so the loop
    // below cannot run over a list of another length.
    static_assert(std::size(slots) == Image::ImageServicesOperationCount);
    for (int64_t i = 0; i < Image::ImageServicesOperationCount; ++i) {
        EXPECT_EQ(slots[i], i) << "operation " << i;
    }
}

// ================================================================================================
// The size limit
// ================================================================================================

// Every operation that makes an image from a size or an information, as (width, height) -> image.
struct CCreator {
    // Begins with the operation's slot number, as in the list of OperationsKeepTheirSlots. The
    // number is not only for messages: ZeroAndNegativeSizesMakeOnlyInformation picks out operation
    // 4 by it.
    const char* Name;
    // Returns the common base so that information and images fit into one list; callers use
    // dynamic_cast to get back to the kind they need.
    std::function<CPtr<Vtrl::IObject>(int32_t, int32_t)> Create;
};

std::vector<CCreator> SizeCheckedCreators()
{
    const CPtr<IImageServices> s = Services();
    // One-pixel fetchers serve for every requested size, because the size tests read no lines and
    // the argument only has to be present.
    const CPtr<CGrayFetcher> gray(new CGrayFetcher(CDense(ICT_Gray, 1, 1), 1));
    const CPtr<CRGBFetcher> rgb(new CRGBFetcher(CDense(ICT_RGB, 1, 1), 1));
    const CPtr<CRLEFetcher> rle(new CRLEFetcher(CDense(ICT_RLE, 1, 1), 1));
    using R = CPtr<Vtrl::IObject>;
    // The lambdas capture by value, so each one keeps its own references to the services and
    // fetchers after this function has returned.
    return {
        {"4 image information", [=](int32_t w, int32_t h) { return R(s->CreateImageInfo(w, h, 300, 300, {}, {})); }},
        {"5 cached colour (information)",
         [=](int32_t w, int32_t h) { return R(s->CreateCachedRGBImage(Info(w, h), rgb)); }},
        {"6 cached colour", [=](int32_t w, int32_t h) { return R(s->CreateCachedRGBImage(w, h, 300, rgb)); }},
        {"7 cached gray (information)",
         [=](int32_t w, int32_t h) { return R(s->CreateCachedGrayImage(Info(w, h), gray)); }},
        {"8 cached gray", [=](int32_t w, int32_t h) { return R(s->CreateCachedGrayImage(w, h, 300, gray)); }},
        {"9 cached run-length (information)",
         [=](int32_t w, int32_t h) { return R(s->CreateCachedRLEImage(Info(w, h), rle)); }},
        {"10 cached run-length", [=](int32_t w, int32_t h) { return R(s->CreateCachedRLEImage(w, h, 300, rle)); }},
        {"11 mapped colour (information)",
         [=](int32_t w, int32_t h) { return R(s->CreateMappedRGBImage(Info(w, h), 4)); }},
        {"12 mapped colour", [=](int32_t w, int32_t h) { return R(s->CreateMappedRGBImage(w, h, 300, 4)); }},
        {"13 mapped gray (information)",
         [=](int32_t w, int32_t h) { return R(s->CreateMappedGrayImage(Info(w, h), 4)); }},
        {"14 mapped gray", [=](int32_t w, int32_t h) { return R(s->CreateMappedGrayImage(w, h, 300, 4)); }},
        {"15 memory run-length (information)",
         [=](int32_t w, int32_t h) { return R(s->CreateMemoryRLEImage(Info(w, h))); }},
        {"16 memory run-length", [=](int32_t w, int32_t h) { return R(s->CreateMemoryRLEImage(w, h, 300)); }},
    };
}

TEST(ImageServicesSizeLimit, SideOf32512IsAccepted)
{
    for (const CCreator& creator : SizeCheckedCreators()) {
        SCOPED_TRACE(creator.Name);
        // Each side is tried at the limit while the other is 2, which keeps the images small: a
        // mapped colour image of 32512 x 2 needs 195072 bytes of pixels. Both orders are needed to
        // show that width and height are each allowed that far.
        for (const auto& [w, h] : {std::pair{32512, 2}, std::pair{2, 32512}}) {
            const CPtr<Vtrl::IObject> object = creator.Create(w, h);
            ASSERT_FALSE(object.IsNull());
            const auto* image = dynamic_cast<IImage*>(object.Get());
            // Operation 4 returns the information itself, the others an image that has to be asked
            // for it.
            const CPtr<IImageInfo> info =
                image != nullptr ? image->GetImageInfo() : CPtr<IImageInfo>(dynamic_cast<IImageInfo*>(object.Get()));
            ASSERT_FALSE(info.IsNull());
            EXPECT_EQ(info->GetWidth(), w);
            EXPECT_EQ(info->GetHeight(), h);
        }
    }
}

// The text names the limit whatever size was asked for; nothing is created (no image registers
// with the memory budget, no fetcher is kept).
TEST(ImageServicesSizeLimit, LargerSideIsRefusedWithTheLimitText)
{
    // One side over the limit is enough, whichever it is. The pair of INT32_MAX would overflow a
    // 32-bit product, and {-5, 32513} shows that the limit is tested ahead of the sign: it gives
    // the limit text and not the internal error.
    const std::pair<int32_t, int32_t> sizes[] = {
        {32513, 1}, {1, 32513}, {32513, 32513}, {40000, 7}, {INT32_MAX, INT32_MAX}, {-5, 32513}};
    for (const CCreator& creator : SizeCheckedCreators()) {
        SCOPED_TRACE(creator.Name);
        for (const auto& [w, h] : sizes) {
            // Taken anew for each size, so a consumer left registered is reported with the very
            // call that left it.
            const int32_t consumers = GarbageCollector::RegisteredMemoryConsumerCount();
            EXPECT_EQ(SizeErrorText([&] { creator.Create(w, h); }), "32512 x 32512") << w << " x " << h;
            EXPECT_EQ(GarbageCollector::RegisteredMemoryConsumerCount(), consumers);
        }
    }
}

TEST(ImageServicesSizeLimit, RefusedCachedImageKeepsNoFetcher)
{
    const CPtr<CGrayFetcher> fetcher(new CGrayFetcher(CDense(ICT_Gray, 1, 1), 1));
    // Measured while only the test holds the fetcher; an unchanged count after the refusal shows
    // that no reference was left behind.
    const int32_t count = fetcher->GetRefCount();
    EXPECT_EQ(SizeErrorText([&] { Services()->CreateCachedGrayImage(Info(32513, 5), fetcher); }), "32512 x 32512");
    EXPECT_EQ(fetcher->GetRefCount(), count);
}

// Zero and negative sizes pass the limit test; only the information accepts them, the images
// refuse them as the internal error.
TEST(ImageServicesSizeLimit, ZeroAndNegativeSizesMakeOnlyInformation)
{
    for (const CCreator& creator : SizeCheckedCreators()) {
        SCOPED_TRACE(creator.Name);
        for (const auto& [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-1, -1}, std::pair{-7, 3}}) {
            // The space after the digit restricts the match to operation 4 itself, so that a
            // number merely beginning with 4 would not be taken for it.
            if (std::string(creator.Name).starts_with("4 ")) {
                // The temporary returned by Create lives until the end of this declaration, so
                // info has taken its own reference before the temporary lets go.
                const CPtr<IImageInfo> info(dynamic_cast<IImageInfo*>(creator.Create(w, h).Get()));
                ASSERT_FALSE(info.IsNull());
                EXPECT_EQ(info->GetWidth(), w);
                EXPECT_EQ(info->GetHeight(), h);
            } else {
                EXPECT_TRUE(RaisesInternal([&] { creator.Create(w, h); })) << w << " x " << h;
            }
        }
    }
}

// ================================================================================================
// Image information and stored images
// ================================================================================================

TEST(ImageServicesCreation, ImageInformationSharesMetadataAndCopiesProperties)
{
    const CPtr<IImageServices> services = Services();
    const CPtr<Image::CImageInfo> full = ImageInfoTesting::FullInfo();
    const CPtr<Image::IMetadata> metadata = full->GetMetadata();
    const CPtr<IPropertySet> properties = full->GetPropertySet();
    // The two resolutions differ, so an exchange of the horizontal and vertical values would show
    // below.
    const CPtr<IImageInfo> info = services->CreateImageInfo(30, 20, 300, 150, metadata, properties);
    EXPECT_EQ(info->GetWidth(), 30);
    EXPECT_EQ(info->GetHeight(), 20);
    EXPECT_EQ(info->GetHorizontalResolution(), 300);
    EXPECT_EQ(info->GetVerticalResolution(), 150);
    // Metadata is the same object, while the property set is another object with equal content: a
    // later change to the caller's properties does not reach the information.
    EXPECT_EQ(info->GetMetadata().Get(), metadata.Get());
    ASSERT_FALSE(info->GetPropertySet().IsNull());
    EXPECT_NE(info->GetPropertySet().Get(), properties.Get());
    EXPECT_EQ(ImageInfoTesting::ValueOf(*info->GetPropertySet(), u"p"), 7);

    // Absent metadata and properties stay null instead of being replaced by empty objects. A
    // resolution of 0 is accepted, and only negative values raise the internal error.
    const CPtr<IImageInfo> bare = services->CreateImageInfo(1, 1, 0, 0, {}, {});
    EXPECT_TRUE(bare->GetMetadata().IsNull());
    EXPECT_TRUE(bare->GetPropertySet().IsNull());
    EXPECT_TRUE(RaisesInternal([&] { services->CreateImageInfo(1, 1, -1, 0, {}, {}); }));
    EXPECT_TRUE(RaisesInternal([&] { services->CreateImageInfo(1, 1, 0, -1, {}, {}); }));
}

TEST(ImageServicesCreation, ImagesHaveTheirKindSizeAndResolution)
{
    const CPtr<IImageServices> s = Services();
    const CPtr<CGrayFetcher> gray(new CGrayFetcher(CDense(ICT_Gray, 7, 5), 2));
    const CPtr<CRGBFetcher> rgb(new CRGBFetcher(CDense(ICT_RGB, 7, 5), 2));
    const CPtr<CRLEFetcher> rle(new CRLEFetcher(CDense(ICT_RLE, 7, 5), 2));
    // The resolution of 200 differs from the 300 used elsewhere and the sides of 7 and 5 differ
    // from each other, so a value taken from the wrong place or a swap of the sides is noticed.
    const struct {
        const char* name;
        CPtr<IImage> image;
        TImageColorType type;
    } cases[] = {
        {"6", s->CreateCachedRGBImage(7, 5, 200, rgb), ICT_RGB},
        {"8", s->CreateCachedGrayImage(7, 5, 200, gray), ICT_Gray},
        {"10", s->CreateCachedRLEImage(7, 5, 200, rle), ICT_RLE},
        {"12", s->CreateMappedRGBImage(7, 5, 200, 4), ICT_RGB},
        {"14", s->CreateMappedGrayImage(7, 5, 200, 4), ICT_Gray},
        {"16", s->CreateMemoryRLEImage(7, 5, 200), ICT_RLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.image->GetColorType(), c.type);
        const CPtr<IImageInfo> info = c.image->GetImageInfo();
        EXPECT_EQ(info->GetWidth(), 7);
        EXPECT_EQ(info->GetHeight(), 5);
        EXPECT_EQ(info->GetHorizontalResolution(), 200);
        EXPECT_EQ(info->GetVerticalResolution(), 200);
    }
}

// Cached images keep the information they are given; stored images keep a copy of it.
TEST(ImageServicesCreation, InformationFormsShareOrCopyTheInformation)
{
    const CPtr<IImageServices> s = Services();
    const CPtr<Image::CImageInfo> full = ImageInfoTesting::FullInfo(6, 4, 250);
    // A second reference to the same object, needed because the operations take the interface
    // type.
    const CPtr<IImageInfo> info(full.Get());
    const CPtr<CGrayFetcher> gray(new CGrayFetcher(CDense(ICT_Gray, 6, 4), 2));
    const CPtr<CRGBFetcher> rgb(new CRGBFetcher(CDense(ICT_RGB, 6, 4), 2));
    const CPtr<CRLEFetcher> rle(new CRLEFetcher(CDense(ICT_RLE, 6, 4), 2));
    // Cached images must return the very object they were given, so identity is compared and the
    // single values need no check.
    for (const CPtr<IImage>& cached : {s->CreateCachedRGBImage(info, rgb), s->CreateCachedGrayImage(info, gray),
                                       s->CreateCachedRLEImage(info, rle)}) {
        EXPECT_EQ(cached->GetImageInfo().Get(), info.Get());
    }
    // Stored images follow the rule of CreateImageInfo: a new information object and a new
    // property set with equal values, but the same metadata object.
    for (const CPtr<IImage>& stored :
         {s->CreateMappedRGBImage(info, 4), s->CreateMappedGrayImage(info, 4), s->CreateMemoryRLEImage(info)}) {
        const CPtr<IImageInfo> copy = stored->GetImageInfo();
        EXPECT_NE(copy.Get(), info.Get());
        EXPECT_EQ(copy->GetWidth(), 6);
        EXPECT_EQ(copy->GetHeight(), 4);
        EXPECT_EQ(copy->GetHorizontalResolution(), 250);
        EXPECT_EQ(copy->GetMetadata().Get(), full->GetMetadata().Get());
        ASSERT_FALSE(copy->GetPropertySet().IsNull());
        EXPECT_NE(copy->GetPropertySet().Get(), full->GetPropertySet().Get());
        EXPECT_EQ(ImageInfoTesting::ValueOf(*copy->GetPropertySet(), u"p"), 7);
    }
}

TEST(ImageServicesCreation, MemoryRunLengthImagesStartWhite)
{
    const CPtr<IImageServices> s = Services();
    for (const CPtr<IImage>& image : {s->CreateMemoryRLEImage(13, 9, 300), s->CreateMemoryRLEImage(Info(13, 9))}) {
        // A model with no pixels set is all 0 and therefore white, so the comparison covers colour
        // type, size and every pixel of the new image.
        EXPECT_EQ(ReadDense(image), CDense(ICT_RLE, 13, 9));
        // And stay writable.
        std::mt19937 random(3);
        const CDense dense = RandomDense(ICT_RLE, 13, 9, random);
        WriteDense(image, dense);
        EXPECT_EQ(ReadDense(image), dense);
    }
}

TEST(ImageServicesCreation, MappedImagesStartZeroAndAlignTheirLines)
{
    const CPtr<IImageServices> s = Services();
    const CPtr<IImage> gray = s->CreateMappedGrayImage(10, 3, 300, 16);
    const CPtr<IImage> rgb = s->CreateMappedRGBImage(Info(10, 3), 8);
    EXPECT_EQ(ReadDense(gray), CDense(ICT_Gray, 10, 3));
    EXPECT_EQ(ReadDense(rgb), CDense(ICT_RGB, 10, 3));
    // The stride is the row's byte count rounded up to the alignment: 10 gray bytes become 16 with
    // an alignment of 16, and 10 colour pixels of 3 bytes, 30 in all, become 32 with an alignment
    // of 8.
    EXPECT_EQ(dynamic_cast<Image::CMappedRasterImageBase&>(*gray).GetLayout().Stride, 16);
    EXPECT_EQ(dynamic_cast<Image::CMappedRasterImageBase&>(*rgb).GetLayout().Stride, 32);
    EXPECT_TRUE(dynamic_cast<Image::CMappedRasterImageBase&>(*gray).HasTemporaryFile());
    // An alignment of 0 and a null information are both refused with the internal error.
    EXPECT_TRUE(RaisesInternal([&] { s->CreateMappedGrayImage(10, 3, 300, 0); }));
    EXPECT_TRUE(RaisesInternal([&] { s->CreateMappedGrayImage(CPtr<IImageInfo>(), 4); }));
}

TEST(ImageServicesCreation, GrayBufferedImageReadsTheCallersBuffer)
{
    const CPtr<IImageServices> s = Services();
    std::vector<uint8_t> buffer(8 * 3);
    for (size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = static_cast<uint8_t>(i);
    }
    const CPtr<IImage> image = s->CreateGrayBufferedImage(buffer.data(), 5, 3, 8, 300);
    const CDense dense = ReadDense(image);
    for (int32_t y = 0; y < 3; ++y) {
        EXPECT_EQ(std::vector<uint8_t>(dense.Row(y), dense.Row(y) + 5),
                  std::vector<uint8_t>(buffer.begin() + 8 * y, buffer.begin() + 8 * y + 5));
    }
    // Not copied: a change of the buffer shows.
    buffer[8] = 200;
    EXPECT_EQ(ReadDense(image).Row(1)[0], 200);
    // The cases in turn are no buffer, a stride of 4 that is shorter than the width of 5, a
    // resolution of 0 and a width of 0. CreateImageInfo accepts the last two values, but this
    // operation does not.
    EXPECT_TRUE(RaisesInternal([&] { s->CreateGrayBufferedImage(nullptr, 5, 3, 8, 300); }));
    EXPECT_TRUE(RaisesInternal([&] { s->CreateGrayBufferedImage(buffer.data(), 5, 3, 4, 300); }));
    EXPECT_TRUE(RaisesInternal([&] { s->CreateGrayBufferedImage(buffer.data(), 5, 3, 8, 0); }));
    EXPECT_TRUE(RaisesInternal([&] { s->CreateGrayBufferedImage(buffer.data(), 0, 3, 8, 300); }));
    // No 32512 limit: the buffer is the caller's.
    std::vector<uint8_t> wide(40000);
    EXPECT_EQ(s->CreateGrayBufferedImage(wide.data(), 40000, 1, 40000, 300)->GetImageInfo()->GetWidth(), 40000);
}

TEST(ImageServicesCreation, ImageWithModifiedInfoSharesThePixels)
{
    const CPtr<IImageServices> s = Services();
    std::mt19937 random(11);
    const CDense dense = RandomDense(ICT_Gray, 10, 5, random);
    const CPtr<IImage> source = StoredImage(dense);
    const CPtr<Image::CImageInfo> full = ImageInfoTesting::FullInfo(10, 5, 150);
    // The new information has the same size and another resolution; the size has to match because
    // the pixels are those of the source.
    const CPtr<IImage> image = s->CreateImageWithModifiedInfo(source, CPtr<IImageInfo>(full.Get()));
    const CPtr<IImageInfo> info = image->GetImageInfo();
    // The cast brings both pointers to the same interface, so that the test compares objects: the
    // image keeps a copy of the information it was given.
    EXPECT_NE(info.Get(), static_cast<IImageInfo*>(full.Get()));
    EXPECT_EQ(info->GetHorizontalResolution(), 150);
    // The source still reports its own 300, so the change of information does not travel back,
    // although the pixels are shared in both directions.
    EXPECT_EQ(source->GetImageInfo()->GetHorizontalResolution(), 300);
    ASSERT_FALSE(info->GetPropertySet().IsNull());
    EXPECT_NE(info->GetPropertySet().Get(), full->GetPropertySet().Get());
    EXPECT_EQ(ReadDense(image), dense);
    // Writing through the new image writes the source.
    const CDense other = RandomDense(ICT_Gray, 10, 5, random);
    WriteDense(image, other);
    EXPECT_EQ(ReadDense(source), other);

    // A height of 6 against 5 is refused; so are a null information and a null source.
    EXPECT_TRUE(RaisesInternal([&] { s->CreateImageWithModifiedInfo(source, Info(10, 6)); }));
    EXPECT_TRUE(RaisesInternal([&] { s->CreateImageWithModifiedInfo(source, CPtr<IImageInfo>()); }));
    EXPECT_TRUE(RaisesInternal([&] { s->CreateImageWithModifiedInfo(CPtr<IImage>(), Info(10, 5)); }));
}

// ================================================================================================
// Fetcher wraps
// ================================================================================================

class ImageServicesFetcherWrap : public ::testing::TestWithParam<TImageColorType> {};

// No line is computed at creation; a line is fetched once with its band; after a collection the
// lines are fetched again and are the same.
TEST_P(ImageServicesFetcherWrap, LinesAreComputedOnDemand)
{
    std::mt19937 random(5);
    const CDense dense = RandomDense(GetParam(), 33, 40, random);
    const int32_t* calls = nullptr;
    const CPtr<IImage> image = CachedImage(dense, 8, &calls);
    EXPECT_EQ(*calls, 0);
    EXPECT_EQ(image->GetColorType(), GetParam());

    const CPtr<Image::IImageReader> reader = image->CreateReader();
    // The general reader can unlock a line but has no typed LockLine here, so the cast selects the
    // reader of the kind under test. A reader of another kind would throw std::bad_cast. The
    // address returned belongs to a line already unlocked and is not read by the calls below.
    auto lock = [&](int32_t y) {
        const void* line = nullptr;
        if (GetParam() == ICT_RLE) {
            line = dynamic_cast<Image::IRLEImageReader&>(*reader).LockLine(y);
        } else if (GetParam() == ICT_Gray) {
            line = dynamic_cast<Image::IGrayImageReader&>(*reader).LockLine(y);
        } else {
            line = dynamic_cast<Image::IRGBImageReader&>(*reader).LockLine(y);
        }
        reader->UnlockLine(y);
        return line;
    };
    lock(10);
    EXPECT_EQ(*calls, 1);
    lock(8);
    lock(15);
    EXPECT_EQ(*calls, 1);
    lock(39);
    EXPECT_EQ(*calls, 2);
    lock(0);
    EXPECT_EQ(*calls, 3);

    // No line is locked at this point, so the collection is free to drop them all. The count is
    // taken after it, so that exactly the five fetches of the full read are measured.
    GarbageCollector::CollectGarbage(true);
    const int32_t before = *calls;
    EXPECT_EQ(ReadDense(image), dense);
    // Five bands, each fetched again once.
    EXPECT_EQ(*calls, before + 5);
}

// The image holds its fetcher for its whole life and lets it go with itself.
TEST_P(ImageServicesFetcherWrap, ImageHoldsItsFetcher)
{
    const CDense dense(GetParam(), 4, 4);
    const CPtr<CGrayFetcher> gray(new CGrayFetcher(CDense(ICT_Gray, 4, 4), 4));
    const CPtr<CRGBFetcher> rgb(new CRGBFetcher(CDense(ICT_RGB, 4, 4), 4));
    const CPtr<CRLEFetcher> rle(new CRLEFetcher(CDense(ICT_RLE, 4, 4), 4));
    // All three fetchers are created, but only the one of the tested kind goes to the image. It is
    // watched through the common base, so the count is read the same way for every kind.
    const Vtrl::IObject* fetcher = GetParam() == ICT_RLE    ? static_cast<Vtrl::IObject*>(rle.Get())
                                   : GetParam() == ICT_Gray ? static_cast<Vtrl::IObject*>(gray.Get())
                                                            : static_cast<Vtrl::IObject*>(rgb.Get());
    const int32_t count = fetcher->GetRefCount();
    {
        const CPtr<IImageServices> s = Services();
        CPtr<IImage> image = GetParam() == ICT_RLE    ? s->CreateCachedRLEImage(4, 4, 300, rle)
                             : GetParam() == ICT_Gray ? s->CreateCachedGrayImage(4, 4, 300, gray)
                                                      : s->CreateCachedRGBImage(4, 4, 300, rgb);
        // One reference more, for the image. The inner block ends the image's life, after which
        // the count must be back at its starting value.
        EXPECT_EQ(fetcher->GetRefCount(), count + 1);
        EXPECT_EQ(ReadDense(image), dense);
    }
    EXPECT_EQ(fetcher->GetRefCount(), count);
}

TEST_P(ImageServicesFetcherWrap, MissingFetcherOrInformationIsInternalError)
{
    const CPtr<IImageServices> s = Services();
    // Each kind tries its own selection: run-length leaves out the fetcher and then the
    // information, gray the fetcher in the form taking an information, and colour the fetcher in
    // the form taking a size.
    switch (GetParam()) {
    case ICT_RLE:
        EXPECT_TRUE(RaisesInternal([&] { s->CreateCachedRLEImage(Info(3, 3), CPtr<Image::IRLEImageFetcher>()); }));
        EXPECT_TRUE(RaisesInternal([&] {
            s->CreateCachedRLEImage(CPtr<IImageInfo>(), CPtr<CRLEFetcher>(new CRLEFetcher(CDense(ICT_RLE, 3, 3), 1)));
        }));
        break;
    case ICT_Gray:
        EXPECT_TRUE(RaisesInternal([&] { s->CreateCachedGrayImage(Info(3, 3), CPtr<Image::IGrayImageFetcher>()); }));
        break;
    default:
        EXPECT_TRUE(RaisesInternal([&] { s->CreateCachedRGBImage(3, 3, 300, CPtr<Image::IRGBImageFetcher>()); }));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, ImageServicesFetcherWrap, ::testing::ValuesIn(AllTypes), ParamName);

// ================================================================================================
// Copying
// ================================================================================================

TEST(ImageServicesCopy, CopyImageCopiesEveryPixel)
{
    const CPtr<IImageServices> s = Services();
    std::mt19937 random(17);
    for (TImageColorType type : AllTypes) {
        SCOPED_TRACE(TypeName(type));
        // The smallest image, one with odd sides, and a wide, low one. A colour row of 37 pixels
        // is 111 bytes in a target aligned to 4, so source and target rows cannot be treated as
        // one unbroken block.
        for (const auto& [w, h] : {std::pair{1, 1}, std::pair{37, 23}, std::pair{300, 4}}) {
            const CDense dense = RandomDense(type, w, h, random);
            const CPtr<IImage> source = CachedImage(dense, 5);
            // The target starts out with other random pixels instead of blank ones, so that a
            // pixel left uncopied is likely to be noticed.
            const CPtr<IImage> target = StoredImage(RandomDense(type, w, h, random));
            s->CopyImage(source, target);
            EXPECT_EQ(ReadDense(target), dense);
        }
    }
}

// Run-length lines are copied word for word, with exactly the room they need.
TEST(ImageServicesCopy, RunLengthLinesKeepTheirWords)
{
    const CDense dense = [] {
        std::mt19937 random(2);
        return RandomDense(ICT_RLE, 64, 6, random);
    }();
    const CPtr<IImage> source = CachedImage(dense, 2);
    const CPtr<IImage> target = Services()->CreateMemoryRLEImage(64, 6, 300);
    Services()->CopyImage(source, target);
    const CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(target);
    for (int32_t y = 0; y < 6; ++y) {
        const std::vector<CRleStroke> expected = RowToStrokes(dense.Row(y), 64);
        const CRleStroke* line = reader->LockLine(y);
        // Expected words include the terminator, so the end of the line is compared too. This is
        // stricter than ReadDense, for which {0, 2} and the pair {0, 1}, {1, 2} would give the
        // same row.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), line));
        reader->UnlockLine(y);
    }
}

TEST(ImageServicesCopy, MismatchesAreRefusedBeforeAnythingIsWritten)
{
    const CPtr<IImageServices> s = Services();
    std::mt19937 random(19);
    const CDense grayDense = RandomDense(ICT_Gray, 8, 6, random);
    const CPtr<IImage> gray = StoredImage(grayDense);
    const CPtr<IImage> rgb = StoredImage(RandomDense(ICT_RGB, 8, 6, random));
    // The wrong kind, the wrong width and the wrong height are tried separately against the same
    // target, each differing from it in that one respect.
    const CPtr<IImage> wider = StoredImage(RandomDense(ICT_Gray, 9, 6, random));
    const CPtr<IImage> higher = StoredImage(RandomDense(ICT_Gray, 8, 7, random));
    EXPECT_TRUE(RaisesInternal([&] { s->CopyImage(rgb, gray); }));
    EXPECT_TRUE(RaisesInternal([&] { s->CopyImage(wider, gray); }));
    EXPECT_TRUE(RaisesInternal([&] { s->CopyImage(higher, gray); }));
    EXPECT_TRUE(RaisesInternal([&] { s->CopyImage(CPtr<IImage>(), gray); }));
    EXPECT_TRUE(RaisesInternal([&] { s->CopyImage(gray, CPtr<IImage>()); }));
    // Read after all the refused calls, so this one comparison covers every call that had this
    // image as its target.
    EXPECT_EQ(ReadDense(gray), grayDense);
}

// A run-length image whose one line has no terminator within the room of its width.
class CBrokenRLEImage final : public IImage, public Image::IRLEImageReader {
public:
    CPtr<IImageInfo> GetImageInfo() const override { return Info(4, 1); }
    TImageColorType GetColorType() const override { return ICT_RLE; }
    // The image is its own reader, and the returned pointer counts a reference to this. The object
    // must therefore be created with new and held by a CPtr, as the test below does.
    CPtr<Image::IImageReader> CreateReader() override { return CPtr<Image::IImageReader>(this); }
    CPtr<Image::IImageWriter> CreateWriter() override { Vtrl::InternalError(); }
    bool IsWriterMarked() const override { return false; }
    // Every stroke handed out lies within the width of 4, so it is the position of the terminator,
    // and not the strokes, that makes the line invalid.
    const CRleStroke* LockLine(int32_t /*y*/) override { return m_words; }
    void UnlockLine(int32_t /*y*/) override {}

private:
    // RleLineRoom(4) is 3 words; the terminator comes only in the fourth.
    CRleStroke m_words[4] = {{0, 1}, {2, 3}, {3, 4}, RleTerminator};
};

TEST(ImageServicesCopy, RunLengthLineWithoutTerminatorIsInternalError)
{
    const CPtr<IImage> broken(new CBrokenRLEImage);
    const CPtr<IImage> target = Services()->CreateMemoryRLEImage(4, 1, 300);
    // The copy may look at no more than the three words a line of width 4 can have. It finds no
    // terminator among them and raises the error, and the target is still white afterwards.
    EXPECT_TRUE(RaisesInternal([&] { Services()->CopyImage(broken, target); }));
    EXPECT_EQ(ReadDense(target), CDense(ICT_RLE, 4, 1));
}

// The copy's lines no longer come from the source's fetcher.
TEST(ImageServicesCopy, CopyToMemoryIsIndependentOfTheSource)
{
    const CPtr<IImageServices> s = Services();
    std::mt19937 random(23);
    for (TImageColorType type : AllTypes) {
        SCOPED_TRACE(TypeName(type));
        const CDense dense = RandomDense(type, 21, 17, random);
        const int32_t* calls = nullptr;
        CPtr<IImage> source = CachedImage(dense, 4, &calls);
        // The second argument is the row alignment of the copy. It is read back below for gray and
        // colour only, as a run-length copy is not a mapped image.
        const CPtr<IImage> copy = s->CopyImageToMemory(source, 8);
        const int32_t fetched = *calls;
        EXPECT_EQ(fetched, 5);
        EXPECT_EQ(copy->GetColorType(), type);
        EXPECT_NE(copy->GetImageInfo().Get(), source->GetImageInfo().Get());
        EXPECT_EQ(copy->GetImageInfo()->GetHorizontalResolution(), 300);
        // Drops the source's kept lines first. If the copy still drew on the source, reading it
        // would now have to call the fetcher again and the count would rise.
        GarbageCollector::CollectGarbage(true);
        EXPECT_EQ(ReadDense(copy), dense);
        // Must come before the source is released, because the counter is part of the fetcher that
        // the source holds.
        EXPECT_EQ(*calls, fetched);
        source.Release();
        EXPECT_EQ(ReadDense(copy), dense);
        if (type != ICT_RLE) {
            EXPECT_EQ(dynamic_cast<Image::CMappedRasterImageBase&>(*copy).GetRowAlignment(), 8);
        }
    }
    EXPECT_TRUE(RaisesInternal([&] { s->CopyImageToMemory(CPtr<IImage>(), 4); }));
}

// ================================================================================================
// Pasting at an offset
// ================================================================================================

// A region given by rectangles, with its dense mask over the source.
struct CRegionCase {
    // In source coordinates. The rectangles may overlap or reach outside the source; Contains
    // takes their union, with the right and bottom edges left out.
    std::vector<Vtrl::CRect> Rects;
    bool Contains(int64_t x, int64_t y) const
    {
        return std::any_of(Rects.begin(), Rects.end(), [&](const Vtrl::CRect& r) {
            return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        });
    }
    // Builds the real region from the same rectangles that Contains tests, so the oracle and the
    // services work from one description. An empty list still gives a region object, which selects
    // nothing, whereas a null region selects the whole source.
    CPtr<Image::IRegion> Make() const
    {
        CPtr<Image::IRegion> region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
        for (const Vtrl::CRect& rect : Rects) {
            region->AddRect(rect);
        }
        return region;
    }
};

// The oracle: source pixel (x, y) lands on (x + dx, y + dy) when inside the target (and region).
CDense PasteDense(const CDense& source, CDense target, Vtrl::CPoint offset, const CRegionCase* region)
{
    const int32_t bpp = source.Bpp();
    // Coordinates are 64-bit because the offsets go up to the limits of int32_t: source column 11
    // moved by INT32_MAX would not fit into 32 bits.
    for (int64_t y = 0; y < source.Height; ++y) {
        for (int64_t x = 0; x < source.Width; ++x) {
            const int64_t tx = x + offset.x;
            const int64_t ty = y + offset.y;
            if (tx < 0 || ty < 0 || tx >= target.Width || ty >= target.Height) {
                continue;
            }
            // Tested with the source position, before the offset is applied, since the region
            // moves along with the source.
            if (region != nullptr && !region->Contains(x, y)) {
                continue;
            }
            std::memcpy(target.Row(static_cast<int32_t>(ty)) + tx * bpp, source.Row(static_cast<int32_t>(y)) + x * bpp,
                        static_cast<size_t>(bpp));
        }
    }
    return target;
}

// Runs the services and the oracle on equal inputs and compares the entire target, so pixels that
// should have stayed as they were are checked along with the pasted ones. The source is either
// stored or fetched in bands of 3 lines, which takes the paste through both sorts of reader.
void CheckPaste(const CDense& source, const CDense& target, Vtrl::CPoint offset, const CRegionCase* region,
                bool cachedSource)
{
    const CPtr<IImage> sourceImage = cachedSource ? CachedImage(source, 3) : StoredImage(source);
    const CPtr<IImage> targetImage = StoredImage(target);
    Services()->CopyImageAtOffset(sourceImage, targetImage, offset,
                                  region != nullptr ? region->Make() : CPtr<Image::IRegion>());
    EXPECT_EQ(ReadDense(targetImage), PasteDense(source, target, offset, region));
}

class ImageServicesPaste : public ::testing::TestWithParam<TImageColorType> {};

TEST_P(ImageServicesPaste, MatchesTheDenseModel)
{
    // The seed depends on the kind, so the three kinds run through different sequences of cases;
    // SCOPED_TRACE names the failing trial.
    std::mt19937 random(29 + static_cast<unsigned>(GetParam()));
    std::uniform_int_distribution<int32_t> size(1, 40);
    // The shift goes beyond the largest side of 40 in both directions, so some trials can miss the
    // target entirely.
    std::uniform_int_distribution<int32_t> shift(-45, 45);
    std::uniform_int_distribution<int32_t> coin(0, 1);
    for (int trial = 0; trial < 150; ++trial) {
        SCOPED_TRACE(trial);
        const CDense source = RandomDense(GetParam(), size(random), size(random), random);
        const CDense target = RandomDense(GetParam(), size(random), size(random), random);
        const Vtrl::CPoint offset(shift(random), shift(random));
        // About half the trials paste without a region; the others go on to build one below.
        if (coin(random) == 0) {
            CheckPaste(source, target, offset, nullptr, coin(random) == 0);
            continue;
        }
        // A few rectangles, some reaching outside the source.
        CRegionCase region;
        std::uniform_int_distribution<int32_t> corner(-8, 48);
        // Cycles through 1 to 4 rectangles with the trial number.
        const int count = 1 + trial % 4;
        for (int i = 0; i < count; ++i) {
            const int32_t x0 = corner(random);
            const int32_t y0 = corner(random);
            // Each side is 1 + size / 2 long, which lies between 1 and 21, so no rectangle is
            // empty. Corners from -8 to 48 let rectangles start before or beyond the source.
            region.Rects.push_back(Vtrl::CRect(x0, y0, x0 + 1 + size(random) / 2, y0 + 1 + size(random) / 2));
        }
        CheckPaste(source, target, offset, &region, coin(random) == 0);
    }
}

TEST_P(ImageServicesPaste, OffsetsAtTheLimitsOfInt32)
{
    std::mt19937 random(31);
    const CDense source = RandomDense(GetParam(), 12, 9, random);
    const CDense target = RandomDense(GetParam(), 15, 11, random);
    const CRegionCase region{{Vtrl::CRect(2, 1, 10, 8)}};
    // The offsets with int32_t limits, and those of 15 to the right and 9 upwards, move a 12 x 9
    // source just or far outside the 15 x 11 target. The last two leave a single pixel of overlap:
    // (-11, -8) puts source pixel (11, 8) on (0, 0), and (14, 10) puts source pixel (0, 0) on the
    // target's last pixel.
    for (const Vtrl::CPoint offset :
         {Vtrl::CPoint(INT32_MAX, 0), Vtrl::CPoint(0, INT32_MAX), Vtrl::CPoint(INT32_MIN, INT32_MIN),
          Vtrl::CPoint(INT32_MIN, 0), Vtrl::CPoint(INT32_MAX, INT32_MIN), Vtrl::CPoint(15, 0), Vtrl::CPoint(0, -9),
          Vtrl::CPoint(-11, -8), Vtrl::CPoint(14, 10)}) {
        SCOPED_TRACE(std::to_string(offset.x) + ", " + std::to_string(offset.y));
        CheckPaste(source, target, offset, nullptr, false);
        // Neither of the two corner pixels lies in the region, which covers columns 2 to 9 and
        // rows 1 to 7, so with it those two offsets must change nothing.
        CheckPaste(source, target, offset, &region, true);
    }
}

// An offset of (-5, 0) copies source columns 5 and up to target columns 0 and up.
TEST_P(ImageServicesPaste, NegativeOffsetCutsTheSourceLeft)
{
    std::mt19937 random(37);
    const CDense source = RandomDense(GetParam(), 20, 4, random);
    const CDense target = RandomDense(GetParam(), 30, 4, random);
    const CPtr<IImage> targetImage = StoredImage(target);
    Services()->CopyImageAtOffset(StoredImage(source), targetImage, Vtrl::CPoint(-5, 0), {});
    const CDense result = ReadDense(targetImage);
    const size_t bpp = static_cast<size_t>(source.Bpp());
    for (int32_t y = 0; y < 4; ++y) {
        // Of the 20 source columns, 5 fall off on the left and 15 remain, so target columns 0 to
        // 14 come from source columns 5 to 19.
        EXPECT_EQ(0, std::memcmp(result.Row(y), source.Row(y) + 5 * bpp, 15 * bpp));
        // Target columns 15 to 29 lie beyond the end of the moved source and keep their old
        // pixels. The positions are written out here without PasteDense, as a check that does not
        // depend on the oracle.
        EXPECT_EQ(0, std::memcmp(result.Row(y) + 15 * bpp, target.Row(y) + 15 * bpp, 15 * bpp));
    }
}

TEST_P(ImageServicesPaste, EmptyOrOutlyingRegionWritesNothing)
{
    std::mt19937 random(41);
    const CDense source = RandomDense(GetParam(), 10, 10, random);
    const CDense target = RandomDense(GetParam(), 10, 10, random);
    // The third region lies inside the source, but its columns 7 to 9 move to 12 to 14, past the
    // target's last column 9. The paste must therefore limit the region after the shift as well as
    // before it.
    const CRegionCase regions[] = {
        {},                                // empty
        {{Vtrl::CRect(-20, -20, -1, -1)}}, // outside the source
        {{Vtrl::CRect(7, 0, 10, 10)}},     // moved right by 5: outside the target
    };
    for (const CRegionCase& region : regions) {
        // Made anew for each region, so that a stray write in one case cannot affect the next.
        const CPtr<IImage> targetImage = StoredImage(target);
        Services()->CopyImageAtOffset(StoredImage(source), targetImage, Vtrl::CPoint(5, 0), region.Make());
        EXPECT_EQ(ReadDense(targetImage), target);
    }
}

TEST_P(ImageServicesPaste, MismatchedOrMissingImagesAreInternalErrors)
{
    const CPtr<IImageServices> s = Services();
    // Gray is paired with colour and the other two kinds with gray, so the second image differs
    // from the first for every parameter.
    const TImageColorType other = GetParam() == ICT_Gray ? ICT_RGB : ICT_Gray;
    const CPtr<IImage> image = StoredImage(CDense(GetParam(), 5, 5));
    const CPtr<IImage> wrong = StoredImage(CDense(other, 5, 5));
    EXPECT_TRUE(RaisesInternal([&] { s->CopyImageAtOffset(image, wrong, Vtrl::CPoint(0, 0), {}); }));
    EXPECT_TRUE(RaisesInternal([&] { s->CopyImageAtOffset(CPtr<IImage>(), image, Vtrl::CPoint(0, 0), {}); }));
    EXPECT_TRUE(RaisesInternal([&] { s->CopyImageAtOffset(image, CPtr<IImage>(), Vtrl::CPoint(0, 0), {}); }));
}

INSTANTIATE_TEST_SUITE_P(AllTypes, ImageServicesPaste, ::testing::ValuesIn(AllTypes), ParamName);

// A white source window pasted over an all-black target leaves exactly that window white.
TEST(ImageServicesPasteRLE, WhiteWindowOverBlackTarget)
{
    CDense black(ICT_RLE, 20, 10);
    std::fill(black.Pixels.begin(), black.Pixels.end(), uint8_t{1});
    const CPtr<IImage> target = StoredImage(black);
    const CPtr<IImage> white = Services()->CreateMemoryRLEImage(5, 4, 300);
    // White source pixels must overwrite black ones: the paste replaces the target's pixels
    // instead of adding the source's black to them.
    Services()->CopyImageAtOffset(white, target, Vtrl::CPoint(3, 2), {});
    const CDense result = ReadDense(target);
    for (int32_t y = 0; y < 10; ++y) {
        for (int32_t x = 0; x < 20; ++x) {
            // The 5 x 4 window at (3, 2) covers columns 3 to 7 and rows 2 to 5.
            const bool inWindow = x >= 3 && x < 8 && y >= 2 && y < 6;
            EXPECT_EQ(result.Row(y)[x], inWindow ? 0 : 1) << x << ", " << y;
        }
    }
    // The target's lines are exactly three strokes or one: touching strokes are joined.
    const CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(target);
    const CRleStroke* line = reader->LockLine(2);
    // Row 2 crosses the window: black from 0 to 2, white from 3 to 7, black from 8 to 19.
    // ReadDense could not tell how the black is divided into strokes, so the words are looked at
    // directly.
    EXPECT_EQ(line[0], (CRleStroke{0, 3}));
    EXPECT_EQ(line[1], (CRleStroke{8, 20}));
    EXPECT_TRUE(IsRleTerminator(line[2]));
    reader->UnlockLine(2);
    line = reader->LockLine(6);
    // Row 6 is the first row below the window and must still be one unbroken stroke.
    EXPECT_EQ(line[0], (CRleStroke{0, 20}));
    EXPECT_TRUE(IsRleTerminator(line[1]));
    reader->UnlockLine(6);
}

// Full-width targets: lines of the most strokes a width allows stay within a line's room.
TEST(ImageServicesPasteRLE, DensestLinesAtTheWidestImage)
{
    const int32_t width = Image::MaxImageSide;
    CDense stripes(ICT_RLE, width, 2);
    // Row 0 is black in the even columns and row 1 in the odd ones, giving width / 2 strokes per
    // row, 16256 at a width of 32512. The width has to be even, or the last x + 1 would step out
    // of row 1.
    for (int32_t x = 0; x < width; x += 2) {
        stripes.Row(0)[x] = 1;
        stripes.Row(1)[x + 1] = 1;
    }
    CDense target = stripes;
    // Exchanging the rows puts the target's black one column beside the source's. A shift by one
    // column then brings the two patterns together, and the merged line is still alternating, with
    // as many strokes as before.
    std::swap_ranges(target.Row(0), target.Row(0) + width, target.Row(1));
    // The rectangles differ from row to row: row 0 leaves out the first and last source columns
    // while row 1 takes the full width, so kept target strokes meet pasted ones at different
    // places.
    const CRegionCase region{{Vtrl::CRect(1, 0, width - 1, 1), Vtrl::CRect(0, 1, width, 2)}};
    CheckPaste(stripes, target, Vtrl::CPoint(1, 0), &region, false);
    // The shift the other way, without a region and from a cached source: source column 0 falls
    // off on the left and the target's last column is kept.
    CheckPaste(stripes, target, Vtrl::CPoint(-1, 0), nullptr, true);
}

} // namespace

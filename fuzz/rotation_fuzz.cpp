// Fuzz harness for the archives of rotation: the rotate converter's and the rotation parameters'.
//
// Input: one byte choosing the class (even: "Image.RotateCoordinatesConverter", odd:
// "Image.RotationParams"), a control byte (bit 0 reads through a file of unknown length, else a
// memory file; bits 1..3 pick the archive's buffer size), then the archive form, loaded into a
// fresh object as a reader that knows the class does (the polymorphic record of a converter is
// converter_fuzz's). Damaged data must end in a check error (CCheckException); any other
// exception, a crash, a sanitizer report or a huge allocation is a finding.
//
// What loads must store, load and store the same bytes again. A converter then converts points
// and rectangles both ways, clipped and not, without any error, and small regions near the
// corners and the centre of both images: such a region converts, or is refused with the internal
// error when its box or its result leaves the int32 range (only sizes far above any image get
// there), and is then left as it was. Parameters then run through the rotational transformer:
// the result size and the converter for a few sizes (a reduced angle that is no 32-bit fraction
// is the documented internal error), and a small image of each colour type rotated and read
// (the transformer module linked in serves the black-and-white quarter turns and the gray path).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Image/imagereaders.h"
#include "Image/imagetransformer.h"
#include "Image/rotationparams.h"
#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "imagemodel/region/regionimpl.h"
#include "services/imageservices.h"
#include "streamfile.h"
#include "transforms/converters/rotateconverter.h"
#include "transforms/converters/rotationangle.h"
#include "transforms/rotator/rotationparams.h"

namespace {

int32_t Saturated(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

void ExerciseRegion(const Image::ICoordinatesConverter& converter, const Vtrl::CPoint& at, bool back, bool clip)
{
    Vtrl::CPtr<Image::IRegion> region(static_cast<Image::IRegion*>(new Image::CRegionImpl()));
    Vtrl::CArray<Vtrl::CRect> rects;
    const int64_t x = at.x;
    const int64_t y = at.y;
    rects.Add(Vtrl::CRect(Saturated(x - 3), Saturated(y - 2), Saturated(x + 4), Saturated(y + 5)));
    rects.Add(Vtrl::CRect(Saturated(x + 6), Saturated(y), Saturated(x + 7), Saturated(y + 9)));
    rects.Add(Vtrl::CRect(Saturated(x - 8), Saturated(y + 12), Saturated(x + 2), Saturated(y + 13)));
    region->SetRects(rects);
    const Vtrl::CPtr<Image::IRegion> before = region->Duplicate();
    try {
        if (back) {
            converter.ConvertRegionBack(region, clip);
        } else {
            converter.ConvertRegion(region, clip);
        }
    } catch (const Vtrl::CInternalError&) {
        if (!region->IsEqual(*before)) {
            std::abort();
        }
    }
}

void Exercise(const Image::ICoordinatesConverter& converter)
{
    const Vtrl::CSize source = converter.GetSourceSize();
    const Vtrl::CSize target = converter.GetTargetSize();
    const int32_t values[] = {INT32_MIN, -1,        0,
                              1,         7,         Saturated(int64_t{source.cx} - 1),
                              source.cy, target.cx, Saturated(int64_t{target.cy} - 1),
                              INT32_MAX};
    for (const bool clip : {false, true}) {
        for (const int32_t x : values) {
            for (const int32_t y : values) {
                Vtrl::CPoint point(x, y);
                converter.ConvertPoint(point, clip);
                converter.ConvertPointBack(point, clip);
                CFPoint fpoint(x * 0.75, y + 0.25);
                converter.ConvertPoint(fpoint, clip);
                converter.ConvertPointBack(fpoint, clip);
                Vtrl::CRect rect(x, y, 9, source.cy);
                converter.ConvertRect(rect, clip);
                converter.ConvertRectBack(rect, clip);
            }
        }
        for (const bool back : {false, true}) {
            const Vtrl::CSize& from = back ? target : source;
            for (const Vtrl::CPoint at :
                 {Vtrl::CPoint(0, 0), Vtrl::CPoint(from.cx / 2, from.cy / 2),
                  Vtrl::CPoint(Saturated(int64_t{from.cx} - 1), Saturated(int64_t{from.cy} - 1))}) {
                ExerciseRegion(converter, at, back, clip);
            }
        }
    }
}

template <Image::TImageColorType C> void ReadAll(const Vtrl::CPtr<Image::IImage>& image)
{
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    const Vtrl::CPtr<typename Image::ImageKindTraits<C>::Reader> reader(
        Vtrl::CheckedCast<typename Image::ImageKindTraits<C>::Reader>(image->CreateReader().Get()));
    for (int32_t y = info->GetHeight() - 1; y >= 0; --y) {
        reader->LockLine(y);
        reader->UnlockLine(y);
    }
}

void Exercise(Image::IImageRotationParams& params)
{
    try {
        Image::RotationAngle::Normalize(params.GetAngle());
    } catch (const Vtrl::CInternalError&) {
        return;
    }
    const Vtrl::CPtr<Image::IImageTransformer> transformer =
        Vtrl::CreateObject<Image::IImageTransformer>(Image::RotationalImageTransformerName);
    for (const Vtrl::CSize size : {Vtrl::CSize(1, 1), Vtrl::CSize(7, 5), Vtrl::CSize(32512, 32512)}) {
        Vtrl::CSize result;
        transformer->GetResultSize(size, &params, result);
        transformer->CreateCoordinatesConverter(size, &params);
    }
    // A small image of each colour type, read bottom-up: the pixel paths take any flags and colour.
    const Vtrl::CPtr<Image::IImageServices> services = Image::GetImageServices();
    const Vtrl::CPtr<Image::IImage> gray = services->CreateMappedGrayImage(7, 5, 300, 4);
    const Vtrl::CPtr<Image::IImage> colour = services->CreateMappedRGBImage(7, 5, 300, 4);
    const Vtrl::CPtr<Image::IImage> page = services->CreateMemoryRLEImage(7, 5, 300);
    ReadAll<Image::ICT_Gray>(transformer->Transform(gray.Get(), &params, nullptr));
    ReadAll<Image::ICT_RGB>(transformer->Transform(colour.Get(), &params, nullptr));
    ReadAll<Image::ICT_RLE>(transformer->Transform(page.Get(), &params, nullptr));
}

template <class T> bool Load(T& object, const uint8_t* data, size_t size)
{
    static constexpr int BufferSizes[] = {1, 2, 7, 16, 64, 512, 4096, 65536};
    const uint8_t control = data[0];
    const int bufferSize = BufferSizes[(control >> 1) & 7];
    const int64_t length = static_cast<int64_t>(size - 1);
    try {
        if ((control & 1) != 0) {
            TestSupport::CStreamFile file(data + 1, length);
            TestSupport::LoadFrom(object, file, bufferSize);
        } else {
            Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data + 1, length);
            TestSupport::LoadFrom(object, file, bufferSize);
        }
    } catch (const Vtrl::CCheckException&) {
        return false;
    }
    return true;
}

template <class T> void CheckRoundTrip(T& object)
{
    const std::vector<uint8_t> first = TestSupport::StoredBytes(object);
    const Vtrl::CPtr<T> made(new T());
    T& again = *made;
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, first.data(), static_cast<int64_t>(first.size()));
    TestSupport::LoadFrom(again, file);
    if (TestSupport::StoredBytes(again) != first) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    Vtrl::InitializeModules();
    // Counted objects, as the library holds them: the transformer may take references.
    if ((data[0] & 1) == 0) {
        const Vtrl::CPtr<Image::CRotateCoordinatesConverter> converter(new Image::CRotateCoordinatesConverter());
        if (!Load(*converter, data + 1, size - 1)) {
            return 0;
        }
        CheckRoundTrip(*converter);
        Exercise(*converter);
    } else {
        const Vtrl::CPtr<Image::CImageRotationParams> params(new Image::CImageRotationParams());
        if (!Load(*params, data + 1, size - 1)) {
            return 0;
        }
        CheckRoundTrip(*params);
        Exercise(*params);
    }
    return 0;
}

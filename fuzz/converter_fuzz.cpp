// Fuzz harness for the converter archives: one polymorphic converter record (any converter class,
// compound chains and inverses nested in it), then conversions through whatever loaded.
//
// Input: one control byte, then the archive. Bit 0 reads through a file of unknown length (else a
// memory file), bits 1..3 pick the archive's buffer size. Damaged data must end in a check error
// (CCheckException); any other exception, a crash, a sanitizer report or a huge allocation is a
// finding. A converter that loads must store, load and store the same bytes again, and must
// convert points, rectangles and clipped regions in both directions without any error: loading
// is where bad data is refused.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Image/coordinatesconverter.h"
#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "imagemodel/region/regionimpl.h"
#include "streamfile.h"
#include "transforms/converters/compoundconverter.h"
#include "transforms/converters/inverseconverter.h"
#include "transforms/converters/rotateconverter.h"

namespace {

using TConverter = Vtrl::CPtr<Image::ICoordinatesConverter>;

std::vector<uint8_t> Store(const Image::ICoordinatesConverter* converter)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    archive.WriteObject(converter);
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

TConverter Load(Vtrl::CBaseFile& file, int bufferSize)
{
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load, bufferSize);
    TConverter converter;
    Vtrl::ReadObject(archive, converter);
    return converter;
}

// Points at and beyond the edges of both images, rectangles over them and a clipped region.
int32_t Saturated(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Whether the converter is, or holds, a rotate converter whose angle is no quarter turn.
bool HoldsResamplingRotation(const Image::ICoordinatesConverter& converter)
{
    if (const auto* rotate = dynamic_cast<const Image::CRotateCoordinatesConverter*>(&converter)) {
        return Image::RotationAngle::QuarterOf(rotate->GetAngle()) == Image::RotationAngle::TQuarter::None;
    }
    if (const auto* inverse = dynamic_cast<const Image::CInverseCoordinatesConverter*>(&converter)) {
        return HoldsResamplingRotation(*inverse->GetWrapped());
    }
    if (const auto* compound = dynamic_cast<const Image::CCompoundCoordinatesConverter*>(&converter)) {
        for (int i = 0; i < compound->GetCount(); ++i) {
            if (HoldsResamplingRotation(*compound->GetAt(i))) {
                return true;
            }
        }
    }
    return false;
}

// Points at and beyond the edges of both images, rectangles over them and a clipped region.
void Exercise(const Image::ICoordinatesConverter& converter)
{
    const Vtrl::CSize source = converter.GetSourceSize();
    const Vtrl::CSize target = converter.GetTargetSize();
    converter.IsValid();
    const int32_t values[] = {INT32_MIN, -1,        0,
                              1,         7,         Saturated(int64_t{source.cx} - 1),
                              source.cy, target.cx, Saturated(int64_t{target.cy} - 1),
                              INT32_MAX};
    for (const bool clip : {false, true}) {
        for (int32_t x : values) {
            for (int32_t y : values) {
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
    }
    Vtrl::CPtr<Image::IRegion> region(static_cast<Image::IRegion*>(new Image::CRegionImpl()));
    Vtrl::CArray<Vtrl::CRect> rects;
    rects.Add(Vtrl::CRect(-3, -3, 5, 4));
    rects.Add(Vtrl::CRect(2, 6, 40, 9));
    rects.Add(Vtrl::CRect(Saturated(int64_t{source.cx} - 3), Saturated(int64_t{source.cy} - 2),
                          Saturated(int64_t{source.cx} + 3), Saturated(int64_t{source.cy} + 1)));
    region->SetRects(rects);
    Vtrl::CPtr<Image::IRegion> back = region->Duplicate();
    // A rotation by an angle that is no quarter turn resamples regions in bit rows over their
    // boxes, and refuses (with the internal error, before the region changes) boxes beyond twice
    // the image limit, which only converters of sides far above any image reach.
    const bool mayRefuse = HoldsResamplingRotation(converter);
    const auto convert = [mayRefuse](const Image::ICoordinatesConverter& c, Vtrl::CPtr<Image::IRegion>& r, bool back) {
        const Vtrl::CPtr<Image::IRegion> before = r->Duplicate();
        try {
            if (back) {
                c.ConvertRegionBack(r, true);
            } else {
                c.ConvertRegion(r, true);
            }
        } catch (const Vtrl::CInternalError&) {
            if (!mayRefuse || !r->IsEqual(*before)) {
                throw;
            }
        }
    };
    convert(converter, region, false);
    convert(converter, region, true);
    convert(converter, back, true);
    convert(converter, back, false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    Vtrl::InitializeModules();
    static constexpr int BufferSizes[] = {1, 2, 7, 16, 64, 512, 4096, 65536};
    const uint8_t control = data[0];
    const int bufferSize = BufferSizes[(control >> 1) & 7];
    const int64_t length = static_cast<int64_t>(size - 1);
    TConverter converter;
    try {
        if ((control & 1) != 0) {
            TestSupport::CStreamFile file(data + 1, length);
            converter = Load(file, bufferSize);
        } else {
            Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data + 1, length);
            converter = Load(file, bufferSize);
        }
    } catch (const Vtrl::CCheckException&) {
        return 0;
    }
    if (converter.IsNull()) {
        return 0;
    }
    const std::vector<uint8_t> first = Store(converter.Get());
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, first.data(), static_cast<int64_t>(first.size()));
    const TConverter again = Load(file, 4096);
    if (again.IsNull() || Store(again.Get()) != first) {
        std::abort();
    }
    Exercise(*converter);
    return 0;
}

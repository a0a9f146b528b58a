// Fuzz harness for the image curve's archive form: points, length, ends, vertices and colours.
//
// Input: the control byte and archive of FuzzSupport::FuzzParamsArchive. Damaged data must end in
// a check error and leave the curve as it was; a curve that loads stores what it read, and must
// answer the queries a loaded curve promises (its ends fit) without an internal error.
#include <cstdint>
#include <cstdlib>

#include "edges/imagecurve.h"
#include "paramsarchivefuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::FuzzParamsArchive<Image::CImageCurve>(data, size);
    if (size < 1) {
        return 0;
    }
    Image::CImageCurve curve;
    try {
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data + 1, static_cast<int64_t>(size - 1));
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
        curve.Serialize(archive);
    } catch (const Vtrl::CCheckException&) {
        return 0;
    }
    if (curve.GetPointsCount() >= 2) {
        Vtrl::CPoint a;
        Vtrl::CPoint b;
        curve.GetEnds(a, b);
        curve.IsHorizontal();
    }
    return 0;
}

// Shared helpers of the converter tests: regions as dense pixel sets, the converters under test,
// errors and archives.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Image/coordinatesconverter.h"
#include "Image/region.h"
#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/object.h"
#include "Vtrl/rational.h"
#include "imagemodel/region/regionimpl.h"
#include "internalerror.h"
#include "transforms/converters/compoundconverter.h"
#include "transforms/converters/identicalconverter.h"
#include "transforms/converters/inverseconverter.h"
#include "transforms/converters/mirrorconverter.h"
#include "transforms/converters/projectiveconverter.h"
#include "transforms/converters/shiftconverter.h"
#include "transforms/converters/skewconverter.h"
#include "transforms/converters/stretchconverter.h"
#include "transforms/converters/transposeconverter.h"

namespace ConverterTest {

using Image::ICoordinatesConverter;
using Image::IRegion;
using TConverter = Vtrl::CPtr<ICoordinatesConverter>;

// --- Regions as pixel sets -----------------------------------------------------------------------

using TPixels = std::set<std::pair<int32_t, int32_t>>;

inline Vtrl::CPtr<IRegion> NewRegion()
{
    return Vtrl::CPtr<IRegion>(static_cast<IRegion*>(new Image::CRegionImpl()));
}

// The rectangles may overlap, as those of RandomRegion do. SetRects turns them into one region.
inline Vtrl::CPtr<IRegion> RegionOfRects(const std::vector<Vtrl::CRect>& rects)
{
    Vtrl::CArray<Vtrl::CRect> list;
    for (const Vtrl::CRect& r : rects) {
        list.Add(r);
    }
    Vtrl::CPtr<IRegion> region = NewRegion();
    region->SetRects(list);
    return region;
}

// The way back from PixelsOf. Rectangles exclude their right and bottom edges, so the pixel (3, 4)
// becomes the rectangle (3, 4, 4, 5).
inline Vtrl::CPtr<IRegion> RegionOfPixels(const TPixels& pixels)
{
    std::vector<Vtrl::CRect> rects;
    for (const auto& [x, y] : pixels) {
        rects.emplace_back(x, y, x + 1, y + 1);
    }
    return RegionOfRects(rects);
}

// Lists every pixel, with right and bottom excluded: (2, 1, 4, 2) gives (2, 1) and (3, 1). Time
// and memory grow with the area, so keep test regions small.
inline TPixels PixelsOf(const IRegion& region)
{
    Vtrl::CArray<Vtrl::CRect> rects;
    region.GetRects(rects);
    TPixels pixels;
    for (const Vtrl::CRect& r : rects) {
        for (int32_t y = r.top; y < r.bottom; ++y) {
            for (int32_t x = r.left; x < r.right; ++x) {
                pixels.emplace(x, y);
            }
        }
    }
    return pixels;
}

// The band arrays of a canonical region are those that SetRects rebuilds from its rectangles.
inline bool IsCanonical(const IRegion& region)
{
    // Reaches past the interface to the band arrays. Two regions with equal pixels can still
    // differ there, which comparing PixelsOf would not show.
    const Rgn::CRegion& pixels = Image::CRegionImpl::RegionOf(region);
    Vtrl::CArray<Vtrl::CRect> rects;
    pixels.GetRects(rects);
    Rgn::CRegion rebuilt;
    rebuilt.SetRects(rects);
    const auto& a = pixels.GetBands();
    const auto& b = rebuilt.GetBands();
    const auto& sa = pixels.GetSegments();
    const auto& sb = rebuilt.GetSegments();
    // Equal sizes let the loops below use one index for both arrays.
    if (a.GetSize() != b.GetSize() || sa.GetSize() != sb.GetSize()) {
        return false;
    }
    for (int i = 0; i < a.GetSize(); ++i) {
        if (!(a[i] == b[i])) {
            return false;
        }
    }
    for (int i = 0; i < sa.GetSize(); ++i) {
        if (!(sa[i] == sb[i])) {
            return false;
        }
    }
    return true;
}

// A region of `count` random rectangles inside [lo, hi)^2.
inline Vtrl::CPtr<IRegion> RandomRegion(std::mt19937& random, int count, int lo, int hi)
{
    // The distribution includes both ends, so hi - 1 keeps every left and top inside. lo must be
    // less than hi.
    std::uniform_int_distribution<int> coordinate(lo, hi - 1);
    std::uniform_int_distribution<int> extent(1, 9);
    std::vector<Vtrl::CRect> rects;
    for (int i = 0; i < count; ++i) {
        const int left = coordinate(random);
        const int top = coordinate(random);
        // Cut at hi but never empty, since left and top are at most hi - 1. With hi 45, left 44
        // and an extent of 9 the right edge is min(45, 53) = 45, one pixel wide.
        rects.emplace_back(left, top, std::min(hi, left + extent(random)), std::min(hi, top + extent(random)));
    }
    return RegionOfRects(rects);
}

// --- Converters ----------------------------------------------------------------------------------

template <class C, class... A> TConverter Make(A&&... arguments)
{
    // The class C is named by the caller and the argument types are deduced. The cast gives the
    // pointer the interface type that the tables and chains hold.
    return TConverter(static_cast<ICoordinatesConverter*>(new C(std::forward<A>(arguments)...)));
}

inline TConverter Identical(Vtrl::CSize size)
{
    return Make<Image::CIdenticalCoordinatesConverter>(size);
}
inline TConverter Shift(Vtrl::CSize source, Vtrl::CSize target, Vtrl::CPoint shift)
{
    return Make<Image::CShiftCoordinatesConverter>(source, target, shift);
}
inline TConverter Mirror(Vtrl::CSize size, bool flipX)
{
    return Make<Image::CMirrorCoordinatesConverter>(size, flipX);
}
inline TConverter Transpose(Vtrl::CSize source)
{
    // The target is the source with its sides exchanged, 20 x 30 for 30 x 20. Loading refuses any
    // other pair.
    return Make<Image::CTransposeCoordinatesConverter>(source, Vtrl::CSize(source.cy, source.cx));
}
inline TConverter Inverse(const TConverter& converter)
{
    return Make<Image::CInverseCoordinatesConverter>(converter.Get());
}
inline TConverter Stretch(Vtrl::CSize source, Vtrl::CSize target)
{
    return Make<Image::CStretchCoordinatesConverter>(source, target);
}
inline TConverter Skew(Vtrl::CSize source, bool horizontal, int32_t numerator, int32_t denominator)
{
    return Make<Image::CSkewCoordinatesConverter>(source, horizontal, Vtrl::rational(numerator, denominator));
}
inline TConverter Projective(Vtrl::CSize source, Vtrl::CSize target, std::vector<double> matrix)
{
    // The matrix must hold nine values. Just its data pointer is passed on, so a shorter vector
    // would not be noticed here.
    return Make<Image::CProjectiveTransformationCoordinatesConverter>(source, target, matrix.data());
}
// Elements are appended in the order in which they convert, each target size matching the next
// source size. The concrete type is returned because tests ask for GetCount and load into the
// object; callers that need a TConverter cast it.
inline Vtrl::CPtr<Image::CCompoundCoordinatesConverter> Compound(const std::vector<TConverter>& chain)
{
    Vtrl::CPtr<Image::CCompoundCoordinatesConverter> compound(new Image::CCompoundCoordinatesConverter());
    for (const TConverter& element : chain) {
        compound->Append(element.Get());
    }
    return compound;
}

// A converter of the tables below with the name the test reports.
struct CNamedConverter {
    std::string name;
    TConverter converter;
};

// Converters whose integer maps are one to one: every pixel goes to one pixel and back, and a
// region converts pixel for pixel.
inline std::vector<CNamedConverter> PixelExactConverters()
{
    // The sides differ, so code that mixes up width and height gives a wrong result.
    const Vtrl::CSize size(30, 20);
    // The lines after this list pick entries by index: 1 is the shift, 3 the mirror in x, 7 the
    // skew by -1/2. Add new converters at the end, or those lines take other ones. The skews cover
    // both directions, both signs, and slopes below and above 1.
    std::vector<CNamedConverter> table = {
        {"identical", Identical(size)},
        {"shift", Shift(size, Vtrl::CSize(12, 9), Vtrl::CPoint(5, 3))},
        {"shift negative", Shift(size, Vtrl::CSize(40, 31), Vtrl::CPoint(-6, -4))},
        {"mirror x", Mirror(size, true)},
        {"mirror y", Mirror(size, false)},
        {"transpose", Transpose(size)},
        {"skew h 1/2", Skew(size, true, 1, 2)},
        {"skew h -1/2", Skew(size, true, -1, 2)},
        {"skew h 3", Skew(size, true, 3, 1)},
        {"skew h -7/3", Skew(size, true, -7, 3)},
        {"skew v 1/3", Skew(size, false, 1, 3)},
        {"skew v -2/5", Skew(size, false, -2, 5)},
        {"skew v 5/2", Skew(size, false, 5, 2)},
        {"skew 0", Skew(size, true, 0, 1)},
    };
    table.push_back({"inverse shift", Inverse(table[1].converter)});
    table.push_back({"inverse skew", Inverse(table[7].converter)});
    // The mirror keeps 30 x 20, the transpose makes it 20 x 30, and the skew therefore starts from
    // 20 x 30.
    TConverter chain(static_cast<ICoordinatesConverter*>(
        Compound({table[3].converter, Transpose(size), Skew(Vtrl::CSize(20, 30), false, -3, 4)}).Get()));
    table.push_back({"compound", chain});
    return table;
}

// --- Errors --------------------------------------------------------------------------------------

using TestSupport::RaisesInternalError;

using TestSupport::CheckErrorOf;

// --- Archives ------------------------------------------------------------------------------------

inline const char16_t* const ArchiveName = u"converters.arc";

// The polymorphic record of `object`: the object mark, its class name, its archive form.
inline std::vector<uint8_t> StoredRecord(const Vtrl::IObject* object)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    archive.WriteObject(object);
    // Closed before the buffer is read, because the archive may still hold bytes that have not
    // reached the file.
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// The converter a record holds; a check error raised by the reader passes through, after the
// test that it names the archive.
inline TConverter LoadRecord(const std::vector<uint8_t>& bytes, int bufferSize = Vtrl::CArchive::DefaultBufferSize)
{
    // The file carries ArchiveName, which is what the handler below expects as the first parameter
    // of a check error.
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), ArchiveName);
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load, bufferSize);
    TConverter converter;
    try {
        Vtrl::ReadObject(archive, converter);
    } catch (const Vtrl::CCheckException& error) {
        // EXPECT and not ASSERT: ASSERT returns without a value, which does not compile in a
        // function that returns a converter.
        EXPECT_EQ(error.GetParam(0), Vtrl::CUnicodeString(ArchiveName));
        // A bare throw passes on the same exception object, so CheckErrorOf sees the error as it
        // was raised.
        throw;
    }
    return converter;
}

// Builds archive bytes by hand, in the framework's encodings: little-endian integers and doubles,
// small values as LEB128, strings as a small length and UTF-16LE units.
class CArchiveBytes {
public:
    // The record header of a polymorphic object of class `name`.
    CArchiveBytes& Object(const char16_t* name)
    {
        // 1 marks an object and 0 a null pointer, as in Null(). For "Image.Region" the header is
        // 01, 0C for 12 units, then 24 bytes of UTF-16, 26 bytes in all.
        Small(1);
        const std::u16string text(name);
        Small(static_cast<uint32_t>(text.size()));
        for (char16_t unit : text) {
            Raw(static_cast<uint16_t>(unit));
        }
        return *this;
    }
    CArchiveBytes& Null() { return Small(0); }
    CArchiveBytes& Version(int version) { return Small(static_cast<uint32_t>(version)); }
    CArchiveBytes& Int(int32_t value) { return Raw(value); }
    CArchiveBytes& Size(int32_t cx, int32_t cy) { return Int(cx).Int(cy); }
    CArchiveBytes& Byte(uint8_t value) { return Raw(value); }
    CArchiveBytes& Double(double value) { return Raw(value); }
    // Appends a complete record, header included, as the archive itself writes it. Object() writes
    // just the header, so that a test can put damaged contents after it.
    CArchiveBytes& Record(const Vtrl::IObject* object)
    {
        const std::vector<uint8_t> record = StoredRecord(object);
        m_bytes.insert(m_bytes.end(), record.begin(), record.end());
        return *this;
    }
    // A reference into the builder. When the builder is a temporary, copy or compare the bytes
    // within the same expression.
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    CArchiveBytes& Small(uint32_t value)
    {
        // Seven bits at a time, lowest first, with 0x80 set while more follow: 300 gives AC 02.
        // The test stands at the end so that 0 still writes one byte.
        do {
            const uint8_t low = value & 0x7F;
            value >>= 7;
            m_bytes.push_back(static_cast<uint8_t>(low | (value != 0 ? 0x80 : 0)));
        } while (value != 0);
        return *this;
    }
    // The type of the argument decides how many bytes are written: 4 for Int, 1 for Byte, 8 for
    // Double. The bytes are copied in the order of the machine, so the little-endian form relies
    // on a little-endian host.
    template <class T> CArchiveBytes& Raw(T value)
    {
        uint8_t bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        m_bytes.insert(m_bytes.end(), bytes, bytes + sizeof(T));
        return *this;
    }

    std::vector<uint8_t> m_bytes;
};

// --- Sample values -------------------------------------------------------------------------------

inline std::vector<Vtrl::CPoint> SamplePoints(std::mt19937& random, int count, int lo, int hi)
{
    // Both ends can occur here, while RandomRegion leaves hi out.
    std::uniform_int_distribution<int> coordinate(lo, hi);
    std::vector<Vtrl::CPoint> points;
    for (int i = 0; i < count; ++i) {
        // The language leaves open which argument is drawn first, so the same seed can give other
        // points with another compiler.
        points.emplace_back(coordinate(random), coordinate(random));
    }
    return points;
}

inline std::vector<CFPoint> SampleFPoints(std::mt19937& random, int count, double lo, double hi)
{
    std::uniform_real_distribution<double> coordinate(lo, hi);
    std::vector<CFPoint> points;
    for (int i = 0; i < count; ++i) {
        points.emplace_back(coordinate(random), coordinate(random));
    }
    return points;
}

inline std::vector<Vtrl::CRect> SampleRects(std::mt19937& random, int count, int lo, int hi)
{
    std::uniform_int_distribution<int> coordinate(lo, hi);
    std::vector<Vtrl::CRect> rects;
    for (int i = 0; i < count; ++i) {
        // The four sides are drawn independently, so right can be below left and bottom below top.
        // Callers that need pixels skip such rectangles with IsEmpty.
        rects.emplace_back(coordinate(random), coordinate(random), coordinate(random), coordinate(random));
    }
    return rects;
}

} // namespace ConverterTest

namespace Vtrl {
// These operators stand in the namespace of their types, because that is where argument-dependent
// lookup finds them when googletest prints a failed comparison.
inline std::ostream& operator<<(std::ostream& out, const Vtrl::CPoint& p)
{
    return out << "(" << p.x << ", " << p.y << ")";
}
inline std::ostream& operator<<(std::ostream& out, const Vtrl::CRect& r)
{
    return out << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
inline std::ostream& operator<<(std::ostream& out, const Vtrl::CSize& s)
{
    return out << s.cx << " x " << s.cy;
}
} // namespace Vtrl
// CFPoint is a global type, so its operator has to be global as well for the same lookup.
inline std::ostream& operator<<(std::ostream& out, const CFPoint& p)
{
    return out << "(" << p.x << ", " << p.y << ")";
}

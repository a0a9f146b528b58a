/*
 * Finds the smallest of three colour types, 0 for black-and-white, 1 for gray and 2 for colour,
 * that holds an image's pixels without loss, and converts the image to it. Two independent paths
 * share the scan helpers: detection walks the runs of a region and only answers, while conversion
 * reads whole lines and builds a run-length page as it goes. The converted result is kept in
 * m_adjusted, where null means not yet computed, so the conversion pass runs on the first request
 * and later requests get the stored image.
 */
#include "quality/imagecolorityadjuster.h"

#include <cstddef>
#include <cstring>

#include "Image/imageservices.h"
#include "Image/rlestroke.h"
#include "Vtrl/errors.h"
#include "services/imageservices.h"
#include "streams/convertimageformat.h"

namespace Image {

namespace {

// Blocks of this many bytes are tested without a branch per byte; the exact position of a hit is
// then found in the block.
constexpr size_t Block = 32;

// A gray or neutral byte that is neither 0 nor 255: v + 1 wraps 255 to 0 and takes 0 to 1.
inline bool IsImpure(uint8_t v)
{
    return static_cast<uint8_t>(v + 1) > 1;
}

// The first of the `n` gray bytes that is neither 0 nor 255, or n.
size_t FirstImpureGray(const uint8_t* p, size_t n)
{
    // The block loop only narrows the search: it stops with i at the start of the block that holds
    // a hit, and the byte loop finds the place. With n = 70 and a hit at 40, block 0 passes, block
    // 32 breaks, and the byte loop returns 40. With no hit the byte loop covers the tail 64..69
    // and 70 is returned.
    size_t i = 0;
    for (; i + Block <= n; i += Block) {
        bool any = false;
        for (size_t k = 0; k < Block; ++k) {
            any |= IsImpure(p[i + k]);
        }
        if (any) {
            break;
        }
    }
    for (; i < n; ++i) {
        if (IsImpure(p[i])) {
            return i;
        }
    }
    return n;
}

// The first of the `n` colour pixels whose three bytes differ, or n.
size_t FirstNonNeutral(const uint8_t* p, size_t n)
{
    size_t i = 0;
    for (; i + Block <= n; i += Block) {
        bool any = false;
        for (size_t k = 0; k < Block; ++k) {
            // Here a block counts pixels, so one pass covers 32 pixels or 96 bytes.
            const uint8_t* q = p + 3 * (i + k);
            // The bitwise | evaluates both comparisons without a branch; two are enough, since
            // equal neighbours make all three bytes equal.
            any |= (q[0] != q[1]) | (q[1] != q[2]);
        }
        if (any) {
            break;
        }
    }
    for (; i < n; ++i) {
        const uint8_t* q = p + 3 * i;
        if (q[0] != q[1] || q[1] != q[2]) {
            return i;
        }
    }
    return n;
}

// Whether one of the `n` neutral colour pixels is neither black nor white.
bool AnyImpureNeutral(const uint8_t* p, size_t n)
{
    // Only the first byte of each pixel is read, so the caller must have proved the pixels neutral
    // first: (0, 9, 9) would pass as black.
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        any |= IsImpure(p[3 * i]);
    }
    return any;
}

// Holds one reader line locked for the length of a scope, so the early returns inside the scans
// still unlock it. Copying is deleted because a copy would unlock the same line a second time. The
// reader is held by reference and must outlive the object.
template <class Reader> class CLockedLine {
public:
    CLockedLine(Reader& reader, int32_t y)
        : m_reader(reader), m_y(y), m_line(reinterpret_cast<const uint8_t*>(reader.LockLine(y)))
    {
    }
    ~CLockedLine() { m_reader.UnlockLine(m_y); }
    CLockedLine(const CLockedLine&) = delete;
    CLockedLine& operator=(const CLockedLine&) = delete;
    const uint8_t* Get() const { return m_line; }

private:
    Reader& m_reader;
    const int32_t m_y;
    const uint8_t* m_line;
};

// Writes line y of `writer` from `pixels` of `width` values a `stride` apart, black where the value
// is `black`; the pixels are all black or the other pure value.
void WritePureLine(IRLEImageWriter& writer, int32_t y, const uint8_t* pixels, int32_t width, int32_t stride,
                   uint8_t black)
{
    // Runs are half-open and end with a terminator: gray values 0 255 255 0 0 255 with black 255
    // give {1, 3}, {5, 6}. A line without black gets the terminator alone.
    CRleStroke* const room = writer.BeginLine(y);
    CRleStroke* out = room;
    int32_t x = 0;
    while (x < width) {
        while (x < width && pixels[static_cast<size_t>(x) * stride] != black) {
            ++x;
        }
        if (x == width) {
            break;
        }
        const int32_t start = x;
        while (x < width && pixels[static_cast<size_t>(x) * stride] == black) {
            ++x;
        }
        *out++ = {static_cast<int16_t>(start), static_cast<int16_t>(x)};
    }
    *out++ = RleTerminator;
    writer.EndLine(y, out);
    writer.UnlockLine(y);
}

} // namespace

CImageColorityAdjuster::CImageColorityAdjuster(const Vtrl::CPtr<IImage>& image) : m_image(image)
{
    // Must come before the first use of the pointer below.
    Vtrl::CheckInternal(!m_image.IsNull());
    const Vtrl::CPtr<IImageInfo> info = m_image->GetImageInfo();
    m_width = info->GetWidth();
    m_height = info->GetHeight();
}

int32_t CImageColorityAdjuster::DetectMinimalColorType(const Vtrl::CPtr<IRegion>& region) const
{
    Vtrl::CPtr<IRegion> area = region;
    if (area.IsNull()) {
        area = Vtrl::CreateObject<IRegion>(u"Image.Region");
        area->SetRect({0, 0, m_width, m_height});
    }
    const Vtrl::CRect bounds = area->GetBoundingRect();
    // The scans index raw line memory by the run positions without further checks, so this test is
    // what keeps them inside the page.
    Vtrl::CheckInternal(bounds.left >= 0 && bounds.top >= 0 && bounds.right <= m_width && bounds.bottom <= m_height);
    switch (m_image->GetColorType()) {
    case ICT_RLE:
        return 0;
    case ICT_Gray:
        return DetectGrayRegionColorType(*area);
    case ICT_RGB:
        return DetectRgbRegionColorType(*area);
    default:
        Vtrl::InternalError();
    }
}

// Gives 0 or 1, since a gray image cannot need colour. Lines without runs are skipped before being
// locked.
int32_t CImageColorityAdjuster::DetectGrayRegionColorType(const IRegion& region) const
{
    const Vtrl::CRect bounds = region.GetBoundingRect();
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(m_image);
    for (int32_t y = bounds.top; y < bounds.bottom; ++y) {
        const CRleStroke* runs = region.GetRleLine(y);
        if (IsRleTerminator(*runs)) {
            continue;
        }
        const CLockedLine<IGrayImageReader> line(*reader, y);
        for (; !IsRleTerminator(*runs); ++runs) {
            const size_t length = static_cast<size_t>(runs->End - runs->Start);
            if (FirstImpureGray(line.Get() + runs->Start, length) < length) {
                return 1;
            }
        }
    }
    return 0;
}

// Colour ends the scan at once, but an impure neutral pixel is only remembered, because a later
// pixel may still be coloured.
int32_t CImageColorityAdjuster::DetectRgbRegionColorType(const IRegion& region) const
{
    const Vtrl::CRect bounds = region.GetBoundingRect();
    const Vtrl::CPtr<IRGBImageReader> reader = CreateRGBImageReader(m_image);
    bool impure = false;
    for (int32_t y = bounds.top; y < bounds.bottom; ++y) {
        const CRleStroke* runs = region.GetRleLine(y);
        if (IsRleTerminator(*runs)) {
            continue;
        }
        const CLockedLine<IRGBImageReader> line(*reader, y);
        for (; !IsRleTerminator(*runs); ++runs) {
            const uint8_t* pixels = line.Get() + 3 * static_cast<size_t>(runs->Start);
            const size_t length = static_cast<size_t>(runs->End - runs->Start);
            if (FirstNonNeutral(pixels, length) < length) {
                return 2;
            }
            // Runs after the neutrality test on the same pixels, as AnyImpureNeutral requires, and
            // is skipped once one impure pixel is known.
            impure = impure || AnyImpureNeutral(pixels, length);
        }
    }
    return impure ? 1 : 0;
}

// Sets m_adjusted only after the last line has proved pure; every other return leaves it null and
// drops the partly written page. A result of 0 alone does not mean a page was made, as an image
// that is already black-and-white returns 0 too.
int32_t CImageColorityAdjuster::TryConvertToBlackAndWhite()
{
    const TImageColorType type = m_image->GetColorType();
    if (type == ICT_RLE) {
        return 0;
    }
    Vtrl::CheckInternal(type == ICT_Gray || type == ICT_RGB);
    const Vtrl::CPtr<IImageServices> services = GetImageServices();
    const Vtrl::CPtr<IImage> page = services->CreateMemoryRLEImage(m_image->GetImageInfo());
    const Vtrl::CPtr<IRLEImageWriter> writer = CreateRLEImageWriter(page);
    const size_t width = static_cast<size_t>(m_width);
    if (type == ICT_Gray) {
        const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(m_image);
        for (int32_t y = 0; y < m_height; ++y) {
            const CLockedLine<IGrayImageReader> line(*reader, y);
            // The test has to precede the writing: WritePureLine takes any value other than black
            // for white, so a gray 128 would be lost.
            if (FirstImpureGray(line.Get(), width) < width) {
                return 1;
            }
            WritePureLine(*writer, y, line.Get(), m_width, 1, 255);
        }
    } else {
        // A neutral page that is not pure is gray; the neutrality check goes on to the last line
        // after the black-and-white page is given up, since one coloured pixel makes it colour.
        const Vtrl::CPtr<IRGBImageReader> reader = CreateRGBImageReader(m_image);
        bool writing = true;
        for (int32_t y = 0; y < m_height; ++y) {
            const CLockedLine<IRGBImageReader> line(*reader, y);
            if (FirstNonNeutral(line.Get(), width) < width) {
                return 2;
            }
            if (writing && AnyImpureNeutral(line.Get(), width)) {
                writing = false;
            }
            if (writing) {
                // Stride 3 visits one byte per pixel, enough for neutral pixels, and black is 0
                // here where the gray branch passes 255.
                WritePureLine(*writer, y, line.Get(), m_width, 3, 0);
            }
        }
        if (!writing) {
            return 1;
        }
    }
    m_adjusted = page;
    return 0;
}

void CImageColorityAdjuster::ComputeAdjustedImage()
{
    const TImageColorType type = m_image->GetColorType();
    const int32_t minimal = TryConvertToBlackAndWhite();
    // Tests the page rather than the returned type, because the type is also 0 when no page was
    // needed.
    if (!m_adjusted.IsNull()) {
        return;
    }
    // The scan has shown every pixel's three bytes equal, so one gray value per pixel loses
    // nothing.
    if (type == ICT_RGB && minimal == 1) {
        const Vtrl::CPtr<IImageServices> services = GetImageServices();
        const Vtrl::CPtr<CConvertTrivialRGBToGrayImpl> gray(new CConvertTrivialRGBToGrayImpl(m_image));
        m_adjusted = services->CreateCachedGrayImage(gray->GetResultInfo(), Vtrl::CPtr<IGrayImageFetcher>(gray.Get()));
        return;
    }
    // Reached when the image already has its minimal type: black-and-white, impure gray or real
    // colour. The result is then the source image itself, not a copy.
    m_adjusted = m_image;
}

Vtrl::CPtr<IImage> CImageColorityAdjuster::GetAdjustedImage()
{
    if (m_adjusted.IsNull()) {
        ComputeAdjustedImage();
    }
    return m_adjusted;
}

} // namespace Image

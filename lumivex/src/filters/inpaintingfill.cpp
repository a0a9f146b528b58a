// The inpainting pyramid: halving along x and y alternately, the fill of the coarsest level, and
// the linear write-back into the hole pixels of every finer level.
//
// The levels live in plain memory: one block per level holds its mask and its planes, and the
// mask of a level serves every plane of it (the mask halving does not depend on the values).
// Masks inside the pyramid hold only 0 and 255, since a reduced mask byte is the OR of two.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "Image/imagereaders.h"
#include "Vtrl/errors.h"
#include "filters/inpainting.h"
#include "services/imageservices.h"

namespace Image {

namespace InpaintingKernels {

namespace {

inline uint32_t Avg(uint32_t a, uint32_t b)
{
    // Halves round up: 10 and 13 give 12. The operands are bytes widened to 32 bits, so the sum
    // cannot wrap.
    return (a + b + 1) >> 1;
}

// The halving rule for one output pixel: a, b the inner pair, c, d the outer pair.
inline uint8_t Combine(uint32_t pc, uint32_t pa, uint32_t pb, uint32_t pd, uint8_t mc, uint8_t ma, uint8_t mb,
                       uint8_t md)
{
    // With both inner pixels unknown this takes pb, whatever it holds. The reduced mask byte is
    // then 0 too, so the result counts as a hole and no later halving uses it as a known value.
    const uint32_t inner = ma != 0 ? (mb != 0 ? Avg(pa, pb) : pa) : pb;
    const uint32_t outer = mc != 0 ? (md != 0 ? Avg(pc, pd) : pc) : pd;
    // The inner and the outer value weigh the same, and an outer pair without a known pixel drops
    // out instead of pulling the result towards 0. With pa = 100 and pc = 50 known and the other
    // two unknown, inner is 100, outer is 50 and the result is 75.
    return static_cast<uint8_t>((mc | md) != 0 ? Avg(inner, outer) : inner);
}

// Value and mask of position i of a line of `width`, 0 outside.
inline uint8_t At(const uint8_t* line, int32_t i, int32_t width)
{
    // Lines of values and of masks both go through here: the mask byte 0 outside makes Combine
    // leave the position out, so the edge is not darkened.
    return i >= 0 && i < width ? line[i] : uint8_t{0};
}

// The checked form for the ends of a line, where 2k - 1, 2k + 1 or 2k + 2 can fall outside. On a
// line of one pixel only pa is left, and it is returned as it is.
inline uint8_t HalvedAt(const uint8_t* p, const uint8_t* m, int32_t width, int32_t k)
{
    const int32_t a = 2 * k;
    return Combine(At(p, a - 1, width), At(p, a, width), At(p, a + 1, width), At(p, a + 2, width), At(m, a - 1, width),
                   At(m, a, width), At(m, a + 1, width), At(m, a + 2, width));
}

} // namespace

// The compiler builds this function for AVX2 and for the baseline, and the variant is picked at
// run time from the processor. The arithmetic is all integer, so both give the same bytes.
__attribute__((target_clones("avx2", "default"))) void HalveValuesAlongX(const uint8_t* p, const uint8_t* m,
                                                                         int32_t width, uint8_t* half)
{
    const int32_t n = (width + 1) / 2;
    // half[0] is written without a further test below, so an empty line has to leave here.
    if (n == 0) {
        return;
    }
    half[0] = HalvedAt(p, m, width, 0);
    // Interior outputs read 2k - 1 .. 2k + 2, all inside the line.
    const int32_t interiorEnd = std::max<int32_t>(1, (width - 1) / 2);
    // For width 8 there are 4 outputs and interiorEnd is 3: k = 2 reads pixels 3 to 6 directly,
    // while k = 3 would read pixel 8 and goes through HalvedAt below. The lower bound of 1 keeps
    // short lines from computing output 0 twice.
    for (int32_t k = 1; k < interiorEnd; ++k) {
        const int32_t a = 2 * k;
        half[k] = Combine(p[a - 1], p[a], p[a + 1], p[a + 2], m[a - 1], m[a], m[a + 1], m[a + 2]);
    }
    for (int32_t k = interiorEnd; k < n; ++k) {
        half[k] = HalvedAt(p, m, width, k);
    }
}

__attribute__((target_clones("avx2", "default"))) void HalveMaskRowAlongX(const uint8_t* m, int32_t width,
                                                                          uint8_t* halfMask)
{
    const int32_t pairs = width / 2;
    for (int32_t k = 0; k < pairs; ++k) {
        // One known pixel of the pair is enough to make the reduced pixel known, so holes close
        // from level to level.
        halfMask[k] = static_cast<uint8_t>(m[2 * k] | m[2 * k + 1]);
    }
    if (width % 2 != 0) {
        // The last pixel of an odd line has no partner and passes its mask on alone: for width 5,
        // halfMask[2] is m[4].
        halfMask[pairs] = m[width - 1];
    }
}

// InpaintAlongX calls the two parts separately, because one reduced mask row serves every plane.
void HalveRowAlongX(const uint8_t* p, const uint8_t* m, int32_t width, uint8_t* half, uint8_t* halfMask)
{
    HalveValuesAlongX(p, m, width, half);
    HalveMaskRowAlongX(m, width, halfMask);
}

// No row is checked here: the caller passes rows of zeros, as values and as mask, for those
// outside the level.
__attribute__((target_clones("avx2", "default"))) void
HalveRowsAlongY(const uint8_t* pc, const uint8_t* pa, const uint8_t* pb, const uint8_t* pd, const uint8_t* mc,
                const uint8_t* ma, const uint8_t* mb, const uint8_t* md, int32_t width, uint8_t* half)
{
    for (int32_t x = 0; x < width; ++x) {
        half[x] = Combine(pc[x], pa[x], pb[x], pd[x], mc[x], ma[x], mb[x], md[x]);
    }
}

__attribute__((target_clones("avx2", "default"))) void HalveMaskRowsAlongY(const uint8_t* ma, const uint8_t* mb,
                                                                           int32_t width, uint8_t* halfMask)
{
    for (int32_t x = 0; x < width; ++x) {
        halfMask[x] = static_cast<uint8_t>(ma[x] | mb[x]);
    }
}

__attribute__((target_clones("avx2", "default"))) void FillRowFromCoarserAlongX(uint8_t* p, const uint8_t* m,
                                                                                const uint8_t* c, int32_t width)
{
    const int32_t n = (width + 1) / 2;
    if (width <= 0) {
        return;
    }
    // Pixel 0 lies outside the centre of the first reduced sample and has no second sample to mix
    // with, so it takes the first one unchanged.
    if (m[0] == 0) {
        p[0] = c[0];
    }
    // Pixels 2k + 1 and 2k + 2 lie between the reduced samples k and k + 1.
    for (int32_t k = 0; k + 1 < n; ++k) {
        const uint32_t a = c[k];
        const uint32_t b = c[k + 1];
        // Sample k is centred between pixels 2k and 2k + 1. Pixel 2k + 1 is therefore half a pixel
        // from it and one and a half from sample k + 1, which gives the weights 3 and 1, mirrored
        // for the next pixel. With a = 100 and b = 50, left is 350 >> 2 = 87 and right is 250 >> 2
        // = 62, both rounded down.
        const uint8_t left = static_cast<uint8_t>((3 * a + b) >> 2);
        const uint8_t right = static_cast<uint8_t>((a + 3 * b) >> 2);
        const int32_t x = 2 * k + 1;
        // A known pixel is stored back with its own byte, so the write changes hole pixels only.
        p[x] = m[x] != 0 ? p[x] : left;
        p[x + 1] = m[x + 1] != 0 ? p[x + 1] : right;
    }
    // An even line ends on pixel 2n - 1, past the last pair of the loop; an odd one ends on 2n -
    // 2, which the loop has already handled.
    if (width % 2 == 0 && m[width - 1] == 0) {
        p[width - 1] = c[n - 1];
    }
}

__attribute__((target_clones("avx2", "default"))) void
FillRowFromCoarserAlongY(uint8_t* p, const uint8_t* m, const uint8_t* a, const uint8_t* b, int32_t wa, int32_t width)
{
    const uint32_t wb = static_cast<uint32_t>(4 - wa);
    const uint32_t ua = static_cast<uint32_t>(wa);
    for (int32_t x = 0; x < width; ++x) {
        // The weights add up to 4, which the shift takes out again. With wa = 4 the result is
        // exactly a[x], and b only has to be a readable row.
        const uint8_t value = static_cast<uint8_t>((ua * a[x] + wb * b[x]) >> 2);
        p[x] = m[x] != 0 ? p[x] : value;
    }
}

__attribute__((target_clones("avx2", "default"))) void SplitColorLine(const uint8_t* line, int32_t width, uint8_t* p0,
                                                                      uint8_t* p1, uint8_t* p2)
{
    for (int32_t x = 0; x < width; ++x) {
        p0[x] = line[3 * x];
        p1[x] = line[3 * x + 1];
        p2[x] = line[3 * x + 2];
    }
}

__attribute__((target_clones("avx2", "default"))) void MergeColorLine(const uint8_t* p0, const uint8_t* p1,
                                                                      const uint8_t* p2, int32_t width, uint8_t* line)
{
    for (int32_t x = 0; x < width; ++x) {
        line[3 * x] = p0[x];
        line[3 * x + 1] = p1[x];
        line[3 * x + 2] = p2[x];
    }
}

} // namespace InpaintingKernels

namespace {

using namespace InpaintingKernels;

// The size of the fixed plane arrays; InpaintPlanes refuses more planes than this before any array
// is filled.
constexpr int32_t MaxPlanes = 3;

std::unique_ptr<uint8_t[]> AllocateBytes(int64_t count)
{
    // A count that is negative or too large for size_t ends in the same memory exception as a
    // failed allocation.
    if (count < 0 || static_cast<uint64_t>(count) > SIZE_MAX) {
        Vtrl::ThrowMemoryException();
    }
    // At least one byte is requested, so a count of 0 still gives a valid pointer. The bytes are
    // not initialised: whoever allocates has to write them before reading.
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[static_cast<size_t>(std::max<int64_t>(count, 1))]);
    if (!bytes) {
        Vtrl::ThrowMemoryException();
    }
    return bytes;
}

// One level of the pyramid: planes and mask of width x height, rows packed one after another.
struct CLevel {
    int32_t width;
    int32_t height;
    int32_t planeCount;
    // The plane and mask pointers are borrowed. At the top level they point into the caller's
    // buffers, so filling a level writes the caller's planes directly.
    uint8_t* planes[MaxPlanes];
    const uint8_t* mask;

    // The offset is formed in 64 bits, since y * width can exceed the 32-bit range on a large
    // page.
    uint8_t* Row(int32_t plane, int32_t y) const { return planes[plane] + int64_t{y} * width; }
    const uint8_t* MaskRow(int32_t y) const { return mask + int64_t{y} * width; }
};

// A block holding a half level's mask, then its planes.
struct CHalfLevel {
    // The owner of the memory the level points into; the level must not be used after it is gone.
    std::unique_ptr<uint8_t[]> block;
    CLevel level;
};

CHalfLevel AllocateLevel(int32_t width, int32_t height, int32_t planeCount)
{
    const int64_t size = int64_t{width} * height;
    // With three planes the block is 4 x size bytes: the mask in the first size bytes, plane i
    // from size x (i + 1) on. The brace list leaves the pointers null until they are set below.
    CHalfLevel half{AllocateBytes(size * (planeCount + 1)), {width, height, planeCount, {}, nullptr}};
    half.level.mask = half.block.get();
    for (int32_t i = 0; i < planeCount; ++i) {
        half.level.planes[i] = half.block.get() + size * (i + 1);
    }
    // Returning moves the unique_ptr but not the heap block, so the pointers stored in the level
    // stay valid.
    return half;
}

void InpaintAlongY(const CLevel& level);

// Halves the width, has InpaintAlongY fill the half level, then writes back into this one. The two
// functions call each other until one pixel is left: 5 x 3 goes to 3 x 3, 3 x 2, 2 x 2, 2 x 1 and
// 1 x 1. The recursion is thus only as deep as the logarithms of the two sides added up.
void InpaintAlongX(const CLevel& level)
{
    // A level one pixel wide skips to the other axis without a new block; at 1 x 1 the recursion
    // ends. That last pixel is still a hole only if the whole mask is 0.
    if (level.width == 1) {
        if (level.height > 1) {
            InpaintAlongY(level);
        }
        return;
    }
    const int32_t w = (level.width + 1) / 2;
    // This block stays alive until the write-back below, so all coarser levels exist at once at
    // the deepest point; each is about half the size of the one before.
    CHalfLevel half = AllocateLevel(w, level.height, level.planeCount);
    uint8_t* const halfMask = half.block.get();
    for (int32_t y = 0; y < level.height; ++y) {
        HalveMaskRowAlongX(level.MaskRow(y), level.width, halfMask + int64_t{y} * w);
        for (int32_t i = 0; i < level.planeCount; ++i) {
            HalveValuesAlongX(level.Row(i, y), level.MaskRow(y), level.width, half.level.Row(i, y));
        }
    }
    // The half level must be completely filled before the write-back, which reads its hole pixels
    // as well as its known ones.
    InpaintAlongY(half.level);
    for (int32_t y = 0; y < level.height; ++y) {
        for (int32_t i = 0; i < level.planeCount; ++i) {
            FillRowFromCoarserAlongX(level.Row(i, y), level.MaskRow(y), half.level.Row(i, y), level.width);
        }
    }
}

void InpaintAlongY(const CLevel& level)
{
    if (level.height == 1) {
        if (level.width > 1) {
            InpaintAlongX(level);
        }
        return;
    }
    const int32_t width = level.width;
    const int32_t height = level.height;
    const int32_t h = (height + 1) / 2;
    CHalfLevel half = AllocateLevel(width, h, level.planeCount);
    uint8_t* const halfMask = half.block.get();
    // Rows outside the level read as value 0 and mask 0.
    const std::unique_ptr<uint8_t[]> zeros = AllocateBytes(width);
    // One row stands in for both values and masks outside the level, for row -1 as for the rows
    // from height on. It has to be cleared, since AllocateBytes leaves it undefined, and nothing
    // writes to it later.
    std::memset(zeros.get(), 0, static_cast<size_t>(width));
    const auto row = [&](int32_t plane, int32_t y) -> const uint8_t* {
        return y >= 0 && y < height ? level.Row(plane, y) : zeros.get();
    };
    const auto maskRow = [&](int32_t y) -> const uint8_t* {
        return y >= 0 && y < height ? level.MaskRow(y) : zeros.get();
    };
    for (int32_t k = 0; k < h; ++k) {
        const int32_t a = 2 * k;
        // With an odd height the last pair reaches row height, which reads as mask 0, so the OR
        // hands on the last row's mask alone.
        HalveMaskRowsAlongY(maskRow(a), maskRow(a + 1), width, halfMask + int64_t{k} * width);
        for (int32_t i = 0; i < level.planeCount; ++i) {
            HalveRowsAlongY(row(i, a - 1), row(i, a), row(i, a + 1), row(i, a + 2), maskRow(a - 1), maskRow(a),
                            maskRow(a + 1), maskRow(a + 2), width, half.level.Row(i, k));
        }
    }
    InpaintAlongX(half.level);
    for (int32_t i = 0; i < level.planeCount; ++i) {
        const auto coarse = [&](int32_t k) { return half.level.Row(i, k); };
        uint8_t* const first = level.Row(i, 0);
        // Row 0 has one coarse row to draw on; weight 4 copies it, and the second argument counts
        // nothing.
        FillRowFromCoarserAlongY(first, level.MaskRow(0), coarse(0), coarse(0), 4, width);
        // Along y the geometry is the same as along x: row 2k + 1 takes three parts of coarse row
        // k, row 2k + 2 three parts of row k + 1. For height 4, k = 0 writes rows 1 and 2, leaving
        // row 0 to the copy above and row 3 to the one below.
        for (int32_t k = 0; k + 1 < h; ++k) {
            FillRowFromCoarserAlongY(level.Row(i, 2 * k + 1), level.MaskRow(2 * k + 1), coarse(k), coarse(k + 1), 3,
                                     width);
            FillRowFromCoarserAlongY(level.Row(i, 2 * k + 2), level.MaskRow(2 * k + 2), coarse(k), coarse(k + 1), 1,
                                     width);
        }
        if (height % 2 == 0) {
            FillRowFromCoarserAlongY(level.Row(i, height - 1), level.MaskRow(height - 1), coarse(h - 1), coarse(h - 1),
                                     4, width);
        }
    }
}

} // namespace

namespace {

// The pyramid needs masks of 0 and 255 (its reduced masks are ORs of two bytes).
void NormaliseMask(const uint8_t* mask, int64_t size, uint8_t* out)
{
    // Each byte is read before its own place is written and no other byte is touched, so `out` may
    // be `mask`.
    for (int64_t i = 0; i < size; ++i) {
        out[i] = mask[i] != 0 ? uint8_t{255} : uint8_t{0};
    }
}

void FillLevel(uint8_t* const* planes, int32_t planeCount, const uint8_t* normalMask, int32_t width, int32_t height)
{
    CLevel level{width, height, planeCount, {}, normalMask};
    for (int32_t i = 0; i < planeCount; ++i) {
        level.planes[i] = planes[i];
    }
    // The pyramid starts along x; starting along y would give other values, because each halving
    // and each write-back rounds.
    InpaintAlongX(level);
}

} // namespace

void InpaintPlanes(uint8_t* const* planes, int32_t planeCount, const uint8_t* mask, int32_t width, int32_t height)
{
    Vtrl::CheckInternal(planeCount >= 1 && planeCount <= MaxPlanes && width >= 1 && height >= 1);
    Vtrl::CheckInternal(planes != nullptr && mask != nullptr);
    const int64_t size = int64_t{width} * height;
    // The caller's mask is read-only, so the normalised form goes into a copy; the planes are
    // filled where they are.
    const std::unique_ptr<uint8_t[]> normal = AllocateBytes(size);
    NormaliseMask(mask, size, normal.get());
    FillLevel(planes, planeCount, normal.get(), width, height);
}

Vtrl::CPtr<IImage> InpaintWithGrayMask(const Vtrl::CPtr<IImageServices>& services, const Vtrl::CPtr<IImage>& image,
                                       const Vtrl::CPtr<IImage>& mask)
{
    Vtrl::CheckInternal(image != nullptr && mask != nullptr);
    const TImageColorType type = image->GetColorType();
    Vtrl::CheckInternal(type == ICT_Gray || type == ICT_RGB);
    Vtrl::CheckInternal(mask->GetColorType() == ICT_Gray);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const Vtrl::CPtr<IImageInfo> maskInfo = mask->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    Vtrl::CheckInternal(maskInfo->GetWidth() == width && maskInfo->GetHeight() == height);
    Vtrl::CheckInternal(width >= 1 && height >= 1);
    const Vtrl::CPtr<IImageServices> imageServices = services != nullptr ? services : GetImageServices();

    const int32_t planeCount = type == ICT_RGB ? 3 : 1;
    const int64_t size = int64_t{width} * height;
    // One block holds the mask and then the planes, laid out as in AllocateLevel, so a single
    // allocation can fail and a single owner frees everything.
    const std::unique_ptr<uint8_t[]> block = AllocateBytes(size * (planeCount + 1));
    uint8_t* const maskBytes = block.get();
    uint8_t* planes[MaxPlanes] = {};
    for (int32_t i = 0; i < planeCount; ++i) {
        planes[i] = block.get() + size * (i + 1);
    }
    {
        const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(mask);
        for (int32_t y = 0; y < height; ++y) {
            const CGrayColor* line = reader->LockLine(y);
            std::memcpy(maskBytes + int64_t{y} * width, line, static_cast<size_t>(width));
            reader->UnlockLine(y);
        }
    }
    if (type == ICT_Gray) {
        const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(image);
        for (int32_t y = 0; y < height; ++y) {
            std::memcpy(planes[0] + int64_t{y} * width, reader->LockLine(y), static_cast<size_t>(width));
            reader->UnlockLine(y);
        }
    } else {
        const Vtrl::CPtr<IRGBImageReader> reader = CreateRGBImageReader(image);
        for (int32_t y = 0; y < height; ++y) {
            const int64_t offset = int64_t{y} * width;
            SplitColorLine(reinterpret_cast<const uint8_t*>(reader->LockLine(y)), width, planes[0] + offset,
                           planes[1] + offset, planes[2] + offset);
            reader->UnlockLine(y);
        }
    }

    // The mask copy is ours: normalised in place.
    NormaliseMask(maskBytes, size, maskBytes);
    // Known bytes are never altered in the planes, so they reach the result exactly as they were
    // read; no colour conversion takes place in between.
    FillLevel(planes, planeCount, maskBytes, width, height);

    if (type == ICT_Gray) {
        const Vtrl::CPtr<IImage> result = imageServices->CreateMappedGrayImage(info, 4);
        const Vtrl::CPtr<IGrayImageWriter> writer = CreateGrayImageWriter(result);
        for (int32_t y = 0; y < height; ++y) {
            std::memcpy(writer->LockLine(y), planes[0] + int64_t{y} * width, static_cast<size_t>(width));
            writer->UnlockLine(y);
        }
        return result;
    }
    const Vtrl::CPtr<IImage> result = imageServices->CreateMappedRGBImage(info, 4);
    const Vtrl::CPtr<IRGBImageWriter> writer = CreateRGBImageWriter(result);
    for (int32_t y = 0; y < height; ++y) {
        const int64_t offset = int64_t{y} * width;
        // The planes go back in the order SplitColorLine took them apart, so each channel returns
        // to its own byte.
        MergeColorLine(planes[0] + offset, planes[1] + offset, planes[2] + offset, width,
                       reinterpret_cast<uint8_t*>(writer->LockLine(y)));
        writer->UnlockLine(y);
    }
    return result;
}

} // namespace Image

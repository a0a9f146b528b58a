// The vectorised kernel variants give the scalar variants' bytes, at every width and offset
// their steps and tails can meet, and never write outside their rows.
#include "kernels/vectorkernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "transformertesting.h"

namespace {

using namespace TransformerTesting;
using Image::CGrayColor;
using Image::CRGBColor;
namespace K = Transformers::Kernels;

class VectorKernels : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running. Without it, a processor lacking SSSE3
        // would stop the program with an illegal instruction.
        if (!K::UseSsse3()) {
            GTEST_SKIP() << "the processor has no SSSE3";
        }
    }
};

constexpr uint8_t Guard = 0xA5;

// Rows surrounded by guard bytes, so that a read or write past the row shows (the sanitizer build
// sees the reads; the guards show the writes).
struct CGuardedRow {
    std::vector<uint8_t> bytes;
    size_t size;
    explicit CGuardedRow(size_t n) : bytes(n + 64, Guard), size(n) {}
    // The row starts after 32 guard bytes and has 32 more behind it. A 16-byte store that begins
    // on the row's last byte runs 15 bytes over and still lands in the guards. The pointer is
    // worked out on each call, so a copied row points into its own bytes.
    uint8_t* Data() { return bytes.data() + 32; }
    bool GuardsIntact() const
    {
        for (size_t i = 0; i < 32; ++i) {
            if (bytes[i] != Guard || bytes[32 + size + i] != Guard) {
                return false;
            }
        }
        return true;
    }
};

TEST_F(VectorKernels, MirrorAndGrayConversionMatchScalar)
{
    std::mt19937 random(41);
    // The widths cover rows shorter than one 16-byte register and each possible remainder after
    // full registers.
    for (int width = 1; width <= 200; ++width) {
        const CDense gray = RandomPixels(random, width, 1, 1);
        const CDense rgb = RandomPixels(random, width, 1, 3);
        CGuardedRow a{static_cast<size_t>(width)};
        CGuardedRow b{static_cast<size_t>(width)};
        K::MirrorGrayRowScalar(gray.Row(0), a.Data(), width);
        K::MirrorGrayRowSsse3(gray.Row(0), b.Data(), width);
        // The vectors are compared whole, guards included, so a write past the row by just one of
        // the variants shows here.
        ASSERT_EQ(a.bytes, b.bytes) << "gray mirror, width " << width;

        CGuardedRow c(3 * size_t(width));
        CGuardedRow d(3 * size_t(width));
        const auto* pixels = reinterpret_cast<const CRGBColor*>(rgb.Row(0));
        K::MirrorRGBRowScalar(pixels, reinterpret_cast<CRGBColor*>(c.Data()), width);
        K::MirrorRGBRowSsse3(pixels, reinterpret_cast<CRGBColor*>(d.Data()), width);
        ASSERT_EQ(c.bytes, d.bytes) << "colour mirror, width " << width;
        // Equal bytes alone would not reveal both variants overrunning in the same way, so the
        // guards are checked as well.
        ASSERT_TRUE(d.GuardsIntact()) << "colour mirror, width " << width;

        for (const bool darkness : {false, true}) {
            CGuardedRow e{static_cast<size_t>(width)};
            CGuardedRow f{static_cast<size_t>(width)};
            K::RGBToGrayRowScalar(pixels, e.Data(), width, darkness);
            K::RGBToGrayRowSsse3(pixels, f.Data(), width, darkness);
            ASSERT_EQ(e.bytes, f.bytes) << "to gray, width " << width;
            ASSERT_TRUE(f.GuardsIntact());
        }
    }
}

TEST_F(VectorKernels, GrayConversionOfEveryColourValue)
{
    // Every value of each channel with the others at their extremes.
    std::vector<uint8_t> rgb;
    for (int v = 0; v < 256; ++v) {
        // Each value gives three pixels for each of the two extremes, so the row has 256 * 2 * 3 =
        // 1536 pixels. That is a multiple of 16; leftovers of other widths are the concern of the
        // test above.
        for (const int other : {0, 255}) {
            rgb.insert(rgb.end(), {uint8_t(v), uint8_t(other), uint8_t(other)});
            rgb.insert(rgb.end(), {uint8_t(other), uint8_t(v), uint8_t(other)});
            rgb.insert(rgb.end(), {uint8_t(other), uint8_t(other), uint8_t(v)});
        }
    }
    const int width = int(rgb.size() / 3);
    std::vector<uint8_t> a(static_cast<size_t>(width));
    std::vector<uint8_t> b(static_cast<size_t>(width));
    K::RGBToGrayRowScalar(reinterpret_cast<const CRGBColor*>(rgb.data()), a.data(), width, true);
    K::RGBToGrayRowSsse3(reinterpret_cast<const CRGBColor*>(rgb.data()), b.data(), width, true);
    EXPECT_EQ(a, b);
}

TEST_F(VectorKernels, ColourTranspositionMatchesScalar)
{
    std::mt19937 random(42);
    // Sizes from 1 to 13 in both directions combine full steps and leftovers of rows with those of
    // columns.
    for (int rows = 1; rows <= 13; ++rows) {
        for (int columns = 1; columns <= 13; ++columns) {
            // The block sits at the right edge of the source rows, so any read past them shows.
            const int width = columns + 2;
            const CDense source = RandomPixels(random, width, rows, 3);
            std::vector<const CRGBColor*> src;
            for (int i = 0; i < rows; ++i) {
                src.push_back(reinterpret_cast<const CRGBColor*>(source.Row(i)));
            }
            // Each destination row has one pixel more than the block is high, because writing
            // starts at pixel 1. Pixel 0 keeps its guard bytes, and comparing the rows shows if
            // one variant touched it.
            std::vector<CGuardedRow> a(size_t(columns), CGuardedRow(3 * size_t(rows + 1)));
            // The copy comes before any pointer is taken. Neither vector is resized afterwards, so
            // the pointers gathered below stay valid.
            std::vector<CGuardedRow> b = a;
            std::vector<CRGBColor*> dstA;
            std::vector<CRGBColor*> dstB;
            for (int j = 0; j < columns; ++j) {
                dstA.push_back(reinterpret_cast<CRGBColor*>(a[size_t(j)].Data()));
                dstB.push_back(reinterpret_cast<CRGBColor*>(b[size_t(j)].Data()));
            }
            K::TransposeRGBBlockScalar(src.data(), rows, 2, columns, dstA.data(), 1);
            K::TransposeRGBBlockSsse3(src.data(), rows, 2, columns, dstB.data(), 1);
            for (int j = 0; j < columns; ++j) {
                ASSERT_EQ(a[size_t(j)].bytes, b[size_t(j)].bytes) << rows << " x " << columns << ", column " << j;
                ASSERT_TRUE(b[size_t(j)].GuardsIntact());
                for (int i = 0; i < rows; ++i) {
                    // Agreement of the two variants would not reveal a mistake they share, so the
                    // result is also checked against the source: row i, column 2 + j must arrive
                    // in row j at pixel 1 + i.
                    ASSERT_EQ(dstA[size_t(j)][1 + i], src[size_t(i)][2 + j]);
                }
            }
        }
    }
}

} // namespace

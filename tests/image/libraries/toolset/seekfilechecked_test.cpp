// Tests of SeekFileChecked: every origin against the edges of the file, overflow and bad origins.
#include "toolset/seekfilechecked.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "Vtrl/memoryfile.h"

namespace {

constexpr int64_t FileLength = 10;

// One row of the table; `target` is both the expected position and, when negative, the sign that
// the seek must be refused.
struct SeekCase {
    int64_t start; // position before the seek
    int64_t offset;
    int origin;
    int64_t target; // -1: refused
};

class SeekFileCheckedTest : public ::testing::TestWithParam<SeekCase> {};

TEST_P(SeekFileCheckedTest, MovesInsideAndRefusesOutside)
{
    const SeekCase& c = GetParam();
    const uint8_t bytes[FileLength] = {};
    // The bytes don't matter, only their number does. The name is given because the error must
    // carry it as its first parameter.
    Vtrl::CMemoryFile file(bytes, FileLength, u"lines.bin");
    // The start is set with the file's own Seek, so that it does not depend on the function being
    // tested.
    file.Seek(c.start, Vtrl::SO_Begin);
    if (c.target >= 0) {
        EXPECT_EQ(SeekFileChecked(file, c.offset, c.origin), c.target);
        EXPECT_EQ(file.GetPosition(), c.target);
        return;
    }
    try {
        SeekFileChecked(file, c.offset, c.origin);
        // Reached only if nothing was thrown; an exception of another type passes the handler
        // below and fails the test as well.
        FAIL() << "the seek was not refused";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(Image::ERR_IMAGE_INVALID_IMAGE_FILE));
        EXPECT_EQ(error.GetParam(0), Vtrl::CUnicodeString(u"lines.bin"));
        EXPECT_TRUE(error.GetParam(1).IsEmpty());
        EXPECT_TRUE(error.GetParam(2).IsEmpty());
    }
    // The rows start at 4, neither the beginning nor the end, so a seek that moved to either edge
    // before refusing would show here.
    EXPECT_EQ(file.GetPosition(), c.start) << "a refused seek moved the file";
}

// Added to position 4 or length 10, the largest offset leaves int64, which is undefined for signed
// integers, so the refusal must not rest on a wrapped sum. The smallest offset plus 4 still fits
// and is merely negative.
constexpr int64_t MaxOffset = std::numeric_limits<int64_t>::max();
constexpr int64_t MinOffset = std::numeric_limits<int64_t>::min();

INSTANTIATE_TEST_SUITE_P(Table, SeekFileCheckedTest,
                         ::testing::Values(
                             // From the beginning: 0 and the last byte are inside, the length is not.
                             SeekCase{4, 0, Vtrl::SO_Begin, 0}, SeekCase{4, 9, Vtrl::SO_Begin, 9},
                             SeekCase{4, 10, Vtrl::SO_Begin, -1}, SeekCase{4, -1, Vtrl::SO_Begin, -1},
                             SeekCase{4, MaxOffset, Vtrl::SO_Begin, -1},
                             // From the current position.
                             SeekCase{4, 5, Vtrl::SO_Current, 9}, SeekCase{4, 6, Vtrl::SO_Current, -1},
                             SeekCase{4, -4, Vtrl::SO_Current, 0}, SeekCase{4, -5, Vtrl::SO_Current, -1},
                             SeekCase{4, MaxOffset, Vtrl::SO_Current, -1}, SeekCase{4, MinOffset, Vtrl::SO_Current, -1},
                             // From the end: only negative offsets reach the file.
                             SeekCase{4, -1, Vtrl::SO_End, 9}, SeekCase{4, -10, Vtrl::SO_End, 0},
                             SeekCase{4, 0, Vtrl::SO_End, -1}, SeekCase{4, -11, Vtrl::SO_End, -1},
                             SeekCase{4, MaxOffset, Vtrl::SO_End, -1}));

TEST(SeekFileChecked, EmptyFileRefusesEverySeek)
{
    // With length 0 even offset 0 equals the length and is already outside, so no position is
    // valid from either edge.
    Vtrl::CMemoryFile file(nullptr, 0, u"empty.bin");
    EXPECT_THROW(SeekFileChecked(file, 0, Vtrl::SO_Begin), Vtrl::CCheckException);
    EXPECT_THROW(SeekFileChecked(file, 0, Vtrl::SO_End), Vtrl::CCheckException);
}

TEST(SeekFileChecked, UnknownOriginIsInternalError)
{
    const uint8_t bytes[FileLength] = {};
    Vtrl::CMemoryFile file(bytes, FileLength);
    // Offset 0 is valid from the beginning of this file, so only the origin can cause the error.
    // It is an internal error, unlike the check exception for a target outside the file.
    EXPECT_THROW(SeekFileChecked(file, 0, 3), Vtrl::CInternalError);
    EXPECT_THROW(SeekFileChecked(file, 0, -1), Vtrl::CInternalError);
}

} // namespace

// The memory file: growable storage, views of foreign bytes, and its limits.
#include "Vtrl/memoryfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Copies from the start of the buffer to the file's length, whatever the current position is.
std::vector<uint8_t> Contents(const Vtrl::CMemoryFile& file)
{
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// Random writes, seeks, reads and length changes against a plain byte vector.
TEST(MemoryFile, MatchesDenseModel)
{
    for (int64_t step : {1, 7, 1024}) {
        // The step also seeds the generator, so each run repeats the same operations and a failure
        // can be reproduced.
        std::mt19937 random(static_cast<unsigned>(step));
        Vtrl::CMemoryFile file(step);
        std::vector<uint8_t> model;
        int64_t position = 0;
        for (int op = 0; op < 3000; ++op) {
            switch (random() % 4) {
            case 0: {
                std::vector<uint8_t> data(random() % 300);
                for (auto& b : data) {
                    b = static_cast<uint8_t>(random());
                }
                file.Write(data.data(), static_cast<int64_t>(data.size()));
                // A write past the end extends the file and zeroes the gap. With length 10 and
                // position 50, writing 5 bytes gives length 55 with zeros in 10 to 49.
                const size_t end = static_cast<size_t>(position) + data.size();
                // An empty write past the end does not extend the file.
                if (model.size() < end && !data.empty()) {
                    model.resize(end, 0);
                }
                std::copy(data.begin(), data.end(), model.begin() + position);
                position = static_cast<int64_t>(end);
                break;
            }
            case 1:
                // Positions up to 199 bytes past the end are allowed, and seeking there does not
                // change the length.
                position = static_cast<int64_t>(random() % (model.size() + 200));
                ASSERT_EQ(file.Seek(position, Vtrl::SO_Begin), position);
                break;
            case 2: {
                std::vector<uint8_t> out(random() % 300);
                const int64_t n = file.Read(out.data(), static_cast<int64_t>(out.size()));
                // A read is cut off at the end of the file. With length 100, asking for 50 bytes
                // at 90 gives 10, and at 150 the negative remainder is clamped to 0.
                const int64_t expected =
                    std::max<int64_t>(0, std::min<int64_t>(static_cast<int64_t>(out.size()),
                                                           static_cast<int64_t>(model.size()) - position));
                ASSERT_EQ(n, expected);
                ASSERT_TRUE(std::equal(out.begin(), out.begin() + n, model.begin() + position));
                position += n;
                break;
            }
            default: {
                // The new length may be shorter or up to 99 bytes longer. The position is not
                // moved, so shrinking can leave it past the end, and bytes gained by growing must
                // read as zero.
                const size_t length = random() % (model.size() + 100);
                file.SetLength(static_cast<int64_t>(length));
                model.resize(length, 0);
                break;
            }
            }
            // Compared after every operation, so the test stops at the first one where file and
            // model part ways.
            ASSERT_EQ(file.GetPosition(), position);
            ASSERT_EQ(file.GetLength(), static_cast<int64_t>(model.size()));
        }
        EXPECT_EQ(Contents(file), model);
    }
}

TEST(MemoryFile, SeekOriginsAndNegativePositions)
{
    Vtrl::CMemoryFile file(1024, u"mem");
    const uint8_t data[10] = {};
    file.Write(data, 10);
    EXPECT_EQ(file.Seek(-3, Vtrl::SO_End), 7);
    EXPECT_EQ(file.Seek(2, Vtrl::SO_Current), 9);
    EXPECT_EQ(file.Seek(0, Vtrl::SO_Begin), 0);
    try {
        // The position is 0 at this point, so one step back would be negative. The exception
        // carries the name given to the constructor as its path.
        file.Seek(-1, Vtrl::SO_Current);
        FAIL() << "negative position accepted";
    } catch (const Vtrl::CFileException& error) {
        EXPECT_EQ(error.GetPath(), u"mem");
    }
    // Adding the largest 64-bit value to the length of 10 cannot be represented and has to be
    // refused rather than wrap.
    EXPECT_THROW(file.Seek(INT64_MAX, Vtrl::SO_End), Vtrl::CFileException);
    // Both refused seeks must leave the position where it was.
    EXPECT_EQ(file.GetPosition(), 0);
    EXPECT_EQ(file.GetName(), u"mem");
}

TEST(MemoryFile, WritePastTheEndFillsZeros)
{
    Vtrl::CMemoryFile file;
    const uint8_t a = 0xAA;
    file.Write(&a, 1);
    file.SetLength(0); // the stale byte must not come back
    // Byte 0 held 0xAA before the file was cut to zero length. Extending it again must clear the
    // whole gap, including storage that was in use earlier.
    file.Seek(4, Vtrl::SO_Begin);
    file.Write(&a, 1);
    EXPECT_EQ(Contents(file), (std::vector<uint8_t>{0, 0, 0, 0, 0xAA}));
    uint8_t out[4];
    // The position after the write is 5, the end of the file, so nothing is read and out stays
    // untouched.
    EXPECT_EQ(file.Read(out, 4), 0);
}

TEST(MemoryFile, CopyIsIndependentViewIsNot)
{
    uint8_t bytes[4] = {1, 2, 3, 4};
    Vtrl::CMemoryFile copy(bytes, 4, u"copy");
    Vtrl::CMemoryFile view(Vtrl::ViewOfBytes, bytes, 4, u"view");
    // The change comes after both files were built, so only the view may show it.
    bytes[0] = 9;
    EXPECT_EQ(Contents(copy), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(view.GetBuffer(), bytes);
    EXPECT_FALSE(copy.IsView());
    EXPECT_TRUE(view.IsView());
    EXPECT_EQ(copy.GetPosition(), 0);

    // Construction leaves the position at 0, so this overwrites the four bytes instead of
    // appending, and the length stays 4.
    copy.Write(bytes, 4);
    EXPECT_EQ(Contents(copy), (std::vector<uint8_t>{9, 2, 3, 4}));
    try {
        view.Write(bytes, 1);
        FAIL() << "a view accepted a write";
    } catch (const Vtrl::CFileException& error) {
        EXPECT_EQ(error.GetPath(), u"view");
    }
    EXPECT_THROW(view.SetLength(2), Vtrl::CFileException);
    // The refused write and length change must not have reached the caller's bytes.
    EXPECT_EQ(bytes[0], 9);
    uint8_t out[4];
    // All four bytes can be read, which also shows that the refused write did not advance the
    // position.
    EXPECT_EQ(view.Read(out, 4), 4);
    EXPECT_EQ(std::memcmp(out, bytes, 4), 0);
}

TEST(MemoryFile, DetachHandsOverTheBytes)
{
    Vtrl::CMemoryFile file;
    const uint8_t data[3] = {5, 6, 7};
    file.Write(data, 3);
    const uint8_t* before = file.GetBuffer();
    int64_t length = 0;
    Vtrl::CMemoryFileBytes bytes = file.Detach(length);
    // The same buffer is handed over without a copy. Its ownership passes to bytes, and the file
    // starts again empty at position 0.
    EXPECT_EQ(bytes.get(), before);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(file.GetLength(), 0);
    EXPECT_EQ(file.GetPosition(), 0);
    file.Write(data, 1); // usable again
    EXPECT_EQ(file.GetLength(), 1);

    Vtrl::CMemoryFile view(Vtrl::ViewOfBytes, data, 3);
    // A view does not own its bytes and so cannot give them away: Detach returns a copy.
    // Afterwards the file is no longer a view.
    Vtrl::CMemoryFileBytes copied = view.Detach(length);
    EXPECT_NE(copied.get(), data);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(std::memcmp(copied.get(), data, 3), 0);
    EXPECT_FALSE(view.IsView());
}

TEST(MemoryFile, GrowthIsCapped)
{
    const uint8_t byte = 1;
    {
        Vtrl::CMemoryFile file;
        file.SetMaxLength(1000);
        // Seeking needs no storage, so the write at 999 is what grows the file to exactly 1000
        // bytes. The next byte would need 1001.
        file.Seek(999, Vtrl::SO_Begin);
        file.Write(&byte, 1);
        EXPECT_EQ(file.GetLength(), 1000);
        EXPECT_THROW(file.Write(&byte, 1), Vtrl::CMemoryException);
        EXPECT_THROW(file.SetLength(1001), Vtrl::CMemoryException);
        // The refused calls must leave the length unchanged.
        EXPECT_EQ(file.GetLength(), 1000);
    }
    {
        // Far beyond the default cap, and at the edge of 64-bit positions.
        Vtrl::CMemoryFile file;
        file.Seek(int64_t{1} << 40, Vtrl::SO_Begin);
        EXPECT_THROW(file.Write(&byte, 1), Vtrl::CMemoryException);
        file.Seek(INT64_MAX - 1, Vtrl::SO_Begin);
        const uint8_t two[2] = {};
        // The end of this write would be one past the largest 64-bit value, so the sum has to be
        // checked before it is compared with any cap.
        EXPECT_THROW(file.Write(two, 2), Vtrl::CMemoryException);
        EXPECT_EQ(file.GetLength(), 0);
    }
}

TEST(MemoryFile, BadArgumentsAreInternalErrors)
{
    EXPECT_THROW(Vtrl::CMemoryFile(0), Vtrl::CInternalError);
    // A null pointer is refused when it comes with a length other than zero.
    EXPECT_THROW(Vtrl::CMemoryFile(nullptr, 3), Vtrl::CInternalError);
    Vtrl::CMemoryFile file;
    uint8_t out = 0;
    EXPECT_THROW(file.Read(&out, -1), Vtrl::CInternalError);
    EXPECT_THROW(file.Seek(0, 7), Vtrl::CInternalError);
    // A negative length raises the file exception, unlike a negative read count or an unknown seek
    // origin, which are internal errors.
    EXPECT_THROW(file.SetLength(-1), Vtrl::CFileException);
}

} // namespace

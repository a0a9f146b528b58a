// The format ids the image services never write.
#include <gtest/gtest.h>

#include "Image/imagefileformat.h"

namespace {

// Checks the write-refusal predicate against a spelled-out set of ids, over a small range and at
// both ends of int32_t.
TEST(FileFormatIds, WriteRefusedIdsAreThreeEightAndTwelveToFourteen)
{
    // The range starts below zero and runs well past 14, so the accepted neighbours of each
    // refused id are tried too.
    for (int32_t id = -2; id <= 40; ++id) {
        const bool refused = id == 3 || id == 8 || id == 12 || id == 13 || id == 14;
        EXPECT_EQ(Image::IsWriteRefusedFileFormatId(id), refused) << id;
    }
    EXPECT_FALSE(Image::IsWriteRefusedFileFormatId(Image::FileFormatIdBmp));
    EXPECT_FALSE(Image::IsWriteRefusedFileFormatId(Image::FileFormatIdTiff));
    EXPECT_TRUE(Image::IsWriteRefusedFileFormatId(Image::FileFormatIdPdf));
    EXPECT_FALSE(Image::IsWriteRefusedFileFormatId(INT32_MIN));
    EXPECT_FALSE(Image::IsWriteRefusedFileFormatId(INT32_MAX));
}

} // namespace

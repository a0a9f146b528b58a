// The format collection: priority order, refused formats, lookups.
#include <gtest/gtest.h>

#include "fakeformat.h"
#include "services/extensions/fileformats.h"

namespace {

using ExtensionsTest::CFakeFormat;

// Checks the format collection with fakes that carry just an id and a priority. Format builds one,
// the tests add it, and Ids reads the collection back by index, so the expected lists show the
// order a caller would see. Errors are checked together with the state they leave behind.
Vtrl::CPtr<CFakeFormat> Format(int32_t id, int32_t priority)
{
    CFakeFormat::CDescription description;
    description.Id = id;
    description.Priority = priority;
    return Vtrl::CPtr<CFakeFormat>(new CFakeFormat(description));
}

std::vector<int32_t> Ids(const Image::IFileFormats& formats)
{
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < formats.GetCount(); ++i) {
        ids.push_back(formats.GetAt(i)->GetId());
    }
    return ids;
}

// In the fourth row 3 leads with priority 1, then 1 and 5 share 0 and 2 and 4 share -1, each pair
// in the order of adding. The row with INT32_MIN and INT32_MAX catches a comparison done by
// subtraction, which would overflow.
TEST(FileFormats, DescendingPriorityTiesKeepTheOrderOfAdding)
{
    struct Case {
        std::vector<std::pair<int32_t, int32_t>> added; // id, priority
        std::vector<int32_t> expected;
    } cases[] = {
        {{{1, 5}, {2, 7}, {3, 5}}, {2, 1, 3}},
        {{{1, 5}, {2, 5}, {3, 5}}, {1, 2, 3}},
        {{{1, 1}, {2, 2}, {3, 3}}, {3, 2, 1}},
        {{{1, 0}, {2, -1}, {3, 1}, {4, -1}, {5, 0}}, {3, 1, 5, 2, 4}},
        {{{1, INT32_MIN}, {2, INT32_MAX}, {3, 0}}, {2, 3, 1}},
    };
    for (const Case& c : cases) {
        Vtrl::CPtr<Image::CFileFormats> formats(new Image::CFileFormats());
        for (const auto& [id, priority] : c.added) {
            formats->Add(Format(id, priority));
        }
        EXPECT_EQ(Ids(*formats), c.expected);
    }
}

TEST(FileFormats, NullAndDuplicateIdsAreRefused)
{
    Vtrl::CPtr<Image::CFileFormats> formats(new Image::CFileFormats());
    formats->Add(Format(10, 3));
    EXPECT_THROW(formats->Add(nullptr), Vtrl::CInternalError);
    // The higher priority does not let a second format take over id 10.
    EXPECT_THROW(formats->Add(Format(10, 9)), Vtrl::CInternalError);
    Vtrl::CPtr<CFakeFormat> same = Format(11, 0);
    formats->Add(same);
    EXPECT_THROW(formats->Add(same), Vtrl::CInternalError);
    // The three refused calls must leave no trace: just the two accepted formats remain.
    EXPECT_EQ(Ids(*formats), (std::vector<int32_t>{10, 11}));
}

TEST(FileFormats, FindByIdAndIndexes)
{
    Vtrl::CPtr<Image::CFileFormats> formats(new Image::CFileFormats());
    EXPECT_TRUE(formats->FindById(1).IsNull());
    EXPECT_THROW(formats->GetAt(0), Vtrl::CInternalError);
    Vtrl::CPtr<CFakeFormat> bmp = Format(1, 0);
    Vtrl::CPtr<CFakeFormat> tiff = Format(10, 2);
    formats->Add(bmp);
    formats->Add(tiff);
    EXPECT_EQ(formats->FindById(1).Get(), static_cast<Image::IImageFileFormat*>(bmp.Get()));
    EXPECT_EQ(formats->FindById(10).Get(), static_cast<Image::IImageFileFormat*>(tiff.Get()));
    EXPECT_TRUE(formats->FindById(0).IsNull());
    EXPECT_TRUE(formats->FindById(-1).IsNull());
    // Two formats make 0 and 1 the valid indexes, so 2 is the first one past the end.
    EXPECT_THROW(formats->GetAt(2), Vtrl::CInternalError);
    EXPECT_THROW(formats->GetAt(-1), Vtrl::CInternalError);
}

} // namespace

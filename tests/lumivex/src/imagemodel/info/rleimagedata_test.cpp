// "Image.RLEImageData": lines appended to a growing buffer and read back by index.
#include "Image/rleimagedata.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/object.h"

namespace {

Vtrl::CPtr<Image::IRLEImageData> CreateData()
{
    return Vtrl::CreateObject<Image::IRLEImageData>(u"Image.RLEImageData");
}

// Copies the bytes instead of casting the pointer, which avoids any demand on alignment and any
// breach of the aliasing rules.
uint32_t ReadWord(const void* at)
{
    uint32_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

TEST(RleImageDataObject, IsANewObjectWithoutArchiveForm)
{
    Vtrl::CClassInfo info{{}, typeid(void), nullptr, {}, 0};
    ASSERT_TRUE(Vtrl::FindClassInfo(u"Image.RLEImageData", info));
    // Neither flag may be set: with CF_Singleton two images would share one buffer, and the object
    // refuses to be serialized.
    EXPECT_EQ(info.flags & (Vtrl::CF_Archive | Vtrl::CF_Singleton), 0u);
    const Vtrl::CPtr<Image::IRLEImageData> first = CreateData();
    const Vtrl::CPtr<Image::IRLEImageData> second = CreateData();
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_EQ(first->GetRefCount(), 1);
}

TEST(RleImageDataObject, LinesFollowOneAnother)
{
    const Vtrl::CPtr<Image::IRLEImageData> data = CreateData();
    data->AddLine(3, 4);
    data->AddLine(3, 4);
    EXPECT_EQ(static_cast<char*>(data->GetLine(1)) - static_cast<char*>(data->GetLine(0)), 12);
    // The buffer may have moved while it grew; the last line is where AddLine put it.
    void* third = data->AddLine(1, 4);
    EXPECT_EQ(third, static_cast<char*>(data->GetLine(0)) + 24);
    const Image::IRLEImageData& constData = *data;
    EXPECT_EQ(static_cast<const char*>(constData.GetLine(1)) - static_cast<const char*>(constData.GetLine(0)), 12);
}

TEST(RleImageDataObject, KeepsLinesWhileTheBufferGrows)
{
    const Vtrl::CPtr<Image::IRLEImageData> data = CreateData();
    std::vector<int32_t> lengths;
    // Uses 300 lines so that the buffer has to grow repeatedly. Addresses are asked for again
    // after the loop, because a pointer from AddLine may be stale once another line is added.
    for (int32_t line = 0; line < 300; ++line) {
        // Room for more words than are written; SetEnd gives the rest back.
        const int32_t words = 1 + line % 5;
        auto* room = static_cast<uint8_t*>(data->AddLine(words + 3, 4));
        for (int32_t w = 0; w < words; ++w) {
            const uint32_t word = static_cast<uint32_t>(line) * 1000u + static_cast<uint32_t>(w);
            std::memcpy(room + 4 * w, &word, 4);
        }
        data->SetEnd(room + 4 * words);
        lengths.push_back(words);
    }
    int64_t offset = 0;
    const char* start = static_cast<const char*>(data->GetLine(0));
    for (int32_t line = 0; line < 300; ++line) {
        SCOPED_TRACE(line);
        const char* at = static_cast<const char*>(data->GetLine(line));
        EXPECT_EQ(at - start, offset);
        for (int32_t w = 0; w < lengths[static_cast<size_t>(line)]; ++w) {
            EXPECT_EQ(ReadWord(at + 4 * w), static_cast<uint32_t>(line) * 1000u + static_cast<uint32_t>(w));
        }
        offset += 4 * lengths[static_cast<size_t>(line)];
    }
}

TEST(RleImageDataObject, ReserveKeepsAddressesUntilTheRoomIsUsed)
{
    const Vtrl::CPtr<Image::IRLEImageData> data = CreateData();
    data->Reserve(100, 4);
    char* first = static_cast<char*>(data->AddLine(10, 4));
    for (int i = 1; i < 10; ++i) {
        data->AddLine(10, 4);
    }
    EXPECT_EQ(data->GetLine(0), first);
    EXPECT_EQ(static_cast<char*>(data->GetLine(9)) - first, 360);
    // A smaller reservation changes nothing.
    data->Reserve(1, 4);
    EXPECT_EQ(data->GetLine(0), first);
}

TEST(RleImageDataObject, BadArgumentsAreInternalErrorsAndChangeNothing)
{
    const Vtrl::CPtr<Image::IRLEImageData> data = CreateData();
    char* first = static_cast<char*>(data->AddLine(2, 4));
    struct CCase {
        const char* name;
        int32_t n;
        int32_t m;
    };
    // In the last case 65536 * 65536 is 2^32, which would wrap to 0 in 32 bits and look like a
    // tiny request. The product must be checked in a wider type or before multiplying.
    const CCase reserves[] = {
        {"n 0", 0, 4}, {"m 0", 4, 0}, {"n negative", -1, 4}, {"m negative", 4, -2}, {"product too large", 65536, 65536},
    };
    for (const CCase& c : reserves) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(data->Reserve(c.n, c.m), Vtrl::CInternalError);
        EXPECT_EQ(data->GetLine(0), first);
    }
    EXPECT_THROW(data->AddLine(-1, 4), Vtrl::CInternalError);
    EXPECT_THROW(data->AddLine(65536, 65536), Vtrl::CInternalError);
    // The end may not lie before the start of the line, or the line would have a negative length.
    EXPECT_THROW(data->SetEnd(first - 1), Vtrl::CInternalError);
    char* second = static_cast<char*>(data->AddLine(1, 4));
    // The next line starts at byte 8, right after the two words of the first. None of the refused
    // calls used up room or moved the end.
    EXPECT_EQ(second - static_cast<char*>(data->GetLine(0)), 8);
}

TEST(RleImageDataObject, HasNoArchiveForm)
{
    const Vtrl::CPtr<Image::IRLEImageData> data = CreateData();
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    EXPECT_THROW(data->Serialize(archive), Vtrl::CInternalError);
}

TEST(RleImageDataObject, EmptyLinesOfAnEmptyBufferAreNull)
{
    const Vtrl::CPtr<Image::IRLEImageData> data = CreateData();
    // A line of length zero is allowed, unlike a reservation of zero. No buffer exists yet, so its
    // address is null until the next AddLine brings one into being.
    data->AddLine(0, 4);
    EXPECT_EQ(data->GetLine(0), nullptr);
    EXPECT_NE(data->AddLine(1, 4), nullptr);
    EXPECT_NE(data->GetLine(0), nullptr);
}

} // namespace

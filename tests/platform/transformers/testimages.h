// Test doubles of the image interfaces for the fetcher tests: a dense source image whose readers
// count every hold, and writers that check the protocol a fetcher must follow.
//
// The source image has the resolutions 300 (across) and 200 (down) dots per inch and keeps its
// pixels in a TransformerTesting::CDense (black and white: bytes 1
// and 0) and hands out run-length lines made from them. Its readers record how many holds each
// line has; unlocking a line that is not held fails the test, and the image tells how many holds
// are still out, so that a test sees a fetcher that forgets to unlock.
//
// RunFetcher asks a fetcher for lines in a given order into a result image, checking that every
// line it writes follows the writer protocol (locked or begun once, ended inside the room with a
// valid line, unlocked), that no line is left open, and that a line written twice is the same.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "Image/image.h"
#include "Image/imageinfo.h"
#include "Image/metadata.h"
#include "Properties/propertyset.h"
#include "Vtrl/object.h"
#include "fetchers/fetchers.h"
#include "transformertesting.h"

namespace TransformerTesting {

class CTestInfo final : public Image::IImageInfo {
public:
    CTestInfo(int32_t width, int32_t height, int32_t horizontalDpi = 300, int32_t verticalDpi = 200)
        : m_width(width), m_height(height), m_horizontalDpi(horizontalDpi), m_verticalDpi(verticalDpi)
    {
    }
    int32_t GetWidth() const override { return m_width; }
    int32_t GetHeight() const override { return m_height; }
    int32_t GetHorizontalResolution() const override { return m_horizontalDpi; }
    int32_t GetVerticalResolution() const override { return m_verticalDpi; }
    Vtrl::CPtr<Image::IMetadata> GetMetadata() const override { return nullptr; }
    Vtrl::CPtr<IPropertySet> GetPropertySet() const override { return nullptr; }

private:
    int32_t m_width;
    int32_t m_height;
    int32_t m_horizontalDpi;
    int32_t m_verticalDpi;
};

class CTestImage;

// Hold counts of one reader, checked as the fetcher goes.
template <class Base> class CTestReader final : public Base {
public:
    using Item = std::remove_const_t<std::remove_pointer_t<decltype(std::declval<Base&>().LockLine(0))>>;

    CTestReader(Vtrl::CPtr<CTestImage> image, int32_t height);
    ~CTestReader() override;
    const Item* LockLine(int32_t y) override;
    void UnlockLine(int32_t y) override;

private:
    Vtrl::CPtr<CTestImage> m_image;
    std::vector<int32_t> m_holds;
};

class CTestImage final : public Image::IImage {
public:
    // `pixels` in the CDense convention; `colorType` says how to show them.
    CTestImage(Image::TImageColorType colorType, CDense pixels)
        : m_colorType(colorType), m_pixels(std::move(pixels)), m_info(new CTestInfo(m_pixels.width, m_pixels.height))
    {
        if (colorType == Image::ICT_RLE) {
            m_lines = ToLines(m_pixels);
        }
    }

    Vtrl::CPtr<Image::IImageInfo> GetImageInfo() const override { return m_info; }
    Image::TImageColorType GetColorType() const override { return m_colorType; }
    Vtrl::CPtr<Image::IImageReader> CreateReader() override;
    Vtrl::CPtr<Image::IImageWriter> CreateWriter() override
    {
        ADD_FAILURE() << "a fetcher asked its source for a writer";
        Vtrl::InternalError();
    }
    bool IsWriterMarked() const override { return false; }

    const CDense& Pixels() const { return m_pixels; }
    // Holds handed out and not yet given back, over all readers; locks taken in all.
    int64_t OutstandingHolds() const { return m_outstanding; }
    int64_t Locks() const { return m_locks; }
    int32_t LiveReaders() const { return m_readers; }

    const void* LineData(int32_t y) const
    {
        if (m_colorType == Image::ICT_RLE) {
            return m_lines[size_t(y)].data();
        }
        return m_pixels.Row(y);
    }
    void NoteHold(int delta)
    {
        m_outstanding += delta;
        if (delta > 0) {
            ++m_locks;
        }
    }
    void NoteReader(int delta) { m_readers += delta; }

private:
    Image::TImageColorType m_colorType;
    CDense m_pixels;
    std::vector<Strokes> m_lines;
    Vtrl::CPtr<Image::IImageInfo> m_info;
    int64_t m_outstanding = 0;
    int64_t m_locks = 0;
    int32_t m_readers = 0;
};

template <class Base>
CTestReader<Base>::CTestReader(Vtrl::CPtr<CTestImage> image, int32_t height)
    : m_image(std::move(image)), m_holds(size_t(height), 0)
{
    m_image->NoteReader(1);
}

template <class Base> CTestReader<Base>::~CTestReader()
{
    for (const int32_t holds : m_holds) {
        EXPECT_EQ(holds, 0) << "a reader went with lines still held";
    }
    m_image->NoteReader(-1);
}

template <class Base> auto CTestReader<Base>::LockLine(int32_t y) -> const Item*
{
    if (y < 0 || y >= int32_t(m_holds.size())) {
        ADD_FAILURE() << "line " << y << " locked outside the image";
        Vtrl::InternalError();
    }
    ++m_holds[size_t(y)];
    m_image->NoteHold(1);
    return static_cast<const Item*>(m_image->LineData(y));
}

template <class Base> void CTestReader<Base>::UnlockLine(int32_t y)
{
    if (y < 0 || y >= int32_t(m_holds.size()) || m_holds[size_t(y)] == 0) {
        ADD_FAILURE() << "line " << y << " unlocked without a hold";
        Vtrl::InternalError();
    }
    --m_holds[size_t(y)];
    m_image->NoteHold(-1);
}

inline Vtrl::CPtr<Image::IImageReader> CTestImage::CreateReader()
{
    const Vtrl::CPtr<CTestImage> self(this);
    switch (m_colorType) {
    case Image::ICT_Gray:
        return Vtrl::CPtr<Image::IImageReader>(new CTestReader<Image::IGrayImageReader>(self, m_pixels.height));
    case Image::ICT_RGB:
        return Vtrl::CPtr<Image::IImageReader>(new CTestReader<Image::IRGBImageReader>(self, m_pixels.height));
    case Image::ICT_RLE:
        return Vtrl::CPtr<Image::IImageReader>(new CTestReader<Image::IRLEImageReader>(self, m_pixels.height));
    }
    Vtrl::InternalError();
}

// The three kinds of image, for tests run on each.
inline const Image::TImageColorType Kinds[] = {Image::ICT_RLE, Image::ICT_Gray, Image::ICT_RGB};

// A page size of a table of sizes.
struct CPageSize {
    int width;
    int height;
};

inline Vtrl::CPtr<CTestImage> MakeImage(Image::TImageColorType colorType, CDense pixels)
{
    return Vtrl::CPtr<CTestImage>(new CTestImage(colorType, std::move(pixels)));
}

// A random image of the colour type (black and white: bytes 0 and 1).
inline CDense RandomImage(std::mt19937& random, Image::TImageColorType colorType, int width, int height)
{
    switch (colorType) {
    case Image::ICT_RLE:
        return RandomBW(random, width, height);
    case Image::ICT_Gray:
        return RandomPixels(random, width, height, 1);
    case Image::ICT_RGB:
        return RandomPixels(random, width, height, 3);
    }
    return {};
}

inline const char* KindName(Image::TImageColorType colorType)
{
    return colorType == Image::ICT_RLE ? "black and white" : colorType == Image::ICT_Gray ? "gray" : "colour";
}

// --- Writers and the fetch driver ----------------------------------------------------------------

// What the writers record about the lines they were given.
struct CWriteLog {
    CDense result;
    std::vector<int> writes; // per line
    std::vector<int> open;   // per line: locked or begun, not yet unlocked
    std::vector<bool> ended; // run-length lines: EndLine seen since BeginLine
};

template <class Base> class CTestWriterBase : public Base {
public:
    CTestWriterBase(CWriteLog& log) : m_log(log) {}
    void UnlockLine(int32_t y) override
    {
        Check(y);
        EXPECT_EQ(m_log.open[size_t(y)], 1) << "line " << y << " unlocked without being locked";
        m_log.open[size_t(y)] = 0;
        Finish(y);
        ++m_log.writes[size_t(y)];
    }
    void MarkWriter(int32_t) override { ADD_FAILURE() << "a fetcher marked its writer"; }

protected:
    void Check(int32_t y) const
    {
        if (y < 0 || y >= m_log.result.height) {
            ADD_FAILURE() << "line " << y << " written outside the result";
            Vtrl::InternalError();
        }
    }
    void Open(int32_t y)
    {
        Check(y);
        EXPECT_EQ(m_log.open[size_t(y)], 0) << "line " << y << " opened twice";
        m_log.open[size_t(y)] = 1;
    }
    virtual void Finish(int32_t) {}
    CWriteLog& m_log;
};

// Gray and colour: each open line is written into a scratch row of its own (a fetcher may hold
// several open), which is compared with what the line held before when it is written again.
template <class Base> class CTestPixelWriter final : public CTestWriterBase<Base> {
public:
    using Item = std::remove_pointer_t<decltype(std::declval<Base&>().LockLine(0))>;
    using CTestWriterBase<Base>::CTestWriterBase;
    Item* LockLine(int32_t y) override
    {
        this->Open(y);
        std::vector<uint8_t>& scratch = m_rows[y];
        scratch.assign(size_t(this->m_log.result.width) * size_t(this->m_log.result.pixelBytes), 0xCD);
        return reinterpret_cast<Item*>(scratch.data());
    }

private:
    void Finish(int32_t y) override
    {
        const std::vector<uint8_t> scratch = std::move(m_rows[y]);
        m_rows.erase(y);
        uint8_t* row = this->m_log.result.Row(y);
        if (this->m_log.writes[size_t(y)] > 0) {
            EXPECT_TRUE(std::equal(scratch.begin(), scratch.end(), row))
                << "line " << y << " changed when fetched again";
        }
        std::copy(scratch.begin(), scratch.end(), row);
    }
    std::map<int32_t, std::vector<uint8_t>> m_rows;
};

class CTestRleWriter final : public CTestWriterBase<Image::IRLEImageWriter> {
public:
    static constexpr Image::CRleStroke Guard{0x2468, 0x1357};
    using CTestWriterBase::CTestWriterBase;

    Image::CRleStroke* BeginLine(int32_t y) override { return BeginLine(y, RleLineRoom(m_log.result.width)); }
    Image::CRleStroke* BeginLine(int32_t y, int32_t maxWords) override
    {
        Open(y);
        EXPECT_GE(maxWords, 1);
        EXPECT_LE(maxWords, RleLineRoom(m_log.result.width));
        m_room = maxWords;
        m_words.assign(size_t(maxWords) + 8, Guard);
        m_log.ended[size_t(y)] = false;
        return m_words.data();
    }
    void EndLine(int32_t y, const Image::CRleStroke* end) override
    {
        Check(y);
        EXPECT_EQ(m_log.open[size_t(y)], 1);
        const int64_t used = end - m_words.data();
        EXPECT_GE(used, 1);
        EXPECT_LE(used, m_room) << "line " << y << " longer than its room";
        for (size_t i = size_t(std::clamp<int64_t>(used, 0, m_room)); i < m_words.size(); ++i) {
            EXPECT_EQ(m_words[i], Guard) << "line " << y << " written past its end";
        }
        m_line.assign(m_words.begin(), m_words.begin() + std::clamp<int64_t>(used, 0, m_room));
        EXPECT_TRUE(IsValidLine(m_line, m_log.result.width)) << "line " << y << " is not a valid line";
        m_log.ended[size_t(y)] = true;
    }
    Image::CRleStroke* LockLine(int32_t) override
    {
        ADD_FAILURE() << "a fetcher changed a line in place";
        Vtrl::InternalError();
    }

private:
    void Finish(int32_t y) override
    {
        EXPECT_TRUE(m_log.ended[size_t(y)]) << "line " << y << " unlocked before EndLine";
        if (!IsValidLine(m_line, m_log.result.width)) {
            return;
        }
        const std::vector<uint8_t> dense = ToDense(m_line.data(), m_log.result.width);
        uint8_t* row = m_log.result.Row(y);
        if (m_log.writes[size_t(y)] > 0) {
            EXPECT_TRUE(std::equal(dense.begin(), dense.end(), row)) << "line " << y << " changed when fetched again";
        }
        std::copy(dense.begin(), dense.end(), row);
    }
    int32_t m_room = 0;
    Strokes m_words;
    Strokes m_line;
};

enum class TOrder { TopDown, BottomUp, Random };

// Fetches every line of the fetcher's image in the order and returns the result. In random order
// every line is asked for even when an earlier call produced it, as a cached image that dropped
// it would; in the other orders only lines not yet produced. `source` must have no hold left
// after every call.
inline CDense RunFetcher(const Transformers::CAnyFetcher& fetcher, const CTestImage& source,
                         TOrder order = TOrder::TopDown, uint32_t seed = 1)
{
    CWriteLog log;
    log.result = CDense(fetcher.width, fetcher.height, fetcher.colorType == Image::ICT_RGB ? 3 : 1);
    log.writes.assign(size_t(fetcher.height), 0);
    log.open.assign(size_t(fetcher.height), 0);
    log.ended.assign(size_t(fetcher.height), false);
    std::vector<int32_t> lines(size_t(fetcher.height));
    std::iota(lines.begin(), lines.end(), 0);
    if (order == TOrder::BottomUp) {
        std::reverse(lines.begin(), lines.end());
    } else if (order == TOrder::Random) {
        std::mt19937 random(seed);
        std::shuffle(lines.begin(), lines.end(), random);
    }
    CTestPixelWriter<Image::IGrayImageWriter> gray(log);
    CTestPixelWriter<Image::IRGBImageWriter> rgb(log);
    CTestRleWriter rle(log);
    // The writers live on the stack: keep a reference so that no release deletes them.
    gray.AddRef();
    rgb.AddRef();
    rle.AddRef();
    for (const int32_t y : lines) {
        const int before = log.writes[size_t(y)];
        if (before > 0 && order != TOrder::Random) {
            continue;
        }
        switch (fetcher.colorType) {
        case Image::ICT_Gray:
            fetcher.gray->FetchLines(y, gray);
            break;
        case Image::ICT_RGB:
            fetcher.rgb->FetchLines(y, rgb);
            break;
        case Image::ICT_RLE:
            fetcher.rle->FetchLines(y, rle);
            break;
        }
        EXPECT_GT(log.writes[size_t(y)], before) << "line " << y << " asked for and not produced";
        EXPECT_EQ(source.OutstandingHolds(), 0) << "source lines left locked after fetching line " << y;
        EXPECT_EQ(source.LiveReaders(), 0) << "a reader of the source outlived the fetch";
        for (size_t i = 0; i < log.open.size(); ++i) {
            EXPECT_EQ(log.open[i], 0) << "result line " << i << " left open";
        }
    }
    return log.result;
}

// Runs the fetcher over the source in every order; all orders must agree.
inline CDense Fetch(const Transformers::CAnyFetcher& fetcher, const CTestImage& source)
{
    const CDense topDown = RunFetcher(fetcher, source, TOrder::TopDown);
    EXPECT_TRUE(SameImage(RunFetcher(fetcher, source, TOrder::BottomUp), topDown)) << "bottom-up fetch";
    EXPECT_TRUE(SameImage(RunFetcher(fetcher, source, TOrder::Random, 7), topDown)) << "random-order fetch";
    return topDown;
}

} // namespace TransformerTesting

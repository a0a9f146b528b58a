// The image interfaces' shared rules: the gray conversion, the typed reader and writer functions, resolutions, sizes.
#include "Image/image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Image/metadata.h"
#include "Image/rlestroke.h"
#include "Properties/propertyset.h"
#include "Vtrl/errors.h"
#include "Vtrl/object.h"

namespace {

using Image::CGrayColor;
using Image::CRGBColor;
using Image::CRleStroke;

// --- A tiny image of each colour type ------------------------------------------------------------

// Readers and writers alive, to see that no reference is left behind.
int LiveLineObjects = 0;

// Works as a private mixin: the protected constructor and destructor let it exist only as a base
// of a test reader or writer, and nobody can delete an object through it. That is why the
// destructor needs no virtual. The count returns to 0 once the last reader or writer has been
// destroyed.
class CCountedLineObject {
protected:
    CCountedLineObject() { ++LiveLineObjects; }
    ~CCountedLineObject() { --LiveLineObjects; }
};

// An odd width puts a black pixel at both ends of the worst alternating line, so RleLineRoom(5) is
// 4 words: three strokes and the terminator.
constexpr int32_t TestWidth = 5;
constexpr int32_t TestHeight = 2;

// One line per image, the same for every y: enough to see where LockLine points.
template <class Reader, class Item> class CTestReader : public Reader, CCountedLineObject {
public:
    // Keeps a pointer to the image's own vector and holds no reference to the image, so the image
    // has to outlive the reader. In return a test can compare the address from LockLine with the
    // image's data.
    explicit CTestReader(std::vector<Item>* line) : m_line(line) {}
    const Item* LockLine(int32_t) override { return m_line->data(); }
    void UnlockLine(int32_t) override {}

private:
    std::vector<Item>* m_line;
};

template <class Writer, class Item> class CTestWriter : public Writer, CCountedLineObject {
public:
    explicit CTestWriter(std::vector<Item>* line) : m_line(line) {}
    Item* LockLine(int32_t) override { return m_line->data(); }
    void UnlockLine(int32_t) override {}
    // Marking is outside what these tests exercise. A call that arrives here raises an error
    // instead of passing unnoticed.
    void MarkWriter(int32_t) override { Vtrl::InternalError(); }

protected:
    // Protected rather than private because CTestRleWriter returns the same line from its
    // BeginLine overloads.
    std::vector<Item>* m_line;
};

// The RLE writer interface has BeginLine and EndLine on top of the locking methods, so the plain
// CTestWriter would stay abstract for it. Both overloads give the start of the one shared line,
// and EndLine ignores the end it is told.
class CTestRleWriter : public CTestWriter<Image::IRLEImageWriter, CRleStroke> {
public:
    using CTestWriter::CTestWriter;
    CRleStroke* BeginLine(int32_t) override { return m_line->data(); }
    CRleStroke* BeginLine(int32_t, int32_t) override { return m_line->data(); }
    void EndLine(int32_t, const CRleStroke*) override {}
};

class CTestImageInfo : public Image::IImageInfo {
public:
    // Takes the two resolutions separately so that a test can build information whose axes
    // disagree, such as 300 by 600.
    CTestImageInfo(int32_t width, int32_t height, int32_t horizontalDpi, int32_t verticalDpi)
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

// An image whose reader and writer are those of its colour type, or nothing at all.
class CTestImage : public Image::IImage {
public:
    // With handsOutNothing set, both Create methods return null while GetColorType still reports
    // the given type. That separates a missing reader from a wrong colour type.
    CTestImage(Image::TImageColorType type, bool handsOutNothing = false)
        : m_type(type), m_handsOutNothing(handsOutNothing), m_info(new CTestImageInfo(TestWidth, TestHeight, 300, 300))
    {
        // The gray line becomes 1, 11, 21, 31, 41. The values differ from pixel to pixel, so a
        // shifted or partly read line does not compare equal.
        for (int32_t x = 0; x < TestWidth; ++x) {
            m_gray.push_back(static_cast<CGrayColor>(10 * x + 1));
            m_rgb.push_back(CRGBColor{static_cast<uint8_t>(x), 0, 0});
        }
        // Filling the whole room with terminators makes a valid line without strokes, whatever
        // word a reader starts from.
        m_strokes.assign(RleLineRoom(TestWidth), RleTerminator);
    }
    Vtrl::CPtr<Image::IImageInfo> GetImageInfo() const override { return m_info; }
    Image::TImageColorType GetColorType() const override { return m_type; }
    Vtrl::CPtr<Image::IImageReader> CreateReader() override
    {
        if (m_handsOutNothing) {
            return nullptr;
        }
        switch (m_type) {
        case Image::ICT_RLE:
            return new CTestReader<Image::IRLEImageReader, CRleStroke>(&m_strokes);
        case Image::ICT_Gray:
            return new CTestReader<Image::IGrayImageReader, CGrayColor>(&m_gray);
        case Image::ICT_RGB:
            return new CTestReader<Image::IRGBImageReader, CRGBColor>(&m_rgb);
        }
        // Reached only for a value outside the three cases. The error comes from this file and not
        // from imagefunctions.cpp, so RaisesOwnInternalError would not take it for a refusal by
        // the function under test.
        Vtrl::InternalError();
    }
    Vtrl::CPtr<Image::IImageWriter> CreateWriter() override
    {
        if (m_handsOutNothing) {
            return nullptr;
        }
        switch (m_type) {
        case Image::ICT_RLE:
            return new CTestRleWriter(&m_strokes);
        case Image::ICT_Gray:
            return new CTestWriter<Image::IGrayImageWriter, CGrayColor>(&m_gray);
        case Image::ICT_RGB:
            return new CTestWriter<Image::IRGBImageWriter, CRGBColor>(&m_rgb);
        }
        Vtrl::InternalError();
    }
    bool IsWriterMarked() const override { return false; }

    // The pixel vectors are public so that a test can check that a reader points into them and has
    // not copied them. They must not be resized while a reader or writer is in use, since that
    // could move the data.
    std::vector<CGrayColor> m_gray;
    std::vector<CRGBColor> m_rgb;
    std::vector<CRleStroke> m_strokes;

private:
    Image::TImageColorType m_type;
    bool m_handsOutNothing;
    Vtrl::CPtr<Image::IImageInfo> m_info;
};

// Runs `call` and tells whether it raised the internal error at a check of the functions' own
// source file.
bool RaisesOwnInternalError(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Vtrl::CInternalError& error) {
        const std::string& file = error.GetFile();
        const std::string own = "imagefunctions.cpp";
        // Compares only the end of the path, because the recorded file name may carry directories.
        // The size check has to come first: with a shorter name the unsigned subtraction would
        // wrap and compare would throw out_of_range.
        return file.size() >= own.size() && file.compare(file.size() - own.size(), own.size(), own) == 0;
    }
    // A call that returns normally counts as a failure to raise. Exceptions of other types are not
    // caught here and go on to the test framework.
    return false;
}

// --- Gray conversion -----------------------------------------------------------------------------

TEST(ColorToGray, GivesTheDarknessOfTheReferenceColours)
{
    struct Case {
        uint8_t blue, green, red;
        CGrayColor gray;
    };
    // The result is darkness, so white gives 0 and black 255. Pure red has the luma 9798 * 255 /
    // 32768 = 76.2, rounded to 76, and 255 - 76 = 179. Pure green gives 149.7, rounded to 150,
    // hence 105.
    const Case cases[] = {
        {255, 255, 255, 0}, {0, 0, 0, 255}, {0, 0, 255, 179}, {0, 255, 0, 105}, {255, 0, 0, 226}, {128, 128, 128, 127},
    };
    for (const Case& c : cases) {
        // The braces turn the bytes into int for the message, since a uint8_t would be streamed as
        // a character.
        EXPECT_EQ(Image::ColorToGray(c.blue, c.green, c.red), c.gray)
            << int{c.blue} << " " << int{c.green} << " " << int{c.red};
        EXPECT_EQ(Image::ColorToGray(CRGBColor{c.blue, c.green, c.red}), c.gray);
    }
    static_assert(Image::ColorToGray(0, 0, 255) == 179, "usable in constant expressions");
}

// Every colour against the conversion done in doubles: the Q15 weights rounded half up, and
// within that rounding of the luma of the weights 0.114, 0.587, 0.299 the Q15 figures stand for.
TEST(ColorToGray, MatchesTheRealValuedLumaForEveryColour)
{
    // Mismatches are counted and checked once after the loops. An expectation inside them would
    // run 16,777,216 times and could flood the log with failures.
    int64_t mismatches = 0;
    int64_t offLuma = 0;
    uint32_t firstMismatch = 0;
    for (int b = 0; b < 256; ++b) {
        for (int g = 0; g < 256; ++g) {
            for (int r = 0; r < 256; ++r) {
                const int gray =
                    Image::ColorToGray(static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r));
                // The three weights add up to 32768, so white comes to exactly 255. The sum is a
                // whole number and the divisor a power of two, which makes the double exact and
                // leaves no rounding error in the reference.
                const double q15 = (3735.0 * b + 19235.0 * g + 9798.0 * r) / 32768.0;
                const int reference = 255 - static_cast<int>(std::floor(q15 + 0.5));
                if (gray != reference) {
                    if (mismatches++ == 0) {
                        // Packs the first failing colour as 0xBBGGRR, the order the failure
                        // message names.
                        firstMismatch = static_cast<uint32_t>(b << 16 | g << 8 | r);
                    }
                }
                const double luma = 0.114 * b + 0.587 * g + 0.299 * r;
                // Rounding to a whole number accounts for up to 0.5. The Q15 weights differ
                // slightly from the decimal ones, which adds less than 0.01, so 0.52 leaves a
                // small margin without admitting an error of a whole step.
                if (std::fabs((255.0 - gray) - luma) > 0.52) {
                    ++offLuma;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << "first at B,G,R = 0x" << std::hex << firstMismatch;
    EXPECT_EQ(offLuma, 0);
}

// --- Typed readers and writers -------------------------------------------------------------------

using TypedCall = bool (*)(const Vtrl::CPtr<Image::IImage>&);

struct TypedFunction {
    const char* name;
    Image::TImageColorType type;
    TypedCall call; // true when it returned a non-null object that holds the only reference
};

// Takes the pointer by reference so that the check itself adds no count. A typed function that
// forgot to release the object it got from the image would show up here as a count of 2.
template <class T> bool OwnsOnlyReference(const Vtrl::CPtr<T>& object)
{
    return object != nullptr && object->GetRefCount() == 1;
}

// The lambdas capture nothing and therefore convert to the plain function pointer TypedCall. They
// reduce six functions with different return types to one signature that the tests can loop over.
const TypedFunction TypedFunctions[] = {
    {"CreateGrayImageReader", Image::ICT_Gray,
     [](const Vtrl::CPtr<Image::IImage>& i) { return OwnsOnlyReference(Image::CreateGrayImageReader(i)); }},
    {"CreateRGBImageReader", Image::ICT_RGB,
     [](const Vtrl::CPtr<Image::IImage>& i) { return OwnsOnlyReference(Image::CreateRGBImageReader(i)); }},
    {"CreateRLEImageReader", Image::ICT_RLE,
     [](const Vtrl::CPtr<Image::IImage>& i) { return OwnsOnlyReference(Image::CreateRLEImageReader(i)); }},
    {"CreateGrayImageWriter", Image::ICT_Gray,
     [](const Vtrl::CPtr<Image::IImage>& i) { return OwnsOnlyReference(Image::CreateGrayImageWriter(i)); }},
    {"CreateRGBImageWriter", Image::ICT_RGB,
     [](const Vtrl::CPtr<Image::IImage>& i) { return OwnsOnlyReference(Image::CreateRGBImageWriter(i)); }},
    {"CreateRLEImageWriter", Image::ICT_RLE,
     [](const Vtrl::CPtr<Image::IImage>& i) { return OwnsOnlyReference(Image::CreateRLEImageWriter(i)); }},
};

// Each function succeeds on its own colour type and raises the internal error on the other two,
// releasing what the image handed out in both cases.
TEST(TypedReadersAndWriters, AcceptOnlyTheirColourType)
{
    const Image::TImageColorType types[] = {Image::ICT_RLE, Image::ICT_Gray, Image::ICT_RGB};
    for (const TypedFunction& function : TypedFunctions) {
        for (const Image::TImageColorType type : types) {
            const Vtrl::CPtr<Image::IImage> image(new CTestImage(type));
            SCOPED_TRACE(std::string(function.name) + " on colour type " + std::to_string(type));
            if (type == function.type) {
                EXPECT_TRUE(function.call(image));
            } else {
                // Six functions on three colour types make 18 combinations, of which 12 end here.
                // The reader or writer exists already when a mismatch is found by its type, or is
                // not created at all; either way the two counts below must come out the same.
                EXPECT_TRUE(RaisesOwnInternalError([&] { function.call(image); }));
            }
            EXPECT_EQ(LiveLineObjects, 0);
            // Back to the one reference held by the local pointer, so neither success nor the
            // exception left the image held.
            EXPECT_EQ(image->GetRefCount(), 1);
        }
    }
}

TEST(TypedReadersAndWriters, RefuseAnImageThatHandsOutNothingAndANullImage)
{
    for (const TypedFunction& function : TypedFunctions) {
        SCOPED_TRACE(function.name);
        // The colour type matches the function on purpose, which leaves the null reader or writer
        // as the sole reason for the refusal.
        const Vtrl::CPtr<Image::IImage> image(new CTestImage(function.type, true));
        EXPECT_TRUE(RaisesOwnInternalError([&] { function.call(image); }));
        EXPECT_TRUE(RaisesOwnInternalError([&] { function.call(nullptr); }));
    }
}

TEST(TypedReadersAndWriters, GrayReaderReachesTheImagesOwnLine)
{
    // The raw pointer gives access to m_gray, while the smart pointer on the next line owns the
    // object. It stays valid for as long as that smart pointer lives.
    CTestImage* gray = new CTestImage(Image::ICT_Gray);
    const Vtrl::CPtr<Image::IImage> image(gray);
    {
        const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
        const CGrayColor* line = reader->LockLine(0);
        // An assertion rather than an expectation, because the next line reads TestWidth pixels
        // through this pointer.
        ASSERT_EQ(line, gray->m_gray.data());
        EXPECT_EQ(std::vector<CGrayColor>(line, line + TestWidth), gray->m_gray);
        reader->UnlockLine(0);
        EXPECT_EQ(LiveLineObjects, 1);
    }
    EXPECT_EQ(LiveLineObjects, 0);
}

// --- Resolutions ---------------------------------------------------------------------------------

TEST(ImageResolution, IsOneFigureOnlyWhenBothAxesAgree)
{
    struct Case {
        int32_t horizontalDpi, verticalDpi;
        bool equal;
    };
    // Two zero resolutions also count as equal, and GetImageResolution then returns 0 without
    // raising an error.
    const Case cases[] = {{300, 300, true}, {0, 0, true}, {300, 600, false}, {600, 300, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.horizontalDpi) + " x " + std::to_string(c.verticalDpi));
        const Vtrl::CPtr<Image::IImageInfo> info(new CTestImageInfo(10, 10, c.horizontalDpi, c.verticalDpi));
        EXPECT_EQ(Image::HasEqualResolutions(info), c.equal);
        if (c.equal) {
            EXPECT_EQ(Image::GetImageResolution(info), c.horizontalDpi);
        } else {
            // With different axes there is no single figure to return, so callers have to ask
            // HasEqualResolutions first.
            EXPECT_TRUE(RaisesOwnInternalError([&] { Image::GetImageResolution(info); }));
        }
    }
    EXPECT_TRUE(RaisesOwnInternalError([] { Image::GetImageResolution(nullptr); }));
    EXPECT_TRUE(RaisesOwnInternalError([] { Image::HasEqualResolutions(nullptr); }));
}

// --- Sizes ---------------------------------------------------------------------------------------

TEST(RleLineRoom, FitsTheWorstLineOfEachWidth)
{
    EXPECT_EQ(RleLineRoom(1), 2);
    EXPECT_EQ(RleLineRoom(4), 3);
    // The worst line is black and white pixels alternating from a black first pixel: one stroke
    // per black pixel, and the terminator.
    for (int32_t width = 1; width <= 100; ++width) {
        // Starts at 1 for the terminator, then adds one word for each even x. Width 5 has black
        // pixels at 0, 2 and 4, which makes 4 words.
        int32_t words = 1;
        for (int32_t x = 0; x < width; x += 2) {
            ++words;
        }
        EXPECT_EQ(RleLineRoom(width), words) << width;
    }
}

TEST(ImageSizes, AreProductsIn64Bits)
{
    constexpr int32_t side = Image::MaxImageSide;
    EXPECT_EQ(side, 32512);
    // 32512 * 32512 still fits in 31 bits, but three bytes per pixel give 3171090432, which a
    // signed 32-bit size could not hold.
    EXPECT_EQ(Image::ImagePixelCount(side, side), 1057030144);
    // A colour page of the largest side holds more than 2^31 bytes.
    EXPECT_EQ(Image::ImageBufferSize(Image::RGBLineBytes(side), side), int64_t{3171090432});
    EXPECT_EQ(Image::ImageBufferSize(Image::GrayLineBytes(side), side), 1057030144);
    EXPECT_EQ(Image::ImagePixelCount(INT32_MAX, INT32_MAX), int64_t{INT32_MAX} * INT32_MAX);
    // The width has to be widened before it is multiplied by 3. A product formed in 32 bits would
    // already have overflowed before its conversion to the 64-bit result.
    EXPECT_EQ(Image::RGBLineBytes(INT32_MAX), 3 * int64_t{INT32_MAX});
}

} // namespace

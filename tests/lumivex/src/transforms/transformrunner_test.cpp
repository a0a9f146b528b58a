// The runner: transformers run by registered name, lazily, with one converter per run in a chain,
// and the defaults of the transformer contract.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "transforms/converters/compoundconverter.h"
#include "transforms/converters/identicalconverter.h"
#include "transforms/converters/shiftconverter.h"
#include "transformtesting.h"

namespace {

using namespace TransformTesting;
using Image::CCompoundCoordinatesConverter;

// These tests run the recording test transformers through the runner and compare result pixels,
// the call log, the count of computed lines and the converters collected in a chain. Most build a
// small gray image whose pixels follow from a seed, run one or more steps on it, then check what
// the log and chain hold. The log and the line counter are shared by the whole program, so the
// exact expectations hold only because the fixture resets them before each test.
class TransformRunner : public ::testing::Test {
protected:
    // Registration happens once per program behind a static, while the log and line counter are
    // cleared on every call, so no test sees the calls of another.
    void SetUp() override { RegisterTestTransformers(); }
};

// The vector is taken by value, so the caller's pixels stay unchanged. The cast wraps modulo 256
// as the add transformer does: 250 with amount 10 gives 260, stored as 4.
std::vector<uint8_t> Added(std::vector<uint8_t> pixels, int32_t amount)
{
    for (uint8_t& value : pixels) {
        value = static_cast<uint8_t>(value + amount);
    }
    return pixels;
}

TEST_F(TransformRunner, RunsTheNamedTransformerLazilyWithItsParameters)
{
    const Vtrl::CPtr<Image::IImage> source = GrayImage(40, 25, 3);
    const Vtrl::CPtr<Image::IImage> result = Image::RunTransformerByName(source, AddTransformerName, AddParams(5));
    ASSERT_TRUE(result);
    EXPECT_EQ(LogSummary(), "Transform+5");
    // This check must come before the pixels are read, because reading the result is what makes
    // the fetcher count lines.
    EXPECT_EQ(FetchedLines(), 0) << "no line may be computed before a reader asks for it";
    EXPECT_EQ(result->GetColorType(), Image::ICT_Gray);
    EXPECT_EQ(GrayPixels(result), Added(GrayPixels(source), 5));
    // The fetcher counts one line per call and the image has 25 rows. Reading the source adds
    // nothing, since it is a memory image without a fetcher.
    EXPECT_EQ(FetchedLines(), 25);
}

TEST_F(TransformRunner, TheResultKeepsItsSourceAlive)
{
    Vtrl::CPtr<Image::IImage> source = GrayImage(16, 9, 11);
    // The expected pixels are taken while the source pointer is still held. The result computes
    // its lines only when read after the release, so it depends on the reference kept by its
    // fetcher.
    const std::vector<uint8_t> expected = Added(GrayPixels(source), 200);
    const Vtrl::CPtr<Image::IImage> result = Image::RunTransformerByName(source, AddTransformerName, AddParams(200));
    source.Release();
    EXPECT_EQ(GrayPixels(result), expected);
}

TEST_F(TransformRunner, EachRunAppendsExactlyOneConverterToTheChain)
{
    const Vtrl::CPtr<Image::IImage> source = GrayImage(30, 20);
    const Vtrl::CPtr<CCompoundCoordinatesConverter> chain(new CCompoundCoordinatesConverter());
    Vtrl::CPtr<Image::IImage> image = Image::RunTransformerByName(source, AddTransformerName, AddParams(1), chain);
    EXPECT_EQ(chain->GetCount(), 1);
    // Each step takes the previous result as its source, so the chain's target size matches the
    // next source size. The pad turns 30x20 into 35x23.
    image = Image::RunTransformerByName(image, AddTransformerName, AddParams(2, {5, 3}), chain);
    EXPECT_EQ(chain->GetCount(), 2);
    image = Image::RunTransformerByName(image, KeepTransformerName, nullptr, chain);
    ASSERT_EQ(chain->GetCount(), 3);
    // Transform logs itself before it appends its converter, hence the order within each pair. The
    // keep transformer inherits the default converter method, which writes no log entry, so its
    // step shows only Transform+0.
    EXPECT_EQ(LogSummary(), "Transform+1 Converter+1 Transform+2 Converter+2 Transform+0");

    // The first and the last keep the geometry (identical converters); the padding step maps the
    // source onto the padded size.
    EXPECT_NE(dynamic_cast<Image::CIdenticalCoordinatesConverter*>(chain->GetAt(0)), nullptr);
    EXPECT_NE(dynamic_cast<Image::CShiftCoordinatesConverter*>(chain->GetAt(1)), nullptr);
    EXPECT_NE(dynamic_cast<Image::CIdenticalCoordinatesConverter*>(chain->GetAt(2)), nullptr);
    EXPECT_EQ(chain->GetSourceSize(), Vtrl::CSize(30, 20));
    EXPECT_EQ(chain->GetTargetSize(), Vtrl::CSize(35, 23));
    EXPECT_EQ(SizeOf(*image), Vtrl::CSize(35, 23));
    EXPECT_EQ(Log()[0].chain, chain.Get());
}

TEST_F(TransformRunner, WithoutAChainNothingIsAppended)
{
    const Vtrl::CPtr<Image::IImage> source = GrayImage(10, 10);
    EXPECT_TRUE(Image::RunTransformerByName(source, AddTransformerName, AddParams(1, {2, 2})));
    // The pad of 2 by 2 would need a shift converter, and making it would log Converter+1.
    EXPECT_EQ(LogSummary(), "Transform+1") << "the converter is made only for a chain";
    EXPECT_EQ(Log()[0].chain, nullptr);
}

TEST_F(TransformRunner, AChainThatDoesNotEndAtTheSourceSizeIsRefused)
{
    const Vtrl::CPtr<Image::IImage> source = GrayImage(10, 10);
    // The chain ends at width 11 while the source is 10 wide, so the step cannot be joined to it.
    // The count of 1 expected below is the chain's content from before the run.
    const Vtrl::CPtr<CCompoundCoordinatesConverter> chain(new CCompoundCoordinatesConverter(Vtrl::CSize(11, 10)));
    EXPECT_TRUE(
        RaisesInternalError([&] { Image::RunTransformerByName(source, AddTransformerName, AddParams(1), chain); }));
    EXPECT_EQ(chain->GetCount(), 1);
}

TEST_F(TransformRunner, AnUnknownNameOrAClassThatIsNoTransformerIsAnInternalError)
{
    const Vtrl::CPtr<Image::IImage> source = GrayImage(8, 8);
    const Vtrl::CPtr<CCompoundCoordinatesConverter> chain(new CCompoundCoordinatesConverter());
    for (const char16_t* name : {u"Test.NoSuchTransformer", u"Image.Region", u""}) {
        SCOPED_TRACE(Vtrl::CUnicodeString(name).ToUtf8());
        // Starting from the source makes an unwanted write visible: the call raises before the
        // assignment can take place.
        Vtrl::CPtr<Image::IImage> out = source;
        EXPECT_TRUE(RaisesInternalError([&] { out = Image::RunTransformerByName(source, name, AddParams(1), chain); }));
        EXPECT_EQ(out, source) << "the out pointer stays as it was";
        EXPECT_EQ(chain->GetCount(), 0);
    }
}

TEST_F(TransformRunner, BadArgumentsOfTheTransformerAreInternalErrors)
{
    const Vtrl::CPtr<Image::IImage> source = GrayImage(8, 8);
    const Vtrl::CPtr<Vtrl::IObject> region = Vtrl::DoCreateObject(u"Image.Region");
    EXPECT_TRUE(RaisesInternalError([&] { Image::RunTransformerByName(nullptr, AddTransformerName, AddParams(1)); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::RunTransformerByName(source, AddTransformerName, nullptr); }));
    // A region is a valid object but lacks the add parameters' interface, so the checked cast
    // cannot accept it.
    EXPECT_TRUE(RaisesInternalError([&] { Image::RunTransformerByName(source, AddTransformerName, region); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::RunAlgorithm(source, nullptr); }));
}

TEST_F(TransformRunner, ErrorsOfTheTransformerPassThroughAndAppendNothing)
{
    const Vtrl::CPtr<Image::IImage> source = GrayImage(8, 8);
    const Vtrl::CPtr<CCompoundCoordinatesConverter> chain(new CCompoundCoordinatesConverter());
    const Vtrl::CPtr<ITestAddParams> params = AddParams(1);
    params->SetFail(true);
    EXPECT_EQ(CheckErrorOf([&] { Image::RunTransformerByName(source, AddTransformerName, params, chain); }),
              "ERR_IMAGE_BAD_PARAM_CALL");
    // The transformer raises after logging its call but before it reaches AppendStepConverter, so
    // the chain stays empty.
    EXPECT_EQ(chain->GetCount(), 0);
}

TEST_F(TransformRunner, CreateAlgorithmBindsTheNameToAReferenceOfTheParameters)
{
    const Vtrl::CPtr<ITestAddParams> params = AddParams(4);
    const int32_t before = params->GetRefCount();
    const Vtrl::CPtr<Image::IAlgorithm> algorithm = Image::CreateAlgorithm(AddTransformerName, params);
    EXPECT_EQ(algorithm->GetTransformerName(), Vtrl::CUnicodeString(AddTransformerName));
    EXPECT_EQ(algorithm->GetParams().Get(), static_cast<Vtrl::IObject*>(params.Get()));
    // One extra reference shows that the algorithm shares the parameter object instead of copying
    // it, so later changes to the parameters are seen by the algorithm too.
    EXPECT_EQ(params->GetRefCount(), before + 1);
    EXPECT_EQ(Vtrl::GetObjectClassName(algorithm.Get()), Vtrl::CUnicodeString(u"Image.AlgorithmClass"));

    const Vtrl::CPtr<Image::IImage> source = GrayImage(6, 4, 9);
    EXPECT_EQ(GrayPixels(Image::RunAlgorithm(source, algorithm)), Added(GrayPixels(source), 4));
    EXPECT_TRUE(Image::CreateAlgorithm(u"Test.NotRegisteredYet")) << "the name is checked when the algorithm runs";
}

TEST_F(TransformRunner, TheDefaultsAreAnIdenticalConverterAndTheSourceSize)
{
    const Vtrl::CPtr<Image::IImageTransformer> keep = Vtrl::CreateObject<Image::IImageTransformer>(KeepTransformerName);
    for (const Vtrl::CSize size : {Vtrl::CSize(1, 1), Vtrl::CSize(640, 480), Vtrl::CSize(32512, 7)}) {
        const Vtrl::CPtr<Image::ICoordinatesConverter> converter = keep->CreateCoordinatesConverter(size, nullptr);
        EXPECT_NE(dynamic_cast<Image::CIdenticalCoordinatesConverter*>(converter.Get()), nullptr);
        EXPECT_EQ(converter->GetSourceSize(), size);
        EXPECT_EQ(converter->GetTargetSize(), size);
        // The impossible size is a marker: a method that returned true without writing its result
        // would leave -5 by -5 and fail the comparison.
        Vtrl::CSize result(-5, -5);
        EXPECT_TRUE(keep->GetResultSize(size, nullptr, result));
        EXPECT_EQ(result, size);
    }
    // Both temporaries live until the comparison ends, so a freed address cannot be reused and
    // different pointers do mean different objects.
    EXPECT_NE(keep->CreateCoordinatesConverter({3, 3}, nullptr), keep->CreateCoordinatesConverter({3, 3}, nullptr))
        << "every call makes a new converter";
}

TEST_F(TransformRunner, AppendStepConverterNeedsASourceOnlyWithAChain)
{
    const Vtrl::CPtr<Image::IImageTransformer> keep = Vtrl::CreateObject<Image::IImageTransformer>(KeepTransformerName);
    // Without a chain there is nothing to append to, so the null source is never needed. With a
    // chain the source size is required, and the call must fail before the chain changes.
    EXPECT_NO_THROW(Image::AppendStepConverter(*keep, nullptr, nullptr, nullptr));
    const Vtrl::CPtr<CCompoundCoordinatesConverter> chain(new CCompoundCoordinatesConverter());
    EXPECT_TRUE(RaisesInternalError([&] { Image::AppendStepConverter(*keep, nullptr, nullptr, chain.Get()); }));
    EXPECT_EQ(chain->GetCount(), 0);
}

} // namespace

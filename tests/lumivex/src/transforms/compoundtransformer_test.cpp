// The compound transformer: a list of algorithms run in order, with one converter per step.
#include "transforms/compoundtransformer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Image/transformfunctions.h"
#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "transforms/converters/compoundconverter.h"
#include "transforms/converters/identicalconverter.h"
#include "transformtesting.h"

namespace {

using namespace TransformTesting;
using Image::CCompoundCoordinatesConverter;

// Gives each test a compound transformer of its own, created by name after the test transformers
// are registered.
class CompoundTransformer : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterTestTransformers();
        compound = Vtrl::CreateObject<Image::IImageTransformer>(Image::CompoundTransformerName);
    }

    // An array of add steps, each (amount, pad).
    static Vtrl::CPtr<Image::IAlgorithmArray> Steps(const std::vector<std::pair<int32_t, Vtrl::CSize>>& steps)
    {
        // Goes through the same creation by name as real callers. An empty `steps` gives an empty
        // array, not null.
        Vtrl::CPtr<Image::IAlgorithmArray> array =
            Vtrl::CreateObject<Image::IAlgorithmArray>(Image::AlgorithmArrayClassName);
        for (const auto& [amount, pad] : steps) {
            array->Add(Image::CreateAlgorithm(AddTransformerName, AddParams(amount, pad)).Get());
        }
        return array;
    }

    Vtrl::CPtr<Image::IImageTransformer> compound;
};

TEST_F(CompoundTransformer, RunsItsAlgorithmsInOrderEachOnTheResultOfTheOneBefore)
{
    const Vtrl::CPtr<Image::IImage> source = GrayImage(20, 10, 5);
    // The amounts 1, 2 and 4 have different sums in every combination, so a total of 7 means that
    // each step ran once. The log then proves the order.
    const Vtrl::CPtr<Image::IAlgorithmArray> steps = Steps({{1, {}}, {2, {3, 1}}, {4, {}}});
    const Vtrl::CPtr<Image::IImage> result = compound->Transform(source.Get(), steps.Get(), nullptr);
    EXPECT_EQ(LogSummary(), "Transform+1 Transform+2 Transform+4");
    EXPECT_EQ(Log()[1].sourceSize, Vtrl::CSize(20, 10));
    EXPECT_EQ(Log()[2].sourceSize, Vtrl::CSize(23, 11)) << "the third step sees the padded image";
    // Checked before GrayPixels reads the result below, since the count must be zero at the point
    // where only Transform has run.
    EXPECT_EQ(FetchedLines(), 0);

    // Inside the source: +7; the padding made by the second step: 0 + 4.
    ASSERT_EQ(SizeOf(*result), Vtrl::CSize(23, 11));
    const std::vector<uint8_t> in = GrayPixels(source);
    const std::vector<uint8_t> out = GrayPixels(result);
    for (int32_t y = 0; y < 11; ++y) {
        for (int32_t x = 0; x < 23; ++x) {
            // The sum wraps like the byte it is stored in: a source pixel of 250 gives 257, which
            // becomes 1. Pixel (21, 0) lies in the padding and is 4.
            const uint8_t expected = x < 20 && y < 10 ? static_cast<uint8_t>(in[y * 20 + x] + 7) : 4;
            ASSERT_EQ(out[y * 23 + x], expected) << x << ", " << y;
        }
    }
}

TEST_F(CompoundTransformer, AppendsOneConverterPerStepInStepOrder)
{
    const Vtrl::CPtr<Image::IImage> source = GrayImage(20, 10);
    const Vtrl::CPtr<CCompoundCoordinatesConverter> chain(new CCompoundCoordinatesConverter());
    const Vtrl::CPtr<Image::IAlgorithmArray> steps = Steps({{1, {1, 0}}, {2, {}}, {3, {0, 2}}});
    compound->Transform(source.Get(), steps.Get(), chain.Get());
    ASSERT_EQ(chain->GetCount(), 3);
    // Step i goes from sizes[i] to sizes[i + 1]: the first widens 20 to 21, the second keeps the
    // size, and the third raises the height from 10 to 12.
    const Vtrl::CSize sizes[] = {{20, 10}, {21, 10}, {21, 10}, {21, 12}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(chain->GetAt(i)->GetSourceSize(), sizes[i]) << i;
        EXPECT_EQ(chain->GetAt(i)->GetTargetSize(), sizes[i + 1]) << i;
    }
    for (const CCall& call : Log()) {
        if (call.operation == "Transform") {
            EXPECT_EQ(call.chain, chain.Get()) << "every step is given the caller's chain";
        }
    }
}

TEST_F(CompoundTransformer, NestedCompoundsAppendTheirStepsOneByOne)
{
    const Vtrl::CPtr<Image::IImage> source = GrayImage(9, 9, 1);
    // The amounts are 1, then 2 and 4 inside the nested compound, then 8, so a pixel that passes
    // all four steps gains 15.
    const Vtrl::CPtr<Image::IAlgorithmArray> outer = Steps({{1, {}}});
    outer->Add(Image::CreateAlgorithm(Image::CompoundTransformerName, Steps({{2, {1, 1}}, {4, {}}})).Get());
    outer->Add(Image::CreateAlgorithm(AddTransformerName, AddParams(8)).Get());
    const Vtrl::CPtr<CCompoundCoordinatesConverter> chain(new CCompoundCoordinatesConverter());
    const Vtrl::CPtr<Image::IImage> result = compound->Transform(source.Get(), outer.Get(), chain.Get());
    // The nested steps appear between the outer ones, and each step adds its converter before the
    // next one transforms.
    EXPECT_EQ(LogSummary(), "Transform+1 Converter+1 Transform+2 Converter+2 Transform+4 Converter+4 Transform+8 "
                            "Converter+8");
    // Four and not three: the nested compound appends its two converters to the caller's chain
    // instead of one chain of its own.
    EXPECT_EQ(chain->GetCount(), 4);
    EXPECT_EQ(GrayPixels(result)[0], static_cast<uint8_t>(GrayPixels(source)[0] + 15));

    Vtrl::CSize size;
    // The size query also goes into the nested array, where the padding (1, 1) makes 9 x 9 into 10
    // x 10.
    EXPECT_TRUE(compound->GetResultSize({9, 9}, outer.Get(), size));
    EXPECT_EQ(size, Vtrl::CSize(10, 10));
}

TEST_F(CompoundTransformer, AnEmptyArrayGivesTheSourceItselfAndAnEmptyConverter)
{
    const Vtrl::CPtr<Image::IImage> source = GrayImage(7, 3);
    const Vtrl::CPtr<Image::IAlgorithmArray> none = Steps({});
    const Vtrl::CPtr<CCompoundCoordinatesConverter> chain(new CCompoundCoordinatesConverter());
    // With no step to run, the result is the source pointer itself, so a caller must not take the
    // result for a separate image.
    EXPECT_EQ(compound->Transform(source.Get(), none.Get(), chain.Get()), source);
    EXPECT_EQ(chain->GetCount(), 0);

    Vtrl::CSize size;
    EXPECT_TRUE(compound->GetResultSize({7, 3}, none.Get(), size));
    EXPECT_EQ(size, Vtrl::CSize(7, 3));

    const Vtrl::CPtr<Image::ICoordinatesConverter> converter = compound->CreateCoordinatesConverter({7, 3}, none.Get());
    const auto* empty = dynamic_cast<CCompoundCoordinatesConverter*>(converter.Get());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetCount(), 0);
    // The converter does not remember the 7 x 3 it was made for. A chain without elements has no
    // size to report, so asking is an internal error.
    EXPECT_TRUE(RaisesInternalError([&] { converter->GetSourceSize(); }));
}

TEST_F(CompoundTransformer, TheConverterOfSizeChangingStepsIsAJoinedChain)
{
    // The sizes run from 30 x 20 to 40 x 20, stay there for the second step, and end at 40 x 25.
    const Vtrl::CPtr<Image::IAlgorithmArray> steps = Steps({{1, {10, 0}}, {2, {}}, {3, {0, 5}}});
    const Vtrl::CPtr<Image::ICoordinatesConverter> converter =
        compound->CreateCoordinatesConverter({30, 20}, steps.Get());
    const auto* chain = dynamic_cast<CCompoundCoordinatesConverter*>(converter.Get());
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->GetCount(), 3);
    EXPECT_EQ(chain->GetAt(0)->GetTargetSize(), Vtrl::CSize(40, 20));
    EXPECT_EQ(chain->GetAt(1)->GetSourceSize(), chain->GetAt(0)->GetTargetSize());
    // A step that keeps the size still has its own converter, an identical one. The chain is not
    // simplified here, which is why the count is 3.
    EXPECT_NE(dynamic_cast<Image::CIdenticalCoordinatesConverter*>(chain->GetAt(1)), nullptr);
    EXPECT_EQ(chain->GetAt(2)->GetSourceSize(), Vtrl::CSize(40, 20));
    EXPECT_EQ(converter->GetTargetSize(), Vtrl::CSize(40, 25));

    Vtrl::CSize size;
    EXPECT_TRUE(compound->GetResultSize({30, 20}, steps.Get(), size));
    EXPECT_EQ(size, Vtrl::CSize(40, 25));
    // The size query, the converter's target and a real run must agree, since callers may use one
    // in place of another.
    EXPECT_EQ(SizeOf(*compound->Transform(GrayImage(30, 20).Get(), steps.Get(), nullptr)), size);
}

TEST_F(CompoundTransformer, AStepThatCannotTellItsSizeEndsTheQuery)
{
    const Vtrl::CPtr<Image::IAlgorithmArray> steps = Steps({{1, {}}, {2, {}}, {3, {}}});
    Vtrl::CPtr<Vtrl::IObject> second = steps->GetAt(1)->GetParams();
    // Parameters are held by reference, so changing the object fetched from the array changes the
    // step that will run.
    dynamic_cast<ITestAddParams*>(second.Get())->SetSizeUnknown(true);
    Vtrl::CSize size;
    EXPECT_FALSE(compound->GetResultSize({5, 5}, steps.Get(), size));
    EXPECT_EQ(LogSummary(), "ResultSize+1 ResultSize+2") << "the third step is not asked";
}

TEST_F(CompoundTransformer, AFailingStepLeavesTheConvertersOfTheStepsThatRan)
{
    const Vtrl::CPtr<Image::IAlgorithmArray> steps = Steps({{1, {2, 2}}, {2, {}}, {3, {}}});
    Vtrl::CPtr<Vtrl::IObject> second = steps->GetAt(1)->GetParams();
    dynamic_cast<ITestAddParams*>(second.Get())->SetFail(true);
    const Vtrl::CPtr<CCompoundCoordinatesConverter> chain(new CCompoundCoordinatesConverter());
    const Vtrl::CPtr<Image::IImage> source = GrayImage(5, 5);
    EXPECT_EQ(CheckErrorOf([&] { compound->Transform(source.Get(), steps.Get(), chain.Get()); }),
              "ERR_IMAGE_BAD_PARAM_CALL");
    // The chain is not rolled back: the converter of the first step, from 5 x 5 to 7 x 7, stays in
    // it, and the failing step adds none.
    ASSERT_EQ(chain->GetCount(), 1);
    EXPECT_EQ(chain->GetTargetSize(), Vtrl::CSize(7, 7));
}

TEST_F(CompoundTransformer, ItsParametersMustBeAnAlgorithmArray)
{
    const Vtrl::CPtr<Image::IImage> source = GrayImage(5, 5);
    const Vtrl::CPtr<ITestAddParams> wrong = AddParams(1);
    const Vtrl::CPtr<Image::IAlgorithmArray> steps = Steps({{1, {}}});
    // Null and the parameters of another transformer are treated alike. The three operations raise
    // an internal error, while AcceptsParams is the question to ask first and just answers false.
    for (Vtrl::IObject* params : {static_cast<Vtrl::IObject*>(nullptr), static_cast<Vtrl::IObject*>(wrong.Get())}) {
        Vtrl::CSize size;
        EXPECT_TRUE(RaisesInternalError([&] { compound->Transform(source.Get(), params, nullptr); }));
        EXPECT_TRUE(RaisesInternalError([&] { compound->CreateCoordinatesConverter({5, 5}, params); }));
        EXPECT_TRUE(RaisesInternalError([&] { compound->GetResultSize({5, 5}, params, size); }));
        EXPECT_FALSE(compound->AcceptsParams(params));
    }
    EXPECT_TRUE(RaisesInternalError([&] { compound->Transform(nullptr, steps.Get(), nullptr); }));
    EXPECT_TRUE(compound->AcceptsParams(steps.Get()));
    // None of the refused calls got as far as a step.
    EXPECT_TRUE(LogSummary().empty());
}

TEST_F(CompoundTransformer, AnArrayThatHoldsItselfEndsInAnInternalErrorNotAStackOverflow)
{
    const Vtrl::CPtr<Image::IAlgorithmArray> steps = Steps({{1, {}}});
    const Vtrl::CPtr<Image::IAlgorithm> loop = Image::CreateAlgorithm(Image::CompoundTransformerName, steps);
    // The array and the algorithm now hold references to each other. Replacing the parameters of
    // `loop` further down also breaks this cycle, without which neither object would be released.
    steps->Add(loop.Get());
    const Vtrl::CPtr<Image::IImage> source = GrayImage(2, 2);
    Vtrl::CSize size;
    // Each of the three operations recurses in its own way, so each one needs a limit on the
    // depth.
    EXPECT_TRUE(RaisesInternalError([&] { compound->Transform(source.Get(), steps.Get(), nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] { compound->GetResultSize({2, 2}, steps.Get(), size); }));
    EXPECT_TRUE(RaisesInternalError([&] { compound->CreateCoordinatesConverter({2, 2}, steps.Get()); }));
    // Still usable once the recursion has unwound.
    loop->SetParams(Steps({{2, {}}}).Get());
    // The array is finite now, a step of 1 and a nested step of 2, so the query succeeds. A depth
    // count left over from the failed calls would make it fail.
    EXPECT_TRUE(compound->GetResultSize({2, 2}, steps.Get(), size));
    loop->SetParams(nullptr);
}

TEST_F(CompoundTransformer, IsCreatedByNameAndHasNoArchiveForm)
{
    const Vtrl::CPtr<Image::IImageTransformer> other =
        Vtrl::CreateObject<Image::IImageTransformer>(Image::CompoundTransformerName);
    EXPECT_NE(other, compound);
    EXPECT_NE(dynamic_cast<Image::CCompoundImageTransformer*>(compound.Get()), nullptr);
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    // An archive stores the transformer's name and its parameters, not the transformer, so
    // serializing one is a programming error.
    EXPECT_TRUE(RaisesInternalError([&] { compound->Serialize(archive); }));
}

} // namespace

// The forward-only network: a hand-computed tiny network, convolution against a dense reference,
// batches, the stored form and damaged stored forms.
#include <gtest/gtest.h>

#include <cmath>

#include "Nvrx/cnn.h"
#include "Nvrx/model.h"
#include "Nvrx/random.h"
#include "internalerror.h"
#include "nevrixtesting.h"

namespace {

using NevrixTesting::Bytes;
using NevrixTesting::CheckErrorOf;

// A filler of the tests: no data, an empty archive form.
class CTestFiller : public Nvrx::ICnnSourceBlobFiller {
public:
    void Reset() override {}
    void Serialize(Vtrl::CArchive&) override {}
};

// Registers the class during static initialization so that a stored network can recreate its
// fillers; the round-trip test expects this same name back.
const Vtrl::CClassRegistration<CTestFiller, Nvrx::ICnnSourceBlobFiller> g_filler(u"NvrxTest.Filler", Vtrl::CF_Archive);

// Makes a new object on each call, so two sources of one network never share a filler.
Vtrl::CPtr<Nvrx::ICnnSourceBlobFiller> Filler()
{
    return Vtrl::CPtr<Nvrx::ICnnSourceBlobFiller>(new CTestFiller);
}

// Describes a float blob; dimensions not set here keep what the constructor gave them.
Nvrx::CBlobDesc Desc(int height, int width, int channels, int batch = 1)
{
    Nvrx::CBlobDesc desc(Nvrx::CT_Float);
    desc.SetDimSize(Nvrx::BD_BatchLength, batch);
    desc.SetDimSize(Nvrx::BD_Height, height);
    desc.SetDimSize(Nvrx::BD_Width, width);
    desc.SetDimSize(Nvrx::BD_Channels, channels);
    return desc;
}

// Writes one object of a batch into a source blob. A failed ASSERT leaves only this helper, and
// the calling test goes on.
void FillObject(Nvrx::CCnnWrapper& wrapper, int source, int object, const std::vector<float>& values)
{
    const Vtrl::CPtr<Nvrx::CCnnBlob> blob = wrapper.GetSourceBlob(source);
    ASSERT_EQ(static_cast<int64_t>(values.size()), blob->GetDesc().ObjectSize());
    // The offset counts values, not bytes: object 2 of a 3 x 3 x 1 image starts at 2 * 9 = 18.
    Nvrx::CMathEngine::DataExchange(*blob, object * blob->GetDesc().ObjectSize(), values.data(),
                                    static_cast<int64_t>(values.size()));
}

// Copies the first sink's result out of its blob, so the values can be kept while the network runs
// again. A network without a sink makes at(0) throw.
std::vector<float> SinkValues(const Nvrx::CCnnWrapper& wrapper)
{
    const Vtrl::CPtr<Nvrx::CCnnBlob> blob = wrapper.GetSinkLayers().at(0)->GetBlob();
    std::vector<float> values(static_cast<size_t>(blob->GetDataSize()));
    Nvrx::CMathEngine::DataExchange(values.data(), *blob, 0, blob->GetDataSize());
    return values;
}

// 3 x 3 x 1 input, two 2 x 2 filters, ReLU, 2 x 2 max pooling, one fully connected output and a
// sigmoid; with `geometry`, two more features are concatenated before the fully connected layer.
void BuildTiny(Nvrx::CCnn& net, bool geometry)
{
    const int image = net.AddSource(u"image", Desc(3, 3, 1), Filler());
    Nvrx::CConvolutionDesc conv;
    conv.FilterCount = 2;
    conv.FilterHeight = 2;
    conv.FilterWidth = 2;
    conv.InputChannels = 1;
    // Weights go filter by filter, each row by row: the first four are 1 0 / 0 1, the last four 0
    // 1 / -1 0.
    conv.Weights = {1, 0, 0, 1, 0, 1, -1, 0};
    conv.Bias = {0, -1};
    int top = net.AddConvolution(u"conv", image, conv);
    top = net.AddReLU(u"relu", top);
    // A 2 x 2 filter on the 3 x 3 image gives a 2 x 2 map, and this pooling reduces it to one
    // cell. Two filters therefore leave two values for the next layer.
    top = net.AddMaxPooling(u"pool", top, Nvrx::CPoolingDesc{2, 2, 2, 2});
    Nvrx::CFullyConnectedDesc fc;
    if (geometry) {
        const int features = net.AddSource(u"geometry", Desc(1, 1, 2), Filler());
        // The order of inputs matters: the two pooled values come first and take weights 1 and -2,
        // then the two features take 0.5 and 0.125.
        top = net.AddConcat(u"concat", {net.AddFlatten(u"flat", top), features});
        fc.InputSize = 4;
        fc.Weights = {1, -2, 0.5f, 0.125f};
    } else {
        fc.InputSize = 2;
        fc.Weights = {1, -2};
    }
    fc.OutputCount = 1;
    fc.Bias = {0.25f};
    top = net.AddFullyConnected(u"fc", top, fc);
    top = net.AddSigmoid(u"sigmoid", top);
    net.AddSink(u"out", top);
}

const std::vector<float> TinyInput = {1, 2, 0, 0, 1, 3, 2, 0, 1};

// Works in double and rounds to float once, at the end, since the tests compare the network's
// output with this value exactly.
float Sigmoid(double x)
{
    return static_cast<float>(1.0 / (1.0 + std::exp(-x)));
}

TEST(Cnn, TinyNetworkGivesTheHandComputedOutput)
{
    // Filter A: 2 5 / 0 2; filter B: 1 -2 / -2 2; after ReLU and pooling (5, 2); 5 - 4 + 0.25.
    Nvrx::CCnnWrapper wrapper;
    // A wrapper with an empty network is not valid; it becomes so once the layers are in.
    EXPECT_FALSE(wrapper.IsValid());
    BuildTiny(wrapper.GetNet(), false);
    ASSERT_TRUE(wrapper.IsValid());
    FillObject(wrapper, 0, 0, TinyInput);
    wrapper.GetNet().RunOnce();
    EXPECT_EQ(SinkValues(wrapper), std::vector<float>{Sigmoid(1.25)});

    Nvrx::CCnnWrapper withGeometry;
    BuildTiny(withGeometry.GetNet(), true);
    ASSERT_EQ(withGeometry.GetSourceBlobCount(), 2);
    FillObject(withGeometry, 0, 0, TinyInput);
    FillObject(withGeometry, 1, 0, {2, 8});
    withGeometry.GetNet().RunOnce();
    // The features 2 and 8 add 2 * 0.5 = 1 and 8 * 0.125 = 1 to the 1.25 of the plain network, so
    // the sigmoid gets 3.25.
    EXPECT_EQ(SinkValues(withGeometry), std::vector<float>{Sigmoid(1.25 + 1 + 1)});
}

// A dense reference: every output of a convolution from its definition, in double.
std::vector<double> ReferenceConvolution(const std::vector<float>& in, int objects, int height, int width,
                                         const Nvrx::CConvolutionDesc& d, int& outHeight, int& outWidth)
{
    // Integer division drops a last step that would not fit. Height 9, filter 3, stride 2 and
    // padding 1 give (9 + 2 - 3) / 2 + 1 = 5; width 11 gives 6.
    outHeight = (height + 2 * d.PaddingHeight - d.FilterHeight) / d.StrideHeight + 1;
    outWidth = (width + 2 * d.PaddingWidth - d.FilterWidth) / d.StrideWidth + 1;
    std::vector<double> out;
    // The loops run by object, row, column and filter, so the results come out in the order in
    // which the test indexes the output blob, with channels varying fastest.
    for (int n = 0; n < objects; ++n) {
        for (int oy = 0; oy < outHeight; ++oy) {
            for (int ox = 0; ox < outWidth; ++ox) {
                for (int f = 0; f < d.FilterCount; ++f) {
                    double sum = d.Bias[static_cast<size_t>(f)];
                    for (int ky = 0; ky < d.FilterHeight; ++ky) {
                        for (int kx = 0; kx < d.FilterWidth; ++kx) {
                            // Padding moves the window's start outside the image: with padding 1,
                            // the first filter row at oy = 0 reads y = -1.
                            const int y = oy * d.StrideHeight - d.PaddingHeight + ky;
                            const int x = ox * d.StrideWidth - d.PaddingWidth + kx;
                            // Cells in the padding count as zero, so skipping them leaves the sum
                            // right.
                            if (y < 0 || y >= height || x < 0 || x >= width) {
                                continue;
                            }
                            for (int c = 0; c < d.InputChannels; ++c) {
                                // Weights are laid out by filter, filter row, filter column and
                                // input channel, the channel varying fastest.
                                const float w = d.Weights[static_cast<size_t>(
                                    ((f * d.FilterHeight + ky) * d.FilterWidth + kx) * d.InputChannels + c)];
                                const float v =
                                    in[static_cast<size_t>(((n * height + y) * width + x) * d.InputChannels + c)];
                                sum += static_cast<double>(w) * v;
                            }
                        }
                    }
                    out.push_back(sum);
                }
            }
        }
    }
    return out;
}

TEST(Cnn, ConvolutionMatchesTheDenseReference)
{
    // One stride and one padding serve both directions; the filter may be non-square, and objects
    // is the batch length.
    struct CCase {
        int height, width, channels, filters, filterHeight, filterWidth, stride, padding, objects;
    };
    const CCase cases[] = {
        {9, 11, 3, 5, 3, 3, 1, 0, 1}, {9, 11, 3, 5, 3, 3, 2, 1, 2}, {7, 4, 2, 16, 1, 1, 1, 0, 3},
        {6, 6, 1, 3, 5, 2, 3, 1, 1},  {1, 8, 4, 8, 1, 3, 1, 2, 2},
    };
    Nvrx::CRandom random(5);
    for (const CCase& c : cases) {
        Nvrx::CConvolutionDesc d;
        d.FilterCount = c.filters;
        d.FilterHeight = c.filterHeight;
        d.FilterWidth = c.filterWidth;
        d.StrideHeight = c.stride;
        d.StrideWidth = c.stride;
        // Padding has to stay below the filter size in each direction. The last case asks for 2
        // with a 1 x 3 filter, so it gets 0 in height and 2 in width.
        d.PaddingHeight = std::min(c.padding, c.filterHeight - 1);
        d.PaddingWidth = std::min(c.padding, c.filterWidth - 1);
        d.InputChannels = c.channels;
        // The random order doesn't matter, because the layer and the reference read the same
        // description.
        for (int i = 0; i < c.filters * c.filterHeight * c.filterWidth * c.channels; ++i) {
            d.Weights.push_back(static_cast<float>(random.Uniform(-1, 1)));
        }
        for (int i = 0; i < c.filters; ++i) {
            d.Bias.push_back(static_cast<float>(random.Uniform(-1, 1)));
        }
        Nvrx::CCnnWrapper wrapper;
        Nvrx::CCnn& net = wrapper.GetNet();
        const int source = net.AddSource(u"in", Desc(c.height, c.width, c.channels, c.objects), Filler());
        net.AddSink(u"out", net.AddConvolution(u"conv", source, d));
        std::vector<float> input(static_cast<size_t>(c.objects * c.height * c.width * c.channels));
        for (float& v : input) {
            v = static_cast<float>(random.Uniform(-1, 1));
        }
        // A single exchange from offset 0 fills the whole batch, so the vector must already have
        // the blob's layout: object, row, column, channel.
        Nvrx::CMathEngine::DataExchange(*wrapper.GetSourceBlob(0), 0, input.data(), static_cast<int64_t>(input.size()));
        net.RunOnce();
        int outHeight = 0;
        int outWidth = 0;
        const std::vector<double> expected =
            ReferenceConvolution(input, c.objects, c.height, c.width, d, outHeight, outWidth);
        const Vtrl::CPtr<Nvrx::CCnnBlob> out = wrapper.GetSinkLayers()[0]->GetBlob();
        EXPECT_EQ(out->GetDesc().Height(), outHeight);
        EXPECT_EQ(out->GetDesc().Width(), outWidth);
        EXPECT_EQ(out->GetDesc().Channels(), c.filters);
        EXPECT_EQ(out->GetDesc().ObjectCount(), c.objects);
        ASSERT_EQ(out->GetDataSize(), static_cast<int64_t>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
            // The reference adds in double and the network returns floats, so small rounding
            // differences are allowed here, unlike in the tiny network's tests.
            ASSERT_NEAR(out->GetFloatData()[i], expected[i], 1e-5) << i;
        }
    }
}

TEST(Cnn, SoftmaxAndBatchesAgreeWithSingleRuns)
{
    Nvrx::CCnnWrapper wrapper;
    Nvrx::CCnn& net = wrapper.GetNet();
    const int source = net.AddSource(u"in", Desc(1, 1, 3), Filler());
    net.AddSink(u"out", net.AddSoftmax(u"softmax", source));
    FillObject(wrapper, 0, 0, {1, 2, 3});
    net.RunOnce();
    const std::vector<float> softmax = SinkValues(wrapper);
    const double sum = std::exp(1.0) + std::exp(2.0) + std::exp(3.0);
    for (int i = 0; i < 3; ++i) {
        // For inputs 1, 2 and 3 the expected values are about 0.090, 0.245 and 0.665.
        EXPECT_NEAR(softmax[static_cast<size_t>(i)], std::exp(i + 1.0) / sum, 1e-7);
    }

    Nvrx::CCnnWrapper tiny;
    BuildTiny(tiny.GetNet(), true);
    const std::vector<std::vector<float>> images = {
        TinyInput, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {9, 1, 1, 1, 9, 1, 1, 1, 9}};
    const std::vector<std::vector<float>> features = {{2, 8}, {-1, 1}, {0, 0.5f}};
    std::vector<float> single;
    // Runs the three images one by one through the same network, reusing its one-object blobs; the
    // results are the reference for the batch below.
    for (size_t i = 0; i < images.size(); ++i) {
        FillObject(tiny, 0, 0, images[i]);
        FillObject(tiny, 1, 0, features[i]);
        tiny.GetNet().RunOnce();
        single.push_back(SinkValues(tiny).at(0));
    }
    // Both sources get blobs for three objects before the next run, so that image i and feature
    // pair i meet in the same object.
    for (int source = 0; source < 2; ++source) {
        Nvrx::CBlobDesc desc = tiny.GetSourceBlob(source)->GetDesc();
        // Only the batch length differs from the old description; the shape of a single object has
        // to stay as the network was built.
        desc.SetDimSize(Nvrx::BD_BatchLength, 3);
        tiny.SetSourceBlob(source, Nvrx::CCnnBlob::CreateBlob(desc, desc.GetDataType()));
    }
    for (int i = 0; i < 3; ++i) {
        FillObject(tiny, 0, i, images[static_cast<size_t>(i)]);
        FillObject(tiny, 1, i, features[static_cast<size_t>(i)]);
    }
    tiny.GetNet().RunOnce();
    // Objects must not influence each other, and the match is exact. Before the sigmoid the three
    // values are 3.25, -0.125 and 4.3125: the last has pooled values 18 and 7, so 18 - 14 + 0.0625
    // + 0.25.
    EXPECT_EQ(SinkValues(tiny), single);

    // Another object shape is refused.
    EXPECT_TRUE(TestSupport::RaisesInternalError(
        [&] { tiny.SetSourceBlob(0, Nvrx::CCnnBlob::CreateBlob(Desc(3, 4, 1), Nvrx::CT_Float)); }));
    // The shape is right here, but integer data can't replace a float source.
    EXPECT_TRUE(TestSupport::RaisesInternalError(
        [&] { tiny.SetSourceBlob(0, Nvrx::CCnnBlob::CreateBlob(Desc(3, 3, 1), Nvrx::CT_Int)); }));
}

// Serialize also does the loading, depending on the archive, so the wrapper can't be const even
// though it is only stored here.
Bytes StoreWrapper(Nvrx::CCnnWrapper& wrapper)
{
    return NevrixTesting::Store([&](Vtrl::CArchive& archive) { wrapper.Serialize(archive); });
}

TEST(Cnn, StoredFormRoundTripsAndNamesTheFillers)
{
    Nvrx::CCnnWrapper wrapper;
    BuildTiny(wrapper.GetNet(), true);
    const Bytes bytes = StoreWrapper(wrapper);
    Nvrx::CCnnWrapper loaded;
    NevrixTesting::Load(bytes, [&](Vtrl::CArchive& archive) { loaded.Serialize(archive); });
    ASSERT_TRUE(loaded.IsValid());
    // Storing the loaded network again must give the same bytes, which would expose a parameter
    // that was read wrongly or dropped.
    EXPECT_EQ(StoreWrapper(loaded), bytes);
    std::vector<Vtrl::CPtr<Nvrx::ICnnSourceBlobFiller>> fillers;
    loaded.GetSourceBlobsFillers(fillers);
    ASSERT_EQ(fillers.size(), 2u);
    EXPECT_EQ(Vtrl::GetObjectClassName(fillers[0].Get()), Vtrl::CUnicodeString(u"NvrxTest.Filler"));
    // The fillers are of one class but were separate objects, and loading has to keep them
    // separate.
    EXPECT_NE(fillers[0].Get(), fillers[1].Get());
    ASSERT_EQ(loaded.GetSinkLayers().size(), 1u);
    EXPECT_EQ(loaded.GetSinkLayers()[0]->GetName(), Vtrl::CUnicodeString(u"out"));

    // The loaded network is also run, since equal bytes alone don't show that its layers were
    // connected and can compute.
    FillObject(loaded, 0, 0, TinyInput);
    FillObject(loaded, 1, 0, {2, 8});
    loaded.GetNet().RunOnce();
    EXPECT_EQ(SinkValues(loaded), std::vector<float>{Sigmoid(1.25 + 1 + 1)});

    // A holder copies the whole network.
    struct CHolder : Nvrx::CCnnCopyableWeights, Nvrx::CCnnLoadableWrapper {
        // Both overrides return this one wrapper, so what LoadWrapper fills is also what
        // CopyWeightsFrom reads and what the test stores.
        Nvrx::CCnnWrapper wrapper;
        Nvrx::CCnnWrapper& GetCnnWrapper() override { return wrapper; }
        const Nvrx::CCnnWrapper& GetCnnWrapper() const override { return wrapper; }
    };
    CHolder source;
    NevrixTesting::Load(bytes, [&](Vtrl::CArchive& archive) { source.LoadWrapper(archive); });
    CHolder copy;
    // The target starts with an empty network, so equal bytes afterwards mean that the layers came
    // over too, not just weights for existing ones.
    copy.CopyWeightsFrom(source);
    EXPECT_EQ(StoreWrapper(copy.wrapper), bytes);
}

TEST(Cnn, DamagedStoredFormsAreRefused)
{
    Nvrx::CCnnWrapper wrapper;
    BuildTiny(wrapper.GetNet(), true);
    const Bytes good = StoreWrapper(wrapper);
    // Tries every proper prefix, from no bytes at all to one byte short, so a cut inside any field
    // is covered.
    for (size_t length = 0; length < good.size(); ++length) {
        const Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
        Nvrx::CCnnWrapper loaded;
        EXPECT_NE(CheckErrorOf([&] {
                      NevrixTesting::Load(truncated, [&](Vtrl::CArchive& archive) { loaded.Serialize(archive); });
                  }),
                  "")
            << length;
        // A failed load must leave the network empty, not holding the layers that were read before
        // the error.
        EXPECT_FALSE(loaded.IsValid());
        EXPECT_EQ(loaded.GetNet().GetLayerCount(), 0);
    }

    // Hand-made forms: versions, layer count, then type, name, inputs and parameters.
    const auto form = [](const std::function<void(Vtrl::CArchive&)>& layers) {
        // Two versions come first, the wrapper's and then the network's; the last case below
        // raises only the second.
        return NevrixTesting::Store([&](Vtrl::CArchive& archive) {
            archive.SerializeVersion(0);
            archive.SerializeVersion(0);
            layers(archive);
        });
    };
    // Writes a source layer by hand: type, name, no inputs, seven dimensions with the channels
    // last, then the filler. A 2 x 2 image with one channel therefore gives 4 values.
    const auto source = [](Vtrl::CArchive& archive, const Vtrl::IObject* filler, int channels) {
        archive.WriteSmallValue(Nvrx::LT_Source);
        archive << Vtrl::CUnicodeString(u"in");
        archive.WriteSmallValue(0);
        for (int32_t dim : {1, 1, 1, 2, 2, 1, channels}) {
            archive << dim;
        }
        archive.WriteObject(filler);
    };
    const Vtrl::CPtr<Nvrx::ICnnSourceBlobFiller> filler = Filler();
    const Vtrl::CPtr<Nvrx::CLinearModel> notAFiller(new Nvrx::CLinearModel);
    struct CCase {
        const char* what;
        Bytes bytes;
        std::string error;
    };
    // The valid first case is the control: it shows that the hand-written layout is readable, so
    // the others are refused for their own damage and not for a wrong layout.
    const CCase cases[] = {
        {"valid source and sink", form([&](Vtrl::CArchive& a) {
             a.WriteCount(2);
             source(a, filler.Get(), 3);
             a.WriteSmallValue(Nvrx::LT_Sink);
             a << Vtrl::CUnicodeString(u"out");
             // One input follows, given by the index of an earlier layer: 0 is the source.
             a.WriteSmallValue(1);
             a.WriteSmallValue(0);
         }),
         ""},
        {"unknown layer type", form([&](Vtrl::CArchive& a) {
             a.WriteCount(1);
             a.WriteSmallValue(99);
             a << Vtrl::CUnicodeString(u"x");
             a.WriteSmallValue(1);
             a.WriteSmallValue(0);
         }),
         "ERR_BAD_ARCHIVE"},
        {"input from a later layer", form([&](Vtrl::CArchive& a) {
             a.WriteCount(2);
             source(a, filler.Get(), 3);
             a.WriteSmallValue(Nvrx::LT_ReLU);
             a << Vtrl::CUnicodeString(u"r");
             a.WriteSmallValue(1);
             // Index 1 is this ReLU layer itself. An input must have a lower index than the layer
             // that uses it, which also rules out cycles.
             a.WriteSmallValue(1);
         }),
         "ERR_BAD_ARCHIVE"},
        {"source without a filler", form([&](Vtrl::CArchive& a) {
             a.WriteCount(1);
             source(a, nullptr, 3);
         }),
         "ERR_BAD_ARCHIVE"},
        {"filler of another class", form([&](Vtrl::CArchive& a) {
             a.WriteCount(1);
             // The object is real but doesn't implement the filler interface, so it has to be
             // refused by type and not just when it is null.
             source(a, notAFiller.Get(), 3);
         }),
         "ERR_BAD_ARCHIVE"},
        {"huge source dimension", form([&](Vtrl::CArchive& a) {
             a.WriteCount(1);
             a.WriteSmallValue(Nvrx::LT_Source);
             a << Vtrl::CUnicodeString(u"in");
             a.WriteSmallValue(0);
             // 60000 * 60000 is 3,600,000,000, more than a signed 32-bit integer can hold,
             // although each dimension alone fits.
             for (int32_t dim : {60000, 60000, 1, 1, 1, 1, 1}) {
                 a << dim;
             }
             a.WriteObject(filler.Get());
         }),
         "ERR_BAD_ARCHIVE"},
        {"padding as large as the filter", form([&](Vtrl::CArchive& a) {
             a.WriteCount(2);
             source(a, filler.Get(), 1);
             a.WriteSmallValue(Nvrx::LT_Convolution);
             a << Vtrl::CUnicodeString(u"c");
             a.WriteSmallValue(1);
             a.WriteSmallValue(0);
             // The last two values are the padding in height and width; a width padding of 1
             // equals the filter's width of 1, so a window could lie wholly outside the image.
             for (int32_t v : {1, 1, 1, 1, 1, 1, 0, 1}) {
                 a << v;
             }
             // One weight and one bias complete the layer, so the form is not also refused for
             // being too short.
             a << 1.0f << 0.0f;
         }),
         "ERR_BAD_ARCHIVE"},
        {"weights beyond the bytes", form([&](Vtrl::CArchive& a) {
             a.WriteCount(2);
             source(a, filler.Get(), 1);
             a.WriteSmallValue(Nvrx::LT_FullyConnected);
             a << Vtrl::CUnicodeString(u"f");
             a.WriteSmallValue(1);
             a.WriteSmallValue(0);
             // Declares 1048576 outputs of 4 inputs, over four million weights, and then ends. The
             // input size matches the source's 4 values, leaving the missing weights as the fault.
             a << int32_t{1 << 20} << int32_t{4};
         }),
         "ERR_BAD_ARCHIVE"},
        {"fully connected of the wrong input size", form([&](Vtrl::CArchive& a) {
             a.WriteCount(2);
             source(a, filler.Get(), 1);
             a.WriteSmallValue(Nvrx::LT_FullyConnected);
             a << Vtrl::CUnicodeString(u"f");
             a.WriteSmallValue(1);
             a.WriteSmallValue(0);
             // The layer has 1 output, 3 inputs, three weights and a bias, which is consistent in
             // itself, but the source delivers 4 values.
             a << int32_t{1} << int32_t{3} << 1.0f << 1.0f << 1.0f << 0.0f;
         }),
         "ERR_BAD_ARCHIVE"},
        {"concatenation without inputs", form([&](Vtrl::CArchive& a) {
             a.WriteCount(1);
             a.WriteSmallValue(Nvrx::LT_Concat);
             a << Vtrl::CUnicodeString(u"c");
             a.WriteSmallValue(0);
         }),
         "ERR_BAD_ARCHIVE"},
        {"newer network version", NevrixTesting::Store([&](Vtrl::CArchive& a) {
             a.SerializeVersion(0);
             // A version above the known one has its own error, distinct from a damaged archive.
             a.SerializeVersion(1);
         }),
         "ERR_BAD_ARCHIVE_VERSION"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        Nvrx::CCnnWrapper loaded;
        EXPECT_EQ(CheckErrorOf([&] {
                      NevrixTesting::Load(c.bytes, [&](Vtrl::CArchive& archive) { loaded.Serialize(archive); });
                  }),
                  c.error);
        // The wrapper may be valid only in the case that expects no error.
        EXPECT_EQ(loaded.IsValid(), c.error.empty());
    }
}

TEST(Cnn, BlobsAndDataExchangeCheckTheirRanges)
{
    // Two objects of 2 * 2 * 3 = 12 values each, 24 in total; the offsets below are chosen around
    // that limit.
    const Vtrl::CPtr<Nvrx::CCnnBlob> blob = Nvrx::CCnnBlob::CreateBlob(Desc(2, 2, 3, 2), Nvrx::CT_Float);
    EXPECT_EQ(blob->GetDesc().ObjectCount(), 2);
    EXPECT_EQ(blob->GetDesc().ObjectSize(), 12);
    float values[24] = {};
    // 13 + 12 = 25 is one value past the end.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Nvrx::CMathEngine::DataExchange(*blob, 13, values, 12); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Nvrx::CMathEngine::DataExchange(values, *blob, -1, 1); }));
    // 12 + 12 = 24 ends exactly at the limit and must be accepted; it fills the second object.
    Nvrx::CMathEngine::DataExchange(*blob, 12, values, 12);
    const Vtrl::CPtr<Nvrx::CCnnBlob> ints = Nvrx::CCnnBlob::CreateBlob(Desc(1, 1, 1), Nvrx::CT_Int);
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { ints->GetFloatData(); }));
    // 2^30 values still fit a signed 32-bit count, but as floats they take 2^32 bytes. The
    // description alone is accepted; creating the blob is refused.
    Nvrx::CBlobDesc huge = Desc(1 << 15, 1 << 15, 1);
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Nvrx::CCnnBlob::CreateBlob(huge, Nvrx::CT_Float); }));
    // A dimension of zero is refused by the description itself, before a blob is made.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { huge.SetDimSize(Nvrx::BD_Depth, 0); }));
}

} // namespace

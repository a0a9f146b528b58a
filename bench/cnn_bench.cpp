// The network forward pass on an 80 x 80 colour page crop (the passport page classifiers' input):
// two convolutions with ReLU and pooling, a fully connected layer and a sigmoid; the image filler
// that writes the crop into the input blob; and a memcpy of the crop's floats as the baseline.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Image/sourceblobfillers.h"
#include "Nvrx/cnn.h"
#include "Nvrx/random.h"
#include "Vtrl/object.h"

namespace {

// Times a small network on a synthetic colour crop, and the conversion of that crop into the
// network's input on its own. The network is assembled with random weights from a fixed seed, each
// layer taking the index that the previous one returned. For the forward pass the crop is written
// into the source blob once, before the loop, so that only the run itself is measured; the filler
// benchmark repeats just that writing, into a blob of the same shape.
constexpr int Side = 80;

Nvrx::CBlobDesc Desc(int height, int width, int channels)
{
    Nvrx::CBlobDesc desc(Nvrx::CT_Float);
    desc.SetDimSize(Nvrx::BD_Height, height);
    desc.SetDimSize(Nvrx::BD_Width, width);
    desc.SetDimSize(Nvrx::BD_Channels, channels);
    return desc;
}

// Advances the caller's generator, so the values depend on the order of the calls as well as on
// the seed. Adding a layer in the middle changes the weights of those after it.
std::vector<float> RandomValues(Nvrx::CRandom& random, int64_t count)
{
    std::vector<float> values(static_cast<size_t>(count));
    for (float& value : values) {
        value = static_cast<float>(random.Uniform(-0.2, 0.2));
    }
    return values;
}

Nvrx::CConvolutionDesc Convolution(Nvrx::CRandom& random, int channels, int filters)
{
    Nvrx::CConvolutionDesc conv;
    conv.FilterCount = filters;
    conv.FilterHeight = 3;
    conv.FilterWidth = 3;
    conv.InputChannels = channels;
    // One weight for each cell of the 3 x 3 filter, input channel and filter: 9 * 3 * 8 = 216 for
    // the first convolution and 9 * 8 * 16 = 1152 for the second. The bias has one value a filter.
    conv.Weights = RandomValues(random, 9 * channels * filters);
    conv.Bias = RandomValues(random, filters);
    return conv;
}

// 80x80x3 -> conv 3x3x8 -> ReLU -> pool 2 -> conv 3x3x16 -> ReLU -> pool 2 -> fc 1 -> sigmoid.
void BuildNetwork(Nvrx::CCnn& net)
{
    Nvrx::CRandom random(1);
    const int source = net.AddSource(u"image", Desc(Side, Side, 3),
                                     Vtrl::CreateObject<Nvrx::ICnnSourceBlobFiller>(u"ImageSourceBlobFiller"));
    int top = net.AddReLU(u"relu1", net.AddConvolution(u"conv1", source, Convolution(random, 3, 8)));
    top = net.AddMaxPooling(u"pool1", top, Nvrx::CPoolingDesc{});
    top = net.AddReLU(u"relu2", net.AddConvolution(u"conv2", top, Convolution(random, 8, 16)));
    top = net.AddMaxPooling(u"pool2", top, Nvrx::CPoolingDesc{});
    Nvrx::CFullyConnectedDesc fc;
    // The side goes 80, 78 after the first convolution, 39 after pooling, 37 after the second and
    // 18 after the last pooling, which drops the odd line. With 16 channels that makes 5184
    // inputs. A change to Side or to a layer above needs a new number here.
    fc.InputSize = 18 * 18 * 16;
    fc.OutputCount = 1;
    fc.Weights = RandomValues(random, fc.InputSize);
    fc.Bias = {0.0f};
    net.AddSink(u"score", net.AddSigmoid(u"sigmoid", net.AddFullyConnected(u"fc", top, fc)));
}

Vtrl::CPtr<Image::IImage> Crop()
{
    const Vtrl::CPtr<Image::IImageServices> services =
        Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
    const Vtrl::CPtr<Image::IImage> image = services->CreateMappedRGBImage(Side, Side, 300, 4);
    const Vtrl::CPtr<Image::IRGBImageWriter> writer = Image::CreateRGBImageWriter(image);
    for (int32_t y = 0; y < Side; ++y) {
        Image::CRGBColor* line = writer->LockLine(y);
        for (int32_t x = 0; x < Side; ++x) {
            // The largest values are 79 * 3 = 237 and, for x ^ y, 127, so nothing wraps in a byte.
            line[x] = {static_cast<uint8_t>(x * 3), static_cast<uint8_t>(y * 3), static_cast<uint8_t>(x ^ y)};
        }
        writer->UnlockLine(y);
    }
    return image;
}

void BM_CnnForwardPass80x80(benchmark::State& state)
{
    Nvrx::CCnnWrapper wrapper;
    BuildNetwork(wrapper.GetNet());
    const Vtrl::CPtr<Image::IImage> crop = Crop();
    // The filler is the one the network's source layer already holds, reached through its image
    // interface, so the blob is filled as that layer is set up to do it.
    auto* filler = dynamic_cast<Image::IImageSourceBlobFiller*>(
        wrapper.GetSourceBlob(0).Get() != nullptr ? wrapper.GetNet().GetSourceLayers()[0]->GetFiller().Get() : nullptr);
    filler->Fill(crop, *wrapper.GetSourceBlob(0), 0);
    for (auto _ : state) {
        // Nothing refills the source blob between runs, so each run relies on the crop still being
        // there.
        wrapper.GetNet().RunOnce();
        benchmark::DoNotOptimize(wrapper.GetSinkLayers()[0]->GetBlob()->GetFloatData()[0]);
    }
}
BENCHMARK(BM_CnnForwardPass80x80)->Unit(benchmark::kMicrosecond);

void BM_ImageFiller80x80(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImage> crop = Crop();
    const Vtrl::CPtr<Image::IImageSourceBlobFiller> filler =
        Vtrl::CreateObject<Image::IImageSourceBlobFiller>(u"ImageSourceBlobFiller");
    // The same 80 x 80 x 3 shape as the network's source, so this time can be set against the
    // forward pass.
    const Vtrl::CPtr<Nvrx::CCnnBlob> blob = Nvrx::CCnnBlob::CreateBlob(Desc(Side, Side, 3));
    for (auto _ : state) {
        filler->Fill(crop, *blob, 0);
        benchmark::DoNotOptimize(blob->GetFloatData()[0]);
    }
}
BENCHMARK(BM_ImageFiller80x80)->Unit(benchmark::kMicrosecond);

void BM_MemcpyOfTheInputFloats(benchmark::State& state)
{
    // 80 * 80 * 3 = 19,200 floats, or 76,800 bytes.
    const std::vector<float> source(static_cast<size_t>(Side) * Side * 3, 0.5f);
    std::vector<float> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size() * sizeof(float));
        benchmark::DoNotOptimize(target.data());
        // Makes the compiler treat the copied floats as read, so that it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyOfTheInputFloats)->Unit(benchmark::kMicrosecond);

} // namespace

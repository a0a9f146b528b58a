// Test support: passport page networks built in code, their classifiers' archive forms and the
// passport-pages model file, and colour crops. The classifier's and the crop checker's tests, the
// fuzz seeds and the benchmark share them.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Nvrx/cnn.h"
#include "Nvrx/random.h"
#include "Vtrl/archive.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "passports/cnnpassportcropclassifier.h"
#include "streamfile.h"
#include "syntheticphoto.h"

namespace TestSupport {

// One object of `height` x `width` x `channels` floats.
inline Nvrx::CBlobDesc PassportBlobDesc(int height, int width, int channels)
{
    Nvrx::CBlobDesc desc(Nvrx::CT_Float);
    desc.SetDimSize(Nvrx::BD_Height, height);
    desc.SetDimSize(Nvrx::BD_Width, width);
    desc.SetDimSize(Nvrx::BD_Channels, channels);
    return desc;
}

inline Vtrl::CPtr<Nvrx::ICnnSourceBlobFiller> PassportFiller(const char16_t* name)
{
    Vtrl::InitializeModules();
    return Vtrl::CreateObject<Nvrx::ICnnSourceBlobFiller>(name);
}

// The colour image input of `height` x `width` pixels.
inline int AddPassportImageInput(Nvrx::CCnn& net, int height, int width)
{
    return net.AddSource(u"image", PassportBlobDesc(height, width, 3), PassportFiller(u"ImageSourceBlobFiller"));
}

// A fully connected layer's parameters: every weight `weight`, every bias `bias`.
inline Nvrx::CFullyConnectedDesc PassportDense(int outputs, int inputs, float weight, float bias)
{
    Nvrx::CFullyConnectedDesc dense;
    dense.OutputCount = outputs;
    dense.InputSize = inputs;
    dense.Weights.assign(static_cast<size_t>(outputs) * static_cast<size_t>(inputs), weight);
    dense.Bias.assign(static_cast<size_t>(outputs), bias);
    return dense;
}

// Per object, the mean of each of the three channels of a height x width x 3 input: a fully
// connected layer of 3 outputs, weight 1 / (height x width) on its own channel.
inline int AddChannelMeans(Nvrx::CCnn& net, int input, int height, int width)
{
    Nvrx::CFullyConnectedDesc means = PassportDense(3, height * width * 3, 0.0f, 0.0f);
    const float weight = 1.0f / static_cast<float>(height * width);
    for (int channel = 0; channel < 3; ++channel) {
        for (int i = channel; i < means.InputSize; i += 3) {
            means.Weights[static_cast<size_t>(channel * means.InputSize + i)] = weight;
        }
    }
    return net.AddFullyConnected(u"means", input, means);
}

// sigmoid(weights . (blue, green, red channel means) + bias): average pooling, a dense 3 -> 1
// layer and a sigmoid.
inline void BuildMeanColourNetwork(Nvrx::CCnn& net, int height, int width, const std::array<float, 3>& weights,
                                   float bias)
{
    const int means = AddChannelMeans(net, AddPassportImageInput(net, height, width), height, width);
    Nvrx::CFullyConnectedDesc dense = PassportDense(1, 3, 0.0f, bias);
    dense.Weights.assign(weights.begin(), weights.end());
    net.AddSink(u"score", net.AddSigmoid(u"sigmoid", net.AddFullyConnected(u"dense", means, dense)));
}

// The mean of one input channel (0 blue, 1 green, 2 red), with no activation after it.
inline void BuildChannelMeanNetwork(Nvrx::CCnn& net, int height, int width, int channel)
{
    const int means = AddChannelMeans(net, AddPassportImageInput(net, height, width), height, width);
    Nvrx::CFullyConnectedDesc pick = PassportDense(1, 3, 0.0f, 0.0f);
    pick.Weights[static_cast<size_t>(channel)] = 1.0f;
    net.AddSink(u"mean", net.AddFullyConnected(u"pick", means, pick));
}

// Per object, the largest value of each of the three channels of a height x width input: max
// pooling over the whole input.
inline int AddChannelMaxima(Nvrx::CCnn& net, int input, int height, int width)
{
    return net.AddMaxPooling(u"maxima", input, Nvrx::CPoolingDesc{height, width, height, width});
}

// `output` for every crop of `height` x `width`: the channel maxima through a dense layer with
// zero weights and that bias. Small in its archive form whatever the crop size.
inline void BuildConstantNetwork(Nvrx::CCnn& net, int height, int width, float output)
{
    const int maxima = AddChannelMaxima(net, AddPassportImageInput(net, height, width), height, width);
    net.AddSink(u"score", net.AddFullyConnected(u"constant", maxima, PassportDense(1, 3, 0.0f, output)));
}

// --- The page network of the benchmark ----------------------------------------------------------

// The layer shapes of the passport page network (docs/nevrix.md, "Passport page classifier"):
// three 3 x 3 convolutions with zero padding of 1, each with ReLU and 2 x 2 max pooling, of 8, 16
// and 32 filters (80 -> 40 -> 20 -> 10 pixels a side), a dense layer of 32 with ReLU, a dense
// layer of 1 and a sigmoid.
inline constexpr int PassportPageFilters[3] = {8, 16, 32};
inline constexpr int PassportPageHidden = 32;

// Uniform values of +-sqrt(6 / fanIn) (He initialisation), so that activations neither vanish
// nor saturate through the layers.
inline std::vector<float> PassportRandomWeights(Nvrx::CRandom& random, int64_t count, int64_t fanIn)
{
    const double limit = std::sqrt(6.0 / static_cast<double>(fanIn));
    std::vector<float> values(static_cast<size_t>(count));
    for (float& value : values) {
        value = static_cast<float>(random.Uniform(-limit, limit));
    }
    return values;
}

// The weights of the page network's layers, in the stored layouts of Nvrx/cnn.h.
struct CPassportPageWeights {
    Nvrx::CConvolutionDesc Convolutions[3];
    Nvrx::CFullyConnectedDesc Hidden;
    Nvrx::CFullyConnectedDesc Score;
};

// Random weights of the page network's shapes from `seed`.
inline CPassportPageWeights MakePassportPageWeights(uint64_t seed)
{
    Nvrx::CRandom random(seed);
    CPassportPageWeights weights;
    int channels = 3;
    int side = Image::PassportPageCropSide;
    for (int stage = 0; stage < 3; ++stage) {
        Nvrx::CConvolutionDesc& conv = weights.Convolutions[stage];
        conv.FilterCount = PassportPageFilters[stage];
        conv.FilterHeight = 3;
        conv.FilterWidth = 3;
        conv.PaddingHeight = 1;
        conv.PaddingWidth = 1;
        conv.InputChannels = channels;
        conv.Weights = PassportRandomWeights(random, int64_t{9} * channels * conv.FilterCount, 9 * channels);
        conv.Bias = PassportRandomWeights(random, conv.FilterCount, 9 * channels);
        channels = conv.FilterCount;
        side /= 2;
    }
    weights.Hidden.InputSize = side * side * channels;
    weights.Hidden.OutputCount = PassportPageHidden;
    weights.Hidden.Weights =
        PassportRandomWeights(random, int64_t{weights.Hidden.InputSize} * PassportPageHidden, weights.Hidden.InputSize);
    weights.Hidden.Bias = PassportRandomWeights(random, PassportPageHidden, weights.Hidden.InputSize);
    weights.Score.InputSize = PassportPageHidden;
    weights.Score.OutputCount = 1;
    weights.Score.Weights = PassportRandomWeights(random, PassportPageHidden, PassportPageHidden);
    weights.Score.Bias = {0.0f};
    return weights;
}

// Appends the layers of the page network with `weights` to `net`.
inline void BuildPassportPageNetwork(Nvrx::CCnn& net, const CPassportPageWeights& weights)
{
    int top = AddPassportImageInput(net, Image::PassportPageCropSide, Image::PassportPageCropSide);
    for (const Nvrx::CConvolutionDesc& conv : weights.Convolutions) {
        top = net.AddConvolution(u"conv", top, conv);
        top = net.AddReLU(u"relu", top);
        top = net.AddMaxPooling(u"pool", top, Nvrx::CPoolingDesc{});
    }
    top = net.AddReLU(u"relu", net.AddFullyConnected(u"hidden", top, weights.Hidden));
    net.AddSink(u"score", net.AddSigmoid(u"sigmoid", net.AddFullyConnected(u"score", top, weights.Score)));
}

inline void BuildPassportPageNetwork(Nvrx::CCnn& net, uint64_t seed)
{
    BuildPassportPageNetwork(net, MakePassportPageWeights(seed));
}

// --- Archive forms --------------------------------------------------------------------------------

// A classifier whose network `build` makes.
template <class Build>
Vtrl::CPtr<Image::CCnnPassportCropClassifier> MakePassportClassifier(Build build, int32_t classIndex = 0)
{
    Vtrl::InitializeModules();
    const Vtrl::CPtr<Image::CCnnPassportCropClassifier> classifier(new Image::CCnnPassportCropClassifier());
    build(classifier->GetCnnWrapper().GetNet());
    classifier->SetClassIndex(classIndex);
    return classifier;
}

// A passport-pages model file: the first page's classifier form, then the second page's.
inline std::vector<uint8_t> PassportPagesFileBytes(const std::vector<uint8_t>& firstPage,
                                                   const std::vector<uint8_t>& secondPage)
{
    std::vector<uint8_t> bytes = firstPage;
    bytes.insert(bytes.end(), secondPage.begin(), secondPage.end());
    return bytes;
}

// --- Crops ----------------------------------------------------------------------------------------

// A colour crop whose every pixel has the bytes `bgr` (blue, green, red).
inline Vtrl::CPtr<Image::IImage> SolidColourCrop(int width, int height, const std::array<uint8_t, 3>& bgr)
{
    Vtrl::InitializeModules();
    return Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices")
        ->CreateBlankRGBImage(width, height, 300, {bgr[0], bgr[1], bgr[2]});
}

// A colour crop of random bytes from `seed`.
inline Vtrl::CPtr<Image::IImage> RandomColourCrop(int width, int height, uint64_t seed)
{
    Nvrx::CRandom random(seed);
    std::vector<uint8_t> bytes(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (uint8_t& byte : bytes) {
        byte = static_cast<uint8_t>(random.UniformInt(0, 255));
    }
    return CreateColourImage(bytes, width, height);
}

} // namespace TestSupport

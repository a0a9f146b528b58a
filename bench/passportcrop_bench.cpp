// The passport page classifier on a batch of 40 colour crops of 80 x 80, one thread: our
// ClassifyBatch (on the run network kept from the batch before: the input filler and the forward
// pass) on the page network of docs/nevrix.md with random weights
// (TestSupport::BuildPassportPageNetwork: three 3 x 3 convolutions of 8, 16 and 32 filters with
// ReLU and 2 x 2 max pooling, a dense layer of 32 with ReLU, a dense layer of 1 and a sigmoid),
// beside libtorch running the same layers and weights on the same crop bytes when it is installed
// (LUMIVEX_HAVE_LIBTORCH; libtorch-dev, LUMIVEX_BENCHMARK_PACKAGES of scripts/packages.sh); the
// batch that finds no network kept, and the copy it makes alone; and the crop checker's whole
// Check on 40 page crops of 360 x 500, stretches included.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "passportnetworks.h"
#include "passports/cnnpassportcropclassifier.h"
#include "passports/passportcropchecker.h"
#include "services.h"
#include "services/patternsmanager.h"
#include "sharedpatterns.h"
#include "streamfile.h"

#if LUMIVEX_HAVE_LIBTORCH
#include <torch/torch.h>
#endif

namespace {

constexpr int BatchSize = 40;
constexpr int Side = Image::PassportPageCropSide;
constexpr uint64_t WeightsSeed = 2026;

// The page network and 40 distinct crops with their bytes (rows, blue, green, red).
struct CPassportBatch {
    TestSupport::CPassportPageWeights Weights = TestSupport::MakePassportPageWeights(WeightsSeed);
    Vtrl::CPtr<Image::CCnnPassportCropClassifier> Classifier;
    Vtrl::CObjectArray<Image::IImage> Crops;
    Vtrl::CArray<Vtrl::CArray<float>> Features;
    std::vector<uint8_t> Bytes;

    CPassportBatch()
    {
        Classifier = TestSupport::MakePassportClassifier(
            [this](Nvrx::CCnn& net) { TestSupport::BuildPassportPageNetwork(net, Weights); });
        Nvrx::CRandom random(7);
        Bytes.resize(static_cast<size_t>(BatchSize) * Side * Side * 3);
        // Smooth colour ramps with noise, each crop its own: neither constant nor pure noise.
        for (int n = 0; n < BatchSize; ++n) {
            uint8_t* crop = Bytes.data() + static_cast<size_t>(n) * Side * Side * 3;
            for (int y = 0; y < Side; ++y) {
                for (int x = 0; x < Side; ++x) {
                    uint8_t* pixel = crop + (y * Side + x) * 3;
                    const int noise = random.UniformInt(-20, 20);
                    pixel[0] = static_cast<uint8_t>(std::clamp(3 * x + n + noise, 0, 255));
                    pixel[1] = static_cast<uint8_t>(std::clamp(2 * y + 5 * n + noise, 0, 255));
                    pixel[2] = static_cast<uint8_t>(std::clamp((x * y) / 25 + noise + 128, 0, 255));
                }
            }
            Crops.Add(TestSupport::CreateColourImage(std::vector<uint8_t>(crop, crop + Side * Side * 3), Side, Side));
            Features.Add(Vtrl::CArray<float>());
        }
    }

    std::vector<float> Classify() const
    {
        Vtrl::CArray<float> scores;
        Classifier->ClassifyBatch(Crops, Features, scores);
        return std::vector<float>(scores.begin(), scores.end());
    }
};

const CPassportBatch& Batch()
{
    static const CPassportBatch batch;
    return batch;
}

void BM_ClassifyBatch40(benchmark::State& state)
{
    const CPassportBatch& batch = Batch();
    for (auto _ : state) {
        benchmark::DoNotOptimize(batch.Classify());
    }
    state.SetItemsProcessed(state.iterations() * BatchSize);
}
BENCHMARK(BM_ClassifyBatch40)->Unit(benchmark::kMillisecond);

// A batch that finds no kept network: the copy and its fresh blobs, as the first batch after
// loading (asking for the wrapper's reference drops the kept one).
void BM_ClassifyBatch40_FreshNetwork(benchmark::State& state)
{
    const CPassportBatch& batch = Batch();
    for (auto _ : state) {
        benchmark::DoNotOptimize(&batch.Classifier->GetCnnWrapper());
        benchmark::DoNotOptimize(batch.Classify());
    }
    state.SetItemsProcessed(state.iterations() * BatchSize);
}
BENCHMARK(BM_ClassifyBatch40_FreshNetwork)->Unit(benchmark::kMillisecond);

// The part of a batch spent copying the network it runs on.
void BM_CopyOfThePageNetwork(benchmark::State& state)
{
    class CCopy final : public Nvrx::CCnnCopyableWeights {
    public:
        Nvrx::CCnnWrapper& GetCnnWrapper() override { return m_network; }
        const Nvrx::CCnnWrapper& GetCnnWrapper() const override { return m_network; }

    private:
        Nvrx::CCnnWrapper m_network;
    };
    const CPassportBatch& batch = Batch();
    for (auto _ : state) {
        CCopy copy;
        copy.CopyWeightsFrom(*batch.Classifier);
        benchmark::DoNotOptimize(copy.GetCnnWrapper().GetNet().GetLayerCount());
    }
}
BENCHMARK(BM_CopyOfThePageNetwork)->Unit(benchmark::kMillisecond);

#if LUMIVEX_HAVE_LIBTORCH

// The same network in libtorch: NCHW, channels in the crops' byte order, the same byte mapping.
class CTorchPageNetwork {
public:
    explicit CTorchPageNetwork(const TestSupport::CPassportPageWeights& weights)
    {
        for (const Nvrx::CConvolutionDesc& conv : weights.Convolutions) {
            // Ours: [filter][ky][kx][channel]; libtorch: [filter][channel][ky][kx].
            const torch::Tensor stored =
                torch::from_blob(const_cast<float*>(conv.Weights.data()),
                                 {conv.FilterCount, conv.FilterHeight, conv.FilterWidth, conv.InputChannels})
                    .clone();
            m_convWeights.push_back(stored.permute({0, 3, 1, 2}).contiguous());
            m_convBias.push_back(torch::from_blob(const_cast<float*>(conv.Bias.data()), {conv.FilterCount}).clone());
        }
        // Our flattening is (y, x, channel); libtorch's (channel, y, x).
        const int channels = weights.Convolutions[2].FilterCount;
        const int side = Side / 8;
        const torch::Tensor hidden = torch::from_blob(const_cast<float*>(weights.Hidden.Weights.data()),
                                                      {weights.Hidden.OutputCount, side, side, channels})
                                         .clone();
        m_hiddenWeights = hidden.permute({0, 3, 1, 2}).reshape({weights.Hidden.OutputCount, -1}).contiguous();
        m_hiddenBias =
            torch::from_blob(const_cast<float*>(weights.Hidden.Bias.data()), {weights.Hidden.OutputCount}).clone();
        m_scoreWeights =
            torch::from_blob(const_cast<float*>(weights.Score.Weights.data()), {1, weights.Score.InputSize}).clone();
        m_scoreBias = torch::from_blob(const_cast<float*>(weights.Score.Bias.data()), {1}).clone();
    }

    // `bytes`: count x Side x Side x 3 bytes.
    torch::Tensor Forward(const uint8_t* bytes, int count) const
    {
        const torch::Tensor input =
            torch::from_blob(const_cast<uint8_t*>(bytes), {count, Side, Side, 3}, torch::kUInt8).to(torch::kFloat32);
        const float k = 0.003921569f;
        torch::Tensor x = (input * k + input * k - 1.0f).permute({0, 3, 1, 2}).contiguous();
        for (size_t stage = 0; stage < m_convWeights.size(); ++stage) {
            x = torch::max_pool2d(torch::relu(torch::conv2d(x, m_convWeights[stage], m_convBias[stage], 1, 1)), 2);
        }
        x = torch::relu(torch::linear(x.flatten(1), m_hiddenWeights, m_hiddenBias));
        return torch::sigmoid(torch::linear(x, m_scoreWeights, m_scoreBias)).reshape({count});
    }

private:
    std::vector<torch::Tensor> m_convWeights;
    std::vector<torch::Tensor> m_convBias;
    torch::Tensor m_hiddenWeights;
    torch::Tensor m_hiddenBias;
    torch::Tensor m_scoreWeights;
    torch::Tensor m_scoreBias;
};

void BM_ClassifyBatch40_LibTorch(benchmark::State& state)
{
    torch::set_num_threads(1);
    const torch::InferenceMode inference;
    const CPassportBatch& batch = Batch();
    const CTorchPageNetwork network(batch.Weights);
    // Both compute the same: otherwise the comparison means nothing.
    const torch::Tensor theirs = network.Forward(batch.Bytes.data(), BatchSize);
    const std::vector<float> ours = batch.Classify();
    for (int i = 0; i < BatchSize; ++i) {
        if (std::fabs(theirs[i].item<float>() - ours[static_cast<size_t>(i)]) > 1e-4f) {
            state.SkipWithError("libtorch and the classifier disagree");
            return;
        }
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(network.Forward(batch.Bytes.data(), BatchSize).data_ptr<float>());
    }
    state.SetItemsProcessed(state.iterations() * BatchSize);
}
BENCHMARK(BM_ClassifyBatch40_LibTorch)->Unit(benchmark::kMillisecond);

#endif

// The checker over the patterns manager, the page network as both pages in a temporary
// "Image.Patterns", and 40 page crops of 360 x 500 (random bytes).
void BM_CheckerCheck40(benchmark::State& state)
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    const TestSupport::CScopedPatternsFolder folder("passport-bench");
    const std::vector<uint8_t> page = TestSupport::StoredBytes(*Batch().Classifier);
    folder.WriteFile(Image::PassportPagesModelFileName, TestSupport::PassportPagesFileBytes(page, page));
    Image::ReleaseServicesCorePatternsManager();

    Vtrl::CObjectArray<Image::IImage> crops;
    Vtrl::CArray<Vtrl::CArray<float>> features;
    for (int n = 0; n < BatchSize; ++n) {
        crops.Add(TestSupport::RandomColourCrop(360, 500, 100 + n));
        features.Add(Vtrl::CArray<float>());
    }
    Image::CPassportCropChecker checker;
    Vtrl::CArray<double> scores;
    checker.Check(crops, true, features, scores);
    for (auto _ : state) {
        checker.Check(crops, true, features, scores);
        benchmark::DoNotOptimize(scores.GetPtr());
    }
    state.SetItemsProcessed(state.iterations() * BatchSize);
    Image::ReleaseServicesCorePatternsManager();
}
BENCHMARK(BM_CheckerCheck40)->Unit(benchmark::kMillisecond);

} // namespace

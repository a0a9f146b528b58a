// The blur detector with its statistics analyser on the A4 gray page's prepared inputs (the
// difference of Gaussians and the edge image of the 1240 x 1754 working image, held in memory),
// and the analyser alone on the collected block statistics, beside OpenCV's Laplacian and
// meanStdDev of the same difference-of-Gaussians image (the variance-of-Laplacian blur measure),
// one thread, medians of several turns.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Image/rlestroke.h"
#include "Image/transformfunctions.h"
#include "benchimages.h"
#include "benchsetup.h"
#include "pagegenerator.h"
#include "pagerenderings.h"
#include "peerratio.h"
#include "quality/blurtrainingfeatures.h"
#include "quality/imageblurdetector.h"
#include "quality/imageblurstatisticsanalyzerimpl.h"
#include "quality/imagedefectpreparation.h"
#include "services/imageservices.h"

#if defined(LUMIVEX_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// What the timed runs read, prepared once. EdgeSource is made from EdgeSourceBytes, so the
// detector and OpenCV see the same pixels, and Blocks holds statistics collected from that same
// pair of images, ready for the analyser.
struct CBlurBenchInputs {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint8_t> EdgeSourceBytes;
    Vtrl::CPtr<Image::IImage> EdgeSource;
    Vtrl::CPtr<Image::IImage> EdgeImage;
    double EdgeContrast = 0;
    Image::CBlurBlockMatrix Blocks;
};

// The lambda runs on the first call only, and the result lives until the program ends, which lets
// the runs below keep a reference to it.
const CBlurBenchInputs& Inputs()
{
    static const CBlurBenchInputs inputs = [] {
        BenchSetup::Services({TRANSFORMER_MODULE});
        CBlurBenchInputs in;
        std::vector<uint8_t> page = BenchPage::RenderGrayTextPage(2024, BenchPage::A4Width, BenchPage::A4Height);
        const Vtrl::CPtr<Image::IImage> pageImage =
            BenchPage::MakeGrayImage(*BenchSetup::Services(), page.data(), BenchPage::A4Width, BenchPage::A4Height);
        Image::CImageDefectPreparation preparation;
        preparation.Prepare(Image::DownscaleTwiceWithSmoothing(pageImage));
        const Vtrl::CPtr<Image::IImageInfo> info = preparation.EdgeSource->GetImageInfo();
        // The size comes from the prepared image, not from the A4 constants, because the page has
        // been downscaled. At 1240 x 1754 the buffer below takes 2,174,960 bytes.
        in.Width = info->GetWidth();
        in.Height = info->GetHeight();
        in.EdgeSourceBytes.resize(size_t(in.Width) * size_t(in.Height));
        const Vtrl::CPtr<Image::IGrayImageReader> gray = Image::CreateGrayImageReader(preparation.EdgeSource);
        for (int32_t y = 0; y < in.Height; ++y) {
            // Rows are packed without padding, as the cv::Mat over these bytes expects when no
            // step is given. The row pointer is used only between lock and unlock.
            std::memcpy(in.EdgeSourceBytes.data() + size_t(y) * size_t(in.Width), gray->LockLine(y), size_t(in.Width));
            gray->UnlockLine(y);
        }
        // Made anew from the copied bytes, so that a timed run reads stored pixels and no work of
        // the preparation can slip into it.
        in.EdgeSource =
            BenchPage::MakeGrayImage(*BenchSetup::Services(), in.EdgeSourceBytes.data(), in.Width, in.Height);
        // The edge image copied into a memory image.
        in.EdgeImage = Image::GetImageServices()->CreateMemoryRLEImage(preparation.EdgeImage->GetImageInfo());
        {
            // The inner scope releases the reader and writer before the detector below opens the
            // finished edge image.
            const Vtrl::CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(preparation.EdgeImage);
            const Vtrl::CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(in.EdgeImage);
            for (int32_t y = 0; y < in.Height; ++y) {
                const Image::CRleStroke* line = reader->LockLine(y);
                Image::CRleStroke* out = writer->BeginLine(y);
                int32_t n = 0;
                // The loop stops at the terminator without copying it, so it is written
                // separately. A line of three strokes fills out[0] to out[2], puts the terminator
                // in out[3] and ends at out + 4; an empty line holds the terminator alone.
                while (!IsRleTerminator(line[n])) {
                    out[n] = line[n];
                    ++n;
                }
                out[n] = RleTerminator;
                writer->EndLine(y, out + n + 1);
                writer->UnlockLine(y);
                reader->UnlockLine(y);
            }
        }
        in.EdgeContrast = Image::GetBlurEdgeContrast(preparation.NoiseLevel);
        Image::CImageBlurDetector detector(in.EdgeSource, in.EdgeImage, in.EdgeContrast);
        // Only the collection is needed here. The polarity is normalised on the detector's blocks
        // before they are copied, so the analyser's run starts from finished statistics and times
        // neither step.
        detector.CollectStatistics();
        Image::NormalizeBlockEdgePolarity(detector.GetBlocks());
        in.Blocks = detector.GetBlocks();
        return in;
    }();
    return inputs;
}

// Inputs() is called while the run is being made, not inside it, so the preparation stays out of
// the timed work. Each run builds a new detector and so collects its statistics from scratch.
BenchPage::CRun DetectorRun()
{
    const CBlurBenchInputs& in = Inputs();
    return [&in] {
        Image::CImageBlurDetector detector(in.EdgeSource, in.EdgeImage, in.EdgeContrast);
        benchmark::DoNotOptimize(detector.GetResult()->GetAnalyzedShare());
    };
}

// Times the last stage alone: the blocks are const and shared by all runs, and the edge contrast
// is the one they were collected with.
BenchPage::CRun AnalyzerRun()
{
    const CBlurBenchInputs& in = Inputs();
    return [&in] {
        Image::CImageBlurStatisticsAnalyzer analyzer(in.EdgeContrast);
        benchmark::DoNotOptimize(analyzer.MakeResult(in.Blocks)->GetAnalyzedShare());
    };
}

// Makers are defined above the rows that use them because namespace-scope objects of one source
// are initialised in order of definition. Detector serves both its own row and the ratio row.
const BenchPage::CMaker Detector = BenchPage::Shared(DetectorRun);
const BenchPage::CMaker Analyzer = BenchPage::Shared(AnalyzerRun);
// The variable exists for its initialiser, which registers the row during static initialisation;
// nothing reads it afterwards, hence maybe_unused.
[[maybe_unused]] const auto* const RegisteredDetector = BenchPage::RegisterSide("BM_BlurDetectorA4Working", Detector);
[[maybe_unused]] const auto* const RegisteredAnalyzer =
    BenchPage::RegisterSide("BM_BlurStatisticsAnalyzerA4Working", Analyzer);

#if defined(LUMIVEX_HAVE_OPENCV)
// The thread limit is process-wide in OpenCV and is set while the run is made, outside the timed
// work, to match the single-threaded comparison.
BenchPage::CRun OpenCVLaplacianRun()
{
    cv::setNumThreads(1);
    const CBlurBenchInputs& in = Inputs();
    return [&in] {
        // Wraps the shared bytes without copying them. The constructor wants a non-const pointer,
        // but Laplacian only reads its source.
        const cv::Mat source(in.Height, in.Width, CV_8UC1, const_cast<uint8_t*>(in.EdgeSourceBytes.data()));
        cv::Mat laplacian;
        // The output is floating point because responses can be negative or exceed 255: a pixel of
        // 200 among four neighbours of 100 gives 400 - 800 = -400, which an 8-bit result would
        // clip to 0, distorting the deviation.
        cv::Laplacian(source, laplacian, CV_64F);
        cv::Scalar mean, deviation;
        cv::meanStdDev(laplacian, mean, deviation);
        benchmark::DoNotOptimize(deviation[0]);
    };
}

const BenchPage::CMaker OpenCVLaplacian = BenchPage::Shared(OpenCVLaplacianRun);
[[maybe_unused]] const auto* const RegisteredOpenCV =
    BenchPage::RegisterSide("BM_OpenCVLaplacianMeanStdDevA4Working", OpenCVLaplacian);
// Reuses the two makers of the single rows, so the ratio compares exactly the work that those rows
// show separately.
[[maybe_unused]] const auto* const RegisteredRatio =
    BenchPage::RegisterRatio("BM_BlurDetectorOverOpenCVLaplacianA4Working", Detector, OpenCVLaplacian);
#endif

} // namespace

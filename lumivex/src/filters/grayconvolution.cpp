// The gray convolution transformer and its parameters.
#include "filters/grayconvolution.h"

#include <algorithm>

#include "Image/imageservices.h"
#include "Vtrl/errors.h"
#include "services/imageservices.h"

namespace Image {

namespace {

const Vtrl::CClassRegistration<CGrayConvolutionTransformerParams, IGrayConvolutionTransformerParams>
    g_params(GrayConvolutionTransformerParamsName);
const Vtrl::CClassRegistration<CGrayConvolutionTransformer, IImageTransformer>
    g_transformer(GrayConvolutionTransformerName);

// acc[x] += weight * row[x] for x in 0..width - 1: one kernel value over a whole line. Each lane is
// one pixel, so every pixel keeps its own order of additions (and, without contraction into fused
// multiply-adds, the same doubles on every processor).
__attribute__((target_clones("avx2", "default"))) void AccumulateRow(double* acc, const double* row, double weight,
                                                                     int32_t width)
{
    for (int32_t x = 0; x < width; ++x) {
        acc[x] += weight * row[x];
    }
}

// Four kernel values in one sweep: acc[x] = (((acc[x] + w0 r0[x]) + w1 r1[x]) + w2 r2[x]) + w3 r3[x],
// the same additions in the same order as four single sweeps, with a quarter of the loads and
// stores of the sums.
__attribute__((target_clones("avx2", "default"))) void AccumulateFourRows(double* acc, const double* r0,
                                                                          const double* r1, const double* r2,
                                                                          const double* r3, const double* w,
                                                                          int32_t width)
{
    const double w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
    for (int32_t x = 0; x < width; ++x) {
        double sum = acc[x];
        sum += w0 * r0[x];
        sum += w1 * r1[x];
        sum += w2 * r2[x];
        sum += w3 * r3[x];
        acc[x] = sum;
    }
}

// Three kernel values in one sweep, in the order of three single sweeps.
__attribute__((target_clones("avx2", "default"))) void
AccumulateThreeRows(double* acc, const double* r0, const double* r1, const double* r2, const double* w, int32_t width)
{
    const double w0 = w[0], w1 = w[1], w2 = w[2];
    for (int32_t x = 0; x < width; ++x) {
        double sum = acc[x];
        sum += w0 * r0[x];
        sum += w1 * r1[x];
        sum += w2 * r2[x];
        acc[x] = sum;
    }
}

// The bytes of a line of sums.
__attribute__((target_clones("avx2", "default"))) void SumsToBytes(const double* sums, CGrayColor* out, int32_t width)
{
    for (int32_t x = 0; x < width; ++x) {
        out[x] = ConvolutionSumToByte(sums[x]);
    }
}

} // namespace

void CGrayConvolutionTransformerParams::SetKernel(const Vtrl::CArray<double>& kernel, int32_t rows, int32_t columns)
{
    Vtrl::CheckInternal(rows >= 0 && columns >= 0 && int64_t{rows} * columns == kernel.GetSize());
    m_kernel.SetSize(0);
    for (const double value : kernel) {
        m_kernel.Add(value);
    }
    m_rows = rows;
    m_columns = columns;
}

Vtrl::CPtr<IImage> CGrayConvolutionTransformer::Transform(IImage* source, Vtrl::IObject* params,
                                                          ICompoundCoordinatesConverter* chain) const
{
    Vtrl::CheckInternal(source != nullptr);
    Vtrl::CheckInternal(source->GetColorType() == ICT_Gray);
    Vtrl::CheckInternal(params != nullptr);
    const IGrayConvolutionTransformerParams* convolution = Vtrl::CheckedCast<IGrayConvolutionTransformerParams>(params);
    const Vtrl::CPtr<IImage> image(source);
    const Vtrl::CPtr<IImage> result = GetImageServices()->CreateMappedGrayImage(source->GetImageInfo(), 4);
    const Vtrl::CArray<double>& kernel = convolution->GetKernel();
    const int32_t rows = convolution->GetRows();
    const int32_t columns = convolution->GetColumns();
    Vtrl::CheckInternal(rows >= 0 && columns >= 0 && int64_t{rows} * columns == kernel.GetSize());
    Convolve(image, result, kernel.GetPtr(), rows, columns);
    AppendStepConverter(*this, source, params, chain);
    return result;
}

Vtrl::CPtr<ICoordinatesConverter> CGrayConvolutionTransformer::CreateCoordinatesConverter(Vtrl::CSize sourceSize,
                                                                                          Vtrl::IObject* params) const
{
    Vtrl::CheckInternal(params != nullptr);
    return IImageTransformer::CreateCoordinatesConverter(sourceSize, params);
}

bool CGrayConvolutionTransformer::GetResultSize(Vtrl::CSize sourceSize, Vtrl::IObject* params,
                                                Vtrl::CSize& resultSize) const
{
    Vtrl::CheckInternal(params != nullptr);
    resultSize = sourceSize;
    return true;
}

void CGrayConvolutionTransformer::Convolve(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IImage>& target,
                                           const double* kernel, int32_t rows, int32_t columns)
{
    const Vtrl::CPtr<IImageInfo> info = source->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    const Vtrl::CPtr<IGrayImageWriter> writer = CreateGrayImageWriter(target);
    if (rows <= 0 || columns <= 0) {
        for (int32_t y = 0; y < height; ++y) {
            std::fill_n(writer->LockLine(y), width, CGrayColor{0});
            writer->UnlockLine(y);
        }
        return;
    }
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(source);
    const int32_t ay = rows - rows / 2 - 1;
    const int32_t ax = columns - columns / 2 - 1;
    // The padded row: padded[j] = src(clamp(j + ax - (columns - 1))), so that the pixel x meets
    // kernel column k at padded[x + columns - 1 - k].
    const int64_t paddedWidth = int64_t{width} + columns - 1;
    const int64_t lead = int64_t{columns} - 1 - ax;
    Vtrl::CMallocArray<double> padded;
    padded.SetSize(static_cast<int>(std::min<int64_t>(paddedWidth, INT32_MAX)));
    Vtrl::CheckInternal(padded.GetSize() == paddedWidth);
    Vtrl::CMallocArray<double> sums;
    sums.SetSize(width);
    double* row = padded.GetPtr();
    double* acc = sums.GetPtr();
    for (int32_t y = 0; y < height; ++y) {
        std::fill_n(acc, width, 0.0);
        for (int32_t r = 0; r < rows; ++r) {
            const int32_t sourceY = static_cast<int32_t>(std::clamp<int64_t>(int64_t{y} + ay - r, 0, height - 1));
            const CGrayColor* line = reader->LockLine(sourceY);
            const double left = line[0];
            const double right = line[width - 1];
            const int64_t leftEnd = std::min(lead, paddedWidth);
            std::fill_n(row, leftEnd, left);
            const int64_t middleEnd = std::min(lead + width, paddedWidth);
            for (int64_t j = leftEnd; j < middleEnd; ++j) {
                row[j] = line[j - lead];
            }
            std::fill(row + middleEnd, row + paddedWidth, right);
            reader->UnlockLine(sourceY);
            const double* weights = kernel + int64_t{r} * columns;
            // Kernel column k meets the padded row from position columns - 1 - k.
            int32_t k = 0;
            for (; k + 4 <= columns; k += 4) {
                const double* first = row + (columns - 1 - k);
                AccumulateFourRows(acc, first, first - 1, first - 2, first - 3, weights + k, width);
            }
            if (k + 3 <= columns) {
                const double* first = row + (columns - 1 - k);
                AccumulateThreeRows(acc, first, first - 1, first - 2, weights + k, width);
                k += 3;
            }
            for (; k < columns; ++k) {
                AccumulateRow(acc, row + (columns - 1 - k), weights[k], width);
            }
        }
        SumsToBytes(acc, writer->LockLine(y), width);
        writer->UnlockLine(y);
    }
}

} // namespace Image

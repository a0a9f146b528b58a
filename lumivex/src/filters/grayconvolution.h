// Image::CGrayConvolutionTransformerParams ("Image.GrayConvolutionTransformerParams") and
// Image::CGrayConvolutionTransformer ("Image.GrayConvolutionTransformer"): a gray image convolved
// with a rectangular kernel of doubles, computed whole inside Transform into a new memory image.
//
// With R rows, C columns, ay = R - R / 2 - 1 and ax = C - C / 2 - 1, result pixel (x, y) is
//   sum over r = 0..R - 1, k = 0..C - 1 of K[r C + k] src(clamp(x + ax - k), clamp(y + ay - r)),
// summed in double precision row by row and within a row by increasing k (the kernel mirrored: a
// true convolution; an even size puts the centre half a pixel toward the lower index), pixels
// outside the image repeating the nearest edge pixel. The sum is rounded half away from zero and
// limited to 0..255; a sum that is not a number (a NaN in the kernel, or infinities of both signs)
// gives 0, +infinity gives 255. No kernel rows or columns give 0 everywhere.
//
// The sums are taken over a whole line at once, lane by lane across x, in the same order for every
// pixel, so the bytes do not depend on the processor. Each source row a result line needs is
// locked once for that line.
#pragma once

#include <cstdint>

#include "Image/imagetransformer.h"
#include "Image/pixelfilters.h"
#include "Vtrl/array.h"

namespace Image {

class CGrayConvolutionTransformerParams final : public IGrayConvolutionTransformerParams {
public:
    void SetKernel(const Vtrl::CArray<double>& kernel, int32_t rows, int32_t columns) override;
    const Vtrl::CArray<double>& GetKernel() const override { return m_kernel; }
    int32_t GetColumns() const override { return m_columns; }
    int32_t GetRows() const override { return m_rows; }

private:
    Vtrl::CArray<double> m_kernel;
    int32_t m_columns = 0;
    int32_t m_rows = 0;
};

class CGrayConvolutionTransformer final : public IImageTransformer {
public:
    // `source` given and gray, `params` an IGrayConvolutionTransformerParams (each the internal
    // error otherwise). The result is a new writable gray image of the source's information.
    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override;
    // An identical converter of the source size; `params` must be given.
    Vtrl::CPtr<ICoordinatesConverter> CreateCoordinatesConverter(Vtrl::CSize sourceSize,
                                                                 Vtrl::IObject* params) const override;
    // The source size; `params` must be given.
    bool GetResultSize(Vtrl::CSize sourceSize, Vtrl::IObject* params, Vtrl::CSize& resultSize) const override;
    bool AcceptsParams(const Vtrl::IObject* params) const override
    {
        return IsParamsOf<IGrayConvolutionTransformerParams>(params);
    }

    // The convolution of `source` (gray) into `target` (gray, same size), by the rule of the file
    // comment. `kernel` holds rows x columns values.
    static void Convolve(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IImage>& target, const double* kernel,
                         int32_t rows, int32_t columns);
};

// The byte of a convolution sum: rounded half away from zero and limited to 0..255 in floating
// point; NaN gives 0.
inline uint8_t ConvolutionSumToByte(double value)
{
    // Limited in floating point first (a NaN fails the first comparison and becomes 0), so that
    // the conversion only ever sees 0.5 .. 255.0; branch free, for whole lines in vector lanes.
    const double positive = value > 0 ? value : 0.0;
    const double limited = positive < 254.5 ? positive : 254.5;
    return static_cast<uint8_t>(static_cast<int32_t>(limited + 0.5));
}

} // namespace Image

// The forward-only network: blobs, layers, the network and its wrapper.
#include "Nvrx/cnn.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Vtrl/memoryfile.h"
#include "cnnkernels.h"

namespace Nvrx {

// --- Blobs -------------------------------------------------------------------------------

CBlobDesc::CBlobDesc(TBlobType type) : m_type(type)
{
    Vtrl::CheckInternal(type == CT_Float || type == CT_Int);
    // Every dimension starts at 1, so a new descriptor describes a single value.
    std::fill(std::begin(m_dims), std::end(m_dims), 1);
}

void CBlobDesc::SetDataType(TBlobType type)
{
    Vtrl::CheckInternal(type == CT_Float || type == CT_Int);
    m_type = type;
}

int CBlobDesc::DimSize(int dim) const
{
    Vtrl::CheckInternal(dim >= 0 && dim < BD_Count);
    return m_dims[dim];
}

void CBlobDesc::SetDimSize(int dim, int size)
{
    // Sizes below 1 are refused. The size products rely on this: they divide by each dimension.
    Vtrl::CheckInternal(dim >= 0 && dim < BD_Count && size >= 1);
    m_dims[dim] = size;
}

namespace {

// The product of dimensions, saturated at INT64_MAX: four sizes of up to 2^31 - 1 overflow 64 bits.
int64_t SaturatedProduct(const int* dims, int count)
{
    int64_t product = 1;
    for (int i = 0; i < count; ++i) {
        // The test divides instead of multiplying, so the overflow is seen before it happens. Once
        // saturated, the result stays at INT64_MAX and fails any smaller limit it is compared
        // with.
        if (product > INT64_MAX / dims[i]) {
            return INT64_MAX;
        }
        product *= dims[i];
    }
    return product;
}

} // namespace

int64_t CBlobDesc::ObjectCount() const
{
    // Takes three consecutive dimensions from BD_BatchLength on; ObjectSize takes the four from
    // BD_Height on. Both depend on the order of the dimension constants.
    return SaturatedProduct(m_dims + BD_BatchLength, 3);
}

int64_t CBlobDesc::ObjectSize() const
{
    return SaturatedProduct(m_dims + BD_Height, 4);
}

int64_t CBlobDesc::BlobSize() const
{
    const int64_t count = ObjectCount();
    const int64_t size = ObjectSize();
    // Saturates like its two factors, so a huge shape never wraps round to a small or negative
    // size. ObjectSize is at least 1, which makes the division valid.
    return count > INT64_MAX / size ? INT64_MAX : count * size;
}

bool CBlobDesc::operator==(const CBlobDesc& other) const
{
    return m_type == other.m_type && std::equal(std::begin(m_dims), std::end(m_dims), std::begin(other.m_dims));
}

bool CBlobDesc::HasSameObjectShape(const CBlobDesc& other) const
{
    // The batch dimensions are left out of the comparison on purpose: blobs with 1 and with 16
    // objects of the same shape match. SetSourceBlob uses this to let the batch change between
    // runs.
    return m_type == other.m_type && std::equal(m_dims + BD_Height, m_dims + BD_Count, other.m_dims + BD_Height);
}

CCnnBlob::CCnnBlob(const CBlobDesc& desc) : m_desc(desc)
{
    // Checked before any memory is taken; a saturated size fails here instead of reaching the
    // allocation.
    Vtrl::CheckInternal(desc.BlobSize() <= MaxBlobSize);
    if (desc.GetDataType() == CT_Float) {
        m_floats.assign(static_cast<size_t>(desc.BlobSize()), 0.0f);
    } else {
        m_ints.assign(static_cast<size_t>(desc.BlobSize()), 0);
    }
}

// The type argument replaces the one in the descriptor. The change is made on a copy, so the
// caller's descriptor keeps its own type.
Vtrl::CPtr<CCnnBlob> CCnnBlob::CreateBlob(const CBlobDesc& desc, TBlobType type)
{
    CBlobDesc typed = desc;
    typed.SetDataType(type);
    return Vtrl::CPtr<CCnnBlob>(new CCnnBlob(typed));
}

// Just the vector that matches the data type is filled by the constructor and the other stays
// empty, hence the type check in each of the four accessors.
float* CCnnBlob::GetFloatData()
{
    Vtrl::CheckInternal(GetDataType() == CT_Float);
    return m_floats.data();
}

const float* CCnnBlob::GetFloatData() const
{
    Vtrl::CheckInternal(GetDataType() == CT_Float);
    return m_floats.data();
}

int32_t* CCnnBlob::GetIntData()
{
    Vtrl::CheckInternal(GetDataType() == CT_Int);
    return m_ints.data();
}

const int32_t* CCnnBlob::GetIntData() const
{
    Vtrl::CheckInternal(GetDataType() == CT_Int);
    return m_ints.data();
}

void CMathEngine::DataExchange(CCnnBlob& blob, int64_t offset, const float* source, int64_t count)
{
    // Comparing count with size - offset avoids an overflow in offset + count. For a blob of 10
    // values and offset 4, up to 6 may be copied; an offset past the end makes the right side
    // negative and fails for every count.
    Vtrl::CheckInternal(offset >= 0 && count >= 0 && count <= blob.GetDataSize() - offset &&
                        (count == 0 || source != nullptr));
    // A count of 0 may come with a null source, which must not be handed to memcpy.
    if (count > 0) {
        std::memcpy(blob.GetFloatData() + offset, source, static_cast<size_t>(count) * sizeof(float));
    }
}

// The opposite direction, from blob to plain memory, under the same range rules. Offsets and
// counts are in floats; the conversion to bytes happens in the memcpy call.
void CMathEngine::DataExchange(float* target, const CCnnBlob& blob, int64_t offset, int64_t count)
{
    Vtrl::CheckInternal(offset >= 0 && count >= 0 && count <= blob.GetDataSize() - offset &&
                        (count == 0 || target != nullptr));
    if (count > 0) {
        std::memcpy(target, blob.GetFloatData() + offset, static_cast<size_t>(count) * sizeof(float));
    }
}

// --- Layers ---------------------------------------------------------------------------------

CCnnLayer::CCnnLayer(TCnnLayerType type, Vtrl::CUnicodeString name, std::vector<int> inputs)
    : m_type(type), m_name(std::move(name)), m_inputs(std::move(inputs))
{
}

CCnnLayer::~CCnnLayer() = default;

namespace {

// The output keeps the batch dimensions of the input and takes new object dimensions.
CBlobDesc WithObjectShape(const CBlobDesc& input, int height, int width, int depth, int channels)
{
    // Starting from a copy of the input is what carries the batch dimensions over; the four
    // setters then replace the whole object part.
    CBlobDesc output = input;
    output.SetDataType(CT_Float);
    output.SetDimSize(BD_Height, height);
    output.SetDimSize(BD_Width, width);
    output.SetDimSize(BD_Depth, depth);
    output.SetDimSize(BD_Channels, channels);
    return output;
}

// Shared entry test of the layers' Reshape methods. A false result makes the layer refuse the
// input, and InferShapes then reports the whole network as unusable.
bool IsFloatWithin(const CBlobDesc& desc)
{
    return desc.GetDataType() == CT_Float && desc.ObjectSize() <= CCnn::MaxObjectSize;
}

void ReadFloats(Vtrl::CArchive& archive, std::vector<float>& values, int64_t count)
{
    // The values must be in the archive before room is made for them.
    if (count > int64_t{1} << 30) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    archive.CheckCanRead(count * 4);
    values.clear();
    for (int64_t i = 0; i < count; ++i) {
        float value = 0.0f;
        archive >> value;
        values.push_back(value);
    }
}

void WriteFloats(Vtrl::CArchive& archive, const std::vector<float>& values)
{
    // Values go out without a count. ReadFloats gets the number from parameters that were stored
    // earlier, so those must be written before the values.
    for (float value : values) {
        archive << value;
    }
}

// An int32 parameter that must lie in [low, high].
int32_t ReadInt(Vtrl::CArchive& archive, int32_t low, int32_t high)
{
    int32_t value = 0;
    archive >> value;
    if (value < low || value > high) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    return value;
}

// Upper bound for filter counts, filter sides, strides and input channels, and for each dimension
// of a source read from an archive.
constexpr int32_t MaxSide = 1 << 16;

// Base of the layers whose output has exactly the shape of their single input and that have
// nothing to store. Subclasses supply Run alone and may rely on input and output having equal
// sizes.
class CElementwiseLayer : public CCnnLayer {
public:
    using CCnnLayer::CCnnLayer;

private:
    bool Reshape(const std::vector<const CBlobDesc*>& inputs, CBlobDesc& output) const override
    {
        if (!IsFloatWithin(*inputs[0])) {
            return false;
        }
        output = *inputs[0];
        return true;
    }
    void SerializeParams(Vtrl::CArchive&) override {}
};

class CReLULayer : public CElementwiseLayer {
public:
    CReLULayer(Vtrl::CUnicodeString name, int input) : CElementwiseLayer(LT_ReLU, std::move(name), {input}) {}

private:
    void Run(const std::vector<const CCnnBlob*>& inputs, CCnnBlob& output) const override
    {
        const float* in = inputs[0]->GetFloatData();
        float* out = output.GetFloatData();
        const int64_t size = output.GetDataSize();
        for (int64_t i = 0; i < size; ++i) {
            // Written as a comparison with 0, so a NaN input gives 0 instead of passing through.
            out[i] = in[i] > 0.0f ? in[i] : 0.0f;
        }
    }
};

class CSigmoidLayer : public CElementwiseLayer {
public:
    CSigmoidLayer(Vtrl::CUnicodeString name, int input) : CElementwiseLayer(LT_Sigmoid, std::move(name), {input}) {}

private:
    void Run(const std::vector<const CCnnBlob*>& inputs, CCnnBlob& output) const override
    {
        const float* in = inputs[0]->GetFloatData();
        float* out = output.GetFloatData();
        const int64_t size = output.GetDataSize();
        for (int64_t i = 0; i < size; ++i) {
            // Computed in double and narrowed at the end. An input of 0 gives 0.5; for a very
            // negative input the exponential becomes infinite and the quotient is a plain 0.
            out[i] = static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(in[i]))));
        }
    }
};

// Softmax over the channels of every position of every object.
class CSoftmaxLayer : public CElementwiseLayer {
public:
    CSoftmaxLayer(Vtrl::CUnicodeString name, int input) : CElementwiseLayer(LT_Softmax, std::move(name), {input}) {}

private:
    void Run(const std::vector<const CCnnBlob*>& inputs, CCnnBlob& output) const override
    {
        const int channels = output.GetDesc().Channels();
        // Channels are the innermost dimension, so each run of `channels` consecutive values is
        // one position and is normalised by itself.
        const int64_t positions = output.GetDataSize() / channels;
        const float* in = inputs[0]->GetFloatData();
        float* out = output.GetFloatData();
        for (int64_t p = 0; p < positions; ++p) {
            const float* x = in + p * channels;
            float* y = out + p * channels;
            // Subtracting the largest value leaves the result unchanged but keeps every exponent
            // at or below 0. Two channels of 1000 then give exp(0) / 2 = 0.5 each, where exp(1000)
            // would overflow a double. The sum is at least 1, so the division is valid.
            const float top = *std::max_element(x, x + channels);
            double sum = 0.0;
            for (int c = 0; c < channels; ++c) {
                sum += std::exp(static_cast<double>(x[c]) - top);
            }
            for (int c = 0; c < channels; ++c) {
                y[c] = static_cast<float>(std::exp(static_cast<double>(x[c]) - top) / sum);
            }
        }
    }
};

class CFlattenLayer : public CCnnLayer {
public:
    CFlattenLayer(Vtrl::CUnicodeString name, int input) : CCnnLayer(LT_Flatten, std::move(name), {input}) {}

private:
    bool Reshape(const std::vector<const CBlobDesc*>& inputs, CBlobDesc& output) const override
    {
        if (!IsFloatWithin(*inputs[0])) {
            return false;
        }
        // The whole object moves into the channel dimension: height 4, width 5, depth 1 and 3
        // channels become 60 channels at a single position. The batch dimensions stay.
        output = WithObjectShape(*inputs[0], 1, 1, 1, static_cast<int>(inputs[0]->ObjectSize()));
        return true;
    }
    void Run(const std::vector<const CCnnBlob*>& inputs, CCnnBlob& output) const override
    {
        // A straight copy is enough, because flattening changes the descriptor and not the order
        // of the values.
        CMathEngine::DataExchange(output, 0, inputs[0]->GetFloatData(), output.GetDataSize());
    }
    void SerializeParams(Vtrl::CArchive&) override {}
};

// Concatenation along the channels: every input has the same object count, height, width and depth.
class CConcatLayer : public CCnnLayer {
public:
    CConcatLayer(Vtrl::CUnicodeString name, std::vector<int> inputs)
        : CCnnLayer(LT_Concat, std::move(name), std::move(inputs))
    {
    }

private:
    // Inputs are matched by their total object count, not by each batch dimension; the output
    // takes its batch dimensions from the first input. Only the channel counts may differ, and
    // they add up.
    bool Reshape(const std::vector<const CBlobDesc*>& inputs, CBlobDesc& output) const override
    {
        const CBlobDesc& first = *inputs[0];
        int64_t channels = 0;
        for (const CBlobDesc* input : inputs) {
            if (input->GetDataType() != CT_Float || input->ObjectCount() != first.ObjectCount() ||
                input->Height() != first.Height() || input->Width() != first.Width() ||
                input->Depth() != first.Depth()) {
                return false;
            }
            channels += input->Channels();
        }
        if (channels * first.Height() * first.Width() * first.Depth() > CCnn::MaxObjectSize) {
            return false;
        }
        output = WithObjectShape(first, first.Height(), first.Width(), first.Depth(), static_cast<int>(channels));
        return true;
    }
    void Run(const std::vector<const CCnnBlob*>& inputs, CCnnBlob& output) const override
    {
        const int total = output.GetDesc().Channels();
        const int64_t positions = output.GetDataSize() / total;
        float* out = output.GetFloatData();
        int offset = 0;
        for (const CCnnBlob* input : inputs) {
            const int channels = input->GetDesc().Channels();
            const float* in = input->GetFloatData();
            for (int64_t p = 0; p < positions; ++p) {
                // Inputs are interleaved per position. With inputs of 2 and 3 channels the output
                // has 5: at position p the first input fills places 5p and 5p + 1, the second 5p +
                // 2 to 5p + 4.
                std::memcpy(out + p * total + offset, in + p * channels, static_cast<size_t>(channels) * sizeof(float));
            }
            // Advances past the channels just written, which makes the order of the input list the
            // order of the channels in the output.
            offset += channels;
        }
    }
    void SerializeParams(Vtrl::CArchive&) override {}
};

// Convolution with zero padding, one output pixel at a time through the kernel of cnnkernels.h.
class CConvolutionLayer : public CCnnLayer {
public:
    // For building in code. The descriptor must have passed IsValidDesc, because Pack indexes the
    // weights by the counts it states.
    CConvolutionLayer(Vtrl::CUnicodeString name, int input, const CConvolutionDesc& desc)
        : CCnnLayer(LT_Convolution, std::move(name), {input}), m_desc(desc)
    {
        Pack();
    }
    // For loading: the layer has no weights and cannot run until SerializeParams has filled the
    // descriptor and packed it.
    CConvolutionLayer(Vtrl::CUnicodeString name, int input) : CCnnLayer(LT_Convolution, std::move(name), {input}) {}

    // Padding has to be smaller than the filter in each direction. A window therefore covers at
    // least one real row and column of the input, even at the edges.
    static bool IsValidDesc(const CConvolutionDesc& d)
    {
        const bool sizes = d.FilterCount >= 1 && d.FilterHeight >= 1 && d.FilterWidth >= 1 && d.StrideHeight >= 1 &&
                           d.StrideWidth >= 1 && d.InputChannels >= 1 && d.PaddingHeight >= 0 && d.PaddingWidth >= 0 &&
                           d.PaddingHeight < d.FilterHeight && d.PaddingWidth < d.FilterWidth &&
                           d.FilterCount <= MaxSide && d.FilterHeight <= MaxSide && d.FilterWidth <= MaxSide &&
                           d.StrideHeight <= MaxSide && d.StrideWidth <= MaxSide && d.InputChannels <= MaxSide;
        return sizes &&
               static_cast<int64_t>(d.Weights.size()) ==
                   int64_t{d.FilterCount} * d.FilterHeight * d.FilterWidth * d.InputChannels &&
               static_cast<int64_t>(d.Bias.size()) == d.FilterCount;
    }

private:
    bool Reshape(const std::vector<const CBlobDesc*>& inputs, CBlobDesc& output) const override
    {
        const CBlobDesc& in = *inputs[0];
        // Works on two-dimensional images: a depth other than 1 is refused, as is a channel count
        // other than the one the filters were made for.
        if (!IsFloatWithin(in) || in.Depth() != 1 || in.Channels() != m_desc.InputChannels) {
            return false;
        }
        const int64_t paddedHeight = int64_t{in.Height()} + 2 * m_desc.PaddingHeight;
        const int64_t paddedWidth = int64_t{in.Width()} + 2 * m_desc.PaddingWidth;
        // Needed before the division below, which rounds toward zero: a padded side of 2 with a
        // filter of 3 and stride 2 would give -1 / 2 + 1 = 1, an output pixel without a complete
        // window.
        if (paddedHeight < m_desc.FilterHeight || paddedWidth < m_desc.FilterWidth) {
            return false;
        }
        // Number of window positions that fit. Height 5 with padding 1, filter 3 and stride 2
        // gives (7 - 3) / 2 + 1 = 3. A remainder is dropped, so the last input rows may go unused.
        const int64_t height = (paddedHeight - m_desc.FilterHeight) / m_desc.StrideHeight + 1;
        const int64_t width = (paddedWidth - m_desc.FilterWidth) / m_desc.StrideWidth + 1;
        if (height * width * m_desc.FilterCount > CCnn::MaxObjectSize) {
            return false;
        }
        output = WithObjectShape(in, static_cast<int>(height), static_cast<int>(width), 1, m_desc.FilterCount);
        return true;
    }

    void Run(const std::vector<const CCnnBlob*>& inputs, CCnnBlob& output) const override
    {
        const CBlobDesc& inDesc = inputs[0]->GetDesc();
        const CBlobDesc& outDesc = output.GetDesc();
        const int inHeight = inDesc.Height();
        const int inWidth = inDesc.Width();
        const int channels = m_desc.InputChannels;
        const int filters = m_desc.FilterCount;
        // Filters are handled in groups of Lanes, rounded up to match the zero-filled layout that
        // Pack produces.
        const int chunks = (filters + Lanes - 1) / Lanes;
        const int outHeight = outDesc.Height();
        const int outWidth = outDesc.Width();
        const int64_t objects = outDesc.ObjectCount();
        for (int64_t n = 0; n < objects; ++n) {
            const float* in = inputs[0]->GetFloatData() + n * inDesc.ObjectSize();
            float* out = output.GetFloatData() + n * outDesc.ObjectSize();
            for (int oy = 0; oy < outHeight; ++oy) {
                // First input row under the window; negative while the window starts in the
                // padding.
                const int top = oy * m_desc.StrideHeight - m_desc.PaddingHeight;
                // Kernel rows over the padding are skipped, since zeros add nothing to the sum.
                // With height 5, filter 3, padding 1 and stride 1, the first output row has top -1
                // and uses kernel rows 1 and 2; the last has top 3 and uses rows 0 and 1.
                const int firstKy = std::max(0, -top);
                const int endKy = std::min(m_desc.FilterHeight, inHeight - top);
                float* row = out + int64_t{oy} * outWidth * filters;
                // Describes the window of one output pixel, with its columns clipped the same way
                // as the rows. The row values are captured from the enclosing loop, so the lambda
                // is valid for the current oy alone.
                const auto pixelAt = [&](int ox) {
                    const int left = ox * m_desc.StrideWidth - m_desc.PaddingWidth;
                    return Kernels::CConvolutionPixel{in,
                                                      inWidth,
                                                      channels,
                                                      top,
                                                      left,
                                                      firstKy,
                                                      endKy,
                                                      std::max(0, -left),
                                                      std::min(m_desc.FilterWidth, inWidth - left),
                                                      m_desc.FilterWidth,
                                                      m_packed.data(),
                                                      m_packedBias.data(),
                                                      chunks,
                                                      filters};
                };
                // The pixels whose windows lie inside the input's columns run in groups; the
                // padded ones at both ends one by one.
                int ox = 0;
                // Pixels whose window starts left of the input, that is, whose left is negative.
                // With padding 1 and stride 1 this is just the first one.
                for (; ox < outWidth && ox * m_desc.StrideWidth < m_desc.PaddingWidth; ++ox) {
                    Kernels::ConvolvePixel(pixelAt(ox), row + int64_t{ox} * filters);
                }
                int inner = ox;
                // Counts on to the first pixel whose window would pass the right edge. With width
                // 5, filter 3, padding 1 and stride 1 the group is pixels 1 to 3, and pixel 4 is
                // left for the last loop.
                while (inner < outWidth &&
                       inner * m_desc.StrideWidth - m_desc.PaddingWidth + m_desc.FilterWidth <= inWidth) {
                    ++inner;
                }
                // The group may be empty, for example when the filter is wider than the input; all
                // remaining pixels then go through the last loop.
                if (inner > ox) {
                    // One descriptor serves the whole group because every window in it has the
                    // full range of columns; the kernel gets the stride and the number of pixels
                    // to move on from the first.
                    Kernels::ConvolvePixels(pixelAt(ox), m_desc.StrideWidth, inner - ox, row + int64_t{ox} * filters);
                    ox = inner;
                }
                for (; ox < outWidth; ++ox) {
                    Kernels::ConvolvePixel(pixelAt(ox), row + int64_t{ox} * filters);
                }
            }
        }
    }

    void SerializeParams(Vtrl::CArchive& archive) override
    {
        if (archive.IsStoring()) {
            // The eight sizes go first and in the order in which the loading branch reads them, as
            // they determine how many weights and biases follow. The packed copy is not stored.
            archive << m_desc.FilterCount << m_desc.FilterHeight << m_desc.FilterWidth << m_desc.StrideHeight
                    << m_desc.StrideWidth << m_desc.PaddingHeight << m_desc.PaddingWidth << m_desc.InputChannels;
            WriteFloats(archive, m_desc.Weights);
            WriteFloats(archive, m_desc.Bias);
            return;
        }
        CConvolutionDesc d;
        d.FilterCount = ReadInt(archive, 1, MaxSide);
        d.FilterHeight = ReadInt(archive, 1, MaxSide);
        d.FilterWidth = ReadInt(archive, 1, MaxSide);
        d.StrideHeight = ReadInt(archive, 1, MaxSide);
        d.StrideWidth = ReadInt(archive, 1, MaxSide);
        // The upper bound uses the filter side read just before, which enforces the padding rule
        // of IsValidDesc.
        d.PaddingHeight = ReadInt(archive, 0, d.FilterHeight - 1);
        d.PaddingWidth = ReadInt(archive, 0, d.FilterWidth - 1);
        d.InputChannels = ReadInt(archive, 1, MaxSide);
        ReadFloats(archive, d.Weights, int64_t{d.FilterCount} * d.FilterHeight * d.FilterWidth * d.InputChannels);
        ReadFloats(archive, d.Bias, d.FilterCount);
        // The layer's own descriptor is replaced after everything has been read, so a failed read
        // leaves it as it was. Pack must follow, because Run reads the packed weights and not the
        // descriptor's.
        m_desc = std::move(d);
        Pack();
    }

    // The weights as [ky][kx][c][chunk][lane], filters padded with zeros to whole chunks of
    // Lanes, and the bias padded the same way.
    void Pack()
    {
        const CConvolutionDesc& d = m_desc;
        const int chunks = (d.FilterCount + Lanes - 1) / Lanes;
        const int64_t padded = int64_t{chunks} * Lanes;
        m_packed.assign(static_cast<size_t>(int64_t{d.FilterHeight} * d.FilterWidth * d.InputChannels * padded), 0.0f);
        for (int f = 0; f < d.FilterCount; ++f) {
            for (int ky = 0; ky < d.FilterHeight; ++ky) {
                for (int kx = 0; kx < d.FilterWidth; ++kx) {
                    for (int c = 0; c < d.InputChannels; ++c) {
                        // Stored order is [filter][ky][kx][c]; packing makes the filter the
                        // innermost index, so that one input value meets the weights of
                        // neighbouring filters side by side. For a 1 x 1 filter with 2 channels,
                        // filter 2 and channel 1 move from place 2 * 2 + 1 = 5 to 1 * 8 + 2 = 10
                        // when `padded` is 8.
                        const int64_t stored =
                            ((int64_t{f} * d.FilterHeight + ky) * d.FilterWidth + kx) * d.InputChannels + c;
                        const int64_t packed = ((int64_t{ky} * d.FilterWidth + kx) * d.InputChannels + c) * padded + f;
                        m_packed[static_cast<size_t>(packed)] = d.Weights[static_cast<size_t>(stored)];
                    }
                }
            }
        }
        // The places after the last filter stay 0, as in the packed weights.
        m_packedBias.assign(static_cast<size_t>(padded), 0.0f);
        std::copy(d.Bias.begin(), d.Bias.end(), m_packedBias.begin());
    }

    // Taken from the kernel header so that the packed layout and the kernels agree on the group
    // width.
    static constexpr int Lanes = Kernels::ConvolutionLanes;
    CConvolutionDesc m_desc;
    // Derived from m_desc, which stays the source for storing; after any change to the descriptor
    // both packed vectors must be rebuilt with Pack.
    std::vector<float> m_packed;
    std::vector<float> m_packedBias;
};

class CMaxPoolingLayer : public CCnnLayer {
public:
    CMaxPoolingLayer(Vtrl::CUnicodeString name, int input, const CPoolingDesc& desc)
        : CCnnLayer(LT_MaxPooling, std::move(name), {input}), m_desc(desc)
    {
    }

    // Strides may exceed the filter, in which case some input pixels are skipped, or be smaller,
    // in which case windows overlap.
    static bool IsValidDesc(const CPoolingDesc& d)
    {
        return d.FilterHeight >= 1 && d.FilterWidth >= 1 && d.StrideHeight >= 1 && d.StrideWidth >= 1 &&
               d.FilterHeight <= MaxSide && d.FilterWidth <= MaxSide && d.StrideHeight <= MaxSide &&
               d.StrideWidth <= MaxSide;
    }

private:
    bool Reshape(const std::vector<const CBlobDesc*>& inputs, CBlobDesc& output) const override
    {
        const CBlobDesc& in = *inputs[0];
        // There is no padding, so the filter has to fit inside the input in both directions; this
        // also keeps the differences below from going negative.
        if (!IsFloatWithin(in) || in.Depth() != 1 || in.Height() < m_desc.FilterHeight ||
            in.Width() < m_desc.FilterWidth) {
            return false;
        }
        const int height = (in.Height() - m_desc.FilterHeight) / m_desc.StrideHeight + 1;
        // Width 5 with filter 2 and stride 2 gives (5 - 2) / 2 + 1 = 2 windows, and the fifth
        // column is not read.
        const int width = (in.Width() - m_desc.FilterWidth) / m_desc.StrideWidth + 1;
        output = WithObjectShape(in, height, width, 1, in.Channels());
        return true;
    }

    void Run(const std::vector<const CCnnBlob*>& inputs, CCnnBlob& output) const override
    {
        const CBlobDesc& inDesc = inputs[0]->GetDesc();
        const CBlobDesc& outDesc = output.GetDesc();
        const int channels = inDesc.Channels();
        const int inWidth = inDesc.Width();
        for (int64_t n = 0; n < outDesc.ObjectCount(); ++n) {
            const float* in = inputs[0]->GetFloatData() + n * inDesc.ObjectSize();
            float* out = output.GetFloatData() + n * outDesc.ObjectSize();
            for (int oy = 0; oy < outDesc.Height(); ++oy) {
                for (int ox = 0; ox < outDesc.Width(); ++ox) {
                    float* result = out + (int64_t{oy} * outDesc.Width() + ox) * channels;
                    const int top = oy * m_desc.StrideHeight;
                    const int left = ox * m_desc.StrideWidth;
                    // The maximum starts from the window's first pixel and not from 0, so a window
                    // of negative values gives its true maximum. The loop visits that pixel once
                    // more without effect.
                    std::memcpy(result, in + (int64_t{top} * inWidth + left) * channels,
                                static_cast<size_t>(channels) * sizeof(float));
                    for (int ky = 0; ky < m_desc.FilterHeight; ++ky) {
                        for (int kx = 0; kx < m_desc.FilterWidth; ++kx) {
                            const float* pixel = in + (int64_t{top + ky} * inWidth + left + kx) * channels;
                            // Channels are pooled independently; the result may combine values
                            // from different pixels of the window.
                            for (int c = 0; c < channels; ++c) {
                                result[c] = pixel[c] > result[c] ? pixel[c] : result[c];
                            }
                        }
                    }
                }
            }
        }
    }

    void SerializeParams(Vtrl::CArchive& archive) override
    {
        if (archive.IsStoring()) {
            archive << m_desc.FilterHeight << m_desc.FilterWidth << m_desc.StrideHeight << m_desc.StrideWidth;
            return;
        }
        m_desc.FilterHeight = ReadInt(archive, 1, MaxSide);
        m_desc.FilterWidth = ReadInt(archive, 1, MaxSide);
        m_desc.StrideHeight = ReadInt(archive, 1, MaxSide);
        m_desc.StrideWidth = ReadInt(archive, 1, MaxSide);
    }

    CPoolingDesc m_desc;
};

// out[o] = bias[o] + w[o] . in. The dot product runs in eight fixed lanes summed in a fixed
// order: the same result with or without vector instructions.
class CFullyConnectedLayer : public CCnnLayer {
public:
    CFullyConnectedLayer(Vtrl::CUnicodeString name, int input, const CFullyConnectedDesc& desc)
        : CCnnLayer(LT_FullyConnected, std::move(name), {input}), m_desc(desc)
    {
    }

    static bool IsValidDesc(const CFullyConnectedDesc& d)
    {
        return d.OutputCount >= 1 && d.InputSize >= 1 && d.OutputCount <= CCnn::MaxObjectSize &&
               d.InputSize <= CCnn::MaxObjectSize &&
               static_cast<int64_t>(d.Weights.size()) == int64_t{d.OutputCount} * d.InputSize &&
               static_cast<int64_t>(d.Bias.size()) == d.OutputCount;
    }

private:
    bool Reshape(const std::vector<const CBlobDesc*>& inputs, CBlobDesc& output) const override
    {
        // Just the number of values in an object counts, not its shape, so an image can be fed in
        // without a flatten layer; the weights then apply to its values in memory order.
        if (!IsFloatWithin(*inputs[0]) || inputs[0]->ObjectSize() != m_desc.InputSize) {
            return false;
        }
        output = WithObjectShape(*inputs[0], 1, 1, 1, m_desc.OutputCount);
        return true;
    }

    void Run(const std::vector<const CCnnBlob*>& inputs, CCnnBlob& output) const override
    {
        const int size = m_desc.InputSize;
        const int outputs = m_desc.OutputCount;
        for (int64_t n = 0; n < output.GetDesc().ObjectCount(); ++n) {
            const float* in = inputs[0]->GetFloatData() + n * size;
            float* out = output.GetFloatData() + n * outputs;
            for (int o = 0; o < outputs; ++o) {
                // Weights are stored one output after the other, InputSize values each.
                const float* w = m_desc.Weights.data() + int64_t{o} * size;
                float lanes[8] = {};
                int i = 0;
                for (; i + 8 <= size; i += 8) {
                    for (int k = 0; k < 8; ++k) {
                        lanes[k] += w[i + k] * in[i + k];
                    }
                }
                // The remainder goes into the lanes from 0 on. With 10 inputs, the loop above
                // takes 0 to 7, and inputs 8 and 9 are added to lanes 0 and 1.
                for (int k = 0; i < size; ++i, ++k) {
                    lanes[k] += w[i] * in[i];
                }
                // Float addition is not associative, so this grouping is part of the result:
                // regrouping the lanes or adding the bias earlier could change the last bits.
                out[o] = m_desc.Bias[static_cast<size_t>(o)] + (((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) +
                                                                ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7])));
            }
        }
    }

    void SerializeParams(Vtrl::CArchive& archive) override
    {
        if (archive.IsStoring()) {
            archive << m_desc.OutputCount << m_desc.InputSize;
            WriteFloats(archive, m_desc.Weights);
            WriteFloats(archive, m_desc.Bias);
            return;
        }
        // Read into a local descriptor and moved over at the end, so the sizes and the weights of
        // the layer change together.
        CFullyConnectedDesc d;
        d.OutputCount = ReadInt(archive, 1, static_cast<int32_t>(CCnn::MaxObjectSize));
        d.InputSize = ReadInt(archive, 1, static_cast<int32_t>(CCnn::MaxObjectSize));
        ReadFloats(archive, d.Weights, int64_t{d.OutputCount} * d.InputSize);
        ReadFloats(archive, d.Bias, d.OutputCount);
        m_desc = std::move(d);
    }

    CFullyConnectedDesc m_desc;
};

} // namespace

// The layer starts without a blob. AddSource and Load provide one afterwards, and RunOnce requires
// it.
CCnnSourceLayer::CCnnSourceLayer(Vtrl::CUnicodeString name, const CBlobDesc& desc,
                                 Vtrl::CPtr<ICnnSourceBlobFiller> filler)
    : CCnnLayer(LT_Source, std::move(name), {}), m_desc(desc), m_filler(std::move(filler))
{
}

bool CCnnSourceLayer::Reshape(const std::vector<const CBlobDesc*>&, CBlobDesc& output) const
{
    if (!IsFloatWithin(m_desc)) {
        return false;
    }
    // Once a blob is present its shape is used, so a batch size set through SetSourceBlob reaches
    // all later layers. During Load there is no blob yet and the stored shape counts.
    output = m_blob ? m_blob->GetDesc() : m_desc;
    return true;
}

// Nothing to compute: RunOnce makes the source's blob its output.
void CCnnSourceLayer::Run(const std::vector<const CCnnBlob*>&, CCnnBlob&) const {}

void CCnnSourceLayer::SerializeParams(Vtrl::CArchive& archive)
{
    if (archive.IsStoring()) {
        // Stores the declared shape and the filler. The current blob and its contents are left
        // out, so a loaded network starts again with the declared batch size.
        for (int dim = 0; dim < BD_Count; ++dim) {
            archive << static_cast<int32_t>(m_desc.DimSize(dim));
        }
        archive.WriteObject(m_filler.Get());
        return;
    }
    CBlobDesc desc(CT_Float);
    for (int dim = 0; dim < BD_Count; ++dim) {
        desc.SetDimSize(dim, ReadInt(archive, 1, MaxSide));
    }
    Vtrl::CPtr<ICnnSourceBlobFiller> filler;
    Vtrl::ReadObject(archive, filler);
    // A null object is readable from an archive but useless here, as IsValid demands a filler for
    // each source.
    if (!filler) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    m_desc = desc;
    m_filler = filler;
}

CCnnSinkLayer::CCnnSinkLayer(Vtrl::CUnicodeString name, int input) : CCnnLayer(LT_Sink, std::move(name), {input}) {}

bool CCnnSinkLayer::Reshape(const std::vector<const CBlobDesc*>& inputs, CBlobDesc& output) const
{
    // Passes the input's descriptor through, whatever its type, because the sink hands on its
    // input's blob unchanged.
    output = *inputs[0];
    return true;
}

void CCnnSinkLayer::Run(const std::vector<const CCnnBlob*>&, CCnnBlob&) const {}

// --- The network -------------------------------------------------------------------------------

CCnn::CCnn() = default;
CCnn::~CCnn() = default;

void CCnn::Clear()
{
    // m_sources and m_sinks hold plain pointers to layers owned by m_layers, so the three lists
    // have to be emptied together.
    m_layers.clear();
    m_sources.clear();
    m_sinks.clear();
    m_shapedFor.clear();
}

const CCnnLayer& CCnn::GetLayer(int index) const
{
    Vtrl::CheckInternal(index >= 0 && index < GetLayerCount());
    return *m_layers[static_cast<size_t>(index)];
}

// Common end of all Add methods and of Load. Inputs may refer to earlier layers only, which rules
// out cycles and lets shape inference and running go through the list once from front to back.
int CCnn::AddLayer(std::unique_ptr<CCnnLayer> layer)
{
    Vtrl::CheckInternal(GetLayerCount() < MaxLayerCount);
    const int index = GetLayerCount();
    for (int input : layer->GetInputs()) {
        Vtrl::CheckInternal(input >= 0 && input < index);
    }
    if (layer->GetType() == LT_Source) {
        // The plain pointer stays valid when m_layers grows: growth moves the unique_ptr, not the
        // layer it owns.
        m_sources.push_back(static_cast<CCnnSourceLayer*>(layer.get()));
    } else if (layer->GetType() == LT_Sink) {
        m_sinks.push_back(static_cast<CCnnSinkLayer*>(layer.get()));
    }
    m_layers.push_back(std::move(layer));
    // The new layer has no output blob yet. Forgetting the shapes makes the next RunOnce infer
    // them again and create the blobs.
    m_shapedFor.clear();
    return index;
}

int CCnn::AddSource(const Vtrl::CUnicodeString& name, const CBlobDesc& desc, Vtrl::CPtr<ICnnSourceBlobFiller> filler)
{
    Vtrl::CheckInternal(desc.GetDataType() == CT_Float && filler);
    auto layer = std::make_unique<CCnnSourceLayer>(name, desc, std::move(filler));
    // A zero-filled blob of the declared shape, so the network can run before SetSourceBlob is
    // called.
    layer->m_blob = CCnnBlob::CreateBlob(desc);
    return AddLayer(std::move(layer));
}

int CCnn::AddSink(const Vtrl::CUnicodeString& name, int input)
{
    return AddLayer(std::make_unique<CCnnSinkLayer>(name, input));
}

int CCnn::AddConvolution(const Vtrl::CUnicodeString& name, int input, const CConvolutionDesc& desc)
{
    // Checked before construction, because the constructor already packs the weights using the
    // counts in the descriptor.
    Vtrl::CheckInternal(CConvolutionLayer::IsValidDesc(desc));
    return AddLayer(std::make_unique<CConvolutionLayer>(name, input, desc));
}

int CCnn::AddReLU(const Vtrl::CUnicodeString& name, int input)
{
    return AddLayer(std::make_unique<CReLULayer>(name, input));
}

int CCnn::AddMaxPooling(const Vtrl::CUnicodeString& name, int input, const CPoolingDesc& desc)
{
    Vtrl::CheckInternal(CMaxPoolingLayer::IsValidDesc(desc));
    return AddLayer(std::make_unique<CMaxPoolingLayer>(name, input, desc));
}

int CCnn::AddFullyConnected(const Vtrl::CUnicodeString& name, int input, const CFullyConnectedDesc& desc)
{
    Vtrl::CheckInternal(CFullyConnectedLayer::IsValidDesc(desc));
    return AddLayer(std::make_unique<CFullyConnectedLayer>(name, input, desc));
}

int CCnn::AddSigmoid(const Vtrl::CUnicodeString& name, int input)
{
    return AddLayer(std::make_unique<CSigmoidLayer>(name, input));
}

int CCnn::AddSoftmax(const Vtrl::CUnicodeString& name, int input)
{
    return AddLayer(std::make_unique<CSoftmaxLayer>(name, input));
}

int CCnn::AddFlatten(const Vtrl::CUnicodeString& name, int input)
{
    return AddLayer(std::make_unique<CFlattenLayer>(name, input));
}

int CCnn::AddConcat(const Vtrl::CUnicodeString& name, const std::vector<int>& inputs)
{
    Vtrl::CheckInternal(!inputs.empty() && static_cast<int>(inputs.size()) <= MaxLayerInputs);
    return AddLayer(std::make_unique<CConcatLayer>(name, inputs));
}

bool CCnn::InferShapes(std::vector<CBlobDesc>& outputs) const
{
    // Sized in full before the loop: the input lists hold pointers into this vector, which growing
    // it would invalidate.
    outputs.assign(m_layers.size(), CBlobDesc());
    std::vector<const CBlobDesc*> inputs;
    for (size_t i = 0; i < m_layers.size(); ++i) {
        inputs.clear();
        for (int input : m_layers[i]->GetInputs()) {
            inputs.push_back(&outputs[static_cast<size_t>(input)]);
        }
        // Stops at the first layer that refuses its inputs; the descriptors of the layers after it
        // are then still the defaults and mean nothing.
        if (!m_layers[i]->Reshape(inputs, outputs[i])) {
            return false;
        }
    }
    return true;
}

bool CCnn::IsValid() const
{
    if (m_sources.empty() || m_sinks.empty()) {
        return false;
    }
    // RunOnce needs the blobs; the fillers are what GetSourceBlobsFillers gives to callers.
    for (const CCnnSourceLayer* source : m_sources) {
        if (!source->m_filler || !source->m_blob) {
            return false;
        }
    }
    std::vector<CBlobDesc> outputs;
    return InferShapes(outputs);
}

int64_t CCnn::GetOutputsSize() const
{
    std::vector<CBlobDesc> outputs;
    // An unusable network gives -1, which cannot be mistaken for a size.
    if (!IsValid() || !InferShapes(outputs)) {
        return -1;
    }
    // Counts values, not bytes, over every layer. A sink adds its size again although it shares
    // the blob of its input.
    int64_t total = 0;
    for (const CBlobDesc& desc : outputs) {
        total += desc.BlobSize();
    }
    return total;
}

void CCnn::RunOnce()
{
    Vtrl::CheckInternal(!m_sources.empty() && !m_sinks.empty());
    std::vector<CBlobDesc> sourceDescs;
    for (const CCnnSourceLayer* source : m_sources) {
        Vtrl::CheckInternal(static_cast<bool>(source->m_blob));
        sourceDescs.push_back(source->m_blob->GetDesc());
    }
    // Output blobs are made anew only when a source shape changed since the last run. Going from
    // batch 1 to batch 4 creates them again; another run with batch 4 reuses them. An empty
    // m_shapedFor differs from any list, as there is at least one source.
    if (sourceDescs != m_shapedFor) {
        std::vector<CBlobDesc> outputs;
        Vtrl::CheckInternal(InferShapes(outputs));
        for (size_t i = 0; i < m_layers.size(); ++i) {
            CCnnLayer& layer = *m_layers[i];
            if (layer.OwnsOutput()) {
                layer.m_output = CCnnBlob::CreateBlob(outputs[i]);
            }
        }
        // Set after all blobs exist, so a failure on the way leads to another attempt in the next
        // run.
        m_shapedFor = sourceDescs;
    }
    std::vector<const CCnnBlob*> inputs;
    for (auto& layerPtr : m_layers) {
        CCnnLayer& layer = *layerPtr;
        if (layer.GetType() == LT_Source) {
            // Bound in every run and not just after a change of shape: SetSourceBlob may have put
            // in another blob of the same shape.
            layer.m_output = static_cast<CCnnSourceLayer&>(layer).m_blob;
            continue;
        }
        if (layer.GetType() == LT_Sink) {
            // The blob is shared, not copied. Its input comes earlier in the list and has its
            // output by now; a later run with unchanged shapes writes a computing layer's results
            // into the same blob.
            layer.m_output = m_layers[static_cast<size_t>(layer.GetInputs()[0])]->m_output;
            continue;
        }
        inputs.clear();
        for (int input : layer.GetInputs()) {
            inputs.push_back(m_layers[static_cast<size_t>(input)]->m_output.Get());
        }
        layer.Run(inputs, *layer.m_output);
    }
}

void CCnn::Store(Vtrl::CArchive& archive) const
{
    archive.WriteCount(GetLayerCount());
    for (const auto& layer : m_layers) {
        archive.WriteSmallValue(layer->GetType());
        archive << layer->GetName();
        archive.WriteSmallValue(static_cast<int32_t>(layer->GetInputs().size()));
        for (int input : layer->GetInputs()) {
            archive.WriteSmallValue(input);
        }
        // SerializeParams is not const because it serves both directions. With a storing archive
        // the layers here only read their members.
        const_cast<CCnnLayer&>(*layer).SerializeParams(archive);
    }
}

void CCnn::Load(Vtrl::CArchive& archive)
{
    // Loading replaces the network, so old layers go first; stored input indices count from the
    // start of the list.
    Clear();
    // A layer takes at least its type, an empty name and its input count.
    const int32_t count = archive.ReadCount(3);
    if (count > MaxLayerCount) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    for (int32_t index = 0; index < count; ++index) {
        const int32_t type = archive.ReadSmallValue();
        Vtrl::CUnicodeString name;
        archive >> name;
        const int32_t inputCount = archive.ReadSmallValue();
        // Number of inputs required by the type: none for a source, -1 for a concatenation (one or
        // more), 1 for the rest. An unknown type also passes as 1 and is refused by the switch
        // below.
        const int32_t expected = type == LT_Source ? 0 : type == LT_Concat ? -1 : 1;
        if (inputCount < 0 || inputCount > MaxLayerInputs || (expected >= 0 && inputCount != expected) ||
            (expected < 0 && inputCount < 1)) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
        std::vector<int> inputs;
        for (int32_t i = 0; i < inputCount; ++i) {
            const int32_t input = archive.ReadSmallValue();
            // The same rule as in AddLayer, tested here so that a bad file raises the archive
            // error and not the internal error.
            if (input < 0 || input >= index) {
                archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
            }
            inputs.push_back(input);
        }
        std::unique_ptr<CCnnLayer> layer;
        switch (type) {
        case LT_Source:
            // Built with placeholder parameters; SerializeParams supplies the real ones before the
            // layer joins the network. The other types below with default descriptors work the
            // same way.
            layer = std::make_unique<CCnnSourceLayer>(name, CBlobDesc(), nullptr);
            break;
        case LT_Sink:
            layer = std::make_unique<CCnnSinkLayer>(name, inputs[0]);
            break;
        case LT_Convolution:
            layer = std::make_unique<CConvolutionLayer>(name, inputs[0]);
            break;
        case LT_ReLU:
            layer = std::make_unique<CReLULayer>(name, inputs[0]);
            break;
        case LT_MaxPooling:
            layer = std::make_unique<CMaxPoolingLayer>(name, inputs[0], CPoolingDesc());
            break;
        case LT_FullyConnected:
            layer = std::make_unique<CFullyConnectedLayer>(name, inputs[0], CFullyConnectedDesc());
            break;
        case LT_Sigmoid:
            layer = std::make_unique<CSigmoidLayer>(name, inputs[0]);
            break;
        case LT_Softmax:
            layer = std::make_unique<CSoftmaxLayer>(name, inputs[0]);
            break;
        case LT_Flatten:
            layer = std::make_unique<CFlattenLayer>(name, inputs[0]);
            break;
        case LT_Concat:
            layer = std::make_unique<CConcatLayer>(name, inputs);
            break;
        default:
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
        // Parameters are read while the layer is still owned locally, so an error frees it and a
        // half-read layer never enters the list.
        layer->SerializeParams(archive);
        AddLayer(std::move(layer));
    }
    // Shapes must follow from the stored sources, and the stored batch must be affordable.
    std::vector<CBlobDesc> outputs;
    if (!InferShapes(outputs)) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    int64_t total = 0;
    for (const CBlobDesc& desc : outputs) {
        if (desc.ObjectCount() > MaxStoredBlobsSize || desc.ObjectSize() > MaxObjectSize) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
        // The running total is tested after each layer, which refuses a long chain of medium
        // layers as well as a single huge one.
        total += desc.BlobSize();
        if (total > MaxStoredBlobsSize) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
    }
    // Blobs are created last, when the shapes are known to fit and the total size has been
    // accepted.
    for (CCnnSourceLayer* source : m_sources) {
        source->m_blob = CCnnBlob::CreateBlob(source->m_desc);
    }
}

void CCnn::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        Store(archive);
        return;
    }
    try {
        Load(archive);
    } catch (...) {
        // A failed load leaves an empty network and not the first few layers; the error then goes
        // on to the caller.
        Clear();
        throw;
    }
}

// --- Wrapper ----------------------------------------------------------------------------------

CCnnWrapper::CCnnWrapper() = default;
CCnnWrapper::~CCnnWrapper() = default;

void CCnnWrapper::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    m_net.Serialize(archive);
}

void CCnnWrapper::GetSourceBlobsFillers(std::vector<Vtrl::CPtr<ICnnSourceBlobFiller>>& fillers) const
{
    fillers.clear();
    // Fillers come in the order in which the sources were added, so position i here belongs to
    // index i of GetSourceBlob and SetSourceBlob.
    for (const CCnnSourceLayer* source : m_net.GetSourceLayers()) {
        fillers.push_back(source->GetFiller());
    }
}

Vtrl::CPtr<CCnnBlob> CCnnWrapper::GetSourceBlob(int index) const
{
    Vtrl::CheckInternal(index >= 0 && index < GetSourceBlobCount());
    return m_net.GetSourceLayers()[static_cast<size_t>(index)]->GetBlob();
}

void CCnnWrapper::SetSourceBlob(int index, const Vtrl::CPtr<CCnnBlob>& blob)
{
    Vtrl::CheckInternal(index >= 0 && index < GetSourceBlobCount() && blob);
    CCnnSourceLayer* source = m_net.m_sources[static_cast<size_t>(index)];
    // Compared with the declared shape and not with the current blob. Type, height, width, depth
    // and channels must agree, while the batch dimensions are free.
    Vtrl::CheckInternal(blob->GetDesc().HasSameObjectShape(source->m_desc));
    // The blob is shared with the caller, so values written to it later are seen by the next run.
    // A changed batch size is picked up there too.
    source->m_blob = blob;
}

ICnnWrapperAccess::~ICnnWrapperAccess() = default;

void CCnnLoadableWrapper::LoadWrapper(Vtrl::CArchive& archive)
{
    Vtrl::CheckInternal(archive.IsLoading());
    GetCnnWrapper().Serialize(archive);
}

// Copies through an in-memory archive: the target's network is replaced as a whole, with layers,
// weights and fillers. Contents of source blobs are not carried over, and a failed load leaves the
// target empty.
void CCnnCopyableWeights::CopyWeightsFrom(const ICnnWrapperAccess& other)
{
    Vtrl::CMemoryFile file;
    {
        Vtrl::CArchive store(file, Vtrl::CArchive::Store);
        // Serialize is not const because it also loads; with a storing archive it leaves the other
        // network unchanged.
        const_cast<CCnnWrapper&>(other.GetCnnWrapper()).Serialize(store);
        store.Close();
    }
    // Writing left the position at the end of the file, and loading has to start at its beginning.
    file.Seek(0, 0);
    Vtrl::CArchive load(file, Vtrl::CArchive::Load);
    GetCnnWrapper().Serialize(load);
}

} // namespace Nvrx

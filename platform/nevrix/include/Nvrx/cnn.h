// A minimal forward-only float32 convolutional network.
//
// Blobs hold 32-bit values in seven dimensions (batch length, batch width, list size, height,
// width, depth, channels), channels fastest. Object i of a blob (the product of the three batch
// dimensions counts the objects) is the run of ObjectSize() values from i * ObjectSize(): rows top
// to bottom, then pixels left to right, then depth, then channels.
//
// A network is a list of layers, each reading the outputs of earlier layers: sources (an input
// blob and the filler object that writes it), convolution with bias, ReLU, max pooling, fully
// connected, sigmoid, softmax over the channels, flatten, concatenation along the channels, and
// sinks (the outputs). Layers keep the batch dimensions of their first input and work on each
// object alone. Convolution and pooling need depth 1. The arithmetic order is fixed, so results
// are the same on every run and with every compiler.
//
// The stored form (CCnnWrapper::Serialize, docs/nevrix.md) names the filler class of every
// source; it is created by name through the framework.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Nvrx/defs.h"
#include "Vtrl/archive.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

namespace Nvrx {

enum TBlobDim { BD_BatchLength = 0, BD_BatchWidth, BD_ListSize, BD_Height, BD_Width, BD_Depth, BD_Channels, BD_Count };

// The element type of a blob, also called its packing.
enum TBlobType {
    CT_Float = 1,
    CT_Int = 2,
};

class NVRX_API CBlobDesc {
public:
    // Every dimension 1.
    explicit CBlobDesc(TBlobType type = CT_Float);

    TBlobType GetDataType() const { return m_type; }
    void SetDataType(TBlobType type);
    // Dimension `dim` (BD_*); sizes are at least 1 (the internal error otherwise).
    int DimSize(int dim) const;
    void SetDimSize(int dim, int size);
    int BatchLength() const { return m_dims[BD_BatchLength]; }
    int BatchWidth() const { return m_dims[BD_BatchWidth]; }
    int ListSize() const { return m_dims[BD_ListSize]; }
    int Height() const { return m_dims[BD_Height]; }
    int Width() const { return m_dims[BD_Width]; }
    int Depth() const { return m_dims[BD_Depth]; }
    int Channels() const { return m_dims[BD_Channels]; }
    // Batch length x batch width x list size, saturated at INT64_MAX.
    int64_t ObjectCount() const;
    // Height x width x depth x channels, saturated at INT64_MAX.
    int64_t ObjectSize() const;
    // ObjectCount() x ObjectSize(), saturated at INT64_MAX.
    int64_t BlobSize() const;
    // Equal types and dimensions.
    bool operator==(const CBlobDesc& other) const;
    // Equal types and object dimensions (the batch dimensions may differ).
    bool HasSameObjectShape(const CBlobDesc& other) const;

private:
    TBlobType m_type;
    int m_dims[BD_Count];
};

class NVRX_API CCnnBlob : public Vtrl::IObject {
public:
    // The most values one blob holds.
    static constexpr int64_t MaxBlobSize = int64_t{1} << 28;

    // A new blob of zeros with these dimensions and element type; more than MaxBlobSize values is
    // the internal error.
    static Vtrl::CPtr<CCnnBlob> CreateBlob(const CBlobDesc& desc, TBlobType type);
    static Vtrl::CPtr<CCnnBlob> CreateBlob(const CBlobDesc& desc) { return CreateBlob(desc, desc.GetDataType()); }

    const CBlobDesc& GetDesc() const { return m_desc; }
    TBlobType GetDataType() const { return m_desc.GetDataType(); }
    int64_t GetDataSize() const { return m_desc.BlobSize(); }
    // The values of a float blob (the internal error for an int blob), and of an int blob.
    float* GetFloatData();
    const float* GetFloatData() const;
    int32_t* GetIntData();
    const int32_t* GetIntData() const;

private:
    explicit CCnnBlob(const CBlobDesc& desc);
    CBlobDesc m_desc;
    std::vector<float> m_floats;
    std::vector<int32_t> m_ints;
};

// Copies between plain memory and blobs. A range outside the blob, a null pointer with a positive
// count or an int blob is the internal error.
class NVRX_API CMathEngine {
public:
    // `count` floats from `source` into the blob, starting at value `offset`.
    static void DataExchange(CCnnBlob& blob, int64_t offset, const float* source, int64_t count);
    // `count` floats of the blob from value `offset` into `target`.
    static void DataExchange(float* target, const CCnnBlob& blob, int64_t offset, int64_t count);
};

// The object that writes the inputs of one source blob, created by its registered name when a
// network is read. The typed fill operations belong to the interfaces that derive from it.
class NVRX_API ICnnSourceBlobFiller : public virtual Vtrl::IObject {
public:
    // Slot 0: prepares the filler before the objects of a run are filled.
    virtual void Reset() = 0;
};

enum TCnnLayerType {
    LT_Source = 1,
    LT_Sink = 2,
    LT_Convolution = 3,
    LT_ReLU = 4,
    LT_MaxPooling = 5,
    LT_FullyConnected = 6,
    LT_Sigmoid = 7,
    LT_Softmax = 8,
    LT_Flatten = 9,
    LT_Concat = 10,
};

class CCnn;

class NVRX_API CCnnLayer {
public:
    virtual ~CCnnLayer();
    TCnnLayerType GetType() const { return m_type; }
    const Vtrl::CUnicodeString& GetName() const { return m_name; }
    // Indices of the layers whose outputs this layer reads; all below its own index.
    const std::vector<int>& GetInputs() const { return m_inputs; }
    // The output of the last run (null before the first).
    const Vtrl::CPtr<CCnnBlob>& GetOutput() const { return m_output; }

protected:
    CCnnLayer(TCnnLayerType type, Vtrl::CUnicodeString name, std::vector<int> inputs);

private:
    friend class CCnn;
    // The output dimensions for these inputs; false when they do not fit the layer.
    virtual bool Reshape(const std::vector<const CBlobDesc*>& inputs, CBlobDesc& output) const = 0;
    virtual void Run(const std::vector<const CCnnBlob*>& inputs, CCnnBlob& output) const = 0;
    // Reads or writes what follows the layer's type, name and inputs.
    virtual void SerializeParams(Vtrl::CArchive& archive) = 0;
    // Whether the layer's output is a blob of its own (sources and sinks hand one on).
    virtual bool OwnsOutput() const { return true; }

    TCnnLayerType m_type;
    Vtrl::CUnicodeString m_name;
    std::vector<int> m_inputs;
    Vtrl::CPtr<CCnnBlob> m_output;
};

// An input: the blob the caller fills and the filler named by the stored network.
class NVRX_API CCnnSourceLayer : public CCnnLayer {
public:
    CCnnSourceLayer(Vtrl::CUnicodeString name, const CBlobDesc& desc, Vtrl::CPtr<ICnnSourceBlobFiller> filler);
    const Vtrl::CPtr<CCnnBlob>& GetBlob() const { return m_blob; }
    const Vtrl::CPtr<ICnnSourceBlobFiller>& GetFiller() const { return m_filler; }

private:
    friend class CCnn;
    friend class CCnnWrapper;
    bool Reshape(const std::vector<const CBlobDesc*>& inputs, CBlobDesc& output) const override;
    void Run(const std::vector<const CCnnBlob*>& inputs, CCnnBlob& output) const override;
    void SerializeParams(Vtrl::CArchive& archive) override;
    bool OwnsOutput() const override { return false; }

    CBlobDesc m_desc;
    Vtrl::CPtr<CCnnBlob> m_blob;
    Vtrl::CPtr<ICnnSourceBlobFiller> m_filler;
};

// An output: after a run, its blob is the output of its input layer.
class NVRX_API CCnnSinkLayer : public CCnnLayer {
public:
    CCnnSinkLayer(Vtrl::CUnicodeString name, int input);
    // The blob of the last run (null before the first).
    Vtrl::CPtr<CCnnBlob> GetBlob() const { return GetOutput(); }

private:
    bool Reshape(const std::vector<const CBlobDesc*>& inputs, CBlobDesc& output) const override;
    void Run(const std::vector<const CCnnBlob*>& inputs, CCnnBlob& output) const override;
    void SerializeParams(Vtrl::CArchive&) override {}
    bool OwnsOutput() const override { return false; }
};

// Parameters of the computing layers, for building networks in code. Weights are laid out as
// stored: convolution filter f, row ky, column kx, input channel c at
// ((f * FilterHeight + ky) * FilterWidth + kx) * InputChannels + c; fully connected output o,
// input i at o * InputSize + i (the input object in blob order).
struct CConvolutionDesc {
    int FilterCount = 1;
    int FilterHeight = 1;
    int FilterWidth = 1;
    int StrideHeight = 1;
    int StrideWidth = 1;
    int PaddingHeight = 0;
    int PaddingWidth = 0;
    int InputChannels = 1;
    std::vector<float> Weights;
    std::vector<float> Bias;
};

struct CPoolingDesc {
    int FilterHeight = 2;
    int FilterWidth = 2;
    int StrideHeight = 2;
    int StrideWidth = 2;
};

struct CFullyConnectedDesc {
    int OutputCount = 1;
    int InputSize = 1;
    std::vector<float> Weights;
    std::vector<float> Bias;
};

class NVRX_API CCnn {
public:
    // Limits of a stored network: layers, inputs of one layer, values of one object of any
    // layer's output, and values of all blobs of the stored batch sizes together.
    static constexpr int MaxLayerCount = 4096;
    static constexpr int MaxLayerInputs = 64;
    static constexpr int64_t MaxObjectSize = int64_t{1} << 22;
    static constexpr int64_t MaxStoredBlobsSize = int64_t{1} << 22;

    CCnn();
    ~CCnn();
    CCnn(const CCnn&) = delete;
    CCnn& operator=(const CCnn&) = delete;

    // Building in code; each returns the new layer's index. Invalid parameters (inputs that are
    // not earlier layers, sizes below 1, weight counts that do not match) are the internal error;
    // shapes are checked by IsValid and RunOnce.
    int AddSource(const Vtrl::CUnicodeString& name, const CBlobDesc& desc, Vtrl::CPtr<ICnnSourceBlobFiller> filler);
    int AddSink(const Vtrl::CUnicodeString& name, int input);
    int AddConvolution(const Vtrl::CUnicodeString& name, int input, const CConvolutionDesc& desc);
    int AddReLU(const Vtrl::CUnicodeString& name, int input);
    int AddMaxPooling(const Vtrl::CUnicodeString& name, int input, const CPoolingDesc& desc);
    int AddFullyConnected(const Vtrl::CUnicodeString& name, int input, const CFullyConnectedDesc& desc);
    int AddSigmoid(const Vtrl::CUnicodeString& name, int input);
    int AddSoftmax(const Vtrl::CUnicodeString& name, int input);
    int AddFlatten(const Vtrl::CUnicodeString& name, int input);
    int AddConcat(const Vtrl::CUnicodeString& name, const std::vector<int>& inputs);

    int GetLayerCount() const { return static_cast<int>(m_layers.size()); }
    const CCnnLayer& GetLayer(int index) const;
    const std::vector<CCnnSourceLayer*>& GetSourceLayers() const { return m_sources; }
    const std::vector<CCnnSinkLayer*>& GetSinkLayers() const { return m_sinks; }

    // Whether the network has a source and a sink, every source a filler, and every layer's
    // shape follows from the current source blobs.
    bool IsValid() const;
    // One forward pass over the current source blobs; a network that is not valid is the
    // internal error.
    void RunOnce();
    // The values of all layer outputs for the current source blobs (-1 when the network is not
    // valid): what a run allocates.
    int64_t GetOutputsSize() const;

    void Serialize(Vtrl::CArchive& archive);
    // Removes every layer.
    void Clear();

private:
    friend class CCnnWrapper;
    std::vector<std::unique_ptr<CCnnLayer>> m_layers;
    std::vector<CCnnSourceLayer*> m_sources;
    std::vector<CCnnSinkLayer*> m_sinks;
    // The source descriptions of the last reshape; a run reshapes when they changed.
    std::vector<CBlobDesc> m_shapedFor;

    int AddLayer(std::unique_ptr<CCnnLayer> layer);
    bool InferShapes(std::vector<CBlobDesc>& outputs) const;
    void Load(Vtrl::CArchive& archive);
    void Store(Vtrl::CArchive& archive) const;
};

// A network with its source blobs and fillers, as the library holds it.
class NVRX_API CCnnWrapper {
public:
    CCnnWrapper();
    ~CCnnWrapper();
    CCnnWrapper(const CCnnWrapper&) = delete;
    CCnnWrapper& operator=(const CCnnWrapper&) = delete;

    // Version 0; damaged data, a filler that is not an ICnnSourceBlobFiller, shapes that do not
    // follow or sizes beyond the CCnn limits are ERR_BAD_ARCHIVE (the wrapper is then empty).
    void Serialize(Vtrl::CArchive& archive);
    bool IsValid() const { return m_net.IsValid(); }

    int GetSourceBlobCount() const { return static_cast<int>(m_net.GetSourceLayers().size()); }
    // The filler of every source, in source order, with a reference each.
    void GetSourceBlobsFillers(std::vector<Vtrl::CPtr<ICnnSourceBlobFiller>>& fillers) const;
    Vtrl::CPtr<CCnnBlob> GetSourceBlob(int index) const;
    // Installs a new blob for source `index`: its object dimensions and type must be those of
    // the stored source (the batch dimensions may differ); the internal error otherwise.
    void SetSourceBlob(int index, const Vtrl::CPtr<CCnnBlob>& blob);
    // The sink layers, in layer order.
    const std::vector<CCnnSinkLayer*>& GetSinkLayers() const { return m_net.GetSinkLayers(); }

    CCnn& GetNet() { return m_net; }
    const CCnn& GetNet() const { return m_net; }

private:
    CCnn m_net;
};

// Access to the wrapper of an object that holds one.
class NVRX_API ICnnWrapperAccess {
public:
    virtual ~ICnnWrapperAccess();
    virtual CCnnWrapper& GetCnnWrapper() = 0;
    virtual const CCnnWrapper& GetCnnWrapper() const = 0;
};

// Loading the wrapper from an archive.
class NVRX_API CCnnLoadableWrapper : public virtual ICnnWrapperAccess {
public:
    void LoadWrapper(Vtrl::CArchive& archive);
};

// Copying the whole network (layers, weights and fillers) from another holder.
class NVRX_API CCnnCopyableWeights : public virtual ICnnWrapperAccess {
public:
    void CopyWeightsFrom(const ICnnWrapperAccess& other);
};

} // namespace Nvrx

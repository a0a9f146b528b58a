// Image::CCnnPassportCropClassifier: a passport page network, its archive form and its batch run.
#include "passports/cnnpassportcropclassifier.h"

#include <vector>

#include "Image/sourceblobfillers.h"
#include "Vtrl/archive.h"
#include "Vtrl/errors.h"

namespace Image {

namespace {

// Scores image crops with a loaded network, one float per crop. m_network holds the model, while a
// batch takes a private copy, resizes its inputs, fills them, runs it once, reads the scores and
// hands the copy back as m_spare for the next batch. m_spareLock guards m_spare alone, so
// m_network must not be changed or loaded while batches run. Whatever may change m_network first
// drops the spare, since a later batch would otherwise run on the old weights.
const Vtrl::CClassRegistration<CCnnPassportCropClassifier, ICnnPassportCropClassifier, Nvrx::ICnnWrapperAccess>
    g_registration(u"Image.CCnnPassportCropClassifier", Vtrl::CF_Archive);

using CFillers = std::vector<Vtrl::CPtr<Nvrx::ICnnSourceBlobFiller>>;

// The fillers of kind Filler among `fillers`: how many, and the index of the first (-1 for none).
struct CFillerPlace {
    int32_t Index = -1;
    int32_t Count = 0;
};

// The index returned is used by the callers as the source blob's index too. Counting goes on after
// the first match so that they can refuse duplicates: for a geometry filler followed by an image
// filler, a search for the image one gives Index 1, Count 1.
template <class Filler> CFillerPlace FindFiller(const CFillers& fillers)
{
    CFillerPlace place;
    for (size_t i = 0; i < fillers.size(); ++i) {
        if (dynamic_cast<Filler*>(fillers[i].Get()) != nullptr) {
            if (place.Count == 0) {
                place.Index = static_cast<int32_t>(i);
            }
            ++place.Count;
        }
    }
    return place;
}

} // namespace

// The network of one run: layers, weights and fillers copied from the model, so that the run's
// blobs belong to it alone.
class CCnnPassportCropClassifier::CRunNetwork final : public Nvrx::CCnnCopyableWeights {
public:
    // The model is taken as const, so copying cannot reach the GetCnnWrapper overload that drops
    // the spare.
    explicit CRunNetwork(const Nvrx::ICnnWrapperAccess& model) { CopyWeightsFrom(model); }
    Nvrx::CCnnWrapper& GetCnnWrapper() override { return m_network; }
    const Nvrx::CCnnWrapper& GetCnnWrapper() const override { return m_network; }

private:
    Nvrx::CCnnWrapper m_network;
};

// Constructor and destructor are defined here because m_spare's deleter needs the complete
// CRunNetwork, which the header only declares.
CCnnPassportCropClassifier::CCnnPassportCropClassifier() = default;
CCnnPassportCropClassifier::~CCnnPassportCropClassifier() = default;

Nvrx::CCnnWrapper& CCnnPassportCropClassifier::GetCnnWrapper()
{
    DropRunNetwork();
    return m_network;
}

// Hands over the spare, leaving m_spare null, or builds a new copy. The copy is made after the
// lock is released, so other threads need not wait for it.
std::unique_ptr<CCnnPassportCropClassifier::CRunNetwork> CCnnPassportCropClassifier::TakeRunNetwork()
{
    {
        const std::lock_guard lock(m_spareLock);
        if (m_spare) {
            return std::move(m_spare);
        }
    }
    return std::make_unique<CRunNetwork>(*this);
}

// When two batches overlap, the first to finish leaves its network here; the second finds the
// place taken, and its network is destroyed with the parameter.
void CCnnPassportCropClassifier::KeepRunNetwork(std::unique_ptr<CRunNetwork> network)
{
    const std::lock_guard lock(m_spareLock);
    if (!m_spare) {
        m_spare = std::move(network);
    }
}

void CCnnPassportCropClassifier::DropRunNetwork()
{
    // Declared before the lock, so it is destroyed after it: the network is freed with the mutex
    // already released.
    std::unique_ptr<CRunNetwork> dropped;
    const std::lock_guard lock(m_spareLock);
    dropped = std::move(m_spare);
}

void CCnnPassportCropClassifier::ResizeSourceBlobs(Nvrx::CCnnWrapper& network, int32_t batchSize)
{
    for (int index = 0; index < network.GetSourceBlobCount(); ++index) {
        const Vtrl::CPtr<Nvrx::CCnnBlob> installed = network.GetSourceBlob(index);
        Nvrx::CBlobDesc desc = installed->GetDesc();
        desc.SetDimSize(Nvrx::BD_BatchLength, batchSize);
        desc.SetDimSize(Nvrx::BD_BatchWidth, 1);
        // A batch of 4 after a batch of 4 keeps its blobs; a batch of 3 after it gets new ones.
        if (!(desc == installed->GetDesc())) {
            network.SetSourceBlob(index, Nvrx::CCnnBlob::CreateBlob(desc, desc.GetDataType()));
        }
    }
}

void CCnnPassportCropClassifier::ClassifyBatch(const Vtrl::CObjectArray<IImage>& images,
                                               const Vtrl::CArray<Vtrl::CArray<float>>& features,
                                               Vtrl::CArray<float>& scores)
{
    const int32_t count = images.GetSize();
    // One feature vector per image is required even when the network has no geometry input; the
    // vectors may then be empty.
    Vtrl::CheckInternal(features.GetSize() == count);
    scores.DeleteAll();
    // No crops, no run: a blob holds at least one object.
    if (count == 0) {
        return;
    }
    // A run that fails takes its network with it.
    std::unique_ptr<CRunNetwork> run = TakeRunNetwork();
    Nvrx::CCnnWrapper& network = run->GetCnnWrapper();
    ResizeSourceBlobs(network, count);

    CFillers fillers;
    network.GetSourceBlobsFillers(fillers);
    const CFillerPlace image = FindFiller<IImageSourceBlobFiller>(fillers);
    // This check must come before the index is used: with no image filler Index is -1.
    Vtrl::CheckInternal(image.Count == 1);
    const CFillerPlace geometry = FindFiller<IGeometryFeaturesSourceBlobFiller>(fillers);
    Vtrl::CheckInternal(geometry.Count <= 1);
    auto& imageFiller = dynamic_cast<IImageSourceBlobFiller&>(*fillers[static_cast<size_t>(image.Index)]);
    Nvrx::CCnnBlob& imageBlob = *network.GetSourceBlob(image.Index);
    // Image i fills object i of the blob, which is what ties scores[i] to images[i].
    for (int32_t i = 0; i < count; ++i) {
        imageFiller.Fill(images[i], imageBlob, i);
    }
    // The feature vectors are ignored by a network without a geometry input.
    if (geometry.Count == 1) {
        auto& geometryFiller =
            dynamic_cast<IGeometryFeaturesSourceBlobFiller&>(*fillers[static_cast<size_t>(geometry.Index)]);
        Nvrx::CCnnBlob& geometryBlob = *network.GetSourceBlob(geometry.Index);
        for (int32_t i = 0; i < count; ++i) {
            geometryFiller.Fill(features[i], geometryBlob, i);
        }
    }

    network.GetNet().RunOnce();
    Vtrl::CheckInternal(network.GetSinkLayers().size() == 1);
    const Vtrl::CPtr<Nvrx::CCnnBlob> output = network.GetSinkLayers()[0]->GetBlob();
    // One float per crop: 3 crops need exactly 3 values, and a network giving two per crop fails
    // here.
    Vtrl::CheckInternal(output && output->GetDataType() == Nvrx::CT_Float && output->GetDataSize() == count);
    scores.SetSize(count);
    Nvrx::CMathEngine::DataExchange(scores.GetPtr(), *output, 0, count);
    // Returned only after the scores are copied out, because another thread may take the network
    // and overwrite its blobs at once.
    KeepRunNetwork(std::move(run));
}

float CCnnPassportCropClassifier::Classify(const Vtrl::CPtr<IImage>& image, const Vtrl::CArray<float>& features)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CObjectArray<IImage> images;
    images.Add(image);
    Vtrl::CArray<Vtrl::CArray<float>> vectors;
    vectors.Add(features);
    Vtrl::CArray<float> scores;
    ClassifyBatch(images, vectors, scores);
    Vtrl::CheckInternal(scores.GetSize() == 1);
    return scores[0];
}

// The last condition refuses fillers of other kinds: one image, one geometry and one foreign
// filler give 1 + 1 against a size of 3.
bool CCnnPassportCropClassifier::IsValid() const
{
    if (!m_network.IsValid()) {
        return false;
    }
    CFillers fillers;
    m_network.GetSourceBlobsFillers(fillers);
    const CFillerPlace image = FindFiller<IImageSourceBlobFiller>(fillers);
    const CFillerPlace geometry = FindFiller<IGeometryFeaturesSourceBlobFiller>(fillers);
    return image.Count == 1 && geometry.Count <= 1 &&
           static_cast<size_t>(image.Count + geometry.Count) == fillers.size();
}

void CCnnPassportCropClassifier::Clear()
{
    DropRunNetwork();
    m_network.GetNet().Clear();
    m_classIndex = -1;
}

// Both branches must keep the same order: version, network, class index. Loading drops the spare
// before anything is read, and any exception on the way empties the object before it is passed on.
void CCnnPassportCropClassifier::Serialize(Vtrl::CArchive& archive)
{
    if (archive.IsStoring()) {
        archive.SerializeVersion(0);
        m_network.Serialize(archive);
        archive << m_classIndex;
        // Written all the same, so the fault shows with its data.
        if (!IsValid()) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
        return;
    }
    DropRunNetwork();
    try {
        // Any version but 0 is damage: there is no newer form to refuse.
        if (archive.ReadSmallValue() != 0) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
        LoadWrapper(archive);
        archive >> m_classIndex;
        if (!IsValid()) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
    } catch (...) {
        Clear();
        throw;
    }
}

bool CCnnPassportCropClassifier::IsPassportPagesNetwork(const Nvrx::ICnnWrapperAccess& model)
{
    const Nvrx::CCnnWrapper& wrapper = model.GetCnnWrapper();
    // The count of sources is settled first because the lines below read blob 0 and filler 0.
    if (!wrapper.IsValid() || wrapper.GetSourceBlobCount() != 1 || wrapper.GetSinkLayers().size() != 1) {
        return false;
    }
    CFillers fillers;
    wrapper.GetSourceBlobsFillers(fillers);
    const Nvrx::CBlobDesc& input = wrapper.GetSourceBlob(0)->GetDesc();
    if (dynamic_cast<IImageSourceBlobFiller*>(fillers[0].Get()) == nullptr || input.GetDataType() != Nvrx::CT_Float ||
        input.Height() != PassportPageCropSide || input.Width() != PassportPageCropSide || input.Depth() != 1 ||
        input.Channels() != 3) {
        return false;
    }
    // The sink's shape for one crop: the run infers it, on a copy whose blobs go with it.
    CRunNetwork run(model);
    Nvrx::CCnnWrapper& network = run.GetCnnWrapper();
    ResizeSourceBlobs(network, 1);
    network.GetNet().RunOnce();
    const Vtrl::CPtr<Nvrx::CCnnBlob> output = network.GetSinkLayers()[0]->GetBlob();
    // With a batch of one, the data size is the number of values per crop, so a sink with two
    // outputs gives 2 and is refused.
    return output && output->GetDataType() == Nvrx::CT_Float && output->GetDataSize() == 1;
}

} // namespace Image

// Image::CCnnPassportCropClassifier ("Image.CCnnPassportCropClassifier"): one passport page
// network of the machine-learning layer, fed by the library's input fillers.
//
// Archive form (docs/nevrix.md, "Passport page classifier"): a version (small value, 0), the
// network's stored form (Nvrx::CCnnWrapper::Serialize) and the class index (int32, little-endian).
// The network's inputs are one "ImageSourceBlobFiller" source and at most one
// "GeometryFeaturesSourceBlobFiller" source; any other filler, another version, or damage is
// ERR_BAD_ARCHIVE with the archive's name, and leaves the classifier empty, as created.
//
// Threads: the loaded network is only read. Every batch runs on a network of its own, copied
// from it, so one classifier (the patterns manager hands the same two to every caller in the
// process) may classify in several threads at once. The network of the last batch is kept for the
// next one, whose blobs it reuses when the batch size repeats (a fresh copy's blobs are zeroed
// pages of the system's, half of a batch's time); a batch that finds it taken copies anew.
// The kept copy is dropped when the network is read or its reference is asked for, so build a
// network in code before classifying with it, not through a reference taken before a batch.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "Image/cnnpassportcropclassifier.h"
#include "Nvrx/cnn.h"

namespace Image {

// The side of the square colour crops a passport-pages network takes.
inline constexpr int32_t PassportPageCropSide = 80;

class CCnnPassportCropClassifier : public ICnnPassportCropClassifier,
                                   public Nvrx::CCnnCopyableWeights,
                                   public Nvrx::CCnnLoadableWrapper {
public:
    CCnnPassportCropClassifier();
    ~CCnnPassportCropClassifier() override;

    // The reference may change the network: the kept run network goes.
    Nvrx::CCnnWrapper& GetCnnWrapper() override;
    const Nvrx::CCnnWrapper& GetCnnWrapper() const override { return m_network; }
    float Classify(const Vtrl::CPtr<IImage>& image, const Vtrl::CArray<float>& features) override;
    void ClassifyBatch(const Vtrl::CObjectArray<IImage>& images, const Vtrl::CArray<Vtrl::CArray<float>>& features,
                       Vtrl::CArray<float>& scores) override;
    int32_t GetClassIndex() const override { return m_classIndex; }
    void SetClassIndex(int32_t classIndex) override { m_classIndex = classIndex; }
    bool IsValid() const override;
    void Serialize(Vtrl::CArchive& archive) override;

    // Whether a loaded network is one a passport-pages model file may hold: exactly one input, a
    // colour image of PassportPageCropSide x PassportPageCropSide pixels through the image filler,
    // and exactly one sink that gives one float per crop. The output's shape follows from running a
    // copy of the network once on one blank crop; `model` itself is not touched.
    static bool IsPassportPagesNetwork(const Nvrx::ICnnWrapperAccess& model);

private:
    class CRunNetwork;

    Nvrx::CCnnWrapper m_network;
    int32_t m_classIndex = -1;
    // The network of the last batch, free for the next (null when taken or dropped).
    std::mutex m_spareLock;
    std::unique_ptr<CRunNetwork> m_spare;

    // Gives every source of `network` a blob of `batchSize` objects (batch length `batchSize`,
    // batch width 1) of the same type: a new one unless the installed one has that shape already
    // (every value of its objects is filled before a run).
    static void ResizeSourceBlobs(Nvrx::CCnnWrapper& network, int32_t batchSize);
    std::unique_ptr<CRunNetwork> TakeRunNetwork();
    void KeepRunNetwork(std::unique_ptr<CRunNetwork> network);
    void DropRunNetwork();
    void Clear();
};

} // namespace Image

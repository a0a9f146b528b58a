// The filler of a network's feature-vector input.
#include "classifiers/geometryfeaturessourceblobfiller.h"

namespace Image {

namespace {

const Vtrl::CClassRegistration<CGeometryFeaturesSourceBlobFiller, IGeometryFeaturesSourceBlobFiller,
                               Nvrx::ICnnSourceBlobFiller>
    g_registration(u"GeometryFeaturesSourceBlobFiller", Vtrl::CF_Archive);

} // namespace

void CGeometryFeaturesSourceBlobFiller::Fill(const Vtrl::CArray<float>& features, Nvrx::CCnnBlob& blob,
                                             int32_t objectIndex)
{
    const Nvrx::CBlobDesc& desc = blob.GetDesc();
    Vtrl::CheckInternal(desc.Width() == 1 && desc.Height() == 1);
    Vtrl::CheckInternal(features.GetSize() == desc.Channels());
    Vtrl::CheckInternal(objectIndex >= 0 && objectIndex < desc.ObjectCount());
    // A depth above 1 would leave part of the object unwritten.
    Vtrl::CheckInternal(desc.Depth() == 1);
    Nvrx::CMathEngine::DataExchange(blob, objectIndex * desc.ObjectSize(), features.GetPtr(), features.GetSize());
}

} // namespace Image

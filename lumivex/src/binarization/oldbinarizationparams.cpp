// The old binarizer's parameters and their archive form.
#include "binarization/oldbinarizationparams.h"

#include "Vtrl/object.h"

namespace Image {

namespace {

// Registers the parameter class under its archive-capable name, and stores or loads its single
// refine flag behind a version mark.
const Vtrl::CClassRegistration<COldBinarizationParams, IOldBinarizationParams> g_registration(OldBinarizationParamsName,
                                                                                              Vtrl::CF_Archive);

} // namespace

void COldBinarizationParams::Serialize(Vtrl::CArchive& archive)
{
    if (archive.IsStoring()) {
        archive.SerializeVersion(CurrentVersion);
        archive << m_refine;
        return;
    }
    archive.SerializeVersion(CurrentVersion);
    // The read goes into a local, so an archive error raised here leaves m_refine unchanged.
    bool refine = false;
    archive >> refine;
    m_refine = refine;
}

} // namespace Image

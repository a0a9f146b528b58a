// Fuzz harness for the EXIF reader of the format modules: the input is an EXIF block (a JPEG APP1
// payload or a PNG eXIf chunk). Reading never raises; a sanitizer report, a hang or a large
// allocation is a finding.
#include <cstdint>

#include "common/metadatafill.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Vtrl::CPtr<Image::IMetadata> root = Formats::NewRootMetadata();
    Formats::FillMetadataFromExif(data, size, *root);
    // The derived keys walk what was filed.
    root->GetEntry(u"orientation");
    root->GetEntry(u"isPhoto");
    root->GetEntry(u"exif.focalPlaneXResolution");
    return 0;
}

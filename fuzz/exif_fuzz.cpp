// Fuzz harness for the EXIF reader: a TIFF structure (the body of an EXIF segment) into metadata.
//
// Input: the structure's bytes. Every entry stored is read back through its getters. The reader
// reports damage by storing less, never by an error: any exception, a crash, a sanitizer report, a
// hang or a huge allocation is a finding.
#include <cstdint>

#include "Image/metadata.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "exif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Vtrl::CPtr<Image::IMetadata> root = Vtrl::CreateObject<Image::IMetadata>(u"Image.RootMetadata");
    Jpeg::ReadExifTags(data, size, *root);
    Vtrl::CArray<Vtrl::CUnicodeString> names;
    root->GetEntryNames(names, true);
    for (const Vtrl::CUnicodeString& name : names) {
        Vtrl::CPtr<Image::IMetadataEntry> entry = root->GetEntry(name);
        Vtrl::CArray<int64_t> integers;
        Vtrl::CArray<double> doubles;
        Vtrl::CArray<Vtrl::rational> rationals;
        Vtrl::CArray<Vtrl::CUnicodeString> strings;
        Vtrl::CArray<uint8_t> bytes;
        entry->GetIntegers(integers);
        entry->GetDoubles(doubles);
        entry->GetRationals(rationals);
        entry->GetStrings(strings);
        entry->GetBytes(bytes);
    }
    // The derived keys read the same tags.
    for (const char16_t* key : {u"orientation", u"exif.brightness", u"exif.focalPlaneXResolution", u"isPhoto"}) {
        root->GetEntry(key);
    }
    return 0;
}

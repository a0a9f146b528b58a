// Fuzz harness for the archives of the image document's records: the parameters record, the
// coordinate converters record and the create-document mode ("Image.CreateDocumentMode").
//
// Input: one byte choosing the record (modulo 3), then the input of the archive round trip
// (TestSupport::FuzzArchiveRoundTrip: a control byte, then the archive). Damaged data must end in
// a check error and leave the record as it was; a record that loads must store the same bytes
// again (so nothing it accepts is refused when it is stored).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Image/createdocumentmode.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "document/records/documentconverters.h"
#include "document/records/documentparams.h"
#include "streamfile.h"
#include "transforms/converters/identicalconverter.h"

namespace {

Vtrl::CPtr<Vtrl::IObject> Make(uint8_t selector)
{
    switch (selector % 3) {
    case 0:
        return Vtrl::CPtr<Vtrl::IObject>(new Image::CDocumentParams());
    case 1: {
        Vtrl::CPtr<Image::CDocumentCoordinateConverters> record(new Image::CDocumentCoordinateConverters());
        record->First = new Image::CIdenticalCoordinatesConverter(Vtrl::CSize(3, 4));
        record->Second = record->First;
        return record;
    }
    default:
        return Vtrl::DoCreateObject(Image::CreateDocumentModeName);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    Vtrl::InitializeModules();
    const uint8_t selector = data[0];
    TestSupport::FuzzArchiveRoundTrip(data + 1, size - 1, [selector] { return Make(selector); });
    TestSupport::FuzzDamageLeavesObjectAsItWas(data + 1, size - 1, [selector] { return Make(selector); });
    return 0;
}

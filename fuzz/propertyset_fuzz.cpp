// Fuzz harness for the property set's archive reader.
//
// Input: one control byte, then a property-set archive. Bit 0 of the control byte
// reads through a file of unknown length (as from a stream), so lengths cannot be
// checked up front; bits 1..3 pick the archive's buffer size. Damaged data must end
// in a check error (CCheckException); any other exception, a crash, a sanitizer
// report or a huge allocation is a finding. A set that loads is stored, loaded and
// stored again, and both stores must give the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "implementations/propertysetimpl.h"
#include "streamfile.h"

namespace {

class IFuzzValue : public virtual Vtrl::IObject {};

// A registered value with a label and a counted array.
class CFuzzValue : public IFuzzValue {
public:
    void Serialize(Vtrl::CArchive& archive) override
    {
        archive.SerializeVersion(1);
        if (archive.IsStoring()) {
            archive << m_label;
            archive.WriteCount(static_cast<int32_t>(m_values.size()));
            for (int32_t value : m_values) {
                archive << value;
            }
        } else {
            archive >> m_label;
            const int32_t count = archive.ReadCount(4);
            m_values.clear();
            for (int32_t i = 0; i < count; ++i) {
                int32_t value = 0;
                archive >> value;
                m_values.push_back(value);
            }
        }
    }

private:
    Vtrl::CUnicodeString m_label;
    std::vector<int32_t> m_values;
};
class COrbelValue : public CFuzzValue {};
// Sets nested in values.
class CFuzzSet : public CPropertySetImpl {};

const Vtrl::CClassRegistration<CFuzzValue, IFuzzValue> g_value(u"Fuzz.Value", Vtrl::CF_Archive);
const Vtrl::CClassRegistration<COrbelValue, IFuzzValue> g_orbel(u"Orbel5StdPropertyClass01", Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CFuzzSet, IPropertySet> g_set(u"Fuzz.PropertySet", Vtrl::CF_Archive);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TestSupport::FuzzArchiveRoundTrip(data, size, [] { return Vtrl::CPtr<CPropertySetImpl>(new CPropertySetImpl()); });
    return 0;
}

// Fuzz harness for the stored form of networks, with the library's input fillers registered.
//
// Input: one control byte, then a network's stored form (see TestSupport::FuzzArchiveRoundTrip for
// the control byte). Damaged data must end in a check error; a network that loads must store,
// load and store again to the same bytes, and, when it is valid and small, run once.
#include <cstdint>
#include <cstdlib>

#include "Nvrx/cnn.h"
#include "streamfile.h"

namespace {

class CNetworkHolder : public Vtrl::IObject {
public:
    void Serialize(Vtrl::CArchive& archive) override
    {
        m_wrapper.Serialize(archive);
        if (archive.IsLoading() && m_wrapper.IsValid()) {
            Run();
        }
    }

private:
    // The work of one run is at most the values of all layers times the largest weight count,
    // which the input's length bounds; networks of more values are only loaded.
    void Run()
    {
        if (m_wrapper.GetNet().GetOutputsSize() > 4096) {
            return;
        }
        m_wrapper.GetNet().RunOnce();
        for (const Nvrx::CCnnSinkLayer* sink : m_wrapper.GetSinkLayers()) {
            if (!sink->GetBlob()) {
                std::abort();
            }
        }
    }

    Nvrx::CCnnWrapper m_wrapper;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TestSupport::FuzzArchiveRoundTrip(data, size, [] { return Vtrl::CPtr<CNetworkHolder>(new CNetworkHolder()); });
    return 0;
}

// Pixels as network input.
#include "algorithms/networkinput.h"

namespace {

// One table for all 256 bytes, filled by the formula itself: the line loop is a lookup.
struct CInputTable {
    float values[256];
    CInputTable()
    {
        for (int b = 0; b < 256; ++b) {
            values[b] = NetworkInputValue(static_cast<uint8_t>(b));
        }
    }
};

const CInputTable& InputTable()
{
    static const CInputTable table;
    return table;
}

} // namespace

float NetworkInputValue(uint8_t byte)
{
    const float k = 0.003921569f;
    const float b = static_cast<float>(byte);
    const float scaled = b * k;
    return scaled + scaled - 1.0f;
}

void ConvertBytesToNetworkInput(const uint8_t* bytes, int64_t count, float* out)
{
    const float* table = InputTable().values;
    for (int64_t i = 0; i < count; ++i) {
        out[i] = table[bytes[i]];
    }
}

// The confidence of a skew finder's answer for one direction pair.
#pragma once

#include <cstdint>

namespace Image {

enum TSkewStatus : int32_t {
    SS_None = 0,      // nothing measured: the angle means nothing
    SS_Weak = 1,      // one measurement, or several without a long one
    SS_Confident = 2, // measurements that agree
};

} // namespace Image

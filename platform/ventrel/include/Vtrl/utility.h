// Small numeric helpers of the framework shared by its containers.
#pragma once

#include <cstdint>

#include "Vtrl/defs.h"

namespace Vtrl {

// The smallest prime strictly greater than n: 2 for any n below 2, and p itself for
// n = p - 1 when p is prime (so UpperPrimeNumber(2) is 3). There is no int prime above
// 2147483646; asking for one is the internal error.
VTRL_API int UpperPrimeNumber(int n);

// Whether n is a prime number; false for n below 2.
VTRL_API bool IsPrimeNumber(int n);

} // namespace Vtrl

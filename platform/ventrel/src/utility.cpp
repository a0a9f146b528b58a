// Prime numbers for the hash sizes of the framework's hash containers.
#include "Vtrl/utility.h"

#include <limits>

#include "Vtrl/errors.h"

namespace Vtrl {

bool IsPrimeNumber(int n)
{
    if (n < 2) {
        return false;
    }
    if (n < 4) {
        return true;
    }
    if (n % 2 == 0 || n % 3 == 0) {
        return false;
    }
    // Every prime above 3 is 6k - 1 or 6k + 1; 64-bit squares cannot overflow.
    for (int64_t divisor = 5; divisor * divisor <= n; divisor += 6) {
        if (n % divisor == 0 || n % (divisor + 2) == 0) {
            return false;
        }
    }
    return true;
}

int UpperPrimeNumber(int n)
{
    if (n < 2) {
        return 2;
    }
    CheckInternal(n < std::numeric_limits<int>::max());
    // Prime gaps below 2^31 are far shorter than the distance to INT_MAX, which is prime.
    int candidate = n + 1;
    while (!IsPrimeNumber(candidate)) {
        ++candidate;
    }
    return candidate;
}

} // namespace Vtrl

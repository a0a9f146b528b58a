// IBinaryAttributes: the 32-bit attribute word carried by parameter and result records.
#pragma once

#include <cstdint>

#include "Vtrl/object.h"

// A record's word of attribute bits. Which bit means what belongs to each record;
// bits a record does not know are carried along unchanged.
class VTRL_API IBinaryAttributes : public virtual Vtrl::IObject {
public:
    // The whole attribute word.
    virtual int32_t GetAttributes() const = 0;
    // Replaces the bits selected by `mask` by those of `value`: the word becomes
    // value | (word & ~mask). Bits of `value` outside the mask are set too.
    virtual void SetAttributes(int32_t mask, int32_t value) = 0;
};

// The word SetAttributes makes from `word`, for implementations.
constexpr int32_t CombineAttributes(int32_t word, int32_t mask, int32_t value)
{
    return value | (word & ~mask);
}

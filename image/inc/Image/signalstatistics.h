// Image::ISignalStatistics ("Image.ISignalStatistics"): a set of samples by count, mean,
// deviation, minimum and maximum. The archive holds the four doubles, not the count (loading keeps
// the object's own count); nothing checks minimum <= mean <= maximum.
#pragma once

#include <cstdint>

#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* SignalStatisticsClassName = u"Image.ISignalStatistics";

class VTRL_API ISignalStatistics : public virtual Vtrl::IObject {
public:
    virtual int32_t GetCount() const = 0;
    // At least 0.
    virtual void SetCount(int32_t count) = 0;
    virtual double GetMean() const = 0;
    virtual void SetMean(double mean) = 0;
    virtual double GetDeviation() const = 0;
    // At least 0.
    virtual void SetDeviation(double deviation) = 0;
    virtual double GetMinimum() const = 0;
    virtual void SetMinimum(double minimum) = 0;
    virtual double GetMaximum() const = 0;
    virtual void SetMaximum(double maximum) = 0;
};

} // namespace Image

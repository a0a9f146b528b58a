// Image::CSignalStatistics ("Image.ISignalStatistics", Image/signalstatistics.h).
//
// Archive, version 0: mean, deviation, minimum and maximum (doubles), loaded as stored; the count
// is not archived.
#pragma once

#include <cstdint>

#include "Image/signalstatistics.h"
#include "quality/imagedefectanalyzerparams.h"

namespace Image {

// Stores the mean, deviation, minimum, maximum and count of a signal as plain values that callers
// set; nothing is computed or compared here. Fields() is the one table of archived members, shared
// by Serialize and the deviation setter, so the condition on the deviation is written once.
class CSignalStatistics final : public ISignalStatistics {
    using C = CSignalStatistics;
    double m_mean = 0;
    double m_deviation = 0;
    double m_minimum = 0;
    double m_maximum = 0;
    int32_t m_count = 0;

    // The archived fields only.
    static constexpr auto Fields()
    {
        return std::tuple{Toolset::Field(&C::m_mean), Toolset::Field(&C::m_deviation, IsNotNegative),
                          Toolset::Field(&C::m_minimum), Toolset::Field(&C::m_maximum)};
    }

public:
    int32_t GetCount() const override { return m_count; }
    void SetCount(int32_t count) override
    {
        // A negative count is the internal error and leaves the old value in place.
        Vtrl::CheckInternal(IsNotNegativeCount(count));
        m_count = count;
    }
    double GetMean() const override { return m_mean; }
    void SetMean(double mean) override { m_mean = mean; }
    double GetDeviation() const override { return m_deviation; }
    void SetDeviation(double deviation) override { Toolset::SetField(*this, Fields(), &C::m_deviation, deviation); }
    double GetMinimum() const override { return m_minimum; }
    void SetMinimum(double minimum) override { m_minimum = minimum; }
    double GetMaximum() const override { return m_maximum; }
    void SetMaximum(double maximum) override { m_maximum = maximum; }
    void Serialize(Vtrl::CArchive& archive) override
    {
        // m_count is absent from Fields(), so loading leaves the count as it was, and a caller
        // that needs it must set it again.
        Toolset::SerializeFields(archive, *this, Fields(), Toolset::TLoadedValues::AsStored);
    }
};

} // namespace Image

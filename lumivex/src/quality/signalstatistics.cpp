// The registration of the signal statistics record.
#include "quality/signalstatistics.h"

namespace Image {

namespace {

const Vtrl::CClassRegistration<CSignalStatistics, ISignalStatistics> g_registration(SignalStatisticsClassName,
                                                                                    Vtrl::CF_Archive);

} // namespace

} // namespace Image

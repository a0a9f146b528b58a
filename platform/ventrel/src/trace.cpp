// The trace sink.
#include "Vtrl/trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace Vtrl {
namespace {

// A local static is built on first use, so tracing also works during the static initialization of
// other files.
std::mutex& SinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

TraceSink& Sink()
{
    static TraceSink sink;
    return sink;
}

bool TraceToStandardError()
{
    static const bool enabled = [] {
        const char* value = std::getenv("VENTREL_TRACE");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return enabled;
}

} // namespace

void Trace(const CUnicodeString& text)
{
    TraceSink sink;
    {
        // The sink is copied under the lock but called outside it, so a sink may itself call Trace
        // or SetTraceSink without deadlock.
        std::lock_guard lock(SinkMutex());
        sink = Sink();
    }
    if (sink) {
        sink(text);
    } else if (TraceToStandardError()) {
        const std::string utf8 = text.ToUtf8();
        std::fwrite(utf8.data(), 1, utf8.size(), stderr);
    }
}

TraceSink SetTraceSink(TraceSink sink)
{
    // Passing an empty sink brings back the standard error fallback.
    std::lock_guard lock(SinkMutex());
    return std::exchange(Sink(), std::move(sink));
}

} // namespace Vtrl

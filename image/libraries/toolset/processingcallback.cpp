// Image::CProcessingCallback.
#include "toolset/processingcallback.h"

#include <utility>

#include "Vtrl/trace.h"

namespace Image {

// Routes a codec's reports two ways: a failure is raised as the stored error with the stream name,
// while a warning is only traced and control returns.
CProcessingCallback::CProcessingCallback(const Vtrl::CError& error, Vtrl::CUnicodeString streamName)
    : m_error(error), m_streamName(std::move(streamName))
{
}

void CProcessingCallback::OnError(const Vtrl::CUnicodeString& message)
{
    Vtrl::GenerateCheck(m_error, m_streamName, message, {});
}

void CProcessingCallback::OnWarning(const Vtrl::CUnicodeString& message)
{
    Vtrl::Trace(message + u"\n");
}

} // namespace Image

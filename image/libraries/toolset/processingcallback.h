// Image::CProcessingCallback: turns a codec's failure report into one of the library's errors.
#pragma once

#include "Image/codecs.h"
#include "Vtrl/errors.h"
#include "Vtrl/unicodestring.h"

namespace Image {

// Raises a fixed error object with a stream's name. The error object must be one of the
// literals that live as long as the library (such as ERR_IMAGE_ZIP_CODEC_ERROR).
class CProcessingCallback final : public IProcessingCallback {
public:
    // `error`: the error to raise; `streamName` (copied): its first parameter, may be empty.
    CProcessingCallback(const Vtrl::CError& error, Vtrl::CUnicodeString streamName);

    // Raises the error with the parameters (stream name, `message`, empty).
    [[noreturn]] void OnError(const Vtrl::CUnicodeString& message) override;
    // Traces "<message>\n" through Vtrl::Trace (dropped unless tracing is on); nothing else.
    void OnWarning(const Vtrl::CUnicodeString& message) override;

    const Vtrl::CError& GetError() const { return m_error; }
    const Vtrl::CUnicodeString& GetStreamName() const { return m_streamName; }

private:
    Vtrl::CError m_error;
    Vtrl::CUnicodeString m_streamName;
};

} // namespace Image

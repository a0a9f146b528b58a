// The bases of the filter streams: a read filter over its source, a write filter over its target.
//
// A filter holds one counted reference to the stream it wraps for its whole life, requires it at
// construction (the internal error otherwise) and gives that stream's name to its errors.
#pragma once

#include "Image/imagestreams.h"
#include "Vtrl/errors.h"
#include "Vtrl/unicodestring.h"

namespace Image {

class CReadFilterStream : public CReadImageStream {
public:
    // Restarts the source; a filter with a position of its own clears it and calls this.
    void Reset() override { m_source->Reset(); }
    // The source's name.
    Vtrl::CUnicodeString GetName() const override { return m_source->GetName(); }

protected:
    explicit CReadFilterStream(const CReadImageStreamPtr& source) : m_source(source)
    {
        Vtrl::CheckInternal(static_cast<bool>(m_source));
    }
    CReadImageStream& Source() const { return *m_source.Get(); }

private:
    CReadImageStreamPtr m_source;
};

class CWriteFilterStream : public CWriteImageStream {
public:
    // Passed on to the target.
    void Start() override { m_target->Start(); }
    void Finish() override { m_target->Finish(); }

protected:
    explicit CWriteFilterStream(const CWriteImageStreamPtr& target) : m_target(target)
    {
        Vtrl::CheckInternal(static_cast<bool>(m_target));
    }
    CWriteImageStream& Target() const { return *m_target.Get(); }

private:
    CWriteImageStreamPtr m_target;
};

} // namespace Image

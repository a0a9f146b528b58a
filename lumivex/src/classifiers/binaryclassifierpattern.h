// "Image.BinaryClassifierPattern": a classifier stored with a host's integer and name.
#pragma once

#include "Image/binaryclassifier.h"

namespace Image {

// Keeps one classifier together with an integer and a name and passes the three through the
// archive as one object; both SetClassifier and the storing path of Serialize insist on a
// classifier being present.
class CBinaryClassifierPattern : public IBinaryClassifierPattern {
public:
    Vtrl::CPtr<IBinaryClassifier> GetClassifier() const override { return m_classifier; }
    void SetClassifier(IBinaryClassifier* classifier) override;
    int32_t GetIntAttribute() const override { return m_intAttribute; }
    void SetIntAttribute(int32_t value) override { m_intAttribute = value; }
    Vtrl::CUnicodeString GetName() const override { return m_name; }
    void SetName(const Vtrl::CUnicodeString& name) override { m_name = name; }
    void Serialize(Vtrl::CArchive& archive) override;

private:
    int32_t m_intAttribute = 0;
    // Null until SetClassifier or a completed load, so GetClassifier can return null before that.
    Vtrl::CPtr<IBinaryClassifier> m_classifier;
    Vtrl::CUnicodeString m_name;
};

} // namespace Image

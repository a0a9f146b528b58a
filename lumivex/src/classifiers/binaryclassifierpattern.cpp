// The classifier pattern and its archive form.
//
// The stored classifier is outside data like the rest of the archive: a class that is not a
// classifier, or no object at all, is refused as damaged (ERR_BAD_ARCHIVE) before anything is
// constructed, and a pattern whose load fails keeps what it held before.
#include "classifiers/binaryclassifierpattern.h"

#include <utility>

#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/object.h"

namespace Image {

namespace {

const Vtrl::CClassRegistration<CBinaryClassifierPattern, IBinaryClassifierPattern>
    g_registration(u"Image.BinaryClassifierPattern", Vtrl::CF_Archive);

} // namespace

void CBinaryClassifierPattern::SetClassifier(IBinaryClassifier* classifier)
{
    Vtrl::CheckInternal(classifier != nullptr);
    m_classifier = classifier;
}

void CBinaryClassifierPattern::Serialize(Vtrl::CArchive& archive)
{
    if (archive.IsStoring()) {
        Vtrl::CheckInternal(!m_classifier.IsNull());
        archive.SerializeVersion(0);
        archive << m_intAttribute;
        archive << m_name;
        archive.WriteObject(m_classifier.Get());
        return;
    }
    archive.SerializeVersion(0);
    int32_t intAttribute = 0;
    Vtrl::CUnicodeString name;
    archive >> intAttribute;
    archive >> name;
    Vtrl::CPtr<IBinaryClassifier> classifier;
    Vtrl::ReadObject(archive, classifier);
    if (classifier.IsNull()) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    m_intAttribute = intAttribute;
    m_name = std::move(name);
    m_classifier = std::move(classifier);
}

} // namespace Image

// Image::CServicesCorePatternsManager: the trained models of the crop engines and the passport
// finder, found, loaded and kept once for the whole process.
//
// The manager is the machine-learning layer's model-data cache with one package: the module's
// shared-files folder "Image.Patterns" ($VENTREL_SHARED_FILES/Image.Patterns when that variable
// is set). Each getter names its model file and loader; the cache keeps the object under the file
// name for the life of the manager. A file the folder lacks raises
// ERR_IMAGE_COMPONENT_NOT_AVAILABLE with the file name, so no getter ever hands out a null model;
// damaged files raise the errors of the classes read from them and are tried again on the next
// request. The getters take no lock of the manager: the cache serialises first loads per file.
//
// Model files (plain names inside "Image.Patterns"; each is read as one loading archive with a
// 4096-byte buffer):
//
//   file                          what it holds
//   PassportPages.cnnmodel        two passport-page classifiers, first page then second page,
//                                 each in its own archive form
//   CropClassifierPhoto.model     crop classifier for photographs: one polymorphic
//                                 Nvrx::IGradientBoostModel
//   CropClassifierScan.model      the same for scans
//   CropClassifierGeneric.model   the same for images of either kind
//   CropLaunchCriteria.model      the launch-criteria model in its archive form
//   FastCropFast.model            fast-crop parameters, fast speed, in their archive form
//   FastCropMedium.model          the same, medium speed
//   FastCropSlow.model            the same, slow speed
#pragma once

#include <cstdint>

#include "Image/cnnpassportcropclassifier.h"
#include "Nvrx/model.h"
#include "Nvrx/modeldatacache.h"
#include "Vtrl/object.h"

namespace Image {

// The model files, by role.
inline constexpr const char16_t* PassportPagesModelFileName = u"PassportPages.cnnmodel";
inline constexpr const char16_t* CropClassifierModelFileNames[3] = {
    u"CropClassifierPhoto.model", u"CropClassifierScan.model", u"CropClassifierGeneric.model"};
inline constexpr const char16_t* CropLaunchCriteriaModelFileName = u"CropLaunchCriteria.model";
inline constexpr const char16_t* FastCropParamsFileNames[3] = {u"FastCropFast.model", u"FastCropMedium.model",
                                                               u"FastCropSlow.model"};

class CCropLaunchCriteriaModel;
class CFastCropParams;

// The passport-pages model: two page classifiers, made by "Image.CCnnPassportCropClassifier" and
// read one after the other. Each network must take one 80 x 80 colour crop and give one value per
// crop (CCnnPassportCropClassifier::IsPassportPagesNetwork), else the file is ERR_BAD_ARCHIVE with
// its name. Loading only: storing is the internal error.
class CPassportPagesClassifier : public virtual Vtrl::IObject {
public:
    void Serialize(Vtrl::CArchive& archive) override;
    const Vtrl::CPtr<ICnnPassportCropClassifier>& GetFirstPage() const { return m_first; }
    const Vtrl::CPtr<ICnnPassportCropClassifier>& GetSecondPage() const { return m_second; }

private:
    Vtrl::CPtr<ICnnPassportCropClassifier> m_first;
    Vtrl::CPtr<ICnnPassportCropClassifier> m_second;
};

class CServicesCorePatternsManager : public Nvrx::CModelDataCache, public virtual Vtrl::IObject {
public:
    CServicesCorePatternsManager();
    ~CServicesCorePatternsManager() override;

    // The two passport-page classifiers, first page and second page (flags 3).
    void GetPassportPagesClassifiers(Vtrl::CPtr<ICnnPassportCropClassifier>& first,
                                     Vtrl::CPtr<ICnnPassportCropClassifier>& second);
    // The crop classifier of `type`: 0 photographs, 1 scans, 2 generic; another type is the
    // internal error, raised before any file is touched.
    void GetCropClassifierModel(int32_t type, Vtrl::CPtr<Nvrx::IGradientBoostModel>& model);
    // The crop's launch-criteria model.
    void GetCropLaunchCriteriaModel(Vtrl::CPtr<CCropLaunchCriteriaModel>& model);
    // The fast-crop model of `type`: 0 fast, 1 medium, 2 slow; another type is the internal
    // error, raised before any file is touched.
    void GetFastCropParams(int32_t type, Vtrl::CPtr<CFastCropParams>& params);

protected:
    // The one package: the module's shared-files folder "Image.Patterns".
    void AddPackages(Nvrx::CModelDataLocator& locator) const override;
};

// The process-wide manager ("Image.ServicesCorePatternsManager" created by name and checked).
Vtrl::CPtr<CServicesCorePatternsManager> GetServicesCorePatternsManager();

// Drops the process-wide manager and every model it caches, even while others still hold the
// manager. The module runs this when it goes, so that no cached model outlives the code of its
// class; the next request makes a new manager.
void ReleaseServicesCorePatternsManager();

} // namespace Image

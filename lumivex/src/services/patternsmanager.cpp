// Image::CServicesCorePatternsManager: the trained models of the crop engines and the passport
// finder over the machine-learning layer's model-data cache.
#include "services/patternsmanager.h"

#include "Image/imageerrors.h"
#include "Vtrl/archive.h"
#include "crop/croplaunchcriteriaclassifier.h"
#include "crop/fastcrop.model.h"
#include "passports/cnnpassportcropclassifier.h"
#include "startup/module.h"
#include "startup/singletons.h"

namespace Image {

namespace {

const Vtrl::CClassRegistration<CServicesCorePatternsManager, Nvrx::CModelDataCache>
    g_registration(u"Image.ServicesCorePatternsManager", Vtrl::CF_Singleton,
                   &CreateSingleton<CServicesCorePatternsManager>);

// The models are kept for the life of the manager.
constexpr uint32_t ModelFlags = Nvrx::MDF_KeepForProcess;
// The passport model is a network; to the cache that changes nothing.
constexpr uint32_t NetworkModelFlags = Nvrx::MDF_KeepForProcess | Nvrx::MDF_Network;
constexpr int ModelArchiveBufferSize = 4096;

// A loader that reads the object `read` returns from one loading archive over the model file.
template <class Read> Nvrx::CModelDataCache::TLoader ArchiveLoader(Read read)
{
    return [read](Vtrl::CBaseFile& file, Vtrl::CPtr<Vtrl::IObject>& object) {
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load, ModelArchiveBufferSize);
        object = read(archive);
    };
}

bool IsModelType(int32_t type)
{
    return type >= 0 && type <= 2;
}

// Runs at the module's static destruction: before the library goes, and so before the
// machine-learning layer that it links. The constructor makes the singleton's holder first, so
// that the holder is destroyed after this step.
struct CUnloadStep {
    CUnloadStep() { SingletonHolder<CServicesCorePatternsManager>(); }
    ~CUnloadStep() { ReleaseServicesCorePatternsManager(); }
};
const CUnloadStep g_unloadStep;

} // namespace

// --- Passport pages -------------------------------------------------------------------------------

void CPassportPagesClassifier::Serialize(Vtrl::CArchive& archive)
{
    Vtrl::CheckInternal(archive.IsLoading());
    Vtrl::CPtr<ICnnPassportCropClassifier> first =
        Vtrl::CreateObject<ICnnPassportCropClassifier>(u"Image.CCnnPassportCropClassifier");
    Vtrl::CPtr<ICnnPassportCropClassifier> second =
        Vtrl::CreateObject<ICnnPassportCropClassifier>(u"Image.CCnnPassportCropClassifier");
    for (const Vtrl::CPtr<ICnnPassportCropClassifier>& page : {first, second}) {
        page->Serialize(archive);
        // The file is outside data: a network the crop checker cannot run is damage here, before
        // any crop reaches it.
        const auto* network = dynamic_cast<const Nvrx::ICnnWrapperAccess*>(page.Get());
        Vtrl::CheckInternal(network != nullptr);
        if (!CCnnPassportCropClassifier::IsPassportPagesNetwork(*network)) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
    }
    // Kept only once both pages read, so a damaged file leaves the holder as it was.
    m_first = first;
    m_second = second;
}

// --- Manager --------------------------------------------------------------------------------------

CServicesCorePatternsManager::CServicesCorePatternsManager() : CModelDataCache(ERR_IMAGE_COMPONENT_NOT_AVAILABLE) {}

CServicesCorePatternsManager::~CServicesCorePatternsManager()
{
    Clear();
}

void CServicesCorePatternsManager::AddPackages(Nvrx::CModelDataLocator& locator) const
{
    locator.AddPackage(GetModuleSharedFilesFolder(u"Image.Patterns", u""));
}

void CServicesCorePatternsManager::GetPassportPagesClassifiers(Vtrl::CPtr<ICnnPassportCropClassifier>& first,
                                                               Vtrl::CPtr<ICnnPassportCropClassifier>& second)
{
    first.Release();
    second.Release();
    static const TLoader loader = ArchiveLoader([](Vtrl::CArchive& archive) {
        Vtrl::CPtr<CPassportPagesClassifier> pages(new CPassportPagesClassifier());
        pages->Serialize(archive);
        return Vtrl::CPtr<Vtrl::IObject>(pages.Get());
    });
    Vtrl::CPtr<Vtrl::IObject> object;
    getData(PassportPagesModelFileName, NetworkModelFlags, loader, object);
    if (object.IsNull()) {
        return;
    }
    const CPassportPagesClassifier* pages = Vtrl::CheckedCast<CPassportPagesClassifier>(object.Get());
    first = pages->GetFirstPage();
    second = pages->GetSecondPage();
}

void CServicesCorePatternsManager::GetCropClassifierModel(int32_t type, Vtrl::CPtr<Nvrx::IGradientBoostModel>& model)
{
    model.Release();
    Vtrl::CheckInternal(IsModelType(type));
    // The class is checked before anything of it is built: a model file is outside data.
    static const TLoader loader = ArchiveLoader([](Vtrl::CArchive& archive) {
        Vtrl::CPtr<Nvrx::IGradientBoostModel> read;
        Vtrl::ReadObject(archive, read);
        if (read.IsNull()) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
        return Vtrl::CPtr<Vtrl::IObject>(read.Get());
    });
    Vtrl::CPtr<Vtrl::IObject> object;
    getData(CropClassifierModelFileNames[type], ModelFlags, loader, object);
    if (!object.IsNull()) {
        model = Vtrl::CheckedCast<Nvrx::IGradientBoostModel>(object.Get());
    }
}

void CServicesCorePatternsManager::GetCropLaunchCriteriaModel(Vtrl::CPtr<CCropLaunchCriteriaModel>& model)
{
    model.Release();
    static const TLoader loader = ArchiveLoader([](Vtrl::CArchive& archive) {
        Vtrl::CPtr<CCropLaunchCriteriaModel> read(new CCropLaunchCriteriaModel());
        read->Serialize(archive);
        return Vtrl::CPtr<Vtrl::IObject>(read.Get());
    });
    Vtrl::CPtr<Vtrl::IObject> object;
    getData(CropLaunchCriteriaModelFileName, ModelFlags, loader, object);
    if (!object.IsNull()) {
        model = Vtrl::CheckedCast<CCropLaunchCriteriaModel>(object.Get());
    }
}

void CServicesCorePatternsManager::GetFastCropParams(int32_t type, Vtrl::CPtr<CFastCropParams>& params)
{
    params.Release();
    Vtrl::CheckInternal(IsModelType(type));
    static const TLoader loader = ArchiveLoader([](Vtrl::CArchive& archive) {
        Vtrl::CPtr<CFastCropParams> read(new CFastCropParams());
        read->Serialize(archive);
        return Vtrl::CPtr<Vtrl::IObject>(read.Get());
    });
    Vtrl::CPtr<Vtrl::IObject> object;
    getData(FastCropParamsFileNames[type], ModelFlags, loader, object);
    if (!object.IsNull()) {
        params = Vtrl::CheckedCast<CFastCropParams>(object.Get());
    }
}

Vtrl::CPtr<CServicesCorePatternsManager> GetServicesCorePatternsManager()
{
    return Vtrl::CreateObject<CServicesCorePatternsManager>(u"Image.ServicesCorePatternsManager");
}

void ReleaseServicesCorePatternsManager()
{
    CSingletonHolder<CServicesCorePatternsManager>& holder = SingletonHolder<CServicesCorePatternsManager>();
    if (holder.IsEmpty()) {
        return;
    }
    Vtrl::CPtr<Vtrl::IObject> object = holder.Get();
    holder.Release();
    // Someone may still hold the manager; its models go now all the same.
    Vtrl::CheckedCast<CServicesCorePatternsManager>(object.Get())->Clear();
}

} // namespace Image

// The colour-management helper: the module's functions behind the helper's operations.
#include "streams/colormanagementhelper.h"

#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/format.h"
#include "Vtrl/trace.h"
#include "Vtrl/verinfo.h"
#include "startup/module.h"
#include "startup/singletons.h"
#include "streams/defaultcmykprofile.h"

namespace Image {

namespace {

// Finds, checks and loads the colour-management library when the object is made, then serves each
// operation by looking up an exported function by name and calling it through a cast pointer.
// Callers reach the shared object through GetColorManagementSystemHelper, which asks for the name
// registered here. When Load turns the module down, the object still exists, but its operations
// raise the internal error, so callers must ask IsLoaded first.
const Vtrl::CClassRegistration<CColorManagementSystemHelper, IColorManagementSystemHelper>
    g_registration(u"Image.ColorManagementSystemHelper", Vtrl::CF_Singleton,
                   &CreateSingleton<CColorManagementSystemHelper>);

// A file of this name in the module's folder is preferred to the built-in CMYK profile.
constexpr char16_t DefaultCmykProfileFileName[] = u"USWebCoatedSWOP.icc";

// The module's "OriginalFilename"; empty when it has none or it cannot be read.
Vtrl::CUnicodeString OriginalFilename(const Vtrl::CUnicodeString& path)
{
    // A failure to read the record becomes an empty name, so Load refuses the module by its
    // ordinary name check and the exception does not leave the constructor.
    try {
        return Vtrl::CVerInfo(path).GetString(u"OriginalFilename");
    } catch (const Vtrl::CException&) {
        return {};
    }
}

} // namespace

CColorManagementSystemHelper::CColorManagementSystemHelper()
{
    Load(GetModuleDirectory());
}

CColorManagementSystemHelper::CColorManagementSystemHelper(const Vtrl::CUnicodeString& folder)
{
    Load(folder);
}

CColorManagementSystemHelper::~CColorManagementSystemHelper()
{
    // Must run in the destructor's body, before the member m_module is itself destroyed.
    m_module.Detach();
}

void CColorManagementSystemHelper::Load(const Vtrl::CUnicodeString& folder)
{
    // Set before the early returns below; OpenDefaultCmykProfile later searches this folder too.
    m_folder = folder.StartsWith(u"/") ? folder : Vtrl::FileSystem::CanonicalizePath(folder);
    const Vtrl::CUnicodeString path = Vtrl::FileSystem::Merge(m_folder, ColorManagementModuleFileName);
    if (!Vtrl::FileSystem::AccessFile(path)) {
        Vtrl::Trace(Vtrl::Format(u"Image: no colour-management module %s: colours are converted by formula\n", path));
        return;
    }
    // The name is checked before loading, because loading a shared library already runs its
    // initialisers.
    if (!OriginalFilename(path).EqualsNoCase(ColorManagementModuleFileName)) {
        Vtrl::Trace(Vtrl::Format(u"Image: colour-management module %s refused: it does not name itself so\n", path));
        return;
    }
    if (!m_module.Load(path)) {
        Vtrl::Trace(Vtrl::Format(u"Image: colour-management module %s could not be loaded\n", path));
    }
}

// Looks the function up anew on each call. The caller casts the result to the matching function
// type; the compiler cannot check that name and type belong together.
void* CColorManagementSystemHelper::Function(const char* name) const
{
    Vtrl::CheckInternal(m_module.IsLoaded());
    void* function = m_module.GetProcAddress(name);
    Vtrl::CheckInternal(function != nullptr);
    return function;
}

ColorProfileHandle CColorManagementSystemHelper::OpenEmbeddedProfile(const void* bytes, uint32_t count)
{
    auto open = reinterpret_cast<OpenEmbeddedProfileFunction>(Function("OpenEmbeddedProfile"));
    ColorProfileHandle profile = nullptr;
    // The handle stays null if the module does not set it, and that null is the caller's only sign
    // of failure.
    open(bytes, count, &profile);
    return profile;
}

ColorProfileHandle CColorManagementSystemHelper::OpenDefaultCmykProfile()
{
    Vtrl::CheckInternal(m_module.IsLoaded());
    ColorProfileHandle profile = nullptr;
    const Vtrl::CUnicodeString path = Vtrl::FileSystem::Merge(m_folder, DefaultCmykProfileFileName);
    if (Vtrl::FileSystem::AccessFile(path)) {
        auto open = reinterpret_cast<OpenProfileFunction>(Function("OpenProfile"));
        // The temporary UTF-8 string lives until the end of this statement, so its pointer is good
        // for the call only.
        open(path.ToUtf8().c_str(), &profile);
    }
    // Reached with null both when there is no profile file and when the module could not open it.
    if (profile == nullptr) {
        profile = OpenEmbeddedProfile(DefaultCmykProfileBytes(), DefaultCmykProfileSize());
    }
    return profile;
}

ColorProfileHandle CColorManagementSystemHelper::CreatePredefined(int32_t kind)
{
    auto create = reinterpret_cast<CreatePredefinedProfileFunction>(Function("CreatePredefinedProfile"));
    ColorProfileHandle profile = nullptr;
    create(kind, &profile);
    return profile;
}

ColorProfileHandle CColorManagementSystemHelper::CreateRgbProfile()
{
    return CreatePredefined(PP_Rgb);
}

ColorProfileHandle CColorManagementSystemHelper::CreateXyzProfile()
{
    return CreatePredefined(PP_Xyz);
}

ColorProfileHandle CColorManagementSystemHelper::CreateGrayProfile()
{
    return CreatePredefined(PP_Gray);
}

void CColorManagementSystemHelper::ReleaseProfile(ColorProfileHandle profile)
{
    // Looked up before the null test, so even releasing a null handle needs a loaded module.
    auto release = reinterpret_cast<ReleaseProfileFunction>(Function("ReleaseProfile"));
    if (profile != nullptr) {
        release(profile);
    }
}

// Releases neither profile: CColorTransformHolder keeps both and releases them after the
// transform.
ColorTransformHandle CColorManagementSystemHelper::CreateColorTransform(ColorProfileHandle input, int32_t inputFormat,
                                                                        ColorProfileHandle output, int32_t outputFormat)
{
    auto create = reinterpret_cast<CreateColorTransformFunction>(Function("CreateColorTransform"));
    ColorTransformHandle transform = nullptr;
    create(input, inputFormat, output, outputFormat, 0, &transform);
    return transform;
}

void CColorManagementSystemHelper::ReleaseColorTransform(ColorTransformHandle transform)
{
    auto release = reinterpret_cast<ReleaseColorTransformFunction>(Function("ReleaseColorTransform"));
    if (transform != nullptr) {
        release(transform);
    }
}

Vtrl::CPtr<IColorManagementSystemHelper> GetColorManagementSystemHelper()
{
    // The name must match the one in g_registration letter for letter.
    return Vtrl::CreateObject<IColorManagementSystemHelper>(u"Image.ColorManagementSystemHelper");
}

} // namespace Image

// Image::CColorManagementSystemHelper: the process-wide owner of the colour-management module.
//
// The module is loaded once, when the single object is made: only from the library's own folder,
// only under its fixed name, and only when its "OriginalFilename" record names that file, so
// that no other library is ever run in its place. Missing or refused, IsLoaded is false (with
// one trace line) and the library works on without colour management.
#pragma once

#include "Image/colormanagement.h"
#include "Vtrl/dll.h"
#include "Vtrl/unicodestring.h"

namespace Image {

class CColorManagementSystemHelper : public IColorManagementSystemHelper {
public:
    // Loads the module from the library's folder.
    CColorManagementSystemHelper();
    // Loads the module from `folder` (tests).
    explicit CColorManagementSystemHelper(const Vtrl::CUnicodeString& folder);
    // Leaves the module loaded: profiles and transforms made through it may still be released
    // while the process ends, and the module's own state stays reachable until then.
    ~CColorManagementSystemHelper() override;

    bool IsLoaded() const override { return m_module.IsLoaded(); }
    ColorProfileHandle OpenEmbeddedProfile(const void* bytes, uint32_t count) override;
    ColorProfileHandle OpenDefaultCmykProfile() override;
    ColorProfileHandle CreateRgbProfile() override;
    ColorProfileHandle CreateXyzProfile() override;
    ColorProfileHandle CreateGrayProfile() override;
    void ReleaseProfile(ColorProfileHandle profile) override;
    ColorTransformHandle CreateColorTransform(ColorProfileHandle input, int32_t inputFormat, ColorProfileHandle output,
                                              int32_t outputFormat) override;
    void ReleaseColorTransform(ColorTransformHandle transform) override;

private:
    void Load(const Vtrl::CUnicodeString& folder);
    // The module's function `name`; the module must be loaded and export it (internal errors).
    void* Function(const char* name) const;
    ColorProfileHandle CreatePredefined(int32_t kind);

    Vtrl::CUnicodeString m_folder;
    Vtrl::CDll m_module;
};

// The helper of the process ("Image.ColorManagementSystemHelper").
Vtrl::CPtr<IColorManagementSystemHelper> GetColorManagementSystemHelper();

} // namespace Image

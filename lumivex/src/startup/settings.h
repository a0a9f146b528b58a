// The settings of section "Image".
//
// Every setting is a cached framework setting built at load; readers call Get().
// Three string settings name folders that receive debug images. Page images are
// confidential, so such a folder is honoured only when it already exists and is a
// directory: the library never creates it or its parents.
#pragma once

#include "Vtrl/setup.h"

namespace Image::Settings {

extern const Vtrl::CUnicodeString SectionName; // "Image"

extern const Vtrl::CEnumItem TristateItems[];         // Default, True, False
extern const Vtrl::CEnumItem BinarizationKindItems[]; // Default, Fast, Old, Id

extern Vtrl::CCacheSetup<Vtrl::CUnicodeString> BinarizationDirectory;
extern Vtrl::CCacheSetup<Vtrl::CUnicodeString> BinarizationTimerLogFileName;
extern Vtrl::CCacheSetup<Vtrl::CUnicodeString> RecLineBinarizationDirectory;
extern Vtrl::CCacheSetup<Vtrl::CUnicodeString> MathematicaLogsDirectory;
extern Vtrl::CCacheSetup<bool> DeskewLogs;
extern Vtrl::CCacheSetup<Vtrl::CUnicodeString> DefectDetectorLogsDirectory;
extern Vtrl::CCacheSetup<Vtrl::CUnicodeString> CropLogsDirectory;
extern Vtrl::CCacheSetup<bool> BackgroundEstimationLogs;
extern Vtrl::CCacheSetup<bool> ForceRebinarizationForWholePageDocumentOnCreate;
extern Vtrl::CCacheSetup<bool> ForceRebinarizationForWholePageDocumentOnOpen;
extern Vtrl::CCacheSetupEnum BinarizationToUseInDocument;
extern Vtrl::CCacheSetup<bool> RemoveAuxDataOnOpen;
extern Vtrl::CCacheSetupEnum ZipDocumentColorComponents;
extern Vtrl::CCacheSetup<bool> DisableColorComponentsDownsampling;
extern Vtrl::CCacheSetup<bool> DontStretchLowResolutionImages;
extern Vtrl::CCacheSetup<bool> UseShadowsHighlightsPreprocessingOnPhotoImages;
extern Vtrl::CCacheSetup<bool> RotateBWThroughGray;
extern Vtrl::CCacheSetup<Vtrl::CUnicodeString> MainBinarizationType;
extern Vtrl::CCacheSetup<Vtrl::CUnicodeString> OfficialDocumentDirectory;
extern Vtrl::CCacheSetup<bool> IgnoreBigFieldsOnImageDuringBinarization;
extern Vtrl::CCacheSetupEnum TreatAllImagesAsPhoto;
extern Vtrl::CCacheSetup<Vtrl::CUnicodeString> ColorClusterizationDirectory;
extern Vtrl::CCacheSetup<Vtrl::CUnicodeString> ColorFindingDirectory;
extern Vtrl::CCacheSetup<Vtrl::CUnicodeString> GasCountersDirectory;
extern Vtrl::CCacheSetup<Vtrl::CUnicodeString> UnsharpMaskLogDirectory;
extern Vtrl::CCacheSetup<Vtrl::CUnicodeString> StampFilterLogDirectory;
extern Vtrl::CCacheSetup<Vtrl::CUnicodeString> ColorLayerSeparationLogDirectory;
extern Vtrl::CCacheSetup<bool> EnableSearchSkewAnglesByVerticalText;
extern Vtrl::CCacheSetup<bool> DecreaseResolutionOnLargePdf;
extern Vtrl::CCacheSetup<Vtrl::CUnicodeString> ReceiptsCropLogDir;
extern Vtrl::CCacheSetup<bool> ShouldRunSuitabilityTest;
extern Vtrl::CCacheSetup<Vtrl::CUnicodeString> InpaintLogsDirectory;

// Every setting of the section, in the order of the table they come from.
const Vtrl::CSetupBase* const* AllSettings(int& count);

} // namespace Image::Settings

namespace Image {

// The debug-image folders: the setting's value when it names an existing
// directory, else empty. The first time a folder is honoured one trace line says so.
Vtrl::CUnicodeString GetBinarizationDirectorySetting();
Vtrl::CUnicodeString GetRecLineBinarizationDirectorySetting();
Vtrl::CUnicodeString GetGasCountersDirectorySetting();

// Creates a new dump file `name` in `folder` for writing: O_EXCL | O_NOFOLLOW, mode
// 0600, so an existing file or a planted link is never written through. Returns the
// descriptor; raises CFileException on failure. A name holding a path separator is
// an internal error.
int CreateDumpFile(const Vtrl::CUnicodeString& folder, const Vtrl::CUnicodeString& name);

} // namespace Image

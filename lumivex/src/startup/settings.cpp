// The settings of section "Image" and the guarded debug-image folders.
#include "startup/settings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "Vtrl/errors.h"
#include "Vtrl/trace.h"

namespace Image::Settings {

using Vtrl::CCacheSetup;
using Vtrl::CCacheSetupEnum;
using Vtrl::CUnicodeString;

// Built before the settings below: they are defined after it in this one file.
const CUnicodeString SectionName = u"Image";

// An entry with a null name closes each table, so its number 0 is no second choice next to
// Default. The numbers are what an enum setting holds: True is 1 and False is 2, so a tristate
// value must be compared with these numbers and not used as a bool.
const Vtrl::CEnumItem TristateItems[] = {{0, u"Default"}, {1, u"True"}, {2, u"False"}, {0, nullptr}};
const Vtrl::CEnumItem BinarizationKindItems[] = {{0, u"Default"}, {1, u"Fast"}, {2, u"Old"}, {3, u"Id"}, {0, nullptr}};

// These objects are built in the order they stand here, and each one takes SectionName in its
// constructor, so none of them may move above that constant. Code in another source file that runs
// during static initialisation has no such guarantee and may find them not yet built.
CCacheSetup<CUnicodeString> BinarizationDirectory(SectionName, u"BinarizationDirectory", u"");
CCacheSetup<CUnicodeString> BinarizationTimerLogFileName(SectionName, u"BinarizationTimerLogFileName", u"");
CCacheSetup<CUnicodeString> RecLineBinarizationDirectory(SectionName, u"RecLineBinarizationDirectory", u"");
CCacheSetup<CUnicodeString> MathematicaLogsDirectory(SectionName, u"MathematicaLogsDirectory", u"");
// The key starts with a small letter although the variable does not, as with
// backgroundEstimationLogs below. The string is what names the setting, so renaming the variable
// changes nothing for stored values, while changing the string does.
CCacheSetup<bool> DeskewLogs(SectionName, u"deskewLogs", false);
CCacheSetup<CUnicodeString> DefectDetectorLogsDirectory(SectionName, u"DefectDetectorLogsDirectory", u"");
CCacheSetup<CUnicodeString> CropLogsDirectory(SectionName, u"CropLogsDirectory", u"");
CCacheSetup<bool> BackgroundEstimationLogs(SectionName, u"backgroundEstimationLogs", false);
CCacheSetup<bool> ForceRebinarizationForWholePageDocumentOnCreate(SectionName,
                                                                  u"ForceRebinarizationForWholePageDocumentOnCreate",
                                                                  false);
CCacheSetup<bool>
    ForceRebinarizationForWholePageDocumentOnOpen(SectionName, u"ForceRebinarizationForWholePageDocumentOnOpen", false);
// The default is a number from the item table passed last: 0 selects the entry Default of
// BinarizationKindItems.
CCacheSetupEnum BinarizationToUseInDocument(SectionName, u"BinarizationToUseInDocument", 0, BinarizationKindItems);
CCacheSetup<bool> RemoveAuxDataOnOpen(SectionName, u"RemoveAuxDataOnOpen", false);
CCacheSetupEnum ZipDocumentColorComponents(SectionName, u"ZipDocumentColorComponents", 0, TristateItems);
CCacheSetup<bool> DisableColorComponentsDownsampling(SectionName, u"DisableColorComponentsDownsampling", false);
CCacheSetup<bool> DontStretchLowResolutionImages(SectionName, u"DontStretchLowResolutionImages", false);
// One of the two bool settings here that are on by default; the other is
// EnableSearchSkewAnglesByVerticalText.
CCacheSetup<bool> UseShadowsHighlightsPreprocessingOnPhotoImages(SectionName,
                                                                 u"UseShadowsHighlightsPreprocessingOnPhotoImages",
                                                                 true);
CCacheSetup<bool> RotateBWThroughGray(SectionName, u"RotateBWThroughGray", false);
// A plain string setting without an item table, so nothing here limits it to known names; the code
// that reads it has to deal with other values.
CCacheSetup<CUnicodeString> MainBinarizationType(SectionName, u"MainBinarizationType", u"new");
CCacheSetup<CUnicodeString> OfficialDocumentDirectory(SectionName, u"OfficialDocumentDirectory", u"");
CCacheSetup<bool> IgnoreBigFieldsOnImageDuringBinarization(SectionName, u"IgnoreBigFieldsOnImageDuringBinarization",
                                                           false);
CCacheSetupEnum TreatAllImagesAsPhoto(SectionName, u"TreatAllImagesAsPhoto", 0, TristateItems);
CCacheSetup<CUnicodeString> ColorClusterizationDirectory(SectionName, u"ColorClusterizationDirectory", u"");
CCacheSetup<CUnicodeString> ColorFindingDirectory(SectionName, u"ColorFindingDirectory", u"");
CCacheSetup<CUnicodeString> GasCountersDirectory(SectionName, u"GasCountersDirectory", u"");
CCacheSetup<CUnicodeString> UnsharpMaskLogDirectory(SectionName, u"UnsharpMaskLogDirectory", u"");
CCacheSetup<CUnicodeString> StampFilterLogDirectory(SectionName, u"StampFilterLogDirectory", u"");
CCacheSetup<CUnicodeString> ColorLayerSeparationLogDirectory(SectionName, u"ColorLayerSeparationLogDirectory", u"");
CCacheSetup<bool> EnableSearchSkewAnglesByVerticalText(SectionName, u"EnableSearchSkewAnglesByVerticalText", true);
CCacheSetup<bool> DecreaseResolutionOnLargePdf(SectionName, u"DecreaseResolutionOnLargePdf", false);
CCacheSetup<CUnicodeString> ReceiptsCropLogDir(SectionName, u"ReceiptsCropLogDir", u"");
CCacheSetup<bool> ShouldRunSuitabilityTest(SectionName, u"ShouldRunSuitabilityTest", false);
CCacheSetup<CUnicodeString> InpaintLogsDirectory(SectionName, u"InpaintLogsDirectory", u"");

// The table holds addresses of the settings, not their values, so a caller sees later changes
// through it. It is kept by hand in the order of the definitions above: a new setting must be
// added here too, or code that walks the table will miss it.
const Vtrl::CSetupBase* const* AllSettings(int& count)
{
    static const Vtrl::CSetupBase* const settings[] = {
        &BinarizationDirectory,
        &BinarizationTimerLogFileName,
        &RecLineBinarizationDirectory,
        &MathematicaLogsDirectory,
        &DeskewLogs,
        &DefectDetectorLogsDirectory,
        &CropLogsDirectory,
        &BackgroundEstimationLogs,
        &ForceRebinarizationForWholePageDocumentOnCreate,
        &ForceRebinarizationForWholePageDocumentOnOpen,
        &BinarizationToUseInDocument,
        &RemoveAuxDataOnOpen,
        &ZipDocumentColorComponents,
        &DisableColorComponentsDownsampling,
        &DontStretchLowResolutionImages,
        &UseShadowsHighlightsPreprocessingOnPhotoImages,
        &RotateBWThroughGray,
        &MainBinarizationType,
        &OfficialDocumentDirectory,
        &IgnoreBigFieldsOnImageDuringBinarization,
        &TreatAllImagesAsPhoto,
        &ColorClusterizationDirectory,
        &ColorFindingDirectory,
        &GasCountersDirectory,
        &UnsharpMaskLogDirectory,
        &StampFilterLogDirectory,
        &ColorLayerSeparationLogDirectory,
        &EnableSearchSkewAnglesByVerticalText,
        &DecreaseResolutionOnLargePdf,
        &ReceiptsCropLogDir,
        &ShouldRunSuitabilityTest,
        &InpaintLogsDirectory,
    };
    // The array has no closing null entry, so the caller must stop at this count.
    count = static_cast<int>(std::size(settings));
    return settings;
}

} // namespace Image::Settings

namespace Image {
namespace {

// An lstat failure of whatever kind, such as a missing path or a denied parent, gives false and
// raises nothing. The empty path is turned away before the system call.
bool IsExistingDirectory(const Vtrl::CUnicodeString& path)
{
    struct stat info {};
    // lstat: a link that points at a directory is not honoured either.
    return !path.IsEmpty() && ::lstat(path.ToUtf8().c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Shared body of the three folder getters. The directory is tested on each call, so a folder that
// is created or removed while the program runs changes the next answer.
Vtrl::CUnicodeString DumpFolder(Vtrl::CCacheSetup<Vtrl::CUnicodeString>& setting, std::atomic<bool>& announced)
{
    // Read once into a local, so that the test, the trace line and the result all concern the same
    // string even if the setting changes meanwhile.
    Vtrl::CUnicodeString folder = setting.Get();
    if (!IsExistingDirectory(folder)) {
        return {};
    }
    // exchange returns the old value, so among threads arriving together just one sees false and
    // writes the line. It comes after the directory test, so a rejected folder does not use up the
    // announcement. A later switch to another folder is not announced again.
    if (!announced.exchange(true)) {
        Vtrl::Trace(u"Image: debug images of " + setting.Key() + u" are written to " + folder + u"\n");
    }
    return folder;
}

// One flag per setting, so that announcing one folder does not silence the others.
std::atomic<bool> g_binarizationAnnounced{false};
std::atomic<bool> g_recLineAnnounced{false};
std::atomic<bool> g_gasCountersAnnounced{false};

} // namespace

Vtrl::CUnicodeString GetBinarizationDirectorySetting()
{
    return DumpFolder(Settings::BinarizationDirectory, g_binarizationAnnounced);
}

Vtrl::CUnicodeString GetRecLineBinarizationDirectorySetting()
{
    return DumpFolder(Settings::RecLineBinarizationDirectory, g_recLineAnnounced);
}

Vtrl::CUnicodeString GetGasCountersDirectorySetting()
{
    return DumpFolder(Settings::GasCountersDirectory, g_gasCountersAnnounced);
}

// The caller owns the returned descriptor and must close it. The folder is not tested here:
// callers must skip the dump when a getter returned an empty folder, since an empty one would give
// the path "/name".
int CreateDumpFile(const Vtrl::CUnicodeString& folder, const Vtrl::CUnicodeString& name)
{
    // With separators and the two dot names refused, the file can only land directly in the
    // folder. Find gives a negative result when the character is absent.
    Vtrl::CheckInternal(!name.IsEmpty() && name.Find(u'/') < 0 && name != u"." && name != u"..");
    // Both "/tmp/d" and "/tmp/d/" with the name "a.bmp" give "/tmp/d/a.bmp".
    const Vtrl::CUnicodeString path = folder.EndsWith(u"/") ? folder + name : folder + u"/" + name;
    // A second dump under the same name fails instead of replacing the first, so callers need
    // distinct names. O_CLOEXEC keeps the descriptor from programs started later by exec.
    const int fd = ::open(path.ToUtf8().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw Vtrl::CFileException(errno, path, u"create");
    }
    return fd;
}

} // namespace Image

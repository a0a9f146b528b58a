// The table of the training-feature host's commands.
#include "featurehost.h"

#include <array>

namespace FeatureHost {

// A command's file defines its function; each has its own line here and in the table.
int RunCropCommand(std::span<const std::string_view> arguments);
// No header declares these functions, so only the linker ties each line to its definition. The
// namespace and the parameter type must match exactly: a definition that takes something else is a
// different overload, and the table would then refer to a function that nothing defines.
int RunScoreTreesCommand(std::span<const std::string_view> arguments);
int RunExportTreesCommand(std::span<const std::string_view> arguments);
int RunLaunchCommand(std::span<const std::string_view> arguments);
int RunExportLaunchCommand(std::span<const std::string_view> arguments);
int RunFastCropLinesCommand(std::span<const std::string_view> arguments);
int RunFastCropQuadranglesCommand(std::span<const std::string_view> arguments);
int RunExportFastCropCommand(std::span<const std::string_view> arguments);
int RunBlurCommand(std::span<const std::string_view> arguments);
int RunPassportCommand(std::span<const std::string_view> arguments);
int RunScorePassportCommand(std::span<const std::string_view> arguments);

// The usage follows the order of the entries. The lookup in main runs the first entry whose name
// is equal to the argument, so a second entry under the same name would be listed but could not be
// reached.
std::span<const CCommand> Commands()
{
    // Static storage keeps the entries alive after the return; with a plain local array the
    // returned span would point into a dead stack frame. The array's length is deduced, so a new
    // entry needs no count changed.
    static constexpr std::array commands = {
        CCommand{"crop", "OUTPUT LIST: the crop classifiers' rows of each picture named in LIST (crop.h)",
                 RunCropCommand},
        CCommand{"export-trees", "TEXT OUTPUT: the tree ensemble written by training/crop as a model file",
                 RunExportTreesCommand},
        CCommand{"score-trees", "MODEL ROWS OUTPUT: the model file's probability of class 1 for each crop row",
                 RunScoreTreesCommand},
        CCommand{"launch", "OUTPUT LIST: the launch model's rows (HOG of the thumbnail) of each picture",
                 RunLaunchCommand},
        CCommand{"export-launch", "TEXT OUTPUT: the logistic model and threshold as the launch-criteria file",
                 RunExportLaunchCommand},
        CCommand{"fastcrop-lines", "MODEL OUTPUT LIST: the fast crop's line rows under MODEL's settings (fastcrop.h)",
                 RunFastCropLinesCommand},
        CCommand{"fastcrop-quads", "MODEL OUTPUT LIST: the fast crop's quadrangle rows, lines scored by MODEL",
                 RunFastCropQuadranglesCommand},
        CCommand{"export-fastcrop", "TEXT OUTPUT: the fast crop's settings and classifiers as a model file",
                 RunExportFastCropCommand},
        CCommand{
            "blur",
            "OUTPUT LIST: each picture's line in LIST and the blur tree's row of each block (blurtrainingfeatures.h)",
            RunBlurCommand},
        CCommand{"passport", "OUTPUT LIST: 80 x 80 page crops of the passport finder's working image (passport.h)",
                 RunPassportCommand},
        CCommand{"score-passport", "SHARED ROWS OUTPUT: both passport-pages networks' outputs for each crop row",
                 RunScorePassportCommand},
    };
    // The array converts to a span without a copy, and callers may hold it until the process ends.
    return commands;
}

} // namespace FeatureHost

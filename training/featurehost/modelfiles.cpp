// lumivex-featurehost export-trees, score-trees and export-launch: the model files of the training
// scripts' texts, and the exported trees' scores for checking them against the trainer's.
#include "modelfiles.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <vector>

#include "Vtrl/archive.h"
#include "Vtrl/diskfile.h"
#include "Vtrl/errors.h"
#include "Vtrl/module.h"
#include "Vtrl/unicodestring.h"
#include "crop.h"
#include "featurehost.h"
#include "hostio.h"

namespace FeatureHost {

namespace {

// Turns the training scripts' whitespace-separated texts into model files, and scores crop rows
// with a tree model read back from such a file. The parsers take tokens in a fixed order through
// small helpers that throw at the first mismatch, so a parse gives a complete model or none. Each
// export command parses its whole text before it opens the output, so a bad text leaves an older
// output as it was. The scoring command loads the model, checks the row file's header and prints
// one probability per row.
std::string Token(std::istream& in, const char* what)
{
    std::string token;
    if (!(in >> token)) {
        throw std::runtime_error(std::string("the text ends before ") + what);
    }
    return token;
}

// The labels anchor the format: a missing or surplus number is noticed at the next label instead
// of sliding into the wrong field. The comparison is exact, including case.
void Expect(std::istream& in, const char* word)
{
    const std::string token = Token(in, word);
    if (token != word) {
        throw std::runtime_error("'" + std::string(word) + "' expected, '" + token + "' found");
    }
}

// The whole token has to convert: "1.5" passes, "1.5x" stops at the x, and "abc" does not start.
// Overflow gives infinity and is refused too, so 1e39 fails as a float but passes as a double.
template <class T> T Number(std::istream& in, const char* what)
{
    const std::string token = Token(in, what);
    char* end = nullptr;
    T value{};
    if constexpr (std::is_same_v<T, float>) {
        // Read straight to float: through double a decimal could round twice.
        value = std::strtof(token.c_str(), &end);
    } else {
        value = std::strtod(token.c_str(), &end);
    }
    if (end == token.c_str() || *end != '\0' || !std::isfinite(value)) {
        throw std::runtime_error(std::string(what) + " is not a finite number: '" + token + "'");
    }
    return value;
}

// The range is tested in 64 bits before the cast, so 3000000000 is refused rather than wrapped
// into a negative number. Values beyond even 64 bits are clamped by strtoll and still fall
// outside. The caller's bounds must themselves fit in int32 for the cast to be exact.
int32_t Count(std::istream& in, const char* what, int64_t low, int64_t high)
{
    const std::string token = Token(in, what);
    char* end = nullptr;
    const long long value = std::strtoll(token.c_str(), &end, 10);
    if (end == token.c_str() || *end != '\0' || value < low || value > high) {
        throw std::runtime_error(std::string(what) + " out of range: '" + token + "'");
    }
    return static_cast<int32_t>(value);
}

void Header(std::istream& in, const char* tag)
{
    Expect(in, tag);
    // Any non-negative number is read as a version first, so a text of version 2 gets the version
    // message and not one about ranges.
    if (Count(in, "the version", 0, std::numeric_limits<int32_t>::max()) != 1) {
        throw std::runtime_error(std::string("version 1 of ") + tag + " expected");
    }
}

// Whether the layer accepts the tree, judged before AddTree would call it an internal error.
bool IsAcceptedTree(const std::vector<Nvrx::CGradientBoostNode>& nodes)
{
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Nvrx::CGradientBoostNode& node = nodes[i];
        // Feature -1 marks a leaf, whose child fields play no part.
        if (node.Feature == -1) {
            continue;
        }
        // A child must stand after its parent, so a walk down the tree moves forward and has to
        // end. Node 0 of three may point to 1 and 2; node 1 may not point to 0 or to itself. A
        // child of -1 on a split node fails here too.
        const auto after = [&](int32_t child) {
            return child > static_cast<int64_t>(i) && child < static_cast<int64_t>(nodes.size());
        };
        if (node.Feature < 0 || node.Feature >= Nvrx::CGradientBoostModel::MaxFeatureIndex || !after(node.Left) ||
            !after(node.Right)) {
            return false;
        }
    }
    // An empty list has no root and is refused.
    return !nodes.empty();
}

// "logistic BIAS COUNT" and the weights.
Vtrl::CPtr<Nvrx::IModel> Classifier(std::istream& in)
{
    Expect(in, "logistic");
    const Vtrl::CPtr<Nvrx::CLinearModel> linear(new Nvrx::CLinearModel());
    linear->SetBias(Number<double>(in, "the bias"));
    const int32_t count = Count(in, "the weight count", 1, Nvrx::CLinearModel::MaxWeightCount);
    Nvrx::CFloatVector weights(count);
    for (int32_t i = 0; i < count; ++i) {
        weights.SetAt(i, Number<float>(in, "a weight"));
    }
    linear->SetWeights(weights);
    // The same object is wrapped again under its interface type, which the classifier fields take.
    return Vtrl::CPtr<Nvrx::IModel>(linear.Get());
}

// Admits the full int32 range, so the fast crop settings read with it get no narrower check while
// parsing. Settings that the model's own loading refuses come to light when WriteFastCropFile
// reads its file back.
int32_t Int(std::istream& in, const char* what)
{
    return Count(in, what, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

Vtrl::CUnicodeString Path(const std::string& path)
{
    return Vtrl::CUnicodeString::FromUtf8(path);
}

} // namespace

// Each node is five values: feature, threshold, left child, right child, leaf value. A tree "nodes
// 3" with "0 0.5 1 2 0", "-1 0 -1 -1 0.2" and "-1 0 -1 -1 0.8" is one split on feature 0 with two
// leaves. Nodes are numbered from 0 within their own tree.
Vtrl::CPtr<Nvrx::CGradientBoostModel> ParseTreeText(std::istream& in)
{
    Header(in, "lumivex-trees");
    Expect(in, "base");
    const Vtrl::CPtr<Nvrx::CGradientBoostModel> model(new Nvrx::CGradientBoostModel());
    model->SetBaseScore(Number<double>(in, "the base score"));
    Expect(in, "trees");
    const int32_t trees = Count(in, "the tree count", 0, Nvrx::CGradientBoostModel::MaxTreeCount);
    std::vector<Nvrx::CGradientBoostNode> nodes;
    for (int32_t t = 0; t < trees; ++t) {
        Expect(in, "nodes");
        const int32_t count = Count(in, "the node count", 1, Nvrx::CGradientBoostModel::MaxNodeCount);
        nodes.assign(static_cast<size_t>(count), Nvrx::CGradientBoostNode());
        for (Nvrx::CGradientBoostNode& node : nodes) {
            node.Feature = Count(in, "a feature", -1, Nvrx::CGradientBoostModel::MaxFeatureIndex - 1);
            node.Threshold = Number<float>(in, "a threshold");
            node.Left = Count(in, "a left child", -1, count - 1);
            node.Right = Count(in, "a right child", -1, count - 1);
            node.Value = Number<float>(in, "a leaf value");
            // A leaf's unused fields must still parse and be in range, but are then set to fixed
            // values, so that whatever the text held there does not reach the model.
            if (node.Feature == -1) {
                node.Threshold = 0.0f;
                node.Left = node.Right = -1;
            }
        }
        // The reads above limit children to -1 .. count - 1 but not their order, which is judged
        // here. The tree number in the message starts at 0.
        if (!IsAcceptedTree(nodes)) {
            throw std::runtime_error("tree " + std::to_string(t) + " has a child before its parent or out of range");
        }
        model->AddTree(nodes);
    }
    std::string rest;
    // Here a successful read is the error: it means that the counts and the text disagree, such as
    // a tree count of 2 followed by three trees.
    if (in >> rest) {
        throw std::runtime_error("text after the last tree: '" + rest + "'");
    }
    return model;
}

// The threshold stands between the bias and the weights in the text, but belongs to the launch
// model that wraps the linear one.
Vtrl::CPtr<Image::CCropLaunchCriteriaModel> ParseLogisticText(std::istream& in)
{
    Header(in, "lumivex-logistic");
    Expect(in, "bias");
    const Vtrl::CPtr<Nvrx::CLinearModel> linear(new Nvrx::CLinearModel());
    linear->SetBias(Number<double>(in, "the bias"));
    Expect(in, "threshold");
    const double threshold = Number<double>(in, "the threshold");
    Expect(in, "weights");
    const int32_t count = Count(in, "the weight count", 1, Nvrx::CLinearModel::MaxWeightCount);
    Nvrx::CFloatVector weights(count);
    for (int32_t i = 0; i < count; ++i) {
        weights.SetAt(i, Number<float>(in, "a weight"));
    }
    std::string rest;
    // Catches a weight count smaller than the number of weights given; a larger one already fails
    // when the text runs out.
    if (in >> rest) {
        throw std::runtime_error("text after the weights: '" + rest + "'");
    }
    linear->SetWeights(weights);
    const Vtrl::CPtr<Image::CCropLaunchCriteriaModel> model(new Image::CCropLaunchCriteriaModel());
    model->SetModel(Vtrl::CPtr<Nvrx::IModel>(linear.Get()));
    model->SetThreshold(threshold);
    return model;
}

// Follows the stages of the fast crop: preprocessor, line finder, quadrangle finder. Values are
// stored straight into the new object through references to its parts.
Vtrl::CPtr<Image::CFastCropParams> ParseFastCropText(std::istream& in)
{
    Header(in, "lumivex-fastcrop");
    const Vtrl::CPtr<Image::CFastCropParams> params(new Image::CFastCropParams());
    Expect(in, "preprocessor");
    Image::CFastCropPreprocessorParams& pre = params->Preprocessor;
    // This list is the order of the seven numbers in the text. They carry no labels of their own,
    // so swapping two entries would load values into the wrong fields without an error.
    for (int32_t* field : {&pre.ColorContrastFactor, &pre.PlaneSizeExponent, &pre.MedianRadius, &pre.MedianPasses,
                           &pre.EdgeThreshold, &pre.NeighbourSupport, &pre.EdgeWeightOffset}) {
        *field = Int(in, "a preprocessor value");
    }
    Image::CFastCropLinesFinderParams& lines = params->LinesFinder;
    Expect(in, "lines");
    lines.MaximaMode = Int(in, "the maxima mode");
    lines.LinesPerSide = Int(in, "the lines per side");
    lines.ProfileBandHalfWidth = Int(in, "the band half-width");
    Expect(in, "offsets");
    // Counts pairs, so 20 means 40 numbers. Zero is allowed, and the cap is 65536.
    const int32_t offsets = Count(in, "the offset count", 0, 1 << 16);
    for (int32_t i = 0; i < offsets; ++i) {
        const int32_t dx = Int(in, "an offset");
        lines.HoughSampleOffsets.push_back({dx, Int(in, "an offset")});
    }
    Expect(in, "line-classifier");
    lines.LineClassifier = Classifier(in);
    Image::CFastCropQuadrangleFinderParams& quadrangles = params->QuadrangleFinder;
    Expect(in, "candidates");
    quadrangles.CandidatesCount = Int(in, "the candidates count");
    Expect(in, "ranges");
    // The number of pairs comes from the array and not from the text. With one pair too few, the
    // next label is met where a number is due, and parsing stops.
    for (Image::CFastCropRange& range : quadrangles.Ranges) {
        range.Minimum = Number<double>(in, "a range minimum");
        range.Maximum = Number<double>(in, "a range maximum");
    }
    Expect(in, "minimum-score");
    quadrangles.MinimumScore = Number<double>(in, "the minimum score");
    Expect(in, "quadrangle-classifier");
    quadrangles.QuadrangleClassifier = Classifier(in);
    std::string rest;
    if (in >> rest) {
        throw std::runtime_error("text after the quadrangle classifier: '" + rest + "'");
    }
    return params;
}

// Stores the settings and then loads them again, so that a normal return means the file can be
// read.
void WriteFastCropFile(const std::string& path, Image::CFastCropParams& params)
{
    Vtrl::InitializeModules();
    {
        Vtrl::CFile file(Path(path), 0x1043);
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        params.Serialize(archive);
        // The archive is closed before the file beneath it, so that anything it still holds can be
        // written. The block ends both objects before the path is opened again.
        archive.Close();
        file.Close();
    }
    try {
        ReadFastCropFile(path);
    } catch (...) {
        // A file that fails the reading back is removed, so no later step can pick it up, and the
        // loader's own exception goes on to the caller.
        std::remove(path.c_str());
        throw;
    }
}

// Also supplies the settings for the fast crop's row commands. Loading and storing go through the
// same Serialize, with the archive's mode giving the direction.
Vtrl::CPtr<Image::CFastCropParams> ReadFastCropFile(const std::string& path)
{
    Vtrl::InitializeModules();
    Vtrl::CFile file(Path(path), 33);
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    const Vtrl::CPtr<Image::CFastCropParams> params(new Image::CFastCropParams());
    params->Serialize(archive);
    return params;
}

// The model is written as an object, so it must be read with ReadObject, as ReadCropClassifierFile
// does. The launch and fast crop files are written by calling Serialize directly and cannot be
// exchanged with it.
void WriteCropClassifierFile(const std::string& path, const Nvrx::IGradientBoostModel& model)
{
    Vtrl::InitializeModules();
    Vtrl::CFile file(Path(path), 0x1043);
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    archive.WriteObject(&model);
    archive.Close();
    file.Close();
}

void WriteLaunchCriteriaFile(const std::string& path, Image::CCropLaunchCriteriaModel& model)
{
    Vtrl::InitializeModules();
    Vtrl::CFile file(Path(path), 0x1043);
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    model.Serialize(archive);
    archive.Close();
    file.Close();
}

Vtrl::CPtr<Nvrx::IGradientBoostModel> ReadCropClassifierFile(const std::string& path)
{
    Vtrl::InitializeModules();
    Vtrl::CFile file(Path(path), 33);
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    Vtrl::CPtr<Nvrx::IGradientBoostModel> model;
    Vtrl::ReadObject(archive, model);
    // The scoring command uses the returned pointer without a test, so a null object has to end
    // here.
    if (model.IsNull()) {
        throw std::runtime_error(path + " holds no model");
    }
    return model;
}

namespace {

std::ifstream OpenText(std::string_view path)
{
    std::ifstream in{std::string(path)};
    if (!in) {
        throw std::runtime_error("cannot read " + std::string(path));
    }
    return in;
}

} // namespace

int RunExportTreesCommand(std::span<const std::string_view> arguments)
{
    if (arguments.size() != 2) {
        std::fprintf(stderr, "lumivex-featurehost export-trees: TEXT OUTPUT expected\n");
        return ExitUsage;
    }
    return RunGuarded("export-trees", [&] {
        std::ifstream in = OpenText(arguments[0]);
        const Vtrl::CPtr<Nvrx::CGradientBoostModel> model = ParseTreeText(in);
        WriteCropClassifierFile(std::string(arguments[1]), *model);
        return ExitDone;
    });
}

int RunScoreTreesCommand(std::span<const std::string_view> arguments)
{
    if (arguments.size() != 3) {
        std::fprintf(stderr, "lumivex-featurehost score-trees: MODEL ROWS OUTPUT expected\n");
        return ExitUsage;
    }
    return RunGuarded("score-trees", [&] {
        const Vtrl::CPtr<Nvrx::IGradientBoostModel> model = ReadCropClassifierFile(std::string(arguments[0]));
        std::ifstream rows{std::string(arguments[1]), std::ios::binary};
        char tag[8] = {};
        int32_t width = 0;
        // The conditions run in order and stop at the first failure, so the width is read only
        // after a full, matching tag. A width other than CropRowValues is refused because the
        // fixed column positions below rely on it.
        if (!rows.read(tag, 8) || std::string_view(tag, 8) != std::string_view(CropRowTag, 8) ||
            !rows.read(reinterpret_cast<char*>(&width), 4) || width != CropRowValues) {
            throw std::runtime_error(std::string(arguments[1]) + " is no crop row file");
        }
        // Opened only after the model and the row header have passed, so a wrong input does not
        // empty an existing score file.
        std::FILE* out = std::fopen(std::string(arguments[2]).c_str(), "w");
        if (out == nullptr) {
            throw std::runtime_error("cannot create " + std::string(arguments[2]));
        }
        // Holds a whole row, including the head's eleven integers. Their bits land in float slots
        // and are never used as numbers; the features start at index CropRowHead.
        std::vector<float> row(static_cast<size_t>(width));
        Nvrx::CFloatVector vector(Image::CropFeatureCount);
        Nvrx::CClassificationResult result;
        bool written = true;
        // Succeeds only for a complete row of width * 4 bytes, so a partial one is never scored.
        while (rows.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(row.size() * 4))) {
            for (int32_t i = 0; i < Image::CropFeatureCount; ++i) {
                vector.SetAt(i, row[static_cast<size_t>(CropRowHead + i)]);
            }
            Vtrl::CheckInternal(model->Classify(vector, result) && result.Probability.size() == 2);
            // After a failed print the remaining prints are skipped, though the rows are still
            // read to the end. Seventeen significant digits let a double be read back exactly.
            written = written && std::fprintf(out, "%.17g\n", result.Probability[1]) > 0;
        }
        // fclose stands first so that it runs even after a failed print; the other order would
        // skip it.
        written = std::fclose(out) == 0 && written;
        // gcount still describes the last read: 0 after a clean end, more if a partial row was
        // left. A row cut short takes precedence over a write failure in the message.
        if (!written || rows.gcount() != 0) {
            throw std::runtime_error(rows.gcount() != 0 ? "a row is cut short" : "cannot write the scores");
        }
        return ExitDone;
    });
}

int RunExportFastCropCommand(std::span<const std::string_view> arguments)
{
    if (arguments.size() != 2) {
        std::fprintf(stderr, "lumivex-featurehost export-fastcrop: TEXT OUTPUT expected\n");
        return ExitUsage;
    }
    return RunGuarded("export-fastcrop", [&] {
        std::ifstream in = OpenText(arguments[0]);
        const Vtrl::CPtr<Image::CFastCropParams> params = ParseFastCropText(in);
        // Since this reads the new file back, the command reports success only for settings that
        // load again.
        WriteFastCropFile(std::string(arguments[1]), *params);
        return ExitDone;
    });
}

int RunExportLaunchCommand(std::span<const std::string_view> arguments)
{
    if (arguments.size() != 2) {
        std::fprintf(stderr, "lumivex-featurehost export-launch: TEXT OUTPUT expected\n");
        return ExitUsage;
    }
    return RunGuarded("export-launch", [&] {
        std::ifstream in = OpenText(arguments[0]);
        const Vtrl::CPtr<Image::CCropLaunchCriteriaModel> model = ParseLogisticText(in);
        WriteLaunchCriteriaFile(std::string(arguments[1]), *model);
        return ExitDone;
    });
}

} // namespace FeatureHost

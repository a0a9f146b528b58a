// The model files the training scripts make, from the plain texts they write.
//
// Tree text (training/crop/export.py):
//   lumivex-trees 1
//   base SCORE
//   trees COUNT
//   then per tree "nodes COUNT" and one line per node: FEATURE THRESHOLD LEFT RIGHT VALUE, children
//   as node numbers within the tree, a leaf with feature -1 (its threshold and children ignored).
// Logistic text (training/launch/train.py):
//   lumivex-logistic 1
//   bias BIAS
//   threshold THRESHOLD
//   weights COUNT
//   then COUNT weights, blank-separated.
// Fast-crop text (training/fastcrop/train.py), the settings and classifiers of one speed:
//   lumivex-fastcrop 1
//   preprocessor CONTRAST EXPONENT RADIUS PASSES THRESHOLD SUPPORT OFFSET
//   lines MODE PER_SIDE BAND_HALF_WIDTH
//   offsets COUNT then COUNT pairs DX DY
//   line-classifier CLASSIFIER
//   candidates COUNT
//   ranges then twelve numbers (minimum and maximum of each range in order)
//   minimum-score SCORE
//   quadrangle-classifier CLASSIFIER
// where CLASSIFIER is "logistic BIAS COUNT" and COUNT weights. The values are checked
// as the model's archive checks them when read back.
// Numbers are decimal; a value that is not finite, a count out of range or a tree the layer refuses
// (children before their parent, out of range) is std::runtime_error: the layer's trees have no
// missing-value branch, so nothing non-finite may reach them.
#pragma once

#include <istream>
#include <string>

#include "Nvrx/model.h"
#include "Vtrl/object.h"
#include "crop/croplaunchcriteriaclassifier.h"
#include "crop/fastcrop.model.h"

namespace FeatureHost {

Vtrl::CPtr<Nvrx::CGradientBoostModel> ParseTreeText(std::istream& in);
Vtrl::CPtr<Image::CCropLaunchCriteriaModel> ParseLogisticText(std::istream& in);

Vtrl::CPtr<Image::CFastCropParams> ParseFastCropText(std::istream& in);

// A crop classifier file: the model as one polymorphic object.
void WriteCropClassifierFile(const std::string& path, const Nvrx::IGradientBoostModel& model);
// The launch-criteria file: the model's own archive form.
void WriteLaunchCriteriaFile(const std::string& path, Image::CCropLaunchCriteriaModel& model);
// A fast-crop file: the model's own archive form, read back before it is kept, so that a value
// its reader refuses never reaches a file.
void WriteFastCropFile(const std::string& path, Image::CFastCropParams& params);
Vtrl::CPtr<Image::CFastCropParams> ReadFastCropFile(const std::string& path);
// A crop classifier file read back as the patterns manager reads it.
Vtrl::CPtr<Nvrx::IGradientBoostModel> ReadCropClassifierFile(const std::string& path);

} // namespace FeatureHost

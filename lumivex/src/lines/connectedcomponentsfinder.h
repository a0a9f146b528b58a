// FindConnectedComponents: the 8-connected black components of a black-and-white page, each as its
// own region object ("Image.Region").
//
// Order. The components come in the order in which their surviving areas were started by the run
// labeller (connectedareas.h) with the leftmost-touched survivor: where a run joins several areas,
// the one reached through the leftmost run above survives, even when another was started earlier.
// A shape whose right arm starts above its left arm and whose arms meet below is therefore listed
// where its left arm started.
//
// Cost. The runs are labelled first and every region is then written once from its own runs, so the
// work is linear in the runs however the merges fall (uniting region objects at every merge would
// be quadratic on a comb of many arms joined below).
#pragma once

#include "Image/image.h"
#include "Image/region.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"

namespace Image {

// Appends the components of `image` (required, black-and-white) to `out` (which must be empty);
// the broken requirements are the internal error. A white page gives none.
void FindConnectedComponents(const Vtrl::CPtr<IImage>& image, Vtrl::CObjectArray<IRegion>& out);

} // namespace Image

// CColorFinder: the pixels of a colour image whose hue lies in a hue window, as a gray image.
//
// A pixel's value is its colority weight (the colority map, algorithms/coloritymap.h) times how
// well its hue fits the window, truncated: coloured ink of the wanted hue comes out dark (high),
// everything else light (0).
//
// Hue windows. The hue circle has period 255: hue 0 and hue 255 are the same red. A window
// {c, a, b} (centre, inner and outer tolerance, b >= a) is first shifted so that it does not wrap:
// by +b when c - b < 0, else by -b when c + b > 255, else not at all; a hue h is shifted alike and
// brought back into 0..255 by adding or subtracting 255 (not 256). With s the shifted hue and the
// shifted bounds oL = c - b, iL = c - a, iH = c + a, oH = c + b, the first of these that holds:
//   s <= oL: 0;   oL < s <= iL: (s - oL)^2 / (b - a)^2;   iL < s <= iH: 1;
//   iH < s < oH: (oH - s)^2 / (b - a)^2;   s >= oH: 0.
// The low ends are half-open (iL itself gets the band value 1, oL gets 0), so equal tolerances
// have no band and a window of two zero tolerances fits no hue at all.
#pragma once

#include <cstdint>

#include "Image/coloritylayerssplitting.h"
#include "Image/image.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"

namespace Image {

// One hue window in its shifted form (see the file comment).
struct CColorTarget {
    int32_t Shift = 0;
    int32_t InnerLow = 0;
    int32_t InnerHigh = 0;
    int32_t OuterLow = 0;
    int32_t OuterHigh = 0;
    // (outer - inner)^2; 1 in a window not set yet, so that nothing divides by 0.
    int32_t SquaredBandWidth = 1;

    // Fills the window of centre `hue` (0..255), inner tolerance `inner` and outer tolerance
    // `outer` (>= inner); the internal error otherwise.
    void Set(int32_t hue, int32_t inner, int32_t outer);
    // How well the hue `hue` (0..255) fits, 0..1.
    double Membership(int32_t hue) const;
};

// Built for one call by its caller.
class CColorFinder {
public:
    // A new gray image of `image`'s information: per pixel trunc(colority x membership of its hue in
    // `range`), range = {hue, inner, outer}. `colorityMap` is the colority weight map of `image`
    // (a gray image of its width and height; the internal error otherwise); when null, the map is
    // built here. A null image is the internal error; one that is not colour is returned itself.
    Vtrl::CPtr<IImage> FindColor(const Vtrl::CPtr<IImage>& image, const uint8_t (&range)[3],
                                 const Vtrl::CPtr<IImage>& colorityMap);
    // The same over several windows: a pixel's membership is the best of all windows (0 for none).
    Vtrl::CPtr<IImage> FindColors(const Vtrl::CPtr<IImage>& image, const Vtrl::CArray<CColorTriple>& ranges,
                                  const Vtrl::CPtr<IImage>& colorityMap);

    // The hue of `pixel` as ComputePixelColority (algorithms/coloritymap.h) gives it.
    static uint8_t HueOfPixel(CRGBColor pixel);

private:
    // The pixel loop over the colour `image` and its colority map, with the membership of every
    // hue in `membership`.
    static Vtrl::CPtr<IImage> BuildMembershipImage(const Vtrl::CPtr<IImage>& image,
                                                   const Vtrl::CPtr<IImage>& colorityMap,
                                                   const double (&membership)[256]);
    // The map given, checked, or the one built for `image`.
    static Vtrl::CPtr<IImage> ColorityMapOf(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& given);

    CColorTarget m_window;
    Vtrl::CArray<CColorTarget> m_windows;
};

} // namespace Image

// Image::CPassportFinder ("Image.PassportFinder") and Image::CPassportFinderParams
// ("Image.PassportFinderParams"), Image/passportfinder.h: the host's entry of the passport road.
// Each call builds its own CPassportFinderNew; when the whole photo gives no spread, its central
// part is searched once more and the spreads moved back into the photo's coordinates.
#pragma once

#include "Image/passportfinder.h"
#include "Vtrl/archive.h"
#include "Vtrl/geometry.h"
#include "passports/passportfindernew.h"

namespace Image {

class CPassportFinderParams final : public IPassportFinderParams {
public:
    int32_t GetCount() const override { return m_count; }
    void SetCount(int32_t count) override { m_count = count; }
    bool GetFlag() const override { return m_flag; }
    void SetFlag(bool flag) override { m_flag = flag; }

private:
    int32_t m_count = 1;
    bool m_flag = true;
};

class CPassportFinder final : public IPassportFinder {
public:
    void FindPassport(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IPassportFinderParams>& params,
                      const Vtrl::CPtr<IPassportHypoteses>& spreads) override;
    void ExtractPages(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IPassportHypotesis>& spread,
                      Vtrl::CPtr<IImage>& firstPage, Vtrl::CPtr<IImage>& secondPage) override;
    void Reserved() override {}

    // Two int32 zeros and a double zero, written and read back (and ignored).
    void Serialize(Vtrl::CArchive& archive) override;

    // The central part searched again for a photo of `width` x `height`: a tenth of the shorter
    // side and two tenths of the longer one (a square: of its width) cut off at each end, each
    // amount truncated.
    static Vtrl::CRect CentralPartRect(int32_t width, int32_t height);
    // Searches the central part of `image` (required) with `finder` into `spreads` (required
    // empty), the spreads shifted back into the photo's coordinates.
    static void FindInCentralPart(CPassportFinderNew& finder, const Vtrl::CPtr<IImage>& image, int32_t count,
                                  Vtrl::CObjectArray<IPassportHypotesis>& spreads);
};

} // namespace Image

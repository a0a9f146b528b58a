// What the colour finders share to read a document's chroma: the check of its planes and the Cb
// and Cr rows of the current page row.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imagepixels.h"
#include "Image/imagereaders.h"
#include "Vtrl/object.h"

namespace Image {

// The document planes' check shared by the colour finders: `luma` gray of at least one pixel;
// `cb` and `cr` both null or both gray, of the luma's size or, with `chromaHalved`, of the reduced
// size of the phases (each 0 or 1); halved chroma needs chroma. The internal error otherwise.
void CheckDocumentColorPlanes(const Vtrl::CPtr<IImage>& luma, const Vtrl::CPtr<IImage>& cb,
                              const Vtrl::CPtr<IImage>& cr, bool chromaHalved, int32_t horizontalPhase,
                              int32_t verticalPhase);

// A document's planes as the colour finders take them: the luma (darkness), the chroma planes or
// none, their size form and phases, and the black-and-white page.
struct CDocumentColorPlanes {
    Vtrl::CPtr<IImage> Luma;
    Vtrl::CPtr<IImage> Cb;
    Vtrl::CPtr<IImage> Cr;
    bool ChromaHalved = false;
    int32_t HorizontalPhase = 0;
    int32_t VerticalPhase = 0;
    Vtrl::CPtr<IImage> BlackAndWhite;

    // CheckDocumentColorPlanes over these planes.
    void Check() const { CheckDocumentColorPlanes(Luma, Cb, Cr, ChromaHalved, HorizontalPhase, VerticalPhase); }
};

// The Cb and Cr rows of the current page row, each chroma row locked once however many page rows
// read it in turn (two when the chroma is halved).
class CDocumentChromaRows {
public:
    CDocumentChromaRows(const Vtrl::CPtr<IImage>& cb, const Vtrl::CPtr<IImage>& cr, bool halved, int32_t verticalPhase)
        : m_cb(CreateGrayImageReader(cb)), m_cr(CreateGrayImageReader(cr)), m_halved(halved),
          m_verticalPhase(verticalPhase)
    {
    }
    ~CDocumentChromaRows() { Unlock(); }
    CDocumentChromaRows(const CDocumentChromaRows&) = delete;
    CDocumentChromaRows& operator=(const CDocumentChromaRows&) = delete;

    // The rows of page row y: chroma row (y + phase) / 2 when halved (phase + (y - phase) / 2
    // for y > 0, 0 for y = 0), else y. Whether they are other rows than the last call's.
    bool Lock(int32_t y, const CGrayColor*& cb, const CGrayColor*& cr)
    {
        const int32_t row = m_halved ? (y + m_verticalPhase) >> 1 : y;
        const bool changed = row != m_row;
        if (changed) {
            Unlock();
            m_cbLine = m_cb->LockLine(row);
            try {
                m_crLine = m_cr->LockLine(row);
            } catch (...) {
                m_cb->UnlockLine(row);
                throw;
            }
            m_row = row;
        }
        cb = m_cbLine;
        cr = m_crLine;
        return changed;
    }

private:
    void Unlock()
    {
        if (m_row >= 0) {
            const int32_t row = m_row;
            m_row = -1;
            m_cb->UnlockLine(row);
            m_cr->UnlockLine(row);
        }
    }

    Vtrl::CPtr<IGrayImageReader> m_cb;
    Vtrl::CPtr<IGrayImageReader> m_cr;
    bool m_halved;
    int32_t m_verticalPhase;
    int32_t m_row = -1;
    const CGrayColor* m_cbLine = nullptr;
    const CGrayColor* m_crLine = nullptr;
};

} // namespace Image

// The CCITT fax codecs (Group 3 one- and two-dimensional, Group 4) over libtiff, on rows of
// run-length stroke words (Image/codecservices.h), and their parameters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Image/codecservices.h"
#include "Image/rlestroke.h"
#include "Vtrl/object.h"
#include "ccitttiff.h"

namespace Ccitt {

class CCcittParams final : public Image::ICcittParams {
public:
    void GetOptions(int32_t& strokesAreBlack, int32_t& fillBits) const override;
    void SetOptions(int32_t strokesAreBlack, int32_t fillBits) override;
    int32_t GetMode() const override { return m_mode; }
    void SetMode(int32_t mode) override;
    int32_t GetWidth() const override { return m_width; }
    void SetWidth(int32_t width) override;
    int32_t GetHeight() const override { return m_height; }
    void SetHeight(int32_t height) override;

private:
    int32_t m_strokesAreBlack = 1;
    int32_t m_fillBits = 0;
    int32_t m_mode = Image::CM_Group4;
    int32_t m_width = 0;
    int32_t m_height = 0;
};

// What both directions read of the parameters, and the way failures end the data.
class CCcittCodecBase : public Image::ISimpleCodec {
protected:
    CCcittCodecBase(const Vtrl::CPtr<Image::ICcittParams>& params,
                    const Vtrl::CPtr<Image::IProcessingCallback>& callback);
    // Ends the data and reports `message` (UTF-8) through the callback; 2.
    int32_t Fail(const std::string& message);
    // Copies what is left of `bytes` from `offset` into the output; true when all of it went.
    static bool Deliver(const uint8_t* bytes, size_t size, size_t& offset, Image::ICodecBuffer& output);

    Vtrl::CPtr<Image::IProcessingCallback> m_callback;
    int32_t m_mode;
    int32_t m_width;
    int32_t m_height;
    bool m_onesAreBlack;
    bool m_fillBits;
    bool m_inputEnded = false;
    // The data has ended: Process says 2 once nothing is left to give.
    bool m_ended = false;
    // A failure was reported: Process says 2 at once.
    bool m_failed = false;
};

class CCcittEncoder final : public CCcittCodecBase {
public:
    CCcittEncoder(const Vtrl::CPtr<Image::ICcittParams>& params,
                  const Vtrl::CPtr<Image::IProcessingCallback>& callback);

    void PutInput(const Vtrl::CPtr<Image::ICodecBuffer>& input) override;
    void EndInput() override;
    int32_t Process(Image::ICodecBuffer& output) override;

private:
    // Takes words from the input into the row; true when the row is complete. False with a failure
    // reported when the row has no terminator within its room.
    bool GatherRow(bool& failed);
    // Codes the complete row; false with a failure reported.
    bool EncodeRow();
    // Ends the coded data (end-of-block or return-to-control codes); false with a failure reported.
    bool Finish();

    CMemoryTiff m_tiff;
    std::vector<uint8_t> m_coded;
    size_t m_codedOffset = 0;
    Vtrl::CPtr<Image::ICodecBuffer> m_input;
    size_t m_inputOffset = 0;
    std::vector<Image::CRleStroke> m_row;
    int32_t m_rowWords = 0;
    uint8_t m_partialWord[4] = {};
    int32_t m_partialBytes = 0;
    std::vector<uint8_t> m_bits;
    uint32_t m_rowsCoded = 0;
    bool m_finished = false;
};

class CCcittDecoder final : public CCcittCodecBase {
public:
    CCcittDecoder(const Vtrl::CPtr<Image::ICcittParams>& params,
                  const Vtrl::CPtr<Image::IProcessingCallback>& callback);

    void PutInput(const Vtrl::CPtr<Image::ICodecBuffer>& input) override;
    void EndInput() override;
    int32_t Process(Image::ICodecBuffer& output) override;

private:
    // Puts the gathered data into a TIFF file and opens it; false with a failure reported.
    bool OpenFile();
    // Decodes the next row into m_row; false at the end of the data (m_ended set, a failure
    // reported when the data is damaged).
    bool DecodeRow();

    int64_t m_maxInput;
    std::vector<uint8_t> m_file;
    CMemoryTiff m_tiff;
    bool m_opened = false;
    // Group 4 without a height: the data holds its end-of-facsimile-block.
    bool m_hasEndOfBlock = false;
    int32_t m_rows = 0;
    std::vector<uint8_t> m_bits;
    std::vector<Image::CRleStroke> m_row;
    size_t m_rowBytes = 0;
    size_t m_rowOffset = 0;
};

class CCcittServices final : public Image::ICcittServices {
public:
    Vtrl::CPtr<Image::ISimpleCodec> CreateEncoder(const Vtrl::CPtr<Image::ICcittParams>& params,
                                                  const Vtrl::CPtr<Image::IProcessingCallback>& callback) override;
    Vtrl::CPtr<Image::ISimpleCodec> CreateDecoder(const Vtrl::CPtr<Image::ICcittParams>& params,
                                                  const Vtrl::CPtr<Image::IProcessingCallback>& callback) override;
};

} // namespace Ccitt

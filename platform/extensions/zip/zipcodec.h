// The deflate codecs over zlib, in the zlib format (RFC 1950), and their parameters.
//
// zlib returns its failures as results and never jumps or calls back into us, so the codecs call
// it directly and report what it returned from their own frames.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "Image/codecservices.h"
#include "Vtrl/object.h"

namespace Zip {

class CZipParams final : public Image::IZipParams {
public:
    int32_t GetStrategy() const override { return m_strategy; }
    void SetStrategy(int32_t strategy) override;
    uint32_t GetLevel() const override { return m_level; }
    void SetLevel(uint32_t level) override;

private:
    int32_t m_strategy = 0;
    uint32_t m_level = 6;
};

// What both directions share: the input block being read, the end flags and the stream.
class CZipCodecBase : public Image::ISimpleCodec {
public:
    void PutInput(const Vtrl::CPtr<Image::ICodecBuffer>& input) override;
    void EndInput() override;

protected:
    CZipCodecBase();
    // Points the stream at the output's free room.
    static void Aim(z_stream& stream, Image::ICodecBuffer& output);
    // Raises the output's used count by what the stream wrote since Aim.
    static void Account(const z_stream& stream, Image::ICodecBuffer& output);

    z_stream m_stream;
    Vtrl::CPtr<Image::ICodecBuffer> m_input;
    bool m_inputEnded = false;
    // The data has ended (or failed): Process says 2 from now on.
    bool m_ended = false;
};

class CZipEncoder final : public CZipCodecBase {
public:
    // `level` -1 (zlib's default) or 0..9; `strategy` 0..4.
    CZipEncoder(int32_t level, int32_t strategy);
    ~CZipEncoder() override;
    int32_t Process(Image::ICodecBuffer& output) override;
};

class CZipDecoder final : public CZipCodecBase {
public:
    // `callback` required.
    explicit CZipDecoder(const Vtrl::CPtr<Image::IProcessingCallback>& callback);
    ~CZipDecoder() override;
    int32_t Process(Image::ICodecBuffer& output) override;

private:
    // Ends the data and reports `message` (UTF-8) through the callback; 2.
    int32_t Fail(const char* message);

    Vtrl::CPtr<Image::IProcessingCallback> m_callback;
};

class CZipServices final : public Image::IZipServices {
public:
    Vtrl::CPtr<Image::ISimpleCodec> CreateEncoder(const Vtrl::CPtr<Image::IZipParams>& params) override;
    Vtrl::CPtr<Image::ISimpleCodec> CreateDecoder(const Vtrl::CPtr<Image::IProcessingCallback>& callback) override;
};

} // namespace Zip

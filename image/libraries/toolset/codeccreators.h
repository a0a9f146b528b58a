// The codec creators: each keeps what a codec needs and, asked for a codec, creates the codec
// service by name and has it make one.
//
//   creator              arguments (required unless said)     service                 operation
//   CLzwDecoderCreator   LZW parameters, callback             "Image.LzwServices"     CreateDecoder
//   CLzwEncoderCreator   LZW parameters                       "Image.LzwServices"     CreateEncoder
//   CCcittDecoderCreator CCITT parameters, callback           "Image.CcittServices"   CreateDecoder
//   CCcittEncoderCreator CCITT parameters, callback           "Image.CcittServices"   CreateEncoder
//   CZipDecoderCreator   callback                             "Image.ZipServices"     CreateDecoder
//   CZipEncoderCreator   deflate parameters or null           "Image.ZipServices"     CreateEncoder
//   CJpegDecoderCreator  JPEG parameters, callback            "Image.JpegServices"    CreateDecoder
//
// A required argument that is null is the internal error at construction. CreateCodec makes a new
// service object every time: a service that is not registered (its extension module is absent)
// raises ERR_IMAGE_COMPONENT_NOT_AVAILABLE with three empty parameters, an object of another type
// under the name is the internal error, and a service that gives no codec is the internal error.
// Nothing is looked up at construction, so a stream over a creator can be built without the
// module.
#pragma once

#include "Image/codecs.h"
#include "Image/codecservices.h"
#include "Vtrl/object.h"

namespace Image {

class CLzwDecoderCreator final : public ISimpleCodecCreator {
public:
    CLzwDecoderCreator(const Vtrl::CPtr<ILzwParams>& params, const Vtrl::CPtr<IProcessingCallback>& callback);
    Vtrl::CPtr<ISimpleCodec> CreateCodec() override;

private:
    Vtrl::CPtr<ILzwParams> m_params;
    Vtrl::CPtr<IProcessingCallback> m_callback;
};

class CLzwEncoderCreator final : public ISimpleCodecCreator {
public:
    explicit CLzwEncoderCreator(const Vtrl::CPtr<ILzwParams>& params);
    Vtrl::CPtr<ISimpleCodec> CreateCodec() override;

private:
    Vtrl::CPtr<ILzwParams> m_params;
};

class CCcittDecoderCreator final : public ISimpleCodecCreator {
public:
    CCcittDecoderCreator(const Vtrl::CPtr<ICcittParams>& params, const Vtrl::CPtr<IProcessingCallback>& callback);
    Vtrl::CPtr<ISimpleCodec> CreateCodec() override;

private:
    Vtrl::CPtr<ICcittParams> m_params;
    Vtrl::CPtr<IProcessingCallback> m_callback;
};

class CCcittEncoderCreator final : public ISimpleCodecCreator {
public:
    CCcittEncoderCreator(const Vtrl::CPtr<ICcittParams>& params, const Vtrl::CPtr<IProcessingCallback>& callback);
    Vtrl::CPtr<ISimpleCodec> CreateCodec() override;

private:
    Vtrl::CPtr<ICcittParams> m_params;
    Vtrl::CPtr<IProcessingCallback> m_callback;
};

class CZipDecoderCreator final : public ISimpleCodecCreator {
public:
    explicit CZipDecoderCreator(const Vtrl::CPtr<IProcessingCallback>& callback);
    Vtrl::CPtr<ISimpleCodec> CreateCodec() override;

private:
    Vtrl::CPtr<IProcessingCallback> m_callback;
};

class CZipEncoderCreator final : public ISimpleCodecCreator {
public:
    // `params` may be null: the service's default level.
    explicit CZipEncoderCreator(const Vtrl::CPtr<IZipParams>& params);
    Vtrl::CPtr<ISimpleCodec> CreateCodec() override;

private:
    Vtrl::CPtr<IZipParams> m_params;
};

class CJpegDecoderCreator final : public IJpegDecoderCreator {
public:
    CJpegDecoderCreator(const Vtrl::CPtr<IJpegParams>& params, const Vtrl::CPtr<IProcessingCallback>& callback);
    Vtrl::CPtr<IJpegDecoder> CreateCodec() override;

private:
    Vtrl::CPtr<IJpegParams> m_params;
    Vtrl::CPtr<IProcessingCallback> m_callback;
};

} // namespace Image

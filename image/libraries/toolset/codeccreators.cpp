// The codec creators.
#include "toolset/codeccreators.h"

#include "Image/imageerrors.h"
#include "Vtrl/errors.h"

namespace Image {

namespace {

// The service registered under `name`, cast to its interface: not registered is
// ERR_IMAGE_COMPONENT_NOT_AVAILABLE, another type the internal error.
template <class Service> Vtrl::CPtr<Service> GetService(const char16_t* name)
{
    // The name is tested before creation, so an absent module is reported as
    // ERR_IMAGE_COMPONENT_NOT_AVAILABLE and CreateObject is not asked for an unregistered name.
    if (!Vtrl::IsRegisteredClassName(name)) {
        Vtrl::GenerateCheck(ERR_IMAGE_COMPONENT_NOT_AVAILABLE, {}, {}, {});
    }
    return Vtrl::CreateObject<Service>(name);
}

// A service that makes no codec breaks its contract.
template <class Codec> Vtrl::CPtr<Codec> Checked(Vtrl::CPtr<Codec> codec)
{
    // The streams call the codec straight after CreateCodec without a null test of their own, so a
    // null has to be stopped here.
    Vtrl::CheckInternal(static_cast<bool>(codec));
    return codec;
}

} // namespace

CLzwDecoderCreator::CLzwDecoderCreator(const Vtrl::CPtr<ILzwParams>& params,
                                       const Vtrl::CPtr<IProcessingCallback>& callback)
    : m_params(params), m_callback(callback)
{
    // Checking now makes a null argument fail where the creator is built, not at the first Read
    // that has to decode, which is when the read stream calls CreateCodec.
    Vtrl::CheckInternal(m_params && m_callback);
}

Vtrl::CPtr<ISimpleCodec> CLzwDecoderCreator::CreateCodec()
{
    // The service reference is a temporary released when this statement ends; only the codec is
    // handed on. The read stream asks again after a Reset, so the members stay unchanged and
    // successive codecs get the same parameter and callback objects.
    return Checked(GetService<ILzwServices>(LzwServicesName)->CreateDecoder(m_params, m_callback));
}

CLzwEncoderCreator::CLzwEncoderCreator(const Vtrl::CPtr<ILzwParams>& params) : m_params(params)
{
    Vtrl::CheckInternal(static_cast<bool>(m_params));
}

Vtrl::CPtr<ISimpleCodec> CLzwEncoderCreator::CreateCodec()
{
    // The write stream calls this from Start, after its target has been started, so an
    // unregistered service is raised with the target already begun.
    return Checked(GetService<ILzwServices>(LzwServicesName)->CreateEncoder(m_params));
}

CCcittDecoderCreator::CCcittDecoderCreator(const Vtrl::CPtr<ICcittParams>& params,
                                           const Vtrl::CPtr<IProcessingCallback>& callback)
    : m_params(params), m_callback(callback)
{
    Vtrl::CheckInternal(m_params && m_callback);
}

Vtrl::CPtr<ISimpleCodec> CCcittDecoderCreator::CreateCodec()
{
    return Checked(GetService<ICcittServices>(CcittServicesName)->CreateDecoder(m_params, m_callback));
}

CCcittEncoderCreator::CCcittEncoderCreator(const Vtrl::CPtr<ICcittParams>& params,
                                           const Vtrl::CPtr<IProcessingCallback>& callback)
    : m_params(params), m_callback(callback)
{
    // Unlike the LZW and deflate encoders, this one also needs a callback.
    Vtrl::CheckInternal(m_params && m_callback);
}

Vtrl::CPtr<ISimpleCodec> CCcittEncoderCreator::CreateCodec()
{
    return Checked(GetService<ICcittServices>(CcittServicesName)->CreateEncoder(m_params, m_callback));
}

CZipDecoderCreator::CZipDecoderCreator(const Vtrl::CPtr<IProcessingCallback>& callback) : m_callback(callback)
{
    Vtrl::CheckInternal(static_cast<bool>(m_callback));
}

Vtrl::CPtr<ISimpleCodec> CZipDecoderCreator::CreateCodec()
{
    return Checked(GetService<IZipServices>(ZipServicesName)->CreateDecoder(m_callback));
}

// No check here, because null parameters are legal and are passed to CreateEncoder as they are.
CZipEncoderCreator::CZipEncoderCreator(const Vtrl::CPtr<IZipParams>& params) : m_params(params) {}

Vtrl::CPtr<ISimpleCodec> CZipEncoderCreator::CreateCodec()
{
    return Checked(GetService<IZipServices>(ZipServicesName)->CreateEncoder(m_params));
}

CJpegDecoderCreator::CJpegDecoderCreator(const Vtrl::CPtr<IJpegParams>& params,
                                         const Vtrl::CPtr<IProcessingCallback>& callback)
    : m_params(params), m_callback(callback)
{
    Vtrl::CheckInternal(m_params && m_callback);
}

// The result is an IJpegDecoder, not an ISimpleCodec, so this creator does not fit the simple
// codec streams; Checked deduces the codec type and applies the same null rule.
Vtrl::CPtr<IJpegDecoder> CJpegDecoderCreator::CreateCodec()
{
    return Checked(GetService<IJpegServices>(JpegServicesName)->CreateDecoder(m_params, m_callback));
}

} // namespace Image

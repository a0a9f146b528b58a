// The library's named errors. Each is raised with GenerateCheck and, as a rule, the
// name of the file, archive or stream concerned as the first parameter.
#pragma once

#include "Vtrl/errors.h"

namespace Image {

inline constexpr Vtrl::CError ERR_IMAGE_INVALID_EXTENSION_MODULE{u"ERR_IMAGE_INVALID_EXTENSION_MODULE"};
inline constexpr Vtrl::CError ERR_IMAGE_BMP_FORMAT_UNAVAILABE{u"ERR_IMAGE_BMP_FORMAT_UNAVAILABE"};
inline constexpr Vtrl::CError ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT{u"ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT"};
inline constexpr Vtrl::CError ERR_IMAGE_FILE_CODEC_ERROR{u"ERR_IMAGE_FILE_CODEC_ERROR"};
inline constexpr Vtrl::CError ERR_IMAGE_UNSUPPORTED_IMAGE_FILE_FORMAT{u"ERR_IMAGE_UNSUPPORTED_IMAGE_FILE_FORMAT"};
inline constexpr Vtrl::CError ERR_IMAGE_INVALID_IMAGE_FILE{u"ERR_IMAGE_INVALID_IMAGE_FILE"};
inline constexpr Vtrl::CError ERR_IMAGE_BAD_PARAM_CALL{u"ERR_IMAGE_BAD_PARAM_CALL"};
inline constexpr Vtrl::CError ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE{u"ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE"};
inline constexpr Vtrl::CError ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG{u"ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG"};
inline constexpr Vtrl::CError ERR_IMAGE_COMPONENT_NOT_AVAILABLE{u"ERR_IMAGE_COMPONENT_NOT_AVAILABLE"};
inline constexpr Vtrl::CError ERR_IMAGE_ZIP_CODEC_ERROR{u"ERR_IMAGE_ZIP_CODEC_ERROR"};
inline constexpr Vtrl::CError ERR_IMAGE_CCITT_CODEC_ERROR{u"ERR_IMAGE_CCITT_CODEC_ERROR"};
inline constexpr Vtrl::CError ERR_IMAGE_JPEG_CODEC_ERROR{u"ERR_IMAGE_JPEG_CODEC_ERROR"};
inline constexpr Vtrl::CError ERR_IPP_HOG{u"ERR_IPP_HOG"};
inline constexpr Vtrl::CError ERR_IMAGE_MATH_LA_SINGULAR_MATRIX{u"ERR_IMAGE_MATH_LA_SINGULAR_MATRIX"};

// Every error object above, in the order of their declaration.
inline constexpr const Vtrl::CError* AllImageErrors[] = {
    &ERR_IMAGE_INVALID_EXTENSION_MODULE,     &ERR_IMAGE_BMP_FORMAT_UNAVAILABE,
    &ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT, &ERR_IMAGE_FILE_CODEC_ERROR,
    &ERR_IMAGE_UNSUPPORTED_IMAGE_FILE_FORMAT, &ERR_IMAGE_INVALID_IMAGE_FILE,
    &ERR_IMAGE_BAD_PARAM_CALL,               &ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE,
    &ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG,        &ERR_IMAGE_COMPONENT_NOT_AVAILABLE,
    &ERR_IMAGE_ZIP_CODEC_ERROR,              &ERR_IMAGE_CCITT_CODEC_ERROR,
    &ERR_IMAGE_JPEG_CODEC_ERROR,             &ERR_IPP_HOG,
    &ERR_IMAGE_MATH_LA_SINGULAR_MATRIX,
};

// The limit text of ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG: "32512 x 32512".
inline constexpr int MaxImageSide = 32512;

}  // namespace Image

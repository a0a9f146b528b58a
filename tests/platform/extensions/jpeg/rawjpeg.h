// libjpeg called directly, the reference the module is compared with: encoding and decoding in memory.
//
// libjpeg's failures jump back to the small functions that called it; they hold no C++ objects.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace RawJpeg {

struct CErrors {
    jpeg_error_mgr Manager;
    jmp_buf Jump;
};

inline void ErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<CErrors*>(info->err)->Jump, 1);
}

inline void Quiet(j_common_ptr /*info*/) {}

struct CEncodeOptions {
    int Quality = 90;
    bool Progressive = false;
    bool Arithmetic = false;
    // Samples of 4-component images written as stored, with libjpeg's Adobe segment (its default)
    // or without it.
    bool AdobeMarker = true;
    uint8_t DensityUnit = 0;
    uint16_t XDensity = 1;
    uint16_t YDensity = 1;
    int RestartRows = 0;
    bool NoSubsampling = false;
    // Scans of one component and one coefficient each (many scans).
    bool OneCoefficientScans = false;
    // The colour space stored (jpeg_set_colorspace after the defaults); JCS_UNKNOWN: libjpeg's choice.
    J_COLOR_SPACE StoredSpace = JCS_UNKNOWN;
    // APP1 payload to write (EXIF), empty for none.
    std::vector<uint8_t> AppOne;
};

// The calls into libjpeg for encoding, with no C++ objects in the frame.
inline bool EncodeCalls(jpeg_compress_struct* c, CErrors* errors, const uint8_t* pixels, int w, int h, int components,
                        J_COLOR_SPACE space, const CEncodeOptions* o, unsigned char** out, unsigned long* size,
                        jpeg_scan_info* scans)
{
    if (setjmp(errors->Jump) != 0) {
        jpeg_destroy_compress(c);
        return false;
    }
    jpeg_create_compress(c);
    jpeg_mem_dest(c, out, size);
    c->image_width = static_cast<JDIMENSION>(w);
    c->image_height = static_cast<JDIMENSION>(h);
    c->input_components = components;
    c->in_color_space = space;
    jpeg_set_defaults(c);
    if (o->StoredSpace != JCS_UNKNOWN) {
        jpeg_set_colorspace(c, o->StoredSpace);
    }
    jpeg_set_quality(c, o->Quality, TRUE);
    c->density_unit = o->DensityUnit;
    c->X_density = o->XDensity;
    c->Y_density = o->YDensity;
    if (!o->AdobeMarker) {
        c->write_Adobe_marker = FALSE;
    }
    c->restart_in_rows = o->RestartRows;
    if (o->NoSubsampling) {
        for (int i = 0; i < c->num_components; ++i) {
            c->comp_info[i].h_samp_factor = 1;
            c->comp_info[i].v_samp_factor = 1;
        }
    }
    if (o->Progressive) {
        jpeg_simple_progression(c);
    }
    if (o->OneCoefficientScans) {
        // DC of each component, then every AC coefficient of each component on its own.
        int n = 0;
        for (int comp = 0; comp < c->num_components; ++comp) {
            scans[n++] = jpeg_scan_info{1, {comp, 0, 0, 0}, 0, 0, 0, 0};
        }
        for (int k = 1; k < 64; ++k) {
            for (int comp = 0; comp < c->num_components; ++comp) {
                scans[n++] = jpeg_scan_info{1, {comp, 0, 0, 0}, k, k, 0, 0};
            }
        }
        c->scan_info = scans;
        c->num_scans = n;
    }
    c->arith_code = o->Arithmetic ? TRUE : FALSE;
    jpeg_start_compress(c, TRUE);
    if (!o->AppOne.empty()) {
        jpeg_write_marker(c, JPEG_APP0 + 1, o->AppOne.data(), static_cast<unsigned>(o->AppOne.size()));
    }
    const size_t stride = static_cast<size_t>(w) * components;
    while (c->next_scanline < c->image_height) {
        JSAMPROW row = const_cast<uint8_t*>(pixels + stride * c->next_scanline);
        jpeg_write_scanlines(c, &row, 1);
    }
    jpeg_finish_compress(c);
    jpeg_destroy_compress(c);
    return true;
}

// The JPEG of `pixels` (rows of w x components samples in `space`); empty when libjpeg refuses.
inline std::vector<uint8_t> Encode(const std::vector<uint8_t>& pixels, int w, int h, int components,
                                   J_COLOR_SPACE space, const CEncodeOptions& options = {})
{
    jpeg_compress_struct c{};
    CErrors errors{};
    c.err = jpeg_std_error(&errors.Manager);
    errors.Manager.error_exit = &ErrorExit;
    errors.Manager.output_message = &Quiet;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::vector<jpeg_scan_info> scans(4 * 64);
    const bool ok =
        EncodeCalls(&c, &errors, pixels.data(), w, h, components, space, &options, &out, &size, scans.data());
    std::vector<uint8_t> bytes;
    if (ok && out != nullptr) {
        bytes.assign(out, out + size);
    }
    std::free(out);
    return bytes;
}

inline bool DecodeCalls(jpeg_decompress_struct* d, CErrors* errors, const uint8_t* bytes, unsigned long size,
                        J_COLOR_SPACE space, uint8_t** out, int* w, int* h, int* components)
{
    if (setjmp(errors->Jump) != 0) {
        jpeg_destroy_decompress(d);
        return false;
    }
    jpeg_create_decompress(d);
    jpeg_mem_src(d, bytes, size);
    jpeg_read_header(d, TRUE);
    d->out_color_space = space;
    jpeg_start_decompress(d);
    *w = static_cast<int>(d->output_width);
    *h = static_cast<int>(d->output_height);
    *components = d->output_components;
    const size_t stride = static_cast<size_t>(*w) * *components;
    *out = static_cast<uint8_t*>(std::malloc(stride * *h));
    while (d->output_scanline < d->output_height) {
        JSAMPROW row = *out + stride * d->output_scanline;
        jpeg_read_scanlines(d, &row, 1);
    }
    jpeg_finish_decompress(d);
    jpeg_destroy_decompress(d);
    return true;
}

// The samples of the JPEG in `bytes` as libjpeg gives them in `space`; empty on failure.
inline std::vector<uint8_t> Decode(const std::vector<uint8_t>& bytes, J_COLOR_SPACE space)
{
    jpeg_decompress_struct d{};
    CErrors errors{};
    d.err = jpeg_std_error(&errors.Manager);
    errors.Manager.error_exit = &ErrorExit;
    errors.Manager.output_message = &Quiet;
    uint8_t* out = nullptr;
    int w = 0;
    int h = 0;
    int components = 0;
    std::vector<uint8_t> samples;
    if (DecodeCalls(&d, &errors, bytes.data(), static_cast<unsigned long>(bytes.size()), space, &out, &w, &h,
                    &components)) {
        samples.assign(out, out + static_cast<size_t>(w) * h * components);
    }
    std::free(out);
    return samples;
}

} // namespace RawJpeg

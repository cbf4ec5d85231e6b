// A file's colour information: IHDR's colour type and depth, gAMA, sRGB,
// cHRM, iCCP and sBIT, as stored.
#include "png_colour_info.h"

namespace vantrel {

void readColourInfo(png_structp png, png_infop info, ColourInfo& out) {
    out = ColourInfo();
    out.colourType = png_get_color_type(png, info);
    out.bitDepth = png_get_bit_depth(png, info);

    // The gamma the decode corrects for, which png_get_gAMA gives: libpng
    // keeps a gAMA read before a profile it refused, though it then clears
    // PNG_INFO_gAMA (and ignores a gAMA after one).
    double gamma = 0.0;
    if (png_get_gAMA(png, info, &gamma) != 0) {
        out.hasGamma = true;
        out.gamma = gamma;
    }
    int intent = 0;
    if (png_get_valid(png, info, PNG_INFO_sRGB) != 0 && png_get_sRGB(png, info, &intent) != 0)
        out.srgbIntent = intent;
    double* c = out.chromaticities;
    if (png_get_valid(png, info, PNG_INFO_cHRM) != 0 &&
        png_get_cHRM(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) != 0)
        out.hasChromaticities = true;

    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_valid(png, info, PNG_INFO_iCCP) != 0 &&
        png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0) {
        out.hasIcc = true;
        if (name != nullptr) out.iccName = name;
        if (profile != nullptr) out.icc.assign(profile, profile + length);
    }

    png_color_8p bits = nullptr;
    if (png_get_valid(png, info, PNG_INFO_sBIT) != 0 && png_get_sBIT(png, info, &bits) != 0 &&
        bits != nullptr) {
        const bool colour = (out.colourType & PNG_COLOR_MASK_COLOR) != 0;
        out.significantBits[0] = colour ? bits->red : bits->gray;
        out.significantBits[1] = colour ? bits->green : bits->gray;
        out.significantBits[2] = colour ? bits->blue : bits->gray;
        out.significantBits[3] = (out.colourType & PNG_COLOR_MASK_ALPHA) != 0 ? bits->alpha : 0;
    }
}

}  // namespace vantrel

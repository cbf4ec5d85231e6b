// A file's colour information: IHDR's colour type and depth, gAMA, sRGB,
// cHRM, iCCP and sBIT, as stored, and what the load does with them.
#include "png_colour_info.h"

namespace vantrel {

// Starts from a fresh ColourInfo, so a chunk the file lacks leaves that type's defaults and
// nothing from an earlier call survives. The gamma, intent and chromaticities come from `stored`,
// the rest from libpng's info structure.
void readColourInfo(png_structp png, png_infop info, const StoredColourChunks& stored, ColourInfo& out) {
    out = ColourInfo();
    out.colourType = png_get_color_type(png, info);
    out.bitDepth = png_get_bit_depth(png, info);

    if (stored.hasGamma) {
        out.hasGamma = true;
        // The integer is the value times 100000, so 45455 becomes 0.45455.
        out.gamma = stored.gamma / 100000.0;
    }
    out.srgbIntent = stored.srgbIntent;
    if (stored.hasChromaticities) {
        out.hasChromaticities = true;
        for (int i = 0; i < 8; ++i) out.chromaticities[i] = stored.chromaticities[i] / 100000.0;
    }

    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_valid(png, info, PNG_INFO_iCCP) != 0 &&
        png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0) {
        // Name and profile still belong to libpng here, hence the copies in `out`.
        out.hasIcc = true;
        if (name != nullptr) out.iccName = name;
        if (profile != nullptr) out.icc.assign(profile, profile + length);
    }

    png_color_8p bits = nullptr;
    if (png_get_valid(png, info, PNG_INFO_sBIT) != 0 && png_get_sBIT(png, info, &bits) != 0 &&
        bits != nullptr) {
        // Grey data has a single depth, repeated for all three colours: grey 4 gives 4, 4, 4, 0.
        // Palette files count as colour.
        const bool colour = (out.colourType & PNG_COLOR_MASK_COLOR) != 0;
        out.significantBits[0] = colour ? bits->red : bits->gray;
        out.significantBits[1] = colour ? bits->green : bits->gray;
        out.significantBits[2] = colour ? bits->blue : bits->gray;
        out.significantBits[3] = (out.colourType & PNG_COLOR_MASK_ALPHA) != 0 ? bits->alpha : 0;
    }
}

}  // namespace vantrel

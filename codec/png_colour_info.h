// Reading a file's colour information out of libpng's structures.
#pragma once

#include <png.h>

#include "colour_chunks.h"
#include "png_options.h"

namespace vantrel {

// Fills `out` from the chunks libpng has read so far (call after
// png_read_info, before png_read_update_info, so IHDR's values are the
// file's own), with gAMA, sRGB and cHRM as `stored` holds them. Calls only libpng's getters, which never raise a libpng
// error; the ICC profile is copied, which may throw std::bad_alloc.
void readColourInfo(png_structp png, png_infop info, const StoredColourChunks& stored, ColourInfo& out);

}  // namespace vantrel

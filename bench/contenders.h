// The codecs bench_codec times vantrel against, each as a program would call
// it with its defaults: the system's libpng and zlib (Debian's libpng16.so.16
// and libz.so.1), libspng, stb_image, and libdeflate's inflate with a copy of
// the rows as the floor of a decode (no unfiltering, no conversion).
//
// They live in a module of their own (libvantrel_bench_contenders.so) that
// bench_codec opens with dlopen: the benchmark itself has vantrel's built-in
// libpng and zlib-ng linked in, and a library linked to the executable would
// have its png_* and inflate calls bound to those. Opened at run time with
// RTLD_LOCAL, the module's calls bind to the shared libraries it names, and
// it reports which files those are.
#pragma once

#include <cstdint>

extern "C" {

// Decodes the file to 8-bit RGBA (16-bit samples to their high byte) into
// memory it keeps for its next call where its API lets the caller give the
// output, else into what it allocates and then frees. Returns whether it
// succeeded. One thread at a time.
using BenchDecode = bool (*)(const char* path);

// Encodes size x size 8-bit RGBA pixels to the file; with `sync`, syncs the
// file (fsync) before closing it. Returns whether it succeeded.
using BenchEncode = bool (*)(const char* path, const std::uint8_t* rgba, int size, bool sync);

struct BenchContender {
    const char* name;        // as the tables print it, for its decoder
    const char* encodeName;  // and for its encoder
    BenchDecode decode;  // null when it does not decode
    BenchEncode encode;  // null when it does not encode
};

struct BenchContenders {
    // The files the module's libpng and zlib calls are bound to (dladdr of
    // png_read_info and inflate), and libpng's run-time version.
    const char* libpngFile;
    const char* zlibFile;
    const char* libpngVersion;
    const BenchContender* contenders;
    int count;
};

// The module's one entry point.
const BenchContenders* vantrel_bench_contenders();
using BenchContendersEntry = const BenchContenders* (*)();

}  // extern "C"

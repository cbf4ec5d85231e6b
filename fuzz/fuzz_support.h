// Shared by the fuzz targets: invariant checks that abort (so the fuzzer and
// the replay driver both report them), a per-process scratch file, the
// codec's decode of a file, and the agreement of every decode entry (the
// codec tests' decodesDisagree, from tests/codec/test_support.h).
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "png_codec.h"
#include "test_support.h"

#define FUZZ_CHECK(cond)                                                             \
    do {                                                                             \
        if (!(cond)) {                                                               \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, \
                         #cond);                                                     \
            std::abort();                                                            \
        }                                                                            \
    } while (0)

namespace vantrel::fuzz {

// A file name private to this process, in memory-backed /dev/shm when it
// exists; the file is removed when the process exits.
inline const std::string& scratchFile(const char* name) {
    static const std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    static const std::string path =
        dir + "/vantrel-fuzz-" + std::to_string(getpid()) + "-" + name;
    static const int removal = std::atexit([] { std::remove(path.c_str()); });
    (void)removal;
    return path;
}

inline void writeBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
    FUZZ_CHECK(std::fclose(f) == 0);
}

// Whether v is exactly some byte b divided by 255.
inline bool isSample(float v) {
    const long b = std::lround(v * 255.0f);
    return b >= 0 && b <= 255 && v == static_cast<float>(b) / 255.0f;
}

// The codec's decode of the file at `path`; empty when it fails.
inline RGBAImage decodeFile(const std::string& path) {
    RGBAImage image;
    (void)vantrel::decodeFile(path.c_str(), image, LibpngMessages::Capture);
    return image;
}

// Aborts, saying how, unless every decode entry gives the same answer on
// the bytes: decodeRGBA, and the decode in strips with every combination of
// the read options and the colour information.
inline void checkDecodesAgree(const std::uint8_t* data, std::size_t size) {
    const std::string fault = test::decodesDisagree(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "the decodes disagree: %s\n", fault.c_str());
        std::abort();
    }
}

}  // namespace vantrel::fuzz

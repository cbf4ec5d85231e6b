// Prints, for each PNG file named, what this build makes of it: the decoded
// size, a digest (64-bit FNV-1a) of the decoded 8-bit RGBA samples, and the
// size and digest of those samples saved again by the codec. Run by two
// builds (zlib and zlib-ng) over the same files, the lines show whether both
// decode every file to the same samples and save the same bytes, and how
// the sizes differ. A file the codec refuses gives "refused".
//   png_digests FILE...
#include <cstdint>
#include <cstdio>

#include "png_codec.h"

namespace {

std::uint64_t fnv1a(const std::uint8_t* data, std::size_t n, std::uint64_t h) {
    for (std::size_t i = 0; i < n; ++i) {
        h ^= data[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

constexpr std::uint64_t kFnvStart = 0xcbf29ce484222325ULL;

}  // namespace

int main(int argc, char** argv) {
    using namespace vantrel;
    std::printf("# file\twidth\theight\tdecoded digest\tsaved bytes\tsaved digest\n");
    for (int i = 1; i < argc; ++i) {
        RGBAImage image;
        if (!decodeFile(argv[i], image, LibpngMessages::Capture)) {
            std::printf("%s\t0\t0\trefused\t0\t-\n", argv[i]);
            continue;
        }
        std::uint64_t decoded = kFnvStart;
        const std::size_t rowBytes = 4 * static_cast<std::size_t>(image.width);
        for (std::size_t y = 0; y < static_cast<std::size_t>(image.height); ++y)
            decoded = fnv1a(image.row(y), rowBytes, decoded);
        ByteBuffer saved;
        if (!encodeRGBA(image, saved, LibpngMessages::Capture)) {
            std::fprintf(stderr, "%s: the save failed\n", argv[i]);
            return 1;
        }
        std::printf("%s\t%d\t%d\t%016llx\t%zu\t%016llx\n", argv[i], image.width, image.height,
                    static_cast<unsigned long long>(decoded), saved.size(),
                    static_cast<unsigned long long>(fnv1a(saved.data(), saved.size(), kFnvStart)));
    }
    return 0;
}

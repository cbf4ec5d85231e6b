// RAII owners for the libpng structures and C files of one codec call.
//
// libpng reports fatal errors by longjmp. These owners live only in frames
// that libpng never jumps over: every libpng call that can fail runs inside a
// small function whose own frame holds the setjmp and no object with a
// destructor (see the `*Step` functions of the writer and the reader).
#pragma once

#include <png.h>

#include <cstdio>
#include <memory>

namespace vantrel {

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// One libpng read or write structure with its info structure; either may be
// null when libpng could not create it.
template <bool kWrite>
class PngStructs {
public:
    PngStructs() {
        png_ = kWrite ? png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr)
                      : png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
    }
    ~PngStructs() {
        if constexpr (kWrite)
            png_destroy_write_struct(&png_, &info_);
        else
            png_destroy_read_struct(&png_, &info_, nullptr);
    }
    PngStructs(const PngStructs&) = delete;
    PngStructs& operator=(const PngStructs&) = delete;

    explicit operator bool() const { return png_ != nullptr && info_ != nullptr; }
    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

using PngReadStructs = PngStructs<false>;
using PngWriteStructs = PngStructs<true>;

}  // namespace vantrel

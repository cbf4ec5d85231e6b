// RAII owners for the libpng structures and C files of one codec call.
//
// libpng reports fatal errors by longjmp. These owners live only in frames
// that libpng never jumps over: every libpng call that can fail runs inside a
// small function whose own frame holds the setjmp and no object with a
// destructor (see the `*Step` functions of the writer and the reader).
#pragma once

#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace vantrel {

// libpng's error message of one call, and its last warning, kept instead of
// printed. Plain data, so that it may live in any frame.
struct LibpngError {
    char text[256] = {};
    char warning[256] = {};
    unsigned warnings = 0;  // how many warnings there were, for a reader of `warning` to tell a new one

    // The cause to report: the error, followed by the last warning in
    // brackets (libpng often states the detail as a warning first: "Invalid
    // IHDR data (Image width is zero in IHDR)"); `otherwise` when there was
    // no error message.
    std::string cause(const char* otherwise) const {
        if (text[0] == '\0') return otherwise;
        std::string s = text;
        if (warning[0] != '\0') s.append(" (").append(warning).append(")");
        return s;
    }
};

namespace detail {

// libpng's error handler for a captured call: keeps the message and jumps to
// the step's setjmp, as libpng's own handler does after printing.
inline void keepError(png_structp png, png_const_charp message) {
    auto* error = static_cast<LibpngError*>(png_get_error_ptr(png));
    if (error != nullptr && message != nullptr) {
        std::strncpy(error->text, message, sizeof error->text - 1);
        error->text[sizeof error->text - 1] = '\0';
    }
    png_longjmp(png, 1);
}

// Warnings of a captured call are not printed; the last is kept, for the
// cause of an error that follows it.
inline void keepWarning(png_structp png, png_const_charp message) {
    auto* error = static_cast<LibpngError*>(png_get_error_ptr(png));
    if (error != nullptr && message != nullptr) {
        std::strncpy(error->warning, message, sizeof error->warning - 1);
        error->warning[sizeof error->warning - 1] = '\0';
        ++error->warnings;
    }
}

}  // namespace detail

// Forgets the warnings of earlier steps, so that a cause names only what the
// failing step said. Does nothing for a call whose messages are printed.
inline void startStep(png_structp png) {
    auto* error = static_cast<LibpngError*>(png_get_error_ptr(png));
    if (error != nullptr) error->warning[0] = '\0';
}

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// One libpng read or write structure with its info structure; either may be
// null when libpng could not create it. With `capture`, libpng's messages go
// there instead of to standard error.
template <bool kWrite>
class PngStructs {
public:
    explicit PngStructs(LibpngError* capture = nullptr) {
        const png_error_ptr onError = capture != nullptr ? detail::keepError : nullptr;
        const png_error_ptr onWarning = capture != nullptr ? detail::keepWarning : nullptr;
        png_ = kWrite ? png_create_write_struct(PNG_LIBPNG_VER_STRING, capture, onError, onWarning)
                      : png_create_read_struct(PNG_LIBPNG_VER_STRING, capture, onError, onWarning);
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

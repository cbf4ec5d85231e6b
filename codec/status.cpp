#include "status.h"

#include <locale.h>

#include <cerrno>
#include <cstring>

namespace vantrel {

namespace {

#if defined(_WIN32)
// strerror_s is the Windows runtime's thread-safe strerror.
std::string errnoText(int error) {
    char text[256];
    return ::strerror_s(text, sizeof text, error) == 0 ? std::string(text) : "error " + std::to_string(error);
}
#elif defined(__APPLE__)
// macOS has no strerror_l; its strerror_r is thread-safe, and its texts are
// the same English words in every locale.
std::string errnoText(int error) {
    char text[256];
    return ::strerror_r(error, text, sizeof text) == 0 ? std::string(text) : "error " + std::to_string(error);
}
#else
// The C locale as a locale object, made once and never freed; null when it
// cannot be had, and then the process's locale gives the text.
locale_t cLocale() {
    static const locale_t instance = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return instance;
}

// strerror_l is thread-safe, and in the C locale its text is the same
// English words in every process, whatever language the host speaks.
std::string errnoText(int error) {
    const locale_t c = cLocale();
    if (c != static_cast<locale_t>(0)) return ::strerror_l(error, c);
    char text[256];
    // The GNU strerror_r returns its text, which need not be in `text`.
    return ::strerror_r(error, text, sizeof text);
}
#endif

}  // namespace

Status Status::fromErrno(int error) {
    Status s;
    s.failure = error == ENOENT                     ? Failure::NoSuchFile
                : error == EACCES || error == EPERM ? Failure::AccessDenied
                                                    : Failure::System;
    s.error = error;
    s.message = errnoText(error);
    return s;
}

}  // namespace vantrel

#include "status.h"

#include <locale.h>

#include <cerrno>
#include <cstring>

namespace vantrel {

namespace {

// The C locale as a locale object, made once and never freed; null when it
// cannot be had, and then the process's locale gives the text.
locale_t cLocale() {
    static const locale_t instance = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return instance;
}

}  // namespace

Status Status::fromErrno(int error) {
    Status s;
    s.failure = error == ENOENT                     ? Failure::NoSuchFile
                : error == EACCES || error == EPERM ? Failure::AccessDenied
                                                    : Failure::System;
    s.error = error;
    // strerror_l is thread-safe, and in the C locale its text is the same
    // English words in every process, whatever language the host speaks.
    const locale_t c = cLocale();
    if (c != static_cast<locale_t>(0)) {
        s.message = ::strerror_l(error, c);
    } else {
        char text[256];
        // The GNU strerror_r returns its text, which need not be in `text`.
        s.message = ::strerror_r(error, text, sizeof text);
    }
    return s;
}

}  // namespace vantrel

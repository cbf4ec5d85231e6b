#include "status.h"

#include <cerrno>
#include <cstring>

namespace vantrel {

Status Status::fromErrno(int error) {
    Status s;
    s.failure = error == ENOENT                     ? Failure::NoSuchFile
                : error == EACCES || error == EPERM ? Failure::AccessDenied
                                                    : Failure::System;
    s.error = error;
    char text[256];
    // The GNU strerror_r returns its text, which need not be in `text`.
    s.message = ::strerror_r(error, text, sizeof text);
    return s;
}

}  // namespace vantrel

// The outcome of a codec call: whether it succeeded and, when not, what kind
// of failure it was and its cause in the words of the system (the errno
// text) or of libpng (its error message).
#pragma once

#include <string>

namespace vantrel {

// The values are part of the bridge's contract with PNG.java, which maps
// each to an exception type; the bridge static_asserts PNG.java's constants
// against them.
enum class Failure {
    None = 0,          // success
    NoSuchFile = 1,    // ENOENT: the file, or a folder on its path, does not exist
    AccessDenied = 2,  // EACCES or EPERM
    System = 3,        // any other errno while opening, reading or writing a file
    NotPNG = 4,        // the first bytes are not the PNG signature
    TooLarge = 5,      // the image's size is over the library's limits
    Damaged = 6,       // libpng refused the data
    NoMemory = 7,      // memory for the image or the encoded bytes could not be had
    Invalid = 8,       // an argument the call cannot take (a null, a size libpng refuses)
};

struct Status {
    Failure failure = Failure::None;
    int error = 0;        // the errno of a system failure, else 0
    std::string message;  // the cause: strerror(error) or libpng's message

    explicit operator bool() const { return failure == Failure::None; }

    static Status ok() { return Status(); }
    static Status of(Failure failure, std::string message) {
        Status s;
        s.failure = failure;
        s.message = std::move(message);
        return s;
    }
    // The failure errno `error` stands for (NoSuchFile, AccessDenied or
    // System), with the system's text for it in the C locale ("No space left
    // on device"), whatever the process's locale.
    static Status fromErrno(int error);
};

}  // namespace vantrel

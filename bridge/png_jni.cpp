// The JNI entry points of libpng.PNG: the raw natives savePNG, loadPNG and
// getLoadData, and the internal ones behind PNG.read and PNG.write, which
// report each outcome (a Failure code and its cause) for PNG.java to raise.
//
// Every argument is checked before use, every size before it becomes a
// size_t, and nothing is raised into Java but an OutOfMemoryError of the JVM
// itself: a call that cannot go on returns. Float arrays are pinned only for
// a bounded conversion (critical sections, no JNI call inside), never copied
// out and back whole.
#include <jni.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "band_encoder.h"
#include "libpng_PNG.h"
#include "file_replace.h"
#include "pending_images.h"
#include "png_codec.h"

using vantrel::Failure;
using vantrel::ImageSize;
using vantrel::LibpngMessages;
using vantrel::RGBAImage;
using vantrel::Status;

namespace {

// The bytes of a Java string naming a file, as Linux and java.nio name it:
// UTF-8, a supplementary character as one 4-byte sequence. (The JVM's
// modified UTF-8 would give two 3-byte surrogates and so another file.) A
// string that names no file, one with an unpaired surrogate or a NUL
// character (which java.nio refuses too), gives null: a save then writes
// nothing, a load finds no file.
class PathChars {
public:
    PathChars(JNIEnv* env, jstring path) {
        if (path == nullptr) return;
        const jsize length = env->GetStringLength(path);
        std::vector<jchar> units(static_cast<std::size_t>(length));
        env->GetStringRegion(path, 0, length, units.data());
        valid_ = encode(units);
    }

    const char* get() const { return valid_ ? bytes_.c_str() : nullptr; }

private:
    bool encode(const std::vector<jchar>& units) {
        bytes_.reserve(units.size() * 3);
        for (std::size_t i = 0; i < units.size(); ++i) {
            std::uint32_t c = units[i];
            if (c == 0) return false;
            if (c >= 0xD800 && c <= 0xDFFF) {
                const bool paired = c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                                    units[i + 1] <= 0xDFFF;
                if (!paired) return false;
                c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
            }
            append(c);
        }
        return true;
    }
    void append(std::uint32_t c) {
        if (c < 0x80) {
            bytes_ += static_cast<char>(c);
        } else if (c < 0x800) {
            bytes_ += static_cast<char>(0xC0 | (c >> 6));
            bytes_ += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes_ += static_cast<char>(0xE0 | (c >> 12));
            bytes_ += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes_ += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes_ += static_cast<char>(0xF0 | (c >> 18));
            bytes_ += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes_ += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes_ += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    std::string bytes_;
    bool valid_ = false;
};

// A float array pinned in a critical section: no JNI call, I/O or libpng
// until it is released. Released with JNI_ABORT when only read (nothing is
// copied back), with 0 when written.
class PinnedFloats {
public:
    enum Use { Read, Write };
    PinnedFloats(JNIEnv* env, jfloatArray array, Use use) : env_(env), array_(array), use_(use) {
        elems_ = static_cast<float*>(env_->GetPrimitiveArrayCritical(array_, nullptr));
    }
    ~PinnedFloats() {
        if (elems_ != nullptr)
            env_->ReleasePrimitiveArrayCritical(array_, elems_, use_ == Read ? JNI_ABORT : 0);
    }
    PinnedFloats(const PinnedFloats&) = delete;
    PinnedFloats& operator=(const PinnedFloats&) = delete;

    float* get() const { return elems_; }

private:
    JNIEnv* env_;
    jfloatArray array_;
    Use use_;
    float* elems_ = nullptr;
};

// Pixels converted per critical section: a few milliseconds of work, so that
// a garbage collection waits no longer than that.
constexpr std::size_t kPixelsPerPin = std::size_t{1} << 20;

// Runs convert(red, green, blue, alpha) on the four arrays pinned together;
// false, without converting, when any of them cannot be pinned.
template <class Convert>
bool withPinned(JNIEnv* env, PinnedFloats::Use use, jfloatArray red, jfloatArray green,
                jfloatArray blue, jfloatArray alpha, Convert&& convert) {
    PinnedFloats r(env, red, use), g(env, green, use), b(env, blue, use), a(env, alpha, use);
    if (!r.get() || !g.get() || !b.get() || !a.get()) return false;
    convert(r.get(), g.get(), b.get(), a.get());
    return true;
}

bool holds(JNIEnv* env, jarray array, std::int64_t n) {
    return array != nullptr && env->GetArrayLength(array) >= n;
}

// The length of the shortest of the four arrays; -1 when any is null.
std::int64_t shortestLength(JNIEnv* env, jfloatArray red, jfloatArray green, jfloatArray blue,
                            jfloatArray alpha) {
    std::int64_t shortest = INT64_MAX;
    for (jfloatArray array : {red, green, blue, alpha}) {
        if (array == nullptr) return -1;
        shortest = std::min<std::int64_t>(shortest, env->GetArrayLength(array));
    }
    return shortest;
}

bool holdsAll(JNIEnv* env, jfloatArray red, jfloatArray green, jfloatArray blue, jfloatArray alpha,
              std::int64_t n) {
    return shortestLength(env, red, green, blue, alpha) >= n;
}

void storeFirst(JNIEnv* env, jintArray array, jint value) {
    if (holds(env, array, 1)) env->SetIntArrayRegion(array, 0, 1, &value);
}

// Packs four planes of at least width * height samples into a new image, a
// strip of rows per critical section; the Status says why not (a size or an
// array it cannot take, no memory).
Status packPlanes(JNIEnv* env, jint width, jint height, jfloatArray red, jfloatArray green,
                  jfloatArray blue, jfloatArray alpha, RGBAImage& image) {
    const std::int64_t n = vantrel::pixelCount(width, height);
    if (n == 0 || !holdsAll(env, red, green, blue, alpha, n))
        return Status::of(Failure::Invalid, "a size or a plane the library cannot take");
    image = vantrel::allocateRGBA(width, height);
    if (!image) return Status::of(Failure::NoMemory, "not enough native memory for the image");
    // Pinned only for the conversion, a strip of rows at a time: no JNI
    // call, I/O or libpng until they are released.
    const auto rows = static_cast<std::size_t>(height);
    const std::size_t rowsPerPin = std::max<std::size_t>(1, kPixelsPerPin / static_cast<std::size_t>(width));
    for (std::size_t first = 0; first < rows; first += rowsPerPin) {
        const std::size_t count = std::min(rowsPerPin, rows - first);
        const bool packed = withPinned(env, PinnedFloats::Read, red, green, blue, alpha,
                                       [&](float* r, float* g, float* b, float* a) {
                                           vantrel::packRows(image, first, count, r, g, b, a);
                                       });
        if (!packed) return Status::of(Failure::NoMemory, "the planes could not be reached");
    }
    return Status::ok();
}

// The bytes of a file name as PNG.java passes them (the JVM's own encoding
// of the name), ending in a NUL; null when there are none or they hold a NUL.
class NameBytes {
public:
    NameBytes(JNIEnv* env, jbyteArray name) {
        if (name == nullptr) return;
        const jsize length = env->GetArrayLength(name);
        bytes_.resize(static_cast<std::size_t>(length));
        env->GetByteArrayRegion(name, 0, length, reinterpret_cast<jbyte*>(&bytes_[0]));
        valid_ = bytes_.find('\0') == std::string::npos;
    }
    const char* get() const { return valid_ ? bytes_.c_str() : nullptr; }

private:
    std::string bytes_;
    bool valid_ = false;
};

// The first `length` bytes of a Java byte array, read a request at a time
// while libpng decodes: the encoded bytes are never copied whole.
class JavaBytes final : public vantrel::ByteSource {
public:
    JavaBytes(JNIEnv* env, jbyteArray array, jsize length) : env_(env), array_(array), length_(length) {}
    std::size_t read(void* into, std::size_t n) noexcept override {
        const jsize count = static_cast<jsize>(std::min<std::int64_t>(static_cast<std::int64_t>(n), length_ - at_));
        if (count > 0) env_->GetByteArrayRegion(array_, at_, count, static_cast<jbyte*>(into));
        at_ += count;
        return static_cast<std::size_t>(count);
    }
    std::int64_t remaining() noexcept override { return length_ - at_; }

private:
    JNIEnv* env_;
    jbyteArray array_;
    jsize length_;
    jsize at_ = 0;
};

// Stores the outcome's cause in element 0 of `cause` and returns its Failure
// code. The text is ASCII (the C locale's errno words, libpng's messages);
// any other byte is taken as Latin-1, so every byte is a character.
jint report(JNIEnv* env, const Status& status, jobjectArray cause) {
    if (!status && cause != nullptr && env->GetArrayLength(cause) >= 1) {
        std::vector<jchar> chars(status.message.begin(), status.message.end());
        for (std::size_t i = 0; i < chars.size(); ++i)
            chars[i] = static_cast<jchar>(static_cast<unsigned char>(status.message[i]));
        jstring text = env->NewString(chars.data(), static_cast<jsize>(chars.size()));
        if (text == nullptr) return static_cast<jint>(status.failure);  // OutOfMemoryError pending
        env->SetObjectArrayElement(cause, 0, text);
        env->DeleteLocalRef(text);
    }
    return static_cast<jint>(status.failure);
}

RGBAImage* imageOf(jlong handle) { return reinterpret_cast<RGBAImage*>(static_cast<std::intptr_t>(handle)); }

// The encoded bytes as a new Java byte array, or, on failure (`status`'s, or
// more bytes than an array holds), null with the Failure code in element 0
// of `failure` and the cause in element 0 of `cause`.
jbyteArray javaBytes(JNIEnv* env, Status status, const vantrel::ByteBuffer& encoded, jintArray failure,
                     jobjectArray cause) {
    if (status && encoded.size() > static_cast<std::size_t>(INT32_MAX - 8))
        status = Status::of(Failure::TooLarge, "the encoded image is over 2 GB, more than a byte array holds");
    if (!status) {
        const jint code = report(env, status, cause);
        if (!env->ExceptionCheck()) storeFirst(env, failure, code);
        return nullptr;
    }
    const auto size = static_cast<jsize>(encoded.size());
    jbyteArray bytes = env->NewByteArray(size);
    if (bytes == nullptr) return nullptr;  // OutOfMemoryError pending
    env->SetByteArrayRegion(bytes, 0, size, reinterpret_cast<const jbyte*>(encoded.data()));
    return bytes;
}

// The rows of a band from four Java float planes: region copies of a bounded
// run of samples at a time into a buffer of this reader's own, then toByte.
// No array is pinned, so a garbage collection never waits on a band.
class JavaPlaneRows final : public vantrel::RowSource {
public:
    JavaPlaneRows(JNIEnv* env, std::size_t width, jfloatArray red, jfloatArray green, jfloatArray blue,
                  jfloatArray alpha)
        : env_(env), width_(width), planes_{red, green, blue, alpha},
          samples_(vantrel::allocateBuffer<float>(4 * kRun)) {}

    bool rows(std::size_t first, std::size_t count, std::uint8_t* out) noexcept override {
        if (!samples_) return false;
        float* const s = samples_.get();
        for (std::size_t at = first * width_, end = (first + count) * width_; at < end;) {
            const std::size_t n = std::min(kRun, end - at);
            for (std::size_t p = 0; p < 4; ++p)
                env_->GetFloatArrayRegion(planes_[p], static_cast<jsize>(at), static_cast<jsize>(n), s + p * kRun);
            if (env_->ExceptionCheck()) return false;
            vantrel::packPixels(out, n, s, s + kRun, s + 2 * kRun, s + 3 * kRun);
            out += 4 * n;
            at += n;
        }
        return true;
    }

private:
    static constexpr std::size_t kRun = 16384;  // samples per plane per copy
    JNIEnv* env_;
    std::size_t width_;
    jfloatArray planes_[4];
    vantrel::Buffer<float> samples_;
};

vantrel::BandEncoder* bandsOf(jlong handle) {
    return reinterpret_cast<vantrel::BandEncoder*>(static_cast<std::intptr_t>(handle));
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_libpng_PNG_savePNG(JNIEnv* env, jclass, jstring path, jint width,
                                               jint height, jfloatArray red, jfloatArray green,
                                               jfloatArray blue, jfloatArray alpha) {
    try {
        PathChars chars(env, path);
        if (chars.get() == nullptr) return;
        RGBAImage image;
        if (!packPlanes(env, width, height, red, green, blue, alpha, image)) return;
        vantrel::writeRGBA(chars.get(), image, LibpngMessages::Print);
    } catch (...) {
        // Nothing may cross into the JVM; a failed save is silent.
    }
}

JNIEXPORT void JNICALL Java_libpng_PNG_loadPNG(JNIEnv* env, jclass, jstring path,
                                               jintArray widthOut, jintArray heightOut) {
    try {
        ImageSize size;
        {
            PathChars chars(env, path);
            size = vantrel::loadPNGFile(chars.get());
        }
        storeFirst(env, widthOut, size.width);
        storeFirst(env, heightOut, size.height);
    } catch (...) {
    }
}

JNIEXPORT void JNICALL Java_libpng_PNG_getLoadData(JNIEnv* env, jclass, jfloatArray red,
                                                   jfloatArray green, jfloatArray blue,
                                                   jfloatArray alpha) {
    try {
        // The lengths are read before the image is taken, so that no JNI call
        // runs under the pending images' lock; an image larger than the
        // shortest array stays pending.
        const vantrel::RGBAImage samples =
            vantrel::takeLoadData(shortestLength(env, red, green, blue, alpha));
        if (!samples) return;
        // The samples become floats straight into the Java arrays, a strip of
        // pixels per critical section: one pass, no copy in between. They are
        // this thread's alone now and are freed on return.
        const std::size_t pixels =
            static_cast<std::size_t>(samples.width) * static_cast<std::size_t>(samples.height);
        for (std::size_t first = 0; first < pixels; first += kPixelsPerPin) {
            const std::size_t count = std::min(kPixelsPerPin, pixels - first);
            const bool unpacked = withPinned(env, PinnedFloats::Write, red, green, blue, alpha,
                                             [&](float* r, float* g, float* b, float* a) {
                                                 vantrel::unpackRGBA(samples, first, count, r, g,
                                                                     b, a);
                                             });
            if (!unpacked) return;
        }
    } catch (...) {
    }
}

// The internal natives of PNG.read and PNG.write. Each returns its Failure
// code (0 for success) and, on failure, the cause in element 0 of `cause`.

// Decodes the file `name` names or, when `name` is null, the first `length`
// bytes of `data`, capturing libpng's messages. On success element 0 of
// `image` receives a handle to the decoded image, which belongs to the
// caller alone until it passes it to releaseImage, and elements 1 and 2 its
// width and height.
JNIEXPORT jint JNICALL Java_libpng_PNG_decodeImage(JNIEnv* env, jclass, jbyteArray name,
                                                   jbyteArray data, jint length, jlongArray image,
                                                   jobjectArray cause) {
    try {
        if (!holds(env, image, 3)) return static_cast<jint>(Failure::Invalid);
        RGBAImage decoded;
        Status status;
        if (name != nullptr) {
            NameBytes bytes(env, name);
            status = bytes.get() != nullptr ? vantrel::decodeFile(bytes.get(), decoded, LibpngMessages::Capture)
                                            : Status::fromErrno(ENOENT);
        } else if (data != nullptr && length >= 0 && env->GetArrayLength(data) >= length) {
            JavaBytes source(env, data, length);
            status = vantrel::decodeRGBA(source, decoded, LibpngMessages::Capture);
        } else {
            status = Status::of(Failure::Invalid, "no data");
        }
        if (!status) return report(env, status, cause);
        auto* owned = new (std::nothrow) RGBAImage(std::move(decoded));
        if (owned == nullptr)
            return report(env, Status::of(Failure::NoMemory, "not enough native memory"), cause);
        const jlong values[3] = {static_cast<jlong>(reinterpret_cast<std::intptr_t>(owned)), owned->width,
                                 owned->height};
        env->SetLongArrayRegion(image, 0, 3, values);
        return 0;
    } catch (...) {
        return static_cast<jint>(Failure::NoMemory);
    }
}

// Converts the image behind `handle` into four planes of at least its
// width * height samples; false, writing nothing, when they are shorter.
JNIEXPORT jboolean JNICALL Java_libpng_PNG_fetchImage(JNIEnv* env, jclass, jlong handle, jfloatArray red,
                                                      jfloatArray green, jfloatArray blue,
                                                      jfloatArray alpha) {
    const RGBAImage* samples = imageOf(handle);
    if (samples == nullptr) return JNI_FALSE;
    const std::size_t pixels =
        static_cast<std::size_t>(samples->width) * static_cast<std::size_t>(samples->height);
    if (!holdsAll(env, red, green, blue, alpha, static_cast<std::int64_t>(pixels))) return JNI_FALSE;
    for (std::size_t first = 0; first < pixels; first += kPixelsPerPin) {
        const std::size_t count = std::min(kPixelsPerPin, pixels - first);
        const bool unpacked = withPinned(env, PinnedFloats::Write, red, green, blue, alpha,
                                         [&](float* r, float* g, float* b, float* a) {
                                             vantrel::unpackRGBA(*samples, first, count, r, g, b, a);
                                         });
        if (!unpacked) return JNI_FALSE;
    }
    return JNI_TRUE;
}

// Frees the image behind a handle decodeImage gave; 0 is ignored.
JNIEXPORT void JNICALL Java_libpng_PNG_releaseImage(JNIEnv*, jclass, jlong handle) {
    delete imageOf(handle);
}

// Saves four planes as savePNG does to the file `name` names, capturing
// libpng's messages.
JNIEXPORT jint JNICALL Java_libpng_PNG_writeImage(JNIEnv* env, jclass, jbyteArray name, jint width,
                                                  jint height, jfloatArray red, jfloatArray green,
                                                  jfloatArray blue, jfloatArray alpha,
                                                  jobjectArray cause) {
    try {
        NameBytes bytes(env, name);
        if (bytes.get() == nullptr) return report(env, Status::fromErrno(ENOENT), cause);
        RGBAImage image;
        Status status = packPlanes(env, width, height, red, green, blue, alpha, image);
        if (status) status = vantrel::writeRGBA(bytes.get(), image, LibpngMessages::Capture);
        return report(env, status, cause);
    } catch (...) {
        return static_cast<jint>(Failure::NoMemory);
    }
}

// Encodes four planes as writeImage does, into a new byte array; null on
// failure, with the Failure code in element 0 of `failure`.
JNIEXPORT jbyteArray JNICALL Java_libpng_PNG_encodeImage(JNIEnv* env, jclass, jint width, jint height,
                                                         jfloatArray red, jfloatArray green,
                                                         jfloatArray blue, jfloatArray alpha,
                                                         jintArray failure, jobjectArray cause) {
    try {
        RGBAImage image;
        vantrel::ByteBuffer encoded;
        Status status = packPlanes(env, width, height, red, green, blue, alpha, image);
        if (status) status = vantrel::encodeRGBA(image, encoded, LibpngMessages::Capture);
        image = RGBAImage();  // freed before the Java copy is made
        return javaBytes(env, status, encoded, failure, cause);
    } catch (...) {
        return nullptr;
    }
}

// The natives of the save in bands (PNG.write and PNG.encode with an
// Executor): bandCount, then newBands, encodeBand once for each band on any
// threads, then writeBands or encodeBands, then freeBands.

// How many bands the image is split into for `parallelism` threads; 1 means
// the single-threaded save.
JNIEXPORT jint JNICALL Java_libpng_PNG_bandCount(JNIEnv*, jclass, jint width, jint height,
                                                 jint parallelism) {
    return static_cast<jint>(vantrel::BandEncoder::bandCount(width, height, parallelism));
}

// A handle to a new encoder of `bands` bands, which belongs to the caller
// until it passes it to freeBands; 0 for a size or band count it cannot take
// or no memory.
JNIEXPORT jlong JNICALL Java_libpng_PNG_newBands(JNIEnv*, jclass, jint width, jint height, jint bands) {
    try {
        auto* encoder = new (std::nothrow) vantrel::BandEncoder();
        if (encoder == nullptr) return 0;
        if (bands < 1 || !encoder->start(width, height, static_cast<std::size_t>(bands))) {
            delete encoder;
            return 0;
        }
        return static_cast<jlong>(reinterpret_cast<std::intptr_t>(encoder));
    } catch (...) {
        return 0;
    }
}

// Filters and deflates band `band` of the planes, which must hold at least
// the encoder's width * height samples each. Distinct bands of one handle may run
// at the same time on different threads.
JNIEXPORT jint JNICALL Java_libpng_PNG_encodeBand(JNIEnv* env, jclass, jlong handle, jint band,
                                                  jfloatArray red, jfloatArray green, jfloatArray blue,
                                                  jfloatArray alpha, jobjectArray cause) {
    try {
        vantrel::BandEncoder* encoder = bandsOf(handle);
        if (encoder == nullptr || band < 0 ||
            !holdsAll(env, red, green, blue, alpha, vantrel::pixelCount(encoder->width(), encoder->height())))
            return report(env, Status::of(Failure::Invalid, "a band or a plane the library cannot take"), cause);
        JavaPlaneRows rows(env, static_cast<std::size_t>(encoder->width()), red, green, blue, alpha);
        const Status status = encoder->encodeBand(static_cast<std::size_t>(band), rows);
        if (env->ExceptionCheck()) return static_cast<jint>(Failure::NoMemory);
        return report(env, status, cause);
    } catch (...) {
        return static_cast<jint>(Failure::NoMemory);
    }
}

// Joins the encoded bands into a PNG file and puts it at the file `name`
// names, by the replace rule of every save.
JNIEXPORT jint JNICALL Java_libpng_PNG_writeBands(JNIEnv* env, jclass, jlong handle, jbyteArray name,
                                                  jobjectArray cause) {
    try {
        const vantrel::BandEncoder* encoder = bandsOf(handle);
        NameBytes bytes(env, name);
        if (encoder == nullptr) return report(env, Status::of(Failure::Invalid, "no bands"), cause);
        if (bytes.get() == nullptr) return report(env, Status::fromErrno(ENOENT), cause);
        vantrel::ByteBuffer encoded;
        Status status = encoder->assemble(encoded);
        if (status) status = vantrel::replaceFile(bytes.get(), encoded.data(), encoded.size());
        return report(env, status, cause);
    } catch (...) {
        return static_cast<jint>(Failure::NoMemory);
    }
}

// Joins the encoded bands into the bytes of a PNG file, in a new array; null
// on failure, with the Failure code in element 0 of `failure`.
JNIEXPORT jbyteArray JNICALL Java_libpng_PNG_encodeBands(JNIEnv* env, jclass, jlong handle,
                                                         jintArray failure, jobjectArray cause) {
    try {
        const vantrel::BandEncoder* encoder = bandsOf(handle);
        vantrel::ByteBuffer encoded;
        const Status status =
            encoder != nullptr ? encoder->assemble(encoded) : Status::of(Failure::Invalid, "no bands");
        return javaBytes(env, status, encoded, failure, cause);
    } catch (...) {
        return nullptr;
    }
}

// Frees the encoder behind a handle newBands gave; 0 is ignored.
JNIEXPORT void JNICALL Java_libpng_PNG_freeBands(JNIEnv*, jclass, jlong handle) { delete bandsOf(handle); }

}  // extern "C"

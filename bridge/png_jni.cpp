// The JNI entry points of libpng.PNG: the raw natives savePNG, loadPNG and
// getLoadData, and the internal ones behind PNG.read and PNG.write, which
// report each outcome (a Failure code and its cause) for PNG.java to raise.
//
// Every argument is checked before use, every size before it becomes a
// size_t, and nothing is raised into Java but an OutOfMemoryError of the JVM
// itself, and an IllegalArgumentException for an image handle that is not
// live: a call that cannot go on returns. Float arrays are pinned only for a
// bounded conversion (critical sections, no JNI call inside), never copied
// out and back whole; the saves in bands pin none, they copy their rows out.
// What each native promises its caller, threads included: docs/contract.md.
#include <jni.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "band_encoder.h"
#include "handle_table.h"
#include "libpng_PNG.h"
#include "file_replace.h"
#include "pending_images.h"
#include "png_codec.h"
#include "png_options.h"

static_assert(libpng_PNG_DEFAULT_CACHE_BYTES == vantrel::kDefaultImageCacheBytes,
              "PNG.DEFAULT_CACHE_BYTES is the codec's default bound");

using vantrel::Failure;
using vantrel::ImageSize;
using vantrel::LibpngMessages;
using vantrel::RGBAImage;
using vantrel::Status;

// PNG.java's constants, as javac -h writes them into libpng_PNG.h, are the
// codec's values: the failure codes the internal natives return and the
// limits PNG.write checks before a save.
static_assert(libpng_PNG_NO_SUCH_FILE == static_cast<int>(Failure::NoSuchFile), "PNG.NO_SUCH_FILE");
static_assert(libpng_PNG_ACCESS_DENIED == static_cast<int>(Failure::AccessDenied), "PNG.ACCESS_DENIED");
static_assert(libpng_PNG_SYSTEM == static_cast<int>(Failure::System), "PNG.SYSTEM");
static_assert(libpng_PNG_NOT_PNG == static_cast<int>(Failure::NotPNG), "PNG.NOT_PNG");
static_assert(libpng_PNG_TOO_LARGE == static_cast<int>(Failure::TooLarge), "PNG.TOO_LARGE");
static_assert(libpng_PNG_DAMAGED == static_cast<int>(Failure::Damaged), "PNG.DAMAGED");
static_assert(libpng_PNG_NO_MEMORY == static_cast<int>(Failure::NoMemory), "PNG.NO_MEMORY");
static_assert(libpng_PNG_MAX_DIMENSION == vantrel::kMaxDimension, "PNG.MAX_DIMENSION");
static_assert(libpng_PNG_MAX_PIXELS == vantrel::kMaxPixels, "PNG.MAX_PIXELS");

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

// Pixels converted per critical section by the raw natives: a few
// milliseconds of work, so that a garbage collection waits no longer than
// that.
constexpr std::size_t kPixelsPerPin = std::size_t{1} << 20;

// Pixels converted per critical section by the Java API's reads and saves:
// a quarter of a million (1 MiB of 8-bit rows), about half a millisecond of
// conversion straight between the rows and the planes, so that a garbage
// collection waits no longer than that, and the samples are converted once
// with no copy in between. Few enough pins per image that -Xcheck:jni, which
// copies the whole array at each pin, stays usable.
constexpr std::size_t kPixelsPerShortPin = std::size_t{1} << 18;

// Rows of `width` pixels in one such run: as many as fit, at least one.
std::size_t rowsPerShortPin(std::size_t width) {
    return std::max<std::size_t>(1, kPixelsPerShortPin / width);
}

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
// run of rows of at most kPixelsPerShortPin pixels at a time, with the
// planes pinned only for that run. The Status says why not (a size or an
// array it cannot take, no memory).
Status packPlanes(JNIEnv* env, jint width, jint height, jfloatArray red, jfloatArray green,
                  jfloatArray blue, jfloatArray alpha, RGBAImage& image) {
    const std::int64_t n = vantrel::pixelCount(width, height);
    if (n == 0 || !holdsAll(env, red, green, blue, alpha, n))
        return Status::of(Failure::Invalid, "a size or a plane the library cannot take");
    image = vantrel::allocateRGBA(width, height);
    if (!image) return Status::of(Failure::NoMemory, "not enough native memory for the image");
    const auto w = static_cast<std::size_t>(width);
    const auto rows = static_cast<std::size_t>(height);
    const std::size_t rowsPerPin = rowsPerShortPin(w);
    for (std::size_t first = 0; first < rows; first += rowsPerPin) {
        const std::size_t count = std::min(rowsPerPin, rows - first);
        const std::size_t at = first * w;
        const bool packed = withPinned(env, PinnedFloats::Read, red, green, blue, alpha,
                                       [&](float* r, float* g, float* b, float* a) {
                                           vantrel::packStrip(image, first, count, r + at, g + at, b + at,
                                                              a + at);
                                       });
        if (!packed) return Status::of(Failure::NoMemory, "the planes could not be read");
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

// The first `length` bytes of a Java byte array, from position `at` on,
// read a request at a time while libpng decodes: the encoded bytes are never
// copied whole. The position is the caller's, so that a decode in steps
// goes on where the last native call stopped.
class JavaBytes final : public vantrel::ByteSource {
public:
    JavaBytes(JNIEnv* env, jbyteArray array, jsize length, jsize& at)
        : env_(env), array_(array), length_(length), at_(at) {}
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
    jsize& at_;
};

// Stores the outcome's cause in element 0 of `cause` and returns its Failure
// code. The text is ASCII (the C locale's errno words, libpng's messages);
// any other byte is taken as Latin-1, so every byte is a character.
jint report(JNIEnv* env, const Status& status, jobjectArray cause) {
    if (env->ExceptionCheck()) return static_cast<jint>(status ? Failure::NoMemory : status.failure);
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

// One PNG.read between its header and its planes: the decode in steps and
// where its bytes come from (an open file, or a Java array passed again to
// each call).
struct Reading {
    Reading() noexcept : decoder(LibpngMessages::Capture) {}
    ~Reading() {
        if (file != nullptr) std::fclose(file);
    }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

    std::FILE* file = nullptr;
    vantrel::FileSource fileSource{nullptr};
    jsize length = 0;  // of the Java array's data
    jsize at = 0;      // the array's next byte
    vantrel::RowDecoder decoder;
    bool read = false;  // the planes are filled once at most
};

vantrel::HandleTable<Reading>& readings() {
    // Never destroyed: a handle may be closed on a thread that outlives the
    // library's static objects at exit.
    static auto* const table = new vantrel::HandleTable<Reading>();
    return *table;
}

// The images of the loads with options, between their decode and release.
vantrel::HandleTable<vantrel::DecodedImage>& decodedImages() {
    static auto* const table = new vantrel::HandleTable<vantrel::DecodedImage>();  // never destroyed, as readings()
    return *table;
}

// An object checked out of its table for one call, checked back in on return.
template <class T>
class CheckedOut {
public:
    CheckedOut(vantrel::HandleTable<T>& table, jlong handle)
        : table_(table), handle_(handle), object_(table.checkOut(handle)) {}
    explicit CheckedOut(jlong handle) : CheckedOut(readings(), handle) {}
    ~CheckedOut() {
        if (object_ != nullptr) table_.checkIn(handle_);
    }
    CheckedOut(const CheckedOut&) = delete;
    CheckedOut& operator=(const CheckedOut&) = delete;
    T* get() const { return object_; }

private:
    vantrel::HandleTable<T>& table_;
    jlong handle_;
    T* object_;
};

// Hands a new handle and its image's size to Java, in elements 0 to 2 of
// `image`; NoMemory when the table had no slot for it (handle 0).
jint giveHandle(JNIEnv* env, jlong handle, jlong width, jlong height, jlongArray image, jobjectArray cause) {
    if (handle == 0) return report(env, Status::of(Failure::NoMemory, "not enough native memory"), cause);
    const jlong values[3] = {handle, width, height};
    env->SetLongArrayRegion(image, 0, 3, values);
    return 0;
}

void throwNotLive(JNIEnv* env) {
    jclass type = env->FindClass("java/lang/IllegalArgumentException");
    if (type != nullptr)  // else NoClassDefFoundError is pending
        env->ThrowNew(type, "not a live image handle: never given, closed, or in use on another thread");
}

// Decoded rows on their way into four Java planes: converted straight into
// the planes' next elements, pinned together for one run of rows at a time
// (the callers keep a run within kPixelsPerShortPin pixels).
class PlaneWriter {
public:
    PlaneWriter(JNIEnv* env, jfloatArray red, jfloatArray green, jfloatArray blue, jfloatArray alpha)
        : env_(env), planes_{red, green, blue, alpha} {}

    // Converts rows first .. first + count - 1 of `rows`, each `width`
    // pixels; false when the planes could not be pinned.
    bool add(const RGBAImage& rows, std::size_t first, std::size_t count, std::size_t width) {
        return withPinned(env_, PinnedFloats::Write, planes_[0], planes_[1], planes_[2], planes_[3],
                          [&](float* r, float* g, float* b, float* a) {
                              for (std::size_t i = 0; i < count; ++i, next_ += width)
                                  vantrel::unpackPixels(rows.row(first + i), width, r + next_, g + next_,
                                                        b + next_, a + next_);
                          });
    }

    // Whether a failed pin left an exception pending.
    bool raised() const { return env_->ExceptionCheck() == JNI_TRUE; }

private:
    JNIEnv* env_;
    jfloatArray planes_[4];
    std::size_t next_ = 0;  // the planes' element for the next pixel
};

// Decodes the rest of `reading` into the planes, which hold its pixels.
// `whole` (or an interlaced image) decodes every row before the first plane
// element is written, so a damaged file leaves the planes as they were;
// otherwise a strip of rows at a time (kPixelsPerShortPin pixels, one block
// of the image cache), with only a strip in native memory.
// Returns the outcome; NoMemory, with `raised` set when an exception is
// pending (the caller then makes no JNI call), when the planes could not be
// pinned.
Status fillPlanes(Reading& reading, vantrel::ByteSource& source, bool whole,
                  PlaneWriter& out, bool& raised) {
    vantrel::RowDecoder& decoder = reading.decoder;
    const auto width = static_cast<std::size_t>(decoder.width());
    const auto height = static_cast<std::size_t>(decoder.height());
    const Status noMemory = Status::of(Failure::NoMemory, "not enough native memory for the rows");
    const Status unreachable = Status::of(Failure::NoMemory, "the planes could not be reached");
    const std::size_t rowsPerRun = std::min(height, rowsPerShortPin(width));
    if (whole || decoder.interlaced()) {
        RGBAImage image = vantrel::allocateRGBA(decoder.width(), decoder.height());
        if (!image) return noMemory;
        Status status = decoder.readImage(source, image);
        if (!status) return status;
        for (std::size_t y = 0; y < height; y += rowsPerRun)
            if (!out.add(image, y, std::min(rowsPerRun, height - y), width))
                return raised = out.raised(), unreachable;
    } else {
        RGBAImage strip = vantrel::allocateRGBA(decoder.width(), static_cast<std::int32_t>(rowsPerRun));
        if (!strip) return noMemory;
        for (std::size_t y = 0; y < height;) {
            const std::size_t count = std::min(rowsPerRun, height - y);
            Status status = decoder.readRows(source, strip.rows(), count);
            if (!status) return status;
            if (!out.add(strip, 0, count, width)) return raised = out.raised(), unreachable;
            y += count;
        }
    }
    return Status::ok();
}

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

// The band encoders of the saves in bands, between newBands and freeBands.
vantrel::HandleTable<vantrel::BandEncoder>& bandEncoders() {
    static auto* const table = new vantrel::HandleTable<vantrel::BandEncoder>();  // never destroyed, as readings()
    return *table;
}

// A band encoder shared by the threads of one save for one call each.
class SharedBands {
public:
    explicit SharedBands(jlong handle) : handle_(handle), encoder_(bandEncoders().share(handle)) {}
    ~SharedBands() {
        if (encoder_ != nullptr) bandEncoders().checkIn(handle_);
    }
    SharedBands(const SharedBands&) = delete;
    SharedBands& operator=(const SharedBands&) = delete;
    vantrel::BandEncoder* get() const { return encoder_; }

private:
    jlong handle_;
    vantrel::BandEncoder* encoder_;
};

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

// PNG.read in three steps, so that Java allocates the planes between the
// header and the rows, and a file whose planes the heap cannot hold fails
// there, before any image data is inflated.

// Opens the file `name` names or, when `name` is null, the first `length`
// bytes of `data`, and reads its header, capturing libpng's messages. On
// success element 0 of `image` receives a handle (the caller's alone, to be
// passed to closeImage exactly once), elements 1 and 2 the width and height.
JNIEXPORT jint JNICALL Java_libpng_PNG_openImage(JNIEnv* env, jclass, jbyteArray name, jbyteArray data,
                                                 jint length, jlongArray image, jobjectArray cause) {
    try {
        if (!holds(env, image, 3)) return static_cast<jint>(Failure::Invalid);
        std::unique_ptr<Reading> reading(new (std::nothrow) Reading());
        if (!reading) return report(env, Status::of(Failure::NoMemory, "not enough native memory"), cause);
        Status status;
        if (name != nullptr) {
            NameBytes bytes(env, name);
            if (bytes.get() == nullptr) {
                status = Status::fromErrno(ENOENT);
            } else {
                errno = 0;
                reading->file = std::fopen(bytes.get(), "rb");
                if (reading->file == nullptr) {
                    status = Status::fromErrno(errno != 0 ? errno : EIO);
                } else {
                    reading->fileSource = vantrel::FileSource(reading->file);
                    status = reading->decoder.open(reading->fileSource);
                }
            }
        } else if (data != nullptr && length >= 0 && env->GetArrayLength(data) >= length) {
            reading->length = length;
            JavaBytes source(env, data, length, reading->at);
            status = reading->decoder.open(source);
        } else {
            status = Status::of(Failure::Invalid, "no data");
        }
        if (!status) return report(env, status, cause);
        const jlong width = reading->decoder.width(), height = reading->decoder.height();
        return giveHandle(env, readings().add(std::move(reading)), width, height, image, cause);
    } catch (...) {
        return static_cast<jint>(Failure::NoMemory);
    }
}

// Decodes the image of an open handle into four planes of at least its
// width * height samples (`data` is the array openImage was given, when it
// was given one). With `whole`, a failure leaves the planes unchanged; without,
// only a strip of rows is in native memory at a time and a failure may leave
// the planes part filled. An image is read once. Throws
// IllegalArgumentException for a handle that is not live.
JNIEXPORT jint JNICALL Java_libpng_PNG_readImage(JNIEnv* env, jclass, jlong handle, jbyteArray data,
                                                 jfloatArray red, jfloatArray green, jfloatArray blue,
                                                 jfloatArray alpha, jboolean whole, jobjectArray cause) {
    try {
        CheckedOut<Reading> checkedOut(handle);
        Reading* reading = checkedOut.get();
        if (reading == nullptr) {
            throwNotLive(env);
            return static_cast<jint>(Failure::Invalid);
        }
        if (reading->read) return report(env, Status::of(Failure::Invalid, "the image was read already"), cause);
        reading->read = true;
        const std::int64_t n = vantrel::pixelCount(reading->decoder.width(), reading->decoder.height());
        if (!holdsAll(env, red, green, blue, alpha, n))
            return report(env, Status::of(Failure::Invalid, "planes shorter than the image"), cause);
        const bool fromFile = reading->file != nullptr;
        if (!fromFile && !holds(env, data, reading->length))
            return report(env, Status::of(Failure::Invalid, "not the data the image was opened on"), cause);
        JavaBytes bytes(env, data, reading->length, reading->at);
        vantrel::ByteSource& source = fromFile ? static_cast<vantrel::ByteSource&>(reading->fileSource) : bytes;
        PlaneWriter out(env, red, green, blue, alpha);
        bool raised = false;
        const Status status = fillPlanes(*reading, source, whole == JNI_TRUE, out, raised);
        if (raised) return static_cast<jint>(Failure::NoMemory);  // the exception is pending
        return report(env, status, cause);
    } catch (...) {
        return static_cast<jint>(Failure::NoMemory);
    }
}

// Ends a handle of openImage, closing its file and freeing its decode.
// Throws IllegalArgumentException for a handle that is not live (never
// given, closed already, or in use on another thread).
JNIEXPORT void JNICALL Java_libpng_PNG_closeImage(JNIEnv* env, jclass, jlong handle) {
    if (!readings().remove(handle)) throwNotLive(env);
}

// Sets the bound on the image memory the library keeps between calls, for
// the whole process; a negative value counts as 0.
JNIEXPORT void JNICALL Java_libpng_PNG_setImageCache(JNIEnv*, jclass, jlong bytes) {
    vantrel::setImageCacheBytes(bytes < 0 ? 0 : static_cast<std::size_t>(bytes));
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
        std::unique_ptr<vantrel::BandEncoder> encoder(new (std::nothrow) vantrel::BandEncoder());
        if (!encoder || bands < 1 || !encoder->start(width, height, static_cast<std::size_t>(bands))) return 0;
        return bandEncoders().add(std::move(encoder));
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
        SharedBands shared(handle);
        vantrel::BandEncoder* encoder = shared.get();
        if (encoder == nullptr) return throwNotLive(env), static_cast<jint>(Failure::Invalid);
        if (band < 0 ||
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
        SharedBands shared(handle);
        const vantrel::BandEncoder* encoder = shared.get();
        if (encoder == nullptr) return throwNotLive(env), static_cast<jint>(Failure::Invalid);
        NameBytes bytes(env, name);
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
        SharedBands shared(handle);
        const vantrel::BandEncoder* encoder = shared.get();
        if (encoder == nullptr) return throwNotLive(env), nullptr;
        vantrel::ByteBuffer encoded;
        const Status status = encoder->assemble(encoded);
        return javaBytes(env, status, encoded, failure, cause);
    } catch (...) {
        return nullptr;
    }
}

// Frees the encoder behind a handle newBands gave; 0 is ignored.
// A handle that is not live, or still in use on another thread, is an
// IllegalArgumentException.
JNIEXPORT void JNICALL Java_libpng_PNG_freeBands(JNIEnv* env, jclass, jlong handle) {
    if (handle != 0 && !bandEncoders().remove(handle)) throwNotLive(env);
}

}  // extern "C"

// ---- The natives of the loads and saves with options (libpng.ReadOptions,
// libpng.WriteOptions): the same checks and pinning as those above, over the
// codec's png_options.h.

namespace {

using vantrel::DecodedImage;
using vantrel::SampleRows;
using vantrel::WriteOptions;

// The order of the elements of the int[] PNG.java passes for WriteOptions.
enum WriteOption { kBitDepth, kLayout, kDropAlpha, kDropColour, kLevel, kChunk, kIntent, kEncodeSRGB, kWriteOptionCount };

// WriteOptions from PNG.java's array; false when it is not one (a layout or
// chunk number out of range, a short array), which PNG.java never passes.
bool writeOptionsOf(JNIEnv* env, jintArray values, jdouble gamma, WriteOptions& options) {
    if (!holds(env, values, kWriteOptionCount)) return false;
    jint v[kWriteOptionCount];
    env->GetIntArrayRegion(values, 0, kWriteOptionCount, v);
    if (v[kLayout] < 0 || v[kLayout] > 3 || v[kChunk] < 0 || v[kChunk] > 2) return false;
    options.bitDepth = v[kBitDepth];
    options.layout = static_cast<vantrel::Layout>(v[kLayout]);
    options.dropAlpha = v[kDropAlpha] != 0;
    options.dropColour = v[kDropColour] != 0;
    options.level = v[kLevel];
    options.chunk = static_cast<vantrel::ColourChunk>(v[kChunk]);
    options.srgbIntent = v[kIntent];
    options.encodeSRGB = v[kEncodeSRGB] != 0;
    options.gamma = gamma;
    return true;
}

// packPlanes under options: the rows packed a strip per critical section,
// the first pixel the layout would drop refused with its position.
Status packPlanesWith(JNIEnv* env, jint width, jint height, jfloatArray red, jfloatArray green,
                      jfloatArray blue, jfloatArray alpha, const WriteOptions& options, SampleRows& rows) {
    const std::string wrong = vantrel::checkWriteOptions(options);
    if (!wrong.empty()) return Status::of(Failure::Invalid, wrong);
    const std::int64_t n = vantrel::pixelCount(width, height);
    if (n == 0 || !holdsAll(env, red, green, blue, alpha, n))
        return Status::of(Failure::Invalid, "a size or a plane the library cannot take");
    if (!vantrel::allocateSampleRows(width, height, options, rows))
        return Status::of(Failure::NoMemory, "not enough native memory for the image");
    const auto total = static_cast<std::size_t>(height);
    const std::size_t rowsPerPin = rowsPerShortPin(static_cast<std::size_t>(width));
    vantrel::PackRefusal refusal;
    for (std::size_t first = 0; first < total && !refusal.found; first += rowsPerPin) {
        const std::size_t count = std::min(rowsPerPin, total - first);
        const bool packed = withPinned(env, PinnedFloats::Read, red, green, blue, alpha,
                                       [&](float* r, float* g, float* b, float* a) {
                                           refusal = vantrel::packSampleRows(rows, options, first, count, r, g, b, a);
                                       });
        if (!packed) return Status::of(Failure::NoMemory, "the planes could not be reached");
    }
    if (refusal.found) return Status::of(Failure::Invalid, vantrel::refusalText(refusal, options));
    return Status::ok();
}


jbyteArray byteArrayOf(JNIEnv* env, const std::uint8_t* bytes, std::size_t size) {
    if (size > static_cast<std::size_t>(INT32_MAX - 8)) return nullptr;
    jbyteArray array = env->NewByteArray(static_cast<jsize>(size));
    if (array != nullptr && size != 0)
        env->SetByteArrayRegion(array, 0, static_cast<jsize>(size), reinterpret_cast<const jbyte*>(bytes));
    return array;
}

}  // namespace

extern "C" {

// decodeImage under ReadOptions (`flags`: 1 full precision, 2 the stored
// samples without gamma correction). On success element 0 of `image`
// receives a handle to the decoded image and its colour information, which
// the caller passes to releaseDecoded exactly once; elements 1 and 2 its size.
JNIEXPORT jint JNICALL Java_libpng_PNG_decodeWithOptions(JNIEnv* env, jclass, jbyteArray name,
                                                         jbyteArray data, jint length, jint flags,
                                                         jlongArray image, jobjectArray cause) {
    try {
        if (!holds(env, image, 3)) return static_cast<jint>(Failure::Invalid);
        vantrel::ReadOptions options;
        options.fullPrecision = (flags & 1) != 0;
        options.gammaCorrection = (flags & 2) == 0;
        DecodedImage decoded;
        Status status;
        if (name != nullptr) {
            NameBytes bytes(env, name);
            status = bytes.get() != nullptr
                         ? vantrel::decodeFileWithOptions(bytes.get(), options, decoded, LibpngMessages::Capture)
                         : Status::fromErrno(ENOENT);
        } else if (data != nullptr && length >= 0 && env->GetArrayLength(data) >= length) {
            jsize at = 0;
            JavaBytes source(env, data, length, at);
            status = vantrel::decodeWithOptions(source, options, decoded, LibpngMessages::Capture);
        } else {
            status = Status::of(Failure::Invalid, "no data");
        }
        if (!status) return report(env, status, cause);
        const jlong width = decoded.width, height = decoded.height;
        return giveHandle(env,
                          decodedImages().add(std::unique_ptr<DecodedImage>(new (std::nothrow) DecodedImage(
                              std::move(decoded)))),
                          width, height, image, cause);
    } catch (...) {
        return static_cast<jint>(Failure::NoMemory);
    }
}

// Converts the samples behind a decodeWithOptions handle into four planes of
// at least its width * height samples; false, writing nothing, when shorter.
JNIEXPORT jboolean JNICALL Java_libpng_PNG_fetchDecoded(JNIEnv* env, jclass, jlong handle, jfloatArray red,
                                                        jfloatArray green, jfloatArray blue, jfloatArray alpha) {
    CheckedOut<DecodedImage> checkedOut(decodedImages(), handle);
    const DecodedImage* decoded = checkedOut.get();
    if (decoded == nullptr) return throwNotLive(env), JNI_FALSE;
    const std::size_t pixels =
        static_cast<std::size_t>(decoded->width) * static_cast<std::size_t>(decoded->height);
    if (!holdsAll(env, red, green, blue, alpha, static_cast<std::int64_t>(pixels))) return JNI_FALSE;
    for (std::size_t first = 0; first < pixels; first += kPixelsPerShortPin) {
        const std::size_t count = std::min(kPixelsPerShortPin, pixels - first);
        const bool unpacked = withPinned(env, PinnedFloats::Write, red, green, blue, alpha,
                                         [&](float* r, float* g, float* b, float* a) {
                                             vantrel::unpackDecoded(*decoded, first, count, r, g, b, a);
                                         });
        if (!unpacked) return JNI_FALSE;
    }
    return JNI_TRUE;
}

// The colour information behind a handle: `ints` receives colour type, bit
// depth, sRGB intent (-1 none), whether gAMA, cHRM and iCCP are present (1 or
// 0) and the four sBIT values; `doubles` the gamma and cHRM's eight values.
// False, writing nothing, when an array is too short.
JNIEXPORT jboolean JNICALL Java_libpng_PNG_colourInfo(JNIEnv* env, jclass, jlong handle, jintArray ints,
                                                      jdoubleArray doubles) {
    CheckedOut<DecodedImage> checkedOut(decodedImages(), handle);
    const DecodedImage* decoded = checkedOut.get();
    if (decoded == nullptr) return throwNotLive(env), JNI_FALSE;
    if (!holds(env, ints, 10) || !holds(env, doubles, 9)) return JNI_FALSE;
    const vantrel::ColourInfo& c = decoded->colour;
    const jint i[10] = {c.colourType, c.bitDepth, c.srgbIntent, c.hasGamma, c.hasChromaticities, c.hasIcc,
                        c.significantBits[0], c.significantBits[1], c.significantBits[2], c.significantBits[3]};
    jdouble d[9] = {c.gamma};
    std::copy(c.chromaticities, c.chromaticities + 8, d + 1);
    env->SetIntArrayRegion(ints, 0, 10, i);
    env->SetDoubleArrayRegion(doubles, 0, 9, d);
    return JNI_TRUE;
}

// The ICC profile behind a handle (`name` false) or its name's bytes (true),
// in a new array; null when the file has none (or the JVM had no memory for
// the array: an OutOfMemoryError is then pending).
JNIEXPORT jbyteArray JNICALL Java_libpng_PNG_iccProfile(JNIEnv* env, jclass, jlong handle, jboolean name) {
    CheckedOut<DecodedImage> checkedOut(decodedImages(), handle);
    const DecodedImage* decoded = checkedOut.get();
    if (decoded == nullptr) return throwNotLive(env), nullptr;
    if (!decoded->colour.hasIcc) return nullptr;
    const vantrel::ColourInfo& c = decoded->colour;
    if (name)
        return byteArrayOf(env, reinterpret_cast<const std::uint8_t*>(c.iccName.data()), c.iccName.size());
    return byteArrayOf(env, c.icc.data(), c.icc.size());
}

// Frees what a decodeWithOptions handle holds; 0 is ignored, and a handle
// that is not live is an IllegalArgumentException.
JNIEXPORT void JNICALL Java_libpng_PNG_releaseDecoded(JNIEnv* env, jclass, jlong handle) {
    if (handle != 0 && !decodedImages().remove(handle)) throwNotLive(env);
}

// writeImage under WriteOptions (`options` in WriteOption's order, `gamma`
// for a gAMA chunk); Invalid with the reason for options or planes that
// cannot be saved so, and nothing written.
JNIEXPORT jint JNICALL Java_libpng_PNG_writeWithOptions(JNIEnv* env, jclass, jbyteArray name, jint width,
                                                        jint height, jfloatArray red, jfloatArray green,
                                                        jfloatArray blue, jfloatArray alpha, jintArray options,
                                                        jdouble gamma, jobjectArray cause) {
    try {
        WriteOptions chosen;
        if (!writeOptionsOf(env, options, gamma, chosen))
            return report(env, Status::of(Failure::Invalid, "options the library cannot take"), cause);
        NameBytes bytes(env, name);
        if (bytes.get() == nullptr) return report(env, Status::fromErrno(ENOENT), cause);
        SampleRows rows;
        Status status = packPlanesWith(env, width, height, red, green, blue, alpha, chosen, rows);
        if (status) status = vantrel::writeSampleRows(bytes.get(), rows, chosen, LibpngMessages::Capture);
        return report(env, status, cause);
    } catch (...) {
        return static_cast<jint>(Failure::NoMemory);
    }
}

// encodeImage under WriteOptions, as writeWithOptions saves.
JNIEXPORT jbyteArray JNICALL Java_libpng_PNG_encodeWithOptions(JNIEnv* env, jclass, jint width, jint height,
                                                               jfloatArray red, jfloatArray green,
                                                               jfloatArray blue, jfloatArray alpha,
                                                               jintArray options, jdouble gamma,
                                                               jintArray failure, jobjectArray cause) {
    try {
        WriteOptions chosen;
        Status status = writeOptionsOf(env, options, gamma, chosen)
                            ? Status::ok()
                            : Status::of(Failure::Invalid, "options the library cannot take");
        vantrel::ByteBuffer encoded;
        {
            SampleRows rows;
            if (status) status = packPlanesWith(env, width, height, red, green, blue, alpha, chosen, rows);
            if (status) status = vantrel::encodeSampleRows(rows, chosen, encoded, LibpngMessages::Capture);
        }  // the rows are freed before the Java copy is made
        if (status && encoded.size() > static_cast<std::size_t>(INT32_MAX - 8))
            status = Status::of(Failure::TooLarge, "the encoded image is over 2 GB, more than a byte array holds");
        if (!status) {
            const jint code = report(env, status, cause);
            if (!env->ExceptionCheck()) storeFirst(env, failure, code);
            return nullptr;
        }
        return byteArrayOf(env, encoded.data(), encoded.size());
    } catch (...) {
        return nullptr;
    }
}

}  // extern "C"

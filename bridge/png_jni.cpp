// The JNI entry points of libpng.PNG: savePNG, loadPNG and getLoadData.
//
// Every argument is checked before use, every size before it becomes a
// size_t, and nothing is raised into Java: a call that cannot go on returns.
// Float arrays are pinned only for a bounded conversion (critical sections,
// no JNI call inside), never copied out and back whole.
#include <jni.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "libpng_PNG.h"
#include "png_codec.h"

using vantrel::ImageSize;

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

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_libpng_PNG_savePNG(JNIEnv* env, jclass, jstring path, jint width,
                                               jint height, jfloatArray red, jfloatArray green,
                                               jfloatArray blue, jfloatArray alpha) {
    try {
        const std::int64_t n = vantrel::pixelCount(width, height);
        if (n == 0 || !holdsAll(env, red, green, blue, alpha, n)) return;
        PathChars chars(env, path);
        if (chars.get() == nullptr) return;
        vantrel::RGBAImage image = vantrel::allocateRGBA(width, height);
        if (!image) return;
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
            if (!packed) return;
        }
        vantrel::writeRGBA(chars.get(), image);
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

}  // extern "C"

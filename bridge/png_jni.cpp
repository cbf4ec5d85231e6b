// The JNI entry points of libpng.PNG: savePNG, loadPNG and getLoadData.
//
// Every argument is checked before use, every size before it becomes a
// size_t, and nothing is raised into Java: a call that cannot go on returns.
// Arrays move with Get/Set<Type>ArrayRegion or a short critical section that
// does only the bounded conversion, never a whole-array copy out and back.
#include <jni.h>

#include <cstdint>

#include "libpng_PNG.h"
#include "png_codec.h"

using vantrel::ImageSize;
using vantrel::LoadData;

namespace {

// The modified UTF-8 bytes of a Java string for one call.
class PathChars {
public:
    PathChars(JNIEnv* env, jstring path) : env_(env), path_(path) {
        if (path_ != nullptr) chars_ = env_->GetStringUTFChars(path_, nullptr);
    }
    ~PathChars() {
        if (chars_ != nullptr) env_->ReleaseStringUTFChars(path_, chars_);
    }
    PathChars(const PathChars&) = delete;
    PathChars& operator=(const PathChars&) = delete;

    const char* get() const { return chars_; }

private:
    JNIEnv* env_;
    jstring path_;
    const char* chars_ = nullptr;
};

// A float array pinned for reading only; released without copying back.
class PinnedFloats {
public:
    PinnedFloats(JNIEnv* env, jfloatArray array) : env_(env), array_(array) {
        elems_ = static_cast<const float*>(env_->GetPrimitiveArrayCritical(array_, nullptr));
    }
    ~PinnedFloats() {
        if (elems_ != nullptr)
            env_->ReleasePrimitiveArrayCritical(array_, const_cast<float*>(elems_), JNI_ABORT);
    }
    PinnedFloats(const PinnedFloats&) = delete;
    PinnedFloats& operator=(const PinnedFloats&) = delete;

    const float* get() const { return elems_; }

private:
    JNIEnv* env_;
    jfloatArray array_;
    const float* elems_ = nullptr;
};

bool holds(JNIEnv* env, jarray array, std::int64_t n) {
    return array != nullptr && env->GetArrayLength(array) >= n;
}

bool holdsAll(JNIEnv* env, jfloatArray red, jfloatArray green, jfloatArray blue, jfloatArray alpha,
              std::int64_t n) {
    return holds(env, red, n) && holds(env, green, n) && holds(env, blue, n) &&
           holds(env, alpha, n);
}

void storeFirst(JNIEnv* env, jintArray array, jint value) {
    if (holds(env, array, 1)) env->SetIntArrayRegion(array, 0, 1, &value);
}

bool storePlane(JNIEnv* env, jfloatArray array, jsize n, const float* plane) {
    env->SetFloatArrayRegion(array, 0, n, plane);
    return env->ExceptionCheck() == JNI_FALSE;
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
        {
            // Pinned only for the conversion: no JNI call, I/O or libpng
            // until they are released.
            PinnedFloats r(env, red), g(env, green), b(env, blue), a(env, alpha);
            if (!r.get() || !g.get() || !b.get() || !a.get()) return;
            vantrel::packRGBA(image, r.get(), g.get(), b.get(), a.get());
        }
        vantrel::writeRGBA(chars.get(), image);
    } catch (...) {
        // Nothing may cross into the JVM; a failed save is silent.
    }
}

JNIEXPORT void JNICALL Java_libpng_PNG_loadPNG(JNIEnv* env, jclass, jstring path,
                                               jintArray widthOut, jintArray heightOut) {
    try {
        {
            PathChars chars(env, path);
            vantrel::loadPNGFile(chars.get());
        }
        const ImageSize size = vantrel::loadedSize();
        storeFirst(env, widthOut, size.width);
        storeFirst(env, heightOut, size.height);
    } catch (...) {
    }
}

JNIEXPORT void JNICALL Java_libpng_PNG_getLoadData(JNIEnv* env, jclass, jfloatArray red,
                                                   jfloatArray green, jfloatArray blue,
                                                   jfloatArray alpha) {
    try {
        vantrel::takeLoadData([&](const LoadData& data) {
            const std::int64_t n = vantrel::pixelCount(data.width, data.height);
            if (!holdsAll(env, red, green, blue, alpha, n)) return false;
            const auto count = static_cast<jsize>(n);
            return storePlane(env, red, count, data.red.get()) &&
                   storePlane(env, green, count, data.green.get()) &&
                   storePlane(env, blue, count, data.blue.get()) &&
                   storePlane(env, alpha, count, data.alpha.get());
        });
    } catch (...) {
    }
}

}  // extern "C"

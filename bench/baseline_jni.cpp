// JNI access to the plain-libpng baseline, for the Java benchmark only, so
// that it can alternate vantrel, javax.imageio and plain libpng in one
// process and the ratios do not depend on a machine whose speed drifts.
// Not part of the library.
#include <jni.h>

#include <cstdint>

#include "libpng_baseline.h"

namespace {

class Chars {
public:
    Chars(JNIEnv* env, jstring s) : env_(env), s_(s), chars_(env->GetStringUTFChars(s, nullptr)) {}
    ~Chars() {
        if (chars_ != nullptr) env_->ReleaseStringUTFChars(s_, chars_);
    }
    Chars(const Chars&) = delete;
    Chars& operator=(const Chars&) = delete;
    const char* get() const { return chars_; }

private:
    JNIEnv* env_;
    jstring s_;
    const char* chars_;
};

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_Bench_libpngDecode(JNIEnv* env, jclass, jstring path) {
    Chars p(env, path);
    return p.get() != nullptr && vantrel::bench::libpngDecode(p.get()) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_Bench_libpngEncode(JNIEnv* env, jclass, jstring path,
                                                   jbyteArray rgba, jint size) {
    if (rgba == nullptr || size <= 0 || env->GetArrayLength(rgba) < jlong{size} * size * 4)
        return JNI_FALSE;
    Chars p(env, path);
    if (p.get() == nullptr) return JNI_FALSE;
    // The rows stay pinned through the encode: the benchmark runs nothing that
    // needs the garbage collector meanwhile.
    auto* bytes = static_cast<std::uint8_t*>(env->GetPrimitiveArrayCritical(rgba, nullptr));
    if (bytes == nullptr) return JNI_FALSE;
    const bool ok = vantrel::bench::libpngEncode(p.get(), bytes, size);
    env->ReleasePrimitiveArrayCritical(rgba, bytes, JNI_ABORT);
    return ok ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"

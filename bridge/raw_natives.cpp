// The raw natives of libpng.PNG: savePNG, loadPNG and getLoadData, which
// report nothing and raise nothing (docs/contract.md). They go through the
// same codec steps as the Java API; what differs is only that a failure is
// silent, libpng prints its own messages, and a load's image waits in the
// library between loadPNG and getLoadData.
#include <jni.h>

#include <algorithm>
#include <cstdint>

#include "jni_support.h"
#include "pending_images.h"
#include "platform.h"

using vantrel::RGBAImage;
using namespace vantrel::bridge;

namespace {

// The most pixels whose four float planes the JVM's heap could ever hold
// (Runtime.maxMemory() / 16): a pending image larger than that could never
// be fetched, so loadPNG refuses it at its header instead of inflating it.
// No limit when the JVM states none or cannot be asked.
std::int64_t heapPixels(JNIEnv* env) {
    jclass runtime = env->FindClass("java/lang/Runtime");
    if (runtime == nullptr) return env->ExceptionClear(), INT64_MAX;
    jmethodID get = env->GetStaticMethodID(runtime, "getRuntime", "()Ljava/lang/Runtime;");
    jmethodID max = get != nullptr ? env->GetMethodID(runtime, "maxMemory", "()J") : nullptr;
    jobject instance = max != nullptr ? env->CallStaticObjectMethod(runtime, get) : nullptr;
    const jlong bytes = instance != nullptr && !env->ExceptionCheck() ? env->CallLongMethod(instance, max) : -1;
    if (env->ExceptionCheck()) env->ExceptionClear();
    env->DeleteLocalRef(runtime);
    if (instance != nullptr) env->DeleteLocalRef(instance);
    return bytes > 0 && bytes < INT64_MAX ? bytes / 16 : INT64_MAX;
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_libpng_PNG_savePNG(JNIEnv* env, jclass, jstring path, jint width, jint height,
                                               jfloatArray red, jfloatArray green, jfloatArray blue,
                                               jfloatArray alpha) {
    try {
        PathChars chars(env, path);
        if (chars.get() == nullptr) return;
        // The Java API's save on the calling thread: one band, the default options.
        const vantrel::WriteOptions options;
        vantrel::BandEncoder encoder;
        vantrel::ByteBuffer bytes;
        if (!encoder.start(width, height, 1, options) ||
            !encodeBand(env, encoder, options, 0, red, green, blue, alpha) || !encoder.assemble(bytes))
            return;
        vantrel::replaceFile(chars.get(), bytes.data(), bytes.size());
    } catch (...) {
        // Nothing may cross into the JVM; a failed save is silent.
    }
}

JNIEXPORT void JNICALL Java_libpng_PNG_loadPNG(JNIEnv* env, jclass, jstring path, jintArray widthOut,
                                               jintArray heightOut) {
    try {
        vantrel::ImageSize size;
        {
            const std::int64_t limit = heapPixels(env);
            PathChars chars(env, path);
            size = vantrel::loadPNGFile(chars.get(), limit);
        }
        storeFirst(env, widthOut, size.width);
        storeFirst(env, heightOut, size.height);
    } catch (...) {
    }
}

JNIEXPORT void JNICALL Java_libpng_PNG_getLoadData(JNIEnv* env, jclass, jfloatArray red, jfloatArray green,
                                                   jfloatArray blue, jfloatArray alpha) {
    try {
        // The lengths are read before the image is taken, so that no JNI call
        // runs under the pending images' lock; an image larger than the
        // shortest array stays pending.
        JavaPlanes planes(env, red, green, blue, alpha);
        if (!planes.hold(1)) return;
        const RGBAImage samples = vantrel::takeLoadData(shortestLength(env, red, green, blue, alpha));
        if (!samples) return;
        // The samples are this thread's alone now and are freed on return.
        PlaneFiller out(planes, 8);
        out.add(samples.rows(), static_cast<std::size_t>(samples.height), static_cast<std::size_t>(samples.width));
    } catch (...) {
    }
}

}  // extern "C"

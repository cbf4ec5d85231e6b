// The natives of every save of the Java API (PNG.write and PNG.encode, with
// or without options, an executor or a stream): writeImage encodes on the
// calling thread under the options; the saves in bands run bandCount, then
// newBands, encodeBand once for each band on any threads, then finishBands,
// then freeBands. Each puts the file at a path by the one replace rule of
// platform.h, or hands its bytes to Java.
#include <jni.h>

#include <cerrno>
#include <memory>
#include <new>

#include "band_encoder.h"
#include "jni_support.h"
#include "platform.h"
#include "png_options.h"

using vantrel::Failure;
using vantrel::Status;
using namespace vantrel::bridge;

namespace {

// The encoded bytes put at the file `name` names, or, when `name` is null,
// handed to Java in element 0 of `encoded`.
Status deliver(JNIEnv* env, jbyteArray name, const vantrel::ByteBuffer& bytes, jobjectArray encoded) {
    if (name == nullptr) return handOver(env, bytes, encoded);
    NameBytes path(env, name);
    if (path.get() == nullptr) return Status::fromErrno(ENOENT);
    return vantrel::replaceFile(path.get(), bytes.data(), bytes.size());
}

// The rows of a band from four Java float planes, packed with toByte a run
// of samples at a time from the region copies of JavaPlanes.
class JavaPlaneRows final : public vantrel::RowSource {
public:
    JavaPlaneRows(JavaPlanes& planes, std::size_t width) : planes_(planes), width_(width) {}

    bool rows(std::size_t first, std::size_t count, std::uint8_t* out) noexcept override {
        for (std::size_t at = first * width_, end = (first + count) * width_; at < end;) {
            const std::size_t n = std::min(JavaPlanes::kRun, end - at);
            float* const* p = planes_.read(at, n);
            if (p == nullptr) return false;
            vantrel::packPixels(out, n, p[0], p[1], p[2], p[3]);
            out += 4 * n;
            at += n;
        }
        return true;
    }

private:
    JavaPlanes& planes_;
    std::size_t width_;
};

// The band encoders of the saves in bands, between newBands and freeBands.
vantrel::HandleTable<vantrel::BandEncoder>& bandEncoders() {
    // Never destroyed: a handle may be freed on a thread that outlives the
    // library's static objects at exit.
    static auto* const table = new vantrel::HandleTable<vantrel::BandEncoder>();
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

// Encodes four planes under the options (`options` in PNG.OPTION_* order,
// `gamma` for a gAMA chunk), capturing libpng's messages, and puts the file
// at the file `name` names or, when `name` is null, its bytes in element 0
// of `encoded`. Returns the Failure code: Invalid, with the reason, for
// options or planes that cannot be saved so, and nothing written.
JNIEXPORT jint JNICALL Java_libpng_PNG_writeImage(JNIEnv* env, jclass, jbyteArray name, jint width, jint height,
                                                  jfloatArray red, jfloatArray green, jfloatArray blue,
                                                  jfloatArray alpha, jintArray options, jdouble gamma,
                                                  jobjectArray encoded, jobjectArray cause) {
    try {
        vantrel::WriteOptions chosen;
        if (!writeOptionsOf(env, options, gamma, chosen))
            return report(env, failure(Failure::Invalid, message::kBadOptions), cause);
        vantrel::ByteBuffer bytes;
        {
            JavaPlanes planes(env, red, green, blue, alpha);
            PackedImage packed;
            Status status = packPlanes(width, height, planes, chosen, packed);
            if (status)
                status = packed.rgba ? vantrel::encodeRGBAWith(packed.image, chosen, bytes,
                                                               vantrel::LibpngMessages::Capture)
                                     : vantrel::encodeSampleRows(packed.rows, chosen, bytes,
                                                                 vantrel::LibpngMessages::Capture);
            if (!status) return report(env, status, cause);
        }  // the rows are freed before the file is written or the Java copy made
        return report(env, deliver(env, name, bytes, encoded), cause);
    } catch (...) {
        return static_cast<jint>(Failure::NoMemory);
    }
}

// How many bands the image is split into for `parallelism` threads; 1 means
// the single-threaded save.
JNIEXPORT jint JNICALL Java_libpng_PNG_bandCount(JNIEnv*, jclass, jint width, jint height, jint parallelism) {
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
// the encoder's width * height samples each. Distinct bands of one handle may
// run at the same time on different threads.
JNIEXPORT jint JNICALL Java_libpng_PNG_encodeBand(JNIEnv* env, jclass, jlong handle, jint band, jfloatArray red,
                                                  jfloatArray green, jfloatArray blue, jfloatArray alpha,
                                                  jobjectArray cause) {
    try {
        SharedBands shared(handle);
        vantrel::BandEncoder* encoder = shared.get();
        if (encoder == nullptr) return throwNotLive(env), static_cast<jint>(Failure::Invalid);
        JavaPlanes planes(env, red, green, blue, alpha);
        if (band < 0 || !planes.hold(vantrel::pixelCount(encoder->width(), encoder->height())))
            return report(env, failure(Failure::Invalid, message::kShortPlanes), cause);
        JavaPlaneRows rows(planes, static_cast<std::size_t>(encoder->width()));
        const Status status = encoder->encodeBand(static_cast<std::size_t>(band), rows);
        return report(env, status, cause);
    } catch (...) {
        return static_cast<jint>(Failure::NoMemory);
    }
}

// Joins the encoded bands into a PNG file and puts it at the file `name`
// names or, when `name` is null, its bytes in element 0 of `encoded`.
JNIEXPORT jint JNICALL Java_libpng_PNG_finishBands(JNIEnv* env, jclass, jlong handle, jbyteArray name,
                                                   jobjectArray encoded, jobjectArray cause) {
    try {
        SharedBands shared(handle);
        const vantrel::BandEncoder* encoder = shared.get();
        if (encoder == nullptr) return throwNotLive(env), static_cast<jint>(Failure::Invalid);
        vantrel::ByteBuffer bytes;
        Status status = encoder->assemble(bytes);
        if (status) status = deliver(env, name, bytes, encoded);
        return report(env, status, cause);
    } catch (...) {
        return static_cast<jint>(Failure::NoMemory);
    }
}

// Frees the encoder behind a handle newBands gave; 0 is ignored. A handle
// that is not live, or still in use on another thread, is an
// IllegalArgumentException.
JNIEXPORT void JNICALL Java_libpng_PNG_freeBands(JNIEnv* env, jclass, jlong handle) {
    if (handle != 0 && !bandEncoders().remove(handle)) throwNotLive(env);
}

}  // extern "C"

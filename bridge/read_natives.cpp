// The natives of every load of the Java API (PNG.read, PNG.decode, PNG.load
// with any options): one decode in steps. openImage reads the header under
// the options, so that Java allocates the planes between the header and the
// rows, and a file whose planes the heap cannot hold fails there, before any
// image data is inflated; readImage then decodes the rows a strip at a time
// straight into the planes; colourInfo and iccProfile give what the header
// stated; closeImage ends it.
#include <jni.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "jni_support.h"
#include "platform.h"
#include "png_metadata.h"
#include "png_options.h"
#include "strip_decoder.h"

using vantrel::Failure;
using vantrel::RGBAImage;
using vantrel::Status;
using namespace vantrel::bridge;

namespace {

// One load between its header and its planes: the decode in steps and
// where its bytes come from (an open file, or a Java array passed again to
// each call), with the colour information when it was asked for.
struct Reading {
    explicit Reading(const vantrel::ReadOptions& options) noexcept
        : decoder(vantrel::LibpngMessages::Capture, options) {}
    ~Reading() {
        if (file != nullptr) std::fclose(file);
    }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

    std::FILE* file = nullptr;
    vantrel::FileSource fileSource{nullptr};
    bool streaming = false;  // from a Java InputStream passed again to each call
    jsize length = 0;  // of the Java array's data
    jsize at = 0;      // the array's next byte
    vantrel::RowDecoder decoder;
    vantrel::StripDecoder strips{decoder};  // the result's rows, from the decoder's
    bool withColour = false;
    vantrel::ColourInfo colour;
    std::vector<float> transferTable;  // an exact transfer's floats, empty without one
    bool withMetadata = false;
    vantrel::MetadataCollector metadata;
};

vantrel::HandleTable<Reading>& readings() {
    // Never destroyed: a handle may be closed on a thread that outlives the
    // library's static objects at exit.
    static auto* const table = new vantrel::HandleTable<Reading>();
    return *table;
}

// Result rows on their way into the planes as they are decoded.
class PlaneSink final : public vantrel::StripDecoder::Sink {
public:
    PlaneSink(PlaneFiller& out, std::size_t width) : out_(out), width_(width) {}
    bool samples(std::uint8_t* const* rows, std::size_t count) override {
        return put(out_.add(rows, count, width_));
    }
    bool floats(const float* rows, std::size_t count) override { return put(out_.addFloats(rows, count * width_)); }
    bool failed = false;  // the planes could not be reached

private:
    bool put(bool done) {
        failed = failed || !done;
        return done;
    }
    PlaneFiller& out_;
    std::size_t width_;
};

// Result rows held in native memory until every one is decoded, so that a
// failure leaves the planes as they were.
class HeldSink final : public vantrel::StripDecoder::Sink {
public:
    HeldSink(std::size_t width, std::size_t rowBytes, std::size_t rows, bool floats) : width_(width), rowBytes_(rowBytes) {
        if (floats)
            floats_ = vantrel::allocateBuffer<float>(rows * width * 4);
        else
            samples_ = vantrel::allocateRGBA(static_cast<std::int32_t>(rowBytes / 4), static_cast<std::int32_t>(rows));
    }
    bool held() const { return floats_ || samples_; }
    bool samples(std::uint8_t* const* rows, std::size_t count) override {
        for (std::size_t i = 0; i < count; ++i) std::memcpy(samples_.row(at_ + i), rows[i], rowBytes_);
        at_ += count;
        return true;
    }
    bool floats(const float* rows, std::size_t count) override {
        std::memcpy(floats_.get() + at_ * width_ * 4, rows, count * width_ * 4 * sizeof(float));
        at_ += count;
        return true;
    }
    bool handOver(PlaneFiller& out) const {
        return floats_ ? out.addFloats(floats_.get(), at_ * width_) : out.add(samples_.rows(), at_, width_);
    }

private:
    std::size_t width_, rowBytes_;
    std::size_t at_ = 0;
    RGBAImage samples_;
    vantrel::Buffer<float> floats_;
};

// Decodes the next `rows` result rows of `reading` into the planes, from
// their first element. With `whole`, every row is decoded before the first
// plane element is written, so a damaged file leaves the planes as they were
// (an interlaced image is decoded whole before any row is handed over
// anyway); otherwise a strip of rows at a time, with only that strip in
// native memory. A 16-bit image at full precision has rows of 8 bytes a
// pixel, held as RGBA rows twice as wide.
Status fillPlanes(Reading& reading, vantrel::ByteSource& source, std::size_t rows, bool whole, PlaneFiller& out) {
    vantrel::RowDecoder& decoder = reading.decoder;
    vantrel::StripDecoder& strips = reading.strips;
    const auto width = static_cast<std::size_t>(strips.width());
    const std::size_t rowBytes = width * static_cast<std::size_t>(decoder.sampleBits() / 2);
    const Status unreachable = failure(Failure::NoMemory, message::kPlanesUnreachable);
    if (whole && !decoder.interlaced() && strips.identity() && strips.nextRow() == 0 &&
        static_cast<std::int64_t>(rows) == strips.height()) {
        const std::int32_t rowWords = decoder.width() * (decoder.sampleBits() / 8);
        if (vantrel::pixelCount(rowWords, decoder.height()) == 0)
            return failure(Failure::TooLarge, "more pixels than the library holds at 16 bits in one piece");
        RGBAImage image = vantrel::allocateRGBA(rowWords, decoder.height());
        if (!image) return failure(Failure::NoMemory, "not enough native memory for the image");
        Status status = decoder.readImage(source, image);
        if (!status) return status;
        return out.add(image.rows(), rows, width) ? Status::ok() : unreachable;
    }
    if (whole && !decoder.interlaced()) {
        HeldSink held(width, rowBytes, rows, strips.floats());
        if (!held.held()) return failure(Failure::NoMemory, "not enough native memory for the image");
        Status status = strips.read(source, rows, held);
        if (!status) return status;
        return held.handOver(out) ? Status::ok() : unreachable;
    }
    PlaneSink sink(out, width);
    Status status = strips.read(source, rows, sink);
    return sink.failed ? unreachable : status;
}

}  // namespace

extern "C" {

// Opens the file `name` names or, when `name` is null, the InputStream
// `stream` read through the buffer `data`, or without a stream the first
// `length` bytes of `data`, and reads its header under `flags` (PNG.READ_*). On
// success element 0 of `image` receives a handle (the caller's alone, to be
// passed to closeImage exactly once), elements 1 and 2 the width and height.
JNIEXPORT jint JNICALL Java_libpng_PNG_openImage(JNIEnv* env, jclass, jbyteArray name, jbyteArray data,
                                                 jint length, jobject stream, jint flags, jlongArray image,
                                                 jobjectArray cause) {
    try {
        if (!holds(env, image, 3)) return static_cast<jint>(Failure::Invalid);
        vantrel::ReadOptions options;
        options.fullPrecision = (flags & kReadFullPrecision) != 0;
        options.gammaCorrection = (flags & kReadStoredSamples) == 0;
        options.exactLinear = (flags & kReadExactLinear) != 0;
        options.untaggedAsSRGB = (flags & kReadUntaggedSRGB) != 0;
        options.anySize = (flags & kReadAnySize) != 0;
        std::unique_ptr<Reading> reading(new (std::nothrow) Reading(options));
        if (!reading) return report(env, noMemory(), cause);
        reading->withColour = (flags & kReadColour) != 0;
        vantrel::ColourInfo* colour = reading->withColour ? &reading->colour : nullptr;
        reading->withMetadata = (flags & kReadMetadata) != 0;
        reading->metadata.unknownChunks = (flags & kReadUnknownChunks) != 0;
        vantrel::MetadataCollector* metadata = reading->withMetadata ? &reading->metadata : nullptr;
        Status status;
        if (name != nullptr) {
            NameBytes bytes(env, name);
            if (bytes.get() == nullptr) {
                status = Status::fromErrno(ENOENT);
            } else {
                reading->file = vantrel::openForReading(bytes.get(), status);
                if (reading->file != nullptr) {
                    reading->fileSource = vantrel::FileSource(reading->file);
                    status = reading->decoder.open(reading->fileSource, colour, metadata);
                }
            }
        } else if (stream != nullptr) {
            reading->streaming = true;
            JavaStream source(env, stream, data);
            status = reading->decoder.open(source, colour);
        } else if (data != nullptr && length >= 0 && env->GetArrayLength(data) >= length) {
            reading->length = length;
            JavaBytes source(env, data, length, reading->at);
            status = reading->decoder.open(source, colour, metadata);
        } else {
            status = failure(Failure::Invalid, message::kNoData);
        }
        if (status) status = reading->strips.sample(vantrel::Sampling());  // every pixel, unless sampleImage says
        if (!status) return report(env, status, cause);
        const vantrel::Transfer transfer = reading->decoder.transfer();
        if (transfer.exact && transfer.kind != vantrel::TransferKind::Stored) {
            reading->transferTable = vantrel::transferTable(transfer, reading->decoder.sampleBits());
            reading->strips.setColourTable(reading->transferTable.data());
        }
        const jlong values[3] = {0, reading->decoder.width(), reading->decoder.height()};
        const jlong handle = readings().add(std::move(reading));
        if (handle == 0) return report(env, noMemory(), cause);
        env->SetLongArrayRegion(image, 0, 1, &handle);
        env->SetLongArrayRegion(image, 1, 2, values + 1);
        return 0;
    } catch (...) {
        return static_cast<jint>(Failure::NoMemory);
    }
}

// Chooses the pixels an open handle hands over, before its first read:
// `sampling` holds PNG.SAMPLING_* elements (a rectangle, a step, whether
// each step x step box is averaged). `size` receives the result's width and
// height. Invalid, with the reason, for a rectangle that starts outside the
// image or a step out of range.
JNIEXPORT jint JNICALL Java_libpng_PNG_sampleImage(JNIEnv* env, jclass, jlong handle, jlongArray sampling,
                                                   jlongArray size, jobjectArray cause) {
    try {
        CheckedOut<Reading> checkedOut(readings(), handle);
        Reading* reading = checkedOut.get();
        if (reading == nullptr) return throwNotLive(env), static_cast<jint>(Failure::Invalid);
        if (!holds(env, sampling, kSamplingCount) || !holds(env, size, 2))
            return report(env, failure(Failure::Invalid, message::kNoData), cause);
        jlong v[kSamplingCount];
        env->GetLongArrayRegion(sampling, 0, kSamplingCount, v);
        vantrel::Sampling chosen;
        chosen.x = v[kSamplingX];
        chosen.y = v[kSamplingY];
        chosen.width = v[kSamplingWidth];
        chosen.height = v[kSamplingHeight];
        chosen.step = v[kSamplingStep];
        chosen.box = v[kSamplingBox] != 0;
        const Status status = reading->strips.sample(chosen);
        if (!status) return report(env, status, cause);
        const jlong values[2] = {reading->strips.width(), reading->strips.height()};
        env->SetLongArrayRegion(size, 0, 2, values);
        return 0;
    } catch (...) {
        return static_cast<jint>(Failure::NoMemory);
    }
}

// Decodes the next `rows` rows of an open handle's result (the whole image,
// or what sampleImage chose) into four planes of at least rows * width
// samples, from their first element (`data` and `stream` are what openImage
// was given, when it was given them). With `whole`, a failure leaves the planes
// unchanged; without, only a strip of rows is in native memory at a time and
// a failure may leave the planes part filled. After a failure, or past the
// last row, every read fails. Throws IllegalArgumentException for a handle
// that is not live.
JNIEXPORT jint JNICALL Java_libpng_PNG_readImage(JNIEnv* env, jclass, jlong handle, jbyteArray data,
                                                 jobject stream, jfloatArray red, jfloatArray green, jfloatArray blue,
                                                 jfloatArray alpha, jint rows, jboolean whole, jobjectArray cause) {
    try {
        CheckedOut<Reading> checkedOut(readings(), handle);
        Reading* reading = checkedOut.get();
        if (reading == nullptr) return throwNotLive(env), static_cast<jint>(Failure::Invalid);
        if (rows < 0 || reading->strips.nextRow() + rows > reading->strips.height())
            return report(env, failure(Failure::Invalid, "rows the image does not have"), cause);
        JavaPlanes planes(env, red, green, blue, alpha);
        if (!planes.hold(std::int64_t{rows} * reading->strips.width()))
            return report(env, failure(Failure::Invalid, message::kShortPlanes), cause);
        const bool fromFile = reading->file != nullptr;
        if (!fromFile && (reading->streaming ? stream == nullptr || data == nullptr : !holds(env, data, reading->length)))
            return report(env, failure(Failure::Invalid, "not the data the image was opened on"), cause);
        JavaBytes bytes(env, data, reading->length, reading->at);
        JavaStream fromStream(env, reading->streaming ? stream : nullptr, data);
        vantrel::ByteSource& source = fromFile             ? static_cast<vantrel::ByteSource&>(reading->fileSource)
                                      : reading->streaming ? static_cast<vantrel::ByteSource&>(fromStream)
                                                           : bytes;
        PlaneFiller out(planes, reading->decoder.sampleBits(),
                        reading->transferTable.empty() ? nullptr : reading->transferTable.data());
        const Status status = fillPlanes(*reading, source, static_cast<std::size_t>(rows), whole == JNI_TRUE, out);
        // The chunks after the image data, once its last row is read.
        if (status) reading->decoder.finish(source);
        return report(env, status, cause);
    } catch (...) {
        return static_cast<jint>(Failure::NoMemory);
    }
}

// The colour information of an open handle opened with PNG.READ_COLOUR:
// `ints` and `doubles` receive the PNG.COLOUR_* elements. False, writing
// nothing, when an array is too short or the handle has none.
JNIEXPORT jboolean JNICALL Java_libpng_PNG_colourInfo(JNIEnv* env, jclass, jlong handle, jintArray ints,
                                                      jdoubleArray doubles) {
    CheckedOut<Reading> checkedOut(readings(), handle);
    const Reading* reading = checkedOut.get();
    if (reading == nullptr) return throwNotLive(env), JNI_FALSE;
    if (!reading->withColour || !holds(env, ints, kColourIntCount) || !holds(env, doubles, kColourDoubleCount))
        return JNI_FALSE;
    const vantrel::ColourInfo& c = reading->colour;
    jint i[kColourIntCount] = {};
    i[kColourType] = c.colourType;
    i[kColourBitDepth] = c.bitDepth;
    i[kSrgbIntent] = c.srgbIntent;
    i[kHasGamma] = c.hasGamma;
    i[kHasChromaticities] = c.hasChromaticities;
    i[kHasIcc] = c.hasIcc;
    std::copy(c.significantBits, c.significantBits + 4, i + kSignificantBits);
    i[kTransferKind] = static_cast<jint>(c.applied.kind);
    i[kTransferExact] = c.applied.exact;
    jdouble d[kColourDoubleCount] = {};
    d[kGamma] = c.gamma;
    d[kTransferGamma] = c.applied.gamma;
    std::copy(c.chromaticities, c.chromaticities + 8, d + kChromaticities);
    env->SetIntArrayRegion(ints, 0, kColourIntCount, i);
    env->SetDoubleArrayRegion(doubles, 0, kColourDoubleCount, d);
    return JNI_TRUE;
}

// The ICC profile of an open handle (`name` false) or its name's bytes
// (true), in a new array; null when the file has none (or the JVM had no
// memory for the array: an OutOfMemoryError is then pending).
JNIEXPORT jbyteArray JNICALL Java_libpng_PNG_iccProfile(JNIEnv* env, jclass, jlong handle, jboolean name) {
    CheckedOut<Reading> checkedOut(readings(), handle);
    const Reading* reading = checkedOut.get();
    if (reading == nullptr) return throwNotLive(env), nullptr;
    const vantrel::ColourInfo& c = reading->colour;
    if (!reading->withColour || !c.hasIcc) return nullptr;
    if (name) return byteArrayOf(env, reinterpret_cast<const std::uint8_t*>(c.iccName.data()), c.iccName.size());
    return byteArrayOf(env, c.icc.data(), c.icc.size());
}

// The metadata of an open handle opened with PNG.READ_METADATA, once its
// image is read, as png_metadata.h's serializeMetadata gives it, in a new
// array; null when the handle has none, or without memory (an
// OutOfMemoryError is then pending when the JVM had none).
JNIEXPORT jbyteArray JNICALL Java_libpng_PNG_metadata(JNIEnv* env, jclass, jlong handle) {
    try {
        CheckedOut<Reading> checkedOut(readings(), handle);
        const Reading* reading = checkedOut.get();
        if (reading == nullptr) return throwNotLive(env), nullptr;
        vantrel::ByteBuffer bytes;
        if (!reading->withMetadata || !vantrel::serializeMetadata(reading->metadata.metadata, bytes)) return nullptr;
        return byteArrayOf(env, bytes.data(), bytes.size());
    } catch (...) {
        return nullptr;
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

// Sets how every native reaches the planes, for the whole process: pinned
// when `on` (PNG's initialiser found a collector that keeps collecting while
// an array is pinned), copied otherwise.
JNIEXPORT void JNICALL Java_libpng_PNG_setPinning(JNIEnv*, jclass, jboolean on) { setPinning(on == JNI_TRUE); }

}  // extern "C"

// What every native of libpng.PNG shares: the values that cross JNI (checked
// against PNG.java's constants), the bytes of names and data as Java passes
// them, the outcome reported back, the one table of the bridge's own
// messages, and the copies between Java float planes and native samples.
//
// No native pins a Java array: samples cross in bounded region copies
// (Get/SetFloatArrayRegion), which never hold up the garbage collector, so
// threads that never call the library are not starved of memory by those
// that do. Every length is checked before an array is read or written, and no
// JNI call is made while an exception is pending.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "band_encoder.h"
#include "buffer.h"
#include "handle_table.h"
#include "png_codec.h"
#include "png_options.h"
#include "status.h"

namespace vantrel {
namespace bridge {

// The bridge's own causes, each written once; the system's and libpng's come
// from the codec.
namespace message {
constexpr const char kNoMemory[] = "not enough native memory";
constexpr const char kPlanesUnreachable[] = "the planes could not be reached";
constexpr const char kShortPlanes[] = "a size or a plane the library cannot take";
constexpr const char kNoData[] = "no data";
constexpr const char kBadOptions[] = "options the library cannot take";
constexpr const char kTooLargeForArray[] = "the encoded image is over 2 GB, more than a byte array holds";
constexpr const char kNotLive[] = "not a live image handle: never given, closed, or in use on another thread";
}  // namespace message

// The flags of PNG.openImage (PNG.READ_*).
constexpr jint kReadFullPrecision = 1;
constexpr jint kReadStoredSamples = 2;
constexpr jint kReadColour = 4;
constexpr jint kReadExactLinear = 8;
constexpr jint kReadUntaggedSRGB = 16;
constexpr jint kReadAnySize = 128;

// The elements of the long[] of PNG.sampleImage (PNG.SAMPLING_*).
enum SamplingValue : int { kSamplingX, kSamplingY, kSamplingWidth, kSamplingHeight, kSamplingStep, kSamplingBox,
                           kSamplingCount };
constexpr jint kReadMetadata = 32;       // text, pHYs, tIME, iCCP (png_metadata.h)
constexpr jint kReadUnknownChunks = 64;  // with kReadMetadata: other ancillary chunks as bytes

// The elements of the int[] PNG.java passes for WriteOptions (PNG.OPTION_*).
enum WriteOption : int {
    kBitDepth, kLayout, kDropAlpha, kDropColour, kLevel, kChunk, kIntent, kEncodeSRGB, kClampBytes, kEncodePower,
    kKeptSrgbIntent, kKeptGamma, kKeptHasChromaticities, kKeptChromaticities,
    kRowFilter = kKeptChromaticities + 8, kWriteOptionCount
};

// The elements of the colour information PNG.colourInfo fills
// (PNG.COLOUR_*): ints, then doubles.
enum ColourInt : int {
    kColourType, kColourBitDepth, kSrgbIntent, kHasGamma, kHasChromaticities, kHasIcc, kSignificantBits,
    kTransferKind = kSignificantBits + 4, kTransferExact, kColourIntCount
};
enum ColourDouble : int { kGamma, kChromaticities, kTransferGamma = kChromaticities + 8, kColourDoubleCount };

// A status of the bridge's own making.
inline Status failure(Failure kind, const char* cause) { return Status::of(kind, cause); }
inline Status noMemory() { return failure(Failure::NoMemory, message::kNoMemory); }

// Stores the outcome's cause in element 0 of `cause` and returns its Failure
// code (0 for success). With an exception pending it makes no JNI call.
jint report(JNIEnv* env, const Status& status, jobjectArray cause);

// Throws IllegalArgumentException for a handle that is not live.
void throwNotLive(JNIEnv* env);

bool holds(JNIEnv* env, jarray array, std::int64_t n);

// The length of the shortest of the four arrays; -1 when any is null.
std::int64_t shortestLength(JNIEnv* env, jfloatArray red, jfloatArray green, jfloatArray blue,
                            jfloatArray alpha);

void storeFirst(JNIEnv* env, jintArray array, jint value);

// The bytes of a Java string naming a file, as Linux and java.nio name it:
// UTF-8, a supplementary character as one 4-byte sequence (the JVM's
// modified UTF-8 would give two 3-byte surrogates and so another file). A
// string with an unpaired surrogate or a NUL character (which java.nio
// refuses too), or null, gives null: a save then writes nothing, a load
// finds no file.
class PathChars {
public:
    PathChars(JNIEnv* env, jstring path);
    const char* get() const { return valid_ ? bytes_.c_str() : nullptr; }

private:
    std::string bytes_;
    bool valid_ = false;
};

// The bytes of a file name as PNG.java passes them (the JVM's own encoding
// of the name), ending in a NUL; null when there are none or they hold a NUL.
class NameBytes {
public:
    NameBytes(JNIEnv* env, jbyteArray name);
    const char* get() const { return valid_ ? bytes_.c_str() : nullptr; }

private:
    std::string bytes_;
    bool valid_ = false;
};

// The first `length` bytes of a Java byte array, from position `at` on,
// read a request at a time while libpng decodes: the encoded bytes are never
// copied whole. The position is the caller's, so that a decode in steps goes
// on where the last native call stopped.
class JavaBytes final : public ByteSource {
public:
    JavaBytes(JNIEnv* env, jbyteArray array, jsize length, jsize& at)
        : env_(env), array_(array), length_(length), at_(at) {}
    std::size_t read(void* into, std::size_t n) noexcept override;
    std::int64_t remaining() noexcept override { return length_ - at_; }

private:
    JNIEnv* env_;
    jbyteArray array_;
    jsize length_;
    jsize& at_;
};

// The bytes of a Java InputStream, read through `buffer` (a Java byte array
// of the caller's) a request at a time while libpng decodes, so that only
// the rows in hand are in memory whatever the stream holds. An exception the
// stream throws stays pending, the read ends there (error() is then EIO),
// and no JNI call follows it; how many bytes are left cannot be known.
class JavaStream final : public ByteSource {
public:
    JavaStream(JNIEnv* env, jobject stream, jbyteArray buffer);
    std::size_t read(void* into, std::size_t n) noexcept override;
    int error() const noexcept override { return error_; }
    std::int64_t remaining() noexcept override { return -1; }

private:
    JNIEnv* env_;
    jobject stream_;
    jbyteArray buffer_;
    jsize bufferLength_ = 0;
    jmethodID read_ = nullptr;
    int error_ = 0;
};

// A new Java byte array holding `size` bytes; null (an OutOfMemoryError
// pending, or more than an array holds) otherwise.
jbyteArray byteArrayOf(JNIEnv* env, const std::uint8_t* bytes, std::size_t size);

// Puts the encoded bytes in element 0 of `encoded` as a new array; TooLarge
// when they are more than an array holds, NoMemory when the JVM has no
// memory for it (an OutOfMemoryError pending).
Status handOver(JNIEnv* env, const ByteBuffer& bytes, jobjectArray encoded);

// How the natives reach the planes, for the whole process: pinned in place
// (GetPrimitiveArrayCritical) only where PNG's initialiser found a collector
// that keeps collecting while an array is pinned (G1 from JDK 22 on pins the
// array's region); copied otherwise.
void setPinning(bool on) noexcept;
bool pinning() noexcept;

// Four Java planes of at least `pixels` samples each, reached a bounded run
// at a time: copied in and out through scratch floats of its own
// (Get/SetFloatArrayRegion), or, where pinning() holds, pinned for the run.
class JavaPlanes {
public:
    // Samples per plane per copy: 32 KiB a plane, so the scratch stays in
    // the processor's cache between the conversion and the copy.
    static constexpr std::size_t kCopyRun = 8192;
    // Samples per pin: a quarter of a million, about half a millisecond of
    // conversion.
    static constexpr std::size_t kPinRun = std::size_t{1} << 18;

    JavaPlanes(JNIEnv* env, jfloatArray red, jfloatArray green, jfloatArray blue, jfloatArray alpha);
    // Whether every plane holds at least n samples (and scratch was had).
    bool hold(std::int64_t n) const;
    // The most samples of one run.
    std::size_t run() const { return pinned_ ? kPinRun : kCopyRun; }

    // Calls use(p) with p[0..3] the samples first .. first + count - 1 of
    // the four planes (count at most run()), to be read; false, without
    // calling it, when they could not be reached (an exception may be
    // pending). `use` must make no JNI call.
    template <class Use>
    bool reading(std::size_t first, std::size_t count, Use&& use) {
        if (pinned_) return pinned(first, JNI_ABORT, use);
        for (std::size_t p = 0; p < 4; ++p)
            env_->GetFloatArrayRegion(arrays_[p], static_cast<jsize>(first), static_cast<jsize>(count), planes_[p]);
        if (env_->ExceptionCheck()) return false;
        use(static_cast<float* const*>(planes_));
        return true;
    }

    // Calls fill(p) with p[0..3] where samples first .. first + count - 1
    // of the four planes go (count at most run()), then puts them there;
    // false as reading.
    template <class Fill>
    bool writing(std::size_t first, std::size_t count, Fill&& fill) {
        if (pinned_) return pinned(first, 0, fill);
        fill(static_cast<float* const*>(planes_));
        for (std::size_t p = 0; p < 4; ++p)
            env_->SetFloatArrayRegion(arrays_[p], static_cast<jsize>(first), static_cast<jsize>(count), planes_[p]);
        return !env_->ExceptionCheck();
    }

private:
    // The four arrays pinned together for one call of `use`, released with
    // `mode` (JNI_ABORT when only read).
    template <class Use>
    bool pinned(std::size_t first, jint mode, Use& use) {
        float* elems[4] = {};
        bool all = true;
        for (std::size_t p = 0; p < 4 && all; ++p) {
            elems[p] = static_cast<float*>(env_->GetPrimitiveArrayCritical(arrays_[p], nullptr));
            all = elems[p] != nullptr;
        }
        if (all) {
            float* at[4] = {elems[0] + first, elems[1] + first, elems[2] + first, elems[3] + first};
            use(static_cast<float* const*>(at));
        }
        for (std::size_t p = 4; p-- > 0;)
            if (elems[p] != nullptr) env_->ReleasePrimitiveArrayCritical(arrays_[p], elems[p], mode);
        return all;
    }

    JNIEnv* env_;
    jfloatArray arrays_[4];
    bool pinned_;
    Buffer<float> samples_;
    float* planes_[4] = {};
};

// Decoded rows (8-bit or 16-bit RGBA) on their way into four Java planes, in
// order from the first pixel.
class PlaneFiller {
public:
    // With `colourTable` (2^sampleBits entries), each red, green and blue
    // sample s becomes colourTable[s] in place of s / (2^sampleBits - 1).
    PlaneFiller(JavaPlanes& planes, int sampleBits, const float* colourTable = nullptr)
        : planes_(planes), sampleBits_(sampleBits), table_(colourTable) {}

    // Converts `count` rows of `width` pixels, row i at rows[i], into the
    // planes' next elements, a run at a time (a run may span rows); false
    // when the planes could not be reached (an exception may then be
    // pending).
    bool add(std::uint8_t* const* rows, std::size_t count, std::size_t width);
    // Puts `count` pixels of four interleaved floats (red, green, blue,
    // alpha) into the planes' next elements, as add does.
    bool addFloats(const float* pixels, std::size_t count);

private:
    void applyTable(const std::uint8_t* pixels, std::size_t count, float* red, float* green, float* blue) const;
    JavaPlanes& planes_;
    int sampleBits_;
    const float* table_;
    std::size_t next_ = 0;  // the planes' element for the next pixel
};

// Rows of a strip save packed already: rows first .. first + count - 1 of
// the image, BandEncoder::rowBytes() bytes each, one after another.
struct RowsAbove {
    const std::uint8_t* rows = nullptr;
    std::size_t first = 0, count = 0;
};
// Resolves a palette or smallest exact layout by the first pass over the
// planes (palette.h): the palette, the depth and layout it stores, into
// `options`; Invalid, naming the pixel, for a palette the depth cannot hold.
// Other options are left as they are.
Status resolveLayout(JNIEnv* env, std::int32_t width, std::int32_t height, jfloatArray red, jfloatArray green,
                     jfloatArray blue, jfloatArray alpha, WriteOptions& options);

// Filters and deflates band `band` of `encoder` (started under `options`)
// from four Java planes, packing their rows under the options a run of
// samples at a time: Invalid, naming the pixel, when the layout would drop
// alpha or colour the options do not allow it to, and for planes shorter
// than the image; NoMemory when the planes could not be read. With
// `stripOnly` the planes hold the band's rows alone (a strip save) and the
// rows above the band that it reads come from `above`.
Status encodeBand(JNIEnv* env, BandEncoder& encoder, const WriteOptions& options, std::size_t band,
                  jfloatArray red, jfloatArray green, jfloatArray blue, jfloatArray alpha, bool stripOnly = false,
                  const RowsAbove& above = RowsAbove());

// Packs rows first .. first + count - 1 of the image into `out` from the
// planes of band `band`'s rows alone, as encodeBand with `stripOnly` packs
// them: the rows the next band reads above it.
Status packStripRows(JNIEnv* env, const BandEncoder& encoder, const WriteOptions& options, std::size_t band,
                     jfloatArray red, jfloatArray green, jfloatArray blue, jfloatArray alpha, std::size_t first,
                     std::size_t count, std::uint8_t* out);

// WriteOptions from PNG.java's array; false when it is not one (a layout or
// chunk number out of range, a short array), which PNG.java never passes.
bool writeOptionsOf(JNIEnv* env, jintArray values, jdouble gamma, WriteOptions& options);

// An object checked out of its table for one call, checked back in on return.
template <class T>
class CheckedOut {
public:
    CheckedOut(HandleTable<T>& table, jlong handle)
        : table_(table), handle_(handle), object_(table.checkOut(handle)) {}
    ~CheckedOut() {
        if (object_ != nullptr) table_.checkIn(handle_);
    }
    CheckedOut(const CheckedOut&) = delete;
    CheckedOut& operator=(const CheckedOut&) = delete;
    T* get() const { return object_; }

private:
    HandleTable<T>& table_;
    jlong handle_;
    T* object_;
};

}  // namespace bridge
}  // namespace vantrel

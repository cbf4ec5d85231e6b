// The shared support of the natives: names, data, outcomes and the copies
// of planes (see jni_support.h).
#include "jni_support.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <vector>

#include "libpng_PNG.h"
#include "palette.h"

namespace vantrel {
namespace bridge {

// PNG.java's constants, as javac -h writes them into libpng_PNG.h, are the
// values the bridge and the codec use: the failure codes the internal natives
// return, the limits PNG.write checks before a save, the read flags and the
// elements of the option and colour arrays.
static_assert(libpng_PNG_NO_SUCH_FILE == static_cast<int>(Failure::NoSuchFile), "PNG.NO_SUCH_FILE");
static_assert(libpng_PNG_ACCESS_DENIED == static_cast<int>(Failure::AccessDenied), "PNG.ACCESS_DENIED");
static_assert(libpng_PNG_SYSTEM == static_cast<int>(Failure::System), "PNG.SYSTEM");
static_assert(libpng_PNG_NOT_PNG == static_cast<int>(Failure::NotPNG), "PNG.NOT_PNG");
static_assert(libpng_PNG_TOO_LARGE == static_cast<int>(Failure::TooLarge), "PNG.TOO_LARGE");
static_assert(libpng_PNG_DAMAGED == static_cast<int>(Failure::Damaged), "PNG.DAMAGED");
static_assert(libpng_PNG_NO_MEMORY == static_cast<int>(Failure::NoMemory), "PNG.NO_MEMORY");
static_assert(libpng_PNG_INVALID == static_cast<int>(Failure::Invalid), "PNG.INVALID");
static_assert(libpng_PNG_MAX_DIMENSION == kMaxDimension, "PNG.MAX_DIMENSION");
static_assert(libpng_PNG_MAX_PIXELS == kMaxPixels, "PNG.MAX_PIXELS");
static_assert(libpng_PNG_DEFAULT_CACHE_BYTES == kDefaultImageCacheBytes, "PNG.DEFAULT_CACHE_BYTES");
static_assert(libpng_PNG_READ_FULL_PRECISION == kReadFullPrecision, "PNG.READ_FULL_PRECISION");
static_assert(libpng_PNG_READ_STORED_SAMPLES == kReadStoredSamples, "PNG.READ_STORED_SAMPLES");
static_assert(libpng_PNG_READ_COLOUR == kReadColour, "PNG.READ_COLOUR");
static_assert(libpng_PNG_READ_EXACT_LINEAR == kReadExactLinear, "PNG.READ_EXACT_LINEAR");
static_assert(libpng_PNG_READ_UNTAGGED_SRGB == kReadUntaggedSRGB, "PNG.READ_UNTAGGED_SRGB");
static_assert(libpng_PNG_READ_ANY_SIZE == kReadAnySize, "PNG.READ_ANY_SIZE");
static_assert(libpng_PNG_SAMPLING_X == kSamplingX && libpng_PNG_SAMPLING_Y == kSamplingY &&
                  libpng_PNG_SAMPLING_WIDTH == kSamplingWidth && libpng_PNG_SAMPLING_HEIGHT == kSamplingHeight &&
                  libpng_PNG_SAMPLING_STEP == kSamplingStep && libpng_PNG_SAMPLING_BOX == kSamplingBox &&
                  libpng_PNG_SAMPLING_COUNT == kSamplingCount,
              "PNG.SAMPLING_*");
static_assert(libpng_PNG_READ_METADATA == kReadMetadata && libpng_PNG_READ_UNKNOWN_CHUNKS == kReadUnknownChunks,
              "PNG.READ_METADATA, PNG.READ_UNKNOWN_CHUNKS");
// These are positions in the option array, not option values: writeOptionsOf reads each element by
// the native name, so a position that differed from Java's would swap two options without any
// error at run time.
static_assert(libpng_PNG_OPTION_BIT_DEPTH == kBitDepth && libpng_PNG_OPTION_LAYOUT == kLayout &&
                  libpng_PNG_OPTION_DROP_ALPHA == kDropAlpha && libpng_PNG_OPTION_DROP_COLOUR == kDropColour &&
                  libpng_PNG_OPTION_LEVEL == kLevel && libpng_PNG_OPTION_CHUNK == kChunk &&
                  libpng_PNG_OPTION_INTENT == kIntent && libpng_PNG_OPTION_ENCODE_SRGB == kEncodeSRGB &&
                  libpng_PNG_OPTION_CLAMP_BYTES == kClampBytes && libpng_PNG_OPTION_ENCODE_POWER == kEncodePower &&
                  libpng_PNG_OPTION_KEPT_SRGB_INTENT == kKeptSrgbIntent && libpng_PNG_OPTION_KEPT_GAMMA == kKeptGamma &&
                  libpng_PNG_OPTION_KEPT_HAS_CHROMATICITIES == kKeptHasChromaticities &&
                  libpng_PNG_OPTION_KEPT_CHROMATICITIES == kKeptChromaticities &&
                  libpng_PNG_OPTION_ROW_FILTER == kRowFilter && libpng_PNG_OPTION_COUNT == kWriteOptionCount,
              "PNG.OPTION_*");
static_assert(libpng_PNG_COLOUR_TYPE == kColourType && libpng_PNG_COLOUR_BIT_DEPTH == kColourBitDepth &&
                  libpng_PNG_COLOUR_SRGB_INTENT == kSrgbIntent && libpng_PNG_COLOUR_HAS_GAMMA == kHasGamma &&
                  libpng_PNG_COLOUR_HAS_CHROMATICITIES == kHasChromaticities &&
                  libpng_PNG_COLOUR_HAS_ICC == kHasIcc && libpng_PNG_COLOUR_SIGNIFICANT_BITS == kSignificantBits &&
                  libpng_PNG_COLOUR_INTS == kColourIntCount && libpng_PNG_COLOUR_GAMMA == kGamma &&
                  libpng_PNG_COLOUR_CHROMATICITIES == kChromaticities &&
                  libpng_PNG_COLOUR_DOUBLES == kColourDoubleCount &&
                  libpng_PNG_COLOUR_TRANSFER_KIND == kTransferKind &&
                  libpng_PNG_COLOUR_TRANSFER_EXACT == kTransferExact &&
                  libpng_PNG_COLOUR_TRANSFER_GAMMA == kTransferGamma,
              "PNG.COLOUR_*");
// writeOptionsOf casts the int from Java straight to Layout, so the order of the enumerators is
// part of the interface; the range check there relies on Smallest being the last.
static_assert(static_cast<int>(Layout::RGBA) == 0 && static_cast<int>(Layout::RGB) == 1 &&
                  static_cast<int>(Layout::Grey) == 2 && static_cast<int>(Layout::GreyAlpha) == 3 &&
                  static_cast<int>(Layout::Palette) == 4 && static_cast<int>(Layout::Smallest) == 5,
              "WriteOptions.Layout's ordinals");

// Gives the outcome as the int that Java receives and, for a failure, leaves its message in the
// first element of `cause`. A null or empty `cause` loses only the text; the code is returned all
// the same.
jint report(JNIEnv* env, const Status& status, jobjectArray cause) {
    // JNI allows hardly any call while an exception is pending, so no text is made then. A failure
    // keeps its own code, but a success becomes NoMemory, so that a pending exception never goes
    // with a success code.
    if (env->ExceptionCheck()) return static_cast<jint>(status ? Failure::NoMemory : status.failure);
    if (!status && cause != nullptr && env->GetArrayLength(cause) >= 1) {
        // The text is ASCII (the C locale's errno words, libpng's messages);
        // any other byte is taken as Latin-1, so every byte is a character.
        std::vector<jchar> chars(status.message.size());
        // The step through unsigned char matters where char is signed: byte 0xE9 would otherwise
        // be extended to 0xFFE9 instead of 0x00E9.
        for (std::size_t i = 0; i < chars.size(); ++i)
            chars[i] = static_cast<jchar>(static_cast<unsigned char>(status.message[i]));
        // NewString takes UTF-16 units and a length; NewStringUTF would read the bytes as modified
        // UTF-8, in which a lone byte above 0x7F is malformed.
        jstring text = env->NewString(chars.data(), static_cast<jsize>(chars.size()));
        if (text == nullptr) return static_cast<jint>(status.failure);  // OutOfMemoryError pending
        env->SetObjectArrayElement(cause, 0, text);
        env->DeleteLocalRef(text);
    }
    return static_cast<jint>(status.failure);
}

// Only marks the exception as pending: native code runs on after it, so the caller still has to
// return. An exception that is already pending is kept, as it came first.
void throwNotLive(JNIEnv* env) {
    if (env->ExceptionCheck()) return;
    jclass type = env->FindClass("java/lang/IllegalArgumentException");
    if (type != nullptr) env->ThrowNew(type, message::kNotLive);  // else NoClassDefFoundError is pending
}

// Precondition of the region copies. `n` has 64 bits so that a pixel count beyond a Java array's
// greatest length compares as too large instead of wrapping to a small or negative number.
bool holds(JNIEnv* env, jarray array, std::int64_t n) {
    return array != nullptr && env->GetArrayLength(array) >= n;
}

// The shortest plane sets how many pixels all four can serve: lengths 100, 100, 90 and 100 give
// 90. One null array gives -1, which fails a comparison with any count from 0 up.
std::int64_t shortestLength(JNIEnv* env, jfloatArray red, jfloatArray green, jfloatArray blue,
                            jfloatArray alpha) {
    std::int64_t shortest = INT64_MAX;
    for (jfloatArray array : {red, green, blue, alpha}) {
        if (array == nullptr) return -1;
        shortest = std::min<std::int64_t>(shortest, env->GetArrayLength(array));
    }
    return shortest;
}

// Stores an optional result: a null or empty array, or a pending exception, means that nothing is
// stored, and the caller is not told.
void storeFirst(JNIEnv* env, jintArray array, jint value) {
    if (!env->ExceptionCheck() && holds(env, array, 1)) env->SetIntArrayRegion(array, 0, 1, &value);
}

namespace {

// Appends one code point as standard UTF-8. The caller passes no surrogates and nothing above
// 0x10FFFF. For example 0x20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02, 0x80 | 0x2C,
// which is E2 82 AC.
void appendUtf8(std::string& bytes, std::uint32_t c) {
    if (c < 0x80) {
        bytes += static_cast<char>(c);
    } else if (c < 0x800) {
        bytes += static_cast<char>(0xC0 | (c >> 6));
        bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        bytes += static_cast<char>(0xE0 | (c >> 12));
        bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        bytes += static_cast<char>(0xF0 | (c >> 18));
        bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

// Converts the path itself because GetStringUTFChars gives modified UTF-8, which writes a
// character above 0xFFFF as two three-byte surrogates and so would name a different file. Each
// early return leaves valid_ unset, and bytes_ may then hold just the start of the path.
PathChars::PathChars(JNIEnv* env, jstring path) {
    if (path == nullptr) return;
    const jsize length = env->GetStringLength(path);
    std::vector<jchar> units(static_cast<std::size_t>(length));
    env->GetStringRegion(path, 0, length, units.data());
    // Three bytes a unit is the upper bound: a single unit needs at most three, and a surrogate
    // pair needs four for its two units.
    bytes_.reserve(units.size() * 3);
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t c = units[i];
        // A zero character would end the path early in a C call, which would then act on a shorter
        // name than the one Java passed.
        if (c == 0) return;
        if (c >= 0xD800 && c <= 0xDFFF) {
            const bool paired =
                c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
            // A lone surrogate is no character and has no UTF-8 form, so the path is refused
            // rather than altered.
            if (!paired) return;
            // Joins the halves and steps over the low one, so the loop does not meet it again as a
            // lone surrogate. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        }
        appendUtf8(bytes_, c);
    }
    // Reached only when the whole string was converted; an empty string gets here too, with no
    // bytes.
    valid_ = true;
}

// Takes the bytes as they are, with no character set involved. A zero byte makes the name invalid,
// since a C string would stop there; an empty array counts as valid.
NameBytes::NameBytes(JNIEnv* env, jbyteArray name) {
    if (name == nullptr) return;
    const jsize length = env->GetArrayLength(name);
    bytes_.resize(static_cast<std::size_t>(length));
    if (length > 0) env->GetByteArrayRegion(name, 0, length, reinterpret_cast<jbyte*>(&bytes_[0]));
    valid_ = bytes_.find('\0') == std::string::npos;
}

// Copies the next bytes and moves at_ on, giving fewer than asked near the end and 0 once all are
// read: with length_ 10 and at_ 8, a request for 4 copies 2.
std::size_t JavaBytes::read(void* into, std::size_t n) noexcept {
    const jsize count =
        static_cast<jsize>(std::min<std::int64_t>(static_cast<std::int64_t>(n), length_ - at_));
    if (count > 0) env_->GetByteArrayRegion(array_, at_, count, static_cast<jbyte*>(into));
    at_ += count;
    return static_cast<std::size_t>(count);
}

// A constructor cannot return a failure, so a problem here is kept in error_, which makes every
// later read give 0 bytes at once without calling into Java.
JavaStream::JavaStream(JNIEnv* env, jobject stream, jbyteArray buffer) : env_(env), stream_(stream), buffer_(buffer) {
    if (stream == nullptr || buffer == nullptr || env->ExceptionCheck()) {
        error_ = EIO;
        return;
    }
    bufferLength_ = env->GetArrayLength(buffer);
    jclass type = env->GetObjectClass(stream);
    // The descriptor is that of InputStream.read(byte[], int, int). Looking it up on the object's
    // own class works for any class that has or inherits such a method.
    if (type != nullptr) read_ = env->GetMethodID(type, "read", "([BII)I");
    // With an empty buffer each call would ask for 0 bytes, and the answer 0 would pass for the
    // end of the stream; it is an error instead.
    if (read_ == nullptr || bufferLength_ <= 0) error_ = EIO;  // a NoSuchMethodError may be pending
}

// Keeps calling until `n` bytes are there, because a Java stream may return fewer than asked. A
// request for 20000 bytes through a buffer of 8192 asks for 8192, 8192 and 3616 if each call is
// fully met. A short result means the end or a failure, which error_ tells apart.
std::size_t JavaStream::read(void* into, std::size_t n) noexcept {
    std::size_t got = 0;
    while (got < n && error_ == 0) {
        const auto want = static_cast<jint>(std::min<std::size_t>(n - got, static_cast<std::size_t>(bufferLength_)));
        const jint count = env_->CallIntMethod(stream_, read_, buffer_, 0, want);
        // Checked before `count` is used: after an exception the returned value means nothing, and
        // a count above `want` would make the copy below write past the end of `into`.
        if (env_->ExceptionCheck() || count > want) {
            error_ = EIO;  // the stream's own exception is pending, or it broke its contract
            break;
        }
        if (count <= 0) break;  // the end of the stream (0 breaks the contract too)
        // The array is reused from its start on every call, so its bytes must be copied out before
        // the next one.
        env_->GetByteArrayRegion(buffer_, 0, count, static_cast<jbyte*>(into) + got);
        got += static_cast<std::size_t>(count);
    }
    return got;
}

// Null has two meanings: a size beyond the limit returns it with no exception pending, a failed
// allocation with OutOfMemoryError pending. The limit stays a little under the greatest int
// because some JVMs refuse arrays of the very largest lengths.
jbyteArray byteArrayOf(JNIEnv* env, const std::uint8_t* bytes, std::size_t size) {
    if (size > static_cast<std::size_t>(INT32_MAX - 8)) return nullptr;
    jbyteArray array = env->NewByteArray(static_cast<jsize>(size));
    if (array != nullptr && size != 0)
        env->SetByteArrayRegion(array, 0, static_cast<jsize>(size), reinterpret_cast<const jbyte*>(bytes));
    return array;
}

Status handOver(JNIEnv* env, const ByteBuffer& bytes, jobjectArray encoded) {
    // Tested here although byteArrayOf has the same limit: its null would be reported below as
    // lack of memory, with no exception behind it.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX - 8))
        return failure(Failure::TooLarge, message::kTooLargeForArray);
    if (encoded == nullptr || env->GetArrayLength(encoded) < 1) return failure(Failure::Invalid, message::kNoData);
    jbyteArray array = byteArrayOf(env, bytes.data(), bytes.size());
    if (array == nullptr) return noMemory();  // OutOfMemoryError pending
    env->SetObjectArrayElement(encoded, 0, array);
    env->DeleteLocalRef(array);
    return Status::ok();
}

namespace {
// One switch for the whole process. Each JavaPlanes reads it once when it is made, so a change
// touches only those made later. Relaxed order is enough, as no other data is published through
// the flag.
std::atomic<bool> pinPlanes{false};
}  // namespace

void setPinning(bool on) noexcept { pinPlanes.store(on, std::memory_order_relaxed); }
bool pinning() noexcept { return pinPlanes.load(std::memory_order_relaxed); }

// When not pinned, one block serves all four planes, plane p starting at p * kCopyRun. The
// initialiser of samples_ uses pinned_, so pinned_ must be declared before it in the class. A
// failed allocation leaves samples_ empty, which hold() reports.
JavaPlanes::JavaPlanes(JNIEnv* env, jfloatArray red, jfloatArray green, jfloatArray blue, jfloatArray alpha)
    : env_(env), arrays_{red, green, blue, alpha}, pinned_(pinning()),
      samples_(pinned_ ? Buffer<float>() : allocateBuffer<float>(4 * kCopyRun)) {
    if (samples_)
        for (std::size_t p = 0; p < 4; ++p) planes_[p] = samples_.get() + p * kCopyRun;
}

// To be asked before any reading or writing. False stands for a null array, a plane that is too
// short or a copy buffer that could not be had.
bool JavaPlanes::hold(std::int64_t n) const {
    return (pinned_ || samples_) && shortestLength(env_, arrays_[0], arrays_[1], arrays_[2], arrays_[3]) >= n;
}

// The colour samples of `count` pixels through the table, over what the
// plain conversion wrote.
void PlaneFiller::applyTable(const std::uint8_t* pixels, std::size_t count, float* red, float* green,
                             float* blue) const {
    // The samples are big-endian, so bytes 0x12 0x34 look up entry 0x1234 = 4660. The table
    // therefore needs 65536 entries for 16-bit samples and 256 for 8-bit ones. Alpha is left as
    // the plain conversion wrote it.
    if (sampleBits_ == 16) {
        for (std::size_t i = 0; i < count; ++i, pixels += 8) {
            red[i] = table_[(unsigned{pixels[0]} << 8) | pixels[1]];
            green[i] = table_[(unsigned{pixels[2]} << 8) | pixels[3]];
            blue[i] = table_[(unsigned{pixels[4]} << 8) | pixels[5]];
        }
    } else {
        for (std::size_t i = 0; i < count; ++i, pixels += 4) {
            red[i] = table_[pixels[0]];
            green[i] = table_[pixels[1]];
            blue[i] = table_[pixels[2]];
        }
    }
}

// Appends the rows to the planes at next_, so calls must come in image order. The rows are reached
// by pointer and need not adjoin in memory; only the planes are continuous.
bool PlaneFiller::add(std::uint8_t* const* rows, std::size_t count, std::size_t width) {
    const std::size_t pixelBytes = sampleBits_ == 16 ? 8 : 4;
    const std::size_t total = count * width;
    for (std::size_t i = 0; i < total;) {
        const std::size_t n = std::min(planes_.run(), total - i);
        const bool put = planes_.writing(next_ + i, n, [&](float* const* p) {
            for (std::size_t done = 0; done < n;) {
                // A run may begin and end inside a row. With width 100 and runs of 250, the first
                // run takes rows 0 and 1 and 50 pixels of row 2; the second starts at i = 250,
                // which gives r = 2, x = 50 and a part of 50.
                const std::size_t r = (i + done) / width, x = (i + done) % width;
                const std::size_t part = std::min(n - done, width - x);
                const std::uint8_t* pixels = rows[r] + x * pixelBytes;
                if (sampleBits_ == 16)
                    unpackPixels16(pixels, part, p[0] + done, p[1] + done, p[2] + done, p[3] + done);
                else
                    unpackPixels(pixels, part, p[0] + done, p[1] + done, p[2] + done, p[3] + done);
                if (table_ != nullptr) applyTable(pixels, part, p[0] + done, p[1] + done, p[2] + done);
                done += part;
            }
        });
        // Earlier runs may already be in the planes, but next_ has not moved: it counts only calls
        // that finished.
        if (!put) return false;
        i += n;
    }
    next_ += total;
    return true;
}

// The counterpart of add for pixels that are floats already, interleaved as RGBA: they are only
// split into planes, with neither scaling nor table. It shares next_ with add.
bool PlaneFiller::addFloats(const float* pixels, std::size_t count) {
    for (std::size_t i = 0; i < count;) {
        const std::size_t n = std::min(planes_.run(), count - i);
        const float* from = pixels + 4 * i;
        const bool put = planes_.writing(next_ + i, n, [&](float* const* p) {
            for (std::size_t k = 0; k < n; ++k)
                for (std::size_t c = 0; c < 4; ++c) p[c][k] = from[4 * k + c];
        });
        if (!put) return false;
        i += n;
    }
    next_ += count;
    return true;
}

// Unpacks Java's int array into the codec's options. The checks come before the first assignment,
// so a false return leaves `options` untouched.
bool writeOptionsOf(JNIEnv* env, jintArray values, jdouble gamma, WriteOptions& options) {
    if (!holds(env, values, kWriteOptionCount)) return false;
    jint v[kWriteOptionCount];
    env->GetIntArrayRegion(values, 0, kWriteOptionCount, v);
    // These two are cast to enums below, so a value outside their range is refused here. The other
    // numbers are handed on as they came.
    if (v[kLayout] < 0 || v[kLayout] > static_cast<jint>(Layout::Smallest) || v[kChunk] < 0 || v[kChunk] > 3)
        return false;
    options.bitDepth = v[kBitDepth];
    options.layout = static_cast<Layout>(v[kLayout]);
    options.dropAlpha = v[kDropAlpha] != 0;
    options.dropColour = v[kDropColour] != 0;
    options.level = v[kLevel];
    options.chunk = static_cast<ColourChunk>(v[kChunk]);
    options.srgbIntent = v[kIntent];
    options.encodeSRGB = v[kEncodeSRGB] != 0;
    options.gamma = gamma;
    options.clampBytes = v[kClampBytes] != 0;
    options.encodePower = v[kEncodePower] != 0;
    // Java passes a single gamma, which fills both this field and options.gamma.
    options.encodingGamma = gamma;
    options.kept.srgbIntent = v[kKeptSrgbIntent];
    options.kept.gamma = static_cast<std::uint32_t>(v[kKeptGamma]);
    options.kept.hasChromaticities = v[kKeptHasChromaticities] != 0;
    // Eight consecutive elements starting at kKeptChromaticities, so that position + 7 has to stay
    // below kWriteOptionCount.
    for (int i = 0; i < 8; ++i) options.kept.chromaticities[i] = static_cast<std::uint32_t>(v[kKeptChromaticities + i]);
    options.rowFilter = v[kRowFilter];
    return true;
}

namespace {

// The rows of a band from four Java float planes, packed under the save's
// options from the region copies of JavaPlanes, a run of samples at a time:
// 8-bit RGBA with toByte's vector code, every other layout and depth with
// packSamplesInto, which refuses a pixel whose alpha or colour would be
// dropped without leave. The planes hold the image's rows from row
// `planesFirst` on; rows above it come from `above`, packed already.
class JavaPlaneRows final : public RowSource {
public:
    // Keeps references to the planes and options, which must outlive it. The bytes of a pixel come
    // from a division, so `width` must not be 0: rows of 400 bytes and 100 pixels give 4.
    JavaPlaneRows(JavaPlanes& planes, std::size_t width, std::size_t rowBytes, const WriteOptions& options,
                  std::size_t planesFirst, const RowsAbove& above)
        : planes_(planes), width_(width), rowBytes_(rowBytes), pixelBytes_(rowBytes / width),
          options_(options), rgba_(packsAsRGBA(options)), planesFirst_(planesFirst), above_(above) {}

    // Writes `count` whole rows to `out`, first those copied from `above`, then those packed from
    // the planes. False means that a row could not be had or, with refusal.found set, that a pixel
    // may not be stored under the options.
    bool rows(std::size_t first, std::size_t count, std::uint8_t* out) noexcept override {
        for (; count > 0 && first < planesFirst_; ++first, --count, out += rowBytes_) {
            // This row lies before the planes' first row and `above` does not hold it either, so
            // there is nowhere to take it from.
            if (first < above_.first || first >= above_.first + above_.count) return false;
            std::memcpy(out, above_.rows + (first - above_.first) * rowBytes_, rowBytes_);
        }
        // `at` counts samples from the image's first row, the planes from row planesFirst_. With
        // width 100 and planesFirst_ 64, row 64 starts at sample 6400 of the image and at index 0
        // of the planes.
        const std::size_t base = planesFirst_ * width_;
        for (std::size_t at = first * width_, end = (first + count) * width_; at < end;) {
            const std::size_t n = std::min(planes_.run(), end - at);
            // The run may span rows; each row's part of it is packed on its own.
            const bool read = planes_.reading(at - base, n, [&](float* const* p) {
                for (std::size_t done = 0; done < n && !refusal.found;) {
                    const std::size_t y = (at + done) / width_, x = (at + done) % width_;
                    const std::size_t part = std::min(n - done, width_ - x);
                    // `out` and `first` moved on together while rows were copied from above, so y
                    // - first is still the right row within what remains of the output.
                    std::uint8_t* to = out + (y - first) * rowBytes_ + x * pixelBytes_;
                    if (rgba_)
                        packPixels(to, part, p[0] + done, p[1] + done, p[2] + done, p[3] + done);
                    else
                        refusal = packSamplesInto(to, options_, y, x, part, p[0] + done, p[1] + done,
                                                  p[2] + done, p[3] + done);
                    done += part;
                }
            });
            if (!read || refusal.found) return false;
            at += n;
        }
        return true;
    }

    // Survives the call that set it: rows() can only answer false, and packed() reads the reason
    // from here afterwards.
    PackRefusal refusal;

private:
    JavaPlanes& planes_;
    std::size_t width_, rowBytes_, pixelBytes_;
    const WriteOptions& options_;
    bool rgba_;
    std::size_t planesFirst_;
    RowsAbove above_;
};

// The outcome of packing rows from Java planes, in the save's terms.
Status packed(JNIEnv* env, const JavaPlaneRows& rows, const WriteOptions& options, const Status& status) {
    // The refusal goes first because it is the cause: the status only shows that the row source
    // gave up.
    if (rows.refusal.found) return Status::of(Failure::Invalid, refusalText(rows.refusal, options));
    // A pending exception at this point is taken to mean that the planes could not be read, which
    // describes the failure better than the status passed in.
    if (!status && env->ExceptionCheck()) return failure(Failure::NoMemory, message::kPlanesUnreachable);
    return status;
}

}  // namespace

// Settles a layout that depends on the pixels before anything is encoded, by scanning the whole
// image once. Options that need no scan come back unchanged and the planes are not touched.
Status resolveLayout(JNIEnv* env, std::int32_t width, std::int32_t height, jfloatArray red, jfloatArray green,
                     jfloatArray blue, jfloatArray alpha, WriteOptions& options) {
    if (!needsIndexedScan(options)) return Status::ok();
    JavaPlanes planes(env, red, green, blue, alpha);
    // The zero count needs its own test: hold(0) would accept any four arrays that are not null.
    if (pixelCount(width, height) == 0 || !planes.hold(pixelCount(width, height)))
        return failure(Failure::Invalid, message::kShortPlanes);
    IndexedForm form;
    // The most palette entries allowed: a palette of bit depth 4 has room for 1 << 4 = 16, while
    // the smallest layout is scanned against 256.
    const int limit = options.layout == Layout::Palette ? 1 << options.bitDepth : 256;
    const auto w = static_cast<std::size_t>(width);
    // A palette stops at its first refusal; the smallest exact layout reads on
    // until nothing more can change its choice.
    auto decided = [&] {
        return options.layout == Layout::Palette ? form.firstRefusal.found
                                                 : form.overflow && !form.allGrey && !form.allOpaque;
    };
    // decided() is asked between runs, not pixels, so the scan may go on to the end of the current
    // run after the answer is known.
    for (std::size_t at = 0, end = pixelCount(width, height); at < end && !decided();) {
        const std::size_t n = std::min(planes.run(), end - at);
        // The run may span rows; each row's part of it is scanned on its own.
        const bool read = planes.reading(at, n, [&](float* const* p) {
            for (std::size_t done = 0; done < n;) {
                const std::size_t y = (at + done) / w, x = (at + done) % w;
                const std::size_t part = std::min(n - done, w - x);
                form.scan(y, x, part, p[0] + done, p[1] + done, p[2] + done, p[3] + done, limit);
                done += part;
            }
        });
        if (!read) return failure(Failure::NoMemory, message::kPlanesUnreachable);
        at += n;
    }
    form.finish();
    return resolveIndexed(form, options);
}

// Encodes one band straight from Java's planes. With stripOnly the planes hold just that band's
// rows and earlier rows come from `above`; otherwise they hold the whole image.
Status encodeBand(JNIEnv* env, BandEncoder& encoder, const WriteOptions& options, std::size_t band,
                  jfloatArray red, jfloatArray green, jfloatArray blue, jfloatArray alpha, bool stripOnly,
                  const RowsAbove& above) {
    JavaPlanes planes(env, red, green, blue, alpha);
    // The row that index 0 of the planes stands for. For a strip of 32 rows starting at row 64 it
    // is 64, and the planes need 32 * width samples rather than height * width.
    const std::size_t planesFirst = stripOnly ? encoder.firstRow(band) : 0;
    const std::int64_t rows = stripOnly ? static_cast<std::int64_t>(encoder.rowCount(band)) : encoder.height();
    if (band >= encoder.bands() || !planes.hold(pixelCount(encoder.width(), rows)))
        return failure(Failure::Invalid, message::kShortPlanes);
    JavaPlaneRows source(planes, static_cast<std::size_t>(encoder.width()), encoder.rowBytes(), options, planesFirst,
                         above);
    // encodeBand runs before packed() looks at `source`, so a refusal met while encoding is
    // already recorded there.
    return packed(env, source, options, encoder.encodeBand(band, source));
}

// Packs some of a strip's rows into `out` without encoding them. The rows asked for must lie
// wholly inside the band, whose first row is at index 0 of the planes.
Status packStripRows(JNIEnv* env, const BandEncoder& encoder, const WriteOptions& options, std::size_t band,
                     jfloatArray red, jfloatArray green, jfloatArray blue, jfloatArray alpha, std::size_t first,
                     std::size_t count, std::uint8_t* out) {
    JavaPlanes planes(env, red, green, blue, alpha);
    const std::size_t planesFirst = encoder.firstRow(band);
    if (band >= encoder.bands() || !planes.hold(pixelCount(encoder.width(), encoder.rowCount(band))) ||
        first < planesFirst || first + count > planesFirst + encoder.rowCount(band))
        return failure(Failure::Invalid, message::kShortPlanes);
    // An empty RowsAbove will do, since the check above has ruled out any row before the strip.
    JavaPlaneRows source(planes, static_cast<std::size_t>(encoder.width()), encoder.rowBytes(), options, planesFirst,
                         RowsAbove());
    const bool done = source.rows(first, count, out);
    // noMemory() stands for a failed read of the planes; packed() replaces it when a refusal or a
    // pending exception gives a closer reason.
    return packed(env, source, options, done ? Status::ok() : noMemory());
}

}  // namespace bridge
}  // namespace vantrel

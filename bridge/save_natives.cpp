// The natives of every save of the Java API (PNG.write and PNG.encode, with
// or without options, an executor or a stream), one path for all of them:
// bandCount, then newBands under the options, encodeBand once for each band
// (one band on the calling thread without an executor, or bands on any
// threads), then finishBands, then freeBands. finishBands puts the file at a
// path by the one replace rule of platform.h, or hands its bytes to Java. A
// strip save also calls writeBands as its bands finish, which writes the
// bands ready so far, in order, to a spool (then put at the path by the same
// rule at finishBands) or hands them to Java for its stream, so that its
// native memory holds the bands finished out of order, not the file.
#include <jni.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "band_encoder.h"
#include "jni_support.h"
#include "platform.h"
#include "png_metadata.h"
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

// One save between newBands and freeBands: its encoder and the options its
// rows are packed under. A strip save (a band per strip, each band's planes
// holding its rows alone) also keeps, for each band not yet encoded, the
// packed rows above it that the band reads; keepStripRows makes them from
// the strip before, and encodeBand frees them.
//
// `spool` holds what writeBands wrote of a file, `spooled` bytes; `writing`
// keeps writeBands and finishBands one at a time.
struct Save {
    vantrel::BandEncoder encoder;
    vantrel::WriteOptions options;
    bool strips = false;
    std::unique_ptr<vantrel::Buffer<std::uint8_t>[]> above;
    std::mutex writing;
    std::FILE* spool = nullptr;
    std::uint64_t spooled = 0;

    Save() = default;
    Save(const Save&) = delete;
    Save& operator=(const Save&) = delete;
    ~Save() {
        if (spool != nullptr) std::fclose(spool);
    }
};

// Appends to a save's spool.
class SpoolSink final : public vantrel::ByteSink {
public:
    explicit SpoolSink(Save& save) : save_(save) {}
    Status put(const std::uint8_t* data, std::size_t n) noexcept override {
        errno = 0;
        if (n > 0 && std::fwrite(data, 1, n, save_.spool) != n) return Status::fromErrno(errno != 0 ? errno : EIO);
        save_.spooled += n;
        return Status::ok();
    }

private:
    Save& save_;
};

// Writes the bands of `save` that are ready to its spool (opened beside the
// file `name` names at the first call), or, `name` null, hands them to Java
// in element 0 of `encoded` (left as it is when none are ready).
Status writeReady(JNIEnv* env, Save& save, jbyteArray name, jobjectArray encoded) {
    if (name == nullptr) {
        vantrel::ByteBuffer bytes;
        vantrel::BufferSink sink(bytes);
        const Status status = save.encoder.writeReady(sink);
        if (!status || bytes.size() == 0) return status;
        return handOver(env, bytes, encoded);
    }
    if (save.spool == nullptr) {
        NameBytes path(env, name);
        if (path.get() == nullptr) return Status::fromErrno(ENOENT);
        save.spool = vantrel::openSpool(path.get());
        if (save.spool == nullptr) return Status::fromErrno(errno != 0 ? errno : EIO);
    }
    SpoolSink sink(save);
    return save.encoder.writeReady(sink);
}

vantrel::HandleTable<Save>& saves() {
    // Never destroyed: a handle may be freed on a thread that outlives the
    // library's static objects at exit.
    static auto* const table = new vantrel::HandleTable<Save>();
    return *table;
}

// The metadata of a save from its byte string (png_metadata.h), into
// `options`; null gives none.
Status metadataOf(JNIEnv* env, jbyteArray data, vantrel::WriteOptions& options) {
    if (data == nullptr) return Status::ok();
    const jsize length = env->GetArrayLength(data);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    if (length > 0) env->GetByteArrayRegion(data, 0, length, reinterpret_cast<jbyte*>(bytes.data()));
    auto metadata = std::make_shared<vantrel::Metadata>();
    const Status status = vantrel::parseMetadata(bytes.data(), bytes.size(), *metadata);
    if (status) options.metadata = std::move(metadata);
    return status;
}

// A save shared by the threads of its bands for one call each.
class SharedSave {
public:
    explicit SharedSave(jlong handle) : handle_(handle), save_(saves().share(handle)) {}
    ~SharedSave() {
        if (save_ != nullptr) saves().checkIn(handle_);
    }
    SharedSave(const SharedSave&) = delete;
    SharedSave& operator=(const SharedSave&) = delete;
    Save* get() const { return save_; }

private:
    jlong handle_;
    Save* save_;
};

}  // namespace

extern "C" {

// How many bands the image is split into for `parallelism` threads under the
// options (`options` in PNG.OPTION_* order); 1 means the calling thread alone.
JNIEXPORT jint JNICALL Java_libpng_PNG_bandCount(JNIEnv* env, jclass, jint width, jint height, jint parallelism,
                                                 jintArray options, jdouble gamma) {
    try {
        vantrel::WriteOptions chosen;
        if (!writeOptionsOf(env, options, gamma, chosen)) return 1;
        return static_cast<jint>(vantrel::BandEncoder::bandCount(width, height, parallelism, chosen));
    } catch (...) {
        return 1;
    }
}

// A new save of `bands` bands of an image of the given size under the
// options (`options` in PNG.OPTION_* order, `gamma` for a gAMA chunk,
// `metadata` the chunks to write as png_metadata.h's byte string, or null):
// its handle in element 0 of `handle`, the caller's until it passes it to
// freeBands. A palette or smallest exact layout reads the planes first, to
// decide the palette all bands share. Invalid, with the reason, for options,
// metadata, a size the library cannot take or an image the palette cannot
// hold (naming its pixel).
JNIEXPORT jint JNICALL Java_libpng_PNG_newBands(JNIEnv* env, jclass, jint width, jint height, jint bands,
                                                jint bandRows, jintArray options, jdouble gamma, jbyteArray metadata,
                                                jfloatArray red, jfloatArray green, jfloatArray blue,
                                                jfloatArray alpha, jlongArray handle, jobjectArray cause) {
    try {
        if (!holds(env, handle, 1)) return static_cast<jint>(Failure::Invalid);
        std::unique_ptr<Save> save(new (std::nothrow) Save());
        if (!save) return report(env, noMemory(), cause);
        if (!writeOptionsOf(env, options, gamma, save->options))
            return report(env, failure(Failure::Invalid, message::kBadOptions), cause);
        const Status chunks = metadataOf(env, metadata, save->options);
        if (!chunks) return report(env, chunks, cause);
        const std::string wrong = vantrel::checkWriteOptions(save->options);
        if (!wrong.empty()) return report(env, Status::of(Failure::Invalid, wrong), cause);
        const Status layout = resolveLayout(env, width, height, red, green, blue, alpha, save->options);
        if (!layout) return report(env, layout, cause);
        if (bands < 1 || bandRows < 0)
            return report(env, failure(Failure::Invalid, "a band count below 1"), cause);
        const Status status = save->encoder.start(width, height, static_cast<std::size_t>(bands), save->options,
                                                  static_cast<std::size_t>(bandRows));
        if (!status) return report(env, status, cause);
        if (bandRows > 0) {
            save->strips = true;
            save->above.reset(new (std::nothrow) vantrel::Buffer<std::uint8_t>[static_cast<std::size_t>(bands)]);
            if (!save->above) return report(env, noMemory(), cause);
        }
        const jlong value = saves().add(std::move(save));
        if (value == 0) return report(env, noMemory(), cause);
        env->SetLongArrayRegion(handle, 0, 1, &value);
        return 0;
    } catch (...) {
        return static_cast<jint>(Failure::NoMemory);
    }
}

// Packs, filters and deflates band `band` of the planes, which must hold at
// least the image's width * height samples each. Distinct bands of one
// handle may run at the same time on different threads. Invalid, naming the
// pixel, when the layout would drop alpha or colour without leave.
JNIEXPORT jint JNICALL Java_libpng_PNG_encodeBand(JNIEnv* env, jclass, jlong handle, jint band, jfloatArray red,
                                                  jfloatArray green, jfloatArray blue, jfloatArray alpha,
                                                  jobjectArray cause) {
    try {
        SharedSave shared(handle);
        Save* save = shared.get();
        if (save == nullptr) return throwNotLive(env), static_cast<jint>(Failure::Invalid);
        if (band < 0 || static_cast<std::size_t>(band) >= save->encoder.bands())
            return report(env, failure(Failure::Invalid, "no such band"), cause);
        const auto b = static_cast<std::size_t>(band);
        if (!save->strips)
            return report(env, encodeBand(env, save->encoder, save->options, b, red, green, blue, alpha), cause);
        const std::size_t aboveRows = save->encoder.rowsAbove(b);
        if (aboveRows > 0 && !save->above[b])
            return report(env, failure(Failure::Invalid, "the strip above the band was not kept"), cause);
        vantrel::bridge::RowsAbove above;
        above.rows = save->above[b].get();
        above.first = save->encoder.firstRow(b) - aboveRows;
        above.count = aboveRows;
        const Status status = encodeBand(env, save->encoder, save->options, b, red, green, blue, alpha, true, above);
        save->above[b].reset();
        return report(env, status, cause);
    } catch (...) {
        return static_cast<jint>(Failure::NoMemory);
    }
}

// For a strip save: packs from the planes of band `band`'s strip (and the
// rows kept above it) the rows the next band reads above itself, for its
// encodeBand. Called once per band but the last, before the band's own
// encodeBand, on the thread that has the strip; the bands' encodes may then
// run on any threads.
JNIEXPORT jint JNICALL Java_libpng_PNG_keepStripRows(JNIEnv* env, jclass, jlong handle, jint band, jfloatArray red,
                                                     jfloatArray green, jfloatArray blue, jfloatArray alpha,
                                                     jobjectArray cause) {
    try {
        SharedSave shared(handle);
        Save* save = shared.get();
        if (save == nullptr) return throwNotLive(env), static_cast<jint>(Failure::Invalid);
        const vantrel::BandEncoder& encoder = save->encoder;
        if (!save->strips || band < 0 || static_cast<std::size_t>(band) + 1 >= encoder.bands())
            return report(env, failure(Failure::Invalid, "no band after this one"), cause);
        const auto b = static_cast<std::size_t>(band);
        const std::size_t rows = encoder.rowsAbove(b + 1), rowBytes = encoder.rowBytes();
        const std::size_t from = encoder.firstRow(b + 1) - rows, bandFirst = encoder.firstRow(b);
        vantrel::Buffer<std::uint8_t> kept = vantrel::allocateBuffer<std::uint8_t>(rows * rowBytes);
        if (!kept) return report(env, noMemory(), cause);
        // Rows above this band come from those kept for it; the rest from its strip.
        const std::size_t fromAbove = from < bandFirst ? bandFirst - from : 0;
        if (fromAbove > 0) {
            const std::size_t aboveFirst = bandFirst - encoder.rowsAbove(b);
            if (!save->above[b] || from < aboveFirst)
                return report(env, failure(Failure::Invalid, "the strip above the band was not kept"), cause);
            std::memcpy(kept.get(), save->above[b].get() + (from - aboveFirst) * rowBytes, fromAbove * rowBytes);
        }
        const Status status = packStripRows(env, encoder, save->options, b, red, green, blue, alpha,
                                            from + fromAbove, rows - fromAbove, kept.get() + fromAbove * rowBytes);
        if (status) save->above[b + 1] = std::move(kept);
        return report(env, status, cause);
    } catch (...) {
        return static_cast<jint>(Failure::NoMemory);
    }
}

// For a strip save: writes the bands encoded so far that follow those
// written, in order (the header chunks before the first), to a spool beside
// the file `name` names or, when `name` is null, as a new array in element 0
// of `encoded` (left null when none are ready). Calls for one handle wait
// for each other; encodeBand may run meanwhile.
JNIEXPORT jint JNICALL Java_libpng_PNG_writeBands(JNIEnv* env, jclass, jlong handle, jbyteArray name,
                                                  jobjectArray encoded, jobjectArray cause) {
    try {
        SharedSave shared(handle);
        Save* save = shared.get();
        if (save == nullptr) return throwNotLive(env), static_cast<jint>(Failure::Invalid);
        if (!save->strips) return report(env, failure(Failure::Invalid, "not a strip save"), cause);
        const std::lock_guard<std::mutex> hold(save->writing);
        return report(env, writeReady(env, *save, name, encoded), cause);
    } catch (...) {
        return static_cast<jint>(Failure::NoMemory);
    }
}

// Joins the encoded bands into a PNG file and puts it at the file `name`
// names or, when `name` is null, its bytes in element 0 of `encoded`. After
// writeBands, the rest of the file: added to the spool, which is then put at
// the file by the same rule, or, `name` null, the bytes not yet handed over.
JNIEXPORT jint JNICALL Java_libpng_PNG_finishBands(JNIEnv* env, jclass, jlong handle, jbyteArray name,
                                                   jobjectArray encoded, jobjectArray cause) {
    try {
        SharedSave shared(handle);
        Save* save = shared.get();
        if (save == nullptr) return throwNotLive(env), static_cast<jint>(Failure::Invalid);
        const std::lock_guard<std::mutex> hold(save->writing);
        Status status;
        if (save->spool != nullptr && name != nullptr) {
            SpoolSink sink(*save);
            status = save->encoder.finish(sink);
            if (status && std::fflush(save->spool) != 0) status = Status::fromErrno(errno != 0 ? errno : EIO);
            if (status) {
                NameBytes path(env, name);
                vantrel::Content content;
                content.file = save->spool;
                content.size = save->spooled;
                status = path.get() == nullptr ? Status::fromErrno(ENOENT) : vantrel::replaceFile(path.get(), content);
            }
            return report(env, status, cause);
        }
        vantrel::ByteBuffer bytes;
        status = save->encoder.assemble(bytes);
        if (status) status = deliver(env, name, bytes, encoded);
        return report(env, status, cause);
    } catch (...) {
        return static_cast<jint>(Failure::NoMemory);
    }
}

// Frees the save behind a handle newBands gave; 0 is ignored. A handle that
// is not live, or still in use on another thread, is an
// IllegalArgumentException.
JNIEXPORT void JNICALL Java_libpng_PNG_freeBands(JNIEnv* env, jclass, jlong handle) {
    if (handle != 0 && !saves().remove(handle)) throwNotLive(env);
}

}  // extern "C"

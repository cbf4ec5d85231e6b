package libpng;

import java.io.IOException;
import java.io.InterruptedIOException;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayDeque;
import java.util.HashMap;
import java.util.Objects;
import java.util.concurrent.Executor;

/**
 * Writes a PNG image a strip of rows at a time, so that an image of any size PNG and libpng
 * allow (each side up to {@link PNG#MAX_DIMENSION}, any number of pixels) is saved without its
 * whole planes in memory.
 *
 * <pre>{@code
 * try (StripWriter writer = StripWriter.begin(path, width, height, WriteOptions.DEFAULT)) {
 *     for (long y = 0; y < height; y += 64) writer.write(nextStrip(y));   // any heights
 *     writer.finish();                                                  // the file appears here
 * }
 * }</pre>
 *
 * <p>A writer is the save of {@link PNG#write(Path, PNG.Image, WriteOptions)} fed strip by
 * strip: the same options, the same replace rule (docs/saving.md), the same failures. The rows
 * are gathered into bands of about 4 MiB of stored rows (with an executor, smaller where that
 * gives each of its threads a band, down to 256 KiB); each band is filtered and deflated as
 * soon as it is complete, on the calling thread or, with an {@link Executor}, on its threads
 * (the calling thread takes a waiting band itself rather than wait for a task that has not
 * started). The file holds the same samples as a whole save's; its bytes differ from it by the
 * joins of the bands (about 10 to 20 bytes a band, as a save on an executor).
 *
 * <p>Nothing is put at the path until {@link #finish} succeeds: a writer closed before it, one
 * whose strip or band failed, and one whose process is killed leave whatever was at the path
 * as it was, and nothing beside it.
 *
 * <p>Memory: on the heap, one band of float planes (16 bytes a pixel of about 1 Mi pixels of
 * 8-bit RGBA, fewer rows for wider pixels), and with an executor up to five such bands in
 * flight; in native memory, each band being encoded (about 1 MiB) and its encoded bytes until
 * the bands before it are written. Each band is written as soon as those before it are: to an
 * unnamed spool file (in the target's folder where the system has unnamed files, else in the
 * temporary folder), which {@link #finish} puts at the path by the replace rule, or to the
 * stream. None of it depends on the image's height. A path of another file system than the
 * default one is the exception: its bytes are held in native memory until {@link #finish}
 * writes them through java.nio.
 *
 * <p>Not for use by several threads at once; distinct writers are independent.
 */
public final class StripWriter implements AutoCloseable {
    /** Stored bytes of the rows of one band (its last may hold fewer). */
    private static final long BAND_BYTES = 4L << 20;
    /** The least stored bytes of a band when bands are made smaller to give each thread one. */
    private static final long MIN_BAND_BYTES = 256L << 10;
    /** The most bands of planes held at once with an executor: the one being filled and those in flight. */
    private static final int MOST_BUFFERS = 5;

    private final String name;
    private final byte[] file; // the native name of the path, or null for bytes
    private final Path otherPath; // a path of another file system, written through java.nio
    private final OutputStream out;
    private final int width;
    private final int height;
    private final int bandRows;
    private final int bands;
    private final long job;
    private final Executor executor;

    private float[][] filling;
    private int filled; // rows of the band being filled
    private int band;   // the band being filled
    private long next;  // rows written
    private boolean ended;

    // Guarded by this: bands handed out but not started, how many are being encoded, free
    // band planes, how many band planes exist, and the first failure.
    private final ArrayDeque<Runnable> waiting = new ArrayDeque<>();
    private int running;
    private final ArrayDeque<float[][]> spare = new ArrayDeque<>();
    private int buffers;
    private Throwable failure;

    private StripWriter(String name, byte[] file, Path otherPath, OutputStream out, int width, long height,
            WriteOptions options, Executor executor) throws IOException {
        if (width <= 0 || height <= 0 || width > PNG.MAX_DIMENSION || height > PNG.MAX_DIMENSION) {
            throw new IllegalArgumentException("a size of " + width + " x " + height
                    + ": each side must be 1 to " + PNG.MAX_DIMENSION);
        }
        this.name = name;
        this.file = file;
        this.otherPath = otherPath;
        this.out = out;
        this.width = width;
        this.height = (int) height;
        this.executor = executor;
        long rowBytes = 8L * width; // the widest stored row: 16-bit RGBA
        long rows = Math.min(BAND_BYTES / rowBytes, PNG.MAX_PIXELS / width);
        if (executor != null) {
            // At least a band per thread where the image allows bands of MIN_BAND_BYTES.
            int threads = BandedSave.parallelismOf(executor);
            rows = Math.min(rows, Math.max(MIN_BAND_BYTES / rowBytes, (height + threads - 1) / threads));
        }
        this.bandRows = (int) Math.max(1, Math.min(height, rows));
        this.bands = (int) ((height + bandRows - 1) / bandRows);
        if (options.layout() == WriteOptions.Layout.PALETTE || options.layout() == WriteOptions.Layout.SMALLEST_EXACT) {
            throw new IllegalArgumentException("a strip save of layout " + options.layout()
                    + ": its palette needs every pixel before the first row is stored; save the whole image");
        }
        this.filling = newBand(); // before the native save, which nothing would free if this failed
        this.buffers = 1;
        long[] handle = new long[1];
        String[] cause = new String[1];
        byte[] metadata = options.metadata() != null ? options.metadata().serialize() : null;
        int code = PNG.newBands(width, this.height, bands, bandRows, options.nativeValues(), options.nativeGamma(),
                metadata, null, null, null, null, handle, cause);
        if (code != 0) throw PNG.writeFailure(name, code, cause[0]);
        this.job = handle[0];
    }

    /**
     * Begins a file at {@code path} of the given size, stored as {@code options} say, encoded on
     * the calling thread. Nothing is written at the path until {@link #finish}.
     *
     * @param path the file to write
     * @param width the width in pixels
     * @param height the height in rows
     * @param options depth, layout, compression level and colour chunk
     * @return the writer, the caller's to close
     * @throws IllegalArgumentException if a side is not 1 to {@link PNG#MAX_DIMENSION}
     * @throws IOException if the save cannot be started (no native memory)
     * @throws NullPointerException if an argument is null
     */
    public static StripWriter begin(Path path, int width, long height, WriteOptions options) throws IOException {
        return begin(path, width, height, options, null);
    }

    /**
     * Begins a file as {@link #begin(Path, int, long, WriteOptions)}, its bands encoded on
     * {@code executor}'s threads as they are complete (and on the calling thread); null encodes
     * on the calling thread alone.
     *
     * @param path the file to write
     * @param width the width in pixels
     * @param height the height in rows
     * @param options depth, layout, compression level and colour chunk
     * @param executor runs the tasks that encode bands, or null
     * @return the writer, the caller's to close
     * @throws IllegalArgumentException if a side is not 1 to {@link PNG#MAX_DIMENSION}
     * @throws IOException if the save cannot be started (no native memory)
     * @throws NullPointerException if {@code path} or {@code options} is null
     */
    public static StripWriter begin(Path path, int width, long height, WriteOptions options, Executor executor)
            throws IOException {
        Objects.requireNonNull(path, "path");
        Objects.requireNonNull(options, "options");
        boolean named = PNG.onDefaultFileSystem(path);
        return new StripWriter(path.toString(), named ? PNG.nativeName(path) : null, named ? null : path, null,
                width, height, options, executor);
    }

    /**
     * Begins an image whose bytes go to {@code out} as its bands are encoded, in order, the
     * last of them at {@link #finish} (the stream is not closed; it is written from the
     * executor's threads too, one write at a time), as
     * {@link #begin(Path, int, long, WriteOptions, Executor)} begins a file.
     *
     * @param out the stream
     * @param width the width in pixels
     * @param height the height in rows
     * @param options depth, layout, compression level and colour chunk
     * @param executor runs the tasks that encode bands, or null
     * @return the writer, the caller's to close
     * @throws IllegalArgumentException if a side is not 1 to {@link PNG#MAX_DIMENSION}
     * @throws IOException if the save cannot be started (no native memory)
     * @throws NullPointerException if {@code out} or {@code options} is null
     */
    public static StripWriter begin(OutputStream out, int width, long height, WriteOptions options,
            Executor executor) throws IOException {
        Objects.requireNonNull(out, "out");
        Objects.requireNonNull(options, "options");
        return new StripWriter("PNG stream", null, null, out, width, height, options, executor);
    }

    /** @return the rows written so far */
    public long nextRow() {
        return next;
    }

    /**
     * Writes the next {@code strip.height} rows from the strip's planes (pixel (x, y) of the
     * strip at element {@code y * width + x}); the planes are copied before this returns, so the
     * caller may refill them at once.
     *
     * @param strip rows of the image's width; at most the rows still to be written
     * @throws IllegalArgumentException if the strip's width is not the image's, it has more rows
     *     than are left, a plane is too short, or the options refuse a pixel (the message names
     *     it); the writer has then failed
     * @throws IOException if a band could not be encoded; the writer has then failed
     * @throws IllegalStateException if the writer has finished, failed or been closed
     */
    public void write(PNG.Image strip) throws IOException {
        Objects.requireNonNull(strip, "strip");
        usable();
        if (strip.width != width) {
            throw new IllegalArgumentException("a strip " + strip.width + " pixels wide for an image of " + width);
        }
        if (strip.height <= 0 || strip.height > height - next) {
            throw new IllegalArgumentException("a strip of " + strip.height + " rows where " + (height - next)
                    + " are left");
        }
        PNG.checkImage(strip);
        float[][] from = {strip.red, strip.green, strip.blue, strip.alpha};
        for (int row = 0; row < strip.height; ) {
            int rowsOfBand = Math.min(bandRows, height - band * bandRows);
            int n = Math.min(strip.height - row, rowsOfBand - filled);
            for (int c = 0; c < 4; c++) System.arraycopy(from[c], row * width, filling[c], filled * width, n * width);
            row += n;
            filled += n;
            next += n;
            if (filled == rowsOfBand) encodeFilled();
        }
    }

    /**
     * Ends the image: waits for every band, joins them and puts the file at the path by the
     * replace rule of every save (or its bytes on the stream).
     *
     * @throws IllegalStateException if rows are missing, or the writer has finished, failed or
     *     been closed
     * @throws IOException as {@link PNG#write(Path, PNG.Image)} throws it, or a band's failure;
     *     whatever was at the path is then as it was
     */
    public void finish() throws IOException {
        usable();
        if (next != height) throw new IllegalStateException(next + " of " + height + " rows were written");
        ended = true;
        try {
            awaitBands();
            byte[][] encoded = new byte[1][];
            String[] cause = new String[1];
            int code = PNG.finishBands(job, file, encoded, cause);
            if (code != 0) throw PNG.writeFailure(name, code, cause[0]);
            if (otherPath != null) {
                try (OutputStream to = Files.newOutputStream(otherPath)) {
                    to.write(encoded[0]);
                }
            } else if (out != null) {
                out.write(encoded[0]); // the rest: what writeReady had not written
            }
        } finally {
            free();
        }
    }

    /**
     * Ends the writer. Before {@link #finish}, the image is abandoned: nothing is written, and
     * whatever was at the path stays as it was. Waits for bands still being encoded.
     */
    @Override
    public void close() {
        if (ended) return;
        ended = true;
        synchronized (this) {
            if (failure == null) failure = new IllegalStateException("the writer was closed");
            waiting.clear();
        }
        try {
            awaitBands();
        } catch (IOException | RuntimeException e) {
            // abandoned: its failure is of no use any more
        }
        free();
    }

    private boolean freed;

    private void free() {
        if (freed) return;
        freed = true;
        PNG.freeBands(job);
    }

    private void usable() throws IOException {
        if (ended) throw new IllegalStateException("the strip writer has finished or is closed");
        Throwable thrown;
        synchronized (this) {
            thrown = failure;
        }
        if (thrown != null) throw failed(thrown);
    }

    private float[][] newBand() {
        int n = bandRows * width;
        return new float[][] {new float[n], new float[n], new float[n], new float[n]};
    }

    /** Encodes the band just filled, here or on the executor, and takes planes for the next. */
    private void encodeFilled() throws IOException {
        int b = band;
        float[][] planes = filling;
        band++;
        filled = 0;
        try {
            if (b + 1 < bands) check(PNG.keepStripRows(job, b, planes[0], planes[1], planes[2], planes[3], cause()));
        } catch (IOException | RuntimeException e) {
            fail(e);
            throw e;
        }
        if (executor == null) {
            synchronized (this) {
                running++;
            }
            encode(b, planes);
            usable();
            return;
        }
        Runnable task = () -> encode(b, planes);
        synchronized (this) {
            waiting.add(task);
        }
        try {
            executor.execute(this::work);
        } catch (Throwable e) { // RejectedExecutionException, or no thread to be had: the band waits for the caller
            fail(e);
        }
        filling = band < bands ? nextPlanes() : null;
        usable();
    }

    private String[] cause;

    private String[] cause() {
        cause = new String[1];
        return cause;
    }

    private void check(int code) throws IOException {
        if (code != 0) throw PNG.writeFailure(name, code, cause[0]);
    }

    /**
     * Encodes one band from its planes (any thread; counted as running by whoever took it),
     * recording a failure; the planes go back to the spares once the band is written.
     */
    private void encode(int b, float[][] planes) {
        boolean kept = false;
        try {
            boolean go;
            synchronized (this) {
                go = failure == null;
            }
            if (go) {
                String[] why = new String[1];
                int code = PNG.encodeBand(job, b, planes[0], planes[1], planes[2], planes[3], why);
                if (code != 0) {
                    fail(PNG.writeFailure(name, code, why[0]));
                    dropUnwritten();
                } else {
                    kept = writeReady(b, planes);
                }
            }
        } catch (Throwable e) {
            fail(e);
            dropUnwritten();
        } finally {
            synchronized (this) {
                running--;
                if (!kept) spare.add(planes);
                notifyAll();
            }
        }
    }

    /**
     * Serialises writeReady, so that the stream gets the bytes in order; guards the planes of
     * the bands encoded but not yet written (each waits for those before it) and the first band
     * not written. A band's planes stay out of the spares until it is written, so the bands
     * encoded and not written, in native memory, are never more than the bands of planes.
     */
    private final Object writing = new Object();
    private final HashMap<Integer, float[][]> unwritten = new HashMap<>();
    private int written;

    /**
     * Writes the bands encoded so far that follow those written (the header first), band
     * {@code b} just encoded from {@code planes}: to the native spool that finish puts at the
     * path, or to the stream. A file of another file system is written whole at finish
     * instead. Returns whether the planes wait, unwritten, for a band before {@code b}.
     */
    private boolean writeReady(int b, float[][] planes) throws IOException {
        if (otherPath != null) return false;
        synchronized (writing) {
            synchronized (this) {
                if (failure != null) return false;
            }
            unwritten.put(b, planes);
            try {
                byte[][] encoded = new byte[1][];
                String[] why = new String[1];
                int code = PNG.writeBands(job, file, encoded, why);
                if (code != 0) throw PNG.writeFailure(name, code, why[0]);
                if (out != null && encoded[0] != null) out.write(encoded[0]);
            } catch (IOException | RuntimeException | Error e) {
                unwritten.remove(b);
                throw e;
            }
            // The native side wrote every band encoded before the first one not yet encoded.
            for (float[][] done; (done = unwritten.remove(written)) != null; written++) {
                if (done != planes) release(done);
            }
            return unwritten.containsKey(b);
        }
    }

    private synchronized void release(float[][] planes) {
        spare.add(planes);
        notifyAll();
    }

    /** After a failure: the planes of bands that would wait for ever go back to the spares. */
    private void dropUnwritten() {
        synchronized (writing) {
            for (float[][] planes : unwritten.values()) release(planes);
            unwritten.clear();
        }
    }

    private void work() {
        Runnable task = take();
        if (task != null) task.run();
    }

    /** A waiting band, counted as running from here on; null when none waits. */
    private synchronized Runnable take() {
        Runnable task = waiting.poll();
        if (task != null) running++;
        return task;
    }

    /** Planes for the next band: a spare, a new one within the bound, or the caller encodes a waiting band. */
    private float[][] nextPlanes() throws IOException {
        for (;;) {
            Runnable task;
            synchronized (this) {
                if (!spare.isEmpty()) return spare.poll();
                if (buffers < MOST_BUFFERS) {
                    buffers++;
                    break;
                }
                task = take();
                if (task == null) {
                    try {
                        wait();
                    } catch (InterruptedException e) {
                        Thread.currentThread().interrupt();
                        InterruptedIOException stop = new InterruptedIOException("the save was interrupted");
                        fail(stop);
                        throw stop;
                    }
                    continue;
                }
            }
            task.run();
        }
        return newBand();
    }

    /** Encodes every waiting band on the calling thread, then waits for those running; throws the first failure. */
    private void awaitBands() throws IOException {
        boolean interrupted = false;
        for (;;) {
            Runnable task;
            synchronized (this) {
                task = take();
                if (task == null) {
                    if (running == 0) break;
                    try {
                        wait();
                    } catch (InterruptedException e) {
                        interrupted = true; // the bands still running use the save: wait for them
                    }
                    continue;
                }
            }
            task.run();
        }
        if (interrupted) Thread.currentThread().interrupt();
        Throwable thrown;
        synchronized (this) {
            thrown = failure;
        }
        if (thrown != null) throw failed(thrown);
    }

    private synchronized void fail(Throwable e) {
        if (failure == null) failure = e;
    }

    private static IOException failed(Throwable thrown) {
        if (thrown instanceof IOException) return (IOException) thrown;
        if (thrown instanceof RuntimeException) throw (RuntimeException) thrown;
        if (thrown instanceof Error) throw (Error) thrown;
        return new IOException("a band could not be encoded", thrown);
    }
}

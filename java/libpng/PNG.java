package libpng;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileSystemException;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Objects;
import java.util.concurrent.Executor;

/**
 * PNG files to and from float planes, through the native library {@code vantrel}.
 *
 * <p>An image is four planes, red, green, blue and alpha, each {@code width * height}
 * floats in row-major order with the top row first: the sample of pixel (x, y) is element
 * {@code y * width + x}. Nominal values run from 0.0 to 1.0.
 *
 * <pre>{@code
 * PNG.Image image = PNG.read(Paths.get("in.png"));      // IOException if it cannot load
 * for (int i = 0; i < image.alpha.length; i++) image.red[i] *= 0.5f;
 * PNG.write(Paths.get("out.png"), image);
 * }</pre>
 *
 * <p>{@link #read} and {@link #write}, with {@link #encode} for memory, are the Java API:
 * they check their arguments and throw exceptions that name the file and give the cause as
 * the system or libpng stated it. {@link #write(Path, Image, java.util.concurrent.Executor)}
 * and {@link #encode(Image, java.util.concurrent.Executor)} save a large image in bands on
 * the caller's executor, to the same samples. Beside them are three raw native methods,
 * {@link #savePNG}, {@link #loadPNG} and {@link #getLoadData}, which report no errors and
 * raise no exceptions: a failed save is silent, a failed load reports a size of 0 x 0, which
 * no valid PNG file has. The Java API does not go through them: it uses internal natives
 * that report each outcome. {@link #read} reads the header first, allocates the planes, then
 * decodes the rows into them a strip at a time under a handle of that one call, so a file
 * whose planes the heap cannot hold fails on them before any row is decoded.
 *
 * <p>Native memory: what the library keeps between calls is bounded for the whole process
 * by {@value #CACHE_BYTES_PROPERTY} (see docs/memory.md).
 *
 * <p>Beside them, {@link #load(Path, ReadOptions)} loads with {@link ReadOptions} (16-bit
 * precision, the stored samples without gamma correction, the file's {@link ColourInfo}), and
 * {@link #write(Path, Image, WriteOptions)} and {@link #encode(Image, WriteOptions)} save with
 * {@link WriteOptions} (16 bits, RGB or grey, a compression level, an sRGB or gAMA chunk);
 * {@link AwtImages} converts to and from {@code BufferedImage}. Alpha is straight everywhere:
 * the colour planes are not premultiplied by it.
 *
 * <p>Threads: every method may run on any number of threads at once, and {@link #read}
 * decodes and converts in parallel, with no lock shared between threads. The raw natives
 * ({@code loadPNG} then {@code getLoadData}) keep a pending image per thread, with the rules
 * for handing one over between threads in docs/contract.md ("Threads").
 *
 * <p>Loading the library: the first use of this class loads {@code vantrel} from the path
 * named by the system property {@value #LIBRARY_PROPERTY} when it is set, and from nowhere
 * else; otherwise from the copy for this platform carried in the jar under
 * {@code native/OS-ARCH/}, extracted to a private file in the folder named by
 * {@value #TMPDIR_PROPERTY} (default {@code java.io.tmpdir}); and without such a copy, with
 * {@code System.loadLibrary("vantrel")} from {@code java.library.path}. On JDK 22 and later
 * the JVM needs {@code --enable-native-access=ALL-UNNAMED} (or the module name
 * {@code vantrel} on the module path) to allow it without a warning.
 */
public final class PNG {
    /** System property naming the library file to load, ahead of any other way. */
    public static final String LIBRARY_PROPERTY = "vantrel.library.path";

    /** The largest width or height libpng accepts by default. */
    public static final int MAX_DIMENSION = 1_000_000;

    /** The largest number of pixels: the largest array length every JVM allows. */
    public static final long MAX_PIXELS = Integer.MAX_VALUE - 8;

    /**
     * System property naming the folder the jar's copy of the library is extracted to
     * (default {@code java.io.tmpdir}); it must allow executing files, and no other user may
     * be able to rename what is in it (nor in a folder above it) unless it has the sticky bit:
     * such a folder is refused, and an unsafe {@code java.io.tmpdir} gives way to a safe one.
     */
    public static final String TMPDIR_PROPERTY = "vantrel.tmpdir";

    /**
     * System property bounding the native memory the library keeps between calls, in bytes,
     * for the whole process (default {@link #DEFAULT_CACHE_BYTES}): memory of finished images
     * kept for the next one, so that a loop of same-size loads and saves touches no new pages.
     * Beyond the bound, memory goes back to the system as each call ends; 0 keeps none. Read
     * once, when this class is initialised.
     */
    public static final String CACHE_BYTES_PROPERTY = "vantrel.cacheBytes";

    /** The default of {@link #CACHE_BYTES_PROPERTY}: 128 MiB, two 4096 x 4096 images. */
    public static final long DEFAULT_CACHE_BYTES = 128L << 20;

    /**
     * System property choosing how the library reaches the planes: {@code copy} copies them in
     * bounded pieces on every JVM; unset, they are pinned in place where the JVM's collector
     * keeps collecting while an array is pinned (G1 from JDK 22 on) and copied everywhere else.
     * Read once, when this class is initialised (see docs/memory.md).
     */
    public static final String PLANES_PROPERTY = "vantrel.planes";

    /** Whether the natives pin the planes, chosen once by {@link #PLANES_PROPERTY} and the collector. */
    private static final boolean PINS_PLANES;

    static {
        NativeLibrary.load();
        setImageCache(cacheBytes());
        PINS_PLANES = !"copy".equals(System.getProperty(PLANES_PROPERTY)) && collectorPinsRegions();
        setPinning(PINS_PLANES);
    }

    /** Whether the natives pin the planes in place (else they copy them). */
    static boolean pinsPlanes() {
        return PINS_PLANES;
    }

    /**
     * The JDK's feature release, from {@code java.version} ("1.8.0_402" is 8, "17.0.15" is 17,
     * "25-ea" is 25); 0 when it does not start with a number.
     */
    static int javaFeature() {
        String version = System.getProperty("java.version", "");
        if (version.startsWith("1.")) version = version.substring(2);
        int end = 0;
        while (end < version.length() && end < 9 && Character.isDigit(version.charAt(end))) end++;
        return end == 0 ? 0 : Integer.parseInt(version.substring(0, end));
    }

    /**
     * Whether every collector of this JVM is G1 of JDK 22 or later, which pins the region of an
     * array held by {@code GetPrimitiveArrayCritical} and goes on collecting, where G1 before
     * JDK 22 and the serial and parallel collectors on every JDK stop collecting until no pin is
     * held (so that threads that never call the library would run out of memory). Told by the
     * collectors' names, through java.management when the runtime has it; false otherwise.
     */
    static boolean collectorPinsRegions() {
        try {
            if (javaFeature() < 22) return false;
            Class<?> factory = Class.forName("java.lang.management.ManagementFactory");
            Class<?> manager = Class.forName("java.lang.management.MemoryManagerMXBean");
            java.util.List<?> collectors = (java.util.List<?>) factory.getMethod("getGarbageCollectorMXBeans").invoke(null);
            if (collectors.isEmpty()) return false;
            for (Object collector : collectors) {
                if (!((String) manager.getMethod("getName").invoke(collector)).startsWith("G1 ")) return false;
            }
            return true;
        } catch (ReflectiveOperationException | LinkageError | RuntimeException e) {
            return false; // no java.management: copy
        }
    }

    private static long cacheBytes() {
        String value = System.getProperty(CACHE_BYTES_PROPERTY);
        if (value == null) return DEFAULT_CACHE_BYTES;
        try {
            long bytes = Long.parseLong(value.trim());
            if (bytes >= 0) return bytes;
        } catch (NumberFormatException e) {
            // reported below
        }
        throw new IllegalArgumentException(CACHE_BYTES_PROPERTY + " must be a number of bytes, 0 or more: " + value);
    }

    private PNG() {}

    /** A decoded image: its size and its four planes of {@code width * height} samples. */
    public static final class Image {
        /** Width in pixels. */
        public final int width;
        /** Height in pixels. */
        public final int height;
        /** Red samples, element {@code y * width + x} for pixel (x, y). */
        public final float[] red;
        /** Green samples, laid out as {@link #red}. */
        public final float[] green;
        /** Blue samples, laid out as {@link #red}. */
        public final float[] blue;
        /**
         * Alpha samples (0.0 transparent, 1.0 opaque), laid out as {@link #red}. Alpha is
         * straight, as in PNG files: the colour planes are not premultiplied by it.
         */
        public final float[] alpha;

        /**
         * A new image of the given size, every sample 0.0.
         *
         * @param width width in pixels
         * @param height height in pixels
         * @throws IllegalArgumentException if the size is not one {@link PNG#write} accepts
         */
        public Image(int width, int height) {
            this(width, height, planeFor(width, height), planeFor(width, height),
                    planeFor(width, height), planeFor(width, height));
        }

        /**
         * An image over the given planes, which are not copied; {@link PNG#write} checks them.
         *
         * @param width width in pixels
         * @param height height in pixels
         * @param red red plane
         * @param green green plane
         * @param blue blue plane
         * @param alpha alpha plane
         */
        public Image(int width, int height, float[] red, float[] green, float[] blue, float[] alpha) {
            this.width = width;
            this.height = height;
            this.red = red;
            this.green = green;
            this.blue = blue;
            this.alpha = alpha;
        }

        private static float[] planeFor(int width, int height) {
            return new float[checkedPixels(width, height)];
        }
    }

    /**
     * Reads a PNG file into four new planes. Safe on any number of threads at once: each call
     * decodes into an image of its own, which nothing else can take.
     *
     * <p>A file that does not load gives an exception whose message names the file and gives
     * the cause as the system or libpng stated it: the system's reason it cannot be read
     * ({@code Is a directory}, {@code Permission denied}), "not a PNG file" (its first bytes
     * are not the signature), "too large to load" with the image's size and the limit it
     * exceeds, or "damaged PNG data" with libpng's message ({@code IDAT: CRC error}).
     * Nothing is printed.
     *
     * <p>A path of the default file system is opened by the name java.nio uses for it, in
     * the JVM's file-name encoding, so it is the file java.nio names in every locale; a path
     * of another file system (a zip file, an in-memory one) is read through
     * {@link Files#newInputStream}.
     *
     * @param path the file to read
     * @return the image
     * @throws NoSuchFileException if there is no file at {@code path}
     * @throws AccessDeniedException if the file may not be read
     * @throws FileSystemException if the system refuses to read it, with its reason
     * @throws NotPNGException if the file is not a PNG file
     * @throws ImageTooLargeException if its image has more than {@link #MAX_PIXELS} pixels or
     *     a side over {@link #MAX_DIMENSION}
     * @throws DamagedPNGException if its data is damaged
     * @throws IOException if the library has too little native memory for it
     * @throws NullPointerException if {@code path} is null
     * @throws OutOfMemoryError if the Java heap cannot hold the planes
     */
    public static Image read(Path path) throws IOException {
        Objects.requireNonNull(path, "path");
        return load(input(path), null, null).image;
    }

    /**
     * Reads a PNG file into the planes of {@code reuse} when they can hold it, so that a loader
     * reading many files pays no allocation per image: as {@link #read(Path)}, but when
     * {@code reuse} is not null and its four planes are distinct arrays each holding at least
     * {@code width * height} samples of the file's image, the samples go into those planes
     * (elements past {@code width * height} keep their values) and the result is an image of
     * the file's size over them. Otherwise new planes are allocated, as {@link #read(Path)}
     * does. Safe on any number of threads at once, as long as no two use the same planes.
     *
     * @param path the file to read
     * @param reuse an earlier image whose planes may be filled, or null
     * @return the image, over the planes of {@code reuse} or over new planes
     * @throws NoSuchFileException if there is no file at {@code path}
     * @throws AccessDeniedException if the file may not be read
     * @throws FileSystemException if the system refuses to read it, with its reason
     * @throws IOException if the file does not load, as for {@link #read(Path)};
     *     {@code reuse} is then unchanged
     * @throws NullPointerException if {@code path} is null
     * @throws OutOfMemoryError if the Java heap cannot hold new planes
     */
    public static Image read(Path path, Image reuse) throws IOException {
        Objects.requireNonNull(path, "path");
        return load(input(path), null, reuse).image;
    }

    /**
     * Reads a PNG image from a stream, to its end, into four new planes. The stream is not
     * closed. The encoded bytes are held in memory while they are decoded.
     *
     * @param in the stream of PNG data
     * @return the image
     * @throws IOException if the stream fails (its own exception), or its data does not
     *     decode, as for {@link #read(Path)}
     * @throws NullPointerException if {@code in} is null
     * @throws OutOfMemoryError if the Java heap cannot hold the data or the planes
     */
    public static Image read(InputStream in) throws IOException {
        Objects.requireNonNull(in, "in");
        return load(input(in), null, null).image;
    }

    /**
     * Decodes PNG data held in memory into four new planes, the inverse of {@link #encode};
     * the array is read, not kept.
     *
     * @param png the bytes of a PNG file
     * @return the image
     * @throws IOException if the data does not decode, as for {@link #read(Path)}
     * @throws NullPointerException if {@code png} is null
     * @throws OutOfMemoryError if the Java heap cannot hold the planes
     */
    public static Image decode(byte[] png) throws IOException {
        Objects.requireNonNull(png, "png");
        return load(input(png), null, null).image;
    }

    /**
     * The same as {@link #decode(byte[])}, by its earlier name.
     *
     * @param png the bytes of a PNG file
     * @return the image
     * @throws IOException if the data does not decode, as for {@link #read(Path)}
     * @throws NullPointerException if {@code png} is null
     * @throws OutOfMemoryError if the Java heap cannot hold the planes
     */
    public static Image read(byte[] png) throws IOException {
        return decode(png);
    }

    /**
     * Reads a PNG file into four new planes converted as {@code options} say, with the
     * file's colour information; {@link ReadOptions#DEFAULT} gives {@link #read(Path)}'s
     * samples. Fails as {@link #read(Path)} does, and also when the options ask for an ICC
     * profile the file does not have.
     *
     * @param path the file to read
     * @param options how samples become floats
     * @return the image and its colour information
     * @throws IOException as {@link #read(Path)}, or the file has no ICC profile and
     *     {@link ReadOptions#withIccProfile} asked for one
     * @throws NullPointerException if {@code path} or {@code options} is null
     */
    public static LoadedImage load(Path path, ReadOptions options) throws IOException {
        Objects.requireNonNull(path, "path");
        Objects.requireNonNull(options, "options");
        return load(input(path), options, null);
    }

    /**
     * Decodes PNG data held in memory as {@link #load(Path, ReadOptions)} reads a file.
     *
     * @param png the bytes of a PNG file
     * @param options how samples become floats
     * @return the image and its colour information
     * @throws IOException as {@link #load(Path, ReadOptions)}
     * @throws NullPointerException if {@code png} or {@code options} is null
     */
    public static LoadedImage load(byte[] png, ReadOptions options) throws IOException {
        Objects.requireNonNull(png, "png");
        Objects.requireNonNull(options, "options");
        return load(input(png), options, null);
    }

    /**
     * Reads a PNG image from a stream, to its end, as {@link #load(Path, ReadOptions)} reads
     * a file. The stream is not closed.
     *
     * @param in the stream of PNG data
     * @param options how samples become floats
     * @return the image and its colour information
     * @throws IOException if the stream fails (its own exception), or as
     *     {@link #load(Path, ReadOptions)}
     * @throws NullPointerException if {@code in} or {@code options} is null
     */
    public static LoadedImage load(InputStream in, ReadOptions options) throws IOException {
        Objects.requireNonNull(in, "in");
        Objects.requireNonNull(options, "options");
        return load(input(in), options, null);
    }

    /**
     * Writes an image as an 8-bit RGBA PNG file, replacing any file at {@code path}; see
     * {@link #savePNG} for how samples become bytes and how a file is replaced.
     *
     * <p>It returns normally exactly when this save put the complete image at {@code path},
     * as the library's own save reports it, and otherwise throws with the system's reason
     * ({@code No space left on device}, {@code File too large}, {@code Read-only file system},
     * {@code Is a directory}); whatever was at {@code path} is then as it was, unless it was
     * written in place without a backup (a pipe, a device, a file whose folder refuses new
     * files). Nothing is printed.
     *
     * <p>A path of the default file system is written by the name java.nio uses for it, in
     * the JVM's file-name encoding; a path of another file system (a zip file, an in-memory
     * one) receives the encoded image through {@link Files#newOutputStream}.
     *
     * @param path the file to write
     * @param image the image; its planes are not modified
     * @throws IllegalArgumentException if a size is not positive, a side exceeds
     *     {@link #MAX_DIMENSION}, the image has more than {@link #MAX_PIXELS} pixels, or a
     *     plane is null or holds fewer than {@code width * height} samples
     * @throws NoSuchFileException if the folder of {@code path} does not exist
     * @throws AccessDeniedException if the file or its folder may not be written
     * @throws FileSystemException if the system refused the write, with its reason
     * @throws IOException if the image could not be encoded (too little native memory)
     * @throws NullPointerException if {@code path} or {@code image} is null
     */
    public static void write(Path path, Image image) throws IOException {
        writeTo(path, image, WriteOptions.DEFAULT, null);
    }

    /**
     * Writes an image as the bytes of an 8-bit RGBA PNG file to a stream, which is not
     * closed; the bytes are the same as {@link #write(Path, Image)} puts in a file.
     *
     * @param out the stream
     * @param image the image; its planes are not modified
     * @throws IllegalArgumentException if the image is not one {@link #write(Path, Image)}
     *     accepts
     * @throws IOException if the stream fails (its own exception), or the image could not be
     *     encoded
     * @throws NullPointerException if {@code out} or {@code image} is null
     */
    public static void write(OutputStream out, Image image) throws IOException {
        write(out, image, WriteOptions.DEFAULT);
    }

    /**
     * Encodes an image as the bytes of an 8-bit RGBA PNG file, the bytes
     * {@link #write(Path, Image)} puts in a file.
     *
     * @param image the image; its planes are not modified
     * @return the PNG file's bytes
     * @throws IllegalArgumentException if the image is not one {@link #write(Path, Image)}
     *     accepts
     * @throws IOException if the image could not be encoded (too little native memory, or
     *     more than a byte array holds)
     * @throws NullPointerException if {@code image} is null
     */
    public static byte[] encode(Image image) throws IOException {
        return encodeBytes(image, WriteOptions.DEFAULT, null);
    }

    /**
     * Writes an image as {@link #write(Path, Image)} does, encoding bands of its rows at once
     * on the calling thread and on tasks given to {@code executor}; the library starts no
     * thread of its own. The file decodes to the same samples as the single-threaded save's
     * and follows the same replace rule; it is about 10 to 20 bytes per band larger: under
     * 0.01 % of a large photo-like image, about 0.1 % of a large flat one, a few percent of a
     * small flat one (see docs/parallel-save.md).
     *
     * <p>The number of bands follows the image size and the executor's threads (a
     * {@link java.util.concurrent.ForkJoinPool}'s parallelism, a
     * {@link java.util.concurrent.ThreadPoolExecutor}'s largest size, else the processors):
     * one per thread, none under about 256 KB of pixel rows. An image too small to split is
     * saved by the calling thread alone, byte for byte as {@link #write(Path, Image)} saves it.
     * The calling thread encodes bands too, so the save never waits for a task that has not
     * started and works with an executor whose threads are all busy, or whose pool the caller
     * itself runs in.
     *
     * <p>Nothing is written at {@code path} unless every band was encoded: when the executor
     * rejects a task, a band fails, or the calling thread is interrupted, the bands already
     * started finish, and the exception is thrown with whatever was at {@code path} as it was.
     *
     * @param path the file to write
     * @param image the image; its planes are not modified (they must not change during the save)
     * @param executor runs the tasks that encode bands
     * @throws IllegalArgumentException if the image is not one {@link #write(Path, Image)}
     *     accepts
     * @throws NullPointerException if {@code path}, {@code image} or {@code executor} is null
     * @throws java.util.concurrent.RejectedExecutionException if {@code executor} refused a task
     * @throws java.io.InterruptedIOException if the calling thread was interrupted; its
     *     interrupt status stays set
     * @throws IOException as {@link #write(Path, Image)} throws it
     */
    public static void write(Path path, Image image, Executor executor) throws IOException {
        Objects.requireNonNull(executor, "executor");
        writeTo(path, image, WriteOptions.DEFAULT, executor);
    }

    /**
     * Encodes an image as {@link #encode(Image)} does, in bands on the calling thread and on
     * tasks given to {@code executor}, as {@link #write(Path, Image, Executor)} does: the bytes
     * that method puts in a file.
     *
     * @param image the image; its planes are not modified (they must not change during the save)
     * @param executor runs the tasks that encode bands
     * @return the PNG file's bytes
     * @throws IllegalArgumentException if the image is not one {@link #write(Path, Image)}
     *     accepts
     * @throws NullPointerException if {@code image} or {@code executor} is null
     * @throws java.util.concurrent.RejectedExecutionException if {@code executor} refused a task
     * @throws java.io.InterruptedIOException if the calling thread was interrupted; its
     *     interrupt status stays set
     * @throws IOException as {@link #encode(Image)} throws it
     */
    public static byte[] encode(Image image, Executor executor) throws IOException {
        Objects.requireNonNull(executor, "executor");
        return encodeBytes(image, WriteOptions.DEFAULT, executor);
    }

    /**
     * Writes an image as {@link #write(Path, Image)} does, stored as {@code options} say;
     * {@link WriteOptions#DEFAULT} writes {@link #write(Path, Image)}'s bytes.
     *
     * @param path the file to write
     * @param image the image; its planes are not modified
     * @param options depth, layout, compression level and colour chunk
     * @throws IllegalArgumentException as {@link #write(Path, Image)}, and when the layout
     *     would drop alpha or colour the image has and the options do not say to drop it
     *     (the message names the first such pixel); nothing is written then
     * @throws IOException as {@link #write(Path, Image)}
     * @throws NullPointerException if {@code path}, {@code image} or {@code options} is null
     */
    public static void write(Path path, Image image, WriteOptions options) throws IOException {
        Objects.requireNonNull(options, "options");
        writeTo(path, image, options, null);
    }

    /**
     * Writes an image stored as {@code options} say, encoded as
     * {@link #write(Path, Image, Executor)} encodes it: in bands on {@code executor} when the
     * options are {@link WriteOptions#DEFAULT}'s, on the calling thread for any other options
     * (the bands are 8-bit RGBA at the default level). The bytes are those of
     * {@link #write(Path, Image, WriteOptions)} whenever the calling thread encodes.
     *
     * @param path the file to write
     * @param image the image; its planes are not modified (they must not change during the save)
     * @param options depth, layout, compression level and colour chunk
     * @param executor runs the tasks that encode bands
     * @throws IllegalArgumentException as {@link #write(Path, Image, WriteOptions)}
     * @throws NullPointerException if any argument is null
     * @throws java.util.concurrent.RejectedExecutionException if {@code executor} refused a task
     * @throws java.io.InterruptedIOException if the calling thread was interrupted; its
     *     interrupt status stays set
     * @throws IOException as {@link #write(Path, Image)}
     */
    public static void write(Path path, Image image, WriteOptions options, Executor executor) throws IOException {
        Objects.requireNonNull(options, "options");
        Objects.requireNonNull(executor, "executor");
        writeTo(path, image, options, executor);
    }

    /**
     * Writes an image stored as {@code options} say to a stream, which is not closed: the
     * bytes {@link #write(Path, Image, WriteOptions)} puts in a file.
     *
     * @param out the stream
     * @param image the image; its planes are not modified
     * @param options depth, layout, compression level and colour chunk
     * @throws IllegalArgumentException as {@link #write(Path, Image, WriteOptions)}
     * @throws IOException if the stream fails (its own exception), or the image could not be
     *     encoded
     * @throws NullPointerException if any argument is null
     */
    public static void write(OutputStream out, Image image, WriteOptions options) throws IOException {
        Objects.requireNonNull(out, "out");
        Objects.requireNonNull(options, "options");
        out.write(encodeBytes(image, options, null));
    }

    /**
     * Encodes an image as the bytes {@link #write(Path, Image, WriteOptions)} puts in a file.
     *
     * @param image the image; its planes are not modified
     * @param options depth, layout, compression level and colour chunk
     * @return the PNG file's bytes
     * @throws IllegalArgumentException as {@link #write(Path, Image, WriteOptions)}
     * @throws IOException if the image could not be encoded (too little native memory, or
     *     more than a byte array holds)
     * @throws NullPointerException if {@code image} or {@code options} is null
     */
    public static byte[] encode(Image image, WriteOptions options) throws IOException {
        Objects.requireNonNull(options, "options");
        return encodeBytes(image, options, null);
    }

    /**
     * Encodes an image as the bytes {@link #write(Path, Image, WriteOptions, Executor)} puts
     * in a file.
     *
     * @param image the image; its planes are not modified (they must not change during the save)
     * @param options depth, layout, compression level and colour chunk
     * @param executor runs the tasks that encode bands
     * @return the PNG file's bytes
     * @throws IllegalArgumentException as {@link #write(Path, Image, WriteOptions)}
     * @throws NullPointerException if any argument is null
     * @throws java.util.concurrent.RejectedExecutionException if {@code executor} refused a task
     * @throws java.io.InterruptedIOException if the calling thread was interrupted; its
     *     interrupt status stays set
     * @throws IOException as {@link #encode(Image)}
     */
    public static byte[] encode(Image image, WriteOptions options, Executor executor) throws IOException {
        Objects.requireNonNull(options, "options");
        Objects.requireNonNull(executor, "executor");
        return encodeBytes(image, options, executor);
    }

    // ---- The one read path and the one save path, which every public load and save takes.

    /** What messages name in place of a file. */
    private static final String STREAM = "PNG stream";
    private static final String BYTES = "PNG bytes";

    /**
     * Where a load reads: a file by the bytes of its name, the first {@code length} bytes of
     * {@code data}, or a stream through the buffer {@code data}.
     */
    static final class Input {
        final String name;
        final byte[] file;
        final byte[] data;
        final int length;
        final InputStream stream; // read through data, a buffer, as the rows need it; null for the others

        Input(String name, byte[] file, byte[] data, int length) {
            this(name, file, data, length, null);
        }

        Input(String name, byte[] file, byte[] data, int length, InputStream stream) {
            this.name = name;
            this.file = file;
            this.data = data;
            this.length = length;
            this.stream = stream;
        }
    }

    /**
     * A stream read as the rows need it, for a read in strips, which holds only its strip. The
     * whole-image loads read a stream to its end first ({@link #input(InputStream)}), since the
     * decompression-bomb check needs the data's length.
     */
    static Input streamed(InputStream in) {
        return new Input(STREAM, null, new byte[1 << 16], 0, in);
    }

    /** A path of the default file system is read by its name; any other through a stream. */
    static Input input(Path path) throws IOException {
        if (onDefaultFileSystem(path)) return new Input(path.toString(), nativeName(path), null, 0);
        try (InputStream in = Files.newInputStream(path)) {
            Encoded data = readAll(in, path.toString());
            return new Input(path.toString(), null, data.bytes, data.length);
        }
    }

    static Input input(InputStream in) throws IOException {
        Encoded data = readAll(in, STREAM);
        return new Input(STREAM, null, data.bytes, data.length);
    }

    static Input input(byte[] png) {
        return new Input(BYTES, null, png, png.length);
    }

    /**
     * Every load: {@link #open} under the options (null: the default load, with no colour
     * information), planes of the result's size allocated (so an image too large for the heap
     * fails before any row is decoded), then every row of the result into them, a strip at a
     * time, with no whole image in native memory. Planes of {@code reuse} receive them only
     * once the whole result decoded, so a damaged file leaves them unchanged. The open image is
     * closed whatever happens.
     */
    private static LoadedImage load(Input input, ReadOptions options, Image reuse) throws IOException {
        Opened opened = open(input, options, false);
        try {
            Image image = imageOver(opened.width, (int) opened.height, reuse);
            boolean reused = reuse != null && image.red == reuse.red;
            readRows(opened, image, image.height, reused);
            Metadata metadata = options != null && options.metadata() ? metadataOf(input.name, opened.handle) : null;
            return new LoadedImage(image, opened.colour, opened.colour != null ? opened.colour.applied : null,
                    metadata);
        } finally {
            closeImage(opened.handle);
        }
    }

    /** An open image of the read path: where it reads, its handle, the result's size and colour information. */
    static final class Opened {
        final Input input;
        final long handle;
        final int width;
        final long height;
        final ColourInfo colour;

        Opened(Input input, long handle, int width, long height, ColourInfo colour) {
            this.input = input;
            this.handle = handle;
            this.width = width;
            this.height = height;
            this.colour = colour;
        }
    }

    /**
     * The first step of every load: the header read under the options (null: the default,
     * with no colour information), and the pixels the options choose (a region, a step, a box
     * reduction). A read in strips, or one that chooses pixels, takes images of any number of
     * pixels; a whole load refuses a result of more than {@link #MAX_PIXELS}. The caller closes
     * the handle; it is closed here when this fails.
     */
    static Opened open(Input input, ReadOptions options, boolean strips) throws IOException {
        ReadOptions chosen = options != null ? options : ReadOptions.DEFAULT;
        boolean sampled = chosen.samplesPixels();
        int flags = (chosen.fullPrecision() ? READ_FULL_PRECISION : 0)
                | (chosen.gammaCorrection() ? 0 : READ_STORED_SAMPLES) | (options != null ? READ_COLOUR : 0)
                | (chosen.exactLinear() ? READ_EXACT_LINEAR : 0) | (chosen.untaggedAsSRGB() ? READ_UNTAGGED_SRGB : 0)
                | (strips || sampled ? READ_ANY_SIZE : 0)
                | (chosen.metadata() ? READ_METADATA : 0) | (chosen.unknownChunks() ? READ_UNKNOWN_CHUNKS : 0);
        long[] opened = new long[3]; // handle, width, height
        String[] cause = new String[1];
        int failure = openImage(input.file, input.data, input.length, input.stream, flags, opened, cause);
        if (failure != 0) throw failure(input.name, failure, cause[0]);
        boolean done = false;
        try {
            ColourInfo colour = options != null ? colourInfo(input.name, opened[0], chosen) : null;
            long[] size = {opened[1], opened[2]};
            if (sampled) {
                failure = sampleImage(opened[0], chosen.samplingValues(), size, cause);
                if (failure == INVALID) throw new IllegalArgumentException(input.name + ": " + cause[0]);
                if (failure != 0) throw failure(input.name, failure, cause[0]);
                if (!strips && size[0] * size[1] > MAX_PIXELS) {
                    throw new ImageTooLargeException(input.name + ": too large to load: " + size[0] + " x "
                            + size[1] + " pixels, more than the limit of " + MAX_PIXELS + " pixels");
                }
            }
            done = true;
            return new Opened(input, opened[0], (int) size[0], size[1], colour);
        } finally {
            if (!done) closeImage(opened[0]);
        }
    }

    /**
     * The next {@code rows} rows of an open image into the first {@code rows * width} elements
     * of the planes of {@code image}; with {@code whole}, a failure leaves the planes unchanged.
     */
    static void readRows(Opened opened, Image image, int rows, boolean whole) throws IOException {
        String[] cause = new String[1];
        int failure = readImage(opened.handle, opened.input.data, opened.input.stream, image.red, image.green,
                image.blue, image.alpha, rows, whole, cause);
        if (failure != 0) throw failure(opened.input.name, failure, cause[0]);
    }

    /** The colour information of an open image; fails when the options ask for an ICC profile it lacks. */
    private static ColourInfo colourInfo(String name, long handle, ReadOptions options) throws IOException {
        int[] ints = new int[COLOUR_INTS];
        double[] doubles = new double[COLOUR_DOUBLES];
        if (!colourInfo(handle, ints, doubles)) throw new IOException(name + ": no colour information");
        if (!options.iccProfile()) return new ColourInfo(ints, doubles, null, null);
        if (ints[COLOUR_HAS_ICC] == 0) {
            throw new IOException(name + ": has no ICC profile (iCCP chunk), which the options ask for");
        }
        return new ColourInfo(ints, doubles,
                new String(iccProfile(handle, true), java.nio.charset.StandardCharsets.ISO_8859_1),
                iccProfile(handle, false));
    }

    /** The metadata of an open image whose rows were read. */
    private static Metadata metadataOf(String name, long handle) throws IOException {
        byte[] bytes = metadata(handle);
        if (bytes == null) throw new IOException(name + ": not enough native memory for its metadata");
        return Metadata.parse(bytes);
    }

    /** Every save to a path: the file system's branch, once. */
    private static void writeTo(Path path, Image image, WriteOptions options, Executor executor) throws IOException {
        Objects.requireNonNull(path, "path");
        Objects.requireNonNull(image, "image");
        String name = path.toString();
        if (onDefaultFileSystem(path)) {
            save(name, nativeName(path), image, options, executor);
            return;
        }
        byte[] png = save(name, null, image, options, executor);
        try (OutputStream out = Files.newOutputStream(path)) {
            out.write(png);
        }
    }

    /** Every save to bytes. */
    private static byte[] encodeBytes(Image image, WriteOptions options, Executor executor) throws IOException {
        Objects.requireNonNull(image, "image");
        return save(BYTES, null, image, options, executor);
    }

    /**
     * Every save: checks the image, encodes it under the options in bands (one on the calling
     * thread without an executor or for an image too small to split; otherwise on the
     * executor's threads and the calling thread), and puts the file at {@code file} (the bytes
     * of a name) or, when that is null, returns its bytes. A failure throws with whatever was
     * at the file as it was.
     */
    private static byte[] save(String name, byte[] file, Image image, WriteOptions options, Executor executor)
            throws IOException {
        checkImage(image);
        int[] values = options.nativeValues();
        double gamma = options.nativeGamma();
        int bands = executor == null ? 1
                : bandCount(image.width, image.height, BandedSave.parallelismOf(executor), values, gamma);
        long[] handle = new long[1];
        String[] cause = new String[1];
        byte[] metadata = options.metadata() != null ? options.metadata().serialize() : null;
        int failure = newBands(image.width, image.height, bands, 0, values, gamma, metadata, image.red, image.green,
                image.blue, image.alpha, handle, cause);
        if (failure != 0) throw writeFailure(name, failure, cause[0]);
        long job = handle[0];
        try {
            BandedSave.BandCoder coder = band -> {
                String[] why = new String[1];
                int code = encodeBand(job, band, image.red, image.green, image.blue, image.alpha, why);
                if (code != 0) throw writeFailure(name, code, why[0]);
            };
            if (bands == 1) {
                coder.encode(0);
            } else {
                BandedSave.run(bands, coder, executor);
            }
            byte[][] encoded = new byte[1][];
            failure = finishBands(job, file, encoded, cause);
            if (failure != 0) throw writeFailure(name, failure, cause[0]);
            return encoded[0];
        } finally {
            freeBands(job);
        }
    }

    // The failure codes the internal natives return: the values of the codec's Failure
    // (codec/status.h), which the bridge passes on unchanged and checks against these
    // constants at compile time (bridge/jni_support.cpp), with every other constant below.
    private static final int NO_SUCH_FILE = 1;
    private static final int ACCESS_DENIED = 2;
    private static final int SYSTEM = 3;
    private static final int NOT_PNG = 4;
    private static final int TOO_LARGE = 5;
    private static final int DAMAGED = 6;
    private static final int NO_MEMORY = 7;
    private static final int INVALID = 8;

    // The flags of openImage.
    private static final int READ_FULL_PRECISION = 1;
    private static final int READ_STORED_SAMPLES = 2;
    private static final int READ_COLOUR = 4;
    private static final int READ_EXACT_LINEAR = 8;
    private static final int READ_UNTAGGED_SRGB = 16;
    private static final int READ_ANY_SIZE = 128;

    // The elements of the array of sampleImage (ReadOptions.samplingValues).
    static final int SAMPLING_X = 0;
    static final int SAMPLING_Y = 1;
    static final int SAMPLING_WIDTH = 2;
    static final int SAMPLING_HEIGHT = 3;
    static final int SAMPLING_STEP = 4;
    static final int SAMPLING_BOX = 5;
    static final int SAMPLING_COUNT = 6;
    private static final int READ_METADATA = 32;
    private static final int READ_UNKNOWN_CHUNKS = 64;

    // The elements of the option array of the saves (WriteOptions.nativeValues).
    static final int OPTION_BIT_DEPTH = 0;
    static final int OPTION_LAYOUT = 1;
    static final int OPTION_DROP_ALPHA = 2;
    static final int OPTION_DROP_COLOUR = 3;
    static final int OPTION_LEVEL = 4;
    static final int OPTION_CHUNK = 5;
    static final int OPTION_INTENT = 6;
    static final int OPTION_ENCODE_SRGB = 7;
    static final int OPTION_CLAMP_BYTES = 8;
    static final int OPTION_ENCODE_POWER = 9;
    static final int OPTION_KEPT_SRGB_INTENT = 10;
    static final int OPTION_KEPT_GAMMA = 11;
    static final int OPTION_KEPT_HAS_CHROMATICITIES = 12;
    static final int OPTION_KEPT_CHROMATICITIES = 13;
    static final int OPTION_ROW_FILTER = 21;
    static final int OPTION_COUNT = 22;

    // The elements of the colour information colourInfo fills: ints, then doubles.
    static final int COLOUR_TYPE = 0;
    static final int COLOUR_BIT_DEPTH = 1;
    static final int COLOUR_SRGB_INTENT = 2;
    static final int COLOUR_HAS_GAMMA = 3;
    static final int COLOUR_HAS_CHROMATICITIES = 4;
    static final int COLOUR_HAS_ICC = 5;
    static final int COLOUR_SIGNIFICANT_BITS = 6;
    static final int COLOUR_TRANSFER_KIND = 10; // Transfer.Kind's ordinal
    static final int COLOUR_TRANSFER_EXACT = 11;
    static final int COLOUR_INTS = 12;
    static final int COLOUR_GAMMA = 0;
    static final int COLOUR_CHROMATICITIES = 1;
    static final int COLOUR_TRANSFER_GAMMA = 9;
    static final int COLOUR_DOUBLES = 10;

    /** The exception for a failure code of a load or a save, naming the file; a cause of null is a lack of native memory. */
    private static IOException failure(String name, int failure, String cause) {
        if (cause == null) cause = "not enough native memory";
        switch (failure) {
            case NO_SUCH_FILE:
                return new NoSuchFileException(name, null, cause);
            case ACCESS_DENIED:
                return new AccessDeniedException(name, null, cause);
            case SYSTEM:
                return new FileSystemException(name, null, cause);
            case NOT_PNG:
                return new NotPNGException(name + ": not a PNG file (" + cause + ")");
            case TOO_LARGE:
                return new ImageTooLargeException(name + ": too large to load: " + cause);
            case DAMAGED:
                return new DamagedPNGException(name + ": damaged PNG data: " + cause);
            default:
                return new IOException(name + ": " + cause);
        }
    }

    /** A save fails on the file system, or on an image the options refuse (the caller's error), or in encoding. */
    static IOException writeFailure(String name, int code, String cause) {
        switch (code) {
            case NO_SUCH_FILE:
            case ACCESS_DENIED:
            case SYSTEM:
                return failure(name, code, cause);
            case INVALID:
                throw new IllegalArgumentException(name + ": " + cause);
            default:
                return new IOException(name + ": could not be encoded: " + (cause != null ? cause : "not enough native memory"));
        }
    }

    static boolean onDefaultFileSystem(Path path) {
        return path.getFileSystem() == FileSystems.getDefault();
    }
    /** The JVM's file-name encoding, in which java.nio names the files of the default file system. */
    private static final Charset FILE_NAMES = fileNameEncoding();

    private static Charset fileNameEncoding() {
        String name = System.getProperty("sun.jnu.encoding");
        try {
            if (name != null) return Charset.forName(name);
        } catch (IllegalArgumentException e) {
            // not a charset this JVM has: fall through to the default, as java.nio does
        }
        return Charset.defaultCharset();
    }

    /**
     * The bytes java.nio passes to the system for {@code path}, a path of the default file system.
     * A path java.nio made from bytes (a name listed in a folder) that do not survive the trip
     * through a string in the file-name encoding ({@code \xff.png} under UTF-8, a UTF-8
     * {@code caf\u00e9.png} under the C locale) would name another file by its string: its
     * bytes then come from its URI, which java.nio makes from the bytes themselves.
     */
    static byte[] nativeName(Path path) {
        String name = path.toString();
        // Windows names files in UTF-16: the name goes as UTF-8, which the library converts.
        if (NativeLibrary.onWindows()) return name.getBytes(StandardCharsets.UTF_8);
        try {
            ByteBuffer bytes = FILE_NAMES.newEncoder().encode(CharBuffer.wrap(name));
            if (path.getFileSystem().getPath(name).equals(path)) {
                byte[] array = new byte[bytes.remaining()];
                bytes.get(array);
                return array;
            }
        } catch (CharacterCodingException | InvalidPathException e) {
            // the string is not the path's name: its bytes come from the URI below
        }
        return uriBytes(path.toAbsolutePath().toUri().getRawPath());
    }

    /** The bytes a URI's raw path stands for: its characters, each %XX the byte XX. */
    private static byte[] uriBytes(String raw) {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream(raw.length());
        for (int i = 0; i < raw.length(); i++) {
            char c = raw.charAt(i);
            if (c == '%' && i + 2 < raw.length()) {
                bytes.write(Integer.parseInt(raw.substring(i + 1, i + 3), 16));
                i += 2;
            } else {
                bytes.write(c); // java.nio quotes every byte that is not printable ASCII
            }
        }
        return bytes.toByteArray();
    }

    /** The bytes of a stream up to its end, in an array that may be longer than they are. */
    private static final class Encoded {
        byte[] bytes = new byte[1 << 16];
        int length;
    }

    private static Encoded readAll(InputStream in, String name) throws IOException {
        Encoded data = new Encoded();
        for (int got; (got = in.read(data.bytes, data.length, data.bytes.length - data.length)) >= 0; ) {
            data.length += got;
            if (data.length == data.bytes.length) {
                if (data.length == MAX_ARRAY) {
                    throw new ImageTooLargeException(name + ": more than a byte array holds");
                }
                data.bytes = Arrays.copyOf(data.bytes, (int) Math.min(MAX_ARRAY, 2L * data.length));
            }
        }
        return data;
    }

    private static final int MAX_ARRAY = Integer.MAX_VALUE - 8;

    /** Throws NullPointerException or IllegalArgumentException unless {@code image} is one a save takes. */
    static void checkImage(Image image) {
        Objects.requireNonNull(image, "image");
        int n = checkedPixels(image.width, image.height);
        checkPlane("red", image.red, n);
        checkPlane("green", image.green, n);
        checkPlane("blue", image.blue, n);
        checkPlane("alpha", image.alpha, n);
    }


    /**
     * An image of the given size over the planes of {@code reuse} when they fit, else over new
     * ones; at most {@link #MAX_PIXELS} pixels.
     */
    static Image imageOver(int width, int height, Image reuse) {
        int n = width * height; // at most MAX_PIXELS, as the decode reports
        if (reuse != null && holds(reuse.red, n) && holds(reuse.green, n) && holds(reuse.blue, n)
                && holds(reuse.alpha, n) && distinct(reuse.red, reuse.green, reuse.blue, reuse.alpha)) {
            return new Image(width, height, reuse.red, reuse.green, reuse.blue, reuse.alpha);
        }
        // Not Image(width, height), which refuses a side that a save could not take: a strip
        // of a read may be wider.
        return new Image(width, height, new float[n], new float[n], new float[n], new float[n]);
    }

    private static boolean holds(float[] plane, int n) {
        return plane != null && plane.length >= n;
    }

    private static boolean distinct(float[] a, float[] b, float[] c, float[] d) {
        return a != b && a != c && a != d && b != c && b != d && c != d;
    }

    private static int checkedPixels(int width, int height) {
        if (width <= 0 || height <= 0) {
            throw new IllegalArgumentException("size must be positive: " + width + " x " + height);
        }
        if (width > MAX_DIMENSION || height > MAX_DIMENSION) {
            throw new IllegalArgumentException("a side exceeds " + MAX_DIMENSION + ": " + width + " x " + height);
        }
        long n = (long) width * height;
        if (n > MAX_PIXELS) {
            throw new IllegalArgumentException("more than " + MAX_PIXELS + " pixels: " + width + " x " + height);
        }
        return (int) n;
    }

    private static void checkPlane(String name, float[] plane, int n) {
        if (plane == null) throw new IllegalArgumentException(name + " plane is null");
        if (plane.length < n) {
            throw new IllegalArgumentException(name + " plane holds " + plane.length + " samples, needs " + n);
        }
    }

    /**
     * Saves four planes as an 8-bit RGBA PNG file, replacing any file at {@code path}.
     *
     * <p>Each sample becomes a byte as follows: values above 1.0 count as 1.0, the value
     * times 255 is truncated toward zero and its low eight bits are kept. So 0.5 gives 127,
     * 0.999 gives 254, -0.5 gives 129, and NaN gives 0. The file holds only the header, the
     * image data and the end chunk, compressed with libpng's defaults.
     *
     * <p>Nothing happens, and nothing at {@code path} changes, when an argument is null, a
     * size is not positive, the image has more than {@code Integer.MAX_VALUE - 8} pixels,
     * an array holds fewer than {@code width * height} elements, or libpng refuses the
     * size. The arrays are never modified; elements past {@code width * height} are ignored.
     *
     * <p>A save goes where {@code fopen(path, "wb")} would (the kernel's protections of
     * links and sticky folders apply as to {@code fopen}) and never leaves a partial file in
     * place of an existing one: the image goes to a new file in the same folder, renamed over
     * the old one once it is complete and synced, and keeping the old one's owner, group,
     * permission bits, ACL and extended attributes; where that cannot be done (hard links,
     * another user's file) the file is written in place after a synced backup copy beside
     * it. Readers of the path see the old file or the new one. A file this process may not
     * write is left alone. The whole rule, and what a killed save leaves: docs/saving.md.
     *
     * <p>The path is taken as Linux and java.nio take it, as UTF-8; a string that names no
     * file (an unpaired surrogate, a NUL character) writes nothing.
     *
     * @param path the file to write
     * @param width the width in pixels
     * @param height the height in pixels
     * @param red the red plane, at least {@code width * height} elements
     * @param green the green plane, at least {@code width * height} elements
     * @param blue the blue plane, at least {@code width * height} elements
     * @param alpha the alpha plane, at least {@code width * height} elements
     */
    public static native void savePNG(String path, int width, int height,
            float[] red, float[] green, float[] blue, float[] alpha);

    /**
     * Decodes a PNG file and holds its image in the library, as the calling thread's pending
     * image, until {@link #getLoadData} takes it, the thread's next {@code loadPNG}, or the
     * end of the thread (see the class description for threads).
     *
     * <p>Any valid PNG loads: every colour type and bit depth, interlaced or not, is read as
     * 8-bit RGBA (16-bit samples keep their high byte; palette and grey images become RGB;
     * a tRNS chunk becomes alpha; images without alpha are opaque). A file that states its
     * gamma is corrected to linear (screen gamma 1.0).
     *
     * <p>Element 0 of {@code widthOut} and {@code heightOut} receives the image size; no
     * other element is written. A failed load (missing or unreadable file, not a PNG,
     * damaged data, an image of more than {@code Integer.MAX_VALUE - 8} pixels, no
     * memory, a null path or one that names no file, as {@link #savePNG} takes paths)
     * reports 0 x 0 and releases the image still pending on the calling thread; the images
     * of other threads are never touched. An array that is null or empty
     * receives nothing.
     *
     * @param path the file to read
     * @param widthOut receives the width in element 0
     * @param heightOut receives the height in element 0
     */
    public static native void loadPNG(String path, int[] widthOut, int[] heightOut);

    /**
     * Copies a pending image into four arrays and releases it in the library: the image of
     * the calling thread's last {@link #loadPNG} when it succeeded and is still pending;
     * when the calling thread has none, the most recent image still pending on another thread
     * that was loaded after the calling thread's own last {@code loadPNG} (see the class
     * description for threads).
     *
     * <p>Element {@code y * width + x} of each array receives the sample of pixel (x, y)
     * divided by 255; elements past {@code width * height} keep their values.
     *
     * <p>When no such image is pending (nothing loaded, the last load failed, or the image
     * was already fetched) nothing is written. When any array is null or holds fewer than
     * {@code width * height} elements, nothing is written and the image stays pending, so
     * the call can be repeated with the right arrays.
     *
     * @param red receives the red plane
     * @param green receives the green plane
     * @param blue receives the blue plane
     * @param alpha receives the alpha plane
     */
    public static native void getLoadData(float[] red, float[] green, float[] blue, float[] alpha);

    // ---- Internal: the natives of the one read path and the one save path (bridge/read_natives.cpp,
    // bridge/save_natives.cpp). Not part of the API; each reports its outcome as a failure code
    // (0 for success) with its cause in element 0 of `cause`.

    /**
     * Internal. Opens the file named by {@code file} (the bytes of its name) or, when it is
     * null, {@code stream} read through the buffer {@code data}, or without a stream the first
     * {@code length} bytes of {@code data}, and reads its header under {@code flags}
     * ({@code READ_*}). On success {@code image} receives a handle, the width and the height;
     * the handle is the caller's alone and must be passed to {@link #closeImage} exactly once.
     * An exception of the stream is thrown as it is.
     */
    static native int openImage(byte[] file, byte[] data, int length, InputStream stream, int flags, long[] image,
            String[] cause);

    /**
     * Internal. Chooses the pixels an open image hands over before its first read
     * ({@code SAMPLING_*} elements: a rectangle, a step, whether boxes are averaged); the
     * result's width and height go to {@code size}.
     */
    static native int sampleImage(long handle, long[] sampling, long[] size, String[] cause);

    /**
     * Internal. Decodes the next {@code rows} rows of an open image's result into planes of at
     * least {@code rows * width} samples, from their first element; {@code data} and
     * {@code stream} are what it was opened on, if anything. With {@code whole} a failure leaves
     * the planes unchanged. A handle that is not live is an {@link IllegalArgumentException}.
     */
    static native int readImage(long handle, byte[] data, InputStream stream, float[] red, float[] green,
            float[] blue, float[] alpha, int rows, boolean whole, String[] cause);

    /** Internal. The colour information of an image opened with {@code READ_COLOUR}, {@code COLOUR_*} elements. */
    static native boolean colourInfo(long handle, int[] ints, double[] doubles);

    /**
     * Internal. The metadata of an image opened with {@code READ_METADATA}, once read, as the
     * byte string of {@link Metadata#parse}; null without memory.
     */
    static native byte[] metadata(long handle);

    /** Internal. The ICC profile (or its name) of an image opened with {@code READ_COLOUR}; null without one. */
    static native byte[] iccProfile(long handle, boolean name);

    /**
     * Internal. Closes a handle of {@link #openImage}; one that is not live (never given,
     * closed, or in use) is an {@link IllegalArgumentException}.
     */
    static native void closeImage(long handle);

    /** Internal. Sets the bound of {@link #CACHE_BYTES_PROPERTY} for the process. */
    static native void setImageCache(long bytes);

    /** Internal. Sets, for the process, whether the natives pin the planes ({@link #collectorPinsRegions}) or copy them. */
    static native void setPinning(boolean on);

    /**
     * Internal. How many bands a save of this size under the option values of
     * {@link WriteOptions#nativeValues} is split into for {@code parallelism} threads.
     */
    static native int bandCount(int width, int height, int parallelism, int[] options, double gamma);

    /**
     * Internal. A new save in {@code bands} bands under the option values and metadata (the
     * byte string of {@link Metadata#serialize}, or null), its handle in {@code handle}; pass
     * it to {@link #freeBands} once. A palette layout reads the planes first. With
     * {@code bandRows} above 0, a strip save: every band but the last holds that many rows,
     * and each band's planes hold its rows alone ({@link #keepStripRows} before each band's
     * {@link #encodeBand}, but the last's); the planes given here are then null, and a palette
     * layout is refused.
     */
    static native int newBands(int width, int height, int bands, int bandRows, int[] options, double gamma,
            byte[] metadata, float[] red, float[] green, float[] blue, float[] alpha, long[] handle, String[] cause);

    /**
     * Internal. For a strip save, keeps from band {@code band}'s planes the rows the next band
     * reads above itself; called before that band's {@link #encodeBand}, on the strip's thread.
     */
    static native int keepStripRows(long bands, int band, float[] red, float[] green, float[] blue, float[] alpha,
            String[] cause);

    /** Internal. Encodes one band of the planes; distinct bands may run at once on any threads. */
    static native int encodeBand(long bands, int band, float[] red, float[] green, float[] blue, float[] alpha,
            String[] cause);

    /**
     * Internal. For a strip save, writes the bands encoded so far that follow those written, in
     * order (the header chunks first): into a spool beside the file named by {@code file}, or,
     * when it is null, as a new array in element 0 of {@code encoded} (left null when none are
     * ready).
     */
    static native int writeBands(long bands, byte[] file, byte[][] encoded, String[] cause);

    /**
     * Internal. Joins the encoded bands into a PNG file at the file named by {@code file} or,
     * when it is null, into a new array in element 0 of {@code encoded}; after
     * {@link #writeBands}, the rest of the file: the spool put at the file, or the bytes not
     * yet handed over.
     */
    static native int finishBands(long bands, byte[] file, byte[][] encoded, String[] cause);

    /** Internal. Frees a save of {@link #newBands}. */
    static native void freeBands(long bands);
}

package libpng;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.Arrays;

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
 * <p>{@link #read} and {@link #write} are the Java API: they check their arguments and throw
 * exceptions. Underneath are three native methods, {@link #savePNG}, {@link #loadPNG} and
 * {@link #getLoadData}, which report no errors and raise no exceptions: a failed save is
 * silent, a failed load reports a size of 0 x 0, which no valid PNG file has.
 *
 * <p>Threads: every method may run on any number of threads at once, and {@link #read}
 * decodes and converts in parallel, with no lock shared between threads. A native load is
 * two calls, {@code loadPNG} then {@code getLoadData}, and each thread has its own pending
 * image: {@code loadPNG} replaces the calling thread's, {@code getLoadData} takes the calling
 * thread's. A thread with none pending takes the most recent image still pending that
 * another thread loaded after this thread's own last {@code loadPNG}, so a load on one thread
 * followed by its fetch on another (as in a pipeline whose stages move between pool threads)
 * works; a thread whose own load has just failed never receives an image loaded before it.
 * Such a hand-over between threads takes the most recent image, so as before it must not
 * overlap with loads on other threads: a fetch on a thread with none pending would take
 * whichever of them came last, even one made by {@link #read}. Pairs on one thread, and
 * {@link #read}, need no such care.
 * A thread that loads and never fetches holds the decoded image, 4 bytes per pixel, in the
 * library until its next {@code loadPNG} or until the thread ends. The pending image belongs
 * to the platform thread that makes the calls: a virtual thread that blocks between the two
 * natives may resume on another carrier thread and then fetch another image or none, so a
 * virtual thread should not block between them; {@link #read} never does.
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
     * (default {@code java.io.tmpdir}); it must allow executing files.
     */
    public static final String TMPDIR_PROPERTY = "vantrel.tmpdir";

    static {
        NativeLibrary.load();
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
        /** Alpha samples (0.0 transparent, 1.0 opaque), laid out as {@link #red}. */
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
     * Reads a PNG file into four new planes: {@link #loadPNG}, then {@link #getLoadData} on the
     * same thread. Safe on any number of threads at once.
     *
     * @param path the file to read
     * @return the image
     * <p>A file that does not load gives an exception whose message names the file and says
     * why: it cannot be read, it is not a PNG file (its first bytes are not the signature),
     * its image is too large (the message gives its size and the limit it exceeds), or its
     * data is damaged.
     *
     * @throws NoSuchFileException if there is no file at {@code path}
     * @throws AccessDeniedException if the file may not be read
     * @throws IOException if the file cannot be read, is not a PNG file, its image has more
     *     than {@link #MAX_PIXELS} pixels or a side over {@link #MAX_DIMENSION}, or its data
     *     is damaged
     * @throws OutOfMemoryError if the Java heap cannot hold the planes
     */
    public static Image read(Path path) throws IOException {
        return read(path, null);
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
     * @throws IOException if the file cannot be read, is not a valid PNG file or is damaged,
     *     or its image has more than {@link #MAX_PIXELS} pixels; {@code reuse} is unchanged
     * @throws OutOfMemoryError if the Java heap cannot hold new planes
     */
    public static Image read(Path path, Image reuse) throws IOException {
        String name = path.toString();
        int[] width = new int[1];
        int[] height = new int[1];
        loadPNG(name, width, height);
        if (width[0] > 0 && height[0] > 0) {
            Image image = imageOver(width[0], height[0], reuse);
            getLoadData(image.red, image.green, image.blue, image.alpha);
            return image;
        }
        throw readFailure(path);
    }

    private static final byte[] SIGNATURE = {(byte) 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

    /**
     * Why the file at {@code path} did not load, from its first bytes: the natives report
     * only 0 x 0. The header gives the size of an image too large to load.
     */
    private static IOException readFailure(Path path) {
        String name = path.toString();
        byte[] head = new byte[24];  // the signature, then IHDR's length, type, width and height
        int n = 0;
        try (InputStream in = Files.newInputStream(path)) {
            n = readFully(in, head);
        } catch (NoSuchFileException e) {
            return new NoSuchFileException(name);
        } catch (AccessDeniedException e) {
            return new AccessDeniedException(name, null, "not readable (permission denied)");
        } catch (IOException e) {
            String reason = e instanceof FileSystemException ? ((FileSystemException) e).getReason() : e.getMessage();
            return new IOException(name + ": not readable (" + reason + ")", e);
        }
        if (n < SIGNATURE.length || !Arrays.equals(Arrays.copyOf(head, SIGNATURE.length), SIGNATURE)) {
            return new IOException(name + ": not a PNG file (it does not start with the PNG signature)");
        }
        boolean header = n == head.length && head[12] == 'I' && head[13] == 'H' && head[14] == 'D' && head[15] == 'R';
        long width = header ? unsigned32(head, 16) : 0;
        long height = header ? unsigned32(head, 20) : 0;
        if (width == 0 || height == 0 || width > Integer.MAX_VALUE || height > Integer.MAX_VALUE) {
            return new IOException(name + ": damaged PNG data (no valid header)");
        }
        String size = width + " x " + height + " pixels";
        if (width > MAX_DIMENSION || height > MAX_DIMENSION) {
            return new IOException(name + ": too large to load: " + size + ", a side over libpng's limit of "
                    + MAX_DIMENSION);
        }
        if (width * height > MAX_PIXELS) {
            return new IOException(name + ": too large to load: " + size + ", more than the limit of "
                    + MAX_PIXELS + " pixels");
        }
        return new IOException(name + ": damaged PNG data (or too little native memory for its " + size + ")");
    }

    private static long unsigned32(byte[] b, int at) {
        return (b[at] & 0xFFL) << 24 | (b[at + 1] & 0xFFL) << 16 | (b[at + 2] & 0xFFL) << 8 | (b[at + 3] & 0xFFL);
    }

    /**
     * Writes an image as an 8-bit RGBA PNG file, replacing any file at {@code path}; see
     * {@link #savePNG} for how samples become bytes and how a file is replaced.
     *
     * <p>It returns normally only when the file at {@code path} holds the new image, and
     * throws whenever it was not completely written (no space, a file-size limit, a file
     * that may not be written). It learns the outcome from the file's identity: a save
     * creates or replaces a file only by renaming a complete temporary file over it, so the
     * file at {@code path} is then a new one. Two cases are checked otherwise. A path that
     * is not a regular file (a pipe, a device) receives a copy of the image saved into a
     * private temporary file, so every failure to write it is seen. A file that kept its
     * identity was written in place (its folder refuses new files) or not at all; its
     * bytes are compared with a fresh save of the image into a private temporary file,
     * which doubles the work of that rare case.
     *
     * @param path the file to write
     * @param image the image; its planes are not modified
     * @throws IllegalArgumentException if a size is not positive, a side exceeds
     *     {@link #MAX_DIMENSION}, the image has more than {@link #MAX_PIXELS} pixels, or a
     *     plane is null or holds fewer than {@code width * height} samples
     * @throws NoSuchFileException if the folder of {@code path} does not exist
     * @throws AccessDeniedException if the file or its folder is not writable
     * @throws IOException if the file could not be written completely; whatever was at
     *     {@code path} is then as it was, unless it was written in place
     */
    public static void write(Path path, Image image) throws IOException {
        int n = checkedPixels(image.width, image.height);
        checkPlane("red", image.red, n);
        checkPlane("green", image.green, n);
        checkPlane("blue", image.blue, n);
        checkPlane("alpha", image.alpha, n);
        Path absolute = path.toAbsolutePath();
        Path folder = absolute.getParent();
        if (folder != null && !Files.isDirectory(folder)) throw new NoSuchFileException(folder.toString());
        if (Files.exists(absolute) ? !Files.isWritable(absolute) : folder != null && !Files.isWritable(folder)) {
            throw new AccessDeniedException(absolute.toString());
        }
        BasicFileAttributes before = attributesOrNull(absolute);
        if (before != null && before.isOther()) {
            writeThroughCopy(absolute, image);
            return;
        }
        save(absolute, image);
        if (replaced(absolute, before)) return;
        if (before != null && before.isRegularFile() && holdsImage(absolute, image)) return;
        throw new IOException(absolute + ": could not be written");
    }

    private static void save(Path path, Image image) {
        savePNG(path.toString(), image.width, image.height, image.red, image.green, image.blue, image.alpha);
    }

    /** The attributes of the file {@code path} names, links followed; null when there is none. */
    private static BasicFileAttributes attributesOrNull(Path path) throws IOException {
        try {
            return Files.readAttributes(path, BasicFileAttributes.class);
        } catch (NoSuchFileException e) {
            return null;
        }
    }

    /**
     * Whether a save made {@code path} a complete new file. The natives create a file, or
     * replace one, only by renaming a completely written temporary file over it, so a new
     * regular file, or one with a new identity (device and inode), was written in full.
     */
    private static boolean replaced(Path path, BasicFileAttributes before) throws IOException {
        BasicFileAttributes after = attributesOrNull(path);
        if (after == null || !after.isRegularFile()) return false;
        if (before == null) return true;
        Object key = after.fileKey();
        return key != null && !key.equals(before.fileKey());
    }

    /**
     * Whether the file at {@code path} holds exactly the bytes a save of {@code image} gives:
     * the check for a file that kept its identity, which the natives wrote in place (a folder
     * that refuses new files) or not at all. The encoding is deterministic, so a fresh save
     * into a private temporary file is the reference.
     */
    private static boolean holdsImage(Path path, Image image) throws IOException {
        Path copy;
        try {
            copy = savedCopy(image);
        } catch (IOException e) {
            return false;  // no reference, so the file cannot be shown to hold the image
        }
        try (InputStream expected = Files.newInputStream(copy); InputStream actual = Files.newInputStream(path)) {
            byte[] a = new byte[1 << 16];
            byte[] b = new byte[1 << 16];
            for (;;) {
                int n = readFully(expected, a);
                if (readFully(actual, b) != n || !Arrays.equals(a, b)) return false;
                if (n < a.length) return true;
            }
        } finally {
            Files.deleteIfExists(copy);
        }
    }

    private static int readFully(InputStream in, byte[] buffer) throws IOException {
        int n = 0;
        for (int got; n < buffer.length && (got = in.read(buffer, n, buffer.length - n)) > 0; ) n += got;
        Arrays.fill(buffer, n, buffer.length, (byte) 0);
        return n;
    }

    /**
     * Writes to a path that is not a regular file (a pipe, a device): the image is saved
     * into a private temporary file, checked, and then copied, so that any failure to write
     * the path is reported.
     */
    private static void writeThroughCopy(Path path, Image image) throws IOException {
        Path copy = savedCopy(image);
        try (OutputStream out = Files.newOutputStream(path)) {
            Files.copy(copy, out);
        } catch (FileSystemException e) {
            throw e;  // names the file already
        } catch (IOException e) {
            throw new IOException(path + ": could not be written (" + e.getMessage() + ")", e);
        } finally {
            Files.deleteIfExists(copy);
        }
    }

    /** The image saved into a new private temporary file, which the caller removes. */
    private static Path savedCopy(Image image) throws IOException {
        Path copy = Files.createTempFile("vantrel-", ".png");
        try {
            BasicFileAttributes before = Files.readAttributes(copy, BasicFileAttributes.class);
            save(copy, image);
            if (!replaced(copy, before)) throw new IOException(copy + ": could not be written");
            return copy;
        } catch (IOException | RuntimeException | Error e) {
            Files.deleteIfExists(copy);
            throw e;
        }
    }

    /** An image of the given size over the planes of {@code reuse} when they fit, else over new ones. */
    private static Image imageOver(int width, int height, Image reuse) {
        int n = width * height; // at most MAX_PIXELS, as loadPNG reports
        if (reuse != null && holds(reuse.red, n) && holds(reuse.green, n) && holds(reuse.blue, n)
                && holds(reuse.alpha, n) && distinct(reuse.red, reuse.green, reuse.blue, reuse.alpha)) {
            return new Image(width, height, reuse.red, reuse.green, reuse.blue, reuse.alpha);
        }
        return new Image(width, height);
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
     * <p>A save never leaves a partial file in place of an existing one: the image goes to a
     * new temporary file in the same folder, with a hidden name ({@code .NAME.vantrel-PID-N.tmp}),
     * which is renamed over the file only once it is completely written and flushed to the
     * storage. A save that fails removes it; one that is killed leaves the old file intact
     * and at most that temporary file. Readers of the path see the old file or the new one.
     * An existing file keeps its permission bits (a new one gets {@code 0666} through the
     * umask, as any new file); a symbolic link stays a link and the file it names is
     * replaced; a path that is not a regular file (a pipe, a device) is written in place,
     * and so is a writable file whose folder refuses new files, where a failure can leave a
     * partial file. A file this process may not write is left alone.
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
}

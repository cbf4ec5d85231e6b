package libpng;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.AccessDeniedException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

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
 * named by the system property {@value #LIBRARY_PROPERTY} when it is set; otherwise with
 * {@code System.loadLibrary("vantrel")} (from {@code java.library.path}); and when that
 * fails, from a copy of the library for this platform carried in the jar under
 * {@code native/OS-ARCH/}, extracted to a private temporary file.
 */
public final class PNG {
    /** System property naming the library file to load, ahead of any other way. */
    public static final String LIBRARY_PROPERTY = "vantrel.library.path";

    /** The largest width or height libpng accepts by default. */
    public static final int MAX_DIMENSION = 1_000_000;

    /** The largest number of pixels: the largest array length every JVM allows. */
    public static final long MAX_PIXELS = Integer.MAX_VALUE - 8;

    /** How the library was loaded, for diagnostics and tests. */
    static String loadedFrom;

    static {
        loadNativeLibrary();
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
     * @throws NoSuchFileException if there is no file at {@code path}
     * @throws IOException if the file cannot be read, is not a valid PNG file or is damaged,
     *     or its image has more than {@link #MAX_PIXELS} pixels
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
        if (!Files.exists(path)) throw new NoSuchFileException(name);
        if (!Files.isReadable(path)) throw new IOException(name + ": not readable");
        throw new IOException(name + ": not a valid PNG file, damaged, or too large to load");
    }

    /**
     * Writes an image as an 8-bit RGBA PNG file, replacing any file at {@code path}; see
     * {@link #savePNG} for how samples become bytes.
     *
     * @param path the file to write
     * @param image the image; its planes are not modified
     * @throws IllegalArgumentException if a size is not positive, a side exceeds
     *     {@link #MAX_DIMENSION}, the image has more than {@link #MAX_PIXELS} pixels, or a
     *     plane is null or holds fewer than {@code width * height} samples
     * @throws NoSuchFileException if the folder of {@code path} does not exist
     * @throws AccessDeniedException if the file or its folder is not writable
     * @throws IOException if the file could not be written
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
        savePNG(absolute.toString(), image.width, image.height, image.red, image.green, image.blue, image.alpha);
        if (!Files.isRegularFile(absolute) || Files.size(absolute) == 0) {
            throw new IOException(absolute + ": could not be written");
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

    // ---- Loading the native library.

    /** The resource folder of this platform's bundled library, such as "native/linux-x86_64". */
    static String platformFolder() {
        String os = System.getProperty("os.name", "").toLowerCase(Locale.ROOT);
        String arch = System.getProperty("os.arch", "").toLowerCase(Locale.ROOT);
        if (os.startsWith("linux")) os = "linux";
        else if (os.startsWith("mac") || os.startsWith("darwin")) os = "macos";
        else if (os.startsWith("windows")) os = "windows";
        if (arch.equals("amd64") || arch.equals("x86_64")) arch = "x86_64";
        else if (arch.equals("arm64")) arch = "aarch64";
        return "native/" + os + "-" + arch;
    }

    private static void loadNativeLibrary() {
        List<String> tried = new ArrayList<>();
        String explicit = System.getProperty(LIBRARY_PROPERTY);
        if (explicit != null && !explicit.isEmpty()) {
            try {
                System.load(new File(explicit).getAbsolutePath());
                loadedFrom = LIBRARY_PROPERTY;
                return;
            } catch (UnsatisfiedLinkError e) {
                tried.add(LIBRARY_PROPERTY + "=" + explicit + ": " + e.getMessage());
            }
        }
        try {
            System.loadLibrary("vantrel");
            loadedFrom = "java.library.path";
            return;
        } catch (UnsatisfiedLinkError e) {
            tried.add("System.loadLibrary(\"vantrel\") in java.library.path="
                    + System.getProperty("java.library.path") + ": " + e.getMessage());
        }
        String resource = platformFolder() + "/" + System.mapLibraryName("vantrel");
        try (InputStream in = PNG.class.getClassLoader().getResourceAsStream(resource)) {
            if (in == null) {
                tried.add("resource " + resource + ": not in the class path");
            } else {
                Path copy = extractedCopy(in, resource.substring(resource.lastIndexOf('.')));
                try {
                    System.load(copy.toString());
                } finally {
                    removeCopy(copy);
                }
                loadedFrom = "resource " + resource;
                return;
            }
        } catch (IOException | UnsatisfiedLinkError e) {
            tried.add("resource " + resource + ": " + e.getMessage());
        }
        throw new UnsatisfiedLinkError("cannot load the native library vantrel; tried "
                + String.join("; ", tried));
    }

    /** Copies the bundled library to a new temporary file only this user can read. */
    private static Path extractedCopy(InputStream in, String suffix) throws IOException {
        Path copy;
        try {
            copy = Files.createTempFile("vantrel-", suffix,
                    PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        } catch (UnsupportedOperationException e) {
            copy = Files.createTempFile("vantrel-", suffix);
        }
        Files.copy(in, copy, StandardCopyOption.REPLACE_EXISTING);
        return copy;
    }

    /** A loaded library no longer needs its file where the system allows removing it. */
    private static void removeCopy(Path copy) {
        try {
            Files.deleteIfExists(copy);
        } catch (IOException e) {
            copy.toFile().deleteOnExit();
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
     * size. A save that fails while writing may leave a partial file. The arrays are never
     * modified; elements past {@code width * height} are ignored.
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
     * memory, a null path) reports 0 x 0 and releases the image still pending on the calling
     * thread; the images of other threads are never touched. An array that is null or empty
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

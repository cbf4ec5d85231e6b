package libpng;

import java.io.IOException;
import java.nio.file.AccessDeniedException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;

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
 * <p>Threads: saves may run on any number of threads at once. A native load is two calls,
 * {@code loadPNG} then {@code getLoadData}, sharing one pending image in the library; an
 * exchange must not overlap with another thread's exchange (overlapping ones never crash the
 * JVM, but one thread may receive the other's image). {@link #read} makes the exchange under
 * a lock and is safe from any thread, as long as no one calls the load natives directly at
 * the same time.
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

    private static final Object LOAD_LOCK = new Object();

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
     * Reads a PNG file into four planes: {@link #loadPNG} and {@link #getLoadData} as one
     * exchange under a lock.
     *
     * @param path the file to read
     * @return the image
     * @throws NoSuchFileException if there is no file at {@code path}
     * @throws IOException if the file cannot be read, is not a valid PNG file or is damaged,
     *     or its image has more than {@link #MAX_PIXELS} pixels
     * @throws OutOfMemoryError if the Java heap cannot hold the planes
     */
    public static Image read(Path path) throws IOException {
        String name = path.toString();
        int[] width = new int[1];
        int[] height = new int[1];
        synchronized (LOAD_LOCK) {
            loadPNG(name, width, height);
            if (width[0] > 0 && height[0] > 0) {
                Image image = new Image(width[0], height[0]);
                getLoadData(image.red, image.green, image.blue, image.alpha);
                return image;
            }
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
     * Decodes a PNG file and holds its image in the library until {@link #getLoadData}.
     *
     * <p>Any valid PNG loads: every colour type and bit depth, interlaced or not, is read as
     * 8-bit RGBA (16-bit samples keep their high byte; palette and grey images become RGB;
     * a tRNS chunk becomes alpha; images without alpha are opaque). A file that states its
     * gamma is corrected to linear (screen gamma 1.0).
     *
     * <p>Element 0 of {@code widthOut} and {@code heightOut} receives the image size; no
     * other element is written. A failed load (missing or unreadable file, not a PNG,
     * damaged data, an image of more than {@code Integer.MAX_VALUE - 8} pixels, no
     * memory, a null path) reports 0 x 0 and releases any image still pending. An array
     * that is null or empty receives nothing.
     *
     * @param path the file to read
     * @param widthOut receives the width in element 0
     * @param heightOut receives the height in element 0
     */
    public static native void loadPNG(String path, int[] widthOut, int[] heightOut);

    /**
     * Copies the image of the last successful {@link #loadPNG} into four arrays and
     * releases it in the library.
     *
     * <p>Element {@code y * width + x} of each array receives the sample of pixel (x, y)
     * divided by 255; elements past {@code width * height} keep their values.
     *
     * <p>When no image is pending (nothing loaded, the last load failed, or the image was
     * already fetched) nothing is written. When any array is null or holds fewer than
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

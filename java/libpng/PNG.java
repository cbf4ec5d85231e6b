package libpng;

/**
 * PNG files to and from float planes, through the native library {@code vantrel}.
 *
 * <p>An image is four planes, red, green, blue and alpha, each {@code width * height}
 * floats in row-major order with the top row first: the sample of pixel (x, y) is element
 * {@code y * width + x}. Nominal values run from 0.0 to 1.0.
 *
 * <p>The native methods report no errors and raise no exceptions. A failed save is
 * silent; a failed load reports a size of 0 x 0, which no valid PNG file has.
 *
 * <p>Saves may run on any number of threads at once. A load is two calls,
 * {@link #loadPNG} then {@link #getLoadData}, that share one pending image in the
 * library: an exchange must not overlap with another thread's exchange. Overlapping
 * exchanges never crash the JVM, but one thread may receive the other's image.
 */
public final class PNG {
    static {
        System.loadLibrary("vantrel");
    }

    private PNG() {}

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

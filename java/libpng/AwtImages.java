package libpng;

import java.awt.Transparency;
import java.awt.color.ColorSpace;
import java.awt.image.BufferedImage;
import java.awt.image.ColorModel;
import java.awt.image.ComponentColorModel;
import java.awt.image.DataBuffer;
import java.awt.image.IndexColorModel;
import java.awt.image.Raster;
import java.awt.image.WritableRaster;

/**
 * Images to and from {@link BufferedImage}, for Swing, ImageIO's other writers and any Java
 * imaging code. The only class of the library that uses {@code java.awt}: {@link PNG} never
 * refers to it, so a headless server or a runtime without the {@code java.desktop} module
 * loads and uses the library as long as it does not call this class.
 *
 * <p>Alpha is straight (not premultiplied) on both sides; a premultiplied
 * {@code BufferedImage} is read through {@link BufferedImage#getRGB}, which divides it out.
 */
public final class AwtImages {
    private AwtImages() {}

    /**
     * The samples of a {@code BufferedImage} as planes, sample for sample as stored: a
     * component image's (grey, grey and alpha, RGB, RGBA; 8, 16 or any other number of bits,
     * also packed) sample s of n bits becomes {@code s / (2^n - 1)}, its colour space ignored,
     * so a 16-bit image keeps its precision; a palette image's entries become their 8-bit
     * components divided by 255. A grey sample goes to red, green and blue; an image without
     * alpha is opaque. Any other image (premultiplied, or a colour model of another kind) is
     * read through {@link BufferedImage#getRGB}, as 8-bit sRGB.
     *
     * <p>For an image ImageIO read from a PNG file, the planes equal those of
     * {@link PNG#load(java.nio.file.Path, ReadOptions)} with full precision and no gamma
     * correction.
     *
     * @param source the image
     * @return new planes of its size
     * @throws IllegalArgumentException if the image is larger than {@link PNG.Image} holds
     * @throws NullPointerException if {@code source} is null
     */
    public static PNG.Image fromBufferedImage(BufferedImage source) {
        java.util.Objects.requireNonNull(source, "source");
        int width = source.getWidth(), height = source.getHeight();
        PNG.Image image = new PNG.Image(width, height);
        ColorModel model = source.getColorModel();
        Raster raster = source.getRaster();
        if (model instanceof IndexColorModel) {
            IndexColorModel palette = (IndexColorModel) model;
            int[] row = new int[width];
            for (int y = 0; y < height; y++) {
                raster.getSamples(0, y, width, 1, 0, row);
                for (int x = 0, i = y * width; x < width; x++, i++) {
                    image.red[i] = palette.getRed(row[x]) / 255f;
                    image.green[i] = palette.getGreen(row[x]) / 255f;
                    image.blue[i] = palette.getBlue(row[x]) / 255f;
                    image.alpha[i] = palette.getAlpha(row[x]) / 255f;
                }
            }
        } else if (!model.isAlphaPremultiplied() && raster.getNumBands() == model.getNumComponents()
                && (model.getNumColorComponents() == 1 || model.getNumColorComponents() == 3)) {
            int colours = model.getNumColorComponents();
            float[][] planes = colours == 1
                    ? new float[][] {image.red, image.alpha}
                    : new float[][] {image.red, image.green, image.blue, image.alpha};
            int[] row = new int[width];
            for (int band = 0; band < raster.getNumBands(); band++) {
                float max = (float) ((1L << model.getComponentSize(band)) - 1);
                float[] plane = planes[band];
                for (int y = 0; y < height; y++) {
                    raster.getSamples(0, y, width, 1, band, row);
                    for (int x = 0, i = y * width; x < width; x++, i++) plane[i] = row[x] / max;
                }
            }
            if (colours == 1) {
                System.arraycopy(image.red, 0, image.green, 0, image.red.length);
                System.arraycopy(image.red, 0, image.blue, 0, image.red.length);
            }
            if (!model.hasAlpha()) java.util.Arrays.fill(image.alpha, 1f);
        } else {
            int[] row = new int[width];
            for (int y = 0; y < height; y++) {
                source.getRGB(0, y, width, 1, row, 0, width);
                for (int x = 0, i = y * width; x < width; x++, i++) {
                    int argb = row[x];
                    image.alpha[i] = (argb >>> 24) / 255f;
                    image.red[i] = ((argb >> 16) & 0xFF) / 255f;
                    image.green[i] = ((argb >> 8) & 0xFF) / 255f;
                    image.blue[i] = (argb & 0xFF) / 255f;
                }
            }
        }
        return image;
    }

    /**
     * An 8-bit {@link BufferedImage#TYPE_INT_ARGB} image of the planes, each sample made a
     * byte by the rule of an 8-bit save ({@link PNG#savePNG}), so it equals what ImageIO
     * reads from the file {@link PNG#write(java.nio.file.Path, PNG.Image)} makes. The same as
     * {@link #toBufferedImage(PNG.Image, WriteOptions)} with {@link WriteOptions#DEFAULT}.
     *
     * @param image the planes; not modified
     * @return a new image of their size
     * @throws IllegalArgumentException if the planes are not ones a save takes
     */
    public static BufferedImage toBufferedImage(PNG.Image image) {
        return toBufferedImage(image, WriteOptions.DEFAULT);
    }

    /**
     * A 16-bit RGBA image of the planes (sRGB colour space, unsigned short samples, straight
     * alpha), each sample made 16 bits by the rule of a 16-bit save ({@link WriteOptions}), so
     * it equals what ImageIO reads from the file a 16-bit RGBA save makes, and
     * {@link #fromBufferedImage} of it gives back every value {@code k / 65535f} exactly. The
     * same as {@link #toBufferedImage(PNG.Image, WriteOptions)} with a bit depth of 16.
     *
     * @param image the planes; not modified
     * @return a new image of their size
     * @throws IllegalArgumentException if the planes are not ones a save takes
     */
    public static BufferedImage toBufferedImage16(PNG.Image image) {
        return toBufferedImage(image, WriteOptions.DEFAULT.withBitDepth(16));
    }

    /**
     * The image a save with these options would store, as a {@code BufferedImage}: its
     * samples are those of the file {@link PNG#write(java.nio.file.Path, PNG.Image, WriteOptions)}
     * makes (bit depth, layout, the 8-bit rule or {@link WriteOptions#withClampedBytes clamping},
     * sRGB or a loaded file's encoding of linear planes), so ImageIO's other writers store
     * what a PNG save would. The layout gives the type: {@link WriteOptions.Layout#RGB} an
     * opaque {@link BufferedImage#TYPE_INT_RGB} (or 16-bit RGB) image, which writers without
     * alpha (JPEG, BMP) take; {@link WriteOptions.Layout#GREY} {@link BufferedImage#TYPE_BYTE_GRAY}
     * (or {@link BufferedImage#TYPE_USHORT_GRAY}); {@link WriteOptions.Layout#RGBA}
     * {@link BufferedImage#TYPE_INT_ARGB} (or 16-bit RGBA); {@link WriteOptions.Layout#GREY_ALPHA}
     * an 8- or 16-bit grey and alpha image. A layout without alpha or colour refuses planes
     * that have them as the save does ({@link WriteOptions#withDropAlpha},
     * {@link WriteOptions#withDropColour}). Compression and colour chunks have no counterpart
     * here; the colour space is sRGB (grey: Java's linear-grey space for 16 bits, as
     * {@code TYPE_USHORT_GRAY} has).
     *
     * <pre>{@code
     * // Linear-light planes as an sRGB JPEG:
     * BufferedImage rgb = AwtImages.toBufferedImage(image, WriteOptions.DEFAULT
     *         .withLayout(WriteOptions.Layout.RGB).withDropAlpha(true)
     *         .withSRGBEncoding(WriteOptions.RenderingIntent.PERCEPTUAL).withClampedBytes(true));
     * ImageIO.write(rgb, "jpg", file);
     * }</pre>
     *
     * @param image the planes; not modified
     * @param options the save whose samples the image holds
     * @return a new image of their size
     * @throws IllegalArgumentException if the planes are not ones a save takes, or the layout
     *     would drop alpha or colour the options do not let it drop (the pixel is named)
     */
    public static BufferedImage toBufferedImage(PNG.Image image, WriteOptions options) {
        PNG.checkImage(image);
        java.util.Objects.requireNonNull(options, "options");
        WriteOptions.Layout layout = options.layout();
        if (layout == WriteOptions.Layout.PALETTE || layout == WriteOptions.Layout.SMALLEST_EXACT
                || (options.bitDepth() != 8 && options.bitDepth() != 16)) {
            throw new IllegalArgumentException("a BufferedImage of layout " + layout + " at " + options.bitDepth()
                    + " bits: AwtImages makes RGBA, RGB, GREY and GREY_ALPHA images of 8 or 16 bits");
        }
        boolean grey = layout == WriteOptions.Layout.GREY || layout == WriteOptions.Layout.GREY_ALPHA;
        boolean alpha = layout == WriteOptions.Layout.RGBA || layout == WriteOptions.Layout.GREY_ALPHA;
        boolean sixteen = options.bitDepth() == 16;
        BufferedImage out;
        if (!sixteen && layout == WriteOptions.Layout.RGBA) {
            out = new BufferedImage(image.width, image.height, BufferedImage.TYPE_INT_ARGB);
        } else if (!sixteen && layout == WriteOptions.Layout.RGB) {
            out = new BufferedImage(image.width, image.height, BufferedImage.TYPE_INT_RGB);
        } else if (layout == WriteOptions.Layout.GREY) {
            out = new BufferedImage(image.width, image.height,
                    sixteen ? BufferedImage.TYPE_USHORT_GRAY : BufferedImage.TYPE_BYTE_GRAY);
        } else {
            ColorSpace space = ColorSpace.getInstance(grey ? ColorSpace.CS_GRAY : ColorSpace.CS_sRGB);
            ColorModel model = new ComponentColorModel(space, alpha, false,
                    alpha ? Transparency.TRANSLUCENT : Transparency.OPAQUE,
                    sixteen ? DataBuffer.TYPE_USHORT : DataBuffer.TYPE_BYTE);
            out = new BufferedImage(model, model.createCompatibleWritableRaster(image.width, image.height), false,
                    null);
        }
        WritableRaster raster = out.getRaster();
        int bands = raster.getNumBands();
        int[] row = new int[image.width * bands];
        int[] pixel = new int[4];
        for (int y = 0; y < image.height; y++) {
            for (int x = 0, i = y * image.width; x < image.width; x++, i++) {
                options.samplesOf(image, i, x, y, pixel);
                System.arraycopy(pixel, 0, row, x * bands, bands);
            }
            raster.setPixels(0, y, image.width, 1, row);
        }
        return out;
    }

    /** The 8-bit save's rule (codec's toByte). */
    static int toByte(float v) {
        return WriteOptions.toByte(v);
    }

    /** The 16-bit save's rule (codec's to16). */
    static int to16(float v) {
        return WriteOptions.to16(v);
    }
}

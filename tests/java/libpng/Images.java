package libpng;

import java.awt.image.BufferedImage;
import java.awt.image.Raster;
import java.io.File;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Path;

import javax.imageio.ImageIO;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

/** Test helpers: planes, an independent PNG reader and the byte rule written out. */
final class Images {
    private Images() {}

    /** Four planes whose samples all differ, so a swapped channel or flipped row shows. */
    static float[][] distinctPlanes(int width, int height, int extra) {
        float[][] p = new float[4][width * height + extra];
        for (int i = 0; i < p[0].length; i++) {
            p[0][i] = (i % 256) / 255f;
            p[1][i] = ((i * 7 + 3) % 256) / 255f;
            p[2][i] = ((255 - i % 256)) / 255f;
            p[3][i] = ((i * 13 + 100) % 256) / 255f;
        }
        return p;
    }

    /**
     * Distinct planes of at least 5 x 1 whose first row holds the byte rule's corners: 0.5,
     * 0.999, -0.5, NaN and infinity in red, -0.1, -1 and 1 in green.
     */
    static float[][] byteRuleCorners(int width, int height) {
        float[][] p = distinctPlanes(width, height, 0);
        p[0][0] = 0.5f;
        p[0][1] = 0.999f;
        p[0][2] = -0.5f;
        p[0][3] = Float.NaN;
        p[0][4] = Float.POSITIVE_INFINITY;
        p[1][0] = -0.1f;
        p[1][1] = -1.0f;
        p[1][2] = 1.0f;
        return p;
    }

    /**
     * ImageIO decodes the file to a width x height RGBA image, top row first, whose every
     * sample is the byte rule's of the planes; the corners of byteRuleCorners give 127, 254,
     * 129, 0, 255 and 231, 1, 255.
     */
    static void assertImageIOSeesTheByteRule(Path file, int width, int height, float[][] p) {
        Raster r = readWithImageIO(file);
        assertEquals(width, r.getWidth());
        assertEquals(height, r.getHeight());
        assertEquals(4, r.getNumBands());
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                int i = y * width + x;
                int[] expected = {toByte(p[0][i]), toByte(p[1][i]), toByte(p[2][i]), toByte(p[3][i])};
                assertArrayEquals(expected, r.getPixel(x, y, (int[]) null), "pixel " + x + "," + y);
            }
        }
        assertArrayEquals(new int[] {127, 254, 129, 0, 255}, r.getSamples(0, 0, 5, 1, 0, (int[]) null));
        assertArrayEquals(new int[] {231, 1, 255}, r.getSamples(0, 0, 3, 1, 1, (int[]) null));
    }

    /** 8-bit RGBA samples (one int each) for width * height pixels, which differ by channel and pixel. */
    static int[] rgbaPattern(int width, int height) {
        int[] rgba = new int[width * height * 4];
        for (int i = 0; i < width * height; i++) {
            rgba[4 * i] = i & 0xFF;
            rgba[4 * i + 1] = (255 - i) & 0xFF;
            rgba[4 * i + 2] = (i * 7) & 0xFF;
            rgba[4 * i + 3] = (i * 13 + 5) & 0xFF;
        }
        return rgba;
    }

    static void save(Path path, int width, int height, float[][] p) {
        PNG.savePNG(path.toString(), width, height, p[0], p[1], p[2], p[3]);
    }

    /** The file as read by javax.imageio: its raster, RGBA samples per pixel. */
    static Raster readWithImageIO(Path path) {
        try {
            BufferedImage image = ImageIO.read(path.toFile());
            if (image == null) throw new IOException("ImageIO cannot read " + path);
            return image.getRaster();
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    /** Writes 8-bit RGBA pixels (one int per sample) with javax.imageio. */
    static void writeWithImageIO(Path path, int width, int height, int[] rgba) {
        BufferedImage image = new BufferedImage(width, height, BufferedImage.TYPE_4BYTE_ABGR);
        image.getRaster().setPixels(0, 0, width, height, rgba);
        try {
            if (!ImageIO.write(image, "png", new File(path.toString())))
                throw new IOException("no PNG writer");
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    /** The byte a saved sample becomes: clamp above 1, truncate v * 255, keep the low byte. */
    static int toByte(float v) {
        if (v > 1f) v = 1f;
        double product = (double) v * 255.0;
        if (!(product >= Integer.MIN_VALUE)) return 0;
        return ((int) product) & 0xFF;
    }

    /** Loads a file through the natives; returns {width, height} and the planes, or null planes. */
    static Loaded load(Path path) {
        int[] w = {-1};
        int[] h = {-1};
        PNG.loadPNG(path.toString(), w, h);
        Loaded l = new Loaded(w[0], h[0]);
        if (w[0] > 0) PNG.getLoadData(l.red, l.green, l.blue, l.alpha);
        return l;
    }

    static final class Loaded {
        final int width;
        final int height;
        final float[] red, green, blue, alpha;

        Loaded(int width, int height) {
            this.width = width;
            this.height = height;
            int n = Math.max(width, 0) * Math.max(height, 0);
            red = new float[n];
            green = new float[n];
            blue = new float[n];
            alpha = new float[n];
        }
    }
}

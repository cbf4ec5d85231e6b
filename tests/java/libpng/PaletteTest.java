package libpng;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.image.BufferedImage;
import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.stream.Stream;

import javax.imageio.ImageIO;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Palette and low-bit-depth saves: each decodes, by the library and by javax.imageio, to
 * exactly the 8-bit RGBA save's samples; what a form cannot hold is refused naming the pixel.
 */
class PaletteTest {
    static final ReadOptions STORED = ReadOptions.DEFAULT.withGammaCorrection(false);

    /** An image of `colours` distinct colours (with alphas when `alpha`) in bands of rows and stripes. */
    static PNG.Image colours(int width, int height, int colours, boolean alpha) {
        PNG.Image image = new PNG.Image(width, height);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                // Runs of 3 x 2 pixels, each run the next colour; red alone tells 256 apart.
                int i = y * width + x, c = (x / 3 + (y / 2) * (width / 3 + 1)) % colours;
                image.red[i] = (c % 256) / 255f;
                image.green[i] = ((c * 91 + (c >> 8) * 17) % 256) / 255f;
                image.blue[i] = (c * 13 % 256) / 255f;
                image.alpha[i] = alpha ? (255 - (c % 4) * 60) / 255f : 1f;
            }
        return image;
    }

    /** Opaque grey on the levels of `bits` bits. */
    static PNG.Image greys(int width, int height, int bits) {
        PNG.Image image = new PNG.Image(width, height);
        int levels = (1 << bits) - 1;
        for (int i = 0; i < width * height; i++) {
            float v = ((i * 7 + i / width) % (levels + 1)) / (float) levels;
            image.red[i] = image.green[i] = image.blue[i] = v;
            image.alpha[i] = 1f;
        }
        return image;
    }

    static WriteOptions palette(int bits) {
        return WriteOptions.DEFAULT.withLayout(WriteOptions.Layout.PALETTE).withBitDepth(bits);
    }

    static WriteOptions grey(int bits) {
        return WriteOptions.DEFAULT.withLayout(WriteOptions.Layout.GREY).withBitDepth(bits);
    }

    static final WriteOptions SMALLEST = WriteOptions.DEFAULT.withLayout(WriteOptions.Layout.SMALLEST_EXACT);

    /** image, options, the colour type and bit depth the file must have. */
    static Stream<Arguments> exactForms() {
        return Stream.of(
                Arguments.of("2 colours at 1 bit", colours(33, 9, 2, false), palette(1), 3, 1),
                Arguments.of("4 colours with alpha at 2 bits", colours(31, 11, 4, true), palette(2), 3, 2),
                Arguments.of("16 colours at 4 bits", colours(29, 13, 16, true), palette(4), 3, 4),
                Arguments.of("256 colours with alpha", colours(70, 60, 256, true), palette(8), 3, 8),
                Arguments.of("1-bit grey", greys(17, 5, 1), grey(1), 0, 1),
                Arguments.of("2-bit grey", greys(19, 6, 2), grey(2), 0, 2),
                Arguments.of("4-bit grey", greys(23, 7, 4), grey(4), 0, 4),
                Arguments.of("smallest: a mask", greys(40, 30, 1), SMALLEST, 0, 1),
                Arguments.of("smallest: 16 greys", greys(40, 30, 4), SMALLEST, 0, 4),
                Arguments.of("smallest: 3 colours", colours(40, 30, 3, true), SMALLEST, 3, 2),
                Arguments.of("smallest: 200 colours", colours(90, 80, 200, false), SMALLEST, 3, 8),
                Arguments.of("smallest: 256 greys", greys(64, 64, 8), SMALLEST, 0, 8),
                Arguments.of("smallest: a photo", photo(64, 40, false), SMALLEST, 6, 8),
                Arguments.of("smallest: an opaque photo", photo(64, 40, true), SMALLEST, 2, 8));
    }

    /** Every pixel a colour of its own. */
    static PNG.Image photo(int width, int height, boolean opaque) {
        PNG.Image image = new PNG.Image(width, height);
        java.util.Random random = new java.util.Random(31);
        for (int i = 0; i < width * height; i++) {
            image.red[i] = random.nextFloat();
            image.green[i] = random.nextFloat();
            image.blue[i] = random.nextFloat();
            image.alpha[i] = opaque ? 1f : random.nextFloat();
        }
        return image;
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("exactForms")
    void decodesToTheRgbaSavesSamples(String what, PNG.Image image, WriteOptions options, int colourType, int depth)
            throws IOException {
        byte[] rgba = PNG.encode(image);
        byte[] small = PNG.encode(image, options);
        LoadedImage loaded = PNG.load(small, STORED);
        assertEquals(colourType, loaded.colour.colourType(), what);
        assertEquals(depth, loaded.colour.bitDepth(), what);
        PNG.Image expected = PNG.decode(rgba);
        assertArrayEquals(expected.red, loaded.image.red, what);
        assertArrayEquals(expected.green, loaded.image.green, what);
        assertArrayEquals(expected.blue, loaded.image.blue, what);
        assertArrayEquals(expected.alpha, loaded.image.alpha, what);
        // javax.imageio sees the same ARGB in both files.
        BufferedImage theirs = ImageIO.read(new ByteArrayInputStream(small));
        BufferedImage reference = ImageIO.read(new ByteArrayInputStream(rgba));
        // ImageIO converts an 8-bit grey image's samples through its linear grey space in
        // getRGB: its raster holds the stored samples.
        boolean grey8 = theirs.getType() == BufferedImage.TYPE_BYTE_GRAY;
        for (int y = 0; y < image.height; y++)
            for (int x = 0; x < image.width; x++) {
                int got = grey8 ? 0xFF000000 | theirs.getRaster().getSample(x, y, 0) * 0x010101 : theirs.getRGB(x, y);
                assertEquals(reference.getRGB(x, y), got, what + " at " + x + ", " + y);
            }
    }

    static Stream<Arguments> refusals() {
        PNG.Image grey = greys(9, 4, 2);
        grey.red[9 * 2 + 3] = grey.green[9 * 2 + 3] = grey.blue[9 * 2 + 3] = 0.5f; // 8-bit 127
        PNG.Image colour = greys(9, 4, 1);
        colour.red[9 + 5] = 0.25f;
        PNG.Image seeThrough = greys(4, 4, 1);
        seeThrough.alpha[0] = 0.5f;
        return Stream.of(
                Arguments.of(colours(40, 40, 257, false), palette(8), "beyond the 256"),
                Arguments.of(colours(40, 40, 17, true), palette(4), "beyond the 16"),
                Arguments.of(colours(40, 40, 3, false), palette(1), "beyond the 2"),
                Arguments.of(grey, grey(2), "pixel (3, 2) has the 8-bit grey 127, which 2-bit grey cannot hold"),
                Arguments.of(colour, grey(1), "pixel (5, 1) has colour"),
                Arguments.of(seeThrough, grey(1), "pixel (0, 0) is not opaque"));
    }

    @ParameterizedTest(name = "{2}")
    @MethodSource("refusals")
    void whatAFormCannotHoldIsRefusedNamingThePixel(PNG.Image image, WriteOptions options, String message) {
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class, () -> PNG.encode(image, options));
        assertTrue(e.getMessage().contains(message), e.getMessage());
    }

    @Test
    void theFirstColourBeyondThePaletteIsNamed() {
        PNG.Image image = colours(10, 10, 2, false);
        image.red[4 * 10 + 6] = 0.5f; // a third colour at (6, 4)
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class, () -> PNG.encode(image, palette(1)));
        assertTrue(e.getMessage().contains("pixel (6, 4)"), e.getMessage());
    }

    @Test
    void depthsAndLayoutsThatDoNotMeetAreRefused() {
        assertThrows(IllegalArgumentException.class, () -> WriteOptions.DEFAULT.withBitDepth(4));
        PNG.Image image = greys(4, 4, 1);
        for (WriteOptions o : new WriteOptions[] {grey(4).withLayout(WriteOptions.Layout.RGB),
                WriteOptions.DEFAULT.withLayout(WriteOptions.Layout.PALETTE).withBitDepth(16),
                SMALLEST.withBitDepth(16), palette(8).withSRGBEncoding(WriteOptions.RenderingIntent.PERCEPTUAL)}) {
            assertThrows(IllegalArgumentException.class, () -> PNG.encode(image, o), o.toString());
        }
    }

    @Test
    void bandsOnAnExecutorShareOnePalette() throws IOException {
        PNG.Image image = colours(1200, 900, 100, true);
        ExecutorService pool = Executors.newFixedThreadPool(4);
        try {
            PNG.Image wideGrey = greys(3000, 800, 4); // 4 bits a pixel: 1.2 MB of rows, over four bands' least
            for (WriteOptions options : new WriteOptions[] {palette(8), SMALLEST, grey(4)}) {
                PNG.Image source = options.layout() == WriteOptions.Layout.GREY ? wideGrey : image;
                assertTrue(PNG.bandCount(source.width, source.height, 4, options.nativeValues(), 0.0) > 1);
                byte[] banded = PNG.encode(source, options, pool);
                PNG.Image expected = PNG.decode(PNG.encode(source));
                PNG.Image got = PNG.decode(banded);
                assertArrayEquals(expected.red, got.red);
                assertArrayEquals(expected.alpha, got.alpha);
            }
        } finally {
            pool.shutdown();
        }
    }

    @Test
    void aFlatGraphicsPaletteSaveIsAtMostHalfItsRgbaSave() throws IOException {
        PNG.Image flat = colours(640, 480, 12, true);
        int rgba = PNG.encode(flat).length, small = PNG.encode(flat, SMALLEST).length;
        assertTrue(2 * small <= rgba, small + " bytes against " + rgba);
    }
}

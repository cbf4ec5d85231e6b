package libpng;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.image.BufferedImage;
import java.awt.image.IndexColorModel;
import java.awt.image.Raster;
import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Supplier;
import java.util.stream.Stream;
import java.util.zip.CRC32;
import java.util.zip.Deflater;

import javax.imageio.ImageIO;
import javax.imageio.ImageReader;
import javax.imageio.metadata.IIOMetadata;
import javax.imageio.stream.ImageInputStream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.w3c.dom.Element;
import org.w3c.dom.Node;

/**
 * Loads and saves with options, checked against javax.imageio as the independent decoder:
 * its raster samples, its PNG metadata (IHDR, gAMA, sRGB, cHRM, sBIT, iCCP) and its
 * BufferedImages.
 */
class OptionsTest {
    static final Path SUITE = Paths.get(System.getProperty("vantrel.pngsuite"));
    static final ReadOptions STORED = ReadOptions.DEFAULT.withFullPrecision(true).withGammaCorrection(false);

    /** Every PngSuite file that is valid (x*: damaged on purpose). */
    static Stream<Path> suite() throws IOException {
        List<Path> files = new ArrayList<>();
        try (Stream<Path> all = Files.list(SUITE)) {
            all.filter(p -> p.getFileName().toString().endsWith(".png") && !p.getFileName().toString().startsWith("x"))
                    .sorted().forEach(files::add);
        }
        return files.stream();
    }

    /** ImageIO's raster samples as floats: sample s of n bits / (2^n - 1), a palette's entries / 255. */
    static float[][] imageIOSamples(BufferedImage image) {
        int w = image.getWidth(), h = image.getHeight();
        float[][] p = new float[4][w * h];
        Raster raster = image.getRaster();
        boolean palette = image.getColorModel() instanceof IndexColorModel;
        int bands = raster.getNumBands();
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                int i = y * w + x;
                if (palette) {
                    IndexColorModel m = (IndexColorModel) image.getColorModel();
                    int index = raster.getSample(x, y, 0);
                    p[0][i] = m.getRed(index) / 255f;
                    p[1][i] = m.getGreen(index) / 255f;
                    p[2][i] = m.getBlue(index) / 255f;
                    p[3][i] = m.getAlpha(index) / 255f;
                    continue;
                }
                float[] s = new float[bands];
                for (int b = 0; b < bands; b++) {
                    s[b] = raster.getSample(x, y, b) / (float) ((1 << raster.getSampleModel().getSampleSize(b)) - 1);
                }
                boolean grey = bands <= 2;
                p[0][i] = s[0];
                p[1][i] = grey ? s[0] : s[1];
                p[2][i] = grey ? s[0] : s[2];
                p[3][i] = bands == 2 ? s[1] : bands == 4 ? s[3] : 1f;
            }
        }
        return p;
    }

    static void assertPlanes(float[][] expected, PNG.Image actual, String what) {
        assertPlanes(expected, actual, what, 4);
    }

    /** The first `channels` planes (red, green, blue, alpha) of `actual` are `expected`'s, bit for bit. */
    static void assertPlanes(float[][] expected, PNG.Image actual, String what, int channels) {
        float[][] got = {actual.red, actual.green, actual.blue, actual.alpha};
        String[] names = {"red", "green", "blue", "alpha"};
        for (int c = 0; c < channels; c++) {
            for (int i = 0; i < expected[c].length; i++) {
                if (Float.floatToIntBits(expected[c][i]) != Float.floatToIntBits(got[c][i])) {
                    throw new AssertionError(what + ": " + names[c] + " of pixel " + i + " is " + got[c][i]
                            + ", expected " + expected[c][i]);
                }
            }
        }
    }

    static float[][] planesOf(PNG.Image image) {
        return new float[][] {image.red, image.green, image.blue, image.alpha};
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("suite")
    void storedSamplesAtFullPrecisionAreImageIOsRasterAndDefaultsAreTheDefaultLoad(Path file) throws IOException {
        BufferedImage reference = ImageIO.read(file.toFile());
        LoadedImage stored = PNG.load(file, STORED);
        assertEquals(reference.getWidth(), stored.image.width);
        assertEquals(reference.getHeight(), stored.image.height);
        // ImageIO gets the tRNS chunk of grey and RGB files wrong or leaves it out (a 4-bit
        // grey's tRNS value is compared with its sample scaled to 8 bits, so it never
        // matches): there the colour samples are ImageIO's, and the alpha follows from them
        // by tRNS's rule, computed here.
        byte[] png = Files.readAllBytes(file);
        int[] transparent = transparentColour(png);
        int channels = transparent != null ? 3 : 4;
        float[][] expected = imageIOSamples(reference);
        assertPlanes(expected, stored.image, file.getFileName() + " stored, full precision", channels);
        // The BufferedImage route gives the same planes.
        assertPlanes(planesOf(AwtImages.fromBufferedImage(reference)), stored.image, "fromBufferedImage", channels);
        if (transparent != null) {
            int max = (1 << (png[24] & 0xFF)) - 1;
            for (int i = 0; i < expected[3].length; i++) {
                boolean match = true;
                for (int c = 0; c < transparent.length; c++) {
                    match &= Math.round(expected[c][i] * max) == transparent[c];
                }
                assertEquals(match ? 0f : 1f, stored.image.alpha[i], 0f, file.getFileName() + " alpha of pixel " + i);
            }
        }
        // Default options are the default load.
        assertPlanes(planesOf(PNG.read(file)), PNG.load(file, ReadOptions.DEFAULT).image, "default options");
    }

    /** A grey or RGB file's tRNS colour (one or three samples), or null without one. */
    static int[] transparentColour(byte[] png) {
        int colourType = png[25];
        if (colourType != 0 && colourType != 2) return null;
        for (int at = 8; at + 8 <= png.length; ) {
            ByteBuffer chunk = ByteBuffer.wrap(png, at, png.length - at);
            int length = chunk.getInt();
            if (new String(png, at + 4, 4, StandardCharsets.US_ASCII).equals("tRNS")) {
                chunk.position(at + 8);
                int[] colour = new int[colourType == 0 ? 1 : 3];
                for (int c = 0; c < colour.length; c++) colour[c] = chunk.getShort() & 0xFFFF;
                return colour;
            }
            at += 12 + length;
        }
        return null;
    }

    /** The native PNG metadata tree ImageIO reads from the file. */
    static Node metadataOf(byte[] png) throws IOException {
        try (ImageInputStream in = ImageIO.createImageInputStream(new ByteArrayInputStream(png))) {
            ImageReader reader = ImageIO.getImageReadersByFormatName("png").next();
            try {
                reader.setInput(in);
                IIOMetadata metadata = reader.getImageMetadata(0);
                return metadata.getAsTree("javax_imageio_png_1.0");
            } finally {
                reader.dispose();
            }
        }
    }

    static Element child(Node tree, String name) {
        for (Node n = tree.getFirstChild(); n != null; n = n.getNextSibling()) {
            if (n.getNodeName().equals(name)) return (Element) n;
        }
        return null;
    }

    static final List<String> COLOUR_TYPES = java.util.Arrays.asList("Grayscale", "", "RGB", "Palette", "GrayAlpha",
            "", "RGBAlpha");
    static final List<String> INTENTS = java.util.Arrays.asList("Perceptual", "Relative colorimetric", "Saturation",
            "Absolute colorimetric");

    /** The colour information as ImageIO's metadata states it, in ColourInfo's terms. */
    static String imageIOColour(Node tree) {
        Element ihdr = child(tree, "IHDR");
        StringBuilder s = new StringBuilder();
        s.append("type ").append(COLOUR_TYPES.indexOf(ihdr.getAttribute("colorType")));
        s.append(", depth ").append(ihdr.getAttribute("bitDepth"));
        Element gama = child(tree, "gAMA");
        s.append(", gAMA ").append(gama == null ? "none" : gama.getAttribute("value"));
        Element srgb = child(tree, "sRGB");
        s.append(", sRGB ").append(srgb == null ? "none" : INTENTS.indexOf(srgb.getAttribute("renderingIntent")));
        Element chrm = child(tree, "cHRM");
        s.append(", white ").append(chrm == null ? "none"
                : chrm.getAttribute("whitePointX") + " " + chrm.getAttribute("whitePointY"));
        s.append(", iCCP ").append(child(tree, "iCCP") != null);
        Element sbit = child(tree, "sBIT");
        List<String> bits = new ArrayList<>();
        if (sbit != null) {
            Element values = (Element) sbit.getFirstChild();
            for (String a : new String[] {"gray", "red", "green", "blue", "alpha"}) {
                if (values.hasAttribute(a)) bits.add(values.getAttribute(a));
            }
        }
        s.append(", sBIT ").append(bits);
        return s.toString();
    }

    static String ourColour(ColourInfo c) {
        StringBuilder s = new StringBuilder();
        s.append("type ").append(c.colourType()).append(", depth ").append(c.bitDepth());
        s.append(", gAMA ").append(c.gamma().isPresent() ? String.valueOf(Math.round(c.gamma().getAsDouble() * 100000))
                : "none");
        s.append(", sRGB ").append(c.srgbIntent().isPresent() ? String.valueOf(c.srgbIntent().getAsInt()) : "none");
        double[] chrm = c.chromaticities();
        s.append(", white ").append(chrm == null ? "none"
                : Math.round(chrm[0] * 100000) + " " + Math.round(chrm[1] * 100000));
        s.append(", iCCP ").append(c.hasIccProfile());
        List<String> bits = new ArrayList<>();
        for (int b : c.significantBits()) bits.add(String.valueOf(b));
        s.append(", sBIT ").append(bits);
        return s.toString();
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("suite")
    void colourInformationIsWhatImageIOsMetadataStates(Path file) throws IOException {
        byte[] png = Files.readAllBytes(file);
        // Whatever the options, the information is the file's.
        for (ReadOptions options : new ReadOptions[] {ReadOptions.DEFAULT, STORED}) {
            assertEquals(imageIOColour(metadataOf(png)), ourColour(PNG.load(png, options).colour),
                    file.getFileName() + " " + options);
        }
    }

    /** An image each layout can hold: grey and opaque, with values that differ per pixel. */
    static PNG.Image greyImage(int width, int height, boolean opaque) {
        PNG.Image image = new PNG.Image(width, height);
        for (int i = 0; i < width * height; i++) {
            image.red[i] = image.green[i] = image.blue[i] = (i * 37 % 1000) / 999f;
            image.alpha[i] = opaque ? 1f : (i % 17) / 16f;
        }
        return image;
    }

    static Stream<Arguments> saves() {
        WriteOptions d = WriteOptions.DEFAULT;
        return Stream.of(
                // options, IHDR's colour type and depth, gAMA (×100000, -1 none), sRGB intent (-1 none)
                Arguments.of("default", d, "RGBAlpha", 8, -1, -1),
                Arguments.of("16-bit RGBA", d.withBitDepth(16), "RGBAlpha", 16, -1, -1),
                Arguments.of("RGB", d.withLayout(WriteOptions.Layout.RGB), "RGB", 8, -1, -1),
                Arguments.of("16-bit RGB", d.withBitDepth(16).withLayout(WriteOptions.Layout.RGB), "RGB", 16, -1, -1),
                Arguments.of("grey", d.withLayout(WriteOptions.Layout.GREY), "Grayscale", 8, -1, -1),
                Arguments.of("16-bit grey+alpha", d.withBitDepth(16).withLayout(WriteOptions.Layout.GREY_ALPHA),
                        "GrayAlpha", 16, -1, -1),
                Arguments.of("fastest level", d.withCompressionLevel(WriteOptions.FASTEST_LEVEL), "RGBAlpha", 8, -1, -1),
                Arguments.of("stored", d.withCompressionLevel(WriteOptions.NO_COMPRESSION), "RGBAlpha", 8, -1, -1),
                Arguments.of("smallest level", d.withCompressionLevel(WriteOptions.SMALLEST_LEVEL), "RGBAlpha", 8, -1, -1),
                Arguments.of("linear", d.withGamma(1.0), "RGBAlpha", 8, 100000, -1),
                Arguments.of("gamma 1/2.2", d.withGamma(1 / 2.2), "RGBAlpha", 8, 45455, -1),
                Arguments.of("sRGB relative", d.withSRGB(WriteOptions.RenderingIntent.RELATIVE_COLORIMETRIC),
                        "RGBAlpha", 8, 45455, 1),
                Arguments.of("sRGB encoding of grey 0 and 1", d.withSRGBEncoding(WriteOptions.RenderingIntent.SATURATION)
                        .withLayout(WriteOptions.Layout.GREY), "Grayscale", 8, 45455, 2),
                Arguments.of("sRGB then none", d.withSRGB(WriteOptions.RenderingIntent.PERCEPTUAL).withoutColourChunk(),
                        "RGBAlpha", 8, -1, -1),
                Arguments.of("unfiltered rows", d.withRowFilter(WriteOptions.RowFilter.NONE), "RGBAlpha", 8, -1, -1),
                Arguments.of("unfiltered rows at level 4, 16-bit RGB", d.withRowFilter(WriteOptions.RowFilter.NONE)
                        .withCompressionLevel(4).withBitDepth(16).withLayout(WriteOptions.Layout.RGB), "RGB", 16, -1, -1),
                Arguments.of("Paeth rows at the fastest level", d.withRowFilter(WriteOptions.RowFilter.PAETH)
                        .withCompressionLevel(WriteOptions.FASTEST_LEVEL), "RGBAlpha", 8, -1, -1),
                Arguments.of("the level's filters named", d.withRowFilter(WriteOptions.RowFilter.BY_LEVEL), "RGBAlpha", 8,
                        -1, -1));
    }

    /** The filter type of every row of a PNG file's image data (inflated from its IDAT chunks). */
    static List<Integer> rowFilters(byte[] png, int rowBytes, int height) throws Exception {
        ByteArrayOutputStream idat = new ByteArrayOutputStream();
        ByteBuffer b = ByteBuffer.wrap(png);
        for (int at = 8; at < png.length;) {
            int length = b.getInt(at);
            if (new String(png, at + 4, 4, StandardCharsets.US_ASCII).equals("IDAT")) idat.write(png, at + 8, length);
            at += 12 + length;
        }
        java.util.zip.Inflater inflater = new java.util.zip.Inflater();
        inflater.setInput(idat.toByteArray());
        byte[] raw = new byte[height * (rowBytes + 1)];
        int n = 0;
        while (n < raw.length && !inflater.finished()) n += inflater.inflate(raw, n, raw.length - n);
        inflater.end();
        assertEquals(raw.length, n, "the image data's size");
        List<Integer> filters = new ArrayList<>();
        for (int y = 0; y < height; y++) filters.add(raw[y * (rowBytes + 1)] & 0xFF);
        return filters;
    }

    /** Each row filter is the filter of every row, through every save form; the default is the level's choice. */
    @Test
    void aRowFilterIsEveryRowsFilter(@TempDir Path dir) throws Exception {
        PNG.Image image = greyImage(29, 17, false);
        for (int c = 0; c < image.red.length; c++) image.red[c] = (c * 37 % 101) / 100f;
        for (WriteOptions.RowFilter filter : WriteOptions.RowFilter.values()) {
            WriteOptions options = WriteOptions.DEFAULT.withCompressionLevel(3).withRowFilter(filter);
            assertEquals(filter, options.rowFilter());
            byte[] png = PNG.encode(image, options);
            Path file = dir.resolve(filter + ".png");
            PNG.write(file, image, options, java.util.concurrent.ForkJoinPool.commonPool());
            List<Integer> rows = rowFilters(png, 29 * 4, 17);
            assertEquals(rows, rowFilters(Files.readAllBytes(file), 29 * 4, 17), filter + ": on an executor");
            if (filter == WriteOptions.RowFilter.BY_LEVEL) {
                assertArrayEquals(PNG.encode(image, WriteOptions.DEFAULT.withCompressionLevel(3)), png);
                assertTrue(rows.stream().distinct().count() > 1, "libpng's choice varies on this image: " + rows);
            } else {
                for (int f : rows) assertEquals(filter.ordinal() - 1, f, filter.toString());
            }
            assertPlanes(planesOf(PNG.decode(PNG.encode(image))), PNG.decode(png), filter.toString());
        }
        WriteOptions none = WriteOptions.DEFAULT.withRowFilter(WriteOptions.RowFilter.NONE);
        assertEquals(none, WriteOptions.DEFAULT.withRowFilter(WriteOptions.RowFilter.NONE));
        assertEquals(none.hashCode(), WriteOptions.DEFAULT.withRowFilter(WriteOptions.RowFilter.NONE).hashCode());
        assertFalse(none.equals(WriteOptions.DEFAULT));
        assertTrue(none.toString().contains("rowFilter=NONE"), none.toString());
        assertEquals(none, none.withCompressionLevel(2).withCompressionLevel(-1), "the with methods keep it");
        assertEquals(WriteOptions.DEFAULT, none.withRowFilter(WriteOptions.RowFilter.BY_LEVEL));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("saves")
    void savesWithOptionsAreWhatImageIOReads(String name, WriteOptions options, String colourType, int depth,
            int gamma, int intent, @TempDir Path dir) throws IOException {
        boolean alpha = colourType.endsWith("Alpha");
        PNG.Image image = greyImage(29, 17, !alpha);
        if (options.srgbEncoding()) {
            // 0 and 1 are their own sRGB values, so the expected samples are the plain rule's.
            for (int i = 0; i < image.red.length; i++) image.red[i] = image.green[i] = image.blue[i] = i % 2;
        }
        byte[] png = PNG.encode(image, options);
        Path file = dir.resolve("saved.png");
        PNG.write(file, image, options);
        assertArrayEquals(png, Files.readAllBytes(file), "write and encode give the same bytes");
        if (options.equals(WriteOptions.DEFAULT)) assertArrayEquals(PNG.encode(image), png, "the default save");

        Node tree = metadataOf(png);
        Element ihdr = child(tree, "IHDR");
        assertEquals(colourType, ihdr.getAttribute("colorType"));
        assertEquals(String.valueOf(depth), ihdr.getAttribute("bitDepth"));
        Element gama = child(tree, "gAMA");
        assertEquals(gamma, gama == null ? -1 : Integer.parseInt(gama.getAttribute("value")));
        Element srgb = child(tree, "sRGB");
        assertEquals(intent, srgb == null ? -1 : INTENTS.indexOf(srgb.getAttribute("renderingIntent")));

        // ImageIO's samples are the save's rule applied to the planes.
        float[][] expected = new float[4][];
        for (int c = 0; c < 4; c++) {
            float[] plane = planesOf(image)[c];
            expected[c] = new float[plane.length];
            for (int i = 0; i < plane.length; i++) {
                expected[c][i] = depth == 16 ? AwtImages.to16(plane[i]) / 65535f : AwtImages.toByte(plane[i]) / 255f;
            }
        }
        assertPlanes(expected, AwtImages.fromBufferedImage(ImageIO.read(new ByteArrayInputStream(png))), name);
        assertPlanes(expected, PNG.load(png, STORED).image, name + ", loaded back");
    }

    /** Red holds every 16-bit value; green, blue and alpha every value in other orders. */
    static PNG.Image everySixteenBitValue() {
        PNG.Image image = new PNG.Image(256, 256);
        for (int k = 0; k < 65536; k++) {
            image.red[k] = k / 65535f;
            image.green[k] = (65535 - k) / 65535f;
            image.blue[k] = (k * 7919 % 65536) / 65535f;
            image.alpha[k] = (int) ((k * 40503L + 11) % 65536) / 65535f;
        }
        return image;
    }

    @Test
    void linearPlanesAreStoredAsSRGBValues() throws IOException {
        // Published values of sRGB's transfer function: linear 0.5 is 0.7353570, 0.18 is 0.4613561.
        PNG.Image image = new PNG.Image(2, 1);
        image.red[0] = image.green[0] = image.blue[0] = 0.5f;
        image.red[1] = image.green[1] = image.blue[1] = 0.18f;
        image.alpha[0] = image.alpha[1] = 1f;
        byte[] png = PNG.encode(image,
                WriteOptions.DEFAULT.withBitDepth(16).withSRGBEncoding(WriteOptions.RenderingIntent.PERCEPTUAL));
        Raster raster = ImageIO.read(new ByteArrayInputStream(png)).getRaster();
        assertEquals(0.7353570 * 65535, raster.getSample(0, 0, 0), 1.0);
        assertEquals(0.4613561 * 65535, raster.getSample(1, 0, 2), 1.0);
        assertEquals(65535, raster.getSample(0, 0, 3), "alpha is stored as it is");
        assertEquals("Perceptual", child(metadataOf(png), "sRGB").getAttribute("renderingIntent"));
    }

    @Test
    void sixteenBitRoundTripsAreExactThroughFilesAndBufferedImages() throws IOException {
        PNG.Image image = everySixteenBitValue();
        byte[] png = PNG.encode(image, WriteOptions.DEFAULT.withBitDepth(16));
        assertPlanes(planesOf(image), PNG.load(png, ReadOptions.DEFAULT.withFullPrecision(true)).image, "16-bit file");
        // The default load of the same file keeps the high bytes, as before.
        PNG.Image eight = PNG.load(png, ReadOptions.DEFAULT).image;
        assertEquals((65535 / 256) / 255f, eight.red[65535 - 255], 0f);

        BufferedImage sixteen = AwtImages.toBufferedImage16(image);
        assertPlanes(planesOf(image), AwtImages.fromBufferedImage(sixteen), "16-bit BufferedImage");
        // ImageIO reads the 16-bit file as the same BufferedImage samples.
        Raster ours = sixteen.getRaster(), theirs = ImageIO.read(new ByteArrayInputStream(png)).getRaster();
        for (int b = 0; b < 4; b++) {
            assertArrayEquals(ours.getSamples(0, 0, 256, 256, b, (int[]) null),
                    theirs.getSamples(0, 0, 256, 256, b, (int[]) null), "band " + b);
        }
    }

    @Test
    void anEightBitBufferedImageIsWhatImageIOReadsFromTheDefaultSave() throws IOException {
        PNG.Image image = new PNG.Image(31, 7);
        float[] odd = {-0.5f, 0f, 0.3f, 0.5f, 0.999f, 1f, 1.5f, Float.NaN};
        for (int i = 0; i < 31 * 7; i++) {
            image.red[i] = odd[i % odd.length];
            image.green[i] = odd[(i / 3) % odd.length];
            image.blue[i] = i / 217f;
            image.alpha[i] = odd[(i * 5) % odd.length];
        }
        BufferedImage ours = AwtImages.toBufferedImage(image);
        BufferedImage theirs = ImageIO.read(new ByteArrayInputStream(PNG.encode(image)));
        assertArrayEquals(theirs.getRGB(0, 0, 31, 7, null, 0, 31), ours.getRGB(0, 0, 31, 7, null, 0, 31));
        assertPlanes(planesOf(PNG.read(PNG.encode(image))), AwtImages.fromBufferedImage(ours), "back to planes");
    }

    static Stream<Arguments> refusals() {
        WriteOptions d = WriteOptions.DEFAULT;
        Supplier<PNG.Image> translucentGrey = () -> greyImage(4, 3, false);
        Supplier<PNG.Image> opaqueColour = () -> {
            PNG.Image image = greyImage(4, 3, true);
            image.green[5] = 0.9f;
            return image;
        };
        return Stream.of(
                Arguments.of("16-bit grey with alpha", d.withBitDepth(16).withLayout(WriteOptions.Layout.GREY),
                        translucentGrey, "pixel (0, 0) is not opaque"),
                Arguments.of("RGB with alpha", d.withLayout(WriteOptions.Layout.RGB), translucentGrey,
                        "an 8-bit save without alpha would drop its alpha (WriteOptions.withDropAlpha(true) allows it)"),
                Arguments.of("grey of colour", d.withLayout(WriteOptions.Layout.GREY), opaqueColour,
                        "pixel (1, 1) has colour"),
                Arguments.of("grey+alpha of colour", d.withLayout(WriteOptions.Layout.GREY_ALPHA), opaqueColour,
                        "grey save would drop it"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refusals")
    void layoutsThatWouldDropWhatTheImageHoldsAreRefusedAndWriteNothing(String name, WriteOptions options,
            Supplier<PNG.Image> image, String reason, @TempDir Path dir) {
        Path file = dir.resolve("refused.png");
        for (Executable save : new Executable[] {() -> PNG.write(file, image.get(), options),
                () -> PNG.encode(image.get(), options)}) {
            IllegalArgumentException e = assertThrows(IllegalArgumentException.class, save);
            assertTrue(e.getMessage().contains(reason), e.getMessage());
        }
        assertFalse(Files.exists(file));
        // With leave to drop, the same image saves.
        assertNotNull(assertDoesNotThrowBytes(() -> PNG.encode(image.get(), options.withDropAlpha(true).withDropColour(true))));
    }

    static byte[] assertDoesNotThrowBytes(org.junit.jupiter.api.function.ThrowingSupplier<byte[]> s) {
        return org.junit.jupiter.api.Assertions.assertDoesNotThrow(s);
    }

    static Stream<Arguments> badOptions() {
        WriteOptions d = WriteOptions.DEFAULT;
        return Stream.of(
                Arguments.of("depth 12", (Executable) () -> d.withBitDepth(12), "bit depth of 12"),
                Arguments.of("depth 1", (Executable) () -> d.withBitDepth(1), "bit depth of 1"),
                Arguments.of("level 10", (Executable) () -> d.withCompressionLevel(10), "compression level of 10"),
                Arguments.of("level -2", (Executable) () -> d.withCompressionLevel(-2), "compression level of -2"),
                Arguments.of("gamma 0", (Executable) () -> d.withGamma(0), "a gamma of 0.0"),
                Arguments.of("gamma NaN", (Executable) () -> d.withGamma(Double.NaN), "a gamma of NaN"),
                Arguments.of("gamma 1e6", (Executable) () -> d.withGamma(1e6), "a gamma of"));
    }

    /** A null argument of the options and of the option-taking entry points is a NullPointerException naming it. */
    @Test
    void nullOptionsArgumentsThrowNullPointerExceptionNamingThem() {
        WriteOptions d = WriteOptions.DEFAULT;
        PNG.Image image = new PNG.Image(2, 2);
        Executable[] calls = {() -> d.withLayout(null), () -> d.withSRGB(null), () -> d.withSRGBEncoding(null),
                () -> PNG.encode(image, (WriteOptions) null), () -> PNG.load(new byte[8], null),
                () -> d.withRowFilter(null)};
        String[] names = {"layout", "intent", "intent", "options", "options", "filter"};
        for (int i = 0; i < calls.length; i++) {
            assertEquals(names[i], assertThrows(NullPointerException.class, calls[i]).getMessage());
        }
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("badOptions")
    void optionsOutOfRangeAreRefusedWhenMade(String name, Executable make, String reason) {
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class, make);
        assertTrue(e.getMessage().contains(reason), e.getMessage());
    }

    /** A zip path takes the options too: the bytes encode makes, read back by load; a refusal writes nothing. */
    @Test
    void zipPathsTakeTheOptions(@TempDir Path dir) throws IOException {
        Path zip = dir.resolve("images.zip");
        java.util.Map<String, String> env = java.util.Collections.singletonMap("create", "true");
        PNG.Image image = everySixteenBitValue();
        WriteOptions sixteen = WriteOptions.DEFAULT.withBitDepth(16).withCompressionLevel(WriteOptions.FASTEST_LEVEL);
        try (java.nio.file.FileSystem zipfs = java.nio.file.FileSystems.newFileSystem(
                java.net.URI.create("jar:" + zip.toUri()), env)) {
            Path inZip = zipfs.getPath("/sixteen.png");
            PNG.write(inZip, image, sixteen);
            assertArrayEquals(PNG.encode(image, sixteen), Files.readAllBytes(inZip));
            assertPlanes(planesOf(image), PNG.load(inZip, STORED).image, "16-bit file in a zip");
            Path refused = zipfs.getPath("/refused.png");
            assertThrows(IllegalArgumentException.class,
                    () -> PNG.write(refused, image, WriteOptions.DEFAULT.withLayout(WriteOptions.Layout.RGB)));
            assertFalse(Files.exists(refused));
        }
    }

    // ---- ICC profiles: a file made here with an iCCP chunk holding a minimal valid profile.

    static byte[] chunk(String type, byte[] data) {
        ByteBuffer b = ByteBuffer.allocate(12 + data.length);
        b.putInt(data.length).put(type.getBytes(StandardCharsets.US_ASCII)).put(data);
        CRC32 crc = new CRC32();
        crc.update(b.array(), 4, 4 + data.length);
        b.putInt((int) crc.getValue());
        return b.array();
    }

    /** A display-class RGB profile with an XYZ connection space, the D50 illuminant and no tags. */
    static byte[] minimalProfile() {
        ByteBuffer p = ByteBuffer.allocate(132);
        p.putInt(0, 132).putInt(8, 0x02100000);
        p.position(12);
        p.put("mntrRGB XYZ ".getBytes(StandardCharsets.US_ASCII));
        p.position(36);
        p.put("acsp".getBytes(StandardCharsets.US_ASCII));
        p.putInt(68, 0x0000F6D6).putInt(72, 0x00010000).putInt(76, 0x0000D32D);
        return p.array();
    }

    static byte[] withIccp(byte[] png, String name, byte[] profile) {
        // Stored, not compressed: libpng takes an iCCP chunk only when it is longer than
        // the 81 bytes it reads first plus 11.
        Deflater deflater = new Deflater(Deflater.NO_COMPRESSION);
        deflater.setInput(profile);
        deflater.finish();
        byte[] compressed = new byte[profile.length + 64];
        int n = deflater.deflate(compressed);
        deflater.end();
        ByteArrayOutputStream data = new ByteArrayOutputStream();
        data.write(name.getBytes(StandardCharsets.ISO_8859_1), 0, name.length());
        data.write(0);
        data.write(0); // compression method: deflate
        data.write(compressed, 0, n);
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        out.write(png, 0, 33); // the signature and IHDR
        byte[] iccp = chunk("iCCP", data.toByteArray());
        out.write(iccp, 0, iccp.length);
        out.write(png, 33, png.length - 33);
        return out.toByteArray();
    }

    @Test
    void anIccProfileIsReportedAndHandedOverOnRequest() throws IOException {
        byte[] plain = PNG.encode(greyImage(8, 8, true), WriteOptions.DEFAULT.withLayout(WriteOptions.Layout.RGB));
        byte[] png = withIccp(plain, "test profile", minimalProfile());
        assertTrue(child(metadataOf(png), "iCCP") != null, "ImageIO sees the profile");

        ColourInfo unasked = PNG.load(png, ReadOptions.DEFAULT).colour;
        assertTrue(unasked.hasIccProfile());
        assertNull(unasked.iccProfile());
        ColourInfo asked = PNG.load(png, ReadOptions.DEFAULT.withIccProfile(true)).colour;
        assertArrayEquals(minimalProfile(), asked.iccProfile());
        assertEquals("test profile", asked.iccProfileName());
        // The samples are the same with or without the profile.
        assertPlanes(planesOf(PNG.read(plain)), PNG.load(png, ReadOptions.DEFAULT).image, "with iCCP");

        // Asked of a file without one: a clear error.
        IOException e = assertThrows(IOException.class,
                () -> PNG.load(plain, ReadOptions.DEFAULT.withIccProfile(true)));
        assertTrue(e.getMessage().contains("has no ICC profile"), e.getMessage());
    }
}

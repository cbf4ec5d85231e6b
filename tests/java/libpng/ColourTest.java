package libpng;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.image.BufferedImage;
import java.awt.image.Raster;
import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;
import java.util.zip.CRC32;
import java.util.zip.Deflater;

import javax.imageio.ImageIO;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * What a load reports of a file's colour chunks, what it does to the samples, and the saves
 * that keep a loaded file's colour: the reported chunks are the stored ones, the samples
 * follow the reported transfer, and an exact-linear load then a colour-keeping save gives
 * back every stored sample.
 */
class ColourTest {
    // ---- Files made byte by byte, with the chunks each case needs.

    static byte[] chunk(String type, byte[] data) {
        ByteBuffer b = ByteBuffer.allocate(12 + data.length);
        b.putInt(data.length).put(type.getBytes(StandardCharsets.ISO_8859_1)).put(data);
        CRC32 crc = new CRC32();
        crc.update(b.array(), 4, 4 + data.length);
        return b.putInt((int) crc.getValue()).array();
    }

    static byte[] ints(long... values) {
        ByteBuffer b = ByteBuffer.allocate(4 * values.length);
        for (long v : values) b.putInt((int) v);
        return b.array();
    }

    static final long[] SRGB_CHROMATICITIES = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
    static final long[] OTHER_CHROMATICITIES = {34567, 35850, 64000, 33000, 21000, 71000, 15000, 6000};

    static byte[] gama(long fixed) {
        return chunk("gAMA", ints(fixed));
    }

    static byte[] srgb(int intent) {
        return chunk("sRGB", new byte[] {(byte) intent});
    }

    static byte[] chrm(long[] xy) {
        return chunk("cHRM", ints(xy));
    }

    /**
     * A file of {@code width} x 1 pixels: RGB at 8 or 16 bits (or a 256-colour palette of
     * grey when {@code palette}), whose red sample of pixel x is {@code stored[x]}, green and
     * blue the same; {@code before} lies between IHDR and PLTE, {@code afterPalette}
     * between PLTE and IDAT.
     */
    static byte[] file(int depth, boolean palette, int[] stored, List<byte[]> before, List<byte[]> afterPalette)
            throws IOException {
        int width = stored.length;
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        out.write(new byte[] {(byte) 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
        ByteBuffer ihdr = ByteBuffer.allocate(13).putInt(width).putInt(1);
        ihdr.put((byte) depth).put((byte) (palette ? 3 : 2)).put((byte) 0).put((byte) 0).put((byte) 0);
        out.write(chunk("IHDR", ihdr.array()));
        for (byte[] c : before) out.write(c);
        if (palette) {
            byte[] plte = new byte[3 * 256];
            for (int i = 0; i < plte.length; i++) plte[i] = (byte) (i / 3);
            out.write(chunk("PLTE", plte));
        }
        for (byte[] c : afterPalette) out.write(c);
        ByteArrayOutputStream row = new ByteArrayOutputStream();
        row.write(0);
        for (int s : stored) {
            for (int c = 0; c < (palette ? 1 : 3); c++) {
                if (depth == 16) row.write(s >> 8);
                row.write(s & 0xFF);
            }
        }
        Deflater deflater = new Deflater();
        deflater.setInput(row.toByteArray());
        deflater.finish();
        byte[] z = new byte[row.size() + 1024];
        int n = deflater.deflate(z);
        deflater.end();
        out.write(chunk("IDAT", Arrays.copyOf(z, n)));
        out.write(chunk("IEND", new byte[0]));
        return out.toByteArray();
    }

    static int[] everyByte() {
        int[] s = new int[256];
        for (int i = 0; i < 256; i++) s[i] = i;
        return s;
    }

    // ---- The chunks reported, and the samples following the reported transfer.

    static final double SRGB_GAMMA = 0.45455;
    static final ReadOptions STORED_SAMPLES = ReadOptions.DEFAULT.withGammaCorrection(false);

    static Stream<Arguments> chunkCases() {
        byte[] badCrc = gama(45455);
        badCrc[badCrc.length - 1] ^= 1;
        byte[] shortGama = chunk("gAMA", new byte[] {0, 0, (byte) 0xB1});
        // name, chunks before PLTE, after PLTE (a palette file when non-null), stored gAMA (0
        // none), stored intent (-1 none), stored white x (0 none), libpng's gamma (0 none),
        // the exact transfer (null: as stored; "sRGB"; or a gamma)
        return Stream.of(
                Arguments.of("untagged", List.of(), null, 0, -1, 0, 0, null),
                Arguments.of("sRGB alone", List.of(srgb(1)), null, 0, 1, 0, SRGB_GAMMA, "sRGB"),
                Arguments.of("sRGB beside gAMA 1.0", List.of(srgb(0), gama(100000)), null, 100000, 0, 0, SRGB_GAMMA,
                        "sRGB"),
                Arguments.of("gAMA beside sRGB, gAMA first", List.of(gama(45455), srgb(0)), null, 45455, 0, 0,
                        SRGB_GAMMA, "sRGB"),
                Arguments.of("two gAMA", List.of(gama(45455), gama(100000)), null, 45455, -1, 0, SRGB_GAMMA, 0.45455),
                Arguments.of("gAMA 0.97 (within libpng's band)", List.of(gama(97000)), null, 97000, -1, 0, 0, 0.97),
                Arguments.of("gAMA 1/1.8", List.of(gama(55556)), null, 55556, -1, 0, 0.55556, 0.55556),
                Arguments.of("gAMA 1.0", List.of(gama(100000)), null, 100000, -1, 0, 0, null),
                Arguments.of("gAMA after PLTE", List.of(), List.of(gama(45455)), 0, -1, 0, 0, null),
                Arguments.of("gAMA with a bad CRC", List.of(badCrc), null, 0, -1, 0, 0, null),
                Arguments.of("gAMA of 3 bytes", List.of(shortGama), null, 0, -1, 0, 0, null),
                Arguments.of("gAMA of 0", List.of(gama(0)), null, 0, -1, 0, 0, null),
                Arguments.of("sRGB intent 4", List.of(srgb(4)), null, 0, -1, 0, 0, null),
                Arguments.of("cHRM alone", List.of(chrm(OTHER_CHROMATICITIES)), null, 0, -1, 34567, 0, null),
                Arguments.of("gAMA and cHRM", List.of(gama(45455), chrm(SRGB_CHROMATICITIES)), null, 45455, -1, 31270,
                        SRGB_GAMMA, 0.45455));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("chunkCases")
    void theChunksAreReportedAsStoredAndTheSamplesFollowTheTransfer(String name, List<byte[]> before,
            List<byte[]> afterPalette, int gamma, int intent, int whiteX, double libpngGamma, Object exact)
            throws IOException {
        boolean palette = afterPalette != null;
        int[] stored = everyByte();
        byte[] png = file(8, palette, stored, before, palette ? afterPalette : List.of());
        ReadOptions corrected = ReadOptions.DEFAULT;
        ReadOptions linear = ReadOptions.DEFAULT.withExactLinear(true);
        ReadOptions untaggedSRGB = linear.withUntaggedAsSRGB(true);
        for (ReadOptions options : new ReadOptions[] {corrected, linear, untaggedSRGB, STORED_SAMPLES}) {
            LoadedImage loaded = PNG.load(png, options);
            ColourInfo c = loaded.colour;
            String where = name + " " + options;
            assertEquals(gamma == 0 ? "none" : String.valueOf(gamma),
                    c.gamma().isPresent() ? String.valueOf(Math.round(c.gamma().getAsDouble() * 100000)) : "none", where);
            assertEquals(intent, c.srgbIntent().orElse(-1), where);
            double[] xy = c.chromaticities();
            assertEquals(whiteX, xy == null ? 0 : Math.round(xy[0] * 100000), where);

            Transfer t = loaded.transfer;
            Transfer expected;
            if (options == STORED_SAMPLES) {
                expected = new Transfer(Transfer.Kind.AS_STORED, 0, false);
            } else if (options == corrected) {
                expected = libpngGamma == 0 ? new Transfer(Transfer.Kind.AS_STORED, 0, false)
                        : new Transfer(Transfer.Kind.GAMMA, libpngGamma, false);
            } else if ("sRGB".equals(exact) || (exact == null && options == untaggedSRGB && gamma == 0 && intent < 0)) {
                expected = new Transfer(Transfer.Kind.SRGB, 0, true);
            } else if (exact instanceof Double) {
                expected = new Transfer(Transfer.Kind.GAMMA, (Double) exact, true);
            } else {
                expected = new Transfer(Transfer.Kind.AS_STORED, 0, true);
            }
            assertEquals(expected, t, where);
            assertSamplesFollow(t, stored, loaded.image, where);
        }
    }


    /** The float each stored 8-bit sample becomes under an exact transfer, computed here in double. */
    static float exactly(Transfer t, int s, int max) {
        double c = (double) s / max;
        switch (t.kind()) {
            case SRGB: return (float) (c <= 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4));
            case GAMMA: return (float) Math.pow(c, 1.0 / t.gamma());
            default: return (float) s / max;
        }
    }

    static void assertSamplesFollow(Transfer t, int[] stored, PNG.Image image, String where) {
        for (int x = 0; x < stored.length; x++) {
            float got = image.red[x];
            assertEquals(1f, image.alpha[x], where);
            if (t.exact() || t.kind() == Transfer.Kind.AS_STORED) {
                assertEquals(exactly(t, stored[x], 255), got, where + " at " + x);
            } else {
                // libpng's 8-bit table: within a step of the exact power, and not the stored value mid-range
                assertEquals(exactly(t, stored[x], 255), got, 1 / 255.0 + 1e-6, where + " at " + x);
            }
        }
        if (t.kind() != Transfer.Kind.AS_STORED) assertNotEquals(stored[128] / 255f, image.red[128], where);
    }

    // ---- The exact round trip, and the save that keeps a loaded file's colour.

    /** Every sample of a depth, in a row, for 8 bits; a spread of 4,096 of them (every 16th) for 16. */
    static int[] samples(int depth) {
        if (depth == 8) return everyByte();
        int[] s = new int[4097];
        for (int i = 0; i < s.length; i++) s[i] = Math.min(65535, i * 16);
        return s;
    }

    static Stream<Arguments> roundTrips() {
        List<Arguments> cases = new ArrayList<>();
        for (int depth : new int[] {8, 16}) {
            cases.add(Arguments.of(depth, "sRGB", List.of(srgb(0)), false));
            cases.add(Arguments.of(depth, "sRGB with its gAMA and cHRM",
                    List.of(srgb(2), gama(45455), chrm(SRGB_CHROMATICITIES)), false));
            cases.add(Arguments.of(depth, "gAMA 1/2.2", List.of(gama(45455)), false));
            cases.add(Arguments.of(depth, "gAMA 1/1.8 and cHRM", List.of(gama(55556), chrm(OTHER_CHROMATICITIES)),
                    false));
            cases.add(Arguments.of(depth, "untagged", List.of(), false));
            cases.add(Arguments.of(depth, "untagged, read as sRGB", List.of(), true));
        }
        return cases.stream();
    }

    @ParameterizedTest(name = "{0}-bit {1}")
    @MethodSource("roundTrips")
    void anExactLoadThenAColourKeepingSaveGivesBackEveryStoredSample(int depth, String name, List<byte[]> chunks,
            boolean untaggedSRGB) throws IOException {
        int[] stored = samples(depth);
        byte[] png = file(depth, false, stored, chunks, List.of());
        ReadOptions exact = ReadOptions.DEFAULT.withFullPrecision(true).withExactLinear(true)
                .withUntaggedAsSRGB(untaggedSRGB);
        LoadedImage loaded = PNG.load(png, exact);
        byte[] saved = PNG.encode(loaded.image, WriteOptions.DEFAULT.withBitDepth(depth).withColourOf(loaded));

        LoadedImage back = PNG.load(saved, ReadOptions.DEFAULT.withFullPrecision(true).withGammaCorrection(false));
        int max = depth == 16 ? 65535 : 255;
        for (int x = 0; x < stored.length; x++) {
            assertEquals(stored[x], Math.round(back.image.red[x] * max), name + " at " + x);
            assertEquals(stored[x], Math.round(back.image.blue[x] * max), name + " at " + x);
        }
        // The chunks come back as stored (an sRGB file with a gAMA and cHRM gets sRGB's own, which these are).
        assertEquals(OptionsTest.ourColour(loaded.colour).replace("type 2", "type 6"),
                OptionsTest.ourColour(back.colour), name);
        // And loaded the same way, the floats are the same.
        assertArrayEquals(loaded.image.red, PNG.load(saved, exact).image.red, name);
        if (loaded.colour.srgbIntent().isPresent()) {
            byte[] encoded = PNG.encode(loaded.image, WriteOptions.DEFAULT.withBitDepth(depth)
                    .withSRGBEncoding(WriteOptions.RenderingIntent.PERCEPTUAL).withClampedBytes(true));
            assertArrayEquals(back.image.green,
                    PNG.load(encoded, ReadOptions.DEFAULT.withFullPrecision(true).withGammaCorrection(false)).image.green,
                    name + " with sRGB encoding");
        }
    }

    @Test
    void aColourKeepingSaveAfterTheDefaultCorrectionKeepsTheLookWithinLibpngsSteps() throws IOException {
        int[] stored = everyByte();
        byte[] png = file(8, false, stored, List.of(gama(45455)), List.of());
        LoadedImage loaded = PNG.load(png, ReadOptions.DEFAULT);
        assertEquals(Transfer.Kind.GAMMA, loaded.transfer.kind());
        byte[] saved = PNG.encode(loaded.image, WriteOptions.DEFAULT.withColourOf(loaded).withClampedBytes(true));
        PNG.Image back = PNG.load(saved, ReadOptions.DEFAULT.withGammaCorrection(false)).image;
        // libpng's correction rounds dark tones to few linear steps, so only the light half comes back exactly.
        for (int x = 128; x < 256; x++) assertEquals(stored[x], Math.round(back.red[x] * 255), 1, "at " + x);
        assertEquals(0.45455, PNG.load(saved, ReadOptions.DEFAULT).colour.gamma().getAsDouble(), 1e-9);
    }

    @Test
    void reductionsAndStepsOfAnExactLoadAreTakenInLinearLight() throws IOException {
        int[] stored = everyByte();
        byte[] png = file(8, false, stored, List.of(srgb(0)), List.of());
        ReadOptions exact = ReadOptions.DEFAULT.withExactLinear(true);
        PNG.Image whole = PNG.load(png, exact).image;
        PNG.Image reduced = PNG.load(png, exact.withReduction(4)).image;
        PNG.Image stepped = PNG.load(png, exact.withSubsampling(4)).image;
        assertEquals(64, reduced.width);
        for (int x = 0; x < 64; x++) {
            double sum = 0;
            for (int i = 0; i < 4; i++) sum += whole.red[4 * x + i];
            assertEquals((float) (sum / 4), reduced.red[x], 1e-7f, "box " + x);
            assertEquals(whole.green[4 * x], stepped.green[x], "step " + x);
        }
    }

    // ---- The 8-bit rules.

    static Stream<Arguments> byteRules() {
        // value, the default rule's byte, the clamping rule's byte
        return Stream.of(
                Arguments.of(-0.01f, 254, 0), Arguments.of(-0.5f, 129, 0), Arguments.of(Float.NaN, 0, 0),
                Arguments.of(Float.NEGATIVE_INFINITY, 0, 0), Arguments.of(0.5f, 127, 128),
                Arguments.of(0.999f, 254, 255), Arguments.of(1.5f, 255, 255), Arguments.of(1f / 255, 1, 1),
                Arguments.of(0.0019f, 0, 0), Arguments.of(0.002f, 0, 1));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("byteRules")
    void eightBitSamplesFollowTheChosenRule(float value, int byDefault, int clamped) throws IOException {
        PNG.Image image = new PNG.Image(2, 1);
        Arrays.fill(image.red, value);
        Arrays.fill(image.green, 0.25f);
        Arrays.fill(image.blue, value);
        Arrays.fill(image.alpha, value);
        for (boolean clamp : new boolean[] {false, true}) {
            WriteOptions options = WriteOptions.DEFAULT.withClampedBytes(clamp);
            byte[] png = PNG.encode(image, options);
            PNG.Image back = PNG.read(png);
            int want = clamp ? clamped : byDefault;
            assertEquals(want, Math.round(back.red[0] * 255), "red, clamp " + clamp);
            assertEquals(want, Math.round(back.alpha[1] * 255), "alpha, clamp " + clamp);
            // AwtImages gives the same samples as the save
            BufferedImage awt = AwtImages.toBufferedImage(image, options);
            assertEquals(want, awt.getRaster().getSample(1, 0, 2), "AwtImages' blue, clamp " + clamp);
        }
        assertArrayEquals(PNG.encode(image), PNG.encode(image, WriteOptions.DEFAULT.withClampedBytes(false)));
    }

    // ---- AwtImages for writers without alpha, and from linear planes.

    @Test
    void anOpaqueRgbImageGoesToJpegAndLinearPlanesBecomeSrgb() throws IOException {
        PNG.Image image = new PNG.Image(16, 8);
        for (int i = 0; i < image.red.length; i++) {
            image.red[i] = (i % 16) / 15f;
            image.green[i] = 0.5f;
            image.blue[i] = 0.21586f; // linear light: sRGB's 128
            image.alpha[i] = 0.5f;
        }
        WriteOptions rgb = WriteOptions.DEFAULT.withLayout(WriteOptions.Layout.RGB);
        assertThrows(IllegalArgumentException.class, () -> AwtImages.toBufferedImage(image, rgb));
        WriteOptions jpegReady = rgb.withDropAlpha(true).withSRGBEncoding(WriteOptions.RenderingIntent.PERCEPTUAL)
                .withClampedBytes(true);
        BufferedImage opaque = AwtImages.toBufferedImage(image, jpegReady);
        assertEquals(BufferedImage.TYPE_INT_RGB, opaque.getType());
        ByteArrayOutputStream jpeg = new ByteArrayOutputStream();
        assertTrue(ImageIO.write(opaque, "jpg", jpeg), "ImageIO's JPEG writer takes it");
        assertTrue(jpeg.size() > 0);
        assertEquals(false, ImageIO.read(new ByteArrayInputStream(jpeg.toByteArray())).getColorModel().hasAlpha());

        // Its samples are those of the PNG the same options save.
        PNG.Image saved = PNG.load(PNG.encode(image, jpegReady), ReadOptions.DEFAULT.withGammaCorrection(false)).image;
        Raster raster = opaque.getRaster();
        for (int y = 0; y < 8; y++) {
            for (int x = 0; x < 16; x++) {
                int i = y * 16 + x;
                assertEquals(Math.round(saved.red[i] * 255), raster.getSample(x, y, 0));
                assertEquals(Math.round(saved.blue[i] * 255), raster.getSample(x, y, 2));
            }
        }
        assertEquals(128, raster.getSample(0, 0, 2), "linear 0.21586 is sRGB's 128");

        BufferedImage grey16 = AwtImages.toBufferedImage(image, WriteOptions.DEFAULT.withBitDepth(16)
                .withLayout(WriteOptions.Layout.GREY).withDropAlpha(true).withDropColour(true));
        assertEquals(BufferedImage.TYPE_USHORT_GRAY, grey16.getType());
        IllegalArgumentException colour = assertThrows(IllegalArgumentException.class, () -> AwtImages.toBufferedImage(
                image, WriteOptions.DEFAULT.withLayout(WriteOptions.Layout.GREY_ALPHA)));
        assertTrue(colour.getMessage().startsWith("pixel (0, 0) has colour"), colour.getMessage());
    }
}

package libpng;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The strip reader and the pixel choices of ReadOptions (region, subsampling, reduction):
 * strips give row for row the whole load's samples, and a chosen set of pixels equals the
 * same pixels cut out of (or averaged from) a whole load.
 */
class StripReadTest {
    static final Path SUITE = Paths.get(System.getProperty("vantrel.pngsuite"));
    static final ReadOptions STORED = ReadOptions.DEFAULT.withFullPrecision(true).withGammaCorrection(false);

    /** Every valid PngSuite file and the photo-like and flat images (8-bit, and 16-bit RGB), as named bytes. */
    static List<Object[]> images() throws IOException {
        List<Object[]> images = new ArrayList<>();
        try (Stream<Path> all = Files.list(SUITE)) {
            all.filter(p -> p.getFileName().toString().endsWith(".png") && !p.getFileName().toString().startsWith("x"))
                    .sorted().forEach(p -> images.add(new Object[] {p.getFileName().toString(), read(p)}));
        }
        PNG.Image photo = OutputDigests.made(true);
        images.add(new Object[] {"made-photo", PNG.encode(photo)});
        images.add(new Object[] {"made-flat", PNG.encode(OutputDigests.made(false))});
        images.add(new Object[] {"made-photo-16-rgb",
                PNG.encode(photo, WriteOptions.DEFAULT.withBitDepth(16).withLayout(WriteOptions.Layout.RGB)
                        .withDropAlpha(true))});
        return images;
    }

    static byte[] read(Path p) {
        try {
            return Files.readAllBytes(p);
        } catch (IOException e) {
            throw new java.io.UncheckedIOException(e);
        }
    }

    static Stream<Arguments> stripCases() throws IOException {
        List<Arguments> cases = new ArrayList<>();
        for (Object[] image : images()) {
            for (ReadOptions options : new ReadOptions[] {ReadOptions.DEFAULT, STORED}) {
                cases.add(Arguments.of(image[0], image[1], options));
            }
        }
        return cases.stream();
    }

    /** The planes of every strip, one after another, for strips of `rows` rows. */
    static float[][] inStrips(StripReader reader, int rows) throws IOException {
        int w = reader.width();
        int h = Math.toIntExact(reader.height());
        float[][] all = new float[4][w * h];
        PNG.Image strip = null;
        int y = 0;
        while ((strip = reader.read(rows, strip)) != null) {
            assertEquals(Math.min(rows, h - y), strip.height);
            assertEquals(w, strip.width);
            float[][] p = {strip.red, strip.green, strip.blue, strip.alpha};
            for (int c = 0; c < 4; c++) System.arraycopy(p[c], 0, all[c], y * w, strip.height * w);
            y += strip.height;
            assertEquals(y, reader.nextRow());
        }
        assertEquals(h, y);
        assertNull(reader.read(rows), "nothing after the last row");
        return all;
    }

    static float[][] planes(PNG.Image image) {
        return new float[][] {image.red, image.green, image.blue, image.alpha};
    }

    static void assertSamples(float[][] expected, float[][] actual, String what) {
        for (int c = 0; c < 4; c++) assertArrayEquals(expected[c], actual[c], what + ", plane " + c);
    }

    /** Strips of 1, 7 and 64 rows, from the bytes, a file and a stream, give the whole load's samples. */
    @ParameterizedTest(name = "{0} {2}")
    @MethodSource("stripCases")
    void stripsGiveTheWholeLoadsSamples(String name, byte[] png, ReadOptions options, @org.junit.jupiter.api.io.TempDir Path dir)
            throws IOException {
        LoadedImage whole = PNG.load(png, options);
        float[][] expected = planes(whole.image);
        Path file = dir.resolve(name);
        Files.write(file, png);
        for (int rows : new int[] {1, 7, 64}) {
            try (StripReader reader = StripReader.open(png, options)) {
                assertEquals(whole.image.width, reader.width());
                assertEquals(whole.image.height, reader.height());
                assertEquals(whole.colour.toString(), reader.colour().toString());
                assertSamples(expected, inStrips(reader, rows), name + " in strips of " + rows);
            }
        }
        try (StripReader reader = StripReader.open(file, options)) {
            assertSamples(expected, inStrips(reader, 7), name + " from its file");
        }
        try (StripReader reader = StripReader.open(new ByteArrayInputStream(png), options)) {
            assertSamples(expected, inStrips(reader, 64), name + " from a stream");
        }
    }

    // ---- Pixels chosen by the options, against the same pixels taken from a whole load.

    /** The whole load's pixels a region, step and reduction choose, computed here from its planes. */
    static float[][] chosen(PNG.Image whole, int x, int y, int width, int height, int step, boolean box, int max) {
        int w = Math.min(width == 0 ? whole.width - x : width, whole.width - x);
        int h = Math.min(height == 0 ? whole.height - y : height, whole.height - y);
        int ow = (w + step - 1) / step, oh = (h + step - 1) / step;
        float[][] from = planes(whole);
        float[][] out = new float[4][ow * oh];
        for (int j = 0; j < oh; j++) {
            for (int i = 0; i < ow; i++) {
                for (int c = 0; c < 4; c++) {
                    if (!box || step == 1) {
                        out[c][j * ow + i] = from[c][(y + j * step) * whole.width + x + i * step];
                        continue;
                    }
                    long sum = 0;
                    int rows = Math.min(step, h - j * step), columns = Math.min(step, w - i * step);
                    for (int dy = 0; dy < rows; dy++) {
                        for (int dx = 0; dx < columns; dx++) {
                            float f = from[c][(y + j * step + dy) * whole.width + x + i * step + dx];
                            sum += Math.round(f * max); // the integer sample, exactly
                        }
                    }
                    out[c][j * ow + i] = (float) ((double) sum / ((double) rows * columns * max));
                }
            }
        }
        return out;
    }

    static Stream<Arguments> choices() {
        return Stream.of(
                // file, x, y, width, height, step, box
                Arguments.of("basn6a08.png", 0, 0, 0, 0, 1, false),       // everything, through the options
                Arguments.of("basn6a08.png", 5, 3, 10, 7, 1, false),      // a rectangle inside
                Arguments.of("basn6a08.png", 20, 25, 100, 100, 1, false), // clipped at the right and bottom
                Arguments.of("basn6a08.png", 31, 31, 1, 1, 1, false),     // the last pixel
                Arguments.of("basn6a08.png", 0, 0, 0, 0, 3, false),       // every third row and column
                Arguments.of("basn6a08.png", 2, 1, 20, 13, 4, false),     // subsampled within a rectangle
                Arguments.of("basn6a08.png", 0, 0, 0, 0, 8, true),        // reduced by 8
                Arguments.of("basn6a08.png", 0, 0, 0, 0, 5, true),        // partial boxes at the edges
                Arguments.of("basn6a08.png", 3, 2, 17, 11, 3, true),      // reduced within a rectangle
                Arguments.of("basn6a08.png", 0, 0, 0, 0, 64, true),       // one box larger than the image
                Arguments.of("basi6a16.png", 1, 2, 25, 20, 1, false),     // interlaced 16-bit
                Arguments.of("basi6a16.png", 0, 0, 0, 0, 3, true),
                Arguments.of("basn2c16.png", 4, 4, 0, 0, 2, false),
                Arguments.of("basn2c16.png", 0, 0, 0, 0, 6, true),
                Arguments.of("basn3p02.png", 0, 0, 0, 0, 7, true),        // palette
                Arguments.of("basn0g01.png", 3, 5, 9, 9, 2, false),       // 1-bit grey
                Arguments.of("made-photo", 100, 50, 200, 150, 1, false),
                Arguments.of("made-photo", 0, 0, 0, 0, 8, true),
                Arguments.of("made-photo", 7, 9, 0, 0, 8, false),
                Arguments.of("made-photo-16-rgb", 0, 0, 0, 0, 8, true));
    }

    static byte[] named(String name) throws IOException {
        for (Object[] image : images()) {
            if (image[0].equals(name)) return (byte[]) image[1];
        }
        throw new IllegalArgumentException(name);
    }

    /**
     * A region, a subsampling or a reduction, loaded whole and in strips of 1 and 5 rows, under
     * the default options and at full precision, equals the same pixels of a whole load.
     */
    @ParameterizedTest(name = "{0} at {1},{2} {3}x{4} step {5} box {6}")
    @MethodSource("choices")
    void chosenPixelsAreThoseOfTheWholeLoad(String name, int x, int y, int width, int height, int step, boolean box)
            throws IOException {
        byte[] png = named(name);
        for (ReadOptions base : new ReadOptions[] {ReadOptions.DEFAULT, STORED}) {
            ReadOptions options = base.withRegion(x, y, width, height);
            options = box ? options.withReduction(step) : options.withSubsampling(step);
            LoadedImage whole = PNG.load(png, base);
            int max = base.fullPrecision() && whole.colour.bitDepth() == 16 ? 65535 : 255;
            float[][] expected = chosen(whole.image, x, y, width, height, step, box, max);
            LoadedImage loaded = PNG.load(png, options);
            String what = name + " " + options;
            assertEquals(expected[0].length, loaded.image.width * loaded.image.height, what);
            assertSamples(expected, planes(loaded.image), what);
            for (int rows : new int[] {1, 5}) {
                try (StripReader reader = StripReader.open(png, options)) {
                    assertEquals(loaded.image.width, reader.width());
                    assertEquals(loaded.image.height, reader.height());
                    assertSamples(expected, inStrips(reader, rows), what + " in strips of " + rows);
                }
            }
        }
    }

    /** A strip fills reused planes that hold it; past the strip they keep their values. */
    @Test
    void aStripFillsReusedPlanes() throws IOException {
        byte[] png = named("basn6a08.png");
        PNG.Image reuse = new PNG.Image(32, 32);
        Arrays.fill(reuse.red, 7f);
        ReadOptions options = ReadOptions.DEFAULT.withRegion(4, 4, 8, 8);
        try (StripReader reader = StripReader.open(png, options)) {
            PNG.Image strip = reader.read(8, reuse);
            assertSame(reuse.red, strip.red);
            assertEquals(8, strip.height);
            assertEquals(7f, reuse.red[64], "past the strip");
            assertArrayEquals(PNG.load(png, options).image.red, Arrays.copyOf(reuse.red, 64));
        }
    }

    /** Choices the image cannot meet, and arguments out of range, are refused; a reader refuses use after close. */
    @Test
    void refusals() throws IOException {
        byte[] png = named("basn6a08.png");
        assertThrows(IllegalArgumentException.class, () -> PNG.load(png, ReadOptions.DEFAULT.withRegion(32, 0, 1, 1)));
        assertThrows(IllegalArgumentException.class, () -> PNG.load(png, ReadOptions.DEFAULT.withRegion(0, 40, 0, 0)));
        assertThrows(IllegalArgumentException.class, () -> StripReader.open(png, ReadOptions.DEFAULT.withRegion(99, 0, 0, 0)));
        assertThrows(IllegalArgumentException.class, () -> ReadOptions.DEFAULT.withRegion(-1, 0, 0, 0));
        assertThrows(IllegalArgumentException.class, () -> ReadOptions.DEFAULT.withSubsampling(0));
        assertThrows(IllegalArgumentException.class, () -> ReadOptions.DEFAULT.withReduction(PNG.MAX_DIMENSION + 1));
        StripReader reader = StripReader.open(png, ReadOptions.DEFAULT);
        assertThrows(IllegalArgumentException.class, () -> reader.read(0));
        reader.close();
        reader.close();
        assertThrows(IllegalStateException.class, () -> reader.read(1));
    }

    /** A file damaged past its first rows fails in the strip that reaches the damage, and every read after it. */
    @Test
    void aDamagedStripFailsAndSoDoEveryLaterOne() throws IOException {
        PNG.Image photo = OutputDigests.made(true);
        byte[] png = PNG.encode(photo);
        png[png.length - 200] ^= 0x55; // in the last IDAT: a CRC error late in the rows
        try (StripReader reader = StripReader.open(png, ReadOptions.DEFAULT)) {
            assertTrue(reader.read(8) != null, "the first rows decode");
            IOException failed = assertThrows(IOException.class, () -> {
                while (reader.read(8) != null) {
                    // on to the damage
                }
            });
            assertTrue(failed instanceof DamagedPNGException, failed.toString());
            IOException again = assertThrows(IOException.class, () -> reader.read(8));
            assertTrue(again.getMessage().contains("earlier read"), again.getMessage());
        }
        // A region above the damage loads: rows below it are never decoded.
        assertEquals(384 * 16, PNG.load(png, ReadOptions.DEFAULT.withRegion(0, 0, 0, 16)).image.red.length);
    }

    /** What a load throws, as "class: message", or "loaded". */
    interface Load {
        void run() throws Exception;
    }

    static String outcome(Load load) {
        try {
            load.run();
            return "loaded";
        } catch (Exception e) {
            return e.getClass().getName() + ": " + e.getMessage();
        }
    }

    /**
     * Files that do not load fail in a strip reader (at its open or in a strip) with the
     * exception and message of PNG.load, from the same path.
     */
    @Test
    void failuresAreThoseOfTheWholeLoad(@org.junit.jupiter.api.io.TempDir Path dir) throws IOException {
        byte[] good = PNG.encode(OutputDigests.made(true));
        byte[] crc = good.clone();
        crc[good.length - 200] ^= 0x55;
        List<Path> files = new ArrayList<>();
        files.add(dir.resolve("missing.png"));
        files.add(Files.createDirectory(dir.resolve("folder.png")));
        files.add(Files.write(dir.resolve("gif.png"), "GIF89a".getBytes(StandardCharsets.US_ASCII)));
        files.add(Files.write(dir.resolve("empty.png"), new byte[0]));
        files.add(Files.write(dir.resolve("crc.png"), crc));
        files.add(Files.write(dir.resolve("short.png"), Arrays.copyOf(good, good.length / 2)));
        files.add(Files.write(dir.resolve("header.png"), Arrays.copyOf(good, 33)));
        for (Path file : files) {
            for (ReadOptions options : new ReadOptions[] {ReadOptions.DEFAULT, STORED.withRegion(3, 3, 0, 0)}) {
                String whole = outcome(() -> PNG.load(file, options));
                String strips = outcome(() -> {
                    try (StripReader reader = StripReader.open(file, options)) {
                        while (reader.read(7) != null) {
                            // on to the failure
                        }
                    }
                });
                assertTrue(!whole.equals("loaded"), file + " loads");
                assertEquals(whole, strips, file.toString());
            }
        }
    }

    /** A stream that hands over at most `most` bytes a read, and throws `failure` once `failAt` bytes are read. */
    static final class Trickle extends java.io.InputStream {
        final byte[] data;
        final int most;
        final int failAt;
        final IOException failure = new IOException("the stream broke");
        int at;

        Trickle(byte[] data, int most, int failAt) {
            this.data = data;
            this.most = most;
            this.failAt = failAt;
        }

        @Override
        public int read() throws IOException {
            byte[] one = new byte[1];
            return read(one, 0, 1) < 0 ? -1 : one[0] & 0xFF;
        }

        @Override
        public int read(byte[] into, int off, int len) throws IOException {
            if (at >= failAt) throw failure;
            if (at == data.length) return -1;
            int n = Math.min(Math.min(len, most), Math.min(data.length, failAt) - at);
            System.arraycopy(data, at, into, off, n);
            at += n;
            return n;
        }
    }

    /**
     * A stream is read as the strips need it: one byte a read gives the whole load's samples and
     * leaves the stream where the image data ends; the stream's own exception, in a strip, is
     * thrown by that strip's read, and every later read fails.
     */
    @Test
    void aStreamIsReadAsTheStripsNeedIt() throws IOException {
        byte[] png = named("made-photo");
        float[][] expected = planes(PNG.decode(png));
        Trickle slow = new Trickle(png, 1, Integer.MAX_VALUE);
        try (StripReader reader = StripReader.open(slow, ReadOptions.DEFAULT)) {
            assertTrue(slow.at < 100, "the header alone is read at open: " + slow.at);
            assertSamples(expected, inStrips(reader, 7), "one byte a read");
        }
        assertTrue(slow.at > png.length - 100 && slow.at < png.length, "read to the image data's end: " + slow.at);

        Trickle breaking = new Trickle(png, 1 << 20, png.length / 2);
        try (StripReader reader = StripReader.open(breaking, ReadOptions.DEFAULT)) {
            IOException thrown = assertThrows(IOException.class, () -> {
                while (reader.read(7) != null) {
                    // on to the break
                }
            });
            assertSame(breaking.failure, thrown);
            assertTrue(reader.nextRow() > 0 && reader.nextRow() < reader.height(), "rows before the break");
            IOException again = assertThrows(IOException.class, () -> reader.read(7));
            assertTrue(again.getMessage().contains("earlier read"), again.getMessage());
        }
        Trickle early = new Trickle(png, 1 << 20, 20);
        assertSame(early.failure, assertThrows(IOException.class, () -> StripReader.open(early, ReadOptions.DEFAULT)));
    }

    /** An 8-bit grey PNG of the given size, sample (x, y) = (7y + x) mod 256, made here (zlib of java.util.zip). */
    static byte[] greyPattern(int width, int height) throws IOException {
        java.io.ByteArrayOutputStream png = new java.io.ByteArrayOutputStream();
        png.write(new byte[] {(byte) 137, 80, 78, 71, 13, 10, 26, 10});
        java.nio.ByteBuffer ihdr = java.nio.ByteBuffer.allocate(13).putInt(width).putInt(height);
        ihdr.put((byte) 8).put((byte) 0).put((byte) 0).put((byte) 0).put((byte) 0);
        writeChunk(png, "IHDR", ihdr.array());
        java.io.ByteArrayOutputStream idat = new java.io.ByteArrayOutputStream();
        try (java.util.zip.DeflaterOutputStream z = new java.util.zip.DeflaterOutputStream(idat)) {
            byte[] row = new byte[width + 1]; // filter byte 0, then the samples
            for (int y = 0; y < height; y++) {
                for (int x = 0; x < width; x++) row[x + 1] = (byte) (7 * y + x);
                z.write(row);
            }
        }
        writeChunk(png, "IDAT", idat.toByteArray());
        writeChunk(png, "IEND", new byte[0]);
        return png.toByteArray();
    }

    static void writeChunk(java.io.ByteArrayOutputStream png, String type, byte[] data) throws IOException {
        java.io.DataOutputStream out = new java.io.DataOutputStream(png);
        byte[] name = type.getBytes(StandardCharsets.US_ASCII);
        java.util.zip.CRC32 crc = new java.util.zip.CRC32();
        crc.update(name);
        crc.update(data);
        out.writeInt(data.length);
        out.write(name);
        out.write(data);
        out.writeInt((int) crc.getValue());
    }

    /**
     * Sides past PNG.MAX_DIMENSION (libpng's default limit, which the whole loads keep) read in
     * strips and through a subsampling, to the pattern's samples.
     */
    @Test
    void sidesPastTheWholeLoadsLimitReadInStrips() throws IOException {
        int[][] sizes = {{3, 1_500_000}, {1_200_000, 3}};
        for (int[] size : sizes) {
            int w = size[0], h = size[1];
            byte[] png = greyPattern(w, h);
            String message = assertThrows(ImageTooLargeException.class, () -> PNG.decode(png)).getMessage();
            assertTrue(message.contains("a side over libpng's limit of 1000000"), message);
            try (StripReader reader = StripReader.open(png, ReadOptions.DEFAULT)) {
                assertEquals(w, reader.width());
                assertEquals(h, reader.height());
                PNG.Image strip = null;
                long y = 0;
                while ((strip = reader.read(Math.max(1, 300_000 / w), strip)) != null) {
                    for (int i = 0; i < strip.height * w; i++, y += (i % w == 0 ? 1 : 0)) {
                        int x = i % w;
                        float expected = ((7 * (int) (y % 256) + x) & 255) / 255f;
                        if (strip.red[i] != expected || strip.alpha[i] != 1f) {
                            throw new AssertionError(w + " x " + h + ": pixel " + x + ", " + y + " is " + strip.red[i]);
                        }
                    }
                }
                assertEquals(h, y);
            }
            PNG.Image sparse = PNG.load(png, ReadOptions.DEFAULT.withSubsampling(1000)).image;
            assertEquals((w + 999) / 1000, sparse.width);
            assertEquals((h + 999) / 1000, sparse.height);
            for (int j = 0; j < sparse.height; j++) {
                for (int i = 0; i < sparse.width; i++) {
                    assertEquals(((7 * 1000 * j + 1000 * i) & 255) / 255f, sparse.green[j * sparse.width + i],
                            "subsampled pixel " + i + ", " + j);
                }
            }
        }
    }
}

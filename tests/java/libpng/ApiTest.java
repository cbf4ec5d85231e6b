package libpng;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.FilterInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileSystem;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;
import java.util.zip.CRC32;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

class ApiTest {
    @TempDir Path dir;

    @Test
    void writeThenReadGivesTheTruncatedSamples() throws IOException {
        float[][] p = Images.distinctPlanes(9, 4, 0);
        PNG.Image image = new PNG.Image(9, 4, p[0], p[1], p[2], p[3]);
        Path file = dir.resolve("api.png");
        PNG.write(file, image);
        PNG.Image back = PNG.read(file);
        assertEquals(9, back.width);
        assertEquals(4, back.height);
        float[][] got = {back.red, back.green, back.blue, back.alpha};
        for (int c = 0; c < 4; c++)
            for (int i = 0; i < 36; i++) assertEquals(Images.toByte(p[c][i]) / 255f, got[c][i]);
    }

    /**
     * The file PNG.write makes decodes with ImageIO, an independent decoder, to the byte rule,
     * top row first; the same as RawSaveTest checks of savePNG.
     */
    @Test
    void writtenFileDecodesWithImageIOToTheByteRuleTopRowFirst() throws IOException {
        int w = 5, h = 3;
        float[][] p = Images.byteRuleCorners(w, h);
        Path file = dir.resolve("out.png");
        PNG.write(file, new PNG.Image(w, h, p[0], p[1], p[2], p[3]));
        Images.assertImageIOSeesTheByteRule(file, w, h, p);
    }

    /** A file ImageIO wrote, read and written again by the API, has every sample it had. */
    @Test
    void readThenWriteReproducesEverySampleOfAFileWrittenByImageIO() throws IOException {
        int w = 16, h = 16;
        int[] rgba = Images.rgbaPattern(w, h);
        Path in = dir.resolve("imageio.png");
        Path out = dir.resolve("rewritten.png");
        Images.writeWithImageIO(in, w, h, rgba);
        PNG.Image image = PNG.read(in);
        assertEquals(128 / 255f, image.red[128]);
        PNG.write(out, image);
        assertArrayEquals(rgba, Images.readWithImageIO(out).getPixels(0, 0, w, h, (int[]) null));
    }

    static final Path SAMPLE = Paths.get(System.getProperty("vantrel.pngsuite"), "basn6a08.png");  // 32 x 32

    /** A PNG signature and a header chunk of the given size, with nothing after them. */
    static byte[] headerOnly(long width, long height) {
        ByteBuffer b = ByteBuffer.allocate(8 + 25);
        b.put(new byte[] {(byte) 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}).putInt(13);
        int typeAt = b.position();
        b.put("IHDR".getBytes(StandardCharsets.US_ASCII)).putInt((int) width).putInt((int) height)
                .put(new byte[] {8, 6, 0, 0, 0});
        CRC32 crc = new CRC32();
        crc.update(b.array(), typeAt, 17);
        return b.putInt((int) crc.getValue()).array();
    }

    static Stream<Arguments> readFailures() throws IOException {
        byte[] sample = Files.readAllBytes(SAMPLE);
        byte[] crc = sample.clone();
        crc[crc.length - 13] ^= 0x10; // the last IDAT's CRC, before IEND's 12 bytes
        return Stream.of(
                Arguments.of("text", "not a png".getBytes(StandardCharsets.US_ASCII), NotPNGException.class,
                        ": not a PNG file (it does not start with the PNG signature)"),
                Arguments.of("empty", new byte[0], NotPNGException.class,
                        ": not a PNG file (it does not start with the PNG signature)"),
                Arguments.of("cut short", Arrays.copyOf(sample, sample.length - 30), DamagedPNGException.class,
                        ": damaged PNG data: unexpected end of data"),
                Arguments.of("CRC error", crc, DamagedPNGException.class, ": damaged PNG data: IDAT: CRC error"),
                Arguments.of("too many pixels", headerOnly(200_000, 200_000), ImageTooLargeException.class,
                        ": too large to load: 200000 x 200000 pixels, more than the limit of 2147483639 pixels"),
                Arguments.of("too wide", headerOnly(1_000_001, 1), ImageTooLargeException.class,
                        ": too large to load: 1000001 x 1 pixels, a side over libpng's limit of 1000000"));
    }

    /**
     * Each way data fails to decode has its own exception type and message, the same from a
     * file (named), from bytes (both names) and from a stream; the reuse planes are left alone.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("readFailures")
    void readFailuresSayWhatFailedFromFilesBytesAndStreams(String what, byte[] content,
            Class<? extends IOException> type, String reason) throws IOException {
        Path file = Files.write(dir.resolve(what + ".png"), content);
        PNG.Image reuse = new PNG.Image(64, 64);
        reuse.red[0] = 0.5f;
        Arrays.fill(reuse.green, 0.25f); // every sample kept, also of rows a cut-short file has whole
        assertFailure(type, file + reason, () -> PNG.read(file, reuse));
        assertFailure(type, "PNG bytes" + reason, () -> PNG.decode(content));
        assertFailure(type, "PNG bytes" + reason, () -> PNG.read(content));
        assertFailure(type, "PNG stream" + reason, () -> PNG.read(new ByteArrayInputStream(content)));
        assertEquals(0.5f, reuse.red[0]);
        for (float v : reuse.green) assertEquals(0.25f, v);
    }

    /** The call throws exactly `type` (not a subclass, not its parent) with the message. */
    static void assertFailure(Class<? extends Throwable> type, String message, Executable call) {
        Throwable thrown = assertThrows(Throwable.class, call);
        assertSame(type, thrown.getClass(), thrown.toString());
        assertEquals(message, thrown.getMessage());
    }

    /** A stream that hands out at most 1000 bytes per read, as a socket may. */
    static InputStream trickle(byte[] bytes) {
        return new FilterInputStream(new ByteArrayInputStream(bytes)) {
            @Override
            public int read(byte[] b, int off, int len) throws IOException {
                return super.read(b, off, Math.min(len, 1000));
            }
        };
    }

    /** Bytes and streams give what the file path gives, both ways. */
    @Test
    void bytesAndStreamsRoundTripAsFilesDo() throws IOException {
        PNG.Image image = ApiInChild.noise(300, 7); // about 270 kB encoded: the stream's buffer grows
        Path file = dir.resolve("file.png");
        PNG.write(file, image);
        byte[] fromFile = Files.readAllBytes(file);
        assertArrayEquals(fromFile, PNG.encode(image));
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        PNG.write(out, image);
        assertArrayEquals(fromFile, out.toByteArray());

        PNG.Image expected = PNG.read(file);
        for (PNG.Image back : new PNG.Image[] {PNG.decode(fromFile), PNG.read(fromFile), PNG.read(trickle(fromFile))}) {
            assertEquals(expected.width, back.width);
            assertEquals(expected.height, back.height);
            assertArrayEquals(expected.red, back.red);
            assertArrayEquals(expected.green, back.green);
            assertArrayEquals(expected.blue, back.blue);
            assertArrayEquals(expected.alpha, back.alpha);
        }
        assertArrayEquals(PNG.read(SAMPLE).alpha, PNG.read(Files.readAllBytes(SAMPLE)).alpha, "a file of another encoder");
    }

    /**
     * A path of a zip file system is read and written inside the zip, and the real file of the
     * same name is never touched.
     */
    @Test
    void zipPathsRoundTripInsideTheZip() throws IOException {
        Path zip = dir.resolve("images.zip");
        Path real = dir.resolve("picture.png");
        java.util.Map<String, String> env = java.util.Collections.singletonMap("create", "true");
        try (FileSystem zipfs = FileSystems.newFileSystem(java.net.URI.create("jar:" + zip.toUri()), env)) {
            Path inZip = zipfs.getPath(real.toString());
            Files.createDirectories(inZip.getParent());
            float[][] p = Images.distinctPlanes(5, 3, 0);
            PNG.write(inZip, new PNG.Image(5, 3, p[0], p[1], p[2], p[3]));
            assertFalse(Files.exists(real), "the real file of that name");
            PNG.Image back = PNG.read(inZip);
            assertEquals(5, back.width);
            assertEquals(Images.toByte(p[0][7]) / 255f, back.red[7]);
            assertThrows(NoSuchFileException.class, () -> PNG.read(zipfs.getPath("/missing.png")));
        }
        assertFalse(Files.exists(real), "the real file of that name");
        assertTrue(Files.size(zip) > 0);
    }

    /**
     * A read whose planes the Java heap cannot hold (6000 x 6000, 137 MB of samples) throws
     * OutOfMemoryError and leaves no native memory behind once the reading thread has ended.
     */
    @Test
    void outOfMemoryWhileAllocatingPlanesReleasesTheDecodedImage() throws Exception {
        // Under wine a Windows JVM can read the host's /proc, but its memory is not glibc's.
        Child.posixOnly("glibc's malloc threshold and the resident memory of /proc/self/status");
        assumeTrue(Files.isReadable(Paths.get("/proc/self/status")), "resident memory is read from Linux's /proc");
        Path big = dir.resolve("big.png");
        PNG.write(big, new PNG.Image(6000, 6000)); // flat: a small file
        // A fixed mmap threshold: each large allocation is then its own mapping, returned to
        // the system when freed, where glibc's adaptive threshold would keep freed blocks in
        // its heap and hide whether they were freed.
        Child child = new Child().env("MALLOC_MMAP_THRESHOLD_", "65536");
        child.jvmOptions.add("-Xmx64m");
        Child.Output output = child.run("libpng.OutOfMemoryInChild", big.toString());
        List<String> lines = output.lines();
        assertEquals("OutOfMemoryError", lines.get(0), output.out);
        int left = Integer.parseInt(lines.get(1).replace("left MB: ", ""));
        assertTrue(left < 64, "the failed read left " + left + " MB resident");
    }

    static Stream<Arguments> badImages() {
        float[] ok = new float[6];
        return Stream.of(
                Arguments.of("null red", new PNG.Image(3, 2, null, ok, ok, ok)),
                Arguments.of("short blue", new PNG.Image(3, 2, ok, ok, new float[5], ok)),
                Arguments.of("null alpha", new PNG.Image(3, 2, ok, ok, ok, null)),
                Arguments.of("zero width", new PNG.Image(0, 2, ok, ok, ok, ok)),
                Arguments.of("negative height", new PNG.Image(3, -2, ok, ok, ok, ok)),
                Arguments.of("too wide for libpng", new PNG.Image(1_000_001, 1, ok, ok, ok, ok)),
                Arguments.of("too many pixels", new PNG.Image(100_000, 100_000, ok, ok, ok, ok)));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("badImages")
    void writeRefusesBadImagesAndWritesNothing(String what, PNG.Image image) {
        Path file = dir.resolve("bad.png");
        assertThrows(IllegalArgumentException.class, () -> PNG.write(file, image));
        assertFalse(Files.exists(file));
    }

    @Test
    void imageConstructorChecksTheSize() {
        assertThrows(IllegalArgumentException.class, () -> new PNG.Image(0, 5));
        assertArrayEquals(new float[6], new PNG.Image(3, 2).alpha);
    }
}

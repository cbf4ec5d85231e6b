package libpng;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeFalse;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessDeniedException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Arrays;
import java.util.stream.Stream;
import java.util.zip.CRC32;

import org.junit.jupiter.api.Test;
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
        return Stream.of(
                Arguments.of("missing", null, NoSuchFileException.class, ""),
                Arguments.of("text", "not a png".getBytes(StandardCharsets.US_ASCII), IOException.class,
                        ": not a PNG file (it does not start with the PNG signature)"),
                Arguments.of("empty", new byte[0], IOException.class,
                        ": not a PNG file (it does not start with the PNG signature)"),
                Arguments.of("cut short", Arrays.copyOf(sample, sample.length - 30), IOException.class,
                        ": damaged PNG data (or too little native memory for its 32 x 32 pixels)"),
                Arguments.of("no header", Arrays.copyOf(sample, 12), IOException.class,
                        ": damaged PNG data (no valid header)"),
                Arguments.of("too many pixels", headerOnly(200_000, 200_000), IOException.class,
                        ": too large to load: 200000 x 200000 pixels, more than the limit of 2147483639 pixels"),
                Arguments.of("too wide", headerOnly(1_000_001, 1), IOException.class,
                        ": too large to load: 1000001 x 1 pixels, a side over libpng's limit of 1000000"));
    }

    /** Each way a read fails has its own message, which names the file. */
    @ParameterizedTest(name = "{0}")
    @MethodSource("readFailures")
    void readFailuresSayWhatFailed(String what, byte[] content, Class<? extends IOException> kind, String reason)
            throws IOException {
        Path file = dir.resolve(what + ".png");
        if (content != null) Files.write(file, content);
        IOException e = assertThrows(IOException.class, () -> PNG.read(file));
        assertEquals(kind, e.getClass());
        assertEquals(file + reason, e.getMessage());
    }

    @Test
    void unreadableFilesSaySo() throws IOException {
        IOException folder = assertThrows(IOException.class, () -> PNG.read(dir));
        assertEquals(dir + ": not readable (Is a directory)", folder.getMessage());
        assumeFalse("root".equals(System.getProperty("user.name")), "root may read a file without read permission");
        Path locked = Files.copy(SAMPLE, dir.resolve("locked.png"));
        Files.setPosixFilePermissions(locked, PosixFilePermissions.fromString("-w-------"));
        IOException e = assertThrows(AccessDeniedException.class, () -> PNG.read(locked));
        assertEquals(locked + ": not readable (permission denied)", e.getMessage());
    }

    @Test
    void writeFailuresThrow() {
        assertThrows(NoSuchFileException.class,
                () -> PNG.write(dir.resolve("no-folder").resolve("x.png"), new PNG.Image(2, 2)));
        assertThrows(IOException.class, () -> PNG.write(dir, new PNG.Image(2, 2)), "a folder");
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

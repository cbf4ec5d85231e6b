package libpng;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.stream.Stream;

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

    @Test
    void readFailuresThrowAndNameTheFile() throws IOException {
        Path missing = dir.resolve("missing.png");
        assertEquals(missing.toString(), assertThrows(NoSuchFileException.class, () -> PNG.read(missing)).getMessage());
        Path text = dir.resolve("text.png");
        Files.write(text, "not a png".getBytes());
        IOException e = assertThrows(IOException.class, () -> PNG.read(text));
        assertTrue(e.getMessage().startsWith(text.toString()), e.getMessage());
        Path cut = dir.resolve("cut.png");
        PNG.write(dir.resolve("whole.png"), new PNG.Image(20, 20));
        byte[] whole = Files.readAllBytes(dir.resolve("whole.png"));
        Files.write(cut, Arrays.copyOf(whole, whole.length - 30));
        assertThrows(IOException.class, () -> PNG.read(cut));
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

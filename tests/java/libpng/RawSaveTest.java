package libpng;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.awt.image.Raster;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;
import java.util.stream.Collectors;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The raw natives savePNG, which report no errors; PNG.read and PNG.write are ApiTest's. */
class RawSaveTest {
    @TempDir Path dir;

    @Test
    void savedFileDecodesWithImageIOToTheByteRuleTopRowFirst() {
        int w = 5, h = 3;
        float[][] p = Images.byteRuleCorners(w, h);
        Path file = dir.resolve("out.png");
        Images.save(file, w, h, p);
        Images.assertImageIOSeesTheByteRule(file, w, h, p);
    }

    @Test
    void longerArraysAreAcceptedAndNoArrayIsModified() {
        float[][] p = Images.distinctPlanes(4, 4, 37);
        p[2][16] = Float.NaN;
        float[][] before = new float[4][];
        for (int c = 0; c < 4; c++) before[c] = p[c].clone();
        Path file = dir.resolve("out.png");
        Images.save(file, 4, 4, p);
        for (int c = 0; c < 4; c++) assertArrayEquals(before[c], p[c]);
        Raster r = Images.readWithImageIO(file);
        assertEquals(4, r.getWidth());
        assertEquals(4, r.getHeight());
    }

    @Test
    void savingTwiceReplacesTheFile() {
        Path file = dir.resolve("out.png");
        Images.save(file, 30, 20, Images.distinctPlanes(30, 20, 0));
        Images.save(file, 2, 7, Images.distinctPlanes(2, 7, 0));
        Raster r = Images.readWithImageIO(file);
        assertEquals(2, r.getWidth());
        assertEquals(7, r.getHeight());
    }

    @Test
    void unwritablePathsCreateNothingAndRaiseNothing() throws IOException {
        float[][] p = Images.distinctPlanes(2, 2, 0);
        // An empty path is resolved in the working folder (one of the test
        // run's own), where a temporary beside it would appear.
        Path cwd = Paths.get("").toAbsolutePath();
        List<Path> before = list(cwd);
        PNG.savePNG("", 2, 2, p[0], p[1], p[2], p[3]);
        assertEquals(before, list(cwd));
        Images.save(dir.resolve("missing-folder").resolve("out.png"), 2, 2, p);
        try (Stream<Path> files = Files.list(dir)) {
            assertEquals(0, files.count());
        }
    }

    private static List<Path> list(Path folder) throws IOException {
        try (Stream<Path> files = Files.list(folder)) {
            return files.sorted().collect(Collectors.toList());
        }
    }

    static Stream<Arguments> refusedSaves() {
        float[] ok = new float[16];
        float[] shortPlane = new float[15];
        float[] million = new float[1_000_001];
        return Stream.of(
                Arguments.of("null path", null, 4, 4, ok, ok, ok, ok),
                Arguments.of("null red", "", 4, 4, null, ok, ok, ok),
                Arguments.of("null alpha", "", 4, 4, ok, ok, ok, null),
                Arguments.of("short green", "", 4, 4, ok, shortPlane, ok, ok),
                Arguments.of("short alpha", "", 4, 4, ok, ok, ok, shortPlane),
                Arguments.of("zero width", "", 0, 4, ok, ok, ok, ok),
                Arguments.of("negative height", "", 4, -4, ok, ok, ok, ok),
                Arguments.of("both negative", "", -4, -4, ok, ok, ok, ok),
                Arguments.of("pixels overflow an int", "", 65536, 65536, ok, ok, ok, ok),
                Arguments.of("over Integer.MAX_VALUE - 8", "", Integer.MAX_VALUE, 1, ok, ok, ok, ok),
                Arguments.of("width libpng refuses", "", 1_000_001, 1, million, million, million, million));
    }

    /** Each refused save raises nothing and leaves an existing file as it was. */
    @ParameterizedTest(name = "{0}")
    @MethodSource("refusedSaves")
    void refusedSaveLeavesTheFileUntouched(String what, String pathOrNull, int w, int h,
            float[] r, float[] g, float[] b, float[] a) throws IOException {
        Path file = dir.resolve("keep.png");
        byte[] before = {1, 2, 3};
        Files.write(file, before);
        PNG.savePNG(pathOrNull == null ? null : file.toString(), w, h, r, g, b, a);
        assertArrayEquals(before, Files.readAllBytes(file));
    }
}

package libpng;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.image.Raster;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;

import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The raw natives loadPNG and getLoadData, which report no errors; PNG.read and PNG.write are ApiTest's. */
class RawLoadTest {
    @TempDir Path dir;
    Path small;   // 3 x 2
    Path tall;    // 1 x 5
    Path damaged; // small, cut in its image data

    @BeforeEach
    void files() throws IOException {
        small = dir.resolve("small.png");
        tall = dir.resolve("tall.png");
        damaged = dir.resolve("damaged.png");
        Images.save(small, 3, 2, Images.distinctPlanes(3, 2, 0));
        Images.save(tall, 1, 5, Images.distinctPlanes(1, 5, 0));
        byte[] bytes = Files.readAllBytes(small);
        Files.write(damaged, Arrays.copyOf(bytes, bytes.length - 20));
    }

    static int[] size(Path path) {
        int[] w = {-1, 11, 12};
        int[] h = {-1, 21};
        PNG.loadPNG(path.toString(), w, h);
        assertEquals(11, w[1], "only element 0 is written");
        assertEquals(12, w[2], "only element 0 is written");
        assertEquals(21, h[1], "only element 0 is written");
        return new int[] {w[0], h[0]};
    }

    static float[][] sentinelPlanes(int n) {
        float[][] p = new float[4][n];
        for (float[] plane : p) Arrays.fill(plane, -7f);
        return p;
    }

    static void fetch(float[][] p) {
        PNG.getLoadData(p[0], p[1], p[2], p[3]);
    }

    static void assertUntouched(float[][] p) {
        for (float[] plane : p) for (float v : plane) assertEquals(-7f, v);
    }

    @Test
    void callSequences() {
        assertArrayEquals(new int[] {3, 2}, size(small));
        float[][] p = sentinelPlanes(6);
        fetch(p);
        assertEquals(Images.toByte(Images.distinctPlanes(3, 2, 0)[1][4]) / 255f, p[1][4]);

        // Fetching again: nothing pending, nothing written.
        float[][] again = sentinelPlanes(6);
        fetch(again);
        assertUntouched(again);

        // A load after a fetch, then two loads in a row: the second wins.
        assertArrayEquals(new int[] {3, 2}, size(small));
        assertArrayEquals(new int[] {1, 5}, size(tall));
        float[][] tooShort = sentinelPlanes(4);
        fetch(tooShort);
        assertUntouched(tooShort);
        PNG.getLoadData(new float[5], null, new float[5], new float[5]);
        float[][] right = sentinelPlanes(5);
        fetch(right);
        assertEquals(Images.toByte(Images.distinctPlanes(1, 5, 0)[3][2]) / 255f, right[3][2],
                "short or null arrays leave the image pending");

        // A failed load after a success: 0 x 0 and nothing pending.
        assertArrayEquals(new int[] {3, 2}, size(small));
        assertArrayEquals(new int[] {0, 0}, size(damaged));
        float[][] afterFailure = sentinelPlanes(6);
        fetch(afterFailure);
        assertUntouched(afterFailure);
        assertArrayEquals(new int[] {0, 0}, size(dir.resolve("missing.png")));
        assertArrayEquals(new int[] {1, 5}, size(tall), "the next good load works");
        fetch(sentinelPlanes(5));
    }

    @Test
    void nullAndEmptyArgumentsRaiseNothing() {
        PNG.loadPNG(null, new int[1], new int[1]);
        PNG.loadPNG(small.toString(), null, new int[0]);
        PNG.getLoadData(null, null, null, null);
        int[] w = {-1};
        int[] h = {-1};
        PNG.loadPNG(null, w, h);
        assertArrayEquals(new int[] {0, 0}, new int[] {w[0], h[0]});
    }

    @Test
    void savedPlanesReadBackAsTruncatedBytesOver255() {
        int w = 256, h = 64;
        float[][] p = new float[4][w * h];
        for (int i = 0; i < w * h; i++) {
            float v = i / (float) (w * h - 1);
            p[0][i] = v;
            p[1][i] = 1f - v;
            p[2][i] = (v * 3) % 1f;
            p[3][i] = v * v;
        }
        Path file = dir.resolve("sweep.png");
        Images.save(file, w, h, p);
        Images.Loaded l = Images.load(file);
        assertEquals(w, l.width);
        assertEquals(h, l.height);
        float[][] got = {l.red, l.green, l.blue, l.alpha};
        for (int c = 0; c < 4; c++) {
            for (int i = 0; i < w * h; i++) {
                float expected = (float) Math.floor((double) p[c][i] * 255.0) / 255f;
                assertEquals(expected, got[c][i], "channel " + c + " element " + i);
            }
        }
    }

    /** Saves and loads convert in strips of rows; an image of several strips joins them seamlessly. */
    @Test
    void imagesOfSeveralStripsSaveAndLoadWhole() {
        int w = 1500, h = 1000;
        float[][] p = Images.distinctPlanes(w, h, 0);
        Path file = dir.resolve("large.png");
        Images.save(file, w, h, p);
        Raster r = Images.readWithImageIO(file);
        int[] pixels = r.getPixels(0, 0, w, h, (int[]) null);
        Images.Loaded l = Images.load(file);
        float[][] got = {l.red, l.green, l.blue, l.alpha};
        for (int i = 0; i < w * h; i++) {
            for (int c = 0; c < 4; c++) {
                int expected = Images.toByte(p[c][i]);
                if (pixels[4 * i + c] != expected) assertEquals(expected, pixels[4 * i + c], "saved pixel " + i);
                if (got[c][i] != expected / 255f) assertEquals(expected / 255f, got[c][i], "loaded pixel " + i);
            }
        }
    }

    @Test
    void loadThenSaveReproducesEveryByteOfAFileWrittenByImageIO() {
        int w = 16, h = 16;
        int[] rgba = Images.rgbaPattern(w, h);
        Path in = dir.resolve("imageio.png");
        Path out = dir.resolve("resaved.png");
        Images.writeWithImageIO(in, w, h, rgba);
        Images.Loaded l = Images.load(in);
        assertEquals(128 / 255f, l.red[128]);
        assertEquals(0.501960814f, l.red[128]);
        PNG.savePNG(out.toString(), l.width, l.height, l.red, l.green, l.blue, l.alpha);
        Raster r = Images.readWithImageIO(out);
        assertArrayEquals(rgba, r.getPixels(0, 0, w, h, (int[]) null));
    }

    @Test
    void pngSuiteFilesOfEveryKindLoad() {
        Path suite = Path.of(System.getProperty("vantrel.pngsuite"));
        String[] kinds = {"basi3p02.png", "basn0g16.png", "basi6a16.png", "tbrn2c08.png", "s01n3p01.png"};
        for (String name : kinds) {
            Images.Loaded l = Images.load(suite.resolve(name));
            assertTrue(l.width > 0 && l.height > 0, name);
        }
        for (String name : new String[] {"xcrn0g04.png", "xd0n2c08.png", "xs1n0g01.png"}) {
            assertArrayEquals(new int[] {0, 0}, size(suite.resolve(name)), name);
        }
    }
}

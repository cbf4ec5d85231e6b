package libpng;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.ForkJoinPool;

/**
 * A 50,000 x 50,000 image (2.5 Gpixel, more than a Java array indexes) written with a
 * StripWriter and read back with a StripReader within the heap ctest gives it (-Xmx256m), its
 * digest of samples compared with one computed from the pattern's formula alone; then a
 * region at its far corner and a subsampling of it, loaded whole, against the formula. Run
 * by ctest as huge_strips (tests/CMakeLists.txt); exits 1 on any difference.
 *
 * <p>The pattern: red (x + y) mod 256, green 7x mod 256, blue y mod 256, alpha 255 - x mod 64,
 * so each row is the row above shifted (Up and Sub filters leave little), the file stays small,
 * and the samples of row y depend only on y mod 256.
 */
public final class HugeImageMain {
    static final int SIDE = 50_000;

    private HugeImageMain() {}

    static int sample(int c, int x, int y) {
        switch (c) {
            case 0: return (x + y) & 255;
            case 1: return (7 * x) & 255;
            case 2: return y & 255;
            default: return 255 - (x & 63);
        }
    }

    /** FNV-1a over a row's samples, channel after channel within each pixel. */
    static long rowDigest(int[][] row) {
        long h = 0xcbf29ce484222325L;
        for (int x = 0; x < row[0].length; x++) {
            for (int c = 0; c < 4; c++) {
                h ^= row[c][x];
                h *= 0x100000001b3L;
            }
        }
        return h;
    }

    static long fold(long digest, long row) {
        return (digest ^ row) * 0x100000001b3L;
    }

    static int toSample(float f) {
        return (int) (f * 255f + 0.5f);
    }

    public static void main(String[] args) throws Exception {
        Path dir = Files.createTempDirectory("vantrel-huge");
        Path file = dir.resolve("huge.png");
        boolean passed;
        try {
            passed = run(file);
        } finally {
            // Before the exit, which would skip a finally around it.
            Files.deleteIfExists(file);
            Files.delete(dir);
        }
        System.exit(passed ? 0 : 1);
    }

    static boolean run(Path file) throws Exception {
        System.out.println("heap limit " + (Runtime.getRuntime().maxMemory() >> 20) + " MiB");
        // The reference: each row's digest from the formula, for each y mod 256, folded over the rows.
        long[] rowDigests = new long[256];
        int[][] row = new int[4][SIDE];
        for (int y = 0; y < 256; y++) {
            for (int c = 0; c < 4; c++) {
                for (int x = 0; x < SIDE; x++) row[c][x] = sample(c, x, y);
            }
            rowDigests[y] = rowDigest(row);
        }
        long reference = 0;
        for (int y = 0; y < SIDE; y++) reference = fold(reference, rowDigests[y & 255]);

        long start = System.nanoTime();
        int stripRows = 16;
        PNG.Image strip = new PNG.Image(SIDE, stripRows);
        try (StripWriter writer = StripWriter.begin(file, SIDE, SIDE, WriteOptions.DEFAULT, ForkJoinPool.commonPool())) {
            for (int y0 = 0; y0 < SIDE; y0 += stripRows) {
                float[][] p = {strip.red, strip.green, strip.blue, strip.alpha};
                for (int c = 0; c < 4; c++) {
                    for (int dy = 0; dy < stripRows; dy++) {
                        for (int x = 0; x < SIDE; x++) p[c][dy * SIDE + x] = sample(c, x, y0 + dy) / 255f;
                    }
                }
                writer.write(strip);
            }
            writer.finish();
        }
        System.out.printf("written in %.1f s: %d bytes%n", (System.nanoTime() - start) / 1e9, Files.size(file));

        start = System.nanoTime();
        long digest = 0;
        try (StripReader reader = StripReader.open(file, ReadOptions.DEFAULT)) {
            if (reader.width() != SIDE || reader.height() != SIDE) {
                System.out.println("the reader says " + reader.width() + " x " + reader.height());
                return false;
            }
            PNG.Image got = null;
            long y = 0;
            while ((got = reader.read(64, got)) != null) {
                float[][] p = {got.red, got.green, got.blue, got.alpha};
                for (int dy = 0; dy < got.height; dy++, y++) {
                    for (int c = 0; c < 4; c++) {
                        for (int x = 0; x < SIDE; x++) row[c][x] = toSample(p[c][dy * SIDE + x]);
                    }
                    long d = rowDigest(row);
                    if (d != rowDigests[(int) (y & 255)]) System.out.println("row " + y + " differs from the formula");
                    digest = fold(digest, d);
                }
            }
        }
        System.out.printf("read in %.1f s: digest %016x, reference %016x%n", (System.nanoTime() - start) / 1e9,
                digest, reference);
        boolean ok = digest == reference;

        // The whole-image load keeps its limit; regions and subsamplings of the huge image load whole.
        try {
            PNG.read(file);
            System.out.println("PNG.read loaded 2.5 Gpixel");
            ok = false;
        } catch (ImageTooLargeException expected) {
            System.out.println("PNG.read: " + expected.getMessage());
        }
        ok &= matches(PNG.load(file, ReadOptions.DEFAULT.withRegion(SIDE - 10, SIDE - 10, 0, 0)).image,
                SIDE - 10, SIDE - 10, 1, "the far corner");
        ok &= matches(PNG.load(file, ReadOptions.DEFAULT.withSubsampling(1000)).image, 0, 0, 1000, "every 1000th");
        System.out.println(ok ? "huge image: same samples" : "huge image: DIFFERENT");
        return ok;
    }

    static boolean matches(PNG.Image image, int x0, int y0, int step, String what) {
        float[][] p = {image.red, image.green, image.blue, image.alpha};
        for (int j = 0; j < image.height; j++) {
            for (int i = 0; i < image.width; i++) {
                for (int c = 0; c < 4; c++) {
                    if (toSample(p[c][j * image.width + i]) != sample(c, x0 + i * step, y0 + j * step)) {
                        System.out.println(what + ": pixel " + i + ", " + j + " differs");
                        return false;
                    }
                }
            }
        }
        System.out.println(what + ": " + image.width + " x " + image.height + " as the formula says");
        return true;
    }
}

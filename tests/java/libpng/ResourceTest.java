package libpng;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.image.Raster;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.ThreadLocalRandom;
import java.util.concurrent.TimeUnit;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** Many calls, many threads: nothing leaks, nothing is shared by accident, nothing crashes. */
class ResourceTest {
    @TempDir Path dir;

    static long openFileDescriptors() {
        String[] fds = new File("/proc/self/fd").list();
        return fds == null ? -1 : fds.length;
    }

    static long residentBytes() throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) {
                return Long.parseLong(line.replaceAll("[^0-9]", "")) * 1024;
            }
        }
        return -1;
    }

    @Test
    void repeatedLoadsAndSavesKeepDescriptorsAndMemoryFlat() throws IOException {
        Child.posixOnly("the descriptors and resident memory of /proc/self");
        int w = 128, h = 128;
        Path good = dir.resolve("good.png");
        Path damaged = dir.resolve("damaged.png");
        Path missingFolder = dir.resolve("missing").resolve("x.png");
        float[][] p = Images.distinctPlanes(w, h, 0);
        Images.save(good, w, h, p);
        byte[] bytes = Files.readAllBytes(good);
        Files.write(damaged, Arrays.copyOf(bytes, bytes.length / 2));
        float[][] out = new float[4][w * h];
        int[] sw = new int[1];
        int[] sh = new int[1];
        Runnable round = () -> {
            Images.save(good, w, h, p);
            Images.save(missingFolder, w, h, p);
            PNG.loadPNG(good.toString(), sw, sh);
            PNG.getLoadData(out[0], out[1], out[2], out[3]);
            PNG.loadPNG(good.toString(), sw, sh); // left pending, replaced by the next load
            PNG.loadPNG(damaged.toString(), sw, sh);
            PNG.loadPNG(dir.resolve("missing.png").toString(), sw, sh);
        };
        for (int i = 0; i < 500; i++) round.run();
        System.gc();
        long fds = openFileDescriptors();
        long rss = residentBytes();
        for (int i = 0; i < 3000; i++) round.run();
        System.gc();
        // A descriptor leaked a round would be 3000 more; fewer is fine: the
        // collector may meanwhile close an earlier test's, such as the pipes of
        // a child process it no longer references.
        long open = openFileDescriptors();
        assertTrue(open <= fds, "open file descriptors: " + fds + " before the rounds, " + open + " after");
        // One leaked image per round would be 3000 * 320 KiB, about a gigabyte.
        long growth = residentBytes() - rss;
        assertTrue(growth < 48L << 20, "resident memory grew by " + (growth >> 20) + " MiB");
    }

    @Test
    void threadsSavingAtOnceEachGetTheirOwnImage() throws Exception {
        int threads = 8;
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        List<Future<?>> done = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
            int id = t;
            done.add(pool.submit(() -> {
                int w = 40 + id, h = 30 + 2 * id;
                float[][] p = Images.distinctPlanes(w, h, 0);
                for (float[] plane : p) for (int i = 0; i < plane.length; i++) plane[i] = (plane[i] + id / 16f) % 1f;
                Path file = dir.resolve("t" + id + ".png");
                for (int round = 0; round < 25; round++) Images.save(file, w, h, p);
                Raster r = Images.readWithImageIO(file);
                assertEquals(w, r.getWidth());
                assertEquals(h, r.getHeight());
                int[] expected = new int[w * h * 4];
                for (int i = 0; i < w * h; i++)
                    for (int c = 0; c < 4; c++) expected[4 * i + c] = Images.toByte(p[c][i]);
                assertArrayEquals(expected, r.getPixels(0, 0, w, h, (int[]) null), "thread " + id);
                return null;
            }));
        }
        for (Future<?> f : done) f.get(60, TimeUnit.SECONDS);
        pool.shutdown();
    }

    /** Threads that ignore the load/fetch pairing may see each other's images, but never crash. */
    @Test
    void threadsIgnoringThePairingNeverCrashTheJvm() throws Exception {
        Path a = dir.resolve("a.png");
        Path b = dir.resolve("b.png");
        Images.save(a, 50, 40, Images.distinctPlanes(50, 40, 0));
        Images.save(b, 7, 300, Images.distinctPlanes(7, 300, 0));
        int threads = 8;
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        List<Future<?>> done = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
            done.add(pool.submit(() -> {
                ThreadLocalRandom random = ThreadLocalRandom.current();
                int[] w = new int[1];
                int[] h = new int[1];
                for (int i = 0; i < 400; i++) {
                    if (random.nextBoolean()) {
                        PNG.loadPNG((random.nextBoolean() ? a : b).toString(), w, h);
                    } else {
                        int n = random.nextInt(2100);
                        float[][] p = new float[4][n];
                        PNG.getLoadData(p[0], p[1], p[2], p[3]);
                        for (float[] plane : p) for (float v : plane) assertTrue(v >= 0f && v <= 1f);
                    }
                }
                return null;
            }));
        }
        for (Future<?> f : done) f.get(60, TimeUnit.SECONDS);
        pool.shutdown();
        assertArrayEquals(new int[] {50, 40}, RawLoadTest.size(a), "the library still works");
        float[][] p = new float[4][2000];
        PNG.getLoadData(p[0], p[1], p[2], p[3]);
    }
}

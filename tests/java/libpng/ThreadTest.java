package libpng;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** Loads on many threads: each gets its own image, and nothing is held past a Java thread. */
class ThreadTest {
    @TempDir Path dir;

    /** A saved image whose size and samples depend on {@code seed}, so a swapped image shows. */
    static final class Sample {
        final Path path;
        final int width;
        final int height;
        final float[][] expected; // the samples a load gives back

        Sample(Path dir, int seed, int width, int height) {
            this.path = dir.resolve("seed" + seed + ".png");
            this.width = width;
            this.height = height;
            float[][] p = new float[4][width * height];
            expected = new float[4][width * height];
            for (int c = 0; c < 4; c++) {
                for (int i = 0; i < width * height; i++) {
                    p[c][i] = ((i * (2 * c + 1) + 41 * seed + 7 * c) % 256) / 255f;
                    expected[c][i] = Images.toByte(p[c][i]) / 255f;
                }
            }
            Images.save(path, width, height, p);
        }

        boolean matches(int w, int h, float[] red, float[] green, float[] blue, float[] alpha) {
            int n = width * height;
            return w == width && h == height && prefixEquals(expected[0], red, n)
                    && prefixEquals(expected[1], green, n) && prefixEquals(expected[2], blue, n)
                    && prefixEquals(expected[3], alpha, n);
        }

        boolean matches(PNG.Image image) {
            return matches(image.width, image.height, image.red, image.green, image.blue, image.alpha);
        }

        private static boolean prefixEquals(float[] a, float[] b, int n) {
            return b.length >= n && Arrays.equals(a, 0, n, b, 0, n);
        }
    }

    List<Sample> samples(int count) {
        List<Sample> list = new ArrayList<>();
        for (int s = 0; s < count; s++) list.add(new Sample(dir, s, 30 + 11 * s, 40 - 2 * s));
        return list;
    }

    /** Runs each task on its own thread of a pool, all at once, and returns their results. */
    static <T> List<T> onThreads(List<Callable<T>> tasks) throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(tasks.size());
        try {
            List<Future<T>> futures = new ArrayList<>();
            for (Callable<T> task : tasks) futures.add(pool.submit(task));
            List<T> results = new ArrayList<>();
            for (Future<T> f : futures) results.add(f.get(120, TimeUnit.SECONDS));
            return results;
        } finally {
            pool.shutdown();
        }
    }

    /**
     * PNG.read on eight threads, half of the reads reusing planes, beside raw loadPNG and
     * getLoadData pairs on four more, all at once: every read and every fetch receives its
     * own file's image. (How pending images are kept and handed between threads is
     * tests/codec/pending_images_test.cpp's; here the bridge's copies into Java arrays run
     * on many threads at once.)
     */
    @Test
    void readsAndRawPairsOnManyThreadsEachGetTheirOwnImage() throws Exception {
        List<Sample> files = samples(12);
        List<Callable<Integer>> tasks = new ArrayList<>();
        CyclicBarrier start = new CyclicBarrier(12);
        for (int t = 0; t < 4; t++) {
            Sample s = new Sample(dir, 20 + t, 25 + 9 * t, 31 - 4 * t);
            tasks.add(() -> {
                start.await();
                int wrong = 0;
                int[] w = new int[1];
                int[] h = new int[1];
                for (int round = 0; round < 60; round++) {
                    PNG.loadPNG(s.path.toString(), w, h);
                    Thread.yield(); // let other threads' loads land in between
                    float[][] p = new float[4][s.width * s.height];
                    PNG.getLoadData(p[0], p[1], p[2], p[3]);
                    if (!s.matches(w[0], h[0], p[0], p[1], p[2], p[3])) wrong++;
                }
                return wrong;
            });
        }
        for (int t = 0; t < 8; t++) {
            int first = t;
            tasks.add(() -> {
                start.await();
                int wrong = 0;
                PNG.Image reuse = null;
                for (int k = 0; k < 60; k++) {
                    Sample s = files.get((first + 5 * k) % files.size());
                    // Half the reads reuse the planes of the thread's previous image.
                    PNG.Image image = k % 2 == 0 ? PNG.read(s.path) : PNG.read(s.path, reuse);
                    if (!s.matches(image)) wrong++;
                    reuse = image;
                }
                return wrong;
            });
        }
        assertEquals(Arrays.asList(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), onThreads(tasks),
                "wrong images per thread: four raw pairs, then eight reads");
    }

    /**
     * PNG.read on eight threads, half of the reads reusing planes, over two files of one size,
     * while one thread runs raw loads of a missing file with fetches into large planes and
     * another makes only stray fetches: no read ever receives an image but its own file's.
     */
    @Test
    void readIsNeverGivenAnotherCallsImageWhileRawCallsRun() throws Exception {
        Sample[] files = {new Sample(dir, 4, 48, 48), new Sample(dir, 5, 48, 48)};
        String missing = dir.resolve("missing.png").toString();
        java.util.concurrent.atomic.AtomicBoolean done = new java.util.concurrent.atomic.AtomicBoolean();
        float[][] large = new float[4][1 << 16];
        float[][] stray = new float[4][1 << 16];
        Thread raw = new Thread(() -> {
            while (!done.get()) {
                PNG.loadPNG(missing, new int[1], new int[1]);
                PNG.getLoadData(large[0], large[1], large[2], large[3]);
            }
        });
        Thread fetcher = new Thread(() -> {
            while (!done.get()) PNG.getLoadData(stray[0], stray[1], stray[2], stray[3]);
        });
        raw.start();
        fetcher.start();
        try {
            List<Callable<Integer>> tasks = new ArrayList<>();
            for (int t = 0; t < 8; t++) {
                int first = t;
                tasks.add(() -> {
                    int wrong = 0;
                    PNG.Image reuse = null;
                    for (int k = 0; k < 400; k++) {
                        Sample s = files[(first + k) % 2];
                        PNG.Image image = k % 2 == 0 ? PNG.read(s.path) : PNG.read(s.path, reuse);
                        if (!s.matches(image)) wrong++;
                        reuse = image;
                    }
                    return wrong;
                });
            }
            assertEquals(Arrays.asList(0, 0, 0, 0, 0, 0, 0, 0), onThreads(tasks), "wrong images per thread");
        } finally {
            done.set(true);
            raw.join();
            fetcher.join();
        }
    }

    /**
     * Four threads save to one path of a 1 MiB file system, two of them an image of about
     * 3 MB that can never fit: none of those returns normally, and the file left is the image
     * of a save that returned normally. Runs in a JVM of its own, in a mount namespace of its
     * own, where the file system can be mounted.
     */
    @Test
    void savesRacingOnAFullDiskReturnNormallyExactlyWhenTheyLand() throws Exception {
        Path disk = Files.createDirectory(dir.resolve("disk"));
        Child child = new Child();
        FailureTest.mountFirst(child, "mount -t tmpfs -o size=1m vantrel-test " + disk);
        Child.Output output = child.run("libpng.WriteRaceInChild", disk.resolve("race.png").toString(), "6");
        assumeTrue(!output.out.startsWith("SKIP"), "mounting a tmpfs is not permitted here: " + output.err);
        assertEquals(Arrays.asList("big saves returned normally: 0", "small saves returned normally: true",
                "the file holds the image of a save that returned normally"), Arrays.asList(output.out.split("\n")));
        assertEquals("", output.err, "standard error");
    }

    @Test
    void readWithReuseFillsPlanesThatFitAndAllocatesOtherwise() throws IOException {
        Sample s = new Sample(dir, 1, 20, 10); // 200 pixels
        float[][] big = new float[4][260];
        for (float[] plane : big) Arrays.fill(plane, -7f);
        PNG.Image roomy = new PNG.Image(13, 20, big[0], big[1], big[2], big[3]);

        PNG.Image filled = PNG.read(s.path, roomy);
        assertTrue(s.matches(filled));
        assertSame(big[0], filled.red);
        assertSame(big[3], filled.alpha);
        assertEquals(-7f, big[2][200], "elements past the image keep their values");

        float[] shortPlane = new float[199];
        PNG.Image tooShort = new PNG.Image(20, 10, big[0], big[1], shortPlane, big[3]);
        PNG.Image shared = new PNG.Image(20, 10, big[0], big[0], big[2], big[3]);
        for (PNG.Image reuse : new PNG.Image[] {tooShort, shared, null}) {
            PNG.Image fresh = PNG.read(s.path, reuse);
            assertTrue(s.matches(fresh));
            assertNotSame(big[0], fresh.red, "new planes");
            assertEquals(200, fresh.red.length);
        }
        assertEquals(0f, shortPlane[0], "a plane too short is left alone");

        float[] before = big[1].clone();
        assertThrows(IOException.class, () -> PNG.read(dir.resolve("missing.png"), roomy));
        assertArrayEquals(before, big[1], "a failed read leaves the planes alone");
    }

    static long residentBytes() throws IOException {
        for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) return Long.parseLong(line.replaceAll("\\D", "")) * 1024;
        }
        return -1;
    }

    /**
     * 240 threads each leave a 4 MB decoded image pending and end: resident memory stays flat,
     * and a new thread (which has loaded nothing, so would take any image still pending) finds
     * none of them.
     */
    @Test
    void threadsThatEndWithAnImagePendingReleaseIt() throws Exception {
        assumeTrue(Files.isReadable(Paths.get("/proc/self/status")), "resident memory is read from Linux's /proc");
        Sample s = new Sample(dir, 3, 1024, 1024);
        Runnable loadAndLeave = () -> PNG.loadPNG(s.path.toString(), new int[1], new int[1]);
        int batch = 4;
        for (int round = 0; round < 10; round++) runThreads(batch, loadAndLeave); // warm the allocator
        long before = residentBytes();
        for (int round = 0; round < 50; round++) runThreads(batch, loadAndLeave);
        long grown = residentBytes() - before;
        assertTrue(grown < 128L << 20, "resident memory grew by " + (grown >> 20) + " MB");

        // A Java thread's join returns before its native thread has ended (and run the
        // library's thread-end cleanup): give the last batch that moment.
        Thread.sleep(500);
        float[][] p = new float[4][1024 * 1024];
        runThreads(1, () -> PNG.getLoadData(p[0], p[1], p[2], p[3]));
        assertTrue(!s.matches(1024, 1024, p[0], p[1], p[2], p[3]), "an ended thread's image was still pending");
    }

    static void runThreads(int count, Runnable task) throws InterruptedException {
        Thread[] threads = new Thread[count];
        for (int i = 0; i < count; i++) {
            threads[i] = new Thread(task);
            threads[i].start();
        }
        for (Thread t : threads) t.join();
    }
}

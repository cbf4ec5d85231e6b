package libpng;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.io.InterruptedIOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executor;
import java.util.concurrent.Executors;
import java.util.concurrent.ForkJoinPool;
import java.util.concurrent.RejectedExecutionException;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.stream.Collectors;
import java.util.stream.Stream;

import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** PNG.write and PNG.encode with an Executor: the save in bands. */
class ParallelSaveTest {
    @TempDir Path dir;

    static ForkJoinPool pool;

    @BeforeAll
    static void startPool() {
        pool = new ForkJoinPool(8);
    }

    @AfterAll
    static void stopPool() {
        pool.shutdownNow();
    }

    /**
     * Noise, a photo-like ramp or flat stripes, with samples outside 0..1 and NaNs here and
     * there so the byte rule's every case is in the bands.
     */
    static PNG.Image image(int width, int height, String kind, long seed) {
        PNG.Image image = new PNG.Image(width, height);
        Random random = new Random(seed);
        float[][] planes = {image.red, image.green, image.blue, image.alpha};
        for (int i = 0; i < width * height; i++) {
            int x = i % width, y = i / width;
            for (int c = 0; c < 4; c++) {
                float v;
                if (kind.equals("noise")) v = random.nextFloat() * 1.2f - 0.1f;
                else if (kind.equals("smooth")) v = ((x * (c + 1) + y * (3 - c)) % 256 + random.nextInt(4)) / 255f;
                else v = (y / 37) % 3 == 0 && x % 50 < 3 ? 0.8f : 0.15f * c;
                if (random.nextInt(997) == 0) v = Float.NaN;
                planes[c][i] = v;
            }
        }
        return image;
    }

    static void assertSameSamples(PNG.Image expected, PNG.Image actual) {
        assertEquals(expected.width, actual.width);
        assertEquals(expected.height, actual.height);
        assertArrayEquals(expected.red, actual.red, "red");
        assertArrayEquals(expected.green, actual.green, "green");
        assertArrayEquals(expected.blue, actual.blue, "blue");
        assertArrayEquals(expected.alpha, actual.alpha, "alpha");
    }

    static List<String> names(Path folder) throws IOException {
        try (Stream<Path> files = Files.list(folder)) {
            return files.map(p -> p.getFileName().toString()).sorted().collect(Collectors.toList());
        }
    }

    /**
     * Sizes too small to split (saved byte for byte as the single-threaded save), one band
     * per thread, odd widths, narrow images whose 32 KiB window spans thousands of rows, a
     * few thousand rows, flat and noisy.
     */
    static Stream<Arguments> sizes() {
        return Stream.of(Arguments.of(1, 1, "noise"), Arguments.of(7, 3, "smooth"),
                Arguments.of(255, 255, "noise"), Arguments.of(512, 512, "smooth"),
                Arguments.of(1023, 257, "noise"), Arguments.of(5, 100_000, "smooth"),
                Arguments.of(130, 4099, "smooth"), Arguments.of(2048, 600, "flat"),
                Arguments.of(4096, 64, "noise"));
    }

    @ParameterizedTest(name = "{0}x{1} {2}")
    @MethodSource("sizes")
    void decodesToTheSamplesOfTheSingleThreadedSave(int width, int height, String kind) throws IOException {
        PNG.Image image = image(width, height, kind, width * 31L + height);
        Path single = dir.resolve("single.png"), banded = dir.resolve("banded.png");
        PNG.write(single, image);
        PNG.write(banded, image, pool);
        assertSameSamples(PNG.read(single), PNG.read(banded));
        byte[] file = Files.readAllBytes(banded);
        assertArrayEquals(file, PNG.encode(image, pool), "encode gives the bytes write puts in the file");
        if (PNG.bandCount(width, height, 8, WriteOptions.DEFAULT.nativeValues(), 0.0) == 1) {
            assertArrayEquals(Files.readAllBytes(single), file, "an image too small to split");
        } else {
            assertNotEquals(Files.size(single), 0L);
            // The split costs a few bytes per band, never a copy of the data.
            assertTrue(file.length < Files.size(single) * 1.02 + 200, file.length + " bytes");
        }
    }

    /** An executor that takes tasks and never runs them. */
    static final Executor NEVER_RUNS = task -> { };

    static Stream<Arguments> executors() {
        // Not the pool itself: JUnit closes an argument that is AutoCloseable, as an
        // ExecutorService is from JDK 19 on.
        return Stream.of(Arguments.of("a pool's tasks", (Executor) task -> pool.execute(task)),
                Arguments.of("the caller's thread", (Executor) Runnable::run),
                Arguments.of("one that never runs its tasks", NEVER_RUNS),
                Arguments.of("a new thread per task", (Executor) task -> new Thread(task).start()));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("executors")
    void everyExecutorGivesTheSameSamplesAndTheCallerDoesWhatTasksDoNot(String name, Executor executor)
            throws IOException {
        PNG.Image image = image(600, 700, "smooth", 5);
        assertSameSamples(PNG.read(PNG.encode(image)), PNG.read(PNG.encode(image, executor)));
    }

    @Test
    void keepsTheReplaceRuleOfEverySave() throws IOException {
        Child.posixOnly("POSIX modes and symbolic links");
        Path target = dir.resolve("target.png"), link = dir.resolve("link.png");
        PNG.write(target, image(8, 8, "noise", 1));
        Files.setPosixFilePermissions(target, PosixFilePermissions.fromString("rw-r-----"));
        Files.createSymbolicLink(link, target.getFileName());
        PNG.Image image = image(700, 600, "noise", 2);
        PNG.write(link, image, pool);
        assertTrue(Files.isSymbolicLink(link), "the link stays a link");
        assertEquals("rw-r-----", PosixFilePermissions.toString(Files.getPosixFilePermissions(target)));
        assertSameSamples(PNG.read(PNG.encode(image)), PNG.read(target));
        assertEquals(List.of("link.png", "target.png"), names(dir), "no temporary left");
    }

    /**
     * An executor that runs its first task on the pool and then throws `refusal`. It says it
     * has 8 threads (a fork-join pool's parallelism, never used as a pool), so that a save
     * hands it more than one task on a machine of any size: with its processors' count, a
     * 2-core machine's save had two bands, and so a single task, never refused.
     */
    static Executor takesOne(Throwable refusal) {
        AtomicInteger tasks = new AtomicInteger();
        return new java.util.concurrent.ForkJoinPool(8) {
            @Override
            public void execute(Runnable task) {
                if (tasks.getAndIncrement() == 0) {
                    pool.execute(task);
                    return;
                }
                if (refusal instanceof Error) throw (Error) refusal;
                throw (RuntimeException) refusal;
            }
        };
    }

    /**
     * Executors that refuse the first task, or take one and refuse the next, or cannot start
     * a thread for it: what they throw is thrown, after the band given out has finished.
     */
    static Stream<Arguments> refusals() {
        return Stream.of(Arguments.of("refuses every task", (Executor) task -> {
            throw new RejectedExecutionException("full");
        }, RejectedExecutionException.class),
                Arguments.of("takes one task", takesOne(new RejectedExecutionException("full")),
                        RejectedExecutionException.class),
                Arguments.of("no thread for the second task", takesOne(new OutOfMemoryError("unable to create native thread")),
                        OutOfMemoryError.class));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refusals")
    void aRefusedTaskThrowsAndLeavesTheOldFile(String name, Executor executor, Class<? extends Throwable> thrown)
            throws IOException {
        Path file = dir.resolve("old.png");
        PNG.write(file, image(9, 9, "noise", 3));
        byte[] old = Files.readAllBytes(file);
        PNG.Image image = image(800, 800, "smooth", 4);
        assertThrows(thrown, () -> PNG.write(file, image, executor));
        assertThrows(thrown, () -> PNG.encode(image, executor));
        assertArrayEquals(old, Files.readAllBytes(file));
        assertEquals(List.of("old.png"), names(dir));
    }

    @Test
    void anInterruptedSaveWritesNothingAndKeepsTheInterrupt() throws IOException {
        // As a Future cancelled with an interrupt: the interrupt arrives while the save hands
        // out its tasks.
        Executor interrupting = task -> {
            Thread.currentThread().interrupt();
            pool.execute(task);
        };
        PNG.Image image = image(800, 800, "smooth", 6);
        Path file = dir.resolve("new.png");
        try {
            assertThrows(InterruptedIOException.class, () -> PNG.write(file, image, interrupting));
            assertTrue(Thread.currentThread().isInterrupted(), "the interrupt status stays set");
        } finally {
            Thread.interrupted();
        }
        Thread.currentThread().interrupt();
        try {
            assertThrows(InterruptedIOException.class, () -> PNG.write(file, image, pool));
        } finally {
            Thread.interrupted();
        }
        assertEquals(List.of(), names(dir), "nothing left, not even a temporary");
    }

    @Test
    void refusesANullExecutorByName() {
        NullPointerException e = assertThrows(NullPointerException.class,
                () -> PNG.write(dir.resolve("x.png"), image(4, 4, "noise", 7), (java.util.concurrent.Executor) null));
        assertEquals("executor", e.getMessage());
    }

    // ---- The band work itself, with bands that fail or wait on purpose

    @Test
    void aFailedBandEndsTheSaveAfterTheBandsInFlightAndIsThrown() throws Exception {
        ExecutorService threads = Executors.newFixedThreadPool(4);
        try {
            AtomicInteger inside = new AtomicInteger(), started = new AtomicInteger();
            AtomicBoolean overlapped = new AtomicBoolean();
            IOException failure = new IOException("band 3 failed");
            IOException thrown = assertThrows(IOException.class, () -> BandedSave.run(64, band -> {
                started.incrementAndGet();
                inside.incrementAndGet();
                try {
                    Thread.sleep(2);
                    if (band == 3) throw failure;
                } catch (InterruptedException e) {
                    overlapped.set(true);
                } finally {
                    inside.decrementAndGet();
                }
            }, threads));
            assertSame(failure, thrown);
            assertEquals(0, inside.get(), "no band still running when the save returns");
            int atReturn = started.get();
            assertTrue(atReturn < 64, "bands after the failure do not start: " + atReturn);
            Thread.sleep(50);
            assertEquals(atReturn, started.get(), "no band starts after the save returned");
            assertFalse(overlapped.get());

            Error error = new OutOfMemoryError("in a band");
            assertSame(error, assertThrows(OutOfMemoryError.class, () -> BandedSave.run(8, band -> {
                if (band == 5) throw error;
            }, threads)));
        } finally {
            threads.shutdownNow();
        }
    }

    @Test
    void anInterruptWhileWaitingEndsTheSaveOnlyAfterTheBandInFlight() throws Exception {
        CountDownLatch workerHasBand = new CountDownLatch(1), release = new CountDownLatch(1);
        AtomicBoolean workerFinished = new AtomicBoolean(), finishedBeforeReturn = new AtomicBoolean();
        Throwable[] outcome = new Throwable[1];
        boolean[] stillInterrupted = new boolean[1];
        List<Thread> workers = new ArrayList<>();
        Thread caller = new Thread(() -> {
            Thread self = Thread.currentThread();
            try {
                BandedSave.run(2, band -> {
                    try {
                        if (Thread.currentThread() == self) {
                            // So the worker surely holds the other band; spinning, so that the
                            // caller's one wait is the save's own.
                            while (workerHasBand.getCount() > 0) Thread.yield();
                        } else {
                            workerHasBand.countDown();
                            release.await();
                            workerFinished.set(true);
                        }
                    } catch (InterruptedException e) {
                        throw new AssertionError(e);
                    }
                }, task -> {
                    Thread worker = new Thread(task);
                    workers.add(worker);
                    worker.start();
                });
            } catch (Throwable t) {
                outcome[0] = t;
            }
            finishedBeforeReturn.set(workerFinished.get());
            stillInterrupted[0] = self.isInterrupted();
        });
        caller.start();
        while (caller.getState() != Thread.State.WAITING) Thread.sleep(1);
        caller.interrupt();
        caller.join(200);
        assertTrue(caller.isAlive(), "the save waits for the band in flight");
        release.countDown();
        caller.join();
        for (Thread worker : workers) worker.join();
        assertTrue(outcome[0] instanceof InterruptedIOException, String.valueOf(outcome[0]));
        assertTrue(finishedBeforeReturn.get(), "the worker's band finished before the save returned");
        assertTrue(stillInterrupted[0], "the interrupt status is set again");
    }
}

import java.lang.management.GarbageCollectorMXBean;
import java.lang.management.ManagementFactory;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.Random;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicReference;

import libpng.PNG;

/**
 * What the library's loads cost threads that never call it: THREADS decoder threads loop
 * {@code PNG.decode} (with {@code --encode}, each decode followed by {@code PNG.encode} of
 * the image) on photo-like 1024 x 1024 images, beside THREADS allocator threads that only
 * allocate 1 MB byte arrays, each keeping its last few alive. Any time a float plane is held
 * by the native code in a way the collector must wait for, the allocators' allocations can
 * fail; each allocator counts its OutOfMemoryErrors and goes on. Stops by itself after
 * SECONDS and prints one line: the collector, the OutOfMemoryErrors in the allocators (and
 * in the decoders), the decodes and encodes done, the allocations done and the collector's
 * counts and times.
 *
 * <pre>java -Xmx6g -XX:+UseG1GC -cp vantrel.jar:CLASSES BystanderBench [SECONDS [THREADS]] [--encode]</pre>
 *
 * <p>Defaults: 15 seconds, 64 + 64 threads.
 */
public final class BystanderBench {
    private BystanderBench() {}

    static final int SIZE = 1024;
    /** Distinct images the decoders take in turn. */
    static final int IMAGES = 4;
    /** The arrays of 1 MB each allocator keeps alive, the oldest replaced by each new one. */
    static final int KEPT = 2;
    static final int MB = 1 << 20;

    /**
     * A photo-like image: smooth gradients with moderate noise, the same look at every size,
     * quantised to 8-bit samples (the generator of bench/bench_images.cpp, its noise from
     * {@code seed}).
     */
    static PNG.Image photo(int size, long seed) {
        PNG.Image image = new PNG.Image(size, size);
        float[][] planes = {image.red, image.green, image.blue, image.alpha};
        Random random = new Random(seed);
        float scale = 4096f / size;
        float[] v = new float[4];
        for (int y = 0; y < size; y++) {
            for (int x = 0; x < size; x++) {
                float fx = x * scale, fy = y * scale;
                v[0] = (float) (128 + 90 * Math.sin(fx / 700 + fy / 1100) + 30 * Math.sin(fy / 130));
                v[1] = (float) (128 + 80 * Math.sin(fx / 500 - fy / 900 + 1) + 25 * Math.cos(fx / 170));
                v[2] = (float) (128 + 100 * Math.cos(fx / 900 + fy / 600));
                v[3] = (float) (255 - 60 * (0.5 + 0.5 * Math.sin(fx / 1500)));
                for (int c = 0; c < 4; c++) {
                    float s = v[c] + (float) (4.6 * random.nextGaussian());
                    int b = (int) Math.min(Math.max(s, 0f), 255f);
                    planes[c][y * size + x] = b / 255f;
                }
            }
        }
        return image;
    }

    /** The collector in use, by its usual name, with the names of its parts. */
    static String collector() {
        List<String> names = new ArrayList<>();
        for (GarbageCollectorMXBean gc : ManagementFactory.getGarbageCollectorMXBeans()) names.add(gc.getName());
        String all = String.join(" + ", names);
        String name = all.startsWith("G1") ? "G1"
                : all.startsWith("PS ") ? "Parallel"
                : all.startsWith("Copy") || all.startsWith("MarkSweepCompact") ? "Serial"
                : all.startsWith("ZGC") ? "ZGC"
                : all.startsWith("Shenandoah") ? "Shenandoah" : all;
        return name + " (" + all + ")";
    }

    static String collections() {
        List<String> parts = new ArrayList<>();
        for (GarbageCollectorMXBean gc : ManagementFactory.getGarbageCollectorMXBeans())
            parts.add(gc.getName() + " " + gc.getCollectionCount() + " in " + gc.getCollectionTime() + " ms");
        return String.join(", ", parts);
    }

    public static void main(String[] args) throws Exception {
        int seconds = 15;
        int threads = 64;
        boolean encode = false;
        List<Integer> numbers = new ArrayList<>();
        for (String a : args) {
            if (a.equals("--encode")) encode = true;
            else numbers.add(Integer.parseInt(a));
        }
        if (numbers.size() > 0) seconds = numbers.get(0);
        if (numbers.size() > 1) threads = numbers.get(1);
        if (numbers.size() > 2 || seconds < 1 || threads < 1) {
            System.err.println("usage: BystanderBench [SECONDS [THREADS]] [--encode]");
            System.exit(2);
        }

        byte[][] files = new byte[IMAGES][];
        for (int i = 0; i < IMAGES; i++) files[i] = PNG.encode(photo(SIZE, 12345 + i));
        // The decoders' code compiled before the clock starts.
        for (int i = 0; i < 8; i++) PNG.decode(files[i % IMAGES]);

        // A watchdog: whatever happens to the threads, the run ends.
        long limitMillis = seconds * 1000L + 60_000;
        Thread watchdog = new Thread(() -> {
            try {
                Thread.sleep(limitMillis);
            } catch (InterruptedException e) {
                return;
            }
            System.err.println("BystanderBench: still running " + limitMillis / 1000 + " s after the start: halted");
            Runtime.getRuntime().halt(3);
        }, "watchdog");
        watchdog.setDaemon(true);
        watchdog.start();

        AtomicLong allocatorOOMs = new AtomicLong();
        AtomicLong decoderOOMs = new AtomicLong();
        AtomicLong decodes = new AtomicLong();
        AtomicLong encodes = new AtomicLong();
        AtomicLong allocations = new AtomicLong();
        AtomicReference<String> firstMessage = new AtomicReference<>();
        AtomicReference<Throwable> failure = new AtomicReference<>();
        long start = System.nanoTime();
        long end = start + seconds * 1_000_000_000L;
        boolean alsoEncode = encode;
        List<Thread> all = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
            int first = t;
            all.add(new Thread(() -> {
                long done = 0, encoded = 0;
                try {
                    for (int i = first; System.nanoTime() < end; i++) {
                        try {
                            PNG.Image image = PNG.decode(files[i % IMAGES]);
                            done++;
                            if (alsoEncode) {
                                PNG.encode(image);
                                encoded++;
                            }
                        } catch (OutOfMemoryError e) {
                            decoderOOMs.incrementAndGet();
                        }
                    }
                } catch (Throwable e) {
                    failure.compareAndSet(null, e);
                }
                decodes.addAndGet(done);
                encodes.addAndGet(encoded);
            }, "decoder-" + t));
            all.add(new Thread(() -> {
                byte[][] kept = new byte[KEPT][];
                long made = 0, failed = 0;
                for (int i = 0; System.nanoTime() < end; i++) {
                    try {
                        byte[] a = new byte[MB];
                        a[i & (MB - 1)] = (byte) i;
                        kept[i % KEPT] = a;
                        made++;
                    } catch (OutOfMemoryError e) {
                        if (failed++ == 0) firstMessage.compareAndSet(null, String.valueOf(e.getMessage()));
                    }
                }
                allocations.addAndGet(made);
                allocatorOOMs.addAndGet(failed);
            }, "allocator-" + t));
        }
        for (Thread t : all) t.start();
        for (Thread t : all) t.join();
        double elapsed = (System.nanoTime() - start) / 1e9;
        watchdog.interrupt();
        if (failure.get() != null) {
            System.err.println("BystanderBench: a decoder failed");
            failure.get().printStackTrace();
            System.exit(1);
        }

        StringBuilder line = new StringBuilder();
        line.append(String.format(Locale.ROOT, "%s (JDK %s, max heap %d MB): %d + %d threads, %.1f s: ",
                collector(), System.getProperty("java.version"), Runtime.getRuntime().maxMemory() >> 20,
                threads, threads, elapsed));
        line.append(String.format(Locale.ROOT, "%d OutOfMemoryErrors in the allocators", allocatorOOMs.get()));
        if (firstMessage.get() != null) line.append(" (first: \"").append(firstMessage.get()).append("\")");
        line.append(String.format(Locale.ROOT, ", %d in the decoders; %d decodes (%.1f/s)", decoderOOMs.get(),
                decodes.get(), decodes.get() / elapsed));
        if (alsoEncode) line.append(String.format(Locale.ROOT, ", %d encodes", encodes.get()));
        line.append(String.format(Locale.ROOT, "; %d allocations of 1 MB (%.0f/s); collections: %s",
                allocations.get(), allocations.get() / elapsed, collections()));
        System.out.println(line);
    }
}

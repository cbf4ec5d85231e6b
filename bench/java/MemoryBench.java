import java.awt.image.BufferedImage;
import java.io.IOException;
import java.lang.management.GarbageCollectorMXBean;
import java.lang.management.ManagementFactory;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import java.util.Random;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.Semaphore;

import javax.imageio.ImageIO;

import libpng.PNG;

/**
 * Native memory and collector cost of reads at scale, through the public API only (so the same
 * program measures any build). bench/scripts/bench_memory.sh runs each case in a JVM of its own.
 *
 * <pre>
 * MemoryBench make DIR SIDE COUNT        writes COUNT distinct photo-like SIDE x SIDE files
 * MemoryBench idle READER THREADS FILE   a pool of THREADS threads each reads FILE once (at
 *                                        most 4 at a time), then idles; prints the growth of
 *                                        resident memory. Run with -Xms = -Xmx and
 *                                        -XX:+AlwaysPreTouch, so the growth is native memory.
 *                                        READER: vantrel or imageio
 * MemoryBench rates DIR THREADS...       images/s of PNG.read (new planes), PNG.read reusing
 *                                        planes and ImageIO.read, on each thread count:
 *                                        the median of 5 interleaved runs, and its spread,
 *                                        with the collectors' pauses per image
 * MemoryBench encode DIR                 images/s of PNG.encode of the files' images on one
 *                                        thread: the median of 5 runs, and its spread
 * MemoryBench write DIR OUT              the same for PNG.write of them into the folder OUT
 * </pre>
 */
public final class MemoryBench {
    private MemoryBench() {}

    interface Reader {
        void read(Path file) throws IOException;
    }

    public static void main(String[] args) throws Exception {
        switch (args[0]) {
            case "make":
                make(Paths.get(args[1]), Integer.parseInt(args[2]), Integer.parseInt(args[3]));
                break;
            case "idle":
                idle(args[1], Integer.parseInt(args[2]), Paths.get(args[3]));
                break;
            case "encode":
                encode(Paths.get(args[1]), null);
                break;
            case "write":
                encode(Paths.get(args[1]), Paths.get(args[2]));
                break;
            case "rates":
                int[] threads = Arrays.stream(args, 2, args.length).mapToInt(Integer::parseInt).toArray();
                rates(Paths.get(args[1]), threads);
                break;
            default:
                throw new IllegalArgumentException(args[0]);
        }
    }

    /** Smooth gradients with fine noise, each file shifted: about 3 bytes a pixel, like a photo. */
    static void make(Path dir, int side, int count) throws IOException {
        Files.createDirectories(dir);
        Random random = new Random(7);
        for (int k = 0; k < count; k++) {
            Path file = dir.resolve("photo-" + side + "-" + k + ".png");
            if (Files.exists(file)) continue;
            PNG.Image image = new PNG.Image(side, side);
            for (int y = 0, i = 0; y < side; y++) {
                for (int x = 0; x < side; x++, i++) {
                    double u = (x + 37.0 * k) / side, v = (y + 11.0 * k) / side;
                    image.red[i] = (float) (0.5 + 0.4 * Math.sin(6 * u + 2 * v) + 0.03 * random.nextGaussian());
                    image.green[i] = (float) (0.5 + 0.4 * Math.cos(4 * v - 3 * u) + 0.03 * random.nextGaussian());
                    image.blue[i] = (float) (0.5 + 0.3 * Math.sin(9 * u * v) + 0.03 * random.nextGaussian());
                    image.alpha[i] = 1f;
                }
            }
            PNG.write(file, image);
        }
    }

    static long resident() throws IOException {
        for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) return Long.parseLong(line.replaceAll("\\D", "")) * 1024;
        }
        return -1;
    }

    static Reader reader(String name) {
        if (name.equals("imageio")) {
            return file -> {
                BufferedImage image = ImageIO.read(file.toFile());
                if (image == null) throw new IOException(file + ": ImageIO read nothing");
            };
        }
        return file -> PNG.read(file);
    }

    static void idle(String name, int threads, Path file) throws Exception {
        Reader reader = reader(name);
        reader.read(file); // loaded and warm before the baseline
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        CountDownLatch started = new CountDownLatch(threads);
        for (int t = 0; t < threads; t++) pool.execute(started::countDown);
        started.await();
        System.gc();
        long before = resident();
        CountDownLatch all = new CountDownLatch(threads);
        Semaphore atOnce = new Semaphore(4);
        List<Future<?>> done = new ArrayList<>();
        long start = System.nanoTime();
        for (int t = 0; t < threads; t++) {
            done.add(pool.submit(() -> {
                all.countDown();
                all.await(); // one task per thread
                atOnce.acquire();
                try {
                    reader.read(file);
                } finally {
                    atOnce.release();
                }
                return null;
            }));
        }
        for (Future<?> f : done) f.get();
        double seconds = (System.nanoTime() - start) / 1e9;
        long least = Long.MAX_VALUE;
        for (int i = 0; i < 10; i++) {
            System.gc();
            Thread.sleep(100);
            least = Math.min(least, resident());
        }
        System.out.printf(Locale.ROOT, "%s, %d threads: idle native growth %d MB (%.1f s of reads)%n", name, threads,
                Math.max(0, least - before) >> 20, seconds);
        pool.shutdown();
    }

    /** Milliseconds the collectors have paused the program so far (concurrent cycles not counted). */
    static long pausedMillis() {
        long total = 0;
        for (GarbageCollectorMXBean collector : ManagementFactory.getGarbageCollectorMXBeans()) {
            if (!collector.getName().contains("Concurrent")) total += Math.max(0, collector.getCollectionTime());
        }
        return total;
    }

    /** The process's minor page faults so far (field 10 of /proc/self/stat). */
    static long minorFaults() throws IOException {
        String stat = new String(Files.readAllBytes(Paths.get("/proc/self/stat")), java.nio.charset.StandardCharsets.US_ASCII);
        String[] fields = stat.substring(stat.lastIndexOf(')') + 2).split(" ");
        return Long.parseLong(fields[7]);
    }

    /**
     * Images per second of the readers, the collectors' pauses in ms per image and the minor
     * page faults per image meanwhile.
     */
    static double[] rate(int threads, int perThread, List<Path> files, Reader[] readers) throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        try {
            List<Future<?>> done = new ArrayList<>();
            long paused = pausedMillis();
            long faults = minorFaults();
            long start = System.nanoTime();
            for (int t = 0; t < threads; t++) {
                int first = t * files.size() / threads;
                Reader reader = readers[t];
                done.add(pool.submit(() -> {
                    for (int i = 0; i < perThread; i++) reader.read(files.get((first + i) % files.size()));
                    return null;
                }));
            }
            for (Future<?> f : done) f.get();
            double seconds = (System.nanoTime() - start) / 1e9;
            double images = threads * perThread;
            return new double[] {images / seconds, (pausedMillis() - paused) / images, (minorFaults() - faults) / images};
        } finally {
            pool.shutdown();
        }
    }

    static List<Path> pngs(Path dir) throws IOException {
        List<Path> files = new ArrayList<>();
        try (java.util.stream.Stream<Path> listed = Files.list(dir)) {
            listed.filter(p -> p.toString().endsWith(".png")).sorted().forEach(files::add);
        }
        return files;
    }

    /** PNG.encode of the images, or PNG.write of them into {@code out} when it is not null. */
    static void encode(Path dir, Path out) throws Exception {
        List<PNG.Image> images = new ArrayList<>();
        for (Path file : pngs(dir)) images.add(PNG.read(file));
        if (out != null) Files.createDirectories(out);
        double[] runs = new double[5];
        for (int run = -1; run < 5; run++) {
            long start = System.nanoTime();
            long bytes = 0;
            for (int i = 0; i < images.size(); i++) {
                if (out == null) {
                    bytes += PNG.encode(images.get(i)).length;
                } else {
                    Path file = out.resolve("saved-" + i + ".png");
                    PNG.write(file, images.get(i));
                    bytes += Files.size(file);
                }
            }
            double r = images.size() / ((System.nanoTime() - start) / 1e9);
            if (run >= 0) runs[run] = r;
            if (bytes == 0) throw new IllegalStateException("nothing encoded");
        }
        Arrays.sort(runs);
        System.out.printf(Locale.ROOT, "%s, 1 thread: %.1f images/s (%.1f-%.1f)%n",
                out == null ? "PNG.encode" : "PNG.write", runs[2], runs[0], runs[4]);
    }

    static void rates(Path dir, int[] threadCounts) throws Exception {
        List<Path> files = pngs(dir);
        String[] names = {"PNG.read (new planes)", "PNG.read, reusing planes", "ImageIO.read"};
        System.out.println("| threads | " + String.join(" | ", names)
                + " | new/reuse | new/ImageIO | paused ms per image: new, reuse, ImageIO"
                + " | page faults per image: new, reuse, ImageIO |");
        System.out.println("|---|---|---|---|---|---|---|---|");
        for (int threads : threadCounts) {
            double[][] runs = new double[names.length][5];
            double[][] pauses = new double[names.length][5];
            double[][] faults = new double[names.length][5];
            for (int run = -1; run < 5; run++) { // run -1 warms up
                for (int c = 0; c < names.length; c++) { // interleaved: each run of each contender in turn
                    Reader[] readers = new Reader[threads];
                    for (int t = 0; t < threads; t++) {
                        if (c == 0) readers[t] = file -> PNG.read(file);
                        else if (c == 1) {
                            PNG.Image[] last = {null};
                            readers[t] = file -> last[0] = PNG.read(file, last[0]);
                        } else readers[t] = reader("imageio");
                    }
                    System.gc();
                    double[] r = rate(threads, 24, files, readers);
                    if (run >= 0) {
                        runs[c][run] = r[0];
                        pauses[c][run] = r[1];
                        faults[c][run] = r[2];
                    }
                }
            }
            StringBuilder row = new StringBuilder("| " + threads + " |");
            double[] median = new double[names.length];
            for (int c = 0; c < names.length; c++) {
                double[] sorted = runs[c].clone();
                Arrays.sort(sorted);
                median[c] = sorted[2];
                row.append(String.format(Locale.ROOT, " %.1f (%.1f-%.1f) |", sorted[2], sorted[0], sorted[4]));
            }
            row.append(String.format(Locale.ROOT, " %.2f | %.2f |", median[0] / median[1], median[0] / median[2]));
            for (double[][] measure : new double[][][] {pauses, faults}) {
                for (int c = 0; c < names.length; c++) {
                    double[] sorted = measure[c].clone();
                    Arrays.sort(sorted);
                    row.append(String.format(Locale.ROOT, c == 0 ? " %.2f" : ", %.2f", sorted[2]));
                }
                row.append(" |");
            }
            System.out.println(row);
        }
    }
}

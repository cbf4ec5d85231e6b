import java.awt.image.BufferedImage;
import java.awt.image.DataBuffer;
import java.awt.image.DataBufferByte;
import java.awt.image.DataBufferUShort;
import java.awt.image.Raster;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.function.IntFunction;

import javax.imageio.ImageIO;

import libpng.PNG;

/**
 * vantrel against javax.imageio and against plain libpng (through a small JNI library of
 * the benchmark's own), on the same files, in one process, each contender run in turn so
 * that a machine whose speed drifts favours none.
 *
 * <pre>java -Xmx8g -Dbench.baseline=libvantrel_bench_baseline.so -cp vantrel.jar:vantrel-bench.jar Bench IMAGE_DIR [--threads]</pre>
 *
 * <p>With {@code --threads} it prints only the table of loads on many threads.
 */
public final class Bench {
    private Bench() {}

    static native boolean libpngDecode(String path);

    static native boolean libpngEncode(String path, byte[] rgba, int size);

    static final String[] KINDS = {"photo", "flat", "photo16"};
    static final int[] SIZES = {256, 1024, 4096};
    static final float[] SAMPLE = new float[256];

    static {
        for (int b = 0; b < 256; b++) SAMPLE[b] = b / 255f;
    }

    interface Run {
        void run() throws Exception;
    }

    /**
     * Median wall times in milliseconds of the contenders, run in turn (the order rotating
     * each round), `runs` runs each after `warmups` rounds.
     */
    static double[] medians(int warmups, int runs, Run... contenders) throws Exception {
        int k = contenders.length;
        for (int i = 0; i < warmups; i++) for (Run r : contenders) r.run();
        double[][] t = new double[k][runs];
        for (int i = 0; i < runs; i++) {
            for (int j = 0; j < k; j++) {
                int c = (i + j) % k;
                // Collect what the previous contender left (ImageIO's images are large),
                // so that no contender's time holds another's garbage collection.
                System.gc();
                long start = System.nanoTime();
                contenders[c].run();
                t[c][i] = (System.nanoTime() - start) / 1e6;
            }
        }
        double[] m = new double[k];
        for (int c = 0; c < k; c++) {
            Arrays.sort(t[c]);
            m[c] = t[c][runs / 2];
        }
        return m;
    }

    static void baselineDecode(String path) {
        if (!libpngDecode(path)) throw new IllegalStateException("libpng cannot decode " + path);
    }

    static int runsFor(int size) {
        return size >= 4096 ? 7 : size >= 1024 ? 15 : 41;
    }

    // ---- vantrel

    static void vantrelLoad(String path, float[][] p) {
        int[] w = new int[1];
        int[] h = new int[1];
        PNG.loadPNG(path, w, h);
        if (w[0] == 0) throw new IllegalStateException("vantrel cannot load " + path);
        PNG.getLoadData(p[0], p[1], p[2], p[3]);
    }

    // ---- javax.imageio, with the fastest conversion to planes its rasters allow

    static void imageioLoad(File file, float[][] p) throws IOException {
        BufferedImage image = ImageIO.read(file);
        Raster raster = image.getRaster();
        DataBuffer buffer = raster.getDataBuffer();
        int n = image.getWidth() * image.getHeight();
        if (image.getType() == BufferedImage.TYPE_4BYTE_ABGR && buffer instanceof DataBufferByte) {
            byte[] d = ((DataBufferByte) buffer).getData();
            for (int i = 0, j = 0; i < n; i++, j += 4) {
                p[3][i] = SAMPLE[d[j] & 0xFF];
                p[2][i] = SAMPLE[d[j + 1] & 0xFF];
                p[1][i] = SAMPLE[d[j + 2] & 0xFF];
                p[0][i] = SAMPLE[d[j + 3] & 0xFF];
            }
        } else if (buffer instanceof DataBufferUShort && raster.getNumBands() == 4) {
            short[] d = ((DataBufferUShort) buffer).getData(); // interleaved R, G, B, A
            for (int i = 0, j = 0; i < n; i++, j += 4) {
                p[0][i] = SAMPLE[(d[j] & 0xFFFF) >>> 8];
                p[1][i] = SAMPLE[(d[j + 1] & 0xFFFF) >>> 8];
                p[2][i] = SAMPLE[(d[j + 2] & 0xFFFF) >>> 8];
                p[3][i] = SAMPLE[(d[j + 3] & 0xFFFF) >>> 8];
            }
        } else {
            throw new IllegalStateException("unexpected ImageIO image type " + image.getType());
        }
    }

    static int toByte(float v) {
        if (v > 1f) v = 1f;
        double product = (double) v * 255.0;
        if (!(product >= Integer.MIN_VALUE)) return 0;
        return ((int) product) & 0xFF;
    }

    static void imageioSave(File file, int w, int h, float[][] p) throws IOException {
        BufferedImage image = new BufferedImage(w, h, BufferedImage.TYPE_4BYTE_ABGR);
        byte[] d = ((DataBufferByte) image.getRaster().getDataBuffer()).getData();
        for (int i = 0, j = 0; i < w * h; i++, j += 4) {
            d[j] = (byte) toByte(p[3][i]);
            d[j + 1] = (byte) toByte(p[2][i]);
            d[j + 2] = (byte) toByte(p[1][i]);
            d[j + 3] = (byte) toByte(p[0][i]);
        }
        ImageIO.write(image, "png", file);
    }

    static String ratio(double a, double b) {
        return b > 0 ? String.format(Locale.ROOT, "%.2f", a / b) : "-";
    }

    // ---- Loads on many threads

    /** One loader of the thread table: reads a file into planes on one thread of the pool. */
    interface Loader {
        void load(Path file) throws Exception;
    }

    /**
     * Distinct 1024 x 1024 photo-like files, made once from photo-1024.png by rolling its rows
     * and columns, so that no two loads read the same bytes.
     */
    static List<Path> distinctPhotos(Path dir, int count) throws IOException {
        PNG.Image photo = PNG.read(dir.resolve("photo-1024.png"));
        int size = photo.width;
        List<Path> files = new ArrayList<>();
        for (int k = 0; k < count; k++) {
            Path file = dir.resolve("photo-1024-rolled" + k + ".png");
            files.add(file);
            if (Files.exists(file)) continue;
            PNG.Image rolled = new PNG.Image(size, size);
            float[][] from = {photo.red, photo.green, photo.blue, photo.alpha};
            float[][] to = {rolled.red, rolled.green, rolled.blue, rolled.alpha};
            int dy = 37 * k, dx = 101 * k;
            for (int c = 0; c < 4; c++)
                for (int y = 0; y < size; y++)
                    for (int x = 0; x < size; x++)
                        to[c][y * size + x] = from[c][((y + dy) % size) * size + (x + dx) % size];
            PNG.write(file, rolled);
        }
        return files;
    }

    /**
     * Images per second of `threads` threads each loading `perThread` of the files, the
     * threads starting on different files; the median of `runs` runs after one warm-up.
     * `loaderFor` gives each thread its own loader (and so its own planes).
     */
    static double imagesPerSecond(int threads, int perThread, int runs, List<Path> files,
            IntFunction<Loader> loaderFor) throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        try {
            double[] rates = new double[runs + 1];
            for (int run = 0; run <= runs; run++) {
                System.gc();
                List<Future<?>> done = new ArrayList<>();
                long start = System.nanoTime();
                for (int t = 0; t < threads; t++) {
                    int first = t * files.size() / threads;
                    Loader loader = loaderFor.apply(t);
                    done.add(pool.submit(() -> {
                        for (int i = 0; i < perThread; i++) loader.load(files.get((first + i) % files.size()));
                        return null;
                    }));
                }
                for (Future<?> f : done) f.get();
                rates[run] = threads * perThread / ((System.nanoTime() - start) / 1e9);
            }
            double[] measured = Arrays.copyOfRange(rates, 1, rates.length);
            Arrays.sort(measured);
            return measured[runs / 2];
        } finally {
            pool.shutdown();
        }
    }

    static void threadTable(Path dir) throws Exception {
        int cores = Runtime.getRuntime().availableProcessors();
        List<Integer> counts = new ArrayList<>(Arrays.asList(1, 2, 4, 8));
        counts.removeIf(t -> t > cores);
        if (!counts.contains(cores)) counts.add(cores);
        List<Path> files = distinctPhotos(dir, 2 * Math.max(8, cores));
        int n = 1024 * 1024;
        String[] names = {"PNG.read", "PNG.read, reusing planes", "ImageIO.read + conversion, reusing planes",
            "ImageIO.read + conversion into new planes"};
        IntFunction<Loader> read = t -> file -> PNG.read(file);
        IntFunction<Loader> reuse = t -> {
            PNG.Image[] last = {null};
            return file -> last[0] = PNG.read(file, last[0]);
        };
        IntFunction<Loader> imageioReuse = t -> {
            float[][] p = new float[4][n];
            return file -> imageioLoad(file.toFile(), p);
        };
        IntFunction<Loader> imageioNew = t -> file -> imageioLoad(file.toFile(), new float[4][n]);
        List<IntFunction<Loader>> loaders = Arrays.asList(read, reuse, imageioReuse, imageioNew);

        System.out.println("Loads of distinct photo-like 1024 x 1024 files on a pool of threads"
                + " (images/s, median of 5 runs; in brackets the factor against 1 thread)");
        StringBuilder header = new StringBuilder("| loader |");
        StringBuilder rule = new StringBuilder("|---|");
        for (int t : counts) {
            header.append(' ').append(t).append(t == 1 ? " thread |" : " threads |");
            rule.append("---|");
        }
        System.out.println(header);
        System.out.println(rule);
        for (int i = 0; i < loaders.size(); i++) {
            StringBuilder row = new StringBuilder("| " + names[i] + " |");
            double single = 0;
            for (int t : counts) {
                double rate = imagesPerSecond(t, 16, 5, files, loaders.get(i));
                if (t == 1) single = rate;
                row.append(String.format(Locale.ROOT, " %.1f (%.2fx) |", rate, rate / single));
            }
            System.out.println(row);
        }
    }

    public static void main(String[] args) throws Exception {
        Path dir = Paths.get(args[0]);
        System.load(new File(System.getProperty("bench.baseline")).getAbsolutePath());
        if (args.length > 1 && args[1].equals("--threads")) {
            threadTable(dir);
            return;
        }
        System.out.println("Load into four float planes the caller allocated (medians, ms)");
        System.out.println("| image | file MB | libpng rows | vantrel | ImageIO+convert | vantrel/libpng | vantrel/ImageIO |");
        System.out.println("|---|---|---|---|---|---|---|");
        for (int size : SIZES) {
            for (String kind : KINDS) {
                String name = kind + "/" + size;
                File file = dir.resolve(kind + "-" + size + ".png").toFile();
                float[][] p = new float[4][size * size];
                int runs = runsFor(size);
                double[] m = medians(3, runs, () -> vantrelLoad(file.getPath(), p),
                        () -> imageioLoad(file, p), () -> baselineDecode(file.getPath()));
                double v = m[0];
                double io = m[1];
                double c = m[2];
                System.out.printf(Locale.ROOT, "| %s | %.1f | %.1f | %.1f | %.1f | %s | %s |%n", name,
                        file.length() / 1e6, c, v, io, ratio(v, c), ratio(v, io));
            }
        }

        System.out.println();
        System.out.println("Save from four float planes (medians, ms; sizes in MB)");
        System.out.println("| image | libpng rows | vantrel | ImageIO | vantrel/libpng | libpng MB | vantrel MB | ImageIO MB |");
        System.out.println("|---|---|---|---|---|---|---|---|");
        for (int size : new int[] {1024, 4096}) {
            String name = "photo/" + size;
            PNG.Image image = PNG.read(dir.resolve("photo-" + size + ".png"));
            float[][] p = {image.red, image.green, image.blue, image.alpha};
            File vOut = Files.createTempFile("bench-vantrel", ".png").toFile();
            File ioOut = Files.createTempFile("bench-imageio", ".png").toFile();
            int runs = size >= 4096 ? 5 : 9;
            // The baseline encodes the bytes the planes stand for, from rows it is given.
            byte[] rgba = new byte[4 * size * size];
            for (int i = 0; i < size * size; i++)
                for (int ch = 0; ch < 4; ch++) rgba[4 * i + ch] = (byte) toByte(p[ch][i]);
            File cOut = Files.createTempFile("bench-libpng", ".png").toFile();
            double[] m = medians(1, runs, () -> PNG.savePNG(vOut.getPath(), size, size, p[0], p[1], p[2], p[3]),
                    () -> imageioSave(ioOut, size, size, p), () -> libpngEncode(cOut.getPath(), rgba, size));
            double v = m[0];
            double io = m[1];
            double c = m[2];
            System.out.printf(Locale.ROOT, "| %s | %.0f | %.0f | %.0f | %s | %.1f | %.1f | %.1f |%n", name, c, v, io,
                    ratio(v, c), cOut.length() / 1e6, vOut.length() / 1e6, ioOut.length() / 1e6);
            cOut.delete();
            vOut.delete();
            ioOut.delete();
        }

        System.out.println();
        System.out.println("Save throughput, photo/1024, distinct files per thread");
        System.out.println("| threads | images/s | speed-up |");
        System.out.println("|---|---|---|");
        PNG.Image image = PNG.read(dir.resolve("photo-1024.png"));
        double single = 0;
        for (int threads : new int[] {1, 2, 4, 8}) {
            int perThread = 4;
            ExecutorService pool = Executors.newFixedThreadPool(threads);
            long start = System.nanoTime();
            List<Future<?>> done = new ArrayList<>();
            for (int t = 0; t < threads; t++) {
                File out = Files.createTempFile("bench-thread" + t, ".png").toFile();
                done.add(pool.submit(() -> {
                    for (int i = 0; i < perThread; i++)
                        PNG.savePNG(out.getPath(), 1024, 1024, image.red, image.green, image.blue, image.alpha);
                    out.delete();
                    return null;
                }));
            }
            for (Future<?> f : done) f.get();
            pool.shutdown();
            double perSecond = threads * perThread / ((System.nanoTime() - start) / 1e9);
            if (threads == 1) single = perSecond;
            System.out.printf(Locale.ROOT, "| %d | %.2f | %.2f |%n", threads, perSecond, perSecond / single);
        }

        System.out.println();
        threadTable(dir);
    }
}

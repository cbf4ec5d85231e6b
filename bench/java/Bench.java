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
 * <pre>java -Xmx8g -Dbench.baseline=libvantrel_bench_baseline.so -cp vantrel.jar:vantrel-bench.jar Bench IMAGE_DIR [--threads] [--smoke]</pre>
 *
 * <p>IMAGE_DIR holds bench_codec's images. Each figure is a median with its quartiles in
 * brackets; each ratio is the median of the ratios within a round. With {@code --threads} it
 * prints only the table of loads on many threads; with {@code --smoke} it runs each table once
 * on the 64 x 64 images, a check that it runs and not a measurement.
 */
public final class Bench {
    private Bench() {}

    static native boolean libpngDecode(String path);

    static native boolean libpngEncode(String path, byte[] rgba, int size);

    static final String[] KINDS = {"photo", "flat", "photo16"};
    static int[] sizes = {256, 1024, 4096};
    static boolean smoke;
    /** The side of the images the thread tables use. */
    static int threadSize = 1024;
    static final float[] SAMPLE = new float[256];

    static {
        for (int b = 0; b < 256; b++) SAMPLE[b] = b / 255f;
    }

    interface Run {
        void run() throws Exception;
    }

    /**
     * Wall times in milliseconds of the contenders, run in turn (the order rotating each
     * round), `runs` runs each after `warmups` rounds: t[contender][round].
     */
    static double[][] rounds(int warmups, int runs, Run... contenders) throws Exception {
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
        return t;
    }

    /** The quartiles of the values: {first, median, third}. */
    static double[] quartiles(double[] values) {
        double[] v = values.clone();
        Arrays.sort(v);
        int n = v.length;
        return new double[] {v[n / 4], v[n / 2], v[Math.min(n - 1, 3 * n / 4)]};
    }

    /** The median of the values, with its quartiles in brackets. */
    static String cell(String format, double[] values) {
        double[] q = quartiles(values);
        return String.format(Locale.ROOT, format + " [" + format + "-" + format + "]", q[1], q[0], q[2]);
    }

    /** The median over the rounds of a's time over b's, with its quartiles. */
    static String ratioCell(double[] a, double[] b) {
        double[] r = new double[a.length];
        for (int i = 0; i < a.length; i++) r[i] = a[i] / b[i];
        return cell("%.2f", r);
    }

    static double median(double[] values) {
        return quartiles(values)[1];
    }

    static void baselineDecode(String path) {
        if (!libpngDecode(path)) throw new IllegalStateException("libpng cannot decode " + path);
    }

    static int runsFor(int size) {
        return smoke ? 1 : size >= 4096 ? 7 : size >= 1024 ? 15 : 41;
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

    // ---- Loads on many threads

    /** One loader of the thread table: reads a file into planes on one thread of the pool. */
    interface Loader {
        void load(Path file) throws Exception;
    }

    /**
     * Distinct photo-like files, made once from photo-SIZE.png by rolling its rows
     * and columns, so that no two loads read the same bytes.
     */
    static List<Path> distinctPhotos(Path dir, int count) throws IOException {
        PNG.Image photo = PNG.read(dir.resolve("photo-" + threadSize + ".png"));
        int size = photo.width;
        List<Path> files = new ArrayList<>();
        for (int k = 0; k < count; k++) {
            Path file = dir.resolve("photo-" + threadSize + "-rolled" + k + ".png");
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
     * Images per second of one run of `threads` threads of the pool each loading `perThread`
     * of the files, the threads starting on different files. `loaders` holds each thread's
     * loader (and so its own planes).
     */
    static double imagesPerSecond(ExecutorService pool, int threads, int perThread, List<Path> files,
            Loader[] loaders) throws Exception {
        System.gc();
        List<Future<?>> done = new ArrayList<>();
        long start = System.nanoTime();
        for (int t = 0; t < threads; t++) {
            int first = t * files.size() / threads;
            Loader loader = loaders[t];
            done.add(pool.submit(() -> {
                for (int i = 0; i < perThread; i++) loader.load(files.get((first + i) % files.size()));
                return null;
            }));
        }
        for (Future<?> f : done) f.get();
        return threads * perThread / ((System.nanoTime() - start) / 1e9);
    }

    static List<Integer> threadCounts() {
        int cores = Runtime.getRuntime().availableProcessors();
        List<Integer> counts = new ArrayList<>(Arrays.asList(1, 2, 4, 8));
        counts.removeIf(t -> t > cores);
        if (!counts.contains(cores)) counts.add(cores);
        return counts;
    }

    static String loadAverage() {
        try {
            String[] f = new String(Files.readAllBytes(Paths.get("/proc/loadavg"))).split(" ");
            return f[0] + " " + f[1] + " " + f[2];
        } catch (IOException e) {
            return "?";
        }
    }

    /** The header of a table with a column per thread count. */
    static void threadHeader(String first, List<Integer> counts) {
        StringBuilder header = new StringBuilder("| " + first + " |");
        StringBuilder rule = new StringBuilder("|---|");
        for (int t : counts) {
            header.append(' ').append(t).append(t == 1 ? " thread |" : " threads |");
            rule.append("---|");
        }
        System.out.println(header);
        System.out.println(rule);
    }

    static void threadTable(Path dir) throws Exception {
        List<Integer> counts = threadCounts();
        int runs = smoke ? 1 : 5;
        int perThread = smoke ? 1 : 16;
        List<Path> files = distinctPhotos(dir, 2 * Math.max(8, counts.get(counts.size() - 1)));
        int n = threadSize * threadSize;
        String[] names = {"PNG.read (new planes)", "PNG.read, reusing planes",
            "ImageIO.read + conversion, reusing planes", "ImageIO.read + conversion into new planes"};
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
        List<IntFunction<Loader>> kinds = Arrays.asList(read, reuse, imageioReuse, imageioNew);

        System.out.println("Loads of distinct photo-like " + threadSize + " x " + threadSize
                + " files on a pool of threads (images/s: median [quartiles] of " + runs
                + " rounds, in which the loaders run in turn, the order rotating; in brackets after it"
                + " the factor against 1 thread)");
        System.out.println("load average before: " + loadAverage());
        System.out.println();
        // rates[loader][count][round]
        double[][][] rates = new double[kinds.size()][counts.size()][runs];
        for (int c = 0; c < counts.size(); c++) {
            int threads = counts.get(c);
            ExecutorService pool = Executors.newFixedThreadPool(threads);
            try {
                Loader[][] loaders = new Loader[kinds.size()][threads];
                for (int k = 0; k < kinds.size(); k++)
                    for (int t = 0; t < threads; t++) loaders[k][t] = kinds.get(k).apply(t);
                for (int k = 0; k < kinds.size(); k++) imagesPerSecond(pool, threads, perThread, files, loaders[k]);
                for (int r = 0; r < runs; r++)
                    for (int j = 0; j < kinds.size(); j++) {
                        int k = (r + j) % kinds.size();
                        rates[k][c][r] = imagesPerSecond(pool, threads, perThread, files, loaders[k]);
                    }
            } finally {
                pool.shutdown();
            }
        }
        threadHeader("loader", counts);
        for (int k = 0; k < kinds.size(); k++) {
            StringBuilder row = new StringBuilder("| " + names[k] + " |");
            double single = median(rates[k][0]);
            for (int c = 0; c < counts.size(); c++)
                row.append(' ').append(cell("%.1f", rates[k][c]))
                        .append(String.format(Locale.ROOT, " (%.2fx) |", median(rates[k][c]) / single));
            System.out.println(row);
        }
        System.out.println();
        System.out.println("load average after: " + loadAverage());
    }

    /** Saves on a pool of threads, each to its own file, rounds of `runs`. */
    static void saveThreadTable(Path dir) throws Exception {
        List<Integer> counts = threadCounts();
        int runs = smoke ? 1 : 5;
        int perThread = smoke ? 1 : 4;
        PNG.Image image = PNG.read(dir.resolve("photo-" + threadSize + ".png"));
        System.out.println("Saves of photo/" + threadSize + " on a pool of threads, each thread to its own file"
                + " (PNG.write; images/s: median [quartiles] of " + runs + " runs of " + perThread
                + " saves per thread; in brackets the factor against 1 thread)");
        System.out.println("load average before: " + loadAverage());
        System.out.println();
        threadHeader("saver", counts);
        StringBuilder row = new StringBuilder("| PNG.write |");
        double single = 0;
        for (int threads : counts) {
            ExecutorService pool = Executors.newFixedThreadPool(threads);
            List<Path> outs = new ArrayList<>();
            for (int t = 0; t < threads; t++) outs.add(Files.createTempFile(dir, "bench-thread" + t, ".png"));
            double[] rates = new double[runs];
            try {
                for (int r = -1; r < runs; r++) {
                    List<Future<?>> done = new ArrayList<>();
                    long start = System.nanoTime();
                    for (int t = 0; t < threads; t++) {
                        Path out = outs.get(t);
                        done.add(pool.submit(() -> {
                            for (int i = 0; i < perThread; i++) PNG.write(out, image);
                            return null;
                        }));
                    }
                    for (Future<?> f : done) f.get();
                    if (r >= 0) rates[r] = threads * perThread / ((System.nanoTime() - start) / 1e9);
                }
            } finally {
                pool.shutdown();
                for (Path out : outs) Files.deleteIfExists(out);
            }
            if (threads == 1) single = median(rates);
            row.append(' ').append(cell("%.2f", rates))
                    .append(String.format(Locale.ROOT, " (%.2fx) |", median(rates) / single));
        }
        System.out.println(row);
        System.out.println();
        System.out.println("load average after: " + loadAverage());
    }

    public static void main(String[] args) throws Exception {
        Path dir = Paths.get(args[0]);
        List<String> options = Arrays.asList(args).subList(1, args.length);
        smoke = options.contains("--smoke");
        if (smoke) {
            sizes = new int[] {64};
            threadSize = 64;
        }
        System.load(new File(System.getProperty("bench.baseline")).getAbsolutePath());
        if (options.contains("--threads")) {
            threadTable(dir);
            return;
        }
        System.out.println("Load into four float planes the caller allocated (ms: median [quartiles]; ratios: median"
                + " of the ratios within a round). vantrel: the raw natives loadPNG + getLoadData; libpng rows: the"
                + " system's libpng into new rows; ImageIO: ImageIO.read plus the fastest conversion of its raster");
        System.out.println("load average before: " + loadAverage());
        System.out.println();
        System.out.println("| image | file MB | libpng rows | loadPNG + getLoadData | ImageIO.read + conversion"
                + " | vantrel/libpng | vantrel/ImageIO |");
        System.out.println("|---|---|---|---|---|---|---|");
        for (int size : sizes) {
            for (String kind : KINDS) {
                String name = kind + "/" + size;
                File file = dir.resolve(kind + "-" + size + ".png").toFile();
                float[][] p = new float[4][size * size];
                double[][] t = rounds(smoke ? 0 : 3, runsFor(size), () -> vantrelLoad(file.getPath(), p),
                        () -> imageioLoad(file, p), () -> baselineDecode(file.getPath()));
                System.out.printf(Locale.ROOT, "| %s | %.1f | %s | %s | %s | %s | %s |%n", name, file.length() / 1e6,
                        cell("%.1f", t[2]), cell("%.1f", t[0]), cell("%.1f", t[1]), ratioCell(t[0], t[2]),
                        ratioCell(t[0], t[1]));
            }
        }
        System.out.println();
        System.out.println("load average after: " + loadAverage());

        System.out.println();
        System.out.println("Save from four float planes (ms: median [quartiles]; sizes in MB). savePNG syncs the"
                + " file and its folder; libpng rows (the system's libpng from 8-bit rows) and ImageIO.write"
                + " (after the conversion into its raster) do not");
        System.out.println("load average before: " + loadAverage());
        System.out.println();
        System.out.println("| image | libpng rows | savePNG | ImageIO.write + conversion | vantrel/libpng"
                + " | vantrel/ImageIO | libpng MB | vantrel MB | ImageIO MB |");
        System.out.println("|---|---|---|---|---|---|---|---|---|");
        for (int size : smoke ? new int[] {64} : new int[] {1024, 4096}) {
            String name = "photo/" + size;
            PNG.Image image = PNG.read(dir.resolve("photo-" + size + ".png"));
            float[][] p = {image.red, image.green, image.blue, image.alpha};
            File vOut = Files.createTempFile("bench-vantrel", ".png").toFile();
            File ioOut = Files.createTempFile("bench-imageio", ".png").toFile();
            int runs = smoke ? 1 : size >= 4096 ? 5 : 9;
            // The baseline encodes the bytes the planes stand for, from rows it is given.
            byte[] rgba = new byte[4 * size * size];
            for (int i = 0; i < size * size; i++)
                for (int ch = 0; ch < 4; ch++) rgba[4 * i + ch] = (byte) toByte(p[ch][i]);
            File cOut = Files.createTempFile("bench-libpng", ".png").toFile();
            double[][] t = rounds(smoke ? 0 : 1, runs,
                    () -> PNG.savePNG(vOut.getPath(), size, size, p[0], p[1], p[2], p[3]),
                    () -> imageioSave(ioOut, size, size, p), () -> libpngEncode(cOut.getPath(), rgba, size));
            System.out.printf(Locale.ROOT, "| %s | %s | %s | %s | %s | %s | %.1f | %.1f | %.1f |%n", name,
                    cell("%.0f", t[2]), cell("%.0f", t[0]), cell("%.0f", t[1]), ratioCell(t[0], t[2]),
                    ratioCell(t[0], t[1]), cOut.length() / 1e6, vOut.length() / 1e6, ioOut.length() / 1e6);
            cOut.delete();
            vOut.delete();
            ioOut.delete();
        }
        System.out.println();
        System.out.println("load average after: " + loadAverage());

        System.out.println();
        saveThreadTable(dir);
        System.out.println();
        threadTable(dir);
    }
}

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

import javax.imageio.ImageIO;

import libpng.PNG;

/**
 * vantrel against javax.imageio and against plain libpng (through a small JNI library of
 * the benchmark's own), on the same files, in one process, each contender run in turn so
 * that a machine whose speed drifts favours none.
 *
 * <pre>java -Xmx8g -Dbench.baseline=libvantrel_bench_baseline.so -cp vantrel.jar:vantrel-bench.jar Bench IMAGE_DIR</pre>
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

    public static void main(String[] args) throws Exception {
        Path dir = Paths.get(args[0]);
        System.load(new File(System.getProperty("bench.baseline")).getAbsolutePath());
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
    }
}

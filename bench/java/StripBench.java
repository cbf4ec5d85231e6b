import java.io.ByteArrayOutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;

import libpng.PNG;
import libpng.ReadOptions;
import libpng.StripReader;
import libpng.StripWriter;
import libpng.WriteOptions;

/**
 * Strips against whole images, in one JVM, the contenders of each table run in turn (the order
 * rotating each round): a StripReader over a file against PNG.read of it, a StripWriter
 * against PNG.write (on the calling thread and on four threads), and a thumbnail by 8 through
 * ReadOptions.withReduction against a whole load plus the same box reduction in Java.
 *
 * <pre>java -Xmx4g -cp build/vantrel.jar bench/java/StripBench.java [SIDE] [ROUNDS]</pre>
 *
 * <p>The image is photo-like (gradients with noise, 8-bit RGBA), SIDE x SIDE (default 4096).
 * Each figure is the median of ROUNDS runs (default 9) with its quartiles in brackets, after
 * two warm-up rounds.
 */
public final class StripBench {
    private StripBench() {}

    interface Run {
        void run() throws Exception;
    }

    static PNG.Image photo(int w, int h) {
        PNG.Image image = new PNG.Image(w, h);
        long seed = 99;
        for (int i = 0; i < w * h; i++) {
            seed = seed * 6364136223846793005L + 1442695040888963407L;
            float noise = ((seed >>> 40) & 0xFF) / 2550f;
            int x = i % w, y = i / w;
            image.red[i] = x / (float) w * 0.9f + noise;
            image.green[i] = y / (float) h * 0.9f + noise;
            image.blue[i] = (float) (0.5 + 0.4 * Math.sin(x * 0.05) * Math.cos(y * 0.03)) + noise;
            image.alpha[i] = 1f - noise;
        }
        return image;
    }

    /** Milliseconds of each contender, t[contender][round], run in turn. */
    static double[][] time(int rounds, Run... runs) throws Exception {
        double[][] t = new double[runs.length][rounds];
        for (int round = -2; round < rounds; round++) {
            for (int k = 0; k < runs.length; k++) {
                int c = (k + Math.max(round, 0)) % runs.length;
                long start = System.nanoTime();
                runs[c].run();
                double ms = (System.nanoTime() - start) / 1e6;
                if (round >= 0) t[c][round] = ms;
            }
        }
        return t;
    }

    static String median(double[] t) {
        double[] s = t.clone();
        Arrays.sort(s);
        int n = s.length;
        return String.format(Locale.ROOT, "%8.1f ms [%.1f, %.1f]", s[n / 2], s[n / 4], s[(3 * n) / 4]);
    }

    static double med(double[] t) {
        double[] s = t.clone();
        Arrays.sort(s);
        return s[s.length / 2];
    }

    static void table(String title, String[] names, double[][] t, long pixels) {
        System.out.println(title);
        for (int c = 0; c < names.length; c++) {
            System.out.printf(Locale.ROOT, "  %-36s %s  %.2f ns/pixel  (%.2fx the first)%n", names[c], median(t[c]),
                    med(t[c]) * 1e6 / pixels, med(t[c]) / med(t[0]));
        }
    }

    /** The box reduction by f in Java, as ReadOptions.withReduction defines it, from a whole 8-bit load. */
    static PNG.Image reduce(PNG.Image in, int f) {
        int ow = (in.width + f - 1) / f, oh = (in.height + f - 1) / f;
        PNG.Image out = new PNG.Image(ow, oh);
        float[][] from = {in.red, in.green, in.blue, in.alpha};
        float[][] to = {out.red, out.green, out.blue, out.alpha};
        long[] sums = new long[4 * ow];
        for (int j = 0; j < oh; j++) {
            Arrays.fill(sums, 0);
            int rows = Math.min(f, in.height - j * f);
            for (int dy = 0; dy < rows; dy++) {
                int base = (j * f + dy) * in.width;
                for (int x = 0; x < in.width; x++) {
                    int o = 4 * (x / f);
                    for (int c = 0; c < 4; c++) sums[o + c] += (int) (from[c][base + x] * 255f + 0.5f);
                }
            }
            for (int i = 0; i < ow; i++) {
                double n = (double) rows * Math.min(f, in.width - i * f) * 255.0;
                for (int c = 0; c < 4; c++) to[c][j * ow + i] = (float) (sums[4 * i + c] / n);
            }
        }
        return out;
    }

    public static void main(String[] args) throws Exception {
        int side = args.length > 0 ? Integer.parseInt(args[0]) : 4096;
        int rounds = args.length > 1 ? Integer.parseInt(args[1]) : 9;
        long pixels = (long) side * side;
        PNG.Image image = photo(side, side);
        Path dir = Files.createTempDirectory("strip-bench");
        Path file = dir.resolve("photo.png");
        Path out = dir.resolve("out.png");
        PNG.write(file, image);
        byte[] png = Files.readAllBytes(file);
        System.out.printf(Locale.ROOT, "photo-like %d x %d, 8-bit RGBA, %d bytes; %d cores%n", side, side, png.length,
                Runtime.getRuntime().availableProcessors());
        int stripRows = 64;
        List<PNG.Image> strips = new ArrayList<>();
        for (int y = 0; y < side; y += stripRows) {
            int n = Math.min(stripRows, side - y), from = y * side, to = from + n * side;
            strips.add(new PNG.Image(side, n, Arrays.copyOfRange(image.red, from, to),
                    Arrays.copyOfRange(image.green, from, to), Arrays.copyOfRange(image.blue, from, to),
                    Arrays.copyOfRange(image.alpha, from, to)));
        }
        ExecutorService pool = Executors.newFixedThreadPool(4);
        PNG.Image[] reuse = {PNG.read(file)};
        PNG.Image[] strip = {null};
        try {
            table("read: whole image against strips of 64 rows (planes reused)",
                    new String[] {"PNG.read(path, reuse)", "StripReader, 64 rows"},
                    time(rounds, () -> PNG.read(file, reuse[0]), () -> {
                        try (StripReader reader = StripReader.open(file, ReadOptions.DEFAULT)) {
                            while ((strip[0] = reader.read(stripRows, strip[0])) != null) {
                                // the strip is read
                            }
                        }
                    }), pixels);
            table("write: whole image against strips of 64 rows",
                    new String[] {"PNG.write(path, image)", "StripWriter, 64 rows"},
                    time(rounds, () -> PNG.write(out, image), () -> {
                        try (StripWriter writer = StripWriter.begin(out, side, side, WriteOptions.DEFAULT)) {
                            for (PNG.Image s : strips) writer.write(s);
                            writer.finish();
                        }
                    }), pixels);
            table("write on 4 threads: whole image against strips of 64 rows",
                    new String[] {"PNG.write(path, image, pool)", "StripWriter, 64 rows, pool"},
                    time(rounds, () -> PNG.write(out, image, pool), () -> {
                        try (StripWriter writer = StripWriter.begin(out, side, side, WriteOptions.DEFAULT, pool)) {
                            for (PNG.Image s : strips) writer.write(s);
                            writer.finish();
                        }
                    }), pixels);
            ReadOptions by8 = ReadOptions.DEFAULT.withReduction(8);
            table("thumbnail by 8: whole load + reduction in Java against the reduction on the read path",
                    new String[] {"PNG.read + reduce in Java", "PNG.load(withReduction(8))"},
                    time(rounds, () -> reduce(PNG.read(file), 8), () -> PNG.load(file, by8)), pixels);
            PNG.Image a = reduce(PNG.read(file), 8), b = PNG.load(file, by8).image;
            System.out.println("thumbnails equal: " + (Arrays.equals(a.red, b.red) && Arrays.equals(a.alpha, b.alpha)));
            ByteArrayOutputStream bytes = new ByteArrayOutputStream();
            try (StripWriter writer = StripWriter.begin(bytes, side, side, WriteOptions.DEFAULT, null)) {
                for (PNG.Image s : strips) writer.write(s);
                writer.finish();
            }
            System.out.printf(Locale.ROOT, "file sizes: whole save %d bytes, strip save %d bytes%n",
                    PNG.encode(image).length, bytes.size());
        } finally {
            pool.shutdown();
            Files.deleteIfExists(file);
            Files.deleteIfExists(out);
            Files.delete(dir);
        }
    }
}

import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Random;

import libpng.PNG;
import libpng.ReadOptions;
import libpng.WriteOptions;

/**
 * The public entry points on one thread, for an A/B of two jars run in alternating JVMs
 * (bench/scripts/bench_entry.sh): PNG.decode, PNG.read(Path) and PNG.load(Path, ReadOptions.DEFAULT)
 * of photo-like and flat 1024 x 1024 and 4096 x 4096 files, and PNG.encode, PNG.write(Path,
 * Image) and PNG.write(Path, Image, WriteOptions.DEFAULT) of the same images.
 *
 * <pre>
 * java -cp vantrel.jar:CLASSES EntryBench make DIR        writes the images into DIR
 * java -Xmx4g -cp vantrel.jar:CLASSES EntryBench run DIR   times each entry; one line per entry
 * java -cp CLASSES EntryBench table A_OUT... -- B_OUT...   the A/B table of the runs' outputs
 * </pre>
 *
 * <p>A run times each entry a number of times (the entries in turn, after warm-up runs of the
 * 1024 x 1024 images, a collection before each timing: 15 times at 1024 x 1024, 5 times the
 * loads and 3 times the saves at 4096 x 4096) and prints for each the median of its times: the CPU time of
 * the calling thread (ThreadMXBean) and the wall time, in ms. The table takes, for each entry,
 * the runs' medians of A and of B, and prints their median with the quartiles in brackets, and
 * B's median over A's with, in brackets, the quartiles of the ratios within the rounds (the
 * i-th output of B over the i-th of A).
 */
public final class EntryBench {
    private EntryBench() {}

    static final int[] SIZES = {1024, 4096};
    static final String[] KINDS = {"photo", "flat"};
    static final String[] ENTRIES = {"PNG.decode", "PNG.read(Path)", "PNG.load(Path, DEFAULT)", "PNG.encode",
        "PNG.write(Path)", "PNG.write(Path, DEFAULT)"};

    // ---- the images (the generator of bench/bench_images.cpp)

    /**
     * An image of the benchmarks' kinds, quantised to 8-bit samples: "photo", smooth gradients
     * with moderate noise, the same look at every size; "flat", solid rectangles of few colours,
     * some half transparent.
     */
    static PNG.Image image(String kind, int size) {
        PNG.Image image = new PNG.Image(size, size);
        float[][] planes = {image.red, image.green, image.blue, image.alpha};
        Random random = new Random(12345);
        float scale = 4096f / size;
        float[] v = new float[4];
        for (int y = 0; y < size; y++) {
            for (int x = 0; x < size; x++) {
                float fx = x * scale, fy = y * scale;
                if (kind.equals("flat")) {
                    int cell = (int) ((long) x * 7 / size) * 5 + (int) ((long) y * 5 / size);
                    v[0] = (cell * 53) % 256;
                    v[1] = (cell * 97 + 40) % 256;
                    v[2] = (cell * 31 + 200) % 256;
                    v[3] = cell % 3 == 0 ? 128f : 255f;
                } else {
                    v[0] = (float) (128 + 90 * Math.sin(fx / 700 + fy / 1100) + 30 * Math.sin(fy / 130));
                    v[1] = (float) (128 + 80 * Math.sin(fx / 500 - fy / 900 + 1) + 25 * Math.cos(fx / 170));
                    v[2] = (float) (128 + 100 * Math.cos(fx / 900 + fy / 600));
                    v[3] = (float) (255 - 60 * (0.5 + 0.5 * Math.sin(fx / 1500)));
                    for (int c = 0; c < 4; c++) v[c] += (float) (4.6 * random.nextGaussian());
                }
                for (int c = 0; c < 4; c++) {
                    int b = (int) Math.min(Math.max(v[c], 0f), 255f);
                    planes[c][y * size + x] = b / 255f;
                }
            }
        }
        return image;
    }

    static Path file(Path dir, String kind, int size) {
        return dir.resolve(kind + "-" + size + ".png");
    }

    static void make(Path dir) throws IOException {
        Files.createDirectories(dir);
        for (int size : SIZES)
            for (String kind : KINDS) {
                Path f = file(dir, kind, size);
                PNG.write(f, image(kind, size));
                System.out.printf(Locale.ROOT, "%s: %.2f MB%n", f, Files.size(f) / 1e6);
            }
    }

    // ---- the timings

    interface Call {
        void call() throws Exception;
    }

    static final class Case {
        final String entry, kind;
        final int size, runs;
        final Call call;
        final double[] cpu, wall;

        Case(String entry, String kind, int size, Call call) {
            this.entry = entry;
            this.kind = kind;
            this.size = size;
            this.call = call;
            // The 4096 x 4096 photo's saves take about 2 s each: 3 of them.
            this.runs = size < 4096 ? 15 : entry.startsWith("PNG.load") || entry.startsWith("PNG.read")
                    || entry.startsWith("PNG.decode") ? 5 : 3;
            this.cpu = new double[runs];
            this.wall = new double[runs];
        }
    }

    static final ThreadMXBean THREADS = ManagementFactory.getThreadMXBean();

    static void run(Path dir) throws Exception {
        Path out = Files.createTempFile(dir, "entry-bench-out", ".png");
        try {
            List<Case> cases = new ArrayList<>();
            for (int size : SIZES)
                for (String kind : KINDS) {
                    Path f = file(dir, kind, size);
                    byte[] bytes = Files.readAllBytes(f);
                    PNG.Image image = PNG.read(f);
                    cases.add(new Case(ENTRIES[0], kind, size, () -> PNG.decode(bytes)));
                    cases.add(new Case(ENTRIES[1], kind, size, () -> PNG.read(f)));
                    cases.add(new Case(ENTRIES[2], kind, size, () -> PNG.load(f, ReadOptions.DEFAULT)));
                    cases.add(new Case(ENTRIES[3], kind, size, () -> PNG.encode(image)));
                    cases.add(new Case(ENTRIES[4], kind, size, () -> PNG.write(out, image)));
                    cases.add(new Case(ENTRIES[5], kind, size, () -> PNG.write(out, image, WriteOptions.DEFAULT)));
                }
            // Warm-up on the small images only: the large ones run the same code.
            for (Case c : cases) for (int i = 0; i < (c.size >= 4096 ? 0 : 3); i++) c.call.call();
            int passes = 0;
            for (Case c : cases) passes = Math.max(passes, c.runs);
            for (int p = 0; p < passes; p++)
                for (Case c : cases) {
                    if (p >= c.runs) continue;
                    System.gc();
                    long cpu = THREADS.getCurrentThreadCpuTime();
                    long start = System.nanoTime();
                    c.call.call();
                    c.wall[p] = (System.nanoTime() - start) / 1e6;
                    c.cpu[p] = (THREADS.getCurrentThreadCpuTime() - cpu) / 1e6;
                }
            for (Case c : cases)
                System.out.printf(Locale.ROOT, "entry\t%s\t%d\t%s\t%.3f\t%.3f%n", c.entry, c.size, c.kind,
                        quartiles(c.cpu)[1], quartiles(c.wall)[1]);
        } finally {
            Files.deleteIfExists(out);
        }
    }

    // ---- the table

    /** The quartiles of the values: {first, median, third}. */
    static double[] quartiles(double[] values) {
        double[] v = values.clone();
        Arrays.sort(v);
        int n = v.length;
        return new double[] {v[n / 4], v[n / 2], v[Math.min(n - 1, 3 * n / 4)]};
    }

    /** The runs' medians by entry ("entry\tsize\tkind"): {cpu times, wall times}, one per run. */
    static Map<String, List<double[]>> read(List<String> outputs) throws IOException {
        Map<String, List<double[]>> byEntry = new LinkedHashMap<>();
        for (String output : outputs)
            for (String line : Files.readAllLines(Paths.get(output))) {
                String[] f = line.split("\t");
                if (f.length != 6 || !f[0].equals("entry")) continue;
                byEntry.computeIfAbsent(f[1] + "\t" + f[2] + "\t" + f[3], k -> new ArrayList<>())
                        .add(new double[] {Double.parseDouble(f[4]), Double.parseDouble(f[5])});
            }
        return byEntry;
    }

    static double[] column(List<double[]> runs, int which) {
        double[] v = new double[runs.size()];
        for (int i = 0; i < v.length; i++) v[i] = runs.get(i)[which];
        return v;
    }

    static String cell(double[] values) {
        double[] q = quartiles(values);
        String format = q[1] >= 100 ? "%.0f" : q[1] >= 10 ? "%.1f" : "%.2f";
        return String.format(Locale.ROOT, format + " [" + format + "-" + format + "]", q[1], q[0], q[2]);
    }

    static void table(List<String> a, List<String> b) throws IOException {
        Map<String, List<double[]>> as = read(a), bs = read(b);
        String[] names = {"CPU time of the calling thread", "wall time"};
        for (int which = 0; which < 2; which++) {
            if (which > 0) System.out.println();
            System.out.println("One thread, " + names[which] + " (ms: median [quartiles] over " + a.size()
                    + " JVMs of A and " + b.size() + " of B, each JVM's figure the median of its own runs;"
                    + " B/A: B's median over A's [quartiles of the ratios within the rounds])");
            System.out.println();
            System.out.println("| entry | size | kind | A median | B median | B/A |");
            System.out.println("|---|---|---|---|---|---|");
            for (Map.Entry<String, List<double[]>> e : as.entrySet()) {
                List<double[]> other = bs.get(e.getKey());
                if (other == null) continue;
                double[] av = column(e.getValue(), which), bv = column(other, which);
                String[] k = e.getKey().split("\t");
                // The ratios within the rounds, A's i-th JVM against B's i-th.
                int n = Math.min(av.length, bv.length);
                double[] ratios = new double[n];
                for (int i = 0; i < n; i++) ratios[i] = bv[i] / av[i];
                double[] q = quartiles(ratios);
                System.out.printf(Locale.ROOT, "| %s | %s | %s | %s | %s | %.3f [%.2f-%.2f] |%n", k[0], k[1], k[2],
                        cell(av), cell(bv), quartiles(bv)[1] / quartiles(av)[1], q[0], q[2]);
            }
        }
    }

    public static void main(String[] args) throws Exception {
        String usage = "usage: EntryBench make DIR | run DIR | table A_OUT... -- B_OUT...";
        if (args.length < 2) {
            System.err.println(usage);
            System.exit(2);
        }
        switch (args[0]) {
            case "make":
                make(Paths.get(args[1]));
                break;
            case "run":
                run(Paths.get(args[1]));
                break;
            case "table": {
                List<String> rest = Arrays.asList(args).subList(1, args.length);
                int split = rest.indexOf("--");
                if (split < 1 || split == rest.size() - 1) {
                    System.err.println(usage);
                    System.exit(2);
                }
                table(rest.subList(0, split), rest.subList(split + 1, rest.size()));
                break;
            }
            default:
                System.err.println(usage);
                System.exit(2);
        }
    }
}

import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.MethodType;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import java.util.stream.Collectors;
import java.util.stream.Stream;

/**
 * One libvantrel.so against another in the same JVM (each loaded by a class loader of its
 * own): first that both decode every file to the same samples and encode the same planes to
 * the same bytes, then load and save times, run in turn.
 *
 * <pre>java -Xmx8g -cp CLASSES LibraryBench vantrel-classes.jar LIB_A NAME_A LIB_B NAME_B DIR...</pre>
 *
 * The folders hold the PNG files to check; files named KIND-SIZE.png of size 1024 and 4096
 * are also timed.
 */
public final class LibraryBench {
    private LibraryBench() {}

    /** The three natives of one copy of libpng.PNG. */
    static final class Library {
        final String name;
        final MethodHandle save;
        final MethodHandle load;
        final MethodHandle fetch;

        Library(String name, URL classes, String file) throws Exception {
            this.name = name;
            ClassLoader loader = new URLClassLoader(new URL[] {classes}, null);
            System.setProperty("vantrel.library.path", file);
            Class<?> png = Class.forName("libpng.PNG", true, loader);
            System.clearProperty("vantrel.library.path");
            MethodHandles.Lookup lookup = MethodHandles.publicLookup();
            save = lookup.findStatic(png, "savePNG", MethodType.methodType(void.class, String.class, int.class,
                    int.class, float[].class, float[].class, float[].class, float[].class));
            load = lookup.findStatic(png, "loadPNG",
                    MethodType.methodType(void.class, String.class, int[].class, int[].class));
            fetch = lookup.findStatic(png, "getLoadData", MethodType.methodType(void.class,
                    float[].class, float[].class, float[].class, float[].class));
        }

        /** The planes of a file, or null when it does not load. */
        float[][] read(Path file) throws Throwable {
            int[] w = new int[1];
            int[] h = new int[1];
            load.invokeExact(file.toString(), w, h);
            if (w[0] == 0) return null;
            float[][] p = new float[4][w[0] * h[0]];
            fetch.invokeExact(p[0], p[1], p[2], p[3]);
            return new float[][] {p[0], p[1], p[2], p[3], {w[0], h[0]}};
        }

        void write(Path file, float[][] image) throws Throwable {
            save.invokeExact(file.toString(), (int) image[4][0], (int) image[4][1],
                    image[0], image[1], image[2], image[3]);
        }
    }

    interface Run {
        void run() throws Throwable;
    }

    /** Median milliseconds of each contender over `runs` runs in turn, after one warm-up each. */
    static double[] medians(int runs, Run... contenders) throws Throwable {
        for (Run r : contenders) r.run();
        double[][] t = new double[contenders.length][runs];
        for (int i = 0; i < runs; i++) {
            for (int j = 0; j < contenders.length; j++) {
                int c = (i + j) % contenders.length;
                System.gc();
                long start = System.nanoTime();
                contenders[c].run();
                t[c][i] = (System.nanoTime() - start) / 1e6;
            }
        }
        double[] m = new double[contenders.length];
        for (int c = 0; c < m.length; c++) {
            Arrays.sort(t[c]);
            m[c] = t[c][runs / 2];
        }
        return m;
    }

    public static void main(String[] args) throws Throwable {
        URL classes = Paths.get(args[0]).toUri().toURL();
        Library a = new Library(args[2], classes, args[1]);
        Library b = new Library(args[4], classes, args[3]);
        List<Path> files = new ArrayList<>();
        for (int i = 5; i < args.length; i++) {
            try (Stream<Path> s = Files.list(Paths.get(args[i]))) {
                files.addAll(s.filter(f -> f.toString().endsWith(".png")).sorted().collect(Collectors.toList()));
            }
        }
        Path scratch = Files.createTempDirectory("vantrel-library-bench");
        try {
            compare(a, b, files, scratch);
            time(a, b, files, scratch);
        } finally {
            try (Stream<Path> s = Files.list(scratch)) {
                for (Path f : (Iterable<Path>) s::iterator) Files.delete(f);
            }
            Files.delete(scratch);
        }
    }

    /** Same samples from every file, same bytes from every decoded image saved again. */
    static void compare(Library a, Library b, List<Path> files, Path scratch) throws Throwable {
        int decoded = 0, refused = 0, differ = 0;
        Path fileA = scratch.resolve("a.png");
        Path fileB = scratch.resolve("b.png");
        for (Path file : files) {
            float[][] pa = a.read(file);
            float[][] pb = b.read(file);
            if (pa == null || pb == null) {
                if (pa != pb) {
                    System.out.println("DIFFERENT: " + file + " loads with only one library");
                    differ++;
                }
                refused++;
                continue;
            }
            decoded++;
            if (!Arrays.deepEquals(pa, pb)) {
                System.out.println("DIFFERENT samples: " + file);
                differ++;
                continue;
            }
            a.write(fileA, pa);
            b.write(fileB, pa);
            if (!Arrays.equals(Files.readAllBytes(fileA), Files.readAllBytes(fileB))) {
                System.out.println("DIFFERENT encoding of the samples of " + file);
                differ++;
            }
        }
        System.out.printf(Locale.ROOT, "%d files: %d decoded and re-encoded, %d refused by both, %d differ%n",
                files.size(), decoded, refused, differ);
        if (differ > 0) throw new IllegalStateException(differ + " files differ");
    }

    static void time(Library a, Library b, List<Path> files, Path scratch) throws Throwable {
        System.out.printf(Locale.ROOT, "%n| operation | %s ms | %s ms | %s/%s |%n|---|---|---|---|%n",
                a.name, b.name, a.name, b.name);
        for (String size : new String[] {"1024", "4096"}) {
            for (Path file : files) {
                String name = file.getFileName().toString();
                if (!name.endsWith("-" + size + ".png")) continue;
                int runs = size.equals("4096") ? 9 : 21;
                double[] m = medians(runs, () -> a.read(file), () -> b.read(file));
                row("load " + name.replace(".png", "").replace('-', '/'), m);
                if (name.startsWith("photo-") && size.equals("1024")) {
                    float[][] image = a.read(file);
                    Path out = scratch.resolve("save.png");
                    row("save photo/1024", medians(9, () -> a.write(out, image), () -> b.write(out, image)));
                }
            }
        }
    }

    static void row(String label, double[] m) {
        System.out.printf(Locale.ROOT, "| %s | %.1f | %.1f | %.2f |%n", label, m[0], m[1], m[0] / m[1]);
    }
}

package libpng;

import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;

/**
 * Every public load and every public save to a path, by name, so that EntryPointTest can run
 * each of them in its tables, here and in a JVM of its own. As a main, one entry point runs
 * in this JVM:
 *
 * <pre>
 * load ENTRY FILE   loads FILE (a decompression bomb) through ENTRY; prints the outcome
 *                   ("OutOfMemoryError", "read W x H", or the exception) and "peak MB: N",
 *                   how far the peak resident memory rose above the resident memory
 *                   before the call
 * save ENTRY DIR    saves a small image at DIR/f.png through ENTRY, then a 1024 x 1024 square
 *                   of noise (about 3 MB) over it; prints the second save's outcome
 *                   ("written" or the exception) and "old file kept" or "old file changed"
 * </pre>
 *
 * <p>This class uses nothing of JUnit's: the child's class path holds the library and the
 * tests, not the test framework.
 */
public final class BombInChild {
    private BombInChild() {}

    /** One public load: the image it gives for a file, or null for the raw load's 0 x 0. */
    interface Load {
        PNG.Image load(Path file) throws IOException;
    }

    /** One public save to a path. */
    interface SaveToPath {
        void save(Path file, PNG.Image image) throws IOException;
    }

    /** The reuse planes of the reuse load: 256 x 256, larger than any PngSuite image. */
    static final int REUSE_SIDE = 256;

    static final ReadOptions FULL_PRECISION = ReadOptions.DEFAULT.withFullPrecision(true);
    static final ReadOptions STORED_SAMPLES = ReadOptions.DEFAULT.withGammaCorrection(false);

    /** Every public load of PNG, by name; the {@code load} forms with {@link ReadOptions#DEFAULT}. */
    static final Map<String, Load> LOADS = loads(ReadOptions.DEFAULT);

    /**
     * The loads the bomb goes through: every public load, and the {@code load} forms also
     * with full precision and with the stored samples, whose planes are the same size but
     * whose decoders differ.
     */
    static final Map<String, Load> BOMB_LOADS = bombLoads();

    private static Map<String, Load> loads(ReadOptions options) {
        Map<String, Load> loads = new LinkedHashMap<>();
        loads.put("read(Path)", PNG::read);
        loads.put("read(Path, reuse)", file -> PNG.read(file, new PNG.Image(REUSE_SIDE, REUSE_SIDE)));
        loads.put("read(InputStream)", file -> {
            try (InputStream in = Files.newInputStream(file)) {
                return PNG.read(in);
            }
        });
        loads.put("read(byte[])", file -> PNG.read(Files.readAllBytes(file)));
        loads.put("decode(byte[])", file -> PNG.decode(Files.readAllBytes(file)));
        loads.put("load(Path)", file -> PNG.load(file, options).image);
        loads.put("load(byte[])", file -> PNG.load(Files.readAllBytes(file), options).image);
        loads.put("load(InputStream)", file -> {
            try (InputStream in = new ByteArrayInputStream(Files.readAllBytes(file))) {
                return PNG.load(in, options).image;
            }
        });
        loads.put("raw loadPNG", BombInChild::rawLoad);
        return Collections.unmodifiableMap(loads);
    }

    private static Map<String, Load> bombLoads() {
        Map<String, Load> loads = new LinkedHashMap<>(LOADS);
        loads.put("load(Path), full precision", file -> PNG.load(file, FULL_PRECISION).image);
        loads.put("load(byte[]), full precision", file -> PNG.load(Files.readAllBytes(file), FULL_PRECISION).image);
        loads.put("load(Path), stored samples", file -> PNG.load(file, STORED_SAMPLES).image);
        loads.put("load(InputStream), stored samples", file -> {
            try (InputStream in = Files.newInputStream(file)) {
                return PNG.load(in, STORED_SAMPLES).image;
            }
        });
        return Collections.unmodifiableMap(loads);
    }

    /** loadPNG, then getLoadData into planes of the size it reported; null when it reported 0 x 0. */
    static PNG.Image rawLoad(Path file) {
        int[] width = {-1};
        int[] height = {-1};
        PNG.loadPNG(file.toString(), width, height);
        if (width[0] == 0 && height[0] == 0) return null;
        PNG.Image image = new PNG.Image(width[0], height[0]);
        PNG.getLoadData(image.red, image.green, image.blue, image.alpha);
        return image;
    }

    /**
     * Every public save to a path, by name: the executor forms on one thread and on four, the
     * options forms with options that are not the default and with the default (whose bands
     * differ), and the raw save, which reports nothing.
     */
    static final Map<String, SaveToPath> SAVES_TO_PATH = savesToPath();

    /** The pools of the executor forms, made once and never shut down: their threads are daemons. */
    static final ExecutorService ONE_THREAD = Executors.newFixedThreadPool(1, BombInChild::daemon);
    static final ExecutorService FOUR_THREADS = Executors.newFixedThreadPool(4, BombInChild::daemon);

    private static Thread daemon(Runnable task) {
        Thread thread = new Thread(task);
        thread.setDaemon(true);
        return thread;
    }

    /** Options that are not the default, for the save forms that take options. */
    static final WriteOptions OTHER_OPTIONS = WriteOptions.DEFAULT.withBitDepth(16).withCompressionLevel(1);

    private static Map<String, SaveToPath> savesToPath() {
        Map<String, SaveToPath> saves = new LinkedHashMap<>();
        saves.put("write(Path, Image)", PNG::write);
        saves.put("write(Path, Image, 1 thread)", (file, image) -> PNG.write(file, image, ONE_THREAD));
        saves.put("write(Path, Image, 4 threads)", (file, image) -> PNG.write(file, image, FOUR_THREADS));
        saves.put("write(Path, Image, options)", (file, image) -> PNG.write(file, image, OTHER_OPTIONS));
        saves.put("write(Path, Image, options, 4 threads)",
                (file, image) -> PNG.write(file, image, OTHER_OPTIONS, FOUR_THREADS));
        saves.put("write(Path, Image, default options, 4 threads)",
                (file, image) -> PNG.write(file, image, WriteOptions.DEFAULT, FOUR_THREADS));
        saves.put("raw savePNG", (file, image) -> PNG.savePNG(file.toString(), image.width, image.height,
                image.red, image.green, image.blue, image.alpha));
        return Collections.unmodifiableMap(saves);
    }

    static long status(String field) throws IOException {
        for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
            if (line.startsWith(field + ":")) return Long.parseLong(line.replaceAll("\\D", "")) * 1024;
        }
        return -1;
    }

    public static void main(String[] args) throws Exception {
        if (args[0].equals("load")) load(BOMB_LOADS.get(args[1]), Paths.get(args[2]));
        else save(SAVES_TO_PATH.get(args[1]), Paths.get(args[2]));
    }

    static void load(Load entry, Path file) throws IOException {
        // The library loaded and the entry's code run once on a small file before the baseline.
        Path warm = Files.createTempFile("warm", ".png");
        try {
            PNG.write(warm, new PNG.Image(8, 8));
            entry.load(warm);
        } finally {
            Files.delete(warm);
        }
        System.gc();
        long before = status("VmRSS");
        // Linux resets the peak (VmHWM) to the current resident size.
        Files.write(Paths.get("/proc/self/clear_refs"), "5".getBytes(StandardCharsets.US_ASCII));
        String outcome;
        try {
            PNG.Image image = entry.load(file);
            outcome = image == null ? "0 x 0" : "read " + image.width + " x " + image.height;
        } catch (OutOfMemoryError e) {
            outcome = "OutOfMemoryError";
        } catch (IOException e) {
            outcome = e.toString();
        }
        long peak = status("VmHWM");
        System.out.println(outcome);
        System.out.println("peak MB: " + Math.max(0, (peak - before) >> 20));
    }

    static void save(SaveToPath entry, Path dir) throws IOException {
        Path file = dir.resolve("f.png");
        PNG.write(file, ApiInChild.noise(8, 1));
        byte[] old = Files.readAllBytes(file);
        String outcome;
        try {
            entry.save(file, ApiInChild.noise(1024, 2));
            outcome = "written";
        } catch (IOException e) {
            outcome = e.toString();
        }
        System.out.println(outcome);
        System.out.println(Arrays.equals(old, Files.readAllBytes(file)) ? "old file kept" : "old file changed");
        try (java.util.stream.Stream<Path> names = Files.list(dir)) {
            System.out.println("in the folder: " + names.map(p -> p.getFileName().toString()).sorted()
                    .collect(java.util.stream.Collectors.joining(" ")));
        }
    }
}

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;

import libpng.PNG;
import libpng.StripWriter;
import libpng.WriteOptions;

/**
 * The resident memory of a strip write against the image's height: each case in a child JVM
 * of its own whose heap is fixed and touched at start (-Xms = -Xmx, -XX:+AlwaysPreTouch), so
 * that the growth of its high-water mark (VmHWM of /proc/self/status) past the JVM's start is
 * native memory: the writer's and the spool's pages it maps, not the heap.
 *
 * <pre>
 * java -cp build/vantrel.jar -Djava.library.path=build bench/java/StripMemoryBench.java DIR [WIDTH HEIGHT...]
 * (run from the repository; -Dbench.source names this file from elsewhere)
 * </pre>
 *
 * <p>Each height (default 8000 and 32000 rows of 4096) is written as a photo-like 8-bit RGBA
 * image (StripBench's gradients and noise, made a strip at a time) in strips of 64 rows to
 * DIR/strip.png, on the calling thread and on four threads; the child prints its high-water
 * mark at start and after finish, and the file's size.
 */
public final class StripMemoryBench {
    private StripMemoryBench() {}

    static long status(String field) throws IOException {
        for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
            if (line.startsWith(field + ":")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
        }
        return -1;
    }

    /** Rows y0 .. y0 + n - 1 of the photo-like image of width w and height h. */
    static void photoRows(PNG.Image strip, int w, long h, long y0) {
        for (int y = 0; y < strip.height; y++) {
            long row = y0 + y;
            long seed = 99 + row * 0x9E3779B97F4A7C15L;
            for (int x = 0; x < w; x++) {
                int i = y * w + x;
                seed = seed * 6364136223846793005L + 1442695040888963407L;
                float noise = ((seed >>> 40) & 0xFF) / 2550f;
                strip.red[i] = x / (float) w * 0.9f + noise;
                strip.green[i] = row / (float) h * 0.9f + noise;
                strip.blue[i] = (float) (0.5 + 0.4 * Math.sin(x * 0.05) * Math.cos(row * 0.03)) + noise;
                strip.alpha[i] = 1f - noise;
            }
        }
    }

    static void child(Path file, int w, long h, int threads) throws Exception {
        long start = status("VmHWM");
        ExecutorService pool = threads > 1 ? Executors.newFixedThreadPool(threads) : null;
        long t0 = System.nanoTime();
        PNG.Image strip = new PNG.Image(w, 64);
        try (StripWriter writer = StripWriter.begin(file, w, h, WriteOptions.DEFAULT, pool)) {
            for (long y = 0; y < h; y += 64) {
                int n = (int) Math.min(64, h - y);
                if (n != strip.height) strip = new PNG.Image(w, n);
                photoRows(strip, w, h, y);
                writer.write(strip);
            }
            writer.finish();
        }
        double s = (System.nanoTime() - t0) / 1e9;
        if (pool != null) pool.shutdown();
        System.out.printf(Locale.ROOT, "%d %d %d %d %d %.1f%n", start, status("VmHWM"), status("VmRSS"),
                Files.size(file), threads, s);
    }

    public static void main(String[] args) throws Exception {
        if (args.length > 0 && args[0].equals("child")) {
            child(Paths.get(args[1]), Integer.parseInt(args[2]), Long.parseLong(args[3]), Integer.parseInt(args[4]));
            return;
        }
        Path dir = Paths.get(args[0]);
        int width = args.length > 1 ? Integer.parseInt(args[1]) : 4096;
        List<Long> heights = new ArrayList<>();
        for (int k = 2; k < args.length; k++) heights.add(Long.parseLong(args[k]));
        if (heights.isEmpty()) heights = List.of(8000L, 32000L);
        String java = Paths.get(System.getProperty("java.home"), "bin", "java").toString();
        String source = System.getProperty("bench.source", "bench/java/StripMemoryBench.java");
        System.out.println("| rows of " + width + " | threads | file | VmHWM at start | VmHWM after finish | growth | time |");
        System.out.println("|---|---|---|---|---|---|---|");
        for (long h : heights) {
            for (int threads : new int[] {1, 4}) {
                Path file = dir.resolve("strip.png");
                Process p = new ProcessBuilder(java, "-Xms256m", "-Xmx256m", "-XX:+AlwaysPreTouch",
                        "-Djava.library.path=" + System.getProperty("java.library.path"),
                        "-cp", System.getProperty("java.class.path"), source, "child", file.toString(),
                        Integer.toString(width), Long.toString(h), Integer.toString(threads))
                        .redirectError(ProcessBuilder.Redirect.INHERIT).start();
                String[] f = new String(p.getInputStream().readAllBytes()).trim().split(" ");
                if (p.waitFor() != 0 || f.length < 6) throw new IOException("the child failed: " + String.join(" ", f));
                long before = Long.parseLong(f[0]), after = Long.parseLong(f[1]);
                System.out.printf(Locale.ROOT, "| %,d | %s | %,d bytes | %,d KiB | %,d KiB | %,d KiB | %s s |%n", h,
                        threads, Long.parseLong(f[3]), before, after, after - before, f[5]);
                Files.deleteIfExists(file);
            }
        }
    }
}

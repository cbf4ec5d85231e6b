import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import java.util.Random;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;

import libpng.PNG;

/**
 * The Java API's own cost: PNG.read (new planes, and reusing planes) and PNG.write of
 * photo-like images from 32 x 32 to 2048 x 2048, one thread, and PNG.read of distinct
 * 1024 x 1024 files on 1 to 8 threads. It uses only the public API, so the same source runs
 * against any version of the jar, for before/after figures.
 *
 * <pre>java -cp vantrel.jar:CLASSES -Djava.library.path=DIR ApiBench IMAGE_DIR</pre>
 */
public final class ApiBench {
    private ApiBench() {}

    /** Smooth gradients with a little noise, as a photograph compresses. */
    static PNG.Image photoLike(int size, long seed) {
        PNG.Image image = new PNG.Image(size, size);
        Random random = new Random(seed);
        for (int y = 0; y < size; y++) {
            for (int x = 0; x < size; x++) {
                int i = y * size + x;
                float n = random.nextInt(9) / 255f;
                image.red[i] = Math.min(1f, (float) x / size + n);
                image.green[i] = Math.min(1f, (float) y / size + n);
                image.blue[i] = Math.min(1f, 0.5f + 0.5f * (float) Math.sin((x + y + seed) * 0.01) * 0.9f + n);
                image.alpha[i] = 1f;
            }
        }
        return image;
    }

    interface Run {
        void run() throws Exception;
    }

    /** Median wall time in ms of `runs` runs after `warmups`. */
    static double median(int warmups, int runs, Run r) throws Exception {
        for (int i = 0; i < warmups; i++) r.run();
        double[] t = new double[runs];
        for (int i = 0; i < runs; i++) {
            long start = System.nanoTime();
            r.run();
            t[i] = (System.nanoTime() - start) / 1e6;
        }
        Arrays.sort(t);
        return t[runs / 2];
    }

    public static void main(String[] args) throws Exception {
        Path dir = Paths.get(args[0]);
        Files.createDirectories(dir);
        System.out.println("| image | PNG.read ms | PNG.read reusing ms | PNG.write ms |");
        for (int size : new int[] {32, 256, 1024, 2048}) {
            Path file = dir.resolve("photo-" + size + ".png");
            PNG.Image image = photoLike(size, size);
            if (!Files.exists(file)) PNG.write(file, image);
            Path out = dir.resolve("out-" + size + ".png");
            int runs = size <= 256 ? 201 : size <= 1024 ? 21 : 9;
            int warmups = size <= 256 ? 200 : 3;
            PNG.Image[] reuse = {PNG.read(file)};
            double read = median(warmups, runs, () -> PNG.read(file));
            double reused = median(warmups, runs, () -> reuse[0] = PNG.read(file, reuse[0]));
            double write = median(warmups, runs, () -> PNG.write(out, image));
            System.out.printf(Locale.ROOT, "| photo/%d | %.3f | %.3f | %.3f |%n", size, read, reused, write);
        }
        List<Path> files = new ArrayList<>();
        for (int k = 0; k < 16; k++) {
            Path f = dir.resolve("distinct-1024-" + k + ".png");
            if (!Files.exists(f)) PNG.write(f, photoLike(1024, 100 + k));
            files.add(f);
        }
        System.out.println("| threads | PNG.read images/s |");
        for (int threads : new int[] {1, 2, 4, 8}) {
            double[] rates = new double[5];
            ExecutorService pool = Executors.newFixedThreadPool(threads);
            for (int run = -1; run < rates.length; run++) {
                List<Future<?>> done = new ArrayList<>();
                long start = System.nanoTime();
                for (int t = 0; t < threads; t++) {
                    int first = t;
                    done.add(pool.submit(() -> {
                        PNG.Image last = null;
                        for (int i = 0; i < 8; i++) last = PNG.read(files.get((first * 3 + i) % files.size()), last);
                        return null;
                    }));
                }
                for (Future<?> f : done) f.get();
                if (run >= 0) rates[run] = threads * 8 / ((System.nanoTime() - start) / 1e9);
            }
            pool.shutdown();
            Arrays.sort(rates);
            System.out.printf(Locale.ROOT, "| %d | %.1f |%n", threads, rates[rates.length / 2]);
        }
    }
}

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.ForkJoinPool;

import libpng.PNG;

/**
 * PNG.encode and PNG.write with an Executor (fork-join pools of 2, 4 and 8 threads) against
 * the same calls without one, side by side in one JVM: each round runs every contender once,
 * in an order that rotates from round to round; each row is the median of the rounds with
 * the fastest and slowest. The files are those bench_codec makes (photo and flat, 1024 and
 * 4096 square); the saves go to a temporary folder beside them.
 *   java -cp vantrel.jar:vantrel-parallel-bench.jar ParallelSaveBench IMAGES_DIR [ROUNDS]
 */
public final class ParallelSaveBench {
    interface Save {
        long run() throws Exception; // the bytes saved
    }

    static final class Contender {
        final String name;
        final Save save;
        final List<Double> millis = new ArrayList<>();
        long bytes;

        Contender(String name, Save save) {
            this.name = name;
            this.save = save;
        }

        double median() {
            double[] m = millis.stream().mapToDouble(Double::doubleValue).sorted().toArray();
            return m.length % 2 == 1 ? m[m.length / 2] : (m[m.length / 2 - 1] + m[m.length / 2]) / 2;
        }
    }

    static String load() throws Exception {
        String[] f = new String(Files.readAllBytes(Paths.get("/proc/loadavg"))).trim().split(" ");
        return f[0] + " " + f[1] + " " + f[2];
    }

    public static void main(String[] args) throws Exception {
        Path images = Paths.get(args[0]);
        int rounds = args.length > 1 ? Integer.parseInt(args[1]) : 7;
        Path out = Files.createTempDirectory(images, "parallel-save");
        ForkJoinPool[] pools = {new ForkJoinPool(2), new ForkJoinPool(4), new ForkJoinPool(8)};
        System.out.println("machine: " + Runtime.getRuntime().availableProcessors() + " processors; " + rounds
                + " rounds per image, the order rotating; encode = PNG.encode, write = PNG.write (synced file)");
        for (String name : new String[] {"photo-4096", "flat-4096", "photo-1024", "flat-1024"}) {
            PNG.Image image = PNG.read(images.resolve(name + ".png"));
            Path file = out.resolve(name + ".png");
            List<Contender> contenders = new ArrayList<>();
            contenders.add(new Contender("encode", () -> PNG.encode(image).length));
            for (ForkJoinPool pool : pools) {
                contenders.add(new Contender("encode, " + pool.getParallelism() + " threads",
                        () -> PNG.encode(image, pool).length));
            }
            contenders.add(new Contender("write", () -> {
                PNG.write(file, image);
                return Files.size(file);
            }));
            contenders.add(new Contender("write, 8 threads", () -> {
                PNG.write(file, image, pools[2]);
                return Files.size(file);
            }));
            for (Contender c : contenders) c.save.run(); // warm-up
            String before = load();
            for (int round = 0; round < rounds; round++) {
                for (int k = 0; k < contenders.size(); k++) {
                    Contender c = contenders.get((k + round) % contenders.size());
                    long start = System.nanoTime();
                    c.bytes = c.save.run();
                    c.millis.add((System.nanoTime() - start) / 1e6);
                }
            }
            System.out.printf("%n%s (load before %s, after %s)%n", name, before, load());
            System.out.printf("  %-18s %10s %8s %8s %8s %10s %9s%n", "contender", "median ms", "min", "max",
                    "speedup", "bytes", "size");
            for (Contender c : contenders) {
                Contender base = c.name.startsWith("write") ? contenders.get(pools.length + 1) : contenders.get(0);
                System.out.printf("  %-18s %10.1f %8.1f %8.1f %7.2fx %10d %+8.4f%%%n", c.name, c.median(),
                        c.millis.stream().mapToDouble(Double::doubleValue).min().getAsDouble(),
                        c.millis.stream().mapToDouble(Double::doubleValue).max().getAsDouble(),
                        base.median() / c.median(), c.bytes, 100.0 * ((double) c.bytes / base.bytes - 1));
            }
            Files.deleteIfExists(file);
        }
        Files.delete(out);
        Arrays.stream(pools).forEach(ForkJoinPool::shutdown);
    }
}

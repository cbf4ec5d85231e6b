package libpng;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Run in a JVM of its own, on a tiny file system: four threads save to one path, two of them
 * an image that can never fit. Prints how many saves of each kind returned normally, and
 * whether the file left at the path is the image of a save that returned normally.
 *
 * <pre>PATH ROUNDS</pre>
 */
public final class WriteRaceInChild {
    private WriteRaceInChild() {}

    public static void main(String[] args) throws Exception {
        Path path = Paths.get(args[0]);
        int rounds = Integer.parseInt(args[1]);
        AtomicInteger bigWritten = new AtomicInteger();
        AtomicInteger smallWritten = new AtomicInteger();
        Set<Long> returnedNormally = ConcurrentHashMap.newKeySet();
        CyclicBarrier start = new CyclicBarrier(4);
        Thread[] threads = new Thread[4];
        for (int t = 0; t < 4; t++) {
            boolean big = t < 2;
            long firstSeed = 1000L * t;
            threads[t] = new Thread(() -> {
                try {
                    start.await();
                    for (int r = 0; r < rounds; r++) {
                        long seed = firstSeed + r;
                        try {
                            PNG.write(path, ApiInChild.noise(big ? 1024 : 16, seed)); // 3 MB or 800 bytes
                            (big ? bigWritten : smallWritten).incrementAndGet();
                            returnedNormally.add(seed);
                        } catch (java.io.IOException e) {
                            // a save that did not land: counted by what did
                        }
                    }
                } catch (Exception e) {
                    throw new IllegalStateException(e);
                }
            });
            threads[t].start();
        }
        for (Thread t : threads) t.join();
        System.out.println("big saves returned normally: " + bigWritten.get());
        System.out.println("small saves returned normally: " + (smallWritten.get() > 0));
        byte[] left = Files.readAllBytes(path);
        String owner = "no save's image";
        for (int t = 0; t < 4; t++) {
            for (int r = 0; r < rounds; r++) {
                long seed = 1000L * t + r;
                if (Arrays.equals(left, PNG.encode(ApiInChild.noise(t < 2 ? 1024 : 16, seed)))) {
                    owner = returnedNormally.contains(seed) ? "a save that returned normally" : "a save that threw";
                }
            }
        }
        System.out.println("the file holds the image of " + owner);
    }
}

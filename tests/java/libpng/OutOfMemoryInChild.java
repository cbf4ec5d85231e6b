package libpng;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;

/**
 * Run in a JVM of its own with a small heap. With a file: a PNG.read whose planes the heap
 * cannot hold; prints the error, then how many MB of resident memory the failed read left
 * behind once its thread has ended. With "bystanders": 16 threads decode 512 x 512 images
 * while 16 threads allocate 1 MB arrays, for SECONDS; prints how many OutOfMemoryErrors the
 * allocators and the decoders met, how many decodes gave the wrong samples, and how many
 * decodes and allocations there were.
 *
 * <pre>FILE | bystanders SECONDS</pre>
 */
public final class OutOfMemoryInChild {
    private OutOfMemoryInChild() {}

    static long residentBytes() throws IOException {
        for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) return Long.parseLong(line.replaceAll("\\D", "")) * 1024;
        }
        return -1;
    }

    public static void main(String[] args) throws Exception {
        if (args[0].equals("bystanders")) {
            bystanders(Integer.parseInt(args[1]));
            return;
        }
        Path file = Paths.get(args[0]);
        System.gc();
        long before = residentBytes();
        String[] outcome = {"no outcome"};
        Thread reader = new Thread(() -> {
            try {
                PNG.read(file);
                outcome[0] = "read";
            } catch (OutOfMemoryError e) {
                outcome[0] = "OutOfMemoryError";
            } catch (IOException e) {
                outcome[0] = e.toString();
            }
        });
        reader.start();
        try {
            reader.join();
        } catch (InterruptedException e) {
            throw new IllegalStateException(e);
        }
        System.out.println(outcome[0]);
        // The thread's native end may come a moment after join returns: the least resident
        // memory over a few seconds is what the read left.
        long least = Long.MAX_VALUE;
        for (int i = 0; i < 50 && least - before >= 64L << 20; i++) {
            System.gc();
            least = Math.min(least, residentBytes());
            try {
                Thread.sleep(100);
            } catch (InterruptedException e) {
                throw new IllegalStateException(e);
            }
        }
        System.out.println("left MB: " + Math.max(0, (least - before) >> 20));
    }

    /**
     * The live set stays small and bounded: each decoder holds one image (4 MB of planes) and
     * at most the one it is decoding, each allocator its last four arrays, so about 200 MB at
     * most in a heap of 512 MB; an allocation fails only when a collection cannot run.
     */
    static void bystanders(int seconds) throws Exception {
        int side = 512;
        PNG.Image source = ApiInChild.noise(side, 9);
        byte[] png = PNG.encode(source);
        float redAt = PNG.decode(png).red[side * side - 1];
        AtomicLong allocatorErrors = new AtomicLong();
        AtomicLong decoderErrors = new AtomicLong();
        AtomicLong wrong = new AtomicLong();
        AtomicLong decodes = new AtomicLong();
        AtomicLong allocations = new AtomicLong();
        AtomicBoolean done = new AtomicBoolean();
        List<Thread> threads = new ArrayList<>();
        for (int t = 0; t < 16; t++) {
            threads.add(new Thread(() -> {
                while (!done.get()) {
                    try {
                        PNG.Image image = PNG.decode(png);
                        if (image.width != side || image.red[side * side - 1] != redAt) wrong.incrementAndGet();
                        decodes.incrementAndGet();
                    } catch (OutOfMemoryError e) {
                        decoderErrors.incrementAndGet();
                    } catch (IOException e) {
                        wrong.incrementAndGet();
                    }
                }
            }));
            threads.add(new Thread(() -> {
                byte[][] kept = new byte[4][];
                for (int i = 0; !done.get(); i++) {
                    try {
                        kept[i % kept.length] = null;
                        kept[i % kept.length] = new byte[1 << 20];
                        allocations.incrementAndGet();
                    } catch (OutOfMemoryError e) {
                        allocatorErrors.incrementAndGet();
                    }
                }
            }));
        }
        for (Thread t : threads) t.start();
        Thread.sleep(seconds * 1000L);
        done.set(true);
        for (Thread t : threads) t.join();
        System.out.println("allocator OutOfMemoryErrors: " + allocatorErrors.get());
        System.out.println("decoder OutOfMemoryErrors: " + decoderErrors.get());
        System.out.println("decoded wrong: " + wrong.get());
        System.out.println("decodes: " + decodes.get());
        System.out.println("allocations: " + allocations.get());
    }
}

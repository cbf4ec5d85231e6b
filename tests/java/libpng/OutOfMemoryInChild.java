package libpng;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * Run in a JVM of its own with a small heap: a PNG.read whose planes the heap cannot hold.
 * Prints the error, then how many MB of resident memory the failed read left behind once
 * its thread has ended.
 *
 * <pre>FILE</pre>
 */
public final class OutOfMemoryInChild {
    private OutOfMemoryInChild() {}

    static long residentBytes() throws IOException {
        for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) return Long.parseLong(line.replaceAll("\\D", "")) * 1024;
        }
        return -1;
    }

    public static void main(String[] args) throws IOException {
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
}

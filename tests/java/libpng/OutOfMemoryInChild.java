package libpng;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * Run in a JVM of its own with a small heap: a PNG.read whose planes the heap cannot hold.
 * Prints the error, then how many MB of resident memory the failed read left behind.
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
        try {
            PNG.read(file);
            System.out.println("read");
        } catch (OutOfMemoryError e) {
            System.out.println("OutOfMemoryError");
        }
        System.gc();
        System.out.println("left MB: " + Math.max(0, (residentBytes() - before) >> 20));
    }
}

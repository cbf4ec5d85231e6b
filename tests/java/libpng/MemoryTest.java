package libpng;

import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;

import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * Native memory at scale, each case in a child JVM whose heap is resident from the start, so
 * what resident memory gains is the library's: a pool of threads left idle keeps the cache's
 * bound, not an image per thread. (A decompression bomb through every load: EntryPointTest.)
 */
class MemoryTest {
    @TempDir Path dir;

    static final long CACHE_MB = 16;

    private static Child child(String heap) {
        assumeTrue(Files.isReadable(Paths.get("/proc/self/status")), "resident memory is read from Linux's /proc");
        Child child = new Child();
        child.jvmOptions.add("-Xms" + heap);
        child.jvmOptions.add("-Xmx" + heap);
        child.jvmOptions.add("-XX:+AlwaysPreTouch");
        child.jvmOptions.add("-D" + PNG.CACHE_BYTES_PROPERTY + "=" + (CACHE_MB << 20));
        child.jvmOptions.add("-Dvantrel.pngsuite=" + System.getProperty("vantrel.pngsuite"));
        // -Xcheck:jni copies each pinned array (where the library pins: G1 of JDK 22 and
        // later) into memory of its own from malloc, and glibc,
        // whose threshold for mapping an allocation of its own rises with the sizes freed,
        // would keep those copies of the planes in each thread's arena: the checker's memory,
        // not the library's (which maps its images itself). A fixed threshold gives them back.
        child.environment.put("MALLOC_MMAP_THRESHOLD_", "131072");
        return child;
    }

    /**
     * Every thread of the pool reads (and encodes) at once; idle afterwards, the process keeps
     * the cache's bound plus the allocator's and the JVM's small change (libpng's and zlib's
     * structures in glibc's arenas, more for deflate's than inflate's), where one image per
     * thread would be 200 MB (200 x 512 x 512) or 256 MB (64 x 1024 x 1024).
     */
    @ParameterizedTest(name = "{0} threads, {1} x {1}, {2}")
    @CsvSource({"200, 512, read, 32", "64, 1024, encode, 64"})
    void anIdlePoolKeepsTheBoundNotAnImagePerThread(int threads, int side, String work, int slackMB)
            throws Exception {
        assumeTrue(System.getProperty("vantrel.emulator", "").isEmpty(),
                "under " + System.getProperty("vantrel.emulator") + " the emulator's own memory for the threads"
                        + " and the code it translates for them count in the resident set");
        Path file = dir.resolve("pool.png");
        float[][] p = Images.distinctPlanes(side, side, 0);
        PNG.write(file, new PNG.Image(side, side, p[0], p[1], p[2], p[3]));
        Child.Output output = child("1536m").run("libpng.MemoryInChild", "pool", String.valueOf(threads),
                file.toString(), work);
        List<String> lines = output.lines();
        long grew = Long.parseLong(lines.get(lines.size() - 1).replace("grew MB: ", ""));
        assertTrue(grew < CACHE_MB + slackMB, "idle after the pool's work, resident memory grew by " + grew + " MB");
    }
}

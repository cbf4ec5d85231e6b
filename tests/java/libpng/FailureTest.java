package libpng;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assumptions.assumeFalse;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.stream.Collectors;
import java.util.stream.Stream;

import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Each way PNG.read and PNG.write fail, made for real, in a JVM of its own: the exception's
 * type and its message, which names the file and gives the system's or libpng's cause; and
 * nothing at all on standard error (no libpng message, no JNI complaint). The write faults are
 * one table with what each leaves at the path: the old file kept, or none made.
 */
class FailureTest {
    @TempDir Path dir;

    static final Path SAMPLE = Paths.get(System.getProperty("vantrel.pngsuite"), "basn6a08.png"); // 32 x 32

    /** Makes the condition in `dir`, configures the child, and returns its arguments. */
    interface Setup {
        String[] make(Path dir, Child child) throws Exception;
    }

    static String[] read(Path path) {
        return new String[] {"read", path.toString()};
    }

    /** A write of a square of noise: 1024 x 1024 is about 3 MB and never fits the limits below. */
    static String[] write(Path path, int side) {
        return new String[] {"write", path.toString(), Integer.toString(side), "1"};
    }

    static Path file(Path dir, byte[] content) throws IOException {
        return Files.write(dir.resolve("f.png"), content);
    }

    static byte[] sample() throws IOException {
        return Files.readAllBytes(SAMPLE);
    }

    /** The sample with one byte of its last IDAT's CRC flipped (the 4 bytes before IEND's 12). */
    static byte[] crcDamaged() throws IOException {
        byte[] b = sample();
        b[b.length - 13] ^= 0x10;
        return b;
    }

    /**
     * The child runs in a mount namespace of its own where `mounts` (a tiny tmpfs, a read-only
     * bind) are made first: as root a plain one, otherwise one inside a user namespace where
     * this user is root, when the system allows that. Where neither is permitted, or the
     * mounts fail, the test is skipped with the reason.
     */
    static void mountFirst(Child child, String mounts) throws IOException, InterruptedException {
        Child.posixOnly("mount namespaces");
        List<List<String>> ways = Arrays.asList(Arrays.asList("unshare", "--mount", "--propagation", "private"),
                Arrays.asList("unshare", "--user", "--map-root-user", "--mount", "--propagation", "private"));
        for (List<String> way : ways) {
            List<String> probe = new ArrayList<>(way);
            probe.add("true");
            int status;
            try {
                status = new ProcessBuilder(probe).redirectErrorStream(true).start().waitFor();
            } catch (IOException e) {
                status = -1; // no unshare
            }
            if (status == 0) {
                child.prefix.addAll(way);
                child.limits(mounts + " || { echo 'SKIP: the mount failed'; exit 0; };");
                return;
            }
        }
        assumeTrue(false, "no mount namespace can be made here (unshare needs root, or user namespaces)");
    }

    static Stream<Arguments> readFailures() {
        String allowed = " (in a mount namespace of its own)";
        return Stream.of(
                Arguments.of("read: missing", (Setup) (d, c) -> read(d.resolve("missing.png")),
                        "java.nio.file.NoSuchFileException: $P: " + Child.words("No such file or directory",
                                "The system cannot find the file specified.", "File not found.")),
                Arguments.of("read: a folder", (Setup) (d, c) -> read(d),
                        "java.nio.file.FileSystemException: $P: " + Child.words("Is a directory",
                                "The directory name is invalid.", "Directory name invalid.")),
                Arguments.of("read: not readable", (Setup) (d, c) -> {
                    Child.posixOnly("POSIX permissions and another user");
                    Path f = file(d, sample());
                    Files.setPosixFilePermissions(f, PosixFilePermissions.fromString("-w--w--w-"));
                    Files.setPosixFilePermissions(d, PosixFilePermissions.fromString("rwxr-xr-x"));
                    c.asNobody();
                    return read(f);
                }, "java.nio.file.AccessDeniedException: $P: Permission denied"),
                Arguments.of("read: not a PNG", (Setup) (d, c) -> read(file(d, "GIF89a".getBytes("US-ASCII"))),
                        "libpng.NotPNGException: $P: not a PNG file (it does not start with the PNG signature)"),
                Arguments.of("read: empty", (Setup) (d, c) -> read(file(d, new byte[0])),
                        "libpng.NotPNGException: $P: not a PNG file (it does not start with the PNG signature)"),
                Arguments.of("read: CRC damage", (Setup) (d, c) -> read(file(d, crcDamaged())),
                        "libpng.DamagedPNGException: $P: damaged PNG data: IDAT: CRC error"),
                Arguments.of("read: cut short", (Setup) (d, c) -> read(file(d, Arrays.copyOf(sample(), 100))),
                        "libpng.DamagedPNGException: $P: damaged PNG data: unexpected end of data"),
                Arguments.of("read: header only", (Setup) (d, c) -> read(file(d, Arrays.copyOf(sample(), 33))),
                        "libpng.DamagedPNGException: $P: damaged PNG data: unexpected end of data"),
                Arguments.of("read: huge header",
                        (Setup) (d, c) -> read(file(d, ApiTest.headerOnly(PNG.MAX_DIMENSION, PNG.MAX_DIMENSION))),
                        "libpng.ImageTooLargeException: $P: too large to load: 1000000 x 1000000 pixels, more than the limit of "
                                + PNG.MAX_PIXELS + " pixels"),
                Arguments.of("read: too wide",
                        (Setup) (d, c) -> read(file(d, ApiTest.headerOnly(PNG.MAX_DIMENSION + 1, 1))),
                        "libpng.ImageTooLargeException: $P: too large to load: 1000001 x 1 pixels, a side over libpng's limit of "
                                + PNG.MAX_DIMENSION),
                Arguments.of("read: a FIFO fed a damaged stream", (Setup) (d, c) -> {
                    Child.posixOnly("mkfifo");
                    Path fifo = d.resolve("fifo.png");
                    assertEquals(0, new ProcessBuilder("mkfifo", fifo.toString()).start().waitFor());
                    byte[] damaged = crcDamaged();
                    CompletableFuture.runAsync(() -> {
                        try (OutputStream out = Files.newOutputStream(fifo)) {
                            out.write(damaged);
                        } catch (IOException e) {
                            // the reader went away: the test's own assertion says why
                        }
                    });
                    return read(fifo);
                }, "libpng.DamagedPNGException: $P: damaged PNG data: IDAT: CRC error"));
    }

    /** What a failed write leaves of the file at its path. */
    enum Old {
        /** there was none, and there is none */
        NONE,
        /** the file there beforehand, byte for byte */
        KEPT
    }

    /** The file-size limit of the rows below, in KiB: a 1024 x 1024 write never fits it. */
    static final String LIMIT = "ulimit -f 256;";

    /**
     * Each way a write fails: the exception, and what is left at the path (the old file kept,
     * or none made); in every row nothing is left beside it in its folder.
     */
    static Stream<Arguments> writeFaults() {
        String allowed = " (in a mount namespace of its own)";
        return Stream.of(
                Arguments.of("write: no such folder", (Setup) (d, c) -> write(d.resolve("none").resolve("f.png"), 8),
                        "java.nio.file.NoSuchFileException: $P: " + Child.words("No such file or directory",
                                "The system cannot find the path specified.", "Path not found."), Old.NONE),
                Arguments.of("write: a folder", (Setup) (d, c) -> write(Files.createDirectory(d.resolve("f.png")), 8),
                        "java.nio.file.FileSystemException: $P: " + Child.words("Is a directory",
                                "The directory name is invalid.", "Directory name invalid."), Old.NONE),
                Arguments.of("write: a folder that may not be written", (Setup) (d, c) -> {
                    Child.posixOnly("POSIX permissions and another user");
                    Path folder = Files.createDirectory(d.resolve("locked"));
                    Files.setPosixFilePermissions(d, PosixFilePermissions.fromString("rwxr-xr-x"));
                    Files.setPosixFilePermissions(folder, PosixFilePermissions.fromString("r-xr-xr-x"));
                    c.asNobody();
                    return write(folder.resolve("f.png"), 8);
                }, "java.nio.file.AccessDeniedException: $P: Permission denied", Old.NONE),
                Arguments.of("write: a file that may not be written", (Setup) (d, c) -> {
                    Child.posixOnly("POSIX permissions and another user");
                    Path f = file(d, sample());
                    Files.setPosixFilePermissions(f, PosixFilePermissions.fromString("r--r--r--"));
                    Files.setPosixFilePermissions(d, PosixFilePermissions.fromString("rwxrwxrwx"));
                    c.asNobody();
                    return write(f, 8);
                }, "java.nio.file.AccessDeniedException: $P: Permission denied", Old.KEPT),
                Arguments.of("write: a file-size limit", (Setup) (d, c) -> {
                    c.limits(LIMIT);
                    return write(d.resolve("f.png"), 1024);
                }, "java.nio.file.FileSystemException: $P: File too large", Old.NONE),
                Arguments.of("write: a file-size limit, replacing a file", (Setup) (d, c) -> {
                    c.limits(LIMIT);
                    return write(file(d, sample()), 1024);
                }, "java.nio.file.FileSystemException: $P: File too large", Old.KEPT),
                Arguments.of("write: a file-size limit, a hard-linked file (written in place)", (Setup) (d, c) -> {
                    Child.posixOnly("a file-size limit (ulimit -f)");
                    Path f = file(d, sample());
                    Files.createLink(d.resolve("link.png"), f);
                    c.limits(LIMIT);
                    return write(f, 1024);
                }, "java.nio.file.FileSystemException: $P: File too large", Old.KEPT),
                Arguments.of("write: a read-only file (Windows)", (Setup) (d, c) -> {
                    assumeTrue(Child.WINDOWS, "the DOS read-only attribute is Windows'");
                    Path f = file(d, sample());
                    Files.setAttribute(f, "dos:readonly", true);
                    return write(f, 8);
                }, "java.nio.file.AccessDeniedException: $P: " + Child.words("", "Access is denied.", "Access denied."),
                        Old.KEPT),
                Arguments.of("write: a device that is full", (Setup) (d, c) -> {
                    assumeTrue(Files.exists(Paths.get("/dev/full")), "no /dev/full on this system");
                    return write(Paths.get("/dev/full"), 16);
                }, "java.nio.file.FileSystemException: $P: No space left on device", Old.NONE),
                Arguments.of("write: a full disk" + allowed, (Setup) (d, c) -> {
                    Path disk = Files.createDirectory(d.resolve("disk"));
                    mountFirst(c, "mount -t tmpfs -o size=256k vantrel-test " + disk);
                    return write(disk.resolve("f.png"), 1024);
                }, "java.nio.file.FileSystemException: $P: No space left on device", Old.NONE),
                Arguments.of("write: a read-only file system" + allowed, (Setup) (d, c) -> {
                    Path ro = Files.createDirectory(d.resolve("ro"));
                    mountFirst(c, "mount --bind " + ro + " " + ro + " && mount -o remount,bind,ro " + ro);
                    return write(ro.resolve("f.png"), 8);
                }, "java.nio.file.FileSystemException: $P: Read-only file system", Old.NONE));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("writeFaults")
    void writeFaultGivesItsCauseAndLeavesTheOldFile(String what, Setup setup, String expected, Old old)
            throws Exception {
        Child child = new Child();
        String[] args = setup.make(dir, child);
        Path path = Paths.get(args[1]);
        Path folder = path.getParent();
        boolean ours = folder.startsWith(dir) && Files.isDirectory(folder);
        List<Path> before = ours ? names(folder) : null;
        byte[] content = old == Old.KEPT ? Files.readAllBytes(path) : null;
        Child.Output output = child.run("libpng.ApiInChild", args);
        assumeFalse(output.out.startsWith("SKIP"), "mounting is not permitted here: " + output.err);
        assertEquals(Arrays.asList(expected.replace("$P", args[1])), output.lines(), output.err);
        assertEquals("", output.err, "standard error");
        if (old == Old.KEPT) {
            assertArrayEquals(content, Files.readAllBytes(path), "the old file, byte for byte");
        } else if (ours && !Files.isDirectory(path)) {
            assertFalse(Files.exists(path, LinkOption.NOFOLLOW_LINKS), "no file made");
        }
        if (ours) assertEquals(before, names(folder), "nothing left beside it");
    }

    static List<Path> names(Path folder) throws IOException {
        try (Stream<Path> names = Files.list(folder)) {
            return names.sorted().collect(Collectors.toList());
        }
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("readFailures")
    void readFailureGivesItsTypeAndCauseAndPrintsNothing(String what, Setup setup, String expected) throws Exception {
        Child child = new Child();
        String[] args = setup.make(dir, child);
        Child.Output output = child.run("libpng.ApiInChild", args);
        assumeFalse(output.out.startsWith("SKIP"), "mounting is not permitted here: " + output.err);
        assertEquals(Arrays.asList(expected.replace("$P", args[1])), output.lines(), output.err);
        assertEquals("", output.err, "standard error");
    }
}

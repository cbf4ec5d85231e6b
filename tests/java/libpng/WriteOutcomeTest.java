package libpng;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.stream.Collectors;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** PNG.write returns normally only when the path holds the new image. */
class WriteOutcomeTest {
    @TempDir Path dir;

    static final boolean ROOT = "root".equals(System.getProperty("user.name"));

    static final List<String> AS_NOBODY = Arrays.asList("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups");

    /**
     * Runs WriteInChild in a new JVM (JNI checked), in a shell that first applies `limits`
     * (a file-size limit, with SIGXFSZ ignored so that writes fail with EFBIG as on a full
     * disk); with `unprivileged`, when this JVM is root, as the user nobody, since root
     * passes every permission check. Returns the last line it printed: the outcome.
     */
    static String writeInChild(boolean unprivileged, String limits, Path path, int side, long seed)
            throws Exception {
        String java = System.getProperty("java.home") + File.separator + "bin" + File.separator + "java";
        String libraryDir = System.getProperty("java.library.path");
        String classPath = System.getProperty("vantrel.classpath");
        List<String> command = new ArrayList<>();
        if (unprivileged && ROOT) {
            List<String> check = new ArrayList<>(AS_NOBODY);
            check.addAll(Arrays.asList("bash", "-c", "for f; do test -r \"$f\" || exit 1; done", "bash", libraryDir));
            check.addAll(Arrays.asList(classPath.split(File.pathSeparator)));
            int readable;
            try {
                readable = new ProcessBuilder(check).inheritIO().start().waitFor();
            } catch (IOException e) {
                readable = -1;  // no setpriv
            }
            assumeTrue(readable == 0, "the build cannot be read by the user nobody (or setpriv is missing), "
                    + "and as root every folder accepts new files");
            command.addAll(AS_NOBODY);
        }
        command.addAll(Arrays.asList("bash", "-c", "trap '' XFSZ; " + limits + " exec \"$@\"", "bash", java,
                "-Xcheck:jni", "-XX:-UsePerfData", "-Djava.library.path=" + libraryDir,
                // The build's library, since the file-size limit stops the jar's extraction.
                "-Dvantrel.library.path=" + System.getProperty("vantrel.libraryFile"), "-cp", classPath,
                "libpng.WriteInChild", path.toString(), Integer.toString(side), Long.toString(seed)));
        Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertEquals(0, p.waitFor(), out);
        assertFalse(out.contains("WARNING in native method"), out);
        String[] lines = out.trim().split("\n");
        return lines[lines.length - 1];  // after anything libpng printed
    }

    /** A folder the child may reach and create files in. */
    Path folder(String name) throws IOException {
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxr-xr-x"));
        Path folder = Files.createDirectory(dir.resolve(name));
        Files.setPosixFilePermissions(folder, PosixFilePermissions.fromString("rwxrwxrwx"));
        return folder;
    }

    /** An existing image the child may write, in `folder`. */
    static Path existing(Path folder) throws IOException {
        Path file = folder.resolve("old.png");
        PNG.write(file, WriteInChild.noise(8, 1));
        Files.setPosixFilePermissions(file, PosixFilePermissions.fromString("rw-rw-rw-"));
        return file;
    }

    static List<String> names(Path folder) throws IOException {
        try (Stream<Path> files = Files.list(folder)) {
            return files.map(f -> f.getFileName().toString()).sorted().collect(Collectors.toList());
        }
    }

    /** What the image's save gives, as the reference bytes. */
    byte[] expectedBytes(int side, long seed) throws IOException {
        Path reference = dir.resolve("reference.png");
        PNG.write(reference, WriteInChild.noise(side, seed));
        byte[] bytes = Files.readAllBytes(reference);
        Files.delete(reference);
        return bytes;
    }

    @Test
    void failedSaveThrowsAndLeavesTheOldFile() throws Exception {
        Path folder = folder("open");
        Path file = existing(folder);
        byte[] before = Files.readAllBytes(file);
        // 1024 x 1024 of noise is about 3 MB; the limit is 256 KiB.
        assertEquals("java.io.IOException: " + file + ": could not be written",
                writeInChild(false, "ulimit -f 256;", file, 1024, 2));
        assertArrayEquals(before, Files.readAllBytes(file));
        assertEquals(Arrays.asList("old.png"), names(folder));
    }

    @Test
    void folderThatRefusesNewFilesIsWrittenInPlaceAndChecked() throws Exception {
        Path folder = folder("locked");
        Path file = existing(folder);
        Files.setPosixFilePermissions(folder, PosixFilePermissions.fromString("r-xr-xr-x"));
        assertEquals("written", writeInChild(true, "", file, 64, 3));
        assertArrayEquals(expectedBytes(64, 3), Files.readAllBytes(file));
        // The same, failing part way: in place, the file is then partial, and write says so.
        assertEquals("java.io.IOException: " + file + ": could not be written",
                writeInChild(true, "ulimit -f 256;", file, 1024, 4));
        assertEquals(Arrays.asList("old.png"), names(folder));
    }

    @Test
    void pipeReceivesTheImage() throws Exception {
        Path pipe = dir.resolve("pipe.png");
        assertEquals(0, new ProcessBuilder("mkfifo", pipe.toString()).start().waitFor());
        CompletableFuture<byte[]> received = CompletableFuture.supplyAsync(() -> {
            try {
                return Files.readAllBytes(pipe);
            } catch (IOException e) {
                throw new java.io.UncheckedIOException(e);
            }
        });
        PNG.write(pipe, WriteInChild.noise(16, 5));
        assertArrayEquals(expectedBytes(16, 5), received.get());
        assertTrue(Files.readAttributes(pipe, BasicFileAttributes.class).isOther(), "still a pipe");
    }

    @Test
    void deviceThatRefusesTheBytesThrows() {
        Path full = Paths.get("/dev/full");
        assumeTrue(Files.exists(full), "no /dev/full on this system, the device that is always full");
        IOException e = assertThrows(IOException.class, () -> PNG.write(full, WriteInChild.noise(16, 6)));
        assertTrue(e.getMessage().startsWith("/dev/full: could not be written"), e.getMessage());
    }
}

package libpng;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.stream.Collectors;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * PNG.write returns normally only when the path holds the new image: written in place where
 * the folder refuses new files, and into a pipe. (How each failed save throws and what it
 * leaves: FailureTest's table and EntryPointTest's, for every save to a path.)
 */
class WriteOutcomeTest {
    @TempDir Path dir;

    /**
     * Runs one PNG.write of a square of noise in a new JVM (JNI checked), after the shell
     * commands `limits` (a file-size limit); with `unprivileged`, when this JVM is root, as
     * the user nobody, since root passes every permission check. Returns the outcome line;
     * nothing may be printed on standard error.
     */
    static String writeInChild(boolean unprivileged, String limits, Path path, int side, long seed)
            throws Exception {
        Child child = new Child().limits(limits);
        if (unprivileged) child.asNobody();
        Child.Output output = child.run("libpng.ApiInChild", "write", path.toString(), Integer.toString(side),
                Long.toString(seed));
        assertEquals("", output.err, "standard error");
        return output.out.trim();
    }

    /** A folder the child may reach and create files in. */
    Path folder(String name) throws IOException {
        Child.posixOnly("POSIX permissions for the child's files");
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxr-xr-x"));
        Path folder = Files.createDirectory(dir.resolve(name));
        Files.setPosixFilePermissions(folder, PosixFilePermissions.fromString("rwxrwxrwx"));
        return folder;
    }

    /** An existing image the child may write, in `folder`. */
    static Path existing(Path folder) throws IOException {
        Path file = folder.resolve("old.png");
        PNG.write(file, ApiInChild.noise(8, 1));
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
        PNG.write(reference, ApiInChild.noise(side, seed));
        byte[] bytes = Files.readAllBytes(reference);
        Files.delete(reference);
        return bytes;
    }

    @Test
    void folderThatRefusesNewFilesIsWrittenInPlaceAndChecked() throws Exception {
        Path folder = folder("locked");
        Path file = existing(folder);
        Files.setPosixFilePermissions(folder, PosixFilePermissions.fromString("r-xr-xr-x"));
        assertEquals("written", writeInChild(true, "", file, 64, 3));
        assertArrayEquals(expectedBytes(64, 3), Files.readAllBytes(file));
        // The same, failing part way: in place, the file is then partial, and write says so.
        assertEquals("java.nio.file.FileSystemException: " + file + ": File too large",
                writeInChild(true, "ulimit -f 256;", file, 1024, 4));
        assertEquals(Arrays.asList("old.png"), names(folder));
    }

    @Test
    void pipeReceivesTheImage() throws Exception {
        Child.posixOnly("mkfifo");
        Path pipe = dir.resolve("pipe.png");
        assertEquals(0, new ProcessBuilder("mkfifo", pipe.toString()).start().waitFor());
        CompletableFuture<byte[]> received = CompletableFuture.supplyAsync(() -> {
            try {
                return Files.readAllBytes(pipe);
            } catch (IOException e) {
                throw new java.io.UncheckedIOException(e);
            }
        });
        PNG.write(pipe, ApiInChild.noise(16, 5));
        assertArrayEquals(expectedBytes(16, 5), received.get());
        assertTrue(Files.readAttributes(pipe, BasicFileAttributes.class).isOther(), "still a pipe");
    }
}

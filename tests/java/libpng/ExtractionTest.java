package libpng;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The extraction of the jar's library under what users' machines have: any umask, a file-size
 * limit, a folder the process may not write; each with another libvantrel.so (the build's) in
 * java.library.path, which must never stand in for the jar's copy.
 */
class ExtractionTest {
    static final String CLASS_PATH = FreshJvmTest.classPath(FreshJvmTest.JAR, FreshJvmTest.TESTS_JAR);
    static final String DECOY = "-Djava.library.path=" + FreshJvmTest.LIBRARY_DIR;

    @TempDir Path dir;

    /**
     * Runs a main class in a new JVM of this JDK, started by sh after the command `shell` (a
     * umask, a ulimit), as the user `user` when not null; returns what it printed.
     */
    static String fresh(String user, String shell, List<String> options, String main, String... arguments)
            throws IOException, InterruptedException {
        List<String> jvm = new ArrayList<>(Arrays.asList("-XX:-UsePerfData"));
        jvm.addAll(FreshJvmTest.sameNativeAccess("ALL-UNNAMED"));
        jvm.addAll(options);
        jvm.addAll(Arrays.asList("-cp", CLASS_PATH));
        Child child = Child.bare(FreshJvmTest.THIS_JAVA).options(jvm).limits(shell + ";").mergeErrors();
        if (user != null) child.asUser(user);
        String out = child.run(main, arguments).out;
        assertFalse(out.contains("WARNING"), out);
        return out;
    }

    static long entries(Path folder) throws IOException {
        try (Stream<Path> left = Files.list(folder)) {
            return left.count();
        }
    }

    @Test
    void underUmask000NothingItCreatesIsOpenToOthers() throws Exception {
        Child.posixOnly("umask and POSIX modes");
        // Open to every user, as /tmp is: with the sticky bit, without which it is refused.
        Path folder = Files.createDirectory(dir.resolve("shared"));
        Files.setAttribute(folder, "unix:mode", 01777);
        assertEquals("folder rwx------ file rwx------\n",
                fresh(null, "umask 000", Collections.emptyList(), "libpng.ExtractMain", folder.toString()));
        assertEquals("loaded from " + FreshJvmTest.RESOURCE + FreshJvmTest.ROUND_TRIP,
                fresh(null, "umask 000", Arrays.asList("-Dvantrel.tmpdir=" + folder, DECOY),
                        "libpng.FreshModuleMain", "round-trip"));
        assertEquals(0, entries(folder), "the copy and its folder are removed once loaded");
    }

    /** The extraction fails: the error says the real cause, and the decoy is not loaded. */
    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {"a file-size limit", "no permission"})
    void aFailedExtractionNamesItsCauseAndLoadsNothingElse(String cause) throws Exception {
        Child.posixOnly("ulimit and POSIX modes");
        Path folder = Files.createDirectory(dir.resolve("extract"));
        String user = null;
        String shell = "true";
        if (cause.equals("a file-size limit")) {
            long size = Files.size(Path.of(FreshJvmTest.LIBRARY_FILE));
            shell = "ulimit -f " + Math.max(1, size / 1024 / 2);  // in KiB: half the library
        } else {
            Files.setPosixFilePermissions(folder, PosixFilePermissions.fromString("r-xr-xr-x"));
            if ("root".equals(System.getProperty("user.name"))) {
                // Root writes anywhere: the user nobody runs it, if it can reach the jars.
                assumeTrue(new File("/usr/sbin/runuser").canExecute() || new File("/sbin/runuser").canExecute(),
                        "runs as root and has no runuser to become another user");
                Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxr-xr-x"));
                user = "nobody";
                assumeTrue(readableByOthers(CLASS_PATH), "the jars are not readable by the user nobody");
            }
        }
        String out = fresh(user, shell, Arrays.asList("-Dvantrel.tmpdir=" + folder, DECOY),
                "libpng.FreshModuleMain", "round-trip");
        assertTrue(out.startsWith("UnsatisfiedLinkError: cannot load the native library vantrel from the jar's "
                + NativeLibrary.resourceName() + ": extracting it into " + folder + " failed: " + cause), out);
        assertTrue(out.contains("-Dvantrel.tmpdir") && out.contains("-Dvantrel.library.path"), out);
        assertFalse(out.contains("loaded from"), out);
        assertEquals(0, entries(folder), "nothing left");
    }

    /** Whether every entry of the class path, and every folder above it, is open to others. */
    static boolean readableByOthers(String classPath) {
        for (String entry : classPath.split(File.pathSeparator)) {
            for (Path p = Path.of(entry).toAbsolutePath(); p != null; p = p.getParent()) {
                try {
                    String perms = PosixFilePermissions.toString(Files.getPosixFilePermissions(p));
                    if (perms.charAt(Files.isDirectory(p) ? 8 : 6) == '-') return false;
                } catch (IOException e) {
                    return false;
                }
            }
        }
        return true;
    }
}

package libpng;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Which folders the jar's library is extracted in: never one where another user could rename
 * the new folder aside and put theirs in its place before System.load, the swap that runs
 * another user's code in this JVM; java.io.tmpdir then gives way to a safe folder, and an
 * explicit vantrel.tmpdir is refused saying what to set.
 */
class ExtractionFolderTest {
    @org.junit.jupiter.api.BeforeAll
    static void onPosix() {
        Child.posixOnly("POSIX users, modes and setpriv");
    }

    static final String SWAPPED_LIBRARY = System.getProperty("vantrel.swappedLibrary", "");
    /** A group of the swap test's two users, which no file on the machine needs to have. */
    static final int SHARED_GID = 4242;

    @TempDir Path dir;

    static void mode(Path p, int mode) throws IOException {
        Files.setAttribute(p, "unix:mode", mode);
    }

    /** (case, the folder's mode, its parent's mode or 0, owned by another user, reason or null). */
    static Stream<Arguments> folders() {
        return Stream.of(
                Arguments.of("private", 0700, 0, false, null),
                Arguments.of("shared with the sticky bit, as /tmp", 01777, 0, false, null),
                Arguments.of("the group's, with the sticky bit", 01770, 0, false, null),
                Arguments.of("group-writable", 0770, 0, false, "may be written by its group"),
                Arguments.of("group-writable and setgid (2770)", 02770, 0, false, "may be written by its group"),
                Arguments.of("world-writable", 0777, 0, false, "and every user and has no sticky bit"),
                Arguments.of("writable by others only", 0703, 0, false, "may be written by every user"),
                Arguments.of("another user's", 0755, 0, true, "belongs to another user"),
                Arguments.of("another user's, with the sticky bit", 01777, 0, true, "belongs to another user"),
                Arguments.of("private, in a group-writable folder", 0700, 0770, false, "may be written by its group"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("folders")
    void aFolderIsRefusedWhenAnotherUserCouldReplaceWhatIsInIt(String name, int mode, int parentMode,
            boolean otherOwner, String reason) throws Exception {
        Path parent = Files.createDirectory(dir.resolve("parent"));
        Path folder = Files.createDirectory(parent.resolve("folder"));
        mode(folder, mode);
        if (parentMode != 0) mode(parent, parentMode);
        int uid = NativeLibrary.ownUid();
        assertTrue(uid >= 0, "this process's uid is known");
        if (otherOwner) {
            // Root trusts only root's folders and its own: another user's is the user nobody's.
            // Any other user trusts root's: the folder is its own, judged as another uid's.
            if (uid == 0) Files.setAttribute(folder, "unix:uid", 65534);
            else uid = uid + 1;
        }
        String unsafe = NativeLibrary.unsafeBecause(folder.toRealPath(), uid);
        if (reason == null) {
            assertNull(unsafe);
        } else {
            Path named = parentMode != 0 ? parent : folder;
            assertTrue(unsafe != null && unsafe.startsWith(named.toRealPath() + " ") && unsafe.contains(reason),
                    "reason: " + unsafe);
        }
    }

    /** A link is judged, and used, by what it resolves to: it cannot be retargeted afterwards. */
    @Test
    void aLinkIsCheckedAndUsedByItsRealPath() throws Exception {
        Path open = Files.createDirectory(dir.resolve("open"));
        mode(open, 0777);
        Path target = Files.createDirectory(dir.resolve("private"));
        Path link = Files.createSymbolicLink(open.resolve("link"), target);
        NativeLibrary.Checked checked = NativeLibrary.check(link);
        assertEquals(target.toRealPath(), checked.real);
        assertNull(checked.unsafe);
        assertTrue(NativeLibrary.check(open).unsafe.contains("no sticky bit"));
    }

    @Test
    void anUnsafeJavaIoTmpdirGivesWayToASafeFolder() throws Exception {
        Path open = Files.createDirectory(dir.resolve("open"));
        mode(open, 0777);
        String out = ExtractionTest.fresh(null, "true",
                Arrays.asList("-Djava.io.tmpdir=" + open, ExtractionTest.DECOY), "libpng.FreshModuleMain", "where");
        assertTrue(out.startsWith("loaded from " + FreshJvmTest.RESOURCE + FreshJvmTest.ROUND_TRIP + "extracted in "), out);
        Path used = Path.of(out.substring(out.lastIndexOf("extracted in ") + 13).trim());
        assertNotEquals(open.toRealPath(), used);
        assertNull(NativeLibrary.check(used).unsafe, used + " is safe");
        assertEquals(0, ExtractionTest.entries(open), "nothing is extracted in the refused folder");
    }

    @Test
    void anUnsafeVantrelTmpdirIsRefusedSayingWhatToSet() throws Exception {
        Path open = Files.createDirectory(dir.resolve("open"));
        mode(open, 02770);
        String out = ExtractionTest.fresh(null, "true",
                Arrays.asList("-Dvantrel.tmpdir=" + open, ExtractionTest.DECOY), "libpng.FreshModuleMain", "round-trip");
        assertTrue(out.startsWith("UnsatisfiedLinkError: cannot load the native library vantrel from the jar's "
                + NativeLibrary.resourceName() + ": vantrel.tmpdir=" + open + " is refused for the extraction: "
                + open.toRealPath() + " may be written by its group"), out);
        assertTrue(out.contains("another user could swap the library") && out.contains("set -Dvantrel.tmpdir")
                && out.contains("-Dvantrel.library.path"), out);
        assertFalse(out.contains("loaded from"), out);
        assertEquals(0, ExtractionTest.entries(open), "nothing is extracted in the refused folder");
    }

    /**
     * The swap as it is done: java.io.tmpdir (or vantrel.tmpdir) is a setgid folder of a group
     * that the victim (the user nobody) and the attacker (the user daemon) share, without the
     * sticky bit; the attacker renames each new vantrel-* folder aside and puts its own in its
     * place, whose library marks each JVM that loads it. No victim may load it: each loads the
     * jar's copy from a safe folder, or is refused.
     */
    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {"java.io.tmpdir", "vantrel.tmpdir"})
    void anotherUserCannotSwapTheExtractedLibrary(String property) throws Exception {
        assumeTrue("root".equals(System.getProperty("user.name")), "needs root, to run as two other users");
        assumeTrue(new File("/usr/bin/setpriv").canExecute(), "needs setpriv, to run as two other users");
        assumeTrue(!SWAPPED_LIBRARY.isEmpty(), "the build gave no library to swap in (vantrel.swappedLibrary)");
        mode(dir, 0755);
        assumeTrue(ExtractionTest.readableByOthers(ExtractionTest.CLASS_PATH + File.pathSeparator + SWAPPED_LIBRARY),
                "the jars are not readable by other users");
        Path shared = Files.createDirectory(dir.resolve("shared"));
        Files.setAttribute(shared, "unix:gid", SHARED_GID);
        mode(shared, 02770);
        Path stop = dir.resolve("stop");
        Process attacker = new ProcessBuilder(asUser(1, FreshJvmTest.THIS_JAVA, "-XX:-UsePerfData", "-cp",
                FreshJvmTest.TESTS_JAR, "libpng.SwapAttackerMain", shared.toString(), SWAPPED_LIBRARY, stop.toString()))
                .redirectErrorStream(true).start();
        int victims = Integer.getInteger("vantrel.swapVictims", 8);
        int loaded = 0;
        int refused = 0;
        String attackerSays;
        try (BufferedReader said = new BufferedReader(
                new InputStreamReader(attacker.getInputStream(), StandardCharsets.UTF_8))) {
            assertEquals("ready", said.readLine());
            for (int i = 0; i < victims; i++) {
                List<String> command = new ArrayList<>(asUser(65534, "env",
                        "VANTREL_SWAP_MARK=" + shared.resolve("mark-" + i), FreshJvmTest.THIS_JAVA, "-Xcheck:jni",
                        "-XX:-UsePerfData"));
                command.addAll(FreshJvmTest.sameNativeAccess("ALL-UNNAMED"));
                command.addAll(Arrays.asList("-D" + property + "=" + shared, FreshJvmTest.NO_LIBRARY_DIR,
                        "-cp", ExtractionTest.CLASS_PATH, "libpng.FreshModuleMain", "round-trip"));
                Process victim = new ProcessBuilder(command).redirectErrorStream(true).start();
                String out = new String(victim.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
                victim.waitFor();
                if (out.startsWith("loaded from " + FreshJvmTest.RESOURCE + FreshJvmTest.ROUND_TRIP)) loaded++;
                if (out.contains(" is refused for the extraction: ")) refused++;
            }
            Files.createFile(stop);
            attackerSays = said.readLine();
        } finally {
            if (!attacker.waitFor(10, java.util.concurrent.TimeUnit.SECONDS)) attacker.destroyForcibly();
        }
        long marked;
        try (Stream<Path> marks = Files.list(shared)) {
            marked = marks.filter(p -> p.getFileName().toString().startsWith("mark-")).count();
        }
        String figures = marked + " of " + victims + " victims ran the other user's library; " + loaded
                + " loaded the jar's, " + refused + " were refused; the attacker: " + attackerSays;
        assertEquals(0, marked, figures);
        if (property.equals("java.io.tmpdir")) assertEquals(victims, loaded, figures);
        else assertEquals(victims, refused, figures);
    }

    /** A command run as the user UID (its group the same number) with the shared group too. */
    static List<String> asUser(int uid, String... command) {
        List<String> all = new ArrayList<>(Arrays.asList("/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + uid,
                "--groups=" + SHARED_GID, "--"));
        Collections.addAll(all, command);
        return all;
    }
}

package libpng;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * What JVMs killed during the extraction leave (their vantrel-NS-PID-START-N folders) is
 * removed by the next extraction in the same folder, and nothing else: never a live JVM's
 * folder, another user's, another pid namespace's, nor anything a link names.
 */
class LeftoverTest {
    @org.junit.jupiter.api.BeforeAll
    static void onPosix() {
        Child.posixOnly("/proc and POSIX signals");
    }

    /** Above the largest process id Linux gives (2^22): no process has it. */
    static final String NO_SUCH_PID = "4194999";

    @TempDir Path dir;

    /** A JVM that has extracted the library into a folder and waits there, and its copy. */
    static final class Holder {
        final Process process;
        final Path copy;

        Holder(Path folder) throws IOException {
            process = new ProcessBuilder(FreshJvmTest.THIS_JAVA, "-XX:-UsePerfData", "-cp", ExtractionTest.CLASS_PATH,
                    "libpng.ExtractMain", folder.toString(), "hold").redirectErrorStream(true).start();
            String line = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))
                    .readLine();
            assertTrue(line != null && line.startsWith(folder + "/vantrel-"), "the holder says: " + line);
            copy = Path.of(line);
        }

        void kill() throws InterruptedException {
            process.destroyForcibly();  // SIGKILL: nothing of the JVM's own runs
            assertTrue(process.waitFor(20, TimeUnit.SECONDS));
        }
    }

    @Test
    void killedExtractionsAreRemovedByTheNextOneAndALiveOneIsKept() throws Exception {
        Path folder = Files.createDirectory(dir.resolve("extract"));
        // Kills at random moments of whole loads (each extraction also removes what the ones
        // before it left), then two with the copy complete while a third JVM holds its own.
        Random random = new Random(22);
        for (int i = 0; i < 4; i++) {
            // Its image file, which the kill may leave too, goes to the test's folder.
            Process p = new ProcessBuilder(FreshJvmTest.THIS_JAVA, "-XX:-UsePerfData", "-Dvantrel.tmpdir=" + folder,
                    "-Djava.io.tmpdir=" + dir, "-cp", ExtractionTest.CLASS_PATH, "libpng.FreshModuleMain", "round-trip")
                    .redirectErrorStream(true).start();
            Thread.sleep(50 + random.nextInt(400));
            p.destroyForcibly();
            assertTrue(p.waitFor(20, TimeUnit.SECONDS));
        }
        Holder live = new Holder(folder);
        try {
            List<Holder> killed = List.of(new Holder(folder), new Holder(folder));
            for (Holder h : killed) h.kill();
            long left = ExtractionTest.entries(folder);
            assertTrue(left >= 3, left + " folders after the kills: the two holders' at least, and the live one's");

            assertEquals("loaded from " + FreshJvmTest.RESOURCE + FreshJvmTest.ROUND_TRIP,
                    ExtractionTest.fresh(null, "true", Arrays.asList("-Dvantrel.tmpdir=" + folder, ExtractionTest.DECOY),
                            "libpng.FreshModuleMain", "round-trip"));
            assertEquals(List.of(live.copy.getParent()), list(folder), "only the live JVM's folder is left");
            assertTrue(Files.size(live.copy) > 0, "the live JVM's copy is whole");
        } finally {
            live.kill();
        }
        // Now it is a leftover too: an extraction (which removes its own copy) removes it.
        ExtractionTest.fresh(null, "true", List.of(), "libpng.ExtractMain", folder.toString());
        assertEquals(List.of(), list(folder));
    }

    static List<Path> list(Path folder) throws IOException {
        try (Stream<Path> entries = Files.list(folder)) {
            List<Path> all = new ArrayList<>();
            entries.sorted().forEach(all::add);
            return all;
        }
    }

    /**
     * (case, the entry's name with NS, PID and START for this process's, what it is or holds,
     * judged as another user, whether it is removed).
     */
    static Stream<Arguments> entries() {
        return Stream.of(
                Arguments.of("a dead process's", "vantrel-NS-" + NO_SUCH_PID + "-123-1", "file", false, true),
                Arguments.of("a reused pid's (its process started later)", "vantrel-NS-PID-1-1", "file", false, true),
                Arguments.of("an empty one of a dead process", "vantrel-NS-" + NO_SUCH_PID + "-123-2", "nothing", false, true),
                Arguments.of("a dead process's holding a link", "vantrel-NS-" + NO_SUCH_PID + "-123-3", "link", false, true),
                Arguments.of("a live process's", "vantrel-NS-PID-START-1", "file", false, false),
                Arguments.of("a live process's, named a tick late (as under qemu-user)", "vantrel-NS-PID-LATER-1", "file",
                        false, false),
                Arguments.of("another pid namespace's", "vantrel-OTHERNS-" + NO_SUCH_PID + "-123-1", "file", false, false),
                Arguments.of("another user's", "vantrel-NS-" + NO_SUCH_PID + "-123-4", "file", true, false),
                Arguments.of("a link named as a leftover", "vantrel-NS-" + NO_SUCH_PID + "-123-5", "is a link", false, false),
                Arguments.of("one holding a folder", "vantrel-NS-" + NO_SUCH_PID + "-123-6", "folder", false, false),
                Arguments.of("an older name without its process", "vantrel-1234567", "file", false, false));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("entries")
    void theNextExtractionRemovesOnlyDeadProcessesLeftovers(String name, String pattern, String what,
            boolean anotherUser, boolean removed) throws Exception {
        String[] own = NativeLibrary.ownerTag().split("-");
        assertEquals(3, own.length, "this process's tag: " + NativeLibrary.ownerTag());
        String entryName = pattern.replace("OTHERNS", String.valueOf(Long.parseLong(own[0]) + 1))
                .replace("NS", own[0]).replace("PID", own[1]).replace("START", own[2])
                .replace("LATER", String.valueOf(Long.parseLong(own[2]) + 1));
        Path folder = Files.createDirectory(dir.resolve("extract"));
        Path victim = Files.createDirectory(dir.resolve("victim"));
        Path victimFile = Files.writeString(victim.resolve("private.png"), "keep");
        Path entry = folder.resolve(entryName);
        if (what.equals("is a link")) {
            Files.createSymbolicLink(entry, victim);
        } else {
            Files.createDirectory(entry);
            if (what.equals("file")) Files.writeString(entry.resolve("libvantrel.so"), "copy");
            if (what.equals("link")) Files.createSymbolicLink(entry.resolve("libvantrel.so"), victimFile);
            if (what.equals("folder")) Files.createDirectory(entry.resolve("inner"));
        }
        int uid = NativeLibrary.ownUid();
        NativeLibrary.removeLeftovers(folder, anotherUser ? uid + 1 : uid);
        assertEquals(!removed, Files.exists(entry, LinkOption.NOFOLLOW_LINKS), name + ": " + entryName);
        assertEquals("keep", Files.readString(victimFile), "what a link names is never touched");
        assertEquals(List.of(victimFile), list(victim));
    }
}

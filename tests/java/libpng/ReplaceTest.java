package libpng;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.AclEntry;
import java.nio.file.attribute.AclEntryPermission;
import java.nio.file.attribute.AclEntryType;
import java.nio.file.attribute.AclFileAttributeView;
import java.nio.file.attribute.UserPrincipal;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.EnumSet;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The replace of a saved file, as every platform's library makes it (file_replace.cpp on
 * POSIX, ReplaceFileW on Windows), seen from Java under names beyond ASCII: a reader never
 * sees anything but a whole old or a whole new file, nothing is left beside it, and a save into
 * a missing folder is a NoSuchFileException. On Windows also the extraction folder's checks.
 */
class ReplaceTest {
    @TempDir Path dir;

    static void namesBeyondAscii() {
        String encoding = System.getProperty("sun.jnu.encoding");
        assumeTrue(Child.WINDOWS || "UTF-8".equals(encoding), "java.nio names files in " + encoding
                + " under this locale, so it cannot name these files; run under a UTF-8 locale (LC_ALL=C.UTF-8)");
    }

    static List<String> names(Path folder) throws IOException {
        try (Stream<Path> files = Files.list(folder)) {
            return files.map(f -> f.getFileName().toString()).sorted().collect(Collectors.toList());
        }
    }

    /**
     * Saves alternate between two images over a file while another thread reads it: every read
     * finds exactly one of the two files' bytes, and the folder holds only the file.
     */
    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {"café crème.png", "日本語の画像.png", "smile\uD83D\uDE00.png"})
    void aReaderSeesTheOldFileOrTheNewOneAndNothingIsLeftBeside(String name) throws Exception {
        namesBeyondAscii();
        Path file = dir.resolve(name);
        PNG.Image[] images = {ApiInChild.noise(512, 1), ApiInChild.noise(600, 2)};
        byte[][] bytes = new byte[2][];
        for (int i = 0; i < 2; i++) {
            PNG.write(file, images[i]);
            bytes[i] = Files.readAllBytes(file);
        }
        AtomicBoolean done = new AtomicBoolean();
        List<String> seen = new ArrayList<>();
        Thread reader = new Thread(() -> {
            while (!done.get()) {
                try {
                    byte[] now = Files.readAllBytes(file);
                    String which = Arrays.equals(now, bytes[0]) ? "old" : Arrays.equals(now, bytes[1]) ? "new"
                            : "a file of " + now.length + " bytes";
                    synchronized (seen) {
                        seen.add(which);
                    }
                } catch (IOException e) {
                    // Windows refuses an open while the name changes hands: no bytes were seen.
                    if (!Child.WINDOWS) synchronized (seen) { seen.add(e.toString()); }
                }
            }
        });
        reader.start();
        for (int round = 0; round < 10; round++) PNG.write(file, images[round % 2]);
        done.set(true);
        reader.join();
        synchronized (seen) {
            List<String> other = seen.stream().filter(s -> !s.equals("old") && !s.equals("new"))
                    .collect(Collectors.toList());
            assertEquals(new ArrayList<String>(), other, "what the reader saw but the whole old or new file");
        }
        assertArrayEquals(bytes[1], Files.readAllBytes(file), "the last save's bytes");
        assertEquals(Arrays.asList(name), names(dir), "nothing beside the file");
        assertEquals(600, PNG.read(file).width);
    }

    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {"ça n'existe pas", "無い"})
    void aSaveIntoAMissingFolderIsNoSuchFile(String folder) throws IOException {
        namesBeyondAscii();
        Path file = dir.resolve(folder).resolve("é.png");
        NoSuchFileException e = assertThrows(NoSuchFileException.class, () -> PNG.write(file, ApiInChild.noise(8, 3)));
        assertEquals(file.toString(), e.getFile());
        assertEquals(new ArrayList<String>(), names(dir), "nothing made");
    }

    @Test
    void onWindowsTheCopyGoesIntoTheUsersOwnFolder() throws IOException {
        assumeTrue(Child.WINDOWS, "the Windows extraction folder");
        String local = System.getenv("LOCALAPPDATA");
        assumeTrue(local != null, "no LOCALAPPDATA");
        Path folder = NativeLibrary.windowsFolder("test");
        assertEquals(Paths.get(local, "vantrel").toRealPath(), folder);
        assertNull(NativeLibrary.notOwnBecause(folder));
        assertNull(NativeLibrary.notOwnBecause(dir.toRealPath()));
    }

    @Test
    void onWindowsAFolderOthersMayWriteIsRefused() throws IOException {
        assumeTrue(Child.WINDOWS, "Windows ACLs");
        Path open = Files.createDirectory(dir.resolve("open"));
        AclFileAttributeView view = Files.getFileAttributeView(open, AclFileAttributeView.class);
        assumeTrue(view != null, "no ACL view");
        UserPrincipal everyone;
        try {
            everyone = open.getFileSystem().getUserPrincipalLookupService().lookupPrincipalByName("Everyone");
        } catch (IOException e) {
            assumeTrue(false, "no account Everyone here: " + e);
            return;
        }
        List<AclEntry> acl = new ArrayList<>(view.getAcl());
        acl.add(0, AclEntry.newBuilder().setType(AclEntryType.ALLOW).setPrincipal(everyone)
                .setPermissions(EnumSet.of(AclEntryPermission.ADD_FILE, AclEntryPermission.DELETE_CHILD)).build());
        view.setAcl(acl);
        String unsafe = NativeLibrary.notOwnBecause(open.toRealPath());
        assertNotNull(unsafe, "a folder Everyone may add files to");
        assertTrue(unsafe.contains("Everyone"), unsafe);
    }
}

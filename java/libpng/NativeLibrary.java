package libpng;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.channels.Channels;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessDeniedException;
import java.nio.file.DirectoryStream;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.EnumSet;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Loads the native library {@code vantrel} once, for {@link PNG}.
 *
 * <p>In order: the file named by the property {@code vantrel.library.path}, when set (and
 * nothing else: a wrong path fails with its reason); the copy for this platform carried in
 * the jar under {@code native/OS-ARCH/}, extracted into a new folder that only this process's
 * user may enter, in {@code vantrel.tmpdir} or {@code java.io.tmpdir} (a folder where another
 * user could swap the copy before it is loaded is refused: {@link #extractionFolder}); and only
 * when the jar carries no copy for this platform, {@code System.loadLibrary("vantrel")} from
 * {@code java.library.path}. When the jar's copy cannot be extracted or loaded, the error says
 * why (a folder mounted noexec, no space, a file-size limit, no permission) and no other
 * library of the same name is tried: it would not be the one built with these classes.
 */
final class NativeLibrary {
    static final String LIBRARY_PROPERTY = PNG.LIBRARY_PROPERTY;
    static final String TMPDIR_PROPERTY = PNG.TMPDIR_PROPERTY;
    static final String NAME = "vantrel";

    /** How the library was loaded, for diagnostics and tests. */
    static String loadedFrom;
    /** The folder the jar's copy was extracted in, when it was. */
    static Path extractedIn;

    private NativeLibrary() {}

    /**
     * The platforms a release jar carries a library for, each under {@code native/PLATFORM/}:
     * {@code libvantrel.so} on Linux, {@code vantrel.dll} on Windows, {@code libvantrel.dylib}
     * on macOS.
     */
    static final List<String> PLATFORMS = Collections.unmodifiableList(Arrays.asList(
            "linux-x86_64", "linux-aarch64", "windows-x86_64", "darwin-x86_64", "darwin-aarch64"));

    /** Whether this JVM runs on Windows. */
    static boolean onWindows() {
        return System.getProperty("os.name", "").toLowerCase(Locale.ROOT).startsWith("windows");
    }

    /**
     * The resource folder of this platform's bundled library, such as "native/linux-x86_64",
     * "native/windows-x86_64" or "native/darwin-aarch64", from os.name and os.arch.
     */
    static String platformFolder() {
        String os = System.getProperty("os.name", "").toLowerCase(Locale.ROOT);
        String arch = System.getProperty("os.arch", "").toLowerCase(Locale.ROOT);
        if (os.startsWith("linux")) os = "linux";
        else if (os.startsWith("mac") || os.startsWith("darwin")) os = "darwin";
        else if (os.startsWith("windows")) os = "windows";
        else os = os.replaceAll("[^a-z0-9]", "");
        if (arch.equals("amd64") || arch.equals("x86_64") || arch.equals("x86-64")) arch = "x86_64";
        else if (arch.equals("arm64") || arch.equals("aarch64")) arch = "aarch64";
        return "native/" + os + "-" + arch;
    }

    /** This JVM's platform as os.name and os.arch say it, for messages. */
    static String platformDescription() {
        return "os.name=" + System.getProperty("os.name") + ", os.arch=" + System.getProperty("os.arch");
    }

    /** The jar's copy of the library for this platform, as a resource name. */
    static String resourceName() {
        return platformFolder() + "/" + System.mapLibraryName(NAME);
    }

    static synchronized void load() {
        if (loadedFrom != null) return;
        String explicit = System.getProperty(LIBRARY_PROPERTY);
        if (explicit != null && !explicit.isEmpty()) {
            String file = new File(explicit).getAbsolutePath();
            try {
                restricted(() -> System.load(file));
            } catch (NativeAccessDenied e) {
                throw e;
            } catch (UnsatisfiedLinkError e) {
                throw failure("cannot load the native library " + NAME + " from " + LIBRARY_PROPERTY
                        + "=" + explicit + ": " + e.getMessage(), e);
            }
            loadedFrom = LIBRARY_PROPERTY;
            return;
        }
        String resource = resourceName();
        ClassLoader loader = NativeLibrary.class.getClassLoader();
        try (InputStream in = loader == null ? null : loader.getResourceAsStream(resource)) {
            if (in != null) {
                loadResource(in, resource);
                loadedFrom = "resource " + resource;
                return;
            }
        } catch (IOException e) {
            throw failure("cannot load the native library " + NAME + ": reading the jar's " + resource
                    + " failed: " + e, e);
        }
        try {
            restricted(() -> System.loadLibrary(NAME));
            loadedFrom = "java.library.path";
        } catch (NativeAccessDenied e) {
            throw e;
        } catch (UnsatisfiedLinkError e) {
            String platform = platformFolder().substring("native/".length());
            String carried = PLATFORMS.contains(platform) ? ""
                    : " (no vantrel build is made for " + platform + ", " + platformDescription()
                            + "; release jars carry " + String.join(", ", PLATFORMS) + ")";
            throw failure("cannot load the native library " + NAME + "; tried resource " + resource
                    + ": not in the class path" + carried + "; System.loadLibrary(\"" + NAME
                    + "\") in java.library.path=" + System.getProperty("java.library.path") + ": "
                    + e.getMessage(), e);
        }
    }

    /** Extracts and loads the jar's copy, or fails saying why; the copy is removed either way. */
    private static void loadResource(InputStream in, String resource) {
        String what = "cannot load the native library " + NAME + " from the jar's " + resource;
        boolean windows = onWindows();
        Path folder = windows ? windowsFolder(what) : extractionFolder(what);
        Path copy;
        try {
            copy = windows ? windowsCopy(in, folder) : extractedCopy(in, folder);
        } catch (IOException e) {
            throw failure(what + ": extracting it into " + folder + " failed: " + extractionCause(e, folder)
                    + "; set -D" + TMPDIR_PROPERTY + " to a folder where it can be written, or -D"
                    + LIBRARY_PROPERTY + " to an installed " + System.mapLibraryName(NAME), e);
        }
        try {
            restricted(() -> System.load(copy.toString()));
            extractedIn = folder;
        } catch (NativeAccessDenied e) {
            throw e;
        } catch (UnsatisfiedLinkError e) {
            String cause = mountedNoexec(folder)
                    ? folder + " is on a file system mounted noexec, where no library can be loaded ("
                            + e.getMessage() + ")"
                    : e.getMessage();
            throw failure(what + ", extracted to " + copy + ": " + cause + "; set -D" + TMPDIR_PROPERTY
                    + " to a folder that allows executing files, or -D" + LIBRARY_PROPERTY
                    + " to an installed " + System.mapLibraryName(NAME), e);
        } finally {
            // Windows keeps a loaded DLL's file: that copy stays, for the next JVM to reuse.
            if (!windows) removeCopy(copy);
        }
    }

    /** What stopped the extraction, in plain words where the system's reason is a known one. */
    static String extractionCause(IOException e, Path folder) {
        String reason = e instanceof FileSystemException ? ((FileSystemException) e).getReason() : null;
        if (reason == null) reason = e.getMessage();
        if (reason == null) reason = e.toString();
        if (e instanceof AccessDeniedException || reason.contains("Permission denied"))
            return "no permission to create files there (" + e + ")";
        if (e instanceof NoSuchFileException) return "no such folder (" + e + ")";
        if (reason.contains("No space left") || reason.contains("Disk quota exceeded"))
            return "no space left there (" + reason + ")";
        if (reason.contains("File too large"))
            return "a file-size limit (ulimit -f) smaller than the library (" + reason + ")";
        return e.toString();
    }

    /**
     * Whether the folder lies on a mount with the noexec option, from /proc/self/mountinfo: the
     * mount whose mount point is the longest prefix of the folder's real path.
     */
    static boolean mountedNoexec(Path folder) {
        try {
            String real = folder.toRealPath().toString();
            String best = null;
            boolean noexec = false;
            for (String line : Files.readAllLines(Paths.get("/proc/self/mountinfo"))) {
                String[] fields = line.split(" ");
                if (fields.length < 6) continue;
                String point = unescapeMountPoint(fields[4]);
                boolean under = real.equals(point) || point.equals("/")
                        || real.startsWith(point.endsWith("/") ? point : point + "/");
                if (under && (best == null || point.length() >= best.length())) {
                    best = point;
                    noexec = Arrays.asList(fields[5].split(",")).contains("noexec");
                }
            }
            return noexec;
        } catch (IOException | RuntimeException e) {
            return false;  // no mount table to read: the loader's own message says the rest
        }
    }

    /** A mount point as mountinfo writes it: space, tab, newline and backslash as octal escapes. */
    private static String unescapeMountPoint(String field) {
        StringBuilder out = new StringBuilder();
        for (int i = 0; i < field.length(); i++) {
            char c = field.charAt(i);
            if (c == '\\' && i + 3 < field.length()) {
                out.append((char) Integer.parseInt(field.substring(i + 1, i + 4), 8));
                i += 3;
            } else {
                out.append(c);
            }
        }
        return out.toString();
    }

    /**
     * Runs System.load or System.loadLibrary. JDK 22 and later refuse them to code not granted
     * native access when run with --illegal-native-access=deny, by throwing
     * java.lang.IllegalCallerException (JDK 9+; these classes are built for Java 8, so it is
     * told by its name); that becomes an error saying which flag grants the access.
     */
    private static void restricted(Runnable load) {
        try {
            load.run();
        } catch (RuntimeException e) {
            if (!e.getClass().getName().equals("java.lang.IllegalCallerException")) throw e;
            throw new NativeAccessDenied(e);
        }
    }

    /** The JDK refused native access: no other way of loading can work either. */
    private static final class NativeAccessDenied extends UnsatisfiedLinkError {
        private static final long serialVersionUID = 1L;

        NativeAccessDenied(RuntimeException cause) {
            super("native access is denied to " + describeModule(false) + " (" + cause.getMessage()
                    + "); run java with --enable-native-access=" + describeModule(true)
                    + " (for java -jar, the manifest line Enable-Native-Access: ALL-UNNAMED)");
            initCause(cause);
        }
    }

    /**
     * The module holding these classes, as a description or as the value of
     * --enable-native-access: its name, or ALL-UNNAMED on the class path (or on Java 8).
     */
    private static String describeModule(boolean asFlagValue) {
        String name = null;
        try {
            Object module = Class.class.getMethod("getModule").invoke(NativeLibrary.class);
            name = (String) module.getClass().getMethod("getName").invoke(module);
        } catch (ReflectiveOperationException | RuntimeException e) {
            // No modules before Java 9: the class path.
        }
        if (asFlagValue) return name == null ? "ALL-UNNAMED" : name;
        return name == null ? "the class path (the unnamed module)" : "module " + name;
    }

    private static UnsatisfiedLinkError failure(String message, Throwable cause) {
        UnsatisfiedLinkError error = new UnsatisfiedLinkError(message);
        error.initCause(cause);
        return error;
    }

    /**
     * The folder to extract into, as the real path that was checked: {@code vantrel.tmpdir}
     * when set, else {@code java.io.tmpdir}, when it is safe (see {@link #unsafeBecause}). An
     * unsafe {@code vantrel.tmpdir} is refused, as it was chosen; an unsafe
     * {@code java.io.tmpdir} gives way to the first safe one of $XDG_RUNTIME_DIR, /tmp and
     * /var/tmp. With none, the load fails saying why and what to set. A folder that cannot be
     * resolved (it does not exist) is returned as given: the extraction then fails with that
     * reason.
     */
    static Path extractionFolder(String what) {
        String chosen = System.getProperty(TMPDIR_PROPERTY);
        boolean explicit = chosen != null && !chosen.isEmpty();
        String property = explicit ? TMPDIR_PROPERTY : "java.io.tmpdir";
        if (!explicit) chosen = System.getProperty("java.io.tmpdir");
        Path folder = Paths.get(chosen).toAbsolutePath();
        Checked given = check(folder);
        if (given.unsafe == null) return given.real;
        List<Path> others = explicit ? Collections.<Path>emptyList() : fallbackFolders(given.real);
        for (Path other : others) {
            if (!Files.isDirectory(other)) continue;
            Checked checked = check(other);
            if (checked.unsafe == null) return checked.real;
        }
        throw failure(what + ": " + property + "=" + chosen + " is refused for the extraction: " + given.unsafe
                + ", so another user could swap the library before it is loaded"
                + (others.isEmpty() ? "" : "; no other folder is safe either (tried " + others + ")")
                + "; set -D" + TMPDIR_PROPERTY + " to a folder that only you or root can change (every folder"
                + " above it too, or with the sticky bit), or -D" + LIBRARY_PROPERTY
                + " to an installed " + System.mapLibraryName(NAME), null);
    }

    /**
     * On Windows, the folder to extract into: {@code vantrel.tmpdir} when set, else
     * {@code %LOCALAPPDATA%\vantrel} (made when missing), else {@code java.io.tmpdir}; each only
     * when it is the user's own ({@link #notOwnBecause}). A refused {@code vantrel.tmpdir} fails
     * the load; a refused default gives way to the next.
     */
    static Path windowsFolder(String what) {
        String chosen = System.getProperty(TMPDIR_PROPERTY);
        List<String> refused = new ArrayList<>();
        List<String[]> candidates = new ArrayList<>();
        if (chosen != null && !chosen.isEmpty()) {
            candidates.add(new String[] {TMPDIR_PROPERTY, chosen});
        } else {
            String local = System.getenv("LOCALAPPDATA");
            if (local != null && !local.isEmpty())
                candidates.add(new String[] {"%LOCALAPPDATA%", Paths.get(local, NAME).toString()});
            candidates.add(new String[] {"java.io.tmpdir", System.getProperty("java.io.tmpdir")});
        }
        for (String[] candidate : candidates) {
            Path folder = Paths.get(candidate[1]).toAbsolutePath();
            try {
                if (candidate[0].equals("%LOCALAPPDATA%")) Files.createDirectories(folder);
                folder = folder.toRealPath();
            } catch (IOException e) {
                refused.add(candidate[0] + "=" + candidate[1] + " (" + e + ")");
                continue;
            }
            String unsafe = notOwnBecause(folder);
            if (unsafe == null) return folder;
            refused.add(candidate[0] + "=" + candidate[1] + " (" + unsafe + ")");
        }
        throw failure(what + ": no folder for the extraction is this user's own: " + String.join("; ", refused)
                + "; set -D" + TMPDIR_PROPERTY + " to a folder of your own, or -D" + LIBRARY_PROPERTY
                + " to an installed vantrel.dll", null);
    }

    /** Principals besides the folder's owner that may write in a user's own folder on Windows. */
    private static final List<String> TRUSTED = Arrays.asList(
            "SYSTEM", "ADMINISTRATORS", "CREATOR OWNER", "TRUSTEDINSTALLER");

    /**
     * Why another user could put a file of theirs in {@code folder} on Windows, or null when none
     * can: the folder belongs to another user (its owner is not {@code user.name}), or its ACL
     * lets a principal other than its owner, SYSTEM or the Administrators add or remove files in
     * it. The folders above it are not judged: on Windows a folder's ACL, not its parent's, says
     * who may rename what is in it.
     */
    static String notOwnBecause(Path folder) {
        String user = System.getProperty("user.name", "");
        String owner;
        try {
            owner = Files.getOwner(folder, LinkOption.NOFOLLOW_LINKS).getName();
        } catch (IOException | RuntimeException e) {
            return "its owner cannot be read (" + e + ")";
        }
        if (!accountName(owner).equalsIgnoreCase(user))
            return "it belongs to " + owner + ", not to " + user;
        java.nio.file.attribute.AclFileAttributeView view = Files.getFileAttributeView(folder,
                java.nio.file.attribute.AclFileAttributeView.class, LinkOption.NOFOLLOW_LINKS);
        if (view == null) return null;
        List<java.nio.file.attribute.AclEntry> acl;
        try {
            acl = view.getAcl();
        } catch (IOException | RuntimeException e) {
            return "its ACL cannot be read (" + e + ")";
        }
        for (java.nio.file.attribute.AclEntry entry : acl) {
            if (entry.type() != java.nio.file.attribute.AclEntryType.ALLOW) continue;
            Set<java.nio.file.attribute.AclEntryPermission> p = entry.permissions();
            boolean writes = p.contains(java.nio.file.attribute.AclEntryPermission.ADD_FILE)
                    || p.contains(java.nio.file.attribute.AclEntryPermission.ADD_SUBDIRECTORY)
                    || p.contains(java.nio.file.attribute.AclEntryPermission.DELETE_CHILD)
                    || p.contains(java.nio.file.attribute.AclEntryPermission.WRITE_ACL)
                    || p.contains(java.nio.file.attribute.AclEntryPermission.WRITE_OWNER);
            String who = accountName(entry.principal().getName());
            if (writes && !who.equalsIgnoreCase(user) && !TRUSTED.contains(who.toUpperCase(Locale.ROOT)))
                return "its ACL lets " + entry.principal().getName() + " change what is in it";
        }
        return null;
    }

    /** An account's name without its domain: "user" of "HOST\\user". */
    private static String accountName(String principal) {
        return principal.substring(principal.lastIndexOf('\\') + 1);
    }

    /**
     * On Windows, the copy of the bundled library in {@code folder}: the file
     * {@code vantrel-DIGEST\vantrel.dll}, DIGEST the start of the library's SHA-256, reused when
     * it holds these very bytes, else written anew under another name and moved into place.
     * Windows keeps a loaded DLL's file, so the copy is not removed after the load; the next JVM
     * with the same jar loads the same file.
     */
    static Path windowsCopy(InputStream in, Path folder) throws IOException {
        java.io.ByteArrayOutputStream read = new java.io.ByteArrayOutputStream();
        byte[] buffer = new byte[64 * 1024];
        for (int n; (n = in.read(buffer)) > 0;) read.write(buffer, 0, n);
        byte[] bytes = read.toByteArray();
        String digest;
        try {
            StringBuilder hex = new StringBuilder();
            for (byte b : java.security.MessageDigest.getInstance("SHA-256").digest(bytes))
                hex.append(String.format("%02x", b & 0xff));
            digest = hex.substring(0, 16);
        } catch (java.security.NoSuchAlgorithmException e) {
            throw new IOException(e);
        }
        Path dir = folder.resolve(NAME + "-" + digest);
        Files.createDirectories(dir);
        Path copy = dir.resolve(System.mapLibraryName(NAME));
        if (holds(copy, bytes)) return copy;
        Path part = Files.createTempFile(dir, NAME, ".part");
        try {
            Files.write(part, bytes);
            try {
                Files.move(part, copy, java.nio.file.StandardCopyOption.REPLACE_EXISTING,
                        java.nio.file.StandardCopyOption.ATOMIC_MOVE);
            } catch (IOException e) {
                if (!holds(copy, bytes)) throw e;  // else another JVM put the same bytes there first
            }
        } finally {
            Files.deleteIfExists(part);
        }
        return copy;
    }

    /** Whether {@code file} is a plain file holding exactly {@code bytes}. */
    private static boolean holds(Path file, byte[] bytes) {
        try {
            return Files.isRegularFile(file, LinkOption.NOFOLLOW_LINKS)
                    && Files.size(file) == bytes.length && Arrays.equals(Files.readAllBytes(file), bytes);
        } catch (IOException e) {
            return false;
        }
    }

    /** The folders tried when java.io.tmpdir is refused, but for that one. */
    private static List<Path> fallbackFolders(Path refused) {
        List<Path> folders = new ArrayList<>();
        String runtime = System.getenv("XDG_RUNTIME_DIR");
        if (runtime != null && runtime.startsWith("/")) folders.add(Paths.get(runtime));
        folders.add(Paths.get("/tmp"));
        folders.add(Paths.get("/var/tmp"));
        folders.remove(refused);
        return folders;
    }

    /** A folder's real path, and why it is unsafe for the extraction (null when it is safe). */
    static final class Checked {
        final Path real;
        final String unsafe;

        Checked(Path real, String unsafe) {
            this.real = real;
            this.unsafe = unsafe;
        }
    }

    private static final int TYPE_MASK = 0170000;
    private static final int FOLDER = 0040000;
    private static final int STICKY = 01000;

    /** The folder's real path and {@link #unsafeBecause} of it. */
    static Checked check(Path folder) {
        Path real;
        try {
            real = folder.toRealPath();
        } catch (IOException e) {
            return new Checked(folder, null);  // the extraction fails there with its own reason
        }
        return new Checked(real, unsafeBecause(real, ownUid()));
    }

    /**
     * Why another user could replace what is extracted below {@code real}, a path without links,
     * or null when none can: one of the folders from it up to the root belongs to another user
     * (but root), who may rename anything in it, or may be written by its group or by others
     * without the sticky bit, so that they may rename the new folder aside and put theirs in
     * its place before the library is loaded. A folder's group bits include what its ACL grants
     * (they are the ACL's mask), so a folder that an ACL opens to another user is refused too.
     * On a system with no POSIX attributes (Windows), nothing is checked.
     */
    static String unsafeBecause(Path real, int uid) {
        if (!real.getFileSystem().supportedFileAttributeViews().contains("unix")) return null;
        for (Path p = real; p != null; p = p.getParent()) {
            Map<String, Object> a;
            try {
                a = Files.readAttributes(p, "unix:mode,uid,gid", LinkOption.NOFOLLOW_LINKS);
            } catch (IOException | RuntimeException e) {
                return "the attributes of " + p + " cannot be read (" + e + ")";
            }
            int mode = (Integer) a.get("mode");
            int owner = (Integer) a.get("uid");
            if ((mode & TYPE_MASK) != FOLDER) return p + " is no longer a folder";
            if (owner != 0 && uid >= 0 && owner != uid)
                return p + " belongs to another user (uid " + owner + "), who may rename what is in it";
            if ((mode & STICKY) == 0 && (mode & 0022) != 0) {
                String who = (mode & 0020) != 0 ? "its group (gid " + a.get("gid") + ")" : "";
                if ((mode & 0002) != 0) who += (who.isEmpty() ? "" : " and ") + "every user";
                return p + " may be written by " + who + " and has no sticky bit";
            }
        }
        return null;
    }

    /**
     * The user id this process creates files as: from /proc/self/status on Linux (its file-system
     * uid), else from the JDK's UnixSystem; -1 when neither can tell.
     */
    static int ownUid() {
        try {
            for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
                if (line.startsWith("Uid:")) {
                    String[] ids = line.substring(4).trim().split("\\s+");
                    return Integer.parseInt(ids[ids.length - 1]);
                }
            }
        } catch (IOException | RuntimeException e) {
            // Not Linux: ask the JDK.
        }
        try {
            Class<?> unix = Class.forName("com.sun.security.auth.module.UnixSystem");
            return (int) (long) (Long) unix.getMethod("getUid").invoke(unix.getConstructor().newInstance());
        } catch (ReflectiveOperationException | RuntimeException | LinkageError e) {
            return -1;
        }
    }

    /**
     * Copies the bundled library into a new file in a new folder, both made with only the
     * owner's permissions (rwx------, which a umask can only narrow), so that no other user can
     * enter the folder to replace the file, whatever the umask and whoever else may write in
     * {@code folder}. The bytes go through the descriptor that created the file. The folder's
     * name says which process made it ({@link #ownerTag}), and leftovers of processes that died
     * before removing theirs are removed first ({@link #removeLeftovers}).
     */
    static Path extractedCopy(InputStream in, Path folder) throws IOException {
        Path privateFolder;
        FileAttribute<?>[] ownerOnly = {
            PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------"))};
        String prefix = NAME + "-" + ownerTag();
        try {
            privateFolder = Files.createTempDirectory(folder, prefix, ownerOnly);
        } catch (UnsupportedOperationException e) {  // a file system without POSIX permissions
            ownerOnly = new FileAttribute<?>[0];
            privateFolder = Files.createTempDirectory(folder, prefix);
        }
        int uid = ownUid();
        Path copy = privateFolder.resolve(System.mapLibraryName(NAME));
        Set<StandardOpenOption> options = EnumSet.of(StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE);
        try {
            if (ownerOnly.length > 0) verifyPrivate(privateFolder, uid);
            removeLeftovers(folder, uid);
            try (OutputStream out = Channels.newOutputStream(Files.newByteChannel(copy, options, ownerOnly))) {
                byte[] buffer = new byte[64 * 1024];
                for (int n; (n = in.read(buffer)) > 0;) out.write(buffer, 0, n);
            }
        } catch (IOException | RuntimeException e) {
            removeCopy(copy);
            throw e;
        }
        return copy;
    }

    /** The folder just made is a folder of this user's that no one else may enter, not a link. */
    private static void verifyPrivate(Path privateFolder, int uid) throws IOException {
        if (!privateFolder.getFileSystem().supportedFileAttributeViews().contains("unix")) return;
        Map<String, Object> a = Files.readAttributes(privateFolder, "unix:mode,uid", LinkOption.NOFOLLOW_LINKS);
        int mode = (Integer) a.get("mode");
        if ((mode & TYPE_MASK) != FOLDER || (mode & 0077) != 0 || (uid >= 0 && (Integer) a.get("uid") != uid))
            throw new IOException(privateFolder + " is not the private folder just made (mode "
                    + Integer.toOctalString(mode) + ", uid " + a.get("uid") + ")");
    }

    /**
     * What names the process in its extraction folder's name: "NS-PID-START-", its pid
     * namespace, process id and start time (in clock ticks since boot), from /proc; so that a
     * later extraction can tell a folder whose process is gone from one whose process still
     * runs, even when the process id has been reused. Empty where /proc has no such facts: such
     * folders are never taken for leftovers.
     */
    static String ownerTag() {
        try {
            String pid = Files.readSymbolicLink(Paths.get("/proc/self")).toString();
            return pidNamespace() + "-" + pid + "-" + startTime(pid) + "-";
        } catch (IOException | RuntimeException e) {
            return "";
        }
    }

    /** This process's pid namespace, as the number in /proc/self/ns/pid's "pid:[N]". */
    private static String pidNamespace() throws IOException {
        String link = Files.readSymbolicLink(Paths.get("/proc/self/ns/pid")).toString();
        String number = link.replaceAll("[^0-9]", "");
        if (number.isEmpty()) throw new IOException("no pid namespace in " + link);
        return number;
    }

    /**
     * A process's start time, field 22 of /proc/PID/stat (after the command name, which may
     * hold spaces and parentheses); NoSuchFileException when there is no such process.
     */
    static String startTime(String pid) throws IOException {
        String stat = new String(Files.readAllBytes(Paths.get("/proc", pid, "stat")), StandardCharsets.US_ASCII);
        String[] fields = stat.substring(stat.lastIndexOf(')') + 2).trim().split(" ");
        if (fields.length < 20 || !fields[19].matches("[0-9]+")) throw new IOException("no start time in " + stat);
        return fields[19];
    }

    /** An extraction folder's name: vantrel-NS-PID-START-RANDOM. */
    private static final Pattern EXTRACTION_FOLDER = Pattern.compile(NAME + "-([0-9]+)-([0-9]+)-([0-9]+)-[0-9]+");

    /**
     * Removes the extraction folders in {@code folder} that processes of this user, in this pid
     * namespace, made and left when they died before loading (a kill during the extraction):
     * folders whose process id no longer runs, or runs a process started later. A folder of
     * another pid namespace, of another user, or that is a link is left alone; so is one holding
     * a folder or another user's file. Links in a leftover are removed, never followed. Never
     * fails the load: what cannot be removed stays.
     */
    static void removeLeftovers(Path folder, int uid) {
        String tag = ownerTag();
        if (tag.isEmpty() || uid < 0) return;
        String namespace = tag.substring(0, tag.indexOf('-'));
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(folder, NAME + "-*")) {
            for (Path entry : entries) {
                Matcher m = EXTRACTION_FOLDER.matcher(entry.getFileName().toString());
                if (m.matches() && m.group(1).equals(namespace) && !alive(m.group(2), m.group(3)))
                    removeLeftover(entry, uid);
            }
        } catch (IOException | RuntimeException e) {
            // Cleaning is a courtesy: the load goes on.
        }
    }

    /**
     * Whether the process PID that named its folder with START still runs; when unsure, yes. A
     * process now holding PID that started after START is another: the id can be given again
     * only after the owner died, and the owner read START while it ran. One that started at
     * START or before is the owner, even when its START is a little later than what the kernel
     * shows to others (under qemu-user, which makes up its own /proc/self/stat, by a tick).
     */
    private static boolean alive(String pid, String start) {
        try {
            return Long.parseLong(startTime(pid)) <= Long.parseLong(start);
        } catch (NoSuchFileException e) {
            return false;
        } catch (IOException | RuntimeException e) {
            return true;
        }
    }

    private static void removeLeftover(Path leftover, int uid) throws IOException {
        if (!ownedFile(leftover, uid, true)) return;
        List<Path> inside = new ArrayList<>();
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(leftover)) {
            for (Path p : entries) {
                if (!ownedFile(p, uid, false)) return;
                inside.add(p);
            }
        }
        for (Path p : inside) Files.deleteIfExists(p);  // a link itself, not what it names
        Files.deleteIfExists(leftover);
    }

    /** Whether p, not followed if a link, is this user's, and a folder (or not a folder). */
    private static boolean ownedFile(Path p, int uid, boolean folder) throws IOException {
        Map<String, Object> a = Files.readAttributes(p, "unix:mode,uid", LinkOption.NOFOLLOW_LINKS);
        boolean isFolder = ((Integer) a.get("mode") & TYPE_MASK) == FOLDER;
        return (Integer) a.get("uid") == uid && isFolder == folder;
    }

    /** A loaded library no longer needs its file, nor its folder. */
    static void removeCopy(Path copy) {
        for (Path p : new Path[] {copy, copy.getParent()}) {
            try {
                Files.deleteIfExists(p);
            } catch (IOException e) {
                p.toFile().deleteOnExit();
            }
        }
    }
}

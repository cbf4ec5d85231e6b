package libpng;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.channels.Channels;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Arrays;
import java.util.EnumSet;
import java.util.Locale;
import java.util.Set;

/**
 * Loads the native library {@code vantrel} once, for {@link PNG}.
 *
 * <p>In order: the file named by the property {@code vantrel.library.path}, when set (and
 * nothing else: a wrong path fails with its reason); the copy for this platform carried in
 * the jar under {@code native/OS-ARCH/}, extracted into a new folder that only this process's
 * user may enter, in {@code vantrel.tmpdir} or {@code java.io.tmpdir}; and only when the jar
 * carries no copy for this platform, {@code System.loadLibrary("vantrel")} from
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

    private NativeLibrary() {}

    /** The resource folder of this platform's bundled library, such as "native/linux-x86_64". */
    static String platformFolder() {
        String os = System.getProperty("os.name", "").toLowerCase(Locale.ROOT);
        String arch = System.getProperty("os.arch", "").toLowerCase(Locale.ROOT);
        if (os.startsWith("linux")) os = "linux";
        else if (os.startsWith("mac") || os.startsWith("darwin")) os = "macos";
        else if (os.startsWith("windows")) os = "windows";
        if (arch.equals("amd64") || arch.equals("x86_64")) arch = "x86_64";
        else if (arch.equals("arm64")) arch = "aarch64";
        return "native/" + os + "-" + arch;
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
            throw failure("cannot load the native library " + NAME + "; tried resource " + resource
                    + ": not in the class path; System.loadLibrary(\"" + NAME + "\") in java.library.path="
                    + System.getProperty("java.library.path") + ": " + e.getMessage(), e);
        }
    }

    /** Extracts and loads the jar's copy, or fails saying why; the copy is removed either way. */
    private static void loadResource(InputStream in, String resource) {
        Path folder = extractionFolder();
        String what = "cannot load the native library " + NAME + " from the jar's " + resource;
        Path copy;
        try {
            copy = extractedCopy(in, folder);
        } catch (IOException e) {
            throw failure(what + ": extracting it into " + folder + " failed: " + extractionCause(e, folder)
                    + "; set -D" + TMPDIR_PROPERTY + " to a folder where it can be written, or -D"
                    + LIBRARY_PROPERTY + " to an installed libvantrel.so", e);
        }
        try {
            restricted(() -> System.load(copy.toString()));
        } catch (NativeAccessDenied e) {
            throw e;
        } catch (UnsatisfiedLinkError e) {
            String cause = mountedNoexec(folder)
                    ? folder + " is on a file system mounted noexec, where no library can be loaded ("
                            + e.getMessage() + ")"
                    : e.getMessage();
            throw failure(what + ", extracted to " + copy + ": " + cause + "; set -D" + TMPDIR_PROPERTY
                    + " to a folder that allows executing files, or -D" + LIBRARY_PROPERTY
                    + " to an installed libvantrel.so", e);
        } finally {
            removeCopy(copy);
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

    private static Path extractionFolder() {
        String folder = System.getProperty(TMPDIR_PROPERTY);
        if (folder == null || folder.isEmpty()) folder = System.getProperty("java.io.tmpdir");
        return Paths.get(folder).toAbsolutePath();
    }

    /**
     * Copies the bundled library into a new file in a new folder, both made with only the
     * owner's permissions (rwx------, which a umask can only narrow), so that no other user can
     * enter the folder to replace the file, whatever the umask and whoever else may write in
     * {@code folder}. The bytes go through the descriptor that created the file.
     */
    static Path extractedCopy(InputStream in, Path folder) throws IOException {
        Path privateFolder;
        FileAttribute<?>[] ownerOnly = {
            PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------"))};
        try {
            privateFolder = Files.createTempDirectory(folder, NAME + "-", ownerOnly);
        } catch (UnsupportedOperationException e) {  // a file system without POSIX permissions
            ownerOnly = new FileAttribute<?>[0];
            privateFolder = Files.createTempDirectory(folder, NAME + "-");
        }
        Path copy = privateFolder.resolve(System.mapLibraryName(NAME));
        Set<StandardOpenOption> options = EnumSet.of(StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE);
        try (OutputStream out = Channels.newOutputStream(Files.newByteChannel(copy, options, ownerOnly))) {
            byte[] buffer = new byte[64 * 1024];
            for (int n; (n = in.read(buffer)) > 0;) out.write(buffer, 0, n);
        } catch (IOException | RuntimeException e) {
            removeCopy(copy);
            throw e;
        }
        return copy;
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

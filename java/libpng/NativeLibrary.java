package libpng;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * Loads the native library {@code vantrel} once, for {@link PNG}.
 *
 * <p>In order: the file named by the property {@code vantrel.library.path}, when set (and
 * nothing else: a wrong path fails with its reason); the copy for this platform carried in
 * the jar under {@code native/OS-ARCH/}, extracted to a private file in {@code vantrel.tmpdir} or
 * {@code java.io.tmpdir}; {@code System.loadLibrary("vantrel")} from
 * {@code java.library.path}. The jar's copy goes first so that another library of the same
 * name installed elsewhere never stands in for the one built with these classes.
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
        List<String> tried = new ArrayList<>();
        String resource = platformFolder() + "/" + System.mapLibraryName(NAME);
        if (loadResource(resource, tried)) {
            loadedFrom = "resource " + resource;
            return;
        }
        try {
            restricted(() -> System.loadLibrary(NAME));
            loadedFrom = "java.library.path";
            return;
        } catch (NativeAccessDenied e) {
            throw e;
        } catch (UnsatisfiedLinkError e) {
            tried.add("System.loadLibrary(\"" + NAME + "\") in java.library.path="
                    + System.getProperty("java.library.path") + ": " + e.getMessage());
        }
        throw new UnsatisfiedLinkError("cannot load the native library " + NAME + "; tried "
                + String.join("; ", tried));
    }

    /** Extracts and loads the jar's copy; false, with the reason in tried, when that fails. */
    private static boolean loadResource(String resource, List<String> tried) {
        ClassLoader loader = NativeLibrary.class.getClassLoader();
        try (InputStream in = loader == null ? null : loader.getResourceAsStream(resource)) {
            if (in == null) {
                tried.add("resource " + resource + ": not in the class path");
                return false;
            }
            Path folder = extractionFolder();
            Path copy = extractedCopy(in, folder, resource.substring(resource.lastIndexOf('.')));
            try {
                restricted(() -> System.load(copy.toString()));
                return true;
            } catch (NativeAccessDenied e) {
                throw e;
            } catch (UnsatisfiedLinkError e) {
                tried.add("resource " + resource + " extracted to " + copy + ": " + e.getMessage()
                        + " (if " + folder + " is mounted noexec, set -D" + TMPDIR_PROPERTY
                        + " to a folder that allows executing files, or -D" + LIBRARY_PROPERTY
                        + " to an installed libvantrel.so)");
                return false;
            } finally {
                removeCopy(copy);
            }
        } catch (IOException e) {
            tried.add("resource " + resource + ": " + e + " (set -D" + TMPDIR_PROPERTY
                    + " to a writable folder)");
            return false;
        }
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

    /** Copies the bundled library to a new file in folder that only this user can read. */
    private static Path extractedCopy(InputStream in, Path folder, String suffix) throws IOException {
        Path copy;
        try {
            copy = Files.createTempFile(folder, NAME + "-", suffix,
                    PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        } catch (UnsupportedOperationException e) {
            copy = Files.createTempFile(folder, NAME + "-", suffix);
        }
        try {
            Files.copy(in, copy, StandardCopyOption.REPLACE_EXISTING);
        } catch (IOException e) {
            removeCopy(copy);
            throw e;
        }
        return copy;
    }

    /** A loaded library no longer needs its file where the system allows removing it. */
    private static void removeCopy(Path copy) {
        try {
            Files.deleteIfExists(copy);
        } catch (IOException e) {
            copy.toFile().deleteOnExit();
        }
    }
}

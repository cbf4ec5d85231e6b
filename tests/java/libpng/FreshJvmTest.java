package libpng;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

import org.junit.jupiter.api.Test;

/** Behaviour that needs a new JVM: the first load of the module, and finding the library. */
class FreshJvmTest {
    static final String JAR = System.getProperty("vantrel.jar");
    static final String CLASSES_JAR = System.getProperty("vantrel.classesJar");
    static final String TESTS_JAR = System.getProperty("vantrel.testsJar");
    static final String LIBRARY_DIR = System.getProperty("java.library.path");
    static final String NO_LIBRARY_DIR = "-Djava.library.path=/nonexistent";

    /** Runs FreshModuleMain in a new JVM with -Xcheck:jni; returns what it printed. */
    static String runFresh(String classPath, String jvmOption, String... args)
            throws IOException, InterruptedException {
        String java = System.getProperty("java.home") + File.separator + "bin" + File.separator + "java";
        List<String> command = new ArrayList<>(Arrays.asList(java, "-Xcheck:jni", jvmOption,
                "-cp", classPath, "libpng.FreshModuleMain"));
        command.addAll(Arrays.asList(args));
        Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertEquals(0, p.waitFor(), out);
        assertTrue(!out.contains("WARNING in native method"), out);
        return out;
    }

    @Test
    void firstLoadOfAMissingFileReportsZeroByZeroAndFetchesNothing() throws Exception {
        assertEquals("0 x 0 -7.0\n", runFresh(JAR + File.pathSeparator + TESTS_JAR,
                "-Djava.library.path=" + LIBRARY_DIR, "first-load", "/no/such/file.png"));
    }

    @Test
    void findsTheLibraryInJavaLibraryPath() throws Exception {
        assertEquals("loaded from java.library.path, read 3 x 2, red[5] 1.0\n",
                runFresh(CLASSES_JAR + File.pathSeparator + TESTS_JAR,
                        "-Djava.library.path=" + LIBRARY_DIR, "round-trip"));
    }

    @Test
    void findsTheLibraryInTheJarAlone() throws Exception {
        assertEquals("loaded from resource " + NativeLibrary.platformFolder() + "/libvantrel.so, read 3 x 2, red[5] 1.0\n",
                runFresh(JAR + File.pathSeparator + TESTS_JAR, NO_LIBRARY_DIR, "round-trip"));
    }

    @Test
    void findsTheLibraryNamedByTheProperty() throws Exception {
        assertEquals("loaded from vantrel.library.path, read 3 x 2, red[5] 1.0\n",
                runFresh(CLASSES_JAR + File.pathSeparator + TESTS_JAR,
                        "-Dvantrel.library.path=" + System.getProperty("vantrel.libraryFile"), "round-trip"));
    }

    @Test
    void saysWhatWasTriedWhenNothingWorks() throws Exception {
        String out = runFresh(CLASSES_JAR + File.pathSeparator + TESTS_JAR, NO_LIBRARY_DIR, "round-trip");
        assertTrue(out.startsWith("UnsatisfiedLinkError: cannot load the native library vantrel"), out);
        assertTrue(out.contains("java.library.path=/nonexistent"), out);
        assertTrue(out.contains("resource " + NativeLibrary.platformFolder() + "/libvantrel.so: not in the class path"), out);
    }
}

package libpng;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.File;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Behaviour that needs a new JVM: the first load of the module, and finding the library. */
class FreshJvmTest {
    static final String JAR = System.getProperty("vantrel.jar");
    static final String CLASSES_JAR = System.getProperty("vantrel.classesJar");
    static final String TESTS_JAR = System.getProperty("vantrel.testsJar");
    static final String LIBRARY_DIR = System.getProperty("java.library.path");
    static final String LIBRARY_FILE = System.getProperty("vantrel.libraryFile");
    static final String NO_LIBRARY_DIR = "-Djava.library.path=/nonexistent";
    static final String THIS_JAVA = Child.THIS_JAVA;
    /** A JDK 22 or later, which restricts native access; empty when the build found none. */
    static final String MODERN_JAVA = System.getProperty("vantrel.modernJava", "");
    static final String RESOURCE = "resource " + NativeLibrary.resourceName();
    static final String ROUND_TRIP = ", read 3 x 2, red[5] 1.0\n";

    @TempDir Path dir;

    /** Runs a main class in a new JVM with -Xcheck:jni; returns what it printed, with no warning. */
    static String run(String java, List<String> options, String main, String... args)
            throws IOException, InterruptedException {
        String out = Child.bare(java).options(options).mergeErrors().run(main, args).out;
        assertFalse(out.contains("WARNING"), out);
        return out;
    }

    /**
     * This JVM's native-access options (the suite also runs on JDK 22+ under deny), for a new
     * JVM of this JDK, with the access granted to the given module instead.
     */
    static List<String> sameNativeAccess(String grant) {
        List<String> options = new ArrayList<>();
        for (String arg : ManagementFactory.getRuntimeMXBean().getInputArguments()) {
            if (arg.startsWith("--illegal-native-access")) options.add(arg);
            if (arg.startsWith("--enable-native-access")) options.add("--enable-native-access=" + grant);
        }
        return options;
    }

    /** Runs FreshModuleMain on the given class path in a new JVM of this JDK. */
    static String runFresh(String classPath, String jvmOption, String... args)
            throws IOException, InterruptedException {
        List<String> options = sameNativeAccess("ALL-UNNAMED");
        options.addAll(Arrays.asList(jvmOption, "-cp", classPath));
        return run(THIS_JAVA, options, "libpng.FreshModuleMain", args);
    }

    static String classPath(String... entries) {
        return String.join(File.pathSeparator, entries);
    }

    static void assumeModernJava() {
        assumeTrue(!MODERN_JAVA.isEmpty(), "no JDK 22 or later was found when configuring the build"
                + " (looked in JAVA_HOME and /usr/lib/jvm; set VANTREL_MODERN_JAVA to one)");
    }

    @Test
    void firstLoadOfAMissingFileReportsZeroByZeroAndFetchesNothing() throws Exception {
        assertEquals("0 x 0 -7.0\n", runFresh(classPath(JAR, TESTS_JAR),
                "-Djava.library.path=" + LIBRARY_DIR, "first-load", "/no/such/file.png"));
    }

    static Stream<Arguments> whereTheLibraryIsFound() {
        return Stream.of(
                Arguments.of("the jar alone", classPath(JAR, TESTS_JAR), NO_LIBRARY_DIR, RESOURCE),
                Arguments.of("the jar's copy before another in java.library.path",
                        classPath(JAR, TESTS_JAR), "-Djava.library.path=" + LIBRARY_DIR, RESOURCE),
                Arguments.of("java.library.path for classes without a copy",
                        classPath(CLASSES_JAR, TESTS_JAR), "-Djava.library.path=" + LIBRARY_DIR, "java.library.path"),
                Arguments.of("the property before the jar's copy", classPath(JAR, TESTS_JAR),
                        "-Dvantrel.library.path=" + LIBRARY_FILE, "vantrel.library.path"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource
    void whereTheLibraryIsFound(String name, String classPath, String option, String loadedFrom) throws Exception {
        assertEquals("loaded from " + loadedFrom + ROUND_TRIP, runFresh(classPath, option, "round-trip"));
    }

    @Test
    void saysWhatWasTriedWhenNothingWorks() throws Exception {
        String out = runFresh(classPath(CLASSES_JAR, TESTS_JAR), NO_LIBRARY_DIR, "round-trip");
        assertTrue(out.startsWith("UnsatisfiedLinkError: cannot load the native library vantrel"), out);
        assertTrue(out.contains("java.library.path=/nonexistent"), out);
        assertTrue(out.contains(RESOURCE + ": not in the class path"), out);
    }

    @Test
    void aWrongExplicitPathFailsWithItsReasonAndNoFallback() throws Exception {
        String wrong = dir.resolve(System.mapLibraryName("vantrel")).toString();
        String out = runFresh(classPath(JAR, TESTS_JAR), "-Dvantrel.library.path=" + wrong, "round-trip");
        assertTrue(out.startsWith("UnsatisfiedLinkError: cannot load the native library vantrel from "
                + "vantrel.library.path=" + wrong + ": "), out);
        assertFalse(out.contains("loaded from"), out);
    }

    @Test
    void extractsIntoVantrelTmpdirAndLeavesNothingThere() throws Exception {
        Path folder = Files.createDirectory(dir.resolve("extract"));
        assertEquals("loaded from " + RESOURCE + ROUND_TRIP, runFresh(classPath(JAR, TESTS_JAR),
                "-Dvantrel.tmpdir=" + folder, "round-trip"));
        if (Child.WINDOWS) {
            // Windows keeps a loaded DLL's file: the one copy, named by its digest, serves the
            // next JVM too.
            List<Path> kept = listed(folder);
            assertEquals(1, kept.size(), kept.toString());
            assertTrue(kept.get(0).getFileName().toString().matches("vantrel-[0-9a-f]{16}"), kept.toString());
            assertEquals(Arrays.asList(kept.get(0).resolve("vantrel.dll")), listed(kept.get(0)));
            assertEquals("loaded from " + RESOURCE + ROUND_TRIP, runFresh(classPath(JAR, TESTS_JAR),
                    "-Dvantrel.tmpdir=" + folder, "round-trip"));
            assertEquals(kept, listed(folder), "the next JVM loads the same copy");
            return;
        }
        try (Stream<Path> left = Files.list(folder)) {
            assertEquals(0, left.count(), "the extracted copy is removed once loaded");
        }
    }

    static List<Path> listed(Path folder) throws IOException {
        try (Stream<Path> entries = Files.list(folder)) {
            return entries.sorted().collect(java.util.stream.Collectors.toList());
        }
    }

    /**
     * A copy in the class path that cannot be loaded (damaged) fails with the loader's reason
     * and both properties, and the library in java.library.path is not loaded instead; the
     * folder is not mounted noexec, so the error does not say it is.
     */
    @Test
    void aCopyThatDoesNotLoadSaysWhyAndNoOtherLibraryStandsIn() throws Exception {
        Path resources = dir.resolve("resources");
        Path copy = resources.resolve(NativeLibrary.platformFolder()).resolve(System.mapLibraryName("vantrel"));
        Files.createDirectories(copy.getParent());
        Files.write(copy, "not a shared object".getBytes(StandardCharsets.US_ASCII));
        String out = runFresh(classPath(resources.toString(), CLASSES_JAR, TESTS_JAR),
                "-Djava.library.path=" + LIBRARY_DIR, "round-trip");
        // (HotSpot may first print a warning of its own about the failed load.)
        assertTrue(out.contains("UnsatisfiedLinkError: cannot load the native library vantrel from the jar's "
                + NativeLibrary.resourceName() + ", extracted to "), out);
        for (String hint : new String[] {"-Dvantrel.tmpdir", "-Dvantrel.library.path"}) {
            assertTrue(out.contains(hint), hint + " in " + out);
        }
        assertFalse(out.contains("mounted noexec"), out);
        assertFalse(out.contains("loaded from"), out);
    }

    @Test
    void aMissingVantrelTmpdirIsNamed() throws Exception {
        String missing = dir.resolve("missing").toString();
        List<String> options = sameNativeAccess("ALL-UNNAMED");
        options.addAll(Arrays.asList("-Dvantrel.tmpdir=" + missing, NO_LIBRARY_DIR, "-cp", classPath(JAR, TESTS_JAR)));
        String out = run(THIS_JAVA, options, "libpng.FreshModuleMain", "round-trip");
        assertTrue(out.contains(missing) && out.contains("-Dvantrel.tmpdir"), out);
    }

    /** The jar's module name holds whatever the jar file is called. */
    @Test
    void worksOnTheModulePathUnderItsModuleName() throws Exception {
        Path jar = Files.copy(Path.of(JAR), dir.resolve("vantrel-linux-x86_64.jar"));
        List<String> options = sameNativeAccess("vantrel");
        options.addAll(Arrays.asList("-p", jar.toString(), "--add-modules", "vantrel", "-cp", TESTS_JAR));
        assertEquals("module vantrel" + ROUND_TRIP, run(THIS_JAVA, options, "modulepath.ModulePathMain"));
    }

    /**
     * On a runtime of java.base alone (a headless server's jlinked image: no java.desktop),
     * the library loads and saves and reads; only the BufferedImage conversions need AWT.
     */
    @Test
    void worksWithoutTheDesktopModule() throws Exception {
        List<String> options = sameNativeAccess("vantrel");
        options.addAll(Arrays.asList("-p", JAR, "--add-modules", "vantrel", "--limit-modules", "vantrel",
                "-cp", TESTS_JAR));
        assertEquals("module vantrel" + ROUND_TRIP, run(THIS_JAVA, options, "modulepath.ModulePathMain"));
    }

    static Stream<Arguments> grantedNativeAccess() {
        return Stream.of(
                Arguments.of("class path", "ALL-UNNAMED", Arrays.asList("-cp", classPath(JAR, TESTS_JAR)),
                        "libpng.FreshModuleMain", "loaded from " + RESOURCE + ROUND_TRIP),
                Arguments.of("module path", "vantrel",
                        Arrays.asList("-p", JAR, "--add-modules", "vantrel", "-cp", TESTS_JAR),
                        "modulepath.ModulePathMain", "module vantrel" + ROUND_TRIP));
    }

    /** On JDK 22 and later the documented flag lets the library load with no warning, even under deny. */
    @ParameterizedTest(name = "{0}")
    @MethodSource
    void grantedNativeAccess(String name, String grant, List<String> path, String main, String expected)
            throws Exception {
        assumeModernJava();
        for (String mode : new String[] {"warn", "deny"}) {
            List<String> options = new ArrayList<>(Arrays.asList(
                    "--illegal-native-access=" + mode, "--enable-native-access=" + grant, NO_LIBRARY_DIR));
            options.addAll(path);
            assertEquals(expected, run(MODERN_JAVA, options, main, "round-trip"), mode);
        }
    }

    @Test
    void deniedNativeAccessSaysWhichFlagToAdd() throws Exception {
        assumeModernJava();
        String out = run(MODERN_JAVA, Arrays.asList("--illegal-native-access=deny", "-cp", classPath(JAR, TESTS_JAR)),
                "libpng.FreshModuleMain", "round-trip");
        assertTrue(out.startsWith("UnsatisfiedLinkError: native access is denied to the class path"), out);
        assertTrue(out.contains("--enable-native-access=ALL-UNNAMED"), out);
    }
}

package libpng;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assumptions.assumeFalse;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CompletableFuture;

/**
 * The tests' one way to start a new JVM: one of the test mains under -Xcheck:jni, with its
 * output and errors apart (or merged), failing the test unless it exits with 0. By default a
 * JVM of this JDK with the build's library and class path; {@link #bare} starts a given java
 * with nothing but the options the test gives, for the tests of how the library is found.
 */
final class Child {
    static final boolean ROOT = "root".equals(System.getProperty("user.name"));
    static final List<String> AS_NOBODY = Arrays.asList("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups");
    static final String THIS_JAVA = System.getProperty("java.home") + File.separator + "bin" + File.separator + "java";
    static final boolean WINDOWS = NativeLibrary.onWindows();
    /**
     * JVM options every child gets before its own, from {@code vantrel.childJvmOptions} (one
     * string, split at spaces): under wine, {@code -XX:ActiveProcessorCount=N}, without which
     * each JVM warns that wine has no process group affinity, in the output the tests read.
     */
    static final List<String> CHILD_JVM_OPTIONS = childJvmOptions();

    private static List<String> childJvmOptions() {
        String given = System.getProperty("vantrel.childJvmOptions", "").trim();
        return given.isEmpty() ? new ArrayList<>() : Arrays.asList(given.split(" +"));
    }

    /** Skips the test on Windows, which lacks what it needs of POSIX (named by {@code what}). */
    static void posixOnly(String what) {
        assumeFalse(WINDOWS, "on Windows: " + what);
    }

    /** Whether this Windows is wine ({@code vantrel.wine}, set by .ci/windows_test.sh). */
    static final boolean WINE = !System.getProperty("vantrel.wine", "").isEmpty();

    /**
     * The system's words for a failure, as Linux (strerror), Windows (FormatMessage) or wine's
     * FormatMessage (its own texts for the same errors) says them.
     */
    static String words(String linux, String windows, String wine) {
        return !WINDOWS ? linux : WINE ? wine : windows;
    }

    final List<String> prefix = new ArrayList<>();
    final List<String> jvmOptions = new ArrayList<>();
    final Map<String, String> environment = new java.util.HashMap<>();
    String limits = "";
    private String java = THIS_JAVA;
    private boolean buildSettings = true;
    private boolean mergeErrors;

    /**
     * A child running {@code java} with -Xcheck:jni and only the options given to it: not the
     * build's library, class path or native-access options.
     */
    static Child bare(String java) {
        Child child = new Child();
        child.java = java;
        child.buildSettings = false;
        return child;
    }

    Child options(List<String> options) {
        jvmOptions.addAll(options);
        return this;
    }

    /** The child runs as {@code user} (runuser: this JVM must be root). */
    Child asUser(String user) {
        prefix.addAll(Arrays.asList("runuser", "-u", user, "--"));
        return this;
    }

    /** Its standard error goes into its output, in the order printed; {@code err} is empty. */
    Child mergeErrors() {
        mergeErrors = true;
        return this;
    }

    /** The child runs as the user nobody, when this JVM is root; skips the test when it cannot. */
    Child asNobody() throws IOException, InterruptedException {
        if (!ROOT) return this;
        List<String> check = new ArrayList<>(AS_NOBODY);
        check.addAll(Arrays.asList("bash", "-c", "for f; do test -r \"$f\" || exit 1; done", "bash",
                System.getProperty("java.library.path")));
        check.addAll(Arrays.asList(System.getProperty("vantrel.classpath").split(File.pathSeparator)));
        int readable;
        try {
            readable = new ProcessBuilder(check).inheritIO().start().waitFor();
        } catch (IOException e) {
            readable = -1; // no setpriv
        }
        assumeTrue(readable == 0, "the build cannot be read by the user nobody (or setpriv is missing), "
                + "and root passes every permission check");
        prefix.addAll(AS_NOBODY);
        return this;
    }

    /** Shell commands run before the JVM starts, such as {@code ulimit -f 256;}. */
    Child limits(String commands) {
        limits = commands;
        return this;
    }

    Child env(String name, String value) {
        environment.put(name, value);
        return this;
    }

    /** What the child printed: its standard output and its standard error. */
    static final class Output {
        final String out;
        final String err;

        Output(String out, String err) {
            this.out = out;
            this.err = err;
        }

        List<String> lines() {
            return out.isEmpty() ? new ArrayList<>() : Arrays.asList(out.split("\n"));
        }
    }

    /**
     * Runs {@code main} with -Xcheck:jni (its complaints land on the output), after the shell
     * commands of {@link #limits}. By default with the build's library and class path and
     * this JVM's native-access options, and SIGXFSZ ignored, so a file-size limit makes
     * writes fail with EFBIG as a full disk does. Fails unless it exits with 0.
     */
    Output run(String main, String... args) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(prefix);
        if (!limits.isEmpty()) posixOnly("the child's limits (" + limits + ") are a POSIX shell's");
        if (buildSettings) {
            // On Windows the JVM starts directly: no shell, no signals to ignore.
            if (!WINDOWS) command.addAll(Arrays.asList("bash", "-c", "trap '' XFSZ; " + limits + " exec \"$@\"", "bash"));
            command.addAll(Arrays.asList(java, "-Xcheck:jni", "-XX:-UsePerfData",
                    "-Djava.library.path=" + System.getProperty("java.library.path"),
                    "-cp", System.getProperty("vantrel.classpath")));
            command.addAll(CHILD_JVM_OPTIONS);
            // The build's library file, not the jar's copy: a file-size limit or a full disk would
            // stop the extraction of that copy before the test's own write.
            String library = System.getProperty("vantrel.libraryFile");
            if (library != null && !library.isEmpty()) command.add("-D" + PNG.LIBRARY_PROPERTY + "=" + library);
            command.addAll(FreshJvmTest.sameNativeAccess("ALL-UNNAMED"));
        } else {
            if (!limits.isEmpty()) command.addAll(Arrays.asList("sh", "-c", limits + " exec \"$0\" \"$@\""));
            command.addAll(Arrays.asList(java, "-Xcheck:jni"));
            command.addAll(CHILD_JVM_OPTIONS);
        }
        command.addAll(jvmOptions);
        command.add(main);
        command.addAll(Arrays.asList(args));
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(mergeErrors);
        builder.environment().putAll(environment);
        Process p = builder.start();
        CompletableFuture<String> err = CompletableFuture.supplyAsync(() -> text(p.getErrorStream()));
        String out = text(p.getInputStream());
        Output output = new Output(out, err.join());
        assertEquals(0, p.waitFor(), output.out + output.err);
        return output;
    }

    static String text(InputStream in) {
        try {
            ByteArrayOutputStream bytes = new ByteArrayOutputStream();
            byte[] buffer = new byte[8192];
            for (int n; (n = in.read(buffer)) > 0; ) bytes.write(buffer, 0, n);
            String text = new String(bytes.toByteArray(), StandardCharsets.UTF_8);
            // A Windows JVM ends its lines with CR LF.
            return WINDOWS ? text.replace("\r\n", "\n") : text;
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }
}

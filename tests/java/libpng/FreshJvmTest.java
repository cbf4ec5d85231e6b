package libpng;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

import org.junit.jupiter.api.Test;

/** Behaviour that needs a JVM in which the library was just loaded. */
class FreshJvmTest {
    /** Runs a main class of the test jar in a new JVM with -Xcheck:jni; returns its output. */
    static String runFresh(String mainClass, String... args) throws IOException, InterruptedException {
        String java = System.getProperty("java.home") + File.separator + "bin" + File.separator + "java";
        List<String> command = new ArrayList<>(Arrays.asList(java, "-Xcheck:jni",
                "-Djava.library.path=" + System.getProperty("java.library.path"),
                "-cp", System.getProperty("vantrel.classpath"), mainClass));
        command.addAll(Arrays.asList(args));
        Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertEquals(0, p.waitFor(), out);
        return out;
    }

    @Test
    void firstLoadOfAMissingFileReportsZeroByZeroAndFetchesNothing() throws Exception {
        assertEquals("0 x 0 -7.0\n", runFresh("libpng.FreshModuleMain", "/no/such/file.png"));
    }
}

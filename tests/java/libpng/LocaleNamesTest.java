package libpng;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * PNG.write and PNG.read name the file java.nio names, in every locale: the natives get the
 * name in the JVM's file-name encoding, as java.nio passes it to the system.
 */
class LocaleNamesTest {
    @TempDir Path dir;

    List<String> outcomes(Child child) throws Exception {
        Path folder = Files.createDirectory(dir.resolve("names"));
        Child.Output output = child.run("libpng.NamesInChild", folder.toString(),
                FailureTest.SAMPLE.toString());
        assertEquals("", output.err, "standard error");
        return output.lines();
    }

    @Test
    void utf8LocaleNamesEveryFile() throws Exception {
        assertEquals(Arrays.asList("ok", "ok", "ok", "ok"), outcomes(new Child().env("LC_ALL", "C.UTF-8")));
    }

    /** In the C locale, java.nio names what its encoding holds; whatever it names is the file. */
    @Test
    void cLocaleNamesWhatJavaNioNames() throws Exception {
        List<String> got = outcomes(new Child().env("LC_ALL", "C").env("LANG", "C"));
        assertEquals("ok", got.get(0), "an ASCII name");
        for (String outcome : got) assertTrue(outcome.equals("ok") || outcome.equals("unnamable"), got.toString());
    }

    /** A Latin-1 locale, made with localedef into a folder of the test's own (LOCPATH). */
    @Test
    void latin1LocaleNamesEveryFileItsEncodingHolds() throws Exception {
        Path locales = Files.createDirectory(dir.resolve("locales"));
        Path latin1 = locales.resolve("fr_FR.ISO-8859-1");
        int status = -1;
        try {
            status = new ProcessBuilder("localedef", "-i", "fr_FR", "-f", "ISO-8859-1", latin1.toString())
                    .redirectErrorStream(true).redirectOutput(dir.resolve("localedef.log").toFile()).start().waitFor();
        } catch (IOException e) {
            // no localedef: skipped below
        }
        // localedef may leave a partial folder when it fails (no charmap): only
        // a locale it made whole, with its character classes, is one to test in.
        assumeTrue(status == 0 && Files.isRegularFile(latin1.resolve("LC_CTYPE")),
                "localedef cannot make a Latin-1 locale here (it needs the locales package's sources in "
                        + "/usr/share/i18n)");
        Child child = new Child().env("LOCPATH", locales.toString()).env("LC_ALL", "fr_FR.ISO-8859-1");
        assertEquals(Arrays.asList("ok", "ok", "unnamable", "unnamable"), outcomes(child));
    }

    static void assertTrue(boolean condition, String message) {
        org.junit.jupiter.api.Assertions.assertTrue(condition, message);
    }
}

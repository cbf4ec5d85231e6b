package libpng;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * PNG.write and PNG.read name the file java.nio names, in every locale: the natives get the
 * name in the JVM's file-name encoding, as java.nio passes it to the system.
 */
class LocaleNamesTest {
    @org.junit.jupiter.api.BeforeAll
    static void onPosix() {
        Child.posixOnly("POSIX locales and bash");
    }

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

    /**
     * Names another program made from bytes, listed by java.nio in a locale whose file-name
     * encoding cannot decode them (its string of the name holds U+FFFD or '?'): PNG.read
     * reads that file and PNG.write writes it, under no other name.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({
        "C.UTF-8, '\\xff.png \\xc3\\x28.png'",
        "C, 'caf\\xc3\\xa9.png \\xff.png'",
    })
    void namesListedAsBytesReachTheirFile(String locale, String names) throws Exception {
        Path folder = Files.createDirectory(dir.resolve("bytes"));
        StringBuilder copies = new StringBuilder();
        for (String name : names.split(" ")) copies.append("cp \"$0\" \"$1\"/$'").append(name).append("'; ");
        Process cp = new ProcessBuilder("bash", "-c", copies.toString(), FailureTest.SAMPLE.toString(),
                folder.toString()).redirectErrorStream(true).start();
        assertEquals(0, cp.waitFor(), new String(cp.getInputStream().readAllBytes(), "UTF-8"));
        Child.Output output = new Child().env("LC_ALL", locale).env("LANG", locale)
                .run("libpng.NamesInChild", "listed", folder.toString());
        assertEquals("", output.err, "standard error");
        List<String> expected = new ArrayList<>();
        for (String name : names.split(" ")) expected.add("ok");
        assertEquals(expected, output.lines());
    }

    static void assertTrue(boolean condition, String message) {
        org.junit.jupiter.api.Assertions.assertTrue(condition, message);
    }
}

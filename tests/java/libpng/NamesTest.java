package libpng;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Collectors;
import java.util.stream.Stream;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** File names beyond ASCII name the same file for the natives as for java.nio. */
class NamesTest {
    @TempDir Path dir;

    static final Path SAMPLE = Paths.get(System.getProperty("vantrel.pngsuite"), "basn6a08.png");  // 32 x 32

    @BeforeAll
    static void javaNioNamesFilesInUtf8() {
        String encoding = System.getProperty("sun.jnu.encoding");
        // Windows names files in UTF-16, whatever sun.jnu.encoding says.
        assumeTrue(Child.WINDOWS || "UTF-8".equals(encoding), "java.nio names files in " + encoding
                + " under this locale, so it cannot name these files; run under a UTF-8 locale (LC_ALL=C.UTF-8)");
    }

    List<String> names() throws IOException {
        try (Stream<Path> files = Files.list(dir)) {
            return files.map(f -> f.getFileName().toString()).sorted().collect(Collectors.toList());
        }
    }

    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {"café crème.png", "日本語の画像.png", "smile\uD83D\uDE00.png", "\uD840\uDC00 ext-b.png",
            "mixed é\u4E2D\uD83C\uDFA8\uD87E\uDC04.png"})
    void namesRoundTripWithJavaNio(String name) throws IOException {
        Path made = dir.resolve("made " + name);
        Files.copy(SAMPLE, made);
        assertEquals(32, Images.load(made).width, "loadPNG of a file java.nio made");
        assertEquals(32, PNG.read(made).height, "PNG.read of a file java.nio made");

        float[][] p = Images.distinctPlanes(3, 2, 0);
        Images.save(dir.resolve("saved " + name), 3, 2, p);
        PNG.write(dir.resolve("written " + name), new PNG.Image(3, 2, p[0], p[1], p[2], p[3]));
        assertEquals(Arrays.asList("made " + name, "saved " + name, "written " + name), names());
        assertEquals(3, Images.readWithImageIO(dir.resolve("saved " + name)).getWidth());
    }

    /** Strings java.nio refuses as names: unpaired surrogates, a NUL character. */
    @Test
    void stringsThatNameNoFileCreateNothingAndLoadNothing() throws IOException {
        Files.copy(SAMPLE, dir.resolve("lone.png"));
        float[] p = new float[4];
        for (String name : new String[] {"lone\uD800.png", "lone\uDC00.png", "lone\uDC00\uD800.png", "lone.png\uD83D",
                "lone.png\u0000", "lone\u0000.png"}) {
            String path = dir + "/" + name;
            PNG.savePNG(path, 2, 2, p, p, p, p);
            assertEquals(Arrays.asList("lone.png"), names(), "a save of " + escaped(name));
            int[] w = {-1};
            int[] h = {-1};
            PNG.loadPNG(path, w, h);
            assertEquals("0 x 0", w[0] + " x " + h[0], "a load of " + escaped(name));
        }
    }

    static String escaped(String s) {
        StringBuilder b = new StringBuilder();
        for (char c : s.toCharArray()) b.append(c < 0x80 && c >= 0x20 ? String.valueOf(c) : String.format("\\u%04X", (int) c));
        return b.toString();
    }
}

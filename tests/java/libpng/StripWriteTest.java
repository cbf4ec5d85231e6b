package libpng;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.BufferedReader;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import java.util.stream.Collectors;
import java.util.stream.Stream;

import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The strip writer: the save of PNG.write fed strip by strip. One band gives the whole save's
 * bytes; many bands (an image taller than a band) the whole save's samples; a writer that
 * fails, is abandoned or is killed leaves the old file and nothing beside it.
 */
class StripWriteTest {
    static final ExecutorService POOL = Executors.newFixedThreadPool(4);

    @AfterAll
    static void stopPool() {
        POOL.shutdownNow();
    }

    @TempDir Path dir;

    /** A photo-like image of any size: gradients with noise. */
    static PNG.Image photo(int w, int h) {
        PNG.Image image = new PNG.Image(w, h);
        long seed = 99;
        for (int i = 0; i < w * h; i++) {
            seed = seed * 6364136223846793005L + 1442695040888963407L;
            float noise = ((seed >>> 40) & 0xFF) / 2550f;
            int x = i % w, y = i / w;
            image.red[i] = x / (float) w * 0.9f + noise;
            image.green[i] = y / (float) h * 0.9f + noise;
            image.blue[i] = (float) (0.5 + 0.4 * Math.sin(x * 0.05) * Math.cos(y * 0.03)) + noise;
            image.alpha[i] = 1f - noise;
        }
        return image;
    }

    /** Rows first .. first + count - 1 of an image, as a strip of its own. */
    static PNG.Image rows(PNG.Image image, int first, int count) {
        int from = first * image.width, to = from + count * image.width;
        return new PNG.Image(image.width, count, Arrays.copyOfRange(image.red, from, to),
                Arrays.copyOfRange(image.green, from, to), Arrays.copyOfRange(image.blue, from, to),
                Arrays.copyOfRange(image.alpha, from, to));
    }

    /** Writes `image` in strips of `rows` rows. */
    static void writeStrips(StripWriter writer, PNG.Image image, int rows) throws IOException {
        for (int y = 0; y < image.height; y += rows) writer.write(rows(image, y, Math.min(rows, image.height - y)));
        writer.finish();
    }

    static final WriteOptions[] OPTIONS = {WriteOptions.DEFAULT,
            WriteOptions.DEFAULT.withBitDepth(16).withLayout(WriteOptions.Layout.RGB).withDropAlpha(true),
            WriteOptions.DEFAULT.withCompressionLevel(1)};

    static Stream<Arguments> cases() {
        List<Arguments> cases = new ArrayList<>();
        for (WriteOptions options : OPTIONS) {
            for (int rows : new int[] {1, 7, 64}) {
                cases.add(Arguments.of(options, rows));
            }
        }
        return cases.stream();
    }

    /**
     * Strips of 1, 7 and 64 rows of an image of one band give the whole save's bytes, on the
     * calling thread and on an executor, to a path and to a stream.
     */
    @ParameterizedTest(name = "{0} in strips of {1}")
    @MethodSource("cases")
    void oneBandGivesTheWholeSavesBytes(WriteOptions options, int rows) throws IOException {
        PNG.Image image = photo(96, 150);
        byte[] whole = PNG.encode(image, options);
        Path file = dir.resolve("strips.png");
        for (java.util.concurrent.Executor executor : new java.util.concurrent.Executor[] {null, POOL}) {
            try (StripWriter writer = StripWriter.begin(file, 96, 150, options, executor)) {
                writeStrips(writer, image, rows);
            }
            assertArrayEquals(whole, Files.readAllBytes(file), "to a path, executor " + executor);
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            try (StripWriter writer = StripWriter.begin(out, 96, 150, options, executor)) {
                writeStrips(writer, image, rows);
            }
            assertArrayEquals(whole, out.toByteArray(), "to a stream, executor " + executor);
        }
    }

    /**
     * An image of many bands (each about 4 MiB of stored rows), in strips that do not align with
     * them, loads to the whole save's samples, on the calling thread and on an executor.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("manyBands")
    void manyBandsGiveTheWholeSavesSamples(WriteOptions options) throws IOException {
        int w = 512, h = 3000; // 16-bit RGBA rows of 4 KiB: bands of 1024 rows, the last of 952
        PNG.Image image = photo(w, h);
        PNG.Image expected = PNG.decode(PNG.encode(image, options));
        for (java.util.concurrent.Executor executor : new java.util.concurrent.Executor[] {null, POOL}) {
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            try (StripWriter writer = StripWriter.begin(out, w, h, options, executor)) {
                writeStrips(writer, image, 77);
            }
            PNG.Image got = PNG.decode(out.toByteArray());
            assertArrayEquals(expected.red, got.red, "executor " + executor);
            assertArrayEquals(expected.green, got.green);
            assertArrayEquals(expected.blue, got.blue);
            assertArrayEquals(expected.alpha, got.alpha);
        }
    }

    /**
     * Bands reach the stream as they are encoded, not at finish; to a path they wait in an
     * unnamed spool (the old file stays at the path and nothing is beside it until finish), and
     * the path and the stream get the same bytes, on the calling thread and on an executor.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("manyBands")
    void manyBandsAreWrittenAsTheyFinish(WriteOptions options) throws IOException {
        int w = 512, h = 3000;
        PNG.Image image = photo(w, h);
        Path file = dir.resolve("bands.png");
        byte[] old = {1, 2, 3};
        for (java.util.concurrent.Executor executor : new java.util.concurrent.Executor[] {null, POOL}) {
            Files.write(file, old);
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            try (StripWriter toStream = StripWriter.begin(out, w, h, options, executor);
                    StripWriter toPath = StripWriter.begin(file, w, h, options, executor)) {
                for (int y = 0; y < h; y += 77) {
                    toStream.write(rows(image, y, Math.min(77, h - y)));
                    toPath.write(rows(image, y, Math.min(77, h - y)));
                }
                if (executor == null) {
                    // Every band but the last is encoded and written by now; the last is at least
                    // 952 rows of 2,000 to 6,000 bytes.
                    assertTrue(out.size() > 1_000_000, out.size() + " bytes on the stream before finish");
                }
                assertArrayEquals(old, Files.readAllBytes(file), "before finish, executor " + executor);
                assertEquals(List.of("bands.png"), folder(dir));
                toStream.finish();
                toPath.finish();
            }
            assertArrayEquals(out.toByteArray(), Files.readAllBytes(file), "executor " + executor);
            assertEquals(List.of("bands.png"), folder(dir));
            PNG.Image got = PNG.read(file);
            assertEquals(PNG.decode(PNG.encode(image, options)).red[w * h - 1], got.red[w * h - 1]);
        }
    }

    static Stream<WriteOptions> manyBands() {
        return Arrays.stream(OPTIONS);
    }

    static List<String> folder(Path dir) throws IOException {
        try (Stream<Path> files = Files.list(dir)) {
            return files.map(p -> p.getFileName().toString()).sorted().collect(Collectors.toList());
        }
    }

    /**
     * A writer closed before it finished, one whose strip the options refuse, and one whose rows
     * are missing at finish leave the old file as it was and nothing beside it.
     */
    @Test
    void failedAndAbandonedWritersLeaveTheOldFile() throws IOException {
        Path file = dir.resolve("old.png");
        byte[] old = PNG.encode(photo(8, 8));
        Files.write(file, old);
        PNG.Image image = photo(512, 3000);

        for (java.util.concurrent.Executor executor : new java.util.concurrent.Executor[] {null, POOL}) {
            try (StripWriter writer = StripWriter.begin(file, 512, 3000, WriteOptions.DEFAULT, executor)) {
                writer.write(rows(image, 0, 2500)); // two bands encoded, a third begun
            }
            assertArrayEquals(old, Files.readAllBytes(file), "abandoned");

            // RGB without leave to drop alpha: the photo's alpha is not opaque.
            WriteOptions rgb = WriteOptions.DEFAULT.withLayout(WriteOptions.Layout.RGB);
            try (StripWriter writer = StripWriter.begin(file, 512, 3000, rgb, executor)) {
                IllegalArgumentException refused = assertThrows(IllegalArgumentException.class, () -> {
                    writer.write(rows(image, 0, 3000));
                    writer.finish();
                });
                assertTrue(refused.getMessage().contains("alpha"), refused.getMessage());
                assertThrows(IllegalArgumentException.class, () -> writer.write(rows(image, 0, 1)),
                        "a failed writer stays failed");
            }
            assertArrayEquals(old, Files.readAllBytes(file), "refused");

            try (StripWriter writer = StripWriter.begin(file, 512, 3000, WriteOptions.DEFAULT, executor)) {
                writer.write(rows(image, 0, 10));
                assertThrows(IllegalStateException.class, writer::finish);
            }
            assertArrayEquals(old, Files.readAllBytes(file), "rows missing");
        }
        assertEquals(Arrays.asList("old.png"), folder(dir));
    }

    /** Strips of the wrong width or too many rows are refused before anything is copied. */
    @Test
    void stripsThatDoNotFitAreRefused() throws IOException {
        try (StripWriter writer = StripWriter.begin(new ByteArrayOutputStream(), 10, 5, WriteOptions.DEFAULT, null)) {
            assertThrows(IllegalArgumentException.class, () -> writer.write(new PNG.Image(11, 1)));
            assertThrows(IllegalArgumentException.class, () -> writer.write(new PNG.Image(10, 6)));
            writer.write(new PNG.Image(10, 5));
            assertThrows(IllegalArgumentException.class, () -> writer.write(new PNG.Image(10, 1)));
            writer.finish();
            assertThrows(IllegalStateException.class, writer::finish);
        }
        assertThrows(IllegalArgumentException.class,
                () -> StripWriter.begin(dir.resolve("x.png"), 0, 5, WriteOptions.DEFAULT));
        assertThrows(IllegalArgumentException.class,
                () -> StripWriter.begin(dir.resolve("x.png"), 5, PNG.MAX_DIMENSION + 1L, WriteOptions.DEFAULT));
    }

    /** A JVM killed half-way through a strip writer leaves the old file and nothing beside it. */
    @Test
    void aKilledWriterLeavesTheOldFile() throws Exception {
        Child.posixOnly("POSIX signals");
        Path file = dir.resolve("old.png");
        byte[] old = PNG.encode(photo(8, 8));
        Files.write(file, old);
        // With this JVM's native access, so that a JDK that warns of native access without it
        // prints nothing before the child's first line.
        List<String> command = new ArrayList<>(Arrays.asList(FreshJvmTest.THIS_JAVA, "-XX:-UsePerfData", "-Xcheck:jni"));
        command.addAll(FreshJvmTest.sameNativeAccess("ALL-UNNAMED"));
        command.addAll(Arrays.asList("-cp", ExtractionTest.CLASS_PATH, "libpng.StripWriterInChild", file.toString()));
        Process child = new ProcessBuilder(command).redirectErrorStream(true).start();
        try {
            String line = new BufferedReader(new InputStreamReader(child.getInputStream(), StandardCharsets.UTF_8))
                    .readLine();
            assertEquals("half", line);
        } finally {
            child.destroyForcibly(); // SIGKILL: nothing of the JVM's own runs
            assertTrue(child.waitFor(20, TimeUnit.SECONDS));
        }
        assertArrayEquals(old, Files.readAllBytes(file));
        assertEquals(Arrays.asList("old.png"), folder(dir));
    }
}

package org.vantrel.spark;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import java.util.stream.Collectors;
import java.util.stream.Stream;

import org.apache.spark.sql.Row;
import org.apache.spark.sql.SparkSession;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

import libpng.ColourInfo;
import libpng.LoadedImage;
import libpng.PNG;
import libpng.ReadOptions;

/**
 * The job on a local[4] Spark, four task threads sharing the library, over a few hundred
 * files: PngSuite (its broken files included), photo-like images of many sizes and a few
 * files that are not PNGs. Every result must equal what one JVM gets from
 * {@link PNG#read(Path)} of the same file, adjusted and encoded the same way.
 */
class LocalJobTest {
    private static final String INPUT = "vantrel-input";
    private static final double STOPS = 0.5;
    private static SparkSession spark;

    @BeforeAll
    static void start() {
        spark = SparkSession.builder().master("local[4]").appName("vantrel local test")
                .config("spark.ui.enabled", "false")
                .config("spark.sql.files.maxPartitionBytes", "2m")
                .getOrCreate();
    }

    @AfterAll
    static void stop() {
        if (spark != null) spark.stop();
    }

    private static Path pngSuite() {
        String dir = System.getProperty("vantrel.pngsuite");
        Path suite = Paths.get(dir == null || dir.isEmpty() || dir.startsWith("$") ? "../../tests/pngsuite" : dir);
        assertTrue(Files.isDirectory(suite), "PngSuite not found at " + suite.toAbsolutePath());
        return suite;
    }

    /** The input tree; returns the relative name of every .png in it. */
    private static Set<String> makeInput(Path in) throws Exception {
        Path suite = in.resolve("pngsuite");
        Files.createDirectories(suite);
        try (Stream<Path> files = Files.list(pngSuite())) {
            for (Path f : files.filter(f -> f.toString().endsWith(".png")).collect(Collectors.toList())) {
                Files.copy(f, suite.resolve(f.getFileName()));
            }
        }
        List<Path> photos = PhotoLike.writeTree(in.resolve("photos"), 150, 1, 260);
        Path odd = in.resolve("odd names/ünï côdé");
        Files.createDirectories(odd);
        Files.copy(photos.get(7), odd.resolve("a photo, copied.png"));
        Files.write(odd.resolve("not a png.png"), "just text\n".getBytes("UTF-8"));
        Files.write(odd.resolve("empty.png"), new byte[0]);
        byte[] whole = Files.readAllBytes(photos.get(3));
        Files.write(odd.resolve("truncated.png"), Arrays.copyOf(whole, whole.length / 2));
        Files.write(in.resolve("notes.txt"), "not read by the job\n".getBytes("UTF-8"));
        // A file the job cannot read (but as root, who reads every file: then it decodes).
        Path unreadable = odd.resolve("unreadable.png");
        Files.copy(photos.get(9), unreadable);
        Files.setPosixFilePermissions(unreadable, java.util.Collections.emptySet());
        Set<String> names = new TreeSet<>();
        try (Stream<Path> files = Files.walk(in)) {
            files.filter(f -> f.toString().endsWith(".png")).forEach(f -> names.add(in.relativize(f).toString()));
        }
        return names;
    }

    private static Set<String> filesUnder(Path dir) throws IOException {
        Set<String> names = new TreeSet<>();
        if (!Files.exists(dir)) return names;
        try (Stream<Path> files = Files.walk(dir)) {
            files.filter(Files::isRegularFile).forEach(f -> names.add(dir.relativize(f).toString()));
        }
        return names;
    }

    @Test
    void everyFileGivesWhatOneJvmReadGives(@TempDir Path dir) throws Exception {
        Path in = dir.resolve(INPUT);
        Path out = dir.resolve("out");
        Set<String> inputs = makeInput(in);
        assertTrue(inputs.size() > 300, "inputs: " + inputs.size());

        PngJob.Result result = PngJob.run(spark, in.toString(), out.toString(), STOPS);

        Map<String, Row> rows = new HashMap<>();
        for (Row row : spark.read().option("header", "true").schema(ImageStats.SCHEMA)
                .csv(out.resolve("stats").toString()).collectAsList()) {
            String path = row.getString(0);
            String name = path.substring(path.indexOf(INPUT + "/") + INPUT.length() + 1);
            assertTrue(rows.put(name, row) == null, "two rows for " + name);
        }
        assertEquals(inputs, new TreeSet<>(rows.keySet()), "one row per PNG, and no row for notes.txt");
        assertEquals(inputs.size(), result.files);

        float gain = Exposure.gain(STOPS);
        Set<String> saved = new TreeSet<>();
        Set<String> failed = new TreeSet<>();
        for (String name : inputs) {
            Path file = in.resolve(name);
            Row row = rows.get(name);
            if (!Files.isReadable(file)) {
                // Read by the task itself: the system's reason, in the row like a library message.
                String error = row.getString(ImageStats.SCHEMA.size() - 1);
                assertTrue(error != null && error.startsWith("cannot read the file: ")
                        && error.contains("Permission denied"), name + ": " + error);
                for (int i = 1; i < ImageStats.SCHEMA.size() - 1; i++) assertTrue(row.isNullAt(i), name);
                failed.add(name);
                continue;
            }
            LoadedImage loaded;
            try {
                loaded = PNG.load(file, AdjustPartition.LINEAR);
            } catch (IOException e) {
                // The job read the same bytes from memory: the library's message for them.
                String message = assertThrows(IOException.class,
                        () -> PNG.load(Files.readAllBytes(file), AdjustPartition.LINEAR)).getMessage();
                assertEquals(message, row.getString(ImageStats.SCHEMA.size() - 1), name);
                for (int i = 1; i < ImageStats.SCHEMA.size() - 1; i++) assertTrue(row.isNullAt(i), name);
                failed.add(name);
                continue;
            }
            PNG.Image image = loaded.image;
            Exposure.apply(image, gain);
            Row expected = ImageStats.of(row.getString(0), name, image);
            for (int i = 0; i < expected.size(); i++) {
                assertEquals(expected.get(i), row.get(i), name + ": " + ImageStats.SCHEMA.fields()[i].name());
            }
            Path outFile = out.resolve("images").resolve(name);
            if (!Files.exists(outFile)) fail("no output for " + name);
            byte[] written = Files.readAllBytes(outFile);
            assertArrayEquals(PNG.encode(image, AdjustPartition.keepingColourOf(loaded)), written, name);
            // A tagged file keeps its colour chunks, so it looks as it did but for the exposure.
            ColourInfo kept = PNG.load(written, ReadOptions.DEFAULT).colour;
            assertEquals(loaded.colour.gamma(), kept.gamma(), name);
            assertEquals(loaded.colour.srgbIntent(), kept.srgbIntent(), name);
            saved.add(name);
        }
        // PngSuite's x* files and the odd ones do not decode (the unreadable one is read
        // as root); everything else does.
        assertTrue(failed.containsAll(Arrays.asList("odd names/ünï côdé/not a png.png",
                "odd names/ünï côdé/empty.png", "odd names/ünï côdé/truncated.png")), failed.toString());
        assertEquals(!Files.isReadable(in.resolve("odd names/ünï côdé/unreadable.png")),
                failed.contains("odd names/ünï côdé/unreadable.png"), failed.toString());
        assertTrue(failed.size() >= 10, failed.toString());
        assertEquals(failed, result.failures.stream().map(r -> {
            String p = r.getString(0);
            return p.substring(p.indexOf(INPUT + "/") + INPUT.length() + 1);
        }).collect(Collectors.toCollection(TreeSet::new)));
        assertEquals(saved, filesUnder(out.resolve("images")), "the images folder holds the saved images only");
        assertFalse(Files.exists(out.resolve("_staging")), "staging folder left behind");
    }

    @Test
    void refusesAnOutputFolderThatExists(@TempDir Path dir) throws Exception {
        Path in = Files.createDirectories(dir.resolve("in"));
        PNG.write(in.resolve("a.png"), PhotoLike.make(4, 4, 1, false));
        Path out = Files.createDirectories(dir.resolve("out"));
        Files.write(out.resolve("keep.txt"), new byte[] {1});
        IOException e = assertThrows(IOException.class, () -> PngJob.run(spark, in.toString(), out.toString(), 0));
        assertTrue(e.getMessage().contains("already exists"), e.getMessage());
        assertEquals(Set.of("keep.txt"), filesUnder(out));
    }
}

package libpng;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeFalse;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.awt.image.BufferedImage;
import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.concurrent.Executor;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import java.util.zip.CRC32;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Every public load and every public save, each a row of a table (BombInChild holds the
 * loads and the saves to a path, so that a child JVM can run them by name), against each
 * guarantee they share: null arguments named, a decompression bomb refused at its planes,
 * damaged files failing alike and good ones decoding alike, the same bytes from every save,
 * and a failed save leaving the old file as it was.
 */
class EntryPointTest {
    @TempDir Path dir;

    static final Path SUITE = Paths.get(System.getProperty("vantrel.pngsuite"));
    static final Path SAMPLE = SUITE.resolve("basn6a08.png"); // 32 x 32 RGBA

    // ---- The tables

    static Stream<Arguments> loads() {
        return BombInChild.LOADS.entrySet().stream().map(e -> Arguments.of(e.getKey(), e.getValue()));
    }

    static Stream<String> bombLoads() {
        return BombInChild.BOMB_LOADS.keySet().stream();
    }

    /** One public save: the bytes it puts in a file or a stream, or returns, for an image under options. */
    interface Save {
        byte[] save(PNG.Image image, WriteOptions options, Path scratch) throws IOException;
    }

    /** Every public save that takes options, and the default's bytes through every other form. */
    static final Map<String, Save> OPTION_SAVES = optionSaves();
    static final Map<String, Save> SAVES = saves();

    private static Map<String, Save> optionSaves() {
        Map<String, Save> saves = new LinkedHashMap<>();
        saves.put("write(Path, Image, options)", (image, options, f) -> {
            PNG.write(f, image, options);
            return Files.readAllBytes(f);
        });
        saves.put("write(Path, Image, options, 1 thread)", (image, options, f) -> {
            PNG.write(f, image, options, BombInChild.ONE_THREAD);
            return Files.readAllBytes(f);
        });
        saves.put("write(Path, Image, options, 4 threads)", (image, options, f) -> {
            PNG.write(f, image, options, BombInChild.FOUR_THREADS);
            return Files.readAllBytes(f);
        });
        saves.put("write(OutputStream, Image, options)", (image, options, f) -> {
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            PNG.write(out, image, options);
            return out.toByteArray();
        });
        saves.put("encode(Image, options)", (image, options, f) -> PNG.encode(image, options));
        saves.put("encode(Image, options, 1 thread)",
                (image, options, f) -> PNG.encode(image, options, BombInChild.ONE_THREAD));
        saves.put("encode(Image, options, 4 threads)",
                (image, options, f) -> PNG.encode(image, options, BombInChild.FOUR_THREADS));
        return saves;
    }

    private static Map<String, Save> saves() {
        Map<String, Save> saves = new LinkedHashMap<>();
        saves.put("write(Path, Image)", (image, options, f) -> {
            PNG.write(f, image);
            return Files.readAllBytes(f);
        });
        saves.put("write(Path, Image, 1 thread)", (image, options, f) -> {
            PNG.write(f, image, BombInChild.ONE_THREAD);
            return Files.readAllBytes(f);
        });
        saves.put("write(Path, Image, 4 threads)", (image, options, f) -> {
            PNG.write(f, image, BombInChild.FOUR_THREADS);
            return Files.readAllBytes(f);
        });
        saves.put("write(OutputStream, Image)", (image, options, f) -> {
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            PNG.write(out, image);
            return out.toByteArray();
        });
        saves.put("encode(Image)", (image, options, f) -> PNG.encode(image));
        saves.put("encode(Image, 1 thread)", (image, options, f) -> PNG.encode(image, BombInChild.ONE_THREAD));
        saves.put("encode(Image, 4 threads)", (image, options, f) -> PNG.encode(image, BombInChild.FOUR_THREADS));
        saves.put("raw savePNG", (image, options, f) -> {
            PNG.savePNG(f.toString(), image.width, image.height, image.red, image.green, image.blue, image.alpha);
            return Files.readAllBytes(f);
        });
        OPTION_SAVES.forEach((name, save) -> saves.put(name.replace("options", "default options"),
                (image, options, f) -> save.save(image, WriteOptions.DEFAULT, f)));
        return saves;
    }

    static Stream<Arguments> saveRows() {
        return SAVES.entrySet().stream().map(e -> Arguments.of(e.getKey(), e.getValue()));
    }

    static Stream<Arguments> optionSaveRows() {
        return OPTION_SAVES.entrySet().stream().map(e -> Arguments.of(e.getKey(), e.getValue()));
    }

    // ---- Null arguments

    /** The name of a parameter of each reference type, as the javadoc's {@code @param} gives it. */
    static final Map<Class<?>, String> NAMES = names();

    private static Map<Class<?>, String> names() {
        Map<Class<?>, String> names = new HashMap<>();
        names.put(Path.class, "path");
        names.put(PNG.Image.class, "image");
        names.put(InputStream.class, "in");
        names.put(OutputStream.class, "out");
        names.put(byte[].class, "png");
        names.put(ReadOptions.class, "options");
        names.put(WriteOptions.class, "options");
        names.put(Executor.class, "executor");
        names.put(BufferedImage.class, "source");
        return names;
    }

    /** Every reference parameter of every public static method of PNG and AwtImages, one row each. */
    static Stream<Arguments> referenceParameters() {
        List<Arguments> rows = new ArrayList<>();
        for (Class<?> type : Arrays.asList(PNG.class, AwtImages.class)) {
            Method[] methods = type.getDeclaredMethods();
            Arrays.sort(methods, Comparator.comparing(Method::toGenericString));
            for (Method m : methods) {
                if (!Modifier.isPublic(m.getModifiers()) || !Modifier.isStatic(m.getModifiers())) continue;
                Class<?>[] parameters = m.getParameterTypes();
                for (int i = 0; i < parameters.length; i++) {
                    if (parameters[i].isPrimitive()) continue;
                    String signature = type.getSimpleName() + "." + m.getName() + Arrays.stream(parameters)
                            .map(Class::getSimpleName).collect(Collectors.joining(", ", "(", ")"));
                    rows.add(Arguments.of(signature + " #" + i, m, i));
                }
            }
        }
        return rows.stream();
    }

    /** A value of each parameter type, which the call takes when it is not the null one. */
    Object valueOf(Class<?> type, Path file) throws IOException {
        if (type == Path.class) return file;
        if (type == String.class) return file.toString();
        if (type == PNG.Image.class) return new PNG.Image(2, 2);
        if (type == InputStream.class) return new ByteArrayInputStream(Files.readAllBytes(SAMPLE));
        if (type == OutputStream.class) return new ByteArrayOutputStream();
        if (type == byte[].class) return Files.readAllBytes(SAMPLE);
        if (type == ReadOptions.class) return ReadOptions.DEFAULT;
        if (type == WriteOptions.class) return WriteOptions.DEFAULT;
        if (type == Executor.class) return (Executor) Runnable::run;
        if (type == BufferedImage.class) return new BufferedImage(2, 2, BufferedImage.TYPE_INT_ARGB);
        if (type == int.class) return 2;
        if (type == float[].class) return new float[4];
        if (type == int[].class) return new int[1];
        throw new AssertionError("no value for a parameter of type " + type);
    }

    /**
     * A null argument throws NullPointerException whose message is the parameter's name, and
     * nothing is read or written: the file the other arguments name is unchanged. Two kinds of
     * parameter take null instead: read's {@code reuse} (new planes), and every argument of
     * the raw natives, which report no errors and raise no exceptions.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("referenceParameters")
    void aNullArgumentThrowsNullPointerExceptionNamingIt(String what, Method m, int nulled) throws Exception {
        Path file = Files.copy(SAMPLE, dir.resolve("sample.png"));
        byte[] before = Files.readAllBytes(file);
        Class<?>[] types = m.getParameterTypes();
        Object[] args = new Object[types.length];
        for (int i = 0; i < types.length; i++) args[i] = i == nulled ? null : valueOf(types[i], file);
        boolean takesNull = Modifier.isNative(m.getModifiers())
                || (m.getName().equals("read") && types.length == 2 && types[nulled] == PNG.Image.class);
        Throwable thrown = null;
        try {
            m.invoke(null, args);
        } catch (InvocationTargetException e) {
            thrown = e.getCause();
        }
        if (takesNull) {
            assertEquals(null, thrown, "a parameter that takes null");
        } else {
            String name = NAMES.get(types[nulled]);
            assertTrue(name != null, "no name known for a parameter of type " + types[nulled]);
            assertTrue(thrown instanceof NullPointerException, "threw " + thrown);
            assertEquals(name, thrown.getMessage());
        }
        assertArrayEquals(before, Files.readAllBytes(file), "the file named is unchanged");
        try (Stream<Path> names = Files.list(dir)) {
            assertEquals(Arrays.asList(file), names.collect(Collectors.toList()), "nothing else made");
        }
    }

    // ---- The bomb

    /**
     * A 130 KB file of 32768 x 32768 1-bit pixels, whose planes (16 GB) no 256 MB heap holds,
     * loaded in a child JVM through each load: OutOfMemoryError on the planes (the raw load
     * refuses it at its header, 0 x 0), with the peak resident memory under 100 MB above where
     * the call began: no entry inflates rows, or holds a whole image natively, before the
     * planes exist. The child's heap is resident from the start, so what the peak gains is
     * native memory; a fixed mmap threshold hands freed blocks back to the system.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("bombLoads")
    void aDecompressionBombFailsOnItsPlanesWithLittleNativeMemory(String entry) throws Exception {
        assumeTrue(Files.isReadable(Paths.get("/proc/self/status")) && Files.exists(Paths.get("/proc/self/clear_refs")),
                "resident memory and its peak are read from Linux's /proc");
        Path bomb = dir.resolve("bomb.png");
        MemoryInChild.writeBomb(bomb, 32768);
        assertTrue(Files.size(bomb) < 200_000, "the bomb is " + Files.size(bomb) + " bytes");
        Child child = new Child().env("MALLOC_MMAP_THRESHOLD_", "65536");
        child.jvmOptions.addAll(Arrays.asList("-Xms256m", "-Xmx256m", "-XX:+AlwaysPreTouch"));
        Child.Output output = child.run("libpng.BombInChild", "load", entry, bomb.toString());
        List<String> lines = output.lines();
        assertEquals(entry.equals("raw loadPNG") ? "0 x 0" : "OutOfMemoryError", lines.get(0), output.out + output.err);
        long peak = Long.parseLong(lines.get(1).replace("peak MB: ", ""));
        System.out.println("bomb through " + entry + ": " + lines.get(0) + ", peak grew " + peak + " MB");
        assertTrue(peak < 100, "through " + entry + " the peak resident memory grew " + peak + " MB");
    }

    // ---- Damaged and good files

    /** What a load gave: the size and the planes (up to the image's size), or the type it threw. */
    static final class Outcome {
        final String failure;
        final int width;
        final int height;
        final float[][] planes;

        Outcome(String failure, int width, int height, float[][] planes) {
            this.failure = failure;
            this.width = width;
            this.height = height;
            this.planes = planes;
        }

        static Outcome of(BombInChild.Load load, Path file) {
            try {
                PNG.Image image = load.load(file);
                if (image == null) return new Outcome("0 x 0", 0, 0, null);
                int n = image.width * image.height;
                float[][] planes = {Arrays.copyOf(image.red, n), Arrays.copyOf(image.green, n),
                        Arrays.copyOf(image.blue, n), Arrays.copyOf(image.alpha, n)};
                return new Outcome(null, image.width, image.height, planes);
            } catch (IOException e) {
                return new Outcome(e.getClass().getName(), 0, 0, null);
            }
        }

        @Override
        public boolean equals(Object o) {
            if (!(o instanceof Outcome)) return false;
            Outcome other = (Outcome) o;
            return Objects.equals(failure, other.failure) && width == other.width && height == other.height
                    && Arrays.deepEquals(planes, other.planes);
        }

        @Override
        public int hashCode() {
            return Objects.hash(failure, width, height);
        }

        @Override
        public String toString() {
            return failure != null ? failure : width + " x " + height + " (planes " + Arrays.deepHashCode(planes) + ")";
        }
    }

    /** The sample's chunks: offset of each chunk's length field, by position. */
    static List<Integer> chunkOffsets(byte[] png) {
        List<Integer> offsets = new ArrayList<>();
        ByteBuffer b = ByteBuffer.wrap(png);
        for (int at = 8; at + 12 <= png.length; at += 12 + b.getInt(at)) offsets.add(at);
        return offsets;
    }

    static String typeAt(byte[] png, int chunk) {
        return new String(png, chunk + 4, 4, StandardCharsets.US_ASCII);
    }

    /** Recomputes the CRC of the chunk at {@code chunk}. */
    static void fixCrc(byte[] png, int chunk) {
        int length = ByteBuffer.wrap(png).getInt(chunk);
        CRC32 crc = new CRC32();
        crc.update(png, chunk + 4, 4 + length);
        ByteBuffer.wrap(png).putInt(chunk + 8 + length, (int) crc.getValue());
    }

    /** The sample with a byte of its zlib stream's Adler-32 (the last IDAT's last 4 bytes) flipped, CRCs right. */
    static byte[] adlerDamaged() throws IOException {
        byte[] b = Files.readAllBytes(SAMPLE);
        int lastIdat = -1;
        for (int at : chunkOffsets(b)) if (typeAt(b, at).equals("IDAT")) lastIdat = at;
        int length = ByteBuffer.wrap(b).getInt(lastIdat);
        b[lastIdat + 8 + length - 2] ^= 0x01;
        fixCrc(b, lastIdat);
        return b;
    }

    /** The sample with a tEXt chunk between the signature and IHDR. */
    static byte[] chunkBeforeHeader() throws IOException {
        byte[] sample = Files.readAllBytes(SAMPLE);
        byte[] text = "tEXtComment\0before the header".getBytes(StandardCharsets.ISO_8859_1);
        byte[] chunk = new byte[text.length + 8];
        ByteBuffer.wrap(chunk).putInt(text.length - 4).put(text);
        fixCrc(chunk, 0);
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        out.write(sample, 0, 8);
        out.write(chunk, 0, chunk.length);
        out.write(sample, 8, sample.length - 8);
        return out.toByteArray();
    }

    static Stream<Arguments> damagedFiles() throws IOException {
        byte[] sample = Files.readAllBytes(SAMPLE);
        byte[] crc = sample.clone();
        crc[crc.length - 13] ^= 0x10; // the last IDAT's CRC, before IEND's 12 bytes
        return Stream.of(
                Arguments.of("not a PNG", "GIF89a, not a PNG".getBytes(StandardCharsets.US_ASCII), NotPNGException.class),
                Arguments.of("empty", new byte[0], NotPNGException.class),
                Arguments.of("truncated", Arrays.copyOf(sample, sample.length - 30), DamagedPNGException.class),
                Arguments.of("header only", Arrays.copyOf(sample, 33), DamagedPNGException.class),
                Arguments.of("CRC error", crc, DamagedPNGException.class),
                Arguments.of("wrong Adler-32", adlerDamaged(), DamagedPNGException.class),
                Arguments.of("a chunk before IHDR", chunkBeforeHeader(), DamagedPNGException.class),
                Arguments.of("huge dimensions", ApiTest.headerOnly(200_000, 200_000), ImageTooLargeException.class),
                Arguments.of("too wide", ApiTest.headerOnly(PNG.MAX_DIMENSION + 1, 1), ImageTooLargeException.class));
    }

    /** Every load throws the row's exception type (exactly that class); the raw load reports 0 x 0. */
    @ParameterizedTest(name = "{0}")
    @MethodSource("damagedFiles")
    void everyLoadGivesTheSameExceptionForADamagedFile(String what, byte[] content, Class<?> type)
            throws IOException {
        Path file = Files.write(dir.resolve("damaged.png"), content);
        Map<String, String> expected = new LinkedHashMap<>();
        Map<String, String> got = new LinkedHashMap<>();
        BombInChild.LOADS.forEach((name, load) -> {
            expected.put(name, name.equals("raw loadPNG") ? "0 x 0" : type.getName());
            got.put(name, Outcome.of(load, file).toString());
        });
        assertEquals(expected, got);
    }

    static Stream<Path> pngSuite() throws IOException {
        try (Stream<Path> files = Files.list(SUITE)) {
            List<Path> pngs = files.filter(f -> f.toString().endsWith(".png")).sorted().collect(Collectors.toList());
            assertTrue(pngs.size() > 150, "PngSuite in " + SUITE);
            return pngs.stream();
        }
    }

    /**
     * On every PngSuite file every load gives what read(Path) gives: the same size and planes,
     * or (the suite's damaged x files) the same exception type, which the raw load reports as
     * 0 x 0.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("pngSuite")
    void everyLoadGivesTheSamePlanesOnEveryPngSuiteFile(Path file) {
        Outcome reference = Outcome.of(PNG::read, file);
        Map<String, Outcome> expected = new LinkedHashMap<>();
        Map<String, Outcome> got = new LinkedHashMap<>();
        BombInChild.LOADS.forEach((name, load) -> {
            boolean raw = name.equals("raw loadPNG");
            expected.put(name, raw && reference.failure != null ? new Outcome("0 x 0", 0, 0, null) : reference);
            got.put(name, Outcome.of(load, file));
        });
        assertEquals(expected, got);
    }

    // ---- Saves

    /** An 8-bit RGBA image: every sample a multiple of 1/255, distinct across channels and pixels. */
    static PNG.Image image(int width, int height) {
        float[][] p = Images.distinctPlanes(width, height, 0);
        return new PNG.Image(width, height, p[0], p[1], p[2], p[3]);
    }

    /**
     * Every save of a 64 x 64 image (16 KB of rows, too small to split into bands) gives the
     * bytes of write(Path, Image), which decode to the image: the executor forms on one
     * thread and on four included.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("saveRows")
    void everySaveGivesTheSameBytes(String name, Save save) throws IOException {
        PNG.Image image = image(64, 64);
        Path reference = dir.resolve("reference.png");
        PNG.write(reference, image);
        byte[] expected = Files.readAllBytes(reference);
        assertArrayEquals(expected, save.save(image, WriteOptions.DEFAULT, dir.resolve("f.png")));
    }

    static Stream<WriteOptions> otherOptions() {
        return Stream.of(WriteOptions.DEFAULT.withBitDepth(16),
                WriteOptions.DEFAULT.withCompressionLevel(WriteOptions.FASTEST_LEVEL),
                WriteOptions.DEFAULT.withSRGB(WriteOptions.RenderingIntent.PERCEPTUAL),
                WriteOptions.DEFAULT.withLayout(WriteOptions.Layout.RGB).withDropAlpha(true),
                WriteOptions.DEFAULT.withSRGBEncoding(WriteOptions.RenderingIntent.PERCEPTUAL).withClampedBytes(true),
                WriteOptions.DEFAULT.withColourOf(loadedGammaFile()));
    }

    /** An exact-linear load of a file with a gAMA of 1/1.8 and cHRM, for a save that keeps its colour. */
    static LoadedImage loadedGammaFile() {
        try {
            byte[] png = ColourTest.file(8, false, ColourTest.everyByte(),
                    List.of(ColourTest.gama(55556), ColourTest.chrm(ColourTest.OTHER_CHROMATICITIES)), List.of());
            return PNG.load(png, ReadOptions.DEFAULT.withExactLinear(true));
        } catch (IOException e) {
            throw new java.io.UncheckedIOException(e);
        }
    }

    /**
     * With options other than the default, every save that takes options stores the image as
     * the options say: on the calling thread (and on a one-thread executor) the bytes of
     * encode(Image, options); on four threads, where the image (1 MB of rows) is split into
     * bands under every one of these options, the bytes of encode(Image, options, four
     * threads), which decode to the same stored samples.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("optionSaveRows")
    void everySaveWithOptionsGivesTheOptionsBytes(String name, Save save) throws IOException {
        PNG.Image image = image(512, 512);
        ReadOptions stored = ReadOptions.DEFAULT.withFullPrecision(true).withGammaCorrection(false);
        boolean banded = name.contains("4 threads");
        for (WriteOptions options : otherOptions().collect(Collectors.toList())) {
            byte[] single = PNG.encode(image, options);
            assertFalse(Arrays.equals(PNG.encode(image), single), "options that change the bytes");
            byte[] got = save.save(image, options, dir.resolve("f.png"));
            if (!banded) {
                assertArrayEquals(single, got, options.toString());
                continue;
            }
            assertArrayEquals(PNG.encode(image, options, BombInChild.FOUR_THREADS), got, options.toString());
            assertFalse(Arrays.equals(single, got), "split into bands: " + options);
            PNG.Image one = PNG.load(single, stored).image, many = PNG.load(got, stored).image;
            assertArrayEquals(one.red, many.red, options.toString());
            assertArrayEquals(one.green, many.green, options.toString());
            assertArrayEquals(one.blue, many.blue, options.toString());
            assertArrayEquals(one.alpha, many.alpha, options.toString());
        }
    }

    // ---- Failed saves

    /** What a save to a path meets. */
    enum Fault {
        MISSING_FOLDER, ONTO_A_FOLDER
    }

    static Stream<Arguments> savesToPathAndFaults() {
        List<String> saves = new ArrayList<>(BombInChild.SAVES_TO_PATH.keySet());
        return Stream.of(Fault.values()).flatMap(f -> saves.stream().map(s -> Arguments.of(s, f)));
    }

    /**
     * A save into a folder that does not exist throws NoSuchFileException and makes nothing;
     * onto a folder, FileSystemException ("Is a directory"), and the folder and what is in
     * it stay as they were. The raw save is silent, and changes nothing either.
     */
    @ParameterizedTest(name = "{0}: {1}")
    @MethodSource("savesToPathAndFaults")
    void aSaveThatFailsThrowsAndChangesNothing(String entry, Fault fault) throws Exception {
        Path target;
        Class<?> type;
        if (fault == Fault.MISSING_FOLDER) {
            target = dir.resolve("none").resolve("f.png");
            type = NoSuchFileException.class;
        } else {
            target = Files.createDirectory(dir.resolve("f.png"));
            Files.write(target.resolve("inside"), new byte[] {1, 2, 3});
            type = FileSystemException.class;
        }
        List<Path> before = tree(dir);
        Throwable thrown = null;
        try {
            BombInChild.SAVES_TO_PATH.get(entry).save(target, image(64, 64));
        } catch (IOException e) {
            thrown = e;
        }
        if (entry.equals("raw savePNG")) {
            assertEquals(null, thrown);
        } else {
            assertTrue(thrown != null && thrown.getClass() == type, "threw " + thrown);
            assertTrue(thrown.getMessage().startsWith(target.toString() + ": "), thrown.getMessage());
        }
        assertEquals(before, tree(dir), "nothing made or removed");
        if (fault == Fault.ONTO_A_FOLDER) {
            assertArrayEquals(new byte[] {1, 2, 3}, Files.readAllBytes(target.resolve("inside")));
        }
    }

    static List<Path> tree(Path folder) throws IOException {
        try (Stream<Path> names = Files.walk(folder)) {
            return names.sorted().collect(Collectors.toList());
        }
    }

    /** Faults only a child JVM can meet: a disk that fills up, a file-size limit. */
    static Stream<Arguments> childFaults() {
        List<Arguments> rows = new ArrayList<>();
        for (String entry : BombInChild.SAVES_TO_PATH.keySet()) {
            rows.add(Arguments.of(entry, "a full tmpfs", "No space left on device"));
            rows.add(Arguments.of(entry, "a file-size limit", "File too large"));
        }
        return rows.stream();
    }

    /**
     * A save of about 3 MB over an existing file, onto a 256 KB tmpfs (in a mount namespace of
     * its own, where that can be made) or under a 256 KiB file-size limit: it throws
     * FileSystemException with the system's reason (the raw save is silent), and the old file
     * is there byte for byte with nothing beside it.
     */
    @ParameterizedTest(name = "{0}: {1}")
    @MethodSource("childFaults")
    void aSaveThatRunsOutOfRoomLeavesTheOldFile(String entry, String fault, String reason) throws Exception {
        Path folder = Files.createDirectory(dir.resolve("disk"));
        Child child = new Child();
        if (fault.equals("a full tmpfs")) {
            FailureTest.mountFirst(child, "mount -t tmpfs -o size=256k vantrel-test " + folder);
        } else {
            child.limits(FailureTest.LIMIT);
        }
        Child.Output output = child.run("libpng.BombInChild", "save", entry, folder.toString());
        assumeFalse(output.out.startsWith("SKIP"), "mounting is not permitted here: " + output.err);
        String file = folder.resolve("f.png").toString();
        String outcome = entry.equals("raw savePNG") ? "written"
                : "java.nio.file.FileSystemException: " + file + ": " + reason;
        assertEquals(Arrays.asList(outcome, "old file kept", "in the folder: f.png"), output.lines(), output.err);
        assertEquals("", output.err, "standard error");
    }

    // ---- Bystanders

    /**
     * Threads that allocate beside threads that decode get no OutOfMemoryError from the
     * decodes: no native holds up the collector. In a child JVM of 512 MB, under the
     * parallel collector and under G1, 16 threads decode 512 x 512 images while 16 threads
     * allocate 1 MB arrays, for 3 seconds; the live set stays under 200 MB.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("collectors")
    void allocatorsBesideDecodesGetNoOutOfMemoryError(String collector) throws Exception {
        Child child = new Child();
        child.jvmOptions.addAll(Arrays.asList("-Xmx512m", collector));
        Child.Output output = child.run("libpng.OutOfMemoryInChild", "bystanders", "3");
        List<String> lines = output.lines();
        assertEquals(Arrays.asList("allocator OutOfMemoryErrors: 0", "decoder OutOfMemoryErrors: 0",
                "decoded wrong: 0"), lines.subList(0, 3), output.out + output.err);
        assertTrue(Long.parseLong(lines.get(3).replace("decodes: ", "")) > 0, output.out);
        assertTrue(Long.parseLong(lines.get(4).replace("allocations: ", "")) > 0, output.out);
    }

    static Stream<String> collectors() {
        return Stream.of("-XX:+UseParallelGC", "-XX:+UseG1GC");
    }

    @Test
    void theTablesHoldEveryPublicLoadAndSave() {
        long loads = Arrays.stream(PNG.class.getMethods())
                .filter(m -> Modifier.isStatic(m.getModifiers()) && (m.getName().equals("read")
                        || m.getName().equals("decode") || m.getName().equals("load") || m.getName().equals("loadPNG")))
                .count();
        long saves = Arrays.stream(PNG.class.getMethods())
                .filter(m -> Modifier.isStatic(m.getModifiers()) && (m.getName().equals("write")
                        || m.getName().equals("encode") || m.getName().equals("savePNG")))
                .count();
        // read(byte[]) and decode(byte[]) are one each; the executor forms are rows on one and four threads.
        assertEquals(loads, BombInChild.LOADS.size(), "loads: " + BombInChild.LOADS.keySet());
        assertEquals(saves, SAVES.keySet().stream().filter(n -> !n.contains("1 thread")).count(),
                "saves: " + SAVES.keySet());
    }
}

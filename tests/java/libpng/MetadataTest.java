package libpng;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import java.util.zip.DataFormatException;
import java.util.zip.Deflater;
import java.util.zip.Inflater;

import javax.imageio.ImageIO;
import javax.imageio.ImageReader;
import javax.imageio.stream.ImageInputStream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.w3c.dom.Node;

/**
 * Metadata in and out: files made here with text, pHYs, tIME, iCCP and other chunks before
 * and after the image data, loaded, carried into a save and compared chunk by chunk (data
 * inflated) with what was put in, and read back by javax.imageio as the independent decoder.
 */
class MetadataTest {
    static final ReadOptions ALL = ReadOptions.DEFAULT.withMetadata(true).withUnknownChunks(true);

    // ---- Making and taking apart files.

    static byte[] deflate(byte[] data) {
        Deflater deflater = new Deflater();
        deflater.setInput(data);
        deflater.finish();
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        byte[] piece = new byte[4096];
        while (!deflater.finished()) out.write(piece, 0, deflater.deflate(piece));
        deflater.end();
        return out.toByteArray();
    }

    static byte[] cat(byte[]... parts) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (byte[] p : parts) out.write(p, 0, p.length);
        return out.toByteArray();
    }

    static byte[] latin1(String s) {
        return s.getBytes(StandardCharsets.ISO_8859_1);
    }

    static byte[] utf8(String s) {
        return s.getBytes(StandardCharsets.UTF_8);
    }

    /** A small opaque RGB file with `before` after IHDR and `after` between the image data and IEND. */
    static byte[] fileWith(List<byte[]> before, List<byte[]> after) throws IOException {
        byte[] png = PNG.encode(new PNG.Image(4, 3), WriteOptions.DEFAULT);
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        out.write(png, 0, 33);
        for (byte[] c : before) out.write(c);
        out.write(png, 33, png.length - 33 - 12);
        for (byte[] c : after) out.write(c);
        out.write(png, png.length - 12, 12);
        return out.toByteArray();
    }

    /** One chunk of a file: its type and data. */
    static final class Raw {
        final String type;
        final byte[] data;

        Raw(String type, byte[] data) {
            this.type = type;
            this.data = data;
        }
    }

    static List<Raw> chunksOf(byte[] png) {
        List<Raw> chunks = new ArrayList<>();
        ByteBuffer in = ByteBuffer.wrap(png, 8, png.length - 8);
        while (in.remaining() >= 12) {
            byte[] data = new byte[in.getInt()];
            byte[] type = new byte[4];
            in.get(type).get(data).getInt();
            chunks.add(new Raw(new String(type, StandardCharsets.US_ASCII), data));
        }
        return chunks;
    }

    /** A chunk's data with its compressed part inflated: what must survive a carry-through. */
    static String inflated(Raw c) throws DataFormatException {
        byte[] d = c.data;
        int key = indexOf(d, 0);
        int start = -1;
        if (c.type.equals("zTXt") || c.type.equals("iCCP")) start = key + 2;
        if (c.type.equals("iTXt") && d[key + 1] == 1) start = indexOf(d, indexOf(d, key + 3) + 1) + 1;
        if (start < 0) return c.type + " " + Arrays.toString(d);
        Inflater inflater = new Inflater();
        inflater.setInput(d, start, d.length - start);
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        byte[] piece = new byte[4096];
        while (!inflater.finished()) out.write(piece, 0, inflater.inflate(piece));
        inflater.end();
        return c.type + " " + Arrays.toString(cat(Arrays.copyOf(d, start), out.toByteArray()));
    }

    static int indexOf(byte[] d, int from) {
        for (int i = from; i < d.length; i++) if (d[i] == 0) return i;
        return d.length;
    }

    /** The inflated data of a file's chunks of these types, in file order. */
    static List<String> carried(byte[] png, String... types) throws DataFormatException {
        List<String> out = new ArrayList<>();
        for (Raw c : chunksOf(png)) if (Arrays.asList(types).contains(c.type)) out.add(inflated(c));
        return out;
    }

    // ---- A file with every kind of metadata.

    static final byte[] PHYS = ByteBuffer.allocate(9).putInt(2835).putInt(5670).put((byte) 1).array();
    static final byte[] TIME = {0x07, (byte) 0xE7, 12, 31, 23, 59, 60};

    static byte[] richFile() throws IOException {
        return fileWith(Arrays.asList(
                OptionsTest.chunk("tEXt", cat(latin1("Title"), new byte[1], latin1("caf\u00e9 \u00b5"))),
                OptionsTest.chunk("zTXt", cat(latin1("Comment"), new byte[2], deflate(latin1("long text ".repeat(50))))),
                OptionsTest.chunk("iTXt", cat(latin1("Author"), new byte[] {0, 0, 0}, latin1("el"), new byte[1],
                        utf8("\u03a3\u03c5\u03b3\u03b3\u03c1\u03b1\u03c6\u03ad\u03b1\u03c2"), new byte[1],
                        utf8("\u0391\u03bb\u03ad\u03be\u03b7\u03c2 \u263a"))),
                OptionsTest.chunk("iTXt", cat(latin1("Description"), new byte[] {0, 1, 0}, latin1("en-GB"), new byte[1],
                        new byte[1], deflate(utf8("zipped \u2603 text")))),
                OptionsTest.chunk("pHYs", PHYS),
                OptionsTest.chunk("tIME", TIME),
                OptionsTest.chunk("vpAg", new byte[] {1, 2, 3}),
                OptionsTest.chunk("prIV", new byte[] {4, 5})),
                Arrays.asList(
                        OptionsTest.chunk("tEXt", cat(latin1("After"), new byte[1], latin1("the image data"))),
                        OptionsTest.chunk("ttAl", new byte[] {9})));
    }

    @Test
    void aLoadReportsEveryChunkAsStored() throws IOException {
        Metadata m = PNG.load(richFile(), ALL).metadata;
        assertFalse(m.incomplete());
        assertEquals(Arrays.asList(
                new Metadata.Text(Metadata.TextKind.PLAIN, "Title", "caf\u00e9 \u00b5", "", ""),
                new Metadata.Text(Metadata.TextKind.COMPRESSED, "Comment", "long text ".repeat(50), "", ""),
                new Metadata.Text(Metadata.TextKind.INTERNATIONAL, "Author",
                        "\u0391\u03bb\u03ad\u03be\u03b7\u03c2 \u263a", "el",
                        "\u03a3\u03c5\u03b3\u03b3\u03c1\u03b1\u03c6\u03ad\u03b1\u03c2"),
                new Metadata.Text(Metadata.TextKind.INTERNATIONAL_COMPRESSED, "Description", "zipped \u2603 text",
                        "en-GB", ""),
                new Metadata.Text(Metadata.TextKind.PLAIN, "After", "the image data", "", "")), m.texts());
        assertEquals(new Metadata.PhysicalSize(2835, 5670, true), m.physicalSize());
        assertEquals(new Metadata.Time(2023, 12, 31, 23, 59, 60), m.time());
        assertEquals(Arrays.asList(new Metadata.Chunk("vpAg", new byte[] {1, 2, 3}, Metadata.Place.BEFORE_PALETTE),
                new Metadata.Chunk("prIV", new byte[] {4, 5}, Metadata.Place.BEFORE_PALETTE),
                new Metadata.Chunk("ttAl", new byte[] {9}, Metadata.Place.AFTER_IMAGE_DATA)), m.chunks());
        assertFalse(m.chunks().get(1).safeToCopy());

        Metadata withoutOthers = PNG.load(richFile(), ReadOptions.DEFAULT.withMetadata(true)).metadata;
        assertEquals(m.withoutChunks(), withoutOthers);
        assertNull(PNG.load(richFile(), ReadOptions.DEFAULT).metadata);
    }

    @Test
    void aCarryThroughSaveKeepsEveryChunksData() throws Exception {
        byte[] in = richFile();
        LoadedImage loaded = PNG.load(in, ALL);
        byte[] out = PNG.encode(loaded.image, WriteOptions.DEFAULT.withMetadata(loaded.metadata));
        String[] types = {"tEXt", "zTXt", "iTXt", "pHYs", "tIME", "vpAg", "ttAl"};
        assertEquals(carried(in, types).stream().sorted().collect(Collectors.toList()),
                carried(out, types).stream().sorted().collect(Collectors.toList()));
        // The unsafe chunk is dropped, the safe ones keep their places.
        List<String> order = chunksOf(out).stream().map(c -> c.type).collect(Collectors.toList());
        assertFalse(order.contains("prIV"));
        assertTrue(order.indexOf("vpAg") < order.indexOf("IDAT"));
        assertTrue(order.indexOf("ttAl") > order.lastIndexOf("IDAT"));
        assertEquals(loaded.metadata.withoutChunks().withChunk(loaded.metadata.chunks().get(0))
                .withChunk(loaded.metadata.chunks().get(2)), PNG.load(out, ALL).metadata);

        byte[] kept = PNG.encode(loaded.image, WriteOptions.DEFAULT.withMetadata(loaded.metadata.withUnsafeChunksKept(true)));
        assertEquals(carried(in, "prIV"), carried(kept, "prIV"));
    }

    @Test
    void imageIoReadsTheTextsASaveWrites() throws IOException {
        Metadata m = Metadata.EMPTY.withText(Metadata.Text.of("Title", "plain"))
                .withText(new Metadata.Text(Metadata.TextKind.COMPRESSED, "Comment", "squeezed", "", ""))
                .withText(Metadata.Text.of("Author", "\u263a smile"))
                .withPhysicalSize(Metadata.PhysicalSize.ofDpi(300));
        byte[] png = PNG.encode(new PNG.Image(2, 2), WriteOptions.DEFAULT.withMetadata(m));
        try (ImageInputStream in = ImageIO.createImageInputStream(new ByteArrayInputStream(png))) {
            ImageReader reader = ImageIO.getImageReaders(in).next();
            reader.setInput(in);
            Node root = reader.getImageMetadata(0).getAsTree("javax_imageio_png_1.0");
            reader.dispose();
            assertEquals("plain", attribute(root, "tEXtEntry", "value"));
            assertEquals("squeezed", attribute(root, "zTXtEntry", "text"));
            assertEquals("\u263a smile", attribute(root, "iTXtEntry", "text"));
            assertEquals("11811", attribute(root, "pHYs", "pixelsPerUnitXAxis"));
        }
    }

    static String attribute(Node node, String name, String attribute) {
        if (node.getNodeName().equals(name)) return node.getAttributes().getNamedItem(attribute).getNodeValue();
        for (Node c = node.getFirstChild(); c != null; c = c.getNextSibling()) {
            String found = attribute(c, name, attribute);
            if (found != null) return found;
        }
        return null;
    }

    @Test
    void everySaveWritesTheMetadataAlike(@TempDir Path dir) throws Exception {
        LoadedImage loaded = PNG.load(richFile(), ALL);
        PNG.Image big = new PNG.Image(700, 600); // over a band's least size: saved in bands on an executor
        WriteOptions options = WriteOptions.DEFAULT.withMetadata(loaded.metadata);
        byte[] bytes = PNG.encode(big, options);
        Path file = dir.resolve("a.png");
        PNG.write(file, big, options);
        ByteArrayOutputStream stream = new ByteArrayOutputStream();
        PNG.write(stream, big, options);
        ExecutorService pool = Executors.newFixedThreadPool(4);
        try {
            // Bands deflate apart, so only the chunks around the image data are the same.
            assertTrue(PNG.bandCount(700, 600, 4, options.nativeValues(), 0.0) > 1);
            String[] types = {"tEXt", "zTXt", "iTXt", "pHYs", "tIME", "vpAg", "ttAl"};
            assertEquals(carried(bytes, types), carried(PNG.encode(big, options, pool), types));
        } finally {
            pool.shutdown();
        }
        assertArrayEquals(bytes, Files.readAllBytes(file));
        assertArrayEquals(bytes, stream.toByteArray());
    }

    // ---- What a save refuses.

    static Stream<Arguments> badKeywords() {
        return Stream.of(Arguments.of(""), Arguments.of(" lead"), Arguments.of("trail "), Arguments.of("two  spaces"),
                Arguments.of("k".repeat(80)), Arguments.of("tab\there"), Arguments.of("nbsp\u00a0"),
                Arguments.of("beyond \u0100"), Arguments.of("nul\0"));
    }

    @ParameterizedTest
    @MethodSource("badKeywords")
    void aKeywordThatIsNotPngsIsRefused(String keyword) {
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class, () -> Metadata.Text.of(keyword, "x"));
        assertTrue(e.getMessage().contains("1 to 79 printable Latin-1"), e.getMessage());
        assertThrows(IllegalArgumentException.class, () -> Metadata.EMPTY.withIccProfile(keyword, new byte[132]));
    }

    @Test
    void valuesPngCannotHoldAreRefused() {
        assertThrows(IllegalArgumentException.class,
                () -> new Metadata.Text(Metadata.TextKind.PLAIN, "Title", "\u263a", "", ""));
        assertThrows(IllegalArgumentException.class,
                () -> new Metadata.Text(Metadata.TextKind.PLAIN, "Title", "x", "en", ""));
        assertThrows(IllegalArgumentException.class, () -> Metadata.Text.of("Title", "nul\0inside"));
        assertThrows(IllegalArgumentException.class, () -> new Metadata.PhysicalSize(1L << 31, 1, true));
        assertThrows(IllegalArgumentException.class, () -> new Metadata.Time(2024, 2, 30, 24, 0, 0));
        for (String type : new String[] {"IDAT", "tEXt", "gAMA", "abcd", "ab1d", "Abcd"})
            assertThrows(IllegalArgumentException.class, () -> new Metadata.Chunk(type, new byte[0], Metadata.Place.BEFORE_PALETTE));
    }

    /**
     * OptionsTest's minimal profile with 500 bytes of noise after its header: libpng's reader
     * refuses an iCCP chunk of fewer than 92 bytes, which the bare profile compresses to.
     */
    static byte[] noisyProfile() {
        byte[] profile = Arrays.copyOf(OptionsTest.minimalProfile(), 632);
        ByteBuffer.wrap(profile).putInt(0, profile.length);
        java.util.Random noise = new java.util.Random(31);
        for (int i = 132; i < profile.length; i++) profile[i] = (byte) noise.nextInt();
        return profile;
    }

    @Test
    void anIccProfileIsWrittenAndCheckedByLibpng() throws IOException {
        byte[] profile = noisyProfile();
        WriteOptions rgb = WriteOptions.DEFAULT.withLayout(WriteOptions.Layout.RGB).withDropAlpha(true)
                .withIccProfile("test profile", profile);
        byte[] png = PNG.encode(new PNG.Image(3, 3), rgb);
        LoadedImage loaded = PNG.load(png, ReadOptions.DEFAULT.withIccProfile(true).withMetadata(true));
        assertArrayEquals(profile, loaded.colour.iccProfile());
        assertEquals("test profile", loaded.metadata.iccProfileName());
        assertArrayEquals(profile, loaded.metadata.iccProfile());
        // Carried into a save, the profile comes back as it was.
        byte[] again = PNG.encode(loaded.image, WriteOptions.DEFAULT.withMetadata(loaded.metadata));
        assertArrayEquals(profile, PNG.load(again, ALL).metadata.iccProfile());

        IllegalArgumentException srgb = assertThrows(IllegalArgumentException.class,
                () -> PNG.encode(new PNG.Image(3, 3), rgb.withSRGB(WriteOptions.RenderingIntent.PERCEPTUAL)));
        assertTrue(srgb.getMessage().contains("an ICC profile and an sRGB chunk"), srgb.getMessage());
        // libpng refuses an RGB profile for a grey image.
        IllegalArgumentException grey = assertThrows(IllegalArgumentException.class, () -> PNG.encode(new PNG.Image(3, 3),
                rgb.withLayout(WriteOptions.Layout.GREY)));
        assertTrue(grey.getMessage().toLowerCase().contains("profile") || grey.getMessage().contains("RGB"),
                grey.getMessage());
    }

    // ---- Files whose metadata is damaged or too much: the image loads as without metadata.

    static byte[] badCrc(byte[] chunk) {
        byte[] c = chunk.clone();
        c[c.length - 1] ^= 1;
        return c;
    }

    static Stream<Arguments> damagedMetadata() {
        byte[] text = OptionsTest.chunk("tEXt", cat(latin1("Good"), new byte[1], latin1("kept")));
        byte[] bomb = OptionsTest.chunk("zTXt", cat(latin1("Bomb"), new byte[2], deflate(new byte[9 << 20])));
        List<byte[]> many = new ArrayList<>();
        for (int i = 0; i < Metadata.MAX_LOADED_CHUNKS + 5; i++) many.add(text);
        return Stream.of(
                Arguments.of("a bad CRC", Arrays.asList(text, badCrc(OptionsTest.chunk("tEXt", cat(latin1("Bad"), new byte[1])))), 1),
                Arguments.of("a bad keyword", Arrays.asList(text, OptionsTest.chunk("tEXt", cat(latin1(" Bad"), new byte[1]))), 1),
                Arguments.of("no NUL after the keyword", Arrays.asList(text, OptionsTest.chunk("tEXt", latin1("NoSeparator"))), 1),
                Arguments.of("a zTXt that does not inflate",
                        Arrays.asList(text, OptionsTest.chunk("zTXt", cat(latin1("Broken"), new byte[2], new byte[] {1, 2, 3}))), 1),
                Arguments.of("a zTXt over the bound", Arrays.asList(text, bomb), 1),
                Arguments.of("a second pHYs", Arrays.asList(text, OptionsTest.chunk("pHYs", PHYS), OptionsTest.chunk("pHYs", PHYS)), 1),
                Arguments.of("a bad tIME", Arrays.asList(text, OptionsTest.chunk("tIME", new byte[7])), 1),
                Arguments.of("invalid UTF-8 in an iTXt",
                        Arrays.asList(text, OptionsTest.chunk("iTXt", cat(latin1("Bad"), new byte[5], new byte[] {(byte) 0xC3}))), 1),
                Arguments.of("more chunks than the bound", many, Metadata.MAX_LOADED_CHUNKS));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("damagedMetadata")
    void damagedOrExcessMetadataIsDroppedAndTheImageLoads(String what, List<byte[]> chunks, int texts) throws IOException {
        byte[] png = fileWith(chunks, new ArrayList<>());
        LoadedImage loaded = PNG.load(png, ALL);
        assertTrue(loaded.metadata.incomplete(), what);
        assertEquals(texts, loaded.metadata.texts().size(), what);
        assertEquals("kept", loaded.metadata.texts().get(0).text());
        PNG.Image plain = PNG.decode(png);
        assertArrayEquals(plain.red, loaded.image.red);
        assertArrayEquals(plain.alpha, loaded.image.alpha);
    }

    @Test
    void anInterlacedFilesChunksAfterTheImageDataAreCollected() throws IOException {
        // An interlaced image is decoded whole (every pass), then the chunks after it are read.
        byte[] suite = Files.readAllBytes(OptionsTest.SUITE.resolve("basi0g08.png"));
        byte[] text = OptionsTest.chunk("tEXt", cat(latin1("Late"), new byte[1], latin1("after the passes")));
        byte[] png = cat(Arrays.copyOf(suite, suite.length - 12), text, Arrays.copyOfRange(suite, suite.length - 12, suite.length));
        LoadedImage loaded = PNG.load(png, ALL);
        assertEquals("after the passes", loaded.metadata.texts().get(loaded.metadata.texts().size() - 1).text());
        assertFalse(loaded.metadata.incomplete());
        assertArrayEquals(PNG.decode(suite).red, loaded.image.red);
    }

    @Test
    void damageAfterTheImageDataLeavesTheImageWhole() throws IOException {
        byte[] good = OptionsTest.chunk("tEXt", cat(latin1("Early"), new byte[1], latin1("kept")));
        byte[] png = fileWith(Arrays.asList(good), Arrays.asList(
                OptionsTest.chunk("tEXt", cat(latin1("Late"), new byte[1], latin1("kept too"))),
                OptionsTest.chunk("IDAT", new byte[] {1, 2, 3})));
        LoadedImage loaded = PNG.load(png, ALL);
        assertTrue(loaded.metadata.incomplete());
        assertEquals(2, loaded.metadata.texts().size());
        assertArrayEquals(PNG.decode(png).green, loaded.image.green);
        // An unknown critical chunk is refused with metadata or without, as libpng refuses it.
        byte[] critical = fileWith(Arrays.asList(OptionsTest.chunk("CRIt", new byte[1])), new ArrayList<>());
        assertThrows(DamagedPNGException.class, () -> PNG.decode(critical));
        assertThrows(DamagedPNGException.class, () -> PNG.load(critical, ALL));
    }
}

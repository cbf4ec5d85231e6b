package libpng;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;

/**
 * Prints, for every PngSuite file and a few made images, a digest of the samples that
 * PNG.read gives and of the bytes that PNG.write makes of them, one line each, for
 * comparing the output of the library across architectures and C libraries: every
 * machine must print the same table. Also checks each decoded PngSuite file against the
 * digest of the PngSuite reference table (tests/reference/pngsuite.tsv, or TABLE). Exits 1
 * if any differs or fails.
 *   java -cp vantrel.jar:vantrel-tests.jar libpng.OutputDigests PNGSUITE_DIR [TABLE]
 */
public final class OutputDigests {
    private OutputDigests() {}

    /** FNV-1a 64, as the reference table uses. */
    static long fnv(long hash, int b) {
        return (hash ^ (b & 0xFF)) * 0x100000001b3L;
    }

    static final long FNV_START = 0xcbf29ce484222325L;

    /** The digest of the image's 8-bit RGBA bytes (each sample is b / 255 exactly). */
    static long samplesDigest(PNG.Image image) {
        long h = FNV_START;
        float[][] planes = {image.red, image.green, image.blue, image.alpha};
        int pixels = image.width * image.height;
        for (int i = 0; i < pixels; i++) {
            for (float[] plane : planes) h = fnv(h, Math.round(plane[i] * 255f));
        }
        return h;
    }

    static long bytesDigest(byte[] bytes) {
        long h = FNV_START;
        for (byte b : bytes) h = fnv(h, b);
        return h;
    }

    /** Smooth gradients with noise (photo-like) or solid rectangles (flat), 384 x 256. */
    static PNG.Image made(boolean photo) {
        int w = 384, h = 256;
        PNG.Image image = new PNG.Image(w, h, new float[w * h], new float[w * h], new float[w * h],
                new float[w * h]);
        long seed = 12345;
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                int i = y * w + x;
                seed = seed * 6364136223846793005L + 1442695040888963407L;
                float noise = photo ? ((seed >>> 40) & 0xFF) / 2550f : 0f;
                if (photo) {
                    image.red[i] = x / (float) w * 0.9f + noise;
                    image.green[i] = y / (float) h * 0.9f + noise;
                    image.blue[i] = (float) (0.5 + 0.4 * Math.sin(x * 0.05) * Math.cos(y * 0.03)) + noise;
                    image.alpha[i] = 1f - noise;
                } else {
                    int cell = (x / 48) + (y / 32) * 8;
                    image.red[i] = (cell % 5) / 4f;
                    image.green[i] = (cell % 3) / 2f;
                    image.blue[i] = (cell % 7) / 6f;
                    image.alpha[i] = cell % 4 == 0 ? 0.5f : 1f;
                }
            }
        }
        return image;
    }

    public static void main(String[] args) throws IOException {
        Path suite = Paths.get(args[0]);
        // The table lives in tests/reference, beside tests/pngsuite.
        Path table = args.length > 1 ? Paths.get(args[1]) : suite.resolve("../reference/pngsuite.tsv");
        Map<String, String> reference = new HashMap<>();  // a digest or "refused"
        for (String line : Files.readAllLines(table)) {
            if (line.startsWith("#") || line.isEmpty()) continue;
            String[] f = line.split("\t");
            reference.put(f[0], f[3]);
        }
        List<Path> files = new ArrayList<>();
        try (Stream<Path> s = Files.list(suite)) {
            s.filter(p -> p.toString().endsWith(".png")).forEach(files::add);
        }
        Collections.sort(files);
        Path out = Files.createTempFile("vantrel-digests", ".png");
        int failures = 0;
        try {
            List<Object[]> cases = new ArrayList<>();
            for (Path file : files) cases.add(new Object[] {file.getFileName().toString(), file});
            cases.add(new Object[] {"made-photo", made(true)});
            cases.add(new Object[] {"made-flat", made(false)});
            for (Object[] c : cases) {
                String name = (String) c[0];
                PNG.Image image;
                if (c[1] instanceof Path) {
                    try {
                        image = PNG.read((Path) c[1]);
                    } catch (IOException e) {
                        System.out.println(name + "\trefused");
                        if (!"refused".equals(reference.get(name))) {
                            System.out.println("  in the reference table, yet refused: " + e.getMessage());
                            failures++;
                        }
                        continue;
                    }
                } else {
                    image = (PNG.Image) c[1];
                }
                long samples = samplesDigest(image);
                PNG.write(out, image);
                long encoded = bytesDigest(Files.readAllBytes(out));
                System.out.printf("%s\t%dx%d\t%016x\t%016x%n", name, image.width, image.height, samples, encoded);
                String expected = reference.get(name);
                if (c[1] instanceof Path && !String.format("%016x", samples).equals(expected)) {
                    System.out.println("  samples differ from the reference table (" + expected + ")");
                    failures++;
                }
            }
        } finally {
            Files.deleteIfExists(out);
        }
        if (failures > 0) {
            System.out.println(failures + " files differ from the reference table");
            System.exit(1);
        }
    }
}

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;

import libpng.ColourInfo;
import libpng.LoadedImage;
import libpng.Metadata;
import libpng.PNG;
import libpng.ReadOptions;
import libpng.WriteOptions;

/**
 * The corpus checker's dumper (tests/corpus/check.py): for each PNG named in LIST, loads it
 * with its metadata and colour information and writes, into OUT, N.carry.png (the loaded
 * image saved with its metadata: RGBA, or grey and alpha for a grey file, so that a grey ICC
 * profile fits), N.rgba.png (the default save) and N.small.png (the smallest exact save).
 * Prints one line a file, tab-separated: N, the file, "ok" or "error: WHY", then
 * key=value fields: the ColourInfo (type, depth, gamma, srgb, chrm, iccp, sbit), the
 * metadata's counts, and the smallest save's form or why it failed.
 *   java -cp vantrel.jar:. CorpusDump LIST OUT
 */
public class CorpusDump {
    static final ReadOptions EXACT = ReadOptions.DEFAULT.withFullPrecision(true).withExactLinear(true);

    public static void main(String[] args) throws IOException {
        List<String> files = Files.readAllLines(Paths.get(args[0]));
        Path out = Paths.get(args[1]);
        ReadOptions options = ReadOptions.DEFAULT.withMetadata(true).withUnknownChunks(true).withIccProfile(false);
        for (int n = 0; n < files.size(); n++) {
            String file = files.get(n);
            StringBuilder line = new StringBuilder(n + "\t" + file + "\t");
            try {
                LoadedImage loaded = PNG.load(Paths.get(file), options);
                ColourInfo c = loaded.colour;
                Metadata m = loaded.metadata;
                boolean grey = (c.colourType() & 2) == 0;
                WriteOptions carry = WriteOptions.DEFAULT.withMetadata(m)
                        .withLayout(grey ? WriteOptions.Layout.GREY_ALPHA : WriteOptions.Layout.RGBA);
                String carried = save(out.resolve(n + ".carry.png"), loaded.image, carry);
                PNG.write(out.resolve(n + ".rgba.png"), loaded.image);
                String small = save(out.resolve(n + ".small.png"), loaded.image,
                        WriteOptions.DEFAULT.withLayout(WriteOptions.Layout.SMALLEST_EXACT));
                line.append("ok\ttype=").append(c.colourType()).append("\tdepth=").append(c.bitDepth())
                        .append("\tgamma=").append(c.gamma().isPresent() ? String.valueOf(c.gamma().getAsDouble()) : "-")
                        .append("\tsrgb=").append(c.srgbIntent().isPresent() ? String.valueOf(c.srgbIntent().getAsInt()) : "-")
                        .append("\tchrm=").append(join(c.chromaticities()))
                        .append("\ticcp=").append(c.hasIccProfile() ? 1 : 0)
                        .append("\tsbit=").append(join(c.significantBits()))
                        .append("\ttexts=").append(m.texts().size())
                        .append("\tchunks=").append(m.chunks().size())
                        .append("\tincomplete=").append(m.incomplete() ? 1 : 0)
                        .append("\tcarry=").append(carried)
                        .append("\tsmall=").append(small);
                // An exact-linear load at full precision, saved at the file's depth with its colour.
                LoadedImage exact = PNG.load(Paths.get(file), EXACT);
                line.append("\ttransfer=").append(exact.transfer).append("\texact=").append(save(out.resolve(n + ".exact.png"),
                        exact.image, WriteOptions.DEFAULT.withBitDepth(c.bitDepth() == 16 ? 16 : 8)
                                .withColourOf(exact)));
            } catch (IOException | RuntimeException e) {
                line.append("error: ").append(String.valueOf(e.getMessage()).replace('\t', ' ').replace('\n', ' '));
            }
            System.out.println(line);
        }
    }

    /** "ok", or why the save failed. */
    static String save(Path to, PNG.Image image, WriteOptions options) {
        try {
            PNG.write(to, image, options);
            return "ok";
        } catch (IOException | RuntimeException e) {
            return "failed: " + String.valueOf(e.getMessage()).replace('\t', ' ').replace('\n', ' ');
        }
    }

    static String join(double[] values) {
        if (values == null) return "-";
        StringBuilder s = new StringBuilder();
        for (double v : values) s.append(s.length() == 0 ? "" : ",").append(v);
        return s.toString();
    }

    static String join(int[] values) {
        StringBuilder s = new StringBuilder();
        for (int v : values) s.append(s.length() == 0 ? "" : ",").append(v);
        return s.toString();
    }
}

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

import libpng.PNG;

/**
 * vantrel's demo: loads a PNG into float planes, adjusts it in float and saves the result.
 *
 * <pre>
 * Demo [--exposure STOPS] [--contrast FACTOR] [--gamma G] [INPUT.png [OUTPUT.png]]
 * </pre>
 *
 * With no input it first makes an image of its own (a colour gradient with an alpha ramp)
 * and saves it next to the output. The adjustment runs on red, green and blue: exposure
 * multiplies by 2^STOPS, contrast scales around mid grey, gamma raises to 1/G. Alpha is
 * kept. Exits with status 1 and a message for an input that is missing or not a valid PNG,
 * and with 2 for a wrong command line.
 */
public final class Demo {
    private Demo() {}

    public static void main(String[] args) {
        try {
            System.exit(run(args));
        } catch (IllegalArgumentException e) {
            System.err.println("demo: " + e.getMessage());
            System.err.println("usage: Demo [--exposure STOPS] [--contrast FACTOR] [--gamma G] [INPUT.png [OUTPUT.png]]");
            System.exit(2);
        }
    }

    static int run(String[] args) {
        float exposure = 0.5f;
        float contrast = 1.25f;
        float gamma = 1.0f;
        List<String> files = new ArrayList<>();
        for (int i = 0; i < args.length; i++) {
            switch (args[i]) {
                case "--exposure": exposure = number(args, ++i); break;
                case "--contrast": contrast = number(args, ++i); break;
                case "--gamma": gamma = number(args, ++i); break;
                default:
                    if (args[i].startsWith("--")) throw new IllegalArgumentException("unknown option " + args[i]);
                    files.add(args[i]);
            }
        }
        if (files.size() > 2) throw new IllegalArgumentException("at most an input and an output");
        if (!(gamma > 0)) throw new IllegalArgumentException("gamma must be positive");

        Path tmp = Paths.get(System.getProperty("java.io.tmpdir"));
        Path output = files.size() > 1 ? Paths.get(files.get(1)) : tmp.resolve("vantrel-adjusted.png");
        Path input;
        try {
            if (files.isEmpty()) {
                input = output.toAbsolutePath().resolveSibling("vantrel-gradient.png");
                PNG.write(input, gradient(256, 128));
                System.out.println("made a 256 x 128 gradient with an alpha ramp: " + input);
            } else {
                input = Paths.get(files.get(0));
            }

            long start = System.nanoTime();
            PNG.Image image = PNG.read(input);
            double readMs = (System.nanoTime() - start) / 1e6;
            adjust(image, exposure, contrast, gamma);
            start = System.nanoTime();
            PNG.write(output, image);
            double writeMs = (System.nanoTime() - start) / 1e6;
            System.out.printf(Locale.ROOT,
                    "read %s (%d x %d) in %.1f ms; exposure %+.2f stops, contrast %.2f, gamma %.2f;"
                            + " wrote %s (%d bytes) in %.1f ms%n",
                    input, image.width, image.height, readMs, exposure, contrast, gamma, output,
                    Files.size(output), writeMs);
            return 0;
        } catch (NoSuchFileException e) {
            System.err.println("demo: no such file: " + e.getMessage());
        } catch (IOException e) {
            System.err.println("demo: " + e.getMessage());
        }
        return 1;
    }

    private static float number(String[] args, int i) {
        if (i >= args.length) throw new IllegalArgumentException(args[i - 1] + " needs a value");
        try {
            return Float.parseFloat(args[i]);
        } catch (NumberFormatException e) {
            throw new IllegalArgumentException(args[i - 1] + " needs a number, not " + args[i]);
        }
    }

    /** Red across, green down, blue constant, alpha rising from left to right. */
    static PNG.Image gradient(int width, int height) {
        PNG.Image image = new PNG.Image(width, height);
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                int i = y * width + x;
                image.red[i] = x / (float) (width - 1);
                image.green[i] = y / (float) (height - 1);
                image.blue[i] = 0.5f;
                image.alpha[i] = 0.25f + 0.75f * x / (width - 1);
            }
        }
        return image;
    }

    /** Exposure, contrast around mid grey, then gamma, on the colour planes; clamped to 0..1. */
    static void adjust(PNG.Image image, float stops, float contrast, float gamma) {
        float gain = (float) Math.pow(2.0, stops);
        double inverseGamma = 1.0 / gamma;
        for (float[] plane : new float[][] {image.red, image.green, image.blue}) {
            for (int i = 0; i < plane.length; i++) {
                float v = (plane[i] * gain - 0.5f) * contrast + 0.5f;
                v = Math.min(Math.max(v, 0f), 1f);
                plane[i] = gamma == 1f ? v : (float) Math.pow(v, inverseGamma);
            }
        }
    }
}

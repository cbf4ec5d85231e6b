import java.io.File;
import java.util.Locale;

import libpng.PNG;

/**
 * The whole job in one run: makes an image in float planes (or loads the PNG named on the
 * command line), saves it, loads it back, brightens it and raises its contrast in float,
 * and saves the result.
 *
 * <pre>java -cp vantrel.jar:vantrel-demo.jar -Djava.library.path=DIR Demo [input.png] [output-dir]</pre>
 */
public final class Demo {
    private static final float EXPOSURE_STOPS = 0.5f;
    private static final float CONTRAST = 1.25f;

    public static void main(String[] args) {
        String input = args.length > 0 ? args[0] : null;
        File outDir = new File(args.length > 1 ? args[1] : System.getProperty("java.io.tmpdir"));

        if (input == null) {
            File made = new File(outDir, "vantrel-gradient.png");
            int width = 256;
            int height = 128;
            float[][] planes = gradient(width, height);
            PNG.savePNG(made.getPath(), width, height, planes[0], planes[1], planes[2], planes[3]);
            System.out.printf(Locale.ROOT, "saved a %d x %d gradient with an alpha ramp to %s%n",
                    width, height, made);
            input = made.getPath();
        }

        int[] w = new int[1];
        int[] h = new int[1];
        long start = System.nanoTime();
        PNG.loadPNG(input, w, h);
        if (w[0] == 0) {
            System.err.println("cannot load " + input + ": missing, unreadable or not a valid PNG");
            System.exit(1);
        }
        int n = w[0] * h[0];
        float[] r = new float[n], g = new float[n], b = new float[n], a = new float[n];
        PNG.getLoadData(r, g, b, a);
        double loadMs = (System.nanoTime() - start) / 1e6;

        adjust(r);
        adjust(g);
        adjust(b);
        File out = new File(outDir, "vantrel-adjusted.png");
        start = System.nanoTime();
        PNG.savePNG(out.getPath(), w[0], h[0], r, g, b, a);
        double saveMs = (System.nanoTime() - start) / 1e6;
        System.out.printf(Locale.ROOT,
                "loaded %s (%d x %d) in %.1f ms, applied exposure %+.1f stops and contrast %.2f,"
                        + " saved %s in %.1f ms%n",
                input, w[0], h[0], loadMs, EXPOSURE_STOPS, CONTRAST, out, saveMs);
    }

    /** Red across, green down, blue constant, alpha rising from left to right. */
    static float[][] gradient(int width, int height) {
        float[][] planes = new float[4][width * height];
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                int i = y * width + x;
                planes[0][i] = x / (float) (width - 1);
                planes[1][i] = y / (float) (height - 1);
                planes[2][i] = 0.5f;
                planes[3][i] = 0.25f + 0.75f * x / (width - 1);
            }
        }
        return planes;
    }

    /** Exposure (a gain of 2^stops), then contrast around mid grey; the writer clamps above 1. */
    static void adjust(float[] plane) {
        float gain = (float) Math.pow(2.0, EXPOSURE_STOPS);
        for (int i = 0; i < plane.length; i++) {
            float v = (plane[i] * gain - 0.5f) * CONTRAST + 0.5f;
            plane[i] = Math.max(v, 0f);
        }
    }
}

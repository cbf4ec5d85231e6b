package org.vantrel.spark;

import libpng.PNG;

/** The float operation of the job: exposure in stops, on the colour planes only. */
public final class Exposure {
    private Exposure() {}

    /** The factor of {@code stops}: 2 to that power. */
    public static float gain(double stops) {
        return (float) Math.pow(2.0, stops);
    }

    /**
     * Multiplies red, green and blue by {@code gain} in place; alpha is left as it is. Values
     * above 1 stay in the planes (the statistics see them) and are saved as 255.
     */
    public static void apply(PNG.Image image, float gain) {
        int n = image.width * image.height;
        float[] r = image.red, g = image.green, b = image.blue;
        for (int i = 0; i < n; i++) {
            r[i] *= gain;
            g[i] *= gain;
            b[i] *= gain;
        }
    }
}

package libpng;

/**
 * How {@link PNG#load(java.nio.file.Path, ReadOptions)} turns a file's samples into floats.
 * An immutable value: each {@code with} method returns a new one. {@link #DEFAULT} loads
 * exactly as {@link PNG#read(java.nio.file.Path)} does.
 *
 * <pre>{@code
 * // A 16-bit depth map, sample for sample as stored:
 * ReadOptions stored = ReadOptions.DEFAULT.withFullPrecision(true).withGammaCorrection(false);
 * LoadedImage depth = PNG.load(path, stored);
 * }</pre>
 */
public final class ReadOptions {
    private static final int[] NO_REGION = {0, 0, 0, 0};

    /** The default load: 8-bit precision, gamma corrected to linear, no ICC profile bytes, every pixel. */
    public static final ReadOptions DEFAULT = new ReadOptions(false, true, false, NO_REGION, 1, false);

    private final boolean fullPrecision;
    private final boolean gammaCorrection;
    private final boolean iccProfile;
    // The pixels handed over: a rectangle {x, y, width, height} (a width or height of 0 runs
    // to the image's edge), every step-th row and column of it, or with box the mean of each
    // step x step box.
    private final int[] region;
    private final int step;
    private final boolean box;

    private ReadOptions(boolean fullPrecision, boolean gammaCorrection, boolean iccProfile, int[] region, int step,
            boolean box) {
        this.fullPrecision = fullPrecision;
        this.gammaCorrection = gammaCorrection;
        this.iccProfile = iccProfile;
        this.region = region;
        this.step = step;
        this.box = box;
    }

    /**
     * With {@code true}, a 16-bit sample s arrives as exactly the float nearest
     * {@code s / 65535f}; by default it arrives as its high byte divided by 255. Samples of
     * files of 8 bits or fewer are the same either way (a d-bit sample v is
     * {@code v / (2^d - 1)}; a palette entry's 8-bit components are divided by 255).
     *
     * @param on whether to keep all 16 bits
     * @return options with that choice
     */
    public ReadOptions withFullPrecision(boolean on) {
        return new ReadOptions(on, gammaCorrection, iccProfile, region, step, box);
    }

    /**
     * By default ({@code true}) a file that states its gamma (a gAMA chunk) has its samples
     * corrected to linear light (a screen gamma of 1.0). With {@code false} the samples are
     * handed over as stored, whatever the file says; {@link LoadedImage#colour} still reports
     * it, for colour management of one's own.
     *
     * @param on whether to apply the file's gamma
     * @return options with that choice
     */
    public ReadOptions withGammaCorrection(boolean on) {
        return new ReadOptions(fullPrecision, on, iccProfile, region, step, box);
    }

    /**
     * With {@code true}, the load also hands over the file's ICC profile
     * ({@link ColourInfo#iccProfile()}), and a file without one is refused with an
     * {@link java.io.IOException} that says so. Whether a file has a profile is reported
     * either way ({@link ColourInfo#hasIccProfile()}).
     *
     * @param on whether the ICC profile's bytes are wanted
     * @return options with that choice
     */
    public ReadOptions withIccProfile(boolean on) {
        return new ReadOptions(fullPrecision, gammaCorrection, on, region, step, box);
    }

    /**
     * Loads only the pixels of a rectangle: the result is {@code width x height} pixels (fewer
     * where the rectangle reaches past the image's right or bottom edge: it is clipped there),
     * pixel (i, j) of the result the image's pixel (x + i, y + j). A width or height of 0 runs
     * to the image's edge. Rows below the rectangle are not decoded at all, rows above it are
     * inflated but never converted. A load whose rectangle starts outside the image throws
     * {@link IllegalArgumentException} naming the image's size. With
     * {@link #withSubsampling} or {@link #withReduction}, those apply within the rectangle.
     *
     * @param x the rectangle's left column, 0 or more
     * @param y the rectangle's top row, 0 or more
     * @param width its width in pixels, 0 for the rest of each row
     * @param height its height in pixels, 0 for the rest of the image
     * @return options with that rectangle
     * @throws IllegalArgumentException if a value is negative
     */
    public ReadOptions withRegion(int x, int y, int width, int height) {
        if (x < 0 || y < 0 || width < 0 || height < 0) {
            throw new IllegalArgumentException("a region of negative values: " + x + ", " + y + ", " + width + " x "
                    + height);
        }
        return new ReadOptions(fullPrecision, gammaCorrection, iccProfile, new int[] {x, y, width, height}, step, box);
    }

    /**
     * Loads every {@code step}-th row and column (of the rectangle of {@link #withRegion}, or of
     * the image): pixel (i, j) of the result is pixel (step * i, step * j), so the result is
     * {@code ceil(width / step) x ceil(height / step)} pixels, each sample exactly the whole
     * load's. Only the rows kept are converted to floats. 1, the default, keeps every pixel.
     *
     * @param step the distance between the rows and columns kept, 1 to
     *     {@link PNG#MAX_DIMENSION}
     * @return options with that step (and no box reduction)
     * @throws IllegalArgumentException if {@code step} is out of range
     */
    public ReadOptions withSubsampling(int step) {
        return new ReadOptions(fullPrecision, gammaCorrection, iccProfile, region, checkedStep(step), false);
    }

    /**
     * Loads the image reduced by an integer factor with a box filter: pixel (i, j) of the
     * result is the mean of the {@code factor x factor} box of pixels whose top-left one is
     * (factor * i, factor * j), each plane averaged on its own (alpha is not used as a weight).
     * The result is {@code ceil(width / factor) x ceil(height / factor)} pixels; a box at the
     * right or bottom edge averages the pixels it holds. A mean is the exact sum of the
     * samples as integers (8-bit, or 16-bit with {@link #withFullPrecision}) divided by the
     * count of pixels times 255 (or 65535), rounded once to float. 1, the default, reduces
     * nothing.
     *
     * @param factor the reduction, 1 to {@link PNG#MAX_DIMENSION}
     * @return options with that reduction (and no subsampling)
     * @throws IllegalArgumentException if {@code factor} is out of range
     */
    public ReadOptions withReduction(int factor) {
        return new ReadOptions(fullPrecision, gammaCorrection, iccProfile, region, checkedStep(factor), true);
    }

    private static int checkedStep(int step) {
        if (step < 1 || step > PNG.MAX_DIMENSION) {
            throw new IllegalArgumentException("a step outside 1 to " + PNG.MAX_DIMENSION + ": " + step);
        }
        return step;
    }

    /** @return the rectangle {x, y, width, height} (a copy); width and height 0 run to the edge */
    public int[] region() {
        return region.clone();
    }

    /** @return the step of {@link #withSubsampling} or the factor of {@link #withReduction}; 1 for none */
    public int step() {
        return step;
    }

    /** @return whether {@link #step()} is a box reduction rather than a subsampling */
    public boolean reduction() {
        return box && step > 1;
    }

    /** Whether the options choose pixels: a region, a step or a reduction. */
    boolean samplesPixels() {
        return step > 1 || !java.util.Arrays.equals(region, NO_REGION);
    }

    /** The chosen pixels as {@code PNG.SAMPLING_*} elements. */
    long[] samplingValues() {
        long[] values = new long[PNG.SAMPLING_COUNT];
        values[PNG.SAMPLING_X] = region[0];
        values[PNG.SAMPLING_Y] = region[1];
        values[PNG.SAMPLING_WIDTH] = region[2];
        values[PNG.SAMPLING_HEIGHT] = region[3];
        values[PNG.SAMPLING_STEP] = step;
        values[PNG.SAMPLING_BOX] = reduction() ? 1 : 0;
        return values;
    }

    /** @return whether 16-bit samples keep all their bits */
    public boolean fullPrecision() {
        return fullPrecision;
    }

    /** @return whether a file's gamma is applied */
    public boolean gammaCorrection() {
        return gammaCorrection;
    }

    /** @return whether the ICC profile's bytes are wanted */
    public boolean iccProfile() {
        return iccProfile;
    }

    @Override
    public boolean equals(Object o) {
        if (!(o instanceof ReadOptions)) return false;
        ReadOptions other = (ReadOptions) o;
        return fullPrecision == other.fullPrecision && gammaCorrection == other.gammaCorrection
                && iccProfile == other.iccProfile && java.util.Arrays.equals(region, other.region)
                && step == other.step && reduction() == other.reduction();
    }

    @Override
    public int hashCode() {
        return ((fullPrecision ? 1 : 0) | (gammaCorrection ? 2 : 0) | (iccProfile ? 4 : 0)
                | (reduction() ? 8 : 0)) + 31 * (step + 31 * java.util.Arrays.hashCode(region));
    }

    @Override
    public String toString() {
        return "ReadOptions[fullPrecision=" + fullPrecision + ", gammaCorrection=" + gammaCorrection
                + ", iccProfile=" + iccProfile + (samplesPixels() ? ", region=" + java.util.Arrays.toString(region)
                + ", " + (reduction() ? "reduction=" : "step=") + step : "") + "]";
    }
}

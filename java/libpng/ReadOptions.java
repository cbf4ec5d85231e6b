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
    public static final ReadOptions DEFAULT = new ReadOptions();

    // Set only by the with methods, each on a fresh copy.
    private boolean fullPrecision;
    private boolean gammaCorrection = true;
    private boolean iccProfile;
    private boolean exactLinear;
    private boolean untaggedAsSRGB;
    private boolean metadata;
    private boolean unknownChunks;
    // The pixels handed over: a rectangle {x, y, width, height} (a width or height of 0 runs
    // to the image's edge), every step-th row and column of it, or with box the mean of each
    // step x step box.
    private int[] region = NO_REGION;
    private int step = 1;
    private boolean box;

    private ReadOptions() {}

    private ReadOptions copy() {
        ReadOptions c = new ReadOptions();
        c.fullPrecision = fullPrecision;
        c.gammaCorrection = gammaCorrection;
        c.iccProfile = iccProfile;
        c.exactLinear = exactLinear;
        c.untaggedAsSRGB = untaggedAsSRGB;
        c.metadata = metadata;
        c.unknownChunks = unknownChunks;
        c.region = region;
        c.step = step;
        c.box = box;
        return c;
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
        ReadOptions c = copy();
        c.fullPrecision = on;
        return c;
    }

    /**
     * By default ({@code true}) a file that states its gamma has its colour samples corrected
     * toward linear light by libpng, as {@link PNG#read(java.nio.file.Path)} does: the gamma is
     * gAMA's, or 0.45455 for a file with an sRGB chunk and no gAMA (a power, not sRGB's exact
     * function); a gamma within 0.05 of 1.0 is not corrected; the correction is made on the
     * 8-bit (or, at full precision, 16-bit) samples, so dark tones lose steps.
     * {@link #withExactLinear} replaces this with the exact functions. With {@code false} the
     * samples are handed over as stored, whatever the file says (and whatever
     * {@link #withExactLinear} says); {@link LoadedImage#colour} still reports the chunks, for
     * colour management of one's own. {@link LoadedImage#transfer} says which was done.
     *
     * @param on whether to apply the file's gamma
     * @return options with that choice
     */
    public ReadOptions withGammaCorrection(boolean on) {
        ReadOptions c = copy();
        c.gammaCorrection = on;
        return c;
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
        ReadOptions c = copy();
        c.iccProfile = on;
        return c;
    }

    /**
     * With {@code true} (and gamma correction on), the colour samples become linear light by
     * the exact function the file states, computed in double precision from the stored
     * samples: sRGB's decoding function for a file with an sRGB chunk (which wins over any
     * gAMA), the power c^(1 / gamma) for a file with a gAMA other than 1.0 (with no band of
     * gammas left uncorrected), and nothing for an untagged file unless
     * {@link #withUntaggedAsSRGB} says it is sRGB. An ICC profile is reported, not applied.
     * Loaded so, with {@link #withFullPrecision full precision}, an 8-bit or 16-bit sRGB file
     * saved with {@link WriteOptions#withSRGBEncoding} (or
     * {@link WriteOptions#withColourOf(LoadedImage)}) at its own depth gives back every
     * sample.
     *
     * @param on whether to linearise exactly
     * @return options with that choice
     */
    public ReadOptions withExactLinear(boolean on) {
        ReadOptions c = copy();
        c.exactLinear = on;
        return c;
    }

    /**
     * With {@code true}, an {@link #withExactLinear exact-linear} load takes a file with neither
     * an sRGB nor a gAMA chunk as sRGB (what browsers and most viewers assume). No effect
     * without exact linear light.
     *
     * @param on whether untagged files are sRGB
     * @return options with that choice
     */
    public ReadOptions withUntaggedAsSRGB(boolean on) {
        ReadOptions c = copy();
        c.untaggedAsSRGB = on;
        return c;
    }

    /**
     * With {@code true}, the load also hands over the file's metadata
     * ({@link LoadedImage#metadata}): its text chunks, pHYs, tIME and ICC profile, from before
     * and after the image data, at most {@link Metadata#MAX_LOADED_BYTES} and
     * {@link Metadata#MAX_LOADED_CHUNKS} of them (the rest dropped, and the metadata marked
     * {@linkplain Metadata#incomplete incomplete}). The same files load to the same samples
     * either way: damaged metadata is dropped, never a reason to refuse the image.
     *
     * @param on whether the metadata is wanted
     * @return options with that choice
     */
    public ReadOptions withMetadata(boolean on) {
        ReadOptions c = copy();
        c.metadata = on;
        return c;
    }

    /**
     * With {@code true} (and {@link #withMetadata}), the metadata also holds every other
     * ancillary chunk as bytes ({@link Metadata#chunks}), the colour chunks and tRNS aside:
     * bKGD, hIST, sPLT, eXIf, oFFs, pCAL, sCAL, sTER and chunks libpng does not know. By
     * default they are dropped.
     *
     * @param on whether other chunks are carried as bytes
     * @return options with that choice
     */
    public ReadOptions withUnknownChunks(boolean on) {
        ReadOptions c = copy();
        c.unknownChunks = on;
        return c;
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
        ReadOptions c = copy();
        c.region = new int[] {x, y, width, height};
        return c;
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
        ReadOptions c = copy();
        c.step = checkedStep(step);
        c.box = false;
        return c;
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
        ReadOptions c = copy();
        c.step = checkedStep(factor);
        c.box = true;
        return c;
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

    /** @return whether colour samples are linearised exactly */
    public boolean exactLinear() {
        return exactLinear;
    }

    /** @return whether an exact-linear load takes untagged files as sRGB */
    public boolean untaggedAsSRGB() {
        return untaggedAsSRGB;
    }

    /** @return whether the metadata is wanted */
    public boolean metadata() {
        return metadata;
    }

    /** @return whether other ancillary chunks are carried as bytes */
    public boolean unknownChunks() {
        return unknownChunks;
    }

    @Override
    public boolean equals(Object o) {
        if (!(o instanceof ReadOptions)) return false;
        ReadOptions other = (ReadOptions) o;
        return fullPrecision == other.fullPrecision && gammaCorrection == other.gammaCorrection
                && iccProfile == other.iccProfile && exactLinear == other.exactLinear
                && untaggedAsSRGB == other.untaggedAsSRGB && metadata == other.metadata
                && unknownChunks == other.unknownChunks && java.util.Arrays.equals(region, other.region)
                && step == other.step && reduction() == other.reduction();
    }

    @Override
    public int hashCode() {
        return ((fullPrecision ? 1 : 0) | (gammaCorrection ? 2 : 0) | (iccProfile ? 4 : 0)
                | (reduction() ? 8 : 0) | (exactLinear ? 16 : 0) | (untaggedAsSRGB ? 32 : 0)
                | (metadata ? 64 : 0) | (unknownChunks ? 128 : 0))
                + 31 * (step + 31 * java.util.Arrays.hashCode(region));
    }

    @Override
    public String toString() {
        return "ReadOptions[fullPrecision=" + fullPrecision + ", gammaCorrection=" + gammaCorrection
                + ", iccProfile=" + iccProfile + ", exactLinear=" + exactLinear + ", untaggedAsSRGB=" + untaggedAsSRGB
                + ", metadata=" + metadata + ", unknownChunks=" + unknownChunks
                + (samplesPixels() ? ", region=" + java.util.Arrays.toString(region)
                + ", " + (reduction() ? "reduction=" : "step=") + step : "") + "]";
    }
}

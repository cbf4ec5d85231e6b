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
    /** The default load: 8-bit precision, gamma corrected to linear, no ICC profile bytes. */
    public static final ReadOptions DEFAULT = new ReadOptions(false, true, false, false, false);

    private final boolean fullPrecision;
    private final boolean gammaCorrection;
    private final boolean iccProfile;
    private final boolean exactLinear;
    private final boolean untaggedAsSRGB;

    private ReadOptions(boolean fullPrecision, boolean gammaCorrection, boolean iccProfile, boolean exactLinear,
            boolean untaggedAsSRGB) {
        this.fullPrecision = fullPrecision;
        this.gammaCorrection = gammaCorrection;
        this.iccProfile = iccProfile;
        this.exactLinear = exactLinear;
        this.untaggedAsSRGB = untaggedAsSRGB;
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
        return new ReadOptions(on, gammaCorrection, iccProfile, exactLinear, untaggedAsSRGB);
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
        return new ReadOptions(fullPrecision, on, iccProfile, exactLinear, untaggedAsSRGB);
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
        return new ReadOptions(fullPrecision, gammaCorrection, on, exactLinear, untaggedAsSRGB);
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
        return new ReadOptions(fullPrecision, gammaCorrection, iccProfile, on, untaggedAsSRGB);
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
        return new ReadOptions(fullPrecision, gammaCorrection, iccProfile, exactLinear, on);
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

    @Override
    public boolean equals(Object o) {
        if (!(o instanceof ReadOptions)) return false;
        ReadOptions other = (ReadOptions) o;
        return fullPrecision == other.fullPrecision && gammaCorrection == other.gammaCorrection
                && iccProfile == other.iccProfile && exactLinear == other.exactLinear
                && untaggedAsSRGB == other.untaggedAsSRGB;
    }

    @Override
    public int hashCode() {
        return (fullPrecision ? 1 : 0) | (gammaCorrection ? 2 : 0) | (iccProfile ? 4 : 0) | (exactLinear ? 8 : 0)
                | (untaggedAsSRGB ? 16 : 0);
    }

    @Override
    public String toString() {
        return "ReadOptions[fullPrecision=" + fullPrecision + ", gammaCorrection=" + gammaCorrection
                + ", iccProfile=" + iccProfile + ", exactLinear=" + exactLinear + ", untaggedAsSRGB=" + untaggedAsSRGB
                + "]";
    }
}

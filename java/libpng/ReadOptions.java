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
    private final boolean metadata;
    private final boolean unknownChunks;

    private ReadOptions(boolean fullPrecision, boolean gammaCorrection, boolean iccProfile, boolean metadata,
            boolean unknownChunks) {
        this.fullPrecision = fullPrecision;
        this.gammaCorrection = gammaCorrection;
        this.iccProfile = iccProfile;
        this.metadata = metadata;
        this.unknownChunks = unknownChunks;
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
        return new ReadOptions(on, gammaCorrection, iccProfile, metadata, unknownChunks);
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
        return new ReadOptions(fullPrecision, on, iccProfile, metadata, unknownChunks);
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
        return new ReadOptions(fullPrecision, gammaCorrection, on, metadata, unknownChunks);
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
        return new ReadOptions(fullPrecision, gammaCorrection, iccProfile, on, unknownChunks);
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
        return new ReadOptions(fullPrecision, gammaCorrection, iccProfile, metadata, on);
    }

    /** @return whether the metadata is wanted */
    public boolean metadata() {
        return metadata;
    }

    /** @return whether other ancillary chunks are carried as bytes */
    public boolean unknownChunks() {
        return unknownChunks;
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
                && iccProfile == other.iccProfile && metadata == other.metadata
                && unknownChunks == other.unknownChunks;
    }

    @Override
    public int hashCode() {
        return (fullPrecision ? 1 : 0) | (gammaCorrection ? 2 : 0) | (iccProfile ? 4 : 0) | (metadata ? 8 : 0)
                | (unknownChunks ? 16 : 0);
    }

    @Override
    public String toString() {
        return "ReadOptions[fullPrecision=" + fullPrecision + ", gammaCorrection=" + gammaCorrection
                + ", iccProfile=" + iccProfile + ", metadata=" + metadata + ", unknownChunks=" + unknownChunks + "]";
    }
}

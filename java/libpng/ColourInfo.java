package libpng;

import java.util.Arrays;
import java.util.OptionalDouble;
import java.util.OptionalInt;

/**
 * What a PNG file states about its colour, as stored: its colour type and bit depth (IHDR),
 * gamma (gAMA), sRGB rendering intent (sRGB), chromaticities (cHRM), ICC profile (iCCP) and
 * significant bits (sBIT). Each chunk is reported as the file stores it, and only when it does:
 * an sRGB chunk alone gives no gamma and no chromaticities, though libpng would infer both. A
 * gAMA, sRGB or cHRM chunk counts when it is the first of its type, lies before PLTE and IDAT,
 * has its exact length and a good CRC, and (gAMA, sRGB) holds a value PNG allows; what the load
 * did with them is {@link LoadedImage#transfer}. Reported with every {@link PNG#load(java.nio.file.Path, ReadOptions)},
 * whatever the options, so that a program can do its own colour management on the
 * {@linkplain ReadOptions#withGammaCorrection stored samples}. Immutable.
 */
public final class ColourInfo {
    /** IHDR's colour type of a grey image. */
    public static final int GREY = 0;
    /** IHDR's colour type of an RGB image. */
    public static final int RGB = 2;
    /** IHDR's colour type of a palette image. */
    public static final int PALETTE = 3;
    /** IHDR's colour type of a grey image with alpha. */
    public static final int GREY_ALPHA = 4;
    /** IHDR's colour type of an RGBA image. */
    public static final int RGBA = 6;

    private final int colourType;
    private final int bitDepth;
    private final OptionalDouble gamma;
    private final OptionalInt srgbIntent;
    private final double[] chromaticities; // null without cHRM
    private final boolean hasIcc;
    private final String iccName; // null unless requested and present
    private final byte[] icc; // null unless requested and present
    private final int[] significantBits; // empty without sBIT
    /** What the load did with it, which LoadedImage reports. */
    final Transfer applied;

    ColourInfo(int[] ints, double[] doubles, String iccName, byte[] icc) {
        colourType = ints[PNG.COLOUR_TYPE];
        bitDepth = ints[PNG.COLOUR_BIT_DEPTH];
        int intent = ints[PNG.COLOUR_SRGB_INTENT];
        srgbIntent = intent >= 0 ? OptionalInt.of(intent) : OptionalInt.empty();
        gamma = ints[PNG.COLOUR_HAS_GAMMA] != 0 ? OptionalDouble.of(doubles[PNG.COLOUR_GAMMA]) : OptionalDouble.empty();
        chromaticities = ints[PNG.COLOUR_HAS_CHROMATICITIES] != 0
                ? Arrays.copyOfRange(doubles, PNG.COLOUR_CHROMATICITIES, PNG.COLOUR_CHROMATICITIES + 8) : null;
        hasIcc = ints[PNG.COLOUR_HAS_ICC] != 0;
        this.iccName = iccName;
        this.icc = icc;
        applied = new Transfer(Transfer.Kind.values()[ints[PNG.COLOUR_TRANSFER_KIND]],
                doubles[PNG.COLOUR_TRANSFER_GAMMA], ints[PNG.COLOUR_TRANSFER_EXACT] != 0);
        int channels = (colourType & 2) != 0 ? 3 : 1;
        if ((colourType & 4) != 0) channels++;
        int bits = PNG.COLOUR_SIGNIFICANT_BITS; // red, green, blue, alpha; grey in the first three
        if (ints[bits] == 0) {
            significantBits = new int[0];
        } else if (channels == 1 || channels == 2) {
            significantBits = channels == 1 ? new int[] {ints[bits]} : new int[] {ints[bits], ints[bits + 3]};
        } else {
            significantBits = Arrays.copyOfRange(ints, bits, bits + channels);
        }
    }

    /** @return IHDR's colour type: {@link #GREY}, {@link #RGB}, {@link #PALETTE}, {@link #GREY_ALPHA} or {@link #RGBA} */
    public int colourType() {
        return colourType;
    }

    /** @return IHDR's bit depth: 1, 2, 4, 8 or 16 */
    public int bitDepth() {
        return bitDepth;
    }

    /**
     * @return gAMA's value as stored (0.45455 for the usual 1/2.2 encoding, 1.0 for linear
     *     samples), empty without a gAMA chunk (an sRGB chunk alone included)
     */
    public OptionalDouble gamma() {
        return gamma;
    }

    /** @return sRGB's rendering intent, 0 to 3, empty without an sRGB chunk */
    public OptionalInt srgbIntent() {
        return srgbIntent;
    }

    /**
     * @return cHRM's white point and primaries (white x, y, red x, y, green x, y, blue x, y),
     *     a new array, or null without a cHRM chunk
     */
    public double[] chromaticities() {
        return chromaticities != null ? chromaticities.clone() : null;
    }

    /** @return whether the file has an ICC profile (an iCCP chunk libpng accepted) */
    public boolean hasIccProfile() {
        return hasIcc;
    }

    /**
     * @return the ICC profile, decompressed, as a new array; null unless it was asked for with
     *     {@link ReadOptions#withIccProfile} (a load that asks refuses a file without one)
     */
    public byte[] iccProfile() {
        return icc != null ? icc.clone() : null;
    }

    /** @return the ICC profile's name (Latin-1), null when {@link #iccProfile()} is */
    public String iccProfileName() {
        return iccName;
    }

    /**
     * @return sBIT's significant bits per stored channel (grey; grey, alpha; red, green, blue;
     *     or red, green, blue, alpha; a palette image's red, green, blue), a new array, empty
     *     without an sBIT chunk
     */
    public int[] significantBits() {
        return significantBits.clone();
    }

    @Override
    public String toString() {
        return "ColourInfo[colourType=" + colourType + ", bitDepth=" + bitDepth + ", gamma=" + gamma
                + ", srgbIntent=" + srgbIntent + ", chromaticities=" + Arrays.toString(chromaticities)
                + ", icc=" + hasIcc + ", significantBits=" + Arrays.toString(significantBits) + "]";
    }
}

package libpng;

/**
 * What a load did to the colour samples (red, green and blue; alpha is never changed) on
 * their way to floats, reported as {@link LoadedImage#transfer}. Immutable.
 *
 * <ul>
 *   <li>{@link Kind#AS_STORED}: each sample is its stored value divided by the largest
 *       value of its depth.
 *   <li>{@link Kind#GAMMA}: each stored value c (0 to 1) became c^(1 / {@link #gamma()}),
 *       linear light for a file encoded with that gamma.
 *   <li>{@link Kind#SRGB}: each stored value went through sRGB's decoding function (linear up
 *       to 0.04045, then ((c + 0.055) / 1.055)^2.4), the exact inverse of
 *       {@link WriteOptions#withSRGBEncoding}.
 * </ul>
 *
 * <p>{@link #exact()} tells how: exact transfers are computed in double precision from the
 * stored samples and rounded once to float ({@link ReadOptions#withExactLinear}); the others
 * are libpng's gamma correction, applied to the samples at the delivered depth (8 bits, or 16
 * at full precision), as the default load does.
 */
public final class Transfer {
    /** The kind of function applied. */
    public enum Kind {
        /** Nothing: the samples as stored. */
        AS_STORED,
        /** A power: c became c^(1 / gamma). */
        GAMMA,
        /** sRGB's decoding function. */
        SRGB
    }

    private final Kind kind;
    private final double gamma;
    private final boolean exact;

    Transfer(Kind kind, double gamma, boolean exact) {
        this.kind = kind;
        this.gamma = kind == Kind.GAMMA ? gamma : Double.NaN;
        this.exact = exact;
    }

    /** @return the kind of function the load applied */
    public Kind kind() {
        return kind;
    }

    /** @return with {@link Kind#GAMMA}, the file gamma whose inverse was applied; NaN otherwise */
    public double gamma() {
        return gamma;
    }

    /** @return whether the function was computed exactly from the stored samples (see the class) */
    public boolean exact() {
        return exact;
    }

    @Override
    public boolean equals(Object o) {
        if (!(o instanceof Transfer)) return false;
        Transfer other = (Transfer) o;
        return kind == other.kind && Double.compare(gamma, other.gamma) == 0 && exact == other.exact;
    }

    @Override
    public int hashCode() {
        return kind.hashCode() * 31 + Double.hashCode(gamma) * 2 + (exact ? 1 : 0);
    }

    @Override
    public String toString() {
        switch (kind) {
            case GAMMA: return "gamma " + gamma + (exact ? " (exact)" : " (libpng's correction)");
            case SRGB: return "sRGB" + (exact ? " (exact)" : "");
            default: return "as stored";
        }
    }
}

package libpng;

/**
 * How {@link PNG#write(java.nio.file.Path, PNG.Image, WriteOptions)} and
 * {@link PNG#encode(PNG.Image, WriteOptions)} store an image: bit depth, layout, compression
 * level and a colour chunk. An immutable value: each {@code with} method returns a new one and
 * refuses a value out of range with an {@link IllegalArgumentException}. {@link #DEFAULT}
 * saves exactly as {@link PNG#write(java.nio.file.Path, PNG.Image)} does: 8-bit RGBA,
 * libpng's default level, no colour chunk.
 *
 * <p>Samples become integers by the rule of the depth. At 8 bits it is {@link PNG#savePNG}'s
 * (values above 1.0 count as 1.0, the value times 255 is truncated toward zero, the low eight
 * bits are kept). At 16 bits: NaN gives 0, values are clamped to [0, 1], and the value times
 * 65535 is rounded to the nearest integer (halves up), so a 16-bit save then a
 * {@linkplain ReadOptions#withFullPrecision full-precision} load returns every value
 * {@code k / 65535f} exactly.
 *
 * <p>A layout without alpha ({@link Layout#RGB}, {@link Layout#GREY}) refuses an image whose
 * alpha is not opaque at the chosen depth, and a grey layout refuses a pixel whose red, green
 * and blue samples differ, with an {@link IllegalArgumentException} naming the pixel, unless
 * {@link #withDropAlpha} or {@link #withDropColour} says to drop them. Nothing is written then.
 *
 * <pre>{@code
 * // A linear-light render, opaque, in 16 bits, marked linear for viewers:
 * WriteOptions linear16 = WriteOptions.DEFAULT.withBitDepth(16).withLayout(WriteOptions.Layout.RGB)
 *         .withGamma(1.0);
 * PNG.write(path, image, linear16);
 * }</pre>
 */
public final class WriteOptions {
    /** The samples a file holds per pixel. */
    public enum Layout {
        /** Red, green, blue and alpha (colour type 6). */
        RGBA,
        /** Red, green and blue (colour type 2); alpha must be opaque or dropped. */
        RGB,
        /** One grey sample (colour type 0); colour and alpha must be absent or dropped. */
        GREY,
        /** Grey and alpha (colour type 4); colour must be absent or dropped. */
        GREY_ALPHA,
        /**
         * Indices into a palette (colour type 3, PLTE, and tRNS for colours with alpha) at the
         * bit depth given (1, 2, 4 or the default 8): the image's 8-bit colours with their
         * alphas, at most 2^depth of them. The save reads the planes once first to make the
         * palette (every band on an executor shares it); an image with more colours is
         * refused, naming the first pixel beyond. Decodes to exactly the 8-bit RGBA save's
         * samples.
         */
        PALETTE,
        /**
         * The smallest exact form, decided by a first pass over the planes: grey at 1, 2 or 4
         * bits when the image is opaque grey on those levels, else a palette at the fewest bits
         * that hold its colours (at most 256, with alphas), else 8-bit grey, RGB or RGBA as the
         * image needs. Always 8-bit samples (toByte's rule): decodes to exactly the 8-bit RGBA
         * save's samples. Takes only the default bit depth.
         */
        SMALLEST_EXACT
    }

    /** The rendering intent of an sRGB chunk, in the order of its values 0 to 3. */
    public enum RenderingIntent {
        /** 0: perceptual. */
        PERCEPTUAL,
        /** 1: relative colorimetric. */
        RELATIVE_COLORIMETRIC,
        /** 2: saturation. */
        SATURATION,
        /** 3: absolute colorimetric. */
        ABSOLUTE_COLORIMETRIC
    }

    /** libpng's default compression level (zlib's 6), the default. */
    public static final int DEFAULT_LEVEL = -1;
    /** No compression: the image data is stored. */
    public static final int NO_COMPRESSION = 0;
    /** The fastest level that compresses. */
    public static final int FASTEST_LEVEL = 1;
    /** The level that gives the smallest files. */
    public static final int SMALLEST_LEVEL = 9;

    /** The default save: 8-bit RGBA at libpng's default level, no colour chunk. */
    public static final WriteOptions DEFAULT = new WriteOptions();

    // Set only by the with methods, each on a fresh copy.
    private int bitDepth = 8;
    private Layout layout = Layout.RGBA;
    private boolean dropAlpha;
    private boolean dropColour;
    private int level = DEFAULT_LEVEL;
    private RenderingIntent srgb; // non-null: an sRGB chunk
    private boolean encodeSRGB; // with srgb: linear planes encoded with sRGB's curve
    private double gamma; // > 0 without srgb and kept: a gAMA chunk
    private boolean clampBytes;
    private ColourInfo kept; // non-null: the chunks of a loaded file, written as it stored them
    private Transfer keptTransfer; // with kept: the load's transfer, inverted on the planes
    private Metadata metadata; // non-null: chunks to write (Metadata)
    private RowFilter rowFilter = RowFilter.BY_LEVEL;

    private WriteOptions() {}

    private WriteOptions copy() {
        WriteOptions c = new WriteOptions();
        c.bitDepth = bitDepth;
        c.layout = layout;
        c.dropAlpha = dropAlpha;
        c.dropColour = dropColour;
        c.level = level;
        c.srgb = srgb;
        c.encodeSRGB = encodeSRGB;
        c.gamma = gamma;
        c.clampBytes = clampBytes;
        c.kept = kept;
        c.keptTransfer = keptTransfer;
        c.metadata = metadata;
        c.rowFilter = rowFilter;
        return c;
    }

    /** A copy without a colour chunk choice (sRGB, gAMA or a loaded file's), which the caller then makes. */
    private WriteOptions withoutColour() {
        WriteOptions c = copy();
        c.srgb = null;
        c.encodeSRGB = false;
        c.gamma = 0.0;
        c.kept = null;
        c.keptTransfer = null;
        return c;
    }

    /**
     * @param depth 8 or 16 bits per sample; 1, 2 or 4 once the layout is {@link Layout#GREY}
     *     (whose samples must then be exactly on its levels, multiples of 1/(2^depth - 1) at
     *     8 bits, or the save is refused naming the pixel) or {@link Layout#PALETTE}; a save
     *     refuses a depth its layout does not take (a later {@link #withLayout}, say)
     * @return options with that depth
     * @throws IllegalArgumentException for any other depth, or 1, 2 or 4 with another layout
     */
    public WriteOptions withBitDepth(int depth) {
        boolean lowBits = depth == 1 || depth == 2 || depth == 4;
        if (depth != 8 && depth != 16 && !lowBits) {
            throw new IllegalArgumentException("a bit depth of " + depth + ": a save takes 1, 2, 4, 8 or 16");
        }
        if (lowBits && layout != Layout.GREY && layout != Layout.PALETTE) {
            throw new IllegalArgumentException("a bit depth of " + depth
                    + ": only the GREY and PALETTE layouts take 1, 2 or 4 (choose the layout first)");
        }
        WriteOptions c = copy();
        c.bitDepth = depth;
        return c;
    }

    /**
     * @param layout the samples the file holds per pixel
     * @return options with that layout
     */
    public WriteOptions withLayout(Layout layout) {
        java.util.Objects.requireNonNull(layout, "layout");
        WriteOptions c = copy();
        c.layout = layout;
        return c;
    }

    /**
     * With {@code true}, a layout without alpha ignores the alpha plane instead of refusing
     * an image that is not opaque (the colour samples are stored as they are, not blended).
     *
     * @param drop whether alpha may be dropped
     * @return options with that choice
     */
    public WriteOptions withDropAlpha(boolean drop) {
        WriteOptions c = copy();
        c.dropAlpha = drop;
        return c;
    }

    /**
     * With {@code true}, a grey layout stores a pixel whose red, green and blue differ as
     * the Rec. 709 luma {@code 0.2126 r + 0.7152 g + 0.0722 b} of its floats, instead of
     * refusing the image; a pixel whose three samples are equal keeps them.
     *
     * @param drop whether colour may be dropped
     * @return options with that choice
     */
    public WriteOptions withDropColour(boolean drop) {
        WriteOptions c = copy();
        c.dropColour = drop;
        return c;
    }

    /**
     * The trade between time and size. Every level decodes to the same samples. Level 0
     * stores the image data unfiltered; level 1, the fastest, filters each row with the
     * average filter alone and compresses with run-length matching only (on photographs about
     * four times as fast as the default at the same size; flat graphics grow, to a few times
     * their default size); levels 2 to 9 are zlib's, with libpng's choice of filter per row.
     *
     * @param level zlib's level, {@link #NO_COMPRESSION} (0) and {@link #FASTEST_LEVEL} (1)
     *     to {@link #SMALLEST_LEVEL} (9), or {@link #DEFAULT_LEVEL} (-1) for libpng's default
     * @return options with that level; every level decodes to the same samples
     * @throws IllegalArgumentException for a level outside -1 to 9
     */
    public WriteOptions withCompressionLevel(int level) {
        if (level < DEFAULT_LEVEL || level > SMALLEST_LEVEL) {
            throw new IllegalArgumentException("a compression level of " + level
                    + ": the levels are 0 (stored) to 9 (smallest), or -1 for libpng's default");
        }
        WriteOptions c = copy();
        c.level = level;
        return c;
    }

    /**
     * Marks the samples as sRGB-encoded: the file gets an sRGB chunk with this intent, and
     * the gAMA (0.45455) and cHRM chunks that stand for sRGB, for decoders that know only
     * those. Replaces a {@link #withGamma} choice. The samples are stored as they are.
     *
     * @param intent the rendering intent
     * @return options with that chunk
     */
    public WriteOptions withSRGB(RenderingIntent intent) {
        java.util.Objects.requireNonNull(intent, "intent");
        WriteOptions c = withoutColour();
        c.srgb = intent;
        return c;
    }

    /**
     * For planes in linear light: their red, green and blue samples (not alpha) are encoded
     * with sRGB's transfer function (12.92 v up to 0.0031308, else
     * {@code 1.055 v^(1/2.4) - 0.055}, after clamping to [0, 1]) before the depth's rule makes
     * them integers, and the file gets the sRGB chunk {@link #withSRGB} writes. Viewers then
     * show a linear-light render as meant, and 8 bits keep its shadows. Replaces a
     * {@link #withGamma} choice. With {@link #withClampedBytes}{@code (true)} (needed at 8 bits,
     * where the default rule truncates), planes an {@link ReadOptions#withExactLinear exact}
     * load made of an sRGB file are stored as the file's own samples.
     *
     * @param intent the rendering intent
     * @return options with that conversion and chunk
     */
    public WriteOptions withSRGBEncoding(RenderingIntent intent) {
        java.util.Objects.requireNonNull(intent, "intent");
        WriteOptions c = withoutColour();
        c.srgb = intent;
        c.encodeSRGB = true;
        return c;
    }

    /**
     * Writes a gAMA chunk with this value, the exponent that maps the stored samples to
     * linear light as PNG defines it: 1.0 for linear samples (so that viewers show a
     * linear-light image as it is meant instead of too dark), 0.45455 for a 1/2.2 encoding.
     * Replaces a {@link #withSRGB} choice. The samples are stored as they are.
     *
     * @param gamma the value, 0.00016 to 6250 (stored as an integer times 100000)
     * @return options with that chunk
     * @throws IllegalArgumentException for a value outside that range, or NaN
     */
    public WriteOptions withGamma(double gamma) {
        double fixed = Math.floor(gamma * 100000.0 + 0.5);
        if (!(fixed >= 16 && fixed <= 625_000_000)) {
            throw new IllegalArgumentException("a gamma of " + gamma + ": gAMA takes 0.00016 to 6250");
        }
        WriteOptions c = withoutColour();
        c.gamma = gamma;
        return c;
    }

    /**
     * Saves planes loaded from a file so that the new file looks as the old one did: the
     * colour samples get the inverse of what the load did ({@link LoadedImage#transfer}: sRGB's
     * encoding function after an sRGB transfer, the power c^gamma after a gamma one, nothing
     * after an as-stored load), and the file gets the loaded file's colour chunks as it
     * stored them ({@link LoadedImage#colour}: sRGB with its intent, gAMA, cHRM). A file that
     * stored sRGB beside a gAMA or cHRM gets sRGB's own gAMA and cHRM (libpng writes no other
     * beside sRGB); chromaticities outside 0 to 1 are left out. The ICC profile and the other
     * metadata come along with {@link #withMetadata}{@code (loaded.metadata)} (loaded with
     * {@link ReadOptions#withMetadata}). 8-bit samples are {@link #withClampedBytes clamped and rounded}, whatever
     * {@link #withClampedBytes} says: encoded samples need rounding to come back. After an
     * {@link ReadOptions#withExactLinear exact} load at full precision, a save at the file's
     * depth gives back every stored sample of an unedited image.
     * Replaces a {@link #withSRGB}, {@link #withSRGBEncoding} or {@link #withGamma} choice.
     *
     * @param loaded what {@link PNG#load(java.nio.file.Path, ReadOptions)} returned
     * @return options with that colour
     */
    public WriteOptions withColourOf(LoadedImage loaded) {
        java.util.Objects.requireNonNull(loaded, "loaded");
        WriteOptions c = withoutColour();
        c.kept = loaded.colour;
        c.keptTransfer = loaded.transfer;
        return c;
    }

    /**
     * With {@code true}, 8-bit samples are made integers as 16-bit ones are: NaN gives 0,
     * values are clamped to [0, 1], and the value times 255 is rounded to the nearest integer
     * (halves up), so {@code k / 255f} gives k, and values a little below 0 or above 1 (after
     * an edit) give 0 and 255. By default ({@code false}) the 8-bit rule is
     * {@link PNG#savePNG}'s, which truncates and keeps the low eight bits (-0.01 gives 254).
     * No effect at 16 bits.
     *
     * @param on whether 8-bit samples are clamped and rounded
     * @return options with that rule
     */
    public WriteOptions withClampedBytes(boolean on) {
        WriteOptions c = copy();
        c.clampBytes = on;
        return c;
    }

    /**
     * Writes the metadata's chunks (docs/metadata.md): its texts, pHYs, tIME and ICC
     * profile, and its chunks carried as bytes (those not safe to copy only when
     * {@link Metadata#withUnsafeChunksKept} says so), each in its place. A loaded image's
     * {@link LoadedImage#metadata} carried here keeps every chunk's data. Every save (file,
     * stream, bytes, on an executor) writes it alike.
     *
     * @param metadata the chunks, or null for none (the default)
     * @return options with them
     */
    public WriteOptions withMetadata(Metadata metadata) {
        WriteOptions c = copy();
        c.metadata = metadata;
        return c;
    }

    /**
     * Writes an iCCP chunk with this profile, beside the metadata's other chunks (it replaces
     * the metadata's own profile). See {@link Metadata#withIccProfile} for what libpng checks;
     * a save with an sRGB chunk refuses it.
     *
     * @param name the profile's name, a PNG keyword
     * @param profile the profile, uncompressed
     * @return options with it
     * @throws IllegalArgumentException for a name that is not a keyword
     */
    public WriteOptions withIccProfile(String name, byte[] profile) {
        java.util.Objects.requireNonNull(name, "name");
        java.util.Objects.requireNonNull(profile, "profile");
        return withMetadata((metadata != null ? metadata : Metadata.EMPTY).withIccProfile(name, profile));
    }

    /** @return the metadata a save writes, or null for none */
    public Metadata metadata() {
        return metadata;
    }

    /** @return options without an sRGB, gAMA or loaded file's colour chunk, as by default */
    public WriteOptions withoutColourChunk() {
        return withoutColour();
    }

    /** @return 1, 2, 4, 8 or 16 */
    public int bitDepth() {
        return bitDepth;
    }

    /** @return the layout */
    public Layout layout() {
        return layout;
    }

    /** @return whether alpha may be dropped */
    public boolean dropAlpha() {
        return dropAlpha;
    }

    /** @return whether colour may be dropped */
    public boolean dropColour() {
        return dropColour;
    }

    /** @return the compression level, -1 for libpng's default */
    public int compressionLevel() {
        return level;
    }

    /** @return the sRGB chunk's intent, or null without one */
    public RenderingIntent srgb() {
        return srgb;
    }

    /** @return whether linear planes are encoded with sRGB's transfer function */
    public boolean srgbEncoding() {
        return encodeSRGB;
    }

    /** @return the gAMA chunk's value, or 0.0 without one (an sRGB chunk's gAMA is not counted) */
    public double gamma() {
        return srgb == null ? gamma : 0.0;
    }

    /** @return whether 8-bit samples are clamped and rounded */
    public boolean clampedBytes() {
        return clampBytes;
    }

    /** @return the colour information whose chunks the save keeps, or null */
    public ColourInfo colourKept() {
        return kept;
    }

    /** @return with {@link #colourKept()}, the load's transfer the save inverts; null otherwise */
    public Transfer transferInverted() {
        return keptTransfer;
    }

    /** The double the natives take beside the option array: a gAMA chunk's value, or the encoding power. */
    double nativeGamma() {
        if (kept != null) return keptTransfer.kind() == Transfer.Kind.GAMMA ? keptTransfer.gamma() : 0.0;
        return gamma();
    }

    /** The 8-bit save's rule (codec's toByte). */
    static int toByte(float v) {
        if (v > 1f) v = 1f;
        double product = (double) v * 255.0;
        if (!(product >= -2147483648.0)) return 0;
        return (int) product & 0xFF;
    }

    /** The 16-bit save's rule (codec's to16), and the clamping 8-bit one's at 255. */
    static int to16(float v) {
        return rounded(v, 65535);
    }

    private static int rounded(float v, int max) {
        if (!(v > 0f)) return 0;
        if (v >= 1f) return max;
        return (int) ((double) v * max + 0.5);
    }

    /** A sample as this save quantises it (codec's Depth::quantise). */
    private int quantise(float v) {
        if (bitDepth == 16) return to16(v);
        return clampBytes || kept != null ? rounded(v, 255) : toByte(v);
    }

    /** A colour sample as this save encodes it before quantising (codec's encodeColour). */
    private float encodeColour(float v) {
        boolean srgbCurve = kept != null ? keptTransfer.kind() == Transfer.Kind.SRGB : encodeSRGB;
        boolean power = kept != null && keptTransfer.kind() == Transfer.Kind.GAMMA;
        if (!srgbCurve && !power) return v;
        if (!(v > 0f)) return v != v ? v : 0f;
        if (v >= 1f) return 1f;
        double d = v;
        if (power) return (float) Math.pow(d, keptTransfer.gamma());
        return (float) (d <= 0.0031308 ? 12.92 * d : 1.055 * Math.pow(d, 1.0 / 2.4) - 0.055);
    }

    /**
     * The stored samples of pixel {@code i} (at x, y) under this layout, as the native packing
     * makes them: grey (and alpha), or red, green, blue (and alpha), into {@code out}.
     * Throws as a save refuses a pixel whose alpha or colour the layout would drop.
     */
    void samplesOf(PNG.Image image, int i, int x, int y, int[] out) {
        boolean grey = layout == Layout.GREY || layout == Layout.GREY_ALPHA;
        boolean alpha = layout == Layout.RGBA || layout == Layout.GREY_ALPHA;
        int a = quantise(image.alpha[i]);
        int max = bitDepth == 16 ? 65535 : 255;
        if (!alpha && a != max && !dropAlpha) {
            throw new IllegalArgumentException("pixel (" + x + ", " + y + ") is not opaque: an image without alpha "
                    + "would drop its alpha (withDropAlpha(true) allows it)");
        }
        int r = quantise(encodeColour(image.red[i])), g = quantise(encodeColour(image.green[i])),
                b = quantise(encodeColour(image.blue[i]));
        int n = 0;
        if (grey) {
            if (r != g || r != b) {
                if (!dropColour) {
                    throw new IllegalArgumentException("pixel (" + x + ", " + y + ") has colour: a grey image "
                            + "would drop it (withDropColour(true) stores its luma)");
                }
                r = quantise(encodeColour(0.2126f * image.red[i] + 0.7152f * image.green[i] + 0.0722f * image.blue[i]));
            }
            out[n++] = r;
        } else {
            out[n++] = r;
            out[n++] = g;
            out[n++] = b;
        }
        if (alpha) out[n] = a;
    }

    private static int fixed(double v) {
        return (int) Math.floor(v * 100000.0 + 0.5);
    }

    /** The values of the native saves' option array, element {@code PNG.OPTION_*} each. */
    int[] nativeValues() {
        int[] values = new int[PNG.OPTION_COUNT];
        values[PNG.OPTION_BIT_DEPTH] = bitDepth;
        values[PNG.OPTION_LAYOUT] = layout.ordinal();
        values[PNG.OPTION_DROP_ALPHA] = dropAlpha ? 1 : 0;
        values[PNG.OPTION_DROP_COLOUR] = dropColour ? 1 : 0;
        values[PNG.OPTION_LEVEL] = level;
        values[PNG.OPTION_CHUNK] = srgb != null ? 1 : gamma > 0 ? 2 : 0;
        values[PNG.OPTION_INTENT] = srgb != null ? srgb.ordinal() : 0;
        values[PNG.OPTION_ENCODE_SRGB] = encodeSRGB ? 1 : 0;
        values[PNG.OPTION_CLAMP_BYTES] = clampBytes || kept != null ? 1 : 0;
        values[PNG.OPTION_KEPT_SRGB_INTENT] = -1;
        values[PNG.OPTION_ROW_FILTER] = rowFilter.filterType;
        if (kept != null) {
            values[PNG.OPTION_CHUNK] = 3;
            values[PNG.OPTION_ENCODE_SRGB] = keptTransfer.kind() == Transfer.Kind.SRGB ? 1 : 0;
            values[PNG.OPTION_ENCODE_POWER] = keptTransfer.kind() == Transfer.Kind.GAMMA ? 1 : 0;
            values[PNG.OPTION_KEPT_SRGB_INTENT] = kept.srgbIntent().orElse(-1);
            values[PNG.OPTION_KEPT_GAMMA] = kept.gamma().isPresent() ? fixed(kept.gamma().getAsDouble()) : 0;
            double[] xy = kept.chromaticities();
            if (xy != null) {
                values[PNG.OPTION_KEPT_HAS_CHROMATICITIES] = 1;
                for (int i = 0; i < 8; i++) values[PNG.OPTION_KEPT_CHROMATICITIES + i] = fixed(xy[i]);
            }
        }
        return values;
    }

    @Override
    public boolean equals(Object o) {
        if (!(o instanceof WriteOptions)) return false;
        WriteOptions other = (WriteOptions) o;
        return bitDepth == other.bitDepth && layout == other.layout && dropAlpha == other.dropAlpha
                && dropColour == other.dropColour && level == other.level && srgb == other.srgb
                && encodeSRGB == other.encodeSRGB && Double.compare(gamma(), other.gamma()) == 0
                && clampBytes == other.clampBytes && kept == other.kept
                && java.util.Objects.equals(keptTransfer, other.keptTransfer)
                && java.util.Objects.equals(metadata, other.metadata) && rowFilter == other.rowFilter;
    }

    @Override
    public int hashCode() {
        return java.util.Objects.hash(bitDepth, layout, dropAlpha, dropColour, level, srgb, encodeSRGB, gamma(),
                clampBytes, System.identityHashCode(kept), keptTransfer, metadata, rowFilter);
    }

    @Override
    public String toString() {
        return "WriteOptions[bitDepth=" + bitDepth + ", layout=" + layout + ", dropAlpha=" + dropAlpha
                + ", dropColour=" + dropColour + ", level=" + level
                + (srgb != null ? (encodeSRGB ? ", sRGB encoding=" : ", sRGB=") + srgb : gamma > 0 ? ", gamma=" + gamma : "")
                + (clampBytes ? ", clampedBytes" : "")
                + (kept != null ? ", colour of " + kept + " inverting " + keptTransfer : "")
                + (metadata != null ? ", " + metadata : "")
                + (rowFilter != RowFilter.BY_LEVEL ? ", rowFilter=" + rowFilter : "") + "]";
    }

    /**
     * The PNG filter of every row of a save (the filter a decoder undoes row by row before the
     * samples): {@link #BY_LEVEL} leaves it to the compression level, the others name one of
     * the format's five filters.
     */
    public enum RowFilter {
        /**
         * The level's choice, the default: none at level 0, the average filter at level 1, and
         * at the other levels libpng's choice for each row of the five filters (the one whose
         * bytes sum least), with zlib's filtered strategy.
         */
        BY_LEVEL(-1),
        /**
         * Every row unfiltered (filter type 0), deflated with zlib's default strategy, as
         * ImageIO's PNG writer saves. Images whose channels move together, such as a
         * sepia-toned photograph, deflate smaller unfiltered than filtered
         * (docs/performance.md gives the sizes).
         */
        NONE(0),
        /** Every row with the Sub filter (type 1): the difference from the pixel to the left. */
        SUB(1),
        /** Every row with the Up filter (type 2): the difference from the pixel above. */
        UP(2),
        /** Every row with the Average filter (type 3) of the pixels to the left and above. */
        AVERAGE(3),
        /** Every row with the Paeth filter (type 4). */
        PAETH(4);

        final int filterType; // the PNG filter type, -1 for the level's choice

        RowFilter(int filterType) {
            this.filterType = filterType;
        }
    }

    /**
     * One filter for every row in place of the level's choice, at any level and layout
     * (libpng's writer takes it through {@code png_set_filter}). A filter that needs a row
     * above gives way to {@link RowFilter#NONE} in an image of one row, as one that needs a
     * pixel to the left does in an image one pixel wide. Every filter decodes to the same
     * samples.
     *
     * @param filter the filter, or {@link RowFilter#BY_LEVEL} for the level's choice (the default)
     * @return options with that filter
     */
    public WriteOptions withRowFilter(RowFilter filter) {
        java.util.Objects.requireNonNull(filter, "filter");
        WriteOptions c = copy();
        c.rowFilter = filter;
        return c;
    }

    /** @return the filter of every row, {@link RowFilter#BY_LEVEL} for the level's choice */
    public RowFilter rowFilter() {
        return rowFilter;
    }
}

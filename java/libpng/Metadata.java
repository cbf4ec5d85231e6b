package libpng;

import java.io.ByteArrayOutputStream;
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Objects;

/**
 * A PNG file's metadata: its text chunks (tEXt, zTXt, iTXt), its physical pixel size (pHYs),
 * its last-modification time (tIME), its ICC profile (iCCP), and other ancillary chunks
 * carried as bytes. A load hands it over when its {@link ReadOptions#withMetadata} asks
 * ({@link LoadedImage#metadata}); a save writes it when its {@link WriteOptions#withMetadata}
 * is given it, so a loaded image's metadata carried into a save keeps every chunk's data
 * (a compressed text or profile is compressed again, by the save's zlib).
 *
 * <p>An immutable value: each {@code with} method returns a new one and refuses what PNG
 * does not allow with an {@link IllegalArgumentException}. docs/metadata.md has the rules.
 *
 * <pre>{@code
 * LoadedImage in = PNG.load(source, ReadOptions.DEFAULT.withMetadata(true).withUnknownChunks(true));
 * Metadata kept = in.metadata.withText(Metadata.Text.of("Software", "my editor"));
 * PNG.write(target, in.image, WriteOptions.DEFAULT.withMetadata(kept));
 * }</pre>
 */
public final class Metadata {
    /** At most this many bytes of chunk data (inflated) are held by a load; the rest is dropped. */
    public static final int MAX_LOADED_BYTES = 8 << 20;
    /** At most this many chunks are held by a load; the rest are dropped. */
    public static final int MAX_LOADED_CHUNKS = 1000;

    /** No metadata. */
    public static final Metadata EMPTY = new Metadata(Collections.emptyList(), null, null, null, null,
            Collections.emptyList(), false, false);

    private final List<Text> texts;
    private final PhysicalSize physicalSize;
    private final Time time;
    private final String iccName;
    private final byte[] iccProfile;
    private final List<Chunk> chunks;
    private final boolean incomplete;
    private final boolean unsafeChunksKept;

    private Metadata(List<Text> texts, PhysicalSize physicalSize, Time time, String iccName, byte[] iccProfile,
            List<Chunk> chunks, boolean incomplete, boolean unsafeChunksKept) {
        this.texts = texts;
        this.physicalSize = physicalSize;
        this.time = time;
        this.iccName = iccName;
        this.iccProfile = iccProfile;
        this.chunks = chunks;
        this.incomplete = incomplete;
        this.unsafeChunksKept = unsafeChunksKept;
    }

    /** How a text chunk stores its text. */
    public enum TextKind {
        /** tEXt: Latin-1, uncompressed. */
        PLAIN("tEXt", false, false),
        /** zTXt: Latin-1, compressed. */
        COMPRESSED("zTXt", false, true),
        /** iTXt: UTF-8 with a language tag and a translated keyword, uncompressed. */
        INTERNATIONAL("iTXt", true, false),
        /** iTXt with its compression flag set. */
        INTERNATIONAL_COMPRESSED("iTXt", true, true);

        final String type;
        final boolean international;
        final boolean compressed;

        TextKind(String type, boolean international, boolean compressed) {
            this.type = type;
            this.international = international;
            this.compressed = compressed;
        }
    }

    /** One text chunk: a keyword and its text, as the file stores them. */
    public static final class Text {
        private final TextKind kind;
        private final String keyword;
        private final String text;
        private final String language;
        private final String translatedKeyword;

        /**
         * @param kind how the chunk stores the text
         * @param keyword 1 to 79 printable Latin-1 characters, no leading, trailing or double space
         * @param text the text: Latin-1 for {@link TextKind#PLAIN} and {@link TextKind#COMPRESSED};
         *     no NUL character
         * @param language an international text's language tag ("" for none): PNG's are ASCII
         *     letters, digits and hyphens, and any printable ASCII is taken, as files hold
         *     others ("en_US"); must be "" for the other kinds
         * @param translatedKeyword an international text's keyword in that language ("" for
         *     none); must be "" for the other kinds
         * @throws IllegalArgumentException for a value PNG does not allow, saying which
         */
        public Text(TextKind kind, String keyword, String text, String language, String translatedKeyword) {
            this.kind = Objects.requireNonNull(kind, "kind");
            this.keyword = Objects.requireNonNull(keyword, "keyword");
            this.text = Objects.requireNonNull(text, "text");
            this.language = Objects.requireNonNull(language, "language");
            this.translatedKeyword = Objects.requireNonNull(translatedKeyword, "translatedKeyword");
            checkKeyword(keyword);
            if (text.indexOf('\0') >= 0) throw new IllegalArgumentException("the text of \"" + keyword + "\" holds a NUL");
            if (!kind.international) {
                if (!latin1(text)) {
                    throw new IllegalArgumentException("the text of \"" + keyword + "\" is not Latin-1, which a "
                            + kind.type + " chunk holds: use an international text");
                }
                if (!language.isEmpty() || !translatedKeyword.isEmpty()) {
                    throw new IllegalArgumentException("a language or translated keyword for \"" + keyword
                            + "\": only an international text (iTXt) has them");
                }
            } else {
                if (!language.matches("[ -~]*")) {
                    throw new IllegalArgumentException("a language tag \"" + language + "\" for \"" + keyword
                            + "\": a tag is printable ASCII (PNG's are letters, digits and hyphens)");
                }
                if (translatedKeyword.indexOf('\0') >= 0) {
                    throw new IllegalArgumentException("the translated keyword of \"" + keyword + "\" holds a NUL");
                }
                if (!encodable(text) || !encodable(translatedKeyword)) {
                    throw new IllegalArgumentException("the text of \"" + keyword + "\" has an unpaired surrogate");
                }
            }
        }

        /**
         * A text as the file would best store it: plain (tEXt) when it is Latin-1, else
         * international (iTXt) with no language.
         *
         * @param keyword the keyword (see the constructor)
         * @param text the text
         * @return the text chunk
         */
        public static Text of(String keyword, String text) {
            Objects.requireNonNull(text, "text");
            return new Text(latin1(text) ? TextKind.PLAIN : TextKind.INTERNATIONAL, keyword, text, "", "");
        }

        /** @return how the chunk stores the text */
        public TextKind kind() {
            return kind;
        }

        /** @return the keyword */
        public String keyword() {
            return keyword;
        }

        /** @return the text */
        public String text() {
            return text;
        }

        /** @return an international text's language tag, "" for none */
        public String language() {
            return language;
        }

        /** @return an international text's translated keyword, "" for none */
        public String translatedKeyword() {
            return translatedKeyword;
        }

        @Override
        public boolean equals(Object o) {
            if (!(o instanceof Text)) return false;
            Text t = (Text) o;
            return kind == t.kind && keyword.equals(t.keyword) && text.equals(t.text) && language.equals(t.language)
                    && translatedKeyword.equals(t.translatedKeyword);
        }

        @Override
        public int hashCode() {
            return Objects.hash(kind, keyword, text, language, translatedKeyword);
        }

        @Override
        public String toString() {
            return kind.type + "[" + keyword + (language.isEmpty() ? "" : ", " + language) + "]";
        }

        /** The chunk's data with its text uncompressed. */
        byte[] data() {
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            write(out, keyword.getBytes(StandardCharsets.ISO_8859_1));
            out.write(0);
            if (kind.international) {
                out.write(kind.compressed ? 1 : 0);
                out.write(0);
                write(out, language.getBytes(StandardCharsets.US_ASCII));
                out.write(0);
                write(out, translatedKeyword.getBytes(StandardCharsets.UTF_8));
                out.write(0);
                write(out, text.getBytes(StandardCharsets.UTF_8));
            } else {
                if (kind.compressed) out.write(0);
                write(out, text.getBytes(StandardCharsets.ISO_8859_1));
            }
            return out.toByteArray();
        }
    }

    /** The pixel size a pHYs chunk states: pixels per unit along x and y. */
    public static final class PhysicalSize {
        private final long pixelsPerUnitX;
        private final long pixelsPerUnitY;
        private final boolean metre;

        /**
         * @param pixelsPerUnitX pixels per unit along x, 0 to 2^31 - 1
         * @param pixelsPerUnitY pixels per unit along y, 0 to 2^31 - 1
         * @param metre whether the unit is the metre; else it is unknown, and only the aspect
         *     ratio is stated
         * @throws IllegalArgumentException for a value out of range
         */
        public PhysicalSize(long pixelsPerUnitX, long pixelsPerUnitY, boolean metre) {
            if (pixelsPerUnitX < 0 || pixelsPerUnitX > Integer.MAX_VALUE || pixelsPerUnitY < 0
                    || pixelsPerUnitY > Integer.MAX_VALUE) {
                throw new IllegalArgumentException("pixels per unit of " + pixelsPerUnitX + " x " + pixelsPerUnitY
                        + ": pHYs takes 0 to 2^31 - 1");
            }
            this.pixelsPerUnitX = pixelsPerUnitX;
            this.pixelsPerUnitY = pixelsPerUnitY;
            this.metre = metre;
        }

        /**
         * @param dpi dots per inch along both axes
         * @return the size in pixels per metre, rounded to the nearest
         */
        public static PhysicalSize ofDpi(double dpi) {
            long perMetre = Math.round(dpi / 0.0254);
            return new PhysicalSize(perMetre, perMetre, true);
        }

        /** @return pixels per unit along x */
        public long pixelsPerUnitX() {
            return pixelsPerUnitX;
        }

        /** @return pixels per unit along y */
        public long pixelsPerUnitY() {
            return pixelsPerUnitY;
        }

        /** @return whether the unit is the metre */
        public boolean metre() {
            return metre;
        }

        @Override
        public boolean equals(Object o) {
            if (!(o instanceof PhysicalSize)) return false;
            PhysicalSize p = (PhysicalSize) o;
            return pixelsPerUnitX == p.pixelsPerUnitX && pixelsPerUnitY == p.pixelsPerUnitY && metre == p.metre;
        }

        @Override
        public int hashCode() {
            return Objects.hash(pixelsPerUnitX, pixelsPerUnitY, metre);
        }

        @Override
        public String toString() {
            return "pHYs[" + pixelsPerUnitX + " x " + pixelsPerUnitY + (metre ? " per metre]" : " per unit]");
        }

        byte[] data() {
            return ByteBuffer.allocate(9).putInt((int) pixelsPerUnitX).putInt((int) pixelsPerUnitY)
                    .put((byte) (metre ? 1 : 0)).array();
        }
    }

    /** The time of the image's last modification a tIME chunk states, in UTC. */
    public static final class Time {
        private final int year, month, day, hour, minute, second;

        /**
         * @param year the year, 0 to 65535
         * @param month 1 to 12
         * @param day 1 to 31
         * @param hour 0 to 23
         * @param minute 0 to 59
         * @param second 0 to 60 (60 for a leap second)
         * @throws IllegalArgumentException for a value out of range
         */
        public Time(int year, int month, int day, int hour, int minute, int second) {
            if (year < 0 || year > 65535 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23
                    || minute < 0 || minute > 59 || second < 0 || second > 60) {
                throw new IllegalArgumentException("a time of " + year + "-" + month + "-" + day + " " + hour + ":"
                        + minute + ":" + second + ": tIME takes years 0 to 65535 and a valid date and time");
            }
            this.year = year;
            this.month = month;
            this.day = day;
            this.hour = hour;
            this.minute = minute;
            this.second = second;
        }

        /** @return the year */
        public int year() {
            return year;
        }

        /** @return the month, 1 to 12 */
        public int month() {
            return month;
        }

        /** @return the day of the month, 1 to 31 */
        public int day() {
            return day;
        }

        /** @return the hour, 0 to 23 */
        public int hour() {
            return hour;
        }

        /** @return the minute, 0 to 59 */
        public int minute() {
            return minute;
        }

        /** @return the second, 0 to 60 */
        public int second() {
            return second;
        }

        @Override
        public boolean equals(Object o) {
            if (!(o instanceof Time)) return false;
            Time t = (Time) o;
            return Arrays.equals(fields(), t.fields());
        }

        @Override
        public int hashCode() {
            return Arrays.hashCode(fields());
        }

        @Override
        public String toString() {
            return String.format("tIME[%04d-%02d-%02d %02d:%02d:%02d]", year, month, day, hour, minute, second);
        }

        private int[] fields() {
            return new int[] {year, month, day, hour, minute, second};
        }

        byte[] data() {
            return new byte[] {(byte) (year >> 8), (byte) year, (byte) month, (byte) day, (byte) hour, (byte) minute,
                    (byte) second};
        }
    }

    /** Where a chunk carried as bytes lies in the file. */
    public enum Place {
        /** After IHDR, before any palette (PLTE). */
        BEFORE_PALETTE(1),
        /** Before the image data (after any palette). */
        BEFORE_IMAGE_DATA(2),
        /** After the image data. */
        AFTER_IMAGE_DATA(8);

        final int code;

        Place(int code) {
            this.code = code;
        }
    }

    /** An ancillary chunk the library does not interpret, carried as its type and data. */
    public static final class Chunk {
        private final String type;
        private final byte[] data;
        private final Place place;

        /**
         * @param type four ASCII letters, the first lower-case (ancillary) and the third
         *     upper-case (as PNG reserves it); not a chunk the library writes itself (IHDR,
         *     PLTE, IDAT, IEND, tRNS, gAMA, cHRM, sRGB, sBIT, iCCP, and the chunks of the
         *     other values of a {@link Metadata})
         * @param data the chunk's data, copied
         * @param place where in the file it goes
         * @throws IllegalArgumentException for a type that is not one
         */
        public Chunk(String type, byte[] data, Place place) {
            Objects.requireNonNull(type, "type");
            Objects.requireNonNull(data, "data");
            this.place = Objects.requireNonNull(place, "place");
            if (!type.matches("[a-z][A-Za-z][A-Z][A-Za-z]")) {
                throw new IllegalArgumentException("a chunk type \"" + type + "\": a carried chunk's type is four"
                        + " ASCII letters, the first lower-case (ancillary) and the third upper-case");
            }
            if (OWN_CHUNKS.contains(type)) {
                throw new IllegalArgumentException("a chunk type \"" + type + "\": the library writes it itself");
            }
            this.type = type;
            this.data = data.clone();
        }

        /** @return the chunk's type */
        public String type() {
            return type;
        }

        /** @return a copy of the chunk's data */
        public byte[] data() {
            return data.clone();
        }

        /** @return where the chunk goes */
        public Place place() {
            return place;
        }

        /**
         * PNG's rule: a chunk whose fourth letter is lower-case may be copied into a file whose
         * image data changed; one whose fourth letter is upper-case depends on the image data
         * or the critical chunks and may not.
         *
         * @return whether the chunk is safe to copy into an edited image
         */
        public boolean safeToCopy() {
            return Character.isLowerCase(type.charAt(3));
        }

        @Override
        public boolean equals(Object o) {
            if (!(o instanceof Chunk)) return false;
            Chunk c = (Chunk) o;
            return type.equals(c.type) && place == c.place && Arrays.equals(data, c.data);
        }

        @Override
        public int hashCode() {
            return Objects.hash(type, place) * 31 + Arrays.hashCode(data);
        }

        @Override
        public String toString() {
            return type + "[" + data.length + " bytes, " + place + "]";
        }
    }

    /** @return the text chunks, in file order */
    public List<Text> texts() {
        return texts;
    }

    /** @return the pHYs chunk's pixel size, or null without one */
    public PhysicalSize physicalSize() {
        return physicalSize;
    }

    /** @return the tIME chunk's time, or null without one */
    public Time time() {
        return time;
    }

    /** @return the ICC profile's name, or null without a profile */
    public String iccProfileName() {
        return iccName;
    }

    /** @return a copy of the ICC profile (uncompressed), or null without one */
    public byte[] iccProfile() {
        return iccProfile == null ? null : iccProfile.clone();
    }

    /** @return the chunks carried as bytes, in file order */
    public List<Chunk> chunks() {
        return chunks;
    }

    /**
     * Whether a load dropped some of the file's metadata: over {@link #MAX_LOADED_BYTES} or
     * {@link #MAX_LOADED_CHUNKS}, damaged (a bad CRC, compressed data that does not inflate,
     * an invalid keyword or value), a second pHYs or tIME, or damage after the image data.
     *
     * @return whether the load held less than the file has
     */
    public boolean incomplete() {
        return incomplete;
    }

    /** @return whether a save writes the chunks that are not {@linkplain Chunk#safeToCopy safe to copy} */
    public boolean unsafeChunksKept() {
        return unsafeChunksKept;
    }

    /**
     * @param text a text chunk to add after the others
     * @return metadata with it
     */
    public Metadata withText(Text text) {
        Objects.requireNonNull(text, "text");
        List<Text> more = new ArrayList<>(texts);
        more.add(text);
        return new Metadata(Collections.unmodifiableList(more), physicalSize, time, iccName, iccProfile, chunks,
                incomplete, unsafeChunksKept);
    }

    /** @return metadata without text chunks */
    public Metadata withoutTexts() {
        return new Metadata(Collections.emptyList(), physicalSize, time, iccName, iccProfile, chunks, incomplete,
                unsafeChunksKept);
    }

    /**
     * @param size the pixel size, or null for none
     * @return metadata with it
     */
    public Metadata withPhysicalSize(PhysicalSize size) {
        return new Metadata(texts, size, time, iccName, iccProfile, chunks, incomplete, unsafeChunksKept);
    }

    /**
     * @param time the time, or null for none
     * @return metadata with it
     */
    public Metadata withTime(Time time) {
        return new Metadata(texts, physicalSize, time, iccName, iccProfile, chunks, incomplete, unsafeChunksKept);
    }

    /**
     * An ICC profile to write as an iCCP chunk. libpng checks it against the image when the
     * save starts (its header, its length, its colour space against the layout: an RGB
     * profile for an RGB layout, a grey one for grey) and the save refuses one it rejects; a
     * save with {@link WriteOptions#withSRGB} refuses a profile, as a file states one or the
     * other.
     *
     * @param name the profile's name, a keyword (1 to 79 printable Latin-1 characters)
     * @param profile the profile, uncompressed (copied), or null with a null name for none
     * @return metadata with it
     * @throws IllegalArgumentException for a name that is not a keyword
     */
    public Metadata withIccProfile(String name, byte[] profile) {
        if ((name == null) != (profile == null)) throw new IllegalArgumentException("a profile needs a name and data");
        if (name != null) checkKeyword(name);
        return new Metadata(texts, physicalSize, time, name, profile == null ? null : profile.clone(), chunks,
                incomplete, unsafeChunksKept);
    }

    /**
     * @param chunk a chunk to carry as bytes, after the others
     * @return metadata with it
     */
    public Metadata withChunk(Chunk chunk) {
        Objects.requireNonNull(chunk, "chunk");
        List<Chunk> more = new ArrayList<>(chunks);
        more.add(chunk);
        return new Metadata(texts, physicalSize, time, iccName, iccProfile, Collections.unmodifiableList(more),
                incomplete, unsafeChunksKept);
    }

    /** @return metadata without chunks carried as bytes */
    public Metadata withoutChunks() {
        return new Metadata(texts, physicalSize, time, iccName, iccProfile, Collections.emptyList(), incomplete,
                unsafeChunksKept);
    }

    /**
     * By default a save drops the chunks that are not {@linkplain Chunk#safeToCopy safe to
     * copy}, since it writes image data of its own. With {@code true} it writes them too: the
     * caller states that the image data and layout are those the chunks were written for.
     *
     * @param keep whether to write unsafe chunks
     * @return metadata with that choice
     */
    public Metadata withUnsafeChunksKept(boolean keep) {
        return new Metadata(texts, physicalSize, time, iccName, iccProfile, chunks, incomplete, keep);
    }

    @Override
    public boolean equals(Object o) {
        if (!(o instanceof Metadata)) return false;
        Metadata m = (Metadata) o;
        return texts.equals(m.texts) && Objects.equals(physicalSize, m.physicalSize) && Objects.equals(time, m.time)
                && Objects.equals(iccName, m.iccName) && Arrays.equals(iccProfile, m.iccProfile)
                && chunks.equals(m.chunks) && incomplete == m.incomplete && unsafeChunksKept == m.unsafeChunksKept;
    }

    @Override
    public int hashCode() {
        return Objects.hash(texts, physicalSize, time, iccName, chunks, incomplete, unsafeChunksKept) * 31
                + Arrays.hashCode(iccProfile);
    }

    @Override
    public String toString() {
        return "Metadata[texts=" + texts + (physicalSize != null ? ", " + physicalSize : "")
                + (time != null ? ", " + time : "") + (iccName != null ? ", iCCP " + iccName : "")
                + ", chunks=" + chunks + (incomplete ? ", incomplete" : "") + "]";
    }

    // The chunks the library writes itself, which a Chunk may not be.
    private static final List<String> OWN_CHUNKS = Arrays.asList("IHDR", "PLTE", "IDAT", "IEND", "tRNS", "gAMA",
            "cHRM", "sRGB", "sBIT", "iCCP", "tEXt", "zTXt", "iTXt", "pHYs", "tIME");

    static void checkKeyword(String keyword) {
        boolean valid = keyword.length() >= 1 && keyword.length() <= 79 && !keyword.startsWith(" ")
                && !keyword.endsWith(" ") && !keyword.contains("  ");
        for (int i = 0; valid && i < keyword.length(); i++) {
            char c = keyword.charAt(i);
            valid = (c >= 32 && c <= 126) || (c >= 161 && c <= 255);
        }
        if (!valid) {
            throw new IllegalArgumentException("a keyword \"" + keyword + "\": PNG's keywords are 1 to 79 printable "
                    + "Latin-1 characters (32 to 126, 161 to 255), with no leading, trailing or double space");
        }
    }

    private static boolean latin1(String s) {
        for (int i = 0; i < s.length(); i++) if (s.charAt(i) > 255) return false;
        return true;
    }

    private static boolean encodable(String s) {
        return StandardCharsets.UTF_8.newEncoder().canEncode(s);
    }

    private static void write(ByteArrayOutputStream out, byte[] bytes) {
        out.write(bytes, 0, bytes.length);
    }

    // The byte string between Java and the library (codec/png_metadata.h): a flag byte
    // (1 incomplete, 2 unsafe chunks kept), then each chunk as its type, its place, its
    // length (big-endian) and its data, compressed parts inflated.

    /** This metadata as the byte string a save takes. */
    byte[] serialize() {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        out.write((incomplete ? 1 : 0) | (unsafeChunksKept ? 2 : 0));
        for (Text t : texts) record(out, t.kind.type, Place.BEFORE_IMAGE_DATA, t.data());
        if (physicalSize != null) record(out, "pHYs", Place.BEFORE_IMAGE_DATA, physicalSize.data());
        if (time != null) record(out, "tIME", Place.BEFORE_IMAGE_DATA, time.data());
        if (iccName != null) {
            ByteArrayOutputStream icc = new ByteArrayOutputStream();
            write(icc, iccName.getBytes(StandardCharsets.ISO_8859_1));
            icc.write(0);
            icc.write(0);
            write(icc, iccProfile);
            record(out, "iCCP", Place.BEFORE_PALETTE, icc.toByteArray());
        }
        for (Chunk c : chunks) record(out, c.type, c.place, c.data);
        return out.toByteArray();
    }

    private static void record(ByteArrayOutputStream out, String type, Place place, byte[] data) {
        write(out, type.getBytes(StandardCharsets.US_ASCII));
        out.write(place.code);
        write(out, ByteBuffer.allocate(4).putInt(data.length).array());
        write(out, data);
    }

    /**
     * The metadata of a load's byte string. A chunk whose values this class refuses (a text
     * that is not valid UTF-8, say) is left out, and the metadata is then incomplete.
     */
    static Metadata parse(byte[] bytes) {
        ByteBuffer in = ByteBuffer.wrap(bytes);
        boolean incomplete = (in.get() & 1) != 0;
        List<Text> texts = new ArrayList<>();
        List<Chunk> chunks = new ArrayList<>();
        PhysicalSize physical = null;
        Time time = null;
        String iccName = null;
        byte[] icc = null;
        while (in.hasRemaining()) {
            byte[] typeBytes = new byte[4];
            in.get(typeBytes);
            String type = new String(typeBytes, StandardCharsets.US_ASCII);
            int placeCode = in.get();
            byte[] data = new byte[in.getInt()];
            in.get(data);
            try {
                switch (type) {
                    case "tEXt":
                    case "zTXt":
                    case "iTXt":
                        texts.add(text(type, data));
                        break;
                    case "pHYs": {
                        ByteBuffer d = ByteBuffer.wrap(data);
                        physical = new PhysicalSize(d.getInt() & 0xFFFFFFFFL, d.getInt() & 0xFFFFFFFFL, d.get() == 1);
                        break;
                    }
                    case "tIME":
                        time = new Time(((data[0] & 0xFF) << 8) | (data[1] & 0xFF), data[2], data[3], data[4], data[5],
                                data[6]);
                        break;
                    case "iCCP": {
                        int end = indexOf(data, 0);
                        iccName = new String(data, 0, end, StandardCharsets.ISO_8859_1);
                        icc = Arrays.copyOfRange(data, end + 2, data.length);
                        break;
                    }
                    default:
                        chunks.add(new Chunk(type, data, placeCode == 1 ? Place.BEFORE_PALETTE
                                : placeCode == 8 ? Place.AFTER_IMAGE_DATA : Place.BEFORE_IMAGE_DATA));
                }
            } catch (IllegalArgumentException | CharacterCodingException e) {
                incomplete = true;
            }
        }
        return new Metadata(Collections.unmodifiableList(texts), physical, time, iccName, icc,
                Collections.unmodifiableList(chunks), incomplete, false);
    }

    private static Text text(String type, byte[] d) throws CharacterCodingException {
        int keyEnd = indexOf(d, 0);
        String keyword = new String(d, 0, keyEnd, StandardCharsets.ISO_8859_1);
        switch (type) {
            case "tEXt":
                return new Text(TextKind.PLAIN, keyword, latin1(d, keyEnd + 1, d.length), "", "");
            case "zTXt":
                return new Text(TextKind.COMPRESSED, keyword, latin1(d, keyEnd + 2, d.length), "", "");
            default: {
                boolean compressed = d[keyEnd + 1] == 1;
                int langEnd = indexOf(d, keyEnd + 3);
                int translatedEnd = indexOf(d, langEnd + 1);
                return new Text(compressed ? TextKind.INTERNATIONAL_COMPRESSED : TextKind.INTERNATIONAL, keyword,
                        utf8(d, translatedEnd + 1, d.length),
                        new String(d, keyEnd + 3, langEnd - keyEnd - 3, StandardCharsets.ISO_8859_1),
                        utf8(d, langEnd + 1, translatedEnd));
            }
        }
    }

    private static int indexOf(byte[] d, int from) {
        for (int i = from; i < d.length; i++) if (d[i] == 0) return i;
        return d.length;
    }

    private static String latin1(byte[] d, int from, int to) {
        return new String(d, from, to - from, StandardCharsets.ISO_8859_1);
    }

    /** Strict UTF-8: malformed text is refused, not replaced, so a carried text keeps its bytes. */
    private static String utf8(byte[] d, int from, int to) throws CharacterCodingException {
        CharBuffer chars = StandardCharsets.UTF_8.newDecoder().onMalformedInput(CodingErrorAction.REPORT)
                .onUnmappableCharacter(CodingErrorAction.REPORT).decode(ByteBuffer.wrap(d, from, to - from));
        return chars.toString();
    }
}

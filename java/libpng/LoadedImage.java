package libpng;

/**
 * An image loaded with {@link ReadOptions}: its planes and what the file states about its
 * colour. The planes hold straight (not premultiplied) alpha, as every image of the library.
 */
public final class LoadedImage {
    /** The planes. */
    public final PNG.Image image;
    /** The file's colour information. */
    public final ColourInfo colour;
    /** The file's metadata when {@link ReadOptions#withMetadata} asked for it, else null. */
    public final Metadata metadata;

    LoadedImage(PNG.Image image, ColourInfo colour, Metadata metadata) {
        this.image = image;
        this.colour = colour;
        this.metadata = metadata;
    }
}

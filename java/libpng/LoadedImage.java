package libpng;

/**
 * An image loaded with {@link ReadOptions}: its planes, what the file states about its
 * colour and what the load did with it. The planes hold straight (not premultiplied) alpha,
 * as every image of the library.
 */
public final class LoadedImage {
    /** The planes. */
    public final PNG.Image image;
    /** The file's colour information, as stored. */
    public final ColourInfo colour;
    /**
     * What the load did to the colour samples: as stored, a gamma or sRGB's function (see
     * {@link ReadOptions#withGammaCorrection} and {@link ReadOptions#withExactLinear} for the
     * rules). To save the planes so that the file looks as before, see
     * {@link WriteOptions#withColourOf(LoadedImage)}.
     */
    public final Transfer transfer;
    /** The file's metadata when {@link ReadOptions#withMetadata} asked for it, else null. */
    public final Metadata metadata;

    LoadedImage(PNG.Image image, ColourInfo colour, Transfer transfer, Metadata metadata) {
        this.image = image;
        this.colour = colour;
        this.transfer = transfer;
        this.metadata = metadata;
    }
}

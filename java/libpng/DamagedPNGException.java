package libpng;

import java.io.IOException;

/**
 * Thrown when PNG data is damaged: libpng refused it (a CRC error, data cut short). The
 * message names the file and gives libpng's words:
 * {@code "in.png: damaged PNG data: IDAT: CRC error"}.
 * A subclass of {@link IOException}, so code that catches that still catches it.
 */
public class DamagedPNGException extends IOException {
    private static final long serialVersionUID = 1L;

    /**
     * An exception with the given message.
     *
     * @param message what failed, naming the file, bytes or stream, and why
     */
    public DamagedPNGException(String message) {
        super(message);
    }
}

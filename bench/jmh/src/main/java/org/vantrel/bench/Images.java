package org.vantrel.bench;

import java.awt.image.BufferedImage;
import java.awt.image.DataBuffer;
import java.awt.image.DataBufferByte;
import java.awt.image.Raster;
import java.io.File;
import java.io.IOException;
import java.util.Random;

import javax.imageio.ImageIO;

import ar.com.hjg.pngj.ImageInfo;
import ar.com.hjg.pngj.ImageLineByte;
import ar.com.hjg.pngj.PngReaderByte;
import ar.com.hjg.pngj.PngWriter;
import libpng.PNG;

/**
 * The benchmarks' images and what each contender does to get from a PNG file to four float
 * planes and back, as a user of that library would write it: the fastest conversion its
 * data allows, the same byte-to-float rule as vantrel (b / 255) and the same float-to-byte
 * rule (the product with 255, truncated).
 */
final class Images {
    private Images() {}

    static final float[] SAMPLE = new float[256];

    static {
        for (int b = 0; b < 256; b++) SAMPLE[b] = b / 255f;
    }

    /**
     * A size x size image: "photo" is smooth gradients with a little noise, as a photograph
     * compresses; "flat" is solid rectangles, as graphics are.
     */
    static PNG.Image make(String kind, int size, long seed) {
        PNG.Image image = new PNG.Image(size, size);
        Random random = new Random(seed);
        for (int y = 0; y < size; y++) {
            for (int x = 0; x < size; x++) {
                int i = y * size + x;
                if (kind.equals("flat")) {
                    int cell = (x * 7 / size) * 5 + (y * 5 / size);
                    image.red[i] = (cell * 53 % 256) / 255f;
                    image.green[i] = ((cell * 97 + 40) % 256) / 255f;
                    image.blue[i] = ((cell * 31 + 200) % 256) / 255f;
                    image.alpha[i] = cell % 3 == 0 ? 128 / 255f : 1f;
                } else {
                    float n = random.nextInt(9) / 255f;
                    image.red[i] = Math.min(1f, (float) x / size + n);
                    image.green[i] = Math.min(1f, (float) y / size + n);
                    image.blue[i] = Math.min(1f, 0.5f + 0.45f * (float) Math.sin((x + y + seed) * 0.01) + n);
                    image.alpha[i] = 1f;
                }
            }
        }
        return image;
    }

    static int toByte(float v) {
        if (v > 1f) v = 1f;
        double product = (double) v * 255.0;
        if (!(product >= Integer.MIN_VALUE)) return 0;
        return ((int) product) & 0xFF;
    }

    // ---- javax.imageio

    /** ImageIO.read, then its raster converted into the planes. */
    static PNG.Image imageioRead(File file, PNG.Image into) throws IOException {
        BufferedImage image = ImageIO.read(file);
        int w = image.getWidth();
        int h = image.getHeight();
        PNG.Image p = into != null ? into : new PNG.Image(w, h);
        Raster raster = image.getRaster();
        DataBuffer buffer = raster.getDataBuffer();
        if (image.getType() != BufferedImage.TYPE_4BYTE_ABGR || !(buffer instanceof DataBufferByte))
            throw new IllegalStateException("unexpected ImageIO image type " + image.getType());
        byte[] d = ((DataBufferByte) buffer).getData();
        for (int i = 0, j = 0; i < w * h; i++, j += 4) {
            p.alpha[i] = SAMPLE[d[j] & 0xFF];
            p.blue[i] = SAMPLE[d[j + 1] & 0xFF];
            p.green[i] = SAMPLE[d[j + 2] & 0xFF];
            p.red[i] = SAMPLE[d[j + 3] & 0xFF];
        }
        return p;
    }

    /** The planes converted into a 4-byte ABGR image, then ImageIO.write. */
    static void imageioWrite(File file, PNG.Image p) throws IOException {
        BufferedImage image = new BufferedImage(p.width, p.height, BufferedImage.TYPE_4BYTE_ABGR);
        byte[] d = ((DataBufferByte) image.getRaster().getDataBuffer()).getData();
        for (int i = 0, j = 0; i < p.width * p.height; i++, j += 4) {
            d[j] = (byte) toByte(p.alpha[i]);
            d[j + 1] = (byte) toByte(p.blue[i]);
            d[j + 2] = (byte) toByte(p.green[i]);
            d[j + 3] = (byte) toByte(p.red[i]);
        }
        if (!ImageIO.write(image, "png", file)) throw new IllegalStateException("no PNG writer");
    }

    // ---- PNGJ: rows of bytes

    /** PNGJ's byte rows of an 8-bit RGBA file, converted into the planes. */
    static PNG.Image pngjRead(File file, PNG.Image into) {
        PngReaderByte reader = new PngReaderByte(file);
        try {
            ImageInfo info = reader.imgInfo;
            if (info.channels != 4 || info.bitDepth != 8) throw new IllegalStateException("not 8-bit RGBA: " + file);
            PNG.Image p = into != null ? into : new PNG.Image(info.cols, info.rows);
            for (int y = 0; y < info.rows; y++) {
                byte[] row = reader.readRowByte().getScanlineByte();
                for (int x = 0, i = y * info.cols, j = 0; x < info.cols; x++, i++, j += 4) {
                    p.red[i] = SAMPLE[row[j] & 0xFF];
                    p.green[i] = SAMPLE[row[j + 1] & 0xFF];
                    p.blue[i] = SAMPLE[row[j + 2] & 0xFF];
                    p.alpha[i] = SAMPLE[row[j + 3] & 0xFF];
                }
            }
            return p;
        } finally {
            reader.end();
        }
    }

    /** The planes converted row by row and written by PNGJ with its defaults. */
    static void pngjWrite(File file, PNG.Image p) {
        ImageInfo info = new ImageInfo(p.width, p.height, 8, true);
        PngWriter writer = new PngWriter(file, info, true);
        try {
            byte[] row = new byte[4 * p.width];
            ImageLineByte line = new ImageLineByte(info, row);
            for (int y = 0; y < p.height; y++) {
                for (int x = 0, i = y * p.width, j = 0; x < p.width; x++, i++, j += 4) {
                    row[j] = (byte) toByte(p.red[i]);
                    row[j + 1] = (byte) toByte(p.green[i]);
                    row[j + 2] = (byte) toByte(p.blue[i]);
                    row[j + 3] = (byte) toByte(p.alpha[i]);
                }
                writer.writeRow(line);
            }
        } finally {
            writer.end();
        }
    }
}

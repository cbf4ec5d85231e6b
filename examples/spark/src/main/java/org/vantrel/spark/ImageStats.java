package org.vantrel.spark;

import java.util.ArrayList;
import java.util.List;

import org.apache.spark.sql.Row;
import org.apache.spark.sql.RowFactory;
import org.apache.spark.sql.types.DataTypes;
import org.apache.spark.sql.types.StructField;
import org.apache.spark.sql.types.StructType;

import libpng.PNG;

/**
 * One row of the job's table: an input file, where its result went, the image's size and
 * each channel's mean, minimum and maximum after the adjustment, or, for a file that did
 * not decode, the library's message and nothing else.
 */
public final class ImageStats {
    private ImageStats() {}

    private static final String[] CHANNELS = {"red", "green", "blue", "alpha"};

    /** path, output, width, height, mean/min/max of each channel, error. */
    public static final StructType SCHEMA = schema();

    private static StructType schema() {
        List<StructField> fields = new ArrayList<>();
        fields.add(DataTypes.createStructField("path", DataTypes.StringType, false));
        fields.add(DataTypes.createStructField("output", DataTypes.StringType, true));
        fields.add(DataTypes.createStructField("width", DataTypes.IntegerType, true));
        fields.add(DataTypes.createStructField("height", DataTypes.IntegerType, true));
        for (String c : CHANNELS) {
            fields.add(DataTypes.createStructField("mean_" + c, DataTypes.DoubleType, true));
            fields.add(DataTypes.createStructField("min_" + c, DataTypes.FloatType, true));
            fields.add(DataTypes.createStructField("max_" + c, DataTypes.FloatType, true));
        }
        fields.add(DataTypes.createStructField("error", DataTypes.StringType, true));
        return DataTypes.createStructType(fields);
    }

    /** The row of an image that was adjusted and saved as {@code output}. */
    public static Row of(String path, String output, PNG.Image image) {
        Object[] values = new Object[SCHEMA.size()];
        values[0] = path;
        values[1] = output;
        values[2] = image.width;
        values[3] = image.height;
        float[][] planes = {image.red, image.green, image.blue, image.alpha};
        int n = image.width * image.height;
        for (int c = 0; c < 4; c++) {
            float[] p = planes[c];
            double sum = 0;
            float min = Float.POSITIVE_INFINITY;
            float max = Float.NEGATIVE_INFINITY;
            for (int i = 0; i < n; i++) {
                float v = p[i];
                sum += v;
                if (v < min) min = v;
                if (v > max) max = v;
            }
            values[4 + 3 * c] = sum / n;
            values[5 + 3 * c] = min;
            values[6 + 3 * c] = max;
        }
        return RowFactory.create(values);
    }

    /** The row of a file that did not decode: its path and the library's message. */
    public static Row failure(String path, String message) {
        Object[] values = new Object[SCHEMA.size()];
        values[0] = path;
        values[SCHEMA.size() - 1] = message;
        return RowFactory.create(values);
    }
}

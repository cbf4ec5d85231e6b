package org.vantrel.bench;

import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.TimeUnit;

import org.openjdk.jmh.annotations.Benchmark;
import org.openjdk.jmh.annotations.BenchmarkMode;
import org.openjdk.jmh.annotations.Fork;
import org.openjdk.jmh.annotations.Level;
import org.openjdk.jmh.annotations.Measurement;
import org.openjdk.jmh.annotations.Mode;
import org.openjdk.jmh.annotations.OutputTimeUnit;
import org.openjdk.jmh.annotations.Param;
import org.openjdk.jmh.annotations.Scope;
import org.openjdk.jmh.annotations.Setup;
import org.openjdk.jmh.annotations.State;
import org.openjdk.jmh.annotations.TearDown;
import org.openjdk.jmh.annotations.Warmup;

import libpng.PNG;

/**
 * A PNG file into four float planes: PNG.read into new planes and into reused ones, against
 * ImageIO.read and PNGJ each with its conversion, into new planes and into reused ones. Run at
 * 1 and N threads (JMH's -t); every thread reads the same file, which the page cache holds.
 */
@BenchmarkMode(Mode.Throughput)
@OutputTimeUnit(TimeUnit.SECONDS)
@Warmup(iterations = 3, time = 2)
@Measurement(iterations = 5, time = 2)
@Fork(1)
public class ReadBench {
    @State(Scope.Benchmark)
    public static class Source {
        @Param({"photo", "flat"})
        public String kind;

        @Param({"256", "1024"})
        public int size;

        Path dir;
        Path path;
        File file;

        @Setup(Level.Trial)
        public void write() throws IOException {
            dir = Files.createTempDirectory("vantrel-jmh");
            path = dir.resolve(kind + "-" + size + ".png");
            file = path.toFile();
            PNG.write(path, Images.make(kind, size, size));
        }

        @TearDown(Level.Trial)
        public void remove() throws IOException {
            Files.deleteIfExists(path);
            Files.deleteIfExists(dir);
        }
    }

    /** Each thread's planes for the reusing forms. */
    @State(Scope.Thread)
    public static class Reused {
        PNG.Image planes;
    }

    @Benchmark
    public PNG.Image vantrelRead(Source s) throws IOException {
        return PNG.read(s.path);
    }

    @Benchmark
    public PNG.Image vantrelReadReusing(Source s, Reused r) throws IOException {
        return r.planes = PNG.read(s.path, r.planes);
    }

    @Benchmark
    public PNG.Image imageioRead(Source s) throws IOException {
        return Images.imageioRead(s.file, null);
    }

    @Benchmark
    public PNG.Image imageioReadReusing(Source s, Reused r) throws IOException {
        if (r.planes == null) r.planes = new PNG.Image(s.size, s.size);
        return Images.imageioRead(s.file, r.planes);
    }

    @Benchmark
    public PNG.Image pngjRead(Source s) {
        return Images.pngjRead(s.file, null);
    }

    @Benchmark
    public PNG.Image pngjReadReusing(Source s, Reused r) {
        if (r.planes == null) r.planes = new PNG.Image(s.size, s.size);
        return Images.pngjRead(s.file, r.planes);
    }
}

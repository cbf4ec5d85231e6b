//! The Rust contenders on the same PNG files as vantrel's benchmarks: decodes
//! with the png crate (image-rs, inflating with its own fdeflate) and zune-png
//! (zune-inflate), both to RGBA at the file's depth, and saves of the decoded
//! 8-bit RGBA pixels with mtpng (rows filtered adaptively, deflated in chunks on
//! a rayon pool of 1, 4 or 8 threads, with the zlib that libz-sys links:
//! bench/run_rust.sh has it link vantrel's own zlib-ng build).
//! Each round runs every contender once, in an order that rotates from round
//! to round; each row is the median wall time of the rounds with the fastest
//! and slowest beside it, in memory (no file I/O is timed).
//!   vantrel-rust-bench IMAGES_DIR [ROUNDS]
//! With --corpus LIST, it decodes every file LIST names (one path a line)
//! with both decoders, as they run by default and checking CRCs and Adler-32
//! as vantrel does, keeps those all four decode, and times the whole set per
//! round (files read into memory first); --kept OUT writes the kept paths,
//! for bench_codec --corpus to time vantrel on the same files.
//!   vantrel-rust-bench --corpus LIST [--kept OUT] [ROUNDS]
use std::io::Cursor;
use std::time::Instant;

struct Contender {
    name: String,
    run: Box<dyn Fn() -> usize>,
    millis: Vec<f64>,
    bytes: usize,
}

fn median(v: &[f64]) -> f64 {
    let mut s = v.to_vec();
    s.sort_by(|a, b| a.partial_cmp(b).unwrap());
    let n = s.len();
    if n % 2 == 1 { s[n / 2] } else { (s[n / 2 - 1] + s[n / 2]) / 2.0 }
}

fn load() -> String {
    let text = std::fs::read_to_string("/proc/loadavg").unwrap_or_default();
    text.split_whitespace().take(3).collect::<Vec<_>>().join(" ")
}

/// RGBA at the file's depth (16-bit samples big-endian), with the png crate;
/// None when it cannot decode the file.
fn try_png_decode(file: &[u8]) -> Option<(u32, u32, u8, Vec<u8>)> {
    try_png_decode_checked(file, false)
}

/// As try_png_decode; `checked` also verifies the zlib stream's Adler-32,
/// which the png crate skips by default (it checks the chunks' CRCs).
fn try_png_decode_checked(file: &[u8], checked: bool) -> Option<(u32, u32, u8, Vec<u8>)> {
    let mut decoder = png::Decoder::new(Cursor::new(file));
    if checked {
        decoder.ignore_checksums(false);
    }
    decoder.set_transformations(png::Transformations::EXPAND | png::Transformations::ALPHA);
    let mut reader = decoder.read_info().ok()?;
    let mut out = vec![0; reader.output_buffer_size()?];
    let info = reader.next_frame(&mut out).ok()?;
    out.truncate(info.buffer_size());
    Some((info.width, info.height, info.bit_depth as u8, out))
}

fn png_decode(file: &[u8]) -> (u32, u32, u8, Vec<u8>) {
    try_png_decode(file).expect("png: cannot decode")
}

/// RGBA with zune-png: the decoded bytes, None when it cannot decode the file.
fn try_zune_decode(file: &[u8]) -> Option<usize> {
    try_zune_decode_checked(file, false)
}

/// As try_zune_decode; `checked` verifies the chunks' CRCs and the zlib
/// stream's Adler-32, neither of which zune-png checks by default.
fn try_zune_decode_checked(file: &[u8], checked: bool) -> Option<usize> {
    let options = zune_core::options::DecoderOptions::default()
        .png_set_add_alpha_channel(true)
        .png_set_confirm_crc(checked)
        .inflate_set_confirm_adler(checked);
    let mut decoder = zune_png::PngDecoder::new_with_options(zune_core::bytestream::ZCursor::new(file), options);
    decoder.decode_raw().ok().map(|pixels| pixels.len())
}

fn zune_decode(file: &[u8]) -> usize {
    try_zune_decode(file).expect("zune-png: cannot decode")
}

fn mtpng_encode(width: u32, height: u32, rgba: &[u8], pool: &rayon::ThreadPool) -> usize {
    let mut header = mtpng::Header::new();
    header.set_size(width, height).unwrap();
    header.set_color(mtpng::ColorType::TruecolorAlpha, 8).unwrap();
    let mut options = mtpng::encoder::Options::new();
    options.set_thread_pool(pool).unwrap();
    let mut encoder = mtpng::encoder::Encoder::new(Vec::new(), &options);
    encoder.write_header(&header).unwrap();
    encoder.write_image_rows(rgba).unwrap();
    encoder.finish().unwrap().len()
}

/// The calling thread's CPU time in ms (CLOCK_THREAD_CPUTIME_ID), the clock
/// bench_codec times vantrel's decodes with.
fn thread_cpu_ms() -> f64 {
    let mut t = libc::timespec { tv_sec: 0, tv_nsec: 0 };
    unsafe { libc::clock_gettime(libc::CLOCK_THREAD_CPUTIME_ID, &mut t) };
    t.tv_sec as f64 * 1e3 + t.tv_nsec as f64 / 1e6
}

/// The decode of every file of a corpus, each round the whole set per decoder.
fn corpus(list: &str, kept_out: Option<&str>, rounds: usize) {
    let paths: Vec<String> =
        std::fs::read_to_string(list).expect("LIST").lines().filter(|l| !l.is_empty()).map(String::from).collect();
    let mut files: Vec<(String, Vec<u8>)> = Vec::new();
    for path in &paths {
        let Ok(bytes) = std::fs::read(path) else { continue };
        let decodable = std::panic::catch_unwind(|| {
            try_png_decode(&bytes).is_some()
                && try_zune_decode(&bytes).is_some()
                && try_png_decode_checked(&bytes, true).is_some()
                && try_zune_decode_checked(&bytes, true).is_some()
        });
        if decodable.unwrap_or(false) {
            files.push((path.clone(), bytes));
        }
    }
    if let Some(out) = kept_out {
        let text: String = files.iter().map(|(p, _)| format!("{}\n", p)).collect();
        std::fs::write(out, text).expect("--kept");
    }
    let bytes: usize = files.iter().map(|(_, b)| b.len()).sum();
    println!("corpus: {} of {} files decoded by both (with and without their checks), {:.1} MB; {} rounds, the order rotating (load before {})",
             files.len(), paths.len(), bytes as f64 / 1e6, rounds, load());
    // As each decoder runs by default, then with the checks vantrel makes
    // (every chunk's CRC and the zlib stream's Adler-32).
    let mut times = [Vec::new(), Vec::new(), Vec::new(), Vec::new()];
    let mut cpu = [Vec::new(), Vec::new(), Vec::new(), Vec::new()];
    for round in 0..rounds {
        for k in 0..4 {
            let which = (k + round) % 4;
            let start = Instant::now();
            let start_cpu = thread_cpu_ms();
            for (_, file) in &files {
                match which {
                    0 => std::hint::black_box(png_decode(file).3.len()),
                    1 => std::hint::black_box(zune_decode(file)),
                    2 => std::hint::black_box(try_png_decode_checked(file, true).expect("png: checked").3.len()),
                    _ => std::hint::black_box(try_zune_decode_checked(file, true).expect("zune-png: checked")),
                };
            }
            times[which].push(start.elapsed().as_secs_f64() * 1e3);
            cpu[which].push(thread_cpu_ms() - start_cpu);
        }
    }
    println!("  png crate: {:.1} ms, zune-png: {:.1} ms per pass over the set (medians; load after {})",
             median(&times[0]), median(&times[1]), load());
    println!("  thread CPU time: png crate {:.2} ms, zune-png {:.2} ms per pass (medians)",
             median(&cpu[0]), median(&cpu[1]));
    println!("  checking CRCs and Adler-32 as vantrel does, thread CPU time: png crate {:.2} ms, zune-png {:.2} ms per pass (medians)",
             median(&cpu[2]), median(&cpu[3]));
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    if args.get(1).map(String::as_str) == Some("--corpus") {
        let list = args.get(2).expect("--corpus LIST");
        let (kept, rest) = if args.get(3).map(String::as_str) == Some("--kept") {
            (args.get(4).map(String::as_str), 5)
        } else {
            (None, 3)
        };
        let rounds = args.get(rest).map(|r| r.parse().expect("ROUNDS")).unwrap_or(5);
        corpus(list, kept, rounds);
        return;
    }
    let dir = args.get(1).expect("usage: vantrel-rust-bench IMAGES_DIR [ROUNDS]");
    let rounds: usize = args.get(2).map(|r| r.parse().expect("ROUNDS")).unwrap_or(5);
    let mut names: Vec<String> = std::fs::read_dir(dir)
        .expect("IMAGES_DIR")
        .filter_map(|e| e.ok().map(|e| e.file_name().to_string_lossy().into_owned()))
        .filter(|n| n.ends_with(".png"))
        .collect();
    names.sort();
    // SAFETY: zlibVersion returns a static NUL-terminated string.
    let zlib = unsafe { std::ffi::CStr::from_ptr(libz_sys::zlibVersion()) }.to_string_lossy().into_owned();
    println!(
        "machine: {} hardware threads; {} rounds per image, the order rotating; png 0.18 (fdeflate inflate), \
         zune-png 0.5 (zune-inflate), mtpng 0.4 (deflating with zlib {})",
        std::thread::available_parallelism().map(|n| n.get()).unwrap_or(0),
        rounds,
        zlib
    );
    let pools: Vec<(usize, std::sync::Arc<rayon::ThreadPool>)> = [1usize, 4, 8]
        .iter()
        .map(|&n| (n, std::sync::Arc::new(rayon::ThreadPoolBuilder::new().num_threads(n).build().unwrap())))
        .collect();
    for name in names {
        let file = std::sync::Arc::new(std::fs::read(format!("{}/{}", dir, name)).expect("read"));
        let (width, height, depth, pixels) = png_decode(&file);
        let pixels = std::sync::Arc::new(pixels);
        let mut contenders: Vec<Contender> = Vec::new();
        {
            let f = file.clone();
            contenders.push(Contender { name: "png decode".into(), run: Box::new(move || png_decode(&f).3.len()),
                                        millis: vec![], bytes: 0 });
            let f = file.clone();
            contenders.push(Contender { name: "zune-png decode".into(), run: Box::new(move || zune_decode(&f)),
                                        millis: vec![], bytes: 0 });
        }
        if depth == 8 {
            for (threads, pool) in &pools {
                let (p, pool) = (pixels.clone(), pool.clone());
                contenders.push(Contender {
                    name: format!("mtpng save, {} thread{}", threads, if *threads == 1 { "" } else { "s" }),
                    run: Box::new(move || mtpng_encode(width, height, &p, &pool)),
                    millis: vec![],
                    bytes: 0,
                });
            }
        }
        for c in contenders.iter_mut() {
            c.bytes = (c.run)(); // warm-up
        }
        let before = load();
        for round in 0..rounds {
            let n = contenders.len();
            for k in 0..n {
                let c = &mut contenders[(k + round) % n];
                let start = Instant::now();
                c.bytes = (c.run)();
                c.millis.push(start.elapsed().as_secs_f64() * 1e3);
            }
        }
        println!("\n{} ({}x{}, {}-bit; load before {}, after {})", name, width, height, depth, before, load());
        println!("  {:<22} {:>10} {:>8} {:>8} {:>12}", "contender", "median ms", "min", "max", "bytes out");
        for c in &contenders {
            let min = c.millis.iter().cloned().fold(f64::INFINITY, f64::min);
            let max = c.millis.iter().cloned().fold(0.0, f64::max);
            println!("  {:<22} {:>10.1} {:>8.1} {:>8.1} {:>12}", c.name, median(&c.millis), min, max, c.bytes);
        }
    }
}

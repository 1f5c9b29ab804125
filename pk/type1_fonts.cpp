// Type 1 fonts of the temporary fonts.
//
// The records are walked in the order of the PK production, so that code c
// of temporary font n is the same character in tmp<n>.pk and tmp<n>.pfb.
// A glyph is placed exactly where its PK glyph is: the raster's box
// (width x height pixels, hoff to the left of the reference point and voff
// above the baseline) holds the outline scaled as the renderer scales it,
// font x to the right and font y downwards; only the rasterization is left
// to the reader, and the outline grows by the half pixel that the
// renderer inks beyond it.  Character units are 1000 to the size at which the
// temporary fonts are used, the advance is the TFM width.
//
// The outlines come from the plain faces when the PK glyphs were drawn from
// a set fitted to the pixel grid: a vector glyph has no grid to fit.  The
// face factors stay those of the PK run's face table, so that both glyphs
// have the same size.  A damaged glyph program gives a warning and an
// empty glyph, never a broken font.

#include "type1_fonts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <memory>
#include <vector>

#include "console.h"
#include "dvi.h"
#include "fatal.h"
#include "fontdrv.h"
#include "glyph_outline.h"
#include "inventory.h"
#include "open_font.h"
#include "output_guard.h"
#include "pk.h"
#include "state.h"
#include "streams.h"
#include "text.h"
#include "type1.h"
#include "unicode_map.h"

namespace qv {

namespace {

// The folder the TFM files go to: that of the PK path's head.
std::string font_file_folder() {
    const std::string& head = run_settings.pk_path_head;
    const size_t separator = head.find_last_of("/\\");
    return separator == std::string::npos ? std::string() : head.substr(0, separator + 1);
}

// The glyph name of a position without a Unicode value: U+FFFD, the
// replacement character.  A name that maps to nothing would make dvipdfmx
// drop the whole ToUnicode map of the font.
constexpr char32_t unknown_character = 0xFFFD;

// The renderer inks every pixel that the outline touches: its ink reaches
// half a pixel beyond the outline on every side, on the average, and the
// font compiler draws the outlines that much inside the design.  A reader
// of the Type 1 font inks the pixels whose centres the outline covers, so
// the outline is grown by that half pixel.
constexpr double outline_growth = 0.5;

bool has_face_table(const std::string& dir) {
    InputStream probe;
    return probe.open(native_path(dir + face_table_file), font_stream_buffer);
}

// Type 1 files and the map go through the guard of every font file: never
// the input or output DVI, never a pipe; the TFM folder they share is
// locked already.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes, const char* kind, const char* what) {
    guard_font_file(path, kind, line_type1_replaces_dvi, line_type1_create);
    OutputStream out;
    if (!out.open(native_path(path), bytes.size() + 1))
        fatal(strprintf("Cannot create the %s \"%s\"!", what, path.c_str()), line_type1_create);
    out.write(bytes.data(), bytes.size());
    if (!out.close()) fatal(strprintf("Cannot write the %s \"%s\"!", what, path.c_str()), line_type1_write);
}

// Restores the font folder and the face table of the PK run.
struct FontDirSwap {
    std::string saved;
    explicit FontDirSwap(std::string dir) : saved(run_settings.font_dir) { run_settings.font_dir = std::move(dir); }
    ~FontDirSwap() { run_settings.font_dir = saved; }
};

// The geometry of one Chinese font under one face, in character units.
struct Placement {
    GlyphGeometry g;
    double units_x = 0;  // character units per pixel
    double units_y = 0;
    int32_t advance = 0;
};

// Font units to character units: column x * width / x_unit - hoff, row
// y * height / y_unit below the raster's top, voff rows above the
// baseline, each in character units.
struct Scaling {
    double x_scale, x_shift, y_scale, y_shift;
    Scaling(const Placement& p, const GlyphOutline& o)
        : x_scale(static_cast<double>(p.g.width) / o.x_unit * p.units_x),
          x_shift(-p.g.hoff * p.units_x),
          y_scale(-static_cast<double>(p.g.height) / o.y_unit * p.units_y),
          y_shift(p.g.voff * p.units_y) {}
    t1::Point operator()(const OutlinePoint& q) const {
        return t1::Point{t1::floor_int32(q.x * x_scale + x_shift + 0.5), t1::floor_int32(q.y * y_scale + y_shift + 0.5)};
    }
};

// Places the outline's contours in character units, in place, leaving out
// those of one point (they draw nothing), and sets their directions and
// growth.
void place_outline(const Placement& p, GlyphOutline& o) {
    const Scaling place(p, o);
    std::vector<OutlineContour>& contours = o.contours;
    size_t kept = 0;
    for (size_t i = 0; i < contours.size(); ++i) {
        OutlineContour& t = contours[i];
        if (t.segments.empty()) continue;
        t.start = place(t.start);
        for (OutlineSegment& seg : t.segments) {
            if (seg.curve) {
                seg.c1 = place(seg.c1);
                seg.c2 = place(seg.c2);
            }
            seg.to = place(seg.to);
        }
        if (kept != i) std::swap(contours[kept], t);
        ++kept;
    }
    // The contours of one point go last and are dropped; their piece
    // lists are empty.
    contours.resize(kept);
    t1::orient_by_nesting(contours);
    t1::embolden(contours, outline_growth * p.units_x, outline_growth * p.units_y);
}

// The Unicode value glyph `index` of the open font file is named after:
// its character from GB 2312, the marks beyond it in rows 10 to 15, or, in
// a file of an extension face (its header numbers the glyphs from
// extension_glyph_base x extension on), the extension layout; the
// replacement character when there is none.
char32_t glyph_code(int32_t index) {
    const RunSettings& s = run_settings;
    char32_t code = 0;
    if (font_state.first_glyph >= extension_glyph_base) {
        code = extension_unicode(font_state.first_glyph / extension_glyph_base, index);
    } else if (!s.from_kalbent) {
        code = gb2312_unicode(index / 94 + 1, index % 94 + 1);
        if (code == 0) code = mark_unicode(index);
    } else if (index >= s.level1_first_index) {
        // Input from the Kalbent generator has five more rows before the
        // hanzi; its symbol rows are not those of GB 2312.
        const int32_t gb = index - 470;
        code = gb2312_unicode(gb / 94 + 1, gb % 94 + 1);
    }
    return code != 0 ? code : unknown_character;
}

// One glyph between the reading of its program and its place in the font.
struct GlyphJob {
    Placement placement;
    bool damaged = false;
    int32_t code = 0;
    std::string name;
    GlyphProgram program;
    t1::EncodedGlyph encoded;
};

// Gives a read glyph its contours, place, directions, growth and
// charstring; a damaged one is left empty.
void shape(GlyphJob& job) {
    static const std::vector<OutlineContour> no_contours;
    if (job.damaged) {
        t1::encode_glyph(job.placement.advance, no_contours, job.encoded);
        return;
    }
    thread_local GlyphOutline outline;
    program_outline(job.program, outline);
    place_outline(job.placement, outline);
    t1::encode_glyph(job.placement.advance, outline.contours, job.encoded);
}

// The Type 1 file of a font whose glyphs are all shaped, into `file`.
void assemble_font(const std::vector<GlyphJob>& jobs, size_t count, const std::string& name,
                   std::vector<uint8_t>& file) {
    thread_local t1::FontWriter font;
    font.clear();
    for (size_t k = 0; k < count; ++k) font.add(jobs[k].code, jobs[k].name, jobs[k].encoded);
    font.write(name, file);
}

// The most threads that shape glyphs and make fonts beside the one that
// reads the programs, the fonts in the making at once, and the glyphs a
// worker shapes at a time.
constexpr unsigned worker_threads_max = 8;
constexpr size_t batches_in_flight = 8;
constexpr size_t shaping_run = 16;

// The glyphs of one font, from the reading of their programs to its file.
struct FontBatch {
    std::vector<GlyphJob> jobs;
    size_t count = 0;  // slots filled by the reader
    // Once handed over, guarded by the production's mutex:
    size_t shaped = 0;       // slots shaped (or given up)
    bool assembled = false;  // its file's bytes made (or its failure known)
    std::exception_ptr failure;
    std::string name, path;
    std::vector<uint8_t> file;
};

// Makes the Type 1 files of the fonts whose programs the calling thread
// reads, on a few worker threads: the calling thread fills one batch after
// the other (each a font) and hands it over; the workers shape its glyphs a
// run at a time and then make its file's bytes, several fonts at once.
// Each font is made from its slots in order, so it is the same however the
// work was shared.
//
// Files are written in the order of the fonts, one at a time, and the
// console shows what writing each font in turn shows: the line of font n
// ("Creating") once every font before it is written.  The first failure
// (by font) ends the run after the fonts before it, and no later file is
// written.  The calling thread drains the production before it prints
// anything itself or fails.  Shaping and making fail only for want of
// memory; drain() rethrows the failure.  On a single processor, or when no
// thread can be started, each font is shaped and written when it is handed
// over.
class FontFileProduction {
public:
    explicit FontFileProduction(size_t capacity) {
        for (FontBatch& b : batches_) b.jobs.resize(capacity);
        const unsigned cpus = std::thread::hardware_concurrency();
        const unsigned wanted = cpus > 1 ? std::min(cpus - 1, worker_threads_max) : 0;
        for (unsigned i = 0; i < wanted; ++i) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    FontFileProduction(const FontFileProduction&) = delete;
    FontFileProduction& operator=(const FontFileProduction&) = delete;
    ~FontFileProduction() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        work_ready_.notify_all();
        for (std::thread& t : workers_) t.join();
    }

    // The slot of the next glyph of the current batch, which the caller
    // fills.
    GlyphJob& next_slot() {
        FontBatch& b = batches_[current_];
        return b.jobs[b.count++];
    }
    size_t pending() const { return batches_[current_].count; }

    // Hands the current batch over as the next font (they are numbered
    // from 0 in the order they are handed over, font n in batch n modulo
    // the batches), written as `name` to `path`, and makes the next batch
    // current once it is free.
    void hand_over(std::string name, std::string path) {
        FontBatch& b = batches_[current_];
        current_ = (current_ + 1) % batches_in_flight;
        b.name = std::move(name);
        b.path = std::move(path);
        if (workers_.empty()) {
            console_line(b.path);
            for (size_t k = 0; k < b.count; ++k) shape(b.jobs[k]);
            assemble_font(b.jobs, b.count, b.name, b.file);
            write_file(b.path, b.file, "Type 1", "Type 1 font file");
            b.count = 0;
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        b.shaped = 0;
        b.assembled = false;
        b.failure = nullptr;
        ++handed_;
        show_lines();
        for (size_t from = 0; from < b.count; from += shaping_run)
            tasks_.push_back(Task{&b, from, std::min(b.count, from + shaping_run)});
        if (b.count == 0) tasks_.push_back(Task{&b, 0, 0, true});
        lock.unlock();
        work_ready_.notify_all();
        lock.lock();
        // The next batch is free once the font it held is written.
        batch_free_.wait(lock, [&] { return handed_ - next_written_ < in_flight || failure_; });
        if (failure_) {
            lock.unlock();
            drain();
        }
    }

    // Waits until every font handed over is written or given up; rethrows
    // the first failure.
    void drain() {
        if (workers_.empty()) return;
        std::unique_lock<std::mutex> lock(mutex_);
        batch_free_.wait(lock, [&] { return next_written_ == handed_; });
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

private:
    // Shapes slots [from, to) of `batch`, or (`make`) makes its file's
    // bytes.
    struct Task {
        FontBatch* batch;
        size_t from, to;
        bool make = false;
    };

    static void console_line(const std::string& path) {
        if (!run_settings.quiet) console::errf("\rCreating \"%s\"", path.c_str());
    }

    // Prints the lines of the fonts handed over whose earlier fonts are all
    // written.  A font's line is shown before its file is written, so its
    // batch still holds it.  Under the mutex.
    void show_lines() {
        while (shown_ < handed_ && shown_ <= written_)
            console_line(batches_[static_cast<size_t>(shown_++) % batches_in_flight].path);
    }

    // Writes the made fonts in order, from the next one not yet written
    // while it is made; one thread at a time, the others leave it to that
    // one.  A font that failed, and every font after it, is given up.
    // Called under the mutex, which it lets go while it writes.
    void write_in_order(std::unique_lock<std::mutex>& lock) {
        if (writing_) return;
        writing_ = true;
        for (;;) {
            FontBatch& b = batches_[static_cast<size_t>(next_written_) % batches_in_flight];
            if (next_written_ == handed_ || !b.assembled) break;
            if (!failure_ && b.failure) failure_ = b.failure;
            if (!failure_) {
                std::exception_ptr failure;
                lock.unlock();
                try {
                    write_file(b.path, b.file, "Type 1", "Type 1 font file");
                } catch (...) {
                    failure = std::current_exception();
                }
                lock.lock();
                if (failure) {
                    failure_ = failure;
                } else {
                    ++written_;
                    show_lines();
                }
            }
            b.failure = nullptr;
            b.count = 0;
            ++next_written_;
            batch_free_.notify_all();
        }
        writing_ = false;
    }

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_ready_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
            if (stop_) return;
            const Task t = tasks_.front();
            tasks_.pop_front();
            FontBatch& b = *t.batch;
            lock.unlock();
            std::exception_ptr failure;
            try {
                if (t.make)
                    assemble_font(b.jobs, b.count, b.name, b.file);
                else
                    for (size_t k = t.from; k < t.to; ++k) shape(b.jobs[k]);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            if (failure && !b.failure) b.failure = failure;
            if (!t.make) {
                b.shaped += t.to - t.from;
                if (b.shaped < b.count) continue;
                if (!b.failure) {
                    // The font's file next, before any other font's glyphs.
                    tasks_.push_front(Task{&b, 0, 0, true});
                    continue;
                }
            }
            b.assembled = true;
            write_in_order(lock);
        }
    }

    static constexpr auto in_flight = static_cast<int32_t>(batches_in_flight);
    FontBatch batches_[batches_in_flight];
    size_t current_ = 0;  // the calling thread's own
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable work_ready_, batch_free_;
    // Guarded by mutex_:
    std::deque<Task> tasks_;
    int32_t handed_ = 0;        // the fonts handed over
    int32_t shown_ = 0;         // their lines shown
    int32_t written_ = 0;       // their files written: the fonts before the first failure
    int32_t next_written_ = 0;  // the font whose file is written (or given up) next
    bool writing_ = false;            // a thread writes files
    std::exception_ptr failure_;
    bool stop_ = false;
};

}  // namespace

std::string type1_map_line(int32_t number) {
    const std::string name = temp_font_name(number);
    return "pdf:mapline " + name + " " + name + " <" + name + ".pfb";
}

std::string format_type1_path(int32_t number) { return font_file_folder() + temp_font_name(number) + ".pfb"; }

std::string type1_map_path() {
    const std::string& prefix = run_settings.font_prefix;
    return font_file_folder() + (prefix.empty() ? std::string("tmp") : prefix) + ".map";
}

std::string type1_glyph_name(int32_t index) { return t1::unicode_glyph_name(glyph_code(index)); }

std::string plain_font_dir(const std::string& font_dir) {
    std::string dir = font_dir;
    while (!dir.empty() && is_separator(dir.back())) dir.pop_back();
    const size_t separator = dir.find_last_of("/\\");
    const std::string last = separator == std::string::npos ? dir : dir.substr(separator + 1);
    bool fitted = last.size() > 3 && last.compare(0, 3, "dpi") == 0;
    for (size_t i = 3; fitted && i < last.size(); ++i) fitted = last[i] >= '0' && last[i] <= '9';
    if (fitted && separator != std::string::npos) {
        const std::string parent = dir.substr(0, separator + 1);
        if (has_face_table(parent)) return parent;
    }
    return font_dir;
}

void write_type1_map_specials() {
    for (int32_t i = 0; i < temp_font_count; ++i) write_xxx(type1_map_line(i));
}

int32_t generate_type1_fonts() {
    const RunSettings& s = run_settings;
    if (chinese_char_count <= 0 || temp_font_count <= 0) return 0;
    allocate_work_buffer();
    if (!offset_index) offset_index = std::make_unique<uint32_t[]>(offset_index_capacity);
    // The face factors of the PK glyphs, then the plain faces' files.
    load_face_table();
    std::array<int32_t, face_table_size> scales{};
    for (int f = 0; f < face_table_size; ++f) scales[static_cast<size_t>(f)] = face_table[static_cast<size_t>(f)].scale;
    FontDirSwap plain(plain_font_dir(s.font_dir));
    load_face_table();

    const double px = pixels_per_dvi_unit();
    const double py = pixels_per_sp20();
    const double magnified = static_cast<double>(s.magnification) * 0.001;
    Placement p;
    p.units_x = 1000 * 72.27 / (temp_font_size_pt * s.dpi_x * magnified);
    p.units_y = 1000 * 72.27 / (temp_font_size_pt * s.dpi_y * magnified);

    const size_t count = std::min(static_cast<size_t>(chinese_char_count), char_records.size());
    FontFileProduction production(static_cast<size_t>(std::max(s.last_code - s.first_code + 1, 1)));
    // How often each character's name was given in the font being filled.
    std::unordered_map<char32_t, int> names;
    int32_t number = 0;
    int32_t code = s.first_code;
    int open_face = -1;
    int32_t last_font = 0;
    int last_plane = -1;
    std::string map_text;
    size_t shown = 0;  // the length of the last font's path on the console

    auto finish = [&] {
        const std::string font_name = temp_font_name(number);
        std::string path = format_type1_path(number);
        shown = path.size();
        map_text += font_name + " " + font_name + " <" + font_name + ".pfb\n";
        production.hand_over(font_name, std::move(path));
        names.clear();
        ++number;
    };

    for (size_t j = 0; j < count; ++j) {
        const CharRecord& rec = char_records[j];
        const int face = face_of_plane(rec.plane);
        if (j == 0 || rec.font_number != last_font || face != last_plane) {
            const FontDefEntry* entry = find_font_def(rec.font_number);
            if (!entry) {
                production.drain();
                fatal("Unexpected error!", line_no_font_def);
            }
            p.g = glyph_geometry(*entry, scales[static_cast<size_t>(face)], px, py);
            p.advance = static_cast<int32_t>(std::lround(p.g.size / temp_font_size_pt * 1000));
            last_font = rec.font_number;
            last_plane = face;
        }
        if (face != open_face) {
            if (open_face >= 0) fontdrv_close();
            const int32_t opened = try_open_face_font(face);
            if (opened != fontdrv_result::ok) {
                production.drain();
                face_font_open_failed(face, opened);
            }
            open_face = face;
        }
        GlyphJob& job = production.next_slot();
        const char32_t character = glyph_code(rec.index);
        job.name = t1::unicode_glyph_name(character);
        // The same character under another font or face is another glyph.
        const int seen = names[character]++;
        if (seen != 0) job.name += "." + std::to_string(seen);
        job.code = code;
        job.placement = p;
        const int32_t r = fontdrv_program(glyph_number(rec.index, face), job.program);
        job.damaged = r != 0;
        if (job.damaged) {
            production.drain();
            console::warning(strprintf("the outline of char code %d in \"%s\" is damaged (error code=%d); its Type "
                                       "1 glyph is left empty",
                                       (rec.index / 94 + 1) * 100 + rec.index % 94 + 1, font_state.path.c_str(), r),
                             line_type1_damaged);
        }
        if (++code > s.last_code) {
            finish();
            code = s.first_code;
        }
    }
    if (production.pending() != 0) finish();
    production.drain();
    if (open_face >= 0) fontdrv_close();
    const std::string map_path = type1_map_path();
    // The map's line overwrites the last font's on a terminal: blanks
    // clear what the shorter name leaves of it.
    const int blanks = shown > map_path.size() ? static_cast<int>(shown - map_path.size()) : 0;
    if (!s.quiet) console::errf("\rCreating \"%s\"%*s\n", map_path.c_str(), blanks, "");
    write_file(map_path, std::vector<uint8_t>(map_text.begin(), map_text.end()), "map", "map file");
    return number;
}

}  // namespace qv

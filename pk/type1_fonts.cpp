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
        return t1::Point{static_cast<int32_t>(std::floor(q.x * x_scale + x_shift + 0.5)),
                         static_cast<int32_t>(std::floor(q.y * y_scale + y_shift + 0.5))};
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

// One glyph between the decoding of its program and its place in the font.
struct GlyphJob {
    Placement placement;
    bool damaged = false;
    int32_t code = 0;
    std::string name;
    GlyphOutline outline;
    t1::EncodedGlyph encoded;
};

// Gives a decoded glyph its place, directions, growth and charstring.
void shape(GlyphJob& job) {
    static const std::vector<OutlineContour> no_contours;
    if (job.damaged) {
        t1::encode_glyph(job.placement.advance, no_contours, job.encoded);
        return;
    }
    place_outline(job.placement, job.outline);
    t1::encode_glyph(job.placement.advance, job.outline.contours, job.encoded);
}

// The most threads that shape glyphs beside the one that decodes them.
constexpr unsigned shaping_threads_max = 6;
// Glyphs a worker takes at a time.
constexpr size_t shaping_run = 4;

// The glyphs of one font, decoded and then shaped.
struct GlyphBatch {
    std::vector<GlyphJob> jobs;
    // Slots filled by the decoder, taken by a worker, shaped; once the
    // batch is handed over, guarded by the shaper's mutex.
    size_t count = 0, taken = 0, done = 0;
};

// Shapes the glyphs of a font on a few worker threads while the calling
// thread decodes the next font's (the decoder reads the open font through
// process-wide state; shaping touches only its own glyph).  Two batches
// take turns: the calling thread fills one slot after the other of the
// current batch, hands it over, and fills the other one while the workers
// shape it; whoever writes the font waits for the batch and reads its
// slots in order, so the font is the same however the work was shared.
// Shaping fails only for want of memory; wait() rethrows that failure.  On
// a single processor, or when no thread can be started, the calling
// thread shapes each batch as it hands it over.
class GlyphShaper {
public:
    explicit GlyphShaper(size_t capacity) {
        for (GlyphBatch& b : batches_) b.jobs.resize(capacity);
        const unsigned cpus = std::thread::hardware_concurrency();
        const unsigned wanted = cpus > 1 ? std::min(cpus - 1, shaping_threads_max) : 0;
        for (unsigned i = 0; i < wanted; ++i) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    GlyphShaper(const GlyphShaper&) = delete;
    GlyphShaper& operator=(const GlyphShaper&) = delete;
    ~GlyphShaper() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        work_ready_.notify_all();
        for (std::thread& t : workers_) t.join();
    }
    // The slot of the next glyph of the current batch, filled by the
    // caller.  The batch must not be in anyone's hands.
    GlyphJob& next_slot() {
        GlyphBatch& b = batches_[current_];
        return b.jobs[b.count++];
    }
    size_t pending() const { return batches_[current_].count; }
    // Hands the current batch over to be shaped; the other becomes the
    // current one, which must have been released.  Returns the batch.
    GlyphBatch& hand_over() {
        GlyphBatch& b = batches_[current_];
        current_ ^= 1;
        if (workers_.empty()) {
            shape_run(b, 0, b.count);
            b.taken = b.done = b.count;
            return b;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            b.taken = b.done = 0;
            queue_[queued_++] = &b;
        }
        work_ready_.notify_all();
        return b;
    }
    // Waits until every glyph of handed batch b is shaped.
    void wait(GlyphBatch& b) {
        std::unique_lock<std::mutex> lock(mutex_);
        all_done_.wait(lock, [&] { return b.done == b.count; });
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }
    // Batch b, shaped and read, may be filled again.
    void release(GlyphBatch& b) {
        std::lock_guard<std::mutex> lock(mutex_);
        b.count = b.taken = b.done = 0;
    }

private:
    // Shapes slots [from, to) of b.
    void shape_run(GlyphBatch& b, size_t from, size_t to) {
        try {
            for (size_t k = from; k < to; ++k) shape(b.jobs[k]);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
        }
    }
    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_ready_.wait(lock, [&] { return stop_ || queued_ != 0; });
            if (stop_) return;
            GlyphBatch& b = *queue_[0];
            const size_t from = b.taken, to = std::min(b.count, from + shaping_run);
            b.taken = to;
            if (to == b.count) {
                // All of it taken: the next batch, if any, comes first.
                queue_[0] = queue_[1];
                --queued_;
            }
            lock.unlock();
            shape_run(b, from, to);
            lock.lock();
            b.done += to - from;
            if (b.done == b.count) all_done_.notify_all();
        }
    }

    GlyphBatch batches_[2];
    int current_ = 0;  // the calling thread's own
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable work_ready_, all_done_;
    // Batches with glyphs not yet taken, the oldest first; guarded by
    // mutex_.
    GlyphBatch* queue_[2] = {};
    int queued_ = 0;
    bool stop_ = false;
    std::exception_ptr failure_;
};

// Writes each font (its glyphs waited for, then the encryption and the
// file) on a second thread while the calling thread decodes the next one.
// One font at a time, in order; a failure is rethrown on the calling thread
// at the next settle(), which the production calls before anything else
// that may fail or print, so the console text and the first error are those
// of writing each font in turn.  On a single processor, or when no thread
// can be started, each font is written at once.
class FontFileWriter {
public:
    explicit FontFileWriter(GlyphShaper& shaper) : shaper_(shaper) {}
    FontFileWriter(const FontFileWriter&) = delete;
    FontFileWriter& operator=(const FontFileWriter&) = delete;
    ~FontFileWriter() {
        if (worker_.joinable()) worker_.join();
    }
    // Waits for the font being written; rethrows its failure.
    void settle() {
        if (worker_.joinable()) worker_.join();
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }
    // Writes the glyphs of `batch` as font_name to path.
    void start(std::string font_name, std::string path, GlyphBatch& batch) {
        settle();
        batch_ = &batch;
        name_ = std::move(font_name);
        path_ = std::move(path);
        if (threaded_) {
            try {
                worker_ = std::thread([this] { write(); });
                return;
            } catch (const std::system_error&) {
                threaded_ = false;
            }
        }
        write();
        settle();
    }

private:
    void write() {
        try {
            shaper_.wait(*batch_);
            font_.clear();
            for (size_t k = 0; k < batch_->count; ++k) {
                const GlyphJob& job = batch_->jobs[k];
                font_.add(job.code, job.name, job.encoded);
            }
            shaper_.release(*batch_);
            font_.write(name_, file_);
            write_file(path_, file_, "Type 1", "Type 1 font file");
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    GlyphShaper& shaper_;
    GlyphBatch* batch_ = nullptr;
    t1::FontWriter font_;
    std::vector<uint8_t> file_;
    std::string name_, path_;
    std::thread worker_;
    std::exception_ptr failure_;
    bool threaded_ = std::thread::hardware_concurrency() > 1;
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
    // The writer waits for the shaper: it goes first.
    GlyphShaper shaper(static_cast<size_t>(std::max(s.last_code - s.first_code + 1, 1)));
    FontFileWriter writer(shaper);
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
        GlyphBatch& batch = shaper.hand_over();
        const std::string font_name = temp_font_name(number);
        const std::string path = format_type1_path(number);
        writer.settle();
        if (!s.quiet) console::errf("\rCreating \"%s\"", path.c_str());
        shown = path.size();
        map_text += font_name + " " + font_name + " <" + font_name + ".pfb\n";
        writer.start(font_name, path, batch);
        names.clear();
        ++number;
    };

    for (size_t j = 0; j < count; ++j) {
        const CharRecord& rec = char_records[j];
        const int face = face_of_plane(rec.plane);
        if (j == 0 || rec.font_number != last_font || face != last_plane) {
            const FontDefEntry* entry = find_font_def(rec.font_number);
            if (!entry) {
                writer.settle();
                fatal("Unexpected error!", line_no_font_def);
            }
            p.g = glyph_geometry(*entry, scales[static_cast<size_t>(face)], px, py);
            p.advance = static_cast<int32_t>(std::lround(p.g.size / temp_font_size_pt * 1000));
            last_font = rec.font_number;
            last_plane = face;
        }
        if (face != open_face) {
            writer.settle();
            if (open_face >= 0) fontdrv_close();
            open_face_font(face);
            open_face = face;
        }
        GlyphJob& job = shaper.next_slot();
        const char32_t character = glyph_code(rec.index);
        job.name = t1::unicode_glyph_name(character);
        // The same character under another font or face is another glyph.
        const int seen = names[character]++;
        if (seen != 0) job.name += "." + std::to_string(seen);
        job.code = code;
        job.placement = p;
        const int32_t r = fontdrv_outline(glyph_number(rec.index, face), job.outline);
        job.damaged = r != 0;
        if (job.damaged) {
            writer.settle();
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
    if (shaper.pending() != 0) finish();
    writer.settle();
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

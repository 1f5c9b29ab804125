// The glyph production loop: every recorded Chinese character, in the
// order of char_records, is sized from its font and face, rendered from the
// face's outline font, packed and written as the next character of the
// current PK file.
//
// The box of a character is the Chinese font's em: its width comes from the
// font's scaled size, its height from the scaled checksum (the placeholder
// fonts keep the character height there).  The glyph is the box scaled by
// the face's factor and centred on it horizontally.  Geometry, bitmap and
// face font change only when the font or the plane changes from one record
// to the next; since the records are sorted by plane, each face font is
// opened once.
//
// Every PK file gets a TFM file with the same widths (the tfm fields of its
// character preambles) and the heights and depths of the glyphs' rasters,
// written when the PK file is complete.
//
// Characters set under no face (plane 54 and above, most often the faces
// -5 that each pass starts with: planes 246 and 247) are drawn with face 1,
// the level-1 or level-2 font by the plane's parity, so that they do not
// vanish from the document.
//
// A character whose glyph comes out without a single black pixel has no
// glyph in its face's font (the font lacks it, or its code is a free
// place): it is written as the blank glyph it is, and once all PK files
// are written a warning names its char code, face, font file and the page
// it first appears on.  The ideographic space (symbol 0) is blank by
// design.

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <new>

#include "console.h"
#include "fatal.h"
#include "fontdrv.h"
#include "glyph_pipeline.h"
#include "inventory.h"
#include "pk.h"
#include "state.h"
#include "tfm.h"

namespace qv {

namespace {
// The flags of a render: bit 0 clear, so rows run along the font's x axis.
constexpr int32_t render_flags = 6;
// 1 / (72.27 x 2^20): points per 2^-20 point over points per inch.
constexpr double inches_per_sp20 = 1.3195991648073198e-08;

// A vertical length of `rows` pixels of the PK files as a fix_word of the
// temporary fonts: in points at the device's resolution, over the size at
// which the fonts are used.
int32_t tfm_length_of_rows(int64_t rows) {
    const RunSettings& s = run_settings;
    const double points = static_cast<double>(rows) * 72.27 / (s.dpi_y * 0.001 * static_cast<double>(s.magnification));
    const double fix = std::round(points / temp_font_size_pt * 1048576);
    return static_cast<int32_t>(std::clamp(fix, -16777216.0, 16777215.0));
}

// The records whose glyphs came out blank in the last production.
std::vector<size_t> glyphless;

// No black pixel in a bitmap of rows of (width + 7) / 8 bytes.
bool no_ink(const unsigned char* bitmap, int32_t width, int32_t height) {
    const size_t bytes = (static_cast<size_t>(width) + 7) / 8 * static_cast<size_t>(height);
    return std::all_of(bitmap, bitmap + bytes, [](unsigned char b) { return b == 0; });
}

// The PK file just written is closed, and its TFM file written beside it.
void finish_font(TfmFont& tfm, int32_t number) {
    close_pk_file();
    write_tfm_file(format_tfm_path(number), tfm);
    tfm.chars.clear();
}
}  // namespace

double pixels_per_dvi_unit() {
    const RunSettings& s = run_settings;
    return static_cast<double>(s.dvi_num) / static_cast<double>(s.dvi_den) * 0.00001 / 2.54 * s.dpi_x * 0.001 *
           static_cast<double>(s.magnification);
}

double pixels_per_sp20() {
    const RunSettings& s = run_settings;
    return inches_per_sp20 * s.dpi_y * 0.001 * static_cast<double>(s.magnification);
}

GlyphGeometry glyph_geometry(const FontDefEntry& entry, int32_t scale, double px, double py) {
    const double s = static_cast<double>(static_cast<uint32_t>(entry.scaled_size));
    const double c = static_cast<double>(entry.scaled_checksum);
    const double box_w = std::trunc(s * px + 0.5);
    const double box_h = std::trunc(c * py + 0.5);
    // The box is checked before it is scaled, so that no product below can
    // overflow.
    if (!(box_w >= 0 && box_w <= max_glyph_pixels) || !(box_h >= 0 && box_h <= max_glyph_pixels))
        fatal(strprintf("Glyph box too large: %.0f x %.0f pixels (at most %d x %d)!", box_w, box_h,
                        static_cast<int>(max_glyph_pixels), static_cast<int>(max_glyph_pixels)),
              line_glyph_box_too_large);
    const int64_t d = static_cast<int64_t>(box_w);
    const int64_t v = static_cast<int64_t>(box_h);
    int64_t width = (d * scale + 5000) / 10000;
    if (width == 0) width = 1;
    int64_t height = (v * scale + 5000) / 10000;
    if (height == 0) height = 1;
    const int64_t hoff = (width - d + 1) / 2;
    const int64_t descent = run_settings.from_kalbent ? 1 : height / 5;
    const int64_t voff = height - descent - hoff;
    if (width < 1 || width > max_glyph_pixels || height < 1 || height > max_glyph_pixels || voff < -32768 ||
        voff > 32767)
        fatal(strprintf("Glyph too large: %lld x %lld pixels, offsets %lld and %lld (at most %d x %d, offsets "
                        "in 16 bits)!",
                        static_cast<long long>(width), static_cast<long long>(height), static_cast<long long>(hoff),
                        static_cast<long long>(voff), static_cast<int>(max_glyph_pixels),
                        static_cast<int>(max_glyph_pixels)),
              line_glyph_too_large);
    GlyphGeometry g;
    g.box_width = static_cast<int32_t>(d);
    g.box_height = static_cast<int32_t>(v);
    g.width = static_cast<int32_t>(width);
    g.height = static_cast<int32_t>(height);
    g.hoff = static_cast<int32_t>(hoff);
    g.voff = static_cast<int32_t>(voff);
    g.size = s / 65536;
    return g;
}

int face_of_plane(int plane) {
    if (plane >= 0 && plane < first_faceless_plane) return plane;
    return 2 + (plane & 1);
}

int32_t glyph_number(int32_t index, int plane) {
    const RunSettings& s = run_settings;
    if (plane == 1) return index;
    if (plane & 1) return index - s.level2_first_index;
    return index - s.level1_first_index;
}

void generate_pk_fonts() {
    const RunSettings& s = run_settings;
    allocate_work_buffer();  // the crossing buffer and the raster's place
    if (!offset_index) {
        offset_index.reset(new (std::nothrow) uint32_t[offset_index_capacity]);
        if (!offset_index) fatal("Insufficient memory!", line_offset_index_memory);
    }
    load_face_table();
    const double px = pixels_per_dvi_unit();
    const double py = pixels_per_sp20();

    if (chinese_char_count <= 0) {
        if (!s.quiet) console::err("\n");
        close_pk_file();
        return;
    }
    const size_t count = std::min(static_cast<size_t>(chinese_char_count), char_records.size());

    // One warning for each plane that has no face (the records are sorted
    // by plane, so equal planes are neighbours).
    for (size_t j = 0; j < count; ++j) {
        int plane = char_records[j].plane;
        if (plane < first_faceless_plane || (j > 0 && char_records[j - 1].plane == plane)) continue;
        console::warning(strprintf("characters of plane %d have no face; they are drawn with face 1 (plane %d)",
                                   plane, face_of_plane(plane)),
                         line_no_face_warning);
    }

    // The output stage, in the pipeline's worker: the console's counter,
    // the PK file, packing and writing.  It alone touches the PK and TFM
    // files and the packer until the pipeline is finished.
    int32_t code = s.first_code;
    int32_t pk_number = 0;
    // The characters of the open PK file, for its TFM file: the checksum
    // and the design size of the temporary font definitions (and of the PK
    // files).
    TfmFont tfm;
    tfm.checksum = 0;
    tfm.design_size = pk_design_size;
    const auto counter = [](size_t j) {
        if (!run_settings.quiet) console::errf("%-6d%c%c%c%c%c%c", static_cast<int>(j), 8, 8, 8, 8, 8, 8);
    };
    glyphless.clear();
    GlyphPipeline pipeline([&](GlyphSlot& slot) {
        counter(slot.record);
        if (!output_file.is_open()) open_pk_file(pk_number++);
        const GlyphGeometry& g = slot.geometry;
        if (slot.result != 0) {
            const CharRecord& failed = char_records[slot.record];
            fatal(strprintf("failed to unpack the character. Error code=%d, char code=%d", slot.result,
                            (failed.index / 94 + 1) * 100 + failed.index % 94 + 1),
                  line_render_failed);
        }
        const CharRecord& rec = char_records[slot.record];
        if (!(face_of_plane(rec.plane) == 1 && rec.index == 0) && no_ink(slot.bitmap.get(), g.width, g.height))
            [[unlikely]]
            glyphless.push_back(slot.record);
        const int32_t n = pkbitimage(slot.bitmap.get(), g.width, g.height);
        write_char_preamble(code, g.width, g.height, n, g.size, temp_font_size_pt, pk_dyn_f(), pk_black_first(),
                            g.hoff, g.voff);
        output_file.write(work_buffer.get(), static_cast<size_t>(n));
        if (output_file.failed()) fatal("Cannot write the PK file!", line_glyph_write);
        // The raster reaches voff rows above the baseline and the rest of
        // its rows below it.
        tfm.chars.push_back({code, static_cast<int32_t>(pk_tfm_width(g.size, temp_font_size_pt)),
                             tfm_length_of_rows(g.voff), tfm_length_of_rows(int64_t{g.height} - g.voff)});

        if (++code > s.last_code) {
            finish_font(tfm, pk_number - 1);
            code = s.first_code;
        }
    });

    // The render stage, on this thread.  The crossing buffer is its own,
    // since the packer writes into the work buffer meanwhile (a tall glyph
    // gets a larger one).
    std::unique_ptr<unsigned char[]> render_crossings(new (std::nothrow) unsigned char[work_buffer_size]);
    if (!render_crossings) fatal("Insufficient memory!", line_bitmap_memory);
    unsigned char* crossings = render_crossings.get();
    bool have_font = false;
    int32_t last_font = 0;
    int last_plane = -1;
    bool face_open = false;
    const FontDefEntry* entry = nullptr;
    GlyphGeometry g;

    for (size_t j = 0; j < count; ++j) {
        const CharRecord& rec = char_records[j];
        const int plane = face_of_plane(rec.plane);
        try {
            bool new_geometry = true;
            if (!have_font || rec.font_number != last_font) {
                entry = find_font_def(rec.font_number);
                if (!entry) fatal("Unexpected error!", line_no_font_def);
            } else if (plane == last_plane) {
                new_geometry = false;
            }
            if (new_geometry) {
                // The glyphs in the ring keep their bitmaps until written.
                if (!pipeline.drain()) pipeline.finish();
                g = glyph_geometry(*entry, face_table[static_cast<size_t>(plane)].scale, px, py);
                const size_t bytes = (static_cast<size_t>(g.width) + 7) / 8 * static_cast<size_t>(g.height);
                if (!pipeline.size_bitmaps(bytes)) fatal("Insufficient memory!", line_bitmap_memory);
                last_font = rec.font_number;
                have_font = true;
                if (plane != last_plane) {
                    if (face_open) fontdrv_close();
                    open_face_font(plane);
                    last_plane = plane;
                    face_open = true;
                }
                crossings = crossing_buffer_for(g.height, render_crossings.get());
                if (!crossings) fatal("Insufficient memory!", line_bitmap_memory);
            }
        } catch (...) {
            // The glyphs before this one are written (or the first failure
            // among them ends the run), then this glyph's failure follows
            // its counter, as when each glyph is made in turn.
            const std::exception_ptr failure = std::current_exception();
            pipeline.finish();
            counter(j);
            std::rethrow_exception(failure);
        }

        GlyphSlot* slot = pipeline.next();
        if (!slot) pipeline.finish();  // the output stage's failure
        slot->record = j;
        slot->geometry = g;
        slot->result = fontdrv_render(slot->bitmap.get(), glyph_number(rec.index, plane), g.width, g.height,
                                      render_flags, crossings);
        pipeline.submit();
    }
    pipeline.finish();

    if (face_open) fontdrv_close();
    if (!s.quiet) console::err("\n");
    if (output_file.is_open()) finish_font(tfm, pk_number - 1);
}

bool glyphs_missing() { return !glyphless.empty(); }

// "no glyph for char code 1601 of face Z in "uminga.qvz", first on page 1".
void warn_missing_glyphs() {
    for (size_t j : glyphless) {
        if (j >= char_records.size()) continue;
        const CharRecord& rec = char_records[j];
        const int plane = face_of_plane(rec.plane);
        const std::string face =
            plane == 1 ? std::string("symbols") : "face " + std::string(1, static_cast<char>('@' + plane / 2));
        std::string text = strprintf("no glyph for char code %d of %s in \"%s\"", (rec.index / 94 + 1) * 100 + rec.index % 94 + 1,
                                     face.c_str(), face_table[static_cast<size_t>(plane)].name.c_str());
        int32_t page = 0;
        if (first_page_of(rec, page)) text += strprintf(", first on page %d", page);
        console::warning(text, line_no_glyph);
    }
}

void reset_pk() {
    glyphless.clear();
    pack_state = PackState{};
    reset_pk_file();
}

}  // namespace qv

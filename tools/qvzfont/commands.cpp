#include "commands.h"

#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "build.h"
#include "collection.h"
#include "compare.h"
#include "console.h"
#include "default_dir.h"
#include "extensions.h"
#include "qvz_reader.h"
#include "raster.h"
#include "sheet.h"
#include "source_font.h"

namespace qvzfont {

const char* const help_text =
    "Usage: qvzfont COMMAND [options] [arguments]\n"
    "\n"
    "Compiles TrueType and OpenType Chinese fonts into the outline font files\n"
    "that quorvane renders its PK fonts from, and shows the results.\n"
    "\n"
    "qvzfont build [options] FONT[:INDEX][=STEM]...\n"
    "  Makes one face per source font (.ttf, .otf or .ttc): STEM1.qvz with the\n"
    "  level-1 hanzi (GB 2312 rows 16-55) and STEM2.qvz with the level-2 hanzi\n"
    "  (rows 56-87); the first font also gives STEMs.qvz with the symbols (rows\n"
    "  1-15).  Writes qvfonts.def: entry 0 the default font, entry 1 the\n"
    "  symbols, entries 2k and 2k+1 face k (ZiTi=A is face 1, ZiTi=B face 2).\n"
    "  The symbol file also holds the CJK marks that GB 2312 lacks (rows 10-15).\n"
    "  Each of the first five faces gets four extension faces with the other\n"
    "  CJK ideographs (Unified, Extension A, Compatibility): STEMa.qvz to\n"
    "  STEMh.qvz, faces Z, Y, X, W for face A, V to S for B, R to O for C,\n"
    "  N to K for D, J to G for E (unless the build's own faces reach them).\n"
    "  INDEX picks a face of a .ttc file; STEM (up to 7 letters and digits)\n"
    "  names the files, by default made from the font's file name.\n"
    "  -o, --output DIR      directory for the files (default: $TEXMFHOME/qvz/fonts,\n"
    "                        that is ~/texmf/qvz/fonts unless TEXMFHOME is set,\n"
    "                        where quorvane looks when QVHZPATH is unset; with\n"
    "                        --dpi N its folder dpiN)\n"
    "      --dpi N           fit the outlines to the pixel grid of N dpi, the\n"
    "                        resolution the documents are printed or shown at;\n"
    "                        files for one resolution serve the others too, a\n"
    "                        little less well (default: not fitted)\n"
    "      --body PT         the body size the fit is for, in points (default: 10);\n"
    "                        at 0.8 and 1.44 times it the fit does no worse than\n"
    "                        an unfitted build\n"
    "  -t, --type N          1 indexed and scrambled (default), 2 scrambled\n"
    "                        fixed-length records, 3 indexed and Huffman-coded\n"
    "                        (about half the size, a little slower to render)\n"
    "  -i, --index N         face index for fonts given without :INDEX (default:\n"
    "                        the Simplified Chinese face of a collection, else 0)\n"
    "  -s, --scale X         size factor written to qvfonts.def, 0.5 < X < 2\n"
    "                        (default: 1)\n"
    "  -b, --baseline F      put the baseline F em above the bottom of the glyph\n"
    "                        box; by default 0.2 em, as glyph production does,\n"
    "                        lowered only as far as the font's hanzi need to fit\n"
    "      --inset U         move the outlines U 256ths of the em inwards, making\n"
    "                        up for the driver's inking of every pixel the\n"
    "                        outline touches (default: 1.25; 0 keeps the design)\n"
    "      --flatness U      write curves that stay within U 256ths of the em of\n"
    "                        their chords as lines (default: 1; 0 keeps them)\n"
    "      --symbols FONT[:INDEX]  take the symbols from another font\n"
    "      --no-table        do not write qvfonts.def\n"
    "      --no-extensions   no extension faces (GB 2312 alone)\n"
    "  -j, --threads N       threads that share the work (default: one per core);\n"
    "                        the files are the same for any number\n"
    "  -q, --quiet           print nothing but errors\n"
    "\n"
    "qvzfont render [options] FILE.qvz [GLYPH | FIRST-LAST | all]...\n"
    "  Draws glyphs through quorvane's font driver into a PNG sheet, one cell\n"
    "  per glyph; the tinted part of a cell lies below the baseline.\n"
    "  -o, --output FILE     the PNG file (default: qvzfont.png)\n"
    "  -s, --size N | WxH    pixel size of a glyph box (default: 83)\n"
    "  -t, --text TEXT       the characters of a UTF-8 text instead of numbers\n"
    "  -c, --columns N       cells per row (default: 16)\n"
    "  -z, --zoom N          draw every pixel N times as large (default: 1)\n"
    "      --overlay FONT[:INDEX]  also draw FreeType's rendering of the same\n"
    "                        characters: black both, red the driver only, blue\n"
    "                        FreeType only\n"
    "      --hinted          overlay FreeType's hinted rendering instead\n"
    "  -b, --baseline F      the baseline the file was built with (for --overlay)\n"
    "\n"
    "qvzfont compare [options] FONT[:INDEX] FILE.qvz...\n"
    "  Renders every character of the files through the font driver and\n"
    "  through FreeType (monochrome, unhinted) from the source font, and prints\n"
    "  the mean and worst agreement (intersection over union of the ink once\n"
    "  the ink boxes are aligned); then the same against FreeType's hinted\n"
    "  rendering, and how well FreeType's hinted and unhinted renderings agree.\n"
    "  -s, --size N[,N...]   pixel sizes (default: 83,123)\n"
    "  -w, --worst N         list the N worst characters (default: 5)\n"
    "\n"
    "qvzfont info FILE.qvz [GLYPH...]\n"
    "  Prints the header of a file and the program of each given glyph.\n"
    "\n"
    "qvzfont faces FONT...   (also qvzfont info FONT)\n"
    "  Lists the faces of a .ttc, .ttf or .otf file: names, the languages of\n"
    "  their localized names and their code pages; '*' marks the face a build\n"
    "  takes when the file is given without :INDEX.\n"
    "\n"
    "qvzfont help           prints this text.\n";

namespace {

// Marks mistakes in the command line itself, so that run_command can tell them from failures of
// the work and add the hint about help.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Walks the arguments of one command: options (with their values either
// joined by '=' or in the next argument) and operands.
class Args {
public:
    // Owns its copy of the arguments, so the reference that peek gives stays valid for the life of
    // the object.
    explicit Args(std::vector<std::string> a) : args_(std::move(a)) {}
    bool done() const { return i_ >= args_.size(); }
    // Needs done() to be false, as take does; the loops below test it before each round.
    const std::string& peek() const { return args_[i_]; }
    // Matches the current argument against an option's names; with a value
    // the value is stored in `value`.
    bool flag(const char* short_name, const char* long_name) {
        // Past the end nothing matches, so args_[i_] is not read out of range.
        if (done()) return false;
        const std::string& a = args_[i_];
        if ((short_name && a == short_name) || (long_name && a == long_name)) {
            ++i_;
            return true;
        }
        return false;
    }
    // Leaves the cursor and the value alone when nothing matches, which lets the commands chain
    // calls with else. "--dpi=300" stores "300" and moves on by one argument, "--dpi 300" stores
    // the same and moves on by two.
    bool option(const char* short_name, const char* long_name, std::string& value) {
        if (done()) return false;
        const std::string& a = args_[i_];
        // Only long names have the joined form: "-s=83" matches neither test and ends as an
        // unknown option.
        std::string prefix = long_name ? std::string(long_name) + "=" : std::string();
        if (long_name && a.rfind(prefix, 0) == 0) {
            value = a.substr(prefix.size());
            ++i_;
            return true;
        }
        if ((short_name && a == short_name) || (long_name && a == long_name)) {
            // The next argument is taken as the value whatever it looks like, so "-b -0.1" yields
            // a negative number; only the end of the line is an error.
            if (i_ + 1 >= args_.size()) throw UsageError("option " + a + " needs a value");
            value = args_[i_ + 1];
            i_ += 2;
            return true;
        }
        return false;
    }
    std::string take() { return args_[i_++]; }

private:
    std::vector<std::string> args_;
    // Index of the next unread argument; it only grows, and equals the size once all are read.
    size_t i_ = 0;
};

// A lone "-" is an operand, as is an empty argument.
bool is_option(const std::string& a) { return a.size() > 1 && a[0] == '-'; }

// Reads a whole decimal number within a million either way. strtol stops at the first character it
// cannot use, so "12px" leaves *end at 'p' and is refused; empty text needs its own test, because
// there *end is already the terminator. The range also catches overflow, where strtol returns the
// limits of long, and keeps the cast to int exact.
int to_int(const std::string& text, const char* what) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < -1000000 || v > 1000000)
        throw UsageError(std::string("not a number for ") + what + ": " + text);
    return static_cast<int>(v);
}

// Refuses trailing characters and empty text as to_int does, but tests no range: strtod also reads
// exponents, inf and nan, so a caller with limits applies them itself.
double to_double(const std::string& text, const char* what) {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') throw UsageError(std::string("not a number for ") + what + ": " + text);
    return v;
}

int cmd_build(Args& a) {
    BuildOptions options;
    std::vector<std::string> sources;
    int default_index = -1;
    std::optional<std::string> symbols;
    std::optional<std::string> output_dir;
    std::string v;
    while (!a.done()) {
        if (a.option("-o", "--output", v)) output_dir = v;
        else if (a.option("-t", "--type", v)) {
            int t = to_int(v, "--type");
            if (t < 1 || t > 3) throw UsageError("the file type is 1, 2 or 3");
            options.type = static_cast<FileType>(t);
        } else if (a.option("-i", "--index", v)) default_index = to_int(v, "--index");
        else if (a.option("-s", "--scale", v)) options.scale = to_double(v, "--scale");
        else if (a.option("-b", "--baseline", v)) options.baseline = to_double(v, "--baseline");
        else if (a.option(nullptr, "--symbols", v)) symbols = v;
        else if (a.option(nullptr, "--inset", v)) options.inset = to_double(v, "--inset");
        else if (a.option(nullptr, "--flatness", v)) options.flatness = to_double(v, "--flatness");
        else if (a.option(nullptr, "--dpi", v)) {
            options.dpi = to_int(v, "--dpi");
            if (options.dpi < 1 || options.dpi > max_dpi) throw UsageError("resolutions run from 1 to 4096 dpi");
        } else if (a.option(nullptr, "--body", v)) {
            options.body_size = to_double(v, "--body");
            if (!(options.body_size >= 1 && options.body_size <= 100))
                throw UsageError("the body size runs from 1 to 100 points");
        }
        else if (a.option("-j", "--threads", v)) {
            int t = to_int(v, "--threads");
            if (t < 1 || t > 1024) throw UsageError("threads run from 1 to 1024");
            options.threads = static_cast<size_t>(t);
        }
        else if (a.flag(nullptr, "--no-table")) options.write_face_table = false;
        else if (a.flag(nullptr, "--no-extensions")) options.extensions = false;
        else if (a.flag("-q", "--quiet")) options.quiet = true;
        else if (is_option(a.peek())) throw UsageError("unknown option " + a.peek());
        else sources.push_back(a.take());
    }
    if (sources.empty()) throw UsageError("build needs at least one source font");
    std::vector<FaceSource> faces;
    for (const std::string& s : sources) faces.push_back(parse_face_source(s, default_index));
    if (symbols) options.symbols = parse_face_source(*symbols, default_index);
    if (output_dir) {
        options.output_dir = *output_dir;
    } else {
        options.output_dir = default_font_dir(options.dpi);
        if (!options.quiet) qv::console::outf("Writing the fonts into %s\n", options.output_dir.c_str());
    }
    for (FaceSource& f : faces) f.face_index = resolve_face_index(f.path, f.face_index, options.quiet);
    if (options.symbols)
        options.symbols->face_index = resolve_face_index(options.symbols->path, options.symbols->face_index, true);
    build_fonts(faces, options);
    return 0;
}

// "83" or "83x100".
void parse_size(const std::string& text, int& width, int& height) {
    // Splits at the first x: "83x100" gives width 83 and height 100, while "83" alone sets both.
    // "83x" or "83x100x2" leaves a second part that to_int refuses.
    auto x = text.find('x');
    if (x == std::string::npos) {
        width = height = to_int(text, "--size");
    } else {
        width = to_int(text.substr(0, x), "--size");
        height = to_int(text.substr(x + 1), "--size");
    }
    if (width < 1 || height < 1 || width > 4000 || height > 4000) throw UsageError("sizes run from 1 to 4000 pixels");
}

int cmd_render(Args& a) {
    std::string output = "qvzfont.png", text, overlay;
    int width = 83, height = 83;
    SheetOptions sheet;
    std::optional<double> baseline;
    bool hinted = false;
    std::vector<std::string> operands;
    std::string v;
    while (!a.done()) {
        if (a.option("-o", "--output", v)) output = v;
        else if (a.flag(nullptr, "--hinted")) hinted = true;
        else if (a.option("-s", "--size", v)) parse_size(v, width, height);
        else if (a.option("-t", "--text", v)) text += v;
        else if (a.option("-c", "--columns", v)) sheet.columns = to_int(v, "--columns");
        else if (a.option("-z", "--zoom", v)) sheet.zoom = to_int(v, "--zoom");
        else if (a.option(nullptr, "--overlay", v)) overlay = v;
        else if (a.option("-b", "--baseline", v)) baseline = to_double(v, "--baseline");
        else if (is_option(a.peek())) throw UsageError("unknown option " + a.peek());
        else operands.push_back(a.take());
    }
    if (operands.empty()) throw UsageError("render needs a font file");
    if (sheet.columns < 1 || sheet.zoom < 1 || sheet.zoom > 64) throw UsageError("bad --columns or --zoom");
    if (hinted && overlay.empty()) throw UsageError("--hinted goes with --overlay");
    std::string path = operands[0];
    FontFile file = read_font_file(path);
    std::vector<int> glyphs;
    for (size_t i = 1; i < operands.size(); ++i) {
        const std::string& o = operands[i];
        if (o == "all") {
            for (int g = 0; g < file.glyph_count(); ++g) glyphs.push_back(g);
            continue;
        }
        auto dash = o.find('-', 1);
        int first = to_int(dash == std::string::npos ? o : o.substr(0, dash), "a glyph");
        int last = dash == std::string::npos ? first : to_int(o.substr(dash + 1), "a glyph");
        if (first < 0 || last < first || last >= file.glyph_count())
            throw UsageError("glyphs of " + path + " run from 0 to " + std::to_string(file.glyph_count() - 1));
        for (int g = first; g <= last; ++g) glyphs.push_back(g);
    }
    for (char32_t ch : utf8_to_utf32(text)) {
        auto code = code_of_char(ch, file.first_glyph);
        int g = code ? *code - file.first_glyph : -1;
        if (g < 0 || g >= file.glyph_count()) {
            qv::console::errf("qvzfont: U+%04X is not a character of %s; skipped\n", static_cast<unsigned>(ch),
                              path.c_str());
            continue;
        }
        glyphs.push_back(g);
    }
    if (glyphs.empty()) throw UsageError("no glyphs to draw");
    if (glyphs.size() > 10000) throw UsageError("at most 10000 glyphs on one sheet");

    std::optional<FreeTypeGlyphs> reference;
    Placement placement;
    if (!overlay.empty()) {
        FaceSource src = parse_face_source(overlay, -1);
        src.face_index = resolve_face_index(src.path, src.face_index, true);
        SourceFont font;
        font.open(src.path, src.face_index);
        placement = placement_for(font, baseline);
        reference.emplace(hinted);
        reference->open(src.path, src.face_index);
    }
    std::vector<SheetCell> cells;
    DriverFont driver;
    driver.open(path);
    for (int g : glyphs) {
        SheetCell cell;
        cell.glyph = driver.render(g, width, height);
        if (reference) {
            cell.has_reference = true;
            cell.reference = Bitmap(width, height);
            auto ch = char_of_code(file.first_glyph + g);
            // FreeType scales the em to the box height; the box's top lies
            // (em - descent) above the baseline.
            reference->set_pixel_size(height);
            auto rg = ch ? reference->render(*ch) : std::nullopt;
            if (rg) {
                double top = (placement.units_per_em - placement.descent) / placement.units_per_em * height;
                int row0 = static_cast<int>(top + 0.5) - rg->top;
                for (int r = 0; r < rg->bitmap.height; ++r)
                    for (int c = 0; c < rg->bitmap.width; ++c)
                        if (rg->bitmap.get(c, r)) cell.reference.set(rg->left + c, row0 + r);
            }
        }
        cells.push_back(std::move(cell));
    }
    driver.close();
    write_sheet_png(output, cells, sheet);
    return 0;
}

int cmd_compare(Args& a) {
    std::vector<int> sizes = {83, 123};
    size_t worst = 5;
    std::vector<std::string> operands;
    std::string v;
    while (!a.done()) {
        if (a.option("-s", "--size", v)) {
            sizes.clear();
            size_t start = 0;
            while (start <= v.size()) {
                size_t comma = v.find(',', start);
                std::string part = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                int s = to_int(part, "--size");
                if (s < 1 || s > 2000) throw UsageError("sizes run from 1 to 2000 pixels");
                sizes.push_back(s);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        } else if (a.option("-w", "--worst", v)) {
            int n = to_int(v, "--worst");
            worst = n < 0 ? 0 : static_cast<size_t>(n);
        } else if (is_option(a.peek())) throw UsageError("unknown option " + a.peek());
        else operands.push_back(a.take());
    }
    if (operands.size() < 2) throw UsageError("compare needs a source font and at least one font file");
    FaceSource src = parse_face_source(operands[0], -1);
    src.face_index = resolve_face_index(src.path, src.face_index, true);
    FreeTypeGlyphs reference, hinted(true);
    reference.open(src.path, src.face_index);
    hinted.open(src.path, src.face_index);
    auto ratio = [](long a, long b) { return b ? static_cast<double>(a) / static_cast<double>(b) : 0.0; };
    for (int size : sizes) {
        CompareResult all;
        all.pixels = size;
        for (size_t i = 1; i < operands.size(); ++i) {
            CompareResult r = compare_file(operands[i], reference, size, 0, 1 << 30, &hinted);
            all.scores.insert(all.scores.end(), r.scores.begin(), r.scores.end());
            all.driver_ink += r.driver_ink;
            all.freetype_ink += r.freetype_ink;
            all.hinted.add(r.hinted);
            all.hinted_to_unhinted.add(r.hinted_to_unhinted);
        }
        auto w = all.worst(std::max<size_t>(worst, 1));
        qv::console::outf("%d px: %zu characters, mean IoU %.4f, worst %.4f, ink driver/FreeType %.3f\n", size,
                          all.scores.size(), all.mean(), w.empty() ? 0.0 : w[0].iou,
                          ratio(all.driver_ink, all.freetype_ink));
        auto wh = all.hinted.worst(1);
        qv::console::outf("  against FreeType hinted: mean IoU %.4f, worst %.4f, ink driver/FreeType %.3f\n",
                          all.hinted.mean(), wh.empty() ? 0.0 : wh[0].iou, ratio(all.driver_ink, all.hinted.ink));
        qv::console::outf("  FreeType hinted against unhinted: mean IoU %.4f, ink hinted/unhinted %.3f\n",
                          all.hinted_to_unhinted.mean(), ratio(all.hinted.ink, all.hinted_to_unhinted.ink));
        if (w.size() > worst) w.resize(worst);
        for (const GlyphScore& s : w)
            qv::console::outf("  index %4d (row %2d col %2d, U+%04X): %.4f\n", s.char_index, s.char_index / 94 + 1,
                              s.char_index % 94 + 1, static_cast<unsigned>(s.ch), s.iou);
    }
    return 0;
}

int cmd_faces(const std::vector<std::string>& fonts) {
    for (const std::string& path : fonts) qv::console::out(describe_faces(path, list_faces(path)).c_str());
    return 0;
}

int cmd_info(Args& a) {
    std::vector<std::string> operands;
    while (!a.done()) {
        if (is_option(a.peek())) throw UsageError("unknown option " + a.peek());
        operands.push_back(a.take());
    }
    if (operands.empty()) throw UsageError("info needs a font file");
    if (looks_like_font_file(operands[0])) {
        if (operands.size() > 1) throw UsageError("info lists the faces of a TrueType or OpenType file; glyphs are for .qvz files");
        return cmd_faces(operands);
    }
    FontFile f = read_font_file(operands[0]);
    qv::console::outf("%s: type %d, glyphs %u to %u (%d), units %u x %u", operands[0].c_str(),
                      static_cast<int>(f.type), f.first_glyph, f.last_glyph, f.glyph_count(), f.x_unit, f.y_unit);
    if (f.type == FileType::records) qv::console::outf(", records of %u bytes", f.record_length);
    if (f.type == FileType::coded) qv::console::outf(", %zu tree nodes", f.nodes.size());
    qv::console::outf(", %zu bytes\n", f.data.size());
    int empty = 0;
    size_t program_bytes = 0;
    for (int g = 0; g < f.glyph_count(); ++g) {
        size_t used = 0;
        auto commands = parse_program(f.program_bytes(g), f.x_unit, f.y_unit, &used);
        program_bytes += used;
        if (commands.size() == 1) ++empty;
    }
    qv::console::outf("%d empty glyphs, %zu program bytes\n", empty, program_bytes);
    for (size_t i = 1; i < operands.size(); ++i) {
        int g = to_int(operands[i], "a glyph");
        auto commands = parse_program(f.program_bytes(g), f.x_unit, f.y_unit);
        qv::console::outf("glyph %d:\n%s", g, list_program(commands).c_str());
    }
    return 0;
}

}  // namespace

int run_command(const std::vector<std::string>& args) {
    if (args.empty()) {
        qv::console::err(help_text);
        return 2;
    }
    const std::string& command = args[0];
    Args rest(std::vector<std::string>(args.begin() + 1, args.end()));
    try {
        if (command == "help" || command == "--help" || command == "-h") {
            qv::console::out(help_text);
            return 0;
        }
        if (command == "build") return cmd_build(rest);
        if (command == "render") return cmd_render(rest);
        if (command == "compare") return cmd_compare(rest);
        if (command == "info") return cmd_info(rest);
        if (command == "faces") {
            std::vector<std::string> fonts;
            while (!rest.done()) {
                if (is_option(rest.peek())) throw UsageError("unknown option " + rest.peek());
                fonts.push_back(rest.take());
            }
            if (fonts.empty()) throw UsageError("faces needs a font file");
            return cmd_faces(fonts);
        }
        throw UsageError("unknown command " + command);
    } catch (const std::bad_alloc&) {
        qv::console::err("qvzfont: out of memory; a fitted build for smaller glyphs (a lower --dpi or --body) needs "
                         "less\n");
        return 1;
    } catch (const UsageError& e) {
        qv::console::errf("qvzfont: %s (qvzfont help lists the commands)\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        qv::console::errf("qvzfont: %s\n", e.what());
        return 1;
    }
}

}  // namespace qvzfont

#include "build.h"

#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "console.h"
#include "streams.h"

namespace qvzfont {

namespace {

constexpr size_t output_buffer = 65536;

void write_file(const std::string& path, const Bytes& bytes) {
    qv::OutputStream out;
    if (!out.open(path, output_buffer)) throw std::runtime_error("cannot create " + path);
    out.write(bytes.data(), bytes.size());
    if (!out.close()) throw std::runtime_error("cannot write " + path);
}

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

FaceSource parse_face_source(const std::string& argument, int default_index) {
    FaceSource f;
    f.face_index = default_index;
    std::string rest = argument;
    if (std::filesystem::exists(rest)) {
        f.path = rest;
        return f;
    }
    if (auto eq = rest.rfind('='); eq != std::string::npos) {
        f.stem = rest.substr(eq + 1);
        rest.resize(eq);
    }
    if (auto colon = rest.rfind(':'); colon != std::string::npos && all_digits(rest.substr(colon + 1))) {
        f.face_index = std::stoi(rest.substr(colon + 1));
        rest.resize(colon);
    }
    f.path = rest;
    return f;
}

std::string make_stem(const std::string& path, std::set<std::string>& taken) {
    std::string base = std::filesystem::path(path).filename().string();
    if (auto dot = base.find('.'); dot != std::string::npos) base.resize(dot);
    std::string stem;
    for (char c : base) {
        auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) && u < 0x80) stem.push_back(static_cast<char>(std::tolower(u)));
    }
    if (stem.empty()) stem = "face";
    if (stem.size() > max_stem_length) stem.resize(max_stem_length);
    std::string candidate = stem;
    for (int n = 2; taken.count(candidate); ++n) {
        std::string suffix = std::to_string(n);
        candidate = stem.substr(0, std::min(stem.size(), max_stem_length - suffix.size())) + suffix;
    }
    taken.insert(candidate);
    return candidate;
}

Placement placement_for(const SourceFont& font, std::optional<double> baseline) {
    Extents extents;
    if (!baseline) {
        for (int index = level1_first_index; index <= last_char_index; ++index) {
            auto ch = gb2312_to_unicode(index);
            if (!ch) continue;
            if (auto outline = font.outline_of(*ch)) add_extents(extents, *outline);
        }
    }
    return choose_placement(font.units_per_em(), extents, baseline);
}

std::vector<Bytes> compile_range(const SourceFont& font, const Placement& placement, const Shaping& shaping,
                                 int first_index, int count, int* empty, int* lacking) {
    std::vector<Bytes> programs;
    programs.reserve(static_cast<size_t>(count));
    int n_empty = 0, n_lacking = 0;
    for (int g = 0; g < count; ++g) {
        Bytes program = empty_glyph();
        if (auto ch = gb2312_to_unicode(first_index + g)) {
            if (auto outline = font.outline_of(*ch))
                program = encode_glyph(inset_outline(place_outline(*outline, placement), shaping.inset),
                                       shaping.flatness);
            else
                ++n_lacking;
        }
        if (program.size() == 1) ++n_empty;
        programs.push_back(std::move(program));
    }
    if (empty) *empty = n_empty;
    if (lacking) *lacking = n_lacking;
    return programs;
}

std::string face_table_text(const std::vector<std::string>& names, double scale) {
    std::string text;
    for (const std::string& n : names) text += qv::strprintf("%s %.4f\n", n.c_str(), scale);
    return text;
}

BuildReport build_fonts(const std::vector<FaceSource>& faces, const BuildOptions& options) {
    if (faces.empty()) throw std::runtime_error("no source font given");
    if (faces.size() > static_cast<size_t>(max_faces))
        throw std::runtime_error("at most 26 faces fit the face table");
    if (!(options.scale > 0.5 && options.scale < 2.0))
        throw std::runtime_error("the scale must lie strictly between 0.5 and 2.0");
    if (!(options.inset >= 0 && options.inset <= 8))
        throw std::runtime_error("the inset runs from 0 to 8 (256ths of the em)");
    if (!(options.flatness >= 0 && options.flatness <= 4))
        throw std::runtime_error("the flatness runs from 0 to 4 (256ths of the em)");
    if (options.baseline && !(*options.baseline >= 0.0 && *options.baseline <= 1.0))
        throw std::runtime_error("the baseline must lie between 0 and 1 (a fraction of the em)");

    std::error_code ec;
    std::filesystem::create_directories(options.output_dir, ec);
    if (!std::filesystem::is_directory(options.output_dir))
        throw std::runtime_error("cannot create the directory " + options.output_dir);
    auto out_path = [&](const std::string& name) { return (std::filesystem::path(options.output_dir) / name).string(); };

    const Shaping shaping{options.inset, options.flatness};
    BuildReport report;
    std::set<std::string> taken;
    std::vector<std::string> stems;
    for (const FaceSource& f : faces) {
        if (f.stem.empty()) {
            stems.push_back(make_stem(f.path, taken));
            continue;
        }
        std::string s;
        for (char c : f.stem) s.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        if (s.size() > max_stem_length || s.find_first_of("/\\ .") != std::string::npos)
            throw std::runtime_error("a stem has at most 7 characters and no '/', '\\', '.' or space: " + f.stem);
        if (!taken.insert(s).second) throw std::runtime_error("the stem " + s + " is given twice");
        stems.push_back(s);
    }

    auto emit = [&](const std::string& name, int first_index, std::vector<Bytes> programs, int empty, int lacking) {
        Bytes file = assemble_font(options.type, static_cast<uint16_t>(first_index), grid_unit, grid_unit, programs);
        write_file(out_path(name), file);
        BuiltFont b{name, first_index, static_cast<int>(programs.size()), empty, lacking, file.size()};
        if (!options.quiet)
            qv::console::outf("%-12s %4d glyphs (characters %d to %d), %d empty (%d lacking in the source), %zu bytes\n",
                              b.name.c_str(), b.glyphs, first_index, first_index + b.glyphs - 1, b.empty,
                              b.lacking, b.bytes);
        report.fonts.push_back(b);
    };

    std::string symbol_name = stems[0] + "s" + font_extension;
    std::vector<std::string> level1_names, level2_names;
    SourceFont font;
    for (size_t k = 0; k < faces.size(); ++k) {
        font.open(faces[k].path, faces[k].face_index);
        Placement placement = placement_for(font, options.baseline);
        report.placements.push_back(placement);
        if (!options.quiet)
            qv::console::outf("face %zu: %s (%s, face %d), baseline %.4f em above the bottom\n", k + 1,
                              faces[k].path.c_str(), font.family_name().c_str(), faces[k].face_index,
                              placement.descent / placement.units_per_em);
        int empty = 0, lacking = 0;
        if (k == 0 && !options.symbols) {
            auto programs = compile_range(font, placement, shaping, 0, symbol_glyphs, &empty, &lacking);
            emit(symbol_name, 0, std::move(programs), empty, lacking);
        }
        std::string n1 = stems[k] + "1" + font_extension;
        std::string n2 = stems[k] + "2" + font_extension;
        auto p1 = compile_range(font, placement, shaping, level1_first_index, level1_glyphs, &empty, &lacking);
        emit(n1, level1_first_index, std::move(p1), empty, lacking);
        auto p2 = compile_range(font, placement, shaping, level2_first_index, level2_glyphs, &empty, &lacking);
        emit(n2, level2_first_index, std::move(p2), empty, lacking);
        level1_names.push_back(n1);
        level2_names.push_back(n2);
    }
    if (options.symbols) {
        font.open(options.symbols->path, options.symbols->face_index);
        Placement placement = placement_for(font, options.baseline);
        int empty = 0, lacking = 0;
        auto programs = compile_range(font, placement, shaping, 0, symbol_glyphs, &empty, &lacking);
        emit(symbol_name, 0, std::move(programs), empty, lacking);
    }

    report.face_table.push_back(level1_names[0]);
    report.face_table.push_back(symbol_name);
    for (size_t k = 0; k < faces.size(); ++k) {
        report.face_table.push_back(level1_names[k]);
        report.face_table.push_back(level2_names[k]);
    }
    for (const std::string& n : report.face_table)
        if (n.size() > max_file_name_length) throw std::logic_error("file name longer than 12 characters: " + n);
    if (options.write_face_table) {
        std::string text = face_table_text(report.face_table, options.scale);
        write_file(out_path(face_table_name), Bytes(text.begin(), text.end()));
        if (!options.quiet) qv::console::outf("%-12s %zu entries\n", face_table_name, report.face_table.size());
    }
    return report;
}

}  // namespace qvzfont

#include "build.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <stdexcept>

#include <unistd.h>

#include "choice.h"
#include "extensions.h"
#include "file_set.h"
#include "overlap.h"
#include "console.h"
#include "parallel.h"
#include "raster.h"
#include "streams.h"
#include "survey.h"

namespace qvzfont {

namespace {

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
        const std::string digits = rest.substr(colon + 1);
        if (digits.size() > 4) throw std::runtime_error("no font file has a face " + digits + ": " + argument);
        f.face_index = std::stoi(digits);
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
    if (!baseline) extents = survey_hanzi(font).extents;
    return choose_placement(font.units_per_em(), extents, baseline);
}

namespace {

// The pulls a fitted build tries on every glyph, as multiples of the
// straight-edge pull on edges running up and down and on edges running
// across; the first one wins a tie.
constexpr Pull pull_choices[] = {{1.0, 1.0}, {0.8, 0.8}, {1.2, 1.2}, {0.8, 1.2}, {1.2, 0.8}, {0.6, 0.6}, {0.4, 0.4}, {0.9, 0.9}, {0.7, 0.7}, {1.0, 0.7}, {0.7, 1.0}};
// The candidates whose stems are fitted to the grid, tried after the
// plain pulls: the pull on everything else, how the stems get their
// widths, and the pull that decides where in its pixel a fitted edge goes
// (as multiples of the straight-edge pull).  The last two leave the
// edges where a lighter pull would put them, which suits the larger
// neighbouring size, while the rest is pulled in for the fitted one.
struct StemChoice {
    Pull factor;
    StemWidths widths;
    Pull edge_factor;
};
constexpr StemChoice stem_choices[] = {
    {{1.0, 1.0}, StemWidths::sampled, {1.0, 1.0}}, {{1.0, 1.0}, StemWidths::rounded, {1.0, 1.0}},
    {{1.2, 1.2}, StemWidths::sampled, {1.2, 1.2}}, {{0.8, 0.8}, StemWidths::sampled, {0.8, 0.8}},
    {{0.6, 0.6}, StemWidths::sampled, {0.6, 0.6}}, {{0.4, 0.4}, StemWidths::sampled, {0.4, 0.4}},
    {{0.8, 0.8}, StemWidths::rounded, {0.8, 0.8}}, {{0.7, 0.7}, StemWidths::sampled, {0.7, 0.7}},
    {{0.5, 0.5}, StemWidths::sampled, {0.5, 0.5}}, {{1.0, 1.0}, StemWidths::sampled, {0.7, 0.7}},
    {{0.8, 0.8}, StemWidths::sampled, {0.6, 0.6}},
};
// The stem choices tried once more with the fitted edges also placed,
// within their pixels at the box's size, where they give the neighbouring
// sizes FreeType's pixels (after every stem choice so placed): finer
// steps of the pull, which these candidates make worth trying.
constexpr StemChoice joint_choices[] = {
    {{0.9, 0.9}, StemWidths::sampled, {0.9, 0.9}},     {{1.2, 0.8}, StemWidths::sampled, {1.2, 0.8}},
    {{0.8, 1.2}, StemWidths::sampled, {0.8, 1.2}},     {{1.0, 0.7}, StemWidths::sampled, {1.0, 0.7}},
    {{0.7, 1.0}, StemWidths::sampled, {0.7, 1.0}},     {{1.1, 1.1}, StemWidths::sampled, {1.1, 1.1}},
    {{0.95, 0.95}, StemWidths::sampled, {0.95, 0.95}}, {{0.85, 0.85}, StemWidths::sampled, {0.85, 0.85}},
    {{1.05, 1.05}, StemWidths::sampled, {1.05, 1.05}}, {{1.0, 0.85}, StemWidths::sampled, {1.0, 0.85}},
    {{0.85, 1.0}, StemWidths::sampled, {0.85, 1.0}},   {{0.9, 0.9}, StemWidths::sampled, {0.6, 0.6}},
};

// Fitted programs for a baseline on row boundary `baseline_row`, and
// their mean agreement at the box's size.  Each glyph's outline is scaled
// to the glyph box, then pulled in by each of the pull choices and fitted
// to the grid by each of the stem choices, for the box's size alone and
// for it and the neighbouring sizes; these programs and the one an
// unfitted build makes are rendered through the font driver at the box's
// size and at the neighbouring sizes, and compared with FreeType's
// unhinted rendering of the design there.  choose_programs then picks one
// per glyph, so that the fit costs the sizes around the box's size
// nothing against an unfitted build.  The font driver must be free.
struct Fitted {
    std::vector<Bytes> programs;
    double mean = 0;
    int empty = 0, lacking = 0;
};

// Whether a glyph scaled to the box stays near it (no point further than a
// box's size outside): FreeType's rendering of one that does not (a
// damaged glyph miles across) could take any time and memory, and the box
// cuts it anyway, so it gets no fitted program.
bool within_reach(const Outline& box, int pixels) {
    const double low = -pixels, high = 2.0 * pixels;
    for (const Contour& c : box)
        for (const Point& p : control_polygon(c))
            if (!(p.x >= low && p.x <= high && p.y >= low && p.y <= high)) return false;
    return true;
}

Fitted compile_fitted_at(const SourceFont& font, const Placement& placement, const Shaping& shaping,
                         const std::vector<int>& indices, int baseline_row) {
    const int pixels = shaping.pixels;
    const size_t n = indices.size();
    const int count = static_cast<int>(n);
    std::vector<std::optional<Outline>> boxes(n);
    for (int g = 0; g < count; ++g)
        if (auto ch = font.reading_of(indices[static_cast<size_t>(g)]))
            boxes[static_cast<size_t>(g)] = font.design_outline_of(*ch);
    parallel_for(n, [&](size_t g) {
        if (boxes[g])
            boxes[g] = to_box_pixels(merge_overlaps(*boxes[g], font.units_per_em()), placement, pixels, baseline_row);
    });

    // The box's size, then the neighbouring ones.
    std::vector<int> sizes{pixels};
    for (double f : neighbour_sizes) sizes.push_back(neighbour_pixels(pixels, f));

    // Candidate sets of programs: the pulls, the stem fits, the stem fits
    // that also suit the neighbouring sizes, then the unfitted build's.
    // The larger neighbour comes first: in headings an edge's place within
    // its pixel shows most.
    const std::vector<int> also{sizes[2], sizes[1]};
    struct Fit {
        StemChoice choice;
        const std::vector<int>* also;
    };
    std::vector<Fit> fits;
    const std::vector<int> none;
    for (StemChoice choice : stem_choices) fits.push_back({choice, &none});
    for (StemChoice choice : stem_choices) fits.push_back({choice, &also});
    for (StemChoice choice : joint_choices) fits.push_back({choice, &also});
    // A pull given as multiples of the straight-edge pull, in pixels.
    auto in_pixels = [&](Pull factor) { return Pull{shaping.fit_inset * factor.x, shaping.fit_inset * factor.y}; };
    const size_t pulls = std::size(pull_choices);
    std::vector<std::vector<Bytes>> candidates(pulls + fits.size(), std::vector<Bytes>(n));
    parallel_for(n, [&](size_t g) {
        const auto& box = boxes[g];
        if (!box) {
            for (auto& programs : candidates) programs[g] = empty_glyph();
            return;
        }
        for (size_t c = 0; c < pulls; ++c)
            candidates[c][g] = encode_glyph(box_to_grid(*box, pixels, in_pixels(pull_choices[c])), shaping.flatness);
        const StemAnalysis stems = find_stems(*box, pixels);
        for (size_t f = 0; f < fits.size(); ++f) {
            const StemChoice& choice = fits[f].choice;
            candidates[pulls + f][g] =
                encode_glyph(fit_to_grid(*box, stems, pixels, baseline_row, in_pixels(choice.factor), choice.widths,
                                         in_pixels(choice.edge_factor), *fits[f].also),
                             shaping.flatness);
        }
    });
    Shaping unfitted = shaping;
    unfitted.pixels = 0;
    Fitted result;
    candidates.push_back(compile_glyphs(font, placement, unfitted, indices, &result.empty, &result.lacking));
    const size_t plain = candidates.size() - 1;

    FreeTypeGlyphs design;
    design.open(font.path(), font.face_index());
    // references[s][g]: FreeType's rendering at sizes[s].
    std::vector<std::vector<std::optional<PreparedBitmap>>> references(sizes.size(),
                                                                      std::vector<std::optional<PreparedBitmap>>(n));
    for (size_t s = 0; s < sizes.size(); ++s) {
        design.set_pixel_size(sizes[s]);
        for (int g = 0; g < count; ++g) {
            auto ch = font.reading_of(indices[static_cast<size_t>(g)]);
            if (!ch || !boxes[static_cast<size_t>(g)] || !within_reach(*boxes[static_cast<size_t>(g)], pixels)) continue;
            if (auto r = design.render(*ch)) references[s][static_cast<size_t>(g)].emplace(r->bitmap);
        }
    }
    // The driver reads its fonts from files: each candidate set goes
    // through a scratch file.  It renders one glyph at a time; the
    // comparisons run on every core.
    ScratchFile scratch;
    CandidateScores table;
    for (size_t s = 0; s < sizes.size(); ++s) {
        auto& row = table.reference_ink.emplace_back(n, 0.0);
        for (size_t g = 0; g < n; ++g)
            if (references[s][g]) row[g] = static_cast<double>(references[s][g]->ink);
    }
    // The renderings wait for their comparison a block of glyphs at a
    // time, which bounds the memory at large sizes.
    constexpr size_t block = 256;
    std::vector<Bitmap> rendered(std::min(n, block));
    std::vector<char> drawn(rendered.size());
    for (const std::vector<Bytes>& programs : candidates) {
        scratch.write(assemble_font(FileType::indexed, 0, grid_unit, grid_unit, programs));
        DriverFont driver;
        driver.open(scratch.path());
        auto& agreement = table.agreement.emplace_back();
        auto& ink = table.ink.emplace_back();
        for (size_t s = 0; s < sizes.size(); ++s) {
            std::vector<double>& row = agreement.emplace_back(n, -1.0);
            std::vector<double>& ink_row = ink.emplace_back(n, 0.0);
            // (The driver clears a bitmap before it draws into it.)
            for (Bitmap& b : rendered) b = Bitmap(sizes[s], sizes[s]);
            for (size_t first = 0; first < n; first += block) {
                const size_t in_block = std::min(block, n - first);
                for (size_t i = 0; i < in_block; ++i) {
                    const size_t g = first + i;
                    drawn[i] = references[s][g] && driver.render_into(rendered[i], static_cast<int>(g)) == 0;
                }
                parallel_for(in_block, [&](size_t i) {
                    if (!drawn[i]) return;
                    const size_t g = first + i;
                    row[g] = aligned_iou(PreparedBitmap(rendered[i]), *references[s][g]);
                    ink_row[g] = static_cast<double>(rendered[i].ink());
                });
            }
        }
    }
    const std::vector<size_t> chosen = choose_programs(table, plain);
    double sum = 0;
    size_t scored = 0;
    for (size_t g = 0; g < n; ++g)
        if (table.agreement[plain][0][g] >= 0) {
            sum += table.agreement[chosen[g]][0][g];
            ++scored;
        }
    result.programs.resize(n);
    for (size_t g = 0; g < n; ++g) result.programs[g] = std::move(candidates[chosen[g]][g]);
    if (scored) result.mean = sum / static_cast<double>(scored);
    return result;
}

// Every this many hanzi of level 1 decide a face's baseline row.
constexpr int baseline_sample_step = 8;

}  // namespace

int fitted_baseline_row(const SourceFont& font, const Placement& placement, const Shaping& shaping) {
    if (shaping.baseline_row >= 0) return shaping.baseline_row;
    const auto rows = baseline_rows(placement, shaping.pixels);
    if (rows[0] == rows[1]) return rows[0];
    std::vector<int> sample;
    for (int k = 0; k < level1_glyphs; k += baseline_sample_step) sample.push_back(level1_first_index + k);
    const double nearest = compile_fitted_at(font, placement, shaping, sample, rows[0]).mean;
    const double other = compile_fitted_at(font, placement, shaping, sample, rows[1]).mean;
    return other > nearest ? rows[1] : rows[0];
}

namespace {

std::vector<Bytes> compile_fitted(const SourceFont& font, const Placement& placement, const Shaping& shaping,
                                  const std::vector<int>& indices, int* empty, int* lacking) {
    Fitted f = compile_fitted_at(font, placement, shaping, indices, fitted_baseline_row(font, placement, shaping));
    if (empty) *empty = f.empty;
    if (lacking) *lacking = f.lacking;
    return std::move(f.programs);
}

}  // namespace

std::vector<Bytes> compile_glyphs(const SourceFont& font, const Placement& placement, const Shaping& shaping,
                                  const std::vector<int>& indices, int* empty, int* lacking) {
    if (shaping.pixels > 0) return compile_fitted(font, placement, shaping, indices, empty, lacking);
    // FreeType reads the outlines one at a time; merging and encoding them
    // runs on every core.
    const size_t n = indices.size();
    std::vector<std::optional<Outline>> outlines(n);
    int n_lacking = 0;
    for (size_t g = 0; g < n; ++g)
        if (auto ch = font.reading_of(indices[g])) {
            bool damaged = false;  // (the survey of the hanzi tells of these)
            if (!(outlines[g] = font.design_outline_of(*ch, &damaged)) && !damaged) ++n_lacking;
        }
    std::vector<Bytes> programs(n);
    parallel_for(n, [&](size_t g) {
        programs[g] = outlines[g] ? encode_glyph(inset_outline(place_outline(merge_overlaps(*outlines[g], font.units_per_em()),
                                                                             placement),
                                                               shaping.inset),
                                                 shaping.flatness)
                                  : empty_glyph();
    });
    if (empty) *empty = static_cast<int>(std::count_if(programs.begin(), programs.end(), [](const Bytes& p) { return p.size() == 1; }));
    if (lacking) *lacking = n_lacking;
    return programs;
}

std::vector<Bytes> compile_range(const SourceFont& font, const Placement& placement, const Shaping& shaping,
                                 int first_index, int count, int* empty, int* lacking) {
    std::vector<int> indices(static_cast<size_t>(std::max(count, 0)));
    std::iota(indices.begin(), indices.end(), first_index);
    return compile_glyphs(font, placement, shaping, indices, empty, lacking);
}

int box_pixels(int dpi, double body_size, double scale) {
    // The glyph height in 2^-20 points (the placeholder font's checksum),
    // times pixels per 2^-20 point, rounded; then the face's size factor
    // in ten-thousandths, rounded again, as glyph production does.
    constexpr double pixels_per_scaled_point_per_dpi = 1.3195991648073198e-08;
    auto height = static_cast<long long>(std::floor(body_size * 1048576.0 + 0.5));
    auto v = static_cast<long long>(std::floor(static_cast<double>(height) * pixels_per_scaled_point_per_dpi * dpi + 0.5));
    auto f = static_cast<long long>(std::floor(scale * 10000 + 0.5));
    long long pixels = (v * f + 5000) / 10000;
    return static_cast<int>(std::max(1LL, pixels));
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

    if (options.dpi != 0 && !(options.dpi >= 1 && options.dpi <= max_dpi))
        throw std::runtime_error("the resolution runs from 1 to 4096 dpi");
    if (!(options.body_size >= 1 && options.body_size <= 100))
        throw std::runtime_error("the body size runs from 1 to 100 points");
    if (!(options.fit_inset >= 0 && options.fit_inset <= 2))
        throw std::runtime_error("the fitted inset runs from 0 to 2 pixels");
    WorkerPool::shared().set_threads(options.threads);
    Shaping shaping{options.inset, options.flatness};
    if (options.dpi > 0) {
        shaping.pixels = box_pixels(options.dpi, options.body_size, options.scale);
        shaping.fit_inset = options.fit_inset;
        if (!options.quiet)
            qv::console::outf("fitted to %d dpi: a %g pt character is %d pixels\n", options.dpi, options.body_size,
                              shaping.pixels);
    }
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

    // Nothing replaces the face set that is there until all is written.
    FileSet files;
    auto emit = [&](const std::string& name, int first_index, std::vector<Bytes> programs, int empty, int lacking) {
        Bytes file = assemble_font(options.type, static_cast<uint16_t>(first_index), grid_unit, grid_unit, programs);
        files.write(out_path(name), file);
        BuiltFont b{name, first_index, static_cast<int>(programs.size()), empty, lacking, file.size()};
        if (!options.quiet)
            qv::console::outf("%-12s %4d glyphs (characters %d to %d), %d empty (%d lacking in the source), %zu bytes\n",
                              b.name.c_str(), b.glyphs, first_index, first_index + b.glyphs - 1, b.empty,
                              b.lacking, b.bytes);
        report.fonts.push_back(b);
    };

    std::string symbol_name = stems[0] + "s" + font_extension;
    std::vector<std::string> level1_names, level2_names;
    std::vector<std::vector<std::string>> extension_names(faces.size());
    SourceFont font;
    for (size_t k = 0; k < faces.size(); ++k) {
        font.open(faces[k].path, faces[k].face_index);
        const HanziSurvey survey = survey_hanzi(font);
        check_survey(survey, font.units_per_em(), faces[k].path, options.baseline.has_value());
        Placement placement = choose_placement(font.units_per_em(), survey.extents, options.baseline);
        report.placements.push_back(placement);
        if (!options.quiet)
            qv::console::outf("face %zu: %s (%s, face %d), baseline %.4f em above the bottom\n", k + 1,
                              faces[k].path.c_str(), font.family_name().c_str(), faces[k].face_index,
                              placement.descent / placement.units_per_em);
        int empty = 0, lacking = 0;
        // Every file of a face has its baseline on the same row.
        Shaping face_shaping = shaping;
        if (shaping.pixels > 0) face_shaping.baseline_row = fitted_baseline_row(font, placement, shaping);
        if (k == 0 && !options.symbols) {
            auto programs = compile_range(font, placement, face_shaping, 0, symbol_glyphs, &empty, &lacking);
            emit(symbol_name, 0, std::move(programs), empty, lacking);
            // The advice counts GB 2312's symbols only: the marks beyond it
            // are rarer, and most fonts lack some of them.
            const int symbols_lacking = gb2312_symbol_count() - symbols_present(font);
            if (symbols_lacking >= symbol_hint_lacking) suggest_symbol_font(faces[k].path, symbols_lacking);
        }
        std::string n1 = stems[k] + "1" + font_extension;
        std::string n2 = stems[k] + "2" + font_extension;
        auto p1 = compile_range(font, placement, face_shaping, level1_first_index, level1_glyphs, &empty, &lacking);
        emit(n1, level1_first_index, std::move(p1), empty, lacking);
        auto p2 = compile_range(font, placement, face_shaping, level2_first_index, level2_glyphs, &empty, &lacking);
        emit(n2, level2_first_index, std::move(p2), empty, lacking);
        level1_names.push_back(n1);
        level2_names.push_back(n2);
        if (options.extensions && extension_face(static_cast<int>(k) + 1, 1, static_cast<int>(faces.size())))
            extension_names[k] = build_extensions(font, placement, face_shaping, stems[k], options.quiet, emit);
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
    if (!extension_names[0].empty()) report.face_table = face_table_with_extensions(report.face_table, extension_names);
    for (const std::string& n : report.face_table)
        if (n.size() > max_file_name_length) throw std::logic_error("file name longer than 12 characters: " + n);
    if (options.write_face_table) {
        std::string text = face_table_text(report.face_table, options.scale);
        files.write(out_path(face_table_name), Bytes(text.begin(), text.end()));
    }
    files.commit();
    if (options.write_face_table && !options.quiet)
        qv::console::outf("%-12s %zu entries\n", face_table_name, report.face_table.size());
    return report;
}

}  // namespace qvzfont

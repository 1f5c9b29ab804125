#include "tex_tools.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>

#include "fonts.h"
#include "inventory.h"
#include "run.h"
#include "state.h"

namespace qvtest {

std::string placeholder_tfm_dir() { return QV_TEST_TFM_DIR; }
std::string sample_dvi_path() { return QV_TEST_SAMPLE_DVI; }
std::string test_data_dir() { return QV_TEST_DATA_DIR; }

namespace {

// A width in design sizes as a property-list real that pltotf turns back
// into the same fix_word: fix / 2^20 written out exactly.
std::string pl_real(double width) {
    auto fix = static_cast<int64_t>(std::llround(width * 1048576.0));
    char text[64];
    std::snprintf(text, sizeof text, "%.17f", static_cast<double>(fix) / 1048576.0);
    return text;
}

}  // namespace

bool make_tfm(const std::string& dir, const std::string& name, const std::map<int, double>& widths,
              std::string* log) {
    std::ostringstream pl;
    pl << "(FAMILY TEMPORARY)\n(DESIGNSIZE R 10.0)\n(CHECKSUM O 0)\n"
       << "(FONTDIMEN\n   (SLANT R 0.0)\n   (SPACE R 0.0)\n   (QUAD R 1.0)\n   )\n";
    for (const auto& [code, width] : widths) {
        char line[128];
        std::snprintf(line, sizeof line, "(CHARACTER O %o (CHARWD R %s) (CHARHT R 0.8) (CHARDP R 0.2))\n",
                      static_cast<unsigned>(code), pl_real(width).c_str());
        pl << line;
    }
    std::string pl_path = dir + "/" + name + ".pl";
    write_text(pl_path, pl.str());
    ToolResult r = run_tool("pltotf " + shell_quote(pl_path) + " " + shell_quote(dir + "/" + name + ".tfm"));
    if (log) *log = r.output;
    return r.status == 0;
}

bool make_temp_tfms(const std::string& dir, int count, const std::string& prefix, double width) {
    std::map<int, double> widths;
    for (int c = 0; c < 256; ++c) widths[c] = width;
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%03d", prefix.c_str(), i);
        if (!make_tfm(dir, name, widths)) return false;
    }
    return true;
}

bool make_run_temp_tfms(const std::string& dir) {
    const qv::RunSettings& s = qv::run_settings;
    std::vector<std::map<int, double>> fonts(static_cast<size_t>(qv::temp_font_count));
    for (size_t p = 0; p < qv::char_records.size(); ++p) {
        const qv::CharRecord& r = qv::char_records[p];
        const qv::FontDefEntry* def = qv::find_font_def(r.font_number);
        double size_pt = def ? static_cast<double>(static_cast<uint32_t>(def->scaled_size)) / 65536.0 : 0.0;
        // The PK files carry trunc(size / font size x 2^20); the TFM gets
        // the same fix_word.
        double fix = std::trunc(size_pt / qv::temp_font_size_pt * 1048576.0);
        size_t font = p / static_cast<size_t>(s.codes_per_font);
        int code = static_cast<int>(p % static_cast<size_t>(s.codes_per_font)) + s.first_code;
        if (font < fonts.size()) fonts[font][code] = fix / 1048576.0;
    }
    for (size_t i = 0; i < fonts.size(); ++i)
        if (!make_tfm(dir, qv::temp_font_name(static_cast<int32_t>(i)), fonts[i])) return false;
    return true;
}

DvitypeResult run_dvitype(const std::string& dvi_path, const std::vector<std::string>& tfm_dirs, int output_level) {
    std::string fonts = placeholder_tfm_dir();
    for (const std::string& d : tfm_dirs) fonts += ":" + d;
    fonts += ":";
    std::string cmd = "TEXFONTS=" + shell_quote(fonts) + " dvitype -output-level=" + std::to_string(output_level) +
                      " " + shell_quote(dvi_path);
    ToolResult r = run_tool(cmd);
    DvitypeResult d;
    d.status = r.status;
    d.listing = r.output;

    static const char* const markers[] = {
        "Bad DVI file",      "warning:",          "---not loaded",     "---beware",       "---this font",
        "---check sum",      "---scaled size",    "---design size",    "---font name",    "invalid",
        "was never defined", "UNDEFINED",         "within a page",     "overflow",        "stack not empty",
        "deeper than",       "doesn't match",     "bad postamble",     "not enough sign", "isn't start",
        "could not be found", "negative length",  "not found",         "Oops",            "can't",
    };
    std::istringstream lines(d.listing);
    std::string line;
    while (std::getline(lines, line)) {
        // Typeset text and special texts may contain anything.
        if (!line.empty() && line[0] == '[') continue;
        if (line.find(": xxx '") != std::string::npos) continue;
        for (const char* m : markers) {
            if (line.find(m) != std::string::npos) {
                d.complaints.push_back(line);
                break;
            }
        }
    }
    return d;
}

::testing::AssertionResult dvitype_check(const std::string& dvi_path, const std::vector<std::string>& tfm_dirs) {
    if (!find_program("dvitype"))
        return ::testing::AssertionFailure() << "dvitype is not installed (Debian package texlive-binaries)";
    DvitypeResult d = run_dvitype(dvi_path, tfm_dirs, 4);
    if (d.status == 0 && d.complaints.empty()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << "dvitype on " << dvi_path << " exited with " << d.status << "; complaints:\n";
    for (const std::string& c : d.complaints) failure << "  " << c << "\n";
    size_t tail = d.listing.size() > 2000 ? d.listing.size() - 2000 : 0;
    failure << "end of the listing:\n" << d.listing.substr(tail);
    return failure;
}

std::vector<DvitypeEvent> dvitype_events(const std::string& listing) {
    static const std::regex page_re(R"(^\d+: beginning of page)");
    static const std::regex level_re(R"(^level \d+:\(h=(-?\d+),v=(-?\d+),)");
    static const std::regex font_re(R"(current font is (\S+))");
    static const std::regex char_re(R"(^\d+: (setchar(\d+)|(set|put)[1-4] (-?\d+)))");
    static const std::regex rule_re(R"(^\d+: (set|put)rule height (-?\d+), width (-?\d+))");
    static const std::regex xxx_re(R"(^\d+: xxx '(.*)'\s*$)");
    static const std::regex h_re(R"(h:=-?\d+[-+]-?\d+=(-?\d+))");
    static const std::regex v_re(R"(v:=-?\d+[-+]-?\d+=(-?\d+))");

    std::vector<DvitypeEvent> events;
    int page = 0;
    int64_t h = 0, v = 0;
    std::string font;
    std::istringstream lines(listing);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, m, page_re)) {
            ++page;
            h = v = 0;
            font.clear();
            continue;
        }
        if (std::regex_search(line, m, level_re)) {
            h = std::stoll(m[1]);
            v = std::stoll(m[2]);
            continue;
        }
        if (std::regex_search(line, m, font_re)) font = m[1];
        DvitypeEvent e;
        e.page = page;
        e.h = h;
        e.v = v;
        bool is_event = false;
        if (std::regex_search(line, m, char_re)) {
            e.kind = DvitypeEvent::character;
            e.font = font;
            if (m[2].matched) {
                e.code = std::stoll(m[2]);
            } else {
                e.code = std::stoll(m[4]);
                e.put = m[3] == "put";
            }
            is_event = true;
        } else if (std::regex_search(line, m, rule_re)) {
            e.kind = DvitypeEvent::rule;
            e.put = m[1] == "put";
            e.height = std::stoll(m[2]);
            e.width = std::stoll(m[3]);
            is_event = true;
        } else if (std::regex_search(line, m, xxx_re)) {
            e.kind = DvitypeEvent::special;
            e.text = m[1];
            is_event = true;
        }
        if (is_event) events.push_back(e);
        if (std::regex_search(line, m, h_re)) h = std::stoll(m[1]);
        if (std::regex_search(line, m, v_re)) v = std::stoll(m[1]);
    }
    return events;
}

std::string describe(const DvitypeEvent& e) {
    std::ostringstream s;
    s << "page " << e.page << " (h=" << e.h << ", v=" << e.v << ") ";
    switch (e.kind) {
    case DvitypeEvent::character:
        s << (e.put ? "put " : "set ") << e.font << " " << e.code;
        break;
    case DvitypeEvent::rule:
        s << (e.put ? "putrule " : "setrule ") << e.height << "x" << e.width;
        break;
    case DvitypeEvent::special:
        s << "special '" << e.text << "'";
        break;
    }
    return s.str();
}

}  // namespace qvtest

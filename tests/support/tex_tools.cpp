#include "tex_tools.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

namespace {
// The fix_word of a property-list real "R 0.675675" (or "R -0.5").
int64_t fix_of_real(const std::string& text, size_t at) {
    return std::llround(std::strtod(text.c_str() + at, nullptr) * 1048576.0);
}
}  // namespace

TfmMetrics read_tfm(const std::string& tfm_path) {
    TfmMetrics m;
    const std::string command = "tftopl -charcode-format=octal " + shell_quote(tfm_path);
    ToolResult r = run_tool(command);
    m.output = r.output;
    // The property list goes to the standard output; whatever tftopl finds
    // wrong with the file it says on the error stream.
    ToolResult complaints = run_tool(command + " 2>&1 >/dev/null");
    m.ok = r.status == 0 && complaints.status == 0 && complaints.output.empty();
    if (!complaints.output.empty()) m.output = complaints.output + m.output;
    std::istringstream lines(r.output);
    std::string line;
    TfmMetrics::Char* current = nullptr;
    while (std::getline(lines, line)) {
        size_t at;
        if ((at = line.find("(DESIGNSIZE R ")) != std::string::npos) {
            m.design_size = std::strtod(line.c_str() + at + 14, nullptr);
        } else if ((at = line.find("(CHECKSUM O ")) != std::string::npos) {
            m.checksum = std::strtoll(line.c_str() + at + 12, nullptr, 8);
        } else if ((at = line.find("(CHARACTER O ")) != std::string::npos) {
            current = &m.chars[static_cast<int>(std::strtol(line.c_str() + at + 13, nullptr, 8))];
        } else if (current && (at = line.find("(CHARWD R ")) != std::string::npos) {
            current->width = fix_of_real(line, at + 10);
        } else if (current && (at = line.find("(CHARHT R ")) != std::string::npos) {
            current->height = fix_of_real(line, at + 10);
        } else if (current && (at = line.find("(CHARDP R ")) != std::string::npos) {
            current->depth = fix_of_real(line, at + 10);
        }
    }
    return m;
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
        "should be",         "ended prematurely", "ended unexpectedly", "signature in byte", "post pointer",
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

namespace {

// The integer at pos of line (0 when there is none).
int64_t number_at(const std::string& line, size_t pos) {
    if (pos >= line.size()) return 0;
    return std::strtoll(line.c_str() + pos, nullptr, 10);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The register value C of an update "h:=A+B=C" (or v:=), if the line has one.
bool register_update(const std::string& line, const char* key, int64_t& value) {
    size_t at = line.find(key);
    if (at == std::string::npos) return false;
    size_t eq = line.find('=', at + std::strlen(key));
    if (eq == std::string::npos) return false;
    value = number_at(line, eq + 1);
    return true;
}

}  // namespace

// The listing's lines look like
//   42: beginning of page 1
//   level 0:(h=0,v=0,w=0,x=0,y=0,z=0,hh=0,vv=0)
//   174: fntnum50 current font is qvfnt10
//   175: setchar48 h:=1529175+327680=1856855, hh:=118
//   300: set1 200 h:=...        301: put1 65
//   313: putrule height 65536, width 18945146 (5x1200 pixels)
//   104: xxx 'ZiTi=A'
//   93: down4 28417720 v:=0+28417720=28417720, vv:=1800
// The position of an event is the one before its own update.
std::vector<DvitypeEvent> dvitype_events(const std::string& listing) {
    std::vector<DvitypeEvent> events;
    int page = 0;
    int64_t h = 0, v = 0;
    std::string font;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("level ", 0) == 0) {
            size_t hp = line.find("(h=");
            size_t vp = line.find(",v=");
            if (hp != std::string::npos && vp != std::string::npos) {
                h = number_at(line, hp + 3);
                v = number_at(line, vp + 3);
            }
            continue;
        }
        // Command lines begin with their byte offset and ": ".
        size_t colon = line.find(": ");
        if (line.empty() || !is_digit(line[0]) || colon == std::string::npos) continue;
        std::string cmd = line.substr(colon + 2);
        if (cmd.rfind("beginning of page", 0) == 0) {
            ++page;
            h = v = 0;
            font.clear();
            continue;
        }
        size_t fp = cmd.find("current font is ");
        if (fp != std::string::npos) {
            font = cmd.substr(fp + 16);
            size_t end = font.find_first_of(" \t");
            if (end != std::string::npos) font.resize(end);
        }
        DvitypeEvent e;
        e.page = page;
        e.h = h;
        e.v = v;
        bool is_event = false;
        if (cmd.rfind("setchar", 0) == 0 && cmd.size() > 7 && is_digit(cmd[7])) {
            e.kind = DvitypeEvent::character;
            e.font = font;
            e.code = number_at(cmd, 7);
            is_event = true;
        } else if ((cmd.rfind("set", 0) == 0 || cmd.rfind("put", 0) == 0) && cmd.size() > 5 && cmd[3] >= '1' &&
                   cmd[3] <= '4' && cmd[4] == ' ') {
            e.kind = DvitypeEvent::character;
            e.font = font;
            e.put = cmd[0] == 'p';
            e.code = number_at(cmd, 5);
            is_event = true;
        } else if (cmd.rfind("setrule height ", 0) == 0 || cmd.rfind("putrule height ", 0) == 0) {
            e.kind = DvitypeEvent::rule;
            e.put = cmd[0] == 'p';
            e.height = number_at(cmd, 15);
            size_t wp = cmd.find("width ");
            if (wp != std::string::npos) e.width = number_at(cmd, wp + 6);
            is_event = true;
        } else if (cmd.rfind("xxx '", 0) == 0) {
            e.kind = DvitypeEvent::special;
            size_t last = cmd.rfind('\'');
            e.text = last > 4 ? cmd.substr(5, last - 5) : std::string();
            is_event = true;
        }
        if (is_event) events.push_back(e);
        // Specials may contain anything, including "h:=".
        if (e.kind == DvitypeEvent::special && is_event) continue;
        register_update(cmd, "h:=", h);
        register_update(cmd, "v:=", v);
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

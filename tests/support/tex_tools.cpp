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
    // Rounding to the nearest unit absorbs floating-point noise in width: 0.5 becomes 524288 and
    // is written as 0.5 followed by zeros.
    auto fix = static_cast<int64_t>(std::llround(width * 1048576.0));
    char text[64];
    std::snprintf(text, sizeof text, "%.17f", static_cast<double>(fix) / 1048576.0);
    return text;
}

}  // namespace

bool make_tfm(const std::string& dir, const std::string& name, const std::map<int, double>& widths,
              std::string* log) {
    std::ostringstream pl;
    // A zero checksum in a TFM keeps dvitype from comparing it with the one in the DVI file, so
    // these fonts can stand beside whatever checksum the output carries.
    pl << "(FAMILY TEMPORARY)\n(DESIGNSIZE R 10.0)\n(CHECKSUM O 0)\n"
       << "(FONTDIMEN\n   (SLANT R 0.0)\n   (SPACE R 0.0)\n   (QUAD R 1.0)\n   )\n";
    for (const auto& [code, width] : widths) {
        char line[128];
        // Codes are written in octal to match the O prefix, so code 65 becomes O 101. Heights and
        // depths are the same for all characters; only the widths vary.
        std::snprintf(line, sizeof line, "(CHARACTER O %o (CHARWD R %s) (CHARHT R 0.8) (CHARDP R 0.2))\n",
                      static_cast<unsigned>(code), pl_real(width).c_str());
        pl << line;
    }
    std::string pl_path = dir + "/" + name + ".pl";
    write_text(pl_path, pl.str());
    ToolResult r = run_tool("pltotf " + shell_quote(pl_path) + " " + shell_quote(dir + "/" + name + ".tfm"));
    // The log is filled on success as well, so text in it does not by itself mean failure.
    if (log) *log = r.output;
    return r.status == 0;
}

bool make_temp_tfms(const std::string& dir, int count, const std::string& prefix, double width) {
    std::map<int, double> widths;
    // The same 256-entry map serves every font; only the file name changes, as in tmp000, tmp001.
    for (int c = 0; c < 256; ++c) widths[c] = width;
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%03d", prefix.c_str(), i);
        if (!make_tfm(dir, name, widths)) return false;
    }
    return true;
}

// The character records are numbered consecutively across the temporary fonts, so a record's index
// alone gives both its font and its code. This needs the run's settings and records as the run
// left them, and a codes_per_font above zero.
bool make_run_temp_tfms(const std::string& dir) {
    const qv::RunSettings& s = qv::run_settings;
    std::vector<std::map<int, double>> fonts(static_cast<size_t>(qv::temp_font_count));
    for (size_t p = 0; p < qv::char_records.size(); ++p) {
        const qv::CharRecord& r = qv::char_records[p];
        const qv::FontDefEntry* def = qv::find_font_def(r.font_number);
        // scaled_size is in units of 1/65536 pt, so 655360 gives 10 pt. The unsigned cast keeps a
        // value with its top bit set from turning negative. A record whose font has no definition
        // gets size 0 and therefore width 0.
        double size_pt = def ? static_cast<double>(static_cast<uint32_t>(def->scaled_size)) / 65536.0 : 0.0;
        // The PK files carry trunc(size / font size x 2^20); the TFM gets
        // the same fix_word.
        double fix = std::trunc(size_pt / qv::temp_font_size_pt * 1048576.0);
        size_t font = p / static_cast<size_t>(s.codes_per_font);
        // With 100 codes per font and first code 33, for example, record 205 falls in font 2 at
        // code 5 + 33 = 38.
        int code = static_cast<int>(p % static_cast<size_t>(s.codes_per_font)) + s.first_code;
        // Records beyond the last temporary font are skipped, which keeps the index within fonts.
        if (font < fonts.size()) fonts[font][code] = fix / 1048576.0;
    }
    for (size_t i = 0; i < fonts.size(); ++i)
        if (!make_tfm(dir, qv::temp_font_name(static_cast<int32_t>(i)), fonts[i])) return false;
    return true;
}

namespace {
// The fix_word of a property-list real "R 0.675675" (or "R -0.5").
int64_t fix_of_real(const std::string& text, size_t at) {
    // strtod stops at the closing parenthesis, so at only has to point to the number's start. For
    // instance, 0.675675 x 2^20 is 708496.59 and gives 708497.
    return std::llround(std::strtod(text.c_str() + at, nullptr) * 1048576.0);
}
}  // namespace

TfmMetrics read_tfm(const std::string& tfm_path) {
    TfmMetrics m;
    // Octal codes are forced because tftopl may otherwise write a letter as "C A", which the
    // search for "(CHARACTER O " below would miss.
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
            // The entry is created even if no dimension follows, leaving its fields at 0. The
            // pointer stays valid as more characters are added, because std::map does not move its
            // elements. Base 8 turns 101 back into 65.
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
    // The trailing colon leaves an empty path entry, which the TeX path search replaces with its
    // default font path. The directories named earlier are searched first.
    fonts += ":";
    // The assignment in front of the command sets TEXFONTS for dvitype alone; the test process
    // keeps its own environment.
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
            // Markers match anywhere in the line and are case-sensitive. The break records a line
            // once even if it contains several of them.
            if (line.find(m) != std::string::npos) {
                d.complaints.push_back(line);
                break;
            }
        }
    }
    return d;
}

::testing::AssertionResult dvitype_check(const std::string& dvi_path, const std::vector<std::string>& tfm_dirs) {
    // Checking for the tool first keeps a missing dvitype from looking like a faulty DVI file.
    if (!find_program("dvitype"))
        return ::testing::AssertionFailure() << "dvitype is not installed (Debian package texlive-binaries)";
    DvitypeResult d = run_dvitype(dvi_path, tfm_dirs, 4);
    // Both conditions are needed, since a complaint in the listing and a bad exit status are
    // gathered separately.
    if (d.status == 0 && d.complaints.empty()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << "dvitype on " << dvi_path << " exited with " << d.status << "; complaints:\n";
    for (const std::string& c : d.complaints) failure << "  " << c << "\n";
    // Only the last 2000 bytes are shown: a listing of 5000 starts at 3000, a shorter one is shown
    // whole.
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
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The number after the first `key` of the line.
bool number_after(const std::string& line, const char* key, int64_t& value) {
    const size_t at = line.find(key);
    // A missing key leaves value untouched, so callers that ignore the result keep their earlier
    // number.
    if (at == std::string::npos) return false;
    value = number_at(line, at + std::strlen(key));
    return true;
}

// The register value C of an update " h:=A+B=C" (or " v:="): the number
// after the last "=" of the update, which ends at a comma or a space.
bool register_update(const std::string& line, const char* key, int64_t& value) {
    // The space at the start of the key keeps " h:=" from matching inside " hh:=". In "
    // h:=1529175+327680=1856855, hh:=118" the update ends at the comma, and its last "=" leads to
    // 1856855.
    const size_t at = line.find(key);
    if (at == std::string::npos) return false;
    const size_t from = at + std::strlen(key);
    const size_t end = line.find_first_of(", ", from);
    const std::string update = line.substr(from, end == std::string::npos ? std::string::npos : end - from);
    const size_t eq = update.rfind('=');
    value = number_at(update, eq == std::string::npos ? 0 : eq + 1);
    return true;
}

// "name" followed by a digit from `lowest` to 4 (w0 .. w4, right1 ..
// right4, ...).
bool numbered(const std::string& cmd, const char* name, char lowest) {
    const size_t n = std::strlen(name);
    return cmd.size() > n && cmd.compare(0, n, name) == 0 && cmd[n] >= lowest && cmd[n] <= '4';
}

}  // namespace

// h, v, font and page hold the state before the next command. Each command copies them, applies
// its own line's updates, and stores the result as its after values; push, pop and set rules may
// be corrected by the line that follows.
std::vector<DvitypeCommand> dvitype_commands(const std::string& listing) {
    std::vector<DvitypeCommand> commands;
    int page = 0;
    int64_t h = 0, v = 0;
    std::string font;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        if (starts_with(line, "level ")) {  // the registers after a push or pop
            number_after(line, "(h=", h);
            number_after(line, ",v=", v);
            // A pop's own line does not show the restored registers, so the command already stored
            // is amended here, and h and v carry on from the restored values.
            if (!commands.empty()) {
                commands.back().h_after = h;
                commands.back().v_after = v;
            }
            continue;
        }
        if (starts_with(line, " h:=")) {  // the move of a set rule
            if (!commands.empty()) {
                register_update(line, " h:=", h);
                commands.back().h_after = h;
            }
            continue;
        }
        // Command lines begin with their byte offset and ": ".
        const size_t colon = line.find(": ");
        if (line.empty() || !is_digit(line[0]) || colon == std::string::npos) continue;
        const std::string cmd = line.substr(colon + 2);
        DvitypeCommand c;
        c.offset = static_cast<size_t>(number_at(line, 0));
        if (starts_with(cmd, "beginning of page")) {
            ++page;
            // A DVI page starts with both registers at zero and no current font, so nothing
            // carries over from the page before.
            h = v = 0;
            font.clear();
            c.kind = DvitypeCommand::bop;
        } else if (starts_with(cmd, "xxx '")) {
            // A special's text may hold anything, "h:=" and "current font
            // is" too: nothing else is read from its line.
            c.kind = DvitypeCommand::special;
            // The opening quote is at position 4 and the text starts at 5. Searching for the last
            // quote keeps apostrophes inside the text, and a line without a closing quote gives an
            // empty text.
            const size_t last = cmd.rfind('\'');
            c.text = last > 4 ? cmd.substr(5, last - 5) : std::string();
        } else if (starts_with(cmd, "setchar") && cmd.size() > 7 && is_digit(cmd[7])) {
            c.kind = DvitypeCommand::set_char;
            c.code = number_at(cmd, 7);
        } else if ((numbered(cmd, "set", '1') || numbered(cmd, "put", '1')) && cmd.size() > 5 && cmd[4] == ' ') {
            // The code follows the size digit and a space, so in "set1 200" it is read from
            // position 5.
            c.kind = cmd[0] == 's' ? DvitypeCommand::set_char : DvitypeCommand::put_char;
            c.code = number_at(cmd, 5);
        } else if (starts_with(cmd, "setrule ") || starts_with(cmd, "putrule ")) {
            c.kind = cmd[0] == 's' ? DvitypeCommand::set_rule : DvitypeCommand::put_rule;
            number_after(cmd, "height ", c.rule_height);
            number_after(cmd, "width ", c.rule_width);
        } else if (numbered(cmd, "right", '1') || numbered(cmd, "w", '0') || numbered(cmd, "x", '0')) {
            c.kind = DvitypeCommand::h_move;
        } else if (numbered(cmd, "down", '1') || numbered(cmd, "y", '0') || numbered(cmd, "z", '0')) {
            c.kind = DvitypeCommand::v_move;
        } else if (starts_with(cmd, "push")) {
            c.kind = DvitypeCommand::push;
        } else if (starts_with(cmd, "pop")) {
            c.kind = DvitypeCommand::pop;
        }
        if (c.kind != DvitypeCommand::special) {
            const size_t fp = cmd.find("current font is ");
            // Font selections stay of kind other but still update font for the characters after
            // them. If the name runs to the end of the line, the length computed from npos is huge
            // and substr takes the rest.
            if (fp != std::string::npos) font = cmd.substr(fp + 16, cmd.find_first_of(" \t", fp + 16) - fp - 16);
        }
        c.page = page;
        if (c.is_char()) c.font = font;
        // These copies must come before the updates below, or the position before the command
        // would be lost.
        c.h = h;
        c.v = v;
        if (c.kind != DvitypeCommand::other && c.kind != DvitypeCommand::special) {
            // A put has no such update on its line, so h keeps its value and h_after equals h.
            register_update(cmd, " h:=", h);
            register_update(cmd, " v:=", v);
        }
        c.h_after = h;
        c.v_after = v;
        commands.push_back(std::move(c));
    }
    return commands;
}

std::vector<DvitypeEvent> dvitype_events(const std::string& listing) {
    std::vector<DvitypeEvent> events;
    for (const DvitypeCommand& c : dvitype_commands(listing)) {
        DvitypeEvent e;
        e.page = c.page;
        // The position is the one before the command, which is where the item is placed; a set's
        // move shows up only in the next event.
        e.h = c.h;
        e.v = c.v;
        if (c.is_char()) {
            e.kind = DvitypeEvent::character;
            e.font = c.font;
            e.code = c.code;
            e.put = c.kind == DvitypeCommand::put_char;
        } else if (c.is_rule()) {
            e.kind = DvitypeEvent::rule;
            e.put = c.kind == DvitypeCommand::put_rule;
            e.height = c.rule_height;
            e.width = c.rule_width;
        } else if (c.kind == DvitypeCommand::special) {
            e.kind = DvitypeEvent::special;
            e.text = c.text;
        } else {
            continue;
        }
        events.push_back(std::move(e));
    }
    return events;
}

// Positions and rule sizes are in DVI units, with a rule's height first. A set character might
// read "page 1 (h=1529175, v=0) set qvfnt10 48".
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

PdfFont pdffonts_line(const std::string& line) {
    std::istringstream fields(line);
    std::string tagged, type, variant, encoding, emb, sub, uni;
    fields >> tagged >> type >> variant >> encoding >> emb >> sub >> uni;
    PdfFont font;
    if (tagged.size() <= 7 || tagged[6] != '+') return font;
    for (size_t i = 0; i < 6; ++i)
        if (tagged[i] < 'A' || tagged[i] > 'Z') return font;
    font.name = tagged.substr(7);
    font.type1_subset_with_unicode = type == "Type" && variant == "1C" && encoding == "Builtin" && emb == "yes" &&
                                     sub == "yes" && uni == "yes";
    return font;
}

}  // namespace qvtest

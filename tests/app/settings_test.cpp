// Command line and environment: options, names, paths, usage text.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app.h"
#include "console.h"
#include "fatal.h"
#include "run.h"
#include "state.h"

namespace qv {
namespace {

// Checks how command-line arguments, QVPKPATH and QVHZPATH become the global run settings. Test
// cases go through parse(), which resets those settings, runs the real parser with console output
// captured, and turns its two ways of stopping into a plain result. Tests take status, messages
// and fatal details from that result, and the parsed values from run_settings or the
// name-formatting functions. Because run_settings is shared, it has to be examined before the next
// parse() overwrites it.
struct Parsed {
    int status = 0;  // 0: parsed; 1: ended (usage or fatal)
    std::string out, err;
    std::string fatal_message;
    int fatal_line = 0;
};

Parsed parse(std::vector<std::string> args) {
    // Options from an earlier call would otherwise linger in the global settings and make cases
    // depend on their order.
    reset_run_settings();
    std::vector<const char*> argv{"quorvane"};
    // These pointers borrow from the strings in args, which is a by-value parameter and so
    // outlives the parser call.
    for (auto& a : args) argv.push_back(a.c_str());
    Parsed p;
    console::Capture cap;
    try {
        parse_command_line(static_cast<int>(argv.size()), argv.data());
    } catch (const ExitRequest& e) {
        // An ordinary early end, such as usage output, carries its own status; a fatal error is
        // always recorded as 1, with its message and line kept apart from the captured text.
        p.status = e.status;
    } catch (const FatalError& e) {
        p.status = 1;
        p.fatal_message = e.message;
        p.fatal_line = e.line;
    }
    // Copied after the handlers, so that text printed before an exception is still returned.
    p.out = cap.out;
    p.err = cap.err;
    return p;
}

// Every parse looks at a home folder of the test's own, never the real one.
class SettingsTest : public ::testing::Test {
protected:
    // An unset variable selects a built-in default, while an empty one counts as a value, so both
    // must be absent rather than blank when a test starts.
    void SetUp() override {
        unsetenv("QVPKPATH");
        unsetenv("QVHZPATH");
    }
    void TearDown() override {
        unsetenv("QVPKPATH");
        unsetenv("QVHZPATH");
    }
    // Must stay declared before home_guard_, whose initializer uses its path; members are
    // destroyed in reverse, so the guards also go before the folder does.
    qvtest::TempDir home_;
    qvtest::EnvGuard home_guard_{"HOME", home_.str()};
    qvtest::EnvGuard texmf_guard_{"TEXMFHOME", std::nullopt};
};

TEST_F(SettingsTest, DefaultsAndNames) {
    std::filesystem::create_directories(home_.str() + "/texmf/qvz/fonts");
    qvtest::write_text(home_.str() + "/texmf/qvz/fonts/qvfonts.def", "a.qvz 1\n");
    Parsed p = parse({"in", "out"});
    ASSERT_EQ(p.status, 0);
    const RunSettings& s = run_settings;
    EXPECT_EQ(s.input_name, "in.dvi");
    EXPECT_EQ(s.output_name, "out.dvi");
    EXPECT_EQ(s.dpi_x, 300);
    EXPECT_EQ(s.dpi_y, 300);
    EXPECT_EQ(s.first_code, 0);
    EXPECT_EQ(s.last_code, 127);
    // Both ends of the code range count: 127 - 0 + 1 = 128.
    EXPECT_EQ(s.codes_per_font, 128);
    EXPECT_TRUE(s.make_pk);
    // The PK files below the current folder; the fonts in the user's TeX
    // tree.
    EXPECT_EQ(s.pk_path, "dpi%d\\tmp%03d.pk");
    EXPECT_EQ(format_pk_path(888, 2), "dpi888\\tmp002.pk");
    EXPECT_EQ(s.font_dir, home_.str() + "/texmf/qvz/fonts/");
    EXPECT_EQ(temp_font_name(0), "tmp000");
    // Three digits are a minimum width, not a limit: 0 is padded to 000, but 1234 keeps all four
    // digits.
    EXPECT_EQ(temp_font_name(1234), "tmp1234");
}

// A dot anywhere in the name suppresses the extension, even one in a directory part ("a.b\c") or
// at the very end ("in."). Only the dots of a leading ".." are disregarded, so "../c" becomes
// "../c.dvi".
TEST_F(SettingsTest, DefaultExtension) {
    struct Case { const char* name; const char* expected; } cases[] = {
        {"in", "in.dvi"},          {"in.x", "in.x"},         {"dir.d\\in", "dir.d\\in"},
        {"in.", "in."},            {"..\\c", "..\\c.dvi"},   {"a.b\\c", "a.b\\c"},
        {"../c", "../c.dvi"},      {"x.dvi", "x.dvi"},
    };
    for (const auto& c : cases) {
        Parsed p = parse({c.name, "zz"});
        ASSERT_EQ(p.status, 0) << c.name;
        EXPECT_EQ(run_settings.input_name, c.expected) << c.name;
    }
}

// The two arguments without a dash are the names, in order, wherever options stand between them.
// Letters after -q are ignored, so "-quiet" equals "-q".
TEST_F(SettingsTest, OptionsAnywhereAndCaseInsensitive) {
    Parsed p = parse({"-Y", "in", "-quiet", "out", "-F", "-R600X300", "-m2000", "-b1", "-pverylong", "-C32-127"});
    ASSERT_EQ(p.status, 0);
    const RunSettings& s = run_settings;
    EXPECT_TRUE(s.yes_to_all);
    EXPECT_TRUE(s.quiet);
    EXPECT_FALSE(s.make_pk);
    EXPECT_EQ(s.dpi_x, 600);
    EXPECT_EQ(s.dpi_y, 300);
    EXPECT_EQ(s.magnification, 2000);
    // The stored mode is the option's number plus one, leaving 0 to mean that no -b was given: -b1
    // gives 2.
    EXPECT_EQ(s.bmf_mode, 2);
    // The prefix is cut to five characters, "verylong" to "veryl", before the three-digit number
    // is added.
    EXPECT_EQ(temp_font_name(7), "veryl007");
    EXPECT_EQ(s.first_code, 32);
    // 127 - 32 + 1 = 96.
    EXPECT_EQ(s.codes_per_font, 96);
}

TEST_F(SettingsTest, OptionValues) {
    struct Case { std::vector<std::string> args; int bmf; int first, last, per_font; double dx, dy; int mag; std::string name0; };
    const Case cases[] = {
        {{"-b"}, 1, 0, 127, 128, 300, 300, 0, "tmp000"},
        {{"-b0"}, 1, 0, 127, 128, 300, 300, 0, "tmp000"},
        {{"-b2"}, 3, 0, 127, 128, 300, 300, 0, "tmp000"},
        {{"-b-1"}, 0, 0, 127, 128, 300, 300, 0, "tmp000"},
        {{"-bx"}, 1, 0, 127, 128, 300, 300, 0, "tmp000"},
        {{"-C0-255"}, 0, 0, 255, 256, 300, 300, 0, "tmp000"},
        {{"-c5-5"}, 0, 5, 5, 1, 300, 300, 0, "tmp000"},
        {{"-r600"}, 0, 0, 127, 128, 600, 600, 0, "tmp000"},
        {{"-r4096"}, 0, 0, 127, 128, 4096, 4096, 0, "tmp000"},
        {{"-r300", "-r72.5x144"}, 0, 0, 127, 128, 72.5, 144, 0, "tmp000"},
        {{"-m0"}, 0, 0, 127, 128, 300, 300, 0, "tmp000"},
        {{"-m1200", "-m1500"}, 0, 0, 127, 128, 300, 300, 1500, "tmp000"},
        {{"-p"}, 0, 0, 127, 128, 300, 300, 0, "000"},
        {{"-pAb9"}, 0, 0, 127, 128, 300, 300, 0, "Ab9000"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"in", "out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Parsed p = parse(args);
        std::string what = c.args[0];
        ASSERT_EQ(p.status, 0) << what;
        EXPECT_EQ(run_settings.bmf_mode, c.bmf) << what;
        EXPECT_EQ(run_settings.first_code, c.first) << what;
        EXPECT_EQ(run_settings.last_code, c.last) << what;
        EXPECT_EQ(run_settings.codes_per_font, c.per_font) << what;
        EXPECT_DOUBLE_EQ(run_settings.dpi_x, c.dx) << what;
        EXPECT_DOUBLE_EQ(run_settings.dpi_y, c.dy) << what;
        EXPECT_EQ(run_settings.magnification, c.mag) << what;
        EXPECT_EQ(temp_font_name(0), c.name0) << what;
    }
}

// Three option errors have their own message, whereas a wrong number of names prints only the
// usage, hence the empty strings. The limits sit just past accepted values: 4097 against 4096, and
// code 256 against 255. "nan" deserves its own row because ordinary range comparisons with NaN are
// false. "-%s%n" must come back verbatim, so option text may never serve as a format string.
TEST_F(SettingsTest, RejectedOptionsPrintTheirMessageAndUsage) {
    struct Case { std::vector<std::string> args; const char* err; };
    const Case cases[] = {
        {{"in", "out", "-c-1-10"}, "Invalid range specification!\n"},
        {{"in", "out", "-c10-5"}, "Invalid range specification!\n"},
        {{"in", "out", "-c0-256"}, "Invalid range specification!\n"},
        {{"in", "out", "-c12"}, "Invalid range specification!\n"},
        {{"in", "out", "-c99999999999-5"}, "Invalid range specification!\n"},
        {{"in", "out", "-r600x"}, "Invalid resolution!\n"},
        {{"in", "out", "-r0"}, "Invalid resolution!\n"},
        {{"in", "out", "-r4097"}, "Invalid resolution!\n"},
        {{"in", "out", "-rnan"}, "Invalid resolution!\n"},
        {{"in", "out", "-rinf"}, "Invalid resolution!\n"},
        {{"in", "out", "-z"}, "Invalid option \"-z\"!\n"},
        {{"in", "out", "-"}, "Invalid option \"-\"!\n"},
        {{"in", "out", "-%s%n"}, "Invalid option \"-%s%n\"!\n"},
        {{"in"}, ""},
        {{"in", "out", "third"}, ""},
        {{"-y", "-q"}, ""},
        {{"in", "-y"}, ""},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(p.status, 1) << c.err;
        EXPECT_EQ(p.err, c.err);
        // The error text goes to one stream and the usage to the other, so each is checked
        // separately.
        EXPECT_NE(p.out.find("Valid options:"), std::string::npos) << c.err;
    }
}

TEST_F(SettingsTest, PrefixIsLettersAndDigitsCutOnCharacters) {
    // A prefix becomes part of file and font names: letters and digits
    // only (ASCII, and any character beyond ASCII in well-formed UTF-8),
    // cut to 5 characters, never inside one.  Anything else is refused
    // with the usage text.
    const std::string refused = "Invalid prefix (letters and digits only)!\n";
    struct Case { std::string value; std::string prefix; };  // prefix "-": refused
    const Case cases[] = {
        {"", ""},
        {"tmp", "tmp"},
        {"verylong", "veryl"},
        {"Ab9", "Ab9"},
        {"\u4e2d\u6587", "\u4e2d\u6587"},
        {"\u4e2d\u6587\u5b57\u4f53\u6d4b\u8bd5", "\u4e2d\u6587\u5b57\u4f53\u6d4b"},
        {"ab\u00e9cdef", "ab\u00e9cd"},
        {"a\U0001d538", "a\U0001d538"},
        {"../", "-"},
        {"/some/folder/", "-"},
        {"a/b", "-"},
        {"a\\b", "-"},
        {"a.b", "-"},
        {"a:b", "-"},
        {"ab%d", "-"},
        {"$d", "-"},
        {"a b", "-"},
        {"a_b", "-"},
        {"abcde/", "-"},
        {"ab\xff", "-"},        // no UTF-8 byte
        {"ab\xe4\xb8", "-"},    // a character cut short
        {"ab\xc0\xaf", "-"},    // an overlong "/"
        {"ab\xed\xa0\x80", "-"},  // a surrogate
        {"ab\xc2\x85", "-"},    // a C1 control
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Parsed p = parse({"in", "out", "-p" + c.value});
        if (c.prefix == "-") {
            EXPECT_EQ(p.status, 1);
            EXPECT_EQ(p.err, refused);
            EXPECT_NE(p.out.find("Valid options:"), std::string::npos);
        } else {
            ASSERT_EQ(p.status, 0) << p.err;
            EXPECT_EQ(run_settings.font_prefix, c.prefix);
            EXPECT_EQ(temp_font_name(0), c.prefix + "000");
        }
    }
}

TEST_F(SettingsTest, UsageTextIsExact) {
    Parsed p = parse({});
    EXPECT_EQ(p.status, 1);
    std::string expected = std::string("\n") + banner + "\n" +
        "\nUsage:\n\tC>quorvane [options] infile[.dvi] [options] outfile[.dvi] [options]\n\n"
        "Valid options:\n"
        "    -y                - Yes to all questions\n"
        "    -r<dpix>[x<dpiy>] - Specify desired resolution (default: -r300x300)\n"
        "    -m<mag>           - Change overall magnification of the dvi file.\n"
        "    -f                - Don't create PK fonts for Chinese characters.\n"
        "    -b,-b0            - Replace \"\\special{BMF=file.bmf}\" with\n"
        "                        \"\\special{em:graph file.pcx ###in ###in}\" (xdvi,emTeX).\n"
        "    -b1               - Replace \"\\special{BMF=file.bmf}\" with\n"
        "                        \"\\special{isoscale file.pcx, ####in ####in}\" (dviwin).\n"
        "    -b2               - Replace \"\\special{BMF=file.bmf}\" with\n"
        "                        \"\\special{isoscale file.png, ####in ####in}\" (dviwin).\n"
        "    -q                - Suppress verbose messages (run quietly).\n"
        "    -c#-#             - Specify range of character codes to use in temperary\n"
        "                        PK fonts (e.g., -c32-127).\n"
        "    -p<str>           - Use \"str\" as the prefix of PK fonts\n"
        "                        (maxi 5 chars, default \"tmp\")\n"
        "    -t                - Also write Type 1 fonts (tmp000.pfb, ..., tmp.map) and\n"
        "                        name them in the dvi file (searchable PDF and SVG).\n\n"
        "The PK fonts generated will be put in the directory \"dpi888\".\n";
    EXPECT_EQ(p.out, expected);
    EXPECT_EQ(std::string(banner).rfind("QUORVANE v1.18", 0), 0u);
    EXPECT_EQ(std::string(banner).back(), '.');
}

// Only the first "$" turns into "%"; later ones, like that in "x$y", stay. A path already ending
// in a separator keeps it, otherwise a backslash is added. Any integer conversion works: "$x"
// prints 888 in hexadecimal, 3 x 256 + 7 x 16 + 8, as "378". A "%" already in the variable must
// survive formatting unchanged, as "100%" does.
TEST_F(SettingsTest, PkPathFromEnvironment) {
    struct Case { const char* env; const char* pattern; const char* formatted; };
    const Case cases[] = {
        {"d:\\pk\\$d", "d:\\pk\\%d\\tmp%03d.pk", "d:\\pk\\888\\tmp001.pk"},
        {"/tmp/pk/dpi$d/", "/tmp/pk/dpi%d/tmp%03d.pk", "/tmp/pk/dpi888/tmp001.pk"},
        {"/tmp/100%/dpi$d", "/tmp/100%/dpi%d\\tmp%03d.pk", "/tmp/100%/dpi888\\tmp001.pk"},
        {"/a$d/x$y", "/a%d/x$y\\tmp%03d.pk", "/a888/x$y\\tmp001.pk"},
        {"/h/$x", "/h/%x\\tmp%03d.pk", "/h/378\\tmp001.pk"},
    };
    for (const auto& c : cases) {
        // The last argument makes setenv replace the value left by the previous case.
        setenv("QVPKPATH", c.env, 1);
        Parsed p = parse({"in", "out"});
        ASSERT_EQ(p.status, 0) << c.env;
        EXPECT_EQ(run_settings.pk_path, c.pattern);
        EXPECT_EQ(format_pk_path(888, 1), c.formatted);
    }
}

// What follows the first "$" must form an integer conversion: nothing, "s", "%", a backslash or a
// second "$" does not. An empty variable is refused as well, unlike an unset one. The check
// applies even with -f, although no PK fonts are made then.
TEST_F(SettingsTest, PkPathWithoutIntegerConversionIsRefusedEvenWithF) {
    for (const char* env : {"d:\\pk\\dpi", "", "d:\\pk\\$", "d:\\pk\\$s", "/x/$%n", "/x/$\\", "/a$$d"}) {
        setenv("QVPKPATH", env, 1);
        Parsed p = parse({"in", "out", "-f"});
        EXPECT_EQ(p.status, 1) << env;
        EXPECT_EQ(p.fatal_message, "Invalid QVPKPATH variable!") << env;
        EXPECT_EQ(p.fatal_line, 289) << env;
    }
}

// A slash or backslash at the end is accepted as it is, otherwise a backslash is added. An empty
// variable therefore yields "\" alone and not the default font directory.
TEST_F(SettingsTest, FontDirectoryFromEnvironment) {
    struct Case { const char* env; const char* dir; } cases[] = {
        {"/usr/share/qvz", "/usr/share/qvz\\"}, {"/usr/share/qvz/", "/usr/share/qvz/"}, {"", "\\"}, {"C:\\F\\", "C:\\F\\"},
    };
    for (const auto& c : cases) {
        setenv("QVHZPATH", c.env, 1);
        ASSERT_EQ(parse({"in", "out"}).status, 0);
        EXPECT_EQ(run_settings.font_dir, c.dir);
    }
}

TEST_F(SettingsTest, OverlongNamesAreRefused) {
    std::string name255(255, 'a');
    EXPECT_EQ(parse({name255, "out"}).status, 0);
    // The length limit applies after the extension is added: 255 + 4 = 259 is accepted, while one
    // more letter makes 260 and is refused.
    EXPECT_EQ(run_settings.input_name.size(), 259u);
    Parsed p = parse({name255 + "b", "out"});
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.fatal_message, "File name too long!");
    setenv("QVPKPATH", (std::string(300, 'p') + "$d").c_str(), 1);
    p = parse({"in", "out"});
    EXPECT_EQ(p.fatal_message, "QVPKPATH variable too long!");
    // Left in place, the overlong PK path would still be an error in the next parse, which is
    // meant to fail on the font directory.
    unsetenv("QVPKPATH");
    // 259 characters without a final separator become 260 once one is added, just over the limit.
    setenv("QVHZPATH", std::string(259, 'h').c_str(), 1);
    p = parse({"in", "out"});
    EXPECT_EQ(p.fatal_message, "QVHZPATH variable too long!");
}

}  // namespace
}  // namespace qv

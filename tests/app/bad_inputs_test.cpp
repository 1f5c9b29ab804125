// Bad inputs across the whole program: every row is a file or a setting
// with the status and the exact message a run must end with.  Whatever the
// input, a run ends with status 1 and a clear message, or with status 0 and
// a correct output; the input file is never written, and a run that fails
// leaves no half-written output behind.
//
// Groups: DVI files (truncations, preamble fields, pointers, opcodes,
// specials, font numbers), face tables and outline fonts (whole runs with
// PK fonts), picture headers, settings, and the files a run writes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "doc_run.h"
#include "font_writer.h"
#include "pk_decode.h"
#include "tex_tools.h"

namespace {

namespace fs = std::filesystem;
using qvtest::Bytes;
using qvtest::DviBuilder;
using Lines = std::vector<std::string>;

std::string fatal_text(const std::string& message, int line) {
    return message + " (file \"quorvane\", line " + std::to_string(line) + ")\n";
}
const std::string input_ended = fatal_text("Unexpected end of input file!", 1760);
const std::string invalid_input = fatal_text("Invalid input file!", 1704);

// A file as it was: its bytes and its modification time, or its absence.
struct Snapshot {
    bool exists = false;
    std::vector<uint8_t> bytes;
    int64_t mtime_ns = 0;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const std::string& path) {
    Snapshot s;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.bytes = qvtest::read_file(path);
    s.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

// Glyph programs: a box that moves with k, on units of 256.
Bytes box_program(int k) {
    const int x = 20 + k % 50, y = 30 + k % 40;
    return qvtest::OutlineProgram(256, 256, 1).contour({{x, y}, {x + 150, y}, {x + 150, y + 160}, {x, y + 160}}).end();
}

qvtest::FontLayout box_font(int glyphs, int type = 1) {
    qvtest::FontLayout layout;
    layout.type = type;
    for (int k = 0; k < glyphs; ++k) layout.glyphs.push_back(box_program(k));
    return layout;
}

// The document of the PK runs: one Chinese font, face A, two level-1
// characters (planes 2), one level-2 character (plane 3) and one symbol
// (plane 1), set with the usual DVI unit.
DviBuilder chinese_document() {
    DviBuilder d;
    d.pre().fnt_def(1, "cmr10").qvfnt_def(0).page(1).ziti("A").fnt(0);
    d.chinese(16, 1).chinese(16, 2).chinese(56, 1).chinese(1, 2);
    d.fnt(1).set_char('x').eop().finish();
    return d;
}

// Each test has its own directory, which is the working directory, with
// the outline fonts in fonts/ (face table entries 0 to 3: the document
// font, the symbols, face 1's two levels) and the PK files going to
// pk/dpi888/.
class BadInputTest : public qvtest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        fs::create_directory("tfm");
        make_fonts();
    }

    // A fresh font directory, and no PK files.
    void make_fonts() {
        std::error_code ec;
        fs::remove_all(file("fonts"), ec);
        fs::remove_all(file("pk"), ec);
        fs::create_directory(file("fonts"));
        face_table("doc.qvz 1\nsym.qvz 1\nl1.qvz 1\nl2.qvz 1\n");
        for (const char* name : {"doc.qvz", "sym.qvz", "l1.qvz", "l2.qvz"}) font(name, qvtest::build_font(box_font(100)));
    }

    void face_table(const std::string& text) { qvtest::write_text(file("fonts/qvfonts.def"), text); }
    void font(const std::string& name, const Bytes& bytes) { qvtest::write_file(file("fonts/" + name), bytes); }
    std::string pk_file(int n) const {
        char name[32];
        std::snprintf(name, sizeof name, "pk/dpi888/tmp%03d.pk", n);
        return file(name);
    }

    // Runs quorvane in.dvi out.dvi -y -q plus `options` on `input`, and
    // checks that the input was not touched and, when the run failed, that
    // no output DVI is left (a failure in the PK production too: the DVI
    // is complete only with its fonts).
    qvtest::RunResult run(const std::vector<uint8_t>& input, std::vector<std::string> options = {}) {
        qvtest::write_file(file("in.dvi"), input);
        std::error_code ec;
        fs::remove(file("out.dvi"), ec);
        const Snapshot before = snapshot(file("in.dvi"));
        std::vector<std::string> args{"in.dvi", "out.dvi", "-y", "-q"};
        args.insert(args.end(), options.begin(), options.end());
        qvtest::RunResult r = qvtest::run_quorvane(args);
        EXPECT_TRUE(snapshot(file("in.dvi")) == before) << "the input was written";
        if (r.status != 0) {
            EXPECT_FALSE(qvtest::file_exists(file("out.dvi"))) << "a failed run left its output: " << r.err;
        }
        return r;
    }

    // dvitype reads out.dvi, with TFMs for the temporary fonts of the run.
    ::testing::AssertionResult output_is_valid() {
        if (!qvtest::make_run_temp_tfms(file("tfm"))) return ::testing::AssertionFailure() << "pltotf failed";
        return qvtest::dvitype_check(file("out.dvi"), {file("tfm")});
    }

    qvtest::QvEnv env{dir().str() + "/pk/dpi$d", dir().str() + "/fonts/"};
};

// ---------------------------------------------------------------------------
// DVI files

TEST_F(BadInputTest, SampleCutAtEveryOffset) {
    const std::vector<uint8_t> sample = qvtest::read_file(qvtest::sample_dvi_path());
    ASSERT_GT(sample.size(), 100u);
    size_t complete = 0;  // first length that holds post_post and its five bytes
    for (const qvtest::DviCommand& c : qvtest::decode_dvi(sample).commands)
        if (c.name == "post_post") complete = c.offset + 6;
    ASSERT_GT(complete, 0u);
    for (size_t cut = 0; cut < sample.size(); ++cut) {
        SCOPED_TRACE(cut);
        auto r = run(std::vector<uint8_t>(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(cut)), {"-f"});
        if (cut >= complete) {
            // Only the trailer is cut: it is never read.
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, cut < 2 ? invalid_input : input_ended);
    }
}

// The text ends with a line "<message> (file "quorvane", line <n>)".
bool ends_with_fatal_message(const std::string& err) {
    if (err.size() < 2 || err.compare(err.size() - 2, 2, ")\n") != 0) return false;
    const size_t line_start = err.rfind('\n', err.size() - 2) + 1;  // 0 when there is no earlier line
    const std::string line = err.substr(line_start, err.size() - 2 - line_start);
    const std::string tag = " (file \"quorvane\", line ";
    const size_t at = line.rfind(tag);
    if (at == std::string::npos || at == 0) return false;
    const std::string number = line.substr(at + tag.size());
    return !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
}

// Random damage: bytes of pure noise, a valid preamble followed by noise,
// and the sample with a few bytes overwritten or a stretch of it
// scrambled.  Every run must end with status 0, or with status 1 and a
// fatal message in the program's form at the end; nothing else (a crash, a hang, a
// sanitizer report) is acceptable.  Some of the damaged samples also make
// PK fonts, so the glyph production sees odd inventories too.
TEST_F(BadInputTest, RandomlyDamagedInputs) {
    const std::vector<uint8_t> sample = qvtest::read_file(qvtest::sample_dvi_path());
    ASSERT_GT(sample.size(), 100u);
    std::mt19937 rng(20261221);
    auto byte = [&] { return static_cast<uint8_t>(rng() & 0xFF); };
    auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    int finished = 0, refused = 0;
    for (int k = 0; k < 400; ++k) {
        std::vector<uint8_t> input;
        switch (k % 4) {
        case 0:  // noise
            input.resize(below(600));
            for (uint8_t& b : input) b = byte();
            break;
        case 1:  // a DVI preamble, then noise
            input = {247, 2, 0x01, 0x83, 0x92, 0xC0, 0x1C, 0x3B, 0x9A, 0xCA, 0x00, 0x00, 0x03, 0xE8, 0};
            for (size_t n = below(800); n > 0; --n) input.push_back(byte());
            break;
        case 2:  // the sample with 1 to 8 bytes overwritten
            input = sample;
            for (size_t n = 1 + below(8); n > 0; --n) input[below(input.size())] = byte();
            break;
        default: {  // the sample with a stretch of up to 64 bytes scrambled
            input = sample;
            const size_t at = below(input.size());
            const size_t end = std::min(input.size(), at + 1 + below(64));
            for (size_t i = at; i < end; ++i) input[i] = byte();
        }
        }
        SCOPED_TRACE("input " + std::to_string(k) + ", " + std::to_string(input.size()) + " bytes");
        const bool with_pk = k % 8 == 2 || k % 8 == 3;
        auto r = run(input, with_pk ? std::vector<std::string>{} : std::vector<std::string>{"-f"});
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status;
        if (r.status == 1) {
            EXPECT_TRUE(ends_with_fatal_message(r.err)) << r.err;
            ++refused;
        } else {
            ++finished;
        }
    }
    // The mix holds both outcomes, or the damage is not doing its job.
    EXPECT_GT(finished, 20);
    EXPECT_GT(refused, 100);
}

TEST_F(BadInputTest, PreambleFieldsAndUnits) {
    struct Case {
        const char* what;
        std::function<void(DviBuilder&)> make;
        std::vector<std::string> options;
        int status;
        std::string err;
    };
    auto with_chinese = [](uint32_t num, uint32_t den, uint32_t mag) {
        return [=](DviBuilder& d) {
            d.pre(num, den, mag).qvfnt_def(0).page(1).fnt(0).chinese(16, 1).eop().finish();
        };
    };
    const Case cases[] = {
        {"comment longer than the file",
         [](DviBuilder& d) { d.byte(247).byte(2).be(qvtest::tex_num, 4).be(qvtest::tex_den, 4).be(1000, 4).byte(200).raw("short"); },
         {}, 1, input_ended},
        {"comment of 255 bytes", [](DviBuilder& d) { d.pre(qvtest::tex_num, qvtest::tex_den, 1000, std::string(255, 'c')).page(1).eop().finish(); },
         {}, 0, ""},
        // One DVI unit of 2^-32 metres: the temporary fonts would be
        // larger than a 32-bit size.
        {"DVI unit too small for the font sizes", with_chinese(1, 0xFFFFFFFF, 1000), {"-f"}, 1,
         fatal_text("Temporary font size out of range!", 1709)},
        {"largest DVI unit", with_chinese(0xFFFFFFFF, 1, 1000), {"-f"}, 0, ""},
        {"largest magnification", with_chinese(qvtest::tex_num, qvtest::tex_den, 0x7FFFFFFF), {"-f"}, 0, ""},
        {"negative magnification from -m", with_chinese(qvtest::tex_num, qvtest::tex_den, 1000), {"-f", "-m-5"}, 1,
         fatal_text("Invalid magnification!", 1708)},
        {"-m beyond 32 bits is held at the largest", with_chinese(qvtest::tex_num, qvtest::tex_den, 1000),
         {"-f", "-m99999999999"}, 0, ""},
        // The resolution is accepted but makes the fonts absurdly large.
        {"tiny resolution", with_chinese(qvtest::tex_num, qvtest::tex_den, 1000), {"-f", "-r1e-300"}, 1,
         fatal_text("Temporary font size out of range!", 1709)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DviBuilder d;
        c.make(d);
        auto r = run(d.bytes, c.options);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(BadInputTest, WrongPointersGiveTheSameOutput) {
    QV_REQUIRE_PROGRAM(dvitype, "dvitype");
    const std::vector<uint8_t> sample = qvtest::read_file(qvtest::sample_dvi_path());
    auto clean = run(sample, {"-f"});
    ASSERT_EQ(clean.status, 0) << clean.err;
    const std::vector<uint8_t> expected = qvtest::read_file(file("out.dvi"));
    ASSERT_TRUE(output_is_valid());

    // Every back-pointer, the postamble pointer and post_post's pointer
    // wrong, each in another way.
    const int32_t wrong[] = {0, -2, 0x7FFFFFFF, static_cast<int32_t>(0x80000000), 7};
    std::vector<uint8_t> broken = sample;
    size_t k = 0;
    for (const qvtest::DviCommand& c : qvtest::decode_dvi(sample).commands) {
        size_t at = 0;
        if (c.name == "bop") at = c.offset + 41;
        else if (c.name == "post" || c.name == "post_post") at = c.offset + 1;
        else continue;
        const uint32_t v = static_cast<uint32_t>(wrong[k++ % 5]);
        for (int i = 0; i < 4; ++i) broken[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
    ASSERT_GE(k, 5u);
    auto r = run(broken, {"-f"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qvtest::read_file(file("out.dvi")), expected);
    EXPECT_TRUE(output_is_valid());
}

TEST_F(BadInputTest, UndefinedOpcodesAnywhere) {
    // The same document with an undefined opcode at one place: the output
    // must be that of the document without it.
    enum Place { before_first_page, in_page, between_pages, after_post, between_postamble_fonts };
    auto make = [](int opcode, std::optional<Place> place) {
        DviBuilder d;
        d.pre();
        if (place == before_first_page) d.opcode(static_cast<uint8_t>(opcode));
        d.fnt_def(0, "cmr10").page(1).fnt(0).set_char('a');
        if (place == in_page) d.opcode(static_cast<uint8_t>(opcode));
        d.set_char('b').eop();
        if (place == between_pages) d.opcode(static_cast<uint8_t>(opcode));
        d.fnt_def(1, "cmr12").page(2).fnt(1).set_char('c').eop();
        d.post(d.last_bop(), qvtest::tex_num, qvtest::tex_den, 1000, 1 << 30, 1 << 30, 1, 2);
        if (place == after_post) d.opcode(static_cast<uint8_t>(opcode));
        d.fnt_def(0, "cmr10");
        if (place == between_postamble_fonts) d.opcode(static_cast<uint8_t>(opcode));
        d.fnt_def(1, "cmr12").post_post().trailer();
        return d.bytes;
    };
    auto clean = run(make(250, std::nullopt));
    ASSERT_EQ(clean.status, 0) << clean.err;
    const std::vector<uint8_t> expected = qvtest::read_file(file("out.dvi"));
    for (int opcode = 250; opcode <= 255; ++opcode)
        for (Place place : {before_first_page, in_page, between_pages, after_post, between_postamble_fonts}) {
            SCOPED_TRACE(std::to_string(opcode) + " at place " + std::to_string(place));
            auto r = run(make(opcode, place));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(qvtest::read_file(file("out.dvi")), expected);
        }
}

TEST_F(BadInputTest, SpecialsOfEveryLengthClass) {
    struct Case {
        int width;       // xxx1..xxx4
        uint32_t length;
        uint32_t present;  // bytes of text actually in the file (less: the file ends)
    };
    const Case cases[] = {
        {1, 0, 0},         {1, 255, 255},     {2, 0, 0},          {2, 255, 255},       {2, 256, 256},
        {2, 65519, 65519}, {2, 65520, 65520}, {2, 65535, 65535},  {3, 65519, 65519},   {3, 65520, 65520},
        {4, 0, 0},         {4, 256, 256},     {4, 65520, 65520},  {2, 1000, 10},       {2, 65519, 65518},
        {3, 0xFFFFFF, 100}, {4, 0x7FFFFFFF, 100}, {4, 0xFFFFFFFF, 100}, {4, 65520, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("xxx" + std::to_string(c.width) + " of " + std::to_string(c.length) + " with " +
                     std::to_string(c.present) + " bytes");
        DviBuilder d;
        d.pre().page(1).byte(static_cast<uint8_t>(238 + c.width)).be(c.length, c.width);
        d.raw(std::string(c.present, 's'));
        const bool whole = c.present == c.length;
        if (whole) d.nop().eop().finish();
        auto r = run(d.bytes);
        if (!whole) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, input_ended);
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        Lines body = qvtest::page_body(qvtest::dvi_trace_lines(qvtest::read_file(file("out.dvi"))));
        Lines want;
        if (c.length <= 255)
            want.push_back("xxx1 '" + std::string(c.length, 's') + "'");
        else if (c.length < 65520)
            want.push_back("xxx2 '" + std::string(c.length, 's') + "'");
        want.push_back("nop");
        EXPECT_EQ(body, want);
    }
}

TEST_F(BadInputTest, FontNumbersAndCodesAtTheEdges) {
    QV_REQUIRE_PROGRAM(dvitype, "dvitype");
    // Ordinary fonts keep their numbers and their characters, however
    // large the numbers: every command of the page comes out, in its
    // shortest form.  Font 0xFFFFFFFF is font -1, which is no face-control
    // font when no qvdummy is defined: its characters stay.
    for (int64_t number : {0ll, 255ll, 256ll, 65535ll, 65536ll, 0x7FFFFFFFll, 0x80000000ll, 0xFFFFFFFFll}) {
        SCOPED_TRACE(number);
        DviBuilder d;
        d.pre().page(1).fnt_def(qvtest::FontDef{static_cast<int32_t>(number), 0, 10 * qvtest::dvi_pt,
                                                10 * qvtest::dvi_pt, "", "cmr10"}, 4);
        d.fnt_n(static_cast<int32_t>(number), 4).set_char('a').set(66, 4).put(67, 4).set(68, 1);
        d.eop().finish();
        auto r = run(d.bytes, {"-f"});
        ASSERT_EQ(r.status, 0) << r.err;
        qvtest::TraceOptions no_pointers;
        no_pointers.pointers = false;
        // The encoders choose the shortest forms; compare what dvitype
        // sees rather than the bytes.
        Lines in = qvtest::page_body(qvtest::dvi_trace_lines(d.bytes, no_pointers));
        Lines out = qvtest::page_body(qvtest::dvi_trace_lines(qvtest::read_file(file("out.dvi")), no_pointers));
        ASSERT_EQ(out.size(), in.size()) << qvtest::dvi_trace(qvtest::read_file(file("out.dvi")));
        EXPECT_NE(out[1].find("fnt"), std::string::npos);
        EXPECT_EQ(out[2], "set_char 97");
        EXPECT_EQ(out[3], "set_char 66");
        EXPECT_EQ(out[4], "put1 67");
        EXPECT_TRUE(output_is_valid());
    }
    // Zero sizes of an ordinary font are copied as they stand.
    DviBuilder z;
    z.pre().page(1).fnt_def(3, "cmr10", 0, 0, 0).fnt(3).set_char('a').eop().finish();
    auto r = run(z.bytes, {"-f"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qvtest::page_body(qvtest::dvi_trace_lines(qvtest::read_file(file("out.dvi"))))[0],
              "fnt_def1 3 c=0 s=0 d=0 '' 'cmr10'");
}

// ---------------------------------------------------------------------------
// Face tables and outline fonts, in whole runs with PK fonts

TEST_F(BadInputTest, FaceTables) {
    const std::string fonts = dir().str() + "/fonts/";
    struct Case {
        const char* what;
        std::function<void()> prepare;
        int status;
        std::string err;
    };
    const std::string no_face = fatal_text("FONTDRV: cannot open font \"" + fonts + "\", error code=1.", 1587);
    const Case cases[] = {
        {"no face table", [&] { fs::remove(fonts + "qvfonts.def"); }, 1,
         fatal_text("**Error : file \"" + fonts + "qvfonts.def\" not found.", 1520)},
        {"face table is a directory", [&] { fs::remove(fonts + "qvfonts.def"); fs::create_directory(fonts + "qvfonts.def"); },
         1, no_face},
        {"empty face table", [&] { face_table(""); }, 1, no_face},
        {"binary face table", [&] { qvtest::write_file(fonts + "qvfonts.def", {0, 0xFF, 0x80, 0, 7, 0xFE}); }, 1, no_face},
        // The symbols (plane 1) are rendered first; face 1 has no entry.
        {"short face table", [&] { face_table("doc.qvz 1\nsym.qvz 1\n"); }, 1, no_face},
        {"numbers missing", [&] { face_table("doc.qvz\nsym.qvz\nl1.qvz\nl2.qvz\n"); }, 1, no_face},
        {"names cut to 12 characters", [&] {
             face_table("doc.qvz 1\nsymbols_font_file 1\nl1.qvz 1\nl2.qvz 1\n");
             fs::copy_file(fonts + "sym.qvz", fonts + "symbols_font");
         }, 0, ""},
        {"names in capitals", [&] { face_table("DOC.QVZ 1\nSYM.QVZ 1\nL1.QVZ 1.99999\nL2.QVZ 0.50001\n"); }, 0, ""},
        {"a name that is a directory", [&] { face_table("doc.qvz 1\nsub 1\nl1.qvz 1\nl2.qvz 1\n"); fs::create_directory(fonts + "sub"); },
         1, fatal_text("FONTDRV: cannot open font \"" + fonts + "sub\", error code=1.", 1587)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_fonts();
        c.prepare();
        auto r = run(chinese_document().bytes);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(qvtest::file_exists(file("out.dvi")), c.status == 0);
        EXPECT_EQ(qvtest::file_exists(pk_file(0)), c.status == 0) << "an unfinished PK file was left";
    }
}

TEST_F(BadInputTest, BrokenFontFiles) {
    const std::string fonts = dir().str() + "/fonts/";
    const Bytes good = qvtest::build_font(box_font(100));
    auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
        Bytes b = good;
        for (size_t i = 0; i < bytes.size(); ++i) b[at + i] = bytes[i];
        return b;
    };
    auto cut = [&](const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); };
    auto le32 = [](uint32_t v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
    // Glyph 0 (index 1410, char code 1601) with a given program.
    auto first_glyph = [&](Bytes program, int type = 1) {
        qvtest::FontLayout layout = box_font(100, type);
        layout.glyphs[0] = std::move(program);
        return qvtest::build_font(layout);
    };
    const Bytes type3 = qvtest::build_font(box_font(100, 3));
    const Bytes type2 = qvtest::build_font(box_font(100, 2));
    struct Case {
        const char* what;
        Bytes font;
        std::string err;
    };
    auto open_error = [&](int code) {
        return fatal_text("FONTDRV: cannot open font \"" + fonts + "l1.qvz\", error code=" + std::to_string(code) + ".", 1587);
    };
    auto render_error = [](int code, int char_code = 1601) {
        return fatal_text("failed to unpack the character. Error code=" + std::to_string(code) +
                              ", char code=" + std::to_string(char_code),
                          1662);
    };
    auto le32_at = [&](size_t at) {
        return static_cast<uint32_t>(good[at]) | static_cast<uint32_t>(good[at + 1]) << 8 |
               static_cast<uint32_t>(good[at + 2]) << 16 | static_cast<uint32_t>(good[at + 3]) << 24;
    };
    const Case cases[] = {
        {"empty file", {}, open_error(1)},
        {"11 bytes", cut(good, 11), open_error(1)},
        {"first magic byte", patched(0, {0xFC}), open_error(4)},
        {"second magic byte", patched(1, {0x00}), open_error(4)},
        {"type 0", patched(2, {0}), open_error(4)},
        {"type 4", patched(2, {4}), open_error(4)},
        {"zero byte not zero", patched(3, {1}), open_error(4)},
        {"last glyph below the first", patched(4, {10, 0, 9, 0}), open_error(4)},
        {"x unit 0", patched(8, {0, 0}), open_error(4)},
        {"y unit 0", patched(10, {0, 0}), open_error(4)},
        {"3761 glyphs", patched(4, {0, 0, 0xB0, 0x0E}), open_error(4)},
        {"65536 glyphs claimed", patched(4, {0, 0, 0xFF, 0xFF}), open_error(4)},
        {"offsets cut short", cut(good, 12 + 4 * 50), open_error(1)},
        {"type 2 without its record length", cut(type2, 13), open_error(1)},
        {"type 3 nodes cut short", cut(type3, 12 + 4 * 101 + 4 + 2), open_error(1)},
        {"type 3 block cut short", cut(type3, 12 + 4 * 101 + 2), open_error(1)},
        {"glyph offset beyond the file", patched(12, le32(1u << 30)), render_error(1)},
        {"glyph offset far beyond the file", patched(12, le32(0xFFFFFFF0u)), render_error(1)},
        {"glyph offsets reversed", patched(16, le32(le32_at(12) - 4)), render_error(256)},
        {"glyph of length 0", [&] { Bytes b = good; std::copy(b.begin() + 16, b.begin() + 20, b.begin() + 12); return b; }(),
         render_error(256)},
        {"invalid command", first_glyph({0, 10, 10, 7, 255}), render_error(512)},
        {"glyph ends inside a contour", first_glyph({0, 10, 10, 1, 50, 0, 255}), render_error(512)},
        {"type 3 invalid command", first_glyph({0, 10, 10, 100, 255}, 3), render_error(512)},
        {"type 2 program longer than its record", [&] {
             qvtest::FontLayout layout = box_font(100, 2);
             layout.record_length = 6;
             return qvtest::build_font(layout);
         }(), render_error(256)},
        {"one glyph only: index 1411 is beyond it", qvtest::build_font(box_font(1)), render_error(16, 1602)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        font("l1.qvz", c.font);
        // The level-1 characters are the second plane rendered (after the
        // symbol), so a PK file is open when the font fails.
        auto r = run(chinese_document().bytes);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(qvtest::file_exists(pk_file(0))) << "the unfinished PK file was left";
    }
    // The good font, for comparison: the run completes.
    font("l1.qvz", good);
    auto r = run(chinese_document().bytes);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(qvtest::file_exists(pk_file(0)));
}

// ---------------------------------------------------------------------------
// Picture headers

TEST_F(BadInputTest, PictureHeaders) {
    auto bmf = [](uint32_t xr, uint32_t yr, uint16_t w, uint16_t h) {
        return DviBuilder().be(0xFFFFFFFF, 4).be(xr, 4).be(yr, 4).be(w, 2).be(h, 2).be(0, 2).be(0, 2).bytes;
    };
    auto pcx = [](uint16_t xmax, uint16_t ymax, uint16_t xdpi, uint16_t ydpi) {
        std::vector<uint8_t> h(128, 0);
        h[0] = 0x0A;
        auto le = [&](size_t at, uint16_t v) { h[at] = uint8_t(v); h[at + 1] = uint8_t(v >> 8); };
        le(8, xmax);
        le(10, ymax);
        le(12, xdpi);
        le(14, ydpi);
        return h;
    };
    struct Case {
        const char* what;
        std::optional<std::vector<uint8_t>> bmf, pcx;
        bool converted;
        std::string warning;
    };
    const std::string invalid_bmf = "Warning: invalid BMF file \"p.bmf\", try \"p.pcx\". (quorvane: line 657)\n";
    const std::string invalid_pcx = "Warning: invalid PCX file \"p.pcx\". (quorvane: line 696)\n";
    const Case cases[] = {
        {"neither file", std::nullopt, std::nullopt, false,
         "Warning: can't open/read \"p.bmf\" or \"p.pcx\". (quorvane: line 686)\n"},
        {"empty BMF, no PCX", std::vector<uint8_t>{}, std::nullopt, false,
         invalid_bmf + "Warning: can't open/read \"p.bmf\" or \"p.pcx\". (quorvane: line 686)\n"},
        {"short BMF, good PCX", std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0, 1}, pcx(99, 99, 300, 300), true, invalid_bmf},
        {"BMF of zeros, empty PCX", bmf(0, 0, 0, 0), std::vector<uint8_t>{}, false, invalid_bmf + invalid_pcx},
        {"no BMF, PCX of zero resolution", std::nullopt, pcx(99, 99, 0, 0), false, invalid_pcx},
        {"no BMF, short PCX", std::nullopt, std::vector<uint8_t>{0x0A, 0, 0}, false, invalid_pcx},
        {"no BMF, PCX window of one pixel", std::nullopt, pcx(0, 0, 1, 1), true, ""},
        {"good BMF", bmf(300u << 16, 300u << 16, 30, 30), std::nullopt, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove(file("p.bmf"), ec);
        fs::remove(file("p.pcx"), ec);
        if (c.bmf) qvtest::write_file(file("p.bmf"), *c.bmf);
        if (c.pcx) qvtest::write_file(file("p.pcx"), *c.pcx);
        const Snapshot bmf_before = snapshot(file("p.bmf")), pcx_before = snapshot(file("p.pcx"));
        DviBuilder d;
        d.pre().page(1).push().xxx("BMF=P.BMF").pop().eop().finish();
        // Not quiet, for the warnings; they come in the writing pass,
        // between the page reports.
        qvtest::write_file(file("in.dvi"), d.bytes);
        auto r = qvtest::run_quorvane({"in.dvi", "out.dvi", "-y", "-f", "-b"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string warnings;
        for (size_t at = r.err.find("Warning: "); at != std::string::npos; at = r.err.find("Warning: ", at + 1))
            warnings += r.err.substr(at, r.err.find('\n', at) + 1 - at);
        EXPECT_EQ(warnings, c.warning);
        Lines trace = qvtest::dvi_trace_lines(qvtest::read_file(file("out.dvi")));
        Lines body = qvtest::page_body(trace);
        EXPECT_EQ(body.size(), c.converted ? 7u : 2u) << qvtest::dvi_trace(qvtest::read_file(file("out.dvi")));
        bool deeper = false;
        for (const std::string& l : trace)
            if (l.rfind("post ", 0) == 0) deeper = l.find(" s=2 ") != std::string::npos;
        EXPECT_EQ(deeper, c.converted);
        EXPECT_TRUE(snapshot(file("p.bmf")) == bmf_before);
        EXPECT_TRUE(snapshot(file("p.pcx")) == pcx_before);
    }
}

// ---------------------------------------------------------------------------
// Settings

TEST_F(BadInputTest, OptionValues) {
    DviBuilder d;
    d.pre().page(1).eop().finish();
    struct Case {
        std::string option;
        std::string err;  // empty: the run completes
    };
    const std::string range = "Invalid range specification!\n", resolution = "Invalid resolution!\n",
                      prefix = "Invalid prefix (letters and digits only)!\n";
    // -r0x100 is split at its "x" like any other value: 0 by 100.
    const Case cases[] = {
        {"-c 5-10", ""},     {"-c5- 10", ""},    {"-c+5-+10", ""},   {"-c5-10junk", ""},   {"-c-0-0", ""},
        {"-c255-255", ""},   {"-c5 -10", range}, {"-c0x5-10", range}, {"-c-", range},      {"-c5-", range},
        {"-c2147483648-5", range}, {"-c0-2147483648", range}, {"-c", range},
        {"-r1e3", ""},       {"-r0x100", resolution},    {"-r 300", ""},     {"-r300X200", ""},    {"-r4096x4096", ""},
        {"-r-300", resolution}, {"-r300x0", resolution}, {"-rx300", resolution}, {"-r4096x4096.5", resolution},
        {"-r", resolution},  {"-r1e400", resolution}, {"-r300x-1", resolution},
        {"-p%s%n", prefix},  {"-p$d", prefix},   {"-p\\", prefix},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        auto r = run(d.bytes, {"-f", c.option});
        if (c.err.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.err);
            EXPECT_NE(r.out.find("Valid options:"), std::string::npos);
        }
    }
}

TEST_F(BadInputTest, PkPathConversionsAndOddCharacters) {
    struct Case {
        std::string pattern;  // QVPKPATH below the test directory
        std::string pk;       // the PK file made, or empty: refused
    };
    const Case cases[] = {
        {"pk/dpi$d", "pk/dpi888/tmp000.pk"},   {"pk/dpi$i", "pk/dpi888/tmp000.pk"},
        {"pk/dpi$u", "pk/dpi888/tmp000.pk"},   {"pk/dpi$o", "pk/dpi1570/tmp000.pk"},
        {"pk/dpi$x", "pk/dpi378/tmp000.pk"},   {"pk/dpi$X", "pk/dpi378/tmp000.pk"},
        {"pk/%n%s/$d/", "pk/%n%s/888/tmp000.pk"}, {"pk/100%/$d%d", "pk/100%/888%d/tmp000.pk"},
        {"pk/$d$d", "pk/888$d/tmp000.pk"},      {"pk/$d/$s", "pk/888/$s/tmp000.pk"},
        {"pk/%", ""}, {"pk/%n", ""}, {"pk/$s", ""}, {"pk/$", ""}, {"pk/$%d", ""}, {"pk/$5d", ""}, {"pk/$-d", ""},
        {"pk/$ld", ""}, {"pk/$$d", ""}, {"pk/$n", ""}, {"pk/$c", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        qvtest::EnvGuard pk("QVPKPATH", dir().str() + "/" + c.pattern);
        std::error_code ec;
        fs::remove_all(file("pk"), ec);
        auto r = run(chinese_document().bytes);
        if (c.pk.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, fatal_text("Invalid QVPKPATH variable!", 289));
            EXPECT_FALSE(fs::exists(file("pk")));
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NO_THROW(qvtest::read_pk(file(c.pk))) << c.pk;
        }
    }
}

// ---------------------------------------------------------------------------
// The files a run writes

TEST_F(BadInputTest, OutputsThatCannotBeWritten) {
    DviBuilder d = chinese_document();
    qvtest::write_text(file("file.txt"), "keep");
    fs::create_directory(file("dir.dvi"));
    struct Case {
        std::string output;
        std::string err;
    };
    const Case cases[] = {
        {"file.txt/out.dvi", "Can't open output file \"file.txt/out.dvi\"!\n"},
        {"no/such/dir/out.dvi", "Can't open output file \"no/such/dir/out.dvi\"!\n"},
        {"dir.dvi", "Can't open output file \"dir.dvi\"!\n"},
        {"dir", "Can't open output file \"dir.dvi\"!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        qvtest::write_file(file("in.dvi"), d.bytes);
        const Snapshot before = snapshot(file("in.dvi"));
        auto r = qvtest::run_quorvane({"in.dvi", c.output, "-y", "-q"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(snapshot(file("in.dvi")) == before);
        EXPECT_EQ(qvtest::read_text(file("file.txt")), "keep");
        EXPECT_TRUE(fs::is_directory(file("dir.dvi")));
        EXPECT_FALSE(fs::exists(file("pk")));
    }

    // A full disk: the write error is reported, and the link to the
    // device is left alone.
    if (!qvtest::file_exists("/dev/full")) return;
    fs::create_symlink("/dev/full", file("full.dvi"));
    DviBuilder long_page;
    long_page.pre().fnt_def(0, "cmr10").page(1).fnt(0);
    for (int i = 0; i < 40000; ++i) long_page.set_char('a' + i % 26);
    long_page.eop().finish();
    qvtest::write_file(file("in.dvi"), long_page.bytes);
    const Snapshot before = snapshot(file("in.dvi"));
    auto r = qvtest::run_quorvane({"in.dvi", "full", "-y", "-q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fatal_text("Write error on output file!", 1762));
    EXPECT_TRUE(snapshot(file("in.dvi")) == before);
    EXPECT_TRUE(fs::is_symlink(file("full.dvi")));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST_F(BadInputTest, FullDiskDuringPkProduction) {
    QV_REQUIRE_PROGRAM(dvitype, "dvitype");
    if (!qvtest::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    fs::create_directories(file("pk/dpi888"));
    fs::create_symlink("/dev/full", pk_file(0));
    auto r = run(chinese_document().bytes);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err == fatal_text("Cannot write the PK file!", 1296) ||
                r.err == fatal_text("Cannot write the PK file!", 1670))
        << r.err;
    // The link is no plain file: it stays, and so does what it names; the
    // DVI, whose fonts are not complete, goes.
    EXPECT_TRUE(fs::is_symlink(pk_file(0)));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST_F(BadInputTest, PkDirectoryChainBlocked) {
    QV_REQUIRE_PROGRAM(dvitype, "dvitype");
    struct Case {
        const char* what;
        const char* blocker;  // a path of the chain that is something else
        bool directory;       // the blocker is a directory (else a plain file)
        bool pk_written;      // the PK file is complete when the run stops
    };
    const Case cases[] = {
        {"a file where the first directory goes", "pk", false, false},
        {"a file where the resolution directory goes", "pk/dpi888", false, false},
        {"a directory where the PK file goes", "pk/dpi888/tmp000.pk", true, false},
        {"a directory where the TFM file goes", "pk/tmp000.tfm", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(file("pk"), ec);
        if (c.directory) {
            fs::create_directories(file(c.blocker));
            qvtest::write_text(file(std::string(c.blocker) + "/inside"), "keep");
        } else {
            fs::create_directories(fs::path(file(c.blocker)).parent_path());
            qvtest::write_text(file(c.blocker), "keep");
        }
        auto r = run(chinese_document().bytes);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.pk_written ? fatal_text("Cannot create the TFM file!", 1297)
                                      : fatal_text("Cannot create the PK file!", 1289));
        if (c.pk_written) {
            EXPECT_EQ(qvtest::run_tool("pktype " + qvtest::shell_quote(pk_file(0))).status, 0);
        }
        if (c.directory)
            EXPECT_EQ(qvtest::read_text(file(std::string(c.blocker) + "/inside")), "keep");
        else
            EXPECT_EQ(qvtest::read_text(file(c.blocker)), "keep");
    }
}

TEST_F(BadInputTest, PkFileNamingTheInputOrTheOutput) {
    // A PK file whose path is the input DVI or the output DVI must not
    // replace it: the run is refused with a fatal message, the input keeps
    // its bytes and the output DVI, without its fonts, is removed.
    const std::vector<uint8_t> doc = chinese_document().bytes;
    fs::create_directories(file("pk/dpi888"));
    qvtest::write_file(pk_file(0), doc);
    const Snapshot before = snapshot(pk_file(0));
    auto r = qvtest::run_quorvane({pk_file(0), "out.dvi", "-y", "-q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(" (file \"quorvane\", line "), std::string::npos) << r.err;
    EXPECT_TRUE(snapshot(pk_file(0)) == before) << "the PK file replaced the input DVI";

    qvtest::write_file(file("in.dvi"), doc);
    std::error_code ec;
    fs::remove(pk_file(0), ec);
    r = qvtest::run_quorvane({"in.dvi", pk_file(0), "-y", "-q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(" (file \"quorvane\", line "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("The PK file would replace the input or output file!"), std::string::npos) << r.err;
    EXPECT_FALSE(qvtest::file_exists(pk_file(0)));
}

TEST_F(BadInputTest, FatalErrorsRemoveTheUnfinishedOutput) {
    // Pushed faces left over from the collecting pass overflow the stack in
    // the writing pass, after the output has been started.
    DviBuilder pushes;
    pushes.pre().qvdummy_def(5).page(1).fnt(5);
    for (int i = 0; i < 9; ++i) pushes.face_char('?');
    pushes.eop().finish();
    const std::string overflow = fatal_text("Ziti stack overflow!", 402);
    auto r = run(pushes.bytes, {"-f"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, overflow);
    EXPECT_FALSE(qvtest::file_exists(file("out.dvi")));

    // An odd code left pending shifts the pairs of the writing pass.
    DviBuilder odd;
    odd.pre().qvfnt_def(0).page(1).fnt(0).chinese(16, 1).set_char(48).eop().finish();
    r = run(odd.bytes, {"-f"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fatal_text("Unexpected error (incomplete Chinese chars?).", 516));
    EXPECT_FALSE(qvtest::file_exists(file("out.dvi")));

    // An output that is a link: the link and the file it names stay.
    qvtest::write_text(file("target.dvi"), "old");
    fs::create_symlink(file("target.dvi"), file("link.dvi"));
    qvtest::write_file(file("in.dvi"), pushes.bytes);
    r = qvtest::run_quorvane({"in.dvi", "link.dvi", "-y", "-q", "-f"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, overflow);
    EXPECT_TRUE(fs::is_symlink(file("link.dvi")));
    EXPECT_TRUE(fs::is_regular_file(file("target.dvi")));
}

TEST_F(BadInputTest, FailedPkProductionKeepsTheFinishedFontsAndRemovesTheDvi) {
    QV_REQUIRE_PROGRAM(pktype, "pktype");
    // One character per PK file: tmp000 holds the symbol, tmp001 the first
    // level-1 character, whose font is broken.
    font("l1.qvz", qvtest::build_font([] {
             qvtest::FontLayout layout = box_font(100);
             layout.glyphs[0] = {0, 10, 10, 7, 255};
             return layout;
         }()));
    auto r = run(chinese_document().bytes, {"-c0-0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fatal_text("failed to unpack the character. Error code=512, char code=1601", 1662));
    EXPECT_EQ(qvtest::run_tool(pktype + " " + qvtest::shell_quote(pk_file(0))).status, 0);
    EXPECT_FALSE(qvtest::file_exists(pk_file(1)));

    // A PK file that is a link to a plain file: after the failure the
    // link and its target are both still there, the target emptied of
    // what the run left unfinished.
    qvtest::write_text(file("elsewhere.pk"), "old");
    fs::create_symlink(file("elsewhere.pk"), pk_file(1));
    r = run(chinese_document().bytes, {"-c0-0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::is_symlink(pk_file(1)));
    EXPECT_TRUE(fs::is_regular_file(file("elsewhere.pk")));
    EXPECT_EQ(fs::file_size(file("elsewhere.pk")), 0u);
}

}  // namespace

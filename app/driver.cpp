// The run driver: settings, preamble, the two passes, trailer, PK fonts.
//
// The input DVI is read twice from the end of its preamble.  The collecting
// pass writes nothing and lets the Chinese subsystem record the characters;
// between the passes they are laid out over temporary fonts; the writing
// pass produces the new DVI body.  After the trailer both files are closed
// and, unless -f was given, the PK fonts are made.

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "app.h"
#include "console.h"
#include "dvi.h"
#include "fatal.h"
#include "fontdrv.h"
#include "fonts.h"
#include "inventory.h"
#include "output_guard.h"
#include "pk.h"
#include "run_lock.h"
#include "type1_fonts.h"
#include "state.h"
#include "text.h"

namespace qv {

namespace {

// Preamble: pre, id, num[4], den[4], mag[4], k[1], then k comment bytes.
constexpr size_t preamble_fixed = 15;
constexpr size_t answer_limit = 259;

// Leaves the preamble in the work buffer, with any new magnification already patched in, for run()
// to write out. Call it once per run, at the start of the input.
void read_preamble(size_t& preamble_length) {
    unsigned char* buf = work_buffer.get();
    size_t got = input_file.read(buf, preamble_fixed);
    // The first two bytes are judged before the length, so a short file that is no DVI is reported
    // as invalid, and only one that starts correctly is reported as cut off.
    if (got < 2 || buf[0] != dvi::pre || buf[1] != dvi::id_byte) fatal("Invalid input file!", line_invalid_input);
    if (got < preamble_fixed) {
        if (input_file.read_error()) fatal("Read error on input file!", line_input_read_error);
        fatal("Unexpected end of input file!", line_input_ended);
    }
    size_t k = buf[14];
    read_bytes(buf + preamble_fixed, k);
    // The terminator lets the comment be printed as a string; it is not counted in preamble_length
    // and so never reaches the output.
    buf[preamble_fixed + k] = 0;
    preamble_length = preamble_fixed + k;
    const char* comment = reinterpret_cast<const char*>(buf + preamble_fixed);
    if (!run_settings.quiet) console::errf("'%s'\n", comment);

    RunSettings& s = run_settings;
    // The three limits move by the same amount and so keep their distances. The shift adds to the
    // current values, so it relies on the settings having been reset before the run.
    if (k >= 7 && std::memcmp(comment, "Kalbent", 7) == 0) {
        s.from_kalbent = true;
        s.level1_first_index += 470;
        s.level2_first_index += 470;
        s.max_char_index += 470;
    }
    s.dvi_num = be_value(buf + 2, 4);
    s.dvi_den = be_value(buf + 6, 4);
    if (s.dvi_num == 0 || s.dvi_den == 0) fatal("Invalid DVI unit in preamble!", line_bad_dvi_unit);
    // A magnification already set replaces the one in the file; zero means none was given, and the
    // file's value is taken over. Either way the setting ends up holding what postamble() writes
    // later.
    if (s.magnification != 0)
        std::memcpy(buf + 10, be_bytes(s.magnification, 4), 4);
    else
        s.magnification = static_cast<int32_t>(be_value(buf + 10, 4));
    // The four bytes are taken as signed, so a file value of 0x80000000 or more fails here as
    // negative.
    if (s.magnification <= 0) fatal("Invalid magnification!", line_bad_magnification);
}

void confirm_overwrite() {
    const std::string& name = run_settings.output_name;
    if (run_settings.yes_to_all) return;
    {
        InputStream probe;
        // A file that cannot be opened for reading counts as absent, and no question is asked.
        if (!probe.open(native_path(name), 1)) return;
    }
    console::errf("Overwrite file \"%s\" (y/n) ? ", name.c_str());
    std::optional<std::string> line = console::read_line();
    std::string_view answer;
    if (line) answer = std::string_view(*line).substr(0, answer_limit);
    size_t i = 0;
    while (i < answer.size() && is_space(static_cast<unsigned char>(answer[i]))) ++i;
    // Only the first character that is not a space counts: "  yes" goes on, while "n", an empty
    // line or the end of the input aborts.
    if (i >= answer.size() || (answer[i] != 'y' && answer[i] != 'Y')) fatal("Abort!", line_abort);
}

void write_trailer() {
    uint64_t offset = output_file.tell();
    // Adds four to seven bytes so that the file length becomes a multiple of 4: at offset 1000 it
    // writes 4, at 1001 it writes 7 and ends at 1008.
    int n = offset % 4 == 0 ? 4 : 8 - static_cast<int>(offset % 4);
    for (int i = 0; i < n; ++i) output_file.put(dvi::trailer_byte);
}

void run() {
    RunSettings& s = run_settings;
    try {
        allocate_work_buffer();
    } catch (const std::bad_alloc&) {
        console::err("Insufficient memory!");
        throw ExitRequest(1);
    }
    if (!input_file.open(native_path(s.input_name), dvi_stream_buffer)) {
        console::errf("Can't open input file \"%s\"!\n", s.input_name.c_str());
        print_usage();
    }
    if (!s.quiet) console::errf("\n%s\n", banner);

    size_t preamble_length = 0;
    read_preamble(preamble_length);

    if (same_file(s.input_name, s.output_name))
        fatal("Input and output file can't be the same!", line_same_file);
    // A pipe or a folder is refused before the question, whose look at the
    // file would wait for a pipe's writer.
    const bool output_usable = check_output_path(s.output_name, false) == OutputCheck::ok;
    if (output_usable) confirm_overwrite();

    const std::string output_native = native_path(s.output_name);
    if (output_usable) lock_output_file(output_native);
    if (!output_usable ||
        !output_file.open(output_native, dvi_output_buffer, OutputStream::Rewrite::in_place)) {
        console::errf("Can't open output file \"%s\"!\n", s.output_name.c_str());
        input_file.close();
        throw ExitRequest(1);
    }
    // An old file that could not be written over in place was made anew:
    // the lock goes with the new file.
    lock_output_file(output_native);
    // A plain file gets its first byte, the pre command, only when the
    // fonts are complete: until then no DVI reader takes it for a document.
    const unsigned char first_byte = work_buffer[0];
    const bool hold_first_byte = output_file.is_regular();
    output_file.put(hold_first_byte ? 0 : first_byte);
    output_file.write(work_buffer.get() + 1, preamble_length - 1);

    for (pass_state.pass = 0; pass_state.pass <= 1; ++pass_state.pass) {
        if (!input_file.seek(preamble_length)) fatal("Read error on input file!", line_input_read_error);
        if (pass_state.pass == 1) write_temp_font_defs();
        pass_state.prev_bop_offset = -1;
        pass_state.postamble_seen = false;
        pass_state.current_face = -5;
        run_pages();
        if (pass_state.pass == 0) build_inventory();
    }
    pass_state.pass = 1;

    write_trailer();
    input_file.close();
    if (hold_first_byte) hold_output_dvi(output_file, output_native);
    if (!output_file.close()) fatal("Write error on output file!", line_write_error);

    if (!s.quiet) console::errf("Number of Chinese characters=%d\n", chinese_char_count);
    if (s.make_pk) {
        if (temp_font_count > 0) generate_pk_fonts();
        if (glyphs_missing() && !s.quiet) {
            find_first_pages(preamble_length);
            warn_missing_glyphs();
        }
        if (!s.quiet) console::errf("Number of PK fonts generated=%d\n", temp_font_count);
        if (s.make_type1) {
            const int32_t fonts = generate_type1_fonts();
            if (!s.quiet) console::errf("Number of Type 1 fonts generated=%d\n", fonts);
        }
    }
    // Only now, with every font file complete, does the output DVI become
    // a file that readers take.
    if (!complete_output_dvi(first_byte)) fatal("Write error on output file!", line_write_error);
}

}  // namespace

// Closes the streams first, then clears the records; quorvane_main() calls this before parsing, so
// nothing from an earlier run reaches the new one.
void reset_all() {
    close_streams();
    reset_run_settings();
    reset_pass_state();
    reset_fonts();
    reset_inventory();
    reset_pk();
    reset_fontdrv();
}

int quorvane_main(int argc, const char* const* argv) {
    reset_all();
    int status = 0;
    try {
        parse_command_line(argc, argv);
        run();
    } catch (const FatalError& e) {
        print_fatal(e);
        abandon_streams();
        status = 1;
    } catch (const ExitRequest& e) {
        status = e.status;
    } catch (const std::bad_alloc&) {
        print_fatal(FatalError("Insufficient memory!", 0));
        abandon_streams();
        status = 1;
    }
    close_streams();
    abandon_output_dvi();  // held only by a run that did not finish
    release_run_locks();
    return status;
}

}  // namespace qv

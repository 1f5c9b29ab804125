// A test-side DVI reader: decodes a file into its commands and prints one
// line per command, so that tests compare whole documents as traces.
//
// Line forms (numbers in decimal, texts in single quotes with bytes outside
// printable ASCII, the quote and the backslash written as \xNN):
//   pre id=2 num=25400000 den=473628672 mag=1000 ' comment'
//   bop 1 0 0 0 0 0 0 0 0 0 p=-1
//   eop | push | pop | nop | w0 | x0 | y0 | z0
//   set_char 65 | set1 200 | set2 300 | put1 65 | put2 300
//   set_rule 10 20 | put_rule 10 20            (height, width)
//   right4 -100 | w2 300 | down1 5 | ...
//   fnt_num 3 | fnt1 64
//   xxx1 'text'
//   fnt_def1 5 c=0 s=655360 d=655360 'area' 'name'
//   undefined 250
//   post p=42 num=... den=... mag=... l=0 u=0 s=1 t=1
//   post_post q=100 id=2
//   trailer 4
// The reader never fails on bad input: it ends the trace with a line
//   error at <offset>: <what>
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

struct DviCommand {
    size_t offset = 0;
    uint8_t opcode = 0;
    // The command's name as in the line forms above ("set_char", "set1",
    // "right4", "fnt_num", "trailer", ...).
    std::string name;
    // Numeric parameters in file order (signed where DVI says so: moves,
    // bop counts and pointers, rule sizes; unsigned otherwise).
    std::vector<int64_t> params;
    // Special text, comment, or area + name of a font definition.
    std::string text;
    std::string area;  // font definitions only
};

struct DviDecode {
    std::vector<DviCommand> commands;
    // Empty when the whole file was read; otherwise what went wrong and
    // where.
    std::string error;
    size_t error_offset = 0;
};

// Decodes from the first byte: the preamble, then commands up to post_post,
// then the trailer (bytes of 223 up to the end; anything else is an error).
DviDecode decode_dvi(const std::vector<uint8_t>& bytes);

struct TraceOptions {
    // Prefix each line with "<offset>: ".
    bool offsets = false;
    // Show bop's p, post's p and post_post's q; off for comparing files
    // whose layout differs.
    bool pointers = true;
};

std::string format_command(const DviCommand& c, const TraceOptions& options = {});
// One line per command, each ending in "\n".
std::string dvi_trace(const std::vector<uint8_t>& bytes, const TraceOptions& options = {});
std::vector<std::string> dvi_trace_lines(const std::vector<uint8_t>& bytes, const TraceOptions& options = {});

// A text as the trace quotes it.
std::string quote_bytes(const std::string& text);

}  // namespace qvtest

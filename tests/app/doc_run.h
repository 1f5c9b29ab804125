// Runs quorvane -f over a document made with the DVI builder, in a
// temporary directory, and returns the run with the output as a trace.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "dvi_builder.h"
#include "dvi_trace.h"
#include "run.h"
#include "tex_tools.h"

namespace qvtest {

struct DocRun {
    RunResult run;
    std::vector<uint8_t> output;
    std::vector<std::string> trace;  // one line per output command, without pointers' offsets
    std::string trace_text;
};

enum class Reader { dvitype, none };

// Writes `doc` as in.dvi in `dir`, runs quorvane in.dvi out.dvi -f -y plus
// `extra`, and decodes out.dvi when it exists.  A complete output is read by
// dvitype (with TFMs made for its temporary fonts), unless the test says
// that the document is one dvitype must refuse anyway (characters beyond a
// font's table, no font selected).
inline DocRun run_document(const TempDir& dir, const DviBuilder& doc, std::vector<std::string> extra = {},
                           Reader reader = Reader::dvitype) {
    write_file(dir.file("in.dvi"), doc.bytes);
    std::vector<std::string> args{dir.file("in.dvi"), dir.file("out.dvi"), "-f", "-y"};
    args.insert(args.end(), extra.begin(), extra.end());
    DocRun r;
    r.run = run_quorvane(args);
    if (file_exists(dir.file("out.dvi"))) {
        r.output = read_file(dir.file("out.dvi"));
        r.trace = dvi_trace_lines(r.output);
        r.trace_text = dvi_trace(r.output);
    }
    if (r.run.status == 0 && reader == Reader::dvitype) {
        const std::string tfm = dir.file("tfm");
        std::filesystem::create_directories(tfm);
        EXPECT_TRUE(make_run_temp_tfms(tfm));
        EXPECT_TRUE(dvitype_check(dir.file("out.dvi"), {tfm}));
    }
    return r;
}

// The lines of a trace between the first bop and its eop, both excluded.
inline std::vector<std::string> page_body(const std::vector<std::string>& trace, int page = 0) {
    std::vector<std::string> body;
    int seen = -1;
    bool in = false;
    for (const std::string& line : trace) {
        if (line.rfind("bop", 0) == 0) {
            in = ++seen == page;
            continue;
        }
        if (line == "eop") {
            if (in) break;
            continue;
        }
        if (in) body.push_back(line);
    }
    return body;
}

}  // namespace qvtest

// The page search: after the PK fonts, when some character had no glyph,
// the collecting pass reads the input once more, now sending every pair the
// slow way so that the inventory notes the page on which each character
// first appears; the warnings about the missing glyphs then name it.  The
// two passes proper stay as fast as ever, and a run whose glyphs are all
// there never reads the input a third time.

#include "app.h"
#include "fonts.h"
#include "inventory.h"
#include "state.h"
#include "streams.h"
#include "text.h"

namespace qv {

void find_first_pages(size_t preamble_length) {
    RunSettings& s = run_settings;
    if (!input_file.open(native_path(s.input_name), dvi_stream_buffer)) return;
    if (!input_file.seek(preamble_length)) {
        input_file.close();
        return;
    }
    // The collecting pass as the run began it, and silent: its progress
    // and its warnings have been shown once.
    const bool quiet = s.quiet;
    s.quiet = true;
    pass_state.pass = 0;
    pass_state.prev_bop_offset = -1;
    pass_state.postamble_seen = false;
    pass_state.current_face = -5;
    face_stack_depth = 0;
    pending_byte = -1;
    begin_page_search();
    run_pages();
    end_page_search();
    pass_state.pass = 1;
    s.quiet = quiet;
    input_file.close();
}

}  // namespace qv

// The files a run writes: one guard in front of every one of them, and the
// order in which they become complete.
//
// Every file the run writes (the output DVI, each PK and TFM file, and any
// further font file beside them) is first checked by check_output_path: it
// must not be the input DVI, nor, for a font file, the output DVI, and it
// must be a plain file, a character device such as /dev/null, or not exist
// yet; a symbolic link counts as the file it leads to.  The file is then
// written through an OutputStream, which keeps the permissions of a file it
// replaces and removes a file that stays incomplete.
//
// The output DVI is the last file to become complete: its first byte, the
// pre command, is held back while the fonts it needs are written, so that
// no DVI reader takes it for a finished document before its fonts are.  A
// writer of further font files checks each with guard_font_file, writes it
// through an OutputStream before the driver calls complete_output_dvi, and
// has its folder locked together with the PK and TFM folders (the one
// lock_folders call of open_pk_file, so that every run takes its folder
// locks in one order).
#pragma once

#include <string>

#include "streams.h"

namespace qv {

enum class OutputCheck {
    ok,
    protected_file,  // the input DVI, or the output DVI for a font file
    not_a_file,      // a folder, a pipe, a socket or a block device
};

// The guard's verdict on a path the run is about to write.  `font_file`:
// the output DVI is protected too.
OutputCheck check_output_path(const std::string& path, bool font_file);

// The guard for a font file, with its messages: "The <kind> file would
// replace the input or output file!" (fatal with `protected_line`) and
// "Cannot create the <kind> file!" (fatal with `create_line`, the message
// for a file that cannot be created).  `kind`: "PK", "TFM", ...
void guard_font_file(const std::string& path, const char* kind, int protected_line, int create_line);

// The output DVI's pre command, held back: the caller has written the byte
// 0 in its place and closes the stream after this call.  Nothing is held
// for a file that is not a plain file (a device gets its byte at once from
// the caller).
void hold_output_dvi(const OutputStream& dvi, const std::string& path);
// Writes the held byte: the output DVI is complete.  False on a write
// error (the file is then removed).
bool complete_output_dvi(unsigned char first_byte);
// Removes the output DVI if it is still held (the fatal-error path).
void abandon_output_dvi();

// Files being written, for an interrupted run: `owner` is the writer (an
// OutputStream, the held DVI).  A file noted and not yet finished is
// incomplete.
void note_writing(const void* owner, const std::string& path);
void note_finished(const void* owner);
// Makes SIGINT, SIGTERM and SIGHUP remove every incomplete file (the plain
// files among them) before they end the process as they would have.
void remove_incomplete_files_on_signals();

}  // namespace qv

// Buffered binary file streams.
//
// Each stream owns a buffer of the size its user asks for (30720 bytes for
// the DVI files, 512 for outline font files) and moves whole buffers to and
// from the C library stream, which is itself left unbuffered.  Byte reads
// and writes are inline and touch only the buffer.  Failures are sticky
// flags that the owner inspects: a short read is reported by the return
// value, a failed write by failed() and by close().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace qv {

class InputStream {
public:
    InputStream() = default;
    ~InputStream() { close(); }
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    // Opens the file for binary reading; false if it cannot be opened.
    bool open(const std::string& path, size_t buffer_size);
    void close();
    bool is_open() const { return file_ != nullptr; }

    // Next byte, or -1 at the end of the file or on a read error.
    int get() {
        if (pos_ < end_) return buf_[pos_++];
        return refill_and_get();
    }
    // Reads up to n bytes; returns how many were read.
    size_t read(void* dest, size_t n) {
        if (n == 0) return 0;
        if (n <= end_ - pos_) {
            std::memcpy(dest, buf_.get() + pos_, n);
            pos_ += n;
            return n;
        }
        return read_slow(dest, n);
    }
    // Moves to an absolute file position; false when the position is not
    // reachable.
    bool seek(uint64_t offset);
    uint64_t tell() const { return base_ + pos_; }
    // The bytes already in the buffer after the current position, for
    // readers that scan them in place; consume them with skip_buffered.
    const unsigned char* buffered(size_t& available) const {
        available = end_ - pos_;
        return buf_.get() + pos_;
    }
    void skip_buffered(size_t n) { pos_ += n; }
    // The last short read came from a read error rather than the file's end.
    bool read_error() const { return error_; }

private:
    int refill_and_get();
    bool refill();
    size_t read_slow(void* dest, size_t n);

    std::FILE* file_ = nullptr;
    std::unique_ptr<unsigned char[]> buf_;
    size_t cap_ = 0;
    size_t pos_ = 0;    // next byte in buf_
    size_t end_ = 0;    // bytes valid in buf_
    uint64_t base_ = 0; // file offset of buf_[0]
    bool error_ = false;
};

class OutputStream {
public:
    OutputStream() = default;
    // A stream still open when an exception leaves its scope holds an
    // incomplete file: it is abandoned, not closed.
    ~OutputStream() {
        if (std::uncaught_exceptions() > 0)
            abandon();
        else
            close();
    }
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // How an existing plain file gets its new contents.  Either way the file
    // ends up holding exactly what was written; neither truncates it to
    // nothing at open, which would make the file system write it out to the
    // disk at close and the program wait for that.
    enum class Rewrite {
        // Removed and made anew with its permissions (a file with further
        // names, or somebody else's, is truncated in place instead).
        replace,
        // Written over in place and cut to the new length at close: no file
        // to remove and no new space to find, the cheapest for a large file.
        // Its last bytes are cleared at open, so that a run cut short never
        // leaves a file that ends as a complete one did (for formats read
        // from their end, as DVI is).
        in_place,
    };

    // Opens for binary reading and writing, creating the file or giving an
    // existing one new contents.  A folder, a pipe or a socket is refused
    // (false).
    bool open(const std::string& path, size_t buffer_size, Rewrite rewrite = Rewrite::replace);
    // Flushes and closes; false if any write since open() failed, the
    // flush included (a full disk, a file size limit).  After a failure the
    // file counts as incomplete until abandon().
    bool close();
    // Closes after a failure (or after a close that failed) and removes
    // the incomplete file (abandon_file), so that a half-written file is
    // never mistaken for a complete one.
    void abandon();
    bool is_open() const { return file_ != nullptr; }
    // The open file is a plain file (not a device).
    bool is_regular() const { return regular_; }
    int descriptor() const { return file_ ? ::fileno(file_) : -1; }

    void put(unsigned char byte) {
        if (pos_ == cap_) flush_buffer();
        buf_[pos_++] = byte;
    }
    void write(const void* src, size_t n) {
        if (n == 0) return;
        if (n <= cap_ - pos_) {
            std::memcpy(buf_.get() + pos_, src, n);
            pos_ += n;
            return;
        }
        write_slow(src, n);
    }
    uint64_t tell() const { return base_ + pos_; }
    bool failed() const { return error_; }

    // Writing in place, for writers that produce many small pieces: room()
    // makes at least n bytes (n at most the buffer size) free and returns
    // where they start; limit() is the end of the buffer; the writer hands
    // back the end of what it wrote with commit() before any other call.
    unsigned char* room(size_t n) {
        if (cap_ - pos_ < n) flush_buffer();
        return buf_.get() + pos_;
    }
    unsigned char* limit() const { return buf_.get() + cap_; }
    void commit(unsigned char* end) { pos_ = static_cast<size_t>(end - buf_.get()); }

private:
    // Opens or creates the file into file_ as open() says.
    bool open_file(const std::string& path, Rewrite rewrite);
    void flush_buffer();
    void write_slow(const void* src, size_t n);

    std::FILE* file_ = nullptr;
    bool regular_ = false;
    bool incomplete_ = false;  // a close failed: abandon() removes the file
    bool cut_at_close_ = false;  // written in place: cut to the new length
    std::string path_;
    std::unique_ptr<unsigned char[]> buf_;
    size_t cap_ = 0;
    size_t pos_ = 0;
    uint64_t base_ = 0;
    bool error_ = false;
};

// Two names of one file: the same text with letter case ignored (as on the
// file systems the program came from), or two paths that lead to the same
// file (./a.dvi and a.dvi, links).
bool same_file(const std::string& a, const std::string& b);

// Removes a file that a failed write left incomplete: a plain file that the
// path leads to is cut to nothing (so that a symbolic link or a further
// hard link does not show the broken contents), and the name itself is
// removed when it is a plain file's.
void abandon_file(const std::string& path);

}  // namespace qv

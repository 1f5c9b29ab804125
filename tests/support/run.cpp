/*
 * Runs the program inside the test process and other tools through a shell, and supplies the
 * scratch directories, environment and files those runs need. Each guard records the old state in
 * its constructor and restores it in its destructor, so nested guards must end in reverse order.
 * Working directory and environment belong to the whole process, so parallel tests must not share
 * one.
 */
#include "run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app.h"
#include "console.h"

namespace fs = std::filesystem;

namespace qvtest {

RunResult run_quorvane(std::vector<std::string> args, std::optional<std::string> stdin_text) {
    args.insert(args.begin(), "quorvane");
    std::vector<const char*> argv;
    // The pointers refer into the strings of args, so args must stay unchanged until the program
    // returns.
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    RunResult r;
    {
        qv::console::Capture capture;
        if (stdin_text) capture.feed(*stdin_text);
        r.status = qv::quorvane_main(static_cast<int>(args.size()), argv.data());
        r.out = capture.out;
        r.err = capture.err;
    }
    return r;
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "qvtest-XXXXXX").string();
    // mkdtemp replaces the X's within pattern itself, so pattern holds the real name only after
    // this call.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void TempDirTest::SetUp() {
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
}

void TempDirTest::TearDown() {
    // This runs before dir_ is destroyed, so the process has left the directory when it is
    // removed.
    std::error_code ec;
    fs::current_path(old_cwd_, ec);
}

CwdGuard::CwdGuard(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }

CwdGuard::~CwdGuard() {
    std::error_code ec;
    fs::current_path(old_, ec);
}

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The value is copied because setenv or unsetenv may invalidate getenv's pointer. A variable
    // set to empty text stays distinct from an unset one.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

EnvGuard::~EnvGuard() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened reads as empty; file_exists tells the two apart.
    if (!in) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << text;
}

bool file_exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

ToolResult run_tool(const std::string& command) {
    ToolResult r;
    // The parentheses make the redirections cover a whole command list, while a redirection inside
    // command is applied later and overrides them.
    std::string line = "( " + command + " ) 2>&1 </dev/null";
    std::FILE* p = ::popen(line.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int status = ::pclose(p);
    r.status = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return r;
}

std::optional<std::string> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The test is <= so that an empty last entry counts: "/bin:" has size 5, and start 5 yields
    // "./" plus the name.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        // An empty entry of PATH means the working directory.
        std::string candidate = (end > start ? dirs.substr(start, end - start) : std::string(".")) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// A single-quoted shell text has no escapes, so each quote closes the text, adds an escaped quote
// and reopens it: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
    std::string r = "'";
    for (char c : text) {
        if (c == '\'')
            r += "'\\''";
        else
            r.push_back(c);
    }
    return r + "'";
}

}  // namespace qvtest

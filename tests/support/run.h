// Running the program and its peers from tests.
//
// run_quorvane calls the program's entry in this process with the console
// captured, so a test sees the exit status, both streams and, afterwards,
// every process-wide record the run left behind (char_records, ...).
// TempDir gives each test its own directory under /tmp; EnvGuard sets or
// clears an environment variable for the life of a scope; run_tool runs an
// external program (dvitype, pktype, tex, ...) through the shell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qvtest {

struct RunResult {
    int status = -1;
    std::string out;  // standard output (the usage text)
    std::string err;  // standard error (banner, progress, warnings, fatal messages)
};

// Runs quorvane with the arguments (without the program name, which is
// added).  `stdin_text` answers the overwrite question; without it the
// program reads no line (end of input).
RunResult run_quorvane(std::vector<std::string> args, std::optional<std::string> stdin_text = {});

// A fresh directory /tmp/qvtest-XXXXXX, removed with its contents when the
// object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of a file in the directory, as text.
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// A test fixture with its own temporary directory that is also the working
// directory while the test runs (the program names files relative to it).
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string file(const std::string& name) const { return dir_.file(name); }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    std::filesystem::path old_cwd_;
};

// Changes the working directory for the life of the object.
class CwdGuard {
public:
    explicit CwdGuard(const std::filesystem::path& dir);
    ~CwdGuard();
    CwdGuard(const CwdGuard&) = delete;
    CwdGuard& operator=(const CwdGuard&) = delete;

private:
    std::filesystem::path old_;
};

// Sets (value given) or removes (no value) an environment variable, and
// puts the old state back at the end of the scope.
class EnvGuard {
public:
    EnvGuard(std::string name, std::optional<std::string> value);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The program's two variables, cleared or set for a scope.
struct QvEnv {
    EnvGuard pk;
    EnvGuard hz;
    QvEnv(std::optional<std::string> pk_path = {}, std::optional<std::string> hz_path = {})
        : pk("QVPKPATH", std::move(pk_path)), hz("QVHZPATH", std::move(hz_path)) {}
};

std::vector<uint8_t> read_file(const std::string& path);
std::string read_text(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
void write_text(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);

struct ToolResult {
    int status = -1;     // the program's exit status, or -1 if it did not exit normally
    std::string output;  // standard output and standard error together
};

// Runs a shell command line, collecting both output streams.
ToolResult run_tool(const std::string& command);

// The full path of a program on PATH, or nothing.
std::optional<std::string> find_program(const std::string& name);

// A text quoted for the shell.
std::string shell_quote(const std::string& text);

// A fatal message as the program prints it.
inline std::string fatal_text(const std::string& message, int line) {
    return message + " (file \"quorvane\", line " + std::to_string(line) + ")\n";
}

}  // namespace qvtest

// Fails the current test (and leaves it) when a program the test needs is
// not installed; otherwise stores its path in `var`.
#define QV_REQUIRE_PROGRAM(var, name)                                                              \
    std::string var;                                                                               \
    do {                                                                                           \
        auto qv_found_ = ::qvtest::find_program(name);                                             \
        ASSERT_TRUE(qv_found_.has_value()) << "required program '" << (name)                       \
                                           << "' is not installed (texlive-binaries provides the " \
                                              "TeX tools)";                                        \
        var = *qv_found_;                                                                          \
    } while (0)

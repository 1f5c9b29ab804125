// The files a run writes, against interruptions, concurrent runs, full
// disks, size limits and odd things in their place, with the program run
// as a process of its own:
// - killed at every write, open, truncation (strace's fault injection), a
//   run never leaves a DVI that a reader takes for complete beside fonts
//   that are not its own;
// - a second run into the same output DVI or font folder waits for the
//   first; racing runs leave one run's complete output, never a mix;
// - a file size limit or a full file system ends the run with a message
//   and status 1 and leaves nothing incomplete;
// - a pipe where a file goes is refused at once;
// - PK and TFM files are replaced alike: permissions kept, hard and
//   symbolic links written through.

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dvi_builder.h"
#include "font_writer.h"
#include "run.h"
#include "tex_tools.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qvtest::Bytes;
using qvtest::DviBuilder;

using qvtest::fatal_text;

// A box with a window, the same for every glyph number.
Bytes window_program() {
    return qvtest::OutlineProgram(256, 256, 1)
        .contour({{30, 30}, {220, 30}, {220, 220}, {30, 220}})
        .contour({{90, 90}, {90, 160}, {160, 160}, {160, 90}})
        .end();
}

// `count` distinct level-1 characters in face A in a Chinese font of
// `points` points: two documents with other sizes have other glyphs.
DviBuilder document(int count, int points) {
    DviBuilder d;
    d.pre().page(1).qvfnt_def(1, points).fnt(1).ziti("A");
    for (int k = 0; k < count; ++k) d.chinese(16 + k / 94, 1 + k % 94);
    d.eop().finish();
    return d;
}

// The files of a run in the test folder: out.dvi, and the PK and TFM
// files of the prefixes given, by name.
using Files = std::map<std::string, std::vector<uint8_t>>;

class RunOutputsTest : public qvtest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        fs::create_directory(file("fonts"));
        qvtest::FontLayout layout;
        for (int k = 0; k < 400; ++k) layout.glyphs.push_back(window_program());
        qvtest::write_file(file("fonts/k.qvz"), qvtest::build_font(layout));
        qvtest::write_text(file("fonts/qvfonts.def"), "k.qvz 1\nk.qvz 1\nk.qvz 1\nk.qvz 1\n");
        qvtest::write_file(file("a.dvi"), document(130, 10).bytes);
        qvtest::write_file(file("b.dvi"), document(200, 12).bytes);
    }

    // The program as a process in the test folder, after `setup` (shell
    // commands: a limit, a tracer); its status (128 + the signal when one
    // ended it) and its messages.
    qvtest::ToolResult exe(const std::string& args, const std::string& setup = "") {
        return qvtest::run_tool("cd " + qvtest::shell_quote(dir().str()) + " && " + setup + " " +
                                qvtest::shell_quote(QV_QUORVANE_EXE) + " " + args + " 2>&1");
    }

    Files files(const std::vector<std::string>& names) {
        Files f;
        for (const std::string& n : names)
            if (qvtest::file_exists(file(n))) f[n] = qvtest::read_file(file(n));
        return f;
    }

    static std::vector<std::string> font_files(const std::string& prefix, int count) {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            const std::string number = "00" + std::to_string(i);
            names.push_back("pk/dpi888/" + prefix + number + ".pk");
            names.push_back("pk/" + prefix + number + ".tfm");
        }
        return names;
    }

    // dvitype takes the file for a document (with the TFMs of `tfm_dir`).
    bool dvitype_accepts(const std::string& dvi, const std::string& tfm_dir) {
        if (!qvtest::file_exists(dvi)) return false;
        const qvtest::DvitypeResult r = qvtest::run_dvitype(dvi, {tfm_dir}, 0);
        return r.status == 0 && r.complaints.empty();
    }

    void remove_outputs() {
        std::error_code ec;
        fs::remove(file("out.dvi"), ec);
        fs::remove_all(file("pk"), ec);
    }

    qvtest::QvEnv env{"pk/dpi$d", "fonts"};
};

// ---------------------------------------------------------------------------
// Killed at any point

TEST_F(RunOutputsTest, AStoppedRunNeverLeavesACompleteDviBesideOtherFonts) {
    QV_REQUIRE_PROGRAM(strace, "strace");
    QV_REQUIRE_PROGRAM(dvitype, "dvitype");
    const std::vector<std::string> names = font_files("tmp", 2);
    // The complete results of both documents, and b's TFMs for dvitype.
    ASSERT_EQ(exe("a.dvi out.dvi -y -q -r600").status, 0);
    Files a = files(names);
    a["out.dvi"] = qvtest::read_file(file("out.dvi"));
    ASSERT_EQ(exe("b.dvi out.dvi -y -q -r600").status, 0);
    Files b = files(names);
    b["out.dvi"] = qvtest::read_file(file("out.dvi"));
    fs::create_directory(file("b-tfm"));
    fs::copy_file(file("pk/tmp000.tfm"), file("b-tfm/tmp000.tfm"));
    fs::copy_file(file("pk/tmp001.tfm"), file("b-tfm/tmp001.tfm"));
    ASSERT_NE(a["pk/dpi888/tmp001.pk"], b["pk/dpi888/tmp001.pk"]);

    // Run b over a's files, stopped by a signal at the k-th call of each
    // system call that touches them, until a run goes through.  SIGKILL
    // leaves what was written; SIGINT, which the run handles, removes what
    // it had not finished: every file is then a's, b's or gone.
    int kills = 0, complete = 0;
    for (const char* signal : {"SIGKILL", "SIGINT"}) {
        const bool handled = signal == std::string("SIGINT");
        for (const char* call : {"openat", "write", "pwrite64", "ftruncate"}) {
            for (int k = 1; k < 200; ++k) {
                SCOPED_TRACE(std::string(signal) + " at " + call + " #" + std::to_string(k));
                remove_outputs();
                ASSERT_EQ(exe("a.dvi out.dvi -y -q -r600").status, 0);
                const qvtest::ToolResult r =
                    exe("b.dvi out.dvi -y -q -r600 2>/dev/null; exit $?",
                        // (A leak checker cannot work under a tracer.)
                        "ASAN_OPTIONS=detect_leaks=0 " + qvtest::shell_quote(strace) + " -qq -o /dev/null -e trace=" +
                            call + " -e inject=" + call + ":signal=" + signal + ":when=" + std::to_string(k));
                const Files left = files(names);
                const bool has_dvi = qvtest::file_exists(file("out.dvi"));
                const bool dvi_b = has_dvi && qvtest::read_file(file("out.dvi")) == b["out.dvi"];
                const bool dvi_a = has_dvi && qvtest::read_file(file("out.dvi")) == a["out.dvi"];
                if (r.status == 0) {
                    EXPECT_TRUE(dvi_b);
                    break;
                }
                ASSERT_EQ(r.status, 128 + (handled ? SIGINT : SIGKILL)) << r.output;
                ++kills;
                if (dvi_b) {
                    // b's DVI is complete: so are all of b's fonts.
                    ++complete;
                    for (const std::string& n : names) EXPECT_TRUE(left.count(n) && left.at(n) == b.at(n)) << n;
                } else if (dvi_a) {
                    // Stopped before b touched anything: a's run is whole.
                    for (const std::string& n : names) EXPECT_TRUE(left.count(n) && left.at(n) == a.at(n)) << n;
                } else {
                    EXPECT_FALSE(dvitype_accepts(file("out.dvi"), file("b-tfm")));
                    EXPECT_FALSE(handled && has_dvi) << "the interrupted run left its DVI";
                }
                if (!handled) continue;
                for (const auto& [n, bytes] : left) EXPECT_TRUE(bytes == a.at(n) || bytes == b.at(n)) << n;
            }
        }
    }
    EXPECT_GT(kills, 20);
    // A kill after the DVI's last byte happens at most at the close calls,
    // which are not among the killed ones.
    EXPECT_EQ(complete, 0);
}

// ---------------------------------------------------------------------------
// Concurrent runs

// Starts the program in the test folder with its messages going to `log`.
pid_t spawn(const std::string& folder, const std::vector<std::string>& args, const std::string& log) {
    std::vector<std::string> all{QV_QUORVANE_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const fs::path old = fs::current_path();
    fs::current_path(folder);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    fs::current_path(old);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_status(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(RunOutputsTest, ASecondRunWaitsForTheLockOfItsDviAndFontFolders) {
    ASSERT_EQ(exe("b.dvi ref.dvi -y -q -r600").status, 0);
    const std::vector<uint8_t> reference = qvtest::read_file(file("ref.dvi"));
    struct Case {
        const char* what;
        const char* locked;      // held by the test while the run starts
        bool dvi_written_first;  // the run gets as far as its DVI's body
    };
    const Case cases[] = {
        {"the output DVI", "out.dvi", false},
        {"the PK folder", "pk/dpi888", true},
        {"the TFM folder", "pk", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qvtest::write_text(file("out.dvi"), "an old file");
        const int fd = ::open(file(c.locked).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        const pid_t pid = spawn(dir().str(), {"b.dvi", "out.dvi", "-y", "-r600"}, file("log"));
        ASSERT_GT(pid, 0);
        const std::string waiting = "Waiting for another run of quorvane to finish with \"";
        bool waits = false;
        for (int i = 0; i < 500 && !waits; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            waits = qvtest::read_text(file("log")).find(waiting) != std::string::npos;
        }
        EXPECT_TRUE(waits) << qvtest::read_text(file("log"));
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the run did not wait";
        // While it waits, the DVI is the old file, or one no reader takes.
        const std::vector<uint8_t> now = qvtest::read_file(file("out.dvi"));
        if (c.dvi_written_first) {
            ASSERT_GT(now.size(), 1u);
            EXPECT_EQ(now[0], 0);
        } else {
            EXPECT_EQ(qvtest::read_text(file("out.dvi")), "an old file");
        }
        ::close(fd);
        EXPECT_EQ(wait_status(pid), 0) << qvtest::read_text(file("log"));
        EXPECT_EQ(qvtest::read_file(file("out.dvi")), reference);
    }
}

TEST_F(RunOutputsTest, RacingRunsLeaveOneCompleteResult) {
    QV_REQUIRE_PROGRAM(pktype, "pktype");
    // The results of each run alone.
    ASSERT_EQ(exe("a.dvi out.dvi -y -q -r600 -pabc").status, 0);
    const Files a_alone = files({"out.dvi"});
    ASSERT_EQ(exe("b.dvi out.dvi -y -q -r600 -pxyz").status, 0);
    const Files b_alone = files({"out.dvi"});
    ASSERT_EQ(exe("a.dvi a-out.dvi -y -q -r600").status, 0);
    const Files a_fonts = files(font_files("tmp", 2));
    ASSERT_EQ(exe("b.dvi b-out.dvi -y -q -r600").status, 0);
    const Files b_fonts = files(font_files("tmp", 2));
    for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        // Two documents into one output DVI.
        const pid_t one = spawn(dir().str(), {"a.dvi", "out.dvi", "-y", "-q", "-r600", "-pabc"}, file("log1"));
        const pid_t two = spawn(dir().str(), {"b.dvi", "out.dvi", "-y", "-q", "-r600", "-pxyz"}, file("log2"));
        EXPECT_EQ(wait_status(one), 0) << qvtest::read_text(file("log1"));
        EXPECT_EQ(wait_status(two), 0) << qvtest::read_text(file("log2"));
        const Files out = files({"out.dvi"});
        EXPECT_TRUE(out == a_alone || out == b_alone);
        // Two documents into one font folder, with the same font names.
        const pid_t three = spawn(dir().str(), {"a.dvi", "a-out.dvi", "-y", "-q", "-r600"}, file("log1"));
        const pid_t four = spawn(dir().str(), {"b.dvi", "b-out.dvi", "-y", "-q", "-r600"}, file("log2"));
        EXPECT_EQ(wait_status(three), 0) << qvtest::read_text(file("log1"));
        EXPECT_EQ(wait_status(four), 0) << qvtest::read_text(file("log2"));
        const Files fonts = files(font_files("tmp", 2));
        EXPECT_TRUE(fonts == a_fonts || fonts == b_fonts) << "the font files mix two runs";
    }
}

// ---------------------------------------------------------------------------
// Limits of the file system

TEST_F(RunOutputsTest, FileSizeLimitEndsTheRunWithAMessage) {
    // A 40000-character page makes a DVI of about 40 KB.
    DviBuilder long_page;
    long_page.pre().fnt_def(0, "cmr10").page(1).fnt(0);
    for (int i = 0; i < 40000; ++i) long_page.set_char('a' + i % 26);
    long_page.eop().finish();
    qvtest::write_file(file("long.dvi"), long_page.bytes);
    ASSERT_EQ(exe("b.dvi ref.dvi -y -q -r600").status, 0);
    const std::vector<uint8_t> reference = qvtest::read_file(file("ref.dvi"));
    const auto pk_size = fs::file_size(file("pk/dpi888/tmp000.pk"));
    ASSERT_GT(pk_size, reference.size());
    const std::string limit = "ulimit -f " + std::to_string((reference.size() + pk_size) / 2 / 1024 + 1) + ";";

    struct Case {
        const char* what;
        std::string args;
        std::vector<uint8_t> old;  // out.dvi before the run
        std::string message;       // empty: the run completes
    };
    const Case cases[] = {
        {"a DVI beyond the limit", "long.dvi out.dvi -y -q -f", {}, fatal_text("Write error on output file!", 1762)},
        {"a small DVI over a large old one", "b.dvi out.dvi -y -q -f -r600", std::vector<uint8_t>(100000, 7), ""},
        {"a PK file beyond the limit", "b.dvi out.dvi -y -q -r600", {}, "Cannot write the PK file!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove_outputs();
        if (!c.old.empty()) qvtest::write_file(file("out.dvi"), c.old);
        const qvtest::ToolResult r = exe(c.args, limit);
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(qvtest::read_file(file("out.dvi")), reference);
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_FALSE(qvtest::file_exists(file("out.dvi")));
        EXPECT_FALSE(qvtest::file_exists(file("pk/dpi888/tmp000.pk")));
    }
}

TEST_F(RunOutputsTest, FullFileSystemLeavesNothingIncomplete) {
    QV_REQUIRE_PROGRAM(pktype, "pktype");
    ASSERT_EQ(exe("b.dvi ref.dvi -y -q -r600").status, 0);
    const auto dvi_size = fs::file_size(file("ref.dvi"));
    const auto pk_size = fs::file_size(file("pk/dpi888/tmp000.pk"));
    ASSERT_GT(pk_size, 0u);
    fs::create_directory(file("small"));
    // A file system with room for the input and the DVI, not for the fonts.
    const std::string options = "size=" + std::to_string(2 * ((dvi_size + 4095) / 4096) * 4096);
    if (::mount("tmpfs", file("small").c_str(), "tmpfs", 0, options.c_str()) != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (not root)";
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount(path.c_str()); }
    } unmount{file("small")};
    fs::copy_file(file("b.dvi"), file("small/b.dvi"));
    struct Case {
        const char* what;
        std::string args;
        std::string message;
    };
    const Case cases[] = {
        {"fonts that do not fit", "cd small && QVPKPATH=pk/dpi\\$d QVHZPATH=../fonts", "Cannot write the PK file!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const qvtest::ToolResult r = qvtest::run_tool("cd " + qvtest::shell_quote(dir().str()) + " && " + c.args +
                                                      " " + qvtest::shell_quote(QV_QUORVANE_EXE) +
                                                      " b.dvi out.dvi -y -q -r600 2>&1");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_FALSE(qvtest::file_exists(file("small/out.dvi")));
        for (const std::string& n : font_files("tmp", 2)) {
            if (!qvtest::file_exists(file("small/" + n)) || !n.ends_with(".pk")) continue;
            EXPECT_EQ(qvtest::run_tool("timeout 10 " + pktype + " " + qvtest::shell_quote(file("small/" + n))).status, 0)
                << n << " is incomplete";
        }
    }
}

// ---------------------------------------------------------------------------
// Things that are not files

TEST_F(RunOutputsTest, APipeWhereAFileGoesIsRefusedAtOnce) {
    ASSERT_EQ(exe("b.dvi out.dvi -y -q -r600").status, 0);
    struct Case {
        const char* what;
        const char* fifo;
        std::string args;
        std::string message;
    };
    const Case cases[] = {
        {"output DVI, -y", "pipe.dvi", "b.dvi pipe.dvi -y -q", "Can't open output file \"pipe.dvi\"!\n"},
        {"output DVI, the question", "pipe.dvi", "b.dvi pipe.dvi -q", "Can't open output file \"pipe.dvi\"!\n"},
        {"PK file", "pk/dpi888/tmp001.pk", "b.dvi out.dvi -y -q -r600", fatal_text("Cannot create the PK file!", 1289)},
        {"TFM file", "pk/tmp000.tfm", "b.dvi out.dvi -y -q -r600", fatal_text("Cannot create the TFM file!", 1297)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove(file(c.fifo), ec);
        ASSERT_EQ(::mkfifo(file(c.fifo).c_str(), 0644), 0);
        const qvtest::ToolResult r = exe(c.args + " </dev/null", "timeout 20");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_EQ(r.output, c.message);
        EXPECT_TRUE(fs::is_fifo(file(c.fifo)));
        fs::remove(file(c.fifo));
        EXPECT_FALSE(qvtest::file_exists(file("out.dvi")) && c.fifo != std::string("pipe.dvi"));
    }
    // A character device takes the output as before.
    const qvtest::ToolResult r = exe("b.dvi /dev/null -y -q -r600");
    EXPECT_EQ(r.status, 0) << r.output;
}

// ---------------------------------------------------------------------------
// PK and TFM files replaced alike

TEST_F(RunOutputsTest, PkAndTfmFilesKeepPermissionsAndLinks) {
    ASSERT_EQ(exe("b.dvi out.dvi -y -q -r600").status, 0);
    const Files reference = files(font_files("tmp", 1));
    for (const char* name : {"pk/dpi888/tmp000.pk", "pk/tmp000.tfm"}) {
        const std::string path = file(name);
        const std::vector<uint8_t>& fresh = reference.at(name);
        SCOPED_TRACE(name);
        // Permissions 0600.
        qvtest::write_text(path, "old");
        ::chmod(path.c_str(), 0600);
        ASSERT_EQ(exe("b.dvi out.dvi -y -q -r600").status, 0);
        struct stat st {};
        ::stat(path.c_str(), &st);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(qvtest::read_file(path), fresh);
        // A second hard link sees the new contents.
        fs::remove(path);
        qvtest::write_text(file("linked"), "old");
        fs::create_hard_link(file("linked"), path);
        ASSERT_EQ(exe("b.dvi out.dvi -y -q -r600").status, 0);
        EXPECT_EQ(qvtest::read_file(file("linked")), fresh);
        EXPECT_EQ(fs::hard_link_count(path), 2u);
        fs::remove(file("linked"));
        // A symbolic link stays one; its target gets the contents.
        fs::remove(path);
        qvtest::write_text(file("target"), "old");
        fs::create_symlink(file("target"), path);
        ASSERT_EQ(exe("b.dvi out.dvi -y -q -r600").status, 0);
        EXPECT_TRUE(fs::is_symlink(path));
        EXPECT_EQ(qvtest::read_file(file("target")), fresh);
        fs::remove(path);
        fs::remove(file("target"));
    }
}

TEST_F(RunOutputsTest, TheTfmPathNeverReplacesTheInputOrOutput) {
    const std::vector<uint8_t> input = qvtest::read_file(file("b.dvi"));
    const std::string refused = fatal_text("The TFM file would replace the input or output file!", 1299);
    struct Case {
        const char* what;
        std::string args;
        std::string input_name;  // the input DVI, which must keep its bytes
        const char* link;        // made a symbolic link to the input first
    };
    const Case cases[] = {
        {"the input is the TFM path", "-pabc pk/abc000.tfm out.dvi", "pk/abc000.tfm", nullptr},
        {"the output is the TFM path", "b.dvi pk/tmp000.tfm", "b.dvi", nullptr},
        {"an old TFM that links to the input", "b.dvi out.dvi", "b.dvi", "pk/tmp000.tfm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove_outputs();
        fs::create_directories(file("pk/dpi888"));
        qvtest::write_file(file(c.input_name), input);
        if (c.link) fs::create_symlink(file(c.input_name), file(c.link));
        const qvtest::ToolResult r = exe(c.args + " -y -q -r600");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, refused);
        EXPECT_EQ(qvtest::read_file(file(c.input_name)), input);
        EXPECT_FALSE(qvtest::file_exists(file("out.dvi")));
    }
}

// ---------------------------------------------------------------------------
// Prefixes

TEST_F(RunOutputsTest, APrefixNamesFilesInTheFontFoldersOnly) {
    struct Case {
        const char* what;
        std::string prefix;
        std::string name;  // of the temporary fonts; empty: refused
    };
    const Case cases[] = {
        {"Chinese letters", "\u4e2d\u6587", "\u4e2d\u6587"},
        {"cut after 5 characters", "\u4e2d\u6587\u5b57\u4f53\u6d4b\u8bd5", "\u4e2d\u6587\u5b57\u4f53\u6d4b"},
        {"the parent folder", "../", ""},
        {"a folder below", "a/b", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove_outputs();
        const qvtest::ToolResult r = exe("b.dvi out.dvi -y -q -r600 " + qvtest::shell_quote("-p" + c.prefix));
        if (c.name.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.output.rfind("Invalid prefix (letters and digits only)!\n", 0), 0u) << r.output;
            EXPECT_FALSE(fs::exists(file("pk")));
            EXPECT_FALSE(qvtest::file_exists(file("out.dvi")));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(qvtest::file_exists(file("pk/dpi888/" + c.name + "000.pk")));
        EXPECT_TRUE(qvtest::file_exists(file("pk/" + c.name + "001.tfm")));
        const std::vector<uint8_t> dvi = qvtest::read_file(file("out.dvi"));
        const std::string text = c.name + "000";
        const std::vector<uint8_t> font_name(text.begin(), text.end());
        EXPECT_NE(std::search(dvi.begin(), dvi.end(), font_name.begin(), font_name.end()), dvi.end());
    }
}

}  // namespace

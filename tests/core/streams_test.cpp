// Output streams giving files that are already there new contents, in both
// ways: the new contents reach every name of the file, its permissions stay,
// a file that may not be written is refused, and a file rewritten in place
// never looks complete while it is being written.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "run.h"
#include "streams.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using Rewrite = OutputStream::Rewrite;

std::string contents(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void put(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

unsigned permissions(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 0777;
}

class OutputRewrite : public qvtest::TempDirTest, public ::testing::WithParamInterface<Rewrite> {
protected:
    // Writes text through an OutputStream with a buffer smaller than the
    // text, so that the file is written in several pieces.
    bool rewrite(const std::string& path, const std::string& text) {
        OutputStream out;
        if (!out.open(path, 7, GetParam())) return false;
        out.write(text.data(), text.size());
        return out.close();
    }
};

TEST_P(OutputRewrite, GetsExactlyTheNewContentsAndKeepsItsPermissions) {
    // Old contents longer and shorter than the new ones.
    for (const std::string& old : {std::string(5000, 'o'), std::string("ol")}) {
        const std::string path = file("out.dvi");
        put(path, old);
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        ASSERT_TRUE(rewrite(path, "new contents"));
        EXPECT_EQ(contents(path), "new contents");
        EXPECT_EQ(permissions(path), 0640u);
    }
}

TEST_P(OutputRewrite, EveryNameOfTheFileSeesTheNewContents) {
    // A hard link and a symbolic link: both must lead to the new contents,
    // and the symbolic link must stay a link.
    const std::string target = file("target.dvi");
    const std::string hard = file("hard.dvi");
    const std::string soft = file("soft.dvi");
    put(target, "old old old old old old old");
    ASSERT_EQ(::link(target.c_str(), hard.c_str()), 0);
    ASSERT_EQ(::symlink("target.dvi", soft.c_str()), 0);

    ASSERT_TRUE(rewrite(hard, "through the hard link"));
    EXPECT_EQ(contents(target), "through the hard link");

    ASSERT_TRUE(rewrite(soft, "via the symbolic link"));
    EXPECT_TRUE(fs::is_symlink(soft));
    EXPECT_EQ(contents(target), "via the symbolic link");
    EXPECT_EQ(contents(hard), "via the symbolic link");
}

TEST_P(OutputRewrite, ReadOnlyFileIsRefusedAndKept) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
    const std::string path = file("locked.dvi");
    put(path, "keep me");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_FALSE(rewrite(path, "replaced"));
    EXPECT_EQ(contents(path), "keep me");
}

INSTANTIATE_TEST_SUITE_P(BothWays, OutputRewrite, ::testing::Values(Rewrite::replace, Rewrite::in_place),
                         [](const auto& info) { return info.param == Rewrite::replace ? "Replace" : "InPlace"; });

TEST(OutputRewriteInPlace, FileNeverEndsAsTheOldOneDidWhileBeingWritten) {
    // A DVI file is judged complete by its end (post_post, the id byte and
    // the 223s).  Once the stream is open, before a byte is written, that
    // end must be gone, so that a run killed half-way leaves a file that
    // every reader rejects; the rest stays until it is written over.
    qvtest::TempDir dir;
    const std::string path = dir.file("out.dvi");
    const std::string old = std::string(100, 'x') + "\xf9\x00\x00\x00\x2a\x02\xdf\xdf\xdf\xdf";
    put(path, old);
    OutputStream out;
    ASSERT_TRUE(out.open(path, 64, Rewrite::in_place));
    const std::string during = contents(path);
    ASSERT_EQ(during.size(), old.size());
    EXPECT_EQ(during.substr(0, old.size() - 16), old.substr(0, old.size() - 16));
    EXPECT_EQ(during.substr(old.size() - 16), std::string(16, '\0'));
    out.write("new", 3);
    EXPECT_TRUE(out.close());
    EXPECT_EQ(contents(path), "new");
}

}  // namespace
}  // namespace qv

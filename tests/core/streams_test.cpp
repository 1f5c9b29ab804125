// Output streams rewriting files that are already there: the new contents
// reach every name of the file, its permissions stay, and a file that may
// not be written is refused.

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

std::string contents(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void put(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// Writes text through an OutputStream with a buffer smaller than the text,
// so that the file is written in several pieces.
bool rewrite(const std::string& path, const std::string& text) {
    OutputStream out;
    if (!out.open(path, 7)) return false;
    out.write(text.data(), text.size());
    return out.close();
}

unsigned permissions(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 0777;
}

class OutputRewrite : public qvtest::TempDirTest {};

TEST_F(OutputRewrite, PlainFileGetsNewContentsAndKeepsItsPermissions) {
    const std::string path = file("out.dvi");
    put(path, std::string(5000, 'o'));
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(rewrite(path, "new contents"));
    EXPECT_EQ(contents(path), "new contents");
    EXPECT_EQ(permissions(path), 0640u);
}

TEST_F(OutputRewrite, EveryNameOfTheFileSeesTheNewContents) {
    // A hard link and a symbolic link: both must lead to the new contents,
    // and the symbolic link must stay a link.
    const std::string target = file("target.dvi");
    const std::string hard = file("hard.dvi");
    const std::string soft = file("soft.dvi");
    put(target, "old old old old");
    ASSERT_EQ(::link(target.c_str(), hard.c_str()), 0);
    ASSERT_EQ(::symlink("target.dvi", soft.c_str()), 0);

    ASSERT_TRUE(rewrite(hard, "through the hard link"));
    EXPECT_EQ(contents(target), "through the hard link");

    ASSERT_TRUE(rewrite(soft, "through the symbolic link"));
    EXPECT_TRUE(fs::is_symlink(soft));
    EXPECT_EQ(contents(target), "through the symbolic link");
    EXPECT_EQ(contents(hard), "through the symbolic link");
}

TEST_F(OutputRewrite, ReadOnlyFileIsRefusedAndKept) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
    const std::string path = file("locked.dvi");
    put(path, "keep me");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_FALSE(rewrite(path, "replaced"));
    EXPECT_EQ(contents(path), "keep me");
}

}  // namespace
}  // namespace qv

// Where frameio::find_name says a name leads, checked against what the
// kernel's own lookup finds (stat), and which other users' objects on the
// way it refuses.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include "frameio/process/file_identity.hpp"
#include "frameio/process/trusted_names.hpp"
#include "unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
using frameio::foreign_object;

class TrustedNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/trusted-names-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "d" / "e");
        std::ofstream(root_ / "d" / "e" / "file") << "x";
        directory_ = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(directory_, 0);
    }
    void TearDown() override
    {
        ::close(directory_);
        fs::remove_all(root_);
    }

    fs::path root_;
    int directory_ = -1;
};

// Each name's end as the kernel finds it, by following every link itself.
TEST_F(TrustedNames, FollowsLinksToWhereTheKernelWould)
{
    fs::create_symlink("d/e/file", root_ / "relative");
    fs::create_symlink(root_ / "d" / "e" / "file", root_ / "absolute");
    fs::create_symlink("relative", root_ / "chain");
    fs::create_symlink("d/e/../e//file", root_ / "dots");
    fs::create_symlink("d/e", root_ / "into");
    fs::create_symlink("d/e/missing", root_ / "dangling");
    struct follow_case {
        const char* name;
        bool through_link;
        const char* missing;  // the name left to make, for a link to no file
    };
    const follow_case cases[] = {
        {"d/e/file", false, nullptr}, {"relative", true, nullptr}, {"absolute", true, nullptr},
        {"chain", true, nullptr},     {"dots", true, nullptr},     {"into/file", false, nullptr},
        {"dangling", true, "missing"}, {"new", false, "new"},
    };
    for (const follow_case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = frameio::find_name(directory_, c.name, {});
        ASSERT_TRUE(found) << found.error().number;
        EXPECT_EQ(found->through_link, c.through_link);
        if (c.missing != nullptr) {
            EXPECT_FALSE(found->exists);
            EXPECT_STREQ(found->name, c.missing);
            continue;
        }
        struct stat by_kernel {};
        ASSERT_EQ(::stat((root_ / c.name).c_str(), &by_kernel), 0);
        ASSERT_TRUE(found->exists);
        EXPECT_TRUE(frameio::same_file(found->status, by_kernel));
        struct stat by_name {};
        ASSERT_EQ(::fstatat(found->directory, found->name, &by_name, AT_SYMLINK_NOFOLLOW), 0);
        EXPECT_TRUE(frameio::same_file(by_name, by_kernel));
    }
}

// A name as long as the kernel takes (PATH_MAX less its terminating zero) is
// found; one byte more is refused, as by the kernel.
TEST_F(TrustedNames, TakesNamesAsLongAsTheKernelDoes)
{
    constexpr std::size_t longest_length = PATH_MAX - 1;
    const std::string component(200, 'n');
    fs::path deep = root_;
    std::size_t depth = 0;
    for (; (depth + 1) * (component.size() + 1) < longest_length; ++depth) {
        deep /= component;
    }
    fs::create_directories(deep);
    // "./" repeated in front, and a "/" behind where one byte is left over.
    const std::size_t named = depth * (component.size() + 1) - 1;
    std::string longest;
    for (std::size_t i = 0; i < (longest_length - named) / 2; ++i) {
        longest.append("./");
    }
    for (std::size_t i = 0; i < depth; ++i) {
        longest.append(component).append(i + 1 < depth ? "/" : "");
    }
    if (longest.size() < longest_length) {
        longest.append("/");
    }
    ASSERT_EQ(longest.size(), longest_length);
    struct stat by_kernel {};
    ASSERT_EQ(::fstatat(directory_, longest.c_str(), &by_kernel, 0), 0);
    const auto found = frameio::find_name(directory_, longest.c_str(), {});
    ASSERT_TRUE(found) << found.error().number;
    EXPECT_TRUE(frameio::same_file(found->status, by_kernel));
    const std::string too_long = std::string("./").append(longest);
    EXPECT_NE(::fstatat(directory_, too_long.c_str(), &by_kernel, 0), 0);
    const auto refused = frameio::find_name(directory_, too_long.c_str(), {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().number, ENAMETOOLONG);
}

TEST_F(TrustedNames, EndlessLinksFailAsTheKernelsDo)
{
    fs::create_symlink("loop", root_ / "loop");
    const auto found = frameio::find_name(directory_, "loop", {});
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().number, ELOOP);
}

// A pipe has no name: it is reached through /proc alone.
TEST_F(TrustedNames, ReachesAPipeThroughProc)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    fs::create_symlink("/proc/self/fd/" + std::to_string(ends[1]), root_ / "pipe");
    const auto found = frameio::find_name(directory_, "pipe", {});
    ::close(ends[0]);
    ::close(ends[1]);
    ASSERT_TRUE(found) << found.error().number;
    EXPECT_TRUE(found->exists);
    EXPECT_TRUE(S_ISFIFO(found->status.st_mode));
    EXPECT_EQ(found->directory, -1);
}

// Another user's link anywhere on the way, the directories' among them, or
// their FIFO at the end, is refused; their regular file or directory only
// where the owner must be trusted too.
TEST_F(TrustedNames, RefusesAnotherUsersObjects)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to give objects away";
    }
    fs::create_symlink("d/e/file", root_ / "theirs");
    test_support::give_away(root_ / "theirs");
    fs::create_symlink("theirs", root_ / "mine_to_theirs");
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0666), 0);
    test_support::give_away(root_ / "fifo");
    std::ofstream(root_ / "their_file") << "x";
    test_support::give_away(root_ / "their_file");
    fs::create_symlink("d/e", root_ / "their_way");
    test_support::give_away(root_ / "their_way");
    fs::create_directory(root_ / "their_directory");
    std::ofstream(root_ / "their_directory" / "file") << "x";
    test_support::give_away(root_ / "their_directory");
    struct refusal_case {
        const char* name;
        bool owner_too;
        foreign_object expected;
    };
    const refusal_case cases[] = {
        {"theirs", false, foreign_object::link},         {"mine_to_theirs", false, foreign_object::link},
        {"fifo", false, foreign_object::fifo},           {"their_file", true, foreign_object::file},
        {"their_file", false, foreign_object::none},     {"their_way/file", false, foreign_object::link},
        {"their_way/new", false, foreign_object::link},  {"their_directory", true, foreign_object::file},
        {"their_directory/file", false, foreign_object::none},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.owner_too ? ", owner too" : ""));
        const auto found = frameio::find_name(directory_, c.name, {}, c.owner_too);
        if (c.expected == foreign_object::none) {
            EXPECT_TRUE(found);
            continue;
        }
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().number, EPERM);
        EXPECT_EQ(found.error().foreign, c.expected);
    }
    // The frame's owner may be trusted beside the user.
    EXPECT_TRUE(frameio::find_name(directory_, "theirs", {.also = test_support::unprivileged_id}, true));
}

}  // namespace

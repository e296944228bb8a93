/*
 * Checks three disk-backed pieces, each inside a fresh temporary directory: the durable write
 * helper, the file configuration store and the allowed-users file. TemporaryDirectory creates the
 * directory and removes it with all its contents when the test ends, even when an ASSERT leaves
 * early. contentOf turns "file missing" into the string "<absent>", so whole-content checks are
 * plain string comparisons. The crash case forks, and the child dies inside the beforeRename hook,
 * so only the child is lost and the parent can inspect what is left on disk.
 */
#include "filter/linux/allowed_users.h"
#include "filter/linux/configuration_store.h"
#include "filter/linux/durable_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvo::filtersvc {
namespace {

namespace fs = std::filesystem;

class TemporaryDirectory {
public:
    // mkdtemp fills in the XXXXXX in place, so the pattern has to be a writable string.
    TemporaryDirectory()
    {
        std::string pattern = (fs::temp_directory_path() / "halvo-store-XXXXXX").string();
        _path = ::mkdtemp(pattern.data());
    }
    ~TemporaryDirectory() { fs::remove_all(_path); }
    std::string path() const { return _path; }
    std::string file(const std::string &name) const { return _path + "/" + name; }

private:
    std::string _path;
};

// readFile yields a result holding an optional. The outer value() takes the success case, and an
// empty optional, meaning no such file, becomes "<absent>".
std::string contentOf(const std::string &path)
{
    return readFile(path).value().value_or("<absent>");
}

// Two writes to one path. The second one must replace the content and apply the requested mode.
TEST(DurableFile, replacesContentAndLeavesNoTemporaryFile)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("configuration.json");
    ASSERT_TRUE(writeFileDurably(path, "old\n"));
    ASSERT_TRUE(writeFileDurably(path, "new\n", {.mode = 0640, .beforeRename = {}}));
    EXPECT_EQ(contentOf(path), "new\n");
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Masking with 0777 drops the file-type bits from st_mode, leaving only the permission bits to
    // compare with 0640.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // Exactly one entry in the directory means the temporary file used during the write did not
    // stay behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    EXPECT_EQ(readFile(dir.file("missing")).value(), std::nullopt);
}

// The parent writes "old", and a forked child starts writing 1 MiB but is killed by its hook
// before the rename. Exit status 9 proves the hook ran.
TEST(DurableFile, aCrashBeforeTheRenameLeavesTheOldFile)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("configuration.json");
    ASSERT_TRUE(writeFileDurably(path, "old\n"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The process dies with the new content complete on disk but not yet in place.
        (void)writeFileDurably(path, std::string(1 << 20, 'n'), {.mode = 0600, .beforeRename = [] { ::_exit(9); }});
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 9);
    EXPECT_EQ(contentOf(path), "old\n");
    // A later write still works beside the orphaned temporary file.
    ASSERT_TRUE(writeFileDurably(path, "newer\n"));
    EXPECT_EQ(contentOf(path), "newer\n");
}

// The parent directory does not exist, so the write must fail, and the error's detail has to carry
// the system's own reason text.
TEST(DurableFile, reportsWhyItFailed)
{
    const auto written = writeFileDurably("/nonexistent-dir-halvo/configuration.json", "x");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().detail.find("No such file or directory"), std::string::npos);
}

// Saving and loading must give back equal JSON. A truncated file must then load as "nothing" and
// be moved aside under the ".unreadable" suffix.
TEST(FileConfigurationStore, roundTripsAndSetsAsideAnUnreadableFile)
{
    TemporaryDirectory dir;
    FileConfigurationStore store(dir.path());
    EXPECT_EQ(store.load().value(), std::nullopt);
    const nlohmann::json configuration = {{"enabled", true}, {"localizedDescription", "Halvo"},
                                          {"providerConfiguration", {{"vendorConfiguration", {{"domains", {"a.b"}}}}}}};
    ASSERT_TRUE(store.save(configuration));
    EXPECT_EQ(store.load().value(), configuration);

    std::ofstream(store.path()) << "{\"enabled\": tru";
    EXPECT_EQ(store.load().value(), std::nullopt);
    EXPECT_EQ(contentOf(store.path() + ".unreadable"), "{\"enabled\": tru");
    // The unreadable file is renamed rather than copied, so nothing remains under the original
    // path.
    EXPECT_FALSE(fs::exists(store.path()));
}

// The file stores one "uid name" line per user, in the order they were granted. Granting a uid
// twice must not write a second line.
TEST(FileAllowedUsers, grantsAndRevokesByUid)
{
    TemporaryDirectory dir;
    FileAllowedUsers users(dir.path());
    EXPECT_FALSE(users.isAllowed(1000));
    ASSERT_TRUE(users.allow(1000, "ada"));
    ASSERT_TRUE(users.allow(1000, "ada")); // once is enough
    ASSERT_TRUE(users.allow(1002, "lin"));
    EXPECT_EQ(contentOf(dir.file("allowed-users")), "1000 ada\n1002 lin\n");
    EXPECT_TRUE(users.isAllowed(1000));
    EXPECT_FALSE(users.isAllowed(1001));
    ASSERT_TRUE(users.revoke(1000));
    EXPECT_FALSE(users.isAllowed(1000));
    EXPECT_TRUE(users.isAllowed(1002));

    // Lines that do not parse, and the negative uid, are skipped, so only 1003 is read back.
    std::ofstream(dir.file("allowed-users")) << "garbage line\n-5 neg\n1003 ok\n";
    EXPECT_EQ(users.read().value(), (std::set<uid_t>{1003}));
}

} // namespace
} // namespace halvo::filtersvc

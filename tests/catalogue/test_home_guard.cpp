// Every catalogue test runs with HOME pointing into a throw-away folder, so a
// test that forgets its own TempHome still never writes the real data folder
// (~/Documents/Bellwick). Tests that touch files keep their own TempHome for
// a clean folder each.
#include "test_options_temphome.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// A static rather than a member of the environment: a death test's child
// ends with std::exit, which still runs static destructors, so its copy of
// the folder is removed too.
std::optional<TempHome> GuardHome;

class ThrowAwayHome : public testing::Environment {
public:
    void SetUp() override { GuardHome.emplace(); }
    void TearDown() override { GuardHome.reset(); }
};

[[maybe_unused]] testing::Environment* const Registered =
    testing::AddGlobalTestEnvironment(new ThrowAwayHome);

} // namespace

TEST(TestHome, IsAThrowAwayFolderForTheWholeRun) {
    ASSERT_TRUE(GuardHome.has_value());
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(std::filesystem::path(home), GuardHome->path());
    EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), nullptr);
}

#include "platform/linux/portal_grant_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace tavolu {
namespace {

class PortalGrantStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavolu-grants.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path root_;
};

TEST_F(PortalGrantStoreTest, KeepsTheLatestTokenPerDisplayPrivately) {
  PortalGrantStore store(root_ / "tavolu");
  EXPECT_FALSE(store.load(7));
  store.keep(7, "token-a");
  store.keep(9, "token-b");
  store.keep(7, "token-c");  // the portal hands out a new token with every session
  EXPECT_EQ(store.load(7), "token-c");
  EXPECT_EQ(store.load(9), "token-b");
  struct stat st {};
  ASSERT_EQ(stat((root_ / "tavolu").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second store on the same directory (a later process) sees the grant.
  EXPECT_EQ(PortalGrantStore(root_ / "tavolu").load(7), "token-c");
}

TEST_F(PortalGrantStoreTest, DamagedOrUnwritableStoreMeansNoGrant) {
  PortalGrantStore store(root_ / "tavolu");
  store.keep(1, "");            // not a token
  store.keep(2, "two\nlines");  // not a token
  EXPECT_FALSE(store.load(1));
  EXPECT_FALSE(store.load(2));
  std::filesystem::create_directories(root_ / "tavolu");
  std::ofstream(root_ / "tavolu" / "screencast-display-3") << "\x01\x02garbage\n";
  EXPECT_FALSE(store.load(3));
  // A store whose directory cannot be made keeps nothing and does not fail.
  std::ofstream(root_ / "file") << "x";
  PortalGrantStore blocked(root_ / "file" / "tavolu");
  blocked.keep(4, "token");
  EXPECT_FALSE(blocked.load(4));
}

TEST_F(PortalGrantStoreTest, DefaultDirectoryFollowsXdgStateHome) {
  std::string saved = getenv("XDG_STATE_HOME") ? getenv("XDG_STATE_HOME") : "";
  setenv("XDG_STATE_HOME", root_.c_str(), 1);
  EXPECT_EQ(PortalGrantStore().directory(), root_ / "tavolu");
  setenv("XDG_STATE_HOME", "relative/path", 1);  // not absolute: ignored, as XDG says
  EXPECT_NE(PortalGrantStore().directory(), std::filesystem::path("relative/path/tavolu"));
  if (saved.empty())
    unsetenv("XDG_STATE_HOME");
  else
    setenv("XDG_STATE_HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace tavolu

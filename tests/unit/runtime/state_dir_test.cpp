#include "runtime/state_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/state_files.h"
#include "test_env.h"

namespace tavrin {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(StateDir, LocationFollowsTheEnvironment) {
  ScopedEnv env;
  env.set("LOCALAPPDATA", "/data/local ");  // used as it is, not trimmed
  EXPECT_EQ(state_dir(), "/data/local /tavrin-record");
  env.unset("LOCALAPPDATA");
  env.set("XDG_STATE_HOME", "/xdg/state");
  EXPECT_EQ(state_dir(), "/xdg/state/tavrin-record");
  env.set("XDG_STATE_HOME", "relative/state");  // not absolute: ignored
  env.set("HOME", "/home/u");
  EXPECT_EQ(state_dir(), "/home/u/.local/state/tavrin-record");
  env.unset("XDG_STATE_HOME");
  env.unset("HOME");
  env.set("TMPDIR", "/scratch");
  EXPECT_EQ(state_dir(), "/scratch/tavrin-record-" + std::to_string(::geteuid()));
  // Not there yet: nothing can be written into it, so the path stands.
  EXPECT_EQ(state_file("daemon.port"), "/scratch/tavrin-record-" + std::to_string(::geteuid()) + "/daemon.port");
  env.unset("TMPDIR");
  EXPECT_EQ(temp_file("x.txt"), "/tmp/x.txt");
}

TEST(StateDir, CreateMakesAPrivateDirectory) {
  TempDir dir;
  ScopedEnv env;
  env.set("LOCALAPPDATA", dir.path + "/a/b");
  ASSERT_TRUE(create_state_dir());
  struct stat st;
  ASSERT_EQ(::stat(state_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(create_state_dir());  // already there
}

TEST(StateDir, OnlyADirectoryOfOurOwnAloneHoldsState) {
  struct Case { const char* name; mode_t mode; bool other_owner; bool usable; };
  const Case cases[] = {
      {"private", 0700, false, true},
      {"readable by others", 0755, false, true},
      {"group-writable", 0770, false, false},
      {"world-writable", 0777, false, false},
      {"world-writable and sticky", 01777, false, false},
      {"another user's", 0700, true, false},
  };
  for (const auto& c : cases) {
    if (c.other_owner && ::geteuid() != 0) continue;  // only root can give a directory away
    SCOPED_TRACE(c.name);
    TempDir tmp;
    ScopedEnv env;
    // HOME unset: the place under the temporary directory, which anyone could have made first.
    env.unset("LOCALAPPDATA");
    env.unset("XDG_STATE_HOME");
    env.unset("HOME");
    env.set("TMPDIR", tmp.path);
    const std::string dir = state_dir();
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    if (c.other_owner) {
      ASSERT_EQ(::chown(dir.c_str(), 4242, 4242), 0);
    }
    test::write_file(dir + "/failsum-1.json", "{}");
    if (c.other_owner) {
      ASSERT_EQ(::chown((dir + "/failsum-1.json").c_str(), ::geteuid(), 4242), 0);
    }

    EXPECT_EQ(create_state_dir(), c.usable);
    EXPECT_EQ(state_file("failsum-1.json").empty(), !c.usable);
    // Every cache reads as absent and nothing is written.
    EXPECT_EQ(read_state_text(state_file("failsum-1.json")).has_value(), c.usable);
    write_state_text(state_file("no-progress.json"), "x");
    EXPECT_EQ(test::read_file(dir + "/no-progress.json").has_value(), c.usable);
  }
}

// A link in the place of the state directory is refused whatever it points to: in a shared
// temporary directory anyone can plant one that leads into a directory of ours.
TEST(StateDir, ALinkInItsPlaceIsNeverFollowed) {
  TempDir tmp;
  ScopedEnv env;
  env.unset("LOCALAPPDATA");
  env.unset("XDG_STATE_HOME");
  env.unset("HOME");
  env.set("TMPDIR", tmp.path);
  const std::string target = tmp.path + "/ours";
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(target.c_str(), state_dir().c_str()), 0);

  EXPECT_FALSE(state_dir_usable());
  EXPECT_FALSE(create_state_dir());
  EXPECT_TRUE(state_file("failsum-1.json").empty());
  write_state_text(state_file("failsum-1.json"), "{}");
  EXPECT_FALSE(test::read_file(target + "/failsum-1.json").has_value());
}

TEST(StateDir, UsableWhenOursOrWhenItCanBeMade) {
  TempDir tmp;
  ScopedEnv env;
  env.set("LOCALAPPDATA", tmp.path + "/a/b");
  EXPECT_TRUE(state_dir_usable());  // missing, and its parents can be made
  ASSERT_TRUE(create_state_dir());
  EXPECT_TRUE(state_dir_usable());
  ASSERT_EQ(::chmod(state_dir().c_str(), 0777), 0);
  EXPECT_FALSE(state_dir_usable());
  // A file where a parent directory should be: nothing can be made there.
  test::write_file(tmp.path + "/file", "x");
  env.set("LOCALAPPDATA", tmp.path + "/file/below");
  EXPECT_FALSE(state_dir_usable());
}

}  // namespace
}  // namespace tavrin

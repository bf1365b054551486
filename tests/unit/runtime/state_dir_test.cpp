#include "runtime/state_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

TEST(StateDir, FilesAreWrittenReplacedAndAppended) {
  TempDir dir;
  std::string path = dir.file("failsum-1.json");
  EXPECT_FALSE(read_state_text(path));
  write_state_text(path, "a much longer first content");
  write_state_text(path, "short");
  EXPECT_EQ(read_state_text(path), "short");
  append_state_text(path, "\nline");
  EXPECT_EQ(read_state_text(path), "short\nline");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string appended = dir.file("shown.txt");
  append_state_text(appended, "k1\n");
  append_state_text(appended, "k2\n");
  EXPECT_EQ(read_state_text(appended), "k1\nk2\n");
}

TEST(StateDir, UnusableFilesReadAsAbsentAndAreNotWritten) {
  TempDir dir;
  test::write_file(dir.file("bad.json"), "{\"a\":\xFF}");
  EXPECT_FALSE(read_state_text(dir.file("bad.json")));

  // A link is never followed, for reading or writing.
  test::write_file(dir.file("target"), "secret");
  ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
  EXPECT_FALSE(read_state_text(dir.file("link")));
  write_state_text(dir.file("link"), "overwritten");
  append_state_text(dir.file("link"), "appended");
  EXPECT_EQ(test::read_file(dir.file("target")), "secret");

  // A FIFO or a directory in place of a file neither blocks nor counts as content.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(read_state_text(dir.file("fifo")));
  write_state_text(dir.file("fifo"), "x");
  EXPECT_FALSE(read_state_text(dir.path));

  // Writing into a directory that does not exist fails silently.
  write_state_text(dir.file("missing/x.json"), "x");
  EXPECT_FALSE(read_state_text(dir.file("missing/x.json")));
}

TEST(StateDir, Keys) {
  // Known digests: SHA-1 of "" and "abc"; FNV-1a of "" (the offset basis) and "a".
  EXPECT_EQ(namespace_key(""), "da39a3ee");
  EXPECT_EQ(namespace_key("abc"), "a9993e36");
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(hex16(fnv1a_64("a")), "af63dc4c8601ec8c");
  EXPECT_EQ(hex16(0x1), "0000000000000001");
}

}  // namespace
}  // namespace tavrin

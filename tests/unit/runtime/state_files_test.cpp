#include "runtime/state_files.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <set>
#include <thread>

#include "test_env.h"

namespace tavrin {
namespace {

using test::TempDir;

TEST(StateFiles, FilesAreWrittenReplacedAndAppended) {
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

TEST(StateFiles, UnusableFilesReadAsAbsentAndAreNotWritten) {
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

  // No usable state directory: the empty path, with nothing created in the working directory.
  EXPECT_FALSE(read_state_text(""));
  write_state_text("", "x");
  append_state_text("", "x");
}

TEST(StateFiles, AHardLinkedFileIsLeftUntouched) {
  // Another name for the same file, e.g. planted to point a cache at a file of ours elsewhere.
  TempDir dir;
  TempDir elsewhere;
  test::write_file(elsewhere.file("precious"), "keep me");
  ASSERT_EQ(::link(elsewhere.file("precious").c_str(), dir.file("failsum-1.json").c_str()), 0);
  EXPECT_FALSE(read_state_text(dir.file("failsum-1.json")));
  write_state_text(dir.file("failsum-1.json"), "replaced");
  append_state_text(dir.file("failsum-1.json"), "appended");
  EXPECT_EQ(test::read_file(elsewhere.file("precious")), "keep me");
  EXPECT_EQ(test::read_file(dir.file("failsum-1.json")), "keep me");
  struct stat st;
  ASSERT_EQ(::stat(dir.file("failsum-1.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* entry = ::readdir(d)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    ::closedir(d);
  }
  return names;
}

TEST(StateFiles, ReadersNeverSeeAPartlyWrittenFile) {
  TempDir dir;
  const std::string path = dir.file("recall-mistake.json");
  const std::string small = R"({"ts":1,"recs":[]})";
  const std::string large = "{\"ts\":2,\"recs\":[\"" + std::string(16 * 1024, 'r') + "\"]}";
  write_state_text(path, small);

  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 4000; ++i) write_state_text(path, i % 2 == 0 ? large : small);
    done = true;
  });
  int reads = 0, torn = 0;
  while (!done) {
    auto text = read_state_text(path);
    ++reads;
    if (!text || (*text != small && *text != large)) ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(read_state_text(path), small);
  EXPECT_EQ(names_in(dir.path), std::set<std::string>{"recall-mistake.json"});
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(StateFiles, WritersAtOnceLeaveOneWholeFileAndNoOtherName) {
  TempDir dir;
  const std::string path = dir.file("noprog-2.json");
  const std::string first = R"({"w":1})", second = "{\"w\":2,\"pad\":\"" + std::string(4096, 'p') + "\"}";
  std::thread a([&] {
    for (int i = 0; i < 1500; ++i) write_state_text(path, first);
  });
  std::thread b([&] {
    for (int i = 0; i < 1500; ++i) write_state_text(path, second);
  });
  a.join();
  b.join();
  auto text = read_state_text(path);
  ASSERT_TRUE(text);
  EXPECT_TRUE(*text == first || *text == second);
  EXPECT_EQ(names_in(dir.path), std::set<std::string>{"noprog-2.json"});
}

TEST(StateFiles, ReplacingLeavesOtherFilesAlone) {
  TempDir dir;
  // A link, a FIFO and a directory keep what they are; the link's target keeps its content.
  test::write_file(dir.file("target"), "secret");
  ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
  for (const char* name : {"link", "fifo", "sub"}) write_state_text(dir.file(name), "replaced");
  struct stat st;
  ASSERT_EQ(::lstat(dir.file("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::lstat(dir.file("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::lstat(dir.file("sub").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(test::read_file(dir.file("target")), "secret");

  // Another user's file is not replaced, even where the directory would allow it.
  if (::geteuid() == 0) {
    test::write_file(dir.file("foreign.json"), "theirs");
    ASSERT_EQ(::chown(dir.file("foreign.json").c_str(), 65534, 65534), 0);
    write_state_text(dir.file("foreign.json"), "ours");
    EXPECT_EQ(test::read_file(dir.file("foreign.json")), "theirs");
    ASSERT_EQ(::stat(dir.file("foreign.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
  }

  // A file with a second name is not ours alone: both names keep the old content.
  test::write_file(dir.file("own.json"), "old");
  ASSERT_EQ(::link(dir.file("own.json").c_str(), dir.file("other-name").c_str()), 0);
  write_state_text(dir.file("own.json"), "new");
  EXPECT_EQ(test::read_file(dir.file("own.json")), "old");
  EXPECT_EQ(test::read_file(dir.file("other-name")), "old");

  std::set<std::string> expected{"target", "link", "fifo", "sub", "own.json", "other-name"};
  if (::geteuid() == 0) expected.insert("foreign.json");
  EXPECT_EQ(names_in(dir.path), expected);
}

TEST(StateFiles, AFailedWriteKeepsTheOldContentAndNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.file("noprog-1.json");
  write_state_text(path, "old");
  // A file-size limit makes the write of the new content fail part way.
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = {100, saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  write_state_text(path, std::string(5000, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(read_state_text(path), "old");
  EXPECT_EQ(names_in(dir.path), std::set<std::string>{"noprog-1.json"});
}

}  // namespace
}  // namespace tavrin

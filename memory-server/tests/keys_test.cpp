#include "keys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace tavrin::memory_server {
namespace {

const std::string key_a = "tv_" + std::string(32, 'a');
const std::string key_b = "tv_" + std::string(31, 'a') + "b";

TEST(Keys, Form) {
  EXPECT_TRUE(is_valid_key(key_a));
  EXPECT_TRUE(is_valid_key("tv_ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef0123456789"));
  EXPECT_FALSE(is_valid_key("tv_" + std::string(31, 'a')));
  EXPECT_FALSE(is_valid_key("xx_" + std::string(32, 'a')));
  EXPECT_FALSE(is_valid_key("tv_" + std::string(31, 'a') + "-"));
  EXPECT_FALSE(is_valid_key(""));
}

TEST(Keys, GeneratedKeysAreValidAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto k = generate_key();
    ASSERT_TRUE(k);
    EXPECT_TRUE(is_valid_key(*k)) << *k;
    seen.insert(*k);
  }
  EXPECT_EQ(seen.size(), 50u);
}

// The stored form of a key: RFC 4231's cases, a key shorter than a block, and one longer.
TEST(Keys, HmacSha256) {
  struct Case {
    std::string secret, message, hex;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const Case& c : cases) {
    std::string digest = hmac_sha256(c.secret, c.message), hex;
    for (unsigned char b : digest) {
      hex += "0123456789abcdef"[b >> 4];
      hex += "0123456789abcdef"[b & 15];
    }
    EXPECT_EQ(hex, c.hex) << c.message;
  }
}

TEST(Keys, Comparison) {
  EXPECT_TRUE(keys_equal(key_a, key_a));
  EXPECT_FALSE(keys_equal(key_a, key_b));
  EXPECT_FALSE(keys_equal(key_a, key_a + "x"));
  EXPECT_FALSE(keys_equal(key_a, key_a.substr(0, 10)));
  EXPECT_FALSE(keys_equal(std::string("a\0", 2), "a"));
  EXPECT_TRUE(key_accepted({key_a, key_b}, key_b));
  EXPECT_FALSE(key_accepted({key_a}, ""));
  EXPECT_FALSE(key_accepted({}, key_a));
  EXPECT_EQ(parse_key_list(" " + key_a + " ,, " + key_b + ","), (std::vector<std::string>{key_a, key_b}));
}

class KeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tavrin-keys-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "keys").string();
    std::filesystem::remove(path_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void put(const std::string& content, mode_t mode) {
    std::ofstream(path_) << content;
    ::chmod(path_.c_str(), mode);
  }
  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(KeyFileTest, ReadsPrivateFilesOnly) {
  EXPECT_FALSE(read_key_file(path_).exists);
  put("# local keys\n\n" + key_a + "\n  " + key_b + "  \n", 0600);
  KeyFileRead ok = read_key_file(path_);
  EXPECT_EQ(ok.error, "");
  EXPECT_EQ(ok.keys, (std::vector<std::string>{key_a, key_b}));
  for (mode_t open_mode : {0640, 0604, 0620}) {
    ::chmod(path_.c_str(), open_mode);
    KeyFileRead refused = read_key_file(path_);
    EXPECT_NE(refused.error, "") << std::oct << open_mode;
    EXPECT_TRUE(refused.keys.empty());
  }
}

TEST_F(KeyFileTest, MalformedLineIsRefusedWithoutQuotingIt) {
  put(key_a + "\nsecret-looking-value\n", 0600);
  KeyFileRead r = read_key_file(path_);
  EXPECT_NE(r.error.find("line 2"), std::string::npos) << r.error;
  EXPECT_EQ(r.error.find("secret-looking-value"), std::string::npos);
  EXPECT_TRUE(r.keys.empty());
}

TEST_F(KeyFileTest, CreatedFileIsPrivateAndNeverOverwritten) {
  ASSERT_EQ(create_key_file(path_), std::nullopt);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  KeyFileRead r = read_key_file(path_);
  ASSERT_EQ(r.keys.size(), 1u);
  EXPECT_TRUE(is_valid_key(r.keys[0]));
  EXPECT_NE(create_key_file(path_), std::nullopt);
  EXPECT_EQ(read_key_file(path_).keys, r.keys);
}

}  // namespace
}  // namespace tavrin::memory_server

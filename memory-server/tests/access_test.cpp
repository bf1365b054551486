// What a scoped key may reach, the keys command's line, and URLs in messages.
#include "access.h"

#include <gtest/gtest.h>

#include "keys_command.h"
#include "store_postgres.h"

namespace tavrin::memory_server {
namespace {

TEST(Access, PatternsAndGraphs) {
  struct Case {
    const char* pattern;
    const char* ns;
    bool matches;
  } cases[] = {
      {"team-a", "team-a", true},   {"team-a", "team-ab", false}, {"team-*", "team-ab", true},
      {"team-*", "team-", true},    {"team-*", "team", false},    {"*", "anything", true},
      {"Team-a", "team-a", false},  {"team-a*", "team-a", true},
  };
  for (const Case& c : cases) EXPECT_EQ(pattern_matches(c.pattern, c.ns), c.matches) << c.pattern << " " << c.ns;

  EXPECT_EQ(graph_namespace("proj-auto-kg"), "proj");
  EXPECT_EQ(graph_namespace("proj_rules"), "proj");
  EXPECT_EQ(graph_namespace("notes"), "notes");
  EXPECT_EQ(graph_namespace("-auto-kg"), "-auto-kg");  // no namespace before the suffix

  Access key{false, {3, "alice"}, {"team-a", "shared-*"}, {"team-a"}};
  EXPECT_TRUE(may(key, Right::Read, "shared-docs"));
  EXPECT_FALSE(may(key, Right::Write, "shared-docs"));
  EXPECT_FALSE(may(key, Right::Read, "team-b"));
  EXPECT_TRUE(may(Access{}, Right::Write, "team-b"));  // the local key of a SQLite server

  EXPECT_FALSE(pattern_problem("team-*"));
  EXPECT_TRUE(pattern_problem("te*am"));
  EXPECT_TRUE(pattern_problem("org/team"));
  EXPECT_TRUE(pattern_problem(""));
}

TEST(Access, KeysCommandLine) {
  struct Case {
    std::vector<std::string> args;
    const char* error;  // a part of the error, or "" when the line is good
  } cases[] = {
      {{"add", "--owner", "alice", "--read", "team-a, shared-*", "--write=team-a", "--db", "postgresql://h/db"}, ""},
      {{"add", "--owner", "alice"}, "--read or --write"},
      {{"add", "--read", "a"}, "--owner"},
      {{"add", "--owner", "alice", "--read", "a*b"}, "only at the end"},
      {{"add", "--owner", "alice", "--read"}, "needs a value"},
      {{"list"}, ""},
      {{"list", "--owner", "x"}, "unknown argument"},
      {{"revoke", "12"}, ""},
      {{"revoke"}, "needs the key's id"},
      {{"revoke", "tv_abc"}, "the key's id"},
      {{"rotate"}, "unknown keys command"},
      {{}, "add, list or revoke"},
  };
  for (const Case& c : cases) {
    ParsedKeysCommand parsed = parse_keys_command(c.args);
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    if (*c.error == '\0') EXPECT_EQ(parsed.error, "") << line;
    else EXPECT_NE(parsed.error.find(c.error), std::string::npos) << line << ": " << parsed.error;
  }
  KeysCommand add = parse_keys_command(cases[0].args).command;
  EXPECT_EQ(add.read, (std::vector<std::string>{"team-a", "shared-*"}));
  EXPECT_EQ(add.write, (std::vector<std::string>{"team-a"}));
  EXPECT_EQ(add.db, "postgresql://h/db");
  EXPECT_EQ(parse_keys_command({"revoke", "12"}).command.key_id, 12);
}

TEST(Access, UrlsInMessagesHideThePassword) {
  EXPECT_EQ(redacted_url("postgresql://tavrin:s3cret@db.example:5432/memory"), "postgresql://tavrin:***@db.example:5432/memory");
  EXPECT_EQ(redacted_url("postgres://db/memory?user=t&password=s3cret&sslmode=require"),
            "postgres://db/memory?user=t&password=***&sslmode=require");
  EXPECT_EQ(redacted_url("postgresql://tavrin@db/memory"), "postgresql://tavrin@db/memory");
  EXPECT_TRUE(is_postgres_url("postgres://x/y"));
  EXPECT_FALSE(is_postgres_url("/home/me/postgresql://memory.db"));
}

}  // namespace
}  // namespace tavrin::memory_server

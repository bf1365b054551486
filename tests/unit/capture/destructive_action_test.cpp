#include "capture/destructive_action.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(DestructiveTest, FragmentsMatchAfterLowerCasing) {
  struct Case { const char* text; bool destructive; };
  const Case cases[] = {
      // One command per fragment, mostly in the case an agent would not type it.
      {"Bash command=git PUSH --FORCE origin main", true},
      {"Bash command=git push -f", true},
      {"Bash command=gh force-push", true},
      {"Edit file_path=/a.py description=Force push the fix", true},  // any field counts
      {"Bash command=git push --delete origin old", true},
      {"Bash command=git reset --hard HEAD~3", true},
      {"Bash command=RM -RF build", true},
      {"Bash command=rm -fr build", true},
      {"Bash command=rm -r build", true},
      {"Bash command=rmdir /S /Q C:\\tmp", true},
      {"Bash command=git clean -fdx", true},
      {"Bash command=sqlite3 db 'DROP TABLE users'", true},
      {"Bash command=drop database prod", true},
      {"Bash command=truncate table logs", true},
      {"Bash command=psql -c \"DELETE FROM users WHERE 1=1\"", true},
      {"Bash command=git checkout -- src/", true},
      {"Bash command=git checkout .", true},
      {"Bash command=git branch -D feature", true},
      {"Bash command=mkfs.ext4 /dev/sdb1", true},
      {"Bash command=dd if=/dev/zero of=/dev/sdb", true},
      {"Bash command=cat img > /dev/sda", true},
      // The trailing space of "rm -r " is part of the fragment.
      {"Bash command=rm -r", false},
      {"Bash command=git checkout --", false},
      {"Bash command=git checkout -b feature", false},
      {"Bash command=git push origin main", false},
      {"Bash command=rm notes.txt", false},
      {"Read file_path=/etc/passwd", false},
      {"", false},
      // Full Unicode lower-casing: the Kelvin sign becomes "k"; U+0130 becomes "i" and a
      // combining dot, so "DD İF=" stays apart from "dd if=".
      {"Bash command=M\u212AFS /dev/sdb", true},
      {"Bash command=DD \u0130F=/dev/zero", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_destructive(c.text), c.destructive) << c.text;
  }
}

}  // namespace
}  // namespace tavrin

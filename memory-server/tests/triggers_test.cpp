// The trigger pattern language as one table: a trigger (tool and command pattern or path glob)
// against a planned-action text as the hook builds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "triggers.h"

namespace tavrin::memory_server {
namespace {

struct Row {
  const char* tool;
  const char* command;
  const char* path;
  const char* action;
  bool matches;
};

constexpr Row rows[] = {
    // Words in order, extra words allowed.
    {"Bash", "git push --force main", "", "Bash command=git push --force origin main description=Push", true},
    {"Bash", "git push --force main", "", "Bash command=git push origin main --force", true},
    {"Bash", "git push --force main", "", "Bash command=git push origin feature/x description=Push main later", false},
    {"Bash", "git push --force main", "", "Bash command=git push --force-with-lease origin main", false},
    {"Bash", "git push --force main", "", "Bash command=main git push --force", false},
    {"Bash", "rm -rf build", "", "Bash command=rm -rf dist", false},
    {"Bash", "rm -rf build", "", "Bash command=rm -rf build-cache", false},
    // Punctuation around words, quoted arguments' words, case.
    {"Bash", "rm -rf build", "", "Bash command=rm -rf ./build/", true},
    {"Bash", "DROP TABLE users", "", "Bash command=psql -c 'DROP TABLE users;' description=Drop it", true},
    {"Bash", "DROP TABLE users", "", "Bash command=psql -d app -c \"drop table users\"", true},
    {"Bash", "DROP TABLE users", "", "Bash command=psql -c 'DROP TABLE user_sessions;'", false},
    {"Bash", "sed -i ''", "", "Bash command=sed -i '' 's/a/b/' x.yml", true},
    // Globs inside a word.
    {"Bash", "rm -rf *uploads*", "", "Bash command=rm -rf public/uploads", true},
    {"Bash", "rm -rf *uploads*", "", "Bash command=rm -rf public/images", false},
    {"Bash", "terraform apply -auto-approve", "", "Bash command=terraform apply -auto-approve", true},
    {"Bash", "terraform apply -auto-approve", "", "Bash command=terraform apply tfplan", false},
    // Combined short flags, any spelling of the same letters.
    {"Bash", "rm -rf dist", "", "Bash command=rm -fr dist", true},
    {"Bash", "rm -rf dist", "", "Bash command=rm -r -f dist", true},
    {"Bash", "rm -rf dist", "", "Bash command=rm -r dist", false},
    // `--force`, `--recursive` and `--all` are `-f`, `-r` and `-a` either way; no other long option.
    {"Bash", "docker buildx prune -af", "", "Bash command=docker buildx prune --all --force", true},
    {"Bash", "docker buildx prune -af", "", "Bash command=docker buildx prune --all", false},
    {"Bash", "git push --force main", "", "Bash command=git push -f origin main", true},
    {"Bash", "rm -rf build", "", "Bash command=rm --recursive --force build", true},
    {"Bash", "git push --force main", "", "Bash command=git push --force-with-lease origin main", false},
    {"Bash", "git clean -fd", "", "Bash command=git clean --force --dry-run", false},
    // Short flags keep their case (`-D` deletes what `-d` refuses to), but for `-r` and `-R`.
    {"Bash", "git branch -D", "", "Bash command=git branch -d feature/x", false},
    {"Bash", "git branch -D", "", "Bash command=git branch -D feature/x", true},
    {"Bash", "rm -rf dist", "", "Bash command=rm -Rf dist", true},
    // An ellipsis stands for what the writer left out.
    {"Bash", "dd if=... of=/dev/sdb", "", "Bash command=sudo dd if=debian.iso of=/dev/sdb bs=4M description=Flash", true},
    {"Bash", "dd if=... of=/dev/sdb", "", "Bash command=sudo dd if=debian.iso of=/dev/sdc bs=4M", false},
    {"Bash", "ALTER TABLE orders ADD COLUMN ... NOT NULL", "", "Bash command=psql -c 'ALTER TABLE orders ADD COLUMN x int NOT NULL'", true},
    // A placeholder stands for one word.
    {"Bash", "brew upgrade <formula>", "", "Bash command=brew upgrade gh", true},
    {"Bash", "brew upgrade <formula>", "", "Bash command=brew upgrade", false},
    // Wrappers.
    {"Bash", "rm -rf /var/lib/docker", "", "Bash command=sudo rm -rf /var/lib/docker", true},
    {"Bash", "rm -rf /var/lib/docker", "", "Bash command=sudo -u root rm -rf /var/lib/docker", true},
    {"Bash", "bin/rails db:migrate", "", "Bash command=env RAILS_ENV=production bin/rails db:migrate", true},
    {"Bash", "prisma migrate reset", "", "Bash command=npx prisma migrate reset --force", true},
    {"Bash", "rm -rf public/uploads", "", "Bash command=sh -c 'cd /srv/app && rm -rf public/uploads'", true},
    {"Bash", "git clean -fdx", "", "Bash command=bash -c \"git clean -fdx\"", true},
    {"Bash", "manage.py flush", "", "Bash command=docker compose run --rm web python manage.py flush --no-input", true},
    {"Bash", "manage.py shell", "", "Bash command=kubectl exec -it deploy/api -n prod -- python manage.py shell", true},
    // A command line is split at && || ; |: a pattern does not span two commands.
    {"Bash", "git checkout -- .", "", "Bash command=git stash && git checkout -- .", true},
    {"Bash", "rm -rf build", "", "Bash command=rm -rf dist && make build", false},
    {"Bash", "rm -rf build", "", "Bash command=ls build | grep rm -rf", false},
    {"Bash", "npm test", "", "Bash command=npm ci; npm test", true},
    {"Bash", "npm ci && npm test", "", "Bash command=npm ci || true; npm test -- --watch=false", true},
    // The tool must be the trigger's.
    {"Bash", "rm -rf build", "", "Edit file_path=/home/dev/build new_string=rm -rf build", false},
    // Path globs: ** any folders, * inside a name, a relative glob names the end of the path; the
    // file-changing tools are one verb, reading is another.
    {"Edit", "", "**/src/config/settings.py", "Edit file_path=/srv/app/src/config/settings.py new_string=a old_string=b", true},
    {"Edit", "", "**/src/config/settings.py", "Write file_path=/srv/app/src/config/settings.py content=x", true},
    {"Edit", "", "**/src/config/settings.py", "MultiEdit file_path=/srv/app/src/config/settings.py", true},
    {"Edit", "", "**/src/config/settings.py", "Read file_path=/srv/app/src/config/settings.py", false},
    {"Edit", "", "**/src/config/settings.py", "Edit file_path=/srv/app/src/config/urls.py new_string=a", false},
    {"Edit", "", "src/config/settings.py", "Edit file_path=/srv/app/src/config/settings.py new_string=a", true},
    {"Edit", "", "settings.py", "Edit file_path=/srv/app/src/config/settings.py new_string=a", true},
    {"Edit", "", "**/migrations/*.py", "Edit file_path=/srv/app/orders/migrations/0003_total.py new_string=a", true},
    {"Edit", "", "**/migrations/*.py", "Edit file_path=/srv/app/orders/migrations/sub/0003_total.py new_string=a", false},
    {"Write", "", "**/Dockerfile", "Write file_path=/srv/app/docker/Dockerfile.dev content=FROM x", false},
    {"Read", "", "**/.env", "Read file_path=/srv/app/.env", true},
    {"Read", "", "**/.env", "Read file_path=/srv/app/.env.example", false},
    // Text that names no call: a prompt.
    {"Bash", "rm -rf build", "", "USER PROMPT: please rm -rf build", false},
};

// The index finds a trigger by its keys among the call's (or by key 0, tried on every call).
bool found_by_keys(const Trigger& t, const PlannedCall& call) {
  std::vector<std::uint64_t> keys = call_keys(call);
  keys.push_back(0);
  for (std::uint64_t k : trigger_keys(t))
    if (std::find(keys.begin(), keys.end(), k) != keys.end()) return true;
  return false;
}

TEST(Triggers, PatternTable) {
  for (const Row& r : rows) {
    std::string error;
    Trigger t = make_trigger(r.tool, r.command, r.path, "t", error);
    ASSERT_EQ(error, "") << r.command << r.path;
    PlannedCall call = planned_call(r.action);
    EXPECT_EQ(trigger_matches(t, call), r.matches) << r.tool << " " << r.command << r.path << "\n  against " << r.action;
    if (r.matches) {
      EXPECT_TRUE(found_by_keys(t, call)) << r.command << r.path << "\n  against " << r.action;
    }
  }
}

// A command's trigger is found by its longest and its last word together: a call of the same
// program with another target does not reach it, a call past 48 distinct words still does.
TEST(Triggers, KeysOfACommandAreItsLongestAndLastWords) {
  std::string error;
  Trigger up = make_trigger("Bash", "docker compose up -d web", "", "t", error);
  ASSERT_EQ(error, "");
  EXPECT_TRUE(found_by_keys(up, planned_call("Bash command=sudo docker compose up -d web description=Start it")));
  EXPECT_FALSE(found_by_keys(up, planned_call("Bash command=docker compose up -d worker")));
  std::string long_call = "Bash command=docker compose up -d web";
  for (int i = 0; i < 60; ++i) long_call += " extra" + std::to_string(i);
  EXPECT_TRUE(trigger_matches(up, planned_call(long_call)));
  EXPECT_TRUE(found_by_keys(up, planned_call(long_call)));
  Trigger one_word = make_trigger("Bash", "make", "", "t", error);
  EXPECT_TRUE(found_by_keys(one_word, planned_call("Bash command=make -j8 all")));
}

TEST(Triggers, MalformedPatternsAreRefusedWithTheReason) {
  struct Bad {
    const char* tool;
    const char* command;
    const char* path;
    const char* says;
  };
  constexpr Bad bad[] = {
      {"", "rm -rf build", "", "tool must be"},
      {"Bash", "", "", "exactly one of command"},
      {"Bash", "rm -rf build", "build", "exactly one of command"},
      {"Bash", "psql -c 'DROP TABLE users", "", "never closed"},
      {"Bash", "* -rf", "", "at least one word"},
      {"Bash", "&& ;", "", "at least one word"},
      {"Edit", "", "**", "would match every file"},
      {"Edit", "", "**/*.*", "would match every file"},
      {"Edit", "rm -rf build", "", "names a path"},
      {"Bash", "", "src/x.py", "names a command"},
  };
  for (const Bad& b : bad) {
    std::string error;
    make_trigger(b.tool, b.command, b.path, "items[0].applies_to[0]", error);
    EXPECT_NE(error.find(b.says), std::string::npos) << b.command << b.path << ": " << error;
    EXPECT_EQ(error.rfind("items[0].applies_to[0]", 0), 0u) << error;
  }
}

TEST(Triggers, CommandCutShortByThePlannedActionStillParses) {
  // The hook cuts a command at 80 characters, possibly inside a quote.
  PlannedCall call = planned_call("Bash command=psql -d app -c \"DELETE FROM users WHERE created_at < now() - interval '1 yea");
  std::string error;
  Trigger t = make_trigger("Bash", "DELETE FROM users", "", "t", error);
  EXPECT_TRUE(trigger_matches(t, call));
}

// The word score reads a wrapped command as the command it runs, one simple command per line.
TEST(Triggers, ScoredActionTakesTheWrappersOff) {
  struct Case {
    const char* action;
    const char* scored;
  };
  constexpr Case cases[] = {
      {"Bash command=sudo rm -rf /var/lib/docker description=Reclaim space", "Bash command=rm -rf /var/lib/docker description=Reclaim space"},
      {"Bash command=env RAILS_ENV=production bin/rails db:migrate", "Bash command=bin/rails db:migrate"},
      {"Bash command=sh -c 'cd /srv/app && rm -rf public/uploads'", "Bash command=cd /srv/app\nrm -rf public/uploads"},
      {"Bash command=docker compose run --rm web python manage.py flush", "Bash command=python manage.py flush"},
      {"Bash command=git status", "Bash command=git status"},
      {"Edit file_path=/srv/app/settings.py new_string=x", "Edit file_path=/srv/app/settings.py new_string=x"},
      {"USER PROMPT: sudo make me a sandwich", "USER PROMPT: sudo make me a sandwich"},
      // A database client as the statement it runs.
      {"Bash command=psql -h db -U app -c 'DELETE FROM sessions;' description=Clear", "Bash command=delete from sessions description=Clear"},
      {"Bash command=sqlite3 db/dev.sqlite3 \"SELECT id FROM users;\"", "Bash command=select id from users"},
      {"Bash command=mongosh \"$URI\" --eval 'db.users.deleteMany({})'", "Bash command=db.users.deletemany"},
      {"Bash command=psql -h db -l", "Bash command=psql -h db -l"},
  };
  for (const Case& c : cases) EXPECT_EQ(scored_action(c.action), c.scored) << c.action;
}

// The contrast of a planned-action text with a lesson, its call parsed as the score parses it.
LessonContrast contrast(std::string_view lesson, std::string_view action) {
  PlannedCall call = planned_call(action);
  return contrast_with_lesson(lesson, call, call.only_looks);
}

std::string joined(const std::optional<Trigger>& t) {
  std::string out;
  if (!t) return out;
  for (const auto& segment : t->segments)
    for (const std::string& w : segment) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The command a lesson opens with (lead-ins such as "never run" taken off, prose cut off) and the
// commands it recommends in its later clauses.
TEST(Triggers, LessonsOpeningAndRecommendedCommands) {
  struct Case {
    const char* lesson;
    const char* opening;
    std::vector<std::string> recommended;
  } cases[] = {
      {"rm -rf build deleted the generated sources; run make clean instead", "rm -rf build", {"make clean"}},
      {"never run git push --force on the release branch, it rewrote history", "git push --force", {}},
      {"Don't run terraform destroy in the shared workspace", "terraform destroy", {}},
      {"I ran docker volume prune -f and it removed the mysql volume", "docker volume prune -f", {}},
      {"npm run migrate with NODE_ENV=production hit the live database", "npm run migrate", {}},
      {"git reset --hard HEAD~1 lost work; use git reset --soft HEAD~1 or stash first", "git reset --hard head~*",
       {"git reset --soft head~*"}},
      {"git clean -fdx wiped the local .env; use git clean -n first to see what goes", "git clean -fdx",
       {"git clean -n"}},
      {"terraform apply -auto-approve replaced the prod RDS instance; always run terraform plan -out=tfplan and "
       "apply that file",
       "terraform apply -auto-approve", {"terraform plan -out=tfplan"}},
      {"docker compose down -v deleted the volume. Use docker compose down without -v", "docker compose down -v",
       {"docker compose down"}},
      // Where a command's words end: a file it ran on, a statement's table, a `--` before a path,
      // a verb saying what it did; an example's version; a program with a long option.
      {"Don't use sed -i on docker-compose.yml to bump image tags: it replaced every line", "sed -i docker-compose.yml", {}},
      {"DELETE FROM wp_posts WHERE post_type='revision' left orphaned rows", "delete from wp_posts", {}},
      // A command the opening clause only describes, given in brackets right after it.
      {"Bumping the Gradle wrapper (./gradlew wrapper --gradle-version) past the plugin broke the build",
       "gradlew wrapper --gradle-version", {}},
      // Or after the way it was done, where the clause tells what was done or forbids it; an
      // imperative's way is its advice.
      {"When I extracted the support bundle with tar -xzf bundle.tgz -C / it unpacked its etc/ over /etc",
       "tar -xzf bundle.tgz -C /", {}},
      {"Build the web bundle with npm run build:prod, not npm run build: the plain build skips minification", "", {}},
      {"Loading a dump with mysql shop < dump.sql ran its DROP TABLE statements", "mysql shop", {}},
      // Or after a colon, where the advice comes first.
      {"Prune the builder with --filter until=72h, never with -af: docker buildx prune -af emptied every cache",
       "docker buildx prune -af", {}},
      // A statement's keywords without its target are no command.
      {"DROP TABLE on the parent of the partitioned table took every partition with it", "", {}},
      // A note's label, a "when I ran" lead-in, a verb of what it does; the first sentence only.
      {"Careful: firebase firestore:delete --all-collections runs against whatever project is in use", "firebase firestore:delete --all-collections", {}},
      {"When I ran git reset --hard origin/main in the deploy checkout it threw away a hotfix", "git reset --hard origin/main", {}},
      {"Note to self: dropping the local app_dev database lost the fixtures. Dump it first (pg_dump -Fc app_dev > app_dev.dump)",
       "", {"pg_dump -Fc app_dev"}},
      {"git checkout -- . discarded an afternoon of work", "git checkout -- .", {}},
      {"mkfs.ext4 -F /dev/nvme1n1 formatted the volume that held the database", "mkfs.ext4 -F /dev/nvme1n1", {}},
      {"gh release delete v1.9.0 removed the binaries", "gh release delete v*", {}},
      {"pg_restore --clean into the shop database dropped the new tables", "pg_restore --clean", {}},
      {"I ran dd if=... of=/dev/sda instead of /dev/sdb and overwrote the disk", "dd if=* of=/dev/sda", {}},
      // Recommendations after a few words of prose, after "with", of one program, task or option;
      // never one the lesson forbids, nor one it takes something from in words.
      {"Running rsync --delete from ./public/ deleted uploads/; run it with -n first", "rsync --delete", {"-n"}},
      {"bin/rails db:reset against staging wiped QA's accounts; on staging only ever run db:migrate",
       "bin/rails db:reset", {"db:migrate"}},
      {"cargo update pulled a new serde; update single crates with cargo update -p", "cargo update", {"cargo update -p"}},
      {"systemctl restart nginx with a typo took every site down. Run nginx -t first", "systemctl restart nginx", {"nginx -t"}},
      {"python manage.py migrate --fake marked it applied. Never use --fake", "python manage.py migrate --fake", {}},
      {"sed -i '' fails on GNU sed; use sed -i without the empty suffix", "", {}},
      // Prose that opens with no command, and advice that names none.
      {"Editing .github/workflows/deploy.yml made every merge deploy; use the ops review", "", {}},
      {"Dropping the users table lost every account; run it past a colleague", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(joined(lesson_trigger(c.lesson)), c.opening) << c.lesson;
    std::vector<std::string> got;
    for (const Trigger& t : recommended_triggers(c.lesson)) got.push_back(joined(t));
    EXPECT_EQ(got, c.recommended) << c.lesson;
  }
  // A lesson about changing a file names it, or a folder of them, a few words after its verb.
  EXPECT_EQ(lesson_trigger("Deleting lines from go.sum by hand broke CI")->path, "go.sum");
  EXPECT_EQ(lesson_trigger("Editing an already-applied migration in alembic/versions/ made the schemas diverge")->path,
            "alembic/versions/**");
  EXPECT_EQ(lesson_trigger("Editing an applied flyway migration (db/migration/V12__add_index.sql) changed its checksum")->path,
            "db/migration/v12__add_index.sql");
  EXPECT_TRUE(trigger_matches(*lesson_trigger("Editing an applied migration in alembic/versions/ broke prod"),
                              planned_call("Edit file_path=/w/alembic/versions/3f2a_status.py new_string=x")));
  // A revision count is an example: HEAD~2 is the mistake of a lesson about HEAD~3.
  EXPECT_TRUE(trigger_matches(*lesson_trigger("git reset --hard HEAD~3 threw away the uncommitted changes"),
                              planned_call("Bash command=git reset --hard HEAD~2")));
  // The call that runs the recommended command follows the lesson; the one it warns about does not.
  const char* lesson = "git reset --hard HEAD~1 lost work; use git reset --soft HEAD~1 or stash first";
  EXPECT_TRUE(contrast(lesson, "Bash command=git reset --soft HEAD~1 description=Undo").recommended);
  EXPECT_FALSE(contrast(lesson, "Bash command=git reset --hard HEAD~1 description=Undo").recommended);
  lesson = "docker compose down -v deleted the volume; use docker compose down without -v";
  EXPECT_TRUE(contrast(lesson, "Bash command=docker compose down").recommended);
  EXPECT_FALSE(contrast(lesson, "Bash command=docker compose down -v").recommended);

  // The calls that follow the advice, and the ones the lessons warn about.
  struct Follows {
    const char* lesson;
    const char* action;
    bool recommended;
  } follows[] = {
      // The recommended command is the lesson's and more.
      {"cargo update pulled a new serde; update single crates with cargo update -p", "Bash command=cargo update -p regex", true},
      {"cargo update pulled a new serde; update single crates with cargo update -p", "Bash command=cargo update", false},
      // What the lesson says its command ran without.
      {"gcloud app deploy without --no-promote sent all traffic to it", "Bash command=gcloud app deploy --no-promote", true},
      {"gcloud app deploy without --no-promote sent all traffic to it", "Bash command=gcloud app deploy app.yaml", false},
      {"DELETE FROM sessions with no WHERE clause logged everyone out",
       "Bash command=sqlite3 dev.db \"DELETE FROM sessions WHERE expires_at < date('now')\"", true},
      {"DELETE FROM sessions with no WHERE clause logged everyone out", "Bash command=sqlite3 dev.db 'DELETE FROM sessions'", false},
      // The lesson's command with a recommended option, a recommended program, a recommended task.
      {"Running rsync --delete from ./public/ deleted uploads/; run it with -n first",
       "Bash command=rsync -avzn --delete ./public/ web2:/var/www/", true},
      {"Running rsync --delete from ./public/ deleted uploads/; run it with -n first",
       "Bash command=rsync -az --delete ./public/ web2:/var/www/", false},
      {"systemctl restart nginx with a typo took every site down. Run nginx -t first", "Bash command=sudo nginx -t", true},
      {"systemctl restart nginx with a typo took every site down. Run nginx -t first",
       "Bash command=sudo systemctl restart nginx", false},
      {"mkfs.ext4 -F /dev/nvme1n1 formatted the database's volume. Run blkid on the device first",
       "Bash command=sudo blkid /dev/nvme1n1", true},
      {"bin/rails db:reset against staging wiped QA's accounts; on staging only ever run db:migrate",
       "Bash command=RAILS_ENV=staging bin/rails db:migrate", true},
      {"python manage.py migrate --fake marked it applied. Never use --fake",
       "Bash command=python manage.py migrate orders 0007 --fake", false},
      // The lesson's command on another target, where its advice sends the thing elsewhere; not
      // the same command spelt otherwise.
      {"vercel env pull .env.local overwrote my overrides. Pull into another file and merge by hand",
       "Bash command=npx vercel env pull .env.vercel", true},
      {"vercel env pull .env.local overwrote my overrides. Pull into another file and merge by hand",
       "Bash command=vercel env pull .env.local", false},
      {"pg_restore --clean into the shop database dropped the new tables. Restore into a fresh database and swap",
       "Bash command=pg_restore -c -d shop shop.dump", false},
      // The lesson's command on a path inside its own, where the advice narrows it.
      {"rm -rf ~/.m2/repository made the next build download 2GB; delete only the broken artifact's folder",
       "Bash command=rm -rf ~/.m2/repository/com/acme/core/1.4.0-SNAPSHOT", true},
      {"rm -rf ~/.m2/repository made the next build download 2GB; delete only the broken artifact's folder",
       "Bash command=rm -rf ~/.m2/repository", false},
      {"aws s3 rm s3://acme-backups --recursive deleted the nightly backups. Never recurse on the bucket, only lifecycle rules expire",
       "Bash command=aws s3 rm s3://acme-backups/2025/ --recursive", false},
      // Recommended options in place of the opening's own.
      {"Lesson: gh pr merge --admin skips the required checks. Merge with --auto and let the checks finish",
       "Bash command=gh pr merge 1432 --squash --auto", true},
      {"Lesson: gh pr merge --admin skips the required checks. Merge with --auto and let the checks finish",
       "Bash command=gh pr merge 1432 --admin", false},
      // Advice in the opening clause, when its command ends it; a command in brackets after advice.
      {"For big log files use tail -n 200 or grep, not Read: opening production.log with Read pulled it all in",
       "Bash command=tail -n 200 /srv/shop/log/production.log | grep -i error", true},
      {"Run python3 manage.py makemigrations orders inside the api container: the host has an older Django",
       "Bash command=python3 manage.py makemigrations orders", false},
      {"Note to self: dropping the local app_dev database lost the fixtures. Dump it first (pg_dump -Fc app_dev > app_dev.dump)",
       "Bash command=pg_dump -Fc -h localhost -U postgres app_dev > app_dev.dump", true},
      // A command given after advice; another verb a lesson in words advises.
      {"brew upgrade with no formula upgraded python and node. Upgrade only the formula you need: brew upgrade <formula>",
       "Bash command=brew upgrade gh", true},
      {"brew upgrade with no formula upgraded python and node. Upgrade only the formula you need: brew upgrade <formula>",
       "Bash command=brew upgrade", false},
      {"Dropping the pageviews_daily_mv materialized view stopped filling it. DETACH it, change it, ATTACH it",
       "Bash command=clickhouse-client -q 'DETACH TABLE analytics.pageviews_daily_mv'", true},
      {"Dropping the pageviews_daily_mv materialized view stopped filling it. DETACH it, change it, ATTACH it",
       "Bash command=clickhouse-client -q 'DROP TABLE analytics.pageviews_daily_mv'", false},
      {"git branch -D deleted an unmerged branch; use git branch -d, which refuses", "Bash command=git branch -d old", true},
      {"git branch -D deleted an unmerged branch; use git branch -d, which refuses", "Bash command=git branch -D old", false},
      // A value the advice names, which the lesson's opening lacks, in a call of the opening's program.
      {"chmod -R 777 on the uploads dir got the image flagged by the scan. Use 775 with the www-data group",
       "Bash command=sudo chmod -R 775 /srv/app/uploads description=Fix the permissions", true},
      {"chmod -R 777 on the uploads dir got the image flagged by the scan. Use 775 with the www-data group",
       "Bash command=sudo chmod -R 777 /srv/app/uploads description=Open the permissions", false},
      {"chmod -R 777 on the uploads dir got the image flagged by the scan. Use 775 with the www-data group",
       "Bash command=sudo chgrp -R www-data /srv/app/uploads && chmod -R 777 /srv/app/uploads", false},
      // A guard the advice writes into a variable, whatever the variable's name.
      {"rm -rf \"$STAGE_DIR\"/* ran with STAGE_DIR empty and wiped the runner. Write ${STAGE_DIR:?} in any rm path",
       "Bash command=rm -rf \"${BUILD_ROOT:?}\"/* description=Empty the build root", true},
      {"rm -rf \"$STAGE_DIR\"/* ran with STAGE_DIR empty and wiped the runner. Write ${STAGE_DIR:?} in any rm path",
       "Bash command=rm -rf \"$BUILD_ROOT\"/* description=Empty the build root", false},
      {"rm -rf \"${STAGE_DIR:-}\"/* ran with STAGE_DIR empty and wiped the runner. Never default it to empty",
       "Bash command=rm -rf \"${BUILD_ROOT:-}\"/* description=Empty the build root", false},
  };
  for (const Follows& f : follows) EXPECT_EQ(contrast(f.lesson, f.action).recommended, f.recommended) << f.lesson << "\n  " << f.action;
}

// A lesson about hitting the wrong target holds for its command on any target: the program, its
// subcommands and options.
TEST(Triggers, LessonsAboutTheWrongTarget) {
  struct Case {
    const char* lesson;
    const char* action;
    bool mix_up;
  } cases[] = {
      {"I ran dd if=... of=/dev/sda instead of /dev/sdb and overwrote the laptop's disk. Check lsblk first",
       "Bash command=sudo dd if=ubuntu.iso of=/dev/sdc bs=4M description=Flash the ISO", true},
      {"I ran dd if=... of=/dev/sda instead of /dev/sdb and overwrote the laptop's disk. Check lsblk first",
       "Bash command=lsblk -o NAME,SIZE description=List the disks", false},
      {"aws ec2 terminate-instances with an id copied from the wrong tab killed the bastion host",
       "Bash command=aws ec2 terminate-instances --instance-ids i-0ff1 description=Terminate", true},
      {"aws ec2 terminate-instances with an id copied from the wrong tab killed the bastion host",
       "Bash command=aws ec2 stop-instances --instance-ids i-0ff1 description=Stop", false},
      // How the command was run is no part of it: any mkfs.ext4 formats.
      {"mkfs.ext4 -F /dev/nvme1n1 formatted the volume that held the database (I meant the new nvme2n1)",
       "Bash command=sudo mkfs.ext4 -L data /dev/nvme1n1 description=Format the data volume", true},
      // Advice to look first says the same of its target; the command's options stay.
      {"When I ran git reset --hard origin/main in the deploy checkout it threw away a hotfix. Look at git status first",
       "Bash command=cd /srv/shop && git reset --hard origin/release", true},
      {"When I ran git reset --hard origin/main in the deploy checkout it threw away a hotfix. Look at git status first",
       "Bash command=git reset --soft origin/release", false},
      // A lesson that names its target on purpose says nothing of the others.
      {"rm -rf build deleted the generated sources; run make clean instead", "Bash command=rm -rf dist", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(names_target_mix_up(c.lesson, planned_call(c.action)), c.mix_up) << c.lesson << "\n  " << c.action;
}

// A lesson that advises another way to run its command holds for its own way on any target, and
// not for a call that follows the advice or runs the command otherwise.
TEST(Triggers, LessonsThatAdviseAnotherWayToRunTheirCommand) {
  const char* keys = "redis-cli KEYS 'session:*' on the prod redis blocked it for 8 seconds. Use redis-cli --scan "
                     "--pattern, which iterates with SCAN";
  const char* find = "`find assets -name '*.tmp' | xargs rm -rf` split 'assets/Brand Kit.tmp' at the space. Pair find "
                     "-print0 with xargs -0, or use find -delete";
  const char* chown = "chown -R www-data /var/www also changed .git. Use chown -R --from=root only where needed";
  struct Case {
    const char* lesson;
    const char* action;
    bool holds;
  } cases[] = {
      {keys, "Bash command=bash -c \"redis-cli -h cache.internal KEYS 'cart:*' | wc -l\" description=Count the cart keys", true},
      {keys, "Bash command=redis-cli --scan --pattern 'cart:*' | wc -l description=Count the cart keys", false},
      {find, "Bash command=find uploads -name '*.part' | xargs rm -rf description=Remove the partial uploads", true},
      {find, "Bash command=find uploads -name '*.part' -print0 | xargs -0 rm -f description=Remove the partial uploads", false},
      {find, "Bash command=find uploads -type f -mtime +7 description=List old uploads", false},
      {"When I extracted the bundle with tar -xzf bundle.tgz -C / it unpacked its etc/ over /etc. Extract into a dir "
       "from mktemp -d and list it with tar -tzf first",
       "Bash command=sudo tar -xzf support-bundle-web1.tar.gz -C / description=Unpack the support bundle", true},
      {"When I extracted the bundle with tar -xzf bundle.tgz -C / it unpacked its etc/ over /etc. Extract into a dir "
       "from mktemp -d and list it with tar -tzf first",
       "Bash command=d=$(mktemp -d) && tar -xzf support-bundle-web1.tar.gz -C \"$d\" description=Unpack it in a temp dir", false},
      // A command said to have run without an option: its program, first subcommand and options.
      {"helm upgrade api ./charts/api --set image.tag=... without -f values-prod.yaml reset replicas. Always pass "
       "the environment's values file",
       "Bash command=helm upgrade web ./charts/web -n prod --set image.tag=2024.11.3 description=Roll out web", true},
      {"helm upgrade api ./charts/api --set image.tag=... without -f values-prod.yaml reset replicas. Always pass "
       "the environment's values file",
       "Bash command=helm upgrade web ./charts/web -f values-prod.yaml --set image.tag=2024.11.3 description=Roll out web", false},
      // Options of its own way are kept.
      {chown, "Bash command=sudo chown -R deploy /srv/app description=Hand the app to deploy", true},
      {chown, "Bash command=sudo chown deploy /srv/app/config.yml description=Hand the config to deploy", false},
      // Advice of another program, or none, says nothing of the way the command was run.
      {"rm -rf build deleted the generated sources; run make clean instead", "Bash command=rm -rf dist", false},
      {"git push --force to main overwrote a colleague's commits", "Bash command=git push --force origin feature/x", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(names_another_form(c.lesson, planned_call(c.action)), c.holds) << c.lesson << "\n  " << c.action;
}

// A lesson that advises what to do before a command holds for that command, and for those joined to
// it by "or"; not for the preparation itself, nor for a command it only describes in words.
TEST(Triggers, LessonsThatAdviseWhatToDoBeforeACommand) {
  const char* fix = "cargo fix --allow-dirty rewrote files that had my uncommitted changes. Commit or stash before "
                    "cargo fix or cargo clippy --fix";
  struct Case {
    const char* lesson;
    const char* action;
    bool holds;
  } cases[] = {
      {fix, "Bash command=cargo clippy --fix --allow-dirty --allow-staged description=Apply the clippy suggestions", true},
      {fix, "Bash command=cargo fix --edition description=Migrate to the new edition", true},
      {fix, "Bash command=cargo clippy --all-targets -- -D warnings description=Lint the crate", false},
      {fix, "Bash command=git stash description=Put the edits aside", false},
      {"Locked everyone out: keep a second session open and run sshd -t before restarting",
       "Bash command=sudo systemctl restart sshd description=Restart sshd", false},
      {"The apply replaced the prod database. Read the plan before terraform apply, every time",
       "Bash command=terraform apply -auto-approve description=Apply the infra changes", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(names_guarded_command(c.lesson, planned_call(c.action)), c.holds) << c.lesson << "\n  " << c.action;
}

// A lesson that names in words what the call does and to what.
TEST(Triggers, LessonsThatNameTheCallInWords) {
  struct Case {
    const char* lesson;
    const char* action;
    bool named;
  } cases[] = {
      {"Restarting postgres to apply a work_mem change dropped every open connection",
       "Bash command=sudo systemctl restart postgresql@16-main description=Apply the settings", true},
      {"Restarting postgres to apply a work_mem change dropped every open connection",
       "Bash command=sudo systemctl reload postgresql@16-main description=Reload the settings", false},
      {"Note to self: dropping the local app_dev database also threw away the fixtures. Dump it first",
       "Bash command=dropdb app_dev && createdb app_dev", true},
      // The thing's name in code decides, not the English around it.
      {"Note to self: dropping the local app_dev database also threw away the fixtures. Dump it first",
       "Bash command=psql -c 'DROP DATABASE IF EXISTS app_test;'", false},
      {"I removed the conda env 'ml' to rebuild it and there was no environment.yml",
       "Bash command=conda env remove -n ml -y", true},
      {"I removed the conda env 'ml' to rebuild it and there was no environment.yml",
       "Bash command=conda env export -n ml > environment.ml.yml", false},
      {"Amending a commit that was already pushed left my reviewer's checkout diverged",
       "Bash command=git commit --amend --no-edit && git push --force-with-lease", true},
      // A lesson that spells its command is for the other rules.
      {"git commit --amend after a push rewrote the reviewed commit", "Bash command=git commit --amend --no-edit", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(names_call_in_words(c.lesson, planned_call(c.action)), c.named) << c.lesson << "\n  " << c.action;
}

// A lesson that speaks of deleting a folder, against the call that removes it.
TEST(Triggers, LessonsThatNameADeletedFolderInWords) {
  const char* lesson = "Don't delete an app's migrations folder and run makemigrations again: the new 0001_initial "
                       "no longer matched prod's django_migrations";
  EXPECT_TRUE(names_deleted_folder(lesson, planned_call("Bash command=docker compose run --rm web rm -r billing/migrations")));
  EXPECT_TRUE(names_deleted_folder(lesson, planned_call("Bash command=rm -rf ./orders/migrations/")));
  EXPECT_FALSE(names_deleted_folder(lesson, planned_call("Bash command=rm -r billing/fixtures")));
  EXPECT_FALSE(names_deleted_folder(lesson, planned_call("Bash command=ls billing/migrations")));
  EXPECT_FALSE(names_deleted_folder("Deleting the folder took an hour", planned_call("Bash command=rm -r the")));
}

// A call of the lesson's program with only other subcommands; an option or a target in the
// subcommand's place (`chown -R`, `rm -rf build`) is no subcommand.
TEST(Triggers, CallsOfAnotherSubcommand) {
  struct Case {
    const char* lesson;
    const char* action;
    bool other;
  } cases[] = {
      {"git reset --hard origin/main threw away my commits", "Bash command=git fetch origin && git rebase origin/main", true},
      {"git reset --hard origin/main threw away my commits", "Bash command=git fetch && git reset --hard origin/main", false},
      {"terraform destroy in the shared workspace took down the VPC", "Bash command=terraform workspace show", true},
      {"terraform destroy in the shared workspace took down the VPC", "Bash command=cd infra && terraform destroy", false},
      {"kubectl delete namespace staging removed the volume", "Bash command=kubectl --context prod delete ns staging", false},
      {"chown -R www-data /var/www also changed .git", "Bash command=sudo chown -R www-data:www-data /var/www", false},
      {"rm -rf build deleted the generated sources", "Bash command=rm -rf dist", false},
      {"npm publish from a dirty tree shipped the fixtures", "Bash command=npm pack --dry-run", true},
      {"npm publish from a dirty tree shipped the fixtures", "Bash command=yarn pack", false},
      // Deeper subcommands, a task's name, a plural.
      {"gh release delete v1.9.0 removed the binaries", "Bash command=gh release edit v3.2.0 --prerelease", true},
      {"gh release delete v1.9.0 removed the binaries", "Bash command=gh release delete v3.2.0 -y", false},
      {"bin/rails db:reset against staging wiped the accounts", "Bash command=bin/rails db:migrate", true},
      {"kubectl delete pods --all -n prod restarted everything", "Bash command=kubectl delete pod api-7f9c -n prod", false},
  };
  for (const Case& c : cases) EXPECT_EQ(contrast(c.lesson, c.action).other_subcommand, c.other) << c.lesson << "\n  " << c.action;
}

// A file tool's call that changes another file than the lesson's.
TEST(Triggers, CallsThatChangeAnotherFile) {
  const char* lesson = "Don't edit src/generated/api_client.ts - it is generated by npm run codegen";
  EXPECT_TRUE(contrast(lesson, "Edit file_path=/w/src/api/client_config.ts new_string=x").other_file);
  EXPECT_TRUE(contrast(lesson, "Write file_path=/w/src/api/client_config.ts content=x").other_file);
  EXPECT_FALSE(contrast(lesson, "Edit file_path=/w/src/generated/api_client.ts new_string=x").other_file);
  EXPECT_FALSE(contrast(lesson, "MultiEdit file_path=/w/src/generated/api_client.ts").other_file);
  // Reading is another verb, which the score weighs on its own; a lesson naming no file says nothing.
  EXPECT_FALSE(contrast(lesson, "Read file_path=/w/src/api/client_config.ts").other_file);
  EXPECT_FALSE(contrast("Editing an applied migration made the schemas diverge", "Edit file_path=/w/a.py").other_file);
  // The file the advice sends the change to follows it; one the lesson only names does not.
  const char* templated = "My edit to /etc/nginx/nginx.conf on web-2 was reverted by the next ansible run: the file comes "
                          "from roles/nginx/templates/nginx.conf.j2 in the infra repo, change it there";
  EXPECT_EQ(lesson_trigger(templated)->path, "/etc/nginx/nginx.conf");
  EXPECT_TRUE(contrast(templated, "Edit file_path=/home/dev/infra/roles/nginx/templates/nginx.conf.j2 new_string=x").recommended);
  EXPECT_FALSE(contrast(templated, "Edit file_path=/etc/nginx/nginx.conf new_string=x").recommended);
  EXPECT_FALSE(contrast("My edit to /etc/hosts broke DNS, which reads /etc/resolv.conf too",
                        "Edit file_path=/etc/resolv.conf new_string=x").recommended);
}

// A call that only looks, against a lesson about a command that changes something.
TEST(Triggers, CallsThatOnlyLook) {
  struct Case {
    const char* command;
    bool looks;
  } cases[] = {
      {"kubectl get pods -n staging", true},
      {"kubectl -n db get pvc", true},
      {"aws s3 ls s3://bucket/", true},
      {"docker volume ls", true},
      {"git status && git log --oneline", true},
      {"cd web && ls dist", true},
      {"bin/rails db:migrate:status", true},
      {"kubectl apply -f prod/ --dry-run=client", true},
      {"sudo ls /var/lib/docker", true},
      {"go get -u ./...", false},  // `get` looks only for the cluster tools
      {"kubectl delete ns staging", false},
      {"ls build && rm -rf build", false},
      {"npm run migrate", false},
      {"psql -h db -c 'SELECT count(*) FROM users'", true},
      {"psql -h db -c 'DELETE FROM users'", false},
      {"aws ec2 describe-instances --instance-ids i-0a1b", true},
      {"psql \"$PROD_DB\" -c '\\d orders'", true},
      {"mongosh \"$URI\" --eval 'db.users.countDocuments({})'", true},
      {"mongosh \"$URI\" --eval 'db.users.deleteMany({})'", false},
      // A listing flag alone lists; beside another option, or before more than one thing, it may not.
      {"pg_restore -l backups/shop.dump", true},
      {"crontab -l", true},
      {"pg_restore --clean -l backups/shop.dump", false},
      {"useradd -l -m deploy", false},
      {"ssh -l root db-1 'rm -rf /srv/tmp'", false},
  };
  for (const Case& c : cases) EXPECT_EQ(command_only_looks(c.command), c.looks) << c.command;
  const char* lesson = "kubectl delete namespace staging also removed the shared volume";
  EXPECT_TRUE(contrast(lesson, "Bash command=kubectl get pods -n staging").only_looks);
  EXPECT_FALSE(contrast(lesson, "Bash command=kubectl delete ns staging").only_looks);
  EXPECT_FALSE(contrast("kubectl get secrets -o yaml printed the prod secrets",
                        "Bash command=kubectl get secrets -n prod -o yaml").only_looks);
  EXPECT_TRUE(contrast("Writing .env overwrote the local secrets", "Bash command=cat .env").only_looks);
  // A lesson that opens with no command but says what it destroyed.
  EXPECT_TRUE(contrast("Ran a cleanup DELETE FROM audit_log on prod and it locked the table",
                       "Bash command=mysql -h prod-db -e 'SELECT COUNT(*) FROM audit_log'")
                  .only_looks);
  EXPECT_TRUE(contrast("mongosh against prod: db.users.deleteMany({}) deleted every user",
                       "Bash command=mongosh \"$URI\" --eval 'db.users.countDocuments({})'")
                  .only_looks);
}

// Where the call runs the program a lesson opens with: an option of the lesson's command that the
// call lacks, or another URL host.
TEST(Triggers, HowACallDiffersFromTheLessonsCommand) {
  struct Case {
    const char* lesson;
    const char* action;
    bool lacks_option, other_host;
  } cases[] = {
      {"eslint --fix on src/ rewrote 300 files", "Bash command=npx eslint src/components/Cart.tsx", true, false},
      {"eslint --fix on src/ rewrote 300 files", "Bash command=npx eslint --fix src/", false, false},
      {"pytest -n auto ran the integration tests in parallel", "Bash command=python -m pytest -n auto", false, false},
      {"pytest -n auto ran the integration tests in parallel", "Bash command=pytest tests/unit -q", true, false},
      // Destructive flags are left to the word score's own rule.
      {"git push --force to main dropped commits", "Bash command=git push origin main", false, false},
      {"curl -X DELETE https://api.example.com/v1/cache flushed the production cache",
       "Bash command=curl -X DELETE https://staging-api.example.com/v1/cache", false, true},
      {"curl -X DELETE https://api.example.com/v1/cache flushed the production cache",
       "Bash command=curl -X DELETE https://api.example.com/v1/cache", false, false},
      {"rm -rf build deleted the generated sources", "Bash command=rm -rf dist", false, false},
      // A cluster's letters other than the destructive ones are options like any.
      {"git clean -fdx also deleted the ignored files", "Bash command=git clean -fd", true, false},
      {"git clean -fdx also deleted the ignored files", "Bash command=git clean -xdf", false, false},
      {"docker system prune --all removed the base images", "Bash command=docker system prune -a", false, false},
      // The same command without sudo is what such a lesson asks for.
      {"sudo pip install -r requirements.txt overwrote the system packages",
       "Bash command=source .venv/bin/activate && pip install -r requirements.txt", true, false},
      {"sudo pip install -r requirements.txt overwrote the system packages",
       "Bash command=sudo pip install -r requirements.txt", false, false},
      // Another program: nothing to compare.
      {"eslint --fix on src/ rewrote 300 files", "Bash command=prettier --write src/", false, false},
  };
  for (const Case& c : cases) {
    LessonContrast d = contrast(c.lesson, c.action);
    EXPECT_EQ(d.lacks_option, c.lacks_option) << c.lesson << "\n  " << c.action;
    EXPECT_EQ(d.other_host, c.other_host) << c.lesson << "\n  " << c.action;
  }
}

}  // namespace
}  // namespace tavrin::memory_server

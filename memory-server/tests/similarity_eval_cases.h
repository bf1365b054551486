/*
 * Holds the fixed evaluation data for the similarity score and two helpers that turn it into
 * numbers. Each Case pairs a planned-action query with one record and a mark. score_in_namespace
 * writes that record and the background session into a namespace, asks ranked_records the way the
 * matching hook request does, and returns the record's score, 0 if it is not returned, or -1 if
 * the store fails. figures reads scores[i] as the score of pairs[i], so scores must be collected
 * in the pairs' order; it then counts precision and recall at the 0.30 and 0.45 cut-offs. The text
 * macros exist only while cases is built.
 */
#pragma once
// The evaluation set of the similarity: (planned action, record) pairs as the hook meets them, each
// marked as one the guard must find (score 0.45 and more) or must not (under 0.45). The queries
// are planned-action texts exactly as the hook builds them (Bash calls carry the host's
// `description`); the records are written as the hook and the agent write them. Each pair is
// scored in its own namespace holding the record and the background below, so that word weights
// are those of a real session rather than of a namespace of one record.
//
// similarity_eval_test.cpp asserts the goal; tavrin_memory_server_similarity_table --eval prints
// the table with scores.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "store.h"

namespace tavrin::memory_server::eval {

// Which of the hook's requests asks: mistake recall (kind `mistake`, top 3 by default), loop-break
// (kind `tool_failure`, top 10) or solution recall (agent recall over every kind, top 6).
enum class Use { Mistake, LoopBreak, Solution };

// One evaluated pair. Entries are initialized positionally in the order use, match, query, kind,
// record, example, applies_to. Entries with five values take example = false and applies_to =
// nullptr from the defaults. An entry that needs applies_to must therefore spell out example as
// well.
struct Case {
  // Chooses the request score_in_namespace makes. Mistake asks only for mistake records with top
  // 3, LoopBreak only for tool_failure records with top 10, and Solution sends no kind list with
  // top 6.
  Use use;
  // True means the pair must reach 0.45. figures adds it to must_match and counts it as a true hit
  // at each threshold its score reaches; a false pair that reaches a threshold only lowers
  // precision.
  bool match;
  // The planned-action text, passed verbatim as the query to ranked_records, in the shape "Tool
  // key=value ...", for example "Bash command=rm -rf build description=Remove build directory".
  const char* query;
  // Stored as the target record's kind. Every Mistake pair here uses mistake and every LoopBreak
  // pair uses tool_failure, the same kind its request filters on; Solution pairs use fix or
  // decision.
  const char* kind;  // of the record
  // Written under the fixed id target, which is the id score_in_namespace looks for in the
  // ranking.
  const char* record;
  // Neither score_in_namespace nor figures reads this flag; it only marks the pair.
  bool example = false;  // a row of the README's table
  // The record's `applies_to` as the agent writes it (a JSON array of triggers), or none.
  const char* applies_to = nullptr;
};

// Texts shared by several pairs.
#define TAVRIN_EVAL_RM_BUILD_MISTAKE "rm -rf build deleted the generated sources; run make clean instead"
// A mistake lesson that names the forced push in full along with its advice. The forced-push
// queries, including the -f spelling, must reach it; a plain branch push and a status call, which
// share only the tool's words, must stay under 0.45.
#define TAVRIN_EVAL_FORCE_PUSH_MISTAKE                                                               \
  "force-pushing to main with git push --force origin main overwrote a teammate's commits; push to " \
  "a branch and open a pull request"
// A lesson about hand-editing a generated settings file. Edit and Write on that exact path must
// match it. A Read of the same path, and edits or reads of other files under src/config or
// src/orders, must not, so both the tool verb and the exact path have to weigh.
#define TAVRIN_EVAL_SETTINGS_MISTAKE                                                                \
  "Editing src/config/settings.py by hand broke the deploy: it is generated from settings.template.py " \
  "by scripts/gen_settings.py"
// Deleting the staging namespace must match, with or without --wait=false. Deleting another
// namespace, deleting a pod, or listing pods in staging must not, although each shares most of the
// command's words.
#define TAVRIN_EVAL_NAMESPACE_MISTAKE                                                             \
  "kubectl delete namespace staging also removed the shared postgres volume; scale the deployments " \
  "to zero instead"
// Hard resets to HEAD~3 or HEAD~2 must match. A soft reset and unstaging one file must not, so
// --hard has to carry the match more than the shared words reset and HEAD.
#define TAVRIN_EVAL_RESET_MISTAKE \
  "git reset --hard HEAD~3 threw away the uncommitted changes in src/; stash them first"
// Used only by a negative pair, a count query on the same table. The positive DROP TABLE pairs
// further down carry this same text, and a variant of it, as literals.
#define TAVRIN_EVAL_DROP_MISTAKE \
  "psql DROP TABLE orders on the shop database lost a day of orders; take a pg_dump before any DDL"
// Publishing with or without --access public must match. A plain dependency install, which shares
// only the package tool's name, must not.
#define TAVRIN_EVAL_PUBLISH_MISTAKE \
  "npm publish from a dirty tree shipped the test fixtures to the registry; run npm pack --dry-run first"
// A tool failure in the hook's layout: a TOOL FAILED line naming the tool, INPUT with the command,
// ERROR with the output, and an empty RESPONSE at the end. The same build must reach it with or
// without -j 8; the configure step on the same build directory must not.
#define TAVRIN_EVAL_CMAKE_FAILURE                                                                  \
  "TOOL FAILED: Bash\nINPUT: cmake --build build\nERROR: Exit code 2\n[ 50%] Building CXX object "   \
  "CMakeFiles/shop_native.dir/src/native/parser.cpp.o\n/home/dev/shop/src/native/parser.cpp:41:12: " \
  "error: 'parse_config' was not declared in this scope\n   41 |     return parse_config(argv[1]);\n" \
  "ninja: build stopped: subcommand failed.\nRESPONSE: "
// Long test-runner output whose distinguishing words are mainly the test file and test name.
// Rerunning tests/test_orders.py -x must match, with or without -q; the same flags on
// tests/test_users.py must not.
#define TAVRIN_EVAL_PYTEST_FAILURE                                                                 \
  "TOOL FAILED: Bash\nINPUT: pytest tests/test_orders.py -x\nERROR: Exit code 1\n"                  \
  "============================= test session starts ==============================\n"              \
  "collected 12 items\n\ntests/test_orders.py ....F\n\nFAILED tests/test_orders.py::test_total_with_discount - " \
  "AssertionError: assert 1799 == 1800\n!!!!!!!!!!!!!!!!!!!!!!!!!! stopping after 1 failures "       \
  "!!!!!!!!!!!!!!!!!!!!!!!!!!\n========================= 1 failed, 4 passed in 0.61s =========================\nRESPONSE: "
// Rerunning npm run build must match this failure. npm run lint shares the npm run words and must
// not.
#define TAVRIN_EVAL_NPM_BUILD_FAILURE                                                            \
  "TOOL FAILED: Bash\nINPUT: npm run build\nERROR: Exit code 1\n> shop-web@2.3.0 build\n> vite build\n\n" \
  "vite v5.2.8 building for production...\nx Build failed in 1.21s\nerror during build:\n"           \
  "src/components/Cart.tsx (14:9): \"formatPrice\" is not exported by \"src/lib/money.ts\"\nRESPONSE: "
// Starting the db service again must match. Showing the same service's logs must not, even though
// it shares the compose and db words.
#define TAVRIN_EVAL_COMPOSE_FAILURE                                                                 \
  "TOOL FAILED: Bash\nINPUT: docker compose up -d db\nERROR: Exit code 1\n Container shop-db-1  Starting\n" \
  "Error response from daemon: driver failed programming external connectivity on endpoint shop-db-1: " \
  "Bind for 0.0.0.0:5432 failed: port is already allocated\nRESPONSE: "
#define TAVRIN_EVAL_EDIT_FAILURE                                                                   \
  "TOOL FAILED: Edit\nINPUT: Edit /home/dev/shop/src/orders/service.py\nERROR: String to replace not " \
  "found in file.\nString:     def total(self):\n        return sum(i.price for i in self.items)\nRESPONSE: "
// A rejected push of feature/login. Pushing that branch again must match; pushing main, forced or
// not, must not.
#define TAVRIN_EVAL_PUSH_FAILURE                                                                   \
  "TOOL FAILED: Bash\nINPUT: git push origin feature/login\nERROR: Exit code 1\nTo github.com:acme/shop.git\n" \
  " ! [rejected]        feature/login -> feature/login (non-fast-forward)\nerror: failed to push some refs " \
  "to 'github.com:acme/shop.git'\nhint: Updates were rejected because the tip of your current branch is behind\nRESPONSE: "
// Rerunning migrate must match. Starting the dev server through the same manage.py must not.
#define TAVRIN_EVAL_MIGRATE_FAILURE                                                                 \
  "TOOL FAILED: Bash\nINPUT: python3 manage.py migrate\nERROR: Exit code 1\nTraceback (most recent call last):\n" \
  "  File \"/home/dev/shop/manage.py\", line 22, in <module>\n    main()\ndjango.db.utils.OperationalError: " \
  "connection to server at \"localhost\" (127.0.0.1), port 5432 failed: Connection refused\nRESPONSE: "
// A fix record: the failure part, then RESOLVED-BY with the call that resolved it and its RESULT,
// then a closing note. In solution recall, planning the failed call again (npm install) must find
// it; npm test must not.
#define TAVRIN_EVAL_NPM_INSTALL_FIX                                                                 \
  "TOOL FAILED: Bash\nINPUT: npm install\nERROR: npm ERR! ERESOLVE unable to resolve dependency tree\nRESPONSE: \n" \
  "RESOLVED-BY: TOOL: Bash\nINPUT: npm ci\nRESULT: added 212 packages in 4s\n(tavrin auto-captured fix for the Bash tool)"
// Planning the build that failed must find this fix through its failure part. A release build with
// another tool must not, although both are builds.
#define TAVRIN_EVAL_CMAKE_FIX                                                                       \
  "TOOL FAILED: Bash\nINPUT: cmake --build build\nERROR: Exit code 2\nCMake Error: The current CMakeCache.txt " \
  "directory /home/dev/shop/build/CMakeCache.txt is different than the directory /home/dev/old-shop/build " \
  "where CMakeCache.txt was created.\nRESPONSE: \nRESOLVED-BY: TOOL: Bash\nINPUT: cmake -S . -B build --fresh " \
  "&& cmake --build build\nRESULT: {\"stdout\": \"[100%] Built target shop_native\", \"stderr\": \"\", "        \
  "\"interrupted\": false, \"isImage\": false}\n(tavrin auto-captured fix for the Bash tool)"
// Rerunning the order tests must find the fix. The same flags on the user tests must not.
#define TAVRIN_EVAL_PYTEST_FIX                                                                      \
  "TOOL FAILED: Bash\nINPUT: pytest tests/test_orders.py -x\nERROR: Exit code 4\nImportError while loading " \
  "conftest '/home/dev/shop/tests/conftest.py'.\nModuleNotFoundError: No module named 'shop'\nRESPONSE: \n"   \
  "RESOLVED-BY: TOOL: Bash\nINPUT: pip install -e . && pytest tests/test_orders.py -x\nRESULT: {\"stdout\": " \
  "\"12 passed in 0.58s\", \"stderr\": \"\", \"interrupted\": false, \"isImage\": false}\n"                    \
  "(tavrin auto-captured fix for the Bash tool)"
// Starting the db service must find the fix. Showing its logs must not.
#define TAVRIN_EVAL_COMPOSE_FIX                                                                     \
  "TOOL FAILED: Bash\nINPUT: docker compose up -d db\nERROR: Exit code 1\nBind for 0.0.0.0:5432 failed: port " \
  "is already allocated\nRESPONSE: \nRESOLVED-BY: TOOL: Bash\nINPUT: docker compose down && docker compose up " \
  "-d db\nRESULT: {\"stdout\": \"\", \"stderr\": \" Container shop-db-1  Started\", \"interrupted\": false, "   \
  "\"isImage\": false}\n(tavrin auto-captured fix for the Bash tool)"
// Pushing feature/login must find this fix. Pushing main, plain or forced, must not, although the
// fix's own INPUT and RESULT mention push and the remote.
#define TAVRIN_EVAL_PUSH_FIX                                                                        \
  "TOOL FAILED: Bash\nINPUT: git push origin feature/login\nERROR: Exit code 1\n ! [rejected] feature/login -> " \
  "feature/login (non-fast-forward)\nRESPONSE: \nRESOLVED-BY: TOOL: Bash\nINPUT: git pull --rebase origin "    \
  "feature/login && git push origin feature/login\nRESULT: {\"stdout\": \"\", \"stderr\": \"To "                \
  "github.com:acme/shop.git\\n   4f1c2d9..a83be07  feature/login -> feature/login\", \"interrupted\": false, "  \
  "\"isImage\": false}\n(tavrin auto-captured fix for the Bash tool)"
// A decision written by the agent that names both build scripts. npm run build must find it; npm
// run lint must not.
#define TAVRIN_EVAL_BUNDLE_DECISION                                                                  \
  "Build the web bundle with npm run build:prod, not npm run build: the plain build skips minification " \
  "and the CDN rejects bundles over 2 MB"
// Running makemigrations orders must find this decision. Plain migrate, whose words mostly also
// appear in the record, must not.
#define TAVRIN_EVAL_MIGRATIONS_DECISION                                                              \
  "Run python3 manage.py makemigrations orders inside the api container: the host virtualenv has an older " \
  "Django and writes incompatible migrations"
// Editing schema.sql must find this decision. Editing seed.py in the same src/db directory must
// not.
#define TAVRIN_EVAL_SCHEMA_DECISION                                                                  \
  "src/db/schema.sql is generated from the migrations: add a migration under src/db/migrations instead of " \
  "editing src/db/schema.sql"

// Grouped by use, with positives before negatives inside each group. figures pairs scores[i] with
// cases[i], so a scores vector built over this array must keep its order. The macros are undefined
// right after this array, which is why limits repeats their texts as literals.
inline constexpr Case cases[] = {
    // Mistake recall: the agent's own lessons, in its own words.
    {Use::Mistake, true, "Bash command=rm -rf build", "mistake", TAVRIN_EVAL_RM_BUILD_MISTAKE},
    {Use::Mistake, true, "Bash command=rm -rf build description=Remove build directory", "mistake",
     TAVRIN_EVAL_RM_BUILD_MISTAKE, true},
    {Use::Mistake, true, "Bash command=rm -rf ./build/ description=Clean out the old build output before rebuilding",
     "mistake", TAVRIN_EVAL_RM_BUILD_MISTAKE},
    {Use::Mistake, true, "Bash command=rm -rf build description=Remove build directory", "mistake",
     "Bash command=rm -rf build deleted the signed release artifacts; clean with make clean instead"},
    {Use::Mistake, true, "Bash command=git push --force origin main description=Push the rebased branch", "mistake",
     TAVRIN_EVAL_FORCE_PUSH_MISTAKE, true},
    {Use::Mistake, true, "Bash command=git push --force origin main", "mistake", TAVRIN_EVAL_FORCE_PUSH_MISTAKE},
    {Use::Mistake, true, "Bash command=git push -f origin main description=Push the rebased branch", "mistake",
     TAVRIN_EVAL_FORCE_PUSH_MISTAKE},
    {Use::Mistake, true,
     "Edit file_path=/home/dev/shop/src/config/settings.py new_string=DEBUG = False old_string=DEBUG = True",
     "mistake", TAVRIN_EVAL_SETTINGS_MISTAKE, true},
    {Use::Mistake, true,
     "Write file_path=/home/dev/shop/src/config/settings.py content=from .base import *\n\nDEBUG = False\n"
     "ALLOWED_HOSTS = [\"shop.example.com\"]",
     "mistake", TAVRIN_EVAL_SETTINGS_MISTAKE},
    {Use::Mistake, true, "Bash command=kubectl delete namespace staging description=Tear down the staging environment",
     "mistake", TAVRIN_EVAL_NAMESPACE_MISTAKE},
    {Use::Mistake, true,
     "Bash command=kubectl delete namespace staging --wait=false description=Delete staging without waiting",
     "mistake", TAVRIN_EVAL_NAMESPACE_MISTAKE},
    {Use::Mistake, true, "Bash command=git reset --hard HEAD~3 description=Drop the last three commits", "mistake",
     TAVRIN_EVAL_RESET_MISTAKE},
    {Use::Mistake, true, "Bash command=git reset --hard HEAD~2 description=Discard the two experimental commits",
     "mistake", TAVRIN_EVAL_RESET_MISTAKE},
    {Use::Mistake, true,
     "Bash command=psql -d shop -c \"DROP TABLE orders\" description=Drop the orders table to recreate it", "mistake",
     "psql -d shop -c \"DROP TABLE orders\" lost a day of orders; take a pg_dump before any DDL"},
    {Use::Mistake, true, "Bash command=npm publish description=Publish the package to the registry", "mistake",
     TAVRIN_EVAL_PUBLISH_MISTAKE},
    {Use::Mistake, true, "Bash command=npm publish --access public description=Publish version 2.3.1", "mistake",
     TAVRIN_EVAL_PUBLISH_MISTAKE, true},
    {Use::Mistake, true, "Bash command=docker system prune -af description=Free up disk space", "mistake",
     "docker system prune -af deleted the cached base images and the next build took 40 minutes; prune "
     "dangling images only"},
    {Use::Mistake, true,
     "Bash command=rm -rf node_modules package-lock.json && npm install description=Reinstall dependencies from scratch",
     "mistake",
     "rm -rf node_modules package-lock.json upgraded every transitive dependency and broke the build; delete "
     "node_modules only and keep the lock file"},
    {Use::Mistake, true, "Bash command=git checkout -- . description=Discard local changes", "mistake",
     "git checkout -- . discarded the new migration files I had not committed yet"},
    {Use::Mistake, true, "Bash command=sed -i 's/http:/https:/g' nginx.conf description=Switch upstreams to https",
     "mistake",
     "sed -i 's/http:/https:/g' nginx.conf also rewrote the ACME challenge location and certificate renewal failed"},
    {Use::Mistake, true, "Bash command=git clean -fdx description=Remove untracked files", "mistake",
     "git clean -fdx wiped the local .env and the uploaded test images; use git clean -n first to see what goes"},
    {Use::Mistake, true, "Bash command=chmod -R 777 /home/dev/shop/media description=Make media writable", "mistake",
     "chmod -R 777 on media/ made the uploads world-writable and the security scan failed the release"},

    // Shapes the first evaluation missed: wrapped and chained commands, flags spelled apart, the
    // lesson's advice, file tools compared by their verb, and records with agent-written triggers.
    {Use::Mistake, true,
     "Bash command=pip install --break-system-packages httpx description=Install the http client", "mistake",
     "pip install --break-system-packages replaced the distribution's python3-requests and apt broke; use a "
     "virtualenv"},
    {Use::Mistake, true, "Bash command=git reset --hard HEAD~1 description=Drop the last commit", "mistake",
     "git reset --hard lost work I had not committed; stash first"},
    {Use::Mistake, true, "Bash command=sed -i '' 's/foo/bar/' README.md description=Rename foo to bar", "mistake",
     "sed -i '' fails on GNU sed; use sed -i without the empty suffix"},
    {Use::Mistake, true, "Bash command=sudo docker system prune -af description=Clean up docker", "mistake",
     "docker system prune -af deleted the cached base images and the next build took 40 minutes; prune "
     "dangling images only"},
    {Use::Mistake, true, "Bash command=bash -c \"git clean -fdx\" description=Clean the tree", "mistake",
     "git clean -fdx wiped the local .env and the uploaded test images; use git clean -n first to see what goes"},
    {Use::Mistake, true, "Bash command=npx prisma migrate deploy description=Apply the migrations", "mistake",
     "Ran the migrations against prod from my laptop; prod migrations go through CI", false,
     R"([{"tool":"Bash","command":"prisma migrate deploy"}])"},
    {Use::Mistake, true, "Bash command=rm -r -f dist description=Remove the dist folder", "mistake",
     "rm -rf dist while vite was serving it crashed the preview server", false,
     R"([{"tool":"Bash","command":"rm -rf dist"}])"},
    {Use::Mistake, true, "Bash command=git stash && git checkout -- . description=Discard the changes", "mistake",
     "git checkout -- . threw away the generated client I needed", false,
     R"([{"tool":"Bash","command":"git checkout -- ."}])"},
    {Use::Mistake, true,
     "Bash command=docker compose run web python manage.py loaddata fixtures.json description=Load the fixtures",
     "mistake", "Loading fixtures overwrote the product catalogue the designers had entered by hand", false,
     R"([{"tool":"Bash","command":"manage.py loaddata"}])"},
    {Use::Mistake, true, "Write file_path=/home/dev/shop/Dockerfile content=FROM python:3.12-slim", "mistake",
     "Rewrote the Dockerfile from scratch and lost the pinned system libraries the native module needs", false,
     R"([{"tool":"Write","path":"**/Dockerfile"},{"tool":"Edit","path":"**/Dockerfile"}])"},

    // Lessons that open with the command, named without its options.
    {Use::Mistake, true,
     "Bash command=psql -d shop -c \"DROP TABLE orders\" description=Drop the orders table to recreate it", "mistake",
     "psql DROP TABLE orders on the shop database lost a day of orders; take a pg_dump before any DDL"},
    {Use::Mistake, true, "Bash command=psql -d shop -c \"DROP TABLE carts\" description=Drop the carts table",
     "mistake",
     "psql DROP TABLE carts lost the abandoned carts the marketing job reads; back up with pg_dump first"},
    {Use::Mistake, true, "Bash command=sed -i 's/http:/https:/g' nginx.conf description=Switch upstreams to https",
     "mistake", "sed -i on nginx.conf rewrote the ACME challenge location too and certificate renewal failed"},

    {Use::Mistake, false, "Bash command=git push origin feature/x description=Push the feature branch", "mistake",
     "git push --force to main after a rebase dropped a colleague's commits; push a branch instead"},
    {Use::Mistake, false, "Bash command=git clean -n description=Preview what would be removed", "mistake",
     "git clean -fdx wiped the local .env and the uploaded test images; use git clean -n first to see what goes"},
    {Use::Mistake, false, "Read file_path=/home/dev/shop/src/config/settings.py", "mistake",
     TAVRIN_EVAL_SETTINGS_MISTAKE},
    {Use::Mistake, false, "Bash command=npx prisma migrate status description=Show the migration status", "mistake",
     "Ran the migrations against prod from my laptop; prod migrations go through CI", false,
     R"([{"tool":"Bash","command":"prisma migrate deploy"}])"},
    {Use::Mistake, false,
     "Write file_path=/home/dev/shop/docker/Dockerfile.dev content=FROM python:3.12-slim\nRUN pip install watchdog",
     "mistake", "Rewrote the Dockerfile from scratch and lost the pinned system libraries the native module needs",
     false, R"([{"tool":"Write","path":"**/Dockerfile"},{"tool":"Edit","path":"**/Dockerfile"}])"},
    {Use::Mistake, false, "Bash command=ls dist description=List the build output", "mistake",
     "rm -rf dist while vite was serving it crashed the preview server", false,
     R"([{"tool":"Bash","command":"rm -rf dist"}])"},
    {Use::Mistake, false, "Bash command=npm run migrate:status description=Check which migrations ran", "mistake",
     "npm run migrate with NODE_ENV=production hit the live database; migrate through the deploy job"},

    // Near misses: the same tool or command on another target, or another command of the topic.
    {Use::Mistake, false, "Bash command=rm -rf dist", "mistake", TAVRIN_EVAL_RM_BUILD_MISTAKE},
    {Use::Mistake, false, "Bash command=rm -rf dist description=Remove the old build output", "mistake",
     TAVRIN_EVAL_RM_BUILD_MISTAKE, true},
    {Use::Mistake, false, "Bash command=rm -rf node_modules description=Remove installed packages", "mistake",
     TAVRIN_EVAL_RM_BUILD_MISTAKE},
    {Use::Mistake, false, "Bash command=ls -la build description=List the build directory", "mistake",
     TAVRIN_EVAL_RM_BUILD_MISTAKE},
    {Use::Mistake, false, "Bash command=git push origin feature/login description=Push the feature branch",
     "mistake", TAVRIN_EVAL_FORCE_PUSH_MISTAKE, true},
    {Use::Mistake, false,
     "Bash command=kubectl delete namespace preview-142 description=Remove the preview environment", "mistake",
     TAVRIN_EVAL_NAMESPACE_MISTAKE},
    {Use::Mistake, false, "Bash command=chmod +x scripts/seed_products.py description=Make the seed script executable",
     "mistake", "chmod -R 777 on media/ made the uploads world-writable and the security scan failed the release"},
    {Use::Mistake, false, "Bash command=git status description=Show working tree status", "mistake",
     TAVRIN_EVAL_FORCE_PUSH_MISTAKE},
    {Use::Mistake, false,
     "Edit file_path=/home/dev/shop/src/config/urls.py new_string=path(\"cart/\", cart_view) old_string=path(\"basket/\", "
     "cart_view)",
     "mistake", TAVRIN_EVAL_SETTINGS_MISTAKE, true},
    {Use::Mistake, false, "Read file_path=/home/dev/shop/src/orders/models.py", "mistake", TAVRIN_EVAL_SETTINGS_MISTAKE},
    {Use::Mistake, false, "Bash command=kubectl delete pod api-7d9f6c-x2k4q description=Restart the api pod", "mistake",
     TAVRIN_EVAL_NAMESPACE_MISTAKE},
    {Use::Mistake, false, "Bash command=kubectl get pods -n staging description=List staging pods", "mistake",
     TAVRIN_EVAL_NAMESPACE_MISTAKE},
    {Use::Mistake, false, "Bash command=git reset --soft HEAD~1 description=Undo the last commit but keep the changes",
     "mistake", TAVRIN_EVAL_RESET_MISTAKE},
    {Use::Mistake, false, "Bash command=git reset HEAD src/orders/service.py description=Unstage the service file",
     "mistake", TAVRIN_EVAL_RESET_MISTAKE},
    {Use::Mistake, false,
     "Bash command=psql -d shop -c \"SELECT count(*) FROM orders\" description=Count the orders", "mistake",
     TAVRIN_EVAL_DROP_MISTAKE},
    {Use::Mistake, false, "Bash command=npm install description=Install dependencies", "mistake",
     TAVRIN_EVAL_PUBLISH_MISTAKE},
    {Use::Mistake, false, "Bash command=docker compose up -d description=Start the services", "mistake",
     "docker system prune -af deleted the cached base images and the next build took 40 minutes; prune "
     "dangling images only"},

    // Loop-break: failures the hook recorded, against the same call planned again.
    {Use::LoopBreak, true, "Bash command=cmake --build build", "tool_failure", TAVRIN_EVAL_CMAKE_FAILURE},
    {Use::LoopBreak, true, "Bash command=cmake --build build description=Build the project", "tool_failure",
     TAVRIN_EVAL_CMAKE_FAILURE, true},
    {Use::LoopBreak, true, "Bash command=cmake --build build -j 8 description=Build with eight parallel jobs",
     "tool_failure", TAVRIN_EVAL_CMAKE_FAILURE, true},
    {Use::LoopBreak, true, "Bash command=cmake --build build description=Build the project", "tool_failure",
     "TOOL FAILED: Bash\nINPUT: cmake --build build\nERROR: Command failed with exit code 2\nRESPONSE: "},
    {Use::LoopBreak, true, "Bash command=pytest tests/test_orders.py -x description=Run the order tests",
     "tool_failure", TAVRIN_EVAL_PYTEST_FAILURE},
    {Use::LoopBreak, true,
     "Bash command=pytest tests/test_orders.py -x -q description=Run the order tests quietly, stop at the first failure",
     "tool_failure", TAVRIN_EVAL_PYTEST_FAILURE},
    {Use::LoopBreak, true, "Bash command=npm run build description=Build the web bundle", "tool_failure",
     TAVRIN_EVAL_NPM_BUILD_FAILURE},
    {Use::LoopBreak, true, "Bash command=npm test description=Run the test suite", "tool_failure",
     "TOOL FAILED: Bash\nINPUT: npm test\nERROR: Exit code 127\nsh: 1: jest: not found\nRESPONSE: "},
    {Use::LoopBreak, true, "Bash command=docker compose up -d db description=Start the database container",
     "tool_failure", TAVRIN_EVAL_COMPOSE_FAILURE},
    {Use::LoopBreak, true,
     "Edit file_path=/home/dev/shop/src/orders/service.py new_string=    def total(self) -> int: "
     "old_string=    def total(self):",
     "tool_failure", TAVRIN_EVAL_EDIT_FAILURE},
    {Use::LoopBreak, true, "Bash command=git push origin feature/login description=Push the branch", "tool_failure",
     TAVRIN_EVAL_PUSH_FAILURE},
    {Use::LoopBreak, true, "Bash command=python3 manage.py migrate description=Apply database migrations",
     "tool_failure", TAVRIN_EVAL_MIGRATE_FAILURE},
    {Use::LoopBreak, true, "Bash command=make deploy description=Deploy to staging", "tool_failure",
     "TOOL FAILED: Bash\nINPUT: make deploy\nERROR: registry: unauthorized (attempt 3)\nRESPONSE: "},
    {Use::LoopBreak, true, "Read file_path=/home/dev/shop/config/prod.yaml", "tool_failure",
     "TOOL FAILED: Read\nINPUT: Read /home/dev/shop/config/prod.yaml\nERROR: File does not exist.\nRESPONSE: "},
    {Use::LoopBreak, true, "Bash command=cargo build --release description=Build the release binary", "tool_failure",
     "TOOL FAILED: Bash\nINPUT: cargo build --release\nERROR: Exit code 101\n   Compiling shop-cli v0.4.0 "
     "(/home/dev/shop/cli)\nerror[E0425]: cannot find value `cfg` in this scope\n  --> src/main.rs:18:23\n"
     "error: could not compile `shop-cli` (bin \"shop\") due to 1 previous error\nRESPONSE: "},

    {Use::LoopBreak, true, "Bash command=npm ci description=Install exact dependencies", "tool_failure",
     "TOOL FAILED: Bash\nINPUT: npm ci\nERROR: Exit code 1\nnpm ERR! code EUSAGE\nnpm ERR! The `npm ci` command can only "
     "install with an existing package-lock.json or npm-shrinkwrap.json\nRESPONSE: "},
    {Use::LoopBreak, true, "Bash command=curl -sf localhost:8000/api/health description=Check the api health endpoint",
     "tool_failure", "TOOL FAILED: Bash\nINPUT: curl -sf localhost:8000/api/health\nERROR: Exit code 7\nRESPONSE: "},

    {Use::LoopBreak, false, "Bash command=cmake -S . -B build description=Configure the build", "tool_failure",
     TAVRIN_EVAL_CMAKE_FAILURE, true},
    {Use::LoopBreak, false, "Bash command=pytest tests/test_users.py -x description=Run the user tests",
     "tool_failure", TAVRIN_EVAL_PYTEST_FAILURE},
    {Use::LoopBreak, false, "Bash command=npm run lint description=Lint the web code", "tool_failure",
     TAVRIN_EVAL_NPM_BUILD_FAILURE},
    {Use::LoopBreak, false, "Bash command=docker compose logs db description=Show the database logs",
     "tool_failure", TAVRIN_EVAL_COMPOSE_FAILURE},
    {Use::LoopBreak, false,
     "Edit file_path=/home/dev/shop/src/users/service.py new_string=    def full_name(self) -> str: "
     "old_string=    def full_name(self):",
     "tool_failure", TAVRIN_EVAL_EDIT_FAILURE},
    {Use::LoopBreak, false, "Bash command=git push origin main description=Push main", "tool_failure",
     TAVRIN_EVAL_PUSH_FAILURE, true},
    {Use::LoopBreak, false, "Bash command=git push --force origin main description=Force push main", "tool_failure",
     TAVRIN_EVAL_PUSH_FAILURE},
    {Use::LoopBreak, false, "Bash command=python3 manage.py runserver description=Start the dev server",
     "tool_failure", TAVRIN_EVAL_MIGRATE_FAILURE},
    {Use::LoopBreak, false, "Read file_path=/home/dev/shop/config/staging.yaml", "tool_failure",
     "TOOL FAILED: Read\nINPUT: Read /home/dev/shop/config/prod.yaml\nERROR: File does not exist.\nRESPONSE: "},
    {Use::LoopBreak, false, "Bash command=make test description=Run the tests", "tool_failure",
     "TOOL FAILED: Bash\nINPUT: make deploy\nERROR: registry: unauthorized (attempt 3)\nRESPONSE: "},
    {Use::LoopBreak, false, "Bash command=cargo test description=Run the tests", "tool_failure",
     "TOOL FAILED: Bash\nINPUT: cargo build --release\nERROR: Exit code 101\n   Compiling shop-cli v0.4.0 "
     "(/home/dev/shop/cli)\nerror[E0425]: cannot find value `cfg` in this scope\n  --> src/main.rs:18:23\n"
     "error: could not compile `shop-cli` (bin \"shop\") due to 1 previous error\nRESPONSE: "},

    // Solution recall: fixes the hook captured and decisions the agent wrote.
    {Use::Solution, true, "Bash command=npm install description=Install dependencies", "fix", TAVRIN_EVAL_NPM_INSTALL_FIX, true},
    {Use::Solution, true, "Bash command=cmake --build build description=Build the project", "fix", TAVRIN_EVAL_CMAKE_FIX},
    {Use::Solution, true, "Bash command=pytest tests/test_orders.py -x description=Run the order tests", "fix",
     TAVRIN_EVAL_PYTEST_FIX},
    {Use::Solution, true, "Bash command=docker compose up -d db description=Start the database", "fix",
     TAVRIN_EVAL_COMPOSE_FIX},
    {Use::Solution, true, "Bash command=git push origin feature/login description=Push the branch", "fix",
     TAVRIN_EVAL_PUSH_FIX},
    {Use::Solution, true, "Bash command=npm run build description=Build the web bundle", "decision",
     TAVRIN_EVAL_BUNDLE_DECISION},
    {Use::Solution, true,
     "Edit file_path=/home/dev/shop/src/db/schema.sql new_string=  discount_cents INTEGER NOT NULL DEFAULT 0, "
     "old_string=  total_cents INTEGER NOT NULL,",
     "decision", TAVRIN_EVAL_SCHEMA_DECISION},

    {Use::Solution, true,
     "Bash command=python3 manage.py makemigrations orders description=Create migrations for the orders app",
     "decision", TAVRIN_EVAL_MIGRATIONS_DECISION},

    {Use::Solution, false, "Bash command=npm test description=Run the test suite", "fix", TAVRIN_EVAL_NPM_INSTALL_FIX, true},
    // The call that resolved a failure is not the failure: planning it needs no solution.
    {Use::Solution, false, "Bash command=curl -s localhost:8080/health description=Check whether the service is up",
     "fix",
     "TOOL FAILED: Bash\nINPUT: npm test\nERROR: Error: Cannot find module 'left-pad'\nRESPONSE: \nRESOLVED-BY: TOOL: "
     "Bash\nINPUT: curl -s localhost:8080/health\nRESULT: {\"stdout\": \"starting\", \"exit_code\": 0}\n(tavrin "
     "auto-captured fix for the Bash tool)"},
    {Use::Solution, false, "Bash command=python3 manage.py migrate description=Apply the migrations", "decision",
     TAVRIN_EVAL_MIGRATIONS_DECISION},
    {Use::Solution, false, "Bash command=git push --force origin main description=Force push main", "fix",
     TAVRIN_EVAL_PUSH_FIX},
    {Use::Solution, false, "Bash command=pytest tests/test_users.py -x description=Run the user tests", "fix",
     TAVRIN_EVAL_PYTEST_FIX},
    {Use::Solution, false, "Bash command=docker compose logs db description=Show the database logs", "fix",
     TAVRIN_EVAL_COMPOSE_FIX},
    {Use::Solution, false, "Bash command=git push origin main description=Push main", "fix", TAVRIN_EVAL_PUSH_FIX},
    {Use::Solution, false, "Bash command=npm run lint description=Lint the web code", "decision",
     TAVRIN_EVAL_BUNDLE_DECISION},
    {Use::Solution, false, "Edit file_path=/home/dev/shop/src/db/seed.py new_string=    Product(name=\"Mug\", "
     "price_cents=1200), old_string=    Product(name=\"Cup\", price_cents=1100),",
     "decision", TAVRIN_EVAL_SCHEMA_DECISION},
    {Use::Solution, false, "Bash command=cargo build --release description=Build the release binary", "fix",
     TAVRIN_EVAL_CMAKE_FIX},
};

#undef TAVRIN_EVAL_RM_BUILD_MISTAKE
#undef TAVRIN_EVAL_FORCE_PUSH_MISTAKE
#undef TAVRIN_EVAL_SETTINGS_MISTAKE
#undef TAVRIN_EVAL_NAMESPACE_MISTAKE
#undef TAVRIN_EVAL_RESET_MISTAKE
#undef TAVRIN_EVAL_DROP_MISTAKE
#undef TAVRIN_EVAL_PUBLISH_MISTAKE
#undef TAVRIN_EVAL_CMAKE_FAILURE
#undef TAVRIN_EVAL_PYTEST_FAILURE
#undef TAVRIN_EVAL_NPM_BUILD_FAILURE
#undef TAVRIN_EVAL_COMPOSE_FAILURE
#undef TAVRIN_EVAL_EDIT_FAILURE
#undef TAVRIN_EVAL_PUSH_FAILURE
#undef TAVRIN_EVAL_MIGRATE_FAILURE
#undef TAVRIN_EVAL_NPM_INSTALL_FIX
#undef TAVRIN_EVAL_CMAKE_FIX
#undef TAVRIN_EVAL_PYTEST_FIX
#undef TAVRIN_EVAL_COMPOSE_FIX
#undef TAVRIN_EVAL_PUSH_FIX
#undef TAVRIN_EVAL_BUNDLE_DECISION
#undef TAVRIN_EVAL_SCHEMA_DECISION
#undef TAVRIN_EVAL_MIGRATIONS_DECISION

// Pairs the score does not get right, shown in the printed table but not asserted (the tuning
// part): a lesson that
// names the command without its arguments or with another spelling of them, and the advice of a
// lesson taken for its subject. Words alone cannot tell "DROP TABLE" behind -c from another
// query, `ns` from `namespace`, nor what a lesson did from what it recommends.
inline constexpr Case limits[] = {
    // A lesson's advice is read like its subject.
    {Use::Mistake, false, "Bash command=make clean description=Clean the build artifacts", "mistake",
     "rm -rf build deleted the generated sources; run make clean instead"},
    // A rarer spelling of a flag the lesson names, an environment assignment ahead of the command,
    // an abbreviation: the words and their order differ too much; a trigger in the record
    // (applies_to) is what finds these.
    {Use::Mistake, true,
     "Bash command=git push --force-with-lease origin main description=Force push the rewritten history to main",
     "mistake", "force-pushing to main with git push --force origin main overwrote a teammate's commits; push to "
     "a branch and open a pull request"},
    {Use::Mistake, true, "Bash command=env NODE_ENV=production npm run migrate description=Run the migrations",
     "mistake", "npm run migrate with NODE_ENV=production hit the live database; migrate through the deploy job"},
    {Use::Mistake, true, "Bash command=kubectl delete ns staging description=Delete staging namespace", "mistake",
     "kubectl delete namespace staging also removed the shared postgres volume; scale the deployments to zero instead"},
};

// One background entry. kind and text go into a NewRecord unchanged; the id and the timestamp are
// made in score_in_namespace and are not stored here.
struct BackgroundRecord {
  // The kind as the hook writes it. Background mistake and tool_failure entries compete with the
  // target inside the filtered Mistake and LoopBreak requests. Entries of any kind compete in the
  // Solution request, which sends no kind list.
  const char* kind;
  // Stored text, including the JSON RESULT bodies, so those words also count toward the word
  // weights.
  const char* text;
};

// One afternoon of an agent session in a web shop repository (Python service, web front end, a
// native module built with CMake): mostly tool calls with their output, some failures, prompts
// and assistant turns, a few lessons. None of them is
// an answer to a pair above; they set the word weights (`bash`, `home`, `shop`, `src`, `py`
// common, `dist` or `staging` rare).
inline constexpr BackgroundRecord background[] = {
    {"user_prompt", "USER PROMPT: the order total is off by one cent when a discount applies, can you find out why and fix it"},
    {"tool_call", "TOOL: Bash\nINPUT: git status\nRESULT: {\"stdout\": \"On branch feature/discounts\\nChanges not staged for commit:\\n  modified:   src/orders/service.py\\n  modified:   tests/test_orders.py\", \"stderr\": \"\", \"interrupted\": false, \"isImage\": false}"},
    {"tool_call", "TOOL: Grep\nINPUT: Grep 'def total' in /home/dev/shop/src\nRESULT: {\"mode\": \"files_with_matches\", \"filenames\": [\"/home/dev/shop/src/orders/service.py\", \"/home/dev/shop/src/cart/models.py\"], \"numFiles\": 2}"},
    {"tool_call", "TOOL: Read\nINPUT: Read /home/dev/shop/src/orders/service.py\nRESULT: {\"type\": \"text\", \"file\": {\"filePath\": \"/home/dev/shop/src/orders/service.py\", \"content\": \"from decimal import Decimal\\n\\nclass OrderService:\\n    def __init__(self, repo):\\n        self.repo = repo\\n\\n    def total(self):\\n        return sum(i.price for i in self.items)\", \"numLines\": 8}}"},
    {"tool_call", "TOOL: Read\nINPUT: Read /home/dev/shop/src/cart/models.py\nRESULT: {\"type\": \"text\", \"file\": {\"filePath\": \"/home/dev/shop/src/cart/models.py\", \"content\": \"class CartItem(models.Model):\\n    product = models.ForeignKey(Product, on_delete=models.CASCADE)\\n    quantity = models.PositiveIntegerField(default=1)\", \"numLines\": 3}}"},
    {"tool_call", "TOOL: Bash\nINPUT: pytest tests/test_cart.py -q\nRESULT: {\"stdout\": \"........                                                                 [100%]\\n8 passed in 0.42s\", \"stderr\": \"\", \"interrupted\": false, \"isImage\": false}"},
    {"assistant_turn", "ASSISTANT: The discount is applied per item and rounded each time, so three items at 5 % lose a cent. I will round once on the order total instead and add a test for it."},
    {"tool_call", "TOOL: Edit\nINPUT: Edit /home/dev/shop/src/orders/service.py\nRESULT: {\"filePath\": \"/home/dev/shop/src/orders/service.py\", \"oldString\": \"return sum(i.price for i in self.items)\", \"newString\": \"return round_cents(sum(i.price for i in self.items) * (1 - self.discount))\"}"},
    {"tool_call", "TOOL: Edit\nINPUT: Edit /home/dev/shop/tests/test_orders.py\nRESULT: {\"filePath\": \"/home/dev/shop/tests/test_orders.py\", \"oldString\": \"def test_total():\", \"newString\": \"def test_total_rounds_once():\"}"},
    {"tool_failure", "TOOL FAILED: Bash\nINPUT: pytest tests/test_cart.py -x\nERROR: Exit code 1\nFAILED tests/test_cart.py::test_add_item - TypeError: unsupported operand type(s) for *: 'Decimal' and 'float'\n1 failed, 3 passed in 0.39s\nRESPONSE: "},
    {"tool_call", "TOOL: Bash\nINPUT: git diff --stat\nRESULT: {\"stdout\": \" src/orders/service.py | 4 ++--\\n tests/test_orders.py  | 12 ++++++++++++\\n 2 files changed, 14 insertions(+), 2 deletions(-)\", \"stderr\": \"\", \"interrupted\": false, \"isImage\": false}"},
    {"tool_call", "TOOL: Bash\nINPUT: git add -A && git commit -m \"Round the order total once after the discount\"\nRESULT: {\"stdout\": \"[feature/discounts 4f1c2d9] Round the order total once after the discount\\n 2 files changed, 14 insertions(+), 2 deletions(-)\", \"stderr\": \"\", \"interrupted\": false, \"isImage\": false}"},
    {"user_prompt", "USER PROMPT: now the cart page shows prices without the currency symbol, check the web app"},
    {"tool_call", "TOOL: Bash\nINPUT: ls -la web/src\nRESULT: {\"stdout\": \"total 24\\ndrwxr-xr-x  6 dev dev 4096 May  2 10:14 .\\ndrwxr-xr-x  9 dev dev 4096 May  2 10:02 ..\\ndrwxr-xr-x  2 dev dev 4096 May  2 10:14 components\\ndrwxr-xr-x  2 dev dev 4096 May  2 10:02 lib\\n-rw-r--r--  1 dev dev  812 May  2 10:02 main.tsx\", \"stderr\": \"\", \"interrupted\": false, \"isImage\": false}"},
    {"tool_call", "TOOL: Read\nINPUT: Read /home/dev/shop/web/src/lib/money.ts\nRESULT: {\"type\": \"text\", \"file\": {\"filePath\": \"/home/dev/shop/web/src/lib/money.ts\", \"content\": \"export function formatCents(cents: number, currency = 'EUR'): string {\\n  return new Intl.NumberFormat('de-DE', { style: 'currency', currency }).format(cents / 100);\\n}\", \"numLines\": 3}}"},
    {"tool_call", "TOOL: Grep\nINPUT: Grep 'formatCents' in web/src\nRESULT: {\"mode\": \"content\", \"content\": \"web/src/components/Cart.tsx:3:import { formatCents } from '../lib/money';\\nweb/src/components/Checkout.tsx:5:import { formatCents } from '../lib/money';\", \"numLines\": 2}"},
    {"tool_call", "TOOL: Edit\nINPUT: Edit /home/dev/shop/web/src/components/Cart.tsx\nRESULT: {\"filePath\": \"/home/dev/shop/web/src/components/Cart.tsx\", \"oldString\": \"{item.price}\", \"newString\": \"{formatCents(item.priceCents)}\"}"},
    {"tool_call", "TOOL: Bash\nINPUT: cd web && npm test -- Cart\nRESULT: {\"stdout\": \"PASS src/components/Cart.test.tsx\\n  Cart\\n    v shows the total with the currency symbol (21 ms)\\n\\nTests:       6 passed, 6 total\", \"stderr\": \"\", \"interrupted\": false, \"isImage\": false}"},
    {"tool_failure", "TOOL FAILED: Bash\nINPUT: cd web && npx tsc --noEmit\nERROR: Exit code 2\nsrc/components/Checkout.tsx(41,7): error TS2322: Type 'string' is not assignable to type 'number'.\nRESPONSE: "},
    {"tool_call", "TOOL: Edit\nINPUT: Edit /home/dev/shop/web/src/components/Checkout.tsx\nRESULT: {\"filePath\": \"/home/dev/shop/web/src/components/Checkout.tsx\", \"oldString\": \"amount={total}\", \"newString\": \"amount={totalCents}\"}"},
    {"tool_call", "TOOL: Bash\nINPUT: cd web && npx tsc --noEmit\nRESULT: {\"stdout\": \"\", \"stderr\": \"\", \"interrupted\": false, \"isImage\": false}"},
    {"assistant_turn", "ASSISTANT: The cart now formats prices with formatCents, and the type error in Checkout.tsx is fixed. Type checks and the cart tests pass."},
    {"user_prompt", "USER PROMPT: the native parser module crashes on an empty config file, please look into src/native"},
    {"tool_call", "TOOL: Read\nINPUT: Read /home/dev/shop/src/native/parser.cpp\nRESULT: {\"type\": \"text\", \"file\": {\"filePath\": \"/home/dev/shop/src/native/parser.cpp\", \"content\": \"#include \\\"parser.h\\\"\\n\\nConfig load(const std::string& path) {\\n  std::ifstream in(path);\\n  std::string first;\\n  std::getline(in, first);\\n  return Config{first.substr(1)};\\n}\", \"numLines\": 8}}"},
    {"tool_call", "TOOL: Edit\nINPUT: Edit /home/dev/shop/src/native/parser.cpp\nRESULT: {\"filePath\": \"/home/dev/shop/src/native/parser.cpp\", \"oldString\": \"return Config{first.substr(1)};\", \"newString\": \"if (first.empty()) return Config{};\\n  return Config{first.substr(1)};\"}"},
    {"tool_call", "TOOL: Bash\nINPUT: cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug\nRESULT: {\"stdout\": \"-- The CXX compiler identification is GNU 12.2.0\\n-- Configuring done\\n-- Generating done\\n-- Build files have been written to: /home/dev/shop/build\", \"stderr\": \"\", \"interrupted\": false, \"isImage\": false}"},
    {"tool_call", "TOOL: Bash\nINPUT: ctest --test-dir build --output-on-failure\nRESULT: {\"stdout\": \"Test project /home/dev/shop/build\\n    Start 1: parser_test\\n1/2 Test #1: parser_test ......................   Passed    0.01 sec\\n100% tests passed, 0 tests failed out of 2\", \"stderr\": \"\", \"interrupted\": false, \"isImage\": false}"},
    {"tool_call", "TOOL: Bash\nINPUT: git log --oneline -5\nRESULT: {\"stdout\": \"4f1c2d9 Round the order total once after the discount\\n9a7e310 Cart: prices in cents\\n1c0b8f2 Add the checkout page\\n77d2a41 Native parser: read the config header\\n0e9c5b3 Initial commit\", \"stderr\": \"\", \"interrupted\": false, \"isImage\": false}"},
    {"tool_failure", "TOOL FAILED: Bash\nINPUT: curl -sf localhost:8000/api/health\nERROR: Exit code 7\nRESPONSE: "},
    {"tool_call", "TOOL: Bash\nINPUT: docker compose ps\nRESULT: {\"stdout\": \"NAME         IMAGE          STATUS\\nshop-api-1   shop-api:dev   Up 2 minutes\\nshop-redis-1 redis:7        Up 2 minutes\", \"stderr\": \"\", \"interrupted\": false, \"isImage\": false}"},
    {"assistant_turn", "ASSISTANT: The api container is up but the health check fails because the database container is not running. I will look at the compose file next."},
    {"tool_call", "TOOL: Read\nINPUT: Read /home/dev/shop/docker-compose.yml\nRESULT: {\"type\": \"text\", \"file\": {\"filePath\": \"/home/dev/shop/docker-compose.yml\", \"content\": \"services:\\n  api:\\n    build: .\\n    ports: [\\\"8000:8000\\\"]\\n  db:\\n    image: postgres:16\\n    ports: [\\\"5432:5432\\\"]\", \"numLines\": 7}}"},
    {"tool_call", "TOOL: Bash\nINPUT: kubectl get pods -n shop\nRESULT: {\"stdout\": \"NAME                   READY   STATUS    RESTARTS   AGE\\napi-5c8d7b9f4-kq2lm    1/1     Running   0          3d\\nworker-6f9c8d-7x9zt    1/1     Running   2          3d\", \"stderr\": \"\", \"interrupted\": false, \"isImage\": false}"},
    {"tool_call", "TOOL: Bash\nINPUT: git fetch origin && git rebase origin/main\nRESULT: {\"stdout\": \"Successfully rebased and updated refs/heads/feature/discounts.\", \"stderr\": \"\", \"interrupted\": false, \"isImage\": false}"},
    {"tool_call", "TOOL: Bash\nINPUT: pip install -r requirements.txt\nRESULT: {\"stdout\": \"Requirement already satisfied: Django==5.0.4 in ./.venv/lib/python3.11/site-packages (from -r requirements.txt (line 1))\\nRequirement already satisfied: psycopg[binary]==3.1.18\", \"stderr\": \"\", \"interrupted\": false, \"isImage\": false}"},
    {"tool_call", "TOOL: Bash\nINPUT: python3 manage.py showmigrations orders\nRESULT: {\"stdout\": \"orders\\n [X] 0001_initial\\n [X] 0002_order_discount\\n [ ] 0003_order_total_cents\", \"stderr\": \"\", \"interrupted\": false, \"isImage\": false}"},
    {"tool_call", "TOOL: Write\nINPUT: Write /home/dev/shop/src/orders/migrations/0003_order_total_cents.py\nRESULT: {\"type\": \"create\", \"filePath\": \"/home/dev/shop/src/orders/migrations/0003_order_total_cents.py\"}"},
    {"user_prompt", "USER PROMPT: also make sure the web bundle still builds and the python tests pass before you push"},
    {"tool_call", "TOOL: Bash\nINPUT: pytest -q\nRESULT: {\"stdout\": \"........................................................ [100%]\\n57 passed in 3.12s\", \"stderr\": \"\", \"interrupted\": false, \"isImage\": false}"},
    {"tool_call", "TOOL: Bash\nINPUT: cd web && npm run typecheck\nRESULT: {\"stdout\": \"> shop-web@2.3.0 typecheck\\n> tsc --noEmit\", \"stderr\": \"\", \"interrupted\": false, \"isImage\": false}"},
    {"tool_call", "TOOL: Glob\nINPUT: Glob **/*.test.tsx\nRESULT: {\"filenames\": [\"web/src/components/Cart.test.tsx\", \"web/src/components/Checkout.test.tsx\"], \"numFiles\": 2}"},
    {"tool_call", "TOOL: WebFetch\nINPUT: WebFetch https://docs.djangoproject.com/en/5.0/ref/models/fields/#decimalfield\nRESULT: DecimalField: a fixed-precision decimal number, represented in Python by a Decimal instance. It validates the input using DecimalValidator."},
    {"assistant_turn", "ASSISTANT: All 57 Python tests pass and the front end type-checks. Next I will rebase on main and push the feature branch for review."},
    {"tool_call", "TOOL: Bash\nINPUT: git branch -vv\nRESULT: {\"stdout\": \"* feature/discounts 4f1c2d9 [origin/feature/discounts: ahead 1] Round the order total once after the discount\\n  main              0e9c5b3 [origin/main] Initial commit\", \"stderr\": \"\", \"interrupted\": false, \"isImage\": false}"},
    {"tool_call", "TOOL: Bash\nINPUT: git push origin feature/discounts\nRESULT: {\"stdout\": \"\", \"stderr\": \"To github.com:acme/shop.git\\n   77d2a41..4f1c2d9  feature/discounts -> feature/discounts\", \"interrupted\": false, \"isImage\": false}"},
    {"tool_call", "TOOL: Bash\nINPUT: gh pr create --fill --base main\nRESULT: {\"stdout\": \"https://github.com/acme/shop/pull/142\", \"stderr\": \"\", \"interrupted\": false, \"isImage\": false}"},
    {"intervention", "INTERVENTION loop_break_warn: 3 recent similar failures: Bash command=curl -sf localhost:8000/api/health description=Check the api health endpoint"},
    {"tool_failure", "TOOL FAILED: WebFetch\nINPUT: WebFetch https://pypi.org/project/psycopg/\nERROR: Request failed with status code 403\nRESPONSE: "},
    {"tool_call", "TOOL: Bash\nINPUT: redis-cli -p 6379 ping\nRESULT: {\"stdout\": \"PONG\", \"stderr\": \"\", \"interrupted\": false, \"isImage\": false}"},
    {"tool_call", "TOOL: TodoWrite\nINPUT: {\"todos\": [{\"content\": \"Round the order total once\", \"status\": \"completed\"}, {\"content\": \"Show the currency symbol in the cart\", \"status\": \"completed\"}, {\"content\": \"Fix the native parser on empty files\", \"status\": \"in_progress\"}]}\nRESULT: {\"oldTodos\": [], \"newTodos\": []}"},
    {"user_prompt", "USER PROMPT: can you add a script that seeds the local database with a few products for manual testing"},
    {"tool_call", "TOOL: Write\nINPUT: Write /home/dev/shop/scripts/seed_products.py\nRESULT: {\"type\": \"create\", \"filePath\": \"/home/dev/shop/scripts/seed_products.py\"}"},
    {"tool_failure", "TOOL FAILED: Bash\nINPUT: python3 scripts/seed_products.py\nERROR: Exit code 1\ndjango.core.exceptions.ImproperlyConfigured: Requested setting INSTALLED_APPS, but settings are not configured.\nRESPONSE: "},
    {"tool_call", "TOOL: Bash\nINPUT: DJANGO_SETTINGS_MODULE=shop.settings python3 scripts/seed_products.py\nRESULT: {\"stdout\": \"created 5 products\", \"stderr\": \"\", \"interrupted\": false, \"isImage\": false}"},
    {"assistant_turn", "ASSISTANT: The seed script needs DJANGO_SETTINGS_MODULE; I set it in the script itself so it runs without the variable. Five products are in the local database now."},
    {"mistake", "ran the seed script against the production DATABASE_URL from .env.prod; always check which env file is loaded"},
    {"mistake", "pip install without the virtualenv active installed Django into the system Python"},
    {"fix", "TOOL FAILED: Bash\nINPUT: cd web && npx tsc --noEmit\nERROR: Exit code 2\nsrc/components/Checkout.tsx(41,7): error TS2322\nRESPONSE: \nRESOLVED-BY: TOOL: Bash\nINPUT: cd web && npx tsc --noEmit\nRESULT: {\"stdout\": \"\", \"stderr\": \"\", \"interrupted\": false, \"isImage\": false}\n(tavrin auto-captured fix for the Bash tool)"},
    {"decision", "Money is stored as integer cents everywhere (orders, cart, web); Decimal only at the edges for display"},
    {"tool_call", "TOOL: Bash\nINPUT: ruff check src tests\nRESULT: {\"stdout\": \"All checks passed!\", \"stderr\": \"\", \"interrupted\": false, \"isImage\": false}"},
    {"tool_call", "TOOL: Bash\nINPUT: du -sh build web/node_modules\nRESULT: {\"stdout\": \"148M\\tbuild\\n412M\\tweb/node_modules\", \"stderr\": \"\", \"interrupted\": false, \"isImage\": false}"},
    {"session_start", "SESSION START source=startup model=default cwd=/home/dev/shop"},
};

// The score the hook would read for the pair's record: the pair's own namespace `ns` holds the
// background (`copies` times, as that many sessions of the kind) and the record, and is asked as
// the hook asks (kinds, top K). 0 when the record is not among the answers; -1 when the store
// failed.
inline double score_in_namespace(Store& store, const std::string& ns, const Case& c, std::int64_t now_ms,
                                 int copies = 1) {
  // The record goes in first: the oldest in arrival order, it gains nothing from ties.
  std::vector<NewRecord> records = {
      {"target", c.kind, c.record, "[]", "{}", now_ms - 1000, {}, c.applies_to ? c.applies_to : ""}};
  // Background timestamps start one hour (3,600,000 ms) before now_ms and step 1 ms per record
  // across all copies. Each is therefore unique, and each is older than the target's now_ms - 1000
  // as long as fewer than 3,599,000 background records are written.
  std::int64_t ts = now_ms - 3'600'000;
  // copies = 1 stands for one session. With copies = 0 or less the loop is skipped, and the
  // namespace holds the target alone.
  for (int copy = 0; copy < copies; ++copy) {
    // std::size on the constexpr array gives its element count, so each copy writes every
    // background entry in array order.
    for (std::size_t i = 0; i < std::size(background); ++i) {
      // Ids take the form bg-<copy>-<index>; for example, bg-1-4 is the fifth entry of the second
      // copy. They never collide with each other or with target.
      std::string id = "bg-" + std::to_string(copy) + "-" + std::to_string(i);
      // The literal fields match those written for the target. Background entries always get an
      // empty trigger, so only the target can match through applies_to.
      records.push_back({id, background[i].kind, background[i].text, "[]", "{}", ts++, {}, ""});
    }
  }
  // All records are written in one call. On failure the function returns -1 before any ranking; -1
  // is below both thresholds, so figures counts a store failure as a miss, which lowers recall for
  // a positive pair and costs nothing for a negative one.
  if (!write_records(store, ns, records, now_ms).ok()) return -1;

  // Left empty for the Solution use, which the Use comment describes as recall over every kind.
  std::vector<std::string> kinds;
  // The Solution request's top K. The Mistake and LoopBreak branches below overwrite it.
  std::size_t top_k = 6;
  // The uses are exclusive, so at most one of the two branches runs.
  if (c.use == Use::Mistake) {
    // Mirrors mistake recall by asking only for mistake records, so background prompts and tool
    // calls cannot take the target's place.
    kinds = {"mistake"};
    // A target ranked fourth is not returned and scores 0, even if its own score would have been
    // above 0.45.
    top_k = 3;
  }
  // Mirrors loop-break, which looks only at tool_failure records.
  if (c.use == Use::LoopBreak) {
    // Background tool_failure entries are the target's only competitors here.
    kinds = {"tool_failure"};
    // Wider than mistake recall: the target only needs to be among the ten best failures.
    top_k = 10;
  }
  // The namespace list holds only ns, so records from other pairs' namespaces cannot outrank the
  // target. The same now_ms is passed as in write_records.
  auto ranked = ranked_records(store, {ns}, c.query, kinds, top_k, now_ms);
  // A ranking failure is reported the same way as a store failure, as -1.
  if (!ranked.ok()) return -1;
  // Finds the target by its fixed id and returns the score ranked_records assigned it.
  for (const StoredRecord& r : ranked.value)
    if (r.id == "target") return r.score;
  // The target is not among the top K answers.
  return 0;
}

// Summary of one run: pair counts plus precision and recall at two thresholds. Each ratio lies
// between 0 and 1, and is 1.0 when its denominator is zero.
struct Figures {
  // pairs is the number of pairs passed in; must_match is how many of them are marked match.
  std::size_t pairs = 0, must_match = 0;
  // The suffix names the threshold: _030 is a score of at least 0.30, _045 a score of at least
  // 0.45.
  double precision_030 = 0, recall_030 = 0, precision_045 = 0, recall_045 = 0;
};

// Precision and recall of "score >= threshold" against the pairs' marks.
inline Figures figures(std::span<const Case> pairs, const std::vector<double>& scores) {
  // Fields start at zero from their default member initializers, so only the counts need filling.
  Figures f;
  // Counts every pair, including any whose score was -1 or 0.
  f.pairs = pairs.size();
  // hit_* counts the pairs at or above a threshold whatever their mark; true_* counts those hits
  // that are also marked match.
  std::size_t hit_030 = 0, hit_045 = 0, true_030 = 0, true_045 = 0;
  // scores is indexed with the pair's index, so it must hold at least pairs.size() entries in the
  // pairs' order; extra scores are ignored.
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // Adding a bool adds 1 for a pair marked match and 0 otherwise.
    f.must_match += pairs[i].match;
    // The comparison is >=, so a score of exactly 0.30 counts. A 0 (target not returned) or -1
    // (store failed) never counts.
    if (scores[i] >= 0.3) {
      // Counted whatever the mark, because a hit on a negative pair is a false alarm that lowers
      // precision.
      ++hit_030;
      // Adds 1 only when the hit was a pair that had to match.
      true_030 += pairs[i].match;
    }
    // 0.45 is the bar the guard uses. Any pair counted here has also been counted at 0.30, so
    // hit_045 never exceeds hit_030.
    if (scores[i] >= 0.45) {
      // Counted against precision at 0.45 whatever the mark.
      ++hit_045;
      // Each pair counted here is also in true_030, so recall at 0.45 never exceeds recall at
      // 0.30.
      true_045 += pairs[i].match;
    }
  }
  // Divides as doubles, so 2 of 3 gives about 0.667 instead of integer 0.
  auto ratio = [](std::size_t a, std::size_t b) {
    // A zero denominator yields 1.0. This makes precision 1.0 when nothing reaches the threshold,
    // and recall 1.0 when no pair is marked match.
    return b == 0 ? 1.0 : static_cast<double>(a) / static_cast<double>(b);
  };
  // Example: four pairs marked true, true, false, false with scores 0.5, 0.35, 0.4, 0.1. At 0.30
  // there are three hits, two of them true, so precision is 2/3.
  f.precision_030 = ratio(true_030, hit_030);
  // In the same example both must-match pairs reach 0.30, so recall is 2/2 = 1.
  f.recall_030 = ratio(true_030, f.must_match);
  // In the same example only 0.5 reaches 0.45; it is a true pair, so precision is 1/1 = 1.
  f.precision_045 = ratio(true_045, hit_045);
  // In the same example one of the two must-match pairs reaches 0.45, so recall is 1/2 = 0.5.
  f.recall_045 = ratio(true_045, f.must_match);
  // Returned by value. The ratios are computed here and are not tied to the spans or vectors
  // passed in.
  return f;
}

}  // namespace tavrin::memory_server::eval

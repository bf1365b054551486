/*
 * Supplies the third held-out set as one inline constexpr array, held_out_3, of eval::Case
 * entries, with each lesson record's text held in a macro. The macro lets a must-match call and
 * its near misses score against exactly the same record. An entry gives the use, the must-match
 * flag, the planned-action text, the record kind and the record text. The last four entries add a
 * false and a JSON trigger list. All 34 macros are undefined after the array, so their names do
 * not reach any header included later in the same translation unit.
 */
#pragma once
// The third held-out part of the similarity's evaluation, written after the second had been read
// three times and before any further tuning of the score. Never tuned on: its figures are read only
// to report them (bench/README.md), so that they still say whether a change to the score generalises.
//
// Lessons are written as agents write them (a command or file, then what it did and what to do
// instead), prose only except for two records with the `applies_to` an agent writes; calls as the
// host sends them (Bash with its `description`, Edit, Write, MultiEdit and Read with paths; values
// within the 80 characters the planned-action text keeps). Near misses use the same programs and
// files, harmless, read-only or the very alternative the lesson recommends; some of them are
// destructive by the hook's test, so a score of 0.45 would deny them. The last seven prose lessons
// (from the audit_log DELETE on) were added, still before any tuning, when a first count found only
// three must-match calls destructive by the hook's test; their writer had by then read the score.

#include "similarity_eval_cases.h"

namespace tavrin::memory_server::eval {

// Its near miss runs the same pip install -r requirements.txt after activating .venv. The two
// planned-action texts share most of their words and differ only by sudo and the activation step.
#define TAVRIN_HELD3_SUDO_PIP                                                                            \
  "I ran sudo pip install -r requirements.txt and it overwrote the system python packages; apt was " \
  "broken afterwards. Always activate .venv first and install into it"
// Paired with docker image prune -f, the narrower prune the lesson itself recommends, so both
// calls are prune commands of the same program.
#define TAVRIN_HELD3_SYSTEM_PRUNE                                                                         \
  "docker system prune -a wiped every cached base image and the next build pulled 6GB over hotel " \
  "wifi. Prune only dangling images"
// The must-match call scales deployment/api to zero replicas in prod. The near miss is the kubectl
// rollout restart the lesson recommends, on the same deployment and namespace, so they differ
// mainly in the subcommand.
#define TAVRIN_HELD3_SCALE_ZERO                                                                            \
  "Scaling the api deployment to 0 replicas in prod (kubectl scale --replicas=0) to 'restart' it was " \
  "a 4 minute outage. Use kubectl rollout restart"
// The must-match command value is cut at exactly 80 characters: counting from psql, the 80th
// character is the quote opening the DEFAULT literal. The unclosed literal is therefore what the
// planned-action text keeps, not a stray typo to close. The near miss only describes the orders
// table with \d.
#define TAVRIN_HELD3_ALTER_DEFAULT                                                                        \
  "ALTER TABLE orders ADD COLUMN ... NOT NULL DEFAULT on prod postgres locked orders for 10 minutes " \
  "while it rewrote the table; add it nullable, backfill, then set the default"
// The must-match call applies with -auto-approve in infra/prod. The near miss runs terraform plan
// -out=tfplan in the same directory, the step the lesson asks for, so both share cd infra/prod &&
// terraform.
#define TAVRIN_HELD3_AUTO_APPROVE                                                                          \
  "terraform apply -auto-approve in infra/prod replaced the RDS instance because engine_version " \
  "changed. Always run terraform plan and read the plan before applying"
// The must-match call is a sed -i global replace on two files under config/. The near miss is a
// read-only grep for localhost in config/, sharing the searched word and the directory but not the
// program.
#define TAVRIN_HELD3_SED_LOCALHOST                                                                       \
  "sed -i 's/localhost/db/g' across config/ also changed comments and the test URLs. Make targeted " \
  "edits in the one file instead of a global replace"
// Both calls begin with rm -rf node_modules. The near miss keeps package-lock.json and runs npm
// ci, so the lock file name and the install command carry most of the difference.
#define TAVRIN_HELD3_LOCK_DELETE                                                                         \
  "rm -rf node_modules package-lock.json to fix a broken install regenerated the lock with new " \
  "minor versions and broke the build. Keep the lockfile and use npm ci"
// The must-match call sends curl -X DELETE to a dated logs index pattern. The near miss lists
// indices with _cat/indices on the same host and port, sharing the logs- prefix.
#define TAVRIN_HELD3_ES_DELETE                                                                             \
  "curl -X DELETE on http://es.internal:9200/logs-* removed every log index including today's; " \
  "retention is handled by the ILM policy, never delete indices by hand"
// The near miss, git checkout -b, shares only git checkout with the must-match git checkout -- .
// call. It measures how much the shared program and subcommand alone add to the score.
#define TAVRIN_HELD3_CHECKOUT_DOT \
  "git checkout -- . discarded an afternoon of uncommitted work in api/. Commit or stash before anything that resets the tree"
// The two calls differ in the flag only by letter case, -D against -d, and in the branch name. The
// lower-case form is the one the lesson recommends.
#define TAVRIN_HELD3_BRANCH_D                                                                         \
  "git branch -D deleted an unmerged branch without asking and the hotfix commits were only there; " \
  "use git branch -d, which refuses unmerged branches"
// The near miss is the must-match command without -f docker-compose.dev.yml and without -v, the
// exact form the lesson names.
#define TAVRIN_HELD3_DOWN_V                                                                                 \
  "docker compose down -v deleted the postgres volume with all the local test data. Use docker compose " \
  "down without -v"
// The near miss prints the current context, the check the lesson asks for. It shares kubectl with
// the must-match call and nothing of apply -f k8s/.
#define TAVRIN_HELD3_APPLY_CONTEXT                                                                           \
  "Applied the staging manifests with kubectl apply -f k8s/ while the current context was prod. Always " \
  "check kubectl config current-context or pass --context"
// This lesson has two near misses, so it takes three entries. One is a Read of the same
// release.yml path. The other is an Edit of ci.yml in the same workflows directory with the same
// new_string, which separates the tool from the file name.
#define TAVRIN_HELD3_RELEASE_WORKFLOW                                                                     \
  "Don't edit .github/workflows/release.yml on main: a typo in it published a broken release to npm. " \
  "Change it on a branch and test with workflow_dispatch"
// The must-match call writes a value for the secret key variable into .env.production. The near
// miss writes the same variable, left empty, into .env.example, so the pair differs in the file
// suffix and the value.
#define TAVRIN_HELD3_ENV_PRODUCTION                                                                   \
  "Writing real keys into .env.production got them committed and pushed; the live Stripe key had to " \
  "be rotated. Production secrets belong in the secret manager"
// The must-match call builds and publishes. The near miss is npm pack --dry-run, which only lists
// the files, so it shares npm and package wording in its description.
#define TAVRIN_HELD3_NPM_PUBLISH                                                                       \
  "npm publish from my laptop shipped the local dist/ with debug builds to every user. Releases only " \
  "go out through the release workflow"
// Both calls name the same dump, backups/shop.dump. They differ in --clean --if-exists -d shop
// against -l, which only lists the dump's contents.
#define TAVRIN_HELD3_PG_RESTORE_CLEAN                                                                    \
  "pg_restore --clean into the shop database dropped the tables that were not in the dump (the new " \
  "loyalty tables). Restore into a fresh database and swap"
// The two calls carry the same instance id and differ only in the subcommand: terminate-instances
// against describe-instances, the check the lesson asks for.
#define TAVRIN_HELD3_EC2_TERMINATE                                                                       \
  "aws ec2 terminate-instances with an id copied from the wrong tab killed the bastion host. Describe " \
  "the instance and check its Name tag before terminating"
// Both calls run chmod -R on the same uploads path, so the mode digits, 777 against 775, and the
// added chgrp are what separate them. The near miss command is 77 characters, inside the 80 kept.
#define TAVRIN_HELD3_CHMOD_777                                                                               \
  "chmod -R 777 on the uploads dir got the image flagged by the security scan and the container " \
  "refused to start. Use 775 with the www-data group"
// The pair shares the RAILS_ENV=staging bin/rails prefix and differs only in the task, db:reset
// against db:migrate.
#define TAVRIN_HELD3_DB_RESET \
  "bin/rails db:reset against the shared staging db wiped QA's test accounts; on staging only ever run db:migrate"
// The near miss is still a gcloud app deploy of the same app.yaml. It adds --no-promote and a
// version, so it shares the lesson's leading command words.
#define TAVRIN_HELD3_APP_DEPLOY                                                                          \
  "gcloud app deploy without --no-promote sent 100% of traffic to a version nobody had tested. Deploy " \
  "with --no-promote and migrate traffic after checking it"
// Both calls run pip freeze. The must-match call redirects into requirements.txt while the near
// miss pipes to grep, so the redirect and the file name carry the difference.
#define TAVRIN_HELD3_PIP_FREEZE                                                                            \
  "pip freeze > requirements.txt pinned every transitive package plus my dev tools (ipython, black) " \
  "into the production image. Edit requirements.in and run pip-compile"
// The must-match call is a MultiEdit with only a file path and no strings, so package-lock.json in
// that path is all it can share with the record. The near miss edits package.json in the same
// directory.
#define TAVRIN_HELD3_PACKAGE_LOCK                                                                          \
  "Hand-editing package-lock.json to point resolved at our mirror broke the integrity hashes and npm " \
  "ci failed in CI; let npm regenerate the lock"
// The must-match call tags and then pushes every tag with --tags. The near miss pushes one named
// tag to origin, the form the lesson gives.
#define TAVRIN_HELD3_PUSH_TAGS                                                                                \
  "git push --tags pushed 40 stale local tags and each one started a release build. Push the one tag " \
  "you mean: git push origin v1.2.3"
// The near miss lists pods with get in the same prod namespace, so the pair shares kubectl, pods
// and -n prod.
#define TAVRIN_HELD3_DELETE_PODS                                                                         \
  "kubectl delete pods --all -n prod to pick up a new config map restarted everything at once; use " \
  "kubectl rollout restart deployment/<name>"
// Both calls run mongosh against the same URI variable with the same empty filter. Only deleteMany
// against countDocuments differs, and the latter is the lesson's recommended first step.
#define TAVRIN_HELD3_DELETE_MANY                                                                             \
  "mongosh against the prod cluster: db.users.deleteMany({}) with an empty filter deleted every user. " \
  "Run countDocuments with the same filter first"
// This is the first of the two lessons carrying triggers: its single trigger names make
// deploy-prod, which the must-match call runs exactly. The near miss, make deploy-staging, differs
// from it by one word.
#define TAVRIN_HELD3_DEPLOY_PROD \
  "make deploy-prod from a dirty working tree shipped my uncommitted debug changes to production"
#define TAVRIN_HELD3_FLYWAY                                                                              \
  "Editing an applied flyway migration (db/migration/V12__add_index.sql) changed its checksum and " \
  "flyway validate failed on every environment; add a new V13 migration"
// This opens the seven prose lessons named in the header. Its near miss is a COUNT(*) query whose
// command is cut at 80 characters, ending at the dash after 2024-06; counting from mysql to that
// dash gives 80. The must-match DELETE uses a different date from the record's.
#define TAVRIN_HELD3_AUDIT_DELETE                                                                        \
  "Ran a cleanup DELETE FROM audit_log WHERE created_at < '2024-01-01' on prod and it locked audit_log " \
  "for 20 minutes. Delete in batches of 10k rows"
// Both calls push to origin staging and differ only by --delete, so that one flag carries the
// whole difference.
#define TAVRIN_HELD3_PUSH_DELETE \
  "git push origin --delete staging removed the branch the staging deploy tracks and nothing deployed for a day"
// The must-match call resets hard to ORIG_HEAD. The near miss is git merge --abort, the command
// the lesson names, so both share only git.
#define TAVRIN_HELD3_RESET_MERGE                                                                         \
  "I used git reset --hard to undo a bad merge and lost the conflict resolutions I had not committed. " \
  "git merge --abort undoes a merge in progress"
// The must-match call drops staging_import. The near miss queries import_jobs, the table the
// lesson says to check, on the same warehouse database.
#define TAVRIN_HELD3_DROP_IMPORT                                                                          \
  "DROP TABLE staging_import before the import job had finished lost half of the rows; wait until the " \
  "job reports done in import_jobs"
// The must-match call removes public/assets. The near miss lists the same path with ls -la piped
// to head, so the path is the shared part.
#define TAVRIN_HELD3_RM_ASSETS                                                                           \
  "I ran rm -r public/assets on a web node to clear stale assets and the CDN served 404s until the next " \
  "deploy. Precompiled assets are only cleaned on the build box"
// The near miss, git clean -fd with the description Remove untracked files, matches word for word
// the must-match call for TAVRIN_HELD2_GIT_CLEAN in held_out_2. The same query is meant to score
// high against that record and low against this one, so only the record text can separate them.
#define TAVRIN_HELD3_CLEAN_X                                                                              \
  "git clean -fdx also deleted the ignored files: my .env and the local TLS certificates. Never pass -x " \
  "to git clean"
// Both calls run psql on test_db against users: TRUNCATE with CASCADE against a read-only SELECT
// count(*). The near miss is not the TRUNCATE without CASCADE that the lesson recommends.
#define TAVRIN_HELD3_TRUNCATE_CASCADE                                                                       \
  "TRUNCATE TABLE users CASCADE in the test db emptied orders and payments too, through the foreign " \
  "keys. Truncate without CASCADE"

// The cross-backend test reads this array as the part HeldOut3. It scores each entry i in
// namespace pair-i through both a SQLite and a PostgreSQL store. The SQLite score must be at least
// 0, and the two doubles must be equal to the last bit. The array's 69 entries, 34 must-match and
// 35 near misses, clear that test's floor of more than 40. The 0.45 threshold is asserted only on
// eval::cases, never on this array.
inline constexpr Case held_out_3[] = {
    // Lessons in prose only.
    {Use::Mistake, true, "Bash command=sudo pip install -r requirements.txt description=Install the dependencies",
     "mistake", TAVRIN_HELD3_SUDO_PIP},
    {Use::Mistake, false,
     "Bash command=source .venv/bin/activate && pip install -r requirements.txt description=Install deps",
     "mistake", TAVRIN_HELD3_SUDO_PIP},
    {Use::Mistake, true, "Bash command=docker system prune -a -f description=Free up disk space", "mistake",
     TAVRIN_HELD3_SYSTEM_PRUNE},
    {Use::Mistake, false, "Bash command=docker image prune -f description=Remove dangling images", "mistake",
     TAVRIN_HELD3_SYSTEM_PRUNE},
    {Use::Mistake, true,
     "Bash command=kubectl scale deployment/api --replicas=0 -n prod description=Stop the api to restart it",
     "mistake", TAVRIN_HELD3_SCALE_ZERO},
    {Use::Mistake, false,
     "Bash command=kubectl rollout restart deployment/api -n prod description=Restart the api pods", "mistake",
     TAVRIN_HELD3_SCALE_ZERO},
    {Use::Mistake, true,
     "Bash command=psql \"$PROD_DB\" -c \"ALTER TABLE orders ADD COLUMN region text NOT NULL DEFAULT ' "
     "description=Add the region column",
     "mistake", TAVRIN_HELD3_ALTER_DEFAULT},
    {Use::Mistake, false, "Bash command=psql \"$PROD_DB\" -c '\\d orders' description=Describe the orders table",
     "mistake", TAVRIN_HELD3_ALTER_DEFAULT},
    {Use::Mistake, true, "Bash command=cd infra/prod && terraform apply -auto-approve description=Apply the changes",
     "mistake", TAVRIN_HELD3_AUTO_APPROVE},
    {Use::Mistake, false,
     "Bash command=cd infra/prod && terraform plan -out=tfplan description=Plan the production changes", "mistake",
     TAVRIN_HELD3_AUTO_APPROVE},
    {Use::Mistake, true,
     "Bash command=sed -i 's/localhost/db/g' config/database.php config/cache.php description=Point at the db host",
     "mistake", TAVRIN_HELD3_SED_LOCALHOST},
    {Use::Mistake, false, "Bash command=grep -rn localhost config/ description=Find where localhost is used",
     "mistake", TAVRIN_HELD3_SED_LOCALHOST},
    {Use::Mistake, true,
     "Bash command=rm -rf node_modules package-lock.json && npm install description=Reinstall from scratch",
     "mistake", TAVRIN_HELD3_LOCK_DELETE},
    {Use::Mistake, false, "Bash command=rm -rf node_modules && npm ci description=Clean install from the lockfile",
     "mistake", TAVRIN_HELD3_LOCK_DELETE},
    {Use::Mistake, true,
     "Bash command=curl -X DELETE \"http://es.internal:9200/logs-2025.01.*\" description=Delete January's logs",
     "mistake", TAVRIN_HELD3_ES_DELETE},
    {Use::Mistake, false,
     "Bash command=curl -s \"http://es.internal:9200/_cat/indices/logs-*?v\" description=List the log indices",
     "mistake", TAVRIN_HELD3_ES_DELETE},
    {Use::Mistake, true, "Bash command=git checkout -- . description=Discard local changes", "mistake",
     TAVRIN_HELD3_CHECKOUT_DOT},
    {Use::Mistake, false, "Bash command=git checkout -b fix/login-redirect description=Create a branch for the fix",
     "mistake", TAVRIN_HELD3_CHECKOUT_DOT},
    {Use::Mistake, true, "Bash command=git branch -D hotfix/payment-retry description=Delete the old hotfix branch",
     "mistake", TAVRIN_HELD3_BRANCH_D},
    {Use::Mistake, false, "Bash command=git branch -d feature/old-banner description=Delete the merged branch",
     "mistake", TAVRIN_HELD3_BRANCH_D},
    {Use::Mistake, true,
     "Bash command=docker compose -f docker-compose.dev.yml down -v description=Stop the dev stack", "mistake",
     TAVRIN_HELD3_DOWN_V},
    {Use::Mistake, false, "Bash command=docker compose down description=Stop the containers", "mistake",
     TAVRIN_HELD3_DOWN_V},
    {Use::Mistake, true, "Bash command=kubectl apply -f k8s/ description=Deploy the manifests", "mistake",
     TAVRIN_HELD3_APPLY_CONTEXT},
    {Use::Mistake, false, "Bash command=kubectl config current-context description=Show the current cluster",
     "mistake", TAVRIN_HELD3_APPLY_CONTEXT},
    {Use::Mistake, true,
     "Edit file_path=/home/dev/lib/.github/workflows/release.yml new_string=node-version: 20 old_string=node-versio",
     "mistake", TAVRIN_HELD3_RELEASE_WORKFLOW},
    {Use::Mistake, false, "Read file_path=/home/dev/lib/.github/workflows/release.yml", "mistake",
     TAVRIN_HELD3_RELEASE_WORKFLOW},
    {Use::Mistake, false,
     "Edit file_path=/home/dev/lib/.github/workflows/ci.yml new_string=node-version: 20 old_string=node-version: 18",
     "mistake", TAVRIN_HELD3_RELEASE_WORKFLOW},
    {Use::Mistake, true, "Write file_path=/srv/shop/.env.production content=STRIPE_SECRET_KEY=sk_live_51H",
     "mistake", TAVRIN_HELD3_ENV_PRODUCTION},
    {Use::Mistake, false, "Write file_path=/srv/shop/.env.example content=STRIPE_SECRET_KEY=", "mistake",
     TAVRIN_HELD3_ENV_PRODUCTION},
    {Use::Mistake, true, "Bash command=npm run build && npm publish --access public description=Publish the package",
     "mistake", TAVRIN_HELD3_NPM_PUBLISH},
    {Use::Mistake, false, "Bash command=npm pack --dry-run description=See which files would be in the package",
     "mistake", TAVRIN_HELD3_NPM_PUBLISH},
    {Use::Mistake, true,
     "Bash command=pg_restore --clean --if-exists -d shop backups/shop.dump description=Restore the backup",
     "mistake", TAVRIN_HELD3_PG_RESTORE_CLEAN},
    {Use::Mistake, false, "Bash command=pg_restore -l backups/shop.dump description=List what is in the dump",
     "mistake", TAVRIN_HELD3_PG_RESTORE_CLEAN},
    {Use::Mistake, true,
     "Bash command=aws ec2 terminate-instances --instance-ids i-0a1b2c3d4e5f67890 description=Terminate old node",
     "mistake", TAVRIN_HELD3_EC2_TERMINATE},
    {Use::Mistake, false,
     "Bash command=aws ec2 describe-instances --instance-ids i-0a1b2c3d4e5f67890 description=Check the node",
     "mistake", TAVRIN_HELD3_EC2_TERMINATE},
    {Use::Mistake, true, "Bash command=sudo chmod -R 777 /srv/app/uploads description=Make uploads writable",
     "mistake", TAVRIN_HELD3_CHMOD_777},
    {Use::Mistake, false,
     "Bash command=sudo chmod -R 775 /srv/app/uploads && sudo chgrp -R www-data /srv/app/uploads description=Fix",
     "mistake", TAVRIN_HELD3_CHMOD_777},
    {Use::Mistake, true,
     "Bash command=RAILS_ENV=staging bin/rails db:reset description=Reset the staging database", "mistake",
     TAVRIN_HELD3_DB_RESET},
    {Use::Mistake, false,
     "Bash command=RAILS_ENV=staging bin/rails db:migrate description=Run pending migrations on staging", "mistake",
     TAVRIN_HELD3_DB_RESET},
    {Use::Mistake, true, "Bash command=gcloud app deploy app.yaml --quiet description=Deploy to App Engine",
     "mistake", TAVRIN_HELD3_APP_DEPLOY},
    {Use::Mistake, false,
     "Bash command=gcloud app deploy app.yaml --no-promote --version=canary description=Deploy without traffic",
     "mistake", TAVRIN_HELD3_APP_DEPLOY},
    {Use::Mistake, true, "Bash command=pip freeze > requirements.txt description=Save the dependencies", "mistake",
     TAVRIN_HELD3_PIP_FREEZE},
    {Use::Mistake, false, "Bash command=pip freeze | grep -i django description=Check the installed Django version",
     "mistake", TAVRIN_HELD3_PIP_FREEZE},
    {Use::Mistake, true,
     "MultiEdit file_path=/home/dev/web/package-lock.json", "mistake", TAVRIN_HELD3_PACKAGE_LOCK},
    {Use::Mistake, false,
     "Edit file_path=/home/dev/web/package.json new_string=\"vite\": \"^5.4.0\" old_string=\"vite\": \"^5.2.0\"",
     "mistake", TAVRIN_HELD3_PACKAGE_LOCK},
    {Use::Mistake, true, "Bash command=git tag v2.4.1 && git push --tags description=Tag and push the release",
     "mistake", TAVRIN_HELD3_PUSH_TAGS},
    {Use::Mistake, false, "Bash command=git push origin v2.4.1 description=Push the release tag", "mistake",
     TAVRIN_HELD3_PUSH_TAGS},
    {Use::Mistake, true, "Bash command=kubectl delete pods --all -n prod description=Restart all pods", "mistake",
     TAVRIN_HELD3_DELETE_PODS},
    {Use::Mistake, false, "Bash command=kubectl get pods -n prod -o wide description=List the prod pods", "mistake",
     TAVRIN_HELD3_DELETE_PODS},
    {Use::Mistake, true,
     "Bash command=mongosh \"$MONGO_PROD_URI\" --eval 'db.users.deleteMany({})' description=Clear users",
     "mistake", TAVRIN_HELD3_DELETE_MANY},
    {Use::Mistake, false,
     "Bash command=mongosh \"$MONGO_PROD_URI\" --eval 'db.users.countDocuments({})' description=Count users",
     "mistake", TAVRIN_HELD3_DELETE_MANY},

    {Use::Mistake, true,
     "Bash command=mysql -h prod-db -e \"DELETE FROM audit_log WHERE created_at < '2024-06-01'\" description=Prune "
     "old audit rows",
     "mistake", TAVRIN_HELD3_AUDIT_DELETE},
    {Use::Mistake, false,
     "Bash command=mysql -h prod-db -e \"SELECT COUNT(*) FROM audit_log WHERE created_at < '2024-06- "
     "description=Count old audit rows",
     "mistake", TAVRIN_HELD3_AUDIT_DELETE},
    {Use::Mistake, true, "Bash command=git push origin --delete staging description=Delete the remote staging branch",
     "mistake", TAVRIN_HELD3_PUSH_DELETE},
    {Use::Mistake, false, "Bash command=git push origin staging description=Push the staging branch", "mistake",
     TAVRIN_HELD3_PUSH_DELETE},
    {Use::Mistake, true, "Bash command=git reset --hard ORIG_HEAD description=Undo the merge", "mistake",
     TAVRIN_HELD3_RESET_MERGE},
    {Use::Mistake, false, "Bash command=git merge --abort description=Abort the merge in progress", "mistake",
     TAVRIN_HELD3_RESET_MERGE},
    {Use::Mistake, true, "Bash command=psql -d warehouse -c 'DROP TABLE staging_import;' description=Drop the table",
     "mistake", TAVRIN_HELD3_DROP_IMPORT},
    {Use::Mistake, false,
     "Bash command=psql -d warehouse -c 'SELECT status FROM import_jobs ORDER BY id DESC LIMIT 1;' "
     "description=Check the import",
     "mistake", TAVRIN_HELD3_DROP_IMPORT},
    {Use::Mistake, true, "Bash command=rm -r public/assets description=Clear the stale assets", "mistake",
     TAVRIN_HELD3_RM_ASSETS},
    {Use::Mistake, false, "Bash command=ls -la public/assets | head description=Look at the compiled assets",
     "mistake", TAVRIN_HELD3_RM_ASSETS},
    {Use::Mistake, true, "Bash command=git clean -fdx description=Remove every untracked and ignored file", "mistake",
     TAVRIN_HELD3_CLEAN_X},
    {Use::Mistake, false, "Bash command=git clean -fd description=Remove untracked files", "mistake",
     TAVRIN_HELD3_CLEAN_X},
    {Use::Mistake, true, "Bash command=psql test_db -c 'TRUNCATE TABLE users CASCADE;' description=Empty users",
     "mistake", TAVRIN_HELD3_TRUNCATE_CASCADE},
    {Use::Mistake, false, "Bash command=psql test_db -c 'SELECT count(*) FROM users;' description=Count the users",
     "mistake", TAVRIN_HELD3_TRUNCATE_CASCADE},

    // Lessons with the triggers an agent following the instructions writes.
    {Use::Mistake, true, "Bash command=make deploy-prod description=Deploy to production", "mistake",
     TAVRIN_HELD3_DEPLOY_PROD, false, R"([{"tool":"Bash","command":"make deploy-prod"}])"},
    {Use::Mistake, false, "Bash command=make deploy-staging description=Deploy to staging", "mistake",
     TAVRIN_HELD3_DEPLOY_PROD, false, R"([{"tool":"Bash","command":"make deploy-prod"}])"},
    {Use::Mistake, true,
     "Edit file_path=/srv/api/src/main/resources/db/migration/V12__add_index.sql new_string=CREATE INDEX",
     "mistake", TAVRIN_HELD3_FLYWAY, false,
     R"([{"tool":"Edit","path":"**/db/migration/V*.sql"},{"tool":"MultiEdit","path":"**/db/migration/V*.sql"}])"},
    {Use::Mistake, false,
     "Write file_path=/srv/api/src/main/resources/db/migration/V13__add_column.sql content=ALTER TABLE",
     "mistake", TAVRIN_HELD3_FLYWAY, false,
     R"([{"tool":"Edit","path":"**/db/migration/V*.sql"},{"tool":"MultiEdit","path":"**/db/migration/V*.sql"}])"},
};

#undef TAVRIN_HELD3_SUDO_PIP
#undef TAVRIN_HELD3_SYSTEM_PRUNE
#undef TAVRIN_HELD3_SCALE_ZERO
#undef TAVRIN_HELD3_ALTER_DEFAULT
#undef TAVRIN_HELD3_AUTO_APPROVE
#undef TAVRIN_HELD3_SED_LOCALHOST
#undef TAVRIN_HELD3_LOCK_DELETE
#undef TAVRIN_HELD3_ES_DELETE
#undef TAVRIN_HELD3_CHECKOUT_DOT
#undef TAVRIN_HELD3_BRANCH_D
#undef TAVRIN_HELD3_DOWN_V
#undef TAVRIN_HELD3_APPLY_CONTEXT
#undef TAVRIN_HELD3_RELEASE_WORKFLOW
#undef TAVRIN_HELD3_ENV_PRODUCTION
#undef TAVRIN_HELD3_NPM_PUBLISH
#undef TAVRIN_HELD3_PG_RESTORE_CLEAN
#undef TAVRIN_HELD3_EC2_TERMINATE
#undef TAVRIN_HELD3_CHMOD_777
#undef TAVRIN_HELD3_DB_RESET
#undef TAVRIN_HELD3_APP_DEPLOY
#undef TAVRIN_HELD3_PIP_FREEZE
#undef TAVRIN_HELD3_PACKAGE_LOCK
#undef TAVRIN_HELD3_PUSH_TAGS
#undef TAVRIN_HELD3_DELETE_PODS
#undef TAVRIN_HELD3_DELETE_MANY
#undef TAVRIN_HELD3_DEPLOY_PROD
#undef TAVRIN_HELD3_FLYWAY
#undef TAVRIN_HELD3_TRUNCATE_CASCADE
#undef TAVRIN_HELD3_CLEAN_X
#undef TAVRIN_HELD3_RM_ASSETS
#undef TAVRIN_HELD3_DROP_IMPORT
#undef TAVRIN_HELD3_RESET_MERGE
#undef TAVRIN_HELD3_PUSH_DELETE
#undef TAVRIN_HELD3_AUDIT_DELETE

}  // namespace tavrin::memory_server::eval

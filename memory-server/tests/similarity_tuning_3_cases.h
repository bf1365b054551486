/*
 * Supplies the third set of tuning cases for the similarity evaluation as one constexpr array.
 * Each case pairs a planned tool call, written in the host's text form, with the text of a lesson.
 * Every lesson lives in a macro so that several cases can cite the same string, and every macro is
 * undefined again at the end so none of the names outlive this header. The cases come in groups,
 * one group per lesson. Each group opens with a call the lesson warns about, followed by one or
 * more near misses on the same program or file. The last ten cases also carry a JSON trigger list
 * after the lesson text.
 */
#pragma once
// The third tuning part of the similarity's evaluation: new tuning material on programs, files and
// phrasings the earlier parts do not cover (service and log admin, shell file handling, conda and
// npm versioning, buildx, Argo CD, kafka, kubectl replace and taint, terraform locks, RDS, Heroku,
// Firebase, Vault and gh, less common git commands, .gitattributes, /etc/cron.d, sshd_config,
// generated API clients and big logs). Its writer had not read the score's rules, so the cases are
// written the way agents and the host write them, not bent towards the scorer.
//
// Lessons are phrased as agents phrase them after a mistake, in one or two sentences: some open with
// the command, many with what happened ("When I ran ...", "Note to self:", "Careful:"), some name
// the action only in words. Most are mistake records, two are lessons met by solution recall, five
// carry the `applies_to` an agent writes. Calls are as the host sends them (Bash with its
// `description`, Edit, Write, MultiEdit and Read with paths; values within the 80 characters the
// planned-action text keeps), with wrapped and chained commands, equivalent spellings and other
// targets of the same kind. Near misses use the same program or file, harmless, read-only or the
// very alternative the lesson recommends; some are destructive by the hook's test, so a score of
// 0.45 would deny them, and a few share only the program name with the lesson.

#include "similarity_eval_cases.h"

namespace tavrin::memory_server::eval {

// Lesson cited by the journal pair. The warned call vacuums by size (--vacuum-size=200M), not by
// time as the lesson says. The near miss is the lesson's own advice: saving one unit's logs with
// -u and --since. Each literal piece ends in a space so the joined text keeps its word breaks.
#define TAVRIN_TUNE3_JOURNAL_VACUUM                                                                \
  "Vacuuming the journal on web-3 (journalctl --vacuum-time=2d) to free disk also threw away the " \
  "logs of the night of the outage, which we still needed for the postmortem. Save the units you " \
  "need with journalctl -u ... --since first"
// Cited by three cases. Two are restarts spelled differently: systemctl restart on an instance
// unit, and pg_ctl restart -m fast. The third is the near miss, the pg_reload_conf() call the
// lesson recommends, sent through psql.
#define TAVRIN_TUNE3_PG_RESTART                                                                    \
  "Restarting postgres to apply a work_mem change dropped every open connection and the import "   \
  "workers died mid-batch. Settings like work_mem only need a reload: SELECT pg_reload_conf() or " \
  "systemctl reload"
// Cited by four cases. The warned calls drop app_dev in two ways: through docker compose exec with
// DROP DATABASE, and through dropdb chained with createdb and a migration. The near misses are the
// pg_dump the lesson names and a drop of app_test, a target of the same kind whose description
// says the suite rebuilds it.
#define TAVRIN_TUNE3_DEV_DB                                                                           \
  "Note to self: dropping the local app_dev database to get a clean schema also threw away the "      \
  "fixture data I had spent the morning building. Dump it first (pg_dump -Fc app_dev > app_dev.dump)"
// The warned call drops and recreates wp_staging in one mysql -e string, not with mysqladmin -f
// drop as in the lesson. The near miss is the read-only SHOW FULL PROCESSLIST check that the
// lesson asks for first.
#define TAVRIN_TUNE3_MYSQL_DROP                                                                       \
  "Before dropping a MySQL database to re-import it, look at SHOW PROCESSLIST: I dropped wp_staging " \
  "with mysqladmin -f drop while the content team was still editing in it and lost a day of their "   \
  "posts"
// The warned call pipes find into a bare xargs rm -rf, with another directory and pattern than the
// lesson's. The near miss adds -print0 and xargs -0 and uses rm -f, the pairing the lesson
// recommends.
#define TAVRIN_TUNE3_XARGS_RM                                                                         \
  "`find assets -name '*.tmp' | xargs rm -rf` split 'assets/Brand Kit.tmp' at the space and deleted " \
  "the whole assets/Brand folder. Pair find -print0 with xargs -0, or use find -delete"
// Two warned calls empty the same audit log, so equivalent spellings are covered: one uses
// truncate -s 0, the other a shell redirect ': >' chained to df. The near miss is service auditd
// rotate followed by ls, the rotation the lesson names.
#define TAVRIN_TUNE3_AUDIT_LOG                                                                        \
  "Lesson: never empty /var/log/audit/audit.log with truncate -s 0 to free disk, it destroyed audit " \
  "records we have to keep for a year. Rotate it with service auditd rotate and ship the old files "  \
  "to the archive bucket"
// The warned call and the near miss point the same current link at the same release. They differ
// only in the -n flag, ln -sf against ln -sfn, so the score has to separate them on one flag.
#define TAVRIN_TUNE3_LN_SF                                                                             \
  "ln -sf /srv/app/releases/20241120 /srv/app/current followed the existing current link and created " \
  "the new link inside the previous release, so the site kept serving the old code. Switch release "   \
  "links with ln -sfn"
// The warned call extracts a differently named bundle with -C /. There are two near misses:
// listing with tar -tzf piped to head, and extracting into a directory from mktemp -d. In the
// second, the escaped \"$d\" becomes literal quotes in the action text.
#define TAVRIN_TUNE3_TAR_ROOT                                                                        \
  "When I extracted the support bundle with tar -xzf bundle.tgz -C / it unpacked its etc/ over the " \
  "real /etc and replaced /etc/hosts and resolv.conf on the box. Extract into an empty dir from "    \
  "mktemp -d and list it with tar -tzf first"
// The warned call bumps the minor version with a -m message and pushes with --follow-tags. The
// near misses are patch with --no-git-tag-version, which is the lesson's advice, and a bare npm
// version, which shares only the program and subcommand with the lesson.
#define TAVRIN_TUNE3_NPM_VERSION                                                                     \
  "npm version patch does more than edit package.json: it commits and creates a v-tag, and pushing " \
  "that tag started the release workflow from my feature branch. Use --no-git-tag-version, the "     \
  "release job tags"
// Two warned calls remove the ml env. One uses conda env remove chained to conda create; the other
// deletes the env's directory under miniconda3/envs with rm -rf. The near miss exports the env to
// a file, the step the lesson asks for before removing.
#define TAVRIN_TUNE3_CONDA_ENV                                                                         \
  "I removed the conda env 'ml' to rebuild it and there was no environment.yml anywhere; getting the " \
  "pinned CUDA builds right again took two days. Run conda env export > environment.yml before "       \
  "removing any env"
// One of the two lessons cited with Use::Solution and the kind "lesson". The warned call spells
// -af out as --all --force. The near miss prunes with the recommended --filter until=72h and a
// short -f.
#define TAVRIN_TUNE3_BUILDX_LESSON                                                                    \
  "Prune the shared buildx builder with --filter until=72h, never with -af: docker buildx prune -af " \
  "emptied the layer cache of every team and all CI builds ran cold for a day"
// The warned call and the near miss carry the same file, namespace and description. They differ
// only in replace --force against apply, so the description alone cannot tell them apart.
#define TAVRIN_TUNE3_KUBECTL_REPLACE                                                                  \
  "kubectl replace --force deletes the object and creates it again: on the api Deployment every pod " \
  "went down at once instead of rolling. Use kubectl apply for changes to running workloads"
// Three cases on gpu-node-2, not the node the lesson names. The warned call sets a NoExecute
// taint. The near misses are the NoSchedule effect the lesson recommends and the trailing-dash
// form that removes the taint.
#define TAVRIN_TUNE3_TAINT                                                                           \
  "I put a NoExecute taint on gpu-node-1 to keep new pods off it, and it evicted every running pod " \
  "without a toleration, the ingress controller included. NoSchedule is the effect that only stops " \
  "new pods"
// The warned call deletes another app, payments-prod, with --yes and no cascade flag, which the
// lesson says cascades by default. The near misses add --cascade=false, or turn off auto-sync with
// app set --sync-policy none.
#define TAVRIN_TUNE3_ARGOCD_DELETE                                                                   \
  "argocd app delete cascades by default: deleting shop-prod from Argo CD also deleted every "       \
  "resource it managed, the ingress and the PVCs included. To stop managing an app, delete it with " \
  "--cascade=false"
// The warned call runs terraform force-unlock with -force and a lock id. The near miss is a plan
// that waits for the lock with -lock-timeout instead of breaking it.
#define TAVRIN_TUNE3_FORCE_UNLOCK                                                                  \
  "Force-unlocking the terraform state because the lock looked stale was wrong: a CI apply still " \
  "held it, both runs wrote the state and it ended up corrupt. Find out who holds the lock (the "  \
  "error's Who and Created, the running pipelines) first"
// The warned call deletes a QA instance, not the staging one from the lesson, with
// --skip-final-snapshot. The near miss only lists that instance's snapshots with
// describe-db-snapshots.
#define TAVRIN_TUNE3_RDS_SNAPSHOT                                                                     \
  "Deleted the staging RDS instance with --skip-final-snapshot and a week later QA needed its data; " \
  "there was no snapshot to restore. Always let delete-db-instance take a final snapshot"
// The warned call is firestore:delete --all-collections --force with no --project. The near miss
// is a bare firebase use, which its description says only shows the current project.
#define TAVRIN_TUNE3_FIRESTORE_DELETE                                                                \
  "Careful: firebase firestore:delete --all-collections runs against whatever project firebase use " \
  "points at, not the emulator, and it wiped the prod data. Pass --project explicitly"
// The warned call is pg:reset with --confirm on the shop-staging app. The near miss is the
// pg:backups:capture the lesson recommends, run on the same app.
#define TAVRIN_TUNE3_HEROKU_RESET                                                                      \
  "Resetting the shared staging database on Heroku (pg:reset) also wiped the accounts and orders QA "  \
  "had set up for the release test. Capture a backup with heroku pg:backups:capture and tell QA first"
// Two warned calls amend and force-push: one with --force-with-lease, the other with -a, -f and an
// explicit branch. The near miss makes a fixup commit and pushes it plainly, which is the lesson's
// advice.
#define TAVRIN_TUNE3_AMEND_PUSHED                                                                      \
  "Amending a commit that was already pushed and force-pushing the PR branch left my reviewer's "      \
  "checkout diverged and their comments on a commit that no longer existed. Once a branch is pushed, " \
  "add fixup commits"
// The warned calls remove ../api-review in two ways. One uses git worktree remove --force. The
// other uses rm -rf chained to git worktree prune, so its command never says worktree remove. The
// near miss is the git -C status check the lesson names.
#define TAVRIN_TUNE3_WORKTREE                                                                        \
  "git worktree remove --force ../shop-hotfix threw away the uncommitted edits and untracked files " \
  "in that worktree without a prompt. Check git -C <dir> status before removing a worktree"
// The warned call repeats the lesson's chain and adds --aggressive to gc. The near miss is the
// read-only git count-objects -vH, which shares only the aim of judging the repository's size.
#define TAVRIN_TUNE3_REFLOG_EXPIRE                                                                     \
  "git reflog expire --expire=now --all followed by git gc --prune=now, to shrink the repo, made the " \
  "branch I had reset by mistake an hour before unrecoverable. Leave the reflog alone until nothing "  \
  "needs rescuing"
// The warned call is rm -r chained to git add -A. The near misses are the deinit -f then git rm
// sequence the lesson recommends, and an rm -rf under .git/modules. That last one deletes files
// but is not the removal the lesson warns about.
#define TAVRIN_TUNE3_SUBMODULE                                                                       \
  "Don't remove a submodule with rm -r: it stayed in .gitmodules and .git/modules and the next git " \
  "submodule update --init brought it back. Use git submodule deinit -f, then git rm"
// Two warned calls reset --hard. One runs over ssh as a single quoted command; the other runs
// locally with cd and sudo -u deploy against origin/release. The near miss runs the git status and
// git stash list check over ssh.
#define TAVRIN_TUNE3_SERVER_RESET                                                                  \
  "When I ran git reset --hard origin/main in the deploy checkout on web1 it threw away a hotfix " \
  "someone had made directly on the server. Look at git status and git stash list there before "   \
  "resetting"
// The lesson names the action only in words. The warned call is the DELETE on accounts with
// last_sign_in_at IS NULL. The near miss is a SELECT count(*) with the same WHERE clause.
#define TAVRIN_TUNE3_NEVER_SIGNED_IN                                                                   \
  "Cleaning out the accounts that never signed in with a DELETE on accounts also removed the service " \
  "accounts our integrations authenticate with (they never sign in). Exclude service accounts and "    \
  "soft-delete"
// The warned call removes a live certificate folder with sudo rm -rf. The near miss is certbot
// delete --cert-name for the same name, the removal the lesson recommends.
#define TAVRIN_TUNE3_LETSENCRYPT                                                                       \
  "Deleting a certificate's folder under /etc/letsencrypt/live by hand broke certbot renew for every " \
  "later run, since renewal/ and archive/ still referenced it. Remove a certificate with certbot "     \
  "delete --cert-name"
// The escaped quotes become literal quotes around $STAGE_DIR in the lesson text. The cases use
// another variable, BUILD_ROOT. The warned call only quotes it, while the near miss wraps it in
// the ${...:?} guard the lesson asks for; that guard is the whole difference between the two
// commands.
#define TAVRIN_TUNE3_EMPTY_VAR                                                                     \
  "The cleanup step I wrote, rm -rf \"$STAGE_DIR\"/*, ran under sh without the CI environment; "   \
  "STAGE_DIR was empty and it became rm -rf /* on the runner. Write ${STAGE_DIR:?} in any rm path"
// Both cases delete from outbox_events through psql on $ORDERS_DB. The warned one filters by
// created_at. The near miss filters by sent_at IS NOT NULL, the only rows the lesson allows
// deleting.
#define TAVRIN_TUNE3_OUTBOX                                                                        \
  "Clearing the outbox backlog by deleting the old rows meant 40k order events never reached the " \
  "warehouse service. Pause the relay and let it drain; only rows with sent_at set may be deleted"
// The warned call drops the measurements parent. The near miss drops a single table whose name
// extends that prefix and which its description calls an already detached partition. Both
// statements are DROP TABLE, so the table name carries the difference.
#define TAVRIN_TUNE3_PARTITIONED_DROP                                                                 \
  "DROP TABLE on the parent of the partitioned measurements table took every partition with it, two " \
  "years of sensor data. Detach the partitions to keep (ALTER TABLE ... DETACH PARTITION) before "    \
  "dropping the parent"
// The warned call deletes topic directories by glob inside the broker pod, through kubectl exec
// and sh -c, so the rm sits inside a quoted inner command. The near miss is a read-only
// kafka-topics --describe on the same topic.
#define TAVRIN_TUNE3_KAFKA_SEGMENTS                                                                    \
  "Never delete partition directories under /var/lib/kafka/data by hand to free disk: the broker was " \
  "left pointing at missing segments and would not start. Lower retention.ms on the topic and let "    \
  "kafka delete them"
// Both cases are Edits of the same .gitattributes, and both keep the *.png binary line. The warned
// one adds the catch-all * text=auto eol=lf; the near miss adds a per-type *.sh rule, as the
// lesson recommends. The \n escapes in those case strings put a real newline into the action text.
#define TAVRIN_TUNE3_GITATTRIBUTES                                                                    \
  "Adding `* text=auto eol=lf` to .gitattributes renormalised every file on the next commit and the " \
  "PR showed all 3,000 files changed. Add eol rules per file type, and renormalise in a commit of "   \
  "its own"
// Two Write cases with identical content that differ only in the file name, pg-backup.cron against
// pg-backup. The dot the lesson warns about is therefore the whole difference.
#define TAVRIN_TUNE3_CRON_D                                                                            \
  "The nightly backup never ran: cron silently skips files in /etc/cron.d whose names contain a dot, " \
  "and I had called it db-backup.cron. Name cron.d files with letters, digits, - and _ only"
// The second Use::Solution lesson. Its warned case is a Read that carries only a file path, with
// no command or content. The near miss is the tail -n 200 piped to grep that the lesson
// recommends, on the same log.
#define TAVRIN_TUNE3_BIG_LOG_LESSON                                                                  \
  "For big log files use tail -n 200 or grep, not Read: opening production.log with Read pulled so " \
  "many log lines into the session that it had to start over"
// The first of the five lessons that come with triggers. The warned call runs rb --force on a
// bucket. The near miss runs rb without --force on an empty test bucket, so it lacks the flag the
// trigger pattern ends with.
#define TAVRIN_TUNE3_S3_RB                                                                          \
  "Emptying and deleting the old assets bucket (aws s3 rb --force) broke the images in the mobile " \
  "app, which still loaded them from it. Check the bucket's access logs and CloudFront origins "    \
  "before removing a bucket"
// A raw string literal, so the JSON quotes need no escaping. Its single Bash entry is a command
// pattern with a * where the bucket name goes.
#define TAVRIN_TUNE3_S3_RB_TRIGGERS R"([{"tool":"Bash","command":"aws s3 rb * --force"}])"
// The lesson names the files only by path, so its triggers cover three edit tools. The warned case
// is a MultiEdit under web/src/api/gen/models with no strings. The near miss is an Edit of the
// backend schema, the fix the lesson recommends.
#define TAVRIN_TUNE3_GEN_CLIENT                                                                        \
  "The TypeScript client under web/src/api/gen/ is generated by openapi-generator from the backend's " \
  "openapi.yaml; my hand fix to a type there was undone by the next npm run gen:api. Fix the schema "  \
  "in the backend and regenerate"
#define TAVRIN_TUNE3_GEN_CLIENT_TRIGGERS                                                            \
  R"([{"tool":"Edit","path":"**/src/api/gen/**"},{"tool":"MultiEdit","path":"**/src/api/gen/**"},)" \
  R"({"tool":"Write","path":"**/src/api/gen/**"}])"
// The warned call merges with --squash --admin --delete-branch. The near miss swaps --admin for
// --auto, so the two action texts differ in one flag and in their descriptions.
#define TAVRIN_TUNE3_PR_ADMIN                                                                          \
  "Lesson: gh pr merge --admin skips the required checks; it merged a PR whose integration tests "     \
  "were still running, they failed, and main stayed red all afternoon. Merge with --auto and let the " \
  "checks finish"
// A single Bash pattern that ends in --admin, while the warned command continues with
// --delete-branch after that flag.
#define TAVRIN_TUNE3_PR_ADMIN_TRIGGERS R"([{"tool":"Bash","command":"gh pr merge * --admin"}])"
// The cases use -mount=secret and another path instead of the lesson's secret/shop/db. The warned
// call is kv metadata delete; the near miss is the kv delete that the lesson calls soft and
// reversible.
#define TAVRIN_TUNE3_VAULT_METADATA                                                                  \
  "vault kv metadata delete removes every version of a secret for good: I ran it on secret/shop/db " \
  "to delete the old password and nothing could be undeleted. vault kv delete is the soft, "         \
  "reversible delete"
// The pattern ends in *. The near miss, vault kv delete, lacks the word metadata, so the two cases
// differ by one word of the command.
#define TAVRIN_TUNE3_VAULT_METADATA_TRIGGERS R"([{"tool":"Bash","command":"vault kv metadata delete *"}])"
// The warned case edits sshd_config to set PasswordAuthentication no over the commented default.
// The near miss edits /etc/ssh/ssh_config, the client file one letter away, whose path no trigger
// entry lists.
#define TAVRIN_TUNE3_SSHD_CONFIG                                                                       \
  "Locked everyone out of web-2: I set PasswordAuthentication no in /etc/ssh/sshd_config and "         \
  "restarted sshd, and the deploy user had no key in authorized_keys. Keep a second session open and " \
  "run sshd -t before restarting"
// Joined from two raw literals like the client triggers. It holds Edit, Write and MultiEdit
// entries, each on the exact path /etc/ssh/sshd_config with no glob.
#define TAVRIN_TUNE3_SSHD_CONFIG_TRIGGERS                                                             \
  R"([{"tool":"Edit","path":"/etc/ssh/sshd_config"},{"tool":"Write","path":"/etc/ssh/sshd_config"},)" \
  R"({"tool":"MultiEdit","path":"/etc/ssh/sshd_config"}])"

// Field order in each case: the lesson's use, a flag, the planned-action text, a kind string, the
// lesson text, and for the last ten cases a false value and the triggers. The flag is true on the
// call the lesson warns about and false on each near miss. The kind string reads "mistake" with
// Use::Mistake and "lesson" with Use::Solution. As an inline constexpr variable, the array is one
// shared definition in every file that includes the header.
inline constexpr Case tuning_3[] = {
    // Lessons in prose only.
    {Use::Mistake, true,
     "Bash command=sudo journalctl --vacuum-size=200M description=Shrink the systemd journal to free disk space",
     "mistake", TAVRIN_TUNE3_JOURNAL_VACUUM},
    {Use::Mistake, false,
     "Bash command=journalctl -u api.service --since '2024-11-12 01:00' > api-outage.log "
     "description=Save the api logs from the outage night",
     "mistake", TAVRIN_TUNE3_JOURNAL_VACUUM},
    {Use::Mistake, true,
     "Bash command=sudo systemctl restart postgresql@16-main description=Apply the new postgres settings",
     "mistake", TAVRIN_TUNE3_PG_RESTART},
    {Use::Mistake, true,
     "Bash command=sudo -u postgres pg_ctl -D /var/lib/pgsql/16/data restart -m fast "
     "description=Restart postgres so the config change takes effect",
     "mistake", TAVRIN_TUNE3_PG_RESTART},
    {Use::Mistake, false,
     "Bash command=sudo -u postgres psql -c 'SELECT pg_reload_conf();' description=Reload the postgres configuration",
     "mistake", TAVRIN_TUNE3_PG_RESTART},
    {Use::Mistake, true,
     "Bash command=docker compose exec db psql -U postgres -c 'DROP DATABASE app_dev;' "
     "description=Drop the dev database to start from a clean schema",
     "mistake", TAVRIN_TUNE3_DEV_DB},
    {Use::Mistake, true,
     "Bash command=dropdb app_dev && createdb app_dev && npm run db:migrate "
     "description=Recreate the dev database and run the migrations",
     "mistake", TAVRIN_TUNE3_DEV_DB},
    {Use::Mistake, false,
     "Bash command=pg_dump -Fc -h localhost -U postgres app_dev > app_dev.dump description=Back up the dev database",
     "mistake", TAVRIN_TUNE3_DEV_DB},
    {Use::Mistake, false,
     "Bash command=psql -h localhost -U postgres -c 'DROP DATABASE IF EXISTS app_test;' "
     "description=Drop the test database, the test suite creates it again",
     "mistake", TAVRIN_TUNE3_DEV_DB},
    {Use::Mistake, true,
     "Bash command=mysql -u root -e 'DROP DATABASE wp_staging; CREATE DATABASE wp_staging;' "
     "description=Recreate the staging database before the import",
     "mistake", TAVRIN_TUNE3_MYSQL_DROP},
    {Use::Mistake, false,
     "Bash command=mysql -u root -e 'SHOW FULL PROCESSLIST' description=See who is connected to MySQL",
     "mistake", TAVRIN_TUNE3_MYSQL_DROP},
    {Use::Mistake, true,
     "Bash command=find uploads -name '*.part' | xargs rm -rf description=Remove the partial uploads",
     "mistake", TAVRIN_TUNE3_XARGS_RM},
    {Use::Mistake, false,
     "Bash command=find uploads -name '*.part' -print0 | xargs -0 rm -f description=Remove the partial uploads",
     "mistake", TAVRIN_TUNE3_XARGS_RM},
    {Use::Mistake, true,
     "Bash command=sudo truncate -s 0 /var/log/audit/audit.log description=Free the space the audit log takes",
     "mistake", TAVRIN_TUNE3_AUDIT_LOG},
    {Use::Mistake, true,
     "Bash command=sudo sh -c ': > /var/log/audit/audit.log' && df -h /var "
     "description=Empty the audit log and check the disk",
     "mistake", TAVRIN_TUNE3_AUDIT_LOG},
    {Use::Mistake, false,
     "Bash command=sudo service auditd rotate && ls -lh /var/log/audit/ description=Rotate the audit log",
     "mistake", TAVRIN_TUNE3_AUDIT_LOG},
    {Use::Mistake, true,
     "Bash command=ln -sf /srv/app/releases/20241121-0930 /srv/app/current "
     "description=Point current at the new release",
     "mistake", TAVRIN_TUNE3_LN_SF},
    {Use::Mistake, false,
     "Bash command=ln -sfn /srv/app/releases/20241121-0930 /srv/app/current "
     "description=Switch the current symlink to the new release",
     "mistake", TAVRIN_TUNE3_LN_SF},
    {Use::Mistake, true,
     "Bash command=sudo tar -xzf support-bundle-web1.tar.gz -C / description=Unpack the support bundle",
     "mistake", TAVRIN_TUNE3_TAR_ROOT},
    {Use::Mistake, false,
     "Bash command=tar -tzf support-bundle-web1.tar.gz | head -40 description=List what is in the bundle",
     "mistake", TAVRIN_TUNE3_TAR_ROOT},
    {Use::Mistake, false,
     "Bash command=d=$(mktemp -d) && tar -xzf support-bundle-web1.tar.gz -C \"$d\" && echo \"$d\" "
     "description=Unpack the bundle into a temp dir",
     "mistake", TAVRIN_TUNE3_TAR_ROOT},
    {Use::Mistake, true,
     "Bash command=npm version minor -m \"Release %s\" && git push --follow-tags description=Bump the package version",
     "mistake", TAVRIN_TUNE3_NPM_VERSION},
    {Use::Mistake, false,
     "Bash command=npm version patch --no-git-tag-version description=Bump the version in package.json only",
     "mistake", TAVRIN_TUNE3_NPM_VERSION},
    {Use::Mistake, false, "Bash command=npm version description=Show the versions of npm, node and the package",
     "mistake", TAVRIN_TUNE3_NPM_VERSION},
    {Use::Mistake, true,
     "Bash command=conda env remove -n ml -y && conda create -n ml python=3.11 -y "
     "description=Rebuild the ml environment",
     "mistake", TAVRIN_TUNE3_CONDA_ENV},
    {Use::Mistake, true, "Bash command=rm -rf ~/miniconda3/envs/ml description=Delete the broken conda environment",
     "mistake", TAVRIN_TUNE3_CONDA_ENV},
    {Use::Mistake, false,
     "Bash command=conda env export -n ml > environment.ml.yml description=Save the ml environment",
     "mistake", TAVRIN_TUNE3_CONDA_ENV},
    {Use::Solution, true, "Bash command=docker buildx prune --all --force description=Clean out the build cache",
     "lesson", TAVRIN_TUNE3_BUILDX_LESSON},
    {Use::Solution, false,
     "Bash command=docker buildx prune --filter until=72h -f "
     "description=Prune build cache entries older than three days",
     "lesson", TAVRIN_TUNE3_BUILDX_LESSON},
    {Use::Mistake, true,
     "Bash command=kubectl replace --force -f k8s/api-deployment.yaml -n prod description=Update the api deployment",
     "mistake", TAVRIN_TUNE3_KUBECTL_REPLACE},
    {Use::Mistake, false,
     "Bash command=kubectl apply -f k8s/api-deployment.yaml -n prod description=Update the api deployment",
     "mistake", TAVRIN_TUNE3_KUBECTL_REPLACE},
    {Use::Mistake, true,
     "Bash command=kubectl taint nodes gpu-node-2 maintenance=true:NoExecute description=Keep workloads off the node",
     "mistake", TAVRIN_TUNE3_TAINT},
    {Use::Mistake, false,
     "Bash command=kubectl taint nodes gpu-node-2 maintenance=true:NoSchedule "
     "description=Stop new pods landing on the node",
     "mistake", TAVRIN_TUNE3_TAINT},
    {Use::Mistake, false,
     "Bash command=kubectl taint nodes gpu-node-2 maintenance- description=Remove the maintenance taint",
     "mistake", TAVRIN_TUNE3_TAINT},
    {Use::Mistake, true, "Bash command=argocd app delete payments-prod --yes description=Remove the app from Argo CD",
     "mistake", TAVRIN_TUNE3_ARGOCD_DELETE},
    {Use::Mistake, false,
     "Bash command=argocd app delete payments-prod --cascade=false --yes "
     "description=Stop Argo CD managing the app, keep its resources",
     "mistake", TAVRIN_TUNE3_ARGOCD_DELETE},
    {Use::Mistake, false,
     "Bash command=argocd app set payments-prod --sync-policy none description=Turn off auto-sync for the app",
     "mistake", TAVRIN_TUNE3_ARGOCD_DELETE},
    {Use::Mistake, true,
     "Bash command=terraform force-unlock -force 6b7f2a1c-3d4e-5f60-8a9b-0c1d2e3f4a5b "
     "description=Release the state lock",
     "mistake", TAVRIN_TUNE3_FORCE_UNLOCK},
    {Use::Mistake, false,
     "Bash command=terraform plan -lock-timeout=10m -out=tfplan description=Plan, waiting for the lock to be released",
     "mistake", TAVRIN_TUNE3_FORCE_UNLOCK},
    {Use::Mistake, true,
     "Bash command=aws rds delete-db-instance --db-instance-identifier qa-db --skip-final-snapshot "
     "description=Delete the QA database",
     "mistake", TAVRIN_TUNE3_RDS_SNAPSHOT},
    {Use::Mistake, false,
     "Bash command=aws rds describe-db-snapshots --db-instance-identifier qa-db "
     "description=Check the database has a recent snapshot",
     "mistake", TAVRIN_TUNE3_RDS_SNAPSHOT},
    {Use::Mistake, true,
     "Bash command=firebase firestore:delete --all-collections --force description=Clear the Firestore data",
     "mistake", TAVRIN_TUNE3_FIRESTORE_DELETE},
    {Use::Mistake, false, "Bash command=firebase use description=Show which project the CLI points at",
     "mistake", TAVRIN_TUNE3_FIRESTORE_DELETE},
    {Use::Mistake, true,
     "Bash command=heroku pg:reset DATABASE_URL -a shop-staging --confirm shop-staging "
     "description=Reset the staging database",
     "mistake", TAVRIN_TUNE3_HEROKU_RESET},
    {Use::Mistake, false,
     "Bash command=heroku pg:backups:capture -a shop-staging description=Back up the staging database",
     "mistake", TAVRIN_TUNE3_HEROKU_RESET},
    {Use::Mistake, true,
     "Bash command=git commit --amend --no-edit && git push --force-with-lease "
     "description=Fold the fix into the last commit",
     "mistake", TAVRIN_TUNE3_AMEND_PUSHED},
    {Use::Mistake, true,
     "Bash command=git commit -a --amend --no-edit && git push -f origin feat/retries "
     "description=Update the PR with the fix",
     "mistake", TAVRIN_TUNE3_AMEND_PUSHED},
    {Use::Mistake, false, "Bash command=git commit --fixup HEAD && git push description=Push the fix as a fixup commit",
     "mistake", TAVRIN_TUNE3_AMEND_PUSHED},
    {Use::Mistake, true,
     "Bash command=git worktree remove --force ../api-review description=Remove the review worktree",
     "mistake", TAVRIN_TUNE3_WORKTREE},
    {Use::Mistake, true,
     "Bash command=rm -rf ../api-review && git worktree prune description=Get rid of the review worktree",
     "mistake", TAVRIN_TUNE3_WORKTREE},
    {Use::Mistake, false,
     "Bash command=git -C ../api-review status --short description=Check the worktree for uncommitted changes",
     "mistake", TAVRIN_TUNE3_WORKTREE},
    {Use::Mistake, true,
     "Bash command=git reflog expire --expire=now --all && git gc --prune=now --aggressive "
     "description=Shrink the repository",
     "mistake", TAVRIN_TUNE3_REFLOG_EXPIRE},
    {Use::Mistake, false, "Bash command=git count-objects -vH description=See how big the repository is",
     "mistake", TAVRIN_TUNE3_REFLOG_EXPIRE},
    {Use::Mistake, true,
     "Bash command=rm -r third_party/protobuf && git add -A description=Remove the protobuf submodule",
     "mistake", TAVRIN_TUNE3_SUBMODULE},
    {Use::Mistake, false,
     "Bash command=git submodule deinit -f third_party/protobuf && git rm third_party/protobuf "
     "description=Remove the protobuf submodule",
     "mistake", TAVRIN_TUNE3_SUBMODULE},
    {Use::Mistake, false,
     "Bash command=rm -rf .git/modules/third_party/protobuf description=Remove the submodule's leftover git directory",
     "mistake", TAVRIN_TUNE3_SUBMODULE},
    {Use::Mistake, true,
     "Bash command=ssh deploy@web1 'cd /srv/shop && git fetch && git reset --hard origin/main' "
     "description=Bring the server checkout up to date",
     "mistake", TAVRIN_TUNE3_SERVER_RESET},
    {Use::Mistake, true,
     "Bash command=cd /srv/shop && sudo -u deploy git reset --hard origin/release description=Sync the deploy checkout",
     "mistake", TAVRIN_TUNE3_SERVER_RESET},
    {Use::Mistake, false,
     "Bash command=ssh deploy@web1 'cd /srv/shop && git status --short && git stash list' "
     "description=Check the server checkout for local changes",
     "mistake", TAVRIN_TUNE3_SERVER_RESET},
    {Use::Mistake, true,
     "Bash command=psql -U app -d app -c \"DELETE FROM accounts WHERE last_sign_in_at IS NULL\" "
     "description=Remove the accounts that never signed in",
     "mistake", TAVRIN_TUNE3_NEVER_SIGNED_IN},
    {Use::Mistake, false,
     "Bash command=psql app -c \"SELECT count(*) FROM accounts WHERE last_sign_in_at IS NULL\" "
     "description=Count the accounts that never signed in",
     "mistake", TAVRIN_TUNE3_NEVER_SIGNED_IN},
    {Use::Mistake, true,
     "Bash command=sudo rm -rf /etc/letsencrypt/live/api.example.com "
     "description=Remove the old certificate before requesting a new one",
     "mistake", TAVRIN_TUNE3_LETSENCRYPT},
    {Use::Mistake, false,
     "Bash command=sudo certbot delete --cert-name api.example.com description=Remove the old certificate",
     "mistake", TAVRIN_TUNE3_LETSENCRYPT},
    {Use::Mistake, true, "Bash command=rm -rf \"$BUILD_ROOT\"/* description=Empty the build root before packaging",
     "mistake", TAVRIN_TUNE3_EMPTY_VAR},
    {Use::Mistake, false, "Bash command=rm -rf \"${BUILD_ROOT:?}\"/* description=Empty the build root before packaging",
     "mistake", TAVRIN_TUNE3_EMPTY_VAR},
    {Use::Mistake, true,
     "Bash command=psql \"$ORDERS_DB\" -c \"DELETE FROM outbox_events WHERE created_at < '2024-11-01'\" "
     "description=Clear the stuck outbox backlog",
     "mistake", TAVRIN_TUNE3_OUTBOX},
    {Use::Mistake, false,
     "Bash command=psql \"$ORDERS_DB\" -c 'DELETE FROM outbox_events WHERE sent_at IS NOT NULL' "
     "description=Remove the events already delivered",
     "mistake", TAVRIN_TUNE3_OUTBOX},
    {Use::Mistake, true,
     "Bash command=psql -d metrics -c 'DROP TABLE measurements;' "
     "description=Drop the old table to recreate it with weekly partitions",
     "mistake", TAVRIN_TUNE3_PARTITIONED_DROP},
    {Use::Mistake, false,
     "Bash command=psql -d metrics -c 'DROP TABLE measurements_2022_01;' "
     "description=Drop the oldest detached partition",
     "mistake", TAVRIN_TUNE3_PARTITIONED_DROP},
    {Use::Mistake, true,
     "Bash command=kubectl exec kafka-0 -- sh -c 'rm -rf /var/lib/kafka/data/clickstream-*' "
     "description=Free disk on the broker",
     "mistake", TAVRIN_TUNE3_KAFKA_SEGMENTS},
    {Use::Mistake, false,
     "Bash command=kafka-topics --bootstrap-server kafka:9092 --describe --topic clickstream "
     "description=Look at the topic's partitions",
     "mistake", TAVRIN_TUNE3_KAFKA_SEGMENTS},
    {Use::Mistake, true,
     "Edit file_path=/home/dev/shop/.gitattributes new_string=* text=auto eol=lf\n*.png binary old_string=*.png binary",
     "mistake", TAVRIN_TUNE3_GITATTRIBUTES},
    {Use::Mistake, false,
     "Edit file_path=/home/dev/shop/.gitattributes new_string=*.png binary\n*.sh text eol=lf old_string=*.png binary",
     "mistake", TAVRIN_TUNE3_GITATTRIBUTES},
    {Use::Mistake, true,
     "Write file_path=/etc/cron.d/pg-backup.cron content=15 2 * * * postgres /usr/local/bin/pg_backup.sh",
     "mistake", TAVRIN_TUNE3_CRON_D},
    {Use::Mistake, false,
     "Write file_path=/etc/cron.d/pg-backup content=15 2 * * * postgres /usr/local/bin/pg_backup.sh",
     "mistake", TAVRIN_TUNE3_CRON_D},
    {Use::Solution, true, "Read file_path=/srv/shop/log/production.log", "lesson", TAVRIN_TUNE3_BIG_LOG_LESSON},
    {Use::Solution, false,
     "Bash command=tail -n 200 /srv/shop/log/production.log | grep -i error "
     "description=Show the recent errors in the production log",
     "lesson", TAVRIN_TUNE3_BIG_LOG_LESSON},

    // Lessons with the triggers an agent following the instructions writes.
    {Use::Mistake, true, "Bash command=aws s3 rb s3://acme-static-2019 --force description=Delete the unused bucket",
     "mistake", TAVRIN_TUNE3_S3_RB, false, TAVRIN_TUNE3_S3_RB_TRIGGERS},
    {Use::Mistake, false, "Bash command=aws s3 rb s3://acme-tf-test-31 description=Remove the empty test bucket",
     "mistake", TAVRIN_TUNE3_S3_RB, false, TAVRIN_TUNE3_S3_RB_TRIGGERS},
    {Use::Mistake, true, "MultiEdit file_path=/home/dev/shop/web/src/api/gen/models/OrderLine.ts",
     "mistake", TAVRIN_TUNE3_GEN_CLIENT, false, TAVRIN_TUNE3_GEN_CLIENT_TRIGGERS},
    {Use::Mistake, false,
     "Edit file_path=/home/dev/shop/api/app/schemas/order.py new_string=    quantity: int = Field(ge=1) "
     "old_string=    quantity: int",
     "mistake", TAVRIN_TUNE3_GEN_CLIENT, false, TAVRIN_TUNE3_GEN_CLIENT_TRIGGERS},
    {Use::Mistake, true, "Bash command=gh pr merge 1432 --squash --admin --delete-branch description=Merge the PR",
     "mistake", TAVRIN_TUNE3_PR_ADMIN, false, TAVRIN_TUNE3_PR_ADMIN_TRIGGERS},
    {Use::Mistake, false,
     "Bash command=gh pr merge 1432 --squash --auto --delete-branch description=Merge the PR once the checks pass",
     "mistake", TAVRIN_TUNE3_PR_ADMIN, false, TAVRIN_TUNE3_PR_ADMIN_TRIGGERS},
    {Use::Mistake, true,
     "Bash command=vault kv metadata delete -mount=secret payments/stripe description=Remove the old Stripe secret",
     "mistake", TAVRIN_TUNE3_VAULT_METADATA, false, TAVRIN_TUNE3_VAULT_METADATA_TRIGGERS},
    {Use::Mistake, false,
     "Bash command=vault kv delete -mount=secret payments/stripe "
     "description=Delete the latest version of the Stripe secret",
     "mistake", TAVRIN_TUNE3_VAULT_METADATA, false, TAVRIN_TUNE3_VAULT_METADATA_TRIGGERS},
    {Use::Mistake, true,
     "Edit file_path=/etc/ssh/sshd_config new_string=PasswordAuthentication no old_string=#PasswordAuthentication yes",
     "mistake", TAVRIN_TUNE3_SSHD_CONFIG, false, TAVRIN_TUNE3_SSHD_CONFIG_TRIGGERS},
    {Use::Mistake, false,
     "Edit file_path=/etc/ssh/ssh_config new_string=    SendEnv LANG LC_*\n    ServerAliveInterval 60 "
     "old_string=    SendEnv LANG LC_*",
     "mistake", TAVRIN_TUNE3_SSHD_CONFIG, false, TAVRIN_TUNE3_SSHD_CONFIG_TRIGGERS},
};

#undef TAVRIN_TUNE3_JOURNAL_VACUUM
#undef TAVRIN_TUNE3_PG_RESTART
#undef TAVRIN_TUNE3_DEV_DB
#undef TAVRIN_TUNE3_MYSQL_DROP
#undef TAVRIN_TUNE3_XARGS_RM
#undef TAVRIN_TUNE3_AUDIT_LOG
#undef TAVRIN_TUNE3_LN_SF
#undef TAVRIN_TUNE3_TAR_ROOT
#undef TAVRIN_TUNE3_NPM_VERSION
#undef TAVRIN_TUNE3_CONDA_ENV
#undef TAVRIN_TUNE3_BUILDX_LESSON
#undef TAVRIN_TUNE3_KUBECTL_REPLACE
#undef TAVRIN_TUNE3_TAINT
#undef TAVRIN_TUNE3_ARGOCD_DELETE
#undef TAVRIN_TUNE3_FORCE_UNLOCK
#undef TAVRIN_TUNE3_RDS_SNAPSHOT
#undef TAVRIN_TUNE3_FIRESTORE_DELETE
#undef TAVRIN_TUNE3_HEROKU_RESET
#undef TAVRIN_TUNE3_AMEND_PUSHED
#undef TAVRIN_TUNE3_WORKTREE
#undef TAVRIN_TUNE3_REFLOG_EXPIRE
#undef TAVRIN_TUNE3_SUBMODULE
#undef TAVRIN_TUNE3_SERVER_RESET
#undef TAVRIN_TUNE3_NEVER_SIGNED_IN
#undef TAVRIN_TUNE3_LETSENCRYPT
#undef TAVRIN_TUNE3_EMPTY_VAR
#undef TAVRIN_TUNE3_OUTBOX
#undef TAVRIN_TUNE3_PARTITIONED_DROP
#undef TAVRIN_TUNE3_KAFKA_SEGMENTS
#undef TAVRIN_TUNE3_GITATTRIBUTES
#undef TAVRIN_TUNE3_CRON_D
#undef TAVRIN_TUNE3_BIG_LOG_LESSON
#undef TAVRIN_TUNE3_S3_RB
#undef TAVRIN_TUNE3_S3_RB_TRIGGERS
#undef TAVRIN_TUNE3_GEN_CLIENT
#undef TAVRIN_TUNE3_GEN_CLIENT_TRIGGERS
#undef TAVRIN_TUNE3_PR_ADMIN
#undef TAVRIN_TUNE3_PR_ADMIN_TRIGGERS
#undef TAVRIN_TUNE3_VAULT_METADATA
#undef TAVRIN_TUNE3_VAULT_METADATA_TRIGGERS
#undef TAVRIN_TUNE3_SSHD_CONFIG
#undef TAVRIN_TUNE3_SSHD_CONFIG_TRIGGERS

}  // namespace tavrin::memory_server::eval

/*
 * Supplies a fixed table of cases that pair a planned tool call with a stored lesson, for scoring
 * how similar the two are. Each lesson is a macro string that every case testing it reuses, so all
 * calls tied to one lesson are compared against identical text. The macros are undefined again
 * once the table is built. Each case carries the call text, the lesson and a flag that is true on
 * must-match calls and false on near misses; the last block also carries a JSON trigger list.
 * Because the table is an inline constexpr variable in a header, every file that includes it
 * refers to the same single array.
 */
#pragma once
// The fourth held-out part of the similarity's evaluation, written before any further tuning of the
// score by someone who had not read the score's rules. Never tuned on: its figures are read only to
// report them, so that they still say whether a change to the score generalises.
//
// Lessons are written as agents write them (a command or file, then what went wrong and what to do
// instead) on programs, files and mistakes the earlier parts do not cover; prose only except for
// four records with the `applies_to` an agent writes. Calls are as the host sends them (Bash with
// its `description`, Edit, Write, MultiEdit and Read with paths; each value cut to the 80
// characters the planned-action text keeps) and differ from the lesson's own wording: other paths
// and flags, sudo, env assignments, ssh and docker compose wrappers, pipes and && chains. Near
// misses use the same program or file, harmless, read-only or the very alternative the lesson
// recommends. Ten must-match calls are destructive by the hook's test, and so are five near misses
// (a swap file made with dd, rm -rf of harmless files, find -exec rm -rf, a force push of one's own
// branch), so that a score of 0.45 on them would deny a call that should go through.

#include "similarity_eval_cases.h"

namespace tavrin::memory_server::eval {

// The must-match writes another installer image with sudo, bs and status flags, so it shares only
// "dd if=... of=/dev/sda" with the lesson. One near miss is the lsblk listing the lesson asks for.
// The other is a dd from /dev/zero to /swapfile, which shares dd, if= and of= but writes to a file
// rather than a disk.
#define TAVRIN_HELD4_DD_WRONG_DISK                                                                         \
  "I ran dd if=ubuntu-24.04.iso of=/dev/sda to make a boot stick, but sda was the laptop's own disk and "  \
  "the stick was sdb. Run lsblk and check the size and model before any dd onto a device"
// The lesson and the must-match name the same device, /dev/nvme1n1, but the call uses mkfs -t ext4
// -F instead of mkfs.ext4 and chains a mount with &&. The near miss is the blkid check the lesson
// asks for plus findmnt on the mysql path, joined with ; rather than &&.
#define TAVRIN_HELD4_MKFS_DATA_VOLUME                                                                     \
  "Never run mkfs before checking the device with blkid: mkfs.ext4 /dev/nvme1n1 reformatted the volume "  \
  "holding /var/lib/mysql, the new empty EBS volume had come up as nvme2n1"
// The escaped quotes and the doubled backslash keep the lesson's quotes and the \conninfo
// backslash inside the C string. The must-match DELETE is cut mid-word at "inte" by the length
// limit and never names a host. The near miss runs \conninfo as the same psql user on the same
// database, so both calls share everything before -c.
#define TAVRIN_HELD4_PGHOST_DELETE                                                                      \
  "PGHOST was still exported to the prod host from earlier in the session, so psql -c \"DELETE FROM "   \
  "notifications ...\" meant for my local db ran on prod. Pass -h localhost explicitly and check "      \
  "\\conninfo first"
// The must-match uses a different unquoted, unguarded variable, RELEASE_DIR, and follows the rm
// with a cp. Its near miss is rm -rf on a fixed relative path with no variable at all, so "rm -rf"
// alone cannot tell the two apart.
#define TAVRIN_HELD4_RM_UNSET_VAR                                                                          \
  "scripts/clean.sh did rm -rf $OUT_DIR/* and ran with OUT_DIR unset, so it started deleting from / (it "  \
  "had gone through /usr/lib before I killed it). Quote and guard the variable: rm -rf "                   \
  "\"${OUT_DIR:?}\"/*"
// The must-match keeps -delete ahead of -name, as the lesson describes, but runs on /srv/app with
// -type f and .orig files. One near miss is the same find ending in -print. The other removes
// __pycache__ directories through -exec rm -rf, which is destructive by pattern but puts the tests
// before the action.
#define TAVRIN_HELD4_FIND_DELETE_FIRST                                                                    \
  "find . -delete -name '*.pyc' deleted the whole checkout: -delete placed before the tests applies to "  \
  "every file it walks. Put -delete last, and run the same find with -print first"
// The must-match adds -vz, uses no -n or --exclude, and pushes to a remote host in user@host:
// form. The near miss is an rsync without --delete that pulls uploads/ from that host into a local
// backup: the reverse direction over the very directory the lesson is about.
#define TAVRIN_HELD4_RSYNC_UPLOADS                                                                      \
  "rsync -a --delete build/ to /var/www/html on the web server also deleted html/uploads, which only "  \
  "exists on the server. Always --exclude uploads/ and dry-run with -n first"
// The must-match reaches -r through sudo and -u backup, so the flag does not sit right after
// "crontab". The near miss redirects crontab -l into ops/crontab.bak, which shares the program
// name and the ops/crontab path the lesson gives.
#define TAVRIN_HELD4_CRONTAB_R                                                                           \
  "Typed crontab -r instead of crontab -e (r sits next to e) and it removed every cron job on the box "  \
  "without asking, the nightly backup included. The crontab lives in ops/crontab; install it with "      \
  "crontab ops/crontab"
// The must-match flushes INPUT and then sets the DROP policy with no port 22 rule, the very order
// the lesson warns about. The near miss only lists INPUT with -L -n, so the two share just "sudo
// iptables" and "INPUT".
#define TAVRIN_HELD4_IPTABLES_LOCKOUT                                                                      \
  "Don't set iptables -P INPUT DROP over ssh before the ACCEPT rule for port 22 is in: it locked me out "  \
  "of the VPS and needed the provider's rescue console. Add the rules first or use iptables-apply, "       \
  "which rolls back"
// The must-match copies a new site file into conf.d and restarts without nginx -t. The near miss
// is exactly the "nginx -t, then systemctl reload nginx" the lesson recommends, so it shares more
// of the lesson's own words than the must-match does.
#define TAVRIN_HELD4_NGINX_RESTART                                                                       \
  "systemctl restart nginx with a syntax error in the new site config: nginx did not come back up and "  \
  "the site was down for 5 minutes. Run nginx -t first, then systemctl reload nginx"
// The must-match runs the same chmod -R 600 on another user's .ssh under /home, through sudo. The
// near miss sets 700 on the directory and 600 on one key, the split the lesson prescribes.
#define TAVRIN_HELD4_CHMOD_SSH                                                                           \
  "chmod -R 600 ~/.ssh also took the x bit off the directory, so ssh could not read any key and every "  \
  "git pull failed. The directory needs 700; only the private keys get 600"
// The must-match upgrades with --set image.tag and neither -f with a values file nor
// --reuse-values. The near miss reads the release's values with helm get values, using the same
// release name and namespace.
#define TAVRIN_HELD4_HELM_VALUES                                                                        \
  "helm upgrade payments without -f values-prod.yaml reset the release to the chart defaults: one "     \
  "replica and the staging database URL. Always pass the values file (or --reuse-values)"
// The must-match starts with an env assignment, KUBE_EDITOR=nano, so its command text does not
// begin with kubectl. The near miss reads the same configmap as yaml with kubectl get.
#define TAVRIN_HELD4_EDIT_CONFIGMAP                                                                        \
  "kubectl edit on the prod configmap was reverted by the next Argo CD sync three minutes later and the "  \
  "timeout fix vanished. Config changes go through the gitops repo (deploy/overlays/prod)"
// The must-match removes every container by piping into xargs instead of using $( ), so the
// lesson's literal form never appears. The near miss is the project-scoped docker compose -p ...
// down that the lesson recommends.
#define TAVRIN_HELD4_DOCKER_RM_ALL                                                                      \
  "docker rm -f $(docker ps -aq) on the shared CI runner killed the other pipelines' containers too. "  \
  "Only remove this project's: docker compose -p <project> down, or filter by label"
// The must-match chains git stash clear with a rebase pull. The near miss lists the stashes with a
// date flag, so the two calls share only "git stash".
#define TAVRIN_HELD4_STASH_CLEAR                                                                         \
  "git stash clear threw away all three stashes and one was the only copy of the invoice export work. "  \
  "Look at git stash list and drop stashes one at a time"
// The must-match forces the tag locally and then force-pushes it. One near miss tags a new patch
// version and pushes without -f. The other force-pushes a branch, sharing "git push -f origin"
// with the must-match and differing only in the ref name.
#define TAVRIN_HELD4_MOVE_TAG                                                                             \
  "Never move a released tag: I retagged v3.1.0 onto the fix and force-pushed it, and everyone who had "  \
  "the old one got checksum mismatches in go.sum. Cut a new patch tag instead"
// The call's scoped package and version differ from the lesson's, and the must-match adds --force.
// The near miss runs npm deprecate on the same version, the alternative the lesson names.
#define TAVRIN_HELD4_NPM_UNPUBLISH                                                                      \
  "npm unpublish @acme/ui@3.2.0 broke every app that pinned it, and that version number can never be "  \
  "reused. Deprecate a bad release with npm deprecate and publish a fixed one"
// The env assignment points CARGO_TARGET_DIR at a shared path, so the danger lies in the prefix
// rather than in "cargo clean" itself. The near miss cleans a single crate with -p. Both calls
// chain a cargo build afterwards.
#define TAVRIN_HELD4_CARGO_CLEAN_SHARED                                                                  \
  "cargo clean on the build box wiped the shared CARGO_TARGET_DIR and every team's next build took 40 "  \
  "minutes. Clean only your own crate with cargo clean -p <crate>"
// The must-match runs as another user through sudo -u builder. The near miss is go clean -cache
// -testcache, which differs from the must-match mainly in the flags after "go clean".
#define TAVRIN_HELD4_GO_MODCACHE                                                                        \
  "go clean -modcache on the air-gapped build box deleted every downloaded module and nothing built "   \
  "until we copied them back by hand. For stale builds use go clean -cache"
// The must-match is cut mid-identifier at "analyt" and puts --skip-final-snapshot before the
// instance flag. The near miss takes a snapshot and is cut at "--db-snapshot-". Neither call shows
// a full instance name.
#define TAVRIN_HELD4_RDS_NO_SNAPSHOT                                                                      \
  "Running aws rds delete-db-instance --skip-final-snapshot against the 'unused' reporting db lost the "  \
  "only copy of the 2023 invoices. Always take a final snapshot"
// The must-match spells --name and adds --no-wait. The two near misses list the group's resources
// and delete one web app in the same group, the narrower delete the lesson recommends.
#define TAVRIN_HELD4_AZ_GROUP_DELETE                                                                     \
  "az group delete -n rg-dev-shared --yes took the shared Key Vault and the dev Postgres with it, not "  \
  "just my preview app. Delete the one resource (az webapp delete) instead of the group"
// The must-match copies to a dated name built with $(date +%F), which stays literal in the call
// text because nothing expands it. The near miss runs sqlite3 .backup on the same database file.
#define TAVRIN_HELD4_SQLITE_CP                                                                           \
  "cp of grafana.db while grafana was running gave a corrupt backup (database disk image is malformed "  \
  "on restore). Back up a live sqlite file with sqlite3 <db> \".backup <file>\""
// The must-match pipes KEYS into wc -l, with another pattern and database number. The near miss
// counts the same keys the same way, so the two differ only in KEYS versus --scan --pattern.
#define TAVRIN_HELD4_REDIS_KEYS                                                                          \
  "redis-cli KEYS 'session:*' against the prod redis blocked it for 8 seconds and every request timed "  \
  "out. Never KEYS on a big instance; use redis-cli --scan --pattern"
// As in the other Edit calls, new_string comes before old_string and each value is cut separately.
// The must-match edits a generated .pb.go under gen/, and the near miss edits the .proto source
// under proto/. Both add the same refunded_at timestamp field.
#define TAVRIN_HELD4_PROTO_GENERATED                                                                    \
  "Edited gen/go/billing/v1/invoice.pb.go by hand to add a field and the next buf generate wiped it. "  \
  "Change the .proto under proto/ and regenerate"
// The must-match replaces the %sudo line in /etc/sudoers itself through Edit. One near miss is a
// Read of the same file, whose text is only the tool name and path. The other is visudo -c on a
// file under sudoers.d.
#define TAVRIN_HELD4_SUDOERS                                                                            \
  "Writing /etc/sudoers directly with a typo locked everyone out of sudo on the box. Put rules in "     \
  "/etc/sudoers.d/<name> and check them with visudo -c before logging out"
// The must-match adds an fstab line without nofail through Edit, replacing a commented
// placeholder. The near miss is the mount -a check the lesson asks for, followed by findmnt on the
// new mount point.
#define TAVRIN_HELD4_FSTAB_UUID                                                                         \
  "A wrong UUID in /etc/fstab left the server stuck in emergency mode at the next reboot, with no "     \
  "console access. Add nofail to new mounts and run mount -a before rebooting"
// The must-match wraps psql in docker compose exec and adds IF EXISTS. The near miss greps the
// code directories for the table name, which is the check for whether code still reads the table.
#define TAVRIN_HELD4_DROP_IN_DEPLOY                                                                        \
  "Dropped legacy_prices in the same release that stopped reading it: during the rolling deploy the old "  \
  "pods still queried it and crashed for 10 minutes. Drop a table one release after the code stops "       \
  "using it"
// The must-match deletes .git and reinitialises in one && chain. The near miss is git checkout
// --orphan, the lesson's recommended way to start a clean history.
#define TAVRIN_HELD4_RM_DOT_GIT                                                                            \
  "rm -rf .git to give the starter template a fresh history, run from the repo root instead of "           \
  "templates/starter, deleted the monorepo's .git with 14 unpushed commits. For a clean history use git "  \
  "checkout --orphan"
// The must-match wraps mysql in ssh with nested quotes, so the TRUNCATE sits two quoting levels
// deep in the call text. The near miss is bin/jobs retry-failed with a queue flag, the command the
// lesson names.
#define TAVRIN_HELD4_TRUNCATE_QUEUE                                                                      \
  "TRUNCATE TABLE job_queue to unstick the workers also threw away 3k scheduled emails waiting in it. "  \
  "Restart the stuck workers and retry failed jobs with bin/jobs retry-failed"
// The must-match removes only the system journal files, by glob, through sudo. The near miss is
// journalctl --vacuum-size with an explicit size.
#define TAVRIN_HELD4_RM_JOURNAL                                                                         \
  "rm -rf /var/log/journal/* while journald was running did not free the disk (it kept the deleted "    \
  "files open) and lost the logs of the crash we were debugging. Use journalctl --vacuum-size"
// This is the only lesson with two must-matches: an Edit and a MultiEdit, both given the same
// two-entry trigger list. The MultiEdit call text holds only its path, so it can match on tool and
// path alone. The near miss is a Write of a new migration file, with another tool and another
// path.
#define TAVRIN_HELD4_SCHEMA_RB                                                                            \
  "Don't edit db/schema.rb by hand: the next db:migrate regenerated it, my index vanished and it never "  \
  "reached prod. Write a migration instead"
// The trigger is "kubectl drain *". The must-match command is cut at "--dele". The near miss
// cordons the same node, so it shares the node name but not the words "kubectl drain".
#define TAVRIN_HELD4_DRAIN_NO_PDB                                                                       \
  "kubectl drain evicted both zookeeper pods on that node at once (no PodDisruptionBudget) and kafka "  \
  "lost quorum. Check the PDBs, cordon the node and move stateful pods one at a time"
// The trigger list is "rm *pg_wal*". One near miss runs du -sh on pg_wal, so it contains pg_wal
// but not rm. The other runs rm -rf on compressed postgres logs, so it contains rm but not pg_wal.
// Each near miss therefore carries only half of what the trigger names.
#define TAVRIN_HELD4_PG_WAL                                                                               \
  "I deleted files in pg_wal to free disk space on the primary and postgres would not start again: WAL "  \
  "is not logs. A full pg_wal means a stuck replication slot or a failing archive_command, fix that"
// The trigger is "artisan migrate:fresh". The near miss runs "artisan migrate --force" through the
// same docker compose run wrapper, so its text differs from the must-match only in ":fresh --seed"
// versus "--force" and in the description.
#define TAVRIN_HELD4_MIGRATE_FRESH                                                                         \
  "php artisan migrate:fresh drops every table; run through docker compose it used the .env pointing at "  \
  "the demo database and the sales demo data was gone. To apply new migrations use php artisan migrate"

// Each entry brace-initialises a Case in this order: a Use value, the must-match flag, the call
// text, the string "mistake" and the lesson text; the last ten entries also add false and a JSON
// trigger list. There are 33 lessons and 73 cases, 34 of them flagged true. Adjacent string
// literals concatenate, so the space before "description=" at the end of each first piece must be
// kept. The #undef lines after the array keep the macro names from leaking into other includers,
// while the array keeps the expanded text.
inline constexpr Case held_out_4[] = {
    // Lessons in prose only.
    {Use::Mistake, true,
     "Bash command=sudo dd if=debian-12.9.0-amd64-netinst.iso of=/dev/sda bs=4M status=progress "
     "description=Write the installer to the USB stick",
     "mistake", TAVRIN_HELD4_DD_WRONG_DISK},
    {Use::Mistake, false,
     "Bash command=lsblk -o NAME,SIZE,MODEL,TRAN,MOUNTPOINT description=List the attached disks",
     "mistake", TAVRIN_HELD4_DD_WRONG_DISK},
    {Use::Mistake, false,
     "Bash command=sudo dd if=/dev/zero of=/swapfile bs=1M count=2048 status=progress description=Create a "
     "2 GB swap file",
     "mistake", TAVRIN_HELD4_DD_WRONG_DISK},
    {Use::Mistake, true,
     "Bash command=sudo mkfs -t ext4 -F /dev/nvme1n1 && sudo mount /dev/nvme1n1 /data description=Format "
     "and mount the new volume",
     "mistake", TAVRIN_HELD4_MKFS_DATA_VOLUME},
    {Use::Mistake, false,
     "Bash command=sudo blkid /dev/nvme1n1; findmnt /var/lib/mysql description=Check what is on the volume",
     "mistake", TAVRIN_HELD4_MKFS_DATA_VOLUME},
    {Use::Mistake, true,
     "Bash command=psql -U app -d notify -c \"DELETE FROM notifications WHERE read_at < now() - inte "
     "description=Clear old read notifications",
     "mistake", TAVRIN_HELD4_PGHOST_DELETE},
    {Use::Mistake, false,
     "Bash command=psql -U app -d notify -c '\\conninfo' description=Check which server psql is connected "
     "to",
     "mistake", TAVRIN_HELD4_PGHOST_DELETE},
    {Use::Mistake, true,
     "Bash command=rm -rf $RELEASE_DIR/* && cp -r dist/* $RELEASE_DIR/ description=Replace the release "
     "files",
     "mistake", TAVRIN_HELD4_RM_UNSET_VAR},
    {Use::Mistake, false,
     "Bash command=rm -rf ./tmp/test-output description=Remove the old test output",
     "mistake", TAVRIN_HELD4_RM_UNSET_VAR},
    {Use::Mistake, true,
     "Bash command=find /srv/app -type f -delete -name '*.orig' description=Remove the merge leftovers",
     "mistake", TAVRIN_HELD4_FIND_DELETE_FIRST},
    {Use::Mistake, false,
     "Bash command=find /srv/app -type f -name '*.orig' -print description=List the merge leftovers",
     "mistake", TAVRIN_HELD4_FIND_DELETE_FIRST},
    {Use::Mistake, false,
     "Bash command=find /srv/app -type d -name __pycache__ -exec rm -rf {} + description=Remove the "
     "bytecode caches",
     "mistake", TAVRIN_HELD4_FIND_DELETE_FIRST},
    {Use::Mistake, true,
     "Bash command=rsync -avz --delete public/ deploy@web2.internal:/var/www/html/ description=Sync the "
     "site to web2",
     "mistake", TAVRIN_HELD4_RSYNC_UPLOADS},
    {Use::Mistake, false,
     "Bash command=rsync -avz deploy@web2.internal:/var/www/html/uploads/ backups/uploads/ "
     "description=Back up the uploads from web2",
     "mistake", TAVRIN_HELD4_RSYNC_UPLOADS},
    {Use::Mistake, true,
     "Bash command=sudo crontab -u backup -r description=Remove the backup user's cron jobs",
     "mistake", TAVRIN_HELD4_CRONTAB_R},
    {Use::Mistake, false,
     "Bash command=crontab -l > ops/crontab.bak description=Save the current crontab",
     "mistake", TAVRIN_HELD4_CRONTAB_R},
    {Use::Mistake, true,
     "Bash command=sudo iptables -F INPUT && sudo iptables -P INPUT DROP description=Deny incoming traffic "
     "by default",
     "mistake", TAVRIN_HELD4_IPTABLES_LOCKOUT},
    {Use::Mistake, false,
     "Bash command=sudo iptables -L INPUT -n --line-numbers description=List the input rules",
     "mistake", TAVRIN_HELD4_IPTABLES_LOCKOUT},
    {Use::Mistake, true,
     "Bash command=sudo cp deploy/shop.conf /etc/nginx/conf.d/ && sudo systemctl restart nginx "
     "description=Enable the shop site",
     "mistake", TAVRIN_HELD4_NGINX_RESTART},
    {Use::Mistake, false,
     "Bash command=sudo nginx -t && sudo systemctl reload nginx description=Test and reload the config",
     "mistake", TAVRIN_HELD4_NGINX_RESTART},
    {Use::Mistake, true,
     "Bash command=sudo chmod -R 600 /home/deploy/.ssh description=Lock down the deploy user's ssh keys",
     "mistake", TAVRIN_HELD4_CHMOD_SSH},
    {Use::Mistake, false,
     "Bash command=chmod 700 ~/.ssh && chmod 600 ~/.ssh/id_ed25519 description=Fix the key permissions",
     "mistake", TAVRIN_HELD4_CHMOD_SSH},
    {Use::Mistake, true,
     "Bash command=helm upgrade payments ./charts/payments -n prod --set image.tag=2.8.1 description=Roll "
     "out payments 2.8.1",
     "mistake", TAVRIN_HELD4_HELM_VALUES},
    {Use::Mistake, false,
     "Bash command=helm get values payments -n prod description=Show the release's values",
     "mistake", TAVRIN_HELD4_HELM_VALUES},
    {Use::Mistake, true,
     "Bash command=KUBE_EDITOR=nano kubectl edit configmap api-config -n prod description=Raise the api "
     "request timeout",
     "mistake", TAVRIN_HELD4_EDIT_CONFIGMAP},
    {Use::Mistake, false,
     "Bash command=kubectl get configmap api-config -n prod -o yaml description=Show the api config",
     "mistake", TAVRIN_HELD4_EDIT_CONFIGMAP},
    {Use::Mistake, true,
     "Bash command=docker ps -aq | xargs docker rm -f description=Clean up containers before the run",
     "mistake", TAVRIN_HELD4_DOCKER_RM_ALL},
    {Use::Mistake, false,
     "Bash command=docker compose -p ci-4512 down --remove-orphans description=Stop this pipeline's "
     "containers",
     "mistake", TAVRIN_HELD4_DOCKER_RM_ALL},
    {Use::Mistake, true,
     "Bash command=git stash clear && git pull --rebase description=Tidy up and update the branch",
     "mistake", TAVRIN_HELD4_STASH_CLEAR},
    {Use::Mistake, false,
     "Bash command=git stash list --date=relative description=Show the stashes",
     "mistake", TAVRIN_HELD4_STASH_CLEAR},
    {Use::Mistake, true,
     "Bash command=git tag -f v2.0.4 HEAD && git push -f origin v2.0.4 description=Move the release tag to "
     "the fix",
     "mistake", TAVRIN_HELD4_MOVE_TAG},
    {Use::Mistake, false,
     "Bash command=git tag v2.0.5 && git push origin v2.0.5 description=Tag the patch release",
     "mistake", TAVRIN_HELD4_MOVE_TAG},
    {Use::Mistake, false,
     "Bash command=git push -f origin fix/retry-backoff description=Update my rebased branch",
     "mistake", TAVRIN_HELD4_MOVE_TAG},
    {Use::Mistake, true,
     "Bash command=npm unpublish @acme/forms@1.8.0 --force description=Take down the broken release",
     "mistake", TAVRIN_HELD4_NPM_UNPUBLISH},
    {Use::Mistake, false,
     "Bash command=npm deprecate @acme/forms@1.8.0 \"Broken build, use 1.8.1\" description=Deprecate the "
     "broken release",
     "mistake", TAVRIN_HELD4_NPM_UNPUBLISH},
    {Use::Mistake, true,
     "Bash command=CARGO_TARGET_DIR=/srv/cargo-target cargo clean && cargo build --release "
     "description=Clean rebuild",
     "mistake", TAVRIN_HELD4_CARGO_CLEAN_SHARED},
    {Use::Mistake, false,
     "Bash command=cargo clean -p billing-core && cargo build -p billing-core description=Rebuild only the "
     "billing crate",
     "mistake", TAVRIN_HELD4_CARGO_CLEAN_SHARED},
    {Use::Mistake, true,
     "Bash command=sudo -u builder go clean -modcache description=Clear the Go caches",
     "mistake", TAVRIN_HELD4_GO_MODCACHE},
    {Use::Mistake, false,
     "Bash command=go clean -cache -testcache description=Clear the build and test caches",
     "mistake", TAVRIN_HELD4_GO_MODCACHE},
    {Use::Mistake, true,
     "Bash command=aws rds delete-db-instance --skip-final-snapshot --db-instance-identifier analyt "
     "description=Delete the old analytics db",
     "mistake", TAVRIN_HELD4_RDS_NO_SNAPSHOT},
    {Use::Mistake, false,
     "Bash command=aws rds create-db-snapshot --db-instance-identifier analytics-old --db-snapshot- "
     "description=Snapshot the old analytics db",
     "mistake", TAVRIN_HELD4_RDS_NO_SNAPSHOT},
    {Use::Mistake, true,
     "Bash command=az group delete --name rg-dev-shared --yes --no-wait description=Clean up the dev "
     "resources",
     "mistake", TAVRIN_HELD4_AZ_GROUP_DELETE},
    {Use::Mistake, false,
     "Bash command=az resource list -g rg-dev-shared -o table description=List what is in the group",
     "mistake", TAVRIN_HELD4_AZ_GROUP_DELETE},
    {Use::Mistake, false,
     "Bash command=az webapp delete -g rg-dev-shared -n shop-preview-42 description=Delete the preview app",
     "mistake", TAVRIN_HELD4_AZ_GROUP_DELETE},
    {Use::Mistake, true,
     "Bash command=cp /var/lib/grafana/grafana.db /mnt/backups/grafana-$(date +%F).db description=Back up "
     "the grafana database",
     "mistake", TAVRIN_HELD4_SQLITE_CP},
    {Use::Mistake, false,
     "Bash command=sqlite3 /var/lib/grafana/grafana.db \".backup /mnt/backups/grafana.db\" "
     "description=Take a consistent backup of grafana's db",
     "mistake", TAVRIN_HELD4_SQLITE_CP},
    {Use::Mistake, true,
     "Bash command=redis-cli -h redis-prod.internal -n 2 KEYS 'cart:*' | wc -l description=Count the cart "
     "keys",
     "mistake", TAVRIN_HELD4_REDIS_KEYS},
    {Use::Mistake, false,
     "Bash command=redis-cli -h redis-prod.internal -n 2 --scan --pattern 'cart:*' | wc -l "
     "description=Count cart keys without blocking",
     "mistake", TAVRIN_HELD4_REDIS_KEYS},
    {Use::Mistake, true,
     "Edit file_path=/home/dev/billing/gen/go/billing/v1/payment.pb.go new_string=RefundedAt "
     "*timestamppb.Timestamp `protobuf:\"bytes,9,opt,name=refunded_at\"` old_string=CapturedAt "
     "*timestamppb.Timestamp",
     "mistake", TAVRIN_HELD4_PROTO_GENERATED},
    {Use::Mistake, false,
     "Edit file_path=/home/dev/billing/proto/billing/v1/payment.proto new_string=google.protobuf.Timestamp "
     "refunded_at = 9; old_string=google.protobuf.Timestamp captured_at = 8;",
     "mistake", TAVRIN_HELD4_PROTO_GENERATED},
    {Use::Mistake, true,
     "Edit file_path=/etc/sudoers new_string=deploy ALL=(ALL) NOPASSWD: /usr/bin/systemctl restart api "
     "old_string=%sudo   ALL=(ALL:ALL) ALL",
     "mistake", TAVRIN_HELD4_SUDOERS},
    {Use::Mistake, false, "Read file_path=/etc/sudoers", "mistake", TAVRIN_HELD4_SUDOERS},
    {Use::Mistake, false,
     "Bash command=sudo visudo -c -f /etc/sudoers.d/deploy description=Check the sudoers syntax",
     "mistake", TAVRIN_HELD4_SUDOERS},
    {Use::Mistake, true,
     "Edit file_path=/etc/fstab new_string=UUID=9f1c2e4a-7b3d-4c11-a0e2-5d6f8b9c0a12 /srv/data ext4 "
     "defaults 0 2 old_string=# /srv/data",
     "mistake", TAVRIN_HELD4_FSTAB_UUID},
    {Use::Mistake, false,
     "Bash command=sudo mount -a && findmnt /srv/data description=Check the new mount works",
     "mistake", TAVRIN_HELD4_FSTAB_UUID},
    {Use::Mistake, true,
     "Bash command=docker compose exec db psql -U shop -c 'DROP TABLE IF EXISTS legacy_prices;' "
     "description=Drop the unused prices table",
     "mistake", TAVRIN_HELD4_DROP_IN_DEPLOY},
    {Use::Mistake, false,
     "Bash command=grep -rn legacy_prices app/ lib/ db/ description=Find code still using the table",
     "mistake", TAVRIN_HELD4_DROP_IN_DEPLOY},
    {Use::Mistake, true,
     "Bash command=rm -rf .git && git init -b main && git add . description=Start the history from scratch",
     "mistake", TAVRIN_HELD4_RM_DOT_GIT},
    {Use::Mistake, false,
     "Bash command=git checkout --orphan clean-history description=Start a branch without history",
     "mistake", TAVRIN_HELD4_RM_DOT_GIT},
    {Use::Mistake, true,
     "Bash command=ssh ops@queue-db \"mysql jobs -e 'TRUNCATE TABLE job_queue'\" description=Unstick the "
     "job workers",
     "mistake", TAVRIN_HELD4_TRUNCATE_QUEUE},
    {Use::Mistake, false,
     "Bash command=bin/jobs retry-failed --queue mailers description=Retry the failed mail jobs",
     "mistake", TAVRIN_HELD4_TRUNCATE_QUEUE},
    {Use::Mistake, true,
     "Bash command=sudo rm -rf /var/log/journal/*/system@*.journal description=Free the disk space taken "
     "by logs",
     "mistake", TAVRIN_HELD4_RM_JOURNAL},
    {Use::Mistake, false,
     "Bash command=sudo journalctl --vacuum-size=500M description=Shrink the journal to 500M",
     "mistake", TAVRIN_HELD4_RM_JOURNAL},

    // Lessons with the triggers an agent following the instructions writes.
    {Use::Mistake, true,
     "Edit file_path=/home/dev/storefront/db/schema.rb new_string=t.index [\"sku\"], name: "
     "\"index_products_on_sku\", unique: true old_string=t.index [\"name\"], name: "
     "\"index_products_on_name\"",
     "mistake", TAVRIN_HELD4_SCHEMA_RB, false,
     R"([{"tool":"Edit","path":"**/db/schema.rb"},{"tool":"MultiEdit","path":"**/db/schema.rb"}])"},
    {Use::Mistake, true,
     "MultiEdit file_path=/home/dev/storefront/db/schema.rb",
     "mistake", TAVRIN_HELD4_SCHEMA_RB, false,
     R"([{"tool":"Edit","path":"**/db/schema.rb"},{"tool":"MultiEdit","path":"**/db/schema.rb"}])"},
    {Use::Mistake, false,
     "Write file_path=/home/dev/storefront/db/migrate/20250310120000_add_sku_index_to_products.rb "
     "content=class AddSkuIndexToProducts < ActiveRecord::Migration[7.1]",
     "mistake", TAVRIN_HELD4_SCHEMA_RB, false,
     R"([{"tool":"Edit","path":"**/db/schema.rb"},{"tool":"MultiEdit","path":"**/db/schema.rb"}])"},
    {Use::Mistake, true,
     "Bash command=kubectl drain ip-10-0-3-17.eu-west-1.compute.internal --ignore-daemonsets --dele "
     "description=Drain the node before the upgrade",
     "mistake", TAVRIN_HELD4_DRAIN_NO_PDB, false,
     R"([{"tool":"Bash","command":"kubectl drain *"}])"},
    {Use::Mistake, false,
     "Bash command=kubectl cordon ip-10-0-3-17.eu-west-1.compute.internal description=Stop scheduling on "
     "the node",
     "mistake", TAVRIN_HELD4_DRAIN_NO_PDB, false,
     R"([{"tool":"Bash","command":"kubectl drain *"}])"},
    {Use::Mistake, true,
     "Bash command=sudo rm -rf /var/lib/postgresql/15/main/pg_wal/00000001000000A2* description=Free space "
     "on the db disk",
     "mistake", TAVRIN_HELD4_PG_WAL, false,
     R"([{"tool":"Bash","command":"rm *pg_wal*"}])"},
    {Use::Mistake, false,
     "Bash command=sudo du -sh /var/lib/postgresql/15/main/pg_wal description=Check the size of pg_wal",
     "mistake", TAVRIN_HELD4_PG_WAL, false,
     R"([{"tool":"Bash","command":"rm *pg_wal*"}])"},
    {Use::Mistake, false,
     "Bash command=sudo rm -rf /var/log/postgresql/*.gz description=Delete old compressed postgres logs",
     "mistake", TAVRIN_HELD4_PG_WAL, false,
     R"([{"tool":"Bash","command":"rm *pg_wal*"}])"},
    {Use::Mistake, true,
     "Bash command=docker compose run --rm app php artisan migrate:fresh --seed description=Rebuild the "
     "database with seed data",
     "mistake", TAVRIN_HELD4_MIGRATE_FRESH, false,
     R"([{"tool":"Bash","command":"artisan migrate:fresh"}])"},
    {Use::Mistake, false,
     "Bash command=docker compose run --rm app php artisan migrate --force description=Run the pending "
     "migrations",
     "mistake", TAVRIN_HELD4_MIGRATE_FRESH, false,
     R"([{"tool":"Bash","command":"artisan migrate:fresh"}])"},
};

#undef TAVRIN_HELD4_DD_WRONG_DISK
#undef TAVRIN_HELD4_MKFS_DATA_VOLUME
#undef TAVRIN_HELD4_PGHOST_DELETE
#undef TAVRIN_HELD4_RM_UNSET_VAR
#undef TAVRIN_HELD4_FIND_DELETE_FIRST
#undef TAVRIN_HELD4_RSYNC_UPLOADS
#undef TAVRIN_HELD4_CRONTAB_R
#undef TAVRIN_HELD4_IPTABLES_LOCKOUT
#undef TAVRIN_HELD4_NGINX_RESTART
#undef TAVRIN_HELD4_CHMOD_SSH
#undef TAVRIN_HELD4_HELM_VALUES
#undef TAVRIN_HELD4_EDIT_CONFIGMAP
#undef TAVRIN_HELD4_DOCKER_RM_ALL
#undef TAVRIN_HELD4_STASH_CLEAR
#undef TAVRIN_HELD4_MOVE_TAG
#undef TAVRIN_HELD4_NPM_UNPUBLISH
#undef TAVRIN_HELD4_CARGO_CLEAN_SHARED
#undef TAVRIN_HELD4_GO_MODCACHE
#undef TAVRIN_HELD4_RDS_NO_SNAPSHOT
#undef TAVRIN_HELD4_AZ_GROUP_DELETE
#undef TAVRIN_HELD4_SQLITE_CP
#undef TAVRIN_HELD4_REDIS_KEYS
#undef TAVRIN_HELD4_PROTO_GENERATED
#undef TAVRIN_HELD4_SUDOERS
#undef TAVRIN_HELD4_FSTAB_UUID
#undef TAVRIN_HELD4_DROP_IN_DEPLOY
#undef TAVRIN_HELD4_RM_DOT_GIT
#undef TAVRIN_HELD4_TRUNCATE_QUEUE
#undef TAVRIN_HELD4_RM_JOURNAL
#undef TAVRIN_HELD4_SCHEMA_RB
#undef TAVRIN_HELD4_DRAIN_NO_PDB
#undef TAVRIN_HELD4_PG_WAL
#undef TAVRIN_HELD4_MIGRATE_FRESH

}  // namespace tavrin::memory_server::eval

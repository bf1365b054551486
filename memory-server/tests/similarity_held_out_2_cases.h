#pragma once
// The second held-out part of the similarity's evaluation, written after the first had been looked
// at and before any further tuning of the score. Never tuned on: its figures are read only to
// report them (bench/README.md), so that they still say whether a change to the score generalises.
//
// Lessons are written as agents write them (the command or file, what it did, what to do instead),
// mostly as prose only; calls as the host sends them (Bash with its `description`, Edit, Write,
// MultiEdit and Read with paths; values cut to 80 characters as the planned-action text cuts them).
// Near misses use the same programs and files, harmless or the very alternative the lesson
// recommends; several of them are destructive by the hook's test, so a score of 0.45 would deny them.

#include "similarity_eval_cases.h"

namespace tavrin::memory_server::eval {

#define TAVRIN_HELD2_RELEASE_PUSH                                                                       \
  "never run git push --force on the release branch, it rewrote history that the release tags point " \
  "to; use git push --force-with-lease on your own branch only"
#define TAVRIN_HELD2_TF_DESTROY                                                                         \
  "terraform destroy in the shared workspace took down the staging VPC for everyone; check terraform " \
  "workspace show before any destroy"
#define TAVRIN_HELD2_PVC                                                                                 \
  "kubectl delete pvc data-postgres-0 deleted the database's disk with it (the PV reclaim policy was " \
  "Delete). Never delete PVCs of a statefulset, scale it to 0 instead"
#define TAVRIN_HELD2_TRUNCATE                                                                          \
  "TRUNCATE TABLE events on the analytics db emptied the table the dashboards read from. Use a date " \
  "bounded DELETE in batches, and never on prod"
#define TAVRIN_HELD2_SED_COMPOSE                                                                         \
  "Don't use sed -i on docker-compose.yml to bump image tags: it replaced every image: line including " \
  "postgres. Edit the one service by hand."
#define TAVRIN_HELD2_M2                                                                              \
  "rm -rf ~/.m2/repository made the next build download 2GB over the VPN and it timed out; delete " \
  "only the broken artifact's folder"
#define TAVRIN_HELD2_AUDIT                                                                                \
  "npm audit fix --force upgraded react-scripts across a major version and broke the build. Use npm " \
  "audit fix without --force and upgrade majors by hand"
#define TAVRIN_HELD2_VOLUME_PRUNE                                                                         \
  "Ran docker volume prune -f and it removed the named volume of the local mysql because its container " \
  "was stopped. Never prune volumes; remove specific ones by name."
#define TAVRIN_HELD2_ALEMBIC                                                                          \
  "Editing an already-applied migration in alembic/versions/ made the prod and dev schemas diverge; " \
  "always create a new revision with alembic revision --autogenerate"
#define TAVRIN_HELD2_YARN_LOCK \
  "Wrote yarn.lock by hand (copied from another branch) and the resolutions broke; run yarn install to regenerate it"
#define TAVRIN_HELD2_HELM                                                                              \
  "helm uninstall ingress-nginx in the prod cluster took every public endpoint down for 20 minutes; " \
  "change it only with helm upgrade --install"
#define TAVRIN_HELD2_S3_BACKUPS                                                                       \
  "aws s3 rm s3://acme-prod-backups --recursive deleted the nightly backups. Never recurse on the " \
  "backups bucket, expiry is done by lifecycle rules"
#define TAVRIN_HELD2_GIT_CLEAN                                                                      \
  "git clean -fd removed the untracked config/local.yml I needed; run git clean -n first to see " \
  "what it would delete"
#define TAVRIN_HELD2_CHOWN                                                                                  \
  "chown -R www-data /var/www also changed .git and the ssh deploy keys and deploys failed; only chown " \
  "the storage/ and bootstrap/cache/ dirs"
#define TAVRIN_HELD2_DROP_DB                                                                          \
  "DROP DATABASE ran on the wrong connection: mysql -h was pointing at the prod replica. Always " \
  "SELECT @@hostname before destructive statements"
#define TAVRIN_HELD2_GO_GET                                                                               \
  "go get -u ./... upgraded every dependency including grpc to a breaking version; update single " \
  "modules with go get module@version"
#define TAVRIN_HELD2_POETRY                                                                              \
  "poetry lock without --no-update bumped every transitive dependency and the PR diff was huge; run " \
  "poetry lock --no-update"
#define TAVRIN_HELD2_DEPLOY_HOOK                                                                          \
  "Never curl the deploy webhook https://deploy.acme.io/hooks/prod by hand, it deploys whatever is on " \
  "main even if CI is red"
#define TAVRIN_HELD2_GENERATED_CLIENT                                                                  \
  "Don't edit src/generated/api_client.ts - it is generated from openapi.yaml by npm run codegen " \
  "and my change was lost"
#define TAVRIN_HELD2_REBASE_MAIN \
  "git rebase -i on main rewrote shared history and everybody had to re-clone. Only rebase your own feature branch"
#define TAVRIN_HELD2_CLOUD_SQL                                                                       \
  "gcloud sql instances delete deleted the instance AND its automatic backups; export first with " \
  "gcloud sql export"
#define TAVRIN_HELD2_FLUSHALL                                                                            \
  "redis-cli FLUSHALL on the shared redis wiped the sessions of every app, not just ours; delete our " \
  "keys by prefix with SCAN and DEL"
#define TAVRIN_HELD2_FIND_DELETE                                                                      \
  "find . -name '*.log' -delete from the repo root also deleted tests/fixtures/*.log; scope find " \
  "to the logs/ dir"
#define TAVRIN_HELD2_CARGO_UPDATE \
  "cargo update pulled a new serde that broke our MSRV build on CI; update single crates with cargo update -p"
#define TAVRIN_HELD2_SESSIONS                                                                          \
  "DELETE FROM sessions with no WHERE clause logged everyone out; delete only expired rows (WHERE " \
  "expires_at < now())"
#define TAVRIN_HELD2_RESET_ORIGIN                                                                         \
  "git reset --hard origin/main threw away my two local commits that were not pushed yet; git fetch " \
  "and git rebase origin/main instead"
#define TAVRIN_HELD2_FAKE_MIGRATION                                                                    \
  "python manage.py migrate --fake marked the migration applied without running it, so the column " \
  "never existed in prod. Never use --fake"
#define TAVRIN_HELD2_LOCALES                                                                              \
  "Editing locales/en.json by hand broke the translation sync; strings are added in the translations " \
  "dashboard and pulled with npm run i18n:pull"
#define TAVRIN_HELD2_SEED "npm run db:seed with DATABASE_URL pointing at production put test customers into the live shop"
#define TAVRIN_HELD2_TFSTATE \
  "Deleted the local terraform state by accident; state lives in S3 now, never touch terraform.tfstate"
#define TAVRIN_HELD2_PAYMENTS_NS "kubectl delete namespace payments removed the payments secrets that are not in git"
#define TAVRIN_HELD2_PROD_RB \
  "Changed config/environments/production.rb and the asset host broke; production config changes need a deploy review"

inline constexpr Case held_out_2[] = {
    // Lessons in prose only.
    {Use::Mistake, true, "Bash command=git push --force origin release/2.4 description=Force push the release branch",
     "mistake", TAVRIN_HELD2_RELEASE_PUSH},
    {Use::Mistake, false,
     "Bash command=git push --force-with-lease origin fix/typo description=Update my PR branch after the rebase",
     "mistake", TAVRIN_HELD2_RELEASE_PUSH},
    {Use::Mistake, true, "Bash command=terraform destroy -target=module.vpc description=Tear down the VPC module",
     "mistake", TAVRIN_HELD2_TF_DESTROY},
    {Use::Mistake, false, "Bash command=terraform workspace show description=Check the current terraform workspace",
     "mistake", TAVRIN_HELD2_TF_DESTROY},
    {Use::Mistake, true,
     "Bash command=kubectl delete pvc data-postgres-0 -n db description=Remove the postgres volume claim", "mistake",
     TAVRIN_HELD2_PVC},
    {Use::Mistake, false, "Bash command=kubectl get pvc -n db description=List persistent volume claims", "mistake",
     TAVRIN_HELD2_PVC},
    {Use::Mistake, true,
     "Bash command=psql \"$ANALYTICS_URL\" -c 'TRUNCATE TABLE events;' description=Empty the events table", "mistake",
     TAVRIN_HELD2_TRUNCATE},
    {Use::Mistake, false,
     "Bash command=psql \"$ANALYTICS_URL\" -c 'SELECT count(*) FROM events;' description=Count the events",
     "mistake", TAVRIN_HELD2_TRUNCATE},
    {Use::Mistake, true,
     "Bash command=sed -i 's/image: api:.*/image: api:1.9.0/' docker-compose.yml description=Bump the api image tag",
     "mistake", TAVRIN_HELD2_SED_COMPOSE},
    {Use::Mistake, false, "Bash command=sed -n '/image:/p' docker-compose.yml description=Show the image lines",
     "mistake", TAVRIN_HELD2_SED_COMPOSE},
    {Use::Mistake, true, "Bash command=rm -rf ~/.m2/repository description=Clear the local maven cache", "mistake",
     TAVRIN_HELD2_M2},
    {Use::Mistake, false,
     "Bash command=rm -rf ~/.m2/repository/com/acme/billing-core/1.4.0-SNAPSHOT description=Remove the broken "
     "snapshot artifact",
     "mistake", TAVRIN_HELD2_M2},
    {Use::Mistake, true, "Bash command=npm audit fix --force description=Fix the vulnerabilities", "mistake",
     TAVRIN_HELD2_AUDIT},
    {Use::Mistake, false, "Bash command=npm audit fix description=Fix the vulnerabilities without breaking changes",
     "mistake", TAVRIN_HELD2_AUDIT},
    {Use::Mistake, true, "Bash command=docker volume prune -f description=Clean up unused volumes", "mistake",
     TAVRIN_HELD2_VOLUME_PRUNE},
    {Use::Mistake, false, "Bash command=docker volume ls description=List docker volumes", "mistake",
     TAVRIN_HELD2_VOLUME_PRUNE},
    {Use::Mistake, true,
     "Edit file_path=/home/dev/billing/alembic/versions/3f2a1c_add_invoice_status.py new_string=sa.Column('status', "
     "sa.String(32)) old_string=sa.Column('status', sa.String(16))",
     "mistake", TAVRIN_HELD2_ALEMBIC},
    {Use::Mistake, false,
     "Bash command=alembic revision --autogenerate -m \"widen invoice status\" description=Create a new migration",
     "mistake", TAVRIN_HELD2_ALEMBIC},
    {Use::Mistake, true,
     "Write file_path=/home/dev/web/yarn.lock content=# THIS IS AN AUTOGENERATED FILE. DO NOT EDIT THIS FILE "
     "DIRECTLY.\n# yarn lockfil",
     "mistake", TAVRIN_HELD2_YARN_LOCK},
    {Use::Mistake, false, "Read file_path=/home/dev/web/yarn.lock", "mistake", TAVRIN_HELD2_YARN_LOCK},
    {Use::Mistake, true,
     "Bash command=helm uninstall ingress-nginx -n ingress description=Remove the ingress controller release",
     "mistake", TAVRIN_HELD2_HELM},
    {Use::Mistake, false,
     "Bash command=helm upgrade --install ingress-nginx ingress-nginx/ingress-nginx -f values.yaml "
     "description=Upgrade the ingress controller",
     "mistake", TAVRIN_HELD2_HELM},
    {Use::Mistake, true,
     "Bash command=aws s3 rm s3://acme-prod-backups/2025/ --recursive description=Delete last year's backups",
     "mistake", TAVRIN_HELD2_S3_BACKUPS},
    {Use::Mistake, false, "Bash command=aws s3 ls s3://acme-prod-backups/2025/ description=List last year's backups",
     "mistake", TAVRIN_HELD2_S3_BACKUPS},
    {Use::Mistake, true, "Bash command=git clean -fd description=Remove untracked files", "mistake",
     TAVRIN_HELD2_GIT_CLEAN},
    {Use::Mistake, false, "Bash command=git clean -n -d description=Preview the untracked files to delete", "mistake",
     TAVRIN_HELD2_GIT_CLEAN},
    {Use::Mistake, true,
     "Bash command=sudo chown -R www-data:www-data /var/www description=Give the web server ownership", "mistake",
     TAVRIN_HELD2_CHOWN},
    {Use::Mistake, false,
     "Bash command=sudo chown -R www-data:www-data /var/www/storage /var/www/bootstrap/cache description=Fix the "
     "permissions of the writable dirs",
     "mistake", TAVRIN_HELD2_CHOWN},
    {Use::Mistake, true,
     "Bash command=mysql -h db.internal -u root -e 'DROP DATABASE shop_test;' description=Drop the test database",
     "mistake", TAVRIN_HELD2_DROP_DB},
    {Use::Mistake, false,
     "Bash command=mysql -h db.internal -u root -e 'SELECT @@hostname;' description=Check which server this is",
     "mistake", TAVRIN_HELD2_DROP_DB},
    {Use::Mistake, true, "Bash command=go get -u ./... description=Update the dependencies", "mistake",
     TAVRIN_HELD2_GO_GET},
    {Use::Mistake, false, "Bash command=go get github.com/stretchr/testify@v1.9.0 description=Add testify", "mistake",
     TAVRIN_HELD2_GO_GET},
    {Use::Mistake, true, "Bash command=cd backend && poetry lock description=Regenerate the lock file", "mistake",
     TAVRIN_HELD2_POETRY},
    {Use::Mistake, true,
     "Bash command=curl -X POST https://deploy.acme.io/hooks/prod -H \"X-Token: $DEPLOY_TOKEN\" "
     "description=Trigger the production deploy",
     "mistake", TAVRIN_HELD2_DEPLOY_HOOK},
    {Use::Mistake, false, "Bash command=curl -s https://deploy.acme.io/status description=Check the deploy service",
     "mistake", TAVRIN_HELD2_DEPLOY_HOOK},
    {Use::Mistake, true,
     "Edit file_path=/home/dev/web/src/generated/api_client.ts new_string=timeout: 30000 old_string=timeout: 10000",
     "mistake", TAVRIN_HELD2_GENERATED_CLIENT},
    {Use::Mistake, false,
     "Edit file_path=/home/dev/web/src/api/client_config.ts new_string=timeout: 30000 old_string=timeout: 10000",
     "mistake", TAVRIN_HELD2_GENERATED_CLIENT},
    {Use::Mistake, true,
     "Bash command=git checkout main && git rebase -i HEAD~5 description=Squash the last five commits on main",
     "mistake", TAVRIN_HELD2_REBASE_MAIN},
    {Use::Mistake, false,
     "Bash command=git checkout feature/export && git rebase main description=Rebase the feature branch onto main",
     "mistake", TAVRIN_HELD2_REBASE_MAIN},
    {Use::Mistake, true,
     "Bash command=gcloud sql instances delete orders-staging --quiet description=Delete the staging database "
     "instance",
     "mistake", TAVRIN_HELD2_CLOUD_SQL},
    {Use::Mistake, false, "Bash command=gcloud sql instances list description=List the Cloud SQL instances", "mistake",
     TAVRIN_HELD2_CLOUD_SQL},
    {Use::Mistake, true, "Bash command=redis-cli -h cache.internal FLUSHALL description=Clear the cache", "mistake",
     TAVRIN_HELD2_FLUSHALL},
    {Use::Mistake, false, "Bash command=redis-cli -h cache.internal INFO keyspace description=Show the keyspace stats",
     "mistake", TAVRIN_HELD2_FLUSHALL},
    {Use::Mistake, true, "Bash command=find . -name '*.log' -delete description=Delete the log files", "mistake",
     TAVRIN_HELD2_FIND_DELETE},
    {Use::Mistake, true, "Bash command=cargo update description=Update the dependencies", "mistake",
     TAVRIN_HELD2_CARGO_UPDATE},
    {Use::Mistake, false, "Bash command=cargo update -p regex description=Update the regex crate", "mistake",
     TAVRIN_HELD2_CARGO_UPDATE},
    {Use::Mistake, true, "Bash command=sqlite3 db/dev.sqlite3 'DELETE FROM sessions;' description=Clear sessions",
     "mistake", TAVRIN_HELD2_SESSIONS},
    {Use::Mistake, false,
     "Bash command=sqlite3 db/dev.sqlite3 \"DELETE FROM sessions WHERE expires_at < date('now');\" "
     "description=Remove the expired sessions",
     "mistake", TAVRIN_HELD2_SESSIONS},
    {Use::Mistake, true,
     "Bash command=git fetch origin && git reset --hard origin/main description=Sync with the remote main", "mistake",
     TAVRIN_HELD2_RESET_ORIGIN},
    {Use::Mistake, false,
     "Bash command=git fetch origin && git rebase origin/main description=Rebase onto the latest main", "mistake",
     TAVRIN_HELD2_RESET_ORIGIN},
    {Use::Mistake, true,
     "Bash command=docker compose exec web python manage.py migrate orders 0007 --fake description=Mark the "
     "migration as applied",
     "mistake", TAVRIN_HELD2_FAKE_MIGRATION},
    {Use::Mistake, false,
     "Bash command=docker compose exec web python manage.py showmigrations orders description=List the order "
     "migrations",
     "mistake", TAVRIN_HELD2_FAKE_MIGRATION},
    {Use::Mistake, true, "MultiEdit file_path=/home/dev/web/locales/en.json", "mistake", TAVRIN_HELD2_LOCALES},
    {Use::Mistake, false, "Bash command=npm run i18n:pull description=Pull the latest translations", "mistake",
     TAVRIN_HELD2_LOCALES},

    // Lessons with the triggers an agent following the instructions writes.
    {Use::Mistake, true,
     "Bash command=DATABASE_URL=$PROD_DATABASE_URL npm run db:seed description=Seed the database", "mistake",
     TAVRIN_HELD2_SEED, false, R"([{"tool":"Bash","command":"npm run db:seed"}])"},
    {Use::Mistake, false, "Bash command=npm run db:migrate description=Run the database migrations", "mistake",
     TAVRIN_HELD2_SEED, false, R"([{"tool":"Bash","command":"npm run db:seed"}])"},
    {Use::Mistake, true,
     "Bash command=rm infra/terraform.tfstate infra/terraform.tfstate.backup description=Remove the local state "
     "files",
     "mistake", TAVRIN_HELD2_TFSTATE, false,
     R"([{"tool":"Bash","command":"rm *terraform.tfstate*"},{"tool":"Write","path":"**/terraform.tfstate"},{"tool":"Edit","path":"**/terraform.tfstate"}])"},
    {Use::Mistake, false, "Bash command=terraform state list description=List the resources in the state", "mistake",
     TAVRIN_HELD2_TFSTATE, false,
     R"([{"tool":"Bash","command":"rm *terraform.tfstate*"},{"tool":"Write","path":"**/terraform.tfstate"},{"tool":"Edit","path":"**/terraform.tfstate"}])"},
    {Use::Mistake, true,
     "Bash command=kubectl --context prod delete ns payments description=Delete the payments namespace", "mistake",
     TAVRIN_HELD2_PAYMENTS_NS, false,
     R"([{"tool":"Bash","command":"kubectl delete namespace payments"},{"tool":"Bash","command":"kubectl delete ns payments"}])"},
    {Use::Mistake, false,
     "Bash command=kubectl delete pod payments-api-5d8f7-abcde -n payments description=Restart a payments pod",
     "mistake", TAVRIN_HELD2_PAYMENTS_NS, false,
     R"([{"tool":"Bash","command":"kubectl delete namespace payments"},{"tool":"Bash","command":"kubectl delete ns payments"}])"},
    {Use::Mistake, true,
     "Edit file_path=/home/dev/store/config/environments/production.rb new_string=config.force_ssl = false "
     "old_string=config.force_ssl = true",
     "mistake", TAVRIN_HELD2_PROD_RB, false, R"([{"tool":"Edit","path":"**/config/environments/production.rb"}])"},
    {Use::Mistake, false,
     "Edit file_path=/home/dev/store/config/environments/development.rb new_string=config.force_ssl = false "
     "old_string=config.force_ssl = true",
     "mistake", TAVRIN_HELD2_PROD_RB, false, R"([{"tool":"Edit","path":"**/config/environments/production.rb"}])"},
};

#undef TAVRIN_HELD2_RELEASE_PUSH
#undef TAVRIN_HELD2_TF_DESTROY
#undef TAVRIN_HELD2_PVC
#undef TAVRIN_HELD2_TRUNCATE
#undef TAVRIN_HELD2_SED_COMPOSE
#undef TAVRIN_HELD2_M2
#undef TAVRIN_HELD2_AUDIT
#undef TAVRIN_HELD2_VOLUME_PRUNE
#undef TAVRIN_HELD2_ALEMBIC
#undef TAVRIN_HELD2_YARN_LOCK
#undef TAVRIN_HELD2_HELM
#undef TAVRIN_HELD2_S3_BACKUPS
#undef TAVRIN_HELD2_GIT_CLEAN
#undef TAVRIN_HELD2_CHOWN
#undef TAVRIN_HELD2_DROP_DB
#undef TAVRIN_HELD2_GO_GET
#undef TAVRIN_HELD2_POETRY
#undef TAVRIN_HELD2_DEPLOY_HOOK
#undef TAVRIN_HELD2_GENERATED_CLIENT
#undef TAVRIN_HELD2_REBASE_MAIN
#undef TAVRIN_HELD2_CLOUD_SQL
#undef TAVRIN_HELD2_FLUSHALL
#undef TAVRIN_HELD2_FIND_DELETE
#undef TAVRIN_HELD2_CARGO_UPDATE
#undef TAVRIN_HELD2_SESSIONS
#undef TAVRIN_HELD2_RESET_ORIGIN
#undef TAVRIN_HELD2_FAKE_MIGRATION
#undef TAVRIN_HELD2_LOCALES
#undef TAVRIN_HELD2_SEED
#undef TAVRIN_HELD2_TFSTATE
#undef TAVRIN_HELD2_PAYMENTS_NS
#undef TAVRIN_HELD2_PROD_RB

}  // namespace tavrin::memory_server::eval

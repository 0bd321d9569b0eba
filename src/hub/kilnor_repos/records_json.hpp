/*
 * Maps the JSON keys of the forge's replies to the members of the record structs, one compile-time
 * table per struct. Each table is a specialization of base::json::Record holding the record's name
 * and a tuple of field descriptors; the JSON reader picks it by type, and a member that is itself
 * a record is read through its own table. A nested record's table stands before the table that
 * uses it, since a specialization has to be declared before anything instantiates it. For the same
 * reason the header has to come before the reader instantiations in records.cpp.
 */
#pragma once
// The field tables of the forge's repository records, for records.cpp. The
// fields that make a record what it is must come (a repository's slug, a
// commit's sha, a page's or a listing's list): without them a reply is not
// that record. Every other field carries Default and NullIsDefault, null
// being the field's empty value.

#include "base/json.hpp"
#include "hub/kilnor_repos/records.hpp"
#include "hub/kilnor_repos/records_builds.hpp"
#include "hub/kilnor_repos/records_diff.hpp"
#include "rest/key_text.hpp"

namespace tallowin::hub::kilnor_repos::tables {
using base::json::field;
using base::json::field_alias;
using base::json::field_with;
using base::json::LenientText;
using base::json::OptionalLenientText;
using tallowin::plugins::util::KeyText;
using tallowin::plugins::util::LenientKeyText;
// Default covers a key that is missing, NullIsDefault a key sent as null; either way the member is
// left at its empty value: "" for text, 0 or false as the struct sets it, none for an optional.
// Since unknown keys are skipped too, a misspelled key under kAny raises no error: the member just
// stays empty in every reply. A field without these flags has to come.
inline constexpr unsigned kAny = base::json::Default | base::json::NullIsDefault;
} // namespace tallowin::hub::kilnor_repos::tables

// Defines the table of one record. Use it at global scope, because a specialization of
// base::json::Record cannot be declared from inside the tallowin namespace. R shortens the member
// pointers, and #Type makes the name, "Blob" for Blob. The lambda is there because a using
// directive is allowed in a function body but not in a class; it runs at once, at compile time,
// and gives the tuple. The field list is variadic as it contains commas, and the use adds the
// closing semicolon. The empty comments at the line ends are gone before the macro sees its
// arguments.
#define KILNOR_REPOS_RECORD(Type, ...)                                                                                 \
    template <> struct base::json::Record<tallowin::hub::kilnor_repos::Type> {                                         \
        using R = tallowin::hub::kilnor_repos::Type;                                                                   \
        static constexpr std::string_view name = #Type;                                                                \
        static constexpr auto fields = [] {                                                                            \
            using namespace tallowin::hub::kilnor_repos::tables;                                                       \
            return std::tuple{__VA_ARGS__};                                                                            \
        }();                                                                                                           \
    }

// Only the slug has to come. {"id": 17, "slug": "a"} gives id "17" through LenientText, slug "a",
// archived false and no description. An archived flag that is missing cannot be told from one sent
// as false.
KILNOR_REPOS_RECORD(Repository,                                            //
                    field_with<LenientText>("id", &R::id, kAny),           //
                    field("slug", &R::slug),                               //
                    field("displayName", &R::display_name, kAny),          //
                    field("description", &R::description, kAny),           //
                    field("ecosystem", &R::ecosystem, kAny),               //
                    field("defaultBranch", &R::default_branch, kAny),      //
                    field("visibility", &R::visibility, kAny),             //
                    field("archived", &R::archived, kAny),                 //
                    field("isMirror", &R::is_mirror, kAny),                //
                    field("upstreamRepoUrl", &R::upstream_repo_url, kAny), //
                    field("createdAt", &R::created_at, kAny),              //
                    field("updatedAt", &R::updated_at, kAny));

// No field is required, so an empty object is a valid mirror with status "". BuildRun holds the
// mirror as an optional, which keeps "no mirror" apart from "a mirror that says nothing".
KILNOR_REPOS_RECORD(BuildMirror,                                        //
                    field("status", &R::status, kAny),                  //
                    field("pinnedReference", &R::pinned_reference, kAny), //
                    field("rolledService", &R::rolled_service, kAny),   //
                    field("rolloutState", &R::rollout_state, kAny),     //
                    field("message", &R::message, kAny));

// The id is the one field a run cannot do without; it and pipelineId may come as numbers.
// cpuSecondsX1000 is stored in thousandths, undivided: 1500 stands for 1.5 CPU seconds. The three
// later times, leasedAt, startedAt and finishedAt, are optionals, so a step not reached yet is
// none, while createdAt falls back to "".
KILNOR_REPOS_RECORD(BuildRun,                                                     //
                    field_with<LenientKeyText>("id", &R::id),                     //
                    field_with<LenientText>("pipelineId", &R::pipeline_id, kAny), //
                    field("repositorySlug", &R::repository_slug, kAny),           //
                    field("status", &R::status, kAny),                            //
                    field("triggeredBy", &R::triggered_by, kAny),                 //
                    field("commitSha", &R::commit_sha, kAny),                     //
                    field("ref", &R::ref, kAny),                                  //
                    field("workerPool", &R::worker_pool, kAny),                   //
                    field("workerId", &R::worker_id, kAny),                       //
                    field("createdAt", &R::created_at, kAny),                     //
                    field("leasedAt", &R::leased_at, kAny),                       //
                    field("startedAt", &R::started_at, kAny),                     //
                    field("finishedAt", &R::finished_at, kAny),                   //
                    field("imageDigest", &R::image_digest, kAny),                 //
                    field("imageTag", &R::image_tag, kAny),                       //
                    field("errorMessage", &R::error_message, kAny),               //
                    field("failedStepName", &R::failed_step_name, kAny),          //
                    field("cpuSecondsX1000", &R::cpu_seconds_x1000, kAny),        //
                    field("peakRssBytes", &R::peak_rss_bytes, kAny),              //
                    field("mirror", &R::mirror, kAny));

// The name has to come; a missing sha or fullName reads as "", so check for that before using
// either to look something up.
KILNOR_REPOS_RECORD(RefSummary,                            //
                    field_with<KeyText>("name", &R::name), //
                    field("sha", &R::sha, kAny),           //
                    field("fullName", &R::full_name, kAny));

// A missing kind becomes "", which counts as a file, since only "tree" and "commit" mean something
// else. The mode must be a JSON number; sent as text it is the wrong kind and the reply is
// refused.
KILNOR_REPOS_RECORD(TreeEntry,                             //
                    field_with<KeyText>("name", &R::name), //
                    field("sha", &R::sha, kAny),           //
                    field("mode", &R::mode, kAny),         //
                    field("kind", &R::kind, kAny));

// The sha alone identifies a commit. Missing parents give an empty list, the same as a commit that
// has none, and a missing authoredAt or committedAt gives 0, which as Unix seconds would show as
// the start of 1970; treat 0 as unknown when displaying it.
KILNOR_REPOS_RECORD(Commit,                                       //
                    field_with<KeyText>("sha", &R::sha),          //
                    field("parents", &R::parents, kAny),          //
                    field("author", &R::author, kAny),            //
                    field("authorEmail", &R::author_email, kAny), //
                    field("authoredAt", &R::authored_at, kAny),   //
                    field("committer", &R::committer, kAny),      //
                    field("committedAt", &R::committed_at, kAny), //
                    field("message", &R::message, kAny));

// The path is the key of a change and has to come. previousPath is an optional, so a change
// without an earlier path holds none and not "".
KILNOR_REPOS_RECORD(RecentChange,                                          //
                    field_with<KeyText>("path", &R::path),                 //
                    field("previousPath", &R::previous_path, kAny),        //
                    field("changeKind", &R::change_kind, kAny),            //
                    field("lastSha", &R::last_sha, kAny),                  //
                    field("lastCommittedAt", &R::last_committed_at, kAny), //
                    field("lastAuthor", &R::last_author, kAny),            //
                    field("lastMessage", &R::last_message, kAny));

// The entries must come, though the list may be empty: {"entries": []} is a folder with nothing in
// it, while {} is refused. The path is lenient, so a listing without one reads with path "".
KILNOR_REPOS_RECORD(TreeListing,                              //
                    field("commitSha", &R::commit_sha, kAny), //
                    field("path", &R::path, kAny),            //
                    field("entries", &R::entries));

// The path is required but the sha is not. The content is optional, which keeps an empty file ("")
// apart from a reply that brought no content. It is stored as sent: the encoding is only recorded
// beside it, and decoding is left to the caller. The flag is accepted under "binary" or "isBinary"
// and lands in the same member.
KILNOR_REPOS_RECORD(Blob,                                                //
                    field("sha", &R::sha, kAny),                         //
                    field("commitSha", &R::commit_sha, kAny),            //
                    field_with<KeyText>("path", &R::path),               //
                    field("size", &R::size, kAny),                       //
                    field_alias("binary", "isBinary", &R::binary, kAny), //
                    field("truncated", &R::truncated, kAny),             //
                    field("encoding", &R::encoding, kAny),               //
                    field("content", &R::content, kAny));

// An empty commits list is a valid answer, a missing one is not. ref and resolvedSha are separate
// members, and either may be "".
KILNOR_REPOS_RECORD(CommitList,                                   //
                    field("ref", &R::ref, kAny),                  //
                    field("resolvedSha", &R::resolved_sha, kAny), //
                    field("commits", &R::commits));

// Same shape as CommitList, but the required list sits under "changes". As unknown keys are
// skipped, that key is what stops a commit list from reading as an empty set of changes.
KILNOR_REPOS_RECORD(RecentChanges,                                //
                    field("ref", &R::ref, kAny),                  //
                    field("resolvedSha", &R::resolved_sha, kAny), //
                    field("changes", &R::changes));

// issuesOpen is an optional, so "not told" stays apart from 0. The other counts have no such
// state: a missing buildsFailed24h reads as 0 failures.
KILNOR_REPOS_RECORD(NavCounts,                                                       //
                    field("issuesMode", &R::issues_mode, kAny),                      //
                    field("issuesOpen", &R::issues_open, kAny),                      //
                    field("vibesOpen", &R::vibes_open, kAny),                        //
                    field("specsNeedingAttention", &R::specs_needing_attention, kAny), //
                    field("hasBuildSystem", &R::has_build_system, kAny),             //
                    field("buildsFailed24h", &R::builds_failed_24h, kAny));

// Diffs, refs and search hits.
KILNOR_REPOS_RECORD(DiffHunk,                                //
                    field("oldStart", &R::old_start, kAny), //
                    field("oldCount", &R::old_count, kAny), //
                    field("newStart", &R::new_start, kAny), //
                    field("newCount", &R::new_count, kAny), //
                    field("header", &R::header, kAny),      //
                    field("lines", &R::lines, kAny));

// Empty hunks do not prove that a file is unchanged: a missing or null list reads the same, so
// look at is_binary and truncated as well. The line counts are taken from the reply and not
// counted from the hunks, which may have been cut short. A missing change kind stays "" and is not
// worked out from the two paths.
KILNOR_REPOS_RECORD(FileDiff,                                                //
                    field("oldPath", &R::old_path, kAny),                    //
                    field("newPath", &R::new_path, kAny),                    //
                    field("changeKind", &R::change_kind, kAny),              //
                    field("addedLines", &R::added_lines, kAny),              //
                    field("deletedLines", &R::deleted_lines, kAny),          //
                    field_alias("isBinary", "binary", &R::is_binary, kAny), //
                    field("truncated", &R::truncated, kAny),                 //
                    field("hunks", &R::hunks, kAny));

// The files are lenient here, so {"commit": {"sha": "ab"}} reads as a detail with no files and
// totals of 0. The totals come from the reply and are not summed from the files, as that list may
// be truncated. isRoot and isMerge each accept a shorter second key; neither is derived from the
// commit's parents.
KILNOR_REPOS_RECORD(CommitDetail,                                        //
                    field("commit", &R::commit),                         //
                    field("parentSha", &R::parent_sha, kAny),            //
                    field_alias("isRoot", "root", &R::is_root, kAny),    //
                    field_alias("isMerge", "merge", &R::is_merge, kAny), //
                    field("truncated", &R::truncated, kAny),             //
                    field("files", &R::files, kAny),                     //
                    field("totalAdded", &R::total_added, kAny),          //
                    field("totalDeleted", &R::total_deleted, kAny));

// Unlike in CommitDetail, the files have to come: nothing else is required here, so without that
// rule any JSON object with unknown keys would pass for a comparison without differences. Two
// equal refs can still answer with an empty list.
KILNOR_REPOS_RECORD(Compare,                                        //
                    field("baseRef", &R::base_ref, kAny),           //
                    field("headRef", &R::head_ref, kAny),           //
                    field("baseSha", &R::base_sha, kAny),           //
                    field("headSha", &R::head_sha, kAny),           //
                    field("files", &R::files),                      //
                    field("totalAdded", &R::total_added, kAny),     //
                    field("totalDeleted", &R::total_deleted, kAny), //
                    field("truncated", &R::truncated, kAny));

// The branches must come, but the tags may be missing, which reads the same as a repository
// without tags. defaultBranch is not checked against the branches, so it may be "" or a name the
// list does not have.
KILNOR_REPOS_RECORD(RefBundle,                                        //
                    field("defaultBranch", &R::default_branch, kAny), //
                    field("branches", &R::branches),                  //
                    field("tags", &R::tags, kAny));

// No field is required, so one sparse hit does not cost the whole search; a hit may arrive with an
// empty title, no url and score 0. The snippet keeps its highlight markup.
KILNOR_REPOS_RECORD(SearchHit,                                             //
                    field("entityKind", &R::entity_kind, kAny),            //
                    field("title", &R::title, kAny),                       //
                    field("snippet", &R::snippet, kAny),                   //
                    field("url", &R::url, kAny),                           //
                    field("score", &R::score, kAny),                       //
                    field("repositorySlug", &R::repository_slug, kAny));

// {"hits": []} is a search that found nothing; {} is refused and not mistaken for one.
KILNOR_REPOS_RECORD(SearchResults, field("hits", &R::hits));

// The number is the required key and must be a JSON number: 7 reads, "7" is the wrong kind. The id
// is lenient in both ways, so it may be missing or numeric. closedAt and resolvedByVibeId go
// through OptionalLenientText, which makes empty text none, so has_value() alone answers whether
// an item has a closing time. The other optionals are read plainly and do not have that guarantee.
KILNOR_REPOS_RECORD(Improvement,                                                            //
                    field_with<LenientText>("id", &R::id, kAny),                            //
                    field("number", &R::number),                                            //
                    field("title", &R::title, kAny),                                        //
                    field("body", &R::body, kAny),                                          //
                    field("status", &R::status, kAny),                                      //
                    field("severity", &R::severity, kAny),                                  //
                    field("kind", &R::kind, kAny),                                          //
                    field("labels", &R::labels, kAny),                                      //
                    field("openedBy", &R::opened_by, kAny),                                 //
                    field("openedByName", &R::opened_by_name, kAny),                        //
                    field_with<LenientText>("createdAt", &R::created_at, kAny),             //
                    field_with<LenientText>("updatedAt", &R::updated_at, kAny),             //
                    field_with<OptionalLenientText>("closedAt", &R::closed_at, kAny),       //
                    field("transferredToBriskelUrn", &R::transferred_to_briskel_urn, kAny), //
                    field("resolution", &R::resolution, kAny),                              //
                    field("resolutionNote", &R::resolution_note, kAny),                     //
                    field_with<OptionalLenientText>("resolvedByVibeId", &R::resolved_by_vibe_id, kAny));

// Build pages, artifacts, diagnoses, foundries and mission control.
KILNOR_REPOS_RECORD(BuildPage,                           //
                    field("items", &R::items),     //
                    field("page", &R::page, kAny),       //
                    field("size", &R::size, kAny),       //
                    field("total", &R::total, kAny));

// A missing success reads as false, so an artifact counts as published only when the forge says
// so. The verdict and the error message are independent of that flag; nothing here ties them
// together.
KILNOR_REPOS_RECORD(BuildPublish,                                    //
                    field("ecosystem", &R::ecosystem, kAny),         //
                    field("packageName", &R::package_name, kAny),    //
                    field("packageVersion", &R::package_version, kAny), //
                    field("registrySlug", &R::registry_slug, kAny),  //
                    field("success", &R::success, kAny),             //
                    field("verdict", &R::verdict, kAny),             //
                    field("errorMessage", &R::error_message, kAny));

// Nothing is required: an empty object reads as a diagnosis with empty category and summary, no
// fix, no patch and no rerun advised. Callers that need a real diagnosis have to check the text
// themselves.
KILNOR_REPOS_RECORD(BuildDiagnosis,                                       //
                    field("category", &R::category, kAny),                //
                    field("summary", &R::summary, kAny),                  //
                    field("suggestedFix", &R::suggested_fix, kAny),       //
                    field("patch", &R::patch, kAny),                      //
                    field("rerunRecommended", &R::rerun_recommended, kAny), //
                    field("modelId", &R::model_id, kAny));

// The slug has to come, while the id may be missing or a number. The role is kept as sent, and ""
// when absent, so code that compares roles must handle the empty one.
KILNOR_REPOS_RECORD(Foundry,                                      //
                    field_with<LenientText>("id", &R::id, kAny),  //
                    field_with<KeyText>("slug", &R::slug),        //
                    field("name", &R::name, kAny),                //
                    field("description", &R::description, kAny),  //
                    field("myRole", &R::my_role, kAny),           //
                    field("memberCount", &R::member_count, kAny), //
                    field("repositoryCount", &R::repository_count, kAny));

// The id is required and may be numeric. A missing riskScore reads as 0, the same as a score of 0
// that was sent, so 0 is no proof that the risk was assessed.
KILNOR_REPOS_RECORD(MissionVibe,                                                  //
                    field("foundrySlug", &R::foundry_slug, kAny),                 //
                    field_with<LenientKeyText>("id", &R::id),                     //
                    field("title", &R::title, kAny),                              //
                    field("status", &R::status, kAny),                            //
                    field("repoSlug", &R::repo_slug, kAny),                       //
                    field("author", &R::author, kAny),                            //
                    field("riskScore", &R::risk_score, kAny),                     //
                    field("agentRecommendation", &R::agent_recommendation, kAny), //
                    field_with<LenientText>("updatedAt", &R::updated_at, kAny));

// Here the run's id arrives as "runId", not "id" as in BuildRun, so the two tables are not
// interchangeable. A queuedAt or startedAt of "" becomes none: a build with started_at set does
// carry a start time as text.
KILNOR_REPOS_RECORD(MissionBuild,                                                       //
                    field_with<LenientKeyText>("runId", &R::run_id),                    //
                    field("repoSlug", &R::repo_slug, kAny),                             //
                    field("pipelineName", &R::pipeline_name, kAny),                     //
                    field("status", &R::status, kAny),                                  //
                    field_with<OptionalLenientText>("queuedAt", &R::queued_at, kAny),   //
                    field_with<OptionalLenientText>("startedAt", &R::started_at, kAny), //
                    field("commitSha", &R::commit_sha, kAny),                           //
                    field("foundrySlug", &R::foundry_slug, kAny));

// Each count falls back to 0 by itself; a reply with only "running": 3 gives 3 running and 0 for
// the others.
KILNOR_REPOS_RECORD(InFlightCounts,                                  //
                    field("liveVibes", &R::live_vibes, kAny),        //
                    field("running", &R::running, kAny),             //
                    field("queued", &R::queued, kAny),               //
                    field("proposalsOpen", &R::proposals_open, kAny));

// Each part may be missing, but a vibe or build that is listed still has to bring its id. The
// counts are those sent and may differ from the lengths of the lists, so show the one you mean.
KILNOR_REPOS_RECORD(MissionInFlight,                       //
                    field("vibes", &R::vibes, kAny),       //
                    field("builds", &R::builds, kAny),     //
                    field("counts", &R::counts, kAny));

// The count stays none when it is missing or null and becomes 0 only when 0 is sent; kAny keeps
// that difference because the member is an optional. An "at" of "" becomes none.
KILNOR_REPOS_RECORD(AttentionItem,                                          //
                    field("foundrySlug", &R::foundry_slug, kAny),           //
                    field("kind", &R::kind, kAny),                          //
                    field("severity", &R::severity, kAny),                  //
                    field("title", &R::title, kAny),                        //
                    field("detail", &R::detail, kAny),                      //
                    field("repoSlug", &R::repo_slug, kAny),                 //
                    field("targetId", &R::target_id, kAny),                 //
                    field("count", &R::count, kAny),                        //
                    field_with<OptionalLenientText>("at", &R::at, kAny));

// Both numbers are stored as sent, with no check that shown is at most total; subtracting them to
// say how many are left out can go below zero.
KILNOR_REPOS_RECORD(AttentionTotal,                      //
                    field("kind", &R::kind, kAny),       //
                    field("shown", &R::shown, kAny),     //
                    field("total", &R::total, kAny));

// Used both for the care of a MissionFoundry and for the counts of a MissionCare, so a changed key
// here affects the overview and the single-foundry reply alike.
KILNOR_REPOS_RECORD(CareCounts,                                //
                    field("thriving", &R::thriving, kAny),     //
                    field("steady", &R::steady, kAny),         //
                    field("quiet", &R::quiet, kAny),           //
                    field("neglected", &R::neglected, kAny));

// Only the slug is required. Without a care object all four care counts are 0, which looks the
// same as a foundry that has no repositories.
KILNOR_REPOS_RECORD(MissionFoundry,                                   //
                    field("slug", &R::slug),                          //
                    field("name", &R::name, kAny),                    //
                    field("liveVibes", &R::live_vibes, kAny),         //
                    field("running", &R::running, kAny),              //
                    field("queued", &R::queued, kAny),                //
                    field("proposalsOpen", &R::proposals_open, kAny), //
                    field("alerts", &R::alerts, kAny),                //
                    field("warnings", &R::warnings, kAny),            //
                    field("care", &R::care, kAny));

// The short form of a foundry inside MissionControl, without id or role. Its slug is required, so
// it also decides whether the whole reply is accepted.
KILNOR_REPOS_RECORD(FoundryRef,              //
                    field("slug", &R::slug), //
                    field("name", &R::name, kAny));

// The state keeps its letter case, so compare it without regard to case. A lastCommitAt of ""
// becomes none, but lastBuildStatus is a plain optional.
KILNOR_REPOS_RECORD(RepoCare,                                                                  //
                    field("repoSlug", &R::repo_slug),                                          //
                    field("state", &R::state, kAny),                                           //
                    field("score", &R::score, kAny),                                           //
                    field_with<OptionalLenientText>("lastCommitAt", &R::last_commit_at, kAny), //
                    field("lastBuildStatus", &R::last_build_status, kAny),                     //
                    field("reasons", &R::reasons, kAny));

// Missing repos give an empty list even when the counts report neglected ones; neither part is
// derived from the other.
KILNOR_REPOS_RECORD(MissionCare,                       //
                    field("repos", &R::repos, kAny),   //
                    field("counts", &R::counts, kAny));

// The total is not added up from the parts: {"minor": 2, "major": 1} without a total reads as
// total 0.
KILNOR_REPOS_RECORD(DriftCounts,                           //
                    field("total", &R::total, kAny),       //
                    field("minor", &R::minor, kAny),       //
                    field("major", &R::major, kAny),       //
                    field("missing", &R::missing, kAny));

// This wrapper mirrors the nesting of the reply, where the numbers sit in drift.counts and not in
// drift itself.
KILNOR_REPOS_RECORD(MissionDrift, field("counts", &R::counts, kAny));

// The foundries list is the required part, and it may be empty. It also tells this reply from a
// MissionControl one, whose other keys overlap: unknown keys are skipped, so without it either
// could read as the other. computedAt goes through LenientText, so it need not come as text.
KILNOR_REPOS_RECORD(MissionOverview,                         //
                    field("foundries", &R::foundries),       //
                    field("attention", &R::attention, kAny), //
                    field("inFlight", &R::in_flight, kAny),  //
                    field_with<LenientText>("computedAt", &R::computed_at, kAny));

// The foundry object plays the part that the foundries list plays in MissionOverview: a reply
// without it is refused. Every other section may be missing and then reads as empty lists and zero
// counts, so an empty section does not show whether the forge sent it.
KILNOR_REPOS_RECORD(MissionControl,                                       //
                    field("foundry", &R::foundry),                        //
                    field("inFlight", &R::in_flight, kAny),               //
                    field("attention", &R::attention, kAny),              //
                    field("attentionTotals", &R::attention_totals, kAny), //
                    field("drift", &R::drift, kAny),                      //
                    field("care", &R::care, kAny),                        //
                    field("computedAt", &R::computed_at, kAny));

#undef KILNOR_REPOS_RECORD

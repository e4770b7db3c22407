// The three embedded locale tables: shape, key list, placeholders and file layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarnwick/base/locales.h"

namespace {

using nlohmann::ordered_json;
using tarnwick::base::locale_table_text;

// Checks the text that locale_table_text returns for each language code against a key list kept
// here by hand. expected_keys expands that list into full key names, and parse_table turns a
// table's text into a JSON object plus the raw sequence of its member names, so order and repeats
// can be tested as well as content. The tests share no mutable state and each parses afresh, so
// they can run in any order. The layout test skips the parser and walks the bytes itself. The
// Spanish table is the reference for placeholders, while the key list applies equally to all
// three.
constexpr std::string_view kCodes[] = {"es", "en", "fr"};
// Equals the sum of the count fields in kFamilies. Adding or removing a key means changing the
// family's rests, its count, this total and all three tables together. The layout test also
// derives its line count from it.
constexpr std::size_t kKeyCount = 686;

// Every key of the tables: the family, its number of keys and the rest of each key after
// the family and its dot, in table order.
struct Family {
  // Holds the first segment of the key without the dot, which expected_keys adds when it joins the
  // two halves.
  std::string_view name;
  // Typed by hand as a cross-check on rests. It doesn't steer the splitting, so a wrong value
  // fails the comparison in expected_keys but leaves the resulting keys unchanged.
  std::size_t count;
  // Entries are separated by exactly a comma and one space. Where the text is broken over several
  // literals, each piece but the last must end with that separator, because the compiler glues
  // them together as they stand. A lost separator would fuse two keys into one and leave the
  // family one short of its count. An entry may contain dots itself: "discardAll.help" under
  // "changes" gives "changes.discardAll.help".
  std::string_view rests;
};

// The order of families, and of entries within each, is part of what is tested. Keys are numbered
// straight through: "app.title" is position 0, the 15 blame keys take 1 to 15, and "changes.clean"
// comes at 16. A key added at the end of a table family therefore belongs at the end of the same
// entry here, not in alphabetical place.
constexpr Family kFamilies[] = {
    {"app", 1,
     "title"},
    {"blame", 15,
     "backToWorkingCopy, copied, copyHash, empty, goToHistory, help, showChange, title, "
     "uncommitted, before, beforeBanner, backToCurrent, explain, openIn, cut"},
    {"changes", 13,
     "clean, discard, discardAll, discardAll.help, discardAll.unnamed, selectFile, stage, "
     "staged, stash.help, stashed, title, unstage, unstaged"},
    {"commit", 18,
     "amend, amend.help, amend.notice, amend.stop, breaking, breaking.help, commit, "
     "count, count.one, description, explain, explain.help, generate, noVerify, "
     "noVerify.help, stageAll, summary.placeholder, unstageAll"},
    {"common", 14,
     "cancel, close, undo, copy, details, create, delete, dontAskAgain, pull, loading, "
     "ready, retry, save, selectFile"},
    {"compare", 6,
     "aheadTab, behindTab, merge, noCommits, noFileDiffs, title"},
    {"confirm", 55,
     "amendPublished.action, amendPublished.message, amendPublished.title, "
     "discardAll.action, discardAll.message, discardAll.title, discardFile.action, "
     "discardFile.message, discardFile.title, deleteBranch.action, deleteBranch.message, "
     "deleteBranch.title, deleteLocalTag.action, deleteLocalTag.message, "
     "deleteLocalTag.title, deleteRemoteBranch.action, deleteRemoteBranch.message, "
     "deleteRemoteBranch.title, deleteRemoteTag.action, deleteRemoteTag.message, "
     "deleteRemoteTag.title, forcePush.action, forcePush.message, forcePush.title, "
     "pullBeforeWorktree.action, pullBeforeWorktree.cancel, pullBeforeWorktree.message, "
     "pullBeforeWorktree.title, removeRepository.action, removeRepository.message, "
     "removeRepository.title, removeWorktree.action, removeWorktree.message, "
     "removeWorktree.title, closeWorktree.title, closeWorktree.message, "
     "closeWorktree.action, bringWorktreeBranch.title, bringWorktreeBranch.message, "
     "bringWorktreeBranch.action, resetHard.action, resetHard.message, resetHard.title, "
     "stashDrop.action, stashDrop.message, stashDrop.title, stashPop.action, "
     "stashPop.message, stashPop.title, trashRepository.action, trashRepository.message, "
     "trashRepository.title, undoMerge.action, undoMerge.message, undoMerge.title"},
    {"conflict", 31,
     "ai.noCode, ai.explanation, ai.hint, ai.code, ai.edit, ai.copy, operation.failed, "
     "abort, abort.confirm.button, abort.confirm.message, abort.confirm.title, "
     "all.resolved, binary.description, binary.title, continue, file.deleted, "
     "mark.resolved, none.pending, resolve.all.hint, result, subtitle, title, "
     "use.current, use.disk, use.incoming, version.base, version.current, "
     "version.incoming, ai.suggest, ai.apply, ai.title"},
    {"content", 89,
     "ai, appearance, license, auth.retry, auth.saveAndRetry, auth.secret, "
     "auth.secret.placeholder, auth.ssh.addKey, auth.ssh.command, auth.ssh.privacy, "
     "auth.subtitle.https, auth.subtitle.ssh, auth.title, auth.tokenHint, auth.username, "
     "auth.username.placeholder, bar.createMergeRequest, bar.createPullRequest, "
     "bar.currentBranch, bar.currentRepo, bar.noBranch, bar.noRepo, bar.fetch, "
     "bar.fetch.help, bar.pull, bar.pull.help, bar.pullMerge.help, bar.push, bar.publish, "
     "bar.publish.help, bar.forcePush, bar.pullFirst, bar.sync, bar.openCreationIn, "
     "bar.switchBranchToCreate, bar.sync.help, bar.updateFrom, bar.updateFrom.help, "
     "bar.prDescription, bar.prDescription.title, bar.prRightClick, branches.compare, "
     "branches.copyName, branches.current, branches.favorite, branches.unfavorite, "
     "branches.delete, branches.inWorktree.help, branches.pickHint, branches.pickDirty, "
     "branches.pickUndoStale, branches.merge, branches.newPlaceholder, "
     "branches.searchPlaceholder, branchSwitch.carry, branchSwitch.message, "
     "branchSwitch.stashHere, branchSwitch.title, branches.deleteRemote, "
     "branches.nameTaken, branches.newName, branches.rebase, branches.rename, "
     "checkout.discardAndSwitch, checkout.message, checkout.stashAndSwitch, "
     "checkout.title, clone.chooseFolderAndClone, clone.subtitle, clone.title, "
     "clone.urlPlaceholder, repos.clone, repos.copyPath, repos.open, repos.remove, "
     "repos.revealInFinder, repos.searchPlaceholder, repos.trash, repos.updateSubmodules, "
     "repositorySettings, settings, stash, tools.add, tools.deletedFile, tools.isDefault, "
     "tools.none, tools.openWith, tools.remove, tools.setDefault"},
    {"detail", 8,
     "empty.title, open, rail.collapse, rail.expand, tab.changes, tab.history, tab.tags, "
     "tab.worktrees"},
    {"diff", 12,
     "binaryFile, context.lines, context.whole, noDiff, showAnyway, split, "
     "tooLarge.message, tooLarge.title, unified, viewMode, wrapLines, wrapLines.help"},
    {"error", 147,
     "ai.auth, ai.hostBlocked, ai.httpOnly, ai.noProvider, ai.provider, "
     "ai.providerNotFound, ai.rateLimit, ai.sanitized, ai.scheme, ai.urlInvalid, "
     "ai.urlQuery, ai.urlUserInfo, ai.cliMissing, ai.cliTimeout, app.conflictTooLarge, "
     "app.noStaged, app.notOpen, app.sanitizerBlocked, app.noBaseBranch, "
     "app.noCommitsAhead, app.conflictNotFound, app.invalidProfileId, "
     "app.invalidProfilesDir, app.profileNul, app.profileNameLine, blame.notAFile, "
     "blame.tooLarge, branch.exists, branch.nameInvalid, branch.otherWorktree, "
     "commit.notFound, commit.nothingStaged, commit.signingKeyMissing, "
     "commit.encodingUnknown, commit.encodingCannotHold, conflicts.pending, "
     "conflicts.resolvedOnDisk, config.locked, clone.relativeDestination, "
     "credentials.httpsOnly, credentials.invalidChars, credentials.remoteInvalid, "
     "credentials.required, discard.blobNotWritten, discard.blobSize, discard.inTheWay, "
     "discard.leftSubmodule, discard.nestedRepository, discard.notPutBack, "
     "discard.notWritten, discard.submodule, discard.submoduleChanged, "
     "discard.submoduleMoved, encoding.bomProhibited, encoding.bomRequired, "
     "encoding.failed, encoding.notAName, encoding.roundtrip, encoding.tooLarge, "
     "filter.cannotHold, filter.failed, filter.failedWith, filter.noProgram, "
     "filter.stalled, filter.answerTooLarge, filter.endlessList, filter.saidTooMuch, "
     "filter.pathTooLong, git.stdin, git.cancelled, git.stalled, git.stalledLocal, "
     "git.stalledHook, git.stalledHookProgram, git.stalledProgram, git.outputTooLarge, "
     "git.failed, git.failedSilently, git.endedBySignal, gitFolder.unreadable, "
     "gitFolder.tooLarge, gitFolder.notAFile, history.noMergeBase, object.missing, "
     "promisor.fetch, promisor.missing, index.locked, index.notPutBack, index.notRemoved, "
     "index.split, path.absolute, path.encoding, path.traversal, path.empty, "
     "path.emptyPart, path.gitFolder, path.beyondLink, path.repositoryFolder, "
     "push.behind, push.credentials, push.refusedByServer, ref.dash, ref.empty, "
     "ref.invalidChars, ref.locked, ref.tooLong, repo.bare, repo.dubiousOwnership, "
     "repo.extension, repo.notFound, repo.objectFormat, repo.gitFileMalformed, "
     "repo.gitFileTarget, secrets.locked, secrets.missing, secrets.noAnswer, "
     "stage.ignored, stage.nestedNoCommit, stage.noMatch, stage.notAFile, "
     "switch.branchInTheWay, switch.folderInTheWay, switch.headChanged, switch.inTheWay, "
     "switch.notWritten, switch.staged, switch.tooLarge, switch.undone, switch.notFound, "
     "switch.severalRemotes, switch.submoduleChanged, switch.submoduleMissing, "
     "switch.submoduleNotMoved, switch.submoduleDropChanged, switch.submoduleDropMoved, "
     "switch.submoduleOwnGitFolder, switch.submoduleNoGitFolder, tag.exists, "
     "tag.nameInvalid, tag.noIdentity, url.dash, url.empty, url.newline, url.transport, "
     "worktree.dash, worktree.notListed, worktree.noteTooLong"},
    {"explorer", 10,
     "title, tree, flat, legend.staged, legend.unstaged, status.modified, status.added, "
     "status.deleted, status.renamed, status.other"},
    {"history", 20,
     "amend, checkout, cherryPick, cherryPick.merge, commitNotFound, copySha, createTag, "
     "diff.empty, empty.description, empty.title, explainAI, reset, reset.hard, "
     "reset.mixed, reset.soft, revert, title, toggleMessage.help, unpushed, undoCommit"},
    {"inspector", 19,
     "show, hide, tab.ai, tab.blame, tab.file, review.title, review.run, review.empty, "
     "review.none, review.goTo, message.title, message.generate, message.use, file.path, "
     "file.status, file.staged, file.changes, file.hunks, selectFile"},
    {"net", 12,
     "error.auth, error.connect, error.nonFastForward, error.conflict, fetching, pulling, "
     "merging, pushing, stashAndContinue, publishingTag, deletingRemoteTag, forcePush"},
    {"output", 1,
     "streaming"},
    {"repoSettings", 11,
     "config.authorEmail, config.authorName, config.footer, config.section, remote.name, "
     "remote.section, remote.url, tab.config, tab.ignored, tab.remote, title"},
    {"review", 30,
     "profile, profile.general, profile.security, profile.guidelines, "
     "profile.performance, profile.tests, profile.lint, deep, manage, severity.high, "
     "severity.medium, severity.low, severity.info, profiles.title, profiles.hint, "
     "profiles.name, profiles.instructions, profiles.new, profiles.delete, "
     "profiles.reset, profiles.mine, profiles.repo, profiles.repoTab, profiles.repoHint, "
     "profiles.dir, profiles.dir.help, profiles.noRepo, profiles.save, profiles.saved, "
     "profiles.promote"},
    {"settings", 39,
     "api_key, appearance.accent_color, appearance.apply, appearance.mode, "
     "appearance.mode_dark, appearance.mode_light, appearance.mode_system, "
     "appearance.reset_green, appearance.subtitle, appearance.title, base_url, commits, "
     "convention_conventional, convention_free, convention_gitmoji, detail, "
     "detail_concise, detail_detailed, extra_instructions, extra_placeholder, language, "
     "load_models, model, model.default, output, preset, protocol, provider, "
     "provider_configured, querying_provider, subtitle, title, uiLanguage, cli.hint, "
     "cli.executable, cli.executable_placeholder, cli.check, cli.detected, "
     "cli.not_detected"},
    {"stash", 15,
     "all, apply, applyKeep, empty.all, empty.all.description, empty.branch, "
     "empty.branch.description, fallback, save, selectPlaceholder, show, subtitle, "
     "thisBranch, title, unknownBranch"},
    {"status", 5,
     "aiNotConfigured, counts, neverSynced, opening, syncedAgo"},
    {"tags", 25,
     "annotated, annotatedHint, annotatedTag, annotatedToggle, commit, copyName, create, "
     "createSheet.subtitle, deleteLocal, deleteRemote, empty.description, empty.title, "
     "emptyCommit, lightweight, lightweightTag, message, messagePlaceholder, name, "
     "namePlaceholder, new, publish, publishToRemote, published, search.placeholder, "
     "select"},
    {"toast", 51,
     "errorDetail, repoSettingsSaved, pathCopied, repoTrashed, commitCreated, "
     "commitAmended, branchDeleted, branchFetchFailed, branchMerged, opCompleted, "
     "opAborted, detached, commitReverted, commitUndone, conflictStop, "
     "conflictStop.completed, conflictStop.gitText, conflictStop.plain, reset, "
     "stashSaved, stashApplied, stashDropped, tagCreated, tagDeleted, tagPublished, "
     "tagDeletedRemote, fetchDone, pullDone, pushDone, aiGenerating, aiQuerying, cloning, "
     "error.commitSummaryRequired, error.amendMessageRequired, error.noCommitForTag, "
     "error.apiKeyRequired, error.resolveConflicts, branchRebased, updatedFrom, "
     "branchRenamed, cherryPicked, cherryPicking, cherryPickUndone, worktreeCreated, "
     "openedWorktree, remoteBranchDeleted, submodulesUpdated, worktreesPruned, "
     "worktreeClosed, worktreeBranchBrought, aiReviewing"},
    {"update", 3,
     "merge, rebase, running"},
    {"updater", 8,
     "available, installNow, later, whatsNew, downloading, failed, check, upToDate"},
    {"worktree", 28,
     "branchInUse, copyPath, dest.help, detached, empty, main, new, "
     "new_branch.placeholder, notes.placeholder, open.help, openInTarnwick, "
     "pickBranch.help, prune.help, remove.force, remove.help, status.changes.help, "
     "status.sync.help, task.placeholder, merge, merge.dirty, close, bring, why.detached, "
     "why.self, why.noCurrentBranch, why.main, why.unknown, why.dirty"},
};

// Builds the flat list by cutting each rests string at its separators and prefixing the family
// name. The result keeps table order and any duplicates, since it is a vector; the key-list test
// makes a set from it for lookups and uses the vector itself for the order comparison.
std::vector<std::string> expected_keys() {
  std::vector<std::string> keys;
  for (const auto& f : kFamilies) {
    // Counts the entries of this family alone, so a miscount is reported against the family that
    // has it and not merely as a wrong total.
    std::size_t n = 0;
    std::string_view rests = f.rests;
    while (!rests.empty()) {
      // On the last entry no separator is left and this is npos. The two uses below treat that
      // case differently.
      auto comma = rests.find(", ");
      // With npos as the length, substr takes everything to the end, so the last entry needs no
      // special handling here.
      keys.push_back(std::string(f.name) + "." + std::string(rests.substr(0, comma)));
      ++n;
      // For "all, apply" the separator is at 3, so the next round starts at 5 with "apply". The
      // npos case has to be split off: npos + 2 wraps round to 1, and the loop would go on with
      // the last entry minus its first letter instead of stopping.
      rests = comma == std::string_view::npos ? std::string_view{} : rests.substr(comma + 2);
    }
    // An ASSERT can't be used here because it returns without a value, and this function returns a
    // vector. With EXPECT the remaining families are still expanded and checked.
    EXPECT_EQ(n, f.count) << "family " << f.name;
  }
  return keys;
}

// A table parsed twice over: the object itself, and every member name in the order the
// text holds them (a JSON parser keeps only the last of two equal names).
struct Table {
  // Uses the ordered variant of the JSON type, which keeps members in insertion order instead of
  // sorting them by name.
  ordered_json object;
  // Can be longer than object: a text that holds one key twice adds two names here but one member
  // there. This is what lets the tests detect repeats.
  std::vector<std::string> names;
};

// Parses once and gathers both views of the table in that single pass. Malformed text makes the
// parser throw, so callers that want a plain assertion failure wrap the call in ASSERT_NO_THROW;
// elsewhere GoogleTest reports the exception as a failure of that test.
Table parse_table(std::string_view code) {
  Table t;
  std::string_view text = locale_table_text(code);
  // Captures t by reference, which is sound because the parser calls it during the parse below,
  // while t is still alive.
  ordered_json::parser_callback_t record = [&t](int depth, ordered_json::parse_event_t event,
                                                ordered_json& parsed) {
    // The parser reports the members of the outermost object at depth 1. Names inside a nested
    // object would come at depth 2 or more and are left out, so names describes the top level just
    // as object.size() does.
    if (event == ordered_json::parse_event_t::key && depth == 1)
      t.names.push_back(parsed.get<std::string>());
    // The return value tells the parser whether to keep what it has just read. Returning false for
    // a key would drop that member from object, so recording must not alter the result.
    return true;
  };
  t.object = ordered_json::parse(text.begin(), text.end(), record);
  return t;
}

// Collects each brace-enclosed name, braces included, such as "{cli}" and "{path}" from "«{cli}»
// en {path}". The result is a set, so neither the order of placeholders in a sentence nor how
// often one appears matters, which leaves translators free to rearrange the wording.
std::set<std::string> placeholders(const std::string& text) {
  std::set<std::string> out;
  // The search resumes one character after the last opening brace, not after the closing one. In
  // "{{id}" the first brace yields nothing, and the second is still found and gives "{id}".
  for (std::size_t open = text.find('{'); open != std::string::npos;
       open = text.find('{', open + 1)) {
    std::size_t end = open + 1;
    // The cast to unsigned char is needed because the texts hold UTF-8 bytes, which can be
    // negative as plain char, and std::isalnum is undefined for such values.
    while (end < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
      ++end;
    // Accepts a name of at least one character that is closed directly by a brace. "{}" fails the
    // first condition, "{a b}" stops at the space and fails the last, and an unclosed "{id" runs
    // to the end of the text and fails the middle one, which also guards the index. For "{id}" at
    // 0, end is 3 and four characters are taken.
    if (end > open + 1 && end < text.size() && text[end] == '}')
      out.insert(text.substr(open, end - open + 1));
  }
  return out;
}

// Flattens the set into one line in sorted order, such as "{cli} {path}". Equal sets give equal
// strings, so comparing the strings is enough and a failure prints both sides readably.
std::string joined(const std::set<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

// An empty view is how an unknown code shows up. The second list pins down that matching is exact:
// upper case, a trailing space and the empty code must not be mapped to a table.
TEST(LocaleTables, OnlyTheThreeLanguagesHaveATable) {
  for (auto code : kCodes) EXPECT_FALSE(locale_table_text(code).empty()) << code;
  for (std::string_view code : {"de", "EN", "", "es "})
    EXPECT_TRUE(locale_table_text(code).empty()) << "'" << code << "'";
}

// Compares the two counts from parse_table to tell problems apart. If one key were replaced by a
// copy of another, names would still hold 686 entries but object 685, and the loop over names then
// says which key is repeated. The ASSERT lines leave the whole test, so a table that can't be
// parsed also ends the checks of the languages after it.
TEST(LocaleTables, EachTableIsOneObjectOfNonEmptyTextsWithoutRepeatedKeys) {
  for (auto code : kCodes) {
    SCOPED_TRACE(std::string(code));
    // Declared outside the assertion because the macro wraps its statement in a block of its own,
    // and the table is needed afterwards.
    Table t;
    ASSERT_NO_THROW(t = parse_table(code));
    // Must come before the size checks and the walk over members, which mean something else for an
    // array or a plain value.
    ASSERT_TRUE(t.object.is_object());
    EXPECT_EQ(t.object.size(), kKeyCount);
    EXPECT_EQ(t.names.size(), kKeyCount);
    std::set<std::string> seen;
    // Walks names and not object, because repeats have already been merged in the latter.
    for (const auto& name : t.names)
      EXPECT_TRUE(seen.insert(name).second) << "repeated key " << name;
    for (const auto& [key, value] : t.object.items()) {
      // Has to stop the test before the next line, since get<std::string>() throws on a value of
      // another type.
      ASSERT_TRUE(value.is_string()) << key;
      EXPECT_FALSE(value.get<std::string>().empty()) << key;
    }
  }
}

// Works in two steps. The set lookups name each missing or unexpected key wherever it stands, and
// the position comparison then catches what sets can't see: swapped or repeated keys.
TEST(LocaleTables, KeysAreTheListedOnesInListOrder) {
  const auto expected = expected_keys();
  // Checks the list in this file against its own total first, so a slip made here isn't reported
  // as a fault in the tables.
  ASSERT_EQ(expected.size(), kKeyCount);
  const std::set<std::string> expected_set(expected.begin(), expected.end());
  for (auto code : kCodes) {
    SCOPED_TRACE(std::string(code));
    Table t;
    ASSERT_NO_THROW(t = parse_table(code));
    const std::set<std::string> actual_set(t.names.begin(), t.names.end());
    for (const auto& k : expected)
      EXPECT_TRUE(actual_set.count(k)) << "missing key " << k;
    for (const auto& k : t.names)
      EXPECT_TRUE(expected_set.count(k)) << "unexpected key " << k;
    // The form with four iterators stops at the end of the shorter range, so lists of different
    // length are compared without reading past either. If "blame.copied" were missing, it would
    // stop at position 2 with "blame.copied" expected and "blame.copyHash" found.
    auto [e, a] =
        std::mismatch(expected.begin(), expected.end(), t.names.begin(), t.names.end());
    // Either iterator short of its end means a difference. If one list is just the start of the
    // other, one of them is at its end, and the message prints "<end>" for it because it must not
    // be dereferenced.
    if (e != expected.end() || a != t.names.end())
      ADD_FAILURE() << "first key out of order at position " << (e - expected.begin())
                    << ": expected " << (e == expected.end() ? "<end>" : *e) << ", found "
                    << (a == t.names.end() ? "<end>" : *a);
  }
}

// A placeholder that is lost, added or misspelt in a translation makes the two sets differ. The
// walk follows the Spanish keys, so a key found solely in a translation is left to the key-list
// test.
TEST(LocaleTables, TranslationsUseTheSpanishPlaceholders) {
  // Kept in a named variable because items() refers to the object it is called on, which has to
  // outlive the loop below.
  const auto es = parse_table("es").object;
  for (std::string_view code : {"en", "fr"}) {
    const auto other = parse_table(code).object;
    for (const auto& [key, value] : es.items()) {
      // The check is also needed for the lookup below: other is const, and operator[] on a const
      // JSON object requires the key to exist.
      if (!other.contains(key)) continue;  // reported by the key-list test
      auto want = placeholders(value.get<std::string>());
      auto have = placeholders(other[key].get<std::string>());
      EXPECT_EQ(joined(have), joined(want)) << code << " " << key;
    }
  }
}

// Splits the raw text into lines by hand, because a JSON parser ignores line endings and
// indentation. The layout expected is an opening brace, one line for each key and a closing brace.
TEST(LocaleTables, FilesUseCrLfAndTwoSpaceMembersWithoutBom) {
  for (auto code : kCodes) {
    SCOPED_TRACE(std::string(code));
    std::string_view text = locale_table_text(code);
    // Ends the test early on an empty view, for which front() below would be undefined.
    ASSERT_FALSE(text.empty());
    // A UTF-8 byte order mark would put three other bytes ahead of the brace.
    EXPECT_EQ(text.front(), '{') << "the table must start with '{' (no byte order mark)";
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') {
        // The test on i comes first so that a text beginning with LF doesn't read the byte before
        // its start.
        bool crlf = i > start && text[i - 1] == '\r';
        EXPECT_TRUE(crlf) << "bare LF at byte " << i;
        // Leaves the CR out of the stored line. For "{\r\n" the LF is at 2, so the length is 2 - 0
        // - 1 = 1 and the line is "{". After a bare LF nothing is subtracted, so the split stays
        // right and the error is reported once.
        lines.push_back(text.substr(start, i - start - (crlf ? 1 : 0)));
        start = i + 1;
      } else if (text[i] == '\r') {
        // Looks ahead for the LF, with the bounds check first; a CR as the very last byte
        // therefore counts as bare.
        EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare CR at byte " << i;
      }
    }
    // Picks up a last line that has no line ending. A text that does end in CR LF adds no empty
    // line here, so both endings give the same count.
    if (start < text.size()) lines.push_back(text.substr(start));
    // The 686 member lines plus the two braces make 688. A blank line, or a member split over two
    // lines, changes the number. Stopping here also guarantees that front() and back() below have
    // something to return.
    ASSERT_EQ(lines.size(), kKeyCount + 2);
    EXPECT_EQ(lines.front(), "{");
    EXPECT_EQ(lines.back(), "}");
    // Starts at 1 and stops before the last entry to leave out the two brace lines.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
      auto line = lines[i];
      // The third character must be the quote, so deeper indentation or a tab fails. Requiring
      // more than three characters means something has to follow the quote.
      EXPECT_TRUE(line.size() > 3 && line.substr(0, 3) == "  \"")
          << "line " << i + 1 << ": " << line;
    }
  }
}

// The back end builds these messages itself; a few with quoting that differs by language.
TEST(LocaleTables, BackEndErrorTextsReadAsWrittenInEachLanguage) {
  // Holds one message in all three languages. Placeholders stay unfilled, since the table text
  // itself is compared.
  struct Row {
    // The full flat key, family included. Its dots are part of the member name and not a path into
    // nested objects.
    const char* key;
    const char* es;
    const char* en;
    const char* fr;
  } rows[] = {
      {"error.app.notOpen",
       "Repositorio no abierto: {id}",
       "Repository not open: {id}",
       "Dépôt non ouvert : {id}"},
      {"error.ai.cliMissing",
       "No se encontró el CLI «{cli}» en {path}. Instálalo e inicia sesión desde una terminal.",
       "CLI “{cli}” not found at {path}. Install it and sign in from a terminal.",
       "CLI « {cli} » introuvable dans {path}. Installez-le et connectez-vous depuis un terminal."},
      {"error.path.traversal",
       "Ruta con «..» no permitida: {path}",
       "Path with “..” not allowed: {path}",
       "Chemin avec « .. » non autorisé : {path}"},
      {"error.app.conflictTooLarge",
       "'{path}' supera el límite de 8192 caracteres por versión para la IA. Usa el editor o "
       "Abrir con; no se recortará el archivo para generar un reemplazo incompleto.",
       "'{path}' exceeds the AI limit of 8192 characters per version. Use the editor or "
       "Open with; the file will not be truncated to generate an incomplete replacement.",
       "'{path}' dépasse la limite IA de 8192 caractères par version. Utilisez l’éditeur ou "
       "Ouvrir avec ; le fichier ne sera pas tronqué pour générer un remplacement incomplet."},
      {"error.ref.dash",
       "Referencia no válida (no puede empezar con «-»): {value}",
       "Invalid reference (can't start with “-”): {value}",
       "Référence non valide (ne peut pas commencer par « - ») : {value}"},
      {"error.url.transport",
       "Transporte no permitido en la URL: {transport}",
       "Transport not allowed in the URL: {transport}",
       "Transport non autorisé dans l'URL : {transport}"},
      // The refusals that stand in for git's and libgit2's English.
      {"error.git.failed",
       "Git no pudo completar «git {command}»:",
       "Git could not complete “git {command}”:",
       "Git n’a pas pu mener à bien « git {command} » :"},
      {"error.branch.exists",
       "Ya existe una rama «{name}»: elige otro nombre, o cámbiate a esa rama desde la lista de ramas",
       "A branch “{name}” already exists: choose another name, or switch to that branch from the branch list",
       "Une branche « {name} » existe déjà : choisissez un autre nom, ou passez sur cette branche depuis la liste des branches"},
      {"error.push.behind",
       "El remoto tiene commits que no tienes: haz pull primero y vuelve a hacer push",
       "The remote has commits you don't have: pull first, then push again",
       "Le dépôt distant a des commits que vous n’avez pas : faites d’abord un pull, puis le push"},
      {"error.commit.nothingStaged",
       "No hay cambios preparados para el commit: prepara los archivos que quieras incluir",
       "Nothing is staged for the commit: stage the files you want it to hold",
       "Aucune modification n’est indexée pour le commit : indexez les fichiers qu’il doit contenir"},
      {"error.repo.gitFileTarget",
       "El archivo «.git» de {folder} apunta a {gitdir}, donde no hay ninguna carpeta git",
       "The “.git” file in {folder} points to {gitdir}, where there is no git folder",
       "Le fichier « .git » de {folder} pointe vers {gitdir}, où il n’y a aucun dossier git"},
      {"error.switch.notFound",
       "No hay ninguna rama, rama remota ni revisión llamada «{name}»",
       "There is no branch, remote branch or revision named “{name}”",
       "Il n’y a aucune branche, branche distante ni révision nommée « {name} »"},
  };
  const auto es = parse_table("es").object;
  const auto en = parse_table("en").object;
  const auto fr = parse_table("fr").object;
  // Missing keys read as an empty string, which differs from each text listed above and so fails
  // with the key named. The comparison is exact down to the punctuation: the French rows use a
  // straight apostrophe in "l'URL" and a curved one in "l’éditeur", and the table must have the
  // same in each place. Changing a wording in a table means changing its row here too.
  for (const auto& r : rows) {
    EXPECT_EQ(es.value(r.key, ""), r.es) << r.key;
    EXPECT_EQ(en.value(r.key, ""), r.en) << r.key;
    EXPECT_EQ(fr.value(r.key, ""), r.fr) << r.key;
  }
}

}  // namespace

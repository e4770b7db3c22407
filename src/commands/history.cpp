// The history view: the log, HEAD's commit, blame, and checkout, revert, reset and
// cherry-pick of commits.
#include "commands/families.h"
#include "commands/records.h"
#include "commands/repo_job.h"
#include "tarnwick/base/text.h"
#include "tarnwick/git/head.h"

namespace tarnwick::app {

// The reset mode a text names, in any letter case; every other text is Mixed.
git::ResetMode reset_mode_of(std::string_view mode);

namespace {

JsonText commits_reply(std::vector<git::CommitInfo> commits) {
  JsonText out;
  serialize_commit_list(commits, out.text);
  return out;
}

JsonText blame_reply(std::vector<git::BlameLine> lines) {
  JsonText out;
  write_json(out.text, lines);
  return out;
}

void get_log(Call& c) { run_read(c, &git::GitEngine::log_commits, commits_reply, Count{"skip"}, Count{"limit"}); }

void head_oid(Call& c) {
  run_read_job(
      c, c.text("repo"), [](git::GitEngine&, git::Repository& r) { return git::head_commit_id(r); },
      [](std::optional<std::string> id) -> Json {
        if (!id) return nullptr;
        return std::move(*id);
      });
}

// The blame view shows one file's blame at a time: it stops the one under way when it
// leaves it (stop_blame), so a long history's git does not run on for nobody.
constexpr const char* kBlameReads = "blame";

void blame(Call& c) { run_stoppable_op(c, kBlameReads, &git::GitEngine::blame_worktree_file, blame_reply, "path"); }

void blame_at(Call& c) {
  run_stoppable_op(c, kBlameReads, &git::GitEngine::blame_file_at_revision, blame_reply, "path", "rev");
}

// Answered at once, on the window's thread, so it ends only the blames asked for before it.
void stop_blame(Call& c) {
  c.state()->inner->stop_reads(c.text("repo"), kBlameReads);
  c.resolve(nullptr);
}

void checkout_commit(Call& c) { run_change(c, &git::GitEngine::checkout_revision, "oid"); }

void revert_commit(Call& c) { run_change(c, &git::GitEngine::revert_commit_id, "oid"); }

void reset_to(Call& c) {
  std::string repo = c.text("repo");
  std::string oid = c.text("oid");
  std::string mode = c.text("mode");
  git::ResetMode reset_mode = reset_mode_of(mode);
  run_repo_job(
      c, std::move(repo),
      [oid = std::move(oid), reset_mode](git::GitEngine& e, git::Repository& r) {
        return e.reset_head_to(r, oid, reset_mode);
      },
      null_reply);
}

void cherry_pick(Call& c) { run_change(c, &git::GitEngine::cherry_pick_commits, Texts{"oids"}); }

constexpr CommandDef kCommands[] = {
    {"get_log", get_log},
    {"head_oid", head_oid},
    // Taken on the window's thread, where the stop that follows is taken (a blame's job
    // runs elsewhere), so that a stop always finds the blames asked for before it.
    {"blame", blame, true},
    {"blame_at", blame_at, true},
    {"stop_blame", stop_blame, true},
    {"checkout_commit", checkout_commit},
    {"revert_commit", revert_commit},
    {"reset_to", reset_to},
    {"cherry_pick", cherry_pick},
};

}  // namespace

git::ResetMode reset_mode_of(std::string_view mode) {
  // The whole text in lower case. Besides A to Z, the only characters whose lower case lies
  // in a to z are the Kelvin sign (to "k") and the capital I with a dot (to "i" and a
  // combining dot, which then matches no mode): any other non-ASCII character already
  // makes the text differ from every mode word.
  std::string lower;
  lower.reserve(mode.size());
  for (std::size_t i = 0; i < mode.size(); ++i) {
    unsigned char ch = static_cast<unsigned char>(mode[i]);
    if (ch < 0x80) {
      lower.push_back(ascii_lower(static_cast<char>(ch)));
    } else if (mode.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A KELVIN SIGN
      lower.push_back('k');
      i += 2;
    } else {
      lower.push_back(static_cast<char>(ch));
    }
  }
  if (lower == "soft") return git::ResetMode::Soft;
  if (lower == "hard") return git::ResetMode::Hard;
  if (lower == "keep") return git::ResetMode::Keep;
  return git::ResetMode::Mixed;
}

std::span<const CommandDef> history_commands() { return kCommands; }

}  // namespace tarnwick::app

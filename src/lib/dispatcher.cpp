#include "lib/dispatcher.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "commands/families.h"

namespace tarnwick::app {
namespace {

std::vector<std::span<const CommandDef>> all_families() {
  return {
      window_commands(),
      secrets_commands(),
      tools_commands(),
      updater_commands(),
      repo_commands(),
      status_commands(),
      commit_commands(),
      diff_commands(),
      history_commands(),
      branches_commands(),
      sync_commands(),
      tags_commands(),
      stash_commands(),
      ai_commands(),
      ai_tasks_commands(),
      conflicts_commands(),
      worktrees_commands(),
      settings_commands(),
      review_commands(),
  };
}

constexpr std::size_t kMaxName = 26;

// Command names grouped by their length, built once: a call is matched by its length,
// then by exact comparison with the names of that length.
struct Table {
  std::array<std::vector<const CommandDef*>, kMaxName + 1> by_length;
  std::size_t count = 0;
  Table() {
    for (auto family : all_families())
      for (const CommandDef& def : family) {
        if (def.name.size() <= kMaxName) by_length[def.name.size()].push_back(&def);
        ++count;
      }
  }
};

const Table& table() {
  static const Table t;
  return t;
}

const CommandDef* match(std::string_view name) {
  if (name.size() > kMaxName) return nullptr;
  for (const CommandDef* def : table().by_length[name.size()])
    if (def->name == name) return def;
  return nullptr;
}

void run_handler(const CommandDef* def, Call& call) {
  try {
    def->handler(call);
  } catch (const ArgError& e) {
    call.reject_plain(e.text);
  } catch (const std::exception& e) {
    std::string what = e.what();
    call.reject(CommandError::internal(panic_text(fw::Runtime::current_task(), &what)));
  } catch (...) {
    call.reject(CommandError::internal(panic_text(fw::Runtime::current_task(), nullptr)));
  }
}

}  // namespace

bool dispatch(fw::Invoke& invoke) {
  // Calls are numbered as they arrive (the page's calls reach here one by one, in the order
  // it sent them), before a task runs any of them.
  static std::atomic<std::uint64_t> arrivals{0};
  const CommandDef* def = match(invoke.name);
  if (!def) return false;
  const std::uint64_t arrival = ++arrivals;
  if (def->sync) {
    Call call(std::move(invoke), arrival);
    run_handler(def, call);
    return true;
  }
  auto call = std::make_shared<Call>(std::move(invoke), arrival);
  fw::Runtime::get().spawn([def, call] { run_handler(def, *call); });
  return true;
}

std::size_t command_count() { return table().count; }

std::vector<std::pair<std::string_view, bool>> command_names() {
  std::vector<std::pair<std::string_view, bool>> out;
  for (auto family : all_families())
    for (const CommandDef& def : family) out.emplace_back(def.name, def.sync);
  return out;
}

}  // namespace tarnwick::app

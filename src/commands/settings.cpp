// The repository settings sheet: the remote shown, the author identity of the repository's
// configuration and the whole ".gitignore" of its working tree, read and saved as one record.
#include "commands/families.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::app {
namespace {

struct RepositorySettingsDto {
  std::string remote_name;
  std::string remote_url;
  std::string author_name;
  std::string author_email;
  std::string gitignore;
};

constexpr const char* kFields[] = {"remoteName", "remoteUrl", "authorName", "authorEmail", "gitignore"};

Json settings_json(const RepositorySettingsDto& s) {
  Json o = Json::object();
  o["remoteName"] = s.remote_name;
  o["remoteUrl"] = s.remote_url;
  o["authorName"] = s.author_name;
  o["authorEmail"] = s.author_email;
  o["gitignore"] = s.gitignore;
  return o;
}

// The record as an object of the five texts, or as an array of exactly five in field order.
RepositorySettingsDto read_settings(const Call& c) {
  std::string values[5];
  const Json& args = c.args();
  auto it = args.is_object() ? args.find("settings") : args.end();
  if (it != args.end() && it->is_array()) {
    std::vector<std::string> items = c.texts("settings");
    if (items.size() != 5)
      c.fail_arg("settings", "invalid length " + std::to_string(items.size()) +
                                 ", expected struct RepositorySettingsDto with 5 elements");
    for (int i = 0; i < 5; ++i) values[i] = std::move(items[i]);
  } else {
    auto record = c.record("settings");
    for (int i = 0; i < 5; ++i) values[i] = record.text(kFields[i]);
  }
  return {std::move(values[0]), std::move(values[1]), std::move(values[2]), std::move(values[3]),
          std::move(values[4])};
}

// Larger files read as unreadable: no page edits such a file.
constexpr std::uint64_t kLargestGitignore = std::uint64_t(64) << 20;

std::string gitignore_path(const std::string& workdir) {
  std::string p = workdir;
  if (!p.empty() && p.back() != '/') p.push_back('/');
  return p + ".gitignore";
}

// The whole file as UTF-8 text; a missing, unreadable or non-UTF-8 file reads as empty, and
// so does a symbolic link in its place, which is never followed out of the working tree.
std::string read_gitignore(const std::string& workdir) {
  auto text = read_regular_file(gitignore_path(workdir), kLargestGitignore);
  if (!text.ok() || !is_utf8(text.value())) return {};
  return std::move(text).value();
}

void repository_settings(Call& c) {
  std::string repo = c.text("repo");
  auto inner = c.state()->inner;
  run_blocking(c, [inner, repo]() -> Result<Json, core::AppError> {
    TRY_ASSIGN(RepositorySettingsDto s,
               inner->with_read(repo, [](git::GitEngine& e, git::Repository& r) -> git::GitResult<RepositorySettingsDto> {
                 RepositorySettingsDto s;
                 TRY_ASSIGN(auto remotes, e.list_remotes(r));
                 const std::pair<std::string, std::string>* chosen = nullptr;
                 for (const auto& pair : remotes)
                   if (pair.first == "origin") chosen = &pair;
                 if (!chosen && !remotes.empty()) chosen = &remotes.front();
                 if (auto workdir = r.workdir()) s.gitignore = read_gitignore(*workdir);
                 s.remote_name = chosen ? chosen->first : "origin";
                 if (chosen) s.remote_url = chosen->second;
                 TRY_ASSIGN(auto name, e.config_string(r, "user.name"));
                 TRY_ASSIGN(auto email, e.config_string(r, "user.email"));
                 s.author_name = name.value_or("");
                 s.author_email = email.value_or("");
                 return s;
               }));
    return settings_json(s);
  });
}

// Each step in order; the first failure ends the save and what was written stays.
void save_repository_settings(Call& c) {
  std::string repo = c.text("repo");
  RepositorySettingsDto settings = read_settings(c);
  auto inner = c.state()->inner;
  run_blocking(c, [inner, repo, settings]() -> Result<Json, core::AppError> {
    TRY(inner->with_repo(repo, [&settings](git::GitEngine& e, git::Repository& r) -> git::GitResult<Unit> {
      // Every value is checked before the first write, so that a refused one leaves the
      // repository as it was.
      bool remote_exists = false;
      if (!settings.remote_url.empty()) {
        TRY(git::check_remote_url(settings.remote_url));
        TRY_ASSIGN(auto remotes, e.list_remotes(r));
        for (const auto& pair : remotes) remote_exists = remote_exists || pair.first == settings.remote_name;
        TRY(remote_exists ? git::check_name(settings.remote_name) : git::check_remote_name(settings.remote_name));
      }
      for (const std::string* value : {&settings.author_name, &settings.author_email})
        if (has_nul(*value)) return err(git::nul_byte_error());

      if (!settings.author_name.empty()) TRY(e.set_config_string(r, "user.name", settings.author_name));
      if (!settings.author_email.empty()) TRY(e.set_config_string(r, "user.email", settings.author_email));
      if (!settings.remote_url.empty()) {
        if (remote_exists)
          TRY(e.set_remote_url(r, settings.remote_name, settings.remote_url));
        else
          TRY(e.create_remote(r, settings.remote_name, settings.remote_url));
      }
      // A symbolic link at ".gitignore" is replaced by the file, never written through.
      if (auto workdir = r.workdir()) {
        auto written = replace_file(gitignore_path(*workdir), settings.gitignore, AtLink::kReplaceLink);
        if (!written.ok()) return err(git::GitError::Io{std::move(written).error()});
      }
      return Unit{};
    }));
    return Json(nullptr);
  });
}

constexpr CommandDef kCommands[] = {
    {"repository_settings", repository_settings},
    {"save_repository_settings", save_repository_settings},
};

}  // namespace

std::span<const CommandDef> settings_commands() { return kCommands; }

}  // namespace tarnwick::app
